#include "config/keypair.h"

#include <gtest/gtest.h>

#include "config/legacy_pem.h"
#include "../tunnel/test_pki.h"

namespace {

const TestPki& Pki() { return TestPki::Get(); }

// Every legacy cipher decrypts with the right pass phrase and reports a wrong
// one with exactly the words the loader prompts on.
TEST(X509KeyPair, LegacyEncryptedKeys) {
  const std::string cert = Pki().Read("rsa.pem");
  for (const char* cipher : {"des", "des3", "aes128", "aes192", "aes256"}) {
    SCOPED_TRACE(cipher);
    const std::string file = std::string("rsa_") + cipher + ".key";
    if (!Pki().Has(file)) {
      ADD_FAILURE() << file << " missing (no legacy provider for the openssl command?)";
      continue;
    }
    const std::string key = Pki().Read(file);
    ASSERT_NE(key.find("DEK-Info"), std::string::npos);
    Result<KeyPair> good = X509KeyPair(cert, key, "s3cret");
    ASSERT_TRUE(good.error.ok()) << good.error.text();
    EXPECT_EQ(good.value.chain.size(), 1u);
    EXPECT_TRUE(good.value.key);

    // A wrong key leaves valid-looking padding about once in 256 tries, so
    // three wrong phrases must all fail and at least one by padding.
    int padding_failures = 0;
    for (const char* wrong : {"", "s3cret ", "wrong"}) {
      Result<KeyPair> bad = X509KeyPair(cert, key, wrong);
      EXPECT_FALSE(bad.error.ok());
      padding_failures += bad.error.text() == kDecryptionPasswordIncorrect;
    }
    EXPECT_GE(padding_failures, 1);
  }
}

// Broken encryption headers fail with texts of their own, never with the
// wrong-pass-phrase words that would make the loader prompt.
TEST(X509KeyPair, MalformedEncryptionHeaders) {
  const std::string cert = Pki().Read("rsa.pem");
  const std::string key = Pki().Read("rsa_aes128.key");
  const size_t dek = key.find("DEK-Info: ");
  const size_t eol = key.find('\n', dek);
  auto with_dek = [&](const std::string& value) {
    return key.substr(0, dek) + "DEK-Info: " + value + key.substr(eol);
  };
  const std::string iv = key.substr(key.find(',', dek) + 1, eol - key.find(',', dek) - 1);
  const std::string cases[] = {
      with_dek("AES-128-CBC"),                        // no IV at all
      with_dek("AES-999-CBC," + iv),                  // unknown cipher
      with_dek("AES-128-CBC,ZZ" + iv.substr(2)),      // IV not hexadecimal
      with_dek("AES-128-CBC," + iv.substr(2)),        // IV one byte short
      with_dek("DES-EDE3-CBC," + iv),                 // IV of the wrong block size
      "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC," + iv +
          "\n\nAAAA\n-----END RSA PRIVATE KEY-----\n",  // body not whole blocks
  };
  for (const std::string& text : cases) {
    Result<KeyPair> r = X509KeyPair(cert, text, "s3cret");
    EXPECT_FALSE(r.error.ok()) << text;
    EXPECT_NE(r.error.text(), kDecryptionPasswordIncorrect) << text;
    EXPECT_EQ(r.error.text().find("decryption password incorrect"), std::string::npos);
  }
}

TEST(X509KeyPair, PlainKeysAndChains) {
  // PKCS #8, PKCS #1 and SEC 1 keys; text before the block is skipped.
  EXPECT_TRUE(X509KeyPair(Pki().Read("rsa.pem"), Pki().Read("rsa_pkcs8.key"), "").error.ok());
  EXPECT_TRUE(X509KeyPair(Pki().Read("rsa.pem"), "note\n" + Pki().Read("rsa.key"), "").error.ok());
  Result<KeyPair> chain = X509KeyPair(Pki().Read("leafint_chain.pem"), Pki().Read("leafint.key"), "");
  ASSERT_TRUE(chain.error.ok()) << chain.error.text();
  EXPECT_EQ(chain.value.chain.size(), 2u);

  const std::string params =
      "-----BEGIN EC PARAMETERS-----\nBggqhkjOPQMBBw==\n-----END EC PARAMETERS-----\n";
  struct Bad {
    std::string cert, key, why;
  } bad[] = {
      {Pki().Read("client.pem"), params + Pki().Read("client.key"), "first block not a key"},
      {Pki().Read("client.pem"), "no pem here", "no key block"},
      {Pki().Read("server.pem"), Pki().Read("client.key"), "key of another certificate"},
      {Pki().Read("client.key"), Pki().Read("client.key"), "no certificate block"},
      {"", Pki().Read("client.key"), "empty certificate text"},
  };
  for (const Bad& b : bad) EXPECT_FALSE(X509KeyPair(b.cert, b.key, "").error.ok()) << b.why;
}

TEST(DecodePem, SkipsMalformedBlocksAndKeepsHeaders) {
  const std::string text =
      "junk -----BEGIN X-----\n"                            // not at a line start
      "-----BEGIN A-----\nQUJD\n-----END B-----\n"          // END does not match
      "-----BEGIN A-----\nName: v1\nOther: x:y\n\nQUJD\n-----END A-----\n"
      "-----BEGIN C-----\nQQ==\n-----END C-----\n";
  std::vector<PemBlock> blocks = DecodeAllPem(text);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].type, "A");
  EXPECT_EQ(blocks[0].bytes, "ABC");
  ASSERT_NE(blocks[0].Header("Other"), nullptr);
  EXPECT_EQ(*blocks[0].Header("Other"), "x:y");
  EXPECT_EQ(blocks[1].bytes, "A");
}

}  // namespace
