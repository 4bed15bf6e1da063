/*
 * Composes and writes status lines. ChooseLevel picks the prefix and colours from exit and code,
 * ComposeStatusLine builds the whole line in memory, and WriteStatus writes it under one mutex.
 * For an abort it runs the registered cleanup once and then ends the process.
 */
#include "front/status.h"

#include <atomic>
#include <mutex>

#include "front/console.h"

namespace {

struct Level {
  const char* prefix;
  const char* prefix_colour;  // P
  const char* text_colour;    // T
};

// Code 0 is checked before exit, so OutputError(true, 0, ...) prints SUCCESS and still ends the
// process with code 0.
Level ChooseLevel(bool exit, int code) {
  if (code == 0) return {"SUCCESS: ", "38;5;22", "38;5;28"};
  if (exit) return {"ABORTED: ", "38;5;124", "38;5;9"};
  return {"WARNING: ", "38;5;166", "38;5;208"};
}

// The search resumes after the inserted text, so a `to` that contains `from`, as the colour
// wrappers contain "%s", is not replaced again.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
}

std::atomic<void (*)()> abortCleanup{nullptr};

[[noreturn]] void EndProcess(int code) {
  // exchange clears the pointer before the call, so the cleanup runs at most once.
  if (auto cleanup = abortCleanup.exchange(nullptr)) cleanup();
  WriteOut("\n");
  ExitProcess(code);
}

// Every status line is written under this lock. An abort takes it and never
// gives it back, so no line of another task can follow an ABORTED line.
std::mutex statusMutex;

void WriteStatus(bool exit, int code, const std::string& line) {
  if (exit) {
    // The lock is taken without a guard and never released: EndProcess does not return, so any
    // other thread blocks on its next status line until the process ends.
    statusMutex.lock();
    WriteErr(line);
    EndProcess(code);
  }
  std::lock_guard<std::mutex> lock(statusMutex);
  WriteErr(line);
}

}  // namespace

void SetAbortCleanup(void (*cleanup)()) { abortCleanup.store(cleanup); }

std::string ComposeStatusLine(bool exit, int code, bool mono, std::string_view format,
                              std::span<const FormatArg> args, const Error* err) {
  Level level = ChooseLevel(exit, code);
  std::string line;
  if (mono) {
    line = level.prefix;
    line += FormatText(format, args);
    if (err) {
      line += "\n         Error: ";
      line += err->text();
      line += ".";
    }
    line += "\n";
    return line;
  }
  const std::string t = level.text_colour;
  std::string colour_format(format);
  // The placeholders are wrapped before formatting, so each substituted argument gets its own
  // colour and the text colour resumes right after it.
  ReplaceAll(colour_format, "%s", "\033[38;5;32m%s\033[" + t + "m");
  ReplaceAll(colour_format, "%d", "\033[38;5;36m%d\033[" + t + "m");
  ReplaceAll(colour_format, "%v", "\033[38;5;2m%v\033[" + t + "m");
  line = "\033[";
  line += level.prefix_colour;
  line += ";1m";
  line += level.prefix;
  line += "\033[0;" + t + "m";
  line += FormatText(colour_format, args);
  if (err) {
    line += "\033[0m\n         \033[38;5;1;1mError: \033[0m\033[38;5;196m";
    line += err->text();
    line += "\033[38;5;196m.";
  }
  line += "\033[0m\n";
  return line;
}

void OutputError(bool exit, int code, bool mono, std::string_view format, FormatArgs args) {
  WriteStatus(exit, code,
              ComposeStatusLine(exit, code, mono, format,
                                std::span<const FormatArg>(args.begin(), args.size()), nullptr));
}

bool CheckError(const Error& err, bool exit, int code, bool mono, std::string_view format,
                FormatArgs args) {
  if (err.ok()) return false;
  WriteStatus(exit, code,
              ComposeStatusLine(exit, code, mono, format,
                                std::span<const FormatArg>(args.begin(), args.size()), &err));
  return true;
}
