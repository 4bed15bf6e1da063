#include "tunnel/relay.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace {

// How far one step of a direction got.
enum class Step : uint8_t { kProgress, kWaitRead, kWaitWrite, kFail };

// Chunks one direction moves before letting the worker's other connections
// run; the rest follows from a posted continuation, not from a wait, as the
// sockets' readiness is edge-triggered.
constexpr int kRoundsPerTurn = 16;
constexpr size_t kSpliceChunk = PipePool::kPipeSize;  // the kernel caps it at what fits

constexpr int kClient = 0;
constexpr int kBackend = 1;

Step SslStep(SSL* ssl, int ret) {
  switch (SSL_get_error(ssl, ret)) {
    case SSL_ERROR_WANT_READ:
      return Step::kWaitRead;
    case SSL_ERROR_WANT_WRITE:
      return Step::kWaitWrite;
    default:
      ERR_clear_error();
      return Step::kFail;
  }
}

class Relay : public std::enable_shared_from_this<Relay> {
 public:
  Relay(Worker& worker, RelaySide client, RelaySide backend)
      : worker_(worker), sides_{std::move(client), std::move(backend)} {
    worker_.live.fetch_add(1, std::memory_order_relaxed);
    splice_ = !sides_[kClient].ssl && !sides_[kBackend].ssl;
    flows_[0].from = kClient;
    flows_[0].to = kBackend;
    flows_[1].from = kBackend;
    flows_[1].to = kClient;
  }
  ~Relay() {
    Close();
    worker_.live.fetch_sub(1, std::memory_order_relaxed);
  }
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  void Start() {
    for (int s : {kClient, kBackend}) {
      if (SSL* ssl = sides_[s].ssl.get()) {
        SSL_set_mode(ssl, SSL_MODE_RELEASE_BUFFERS | SSL_MODE_ENABLE_PARTIAL_WRITE |
                              SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
      }
    }
    Handshake(kClient);
    Handshake(kBackend);
  }

 private:
  enum class FlowState : uint8_t { kRun, kShutdown, kDone };

  // One direction. `pending` holds only what `to` could not take yet.
  struct Flow {
    int from = 0;
    int to = 0;
    FlowState state = FlowState::kRun;
    // The last read left `from` empty: once its bytes are passed on, the
    // flow waits for readiness at once instead of reading only to learn that
    // nothing is there. (Arming the wait checks readiness anew, so no edge
    // is lost.)
    bool drained = false;
    size_t in_pipe = 0;
    Pipe pipe;
    std::unique_ptr<char[]> pending;
    size_t pending_off = 0;
    size_t pending_len = 0;
  };

  // Runs side `s`'s TLS handshake if it still needs one; the directions
  // start once neither side does.
  void Handshake(int s) {
    if (closed_) return;
    SSL* ssl = sides_[s].ssl.get();
    if (ssl && !SSL_is_init_finished(ssl)) {
      ERR_clear_error();
      int ret = SSL_do_handshake(ssl);
      if (ret != 1) {
        Step step = SslStep(ssl, ret);
        if (step == Step::kFail) return Close();
        sides_[s].socket.async_wait(WaitKind(step), [self = shared_from_this(), s](
                                                        const asio::error_code& ec) {
          if (self->closed_) return;
          if (ec) return self->Close();
          self->Handshake(s);
        });
        return;
      }
    }
    if (++handshaken_ == 2) {
      Pump(0);
      Pump(1);
    }
  }

  static asio::socket_base::wait_type WaitKind(Step step) {
    return step == Step::kWaitRead ? asio::socket_base::wait_read
                                   : asio::socket_base::wait_write;
  }

  // Moves direction `i` on until it must wait, ends, or has had its turn.
  void Pump(int i) {
    Flow& f = flows_[i];
    for (int round = 0; round < kRoundsPerTurn; ++round) {
      if (closed_ || f.state == FlowState::kDone) return;
      int wait_side = f.to;
      Step step;
      if (f.state == FlowState::kShutdown) {
        step = PassHalfClose(f);
      } else if (splice_) {
        step = SpliceStep(f, wait_side);
      } else {
        step = CopyStep(f, wait_side);
      }
      if (step == Step::kProgress) continue;
      if (step == Step::kFail) return Close();
      sides_[wait_side].socket.async_wait(
          WaitKind(step), [self = shared_from_this(), i](const asio::error_code& ec) {
            if (self->closed_) return;
            if (ec) return self->Close();
            self->Pump(i);
          });
      return;
    }
    asio::post(worker_.executor(), [self = shared_from_this(), i] { self->Pump(i); });
  }

  // Plain to plain: socket -> pipe -> socket, never through user memory.
  Step SpliceStep(Flow& f, int& wait_side) {
    constexpr unsigned kFlags = SPLICE_F_MOVE | SPLICE_F_NONBLOCK;
    if (f.in_pipe > 0) {
      ssize_t n = ::splice(f.pipe.read_end.get(), nullptr, Fd(f.to), nullptr, f.in_pipe, kFlags);
      if (n > 0) {
        f.in_pipe -= static_cast<size_t>(n);
        if (f.in_pipe == 0 && f.drained) {
          f.drained = false;
          worker_.pipes().Give(std::move(f.pipe));
          f.pipe = Pipe{};
          wait_side = f.from;
          return Step::kWaitRead;
        }
        return Step::kProgress;
      }
      if (n < 0 && errno == EINTR) return Step::kProgress;
      if (n < 0 && errno == EAGAIN) {
        wait_side = f.to;
        return Step::kWaitWrite;
      }
      return Step::kFail;
    }
    if (!f.pipe) {
      f.pipe = worker_.pipes().Take();
      if (!f.pipe) return Step::kFail;
    }
    ssize_t n = ::splice(Fd(f.from), nullptr, f.pipe.write_end.get(), nullptr, kSpliceChunk,
                         kFlags);
    if (n > 0) {
      f.in_pipe = static_cast<size_t>(n);
      f.drained = f.in_pipe < std::min(kSpliceChunk, f.pipe.capacity);
      return Step::kProgress;
    }
    if (n < 0 && errno == EINTR) return Step::kProgress;
    if (n == 0 || errno == EAGAIN) {
      // The pipe is empty: an idle direction holds none.
      worker_.pipes().Give(std::move(f.pipe));
      f.pipe = Pipe{};
      if (n == 0) {
        f.state = FlowState::kShutdown;
        return Step::kProgress;
      }
      wait_side = f.from;
      return Step::kWaitRead;
    }
    return Step::kFail;
  }

  // Either side TLS: read into the worker's scratch buffer, write on at once,
  // keep only the remainder the destination refused.
  Step CopyStep(Flow& f, int& wait_side) {
    wait_side = f.to;
    if (f.pending_len > 0) {
      size_t written = 0;
      Step step = Write(f.to, f.pending.get() + f.pending_off, f.pending_len, written);
      f.pending_off += written;
      f.pending_len -= written;
      if (f.pending_len == 0) {
        f.pending.reset();
        f.pending_off = 0;
        return Step::kProgress;
      }
      return step;
    }
    if (f.drained) {
      f.drained = false;
      wait_side = f.from;
      return Step::kWaitRead;
    }
    char* buf = worker_.scratch();
    size_t got = 0;
    Step step = Read(f.from, buf, Worker::kScratchSize, got);
    if (step != Step::kProgress) {
      wait_side = f.from;
      return step;
    }
    if (got == 0) {
      f.state = FlowState::kShutdown;
      return Step::kProgress;
    }
    // A TLS read returns one record; records already read in are gathered
    // so that the destination gets one large write instead of one per record.
    // Whatever stops the gathering (end, error, a partial record) is met
    // again by the next read.
    if (SSL* ssl = sides_[f.from].ssl.get()) {
      while (got < Worker::kScratchSize && SSL_has_pending(ssl)) {
        size_t more = 0;
        if (Read(f.from, buf + got, Worker::kScratchSize - got, more) != Step::kProgress ||
            more == 0)
          break;
        got += more;
      }
      // A TLS side is read until OpenSSL wants more from the socket: its
      // read-ahead may have stopped at a record boundary with more bytes
      // still in the socket, whose readiness edge has already been used.
      f.drained = false;
    } else {
      // A plain read that came back short emptied the socket; bytes that
      // arrive later raise a new readiness edge.
      f.drained = got < Worker::kScratchSize;
    }
    size_t written = 0;
    step = Write(f.to, buf, got, written);
    if (written == got || step == Step::kFail) return step;
    f.pending_len = got - written;
    f.pending.reset(new char[f.pending_len]);
    std::memcpy(f.pending.get(), buf + written, f.pending_len);
    return step;
  }

  // kProgress with `got` 0 is a clean end of stream.
  Step Read(int s, char* buf, size_t cap, size_t& got) {
    if (SSL* ssl = sides_[s].ssl.get()) {
      ERR_clear_error();
      int ret = SSL_read(ssl, buf, static_cast<int>(cap));
      if (ret > 0) {
        got = static_cast<size_t>(ret);
        return Step::kProgress;
      }
      if (SSL_get_error(ssl, ret) == SSL_ERROR_ZERO_RETURN) return Step::kProgress;
      // A TCP end without close_notify is a truncated stream: an error.
      return SslStep(ssl, ret);
    }
    for (;;) {
      ssize_t n = ::recv(Fd(s), buf, cap, 0);
      if (n >= 0) {
        got = static_cast<size_t>(n);
        return Step::kProgress;
      }
      if (errno == EINTR) continue;
      return errno == EAGAIN ? Step::kWaitRead : Step::kFail;
    }
  }

  // Writes as much of `data` as side `s` takes now; `written` says how much.
  Step Write(int s, const char* data, size_t len, size_t& written) {
    written = 0;
    SSL* ssl = sides_[s].ssl.get();
    while (written < len) {
      if (ssl) {
        ERR_clear_error();
        int ret = SSL_write(ssl, data + written, static_cast<int>(len - written));
        if (ret <= 0) return SslStep(ssl, ret);
        written += static_cast<size_t>(ret);
      } else {
        ssize_t n = ::send(Fd(s), data + written, len - written, MSG_NOSIGNAL);
        if (n < 0) {
          if (errno == EINTR) continue;
          return errno == EAGAIN ? Step::kWaitWrite : Step::kFail;
        }
        written += static_cast<size_t>(n);
      }
    }
    return Step::kProgress;
  }

  // Passes a clean end of stream on: close_notify on a TLS side, then the
  // TCP half-close. A peer already gone ends only this direction.
  Step PassHalfClose(Flow& f) {
    if (SSL* ssl = sides_[f.to].ssl.get()) {
      ERR_clear_error();
      int ret = SSL_shutdown(ssl);
      if (ret < 0) {
        Step step = SslStep(ssl, ret);
        if (step != Step::kFail) return step;
      }
    }
    ::shutdown(Fd(f.to), SHUT_WR);
    f.state = FlowState::kDone;
    if (flows_[0].state == FlowState::kDone && flows_[1].state == FlowState::kDone) Close();
    return Step::kProgress;
  }

  // The one place that closes: idempotent; backend first, then client.
  void Close() {
    if (closed_) return;
    closed_ = true;
    for (Flow& f : flows_) {
      if (f.pipe && f.in_pipe == 0) worker_.pipes().Give(std::move(f.pipe));
      f.pipe = Pipe{};
      f.pending.reset();
      f.pending_len = 0;
    }
    asio::error_code ignored;
    for (int s : {kBackend, kClient}) {
      sides_[s].socket.close(ignored);
      sides_[s].ssl.reset();
    }
  }

  int Fd(int s) { return sides_[s].socket.native_handle(); }

  Worker& worker_;
  RelaySide sides_[2];
  Flow flows_[2];  // 0: client to backend, 1: backend to client
  bool splice_ = false;
  bool closed_ = false;
  uint8_t handshaken_ = 0;
};

}  // namespace

void pipeAndClose(Worker& worker, RelaySide client, RelaySide backend) {
  std::make_shared<Relay>(worker, std::move(client), std::move(backend))->Start();
}
