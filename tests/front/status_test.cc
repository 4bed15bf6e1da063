/*
 * Tests ComposeStatusLine. It picks a level from the exit flag and code: ABORTED when exiting with
 * 3, WARNING for -1 without exit, SUCCESS for 0. It then formats the message and may append an
 * Error line, in either plain or ANSI colour form. FormatText's verbs are checked separately.
 */
#include "front/status.h"

#include <gtest/gtest.h>

namespace {

std::string Line(bool exit, int code, bool mono, std::string_view format,
                 FormatArgs args = {}, const Error* err = nullptr) {
  // Passes the argument list on as a span over the FormatArgs.
  return ComposeStatusLine(exit, code, mono, format,
                           std::span<const FormatArg>(args.begin(), args.size()), err);
}

TEST(StatusLine, MonoLevelsAndErrorSuffix) {
  Error e("E");
  // The Error line is indented nine spaces, the width of "ABORTED: ", so its text lines up under
  // the message.
  EXPECT_EQ(Line(true, 3, true, "Failed to read configuration file: %s.", {"/etc/x.json"}, &e),
            "ABORTED: Failed to read configuration file: /etc/x.json.\n         Error: E.\n");
  EXPECT_EQ(Line(false, -1, true, "Failed: %s - %d.", {"a", 2}), "WARNING: Failed: a - 2.\n");
  EXPECT_EQ(Line(false, 0, true, "Start successfully."), "SUCCESS: Start successfully.\n");
}

TEST(StatusLine, ColourForms) {
  Error e("E");
  // In colour form each argument gets its own colour, and the message colour resumes after it. The
  // error text and its full stop share a separate colour.
  EXPECT_EQ(Line(true, 3, false, "Failed to read configuration file: %s.", {"/etc/x.json"}, &e),
            "\033[38;5;124;1mABORTED: \033[0;38;5;9mFailed to read configuration file: "
            "\033[38;5;32m/etc/x.json\033[38;5;9m.\033[0m\n         \033[38;5;1;1mError: "
            "\033[0m\033[38;5;196mE\033[38;5;196m.\033[0m\n");
  EXPECT_EQ(Line(false, 0, false, "Start successfully."),
            "\033[38;5;22;1mSUCCESS: \033[0;38;5;28mStart successfully.\033[0m\n");
  EXPECT_EQ(Line(false, -1, false, "x %d y", {7}),
            "\033[38;5;166;1mWARNING: \033[0;38;5;208mx \033[38;5;36m7\033[38;5;208m y\033[0m\n");
}

// Outside text is never a format: no argument consumed, no colour inside it.
TEST(StatusLine, OutsideTextIsNeverAFormat) {
  Error e("bad %s and %d");
  // The argument "%d%s" is inserted as plain text, and the verbs in the error text are printed
  // unchanged.
  EXPECT_EQ(Line(false, -1, true, "Open %s.", {"%d%s"}, &e),
            "WARNING: Open %d%s.\n         Error: bad %s and %d.\n");
  std::string colour = Line(false, -1, false, "Open.", {}, &e);
  EXPECT_NE(colour.find("\033[38;5;196mbad %s and %d\033[38;5;196m."), std::string::npos);
}

TEST(StatusLine, CheckErrorWithoutErrorWritesNothing) {
  // An Error built with no text counts as ok, so CheckError returns false.
  EXPECT_FALSE(CheckError(Error(), true, 3, true, "never"));
}

TEST(Format, VerbsAndQuoting) {
  // %q quotes and escapes its text, %c with 27 writes the escape byte, and %% writes one percent
  // sign. A verb with no argument left becomes a MISSING marker.
  EXPECT_EQ(FormatText("%q %s %v %c %%", {"a\"b\n", "x", 5, 27}), "\"a\\\"b\\n\" x 5 \033 %");
  EXPECT_EQ(FormatText("%s %s", {"only"}), "only %!s(MISSING)");
}

}  // namespace
