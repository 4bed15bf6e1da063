#include "tunnel/custom.h"

#include <openssl/err.h>
#include <openssl/obj_mac.h>

#include <array>

#include "tunnel/ctx_data.h"

namespace {

struct SuiteName {
  const char* name;     // the language's name
  uint16_t id;          // IANA identifier
  const char* openssl;  // OpenSSL's name for the same suite
};

constexpr std::array<SuiteName, 22> kSuites = {{
    {"rsa-rc4_128_sha", 0x0005, "RC4-SHA"},
    {"rsa-3des_ede_cbc_sha", 0x000A, "DES-CBC3-SHA"},
    {"rsa-aes_128_cbc_sha", 0x002F, "AES128-SHA"},
    {"rsa-aes_256_cbc_sha", 0x0035, "AES256-SHA"},
    {"rsa-aes_128_cbc_sha256", 0x003C, "AES128-SHA256"},
    {"rsa-aes_128_gcm_sha256", 0x009C, "AES128-GCM-SHA256"},
    {"rsa-aes_256_gcm_sha384", 0x009D, "AES256-GCM-SHA384"},
    {"ecdhe_ecdsa-rc4_128_sha", 0xC007, "ECDHE-ECDSA-RC4-SHA"},
    {"ecdhe_ecdsa-aes_128_cbc_sha", 0xC009, "ECDHE-ECDSA-AES128-SHA"},
    {"ecdhe_ecdsa-aes_256_cbc_sha", 0xC00A, "ECDHE-ECDSA-AES256-SHA"},
    {"ecdhe_rsa-rc4_128_sha", 0xC011, "ECDHE-RSA-RC4-SHA"},
    {"ecdhe_rsa-3des_ede_cbc_sha", 0xC012, "ECDHE-RSA-DES-CBC3-SHA"},
    {"ecdhe_rsa-aes_128_cbc_sha", 0xC013, "ECDHE-RSA-AES128-SHA"},
    {"ecdhe_rsa-aes_256_cbc_sha", 0xC014, "ECDHE-RSA-AES256-SHA"},
    {"ecdhe_ecdsa-aes_128_cbc_sha256", 0xC023, "ECDHE-ECDSA-AES128-SHA256"},
    {"ecdhe_rsa-aes_128_cbc_sha256", 0xC027, "ECDHE-RSA-AES128-SHA256"},
    {"ecdhe_rsa-aes_128_gcm_sha256", 0xC02F, "ECDHE-RSA-AES128-GCM-SHA256"},
    {"ecdhe_ecdsa-aes_128_gcm_sha256", 0xC02B, "ECDHE-ECDSA-AES128-GCM-SHA256"},
    {"ecdhe_rsa-aes_256_gcm_sha384", 0xC030, "ECDHE-RSA-AES256-GCM-SHA384"},
    {"ecdhe_ecdsa-aes_256_gcm_sha384", 0xC02C, "ECDHE-ECDSA-AES256-GCM-SHA384"},
    {"ecdhe_rsa-chacha20_poly1305_sha256", 0xCCA8, "ECDHE-RSA-CHACHA20-POLY1305"},
    {"ecdhe_ecdsa-chacha20_poly1305_sha256", 0xCCA9, "ECDHE-ECDSA-CHACHA20-POLY1305"},
}};
static_assert(kSuites.size() == 22, "the language names exactly 22 suites");

struct Word {
  const char* word;
  uint16_t id;
};
constexpr std::array<Word, 5> kVersions = {{
    {"ssl3.0", 0x0300}, {"tls1.0", 0x0301}, {"tls1.1", 0x0302},
    {"tls1.2", 0x0303}, {"tls1.3", 0x0304}}};

struct Curve {
  const char* word;
  uint16_t id;  // IANA named group
  int nid;      // OpenSSL's
};
constexpr std::array<Curve, 4> kCurves = {{
    {"p256", 23, NID_X9_62_prime256v1},
    {"p384", 24, NID_secp384r1},
    {"p521", 25, NID_secp521r1},
    {"x25519", 29, NID_X25519}}};

std::map<std::string, uint16_t, std::less<>> MakeSuiteTable() {
  std::map<std::string, uint16_t, std::less<>> table;
  for (const SuiteName& s : kSuites) table.emplace(s.name, s.id);
  return table;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Every piece between separators, empty pieces included.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  while (true) {
    size_t at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

Error Invalid(std::string_view key, std::string_view value) {
  return Error("Invalid custom setting: \"" + std::string(key) + ": " + std::string(value) + "\"");
}

std::optional<uint16_t> VersionOf(std::string_view value) {
  const std::string word = Lower(value);
  for (const Word& v : kVersions)
    if (word == v.word) return v.id;
  return std::nullopt;
}

std::optional<bool> BoolOf(std::string_view value) {
  if (value == "true") return true;
  if (value == "false") return false;
  return std::nullopt;
}

// The server's ALPN choice: its own list decides the order of preference;
// without any common protocol, none is selected and the handshake goes on.
struct ServerAlpn {
  std::vector<std::string> protocols;
};

int SelectAlpn(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
               unsigned int inlen, void* arg) {
  const auto* alpn = static_cast<const ServerAlpn*>(arg);
  for (const std::string& mine : alpn->protocols) {
    for (unsigned int pos = 0; pos < inlen;) {
      const unsigned int len = in[pos];
      if (pos + 1 + len > inlen) break;
      if (len == mine.size() && mine.compare(0, len, reinterpret_cast<const char*>(in + pos + 1),
                                             len) == 0) {
        *out = in + pos + 1;
        *outlen = static_cast<unsigned char>(len);
        return SSL_TLSEXT_ERR_OK;
      }
      pos += 1 + len;
    }
  }
  return SSL_TLSEXT_ERR_NOACK;
}

}  // namespace

const std::map<std::string, uint16_t, std::less<>> cipherSuiteNames = MakeSuiteTable();

Error applyCustom(std::string_view text, CustomSettings& settings) {
  for (std::string_view entry : Split(text, ';')) {
    const size_t colon = entry.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string key = Lower(Trim(entry.substr(0, colon)));
    const std::string_view value = Trim(entry.substr(colon + 1));

    if (key == "maxversion" || key == "minversion") {
      std::optional<uint16_t> version = VersionOf(value);
      if (!version) return Invalid(key == "maxversion" ? "maxVersion" : "minVersion", value);
      (key == "maxversion" ? settings.maxVersion : settings.minVersion) = version;
    } else if (key == "nextprotos") {
      std::vector<std::string> protos;
      for (std::string_view item : Split(value, ',')) protos.emplace_back(Trim(item));
      settings.nextProtos = std::move(protos);
    } else if (key == "ciphersuites") {
      std::vector<uint16_t> suites;
      const std::string lowered = Lower(value);
      for (std::string_view item : Split(lowered, ',')) {
        auto found = cipherSuiteNames.find(Trim(item));
        if (found == cipherSuiteNames.end()) return Invalid("cipherSuites", Trim(item));
        suites.push_back(found->second);
      }
      settings.cipherSuites = std::move(suites);
    } else if (key == "curvepreferences") {
      std::vector<uint16_t> curves;
      for (std::string_view item : Split(value, ',')) {
        const std::string word = Lower(Trim(item));
        const Curve* curve = nullptr;
        for (const Curve& c : kCurves)
          if (word == c.word) curve = &c;
        if (curve == nullptr) return Invalid("CurvePreferences", Trim(item));
        curves.push_back(curve->id);
      }
      settings.curvePreferences = std::move(curves);
    } else if (key == "sessionticketsdisabled" || key == "dynamicrecordsizingdisabled") {
      const bool tickets = key == "sessionticketsdisabled";
      std::optional<bool> flag = BoolOf(value);
      if (!flag)
        return Invalid(tickets ? "SessionTicketsDisabled" : "DynamicRecordSizingDisabled", value);
      (tickets ? settings.sessionTicketsDisabled : settings.dynamicRecordSizingDisabled) = flag;
    } else {
      return Error("Unknown custom setting: \"" + key + "\"");
    }
  }
  return Error();
}

Error InstallCustom(SSL_CTX* ctx, const CustomSettings& settings, bool server) {
  // Versions go in as written; OpenSSL decides what it can still negotiate
  // (SSL 3.0 no more) and a minimum above the maximum fails every handshake.
  if (settings.minVersion) SSL_CTX_set_min_proto_version(ctx, *settings.minVersion);
  if (settings.maxVersion) SSL_CTX_set_max_proto_version(ctx, *settings.maxVersion);

  if (settings.cipherSuites) {
    // The list restricts TLS 1.2 and below; TLS 1.3 suites are OpenSSL's.
    // Names this build cannot offer (RC4, often 3DES) are passed over; when
    // none is left OpenSSL keeps an empty TLS 1.2 list and reports failure,
    // which is exactly "no TLS 1.2 suite", so that report is dropped.
    std::string list;
    for (uint16_t id : *settings.cipherSuites)
      for (const SuiteName& s : kSuites)
        if (s.id == id) list += std::string(list.empty() ? "" : ":") + s.openssl;
    if (SSL_CTX_set_cipher_list(ctx, list.c_str()) != 1) ERR_clear_error();
  }

  if (settings.nextProtos) {
    if (server) {
      auto alpn = std::make_unique<ServerAlpn>();
      alpn->protocols = *settings.nextProtos;
      SSL_CTX_set_alpn_select_cb(ctx, SelectAlpn, AttachToCtx(ctx, std::move(alpn)));
    } else {
      // Empty names and names over 255 bytes cannot be put on the wire.
      std::string wire;
      for (const std::string& p : *settings.nextProtos) {
        if (p.empty() || p.size() > 255) continue;
        wire.push_back(static_cast<char>(p.size()));
        wire += p;
      }
      if (!wire.empty() &&
          SSL_CTX_set_alpn_protos(ctx, reinterpret_cast<const unsigned char*>(wire.data()),
                                  static_cast<unsigned int>(wire.size())) != 0)
        return Error("tls: cannot set application protocols");
    }
  }

  if (settings.curvePreferences) {
    std::vector<int> nids;
    for (uint16_t id : *settings.curvePreferences)
      for (const Curve& c : kCurves)
        if (c.id == id) nids.push_back(c.nid);
    if (SSL_CTX_set1_groups(ctx, nids.data(), nids.size()) != 1) {
      ERR_clear_error();
      return Error("tls: this OpenSSL cannot use the curve preferences");
    }
  }

  if (settings.sessionTicketsDisabled.value_or(false)) {
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    // A TLS 1.3 server would otherwise still hand out stateful tickets.
    if (server) SSL_CTX_set_num_tickets(ctx, 0);
  } else if (settings.sessionTicketsDisabled) {
    SSL_CTX_clear_options(ctx, SSL_OP_NO_TICKET);
  }

  // dynamicRecordSizingDisabled: OpenSSL always fills records up to the
  // full 16 KiB the written data allows, which is what "true" asks for.
  // "false" (start with small records and grow them) has no OpenSSL
  // counterpart; it is accepted and records stay full-size.
  return Error();
}
