// Fuzzes the custom TLS settings language: any text is parsed, and whatever
// parses is installed into fresh server and client contexts, as the tunnel
// set-up does. Parsed values must stay within the language's tables.
#include <openssl/ssl.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/openssl_ptr.h"
#include "tunnel/custom.h"

namespace {

void CheckVersion(const std::optional<uint16_t>& version) {
  if (version && (*version < 0x0300 || *version > 0x0304)) abort();
}

void Install(const CustomSettings& settings, bool server) {
  SslCtxPtr ctx(SSL_CTX_new(server ? TLS_server_method() : TLS_client_method()));
  if (!ctx) abort();
  (void)InstallCustom(ctx.get(), settings, server);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CustomSettings settings;
  const bool failed = static_cast<bool>(applyCustom(text, settings));
  CheckVersion(settings.minVersion);
  CheckVersion(settings.maxVersion);
  if (settings.cipherSuites) {
    for (uint16_t id : *settings.cipherSuites) {
      bool known = false;
      for (const auto& [name, known_id] : cipherSuiteNames) known = known || known_id == id;
      if (!known) abort();
    }
  }
  if (!failed) {
    Install(settings, true);
    Install(settings, false);
  }
  return 0;
}
