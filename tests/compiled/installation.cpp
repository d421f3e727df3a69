// The installations and shell commands of the end-to-end tests.
#include "installation.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "loader.h"
#include "services/support.h"
#include "toolkit.h"

namespace compiledtest {

namespace fs = std::filesystem;

// Wraps text in single quotes for /bin/sh; each embedded quote closes the quoted run, adds an
// escaped quote and reopens it, so it's becomes 'it'\''s'.
std::string Quote(const std::string &text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Reads the whole file in binary; a missing or unreadable file yields an empty string.
std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

Result Shell(const std::string &dir, const std::string &command) {
  static int count = 0;
  // The name joins the process id and a per-process counter, so test processes running at once,
  // and successive calls in one process, never share an error file.
  const std::string errPath = fs::temp_directory_path() / ("compiled-e2e-" + std::to_string(getpid()) +
                                                           "-" + std::to_string(++count) + ".err");
  // The subshell lets the redirection of standard error cover the whole command, while standard
  // output comes back through the pipe.
  std::string full = "cd " + Quote(dir) + " && (" + command + ") 2>" + Quote(errPath);
  Result r;
  FILE *pipe = popen(full.c_str(), "r");
  // When popen fails, the result keeps status -1 and empty output.
  if (!pipe) return r;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.out.append(buffer, n);
  int status = pclose(pipe);
  // A command ended by a signal reports status -1.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = ReadFile(errPath);
  std::remove(errPath.c_str());
  return r;
}

namespace {

// The directories of an installation in base.
Installation Directories(const std::string &base) {
  Installation in;
  in.base = base;
  in.product = base + "/product";
  in.work = base + "/work";
  in.cache = base + "/cache";
  return in;
}

}  // namespace

Installation MakeInstallation(const std::string &productDir, const std::string &setupInstall) {
  std::string pattern = std::string(kInstallationStem) + "XXXXXX";
  // mkdtemp replaces the six X characters in place, so pattern becomes the new directory's path.
  if (!mkdtemp(pattern.data())) {
    Installation none;
    none.problem = "no temporary directory";
    return none;
  }
  Installation in = Directories(pattern);
  fs::create_directories(in.work);
  fs::copy(productDir, in.product, fs::copy_options::recursive);
  const std::string tuning = " --tuning " + Quote("EXTDIFF=cp %s %s");
  Result full = Shell(in.product, "SHELL=/bin/sh " + Quote(setupInstall) + " --full" + tuning);
  Result user = Shell(in.work, Quote(setupInstall) + " --user --kernel " + Quote(in.product) + tuning);
  // On failure in.ready stays false but base is set, so the caller can still remove the directory;
  // the output of both runs is kept as the problem.
  if (full.status != 0 || user.status != 0) {
    in.problem = "the installations failed:\n" + full.out + full.err + user.out + user.err;
    return in;
  }
  in.ready = true;
  return in;
}

Installation InstallationAt(const std::string &base) {
  Installation in = Directories(base);
  // An installation counts as ready only when the user settings file and the product's CompRhs
  // exist; an empty base is never ready.
  in.ready = !base.empty() && fs::exists(in.work + "/.morvaldrc") && fs::exists(in.product + "/CompRhs");
  if (!in.ready) in.problem = "no installation in '" + base + "'";
  return in;
}

void RemoveInstallation(const Installation &installation) {
  std::error_code ignored;
  if (!installation.base.empty() && !std::getenv("COMPILED_E2E_KEEP"))
    fs::remove_all(installation.base, ignored);
}

Installation &TheInstallation() {
  // One installation serves every suite of the process through this reference.
  static Installation installation;
  return installation;
}

void SetUpInstallation() {
  Installation &in = TheInstallation();
  // A later suite in the same program reuses an installation that is already ready.
  if (in.ready) return;
  if (const char *file = std::getenv("COMPILED_INSTALLATION")) {
    std::string base = ReadFile(file);
    while (!base.empty() && base.back() == '\n') base.pop_back();
    in = InstallationAt(base);
    // Marked shared so that TearDownInstallation leaves it for the fixture to remove.
    in.shared = true;
    if (!in.ready) in.problem += " (named by " + std::string(file) + ", the file of ctest's fixture)";
  } else {
    in = MakeInstallation(PRODUCT_DIR, SETUP_INSTALL);
  }
  if (in.ready) setenv("XDG_CACHE_HOME", in.cache.c_str(), 1);
}

void TearDownInstallation() {
  Installation &in = TheInstallation();
  // Resetting to a default lets a later SetUpInstallation find or make one again.
  if (!in.shared) RemoveInstallation(in);
  in = Installation{};
}

void InstalledTest::SetUpTestSuite() {
  SetUpInstallation();
  host::InstallSupportServices();
}

void InstalledTest::TearDownTestSuite() { TearDownInstallation(); }

void InstalledTest::SetUp() {
  // When no installation is ready, this fatal assertion ends the case before its body, with the
  // reason.
  ASSERT_TRUE(TheInstallation().ready) << TheInstallation().problem;
  saved_ = fs::current_path();
  fs::current_path(TheInstallation().work);
  hostsupport::ForgetSettings();
}

void InstalledTest::TearDown() {
  // Unlocks the modules the case locked before the working directory is restored.
  LibraryUnlockAll();
  fs::current_path(saved_);
  hostsupport::ForgetSettings();
}

}  // namespace compiledtest
