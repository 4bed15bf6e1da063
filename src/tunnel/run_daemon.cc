#include <signal.h>
#include <unistd.h>

#include "config/records.h"
#include "front/console.h"
#include "front/format.h"
#include "front/options.h"
#include "front/privileges.h"
#include "front/status.h"
#include "tunnel/engine.h"
#include "tunnel/listener.h"
#include "tunnel/tunnel.h"

void runDaemon() {
  const bool mono = programOptions.mono;
  if (programOptions.show_pid) {
    const int pid = static_cast<int>(::getpid());
    WriteOut(mono ? FormatText("\nValtorin PID: %d\n", {pid})
                  : FormatText("\n\033[38;5;27;1mValtorin PID: \033[0m\033[38;5;13m%d\033[0m\n",
                               {pid}));
  }
  // A peer that has gone away must fail a write, not end the process.
  ::signal(SIGPIPE, SIG_IGN);

  // The signal queue exists before any other thread, so no termination
  // signal can slip past it.
  asio::io_context main_context(1);
  asio::signal_set signals(main_context, SIGINT, SIGTERM, SIGQUIT);
  signals.async_wait([&](const asio::error_code&, int) { main_context.stop(); });

  const std::vector<Tunnel> tunnels =
      globalConfig.Tunnels ? *globalConfig.Tunnels : std::vector<Tunnel>{};
  activeTunnels.store(static_cast<int>(tunnels.size()));

  // A daemon started as root serves as the configured account: it opens
  // its listeners (which may need root for low ports) and gives up root
  // before it accepts a single connection.
  AcceptGate* gate = nullptr;
  if (programOptions.daemon && ::geteuid() == 0) {
    auto drop = [mono] {
      CheckError(DropPrivilegesTo(globalConfig.User, globalConfig.Group), true, 4, mono,
                 "Failed to switch to user %s.", {globalConfig.User});
    };
    if (tunnels.empty()) drop();
    else gate = new AcceptGate(static_cast<int>(tunnels.size()), drop);
  }

  // Lives until the process ends; never torn down connection by connection.
  auto* pool = new WorkerPool();
  pool->Start();
  for (size_t i = 0; i < tunnels.size(); ++i) {
    Worker& home = pool->At(i);
    asio::post(home.executor(), [tunnel = tunnels[i], &home, pool, gate] {
      startTunnel(tunnel, home, *pool, gate);
    });
  }
  OutputError(false, 0, mono, "Start successfully.");

  main_context.run();
  WriteOut("\n");
  ExitProcess(0);
}
