#include "tunnel/cert_choice.h"

#include <openssl/evp.h>

#include <cstring>

bool KeySuitsSigalgs(EVP_PKEY* key, const std::vector<uint16_t>& sigalgs) {
  if (sigalgs.empty()) return true;
  auto offered = [&](auto accepts) {
    for (uint16_t alg : sigalgs)
      if (accepts(alg)) return true;
    return false;
  };
  switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:  // PKCS #1 v1.5 with any hash, or PSS with an rsaEncryption key
      return offered([](uint16_t a) { return (a & 0xff) == 0x01 || (a >= 0x0804 && a <= 0x0806); });
    case EVP_PKEY_RSA_PSS:
      return offered([](uint16_t a) { return a >= 0x0809 && a <= 0x080b; });
    case EVP_PKEY_EC: {
      char group[64] = "";
      EVP_PKEY_get_group_name(key, group, sizeof group, nullptr);
      // TLS 1.3 ties the hash to the curve; TLS 1.2 lists say "ecdsa" with
      // any hash, which the curve-specific code points cover as well.
      uint16_t want = 0;
      if (std::strcmp(group, "prime256v1") == 0) want = 0x0403;
      if (std::strcmp(group, "secp384r1") == 0) want = 0x0503;
      if (std::strcmp(group, "secp521r1") == 0) want = 0x0603;
      return offered([want](uint16_t a) { return want != 0 ? a == want : (a & 0xff) == 0x03; });
    }
    case EVP_PKEY_ED25519:
      return offered([](uint16_t a) { return a == 0x0807; });
    case EVP_PKEY_ED448:
      return offered([](uint16_t a) { return a == 0x0808; });
    default:
      return true;
  }
}

bool UsePair(SSL* ssl, const KeyPair& pair) {
  STACK_OF(X509)* chain = sk_X509_new_null();
  if (chain == nullptr) return false;
  for (size_t i = 1; i < pair.chain.size(); ++i) sk_X509_push(chain, pair.chain[i].get());
  SSL_certs_clear(ssl);
  // OpenSSL takes its own references to the certificate, chain and key.
  const bool ok = SSL_use_cert_and_key(ssl, pair.chain[0].get(), pair.key.get(), chain, 1) == 1;
  sk_X509_free(chain);
  return ok;
}
