// String helpers of the JSON renderers: turning the encoder's escapes for
// "&", "<" and ">" back into characters, and wrapping a long value to a
// width. Pure functions; every length counts bytes, so a break may fall
// inside a multi-byte UTF-8 sequence.
#pragma once

#include <string>
#include <string_view>

// Replaces each exact, lower-case "\u0026", "\u003c", "\u003e" by "&", "<",
// ">" in one left-to-right scan; every other byte is copied unchanged.
std::string decodeEscapeText(std::string_view text);

// Breaks `text` into lines for a value that starts at column `indent` of a
// console `width` wide. Line feeds in `text` become visible "\n" marks and
// start a new line; every broken line ends with " " + `suffix` and a line
// feed; continuation lines are indented by min(indent, width/2) + 1 spaces.
// No line feed at the end. Width 0, or a width too small to leave room on
// the first or a continuation line, returns `text` unchanged.
std::string multiLines(std::string_view text, int indent, int width, std::string_view suffix);
