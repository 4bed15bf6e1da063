// Locating and reading the configuration file. Start-up thread only: runs
// once before anything else reads globalConfig. HomeDir and ExecDir print
// nothing; readConfig reports through status lines and may end the process.
#pragma once

#include <string>

#include "front/error.h"

// The default configuration file name looked for in the home directory and
// beside the program.
inline constexpr const char* kDefaultConfigName = "valtorin.json";

// Reads the file named by --config (kept as typed in configFilePath, read
// through its absolute form); without it, valtorin.json in the home
// directory, then beside the program, passing over places where the file
// (or a file it includes) does not exist. Fills globalConfig and
// configFilePath, or ends the process with its status line and exit code.
void readConfig();

// The current user's home directory: HOME when set and not empty, else the
// sixth field of the user database entry ("getent passwd <uid>"), else what
// "sh -c 'cd && pwd'" prints. Fails when a helper that runs fails.
Result<std::string> HomeDir();

// The absolute, lexically cleaned directory of the running program, from
// argument 0 as invoked (searched along PATH when it holds no "/").
// Symbolic links are not followed.
Result<std::string> ExecDir();
