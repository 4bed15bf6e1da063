/*
 * Tests PrepareForDisplay, which readies a _Config for showing. Unless asked to show them, it
 * masks pass phrases. In each tunnel it turns absent certificate and CA lists into empty ones but
 * never creates an absent tunnel list. OneTunnel builds the one-tunnel record that the masking
 * tests share.
 */
#include "display/display_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

_Config OneTunnel(const std::string& listenPhrase, const std::string& connectPhrase) {
  _Tunnel tunnel;
  // The same phrase goes to the listen pair and the connect pair, so masking is checked on both
  // sides.
  tunnel.Listen.Certs.emplace({_CertKeyPair{"l.pem", "l.key", listenPhrase}});
  tunnel.Connect.Certs.emplace({_CertKeyPair{"c.pem", "c.key", connectPhrase}});
  _Config config;
  config.Tunnels.emplace({tunnel});
  return config;
}

TEST(PrepareForDisplay, MasksEachByteOfNonBlankPassPhrases) {
  struct Case {
    const char* name;
    std::string phrase, shown;
  } const cases[] = {
      {"blank stays", "   ", "   "},
      {"empty stays", "", ""},
      {"white space of any kind stays", "\t\n\xC2\xA0", "\t\n\xC2\xA0"},
      // The mask counts the untrimmed phrase.
      {"surrounding spaces counted", " ab  ", "*****"},
      {"one star per byte", "p\xC3\xA4ss", "*****"},
  };
  for (const Case& c : cases) {
    _Config config = OneTunnel(c.phrase, c.phrase);
    PrepareForDisplay(config, false);
    const _Tunnel& t = config.Tunnels->front();
    EXPECT_EQ(t.Listen.Certs->front().Passphrase, c.shown) << c.name;
    EXPECT_EQ(t.Connect.Certs->front().Passphrase, c.shown) << c.name;
  }
}

TEST(PrepareForDisplay, ShowPassphrasesLeavesThemAsRead) {
  _Config config = OneTunnel("secret", " x ");
  PrepareForDisplay(config, true);
  EXPECT_EQ(config.Tunnels->front().Listen.Certs->front().Passphrase, "secret");
  EXPECT_EQ(config.Tunnels->front().Connect.Certs->front().Passphrase, " x ");
}

TEST(PrepareForDisplay, AbsentCertAndCaListsBecomeEmptyButTunnelsStayAbsent) {
  _Config config;
  // Two default tunnels. The second gets a CA list, to show that an existing list comes through
  // unchanged.
  config.Tunnels.emplace(2);
  (*config.Tunnels)[1].Listen.CACerts = std::vector<std::string>{"ca.pem"};
  PrepareForDisplay(config, false);
  for (const _Tunnel& t : *config.Tunnels) {
    ASSERT_TRUE(t.Listen.Certs && t.Connect.Certs && t.Listen.CACerts && t.Connect.CACerts);
    EXPECT_TRUE(t.Listen.Certs->empty() && t.Connect.Certs->empty() && t.Connect.CACerts->empty());
  }
  EXPECT_TRUE(config.Tunnels->front().Listen.CACerts->empty());
  EXPECT_EQ((*config.Tunnels)[1].Listen.CACerts->size(), 1u);

  _Config none;
  // With no tunnel list there is nothing to fill, and no list is created.
  PrepareForDisplay(none, false);
  EXPECT_FALSE(none.Tunnels.has_value());
}

}  // namespace
