/*
 * Drives a JsonLinePainter over indented JSON text without parsing it. WalkJsonLines cuts the text
 * at line feeds and hands each line to a Walker. The Walker sorts the line, splits off the key,
 * value and trailing comma, and calls the painter in line order. Two states carry from line to
 * line. Element mode starts with a member whose value is "[" and ends with the first element that
 * has no trailing comma. The value column of the latest member line is used to wrap strings.
 */
#include "display/json_lines.h"

#include <string>

#include "display/escape_text.h"
#include "display/text_trim.h"

namespace {

enum class LineClass { kComment, kLoneBracket, kClosing, kOther };

LineClass Classify(std::string_view line) {
  std::string_view t = TrimSpaces(line);
  // Only leading and trailing ' ' characters are trimmed before these shape tests.
  if (t.starts_with("//") || t.starts_with("#")) return LineClass::kComment;
  if (t == "{" || t == "[" || t == "}" || t == "]") return LineClass::kLoneBracket;
  if (t == "]," || t == "},") return LineClass::kClosing;
  return LineClass::kOther;
}

// Splits a trailing "," off `text` into `comma`; reports whether it did.
bool SplitComma(std::string_view& text, std::string_view& comma) {
  if (!text.ends_with(',')) {
    comma = {};
    return false;
  }
  comma = text.substr(text.size() - 1);
  text.remove_suffix(1);
  return true;
}

class Walker {
 public:
  Walker(int width, JsonLinePainter& painter) : width_(width), painter_(painter) {}

  void Line(std::string_view line) {
    std::string_view value, comma;
    if (element_mode_) {
      // A list opened by a member line: each line is one whole element.
      value = line;
      if (!SplitComma(value, comma)) element_mode_ = false;
    } else {
      switch (Classify(line)) {
        case LineClass::kComment: return painter_.commentLine(line);
        case LineClass::kLoneBracket: return painter_.bracketLine(line);
        case LineClass::kClosing: return painter_.closingLine(line);
        case LineClass::kOther: break;
      }
      // The first ": " separates key from value; a line without one, such as a list element, is a
      // bare value.
      size_t colon = line.find(": ");
      if (colon == std::string_view::npos) {
        value = line;
        SplitComma(value, comma);
      } else {
        std::string_view key = line.substr(0, colon);
        value = line.substr(colon + 2);
        painter_.key(key);
        // The key includes its indentation, so this is the value's column: a key of 10 bytes puts
        // the value at column 12.
        value_column_ = static_cast<int>(key.size()) + 2;
        if (value == "{" || value == "[") {
          // Only "[" enters element mode; the members of an object opened by "{" are walked as
          // ordinary lines.
          element_mode_ = value == "[";
          return painter_.opener(value);
        }
        SplitComma(value, comma);
      }
    }
    // Every path that reaches here calls comma(), even with an empty piece, because the painter
    // ends the line there.
    Value(line, value);
    painter_.comma(comma);
  }

 private:
  int width_;
  JsonLinePainter& painter_;
  bool element_mode_ = false;
  int value_column_ = 0;

  void Value(std::string_view line, std::string_view value) {
    if (value == "true" || value == "false") return painter_.value(value, ValueKind::kBoolean);
    if (value == "null") return painter_.value(value, ValueKind::kNull);
    if (!TrimSpaces(value).starts_with('"')) {
      bool bracket = value == "[]" || value == "{}" || TrimWhiteSpace(value) == "{";
      return painter_.value(value, bracket ? ValueKind::kBracket : ValueKind::kOther);
    }
    // Strings without line-feed escapes are unescaped and then wrapped with an empty suffix, so
    // each broken line ends in a space and a line feed.
    if (value.find("\\n") == std::string_view::npos) {
      std::string wrapped = multiLines(decodeEscapeText(value), value_column_, width_, "");
      return painter_.value(wrapped, ValueKind::kString);
    }
    SplitAtLineFeedEscapes(line, value);
  }

  // Shows a string holding "\n" escapes over several lines, each piece
  // aligned one column right of the opening quote. Pieces are not wrapped.
  void SplitAtLineFeedEscapes(std::string_view line, std::string_view value) {
    // The first place the trimmed value occurs in the line. For the line `    "Note": "a\nb"`, the
    // quote is at column 12 and the second piece starts with 13 spaces.
    const size_t quote_column = line.find(TrimWhiteSpace(value));
    const std::string indent(quote_column + 1, ' ');
    bool first = true;
    size_t start = 0;
    while (true) {
      size_t mark = value.find("\\n", start);
      bool last = mark == std::string_view::npos;
      // Each piece is unescaped on its own; the two-byte "\n" mark itself is dropped, because
      // start moves past it.
      std::string piece = decodeEscapeText(value.substr(start, last ? value.npos : mark - start));
      painter_.stringPiece(first ? piece : indent + piece, last);
      if (last) break;
      first = false;
      start = mark + 2;
    }
  }
};

}  // namespace

void WalkJsonLines(std::string_view text, int width, JsonLinePainter& painter) {
  Walker walker(width, painter);
  size_t start = 0;
  for (size_t lf; (lf = text.find('\n', start)) != std::string_view::npos; start = lf + 1)
    walker.Line(text.substr(start, lf - start));
  // The text after the last line feed is walked as a line even when it is empty. A text ending in
  // a line feed therefore gives one more empty value line.
  walker.Line(text.substr(start));
}
