// The test session's directory (an owned directory of common/lifecycle.h)
// and settings file.
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "lifecycle.h"
#include "loader.h"
#include "window/session.h"
#include "window/winsys.h"

namespace host::win {

Session::Session(const std::string &settings)
    : dir_(morv::TemporaryDirectory() + "/morvwin-XXXXXX") {
  if (Dir().empty()) {
    const int failure = errno;
    throw std::runtime_error("cannot make a window session directory in " +
                             morv::TemporaryDirectory() + ": " + std::strerror(failure));
  }
  oldCwd_ = std::filesystem::current_path().string();
  const char *home = getenv("HOME");
  oldHome_ = home ? home : "";
  setenv("HOME", Dir().c_str(), 1);
  if (chdir(Dir().c_str()) != 0) std::abort();
  {
    std::ofstream out(Dir() + "/.morvaldrc", std::ios::binary | std::ios::trunc);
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
}

}  // namespace host::win
