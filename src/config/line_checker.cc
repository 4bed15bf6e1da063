// The per-line delimiter check run by PreprocessJson before every line it
// appends: the first byte of the new line must fit the last byte of the
// output so far.
#include <string>
#include <string_view>

#include "config/preprocess.h"
#include "config/text.h"

namespace {

// True when `p` ends in the JSON word true or false, whatever the case.
// Only the last five bytes are looked at, so a text of exactly "true" does
// not count.
bool EndsWithWordValue(std::string_view p) {
  if (p.size() < 5) return false;
  std::string w(p.substr(p.size() - 5));
  for (char& c : w)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return w == "false" || w.substr(1) == "true";
}

bool OneOf(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

Error Refuse(const char* what, const std::string& fileName, int lineNo) {
  return Error(std::string("Invalid ") + what + " in line " + std::to_string(lineNo) + " of file " +
               fileName);
}

}  // namespace

Error checkJsonError(std::string_view previous, std::string_view line, const std::string& fileName,
                     int lineNo) {
  std::string_view t = TrimWhiteSpace(line);
  if (t.empty()) return {};
  std::string_view p = TrimWhiteSpace(previous);
  const bool empty = p.empty();
  const char z = empty ? '\0' : p.back();

  switch (t.front()) {
    case '{':
    case '[':
      if (empty || OneOf(z, ",:[")) return {};
      return Refuse("left delimiter ({[)", fileName, lineNo);
    case '}':
    case ']':
      // An opening bracket may precede: an empty container over two lines.
      if (empty || OneOf(z, "0123456789\"[]{}") || EndsWithWordValue(p)) return {};
      return Refuse("right delimiter (}])", fileName, lineNo);
    case '"':
      if (empty || OneOf(z, ",:[{")) return {};
      return Refuse("quotatine mark (\")", fileName, lineNo);
    case ',':
      if (empty || OneOf(z, "0123456789\"]}") || EndsWithWordValue(p)) return {};
      return Refuse("comma (,)", fileName, lineNo);
    case ':':
      if (!empty && z == '"') return {};
      return Refuse("colon (:)", fileName, lineNo);
    default:
      return {};
  }
}
