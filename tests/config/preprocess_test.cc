#include "config/preprocess.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "config/files.h"

namespace {

namespace fs = std::filesystem;

// A scratch directory of configuration files, removed after each test.
class PreprocessTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "preprocess-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& text) {
    fs::path path = dir_ / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  // Preprocesses the file at `path` as the configuration reader does.
  static Result<std::string> PreprocessFile(const std::string& path) {
    Result<std::string> text = ReadWholeFile(path);
    if (text.error) return text;
    return PreprocessJson(text.value, path);
  }

  fs::path dir_;
};

// The first worked example: comment lines dropped, an include expanded in
// place, indentation kept, nothing inserted between the pieces.
TEST_F(PreprocessTest, CommentsAndIncludeExample) {
  const std::string base = Write("base.json",
                                 "# the tunnels\n"
                                 "{\n"
                                 "  \"user\": \"nobody\",\n"
                                 "  // tunnels follow\n"
                                 "  \"tunnels\": [\n"
                                 "%tunnels.json\n"
                                 "  ]\n"
                                 "}");
  Write("tunnels.json", "{ \"listen\": { \"port\": 8443 }, \"connect\": { \"port\": 80 } }\n");
  Result<std::string> out = PreprocessFile(base);
  ASSERT_TRUE(out.error.ok()) << out.error.text();
  EXPECT_EQ(out.value,
            "{  \"user\": \"nobody\",  \"tunnels\": [{ \"listen\": { \"port\": 8443 }, "
            "\"connect\": { \"port\": 80 } }  ]}");
}

// The second worked example: a member string over three lines, cut at the
// column just after the value's opening quote.
const char kContinuedString[] =
    "{\n"
    "    \"custom\": \"minversion: tls1.2; \\\n"
    "               maxversion: tls1.3; \\\n"
    "               nextprotos: h2\"\n"
    "}";
const char kContinuedJoined[] =
    "{    \"custom\": \"minversion: tls1.2;maxversion: tls1.3;nextprotos: h2\"}";

struct TextCase {
  const char* name;
  std::string text;
  std::string output;
};

class PreprocessTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(PreprocessTextTest, JoinsToOneLine) {
  Result<std::string> out = PreprocessJson(GetParam().text, "/nowhere/app.json");
  ASSERT_TRUE(out.error.ok()) << out.error.text();
  EXPECT_EQ(out.value, GetParam().output);
}

std::string Crlf(std::string text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PreprocessTextTest,
    testing::Values(TextCase{"WorkedContinuation", kContinuedString, kContinuedJoined},
                    // Carriage returns are trimmed with the rest of the line end.
                    TextCase{"CrlfLikeLf", Crlf(kContinuedString) + "\r\n", kContinuedJoined},
                    // A lone string in an array is cut just after its first quote, and
                    // a doubled blank keeps one blank at the join.
                    TextCase{"LoneStringThreeLines",
                             "[\n"
                             "  \"one  \\\n"
                             "   two  \\\n"
                             "   three\"\n"
                             "]\n",
                             "[  \"one two three\"]"},
                    // "#", "//" and "%" inside a group are text, cut unseen before C.
                    TextCase{"MarkersInsideGroup",
                             "{\"k\": \"a \\\n"
                             "       # b \\\n"
                             "       % c\"}",
                             "{\"k\": \"a# b% c\"}"},
                    TextCase{"CommentForms", "   # note\n{\n  // note\n}\n", "{}"},
                    // JSON followed by "//" is no comment line: it is kept whole.
                    TextCase{"TrailingSlashesKept", "{} // note", "{} // note"},
                    // A blank line is a plain line that adds nothing.
                    TextCase{"BlankLines", "{\n   \n\t\n}", "{}"},
                    // A backslash without a blank before it does not continue the line.
                    TextCase{"BackslashWithoutBlank", "[\"a\\\\\"\n]", "[\"a\\\\\"]"},
                    // A text whose very last line is continued, with no line feed after.
                    TextCase{"LastLineContinued", "[\n  \"abc \\", "[  \"abc"},
                    // The daemon's hand-off file: indented JSON comes out on one line.
                    TextCase{"IndentedJson", "{\n \"user\": \"u\",\n \"tunnels\": [\n  {}\n ]\n}\n",
                             "{ \"user\": \"u\", \"tunnels\": [  {} ]}"}),
    [](const testing::TestParamInfo<TextCase>& info) { return info.param.name; });

struct ErrorCase {
  const char* name;
  const char* text;
  const char* error;
};

class PreprocessErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(PreprocessErrorTest, StopsWithFileAndLine) {
  Result<std::string> out = PreprocessJson(GetParam().text, "/etc/app/base.json");
  EXPECT_EQ(out.error.text(), GetParam().error);
  EXPECT_EQ(out.value, "");
}

INSTANTIATE_TEST_SUITE_P(
    Errors, PreprocessErrorTest,
    testing::Values(
        // Comment lines count in the numbering.
        ErrorCase{"MissingCommaAfterComment", "{\n# x\n  \"a\": 1\n// y\n  \"b\": 2\n}",
                  "Invalid quotatine mark (\") in line 5 of file /etc/app/base.json"},
        // The opening and middle lines of a group are checked.
        ErrorCase{"OpeningLineChecked", "{\"a\": 1\n\"b\": \"x \\\n      y\"}",
                  "Invalid quotatine mark (\") in line 2 of file /etc/app/base.json"},
        ErrorCase{"MiddleLineChecked", "{\"a\": \"x \\\n       , \\\n       y\"}",
                  "Invalid comma (,) in line 2 of file /etc/app/base.json"},
        // Lines of a group that end before the continuation column.
        ErrorCase{"ShortMiddleLine", "{\"a\": \"x \\\n  y \\\n       z\"}",
                  "Continued line too short in line 2 of file /etc/app/base.json "
                  "(its text must start at column 8)"},
        ErrorCase{"EmptyClosingLine", "[\"x \\\n",
                  "Continued line too short in line 2 of file /etc/app/base.json "
                  "(its text must start at column 3)"}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

// An included file resolves its own includes against its own directory, and
// its lines are checked against its own output only, whatever its line ends.
TEST_F(PreprocessTest, IncludesRelativeToEachFile) {
  const std::string top = Write("top.json", "[\n%conf/a.json\\\\\n]\n");
  Write("conf/a.json", "\"a\",\r\n%deeper/b.json\r\n");  // CRLF line ends
  Write("conf/deeper/b.json", "\"b\",\n%../../c.json\n");
  Write("c.json", "\"c\"");
  Result<std::string> out = PreprocessFile(top);
  ASSERT_TRUE(out.error.ok()) << out.error.text();
  EXPECT_EQ(out.value, "[\"a\",\"b\",\"c\"]");
}

// A refused line in an included file names that file and its own line.
TEST_F(PreprocessTest, ErrorInIncludedFileNamesIt) {
  const std::string top = Write("top.json", "{\n\"tunnels\": [\n%sub/t.json\n]}");
  Write("sub/t.json", "{}\n# two\n{}\n");
  Result<std::string> out = PreprocessFile(top);
  EXPECT_EQ(out.error.text(),
            "Invalid left delimiter ({[) in line 3 of file " + Path("sub/t.json"));
}

TEST_F(PreprocessTest, MissingIncludeIsNotExist) {
  const std::string top = Write("top.json", "[\n%gone.json\n]");
  Result<std::string> out = PreprocessFile(top);
  EXPECT_TRUE(out.error.NotExist()) << out.error.text();
  EXPECT_NE(out.error.text().find(Path("gone.json")), std::string::npos);
}

TEST_F(PreprocessTest, IncludeOfDirectoryIsRefused) {
  const std::string top = Write("sub/top.json", "[\n%\n]");
  Result<std::string> out = PreprocessFile(top);
  EXPECT_EQ(out.error.text(), Path("sub") + " isn't a file");
  EXPECT_FALSE(out.error.NotExist());
}

// Blanks after "%" belong to the name.
TEST_F(PreprocessTest, BlankAfterPercentIsPartOfName) {
  const std::string top = Write("top.json", "[\n% x.json\n]");
  Write(" x.json", "1");
  Result<std::string> out = PreprocessFile(top);
  ASSERT_TRUE(out.error.ok()) << out.error.text();
  EXPECT_EQ(out.value, "[1]");
}

// Cycles end in an error naming where the loop closes, never in a crash.
TEST_F(PreprocessTest, IncludeCyclesAreRefused) {
  const std::string self = Write("self.json", "[\n%./self.json\n]");
  Result<std::string> out = PreprocessFile(self);
  EXPECT_EQ(out.error.text(),
            "Include cycle in line 2 of file " + self + ": " + self + " is already being read");

  const std::string a = Write("a.json", "[\n%sub/b.json\n]");
  Write("sub/b.json", "1,\n2,\n%../a.json\n");
  out = PreprocessFile(a);
  EXPECT_EQ(out.error.text(), "Include cycle in line 3 of file " + Path("sub/b.json") + ": " + a +
                                  " is already being read");
}

// Text that names no readable file still stops at the first repetition.
TEST_F(PreprocessTest, CycleCaughtWithoutTopLevelFile) {
  Write("loop.json", "%loop.json");
  Result<std::string> out = PreprocessJson("%loop.json", Path("virtual.json"));
  EXPECT_EQ(out.error.text(), "Include cycle in line 1 of file " + Path("loop.json") + ": " +
                                  Path("loop.json") + " is already being read");
}

TEST_F(PreprocessTest, RunawayNestingIsRefused) {
  const int k = kMaxIncludeDepth;
  auto name = [](int i) { return "n" + std::to_string(i) + ".json"; };
  for (int i = 1; i <= k; ++i) Write(name(i), "%" + name(i + 1));
  Write(name(k + 1), "7");

  // n1 .. n(k+1) is one level too many: n(k) may not include further.
  Result<std::string> out = PreprocessJson("%" + name(1), Path("top.json"));
  EXPECT_EQ(out.error.text(), "Includes nested more than " + std::to_string(k) +
                                  " deep in line 1 of file " + Path(name(k)));

  out = PreprocessJson("%" + name(2), Path("top.json"));
  ASSERT_TRUE(out.error.ok()) << out.error.text();
  EXPECT_EQ(out.value, "7");
}

}  // namespace
