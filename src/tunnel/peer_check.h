// What both TLS sides share about the peer's certificates: the CA pool
// built from CA file texts, the certificate pins, and the certificate
// verification callback that runs OpenSSL's chain check and then the pin
// check. Built while a context is set up; read-only (and thread-safe)
// during handshakes.
#pragma once

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <optional>
#include <string>
#include <vector>

#include "config/openssl_ptr.h"
#include "config/records.h"

// The CA certificates of `items`: every "CERTIFICATE" block without headers
// that parses. `empty_files` lists, in order, the CertFile of each entry
// that gave none.
struct CaPool {
  X509StorePtr store;
  std::vector<X509Ptr> certs;
  std::vector<std::string> empty_files;
};
CaPool BuildCaPool(const List<CertItem>& items);

// The decoded bytes of every PEM block, of any type, in every entry.
class PinSet {
 public:
  explicit PinSet(const List<CertItem>& items);
  // True when one of `presented` (raw DER, leaf first) equals a block.
  bool Matches(const std::vector<std::string>& presented) const;

 private:
  std::vector<std::string> blocks_;
};

// The rules for a peer's certificates, installed with InstallPeerCheck.
struct PeerCheck {
  bool verify_chain = true;    // OpenSSL's chain (and host/IP) verification first
  std::optional<PinSet> pins;  // then one presented certificate must be pinned
  const char* pin_error = "";  // the handshake's error when the pins fail
};

// Makes `check` (owned by `ctx` from now on) the certificate verification
// of every handshake on `ctx`. A pin failure ends the handshake with a
// bad-certificate alert and leaves `pin_error` for TlsErrorText.
void InstallPeerCheck(SSL_CTX* ctx, PeerCheck check);

// The pin check's error recorded on `ssl`, or null.
const char* PinFailureOf(const SSL* ssl);
