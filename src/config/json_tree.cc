#include "config/json_tree.h"

#include <nlohmann/json.hpp>

namespace {

// Deep nesting is refused rather than risked on the stack.
constexpr size_t kMaxDepth = 10000;

class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  JsonNode root;
  std::string error;

  bool null() override { return Add(JsonNode{}); }
  bool boolean(bool v) override {
    JsonNode n;
    n.kind = JsonNode::Kind::Bool;
    n.boolean = v;
    return Add(std::move(n));
  }
  bool number_integer(number_integer_t v) override {
    JsonNode n;
    n.kind = JsonNode::Kind::Integer;
    n.integer = v;
    return Add(std::move(n));
  }
  bool number_unsigned(number_unsigned_t v) override {
    JsonNode n;
    n.kind = JsonNode::Kind::Unsigned;
    n.unsigned_integer = v;
    return Add(std::move(n));
  }
  bool number_float(number_float_t, const string_t& raw) override {
    JsonNode n;
    n.kind = JsonNode::Kind::Fraction;
    n.text = raw;
    return Add(std::move(n));
  }
  bool string(string_t& v) override {
    JsonNode n;
    n.kind = JsonNode::Kind::String;
    n.text = std::move(v);
    return Add(std::move(n));
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return Open(JsonNode::Kind::Object); }
  bool key(string_t& k) override {
    stack_.back()->members.emplace_back(std::move(k), JsonNode{});
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(JsonNode::Kind::Array); }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    if (error.empty()) error = ex.what();
    return false;
  }

 private:
  std::vector<JsonNode*> stack_;
  bool have_root_ = false;

  JsonNode* Slot() {
    if (stack_.empty()) {
      have_root_ = true;
      return &root;
    }
    JsonNode* top = stack_.back();
    if (top->kind == JsonNode::Kind::Array) {
      top->items.emplace_back();
      return &top->items.back();
    }
    return &top->members.back().second;
  }
  bool Add(JsonNode n) {
    *Slot() = std::move(n);
    return true;
  }
  bool Open(JsonNode::Kind kind) {
    if (stack_.size() >= kMaxDepth) {
      error = "json: exceeded max depth";
      return false;
    }
    JsonNode* slot = Slot();
    slot->kind = kind;
    stack_.push_back(slot);
    return true;
  }
  bool Close() {
    stack_.pop_back();
    return true;
  }
};

// Simple case folding of one code point, as Go's EqualFold does for the
// characters that can appear in this program's keys.
uint32_t Fold(uint32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c == 0x212A) return 'k';  // KELVIN SIGN
  if (c == 0x017F) return 's';  // LATIN SMALL LETTER LONG S
  return c;
}

// Decodes one UTF-8 code point at `i`; invalid bytes come back as themselves
// with the high bit set above any valid code point, so they compare exactly.
uint32_t NextRune(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0x80000000u | c;
  }
  uint32_t r = c & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) {
      ++i;
      return 0x80000000u | c;
    }
    r = (r << 6) | (cc & 0x3F);
  }
  i += len;
  return r;
}

}  // namespace

const char* JsonNode::KindName() const {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return "bool";
    case Kind::Integer:
    case Kind::Unsigned:
    case Kind::Fraction: return "number";
    case Kind::String: return "string";
    case Kind::Array: return "array";
    case Kind::Object: return "object";
  }
  return "value";
}

Result<JsonNode> ParseJsonTree(std::string_view json) {
  TreeBuilder builder;
  bool ok = nlohmann::json::sax_parse(json.begin(), json.end(), &builder,
                                      nlohmann::json::input_format_t::json, true);
  Result<JsonNode> result;
  if (!ok) {
    result.error = Error(builder.error.empty() ? "json: invalid document" : builder.error);
    return result;
  }
  result.value = std::move(builder.root);
  return result;
}

bool KeysEqualFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (Fold(NextRune(a, i)) != Fold(NextRune(b, j))) return false;
  }
  return i == a.size() && j == b.size();
}
