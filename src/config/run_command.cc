/*
 * Finds an executable along PATH and runs it with posix_spawn, collecting its standard output
 * through a pipe. RunCommand resolves the program with LookPath and opens a close-on-exec pipe.
 * The spawn actions put the pipe's write end on the child's standard output and /dev/null on its
 * input and error. The parent then drops its write end, reads until end of file, reaps the child
 * and turns its status into an error. UniqueFd and SpawnActions release what they own on every
 * return path.
 */
#include "config/run_command.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "config/files.h"

// The process environment, handed unchanged to the child.
extern char** environ;

namespace {

// Owns one descriptor; closes it at the end of its scope.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Owns the file actions of one spawn.
class SpawnActions {
 public:
  SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};


// PATH is used whenever it is set, even when empty. Otherwise the first confstr call gets the size
// of the system default, which counts the terminating NUL, hence the one-byte trim. If confstr
// gives none, /bin:/usr/bin is used.
std::string SearchPath() {
  if (const char* path = std::getenv("PATH")) return path;
  size_t n = ::confstr(_CS_PATH, nullptr, 0);
  if (n == 0) return "/bin:/usr/bin";
  std::string path(n, '\0');
  ::confstr(_CS_PATH, path.data(), n);
  path.resize(n - 1);
  return path;
}

// Command line for messages: arguments joined by single spaces with no quoting, e.g. name id with
// args -g x gives "id -g x".
std::string Describe(const std::string& name, const std::vector<std::string>& args) {
  std::string text = name;
  for (const std::string& arg : args) text += " " + arg;
  return text;
}

}  // namespace

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  // stat follows symbolic links, so a link to an executable regular file counts; access checks
  // against the real user and group IDs.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

Result<std::string> LookPath(const std::string& name) {
  assert(name.find('/') == std::string::npos);
  Result<std::string> result;
  // An empty name searches nothing and goes straight to the not-found error.
  if (!name.empty()) {
    const std::string dirs = SearchPath();
    size_t start = 0;
    for (;;) {
      // Splits on every colon, e.g. /usr/bin::/bin yields /usr/bin, then the current directory,
      // then /bin; a trailing colon yields one last empty entry.
      size_t end = dirs.find(':', start);
      std::string_view dir = std::string_view(dirs).substr(
          start, end == std::string::npos ? std::string::npos : end - start);
      std::string candidate = JoinPath(dir.empty() ? "." : dir, name);
      if (IsExecutableFile(candidate)) {
        result.value = candidate;
        return result;
      }
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  result.error = Error("exec: \"" + name + "\": executable file not found in $PATH", ENOENT);
  return result;
}

Result<std::string> RunCommand(const std::string& name, const std::vector<std::string>& args) {
  Result<std::string> result;
  Result<std::string> program = LookPath(name);
  if (program.error) {
    result.error = program.error;
    return result;
  }

  int fds[2];
  // Close-on-exec keeps both ends out of the exec'd child; the dup2 action gives the child a copy
  // on standard output that lacks the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    result.error = Error::FromErrno("pipe", errno);
    return result;
  }
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);

  // The actions run in the child, in order, before the program starts.
  SpawnActions actions;
  ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDOUT_FILENO);
  ::posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  // argv[0] is the name as given, not the resolved path; the pointers borrow from name and args
  // for the duration of the spawn.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(name.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid;
  // posix_spawn reports failure through its return value rather than errno, hence rc below.
  int rc = ::posix_spawn(&pid, program.value.c_str(), actions.get(), nullptr, argv.data(), environ);
  write_end.reset();  // so that the read below ends when the child does
  if (rc != 0) {
    result.error = Error::FromErrno("fork/exec " + program.value, rc);
    return result;
  }

  Error read_error;
  char buf[4096];
  // Reads until end of file, retrying on EINTR; a read error ends the loop but is reported only if
  // the exit status gave no error.
  for (;;) {
    ssize_t n = ::read(read_end.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) read_error = Error::FromErrno("read output of " + name, errno);
    if (n <= 0) break;
    result.value.append(buf, static_cast<size_t>(n));
  }
  read_end.reset();  // a child still writing gets EPIPE instead of blocking

  int status = 0;
  // Reaps the child, retrying whenever a signal interrupts the wait.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      result.error = Error::FromErrno("wait " + name, errno);
      return result;
    }
  }
  // Precedence: a nonzero exit status first, then death by a signal, then a read error; a zero
  // exit with a clean read keeps the output.
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    result.error =
        Error(Describe(name, args) + ": exit status " + std::to_string(WEXITSTATUS(status)));
  } else if (WIFSIGNALED(status)) {
    result.error = Error(Describe(name, args) + ": signal: " + ::strsignal(WTERMSIG(status)));
  } else if (read_error) {
    result.error = read_error;
  }
  // Output is never returned together with an error from the checks above.
  if (result.error) result.value.clear();
  return result;
}
