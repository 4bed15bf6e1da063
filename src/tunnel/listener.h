// One tunnel's start and accept loop. Runs on the tunnel's home worker.
#pragma once

#include "config/records.h"
#include "front/error.h"
#include "tunnel/engine.h"

// Sets the tunnel up (connect-side TLS check, TLS contexts, listening
// socket) and starts accepting on `home`, handing each connection to the
// least-loaded worker of `pool`. Returns the error when the listener cannot
// be opened; a running accept loop never ends.
Error initTunnel(const Tunnel& tunnel, Worker& home, WorkerPool& pool);

// initTunnel plus the failure rule: "Failed to start tunnel: %s.", and
// "No tunnels were activated." (exit 4) when it was the last one standing.
void startTunnel(const Tunnel& tunnel, Worker& home, WorkerPool& pool);
