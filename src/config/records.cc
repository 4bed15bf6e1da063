/*
 * Decodes plain JSON text into the configuration records and encodes records back to indented JSON
 * text. Decoding parses the text into a JsonNode tree. DecodeTop then walks that tree with one
 * overload per record type. Each overload lists its keys as FieldSlot entries whose lambdas store
 * into the record passed by reference, and DecodeObject matches members to slots and builds the
 * dotted field paths used in errors. Encoding writes the same keys in the same order through a
 * JsonWriter, which tracks nesting to place commas, newlines and indentation. Both directions
 * exist twice: once for the full records and once for the display forms without the PEM fields.
 */
#include <climits>
#include <functional>
#include <span>

#include "config/json_tree.h"
#include "config/records.h"
#include "front/format.h"

Config globalConfig;
std::string configFilePath;

std::string Tunnel::Name() const {
  return FormatText("<%s:%d -> %s:%d>", {Listen.Addr, Listen.Port, Connect.Addr, Connect.Port});
}

// ---------------------------------------------------------------------------
// Decoding

namespace {

using Kind = JsonNode::Kind;

// Message for a value of the wrong JSON kind, naming the node's kind as KindName() gives it, the
// dotted field path and the target type name.
Error TypeError(const JsonNode& node, const std::string& where, const char* type) {
  return Error("json: cannot unmarshal " + std::string(node.KindName()) + " into field " +
               where + " of type " + type);
}

// Null leaves the string as it was rather than clearing it, so a null key keeps any earlier or
// default value; every other non-string kind is refused.
Error Decode(const JsonNode& node, const std::string& where, std::string& out) {
  if (node.kind == Kind::Null) return {};
  if (node.kind != Kind::String) return TypeError(node, where, "string");
  out = node.text;
  return {};
}

// Accepts a whole number within int32 range from either signed or unsigned storage; other numbers
// fail with their value in the message, and non-numbers fail with the generic type error.
Error Decode(const JsonNode& node, const std::string& where, int32_t& out) {
  if (node.kind == Kind::Null) return {};
  // Signed values must fit both bounds, e.g. -5 passes and -3000000000 does not.
  if (node.kind == Kind::Integer && node.integer >= INT32_MIN && node.integer <= INT32_MAX) {
    out = static_cast<int32_t>(node.integer);
    return {};
  }
  // Unsigned values have only an upper bound to check, so 2147483648 is refused.
  if (node.kind == Kind::Unsigned && node.unsigned_integer <= INT32_MAX) {
    out = static_cast<int32_t>(node.unsigned_integer);
    return {};
  }
  // A fraction is quoted by its source text and whole numbers are reprinted, e.g. port 3000000000
  // gives "cannot unmarshal number 3000000000 into field tunnels.listen.port of type int32".
  if (node.kind == Kind::Integer || node.kind == Kind::Unsigned || node.kind == Kind::Fraction)
    return Error("json: cannot unmarshal number " +
                 (node.kind == Kind::Fraction ? node.text
                  : node.kind == Kind::Integer ? std::to_string(node.integer)
                                               : std::to_string(node.unsigned_integer)) +
                 " into field " + where + " of type int32");
  return TypeError(node, where, "int32");
}

// Null keeps the flag unchanged; values such as 1 or "true" are refused, since only a JSON bool is
// taken.
Error Decode(const JsonNode& node, const std::string& where, bool& out) {
  if (node.kind == Kind::Null) return {};
  if (node.kind != Kind::Bool) return TypeError(node, where, "bool");
  out = node.boolean;
  return {};
}

// One field of a record: its JSON key and how a value is stored into it.
struct FieldSlot {
  // The JSON key matched against members; it also becomes the path segment in error messages.
  std::string_view key;
  // Stores a node into the captured record field, given the dotted path of that field, and returns
  // that field's error.
  std::function<Error(const JsonNode&, const std::string&)> decode;
};

// Members apply in document order; each selects the field whose key is
// equal, else one that differs only in letter case; others are ignored.
Error DecodeObject(const JsonNode& node, const std::string& where, const char* type,
                   std::span<const FieldSlot> fields) {
  // Null leaves the whole record untouched; a non-object is refused under the record's type name.
  if (node.kind == Kind::Null) return {};
  if (node.kind != Kind::Object) return TypeError(node, where, type);
  // Because members are applied in document order, a repeated key is decoded twice and the later
  // value wins, e.g. {"port":1,"Port":2} leaves port 2.
  for (const auto& [key, value] : node.members) {
    const FieldSlot* chosen = nullptr;
    // All slots are tried for an exact match first, so an exact key wins even when an earlier
    // slot's key differs from it only in case.
    for (const auto& f : fields)
      if (f.key == key) {
        chosen = &f;
        break;
      }
    // Case-insensitive fallback; the first matching slot in slot order is taken.
    if (!chosen)
      for (const auto& f : fields)
        if (KeysEqualFold(f.key, key)) {
          chosen = &f;
          break;
        }
    // Keys that match no slot are skipped without an error.
    if (!chosen) continue;
    // The path uses the slot's key, not the document's spelling, so "PORT" inside a tunnel's
    // "listen" reports tunnels.listen.port; at top level there is no leading dot.
    std::string sub = where.empty() ? std::string(chosen->key) : where + "." + std::string(chosen->key);
    // The first failing field stops the walk, and fields decoded before it keep their new values.
    if (Error err = chosen->decode(value, sub)) return err;
  }
  return {};
}

// Declared ahead so that the field lambdas below, which decode list fields, can find this overload
// by name before its definition.
template <typename T>
Error Decode(const JsonNode& node, const std::string& where, List<T>& out);

Error Decode(const JsonNode& node, const std::string& where, CertKeyPair& r) {
  // Each slot lambda captures the record by reference and calls the Decode overload for its
  // field's type; the slot array exists only for this call.
  const FieldSlot f[] = {
      {"cert", [&](auto& n, auto& w) { return Decode(n, w, r.CertFile); }},
      {"key", [&](auto& n, auto& w) { return Decode(n, w, r.KeyFile); }},
      {"cert_pem", [&](auto& n, auto& w) { return Decode(n, w, r.CertPem); }},
      {"key_pem", [&](auto& n, auto& w) { return Decode(n, w, r.KeyPem); }},
      {"passphrase", [&](auto& n, auto& w) { return Decode(n, w, r.Passphrase); }},
  };
  return DecodeObject(node, where, "CertKeyPair", f);
}

Error Decode(const JsonNode& node, const std::string& where, _CertKeyPair& r) {
  // The full pair's keys minus the two PEM keys, so cert_pem and key_pem are skipped here like
  // unknown keys; errors still name type CertKeyPair.
  const FieldSlot f[] = {
      {"cert", [&](auto& n, auto& w) { return Decode(n, w, r.CertFile); }},
      {"key", [&](auto& n, auto& w) { return Decode(n, w, r.KeyFile); }},
      {"passphrase", [&](auto& n, auto& w) { return Decode(n, w, r.Passphrase); }},
  };
  return DecodeObject(node, where, "CertKeyPair", f);
}

Error Decode(const JsonNode& node, const std::string& where, CertItem& r) {
  const FieldSlot f[] = {
      {"cert", [&](auto& n, auto& w) { return Decode(n, w, r.CertFile); }},
      {"cert_pem", [&](auto& n, auto& w) { return Decode(n, w, r.CertPem); }},
  };
  return DecodeObject(node, where, "CertItem", f);
}

Error Decode(const JsonNode& node, const std::string& where, TCPListen& r) {
  // "certs" decodes a list of CertKeyPair, "ca" a list of strings and "ca_pem" a list of CertItem;
  // the rest are strings or int32.
  const FieldSlot f[] = {
      {"address", [&](auto& n, auto& w) { return Decode(n, w, r.Addr); }},
      {"port", [&](auto& n, auto& w) { return Decode(n, w, r.Port); }},
      {"certs", [&](auto& n, auto& w) { return Decode(n, w, r.Certs); }},
      {"client-auth", [&](auto& n, auto& w) { return Decode(n, w, r.ClientAuth); }},
      {"client-verify", [&](auto& n, auto& w) { return Decode(n, w, r.ClientVerify); }},
      {"ca", [&](auto& n, auto& w) { return Decode(n, w, r.CACerts); }},
      {"ca_pem", [&](auto& n, auto& w) { return Decode(n, w, r.CADatas); }},
      {"custom", [&](auto& n, auto& w) { return Decode(n, w, r.Custom); }},
  };
  return DecodeObject(node, where, "TCPListen", f);
}

Error Decode(const JsonNode& node, const std::string& where, _TCPListen& r) {
  // Display form: "ca_pem" has no slot here, so it is skipped and its certs use the display pair.
  const FieldSlot f[] = {
      {"address", [&](auto& n, auto& w) { return Decode(n, w, r.Addr); }},
      {"port", [&](auto& n, auto& w) { return Decode(n, w, r.Port); }},
      {"certs", [&](auto& n, auto& w) { return Decode(n, w, r.Certs); }},
      {"client-auth", [&](auto& n, auto& w) { return Decode(n, w, r.ClientAuth); }},
      {"client-verify", [&](auto& n, auto& w) { return Decode(n, w, r.ClientVerify); }},
      {"ca", [&](auto& n, auto& w) { return Decode(n, w, r.CACerts); }},
      {"custom", [&](auto& n, auto& w) { return Decode(n, w, r.Custom); }},
  };
  return DecodeObject(node, where, "TCPListen", f);
}

Error Decode(const JsonNode& node, const std::string& where, TCPConnect& r) {
  // "tls" takes only a JSON bool, while "port" and "timeout" follow the int32 rules above.
  const FieldSlot f[] = {
      {"address", [&](auto& n, auto& w) { return Decode(n, w, r.Addr); }},
      {"port", [&](auto& n, auto& w) { return Decode(n, w, r.Port); }},
      {"timeout", [&](auto& n, auto& w) { return Decode(n, w, r.Timeout); }},
      {"tls", [&](auto& n, auto& w) { return Decode(n, w, r.ConnectTLS); }},
      {"server-name", [&](auto& n, auto& w) { return Decode(n, w, r.ServerName); }},
      {"certs", [&](auto& n, auto& w) { return Decode(n, w, r.Certs); }},
      {"server-verify", [&](auto& n, auto& w) { return Decode(n, w, r.ServerVerify); }},
      {"ca", [&](auto& n, auto& w) { return Decode(n, w, r.CACerts); }},
      {"ca_pem", [&](auto& n, auto& w) { return Decode(n, w, r.CADatas); }},
      {"custom", [&](auto& n, auto& w) { return Decode(n, w, r.Custom); }},
  };
  return DecodeObject(node, where, "TCPConnect", f);
}

Error Decode(const JsonNode& node, const std::string& where, _TCPConnect& r) {
  const FieldSlot f[] = {
      {"address", [&](auto& n, auto& w) { return Decode(n, w, r.Addr); }},
      {"port", [&](auto& n, auto& w) { return Decode(n, w, r.Port); }},
      {"timeout", [&](auto& n, auto& w) { return Decode(n, w, r.Timeout); }},
      {"tls", [&](auto& n, auto& w) { return Decode(n, w, r.ConnectTLS); }},
      {"server-name", [&](auto& n, auto& w) { return Decode(n, w, r.ServerName); }},
      {"certs", [&](auto& n, auto& w) { return Decode(n, w, r.Certs); }},
      {"server-verify", [&](auto& n, auto& w) { return Decode(n, w, r.ServerVerify); }},
      {"ca", [&](auto& n, auto& w) { return Decode(n, w, r.CACerts); }},
      {"custom", [&](auto& n, auto& w) { return Decode(n, w, r.Custom); }},
  };
  return DecodeObject(node, where, "TCPConnect", f);
}

// Shared by both tunnel forms; the member types of TunnelT pick which listen and connect overloads
// run.
template <typename TunnelT>
Error DecodeTunnel(const JsonNode& node, const std::string& where, TunnelT& r) {
  const FieldSlot f[] = {
      {"listen", [&](auto& n, auto& w) { return Decode(n, w, r.Listen); }},
      {"connect", [&](auto& n, auto& w) { return Decode(n, w, r.Connect); }},
  };
  return DecodeObject(node, where, "Tunnel", f);
}
Error Decode(const JsonNode& n, const std::string& w, Tunnel& r) { return DecodeTunnel(n, w, r); }
Error Decode(const JsonNode& n, const std::string& w, _Tunnel& r) { return DecodeTunnel(n, w, r); }

// A list is replaced as a whole: null makes it absent, an array a new list
// whose elements start from their zero values.
template <typename T>
Error Decode(const JsonNode& node, const std::string& where, List<T>& out) {
  // Null makes the list absent, unlike scalars and records, which null leaves unchanged.
  if (node.kind == Kind::Null) {
    out.reset();
    return {};
  }
  if (node.kind != Kind::Array) return TypeError(node, where, "list");
  // A fresh vector of value-initialised elements, so each element starts from its defaults rather
  // than from the old list's entries.
  std::vector<T> items(node.items.size());
  Error err;
  // Every element gets the list's own path with no index, and decoding stops at the first failing
  // element.
  for (size_t i = 0; i < node.items.size() && !err; ++i) err = Decode(node.items[i], where, items[i]);
  // The list is stored even when an element failed, holding the elements decoded so far followed
  // by default ones.
  out = std::move(items);
  return err;
}

template <typename ConfigT>
Error DecodeTop(std::string_view json, ConfigT& r) {
  // Parse errors are returned as they are, and the record is left untouched in that case.
  Result<JsonNode> tree = ParseJsonTree(json);
  if (tree.error) return tree.error;
  const FieldSlot f[] = {
      {"user", [&](auto& n, auto& w) { return Decode(n, w, r.User); }},
      {"group", [&](auto& n, auto& w) { return Decode(n, w, r.Group); }},
      {"tunnels", [&](auto& n, auto& w) { return Decode(n, w, r.Tunnels); }},
  };
  // The empty path keeps top-level keys bare in messages; a top-level null changes nothing, and a
  // non-object fails as type Config.
  return DecodeObject(tree.value, "", "Config", f);
}

}  // namespace

// Fills in place, so keys missing from the text keep the record's current values.
Error DecodeConfig(std::string_view json, Config& config) { return DecodeTop(json, config); }
Error DecodeConfig(std::string_view json, _Config& config) { return DecodeTop(json, config); }

// ---------------------------------------------------------------------------
// Encoding

namespace {

void AppendJsonString(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<':
        case '>':
        case '&':
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // Multi-byte UTF-8: copied when valid; an invalid byte becomes U+FFFD so
    // that the text stays valid JSON for the reader on the other side.
    int len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    // The length comes from the lead byte: 110xxxxx gives 2, 1110xxxx gives 3 and 11110xxx gives
    // 4. A stray continuation byte or 0xF8 and above give 0, which is invalid, and so is a
    // sequence running past the end.
    bool valid = len > 0 && i + len <= s.size();
    // 0x7F >> len keeps the lead byte's payload bits: 5 for length 2, 4 for length 3 and 3 for
    // length 4.
    uint32_t r = valid ? (c & (0x7F >> len)) : 0;
    // Each continuation byte must be 10xxxxxx and adds six bits, e.g. C3 A9 gives (0x03 << 6) |
    // 0x29 = 0xE9.
    for (int k = 1; valid && k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) valid = false;
      r = (r << 6) | (cc & 0x3F);
    }
    if (valid) {
      // Rejects overlong forms (e.g. C0 80 decodes to 0, below 0x80), values past U+10FFFF and
      // surrogate halves.
      static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      if (r < kMin[len] || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) valid = false;
    }
    if (!valid) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 are escaped; every other valid sequence is copied as its original bytes.
    if (r == 0x2028 || r == 0x2029) {
      out += r == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out += '"';
}

// Writes members and elements one per line, `indent` per level.
class JsonWriter {
 public:
  // `indent` is copied and written depth times after each newline.
  explicit JsonWriter(std::string_view indent) : indent_(indent) {}

  // Moves the text out; the writer's buffer is left in an unspecified state, so the writer is not
  // used afterwards.
  std::string Take() { return std::move(out_); }

  void BeginObject() { Open('{'); }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }
  // Writes the separator and the quoted key, then sets after_key_ so that the value that follows
  // skips separation and stays on the key's line.
  void Key(std::string_view key) {
    Separate();
    AppendJsonString(out_, key);
    out_ += ": ";
    after_key_ = true;
  }
  void Value(std::string_view s) {
    Element();
    AppendJsonString(out_, s);
  }
  void Value(int32_t v) {
    Element();
    out_ += std::to_string(v);
  }
  void Value(bool v) {
    Element();
    out_ += v ? "true" : "false";
  }
  void Null() {
    Element();
    out_ += "null";
  }
  // Written as one token rather than an opened container, so an empty list encodes as [] on the
  // current line.
  void EmptyArray() {
    Element();
    out_ += "[]";
  }

 private:
  std::string out_;
  std::string indent_;
  // Number of open containers, which sets the indentation of each new line.
  int depth_ = 0;
  std::vector<bool> first_;  // per open container: nothing written yet
  // Set by Key and cleared by the next value or Open, which must come straight after it.
  bool after_key_ = false;

  void NewLine() {
    out_ += '\n';
    for (int i = 0; i < depth_; ++i) out_ += indent_;
  }
  // At top level, with no container open, nothing is written. Inside a container, a comma precedes
  // each entry after the first, followed by a newline at the current depth; e.g. two members give
  // {, then "a": 1, then "b": 2, then } on four lines.
  void Separate() {
    if (!first_.empty()) {
      if (!first_.back()) out_ += ',';
      first_.back() = false;
      NewLine();
    }
  }
  // A value is either a member's (after its key) or an array element.
  void Element() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    Separate();
  }
  // Separation happens before depth grows, so the opener sits at its parent's indentation and its
  // first entry one level deeper.
  void Open(char c) {
    Element();
    out_ += c;
    ++depth_;
    first_.push_back(true);
  }
  // Depth drops before the newline so the closer lines up with its opener; a container that got no
  // entries closes right after it, giving {} or [].
  void Close(char c) {
    --depth_;
    bool empty = first_.back();
    first_.pop_back();
    if (!empty) NewLine();
    out_ += c;
  }
};

void Encode(JsonWriter& w, const std::string& s) { w.Value(std::string_view(s)); }
void Encode(JsonWriter& w, int32_t v) { w.Value(v); }
void Encode(JsonWriter& w, bool v) { w.Value(v); }

template <typename T>
void Encode(JsonWriter& w, const List<T>& list) {
  // An absent list encodes as null and an empty one as []; any other list is written one element
  // per line.
  if (!list) return w.Null();
  if (list->empty()) return w.EmptyArray();
  w.BeginArray();
  for (const auto& item : *list) Encode(w, item);
  w.EndArray();
}

template <typename T>
void Member(JsonWriter& w, std::string_view key, const T& value) {
  // When the value is a record, the BeginObject that follows reuses the key's line, since
  // after_key_ is still set.
  w.Key(key);
  Encode(w, value);
}

void Encode(JsonWriter& w, const CertKeyPair& r) {
  // Members follow the decoder's slot order; empty strings and zero numbers are still written.
  w.BeginObject();
  Member(w, "cert", r.CertFile);
  Member(w, "key", r.KeyFile);
  Member(w, "cert_pem", r.CertPem);
  Member(w, "key_pem", r.KeyPem);
  Member(w, "passphrase", r.Passphrase);
  w.EndObject();
}

void Encode(JsonWriter& w, const _CertKeyPair& r) {
  // Display form: the PEM keys are not written at all.
  w.BeginObject();
  Member(w, "cert", r.CertFile);
  Member(w, "key", r.KeyFile);
  Member(w, "passphrase", r.Passphrase);
  w.EndObject();
}

void Encode(JsonWriter& w, const CertItem& r) {
  w.BeginObject();
  Member(w, "cert", r.CertFile);
  Member(w, "cert_pem", r.CertPem);
  w.EndObject();
}

void Encode(JsonWriter& w, const TCPListen& r) {
  w.BeginObject();
  Member(w, "address", r.Addr);
  Member(w, "port", r.Port);
  Member(w, "certs", r.Certs);
  Member(w, "client-auth", r.ClientAuth);
  Member(w, "client-verify", r.ClientVerify);
  Member(w, "ca", r.CACerts);
  Member(w, "ca_pem", r.CADatas);
  Member(w, "custom", r.Custom);
  w.EndObject();
}

void Encode(JsonWriter& w, const _TCPListen& r) {
  w.BeginObject();
  Member(w, "address", r.Addr);
  Member(w, "port", r.Port);
  Member(w, "certs", r.Certs);
  Member(w, "client-auth", r.ClientAuth);
  Member(w, "client-verify", r.ClientVerify);
  Member(w, "ca", r.CACerts);
  Member(w, "custom", r.Custom);
  w.EndObject();
}

void Encode(JsonWriter& w, const TCPConnect& r) {
  w.BeginObject();
  Member(w, "address", r.Addr);
  Member(w, "port", r.Port);
  Member(w, "timeout", r.Timeout);
  Member(w, "tls", r.ConnectTLS);
  Member(w, "server-name", r.ServerName);
  Member(w, "certs", r.Certs);
  Member(w, "server-verify", r.ServerVerify);
  Member(w, "ca", r.CACerts);
  Member(w, "ca_pem", r.CADatas);
  Member(w, "custom", r.Custom);
  w.EndObject();
}

void Encode(JsonWriter& w, const _TCPConnect& r) {
  w.BeginObject();
  Member(w, "address", r.Addr);
  Member(w, "port", r.Port);
  Member(w, "timeout", r.Timeout);
  Member(w, "tls", r.ConnectTLS);
  Member(w, "server-name", r.ServerName);
  Member(w, "certs", r.Certs);
  Member(w, "server-verify", r.ServerVerify);
  Member(w, "ca", r.CACerts);
  Member(w, "custom", r.Custom);
  w.EndObject();
}

template <typename TunnelT>
void EncodeTunnel(JsonWriter& w, const TunnelT& r) {
  w.BeginObject();
  Member(w, "listen", r.Listen);
  Member(w, "connect", r.Connect);
  w.EndObject();
}
void Encode(JsonWriter& w, const Tunnel& r) { EncodeTunnel(w, r); }
void Encode(JsonWriter& w, const _Tunnel& r) { EncodeTunnel(w, r); }

template <typename ConfigT>
std::string EncodeTop(const ConfigT& r, std::string_view indent) {
  // One writer builds the whole text, and the result has no trailing newline.
  JsonWriter w(indent);
  w.BeginObject();
  Member(w, "user", r.User);
  Member(w, "group", r.Group);
  Member(w, "tunnels", r.Tunnels);
  w.EndObject();
  return w.Take();
}

}  // namespace

std::string EncodeConfig(const Config& config, std::string_view indent) {
  return EncodeTop(config, indent);
}
std::string EncodeConfig(const _Config& config, std::string_view indent) {
  return EncodeTop(config, indent);
}

// Full record form, so the PEM and passphrase fields are included.
std::string Config::String() const { return EncodeConfig(*this, "    "); }
