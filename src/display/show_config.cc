#include <string>

#include "config/config.h"
#include "display/color_json.h"
#include "display/display.h"
#include "display/display_record.h"
#include "display/plain_json.h"
#include "front/console.h"
#include "front/options.h"
#include "front/status.h"

namespace {

// The display does not depend on the console's size, so output redirected
// to a file looks the same as on screen.
constexpr int kDisplayWidth = 120;

}  // namespace

void showConfig() {
  const bool mono = programOptions.mono;
  const std::string& path = configFilePath;

  // Read the file again rather than showing globalConfig: only what the user
  // wrote is shown, never certificate or key contents.
  Result<std::string> text = ReadWholeFile(path);
  CheckError(text.error, true, 3, mono, "Failed to read configuration file: %s.", {path});
  Result<std::string> json = PreprocessJson(text.value, path);
  if (json.error) OutputError(true, 3, mono, "Failed to preprocess configuration file: %s.", {path});
  _Config record;
  if (DecodeConfig(json.value, record))
    OutputError(true, 3, mono, "Failed to parse configuration file: %s.", {path});

  PrepareForDisplay(record, programOptions.passphrase);

  // Encoding into memory cannot fail, so there is no fallback form.
  const std::string encoded = EncodeConfig(record, "    ");
  if (mono) {
    WriteOut("Configuration file: " + path + "\n");
    WriteOut(PlainJSON(encoded, kDisplayWidth));
  } else {
    WriteOut("\033[1;1mConfiguration file: \033[0m\033[38;5;19m" + path + "\033[0m\n");
    WriteOut(ColorJSON(encoded, "", kDisplayWidth));
  }
}
