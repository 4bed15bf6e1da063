// The colour renderer of indented JSON text, for the configuration display.
// The same line walk as the plain renderer, with every token class wrapped
// in an ANSI SGR span (ESC "[" parameters "m" text ESC "[0m"). Its text,
// with the colour removed, differs from the plain form in two places: a
// closing line is rebuilt as its bracket plus ",", and the output ends with
// one further line feed. Pure function.
#pragma once

#include <string>
#include <string_view>

// Renders `text`; `keyColor` holds the SGR parameters of keys ("34" when
// empty); `width` only affects the wrapping of string values.
std::string ColorJSON(std::string_view text, std::string_view keyColor, int width);
