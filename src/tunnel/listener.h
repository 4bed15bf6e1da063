// One tunnel's start and accept loop. Runs on the tunnel's home worker.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "config/records.h"
#include "front/error.h"
#include "tunnel/engine.h"

// Holds accepting back until every tunnel of the process has tried to open
// its listener, then runs `before_accepting` once (the daemon gives up root
// there) and lets the opened listeners accept. Thread-safe.
class AcceptGate {
 public:
  AcceptGate(int tunnels, std::function<void()> before_accepting);
  // One tunnel has tried to open: `accept` (empty when it failed) starts its
  // accept loop once the gate opens.
  void Arrive(std::function<void()> accept);

 private:
  std::mutex mu_;
  int pending_;
  std::function<void()> before_accepting_;
  std::vector<std::function<void()>> waiting_;
};

// Sets the tunnel up (connect-side TLS check, TLS contexts, listening
// socket) and starts accepting on `home`, handing each connection to the
// least-loaded worker of `pool`. Returns the error when the listener cannot
// be opened; a running accept loop never ends. With a gate, accepting waits
// for it.
Error initTunnel(const Tunnel& tunnel, Worker& home, WorkerPool& pool,
                 AcceptGate* gate = nullptr);

// initTunnel plus the failure rule: "Failed to start tunnel: %s.", and
// "No tunnels were activated." (exit 4) when it was the last one standing.
void startTunnel(const Tunnel& tunnel, Worker& home, WorkerPool& pool,
                 AcceptGate* gate = nullptr);
