// Real handshakes over a socket pair: a server SSL from BuildServerContext or
// a client SSL from BuildBackendTls, against a peer set up with OpenSSL
// directly (or with the other side of this module). Blocking, bounded by
// socket time-outs.
#include "tunnel/tls_setup.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <functional>
#include <thread>

#include "config/keypair.h"
#include "front/options.h"
#include "test_pki.h"

namespace {

// One shared PKI for all tests in the process, made on first use.
const TestPki& Pki() { return TestPki::Get(); }

// Builds a CertKeyPair from two PKI file names: the names, the files' texts and an optional
// passphrase; a missing file gives empty text.
CertKeyPair Pair(const std::string& cert, const std::string& key, const std::string& pass = "") {
  return {cert, key, Pki().Read(cert), Pki().Read(key), pass};
}
// A CA entry: the file name paired with the file's contents.
CertItem Ca(const std::string& file) { return {file, Pki().Read(file)}; }

Tunnel BaseTunnel() {
  Tunnel t;
  t.Listen.Addr = "127.0.0.1";
  t.Listen.Port = 8443;
  t.Listen.Certs = std::vector<CertKeyPair>{Pair("server.pem", "server.key")};
  t.Connect.Addr = "127.0.0.1";
  t.Connect.Port = 443;
  t.Connect.ConnectTLS = true;
  return t;
}

// Records a build error as a non-fatal failure and still returns the value, so the test carries
// on.
SslCtxPtr ServerCtx(const Tunnel& t) {
  Result<SslCtxPtr> ctx = BuildServerContext(t);
  EXPECT_TRUE(ctx.error.ok()) << ctx.error.text();
  return std::move(ctx.value);
}

// A plain OpenSSL client: no verification, optional certificate (PKI file
// names), server name, ALPN offer and highest version.
struct PeerClient {
  // PKI file names of a client certificate and key, where an empty cert sends none; an empty sni
  // sends no server name.
  std::string cert, key, sni;
  std::vector<std::string> alpn;
  // Zero leaves OpenSSL's default highest version.
  int max_version = 0;
};

PeerClient Cert(const std::string& cert, const std::string& key) {
  PeerClient c;
  c.cert = cert;
  c.key = key;
  return c;
}

// Returns a factory rather than an SSL, because Handshake calls it with its own end of the socket
// pair; the PeerClient is captured by value so it outlives the caller's copy.
std::function<Result<SslPtr>(int)> Client(PeerClient c) {
  return [c](int fd) {
    SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    if (c.max_version) SSL_CTX_set_max_proto_version(ctx.get(), c.max_version);
    if (!c.cert.empty()) {
      // Parsed with the program's own loader: chain[0] is the leaf, and the remaining certificates
      // are sent as its chain.
      Result<KeyPair> pair = X509KeyPair(Pki().Read(c.cert), Pki().Read(c.key), "");
      EXPECT_TRUE(pair.error.ok()) << pair.error.text();
      STACK_OF(X509)* chain = sk_X509_new_null();
      for (size_t i = 1; i < pair.value.chain.size(); ++i)
        sk_X509_push(chain, pair.value.chain[i].get());
      SSL_CTX_use_cert_and_key(ctx.get(), pair.value.chain[0].get(), pair.value.key.get(), chain, 1);
      sk_X509_free(chain);
    }
    if (!c.alpn.empty()) {
      std::string wire;
      // ALPN wire format: each name is prefixed by its one-byte length, e.g. {"h2"} gives a 2 byte
      // then "h2", so each name must be shorter than 256 bytes.
      for (const std::string& p : c.alpn) wire += static_cast<char>(p.size()) + p;
      SSL_CTX_set_alpn_protos(ctx.get(), reinterpret_cast<const unsigned char*>(wire.data()),
                              static_cast<unsigned>(wire.size()));
    }
    // The error part stays default, so Handshake never sees a failure from this factory.
    Result<SslPtr> r;
    r.value.reset(SSL_new(ctx.get()));
    // A server name is set only when given, so an empty sni exercises the no-SNI path.
    if (!c.sni.empty()) SSL_set_tlsext_host_name(r.value.get(), c.sni.c_str());
    SSL_set_fd(r.value.get(), fd);
    return r;
  };
}

// BuildBackendTls runs once per Backend call. The shared_ptr keeps its result alive in every copy
// of the returned function. Each handshake gets its own SSL from NewConnection.
std::function<Result<SslPtr>(int)> Backend(const Tunnel& t) {
  std::shared_ptr<const BackendTls> backend = BuildBackendTls(t);
  return [backend](int fd) { return backend->NewConnection(fd); };
}

// Both ends' results of one handshake. Owns both SSL objects and both socket descriptors; the
// destructor frees the SSL objects before closing the descriptors they use.
struct Outcome {
  bool server_ok = false, client_ok = false;
  std::string server_error, client_error;
  SslPtr server, client;
  // -1 marks a descriptor never opened; only non-negative ones are closed.
  int fds[2] = {-1, -1};
  ~Outcome() {
    server.reset();
    client.reset();
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
  // The protocol ALPN selected, as the client sees it; empty when none was.
  std::string Alpn() const {
    const unsigned char* p = nullptr;
    unsigned len = 0;
    SSL_get0_alpn_selected(client.get(), &p, &len);
    return std::string(reinterpret_cast<const char*>(p), len);
  }
  // Common name of the certificate the server presented, used to tell which server certificate was
  // chosen; cn starts empty, so a subject without a common name gives "".
  std::string ServerCertName() const {
    X509* cert = SSL_get0_peer_certificate(client.get());
    char cn[256] = "";
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn);
    return cn;
  }
};

// Runs both handshakes. When the client finished but the server refused
// (TLS 1.3 clients finish first), the client's next read shows the alert.
std::unique_ptr<Outcome> Handshake(SSL_CTX* server_ctx,
                                   const std::function<Result<SslPtr>(int)>& make_client) {
  // Ten-second time-outs bound every blocking read and write, so a stuck handshake fails instead
  // of hanging the test.
  auto o = std::make_unique<Outcome>();
  // The server uses fds[0] and the client uses fds[1].
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, o->fds), 0);
  timeval limit = {10, 0};
  for (int fd : o->fds) {
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  }
  Result<SslPtr> client = make_client(o->fds[1]);
  // A factory error ends the run before any handshake, leaving both ok flags false.
  if (client.error) {
    o->client_error = client.error.text();
    return o;
  }
  o->client = std::move(client.value);
  o->server.reset(SSL_new(server_ctx));
  SSL_set_fd(o->server.get(), o->fds[0]);
  // The server accepts on its own thread while this thread connects, since each call blocks until
  // the other side answers.
  std::thread server([&] {
    int r = SSL_accept(o->server.get());
    o->server_ok = r == 1;
    if (!o->server_ok) {
      o->server_error = TlsErrorText(o->server.get(), r);
      // Shutting the socket down wakes a client still waiting for server messages, so it fails at
      // once instead of at the time-out.
      shutdown(o->fds[0], SHUT_RDWR);
    }
  });
  int r = SSL_connect(o->client.get());
  o->client_ok = r == 1;
  if (!o->client_ok) {
    o->client_error = TlsErrorText(o->client.get(), r);
    // Same for the server side: a client failure must not leave SSL_accept waiting.
    shutdown(o->fds[1], SHUT_RDWR);
  }
  server.join();
  // The server sent no data, so the one-byte read can only return the alert as an error, and its
  // text replaces client_error.
  if (o->client_ok && !o->server_ok) {
    char byte;
    o->client_error = TlsErrorText(o->client.get(), SSL_read(o->client.get(), &byte, 1));
  }
  return o;
}

// Standard error, collected while the object lives.
class StderrCapture {
 public:
  // Redirects descriptor 2 into a pipe until Text is called, keeping the original in saved_.
  StderrCapture() : saved_(dup(STDERR_FILENO)) {
    EXPECT_EQ(pipe(pipe_), 0);
    dup2(pipe_[1], STDERR_FILENO);
  }
  // Restores stderr and closes the pipe's write end first, so the read loop reaches end of file;
  // call it exactly once per object.
  std::string Text() {
    dup2(saved_, STDERR_FILENO);
    close(pipe_[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(pipe_[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    close(pipe_[0]);
    close(saved_);
    return out;
  }

 private:
  int saved_;
  int pipe_[2];
};

// Overlapping matches count too, because each search resumes one past the last match: Count("aaa",
// "aa") is 2.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class TlsSetup : public ::testing::Test {
 protected:
  // Clears OpenSSL's error queue so errors left by an earlier test cannot leak into this test's
  // messages.
  void SetUp() override {
    programOptions.mono = true;
    ERR_clear_error();
  }
};

// Each client-certificate level against no certificate, a CA-signed client
// certificate, a CA-signed certificate not meant for clients, and one from
// nowhere.
TEST_F(TlsSetup, ClientCertificateLevels) {
  // The order matches the accepted columns: no certificate, CA-signed for clients, CA-signed but
  // not for client use, and from an unrelated issuer.
  const PeerClient clients[4] = {
      {}, Cert("client.pem", "client.key"), Cert("srvonly.pem", "srvonly.key"),
      Cert("stranger.pem", "stranger.key")};
  // Reading the rows: "any" demands a certificate without checking it, and "optional" checks one
  // only if it is sent. "required" demands and checks one, while "request" and the empty word
  // accept all four. Matching ignores case but does not trim spaces.
  struct Level {
    const char* word;
    bool accepted[4];
  } levels[] = {
      {"", {true, true, true, true}},
      {"request", {true, true, true, true}},
      {"any", {false, true, true, true}},
      {"optional", {true, true, false, false}},
      {"required", {false, true, false, false}},
      {"REQUIRED", {false, true, false, false}},
      {" required", {true, true, true, true}},  // not trimmed: asks for nothing
  };
  for (const Level& level : levels) {
    Tunnel t = BaseTunnel();
    // Every level gets the same CA list, so rows differ only by the level word.
    t.Listen.ClientAuth = level.word;
    t.Listen.CADatas = std::vector<CertItem>{Ca("ca.pem")};
    SslCtxPtr ctx = ServerCtx(t);
    for (int i = 0; i < 4; ++i) {
      // A new handshake per client against the same context.
      auto o = Handshake(ctx.get(), Client(clients[i]));
      EXPECT_EQ(o->server_ok, level.accepted[i])
          << "level \"" << level.word << "\", client " << i << ": " << o->server_error;
    }
  }
}

TEST_F(TlsSetup, PinnedClientCertificates) {
  Tunnel t = BaseTunnel();
  t.Listen.ClientAuth = "request";
  t.Listen.ClientVerify = "cert";
  // With verification set to "cert", the CADatas entries act as the pins: here an intermediate and
  // a self-signed client certificate.
  t.Listen.CADatas = std::vector<CertItem>{Ca("inter.pem"), Ca("selfclient.pem")};
  SslCtxPtr ctx = ServerCtx(t);

  // Self-signed and pinned: accepted without any chain verification.
  EXPECT_TRUE(Handshake(ctx.get(), Client(Cert("selfclient.pem", "selfclient.key")))->server_ok);
  // Only the intermediate the client sends along is pinned, not the leaf.
  EXPECT_TRUE(Handshake(ctx.get(), Client(Cert("leafint_chain.pem", "leafint.key")))->server_ok);

  auto stranger = Handshake(ctx.get(), Client(Cert("stranger.pem", "stranger.key")));
  EXPECT_FALSE(stranger->server_ok);
  // The refusal shows both in the server's own message and in the alert the client reads.
  EXPECT_EQ(stranger->server_error, "Failed to verify client certificate");
  EXPECT_NE(stranger->client_error.find("bad certificate"), std::string::npos)
      << stranger->client_error;
  EXPECT_FALSE(Handshake(ctx.get(), Client({}))->server_ok);  // no certificate, no pin
  // A pinned certificate is public: appended to a chain it did not sign, it
  // must not let a stranger in.
  EXPECT_FALSE(
      Handshake(ctx.get(), Client(Cert("stranger_with_pinned.pem", "stranger.key")))->server_ok);

  // "Cert" is not "cert": no pin check at all.
  t.Listen.ClientVerify = "Cert";
  // Unlike the level word, the verify word is matched with case.
  SslCtxPtr unpinned = ServerCtx(t);
  EXPECT_TRUE(Handshake(unpinned.get(), Client(Cert("stranger.pem", "stranger.key")))->server_ok);
  // No level: the pin check never runs.
  t.Listen.ClientVerify = "cert";
  t.Listen.ClientAuth = "";
  SslCtxPtr no_level = ServerCtx(t);
  EXPECT_TRUE(Handshake(no_level.get(), Client({}))->server_ok);
}

TEST_F(TlsSetup, VerifiedAndPinnedThroughIntermediate) {
  Tunnel t = BaseTunnel();
  t.Listen.ClientAuth = "required";
  t.Listen.ClientVerify = "cert";
  // One CA entry may hold several certificates: root and intermediate texts are concatenated under
  // one name.
  t.Listen.CADatas = std::vector<CertItem>{{"both.pem", Pki().Read("ca.pem") + Pki().Read("inter.pem")}};
  SslCtxPtr ctx = ServerCtx(t);
  // The chain verifies through the intermediate, and the pin check then finds the intermediate the
  // client sent.
  EXPECT_TRUE(Handshake(ctx.get(), Client(Cert("leafint_chain.pem", "leafint.key")))->server_ok);
  // Verifies against the pool, but neither it nor its issuer is pinned.
  EXPECT_FALSE(Handshake(ctx.get(), Client(Cert("client.pem", "client.key")))->server_ok);
}

TEST_F(TlsSetup, ServerCertificateChosenByName) {
  Tunnel t = BaseTunnel();
  t.Listen.Certs = std::vector<CertKeyPair>{Pair("server.pem", "server.key"),
                                            Pair("other.pem", "other.key")};
  SslCtxPtr ctx = ServerCtx(t);
  // Pairs of sent name and expected common name: no name or an unknown one falls back to the first
  // certificate listed, whose common name is localhost.
  const std::pair<const char*, const char*> cases[] = {
      {"", "localhost"}, {"other.test", "other.test"}, {"localhost", "localhost"},
      {"unknown.test", "localhost"}};
  for (const auto& [sni, cn] : cases) {
    PeerClient c;
    c.sni = sni;
    auto o = Handshake(ctx.get(), Client(c));
    ASSERT_TRUE(o->client_ok) << o->client_error;
    EXPECT_EQ(o->ServerCertName(), cn) << sni;
  }
}

TEST_F(TlsSetup, ServerCertificateWarnings) {
  Tunnel t = BaseTunnel();
  // server.pem with client.key is a mismatched pair, so it is skipped with one warning and
  // other.pem is left as the only certificate served.
  t.Listen.Certs = std::vector<CertKeyPair>{Pair("server.pem", "client.key"),
                                            Pair("other.pem", "other.key")};
  // A CA entry with no certificate in it is warned about but does not stop the build.
  t.Listen.CADatas = std::vector<CertItem>{{"empty.pem", "no certificates"}, Ca("ca.pem")};
  // Captures only around the build, because Text restores stderr.
  StderrCapture err;
  Result<SslCtxPtr> ctx = BuildServerContext(t);
  std::string text = err.Text();
  ASSERT_TRUE(ctx.error.ok());
  EXPECT_EQ(Count(text, "WARNING: Failed to load server certificate: server.pem.\n"), 1u) << text;
  EXPECT_EQ(Count(text, "WARNING: Falied to load CA certificate file: empty.pem.\n"), 1u) << text;
  EXPECT_EQ(Handshake(ctx.value.get(), Client({}))->ServerCertName(), "other.test");

  t.Listen.Certs = std::vector<CertKeyPair>{Pair("server.pem", "client.key")};
  StderrCapture err2;
  // With every listed certificate unusable, the build fails, still warning once.
  EXPECT_FALSE(BuildServerContext(t).error.ok());  // nothing left to serve with
  EXPECT_EQ(Count(err2.Text(), "Failed to load server certificate"), 1u);
}

TEST_F(TlsSetup, ListenCustomSettings) {
  Tunnel t = BaseTunnel();
  // Caps the version at TLS 1.2, allows one suite and offers h2 before http/1.1.
  t.Listen.Custom = "maxVersion: tls1.2; cipherSuites: ecdhe_ecdsa-aes_256_gcm_sha384;"
                    "nextProtos: h2, http/1.1";
  SslCtxPtr ctx = ServerCtx(t);
  PeerClient c;
  // The client lists http/1.1 first, so the selected protocol shows whose order decides.
  c.alpn = {"http/1.1", "h2"};
  auto o = Handshake(ctx.get(), Client(c));
  ASSERT_TRUE(o->client_ok) << o->client_error;
  EXPECT_EQ(SSL_version(o->client.get()), TLS1_2_VERSION);
  // The negotiated suite's two-byte id must be the one named in cipherSuites.
  EXPECT_EQ(SSL_CIPHER_get_protocol_id(SSL_get_current_cipher(o->client.get())), 0xC02C);
  EXPECT_EQ(o->Alpn(), "h2");  // the server's preference wins

  c.alpn = {"spdy/3"};  // nothing in common: no protocol, handshake goes on
  auto none = Handshake(ctx.get(), Client(c));
  EXPECT_TRUE(none->server_ok);
  EXPECT_EQ(none->Alpn(), "");

  t.Listen.Custom = "minVersion: tls1.3";
  SslCtxPtr tls13 = ServerCtx(t);
  PeerClient old;
  old.max_version = TLS1_2_VERSION;
  // A server requiring TLS 1.3 refuses a client capped at TLS 1.2.
  EXPECT_FALSE(Handshake(tls13.get(), Client(old))->server_ok);
}

TEST_F(TlsSetup, InvalidSettingsEndTheProcess) {
  Tunnel t = BaseTunnel();
  t.Listen.Custom = "minVersion: tls2";
  // EXPECT_EXIT runs the build in a child process, which must exit with code 2 and a message
  // naming the tunnel.
  EXPECT_EXIT(BuildServerContext(t), ::testing::ExitedWithCode(2),
              "ABORTED: Tunnel <127.0.0.1:8443 -> 127.0.0.1:443> listen settings is invalid.");
  t.Connect.Custom = "curvePreferences: P-256";
  // The pattern is a regular expression: the connect message quotes the bad entry on a later line.
  EXPECT_EXIT(ValidateConnectSettings(t), ::testing::ExitedWithCode(2),
              "connect settings is invalid.\n.*CurvePreferences: P-256");
  t.Connect.ConnectTLS = false;  // a plain backend's text is never read
  ValidateConnectSettings(t);
  t.Connect.ConnectTLS = true;
  t.Connect.Custom = "curvePreferences: x25519, p384; sessionTicketsDisabled: true";
  // Valid text returns normally; an exit here would end the test process.
  ValidateConnectSettings(t);
}

// The backend side against a server built by this module.
class BackendTlsTest : public TlsSetup {
 protected:
  // A server built by this module with default settings; every backend case dials it.
  void SetUp() override {
    TlsSetup::SetUp();
    server_ = ServerCtx(BaseTunnel());
  }
  // Backend settings that verify: server name localhost, and one CA given both by name and as
  // data.
  Tunnel Verified() {
    Tunnel t = BaseTunnel();
    t.Connect.ServerName = "localhost";
    t.Connect.CACerts = std::vector<std::string>{"ca.pem"};
    t.Connect.CADatas = std::vector<CertItem>{Ca("ca.pem")};
    return t;
  }
  SslCtxPtr server_;
};

TEST_F(BackendTlsTest, Verification) {
  // Rows show the rules: an empty ServerName falls back to the connect address, which is checked
  // as an IP. An empty CA name list means the system store, which lacks this CA, and a name list
  // without data also fails. Only the exact word "skip" turns the checks off. "cert" needs the
  // server certificate itself among the CA data. With neither name nor address the handshake fails
  // unless skipped.
  struct Case {
    const char* why;
    std::function<void(Tunnel&)> change;
    const char* error;  // "" when the handshake must succeed; else a part of the text
  } cases[] = {
      {"name and pool match", [](Tunnel&) {}, ""},
      {"address as name", [](Tunnel& t) { t.Connect.ServerName = ""; }, ""},
      {"wrong name", [](Tunnel& t) { t.Connect.ServerName = "wrong.test"; }, "hostname mismatch"},
      {"wrong address", [](Tunnel& t) { t.Connect.ServerName = "127.0.0.2"; }, "IP address mismatch"},
      {"no CA list: system store",
       [](Tunnel& t) { t.Connect.CACerts = std::vector<std::string>{}; }, "local issuer"},
      {"CA list but no CA data", [](Tunnel& t) { t.Connect.CADatas.reset(); }, "local issuer"},
      {"skip", [](Tunnel& t) {
         t.Connect.ServerName = "wrong.test";
         t.Connect.ServerVerify = "skip";
         t.Connect.CACerts.reset();
       }, ""},
      {"Skip is not skip", [](Tunnel& t) {
         t.Connect.ServerName = "wrong.test";
         t.Connect.ServerVerify = "Skip";
       }, "hostname mismatch"},
      {"pin: only the CA is listed", [](Tunnel& t) { t.Connect.ServerVerify = "cert"; },
       "Failed to verify server certificate"},
      {"pin: the server certificate is listed", [](Tunnel& t) {
         t.Connect.ServerVerify = "cert";
         t.Connect.CADatas->push_back(Ca("server.pem"));
       }, ""},
      {"no name at all", [](Tunnel& t) {
         t.Connect.ServerName = "";
         t.Connect.Addr = "";
       }, "no server name"},
      {"no name, skip", [](Tunnel& t) {
         t.Connect.ServerName = "";
         t.Connect.Addr = "";
         t.Connect.ServerVerify = "skip";
       }, ""},
  };
  // Each case starts from Verified and changes one thing; a failing case must fail on the client
  // side with text containing the expected part.
  for (const Case& c : cases) {
    Tunnel t = Verified();
    c.change(t);
    auto o = Handshake(server_.get(), Backend(t));
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(o->client_ok && o->server_ok) << c.why << ": " << o->client_error;
    } else {
      EXPECT_FALSE(o->client_ok) << c.why;
      EXPECT_NE(o->client_error.find(c.error), std::string::npos) << c.why << ": " << o->client_error;
    }
  }
}

TEST_F(BackendTlsTest, NoServerNameSentForAddresses) {
  Tunnel t = Verified();
  // With the address used as the name, no SNI is sent, though the address is still checked (see
  // Verification).
  t.Connect.ServerName = "";
  auto by_ip = Handshake(server_.get(), Backend(t));
  ASSERT_TRUE(by_ip->server_ok) << by_ip->server_error;
  EXPECT_EQ(SSL_get_servername(by_ip->server.get(), TLSEXT_NAMETYPE_host_name), nullptr);
  auto by_name = Handshake(server_.get(), Backend(Verified()));
  ASSERT_TRUE(by_name->server_ok);
  // A configured name is sent as the server name.
  EXPECT_STREQ(SSL_get_servername(by_name->server.get(), TLSEXT_NAMETYPE_host_name), "localhost");
}

// Built once, but every connection shows the warnings of building it.
TEST_F(BackendTlsTest, ClientCertificatesAndRepeatedWarnings) {
  // A server that demands a client certificate signed by ca.pem.
  Tunnel server_side = BaseTunnel();
  server_side.Listen.ClientAuth = "required";
  server_side.Listen.CADatas = std::vector<CertItem>{Ca("ca.pem")};
  SslCtxPtr demanding = ServerCtx(server_side);

  Tunnel t = Verified();
  // The first pair mismatches certificate and key, so it is the one warned about as index 0. The
  // second is signed by an unrelated issuer, and the third is good.
  t.Connect.Certs = std::vector<CertKeyPair>{Pair("client.pem", "stranger.key"),
                                             Pair("stranger.pem", "stranger.key"),
                                             Pair("client.pem", "client.key")};
  // An empty CA entry beside the good CA, to be warned about.
  t.Connect.CACerts->push_back("empty.pem");
  t.Connect.CADatas->push_back({"empty.pem", ""});
  t.Connect.Custom = "nextProtos: x, h2";
  StderrCapture err;
  auto backend = Backend(t);
  // The loop count of 2 is what the warning counts below are compared with.
  for (int i = 0; i < 2; ++i) {
    auto o = Handshake(demanding.get(), backend);
    // The stranger is not from an accepted issuer, so the CA-signed one goes.
    EXPECT_TRUE(o->server_ok) << o->server_error;
  }
  const std::string text = err.Text();
  EXPECT_EQ(Count(text, "WARNING: Failed to load client certificate and private key: "
                        "<127.0.0.1:8443 -> 127.0.0.1:443> - 0.\n         Error: "),
            2u) << text;
  EXPECT_EQ(Count(text, "WARNING: Falied to load CA certificate file: empty.pem.\n"), 2u);

  // ALPN from the connect text against a server offering only h2. Certificates are removed, so no
  // certificate warnings arise and this capture only keeps stderr quiet.
  Tunnel alpn_server = BaseTunnel();
  alpn_server.Listen.Custom = "nextProtos: h2";
  SslCtxPtr h2 = ServerCtx(alpn_server);
  StderrCapture quiet;
  t.Connect.Certs.reset();
  auto o = Handshake(h2.get(), Backend(t));
  // Text must still be called so that stderr is restored.
  quiet.Text();
  ASSERT_TRUE(o->client_ok) << o->client_error;
  // The client offers x then h2; h2 is the only one the server accepts.
  EXPECT_EQ(o->Alpn(), "h2");
}

}  // namespace
