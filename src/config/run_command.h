// Running a helper command (the user database, the shell) and capturing its
// output, and the executable search along PATH that finds it. Start-up
// thread only: each command is awaited to its end before RunCommand returns.
#pragma once

#include <string>
#include <vector>

#include "front/error.h"

// A regular file that this process may execute.
bool IsExecutableFile(const std::string& path);

// Looks up `name` (which holds no "/") in the directories of PATH as exec
// does: in order, an empty entry meaning the current directory, the system's
// default path when PATH is unset; the first regular file we may execute
// wins. When none is found the error answers NotExist().
Result<std::string> LookPath(const std::string& name);

// Runs the command `name`, found with LookPath, with `args` as its
// arguments (passed as they are, never through a shell), standard input and
// error on /dev/null and the inherited environment. Returns its standard
// output. Fails when the command cannot be found (NotExist()), cannot be
// started, or does not exit with status 0.
Result<std::string> RunCommand(const std::string& name, const std::vector<std::string>& args);
