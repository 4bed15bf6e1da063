// The tunnel engine. This header declares what other subsystems may use.
#pragma once

// Starts every tunnel of globalConfig and serves until SIGINT, SIGTERM or
// SIGQUIT; ends the process itself (exit 0 after a signal, 4 when no
// tunnel could start, 2 on invalid custom TLS settings).
[[noreturn]] void runDaemon();
