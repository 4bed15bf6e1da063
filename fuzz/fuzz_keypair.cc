// Fuzzes key-pair building from PEM text, legacy encrypted keys included.
// Input layout (FuzzedDataProvider strings end at a backslash that is not
// doubled): pass phrase, "\|", certificate text, "\|", key text to the end.
// A wrong pass phrase must stay distinguishable: the "decryption password
// incorrect" text is reserved for keys that carry a DEK-Info header.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/keypair.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string passphrase = in.ConsumeRandomLengthString(64);
  const std::string cert = in.ConsumeRandomLengthString(size);
  const std::string key = in.ConsumeRemainingBytesAsString();

  Result<KeyPair> pair = X509KeyPair(cert, key, passphrase);
  if (pair.error) {
    if (pair.error.text() == kDecryptionPasswordIncorrect &&
        key.find("DEK-Info") == std::string::npos) {
      abort();
    }
  } else if (pair.value.chain.empty() || !pair.value.key) {
    abort();
  }
  return 0;
}
