// Locating and reading the configuration file.
#pragma once

#include <string>

#include "front/error.h"

// Finds the configuration file (--config, else valtorin.json in the home
// directory, else beside the program), fills globalConfig and
// configFilePath, or ends the process with its status line.
void readConfig();

// The current user's home directory.
Result<std::string> HomeDir();

// The directory holding the running program, from argument 0 as invoked.
Result<std::string> ExecDir();
