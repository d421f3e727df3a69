// What the end-to-end tests of compiled systems share: a full and a user
// installation of a copy of the build's product directory (setup-install,
// the external differentiator a copying command), made once per test
// program in a temporary directory with a cache directory of its own, and
// the shell commands and files they run and read.
#ifndef TESTS_COMPILED_INSTALLATION_H
#define TESTS_COMPILED_INSTALLATION_H

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace compiledtest {

std::string Quote(const std::string &text);  // for /bin/sh
std::string ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::string &text);

struct Result {
  int status = -1;
  std::string out, err;
};
// Runs a shell command in dir; its status, standard output and error.
Result Shell(const std::string &dir, const std::string &command);

struct Installation {
  std::string base, product, work, cache;  // product and user directories, the cache
  bool ready = false;
  std::string problem;  // why not, when not ready
};
// Makes the installations from the product directory with the program
// setup-install and points XDG_CACHE_HOME at the cache.
Installation MakeInstallation(const std::string &productDir, const std::string &setupInstall);
// Removes it, unless COMPILED_E2E_KEEP is set.
void RemoveInstallation(const Installation &installation);

// The installation of this test program (PRODUCT_DIR and SETUP_INSTALL),
// made by InstalledTest's suite once for all its cases.
Installation &TheInstallation();

// A test case that runs in the working directory of the program's user
// installation, with the host's services installed and the settings read
// afresh; every module it locked is unlocked at its end.
class InstalledTest : public testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

 private:
  std::filesystem::path saved_;
};

}  // namespace compiledtest

#endif
