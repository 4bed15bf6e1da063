// Certificate/key pairs from PEM text, with legacy ("DEK-Info") encrypted
// keys decrypted by a pass phrase. No state; callable from any thread.
#pragma once

#include <string_view>
#include <vector>

#include "config/openssl_ptr.h"
#include "front/error.h"

// The error text of a wrong pass phrase; callers compare against it.
inline constexpr const char* kDecryptionPasswordIncorrect = "x509: decryption password incorrect";

struct KeyPair {
  std::vector<X509Ptr> chain;  // chain[0] is the certificate matching `key`
  EvpPkeyPtr key;
};

Result<KeyPair> X509KeyPair(std::string_view certPem, std::string_view keyPem,
                            std::string_view passphrase);
