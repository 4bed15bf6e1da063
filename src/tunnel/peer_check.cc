#include "tunnel/peer_check.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "config/legacy_pem.h"
#include "tunnel/ctx_data.h"

namespace {

int PinFailureIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

std::string DerOf(X509* cert) {
  unsigned char* der = nullptr;
  int len = i2d_X509(cert, &der);
  if (len <= 0) return std::string();
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(len));
  OPENSSL_free(der);
  return out;
}

// True when `issuer` issued `cert` and its key verifies `cert`'s signature.
bool IssuedAndSigned(X509* cert, X509* issuer) {
  if (X509_check_issued(issuer, cert) != X509_V_OK) return false;
  EVP_PKEY* key = X509_get0_pubkey(issuer);
  return key != nullptr && X509_verify(cert, key) == 1;
}

int CheckPeer(X509_STORE_CTX* store_ctx, void* arg) {
  const auto* check = static_cast<const PeerCheck*>(arg);
  if (check->verify_chain) {
    if (X509_verify_cert(store_ctx) <= 0) return 0;
  } else {
    X509_STORE_CTX_set_error(store_ctx, X509_V_OK);
  }
  if (!check->pins) return 1;

  // The chain as the peer sent it, leaf first. The leaf or a certificate
  // above it may be pinned, but only the part of the chain the leaf is bound
  // to counts: the leaf itself (the handshake proved its key) and each
  // following certificate that issued and signed the one before it. A
  // pinned certificate is public, so one merely appended to a chain proves
  // nothing.
  std::vector<std::string> presented;
  STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(store_ctx);
  X509* leaf = X509_STORE_CTX_get0_cert(store_ctx);
  presented.push_back(DerOf(leaf));
  X509* previous = leaf;
  for (int i = 0; sent != nullptr && i < sk_X509_num(sent); ++i) {
    X509* cert = sk_X509_value(sent, i);
    if (cert == leaf || (i == 0 && X509_cmp(cert, leaf) == 0)) continue;
    if (!IssuedAndSigned(previous, cert)) break;
    presented.push_back(DerOf(cert));
    previous = cert;
  }
  ERR_clear_error();
  if (check->pins->Matches(presented)) return 1;

  // "Rejected" is the verification result OpenSSL answers with a
  // bad-certificate alert.
  X509_STORE_CTX_set_error(store_ctx, X509_V_ERR_CERT_REJECTED);
  auto* ssl = static_cast<SSL*>(
      X509_STORE_CTX_get_ex_data(store_ctx, SSL_get_ex_data_X509_STORE_CTX_idx()));
  if (ssl != nullptr)
    SSL_set_ex_data(ssl, PinFailureIndex(), const_cast<char*>(check->pin_error));
  return 0;
}

}  // namespace

CaPool BuildCaPool(const List<CertItem>& items) {
  CaPool pool;
  pool.store.reset(X509_STORE_new());
  if (!items) return pool;
  for (const CertItem& item : *items) {
    bool any = false;
    for (const PemBlock& block : DecodeAllPem(item.CertPem)) {
      if (block.type != "CERTIFICATE" || !block.headers.empty()) continue;
      const auto* p = reinterpret_cast<const unsigned char*>(block.bytes.data());
      X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(block.bytes.size())));
      if (!cert) continue;
      X509_STORE_add_cert(pool.store.get(), cert.get());  // a duplicate is no failure
      pool.certs.push_back(std::move(cert));
      any = true;
    }
    if (!any) pool.empty_files.push_back(item.CertFile);
  }
  ERR_clear_error();
  return pool;
}

PinSet::PinSet(const List<CertItem>& items) {
  if (!items) return;
  for (const CertItem& item : *items)
    for (PemBlock& block : DecodeAllPem(item.CertPem)) blocks_.push_back(std::move(block.bytes));
}

bool PinSet::Matches(const std::vector<std::string>& presented) const {
  for (const std::string& der : presented)
    for (const std::string& pin : blocks_)
      if (der == pin) return true;
  return false;
}

void InstallPeerCheck(SSL_CTX* ctx, PeerCheck check) {
  PeerCheck* owned = AttachToCtx(ctx, std::make_unique<PeerCheck>(std::move(check)));
  SSL_CTX_set_cert_verify_callback(ctx, CheckPeer, owned);
}

const char* PinFailureOf(const SSL* ssl) {
  return static_cast<const char*>(SSL_get_ex_data(ssl, PinFailureIndex()));
}
