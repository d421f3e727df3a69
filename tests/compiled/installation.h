// What the end-to-end tests of compiled systems share: a full and a user
// installation of a copy of the build's product directory (setup-install,
// the external differentiator a copying command) in a temporary directory
// with a cache directory of its own, and the shell commands and files they
// run and read.  Under ctest one installation serves every test program
// and every case, each a process of its own that may run at the same time
// as the others: ctest's fixture (compiled_installation, the program of
// fixture.cpp) makes it before them and removes it after them, and writes
// its directory into the file that COMPILED_INSTALLATION names.  A test
// program run without that variable makes its own.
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

// Where MakeInstallation makes its directory (followed by six characters).
inline constexpr char kInstallationStem[] = "/tmp/compiled-e2e-";

struct Installation {
  std::string base, product, work, cache;  // product and user directories, the cache
  bool ready = false;
  bool shared = false;  // ctest's fixture made it (this program does not remove it)
  std::string problem;  // why not, when not ready
};
// Makes the installations from the product directory with the program
// setup-install in a new temporary directory.
Installation MakeInstallation(const std::string &productDir, const std::string &setupInstall);
// Removes it, unless COMPILED_E2E_KEEP is set.
void RemoveInstallation(const Installation &installation);
// The installation in the directory base (made by MakeInstallation).
Installation InstallationAt(const std::string &base);

// The installation of this test program: the shared one when
// COMPILED_INSTALLATION names its file, else one made from PRODUCT_DIR
// with SETUP_INSTALL.  SetUpInstallation finds or makes it (once) and
// points XDG_CACHE_HOME at its cache; TearDownInstallation removes the one
// it made.
Installation &TheInstallation();
void SetUpInstallation();
void TearDownInstallation();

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
