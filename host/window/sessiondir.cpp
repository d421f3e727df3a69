// The test session's directory and settings file.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "loader.h"
#include "window/session.h"
#include "window/winsys.h"

namespace host::win {

Session::Session(const std::string &settings) {
  std::string pattern = (std::filesystem::temp_directory_path() / "morvwin-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    std::perror("cannot make a temporary directory");
    std::abort();
  }
  dir_ = pattern;
  oldCwd_ = std::filesystem::current_path().string();
  const char *home = getenv("HOME");
  oldHome_ = home ? home : "";
  setenv("HOME", dir_.c_str(), 1);
  if (chdir(dir_.c_str()) != 0) std::abort();
  {
    std::ofstream out(dir_ + "/.morvaldrc", std::ios::binary | std::ios::trunc);
    out << settings;
  }
  ReloadSettings();
  ForgetToolkitMessages();
  InstallWindowServices();
  ResetWindowSystem();
}

Session::~Session() {
  ResetWindowSystem();
  LibraryUnlockAll();
  ReloadSettings();
  if (chdir(oldCwd_.c_str()) != 0) std::abort();
  setenv("HOME", oldHome_.c_str(), 1);
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

}  // namespace host::win
