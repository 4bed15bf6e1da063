// Fuzzes the two JSON renderers of the configuration display and their
// string helpers with arbitrary text, widths and indents, including widths
// too small for any wrapping, where the helpers must neither fail nor loop.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "display/color_json.h"
#include "display/escape_text.h"
#include "display/plain_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // Widths and indents within what a console and a line of text can be.
  const int width = in.ConsumeIntegralInRange<int>(-16, 512);
  const int indent = in.ConsumeIntegralInRange<int>(0, 1024);
  const std::string keyColor = in.ConsumeRandomLengthString(16);
  const std::string suffix = in.ConsumeRandomLengthString(8);
  const std::string text = in.ConsumeRemainingBytesAsString();

  const std::string decoded = decodeEscapeText(text);
  if (decoded.size() > text.size()) abort();  // decoding only ever shrinks
  const std::string wrapped = multiLines(text, indent, width, suffix);
  if (width == 0 && wrapped != text) abort();

  (void)PlainJSON(text, width);
  (void)ColorJSON(text, keyColor, width);
  // The display's own width, which every real call uses.
  (void)PlainJSON(text, 120);
  (void)ColorJSON(text, "", 120);
  return 0;
}
