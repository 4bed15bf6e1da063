// Small text helpers shared by the configuration readers.
#pragma once

#include <string_view>

// `s` without ASCII white space (space, \t, \n, \v, \f, \r) at both ends.
inline std::string_view TrimWhiteSpace(std::string_view s) {
  constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";
  size_t first = s.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return {};
  size_t last = s.find_last_not_of(kWhiteSpace);
  return s.substr(first, last - first + 1);
}
