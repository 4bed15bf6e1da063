/*
 * Implements the formatter. FormatText scans the format once and takes the next argument, in
 * order, for each recognised verb. QuoteText builds the %q form.
 */
#include "front/format.h"

#include <cstdio>

std::string FormatArg::ToString() const {
  if (is_text()) return text();
  return std::to_string(number());
}

std::string QuoteText(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    // Control bytes without a named escape, and DEL, become hex escapes: byte 0x01 is written as
    // \x01.
    if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);  // printable ASCII and UTF-8 bytes as is
    }
  }
  out += '"';
  return out;
}

std::string FormatText(std::string_view format, std::span<const FormatArg> args) {
  std::string out;
  out.reserve(format.size() + 32);
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    // A "%" at the very end of the format is copied as is.
    if (c != '%' || i + 1 >= format.size()) {
      out += c;
      continue;
    }
    char verb = format[++i];
    // "%+v" is treated as "%v". "%+" followed by anything else leaves '+' as the verb, which is
    // unknown and written as "%+".
    if (verb == '+' && i + 1 < format.size() && format[i + 1] == 'v') verb = format[++i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    // Unknown verbs are copied with their percent sign and take no argument.
    if (verb != 's' && verb != 'd' && verb != 'v' && verb != 'q' && verb != 'c') {
      out += '%';
      out += verb;
      continue;
    }
    // Example: "%s and %s" with the single argument x gives "x and %!s(MISSING)".
    if (next >= args.size()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const FormatArg& arg = args[next++];
    switch (verb) {
      case 'q': out += QuoteText(arg.ToString()); break;
      case 'c':
        if (arg.is_text()) out += arg.text();
        else out += static_cast<char>(arg.number());
        break;
      default: out += arg.ToString(); break;
    }
  }
  return out;
}
