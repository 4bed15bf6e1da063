// The plain renderer of indented JSON text, for the configuration display
// without colour. It reproduces each line, changing only string values: the
// encoder's escapes for "&", "<" and ">" are undone, long strings are wrapped
// to the width, and strings holding line-feed escapes are shown over several
// lines aligned under their first character. Pure function.
#pragma once

#include <string>
#include <string_view>

// Renders `text` line by line; every input line yields output ending in a
// line feed. `width` only affects the wrapping of string values.
std::string PlainJSON(std::string_view text, int width);
