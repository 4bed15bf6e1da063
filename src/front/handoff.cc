#include "front/handoff.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "front/status.h"
#include "tunnel/tunnel.h"

// Placeholder hand-off: the full one writes the temporary file.
Result<UserIds> GetUserIds(const std::string&, const std::string&) {
  Result<UserIds> r;
  r.value.uid = ::getuid();
  r.value.gid = ::getgid();
  return r;
}

Result<std::string> CurrentUserName() {
  Result<std::string> r;
  struct passwd* pw = ::getpwuid(::getuid());
  if (pw) r.value = pw->pw_name;
  else r.error = Error("user: unknown userid");
  return r;
}

std::string TempDir() {
  const char* t = std::getenv("TMPDIR");
  return (t && *t) ? t : "/tmp";
}

Result<std::string> CreateTempByData(const std::string&, unsigned, uint32_t, uint32_t,
                                     const std::string&) {
  Result<std::string> r;
  r.error = Error("not available");
  return r;
}

Error DeleteTempFiles(const std::string&) { return {}; }

void launchDaemon(const std::string&, const UserIds&) {
  OutputError(true, 4, false, "Failed to start daemon process.");
}

void startDaemon() { runDaemon(); }
