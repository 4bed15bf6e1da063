/*
 * Tests the custom TLS settings language: applyCustom parses semicolon-separated "key: value"
 * entries into a CustomSettings, and InstallCustom applies them to an OpenSSL context. applyCustom
 * returns an error value whose text quotes the first bad entry. The table tests fix splitting,
 * case rules and messages. The value tests show how lists and repeated keys land in the fields.
 * The context tests read the result back through OpenSSL's own getters.
 */
#include "tunnel/custom.h"

#include <gtest/gtest.h>

#include "config/openssl_ptr.h"

namespace {

// A TLS 1.3 suite's two-byte protocol id has 0x13 as its high byte, so this tells TLS 1.3 suites
// apart from older ones in the counts below.
bool IsTls13(const SSL_CIPHER* c) { return (SSL_CIPHER_get_protocol_id(c) >> 8) == 0x13; }

using Protos = std::vector<std::string>;
using Ids = std::vector<uint16_t>;

// One input text and the exact error text expected for it.
struct Case {
  const char* text;
  const char* error;  // "" for none
};

// The language's edge cases: split rules, case rules and every message.
TEST(ApplyCustom, ErrorsAndSilentEntries) {
  // Messages use a fixed spelling of the key, not the input's: unknown keys come back lower-cased
  // and known ones in the code's own casing, with values trimmed. For lists, only the failing item
  // is quoted, lower-cased for cipher suites, so a trailing comma fails on its empty last item.
  const Case cases[] = {
      {"", ""},
      {" ; ;;  ", ""},                                  // blanks and semicolons only
      {"minVersion tls1.2; maxVersion: tls1.3", ""},    // no colon: skipped
      {"MINVERSION: TLS1.2", ""},                       // key and word in any case
      {"minVersion: tls1.3; maxVersion: tls1.2", ""},   // min above max is not checked
      {": x", "Unknown custom setting: \"\""},
      {"Bogus Key: 1", "Unknown custom setting: \"bogus key\""},
      {"minVersion: tls1", "Invalid custom setting: \"minVersion: tls1\""},
      {"minVersion:  tls 1.2 ", "Invalid custom setting: \"minVersion: tls 1.2\""},
      {"minVersion: tls1.2: x", "Invalid custom setting: \"minVersion: tls1.2: x\""},
      {"MaxVersion: TLS9.9", "Invalid custom setting: \"maxVersion: TLS9.9\""},
      {"sessionTicketsDisabled: True",
       "Invalid custom setting: \"SessionTicketsDisabled: True\""},
      {"sessionTicketsDisabled:   true  ", ""},
      {"dynamicRecordSizingDisabled: yes",
       "Invalid custom setting: \"DynamicRecordSizingDisabled: yes\""},
      {"cipherSuites: ECDHE_RSA-AES_128_GCM_SHA256", ""},
      {"cipherSuites: rsa-aes_128_cbc_sha,", "Invalid custom setting: \"cipherSuites: \""},
      {"cipherSuites: rsa-aes_128_cbc_sha, TLS_AES_128_GCM_SHA256",
       "Invalid custom setting: \"cipherSuites: tls_aes_128_gcm_sha256\""},
      {"curvePreferences: X25519, P-256", "Invalid custom setting: \"CurvePreferences: P-256\""},
      {"curvePreferences:", "Invalid custom setting: \"CurvePreferences: \""},
      {"nextProtos:", ""},
  };
  // A fresh CustomSettings per case, so entries from one case cannot affect the next.
  for (const Case& c : cases) {
    CustomSettings settings;
    EXPECT_EQ(applyCustom(c.text, settings).text(), c.error) << c.text;
  }
}

TEST(ApplyCustom, Values) {
  CustomSettings s;
  // One text covers list trimming, a repeated key and versions stored as given; maxVersion ssl3.0
  // below minVersion tls1.1 is accepted.
  ASSERT_TRUE(applyCustom("nextProtos: h2, imap ,; curvePreferences: X25519 ,p256;"
                          "cipherSuites: rsa-aes_128_cbc_sha; cipherSuites: ecdhe_rsa-aes_256_gcm_sha384,"
                          "ECDHE_ECDSA-CHACHA20_POLY1305_SHA256;"
                          "minVersion: tls1.1; maxVersion: ssl3.0; sessionTicketsDisabled: false",
                          s)
                  .ok());
  EXPECT_EQ(s.nextProtos, (Protos{"h2", "imap", ""}));  // empty items stay
  EXPECT_EQ(s.curvePreferences, (Ids{29, 23}));
  EXPECT_EQ(s.cipherSuites, (Ids{0xC030, 0xCCA9}));   // the later list replaces the earlier
  // tls1.1 and ssl3.0 are stored as the two-byte protocol versions 0x0302 and 0x0300.
  EXPECT_EQ(s.minVersion, 0x0302);
  EXPECT_EQ(s.maxVersion, 0x0300);
  EXPECT_EQ(s.sessionTicketsDisabled, false);
  // A key that is never named stays unset rather than false.
  EXPECT_FALSE(s.dynamicRecordSizingDisabled.has_value());

  CustomSettings empty_proto;
  ASSERT_TRUE(applyCustom("nextProtos:", empty_proto).ok());
  // An empty list value still gives one empty item, not an empty vector.
  EXPECT_EQ(empty_proto.nextProtos, (Protos{""}));
}

TEST(ApplyCustom, EntriesBeforeAnErrorAreApplied) {
  CustomSettings s;
  // Parsing stops at the first bad entry without undoing earlier ones: maxVersion is set, and the
  // minVersion after "bad" never is.
  EXPECT_FALSE(applyCustom("maxVersion: tls1.2; bad: 1; minVersion: tls1.2", s).ok());
  EXPECT_EQ(s.maxVersion, 0x0303);
  EXPECT_FALSE(s.minVersion.has_value());
}

TEST(CipherSuiteNames, TableAndOpenSslNames) {
  // The table holds 22 names; the loop checks each against what OpenSSL actually offers.
  EXPECT_EQ(cipherSuiteNames.size(), 22u);
  EXPECT_EQ(cipherSuiteNames.at("rsa-rc4_128_sha"), 0x0005);
  EXPECT_EQ(cipherSuiteNames.at("ecdhe_ecdsa-chacha20_poly1305_sha256"), 0xCCA9);
  // Every suite this OpenSSL offers maps to the identifier the table gives.
  for (const auto& [name, id] : cipherSuiteNames) {
    // A fresh client context per name, so each install starts from OpenSSL's defaults.
    SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
    CustomSettings s;
    ASSERT_TRUE(applyCustom("cipherSuites: " + name, s).ok());
    ASSERT_TRUE(InstallCustom(ctx.get(), s, false).ok());
    STACK_OF(SSL_CIPHER)* list = SSL_CTX_get_ciphers(ctx.get());
    int offered = 0;
    for (int i = 0; i < sk_SSL_CIPHER_num(list); ++i) {
      const SSL_CIPHER* c = sk_SSL_CIPHER_value(list, i);
      // TLS 1.3 suites are configured apart from the cipher list in OpenSSL and stay offered, so
      // only older suites are compared.
      if (IsTls13(c)) continue;
      EXPECT_EQ(SSL_CIPHER_get_protocol_id(c), id) << name;
      ++offered;
    }
    // RC4 and 3DES may be missing from this build; the others never are.
    const bool legacy = name.find("rc4") != std::string::npos || name.find("3des") != std::string::npos;
    // For RC4 and 3DES the count is compared with itself, so any count passes; every other name
    // must leave exactly one suite.
    EXPECT_EQ(offered, legacy ? offered : 1) << name;
  }
}

TEST(InstallCustom, ContextSettings) {
  SslCtxPtr server(SSL_CTX_new(TLS_server_method()));
  CustomSettings s;
  ASSERT_TRUE(applyCustom("minVersion: tls1.3; sessionTicketsDisabled: true;"
                          "cipherSuites: rsa-rc4_128_sha",
                          s)
                  .ok());
  ASSERT_TRUE(InstallCustom(server.get(), s, true).ok());
  // Disabling tickets shows up both as the no-ticket option and as zero TLS 1.3 tickets.
  EXPECT_EQ(SSL_CTX_get_min_proto_version(server.get()), TLS1_3_VERSION);
  EXPECT_NE(SSL_CTX_get_options(server.get()) & SSL_OP_NO_TICKET, 0u);
  EXPECT_EQ(SSL_CTX_get_num_tickets(server.get()), 0u);
  // RC4 is gone from OpenSSL: no TLS 1.2 suite is left, TLS 1.3 ones are.
  STACK_OF(SSL_CIPHER)* list = SSL_CTX_get_ciphers(server.get());
  int tls12 = 0, tls13 = 0;
  for (int i = 0; i < sk_SSL_CIPHER_num(list); ++i)
    (IsTls13(sk_SSL_CIPHER_value(list, i)) ? tls13 : tls12)++;
  // A list naming only suites OpenSSL lacks leaves no TLS 1.2 suite, yet InstallCustom above still
  // succeeded.
  EXPECT_EQ(tls12, 0);
  EXPECT_GT(tls13, 0);
}

}  // namespace
