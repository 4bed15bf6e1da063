/*
 * Tests the hand-off helpers. CreateTempByData writes data to a new file under TMPDIR with a given
 * mode, owner and name prefix. DeleteTempFiles removes a path only when it lies inside that
 * directory. GetUserIds resolves user and group names. TempDirTest points TMPDIR at a fresh
 * directory for each test and restores the earlier value afterwards, so the helpers work inside a
 * throwaway tree.
 */
#include "front/handoff.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "config/files.h"

namespace {

// Points TMPDIR at a fresh directory for the test's lifetime.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so pattern then holds the created path.
    char pattern[] = "/tmp/valtorin-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    const char* old = std::getenv("TMPDIR");
    // Tracks whether TMPDIR was set at all, so TearDown can unset it instead of setting it to
    // empty.
    had_old_ = old != nullptr;
    if (old) old_ = old;
    ::setenv("TMPDIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (had_old_) ::setenv("TMPDIR", old_.c_str(), 1);
    else ::unsetenv("TMPDIR");
    // Removes the whole tree, including any files a failed test left behind.
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  // Creates a one-byte file named name in the test directory and returns its full path.
  std::string Touch(const std::string& name) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << "x";
    return path;
  }
  bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

  std::string dir_, old_;
  bool had_old_ = false;
};

TEST_F(TempDirTest, CreateTempByDataWritesAnOwnerOnlyNewFile) {
  // Two calls with the same prefix must give distinct names, and empty data must still create a
  // file.
  Result<std::string> a = CreateTempByData("{\"k\": 1}", 0600, ::getuid(), ::getgid(), "valtorin-");
  Result<std::string> b = CreateTempByData("", 0600, ::getuid(), ::getgid(), "valtorin-");
  ASSERT_TRUE(a.error.ok()) << a.error.text();
  ASSERT_TRUE(b.error.ok());
  EXPECT_NE(a.value, b.value);
  EXPECT_EQ(a.value.rfind(dir_ + "/valtorin-", 0), 0u);
  struct stat st;
  ASSERT_EQ(::stat(a.value.c_str(), &st), 0);
  // Masking with 07777 keeps only the permission, setuid, setgid and sticky bits, so the check
  // sees exactly 0600.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(ReadWholeFile(a.value).value, "{\"k\": 1}");
}

TEST_F(TempDirTest, CreateTempByDataReportsFailures) {
  ::setenv("TMPDIR", (dir_ + "/missing").c_str(), 1);
  Result<std::string> r = CreateTempByData("x", 0600, ::getuid(), ::getgid(), "valtorin-");
  EXPECT_FALSE(r.error.ok());
  EXPECT_TRUE(r.value.empty());  // nothing was created
}

TEST_F(TempDirTest, DeleteTempFilesOnlyInsideTheTemporaryDirectory) {
  std::string inside = Touch("valtorin-1");
  std::string outside = "/tmp/valtorin-handoff-outside-" + std::to_string(::getpid());
  std::ofstream(outside) << "x";
  struct Case {
    std::string path;
    bool removed;
  } cases[] = {
      {outside, false},                              // elsewhere
      {"valtorin-1", false},                         // relative
      {"/TMP" + dir_.substr(4) + "/valtorin-1", false},  // other letter case
      {inside, true},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(DeleteTempFiles(c.path).ok()) << c.path;
    EXPECT_EQ(Exists(inside), !c.removed) << c.path;
  }
  EXPECT_TRUE(Exists(outside));
  ::unlink(outside.c_str());

  // Trailing separators of the directory are dropped before the test.
  std::string again = Touch("valtorin-2");
  ::setenv("TMPDIR", (dir_ + "///").c_str(), 1);
  EXPECT_TRUE(DeleteTempFiles(again).ok());
  EXPECT_FALSE(Exists(again));
  // A failing removal inside the directory is reported.
  EXPECT_FALSE(DeleteTempFiles(dir_ + "/no-such-file").ok());
}

// Relies on the host having root at uid 0 and gid 0, and a group named nogroup with a non-zero
// gid.
TEST(GetUserIds, UsersAndGroups) {
  Result<UserIds> root = GetUserIds("root", "");
  ASSERT_TRUE(root.error.ok()) << root.error.text();
  EXPECT_EQ(root.value.uid, 0u);
  EXPECT_EQ(root.value.gid, 0u);
  Result<UserIds> with_group = GetUserIds("root", "nogroup");
  ASSERT_TRUE(with_group.error.ok()) << with_group.error.text();
  EXPECT_NE(with_group.value.gid, 0u);
  EXPECT_FALSE(GetUserIds("no-such-user-xyz", "").error.ok());
  EXPECT_FALSE(GetUserIds("root", "no-such-group-xyz").error.ok());
  EXPECT_FALSE(CurrentUserName().value.empty());
}

}  // namespace
