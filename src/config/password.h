// The pass-phrase prompt. Start-up thread only.
#pragma once

#include <string>

#include "front/error.h"

// Writes `prompt` to `out_fd`, reads one answer from standard input (no echo
// at a terminal) and writes exactly one line feed to `out_fd` on every path.
// Both the answer and the error may be set. An interrupt while waiting
// restores the terminal and returns the error "Interrupted".
Result<std::string> GetPassword(const std::string& prompt, int out_fd);
