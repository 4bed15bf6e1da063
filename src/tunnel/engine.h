// The tunnel engine's inner pieces and how they fit together.
//
// Threads. One worker per CPU the process may run on (sched_getaffinity),
// each a thread running its own asio::io_context with concurrency hint 1.
// Everything belonging to one connection happens on one worker, so a
// connection's state needs no lock. The main thread only waits for the
// termination signals. Each tunnel has one listening socket, accepted on the
// worker it was given at start; every accepted descriptor is handed to the
// least-loaded worker. One acceptor per tunnel (rather than SO_REUSEPORT per
// worker) keeps a busy port a hard error, makes port 0 mean one port, and
// costs little: accepting is cheap next to relaying.
//
// Ownership. A connection is owned by one object (Connection while dialling,
// Relay while relaying) held by shared_ptr; only its pending operations hold
// it, so it dies when its last wait completes after closing. Closing is
// idempotent and happens in one place (Relay::Close).
//
// Buffers. Plain to plain relays with splice(2) through a pipe taken from the
// worker's pool only while bytes sit in it. When either side is TLS, bytes
// are read into the worker's scratch buffer and written on at once; only what
// the destination cannot take yet is copied into a per-direction buffer,
// freed as soon as it drains. An idle connection holds its two sockets, its
// TLS state (with OpenSSL's buffers released) and two pending waits.
//
// Close rules. A clean end of stream in one direction becomes a half-close
// of the other connection (close_notify, then shutdown(SHUT_WR)); the other
// direction goes on until it ends too, and both sockets close when both
// directions have ended. A read or write error or a reset in either direction
// closes both connections at once. Failing to pass a half-close on (the
// peer is already gone) ends only that direction, so that what the other
// direction still has to deliver is not thrown away. Nothing is reported.
#pragma once

#include <sched.h>

#include <asio.hpp>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "tunnel/pipe_pool.h"

// The number of tunnels whose listener has not failed.
extern std::atomic<int> activeTunnels;

// Sockets bound to one io_context; smaller and faster than the type-erased
// default executor.
using TcpSocket = asio::basic_stream_socket<asio::ip::tcp, asio::io_context::executor_type>;
using TcpAcceptor =
    asio::basic_socket_acceptor<asio::ip::tcp, asio::io_context::executor_type>;
using Timer = asio::basic_waitable_timer<std::chrono::steady_clock,
                                         asio::wait_traits<std::chrono::steady_clock>,
                                         asio::io_context::executor_type>;

// One event loop thread and what its connections share. Used only on its own
// thread, except `live` (read by WorkerPool::Pick) and `context` (posting).
class Worker {
 public:
  static constexpr size_t kScratchSize = 64 * 1024;

  // Creates the loop's reactor now: made lazily, its descriptors would be
  // wanted first under load, when descriptors may have run out.
  Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  asio::io_context& context() { return context_; }
  asio::io_context::executor_type executor() { return context_.get_executor(); }
  PipePool& pipes() { return pipes_; }
  char* scratch() { return scratch_.get(); }

  // Connections currently owned by this worker.
  std::atomic<int> live{0};

 private:
  asio::io_context context_;
  PipePool pipes_;
  std::unique_ptr<char[]> scratch_;
};

// The fixed set of workers. Start once; the threads run until the process
// ends (or Stop, for tests).
class WorkerPool {
 public:
  // `count` 0 means one per CPU the process may run on.
  explicit WorkerPool(size_t count = 0);
  ~WorkerPool();  // stops and joins
  void Start();
  void Stop();

  size_t size() const { return workers_.size(); }
  Worker& At(size_t i) { return *workers_[i % workers_.size()]; }
  // The worker with the fewest live connections.
  Worker& Pick();

 private:
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards_;
  std::vector<std::thread> threads_;
  std::atomic<size_t> next_{0};  // where the scan starts, so ties rotate
};

// CPUs this process may run on (at least 1).
size_t UsableCpuCount();
