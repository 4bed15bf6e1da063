/*
 * Gives up root for the configured account in the order groups, gid, uid, since each earlier call
 * needs the root rights that setuid removes.
 */
#include "front/privileges.h"

#include <grp.h>
#include <unistd.h>

#include "front/handoff.h"

Error DropPrivilegesTo(const std::string& user, const std::string& group) {
  // Not running as root, or no user configured: there is nothing to drop and no error.
  if (::geteuid() != 0 || user.empty()) return {};
  Result<UserIds> ids = GetUserIds(user, group);
  if (ids.error) return ids.error;
  if (ids.value.uid == 0) return {};
  if (::setgroups(0, nullptr) != 0) return Error::FromErrno("setgroups", errno);
  if (::setgid(ids.value.gid) != 0) return Error::FromErrno("setgid", errno);
  if (::setuid(ids.value.uid) != 0) return Error::FromErrno("setuid", errno);
  // Regaining root must be impossible now.
  if (::setuid(0) == 0) return Error("setuid: root could be regained");
  return {};
}
