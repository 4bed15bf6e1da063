// TLS set-up of both sides of a tunnel, as the engine uses it. The engine
// owns sockets and drives SSL objects on them; this module owns everything
// about contexts, certificates, verification and the custom settings.
#pragma once

#include <memory>
#include <string>

#include "config/openssl_ptr.h"
#include "config/records.h"
#include "front/error.h"

// Bytes one read of a TLS socket may take in (several records' worth).
constexpr size_t kTlsReadBuffer = 64 * 1024;

// At tunnel start, when the backend is TLS: ends the process with exit code
// 2 ("Tunnel %s connect settings is invalid.") when Connect.Custom is bad.
void ValidateConnectSettings(const Tunnel& tunnel);

// At tunnel start, when Listen.Certs is non-empty: the listener's server
// context (warnings for entries that fail; exit 2 on invalid listen
// settings). Error when no certificate could be loaded.
Result<SslCtxPtr> BuildServerContext(const Tunnel& tunnel);

// The backend side of one tunnel, built once when the tunnel starts and used
// read-only by every connection.
class BackendTls {
 public:
  virtual ~BackendTls() = default;
  // For one connection on the connected socket `fd`: writes again the
  // warnings that building the context produced, and returns an SSL in
  // connect state with server name and verification set up.
  virtual Result<SslPtr> NewConnection(int fd) const = 0;
};
std::shared_ptr<const BackendTls> BuildBackendTls(const Tunnel& tunnel);

// The error text for a failed handshake or I/O call on `ssl` (`ret` is the
// call's return value), e.g. a verification failure or the pin check's
// "Failed to verify server certificate". Clears the thread's error queue.
std::string TlsErrorText(SSL* ssl, int ret);
