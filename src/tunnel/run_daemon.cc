#include "front/console.h"
#include "tunnel/tunnel.h"

// Placeholder until the engine lands.
void runDaemon() {
  WriteOut("\n");
  ExitProcess(0);
}
