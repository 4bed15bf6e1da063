// One accepted connection from the moment it is accepted until the relay
// takes it over: the backend dial (name lookup, TCP connect and, for a TLS
// backend, the handshake, all under the tunnel's time-out), then the relay.
// Runs on the worker it was handed to.
#pragma once

#include <memory>
#include <string>

#include "config/openssl_ptr.h"
#include "config/records.h"
#include "tunnel/engine.h"
#include "tunnel/tls_setup.h"
#include "tunnel/unique_fd.h"

// What every connection of one tunnel reads. Built once when the tunnel
// starts and shared read-only by its connections.
struct TunnelRuntime {
  Tunnel tunnel;
  std::string name;                                // tunnel.Name()
  SslCtxPtr server_ctx;                            // null: plain listener
  std::shared_ptr<const BackendTls> backend_tls;  // null: plain backend
};

// Takes the accepted socket `conn` (non-blocking; `protocol` is its
// listener's, which an accepted socket shares), dials the backend and
// relays; on a failed dial writes "Failed to dial to backend server: %s."
// and closes `conn`. Returns at once; call on `worker`'s thread.
void handleConn(Worker& worker, UniqueFd conn, const asio::ip::tcp& protocol,
                std::shared_ptr<const TunnelRuntime> tunnel);

// Turns on TCP_NODELAY: the relay forwards request/response traffic, where
// Nagle's delay would cost a round trip per exchange.
void SetNoDelay(int fd);
