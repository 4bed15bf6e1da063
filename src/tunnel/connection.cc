/*
 * Dials a tunnel's backend for one accepted client and hands both sockets to the relay. handleConn
 * starts a shared Connection, and each of its pending async handlers holds a shared_ptr to it,
 * which keeps it alive. Start uses literal addresses or resolves the name, ConnectNext tries the
 * addresses in turn, Connected adds the TLS handshake when there is backend TLS, and StartRelay
 * passes the sockets on. Fail reports and closes. done_ ends dialling for every late handler, and
 * a deadline timer bounds the whole dial.
 */
#include "tunnel/connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <sys/socket.h>

#include <chrono>
#include <vector>

#include "front/options.h"
#include "front/status.h"
#include "tunnel/endpoint.h"
#include "tunnel/relay.h"

void SetNoDelay(int fd) {
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

namespace {

using Resolver = asio::ip::basic_resolver<asio::ip::tcp, asio::io_context::executor_type>;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Worker& worker, TcpSocket client, std::shared_ptr<const TunnelRuntime> tunnel)
      : worker_(worker),
        t_(std::move(tunnel)),
        client_(std::move(client)),
        backend_(worker.executor()) {
    // live counts the worker's connections, and the destructor decrements it once the last handler
    // holding this object has finished.
    worker_.live.fetch_add(1, std::memory_order_relaxed);
  }
  ~Connection() { worker_.live.fetch_sub(1, std::memory_order_relaxed); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void Start() {
    const TCPConnect& c = t_->tunnel.Connect;
    address_ = EndpointAddress(c.Addr, c.Port);
    // A negative time-out is a deadline already past.
    if (c.Timeout < 0) return Fail(TimeoutError());
    if (!ValidPort(c.Port)) return Fail(Error("dial tcp " + address_ + ": invalid port"));
    if (c.Timeout > 0) {
      deadline_ = std::make_unique<Timer>(worker_.executor());
      deadline_->expires_after(std::chrono::seconds(static_cast<int64_t>(c.Timeout)));
      deadline_->async_wait([self = shared_from_this()](const asio::error_code& ec) {
        // Only a real expiry fails the dial. Cancellation by StopDialling delivers an error code
        // and is ignored, and Fail does nothing once dialling has ended.
        if (!ec) self->Fail(self->TimeoutError());
      });
    }
    targets_ = LiteralDialTargets(c.Addr, static_cast<uint16_t>(c.Port));
    if (!targets_.empty()) return ConnectNext();
    // The resolver starts a thread on first use, which can fail.
    try {
      Resolve();
    } catch (const std::exception& e) {
      Fail(Error("dial tcp " + address_ + ": lookup " + c.Addr + ": " + e.what()));
    }
  }

 private:
  void Resolve() {
    const TCPConnect& c = t_->tunnel.Connect;
    resolver_ = std::make_unique<Resolver>(worker_.executor());
    resolver_->async_resolve(
        c.Addr, std::to_string(c.Port), Resolver::numeric_service,
        [self = shared_from_this()](const asio::error_code& ec, Resolver::results_type found) {
          // Every handler checks done_ first: after a time-out or failure the object may still be
          // alive, but it must not dial again.
          if (self->done_) return;
          if (ec) {
            return self->Fail(Error("dial tcp " + self->address_ + ": lookup " +
                                    self->t_->tunnel.Connect.Addr + ": " + ec.message()));
          }
          for (const auto& entry : found) self->targets_.push_back(entry.endpoint());
          self->ConnectNext();
        });
  }

  Error TimeoutError() const { return Error("dial tcp " + address_ + ": i/o timeout"); }

  // Tries the next address; the last failure is the one reported.
  void ConnectNext() {
    // When the addresses run out, the dial fails with the error of the last attempt, e.g. with two
    // refused targets the second refusal is reported.
    if (next_ >= targets_.size()) {
      if (last_error_.ok()) last_error_ = Error("dial tcp " + address_ + ": no suitable address");
      return Fail(last_error_);
    }
    const asio::ip::tcp::endpoint target = targets_[next_++];
    asio::error_code ec;
    // Closing first discards a previous attempt's socket, which may be of another address family,
    // before opening one that matches the target.
    backend_.close(ec);
    backend_.open(target.protocol(), ec);
    if (ec) {
      last_error_ = Error("dial tcp " + address_ + ": socket: " + ec.message());
      return ConnectNext();
    }
    backend_.async_connect(target, [self = shared_from_this(), target](const asio::error_code& ec) {
      if (self->done_) return;
      if (ec) {
        self->last_error_ =
            Error("dial tcp " + EndpointAddress(target.address().to_string(), target.port()) +
                  ": connect: " + ec.message());
        return self->ConnectNext();
      }
      self->Connected();
    });
  }

  void Connected() {
    SetNoDelay(backend_.native_handle());
    if (!t_->backend_tls) return StartRelay();
    Result<SslPtr> ssl = t_->backend_tls->NewConnection(backend_.native_handle());
    if (ssl.error) return Fail(ssl.error);
    backend_ssl_ = std::move(ssl.value);
    Handshake();
  }

  void Handshake() {
    // SSL_get_error needs an empty error queue before the call, so stale entries left by other
    // connections on this thread cannot change the result.
    ERR_clear_error();
    int ret = SSL_connect(backend_ssl_.get());
    if (ret == 1) return StartRelay();
    int err = SSL_get_error(backend_ssl_.get(), ret);
    if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
      return Fail(Error(TlsErrorText(backend_ssl_.get(), ret)));
    }
    // On WANT_READ or WANT_WRITE the code waits for readiness and then calls SSL_connect again,
    // and the deadline still bounds this loop.
    backend_.async_wait(
        err == SSL_ERROR_WANT_READ ? asio::socket_base::wait_read : asio::socket_base::wait_write,
        [self = shared_from_this()](const asio::error_code& ec) {
          if (self->done_) return;
          if (ec) return self->Fail(Error("tls: " + ec.message()));
          self->Handshake();
        });
  }

  void Fail(const Error& error) {
    if (done_) return;
    done_ = true;
    // Code -1 with exit false makes this a WARNING line, so the process goes on.
    CheckError(error, false, -1, programOptions.mono, "Failed to dial to backend server: %s.",
               {t_->name});
    StopDialling();
    asio::error_code ignored;
    backend_ssl_.reset();
    backend_.close(ignored);
    client_.close(ignored);
  }

  void StopDialling() {
    deadline_.reset();  // cancels: its handler sees operation_aborted
    resolver_.reset();
  }

  void StartRelay() {
    // done_ is set first, so any timer or resolver handler still queued returns at once.
    done_ = true;
    StopDialling();
    RelaySide client{std::move(client_), nullptr};
    if (t_->server_ctx) {
      client.ssl.reset(SSL_new(t_->server_ctx.get()));
      if (!client.ssl || SSL_set_fd(client.ssl.get(), client.socket.native_handle()) != 1) {
        ERR_clear_error();
        return;  // both sockets close with their owners
      }
      SSL_set_accept_state(client.ssl.get());
    }
    pipeAndClose(worker_, std::move(client), RelaySide{std::move(backend_), std::move(backend_ssl_)});
  }

  Worker& worker_;
  std::shared_ptr<const TunnelRuntime> t_;
  TcpSocket client_;
  TcpSocket backend_;
  SslPtr backend_ssl_;
  std::unique_ptr<Timer> deadline_;  // only while dialling
  std::unique_ptr<Resolver> resolver_;
  std::vector<asio::ip::tcp::endpoint> targets_;
  size_t next_ = 0;
  Error last_error_;
  std::string address_;
  bool done_ = false;
};

}  // namespace

// Ownership passes to the asio socket only after assign succeeds; on failure `conn` keeps the
// descriptor.
void handleConn(Worker& worker, UniqueFd conn, const asio::ip::tcp& protocol,
                std::shared_ptr<const TunnelRuntime> tunnel) {
  TcpSocket client(worker.executor());
  asio::error_code ec;
  client.assign(protocol, conn.get(), ec);
  if (ec) return;
  conn.Release();
  std::make_shared<Connection>(worker, std::move(client), std::move(tunnel))->Start();
}
