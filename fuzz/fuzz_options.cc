// Fuzzes the option parser with arbitrary argument lists: the input is split
// at NUL bytes into arguments after the program name. Beyond memory safety it
// checks the parser's promises: it stops only with exit code 0 or 2 and then
// always says why, and a run that goes on carries no message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "front/options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args{"valtorin"};
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  if (!current.empty()) args.push_back(current);

  ParsedOptions parsed = ParseOptions(args);
  if (parsed.stop) {
    if (parsed.exit_code != 0 && parsed.exit_code != 2) abort();
    if (parsed.stderr_text.empty()) abort();
  } else {
    if (parsed.exit_code != 0 || !parsed.stderr_text.empty()) abort();
    (void)ModesConflict(parsed.options);
  }
  return 0;
}
