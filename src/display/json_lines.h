// The line walk shared by the plain and the colour JSON renderer. The walk
// does not parse JSON: it splits indented JSON text into lines, sorts each
// line by its shape, keeps the two pieces of state that carry from line to
// line (whether element lines of a list follow, and the value column of the
// last member line), and hands the pieces of every line to a painter, which
// decides how they look. Single use per call; no state survives a call.
#pragma once

#include <string_view>

// What a value is, for painters that colour it.
enum class ValueKind {
  kBoolean,  // exactly true or false
  kNull,     // exactly null
  kBracket,  // exactly [] or {}, or { after trimming white space
  kOther,    // numbers and anything else that is not a string
  kString,   // a string, already unescaped and wrapped to the width
};

// Receives the pieces of each line in order. Every line ends either in a
// plain line, an opener, or a comma (a value is always followed by comma()).
class JsonLinePainter {
 public:
  virtual ~JsonLinePainter() = default;
  // Whole lines outside a list of elements, each to be ended by a line feed.
  virtual void commentLine(std::string_view line) = 0;
  virtual void bracketLine(std::string_view line) = 0;
  virtual void closingLine(std::string_view line) = 0;  // "]," or "}," after trimming
  // The part of a member line before ": " (indentation and quoted key).
  virtual void key(std::string_view key) = 0;
  // A member value that is exactly "{" or "[", to be ended by a line feed.
  virtual void opener(std::string_view value) = 0;
  virtual void value(std::string_view text, ValueKind kind) = 0;
  // A string split at its line-feed escapes: `first` and middle pieces end in
  // a line feed, the last one does not; later pieces arrive already indented.
  virtual void stringPiece(std::string_view text, bool last) = 0;
  // "," or nothing; ends the line.
  virtual void comma(std::string_view piece) = 0;
};

// Walks `text` line by line; string values are wrapped to `width`.
void WalkJsonLines(std::string_view text, int width, JsonLinePainter& painter);
