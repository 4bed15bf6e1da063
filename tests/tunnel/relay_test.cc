// The relay between two real loopback connections, plain and TLS, driven by
// blocking peers on test threads. TLS sides use a throw-away self-signed
// certificate made here, so the relay is tested apart from the TLS set-up.
#include "tunnel/relay.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <future>
#include <random>
#include <string>
#include <thread>

namespace {

// Two ends of one loopback TCP connection, both blocking, with a receive
// time-out so that a hung relay fails the test instead of hanging it.
std::pair<UniqueFd, UniqueFd> TcpPair() {
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  EXPECT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  EXPECT_EQ(::listen(listener.get(), 1), 0);
  ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  UniqueFd a(::socket(AF_INET, SOCK_STREAM, 0));
  EXPECT_EQ(::connect(a.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  UniqueFd b(::accept(listener.get(), nullptr, nullptr));
  timeval tv{10, 0};
  for (int fd : {a.get(), b.get()}) ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  return {std::move(a), std::move(b)};
}

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

struct Contexts {
  SslCtxPtr server;
  SslCtxPtr client;
};

Contexts MakeContexts() {
  EvpPkeyPtr key(EVP_EC_gen("P-256"));
  X509Ptr cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("relay-test"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key.get());
  X509_sign(cert.get(), key.get(), EVP_sha256());
  Contexts c{SslCtxPtr(SSL_CTX_new(TLS_server_method())),
             SslCtxPtr(SSL_CTX_new(TLS_client_method()))};
  SSL_CTX_use_certificate(c.server.get(), cert.get());
  SSL_CTX_use_PrivateKey(c.server.get(), key.get());
  SSL_CTX_set_verify(c.client.get(), SSL_VERIFY_NONE, nullptr);
  return c;
}

// A blocking peer of the relay: plain, or TLS in client or server role.
class Peer {
 public:
  Peer(UniqueFd fd, SSL_CTX* ctx, bool server) : fd_(std::move(fd)) {
    if (!ctx) return;
    ssl_.reset(SSL_new(ctx));
    SSL_set_fd(ssl_.get(), fd_.get());
    ok_ = (server ? SSL_accept(ssl_.get()) : SSL_connect(ssl_.get())) == 1;
  }
  bool ok() const { return ok_; }

  bool Send(const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
      size_t n = std::min<size_t>(data.size() - off, 100000);
      long w = ssl_ ? SSL_write(ssl_.get(), data.data() + off, static_cast<int>(n))
                    : ::send(fd_.get(), data.data() + off, n, MSG_NOSIGNAL);
      if (w <= 0) return false;
      off += static_cast<size_t>(w);
    }
    return true;
  }
  // Our clean end of stream: close_notify on TLS, then the TCP half-close.
  void HalfClose() {
    if (ssl_) SSL_shutdown(ssl_.get());
    ::shutdown(fd_.get(), SHUT_WR);
  }
  // Everything up to the peer's clean end of stream; "!error" otherwise.
  std::string ReadToEnd() {
    std::string got;
    char buf[65536];
    for (;;) {
      long n = ssl_ ? SSL_read(ssl_.get(), buf, sizeof(buf)) : ::recv(fd_.get(), buf, sizeof(buf), 0);
      if (n > 0) {
        got.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n == 0 && !ssl_) return got;
      if (ssl_ && SSL_get_error(ssl_.get(), static_cast<int>(n)) == SSL_ERROR_ZERO_RETURN) return got;
      return got + "!error";
    }
  }
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
  SslPtr ssl_;
  bool ok_ = true;
};

class RelayTest : public ::testing::Test {
 protected:
  RelayTest() : pool_(1) { pool_.Start(); }

  // Relays between the far ends of two fresh connections; returns the near
  // ends: the client's and the backend's.
  std::pair<UniqueFd, UniqueFd> StartRelay(SSL_CTX* client_side_ctx, SSL_CTX* backend_side_ctx) {
    auto [client, relay_client] = TcpPair();
    auto [relay_backend, backend] = TcpPair();
    Worker& w = pool_.At(0);
    auto fds = std::make_shared<std::pair<UniqueFd, UniqueFd>>(std::move(relay_client),
                                                                std::move(relay_backend));
    asio::post(w.executor(), [&w, fds, client_side_ctx, backend_side_ctx] {
      RelaySide sides[2] = {RelaySide{TcpSocket(w.executor()), nullptr},
                            RelaySide{TcpSocket(w.executor()), nullptr}};
      UniqueFd* raw[2] = {&fds->first, &fds->second};
      SSL_CTX* ctx[2] = {client_side_ctx, backend_side_ctx};
      for (int i = 0; i < 2; ++i) {
        sides[i].socket.assign(asio::ip::tcp::v4(), raw[i]->Release());
        sides[i].socket.non_blocking(true);
        if (!ctx[i]) continue;
        sides[i].ssl.reset(SSL_new(ctx[i]));
        SSL_set_fd(sides[i].ssl.get(), sides[i].socket.native_handle());
        if (i == 0) SSL_set_accept_state(sides[i].ssl.get());
        else SSL_set_connect_state(sides[i].ssl.get());
      }
      pipeAndClose(w, std::move(sides[0]), std::move(sides[1]));
    });
    return {std::move(client), std::move(backend)};
  }

  WorkerPool pool_;
  Contexts tls_ = MakeContexts();
};

// Request, client half-close, then a large answer: the half-close must reach
// the backend and must not cut the answer off, whatever the sides speak.
TEST_F(RelayTest, AnswerAfterClientHalfCloseArrivesWhole) {
  struct Case {
    const char* name;
    bool tls_client;
    bool tls_backend;
  } cases[] = {{"plain", false, false},
               {"tls client side", true, false},
               {"tls backend side", false, true},
               {"tls both", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [client_fd, backend_fd] = StartRelay(c.tls_client ? tls_.server.get() : nullptr,
                                              c.tls_backend ? tls_.client.get() : nullptr);
    const std::string request = RandomBytes(3 << 20, 1);
    const std::string answer = RandomBytes(5 << 20, 2);
    auto backend = std::async(std::launch::async, [&, fd = std::move(backend_fd)]() mutable {
      Peer peer(std::move(fd), c.tls_backend ? tls_.server.get() : nullptr, true);
      if (!peer.ok()) return std::string("handshake failed");
      std::string got = peer.ReadToEnd();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // answer late
      peer.Send(answer);
      peer.HalfClose();
      return got;
    });
    Peer client(std::move(client_fd), c.tls_client ? tls_.client.get() : nullptr, false);
    ASSERT_TRUE(client.ok());
    ASSERT_TRUE(client.Send(request));
    client.HalfClose();
    std::string got = client.ReadToEnd();
    EXPECT_TRUE(backend.get() == request);
    EXPECT_EQ(got.size(), answer.size());
    EXPECT_TRUE(got == answer);
  }
}

// An aborted client (RST) ends the backend connection too, at once.
TEST_F(RelayTest, ResetClosesBothSides) {
  auto [client, backend] = StartRelay(nullptr, nullptr);
  ASSERT_EQ(::send(client.get(), "ping", 4, 0), 4);
  char buf[16];
  ASSERT_EQ(::recv(backend.get(), buf, sizeof(buf), 0), 4);
  linger hard{1, 0};
  ::setsockopt(client.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
  client.Reset();
  ssize_t n = ::recv(backend.get(), buf, sizeof(buf), 0);
  EXPECT_TRUE(n == 0 || (n < 0 && errno == ECONNRESET)) << n << " " << errno;
}

// A client that fails the TLS handshake: the backend connection is closed
// and nothing reaches it.
TEST_F(RelayTest, FailedClientHandshakeClosesBackend) {
  auto [client, backend] = StartRelay(tls_.server.get(), nullptr);
  const char junk[] = "GET / HTTP/1.0\r\n\r\n";
  ASSERT_GT(::send(client.get(), junk, sizeof(junk) - 1, 0), 0);
  char buf[16];
  EXPECT_EQ(::recv(backend.get(), buf, sizeof(buf), 0), 0);
}

// Idle relays give their pipes back: only bytes in flight hold one.
TEST_F(RelayTest, IdleSpliceRelayHoldsNoPipe) {
  auto [client, backend] = StartRelay(nullptr, nullptr);
  ASSERT_EQ(::send(client.get(), "x", 1, 0), 1);
  char c;
  ASSERT_EQ(::recv(backend.get(), &c, 1, 0), 1);
  std::promise<size_t> kept;
  asio::post(pool_.At(0).executor(), [&] { kept.set_value(pool_.At(0).pipes().kept()); });
  EXPECT_EQ(kept.get_future().get(), 1u);  // the one pipe used is back in the pool
}

}  // namespace
