#include "config/legacy_pem.h"

#include <openssl/evp.h>
#include <openssl/crypto.h>
#include <openssl/provider.h>

#include <array>
#include <memory>
#include <mutex>

#include "config/keypair.h"

namespace {

bool IsBlankByte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlankByte(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlankByte(s.back())) s.remove_suffix(1);
  return s;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard base64 with padding; white space already removed.
std::optional<std::string> DecodeBase64(std::string_view in) {
  if (in.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(in.size() / 4 * 3);
  for (size_t i = 0; i < in.size(); i += 4) {
    const bool last = i + 4 == in.size();
    int pad = 0;
    uint32_t acc = 0;
    for (size_t j = 0; j < 4; ++j) {
      char c = in[i + j];
      if (c == '=' && last && j >= 2) {
        ++pad;
        acc <<= 6;
        continue;
      }
      int v = Base64Value(c);
      if (v < 0 || pad > 0) return std::nullopt;
      acc = (acc << 6) | static_cast<uint32_t>(v);
    }
    out.push_back(static_cast<char>(acc >> 16));
    if (pad < 2) out.push_back(static_cast<char>((acc >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(acc & 0xff));
  }
  return out;
}

// The line of `text` that starts at `pos`, without its line end, and the
// position after that line end.
std::string_view LineAt(std::string_view text, size_t pos, size_t* next) {
  size_t eol = text.find('\n', pos);
  if (eol == std::string_view::npos) {
    *next = text.size();
    return text.substr(pos);
  }
  *next = eol + 1;
  return text.substr(pos, eol - pos);
}

// Parses a block whose "-----BEGIN " starts at `begin`; `end` receives the
// position after its END line.
std::optional<PemBlock> ParseBlockAt(std::string_view text, size_t begin, size_t* end) {
  static constexpr std::string_view kBegin = "-----BEGIN ";
  static constexpr std::string_view kDashes = "-----";
  size_t pos;
  std::string_view line = TrimBlanks(LineAt(text, begin + kBegin.size(), &pos));
  if (line.size() < kDashes.size() || !line.ends_with(kDashes)) return std::nullopt;
  PemBlock block;
  block.type = std::string(line.substr(0, line.size() - kDashes.size()));

  // Headers are the lines with a colon right after the BEGIN line; base64
  // never holds one. A blank line may separate them from the body.
  bool had_headers = false;
  while (pos < text.size()) {
    size_t next;
    std::string_view h = LineAt(text, pos, &next);
    size_t colon = h.find(':');
    if (colon == std::string_view::npos) break;
    block.headers.emplace_back(std::string(TrimBlanks(h.substr(0, colon))),
                               std::string(TrimBlanks(h.substr(colon + 1))));
    had_headers = true;
    pos = next;
  }
  if (had_headers && pos < text.size()) {
    size_t next;
    if (TrimBlanks(LineAt(text, pos, &next)).empty()) pos = next;
  }

  const std::string end_line = "-----END " + block.type + "-----";
  std::string body;
  while (pos < text.size()) {
    size_t next;
    std::string_view l = TrimBlanks(LineAt(text, pos, &next));
    if (l.starts_with("-----")) {
      if (l != end_line) return std::nullopt;
      std::optional<std::string> bytes = DecodeBase64(body);
      if (!bytes) return std::nullopt;
      block.bytes = std::move(*bytes);
      *end = next;
      return block;
    }
    for (char c : l)
      if (!IsBlankByte(c)) body.push_back(c);
    pos = next;
  }
  return std::nullopt;
}

struct LegacyCipher {
  std::string_view dek_name;  // as written in DEK-Info
  const char* fetch_name;     // OpenSSL's algorithm name
  size_t key_size;
  size_t block_size;
};

constexpr std::array<LegacyCipher, 5> kLegacyCiphers = {{
    {"DES-CBC", "DES-CBC", 8, 8},
    {"DES-EDE3-CBC", "DES-EDE3-CBC", 24, 8},
    {"AES-128-CBC", "AES-128-CBC", 16, 16},
    {"AES-192-CBC", "AES-192-CBC", 24, 16},
    {"AES-256-CBC", "AES-256-CBC", 32, 16},
}};

// Single DES lives in OpenSSL's legacy provider. Loading any provider by
// hand stops the default one from loading on its own, so both are loaded,
// once, and kept for the life of the process.
bool LoadLegacyProvider() {
  static std::once_flag once;
  static OSSL_PROVIDER* def = nullptr;
  static OSSL_PROVIDER* legacy = nullptr;
  std::call_once(once, [] {
    def = OSSL_PROVIDER_load(nullptr, "default");
    legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  });
  return def != nullptr && legacy != nullptr;
}

struct CipherFree {
  void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

std::optional<std::string> DecodeHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

Result<std::string> Fail(std::string text) {
  Result<std::string> r;
  r.error = Error(std::move(text));
  return r;
}

}  // namespace

const std::string* PemBlock::Header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (key == name) return &value;
  return nullptr;
}

std::optional<PemBlock> DecodePem(std::string_view text, std::string_view* rest) {
  static constexpr std::string_view kBegin = "-----BEGIN ";
  size_t from = 0;
  while (true) {
    size_t begin = text.find(kBegin, from);
    // A BEGIN line must start a line.
    while (begin != std::string_view::npos && begin > 0 && text[begin - 1] != '\n')
      begin = text.find(kBegin, begin + 1);
    if (begin == std::string_view::npos) {
      *rest = text;
      return std::nullopt;
    }
    size_t end = text.size();
    if (std::optional<PemBlock> block = ParseBlockAt(text, begin, &end)) {
      *rest = text.substr(end);
      return block;
    }
    from = begin + kBegin.size();
  }
}

std::vector<PemBlock> DecodeAllPem(std::string_view text) {
  std::vector<PemBlock> blocks;
  std::string_view rest = text;
  while (std::optional<PemBlock> block = DecodePem(rest, &rest)) blocks.push_back(std::move(*block));
  return blocks;
}

Result<std::string> DecryptLegacyPem(const PemBlock& block, std::string_view passphrase) {
  const std::string* dek = block.Header("DEK-Info");
  if (dek == nullptr) return Fail("x509: no DEK-Info header in block");
  size_t comma = dek->find(',');
  if (comma == std::string::npos) return Fail("x509: malformed DEK-Info header");
  std::string_view mode = TrimBlanks(std::string_view(*dek).substr(0, comma));
  std::string_view iv_hex = TrimBlanks(std::string_view(*dek).substr(comma + 1));

  const LegacyCipher* cipher = nullptr;
  for (const LegacyCipher& c : kLegacyCiphers)
    if (c.dek_name == mode) cipher = &c;
  if (cipher == nullptr) return Fail("x509: unknown encryption mode \"" + std::string(mode) + "\"");

  std::optional<std::string> iv = DecodeHex(iv_hex);
  if (!iv) return Fail("x509: malformed initialization vector in DEK-Info header");
  if (iv->size() != cipher->block_size) return Fail("x509: incorrect initialization vector size");
  if (block.bytes.empty() || block.bytes.size() % cipher->block_size != 0)
    return Fail("x509: encrypted PEM data is not a multiple of the block size");

  if (mode == "DES-CBC" && !LoadLegacyProvider())
    return Fail("x509: DES-CBC needs OpenSSL's legacy provider, which could not be loaded");
  std::unique_ptr<EVP_CIPHER, CipherFree> evp(EVP_CIPHER_fetch(nullptr, cipher->fetch_name, nullptr));
  if (!evp) return Fail("x509: cipher " + std::string(mode) + " is not available in this OpenSSL");

  // The key: MD5 over pass phrase and salt (the first 8 IV bytes), one
  // round, chained until the key is long enough.
  unsigned char key[EVP_MAX_KEY_LENGTH];
  const auto* salt = reinterpret_cast<const unsigned char*>(iv->data());
  if (EVP_BytesToKey(evp.get(), EVP_md5(), salt,
                     reinterpret_cast<const unsigned char*>(passphrase.data()),
                     static_cast<int>(passphrase.size()), 1, key, nullptr) !=
      static_cast<int>(cipher->key_size))
    return Fail("x509: cannot derive the decryption key");

  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
  std::string out(block.bytes.size() + cipher->block_size, '\0');
  int len = 0, final_len = 0;
  auto* out_bytes = reinterpret_cast<unsigned char*>(out.data());
  if (!ctx ||
      EVP_DecryptInit_ex2(ctx.get(), evp.get(), key,
                          reinterpret_cast<const unsigned char*>(iv->data()), nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_DecryptUpdate(ctx.get(), out_bytes, &len,
                        reinterpret_cast<const unsigned char*>(block.bytes.data()),
                        static_cast<int>(block.bytes.size())) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out_bytes + len, &final_len) != 1)
    return Fail("x509: decryption failed");
  OPENSSL_cleanse(key, sizeof key);
  out.resize(static_cast<size_t>(len + final_len));

  // RFC 1423: n bytes of value n, 1 <= n <= block size. Anything else means
  // the key, hence the pass phrase, was wrong.
  const size_t n = static_cast<unsigned char>(out.back());
  if (n == 0 || n > cipher->block_size || n > out.size()) return Fail(kDecryptionPasswordIncorrect);
  for (size_t i = out.size() - n; i < out.size(); ++i)
    if (static_cast<unsigned char>(out[i]) != n) return Fail(kDecryptionPasswordIncorrect);
  out.resize(out.size() - n);

  Result<std::string> r;
  r.value = std::move(out);
  return r;
}
