/*
 * Renders indented JSON text with no colour. PlainPainter appends every piece the walk hands it to
 * one buffer, and PlainJSON returns that buffer.
 */
#include "display/plain_json.h"

#include "display/json_lines.h"

namespace {

class PlainPainter : public JsonLinePainter {
 public:
  // Moves the buffer out, so it is meant to be called once, after the walk.
  std::string Take() { return std::move(out_); }

  void commentLine(std::string_view line) override { Line(line); }
  void bracketLine(std::string_view line) override { Line(line); }
  void closingLine(std::string_view line) override { Line(line); }
  void key(std::string_view key) override {
    out_ += key;
    out_ += ": ";
  }
  void opener(std::string_view value) override { Line(value); }
  // The kind only matters for colour, so it is ignored here.
  void value(std::string_view text, ValueKind) override { out_ += text; }
  void stringPiece(std::string_view text, bool last) override {
    out_ += text;
    if (!last) out_ += '\n';
  }
  // Ends the line even when the piece is empty, so every value line gets its line feed here.
  void comma(std::string_view piece) override { Line(piece); }

 private:
  std::string out_;

  void Line(std::string_view text) {
    out_ += text;
    out_ += '\n';
  }
};

}  // namespace

std::string PlainJSON(std::string_view text, int width) {
  PlainPainter painter;
  WalkJsonLines(text, width, painter);
  return painter.Take();
}
