#include "config/locate.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "config/run_command.h"
#include "front/options.h"

namespace {

namespace fs = std::filesystem;

// Sets an environment variable for one scope, restoring the old value.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A scratch directory where tests put stand-in commands.
class LocateTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "locate-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = fs::canonical(pattern);
    saved_argv0_ = programOptions.argv0;
  }
  void TearDown() override {
    programOptions.argv0 = saved_argv0_;
    fs::remove_all(dir_);
  }

  // Writes a shell script named `name` under `sub` with the given body.
  std::string Script(const std::string& sub, const std::string& name, const std::string& body,
                     fs::perms perms = fs::perms::owner_all) {
    fs::path path = dir_ / sub / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, perms);
    return path.string();
  }
  std::string Path(const std::string& sub) const { return (dir_ / sub).string(); }

  fs::path dir_;
  std::string saved_argv0_;
};

struct HomeCase {
  const char* name;
  const char* getent;  // body of the stand-in getent, or null for none
  const char* sh;      // body of the stand-in sh
  const char* home;    // the expected directory, or null
  const char* error;   // the expected error text's start, when failing
};

class HomeDirTest : public LocateTest, public testing::WithParamInterface<HomeCase> {};

TEST_P(HomeDirTest, FallsBackInOrder) {
  const HomeCase& c = GetParam();
  if (c.getent) Script("bin", "getent", c.getent);
  Script("bin", "sh", c.sh);
  ScopedEnv home("HOME", nullptr);
  ScopedEnv path("PATH", Path("bin").c_str());
  Result<std::string> dir = HomeDir();
  if (c.home) {
    ASSERT_TRUE(dir.error.ok()) << dir.error.text();
    EXPECT_EQ(dir.value, c.home);
  } else {
    EXPECT_TRUE(dir.error.text().starts_with(c.error)) << dir.error.text();
  }
}

// The stand-in sh shows the arguments it got, proving they arrive unsplit.
const char kShell[] = "printf ' \\t%s|%s\\n\\n' \"$1\" \"$2\"";
const char kFromShell[] = "-c|cd && pwd";

INSTANTIATE_TEST_SUITE_P(
    Cases, HomeDirTest,
    testing::Values(
        HomeCase{"SixthField", "printf '\\n u:x:1:1:Name:/home/u:/bin/sh:x:y \\n'", kShell,
                 "/home/u", nullptr},
        HomeCase{"AsksForOwnUid",
                 "[ \"$1 $2\" = \"passwd $(/usr/bin/id -u)\" ] || exit 9\necho a:b:c:d:e:/h",
                 kShell, "/h", nullptr},
        // An empty sixth field is an answer, not a reason to fall back.
        HomeCase{"EmptySixthField", "echo 'u:x:1:1:::/bin/sh'", kShell, "", nullptr},
        HomeCase{"FewFieldsAskShell", "echo 'u:x:1:1:Name'", kShell, kFromShell, nullptr},
        HomeCase{"BlankEntryAsksShell", "echo '   '", kShell, kFromShell, nullptr},
        HomeCase{"NoGetentAsksShell", nullptr, kShell, kFromShell, nullptr},
        // A user database that fails is reported, not papered over.
        HomeCase{"GetentFails", "exit 2", kShell, nullptr, "getent passwd "},
        HomeCase{"ShellFails", nullptr, "exit 1", nullptr, "sh -c cd && pwd: exit status 1"},
        HomeCase{"ShellBlank", nullptr, "echo '  '", nullptr,
                 "Blank output when reading home directory."}),
    [](const testing::TestParamInfo<HomeCase>& info) { return info.param.name; });

TEST_F(LocateTest, HomeVariableWinsUnchanged) {
  ScopedEnv home("HOME", "/x//y/");
  ScopedEnv path("PATH", Path("nothing").c_str());
  Result<std::string> dir = HomeDir();
  EXPECT_EQ(dir.value, "/x//y/");

  // An empty HOME counts as unset: with no helper commands at all the
  // lookup fails with the search's error.
  ScopedEnv empty("HOME", "");
  dir = HomeDir();
  EXPECT_TRUE(dir.error.NotExist()) << dir.error.text();
}

TEST_F(LocateTest, ExecDirFromArgumentZero) {
  ScopedEnv path("PATH", (Path("a") + "::" + Path("b")).c_str());
  Script("a", "prog", "exit 0", fs::perms::owner_read | fs::perms::owner_write);
  Script("b", "prog", "exit 0");
  fs::create_directory_symlink(Path("b"), Path("link"));

  struct {
    std::string argv0;
    std::string dir;
  } cases[] = {
      // Found along PATH, skipping a file we may not execute.
      {"prog", Path("b")},
      // A path is taken as it is, cleaned but with links left alone.
      {Path("link") + "/./prog", Path("link")},
      {"/opt/x/../y//bin/valtorin", "/opt/y/bin"},
  };
  for (const auto& c : cases) {
    programOptions.argv0 = c.argv0;
    Result<std::string> dir = ExecDir();
    ASSERT_TRUE(dir.error.ok()) << c.argv0 << ": " << dir.error.text();
    EXPECT_EQ(dir.value, c.dir) << c.argv0;
  }

  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  programOptions.argv0 = "rel/../bin/prog";
  EXPECT_EQ(ExecDir().value, std::string(cwd) + "/bin");

  programOptions.argv0 = "absent";
  Result<std::string> dir = ExecDir();
  EXPECT_TRUE(dir.error.NotExist());
  EXPECT_EQ(dir.error.text(), "exec: \"absent\": executable file not found in $PATH");
}

// Arguments reach the command as they are, with no shell in between, and
// the command reads nothing from our standard input.
TEST_F(LocateTest, RunCommandPassesArgumentsVerbatim) {
  Script("bin", "echoargs", "for a; do printf '[%s]' \"$a\"; done; cat");
  ScopedEnv path("PATH", (Path("bin") + ":/usr/bin:/bin").c_str());
  Result<std::string> out = RunCommand("echoargs", {"$HOME", "a b", "`id`;x", ""});
  ASSERT_TRUE(out.error.ok()) << out.error.text();
  EXPECT_EQ(out.value, "[$HOME][a b][`id`;x][]");
}

}  // namespace
