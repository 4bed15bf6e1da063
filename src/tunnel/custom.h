// The custom TLS settings language of a tunnel side ("custom" texts):
// entries "key: value" separated by ";", keys in any case. `applyCustom`
// parses a text into a CustomSettings record (no OpenSSL involved);
// `InstallCustom` writes such a record into an SSL_CTX of either side.
// `cipherSuiteNames` is a constant table; everything here is safe to call
// from any thread on objects the caller owns.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "front/error.h"

// What a settings text may set; an empty optional was not set by the text.
struct CustomSettings {
  std::optional<uint16_t> maxVersion;                    // 0x0300 .. 0x0304
  std::optional<uint16_t> minVersion;
  std::optional<std::vector<std::string>> nextProtos;    // ALPN, preference order
  std::optional<std::vector<uint16_t>> cipherSuites;     // IANA ids; a set
  std::optional<std::vector<uint16_t>> curvePreferences; // IANA group ids, in order
  std::optional<bool> sessionTicketsDisabled;
  std::optional<bool> dynamicRecordSizingDisabled;
};

// Lower-case suite name -> IANA id: the 22 TLS 1.2-and-earlier suites the
// language accepts.
extern const std::map<std::string, uint16_t, std::less<>> cipherSuiteNames;

// Applies the entries of `text` in order to `settings`. On error (the
// returned text is the user-facing message) the entries before the bad one
// have been applied and the rest are not looked at.
Error applyCustom(std::string_view text, CustomSettings& settings);

// Writes `settings` into `ctx`, a server context when `server` is set. Fails
// only when OpenSSL refuses a setting outright (e.g. a group it lacks).
Error InstallCustom(SSL_CTX* ctx, const CustomSettings& settings, bool server);
