// The two-way relay of one accepted connection and its backend connection.
// Runs on one worker's thread; the relay owns both sockets from the call on
// and closes both when it ends (see the close rules in engine.h).
#pragma once

#include "config/openssl_ptr.h"
#include "tunnel/engine.h"

// One end of a relay: a connected, non-blocking socket, plain or TLS. A TLS
// side whose handshake has not run yet (a listener's connection) is
// handshaken before any byte is relayed.
struct RelaySide {
  TcpSocket socket;
  SslPtr ssl;  // null: plain TCP
};

// Relays between `client` (the accepted connection) and `backend` until
// both directions have ended or one fails, then closes the backend and then
// the client connection. Returns at once; the work runs on `worker`, whose
// thread must be the caller's.
void pipeAndClose(Worker& worker, RelaySide client, RelaySide backend);
