#include "config/keypair.h"

// Placeholder until key pairs land.
Result<KeyPair> X509KeyPair(std::string_view, std::string_view, std::string_view) {
  Result<KeyPair> r;
  r.error = Error("tls: key pairs are not available yet");
  return r;
}
