// Fuzzes the decoding of plain JSON text into the configuration records,
// both the full record and the display form. Whatever decodes must survive
// the hand-off unchanged: encoding it and decoding that text into a fresh
// record gives the same encoding again, with either indent the program uses,
// and the daemon's road (the hand-off text through the preprocessor, then
// the decoder) gives back the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/preprocess.h"
#include "config/records.h"
#include "front/handoff.h"

namespace {

template <typename Record>
void CheckRoundTrip(std::string_view json) {
  Record first;
  if (DecodeConfig(json, first)) return;  // refused: only memory safety counts
  for (std::string_view indent : {" ", "    "}) {
    const std::string encoded = EncodeConfig(first, indent);
    Record second;
    if (DecodeConfig(encoded, second)) abort();  // our own output must decode
    if (EncodeConfig(second, indent) != encoded) abort();
  }
}

// The daemon's road: the hand-off text, joined by the preprocessor as the
// daemon reads it, decodes to a record with the same hand-off text.
void CheckHandoff(std::string_view json) {
  Config first;
  if (DecodeConfig(json, first)) return;
  const std::string handoff = HandoffJson(first);
  Result<std::string> joined = PreprocessJson(handoff, "/nonexistent/valtorin-fuzz");
  if (joined.error) abort();
  Config daemon;
  if (DecodeConfig(joined.value, daemon)) abort();
  if (HandoffJson(daemon) != handoff) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view json(reinterpret_cast<const char*>(data), size);
  CheckRoundTrip<Config>(json);
  CheckRoundTrip<_Config>(json);
  CheckHandoff(json);
  return 0;
}
