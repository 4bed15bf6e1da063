#include "config/locate.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include "config/files.h"
#include "config/records.h"
#include "config/run_command.h"
#include "front/options.h"
#include "front/status.h"

namespace {

constexpr int kWarning = -1;

std::string_view TrimOutput(std::string_view s) {
  constexpr std::string_view kBlank = "\n\r\t ";
  size_t first = s.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  size_t last = s.find_last_not_of(kBlank);
  return s.substr(first, last - first + 1);
}

// The sixth field (the home directory) of a passwd entry, when the entry has
// at least six fields; it may be empty.
bool HomeFromPasswd(std::string_view entry, std::string& home) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (fields.size() < 6) {
    size_t colon = entry.find(':', start);
    if (colon == std::string_view::npos) {
      fields.push_back(entry.substr(start));
      break;
    }
    fields.push_back(entry.substr(start, colon - start));
    start = colon + 1;
  }
  if (fields.size() < 6) return false;
  home = std::string(fields[5]);
  return true;
}

// Reads `path` into globalConfig; true on success. A file that does not
// exist (itself or something it includes) is passed over with false; any
// other failure ends the process.
bool TryDefaultFile(const std::string& dir) {
  std::string path = JoinPath(dir, kDefaultConfigName);
  Error err = globalConfig.ReadConfigFile(path);
  if (err.ok()) {
    configFilePath = path;
    return true;
  }
  if (!err.NotExist())
    CheckError(err, true, 3, programOptions.mono, "Failed to read configuration file: %s.", {path});
  return false;
}

}  // namespace

Result<std::string> HomeDir() {
  Result<std::string> result;
  if (const char* home = std::getenv("HOME"); home && *home) {
    result.value = home;
    return result;
  }

  Result<std::string> entry =
      RunCommand("getent", {"passwd", std::to_string(static_cast<long long>(::getuid()))});
  if (entry.error && !entry.error.NotExist()) return entry;
  if (!entry.error) {
    std::string_view text = TrimOutput(entry.value);
    if (!text.empty() && HomeFromPasswd(text, result.value)) return result;
  }

  // No user database command, or no usable entry: ask the shell.
  Result<std::string> shell = RunCommand("sh", {"-c", "cd && pwd"});
  if (shell.error) return shell;
  result.value = std::string(TrimOutput(shell.value));
  if (result.value.empty()) result.error = Error("Blank output when reading home directory.");
  return result;
}

Result<std::string> ExecDir() {
  Result<std::string> result;
  std::string program = programOptions.argv0;
  if (program.find('/') == std::string::npos) {
    Result<std::string> found = LookPath(program);
    if (found.error) return found;
    program = found.value;
  }
  Result<std::string> absolute = AbsolutePath(program);
  if (absolute.error) return absolute;
  result.value = DirName(absolute.value);
  return result;
}

void readConfig() {
  const bool mono = programOptions.mono;
  const std::string& typed = programOptions.config;
  if (!typed.empty()) {
    // Kept as typed: certificate names resolve against its directory and the
    // display reads it again, both from the directory the user meant.
    configFilePath = typed;
    Result<std::string> absolute = AbsolutePath(typed);
    CheckError(absolute.error, true, 1, mono,
               "Cannot get the absolute path to configuration file: %s.", {typed});
    CheckError(globalConfig.ReadConfigFile(absolute.value), true, 3, mono,
               "Failed to read configuration file: %s.", {absolute.value});
    return;
  }

  Result<std::string> home = HomeDir();
  if (!CheckError(home.error, false, kWarning, mono, "Failed to fetch home path.") &&
      TryDefaultFile(home.value))
    return;

  Result<std::string> exec_dir = ExecDir();
  if (!CheckError(exec_dir.error, false, kWarning, mono, "Failed to fetch executable path.") &&
      TryDefaultFile(exec_dir.value))
    return;

  OutputError(true, 2, mono, "Cannot find configuration file.");
}
