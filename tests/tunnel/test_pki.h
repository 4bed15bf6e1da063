// A throw-away PKI for the TLS tests, made by tests/data/tls/make_pki.sh
// (which lists the files).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <vector>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

class TestPki {
 public:
  static const TestPki& Get() {
    static TestPki* pki = new TestPki();
    return *pki;
  }
  // The whole text of `name` in the PKI directory; empty when missing.
  std::string Read(const std::string& name) const {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool Has(const std::string& name) const { return access((dir_ + "/" + name).c_str(), R_OK) == 0; }

 private:
  // Kept beside the test binary so that the one-test-per-process runs of
  // ctest share it; made again once a day, well within its 30-day validity.
  // Made in a scratch directory and renamed into place, so concurrent test
  // processes never see half of it.
  TestPki() {
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string base = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string("/tmp/x");
    base = base.substr(0, base.rfind('/'));
    dir_ = base + "/test-pki";
    struct stat st;
    struct stat script;
    const std::string script_path = std::string(VALTORIN_TEST_DATA) + "/tls/make_pki.sh";
    if (stat((dir_ + "/done").c_str(), &st) == 0 && time(nullptr) - st.st_mtime < 86400 &&
        (stat(script_path.c_str(), &script) != 0 || script.st_mtime <= st.st_mtime))
      return;
    std::string scratch = base + "/test-pki.XXXXXX";
    if (mkdtemp(scratch.data()) == nullptr) return;
    const std::string cmd = std::string("sh '") + VALTORIN_TEST_DATA + "/tls/make_pki.sh' '" +
                            scratch + "' && touch '" + scratch + "/done'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "the test PKI could not be made";
    const std::string old = dir_ + ".old." + std::to_string(getpid());
    (void)rename(dir_.c_str(), old.c_str());
    if (rename(scratch.c_str(), dir_.c_str()) != 0) old_dirs_.push_back(scratch);
    old_dirs_.push_back(old);
    for (const std::string& d : old_dirs_) (void)std::system(("rm -rf '" + d + "'").c_str());
  }
  std::vector<std::string> old_dirs_;
  std::string dir_;
};
