// Status lines: the one way any part of the program reports to the user.
// A line is SUCCESS (code 0), WARNING (code != 0, no exit) or ABORTED
// (code != 0, exit), mono or coloured, composed whole in memory and written
// to standard error with one write(2). Safe to call from any thread; an
// ABORTED line ends the whole process after writing "\n" to standard output.
#pragma once

#include <string>
#include <string_view>

#include "front/error.h"
#include "front/format.h"

// Writes one status line; with `exit` set, then ends the process with `code`.
void OutputError(bool exit, int code, bool mono, std::string_view format,
                 FormatArgs args = {});

// Does nothing and returns false when `err` is ok. Otherwise writes the
// status line with "Error: <text>." appended (ending the process as
// OutputError does when `exit` is set) and returns true.
bool CheckError(const Error& err, bool exit, int code, bool mono,
                std::string_view format, FormatArgs args = {});

// Registers a routine to run once before an ABORTED line ends the process
// (the daemon removes its hand-off file with it); nullptr clears it.
void SetAbortCleanup(void (*cleanup)());

// The exact bytes of a status line, for the writer above and for tests.
// `err` may be null (no error suffix).
std::string ComposeStatusLine(bool exit, int code, bool mono, std::string_view format,
                              std::span<const FormatArg> args, const Error* err);
