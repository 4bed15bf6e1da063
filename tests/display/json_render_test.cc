#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/color_json.h"
#include "display/plain_json.h"

namespace {

std::string Spaces(size_t n) { return std::string(n, ' '); }

// Expected colour pieces, spelled out so that a wrong parameter shows.
std::string Span(const std::string& params, const std::string& text) {
  return "\033[" + params + "m" + text + "\033[0m";
}
std::string Key(const std::string& key) { return "\033[34m" + key + "\033[31;1m: \033[0m"; }
std::string Comma(const std::string& piece) { return Span("31;1", piece) + "\n"; }
std::string Closing(const std::string& bracket) {
  return "\033[35;1m" + bracket + "\033[31;1m,\033[0m\n";
}
std::string Str(const std::string& text) { return Span("38;5;33", text); }

TEST(PlainJSON, WorkedExampleSplitAtLineFeedEscape) {
  const std::string key = Spaces(16) + "\"custom\"";
  const std::string out = PlainJSON(key + ": \"p\\nq\",", 120);
  // valueColumn 26; the q stands under the p.
  EXPECT_EQ(out, key + ": \"p\n" + Spaces(27) + "q\",\n");
}

TEST(PlainJSON, WorkedExampleWrapping) {
  const std::string key = Spaces(8) + "\"cert\"";
  const std::string value = "\"" + std::string(148, 'v') + "\"";  // 150 bytes
  const std::string out = PlainJSON(key + ": " + value + ",", 120);
  EXPECT_EQ(out, key + ": " + value.substr(0, 102) + " \n" + Spaces(17) + value.substr(102) + ",\n");
  EXPECT_EQ(out.find('\n'), 119u);  // the first line fills 119 columns
}

TEST(ColorJSON, WorkedExampleMemberAndLoneBracket) {
  const std::string out = ColorJSON("    \"port\": 443,\n    }", "", 120);
  EXPECT_EQ(out, Key("    \"port\"") + Span("38;5;205", "443") + Comma(",") +
                     Span("35;1", "    }") + "\n" + "\n");
}

TEST(ColorJSON, KeyColourArgumentReplacesDefault) {
  EXPECT_EQ(ColorJSON("\"a\": 1", "38;5;1", 120),
            "\033[38;5;1m\"a\"\033[31;1m: \033[0m" + Span("38;5;205", "1") + Comma("") + "\n");
}

TEST(ColorJSON, WrappedStringIsOneSpan) {
  const std::string value = "\"" + std::string(20, 'w') + "\"";
  // "k" at column 0: valueColumn 5, B1 13 at width 20.
  EXPECT_EQ(ColorJSON("\"k\": " + value, "", 20),
            Key("\"k\"") + Str(value.substr(0, 13) + " \n" + Spaces(6) + value.substr(13)) +
                Comma("") + "\n");
}

// One input through both renderers. Colour expectations omit the final
// extra line feed, which the test adds.
struct ShapeCase {
  const char* name;
  std::string in;
  int width;
  std::string plain, color;
};

std::vector<ShapeCase> ShapeCases() {
  const std::string b1 = "\"" + std::string(11, 'b') + "\"";   // 13 bytes: B1 for "k" at width 20
  const std::string b1p = "\"" + std::string(12, 'b') + "\"";  // one byte more
  return {
      {"member lines of every value kind",
       "{\n    \"s\": \"x\",\n    \"n\": -7,\n    \"t\": true,\n    \"f\": false,\n    \"z\": null\n}",
       120, "{\n    \"s\": \"x\",\n    \"n\": -7,\n    \"t\": true,\n    \"f\": false,\n    \"z\": null\n}\n",
       Span("35;1", "{") + "\n" + Key("    \"s\"") + Str("\"x\"") + Comma(",") + Key("    \"n\"") +
           Span("38;5;205", "-7") + Comma(",") + Key("    \"t\"") + Span("32", "true") + Comma(",") +
           Key("    \"f\"") + Span("32", "false") + Comma(",") + Key("    \"z\"") +
           Span("38;5;209", "null") + Comma("") + Span("35;1", "}") + "\n"},
      // Only the exact lower-case spellings are literals.
      {"other spellings of true and null", "\"a\": True,\n\"b\": NULL", 120,
       "\"a\": True,\n\"b\": NULL\n",
       Key("\"a\"") + Span("38;5;205", "True") + Comma(",") + Key("\"b\"") +
           Span("38;5;205", "NULL") + Comma("")},
      // Each element is taken whole, even with ": " or a comment mark in it;
      // the last one ends element mode so "]" is a lone bracket again.
      {"element mode, list of names", "\"ca\": [\n    \"a: b\",\n    \"// c\"\n]", 120,
       "\"ca\": [\n    \"a: b\",\n    \"// c\"\n]\n",
       Key("\"ca\"") + Span("35;1", "[") + "\n" + Str("    \"a: b\"") + Comma(",") +
           Str("    \"// c\"") + Comma("") + Span("35;1", "]") + "\n"},
      // The first "{" is an element value; later ones are lone brackets.
      {"element mode, list of objects",
       "\"certs\": [\n    {\n        \"k\": 1\n    },\n    {\n        \"k\": 2\n    }\n],", 120,
       "\"certs\": [\n    {\n        \"k\": 1\n    },\n    {\n        \"k\": 2\n    }\n],\n",
       Key("\"certs\"") + Span("35;1", "[") + "\n" + Span("35;1", "    {") + Comma("") +
           Key("        \"k\"") + Span("38;5;205", "1") + Comma("") + Closing("    }") +
           Span("35;1", "    {") + "\n" + Key("        \"k\"") + Span("38;5;205", "2") +
           Comma("") + Span("35;1", "    }") + "\n" + Closing("]")},
      // Of single brackets met as element values, only "{" is a bracket.
      {"nested list in element mode", "\"a\": [\n    [", 120, "\"a\": [\n    [\n",
       Key("\"a\"") + Span("35;1", "[") + "\n" + Span("38;5;205", "    [") + Comma("")},
      {"empty list and object do not open element mode", "\"a\": [],\n\"b\": {}\n}", 120,
       "\"a\": [],\n\"b\": {}\n}\n",
       Key("\"a\"") + Span("35;1", "[]") + Comma(",") + Key("\"b\"") + Span("35;1", "{}") +
           Comma("") + Span("35;1", "}") + "\n"},
      {"comment lines", "  // note: x\n# y\n  #", 120, "  // note: x\n# y\n  #\n",
       Span("37", "  // note: x") + "\n" + Span("37", "# y") + "\n" + Span("37", "  #") + "\n"},
      // A lone "/" is not a comment; it is a value without a key.
      {"single slash", "/", 120, "/\n", Span("38;5;205", "/") + Comma("")},
      {"comment inside element mode is a value", "\"a\": [\n  # x", 120, "\"a\": [\n  # x\n",
       Key("\"a\"") + Span("35;1", "[") + "\n" + Span("38;5;205", "  # x") + Comma("")},
      // The colour form rebuilds a closing line as all but its last byte
      // plus ",", which differs only when spaces follow the comma.
      {"closing lines", "    ],\n  }, ", 120, "    ],\n  }, \n",
       Closing("    ]") + Closing("  },")},
      {"line without key", "  42,", 120, "  42,\n", Span("38;5;205", "  42") + Comma(",")},
      {"escapes for <, > and & undone", "\"a\": \"x\\u003cy\\u003e\\u0026\"", 120,
       "\"a\": \"x<y>&\"\n", Key("\"a\"") + Str("\"x<y>&\"") + Comma("")},
      {"line-feed escapes on a member line", "  \"c\": \"a\\nb\\u0026\\nc\",", 120,
       "  \"c\": \"a\n" + Spaces(8) + "b&\n" + Spaces(8) + "c\",\n",
       Key("  \"c\"") + Str("\"a") + "\n" + Str(Spaces(8) + "b&") + "\n" + Str(Spaces(8) + "c\"") +
           Comma(",")},
      // On an element line the pieces align with the quote, not the key.
      {"line-feed escapes on an element line", "\"ca\": [\n      \"x\\ny\"", 120,
       "\"ca\": [\n      \"x\n" + Spaces(7) + "y\"\n",
       Key("\"ca\"") + Span("35;1", "[") + "\n" + Str("      \"x") + "\n" +
           Str(Spaces(7) + "y\"") + Comma("")},
      // The test for "\n" is textual: an escaped backslash before n counts.
      {"escaped backslash before n", "\"p\": \"C:\\\\new\"", 120, "\"p\": \"C:\\\n" + Spaces(6) + "ew\"\n",
       Key("\"p\"") + Str("\"C:\\") + "\n" + Str(Spaces(6) + "ew\"") + Comma("")},
      {"string of exactly B1 bytes", "\"k\": " + b1 + ",", 20, "\"k\": " + b1 + ",\n",
       Key("\"k\"") + Str(b1) + Comma(",")},
      {"string of B1 plus one byte", "\"k\": " + b1p + ",", 20,
       "\"k\": " + b1p.substr(0, 13) + " \n" + Spaces(6) + "\",\n",
       Key("\"k\"") + Str(b1p.substr(0, 13) + " \n" + Spaces(6) + "\"") + Comma(",")},
      // The element's own indentation counts against the list's B1.
      {"element indentation counts against B1", "\"k\": [\n  " + b1, 20,
       "\"k\": [\n  " + b1.substr(0, 11) + " \n" + Spaces(6) + b1.substr(11) + "\n",
       Key("\"k\"") + Span("35;1", "[") + "\n" +
           Str("  " + b1.substr(0, 11) + " \n" + Spaces(6) + b1.substr(11)) + Comma("")},
      {"empty line", "", 120, "\n", Span("38;5;205", "") + Comma("")},
  };
}

TEST(JsonRenderers, LineShapes) {
  for (const ShapeCase& c : ShapeCases()) {
    EXPECT_EQ(PlainJSON(c.in, c.width), c.plain) << c.name;
    EXPECT_EQ(ColorJSON(c.in, "", c.width), c.color + "\n") << c.name;
  }
}

}  // namespace
