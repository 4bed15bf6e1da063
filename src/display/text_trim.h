// Trimming helpers of the display renderers. Two kinds that must not be
// confused: spaces only (the character ' ', not tabs), or all white space
// (ASCII white space and the Unicode white-space characters in UTF-8).
// Pure functions; the results view into the argument.
#pragma once

#include <string_view>

// `text` without leading and trailing ' ' characters.
std::string_view TrimSpaces(std::string_view text);

// `text` without leading and trailing white space of any kind.
std::string_view TrimWhiteSpace(std::string_view text);
