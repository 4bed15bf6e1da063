/*
 * Tests the command-line parser: single and double dashes, name=value forms, a later value
 * overriding an earlier one, and "-" or "--" ending the options. Bad input sets stop, an exit code
 * and stderr text that starts with the error and then lists the options. ModesConflict judges the
 * mode flags by their final values.
 */
#include "front/options.h"

#include <gtest/gtest.h>

namespace {

// Prepends a program name, because ParseOptions takes an argv-style list whose first entry names
// the program, as the usage line shows.
ParsedOptions Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "valtorin");
  return ParseOptions(args);
}

TEST(ParseOptions, DashesValuesAndOrder) {
  // --config takes the next argument even when it looks like a flag, and T counts as true.
  auto p = Parse({"-daemon", "--mono=false", "--config", "--mono", "--show-pid=T"});
  ASSERT_FALSE(p.stop);
  EXPECT_TRUE(p.options.daemon);
  EXPECT_FALSE(p.options.mono);  // "--mono" was taken as the config value
  EXPECT_EQ(p.options.config, "--mono");
  EXPECT_TRUE(p.options.show_pid);

  p = Parse({"--config=a", "--config=b", "-", "--help"});
  EXPECT_EQ(p.options.config, "b");  // the later value wins
  EXPECT_FALSE(p.options.help);      // "-" ended the options

  p = Parse({"--", "--help"});
  EXPECT_FALSE(p.options.help);
}

TEST(ParseOptions, FailuresStopWithOptionList) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string first_line;
  } cases[] = {
      {{"--bogus"}, 2, "flag provided but not defined: -bogus\n"},
      {{"--=x"}, 2, "bad flag syntax: --=x\n"},
      {{"--help=yes"}, 2, "invalid boolean value \"yes\" for -help: parse error\n"},
      {{"-config"}, 2, "flag needs an argument: -config\n"},
      {{"-h"}, 0, "Usage of valtorin:\n"},
  };
  for (const auto& c : cases) {
    auto p = Parse(c.args);
    EXPECT_TRUE(p.stop);
    EXPECT_EQ(p.exit_code, c.code);
    EXPECT_EQ(p.stderr_text.substr(0, c.first_line.size()), c.first_line) << c.args[0];
    EXPECT_NE(p.stderr_text.find("  -config string\n    \tSpecify a configuration file.\n"),
              std::string::npos);
  }
}

TEST(ModesConflict, CountsFinalValues) {
  // --help=false cancels the earlier --help, leaving only version and passphrase set, and these
  // two do not conflict.
  auto p = Parse({"--help", "--help=false", "--version", "--passphrase"});
  EXPECT_FALSE(ModesConflict(p.options));
  p = Parse({"--foreground", "--showcfg"});
  EXPECT_TRUE(ModesConflict(p.options));
}

}  // namespace
