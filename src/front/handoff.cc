/*
 * Hands the configuration to a background daemon process. launchDaemon writes the JSON to a
 * temporary file owned by the target ids, finds the program's own executable, and spawns it with
 * --daemon --config and the file's path. startDaemon runs in that new process: it removes the
 * temporary file and then runs the daemon. GetUserIds and CurrentUserName look names up in the
 * user database, doubling their buffer while the lookup reports ERANGE. If the launch fails, the
 * temporary file is removed before the error is reported with exit code 4.
 */
#include "front/handoff.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "config/files.h"
#include "config/run_command.h"
#include "config/records.h"
#include "front/options.h"
#include "front/status.h"
#include "tunnel/tunnel.h"

extern char** environ;

namespace {

std::vector<char> LookupBuffer() {
  // sysconf returns -1 when there is no fixed limit; 16384 bytes is then the starting size.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  return std::vector<char>(size > 0 ? static_cast<size_t>(size) : 16384);
}

// Ids come to us as numbers; they are checked as the unsigned 32-bit decimal
// texts the user database would give.
Result<uint32_t> ParseId(const std::string& text) {
  Result<uint32_t> r;
  // Ten digits at most, and then a range check: 4294967295 is accepted, while 9999999999 has ten
  // digits but fails on its value.
  bool digits = !text.empty() && text.size() <= 10;
  for (char c : text) digits = digits && c >= '0' && c <= '9';
  unsigned long long v = digits ? std::strtoull(text.c_str(), nullptr, 10) : 0;
  if (!digits || v > 0xFFFFFFFFull) {
    r.error = Error("strconv.ParseUint: parsing \"" + text + "\": invalid syntax");
    return r;
  }
  r.value = static_cast<uint32_t>(v);
  return r;
}

// The program as the platform finds a command by its invocation name.
Result<std::string> FindExecutable(const std::string& name) {
  // A name without a slash is searched in PATH; a name with a slash is checked as given.
  if (name.find('/') == std::string::npos) return LookPath(name);
  Result<std::string> r;
  if (!IsExecutableFile(name)) r.error = Error("exec: \"" + name + "\": not an executable file");
  else r.value = name;
  return r;
}

void RemoveAfterFailure(const std::string& path, bool mono) {
  // An empty path means no file was created, so there is nothing to remove.
  if (path.empty()) return;
  CheckError(DeleteTempFiles(path), false, -1, mono,
             "Failed to delete temporary configuration file %s.", {path});
}

}  // namespace

Result<UserIds> GetUserIds(const std::string& user, const std::string& group) {
  Result<UserIds> r;
  std::vector<char> buf = LookupBuffer();
  struct passwd pw, *pw_found = nullptr;
  int rc;
  // ERANGE means the buffer is too small: it is doubled and the lookup retried. Any other result
  // ends the loop.
  while ((rc = ::getpwnam_r(user.c_str(), &pw, buf.data(), buf.size(), &pw_found)) == ERANGE)
    buf.resize(buf.size() * 2);
  if (!pw_found) {
    // A nonzero code is a lookup failure; a zero code with no entry means the user does not exist.
    r.error = rc ? Error::FromErrno("user: lookup username " + user, rc)
                 : Error("user: unknown user " + user);
    return r;
  }
  Result<uint32_t> uid = ParseId(std::to_string(pw.pw_uid));
  if (uid.error) return {{}, uid.error};
  r.value.uid = uid.value;
  std::string gid_text = std::to_string(pw.pw_gid);
  // With no group given, the user's primary group id is kept.
  if (!group.empty()) {
    struct group gr, *gr_found = nullptr;
    // Reuses the buffer, which may already have been grown by the user lookup.
    while ((rc = ::getgrnam_r(group.c_str(), &gr, buf.data(), buf.size(), &gr_found)) == ERANGE)
      buf.resize(buf.size() * 2);
    if (!gr_found) {
      r.error = rc ? Error::FromErrno("group: lookup groupname " + group, rc)
                   : Error("group: unknown group " + group);
      return r;
    }
    gid_text = std::to_string(gr.gr_gid);
  }
  Result<uint32_t> gid = ParseId(gid_text);
  if (gid.error) return {{}, gid.error};
  r.value.gid = gid.value;
  return r;
}

Result<std::string> CurrentUserName() {
  Result<std::string> r;
  std::vector<char> buf = LookupBuffer();
  struct passwd pw, *found = nullptr;
  uid_t uid = ::getuid();
  int rc;
  while ((rc = ::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found)) == ERANGE)
    buf.resize(buf.size() * 2);
  if (!found) {
    r.error = rc ? Error::FromErrno("user: lookup userid " + std::to_string(uid), rc)
                 : Error("user: unknown userid " + std::to_string(uid));
    return r;
  }
  r.value = pw.pw_name;
  return r;
}

std::string TempDir() {
  const char* t = std::getenv("TMPDIR");
  // An empty TMPDIR is treated like an unset one.
  return (t && *t) ? t : "/tmp";
}

Result<std::string> CreateTempByData(const std::string& data, unsigned mode, uint32_t uid,
                                     uint32_t gid, const std::string& prefix) {
  Result<std::string> r;
  std::string dir = TempDir();
  std::random_device rd;
  int fd = -1;
  // Tries up to 10000 random names. O_EXCL makes an existing name fail with EEXIST, which moves on
  // to the next try. O_NOFOLLOW refuses a symbolic link as the final component.
  for (int tries = 0; tries < 10000; ++tries) {
    std::string path = dir + "/" + prefix + std::to_string(static_cast<uint32_t>(rd()));
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      // The path is recorded as soon as the file exists. A later failure then returns it together
      // with the error, so the caller can remove it.
      r.value = path;
      break;
    }
    if (errno != EEXIST) {
      r.error = Error::FromErrno("open " + path, errno);
      return r;
    }
  }
  // Every try hit an existing name.
  if (fd < 0) {
    r.error = Error("open " + dir + "/" + prefix + "*: file exists");
    return r;
  }
  // Mode and owner are set on the open descriptor, so that nothing can swap
  // the path between the steps; the order of the checks stays write, mode,
  // owner, close.
  size_t done = 0;
  Error err;
  // Loops because write may take only part of the data.
  while (done < data.size() && !err) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = Error::FromErrno("write " + r.value, errno);
    else done += static_cast<size_t>(n);
  }
  if (!err && ::fchmod(fd, mode) != 0) err = Error::FromErrno("chmod " + r.value, errno);
  if (!err && ::fchown(fd, uid, gid) != 0) err = Error::FromErrno("chown " + r.value, errno);
  // close is always attempted; its error is kept only when no earlier step failed.
  if (::close(fd) != 0 && !err) err = Error::FromErrno("close " + r.value, errno);
  r.error = err;
  return r;
}

Error DeleteTempFiles(const std::string& path) {
  std::string dir = TempDir();
  while (!dir.empty() && dir.back() == '/') dir.pop_back();
  dir += '/';
  // A path outside the temporary directory is not deleted and counts as success, so a user's own
  // --config file survives startDaemon.
  if (path.size() < dir.size() || path.compare(0, dir.size(), dir) != 0) return {};
  if (::unlink(path.c_str()) != 0) return Error::FromErrno("remove " + path, errno);
  return {};
}

void launchDaemon(const std::string& json, const UserIds& ids) {
  const bool mono = programOptions.mono;
  Result<std::string> temp = CreateTempByData(json, 0600, ids.uid, ids.gid, "valtorin-");
  if (temp.error) {
    RemoveAfterFailure(temp.value, mono);
    CheckError(temp.error, true, 4, mono, "Failed to create temporary file.");
  }

  Result<std::string> exe = FindExecutable(programOptions.argv0);
  // posix_spawn does not search PATH, so the full path found here is the one it runs.
  if (!exe.error) exe = AbsolutePath(exe.value);
  if (exe.error) {
    RemoveAfterFailure(temp.value, mono);
    CheckError(exe.error, true, 4, mono, "Failed to fetch valtorin exectable path.");
  }

  std::vector<std::string> args = {exe.value, "--daemon", "--config", temp.value};
  if (programOptions.mono) args.push_back("--mono");
  if (programOptions.show_pid) args.push_back("--show-pid");
  std::vector<char*> argv;
  // argv points into the strings of args, which must stay alive until posix_spawn returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Same working directory, environment and standard streams; a process
  // group of its own, so that the launcher's terminal signals do not reach it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Process group 0 makes the child the leader of a new group whose id is its own pid.
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid;
  // posix_spawn returns its error number rather than setting errno, which is why rc is passed to
  // FromErrno.
  int rc = ::posix_spawn(&pid, exe.value.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  // On success the launcher returns at once, without waiting for the child.
  if (rc != 0) {
    RemoveAfterFailure(temp.value, mono);
    CheckError(Error::FromErrno("fork/exec " + exe.value, rc), true, 4, mono,
               "Failed to start daemon process.");
  }
}

void startDaemon() {
  const bool mono = programOptions.mono;
  if (programOptions.config.empty())
    OutputError(true, 1, mono, "The %s option is required.", {"--config"});
  // Removes the handed-off temporary file before runDaemon starts.
  CheckError(DeleteTempFiles(programOptions.config), false, -1, mono,
             "Failed to delete temporary configuration file %s.", {programOptions.config});
  SetAbortCleanup(nullptr);
  runDaemon();
}

std::string HandoffJson(Config config) {
  // An absent tunnels list becomes an empty one, so the handoff JSON always has a tunnels list.
  // Config is taken by value, so the caller's record is left unchanged.
  if (!config.Tunnels) config.Tunnels.emplace();
  return EncodeConfig(config, " ");
}
