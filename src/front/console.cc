/*
 * Writes whole texts to standard output or standard error, looping write(2) until every byte is
 * taken. It also ends the process without cleanup.
 */
#include "front/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "front/error.h"

namespace {

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      // An interrupted write is retried; any other failure silently drops the rest of the text.
      if (errno == EINTR) continue;
      return;  // nowhere left to report a failing console
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void WriteOut(std::string_view text) { WriteAll(STDOUT_FILENO, text); }
void WriteErr(std::string_view text) { WriteAll(STDERR_FILENO, text); }

// _exit skips atexit handlers and the flushing of stdio buffers.
void ExitProcess(int code) { ::_exit(code); }

Error Error::FromErrno(const std::string& what, int sys_errno) {
  std::string text = what;
  // The ": " separator is added only when `what` is not empty.
  if (!text.empty()) text += ": ";
  text += std::strerror(sys_errno);
  return Error(std::move(text), sys_errno);
}
