#include "display/escape_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Spaces(int n) { return std::string(n, ' '); }

struct DecodeCase {
  const char* name;
  std::string in, want;
};

TEST(DecodeEscapeText, OnlyTheThreeLowerCaseEscapes) {
  const DecodeCase cases[] = {
      {"all three", "a\\u003cb\\u003e\\u0026c", "a<b>&c"},
      // Upper-case hex digits are another spelling the encoder never writes.
      {"upper case untouched", "\\u003C\\u003E\\u0026", "\\u003C\\u003E&"},
      // The second backslash of an escaped backslash still starts a match.
      {"escaped backslash", "\\\\u0026", "\\&"},
      // Replaced text is not scanned again, so no entity or escape is formed.
      {"no rescan", "\\u0026lt;", "&lt;"},
      {"other escapes", "\\\" \\\\ \\t \\u00e9 \\n", "\\\" \\\\ \\t \\u00e9 \\n"},
      {"incomplete at end", "x\\u003", "x\\u003"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeEscapeText(c.in), c.want) << c.name;
}

struct WrapCase {
  const char* name;
  std::string text;
  int indent, width;
  std::string suffix, want;
};

TEST(MultiLines, BudgetsContinuationIndentAndLineFeedMarks) {
  const std::string az = "abcdefghijklmnopqrstuvwxyz";
  const WrapCase cases[] = {
      {"a-z: B1 14, then B2 13 under 5 spaces", az, 4, 20, "",
       "abcdefghijklmn \n" + Spaces(5) + "opqrstuvwxyz"},
      // A text of exactly B1 bytes is not broken.
      {"exactly B1", az.substr(0, 14), 4, 20, "", az.substr(0, 14)},
      {"B1 plus one", az.substr(0, 15), 4, 20, "", "abcdefghijklmn \n" + Spaces(5) + "o"},
      {"line feed becomes a visible mark", "abcdefghij\nklm", 4, 20, "+",
       "abcdefghij\\n +\n" + Spaces(5) + "klm"},
      // The continuation indent is capped at half the width.
      {"indent beyond half the width", "0123456789" + az, 30, 40, "",
       "01234567 \n" + Spaces(21) + "89abcdefghijklmno \n" + Spaces(21) + "pqrstuvwxyz"},
      {"width 0", az, 7, 0, "+", az},
      {"empty text", "", 4, 20, "", ""},
      {"trailing line feed", "ab\n", 4, 20, "", "ab\\n \n" + Spaces(5)},
      {"line feeds only", "\n\n", 4, 20, "", "\\n \n" + Spaces(5) + "\\n \n" + Spaces(5)},
      // B1 of 0 puts nothing on the first line.
      {"first budget zero", "abc", 18, 20, "", " \n" + Spaces(11) + "abc"},
      {"first budget zero, empty text", "", 18, 20, "", ""},
      // Budgets that could never consume the text leave it whole, no loop.
      {"negative first budget", "abcdef", 30, 20, "", "abcdef"},
      {"continuation budget zero", "abcdef", 0, 3, "", "abcdef"},
      {"negative width", "abcdef", 0, -8, "", "abcdef"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(multiLines(c.text, c.indent, c.width, c.suffix), c.want) << c.name;
}

TEST(MultiLines, RealWidthFillsTo119Columns) {
  // Indent 22 at width 120: 96 bytes on the first line, 95 on each next.
  const std::string text(200, 'x');
  const std::string out = multiLines(text, 22, 120, "");
  EXPECT_EQ(out, std::string(96, 'x') + " \n" + Spaces(23) + std::string(95, 'x') + " \n" +
                     Spaces(23) + std::string(9, 'x'));
}

}  // namespace
