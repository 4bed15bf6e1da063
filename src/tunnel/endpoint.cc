/*
 * Turns a tunnel side's host and port into the text used in messages and into socket endpoints.
 * ResolveListenHost checks the port, then takes three routes in turn: the wildcard, an IP literal
 * parsed by asio, and a system resolver lookup that prefers IPv4. LiteralDialTargets never
 * consults the resolver, so a name yields an empty list.
 */
#include "tunnel/endpoint.h"

#include <netdb.h>
#include <cstring>
#include <sys/socket.h>

std::string EndpointAddress(const std::string& host, int port) {
  // For example, host "::1" and port 443 give "[::1]:443", and "example.org" with 80 gives
  // "example.org:80".
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
  return host + ":" + std::to_string(port);
}

namespace {

Error ListenError(const std::string& host, int port, const std::string& why) {
  return Error("listen tcp " + EndpointAddress(host, port) + ": " + why);
}

}  // namespace

Result<ListenTarget> ResolveListenHost(const std::string& host, int port) {
  Result<ListenTarget> r;
  if (!ValidPort(port)) {
    r.error = ListenError(host, port, "invalid port");
    return r;
  }
  // The cast is exact because ValidPort has already rejected anything outside 0..65535.
  const auto p = static_cast<uint16_t>(port);
  if (host.empty() || host == "::") {
    r.value.endpoint = asio::ip::tcp::endpoint(asio::ip::address_v6::any(), p);
    r.value.dual_stack = true;
    return r;
  }
  asio::error_code ec;
  asio::ip::address literal = asio::ip::make_address(host, ec);
  if (!ec) {
    r.value.endpoint = asio::ip::tcp::endpoint(literal, p);
    return r;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0 || !found) {
    r.error = ListenError(host, port, "lookup " + host + ": " + ::gai_strerror(rc));
    return r;
  }
  const addrinfo* chosen = found;
  // Takes the first IPv4 entry; if there is none, `chosen` stays on the list's first entry,
  // whatever its family.
  for (const addrinfo* a = found; a; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      chosen = a;
      break;
    }
  }
  asio::ip::tcp::endpoint ep;
  // Sizing the endpoint to the resolver's sockaddr length before copying lets it hold either an
  // IPv4 or an IPv6 address.
  ep.resize(chosen->ai_addrlen);
  std::memcpy(ep.data(), chosen->ai_addr, chosen->ai_addrlen);
  // With no service passed to getaddrinfo the copied port is 0, so the real port is set after the
  // copy.
  ep.port(p);
  ::freeaddrinfo(found);
  r.value.endpoint = ep;
  return r;
}

std::vector<asio::ip::tcp::endpoint> LiteralDialTargets(const std::string& host, uint16_t port) {
  if (host.empty()) {
    return {asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port),
            asio::ip::tcp::endpoint(asio::ip::address_v6::loopback(), port)};
  }
  asio::error_code ec;
  asio::ip::address literal = asio::ip::make_address(host, ec);
  if (ec) return {};
  return {asio::ip::tcp::endpoint(literal, port)};
}
