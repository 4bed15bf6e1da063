// The backend side: one client context per tunnel, built when the tunnel
// starts, and one SSL per backend connection. Building the context is where
// the warnings arise; they are kept and written again for every connection,
// as if each connection had built its own.
#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <functional>

#include "config/keypair.h"
#include "front/options.h"
#include "front/status.h"
#include "tunnel/cert_choice.h"
#include "tunnel/ctx_data.h"
#include "tunnel/custom.h"
#include "tunnel/peer_check.h"
#include "tunnel/tls_setup.h"

namespace {

struct ClientCerts {
  std::vector<KeyPair> pairs;
};

bool IssuerAccepted(const KeyPair& pair, const STACK_OF(X509_NAME) * accepted) {
  if (accepted == nullptr || sk_X509_NAME_num(accepted) == 0) return true;
  for (const X509Ptr& cert : pair.chain)
    for (int i = 0; i < sk_X509_NAME_num(accepted); ++i)
      if (X509_NAME_cmp(X509_get_issuer_name(cert.get()), sk_X509_NAME_value(accepted, i)) == 0)
        return true;
  return false;
}

// Runs when the backend asks for a certificate: the first pair that the
// backend accepts (issuer, signature algorithms), else none at all.
int ChooseClientCert(SSL* ssl, void* arg) {
  const auto* certs = static_cast<const ClientCerts*>(arg);
  std::vector<uint16_t> sigalgs;
  const int count = SSL_get_sigalgs(ssl, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  for (int i = 0; i < count; ++i) {
    unsigned char rsig = 0, rhash = 0;
    SSL_get_sigalgs(ssl, i, nullptr, nullptr, nullptr, &rsig, &rhash);
    sigalgs.push_back(static_cast<uint16_t>(rhash << 8 | rsig));
  }
  const STACK_OF(X509_NAME)* accepted = SSL_get0_peer_CA_list(ssl);
  SSL_certs_clear(ssl);
  for (const KeyPair& pair : certs->pairs)
    if (IssuerAccepted(pair, accepted) && KeySuitsSigalgs(pair.key.get(), sigalgs))
      return UsePair(ssl, pair) ? 1 : 0;
  return 1;
}

bool IsIpLiteral(const std::string& name) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, name.c_str(), buf) == 1 || inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

class ClientContext : public BackendTls {
 public:
  ClientContext(const Tunnel& tunnel) { Build(tunnel); }

  Result<SslPtr> NewConnection(int fd) const override {
    for (const auto& warn : warnings_) warn();
    Result<SslPtr> r;
    if (build_error_) {
      r.error = build_error_;
      return r;
    }
    if (verify_ && server_name_.empty()) {
      r.error = Error("tls: no server name to verify the backend against");
      return r;
    }
    SslPtr ssl(SSL_new(ctx_.get()));
    if (!ssl || SSL_set_fd(ssl.get(), fd) != 1) {
      r.error = Error("tls: cannot set up the backend connection");
      ERR_clear_error();
      return r;
    }
    SSL_set_connect_state(ssl.get());
    const bool ip = IsIpLiteral(server_name_);
    // A server name is sent unless it is an address; verification then
    // matches the certificate against the address instead of a host name.
    if (!ip && !server_name_.empty()) SSL_set_tlsext_host_name(ssl.get(), server_name_.c_str());
    if (verify_) {
      const bool set = ip ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()),
                                                          server_name_.c_str()) == 1
                          : SSL_set1_host(ssl.get(), server_name_.c_str()) == 1;
      if (!set) {
        ERR_clear_error();
        r.error = Error("tls: cannot verify the backend against \"" + server_name_ + "\"");
        return r;
      }
    }
    r.value = std::move(ssl);
    return r;
  }

 private:
  void Build(const Tunnel& tunnel) {
    const TCPConnect& connect = tunnel.Connect;
    server_name_ = connect.ServerName.empty() ? connect.Addr : connect.ServerName;
    verify_ = connect.ServerVerify != "skip";

    ctx_.reset(SSL_CTX_new(TLS_client_method()));
    if (!ctx_) {
      ERR_clear_error();
      build_error_ = Error("tls: cannot create a client context");
      return;
    }
    SSL_CTX_set_mode(ctx_.get(), SSL_MODE_RELEASE_BUFFERS);
    // One recv takes several records at once instead of a header and then a
    // body per record; the buffer is still released whenever it runs empty.
    SSL_CTX_set_read_ahead(ctx_.get(), 1);
    SSL_CTX_set_default_read_buffer_len(ctx_.get(), kTlsReadBuffer);
    SSL_CTX_set_options(ctx_.get(), SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_min_proto_version(ctx_.get(), TLS1_2_VERSION);

    auto certs = std::make_unique<ClientCerts>();
    if (connect.Certs) {
      const std::string name = tunnel.Name();
      for (size_t i = 0; i < connect.Certs->size(); ++i) {
        const CertKeyPair& entry = (*connect.Certs)[i];
        Result<KeyPair> pair = X509KeyPair(entry.CertPem, entry.KeyPem, entry.Passphrase);
        if (pair.error) {
          const Error err = pair.error;
          const int position = static_cast<int>(i);
          warnings_.push_back([err, name, position] {
            CheckError(err, false, -1, programOptions.mono,
                       "Failed to load client certificate and private key: %s - %d.",
                       {name, position});
          });
          continue;
        }
        certs->pairs.push_back(std::move(pair.value));
      }
    }
    if (!certs->pairs.empty()) {
      ClientCerts* owned = AttachToCtx(ctx_.get(), std::move(certs));
      SSL_CTX_set_cert_cb(ctx_.get(), ChooseClientCert, owned);
    }

    if (!verify_) {
      SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_NONE, nullptr);
    } else {
      // The pool comes from the CA data, but only a configured CA list
      // replaces the system trust store.
      if (connect.CACerts && !connect.CACerts->empty()) {
        CaPool pool = BuildCaPool(connect.CADatas);
        for (const std::string& file : pool.empty_files)
          warnings_.push_back([file] {
            OutputError(false, -1, programOptions.mono, "Falied to load CA certificate file: %s.",
                        {file});
          });
        SSL_CTX_set_cert_store(ctx_.get(), pool.store.release());
      } else {
        SSL_CTX_set_default_verify_paths(ctx_.get());
      }
      SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_PEER, nullptr);
      PeerCheck check;
      check.verify_chain = true;
      if (connect.ServerVerify == "cert") check.pins.emplace(connect.CADatas);
      check.pin_error = "Failed to verify server certificate";
      InstallPeerCheck(ctx_.get(), std::move(check));
    }

    // Checked when the tunnel started, so this cannot fail in practice.
    CustomSettings custom;
    Error bad = applyCustom(connect.Custom, custom);
    if (!bad) bad = InstallCustom(ctx_.get(), custom, false);
    if (bad) build_error_ = bad;
    ERR_clear_error();
  }

  SslCtxPtr ctx_;
  std::string server_name_;
  bool verify_ = true;
  std::vector<std::function<void()>> warnings_;  // in the order building met them
  Error build_error_;
};

}  // namespace

std::shared_ptr<const BackendTls> BuildBackendTls(const Tunnel& tunnel) {
  return std::make_shared<ClientContext>(tunnel);
}
