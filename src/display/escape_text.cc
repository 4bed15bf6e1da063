#include "display/escape_text.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

std::string decodeEscapeText(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, char>, 3> kEscapes = {{
      {"\\u0026", '&'},
      {"\\u003c", '<'},
      {"\\u003e", '>'},
  }};
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    bool replaced = false;
    if (text[i] == '\\') {
      for (const auto& [escape, c] : kEscapes) {
        if (text.substr(i).starts_with(escape)) {
          out += c;
          i += escape.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

std::string multiLines(std::string_view text, int indent, int width, std::string_view suffix) {
  if (width == 0) return std::string(text);
  // The continuation indent is capped at half the width: indent 80 at width 120 gives 60, so
  // continuation lines start with 61 spaces.
  const int cont_indent = std::min(indent, width / 2);
  // Worked numbers: width 120 and indent 10 give 108 bytes on the first line and 107 on each
  // continuation line.
  const int first_budget = width - indent - 2;
  const int cont_budget = width - cont_indent - 3;
  // A budget below these would put nothing on a continuation line and never
  // consume the text; such a width has no sensible layout, so leave it whole.
  if (first_budget < 0 || cont_budget < 1) return std::string(text);

  // Pieces between line feeds; all but the last carry a visible "\n" mark.
  std::vector<std::string> pieces;
  size_t start = 0;
  for (size_t lf; (lf = text.find('\n', start)) != std::string_view::npos; start = lf + 1)
    pieces.push_back(std::string(text.substr(start, lf - start)) + "\\n");
  pieces.emplace_back(text.substr(start));

  const std::string cont_spaces(static_cast<size_t>(cont_indent) + 1, ' ');
  std::string out;
  bool first_chunk = true;
  for (size_t p = 0; p < pieces.size(); ++p) {
    const bool last_piece = p + 1 == pieces.size();
    std::string_view rest = pieces[p];
    while (true) {
      size_t budget = static_cast<size_t>(first_chunk ? first_budget : cont_budget);
      if (!first_chunk) out += cont_spaces;
      first_chunk = false;
      std::string_view chunk = rest.substr(0, std::min(budget, rest.size()));
      out += chunk;
      rest.remove_prefix(chunk.size());
      if (rest.empty()) {
        // Only the last chunk of the final piece goes out without the suffix and line feed; the
        // caller writes whatever follows it.
        if (!last_piece) {
          out += ' ';
          out += suffix;
          out += '\n';
        }
        break;
      }
      out += ' ';
      out += suffix;
      out += '\n';
    }
  }
  return out;
}
