// The daemon hand-off: the launcher writes the loaded configuration to an
// owner-only temporary file and starts a copy of the program in daemon mode;
// the daemon reads the file, removes it and serves.
#pragma once

#include <cstdint>
#include <string>

#include "config/records.h"
#include "front/error.h"

struct UserIds {
  uint32_t uid = 0;
  uint32_t gid = 0;
};

// Numeric ids of `user` and of `group` (the user's primary group if empty).
Result<UserIds> GetUserIds(const std::string& user, const std::string& group);

// The login name of the real user running the process.
Result<std::string> CurrentUserName();

// The hand-off text of `config`: its JSON with one space per level, read
// back by the daemon through the preprocessor. An absent tunnel list goes as
// [], since the line checker refuses the "}" that would follow a final null.
std::string HandoffJson(Config config);

// Creates "<tmp>/<prefix><random>" exclusively, owner-only, writes `data`,
// sets `mode` and the owner. Returns the path (also on a later failure, so
// that the caller can remove it; empty when nothing was created).
Result<std::string> CreateTempByData(const std::string& data, unsigned mode, uint32_t uid,
                                     uint32_t gid, const std::string& prefix);

// Removes `path` only when it lies inside the system temporary directory.
Error DeleteTempFiles(const std::string& path);

// The system temporary directory: TMPDIR when set and not empty, else /tmp.
std::string TempDir();

// Normal mode: hands `json` to a new daemon process; returns once it has
// started, or ends the process with exit code 4.
void launchDaemon(const std::string& json, const UserIds& ids);

// Daemon mode, after readConfig: removes the hand-off file and serves.
[[noreturn]] void startDaemon();
