// The hand-off text must survive the daemon's reading: the preprocessor's
// line checker, then the decoder. Found by fuzzing the records codec.
#include <gtest/gtest.h>

#include "config/preprocess.h"
#include "config/records.h"
#include "front/handoff.h"

namespace {

Config ReadBack(const std::string& handoff) {
  Result<std::string> joined = PreprocessJson(handoff, "/tmp/valtorin-1");
  EXPECT_TRUE(joined.error.ok()) << joined.error.text();
  Config back;
  Error err = DecodeConfig(joined.value, back);
  EXPECT_TRUE(err.ok()) << err.text();
  return back;
}

// A configuration without "tunnels" once encoded as `"tunnels": null` before
// the final "}", which the line checker refuses: the daemon aborted with
// "Invalid right delimiter" and a launch without tunnels never served.
TEST(HandoffJsonTest, NoTunnelsReadsBackEmpty) {
  Config config;
  config.User = "u";
  Config back = ReadBack(HandoffJson(config));
  EXPECT_EQ(back.User, "u");
  ASSERT_TRUE(back.Tunnels.has_value());
  EXPECT_TRUE(back.Tunnels->empty());
}

TEST(HandoffJsonTest, FullRecordReadsBackUnchanged) {
  Config config;
  Tunnel t;
  t.Listen.Port = 8443;
  t.Listen.Certs.emplace(1, CertKeyPair{"c.pem", "k.pem", "-----BEGIN X-----\n", "", "p&<>"});
  t.Connect.CACerts.emplace();  // present and empty, next to absent lists
  t.Connect.Custom = "minVersion: tls1.2 \\";  // a value ending like a continued line
  config.Tunnels.emplace(1, t);
  const std::string handoff = HandoffJson(config);
  EXPECT_EQ(HandoffJson(ReadBack(handoff)), handoff);
}

}  // namespace
