/*
 * Opens one tunnel's listening socket and runs its accept loop on the home worker, calling accept4
 * directly on the non-blocking descriptor in batches. Each accepted descriptor is passed to the
 * least-loaded worker, where handleConn takes it. When descriptors or memory run out, accepting
 * pauses with a growing back-off. AcceptGate counts tunnels until all have tried to open;
 * initTunnel builds the shared runtime and the listener, and startTunnel adds reporting and the
 * count of active tunnels.
 */
#include "tunnel/listener.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>

#include "front/options.h"
#include "front/status.h"
#include "tunnel/connection.h"
#include "tunnel/endpoint.h"
#include "tunnel/tls_setup.h"

namespace {

using std::chrono::milliseconds;

// Back-off after running out of descriptors or memory: accepting again at
// once would only fail again and spin.
constexpr milliseconds kFirstPause{5};
constexpr milliseconds kLongestPause{1000};
// Bounds one batch so the home worker's connections get a turn; after 64 accepts the loop posts
// itself again.
constexpr int kAcceptsPerTurn = 64;

bool OutOfResources(int e) { return e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM; }

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(Worker& home, WorkerPool& pool, std::shared_ptr<const TunnelRuntime> tunnel,
           std::string address)
      : pool_(pool),
        t_(std::move(tunnel)),
        address_(std::move(address)),
        acceptor_(home.executor()),
        pause_timer_(home.executor()) {}

  Error Open(const ListenTarget& target) {
    Error err = OpenOn(target.endpoint, target.dual_stack);
    // IPv6 counts as unusable only when the socket could not be made or the bind gave
    // EADDRNOTAVAIL; any other failure, such as a busy port, is returned unchanged.
    if (err && target.dual_stack && !ipv6_usable_) {
      // No IPv6 on this host: every interface means every IPv4 one.
      err = OpenOn(asio::ip::tcp::endpoint(asio::ip::address_v4::any(), target.endpoint.port()),
                   false);
    }
    return err;
  }

  void Accept() {
    for (int i = 0; i < kAcceptsPerTurn; ++i) {
      // SOCK_NONBLOCK and SOCK_CLOEXEC make the new descriptor non-blocking and keep it from being
      // inherited across exec.
      int fd = ::accept4(acceptor_.native_handle(), nullptr, nullptr,
                         SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        pause_ = milliseconds{0};
        Dispatch(UniqueFd(fd));
        continue;
      }
      const int e = errno;
      // This is the only path that waits for readiness; Accept re-enters once the socket is
      // readable.
      if (e == EAGAIN || e == EWOULDBLOCK) {
        acceptor_.async_wait(asio::socket_base::wait_read,
                             [self = shared_from_this()](const asio::error_code&) {
                               self->Accept();
                             });
        return;
      }
      // The client gave up before it was taken: nothing to report.
      if (e == EINTR || e == ECONNABORTED) continue;
      CheckError(Error::FromErrno("accept tcp " + address_, e), false, -1, programOptions.mono,
                 "Failed to build connect from client: %s.", {t_->name});
      if (OutOfResources(e)) {
        // The pause doubles from 5 ms: 5, 10, 20, … 640, then min(1280, 1000) caps it at 1000 ms.
        // A successful accept resets it to 0.
        pause_ = pause_.count() == 0 ? kFirstPause : std::min(pause_ * 2, kLongestPause);
        pause_timer_.expires_after(pause_);
        pause_timer_.async_wait(
            [self = shared_from_this()](const asio::error_code&) { self->Accept(); });
        return;
      }
      break;  // try again at once, but after the worker's other work
    }
    // Reached after a full batch or an unexpected error; posting puts the next try behind the
    // worker's queued work.
    asio::post(acceptor_.get_executor(), [self = shared_from_this()] { self->Accept(); });
  }

 private:
  Error OpenOn(const asio::ip::tcp::endpoint& endpoint, bool dual_stack) {
    asio::error_code ec;
    // Closing first lets Open retry on the same acceptor for the IPv4 fallback.
    acceptor_.close(ec);
    // `stage` names the step that failed in the error message: socket, bind or listen.
    const char* stage = "socket";
    acceptor_.open(endpoint.protocol(), ec);
    if (ec) {
      if (dual_stack) ipv6_usable_ = false;
    } else {
      acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
      if (!ec && dual_stack) acceptor_.set_option(asio::ip::v6_only(false), ec);
      stage = "bind";
      if (!ec) acceptor_.bind(endpoint, ec);
      if (ec.value() == EADDRNOTAVAIL && dual_stack) ipv6_usable_ = false;
      if (!ec) stage = "listen";
      if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
      if (!ec) acceptor_.non_blocking(true, ec);
    }
    if (!ec) {
      // Kept so connections learn the listener's protocol family.
      protocol_ = endpoint.protocol();
      return Error();
    }
    acceptor_.close();
    return Error("listen tcp " + address_ + ": " + stage + ": " + ec.message(), ec.value());
  }

  void Dispatch(UniqueFd conn) {
    SetNoDelay(conn.get());
    Worker& worker = pool_.Pick();
    // On the listener's own worker the connection starts at once; another
    // worker gets it through its queue.
    asio::dispatch(worker.executor(),
                   [&worker, conn = std::move(conn), protocol = protocol_, t = t_]() mutable {
                     handleConn(worker, std::move(conn), protocol, std::move(t));
                   });
  }

  WorkerPool& pool_;
  std::shared_ptr<const TunnelRuntime> t_;
  std::string address_;
  TcpAcceptor acceptor_;
  Timer pause_timer_;
  milliseconds pause_{0};
  asio::ip::tcp protocol_ = asio::ip::tcp::v4();
  bool ipv6_usable_ = true;
};

}  // namespace

AcceptGate::AcceptGate(int tunnels, std::function<void()> before_accepting)
    : pending_(tunnels), before_accepting_(std::move(before_accepting)) {}

void AcceptGate::Arrive(std::function<void()> accept) {
  // Each call counts one tunnel, failed or not; with 3 tunnels, the first two only queue their
  // start and the third runs `before_accepting` and all queued starts. The callbacks run after the
  // mutex is released.
  std::vector<std::function<void()>> ready;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (accept) waiting_.push_back(std::move(accept));
    if (--pending_ != 0) return;
    ready.swap(waiting_);
  }
  if (before_accepting_) before_accepting_();
  for (auto& start : ready) start();
}

Error initTunnel(const Tunnel& tunnel, Worker& home, WorkerPool& pool, AcceptGate* gate) {
  const std::string address = EndpointAddress(tunnel.Listen.Addr, tunnel.Listen.Port);
  auto runtime = std::make_shared<TunnelRuntime>();
  runtime->tunnel = tunnel;
  runtime->name = tunnel.Name();
  // The connect-side TLS setup and server context are built before the socket opens, so a context
  // error leaves no listener behind.
  if (tunnel.Connect.ConnectTLS) {
    ValidateConnectSettings(tunnel);
    runtime->backend_tls = BuildBackendTls(tunnel);
  }
  if (tunnel.Listen.Certs && !tunnel.Listen.Certs->empty()) {
    Result<SslCtxPtr> ctx = BuildServerContext(tunnel);
    if (ctx.error) return ctx.error;
    runtime->server_ctx = std::move(ctx.value);
  }
  Result<ListenTarget> target = ResolveListenHost(tunnel.Listen.Addr, tunnel.Listen.Port);
  if (target.error) return target.error;
  auto listener = std::make_shared<Listener>(home, pool, std::move(runtime), address);
  if (Error err = listener->Open(target.value)) return err;
  if (!gate) {
    listener->Accept();
    return Error();
  }
  // Arrive may run the start on another tunnel's thread, so the accept loop is posted back to its
  // home worker.
  gate->Arrive([listener, &home] { asio::post(home.executor(), [listener] { listener->Accept(); }); });
  return Error();
}

void startTunnel(const Tunnel& tunnel, Worker& home, WorkerPool& pool, AcceptGate* gate) {
  Error err = initTunnel(tunnel, home, pool, gate);
  if (!CheckError(err, false, -1, programOptions.mono, "Failed to start tunnel: %s.",
                  {tunnel.Name()})) {
    return;
  }
  // A failed initTunnel never reached the gate; this empty arrival still counts it so the gate can
  // open.
  if (gate) gate->Arrive(nullptr);
  // fetch_sub returns the prior value, so 1 means this failure left no active tunnel.
  if (activeTunnels.fetch_sub(1) == 1) {
    OutputError(true, 4, programOptions.mono, "No tunnels were activated.");
  }
}
