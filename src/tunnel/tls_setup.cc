// What both sides share with the engine: the tunnel-start check of the
// connect-side settings and the error texts of failed TLS calls.
#include "tunnel/tls_setup.h"

#include <openssl/err.h>

#include <cerrno>
#include <cstring>

#include "front/options.h"
#include "front/status.h"
#include "tunnel/custom.h"
#include "tunnel/peer_check.h"

void ValidateConnectSettings(const Tunnel& tunnel) {
  if (!tunnel.Connect.ConnectTLS) return;
  CustomSettings custom;
  Error bad = applyCustom(tunnel.Connect.Custom, custom);
  if (!bad) {
    // Also let OpenSSL see the settings once, so that a connection cannot
    // fail on them later.
    SslCtxPtr scratch(SSL_CTX_new(TLS_client_method()));
    if (scratch) bad = InstallCustom(scratch.get(), custom, false);
    ERR_clear_error();
  }
  CheckError(bad, true, 2, programOptions.mono, "Tunnel %s connect settings is invalid.",
             {tunnel.Name()});
}

std::string TlsErrorText(SSL* ssl, int ret) {
  const int saved_errno = errno;
  std::string text;
  if (const char* pin = ssl != nullptr ? PinFailureOf(ssl) : nullptr) {
    text = pin;
  } else {
    const int kind = ssl != nullptr ? SSL_get_error(ssl, ret) : SSL_ERROR_SSL;
    const unsigned long code = ERR_peek_last_error();
    switch (kind) {
      case SSL_ERROR_ZERO_RETURN:
        text = "tls: connection closed by peer";
        break;
      case SSL_ERROR_WANT_READ:
      case SSL_ERROR_WANT_WRITE:
        text = "tls: operation would block";
        break;
      case SSL_ERROR_SYSCALL:
        if (code == 0) {
          text = saved_errno != 0 && ret < 0 ? std::strerror(saved_errno) : "EOF";
          break;
        }
        [[fallthrough]];
      default:
        if (ERR_GET_LIB(code) == ERR_LIB_SSL &&
            ERR_GET_REASON(code) == SSL_R_CERTIFICATE_VERIFY_FAILED && ssl != nullptr) {
          text = std::string("tls: failed to verify certificate: ") +
                 X509_verify_cert_error_string(SSL_get_verify_result(ssl));
        } else if (const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr) {
          text = std::string("tls: ") + reason;
        } else {
          text = "tls: handshake failed";
        }
    }
  }
  ERR_clear_error();
  return text;
}
