// A small printf-like formatter for message and screen formats. Arguments are
// only ever inserted as values: an argument's text is never read as a format.
//   %s text   %d integer   %v / %+v any value   %q double-quoted text
//   %c character with the given code   %% a percent sign
// A verb without an argument is written as "%!s(MISSING)".
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>

class FormatArg {
 public:
  FormatArg(std::string_view s) : value_(std::string(s)) {}
  FormatArg(const std::string& s) : value_(s) {}
  FormatArg(const char* s) : value_(std::string(s)) {}
  FormatArg(int v) : value_(static_cast<int64_t>(v)) {}
  FormatArg(long v) : value_(static_cast<int64_t>(v)) {}
  FormatArg(long long v) : value_(static_cast<int64_t>(v)) {}
  FormatArg(unsigned v) : value_(static_cast<int64_t>(v)) {}
  FormatArg(unsigned long v) : value_(static_cast<int64_t>(v)) {}

  bool is_text() const { return std::holds_alternative<std::string>(value_); }
  const std::string& text() const { return std::get<std::string>(value_); }
  int64_t number() const { return std::get<int64_t>(value_); }
  std::string ToString() const;  // the default (%v) form

 private:
  std::variant<std::string, int64_t> value_;
};

using FormatArgs = std::initializer_list<FormatArg>;

std::string FormatText(std::string_view format, std::span<const FormatArg> args);
inline std::string FormatText(std::string_view format, FormatArgs args = {}) {
  return FormatText(format, std::span<const FormatArg>(args.begin(), args.size()));
}

// A text in double quotes with Go-style escapes (as %q writes it).
std::string QuoteText(std::string_view text);
