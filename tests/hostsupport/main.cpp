// The test driver: a main of our own (the toolkit's library brings one
// too), the toolkit's message hook, and the working directory.
#include <ncbi.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "testenv.h"

namespace {

// The log lives in a function-local static, so it exists before the first message arrives whatever
// order globals start in; the hook, Shown and ForgetShown all share it.
std::vector<std::string> &Log() {
  static std::vector<std::string> log;
  return log;
}

// Each toolkit message is recorded instead of shown, with a null text stored as an empty string,
// so tests can compare exactly which messages appeared and in what order.
MsgAnswer LIBCALLBACK CaptureMessage(MsgKey, ErrSev, const char *, const char *message) {
  Log().push_back(message ? message : "");
  return ANS_OK;
}

}  // namespace

const std::vector<std::string> &Shown() { return Log(); }
void ForgetShown() { Log().clear(); }
// Freeing the toolkit's config structure makes the next settings read load the file again, which
// tests rely on after rewriting it.
void ReloadSettings() { Nlm_FreeConfigStruct(); }

// Reads the whole file byte for byte; a file that cannot be opened gives an empty string.
std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Each WorkDir gives a test a fresh directory that is both HOME and the working directory, holding
// the given text as .morvaldrc. It then drops the loaded settings and the captured messages, so
// nothing carries over from an earlier test. If either step fails, the process aborts.
WorkDir::WorkDir(const std::string &settings) {
  std::string pattern = std::filesystem::temp_directory_path() / "hostsupport-XXXXXX";
  if (!mkdtemp(pattern.data())) std::abort();
  path_ = pattern;
  oldCwd_ = std::filesystem::current_path();
  const char *home = getenv("HOME");
  oldHome_ = home ? home : "";
  setenv("HOME", path_.c_str(), 1);
  if (chdir(path_.c_str()) != 0) std::abort();
  WriteFile(path_ + "/.morvaldrc", settings);
  ReloadSettings();
  ForgetShown();
}

// Settings are dropped first, so nothing read from this directory stays loaded. The old directory
// is restored before the temporary one is removed; an unset HOME comes back as an empty one.
WorkDir::~WorkDir() {
  ReloadSettings();
  if (chdir(oldCwd_.c_str()) != 0) std::abort();
  setenv("HOME", oldHome_.c_str(), 1);
  std::filesystem::remove_all(path_);
}

int main(int argc, char **argv) {
  // The hook is set before any test runs, so every message from any test reaches the log.
  Nlm_SetMessageHook(CaptureMessage);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
