#include "config/password.h"

// Placeholder until the prompt lands.
Result<std::string> GetPassword(const std::string&, int) {
  Result<std::string> r;
  r.error = Error("Interrupted");
  return r;
}
