#include <gtest/gtest.h>

#include <string>

#include "config/preprocess.h"

namespace {

struct CheckCase {
  const char* previous;
  const char* line;
  const char* refusal;  // "" when the line is accepted
};

const char kLeft[] = "Invalid left delimiter ({[) in line 7 of file /etc/app/base.json";
const char kRight[] = "Invalid right delimiter (}]) in line 7 of file /etc/app/base.json";
const char kQuote[] = "Invalid quotatine mark (\") in line 7 of file /etc/app/base.json";
const char kComma[] = "Invalid comma (,) in line 7 of file /etc/app/base.json";
const char kColon[] = "Invalid colon (:) in line 7 of file /etc/app/base.json";

class LineCheckerTest : public testing::TestWithParam<CheckCase> {};

TEST_P(LineCheckerTest, AcceptsOrRefusesWithMessage) {
  const CheckCase& c = GetParam();
  Error err = checkJsonError(c.previous, c.line, "/etc/app/base.json", 7);
  if (*c.refusal == '\0') {
    EXPECT_TRUE(err.ok()) << err.text();
  } else {
    EXPECT_EQ(err.text(), c.refusal);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LineCheckerTest,
    testing::Values(
        // Opening brackets: only at the start, or after "," ":" "[".
        CheckCase{"", "{", ""}, CheckCase{"  \t", "  [", ""}, CheckCase{"[1,", "{", ""},
        CheckCase{"\"a\":", "[", ""}, CheckCase{"[", "[", ""}, CheckCase{"[", "{", ""},
        CheckCase{"{", "{", kLeft}, CheckCase{"\"a\"", "[", kLeft}, CheckCase{"1", "{", kLeft},
        // Closing brackets: also after an opening one (empty container).
        CheckCase{"", "}", ""}, CheckCase{"[7", "]", ""}, CheckCase{"{\"a\": \"x\"", "}", ""},
        CheckCase{"[[]", "]", ""}, CheckCase{"{{}", "}", ""}, CheckCase{"[", "]", ""},
        CheckCase{"{", "}", ""}, CheckCase{"{\"a\": true  ", " }", ""},
        CheckCase{"{\"a\": FALSE", "}", ""}, CheckCase{"[TRUE", "]", ""},
        CheckCase{"{\"ca\": null", "}", kRight}, CheckCase{"[1,", "]", kRight},
        CheckCase{"\"a\":", "}", kRight},
        // Exactly "true" is four bytes, too short to count as a word value.
        CheckCase{"true", "}", kRight},
        // Quotation marks: a member after a member without a comma is the
        // fault this check exists for.
        CheckCase{"", "\"a\": 1", ""}, CheckCase{"{", "\"a\"", ""}, CheckCase{"[", "\"a\"", ""},
        CheckCase{"\"a\": 1,", "\"b\": 2", ""}, CheckCase{"\"a\":", "\"v\"", ""},
        CheckCase{"{  \"a\": 1", "  \"b\": 2", kQuote}, CheckCase{"\"a\"", "\"b\"", kQuote},
        CheckCase{"[]", "\"b\"", kQuote},
        // Commas: not after an opening bracket, unlike closing brackets.
        CheckCase{"", ",", ""}, CheckCase{"[1", ",", ""}, CheckCase{"\"a\"", ",", ""},
        CheckCase{"[]", ",", ""}, CheckCase{"{}", ",", ""}, CheckCase{"[False", ",", ""},
        CheckCase{"[", ",", kComma}, CheckCase{"{", ",", kComma},
        CheckCase{"\"ca\": null", ",", kComma}, CheckCase{"[1,", ",", kComma},
        // Colons: the only row that refuses an empty previous text.
        CheckCase{"{\"a\"", ": 1", ""}, CheckCase{"", ":", kColon},
        CheckCase{"{\"a\" ,", ":", kColon},
        // Anything else, and blank lines, pass whatever precedes.
        CheckCase{"\"a\"", "b", ""}, CheckCase{"{", "-1", ""}, CheckCase{"}", "7", ""},
        CheckCase{"{", "", ""}, CheckCase{"{", " \t\r", ""},
        // Only the first byte is examined; the decoder catches the rest.
        CheckCase{"", "{ \"a\": 1 \"b\": 2 }", ""}));

}  // namespace
