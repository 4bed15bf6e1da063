/*
 * Colours indented JSON text for a terminal. ColorJSON hands the text to WalkJsonLines, which
 * calls back into ColorPainter for each line or token. The painter wraps each piece in an SGR
 * escape chosen by its token class and appends it, with any newline, to its buffer. ColorJSON then
 * takes the buffer and ends it with one more newline.
 */
#include "display/color_json.h"

#include "display/json_lines.h"

namespace {

// SGR parameters by token class.
constexpr std::string_view kKeyDefault = "34";
constexpr std::string_view kPunctuation = "31;1";
constexpr std::string_view kBracket = "35;1";
constexpr std::string_view kBoolean = "32";
constexpr std::string_view kNull = "38;5;209";
constexpr std::string_view kString = "38;5;33";
constexpr std::string_view kOther = "38;5;205";
constexpr std::string_view kComment = "37";

class ColorPainter : public JsonLinePainter {
 public:
  // An empty key colour falls back to kKeyDefault; a given one is kept only as a view, so its text
  // must outlive the painter.
  explicit ColorPainter(std::string_view keyColor)
      : key_color_(keyColor.empty() ? kKeyDefault : keyColor) {}

  std::string Take() { return std::move(out_); }

  void commentLine(std::string_view line) override { SpanLine(kComment, line); }
  void bracketLine(std::string_view line) override { SpanLine(kBracket, line); }
  // Drops the last byte of the line and writes a comma in the punctuation colour in its place,
  // then ends the line.
  void closingLine(std::string_view line) override {
    TwoSpans(kBracket, line.substr(0, line.size() - 1), kPunctuation, ",");
    out_ += '\n';
  }
  void key(std::string_view key) override { TwoSpans(key_color_, key, kPunctuation, ": "); }
  void opener(std::string_view value) override { SpanLine(kBracket, value); }
  void value(std::string_view text, ValueKind kind) override { Span(ColorOf(kind), text); }
  // Pieces of one string go on separate lines; the last has no newline, so what follows continues
  // its line.
  void stringPiece(std::string_view text, bool last) override {
    Span(kString, text);
    if (!last) out_ += '\n';
  }
  void comma(std::string_view piece) override { SpanLine(kPunctuation, piece); }

 private:
  std::string_view key_color_;
  std::string out_;

  // kOther falls through to kOther after the switch.
  static std::string_view ColorOf(ValueKind kind) {
    switch (kind) {
      case ValueKind::kBoolean: return kBoolean;
      case ValueKind::kNull: return kNull;
      case ValueKind::kBracket: return kBracket;
      case ValueKind::kString: return kString;
      case ValueKind::kOther: break;
    }
    return kOther;
  }

  // Writes ESC [ params m, then the text, then ESC [0m so that colour never leaks past the span.
  void Span(std::string_view params, std::string_view text) {
    out_ += "\033[";
    out_ += params;
    out_ += 'm';
    out_ += text;
    out_ += "\033[0m";
  }
  void SpanLine(std::string_view params, std::string_view text) {
    Span(params, text);
    out_ += '\n';
  }
  // Two texts in two colours with a single reset at the end.
  void TwoSpans(std::string_view params1, std::string_view text1, std::string_view params2,
                std::string_view text2) {
    out_ += "\033[";
    out_ += params1;
    out_ += 'm';
    out_ += text1;
    out_ += "\033[";
    out_ += params2;
    out_ += 'm';
    out_ += text2;
    out_ += "\033[0m";
  }
};

}  // namespace

std::string ColorJSON(std::string_view text, std::string_view keyColor, int width) {
  ColorPainter painter(keyColor);
  WalkJsonLines(text, width, painter);
  std::string out = painter.Take();
  out += '\n';
  return out;
}
