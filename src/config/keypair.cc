#include "config/keypair.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "config/legacy_pem.h"

namespace {

Result<KeyPair> Fail(std::string text) {
  Result<KeyPair> r;
  r.error = Error(std::move(text));
  return r;
}

// The reason of OpenSSL's most recent error, for appending to our texts;
// empties the thread's error queue.
std::string OpenSslReason() {
  unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  return reason != nullptr ? std::string(": ") + reason : std::string();
}

bool IsPrivateKeyType(const std::string& type) {
  return type == "PRIVATE KEY" || type.ends_with(" PRIVATE KEY");
}

}  // namespace

Result<KeyPair> X509KeyPair(std::string_view certPem, std::string_view keyPem,
                            std::string_view passphrase) {
  // Only the first block of the key text counts: a parameters block before
  // the key is not skipped.
  std::string_view rest;
  std::optional<PemBlock> key_block = DecodePem(keyPem, &rest);
  if (key_block && key_block->Header("DEK-Info") != nullptr) {
    Result<std::string> plain = DecryptLegacyPem(*key_block, passphrase);
    if (plain.error) return Fail(plain.error.text());
    key_block->bytes = std::move(plain.value);
    key_block->headers.clear();
  }

  KeyPair pair;
  std::vector<PemBlock> cert_blocks = DecodeAllPem(certPem);
  if (cert_blocks.empty()) return Fail("tls: no PEM data found in the certificate text");
  for (const PemBlock& block : cert_blocks) {
    if (block.type != "CERTIFICATE") continue;
    const auto* p = reinterpret_cast<const unsigned char*>(block.bytes.data());
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(block.bytes.size())));
    if (!cert) return Fail("tls: cannot parse certificate" + OpenSslReason());
    pair.chain.push_back(std::move(cert));
  }
  if (pair.chain.empty())
    return Fail("tls: no \"CERTIFICATE\" PEM block found in the certificate text");

  if (!key_block) return Fail("tls: no PEM data found in the key text");
  if (!IsPrivateKeyType(key_block->type))
    return Fail("tls: the first PEM block of the key text is \"" + key_block->type +
                "\", not a private key");
  const auto* p = reinterpret_cast<const unsigned char*>(key_block->bytes.data());
  pair.key.reset(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(key_block->bytes.size())));
  OPENSSL_cleanse(key_block->bytes.data(), key_block->bytes.size());
  if (!pair.key) return Fail("tls: cannot parse private key" + OpenSslReason());
  if (X509_check_private_key(pair.chain[0].get(), pair.key.get()) != 1) {
    ERR_clear_error();
    return Fail("tls: private key does not match public key");
  }
  Result<KeyPair> r;
  r.value = std::move(pair);
  return r;
}
