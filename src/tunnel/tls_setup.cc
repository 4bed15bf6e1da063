#include "tunnel/tls_setup.h"

// Placeholder until TLS lands.
void ValidateConnectSettings(const Tunnel&) {}

Result<SslCtxPtr> BuildServerContext(const Tunnel&) {
  Result<SslCtxPtr> r;
  r.error = Error("tls: not available yet");
  return r;
}

namespace {
class NoBackendTls : public BackendTls {
 public:
  Result<SslPtr> NewConnection(int) const override {
    Result<SslPtr> r;
    r.error = Error("tls: not available yet");
    return r;
  }
};
}  // namespace

std::shared_ptr<const BackendTls> BuildBackendTls(const Tunnel&) {
  return std::make_shared<NoBackendTls>();
}

std::string TlsErrorText(SSL*, int) { return "tls: error"; }
