/*
 * Checks the JSON codec for Config records: which inputs DecodeConfig accepts, how it matches keys
 * and treats null, and the exact text EncodeConfig writes. Later tests decode into a Config that
 * already holds values, so decoding overlays a record rather than resetting it. The round-trip
 * test feeds encoder output back into the decoder, so a field written by one must be read by the
 * other.
 */
#include "config/records.h"

#include <gtest/gtest.h>

namespace {

// One decoder input; ok says whether DecodeConfig must report success for json.
struct DecodeCase {
  const char* name;
  const char* json;
  bool ok;
};

// Which files decode and which do not.
TEST(DecodeConfig, AcceptsAndRefuses) {
  // A port must be written as a JSON integer inside int32, so 1.0 is refused although its value is
  // whole, while -5 decodes. This shows the decoder checks no port range narrower than int32. A
  // null top level decodes, but an array does not.
  const DecodeCase cases[] = {
      {"null top level", "null", true},
      {"array top level", "[]", false},
      {"trailing text", "{} x", false},
      {"unknown keys at every level", R"({"x":1,"tunnels":[{"y":[1],"listen":{"z":{}}}]})", true},
      {"port as string", R"({"tunnels":[{"listen":{"port":"80"}}]})", false},
      {"port with fraction", R"({"tunnels":[{"listen":{"port":80.5}}]})", false},
      {"port 1.0 is a fraction", R"({"tunnels":[{"listen":{"port":1.0}}]})", false},
      {"port above int32", R"({"tunnels":[{"listen":{"port":2147483648}}]})", false},
      {"port below int32", R"({"tunnels":[{"listen":{"port":-2147483649}}]})", false},
      {"negative port", R"({"tunnels":[{"listen":{"port":-5}}]})", true},
      {"tls as string", R"({"tunnels":[{"connect":{"tls":"true"}}]})", false},
      {"list as object", R"({"tunnels":{}})", false},
      {"record as list", R"({"tunnels":[{"listen":[]}]})", false},
      {"text as number", R"({"user":5})", false},
      {"bool as number", R"({"tunnels":[{"connect":{"tls":1}}]})", false},
  };
  for (const auto& c : cases) {
    // A fresh record for each case, so no case leans on fields set by an earlier one.
    Config config;
    EXPECT_EQ(DecodeConfig(c.json, config).ok(), c.ok) << c.name;
  }
}

TEST(DecodeConfig, KeysMatchExactlyFirstThenByCaseInDocumentOrder) {
  Config config;
  // USER fills User although it is spelled in capitals, so keys also match without regard to case.
  ASSERT_TRUE(DecodeConfig(R"({"USER":"a","tunnels":[{"listen":{"Port":1,"port":2},
      "connect":{"port":3,"PORT":4,"tls":true}}]})", config).ok());
  EXPECT_EQ(config.User, "a");
  const Tunnel& t = config.Tunnels->at(0);
  EXPECT_EQ(t.Listen.Port, 2);   // the later key wins
  EXPECT_EQ(t.Connect.Port, 4);  // also when the later one differs in case
  EXPECT_TRUE(t.Connect.ConnectTLS);
}

TEST(DecodeConfig, NullKeepsScalarsAndRecordsButMakesListsAbsent) {
  Config config;
  ASSERT_TRUE(DecodeConfig(R"({"user":"u","tunnels":[{"listen":{"address":"a","ca":[]}}]})",
                           config).ok());
  // Decoding null into a filled record keeps the text value "u" but turns the tunnel list back to
  // absent.
  ASSERT_TRUE(DecodeConfig(R"({"user":null,"tunnels":null})", config).ok());
  EXPECT_EQ(config.User, "u");
  EXPECT_FALSE(config.Tunnels.has_value());

  // An explicit empty list gives a present, empty CACerts, a missing certs key leaves Certs
  // absent, and a connect of null is accepted.
  Config c2;
  ASSERT_TRUE(DecodeConfig(R"({"tunnels":[{"listen":{"address":"a","ca":[]},"connect":null}]})",
                           c2).ok());
  EXPECT_TRUE(c2.Tunnels->at(0).Listen.CACerts.has_value());  // empty, not absent
  EXPECT_TRUE(c2.Tunnels->at(0).Listen.CACerts->empty());
  EXPECT_FALSE(c2.Tunnels->at(0).Listen.Certs.has_value());
}

TEST(EncodeConfig, EveryFieldInOrderWithEscapes) {
  Config config;
  config.User = "a&b<c>\x01\n\"";
  Tunnel t;
  t.Listen.Addr = "::1";
  t.Listen.Port = 443;
  t.Listen.CACerts = std::vector<std::string>{};
  t.Connect.Addr = "127.0.0.1";
  t.Connect.Port = 80;
  config.Tunnels = std::vector<Tunnel>{t};
  // Name joins listen and connect as address:port, without brackets around an IPv6 address.
  EXPECT_EQ(t.Name(), "<::1:443 -> 127.0.0.1:80>");
  // Every field is written even when empty. Absent lists become null, a present empty list becomes
  // [], and the indent argument is repeated once per nesting level.
  EXPECT_EQ(EncodeConfig(config, " "),
            "{\n"
            " \"user\": \"a\\u0026b\\u003cc\\u003e\\u0001\\n\\\"\",\n"
            " \"group\": \"\",\n"
            " \"tunnels\": [\n"
            "  {\n"
            "   \"listen\": {\n"
            "    \"address\": \"::1\",\n"
            "    \"port\": 443,\n"
            "    \"certs\": null,\n"
            "    \"client-auth\": \"\",\n"
            "    \"client-verify\": \"\",\n"
            "    \"ca\": [],\n"
            "    \"ca_pem\": null,\n"
            "    \"custom\": \"\"\n"
            "   },\n"
            "   \"connect\": {\n"
            "    \"address\": \"127.0.0.1\",\n"
            "    \"port\": 80,\n"
            "    \"timeout\": 0,\n"
            "    \"tls\": false,\n"
            "    \"server-name\": \"\",\n"
            "    \"certs\": null,\n"
            "    \"server-verify\": \"\",\n"
            "    \"ca\": null,\n"
            "    \"ca_pem\": null,\n"
            "    \"custom\": \"\"\n"
            "   }\n"
            "  }\n"
            " ]\n"
            "}");
  Config empty;
  // String() indents by four spaces, and an absent tunnel list is written as null.
  EXPECT_EQ(empty.String(), "{\n    \"user\": \"\",\n    \"group\": \"\",\n    \"tunnels\": null\n}");
}

// The hand-off text must read back into the same record, whatever bytes the
// PEM texts and pass phrases hold.
TEST(EncodeConfig, RoundTripsThroughDecoder) {
  Config config;
  Tunnel t;
  // The pair puts & in a file name, a line feed in PEM text, tab, carriage return and DEL in the
  // fourth field, and a quote, a backslash and a non-ASCII letter in the pass phrase.
  CertKeyPair pair{"c&.pem", "k.pem", "-----BEGIN X-----\nAB\n", "\t\r\x7f", "p\"ass\\ ü"};
  t.Listen.Certs = std::vector<CertKeyPair>{pair};
  t.Connect.CADatas = std::vector<CertItem>{{"ca.pem", "x"}};
  t.Connect.Timeout = -3;
  config.Tunnels = std::vector<Tunnel>{t};
  Config back;
  ASSERT_TRUE(DecodeConfig(EncodeConfig(config, " "), back).ok());
  // Comparing the two encoded texts checks every field at once.
  EXPECT_EQ(EncodeConfig(back, " "), EncodeConfig(config, " "));
  EXPECT_EQ(back.Tunnels->at(0).Listen.Certs->at(0).Passphrase, "p\"ass\\ ü");
  // Invalid UTF-8 becomes U+FFFD rather than an unreadable hand-off file.
  config.User = "\xff";
  // For the invalid byte only a successful decode is asserted.
  EXPECT_TRUE(DecodeConfig(EncodeConfig(config, " "), back).ok());
}

}  // namespace
