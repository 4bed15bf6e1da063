// PEM blocks (type, headers, decoded body) and the legacy encryption of
// private keys that the "DEK-Info" header announces. Pure functions over
// bytes; callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "front/error.h"

struct PemBlock {
  std::string type;                                          // "RSA PRIVATE KEY"
  std::vector<std::pair<std::string, std::string>> headers;  // in text order
  std::string bytes;                                         // the decoded body

  // The value of the first header named exactly `name`, or null.
  const std::string* Header(std::string_view name) const;
};

// The first well-formed block in `text` (text before it and malformed blocks
// are skipped). `rest` receives the text after the block, or all of `text`
// when there is none.
std::optional<PemBlock> DecodePem(std::string_view text, std::string_view* rest);

// Every well-formed block of `text`, in order.
std::vector<PemBlock> DecodeAllPem(std::string_view text);

// Decrypts the body of a block with a "DEK-Info" header (DES-CBC,
// DES-EDE3-CBC, AES-128/192/256-CBC; key from the pass phrase and the first
// 8 bytes of the IV by one round of MD5; RFC 1423 padding removed). Wrong
// padding is a wrong pass phrase: the error is kDecryptionPasswordIncorrect,
// which no other failure here carries.
Result<std::string> DecryptLegacyPem(const PemBlock& block, std::string_view passphrase);
