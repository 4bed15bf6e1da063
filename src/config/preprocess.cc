#include "config/preprocess.h"

// Placeholder until the relaxed syntax lands: plain JSON passes unchanged.
Result<std::string> PreprocessJson(std::string_view text, const std::string&) {
  Result<std::string> result;
  result.value = std::string(text);
  return result;
}

Error checkJsonError(std::string_view, std::string_view, const std::string&, int) { return {}; }
