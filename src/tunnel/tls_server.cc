// The listener's server context: certificates (chosen per client hello when
// there are several), client-certificate level, client CA pool, pins and the
// listen-side custom settings.
#include <openssl/err.h>
#include <openssl/tls1.h>
#include <openssl/x509v3.h>

#include "config/keypair.h"
#include "front/options.h"
#include "front/status.h"
#include "tunnel/cert_choice.h"
#include "tunnel/ctx_data.h"
#include "tunnel/custom.h"
#include "tunnel/peer_check.h"
#include "tunnel/tls_setup.h"

namespace {

enum class ClientAuthLevel { kNone, kRequest, kAny, kOptional, kRequired };

// Lower-cased but not trimmed: " required" asks for nothing.
ClientAuthLevel ClientAuthLevelOf(const std::string& text) {
  std::string word = text;
  for (char& c : word)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (word == "request") return ClientAuthLevel::kRequest;
  if (word == "any") return ClientAuthLevel::kAny;
  if (word == "optional") return ClientAuthLevel::kOptional;
  if (word == "required") return ClientAuthLevel::kRequired;
  return ClientAuthLevel::kNone;
}

struct ServerCerts {
  std::vector<KeyPair> pairs;
};

uint16_t Read16(const unsigned char* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// The host name of the client hello's server_name extension, if any.
std::string RequestedName(SSL* ssl) {
  const unsigned char* p;
  size_t len;
  if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_server_name, &p, &len) != 1 || len < 2)
    return std::string();
  size_t end = std::min(len, size_t{2} + Read16(p));
  for (size_t pos = 2; pos + 3 <= end;) {
    const unsigned type = p[pos];
    const size_t name_len = Read16(p + pos + 1);
    if (pos + 3 + name_len > end) break;
    if (type == TLSEXT_NAMETYPE_host_name)
      return std::string(reinterpret_cast<const char*>(p + pos + 3), name_len);
    pos += 3 + name_len;
  }
  return std::string();
}

std::vector<uint16_t> OfferedSigalgs(SSL* ssl) {
  std::vector<uint16_t> algs;
  const unsigned char* p;
  size_t len;
  if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_signature_algorithms, &p, &len) != 1 || len < 2)
    return algs;
  size_t end = std::min(len, size_t{2} + Read16(p));
  for (size_t pos = 2; pos + 2 <= end; pos += 2) algs.push_back(Read16(p + pos));
  return algs;
}

// With several certificates: the first that is valid for the requested name
// (any, when none is requested) and that the client can verify, else the
// first one.
int ChooseServerCert(SSL* ssl, int* alert, void* arg) {
  const auto* certs = static_cast<const ServerCerts*>(arg);
  const std::string name = RequestedName(ssl);
  const std::vector<uint16_t> sigalgs = OfferedSigalgs(ssl);
  const KeyPair* chosen = &certs->pairs.front();
  for (const KeyPair& pair : certs->pairs) {
    const bool name_ok = name.empty() || X509_check_host(pair.chain[0].get(), name.data(),
                                                         name.size(), 0, nullptr) == 1;
    if (name_ok && KeySuitsSigalgs(pair.key.get(), sigalgs)) {
      chosen = &pair;
      break;
    }
  }
  if (!UsePair(ssl, *chosen)) {
    *alert = SSL_AD_INTERNAL_ERROR;
    return SSL_CLIENT_HELLO_ERROR;
  }
  return SSL_CLIENT_HELLO_SUCCESS;
}

void InstallClientCaPool(SSL_CTX* ctx, const List<CertItem>& items, bool mono) {
  CaPool pool = BuildCaPool(items);
  for (const std::string& file : pool.empty_files)
    OutputError(false, -1, mono, "Falied to load CA certificate file: %s.", {file});
  // The pool's subjects tell clients which certificates we accept.
  STACK_OF(X509_NAME)* names = sk_X509_NAME_new_null();
  for (const X509Ptr& cert : pool.certs)
    sk_X509_NAME_push(names, X509_NAME_dup(X509_get_subject_name(cert.get())));
  SSL_CTX_set_client_CA_list(ctx, names);
  SSL_CTX_set_cert_store(ctx, pool.store.release());
}

}  // namespace

Result<SslCtxPtr> BuildServerContext(const Tunnel& tunnel) {
  const bool mono = programOptions.mono;
  const TCPListen& listen = tunnel.Listen;
  Result<SslCtxPtr> r;
  SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx) {
    r.error = Error("tls: cannot create a server context");
    ERR_clear_error();
    return r;
  }
  SSL_CTX_set_mode(ctx.get(), SSL_MODE_RELEASE_BUFFERS);
  // One recv takes several records at once instead of a header and then a
  // body per record; the buffer is still released whenever it runs empty.
  SSL_CTX_set_read_ahead(ctx.get(), 1);
  SSL_CTX_set_default_read_buffer_len(ctx.get(), kTlsReadBuffer);
  // One ticket per full handshake is enough for the client's next
  // connection, which gets a fresh one when it resumes; each ticket costs
  // a sealed copy of the session and a write of its own.
  SSL_CTX_set_num_tickets(ctx.get(), 1);
  SSL_CTX_set_options(ctx.get(), SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  // Verified client sessions may be resumed only on this listener.
  static constexpr unsigned char kSessionContext[] = "valtorin listener";
  SSL_CTX_set_session_id_context(ctx.get(), kSessionContext, sizeof kSessionContext - 1);

  auto certs = std::make_unique<ServerCerts>();
  if (listen.Certs) {
    for (const CertKeyPair& entry : *listen.Certs) {
      Result<KeyPair> pair = X509KeyPair(entry.CertPem, entry.KeyPem, entry.Passphrase);
      if (CheckError(pair.error, false, -1, mono, "Failed to load server certificate: %s.",
                     {entry.CertFile}))
        continue;
      certs->pairs.push_back(std::move(pair.value));
    }
  }

  const ClientAuthLevel level = ClientAuthLevelOf(listen.ClientAuth);
  if (listen.CADatas && !listen.CADatas->empty())
    InstallClientCaPool(ctx.get(), listen.CADatas, mono);
  else
    SSL_CTX_set_default_verify_paths(ctx.get());

  if (level != ClientAuthLevel::kNone) {
    PeerCheck check;
    check.verify_chain = level == ClientAuthLevel::kOptional || level == ClientAuthLevel::kRequired;
    if (listen.ClientVerify == "cert") check.pins.emplace(listen.CADatas);
    check.pin_error = "Failed to verify client certificate";
    int mode = SSL_VERIFY_PEER;
    // A client without any certificate cannot match a pin, so a pinned
    // listener refuses it whatever the level.
    if (level == ClientAuthLevel::kAny || level == ClientAuthLevel::kRequired || check.pins)
      mode |= SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
    SSL_CTX_set_verify(ctx.get(), mode, nullptr);
    SSL_CTX_set_purpose(ctx.get(), X509_PURPOSE_SSL_CLIENT);
    InstallPeerCheck(ctx.get(), std::move(check));
  }

  CustomSettings custom;
  Error bad = applyCustom(listen.Custom, custom);
  if (!bad) bad = InstallCustom(ctx.get(), custom, true);
  CheckError(bad, true, 2, mono, "Tunnel %s listen settings is invalid.", {tunnel.Name()});

  if (certs->pairs.empty()) {
    r.error = Error("tls: no usable server certificate");
    return r;
  }
  const KeyPair& first = certs->pairs.front();
  STACK_OF(X509)* chain = sk_X509_new_null();
  for (size_t i = 1; i < first.chain.size(); ++i) sk_X509_push(chain, first.chain[i].get());
  const bool ok = SSL_CTX_use_cert_and_key(ctx.get(), first.chain[0].get(), first.key.get(), chain,
                                           1) == 1;
  sk_X509_free(chain);
  if (!ok) {
    r.error = Error("tls: the server certificate was refused");
    ERR_clear_error();
    return r;
  }
  if (certs->pairs.size() > 1) {
    ServerCerts* owned = AttachToCtx(ctx.get(), std::move(certs));
    SSL_CTX_set_client_hello_cb(ctx.get(), ChooseServerCert, owned);
  }
  r.value = std::move(ctx);
  return r;
}
