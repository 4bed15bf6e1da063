// The console: standard output and standard error. Every piece of output the
// program makes passes through these two calls, each of which hands its whole
// text to the kernel in one write(2) (retried only for a partial write), so
// that lines from concurrent tasks never mix and nothing waits in a buffer.
#pragma once

#include <string_view>

void WriteOut(std::string_view text);
void WriteErr(std::string_view text);

// Ends the process at once with `code`, without running destructors or
// closing connections one by one.
[[noreturn]] void ExitProcess(int code);
