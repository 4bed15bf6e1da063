/*
 * Tests endpoint helpers: EndpointAddress joins host and port, bracketing hosts that contain a
 * colon. ResolveListenHost turns a listen host into one endpoint plus a dual-stack flag.
 * LiteralDialTargets yields endpoints only for an empty host or an address literal.
 */
#include "tunnel/endpoint.h"

#include <gtest/gtest.h>

TEST(EndpointAddress, BracketsOnlyWhenTheHostHasAColon) {
  struct Case {
    std::string host;
    int port;
    std::string want;
  } cases[] = {
      {"10.0.0.5", 8080, "10.0.0.5:8080"},
      {"", 8080, ":8080"},
      {"::", 8443, "[::]:8443"},
      {"fe80::1%eth0", 8443, "[fe80::1%eth0]:8443"},
      {"[::1]", 1, "[[::1]]:1"},  // used unchanged: a second pair
      {"localhost", -1, "localhost:-1"},
  };
  // Nothing is validated here: an empty host, an already bracketed host and a negative port are
  // all formatted as given.
  for (const Case& c : cases) EXPECT_EQ(EndpointAddress(c.host, c.port), c.want) << c.host;
}

TEST(ResolveListenHost, EmptyHostIsDualStackAndNamesResolve) {
  Result<ListenTarget> any = ResolveListenHost("", 8080);
  ASSERT_TRUE(any.error.ok());
  EXPECT_TRUE(any.value.dual_stack);
  EXPECT_TRUE(any.value.endpoint.address().is_v6());

  Result<ListenTarget> v4 = ResolveListenHost("0.0.0.0", 80);
  ASSERT_TRUE(v4.error.ok());
  EXPECT_FALSE(v4.value.dual_stack);  // an explicit IPv4 wildcard stays IPv4

  // A name listens on one address, IPv4 first.
  Result<ListenTarget> name = ResolveListenHost("localhost", 9000);
  ASSERT_TRUE(name.error.ok()) << name.error.text();
  EXPECT_TRUE(name.value.endpoint.address().is_loopback());
  EXPECT_EQ(name.value.endpoint.port(), 9000);

  // Port range is checked by ResolveListenHost, whose error quotes the host and port it was given.
  Result<ListenTarget> bad = ResolveListenHost("127.0.0.1", 70000);
  EXPECT_EQ(bad.error.text(), "listen tcp 127.0.0.1:70000: invalid port");
}

TEST(LiteralDialTargets, EmptyHostIsTheLocalSystemAndNamesNeedTheResolver) {
  auto local = LiteralDialTargets("", 80);
  ASSERT_EQ(local.size(), 2u);
  EXPECT_TRUE(local[0].address().is_loopback());
  EXPECT_TRUE(local[1].address().is_v6());
  EXPECT_EQ(LiteralDialTargets("::1", 80).size(), 1u);
  // A name gives no literal targets; resolving it is left to the resolver.
  EXPECT_TRUE(LiteralDialTargets("localhost", 80).empty());
}
