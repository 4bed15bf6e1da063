/*
 * Checks that GetBuild raises buildNumber only for a well-formed, larger revision stamp, and that
 * FoldRevisionStamps sets it from the stamps alone. It also checks that UsageScreen prints a
 * directory as literal text, not as a format, and that VersionBanner reports the folded build.
 */
#include "front/usage.h"

#include <gtest/gtest.h>

namespace {

TEST(GetBuild, FoldsOnlyHigherValidStamps) {
  buildNumber = 6137;
  for (const char* stamp : {"$Rev: 42 $", "$Rev: x $", "$Rev:$", "$Rev: -5 $", "no colon"}) {
    GetBuild(stamp);
    EXPECT_EQ(buildNumber, 6137) << stamp;
  }
  GetBuild("$Rev:    7000 $");
  EXPECT_EQ(buildNumber, 7000);
  // Starting from zero lets the next check see only the build that the folded stamps give.
  buildNumber = 0;
  FoldRevisionStamps();
  EXPECT_EQ(buildNumber, 6137);
}

TEST(UsageScreen, DirectoryIsTextNotFormat) {
  FoldRevisionStamps();
  std::string dir = "/opt/%d%s";
  std::string screen = UsageScreen(&dir);
  EXPECT_NE(screen.find("      - \033[38;5;27m/opt/%d%s/valtorin.json\033[0m\n        (directory "
                        "where the command is located)\n"),
            std::string::npos);
  EXPECT_NE(UsageScreen(nullptr).find("\033[38;5;27mvaltorin.json\033[0m in the directory"),
            std::string::npos);
  EXPECT_EQ(VersionBanner(true), "\nValtorin (version 1.1, build 6137)\n");
}

}  // namespace
