// Choosing one of several own certificates for a handshake: the server
// picks by the client's requested name and signature algorithms, the
// client by the server's acceptable issuers and signature algorithms.
// Called from OpenSSL callbacks; reads only its arguments.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "config/keypair.h"

// Whether the peer can verify a signature by `key`, given the signature
// algorithms it announced (TLS code points). No list means no limit.
bool KeySuitsSigalgs(EVP_PKEY* key, const std::vector<uint16_t>& sigalgs);

// Replaces whatever certificate `ssl` holds with `pair` (leaf, chain, key).
bool UsePair(SSL* ssl, const KeyPair& pair);
