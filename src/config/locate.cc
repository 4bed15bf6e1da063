#include "config/locate.h"

#include <cstdlib>

#include "config/files.h"
#include "config/records.h"
#include "front/options.h"
#include "front/status.h"

// First cut: --config, then $HOME, then beside the program.
Result<std::string> HomeDir() {
  Result<std::string> r;
  const char* home = std::getenv("HOME");
  if (home && *home) r.value = home;
  else r.error = Error("HOME is not set");
  return r;
}

Result<std::string> ExecDir() {
  Result<std::string> r;
  const std::string& name = programOptions.argv0;
  if (name.find('/') == std::string::npos) {
    r.error = Error("exec: \"" + name + "\": not searched");
    return r;
  }
  Result<std::string> abs = AbsolutePath(name);
  if (abs.error) return abs;
  r.value = DirName(abs.value);
  return r;
}

void readConfig() {
  const bool mono = programOptions.mono;
  if (!programOptions.config.empty()) {
    configFilePath = programOptions.config;
    Result<std::string> abs = AbsolutePath(programOptions.config);
    CheckError(abs.error, true, 1, mono, "Cannot get the absolute path to configuration file: %s.",
               {programOptions.config});
    CheckError(globalConfig.ReadConfigFile(abs.value), true, 3, mono,
               "Failed to read configuration file: %s.", {abs.value});
    return;
  }
  for (auto dir : {HomeDir(), ExecDir()}) {
    if (dir.error) continue;
    std::string path = JoinPath(dir.value, "valtorin.json");
    Error err = globalConfig.ReadConfigFile(path);
    if (err.ok()) {
      configFilePath = path;
      return;
    }
    if (!err.NotExist())
      CheckError(err, true, 3, mono, "Failed to read configuration file: %s.", {path});
  }
  OutputError(true, 2, mono, "Cannot find configuration file.");
}
