// Endpoint addresses: the "host:port" text of a tunnel's two sides, and the
// socket addresses a listen or dial host stands for. Pure, except that
// ResolveListenHost asks the system resolver (blocking; start-up only).
#pragma once

#include <asio.hpp>
#include <string>
#include <vector>

#include "front/error.h"

// "host:port", or "[host]:port" when the host contains a colon.
std::string EndpointAddress(const std::string& host, int port);

// Where a listener binds. An empty host (or "::") is every interface, IPv4
// and IPv6: a dual-stack IPv6 socket. A name resolves to its first IPv4
// address, else its first address. Errors read "listen tcp <addr>: ...".
struct ListenTarget {
  asio::ip::tcp::endpoint endpoint;
  bool dual_stack = false;  // try [::] with IPV6_V6ONLY off, else 0.0.0.0
};
Result<ListenTarget> ResolveListenHost(const std::string& host, int port);

// The addresses to try, in order, when dialling a host that needs no
// resolver: an IP literal (with an optional %zone), or the local system for
// an empty host. Empty when the host is a name.
std::vector<asio::ip::tcp::endpoint> LiteralDialTargets(const std::string& host, uint16_t port);

// True when `port` fits a TCP port number.
inline bool ValidPort(int port) { return port >= 0 && port <= 65535; }
