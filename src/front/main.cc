// The program's entry: options, run modes and their sequence of steps.
#include <string>
#include <vector>

#include "config/config.h"
#include "display/display.h"
#include "front/front.h"
#include "tunnel/tunnel.h"

namespace {

// The hand-off file holds every key and pass phrase in the clear: the
// daemon removes it even when it cannot read it.
void RemoveHandoffFile() { DeleteTempFiles(programOptions.config); }

}  // namespace

int main(int argc, char** argv) {
  FoldRevisionStamps();

  ParsedOptions parsed = ParseOptions(std::vector<std::string>(argv, argv + argc));
  if (parsed.stop) {
    WriteErr(parsed.stderr_text);
    ExitProcess(parsed.exit_code);
  }
  programOptions = parsed.options;
  const Options& opt = programOptions;
  const bool mono = opt.mono;
  if (ModesConflict(opt))
    OutputError(true, 1, mono,
                "Option --foreground, --daemon, --showcfg, --help, and --version are mutually "
                "exclusive.");

  if (!opt.daemon) showVersion();
  WriteOut("\n");

  if (opt.version) {
    // nothing more
  } else if (opt.help) {
    showUsage();
  } else {
    if (opt.daemon && !opt.config.empty()) SetAbortCleanup(RemoveHandoffFile);
    readConfig();
    if (opt.showcfg) {
      showConfig();
    } else if (opt.daemon) {
      startDaemon();
    } else {
      loadFiles();
      if (globalConfig.User.empty()) {
        Result<std::string> user = CurrentUserName();
        CheckError(user.error, true, 4, mono, "Failed to get current user.");
        globalConfig.User = user.value;
      }
      Result<UserIds> ids = GetUserIds(globalConfig.User, globalConfig.Group);
      CheckError(ids.error, true, 4, mono, "Failed to get user %s information.",
                 {globalConfig.User});
      // Encoding into memory cannot fail; the text is the hand-off format.
      std::string json = HandoffJson(globalConfig);
      if (opt.foreground) runDaemon();
      launchDaemon(json, ids.value);
    }
  }
  WriteOut("\n");
  ExitProcess(0);
}
