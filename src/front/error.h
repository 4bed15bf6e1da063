// Errors as values. An Error is either nothing (ok) or a text, optionally
// tagged with the errno of the platform call that failed, so that callers can
// ask "does the file not exist?" without comparing words. Cheap to copy when
// ok; safe to use from any thread.
#pragma once

#include <cerrno>
#include <string>
#include <utility>

class Error {
 public:
  Error() = default;  // nothing: no error
  explicit Error(std::string text, int sys_errno = 0)
      : failed_(true), errno_(sys_errno), text_(std::move(text)) {}

  // An error built from a platform call's errno, worded as the platform
  // words it (strerror); `what` names the operation and its object.
  static Error FromErrno(const std::string& what, int sys_errno);

  bool ok() const { return !failed_; }
  explicit operator bool() const { return failed_; }  // true when failed
  const std::string& text() const { return text_; }
  int sys_errno() const { return errno_; }
  bool NotExist() const { return failed_ && errno_ == ENOENT; }

 private:
  bool failed_ = false;
  int errno_ = 0;
  std::string text_;
};

// A value or an error. `value` is meaningful only when `error` is ok, except
// where a function documents a partial value (GetPassword, CreateTempByData).
template <typename T>
struct Result {
  T value{};
  Error error;
};
