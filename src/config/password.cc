#include "config/password.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <optional>
#include <string_view>

#include "front/console.h"

namespace {

constexpr size_t kLineBufferSize = 4096;

void WriteTo(int fd, std::string_view text) {
  if (fd == STDERR_FILENO) return WriteErr(text);
  if (fd == STDOUT_FILENO) return WriteOut(text);
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// White space as Unicode defines it; the callers treat the line feed apart.
bool IsSpaceRune(uint32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// The length of the UTF-8 sequence that `lead` starts; 1 for a stray byte.
size_t RuneLength(unsigned char lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF8) return 4;
  return 1;
}

uint32_t DecodeRune(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (bytes.size() == 1) return lead;
  uint32_t r = lead & (0x7F >> bytes.size());
  for (size_t i = 1; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if ((c & 0xC0) != 0x80) return 0xFFFD;  // not white space, whatever it is
    r = (r << 6) | (c & 0x3F);
  }
  return r;
}

std::string TrimSpace(std::string_view s) {
  size_t first = s.size(), last = 0;  // [first, last) of non-blank runes
  for (size_t pos = 0; pos < s.size();) {
    size_t len = std::min(RuneLength(static_cast<unsigned char>(s[pos])), s.size() - pos);
    if (!IsSpaceRune(DecodeRune(s.substr(pos, len)))) {
      if (first == s.size()) first = pos;
      last = pos + len;
    }
    pos += len;
  }
  return first < last ? std::string(s.substr(first, last - first)) : std::string();
}

volatile sig_atomic_t interrupted = 0;
void OnInterrupt(int) { interrupted = 1; }

// Catches SIGINT while one prompt lives. The signal stays blocked except
// inside ppoll, so an interrupt can never slip in between a check and a
// blocking read.
class InterruptCatcher {
 public:
  InterruptCatcher() {
    interrupted = 0;
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &old_action_);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    pthread_sigmask(SIG_BLOCK, &block, &old_mask_);
    wait_mask_ = old_mask_;
    sigdelset(&wait_mask_, SIGINT);
  }
  ~InterruptCatcher() {
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    sigaction(SIGINT, &old_action_, nullptr);
  }
  InterruptCatcher(const InterruptCatcher&) = delete;
  InterruptCatcher& operator=(const InterruptCatcher&) = delete;

  // Waits until `fd` has input (or its end); "Interrupted" on SIGINT.
  Error WaitReadable(int fd) const {
    while (true) {
      if (interrupted) return Error("Interrupted");
      pollfd p = {fd, POLLIN, 0};
      int n = ppoll(&p, 1, nullptr, &wait_mask_);
      if (n > 0) return Error();
      if (n < 0 && errno != EINTR) return Error::FromErrno("read", errno);
    }
  }

 private:
  struct sigaction old_action_ = {};
  sigset_t old_mask_;
  sigset_t wait_mask_;
};

// Reads standard input one rune at a time, so that nothing beyond the
// answer is consumed; one rune may be put back.
class RuneReader {
 public:
  explicit RuneReader(const InterruptCatcher& catcher) : catcher_(catcher) {}

  enum Status { kRune, kEnd, kFailed };
  Status Next(uint32_t* rune, std::string* raw, Error* err) {
    if (pending_) {
      *rune = pending_->first;
      *raw = pending_->second;
      pending_.reset();
      return kRune;
    }
    unsigned char lead;
    Status s = ReadByte(&lead, err);
    if (s != kRune) return s;
    raw->assign(1, static_cast<char>(lead));
    for (size_t i = 1; i < RuneLength(lead); ++i) {
      unsigned char c;
      s = ReadByte(&c, err);
      if (s == kFailed) return s;
      if (s == kEnd) break;
      raw->push_back(static_cast<char>(c));
    }
    *rune = DecodeRune(*raw);
    return kRune;
  }
  void PutBack(uint32_t rune, std::string raw) { pending_.emplace(rune, std::move(raw)); }

  // After a carriage return: true (consumed) when a line feed follows.
  bool LineFeedFollows() {
    uint32_t r;
    std::string raw;
    Error ignored;
    if (Next(&r, &raw, &ignored) != kRune) return false;
    if (r == '\n') return true;
    PutBack(r, std::move(raw));
    return false;
  }

 private:
  Status ReadByte(unsigned char* b, Error* err) {
    if ((*err = catcher_.WaitReadable(STDIN_FILENO))) return kFailed;
    while (true) {
      ssize_t n = read(STDIN_FILENO, b, 1);
      if (n == 1) return kRune;
      if (n == 0) return kEnd;
      if (errno == EINTR) continue;
      *err = Error::FromErrno("read", errno);
      return kFailed;
    }
  }

  const InterruptCatcher& catcher_;
  std::optional<std::pair<uint32_t, std::string>> pending_;
};

// One word on one line: blanks around it are skipped, an empty line or a
// second word fails. The line feed ends the read and is consumed.
Result<std::string> ReadWord(const InterruptCatcher& catcher) {
  Result<std::string> r;
  RuneReader in(catcher);
  uint32_t rune;
  std::string raw;
  auto line_end = [&] { return rune == '\n' || (rune == '\r' && in.LineFeedFollows()); };

  while (true) {  // blanks before the word
    RuneReader::Status s = in.Next(&rune, &raw, &r.error);
    if (s == RuneReader::kFailed) return r;
    if (s == RuneReader::kEnd) {
      r.error = Error("EOF");
      return r;
    }
    if (line_end()) {
      r.error = Error("unexpected newline");
      return r;
    }
    if (!IsSpaceRune(rune)) break;
  }
  r.value = raw;
  while (true) {  // the word
    RuneReader::Status s = in.Next(&rune, &raw, &r.error);
    if (s == RuneReader::kFailed) return r;
    if (s == RuneReader::kEnd || line_end()) return r;
    if (IsSpaceRune(rune)) break;
    r.value += raw;
  }
  while (true) {  // blanks after it, up to the line end
    RuneReader::Status s = in.Next(&rune, &raw, &r.error);
    if (s == RuneReader::kFailed) return r;
    if (s == RuneReader::kEnd || line_end()) return r;
    if (!IsSpaceRune(rune)) {
      r.error = Error("expected newline");
      return r;
    }
  }
}

// From a file or pipe: one line through a buffer of this call's own; what
// the buffer took in beyond the line is dropped with it.
Result<std::string> ReadLine(const InterruptCatcher& catcher) {
  Result<std::string> r;
  char buffer[kLineBufferSize];
  while (true) {
    if ((r.error = catcher.WaitReadable(STDIN_FILENO))) return r;
    ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      r.error = Error::FromErrno("read", errno);
      return r;
    }
    if (n == 0) {
      r.error = Error("EOF");
      return r;
    }
    std::string_view got(buffer, static_cast<size_t>(n));
    size_t lf = got.find('\n');
    if (lf != std::string_view::npos) {
      r.value.append(got.substr(0, lf + 1));
      return r;
    }
    r.value.append(got);
  }
}

// The prompt is written once echo is off, so that an answer typed as soon
// as the prompt shows is never echoed.
Result<std::string> ReadAnswer(const std::string& prompt, int out_fd) {
  Result<std::string> r;
  struct stat st;
  if (fstat(STDIN_FILENO, &st) != 0) {
    if (!prompt.empty()) WriteTo(out_fd, prompt);
    r.error = Error::FromErrno("stat standard input", errno);
    return r;
  }
  InterruptCatcher catcher;
  if (!S_ISCHR(st.st_mode)) {
    if (!prompt.empty()) WriteTo(out_fd, prompt);
    return ReadLine(catcher);
  }
  termios saved;
  if (tcgetattr(STDIN_FILENO, &saved) != 0) {
    if (!prompt.empty()) WriteTo(out_fd, prompt);
    r.error = Error::FromErrno("get terminal mode", errno);
    return r;
  }
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  (void)tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  if (!prompt.empty()) WriteTo(out_fd, prompt);
  r = ReadWord(catcher);
  (void)tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  return r;
}

}  // namespace

Result<std::string> GetPassword(const std::string& prompt, int out_fd) {
  Result<std::string> r = ReadAnswer(prompt, out_fd);
  r.value = TrimSpace(r.value);
  WriteTo(out_fd, "\n");
  return r;
}
