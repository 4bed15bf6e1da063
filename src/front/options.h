// The nine command-line options. Parsed once while the process starts and
// read-only afterwards (`programOptions`), so any thread may read them.
#pragma once

#include <string>
#include <vector>

struct Options {
  bool foreground = false;
  bool daemon = false;
  bool show_pid = false;
  bool showcfg = false;
  bool passphrase = false;
  bool help = false;
  bool version = false;
  bool mono = false;
  std::string config;
  std::string argv0;  // the program name as invoked
};

// The process's options; filled by main before anything else runs.
extern Options programOptions;

// What parsing decided: go on with `options`, or stop at once with
// `exit_code` after writing `stderr_text` (the failure and the option list).
struct ParsedOptions {
  Options options;
  bool stop = false;
  int exit_code = 0;
  std::string stderr_text;
};

// Parses argv[1..] exactly as the option parser must; `args[0]` is the
// program name as invoked. Pure: prints nothing.
ParsedOptions ParseOptions(const std::vector<std::string>& args);

// The option list ("Usage of <name>:" and one entry per option).
std::string OptionList(const std::string& program_name);

// True when more than one of the five mode switches is on.
bool ModesConflict(const Options& options);
