// Fuzzes the relaxed-JSON preprocessor and its line checker. The input is
// split at NUL bytes: the first part is the configuration text, the next
// three become the files a.json, sub/b.json and sub/c.json of a private
// temporary directory, so that include lines ("%a.json", "%sub/b.json",
// "%../a.json", "%c.json" from inside sub/) reach real files, cycles and
// nesting included. The joined text must be one line.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/preprocess.h"

namespace {

// Never destroyed, so that the exit handler that removes it can still read it.
const std::string& WorkDir() {
  static const std::string* dir = [] {
    char pattern[] = "/tmp/vfuzz-pp-XXXXXX";
    if (mkdtemp(pattern) == nullptr) abort();
    std::string made = pattern;
    if (mkdir((made + "/sub").c_str(), 0700) != 0) abort();
    std::atexit([] { std::filesystem::remove_all(WorkDir()); });
    return new std::string(made);
  }();
  return *dir;
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0 && parts.size() < 4) {
      parts.emplace_back();
    } else {
      parts.back().push_back(static_cast<char>(data[i]));
    }
  }
  parts.resize(4);

  const std::string& dir = WorkDir();
  WriteFile(dir + "/a.json", parts[1]);
  WriteFile(dir + "/sub/b.json", parts[2]);
  WriteFile(dir + "/sub/c.json", parts[3]);

  Result<std::string> joined = PreprocessJson(parts[0], dir + "/main.json");
  if (joined.error) {
    if (!joined.value.empty()) abort();  // no partial output on error
  } else if (joined.value.find('\n') != std::string::npos) {
    abort();
  }
  return 0;
}
