// The test session's directory and settings file.
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "loader.h"
#include "services/tempdirectories.h"
#include "window/session.h"
#include "window/winsys.h"

namespace host::win {
namespace {

// The session's directory in the temporary directory ($TMPDIR), removed
// however the program ends (services/tempdirectories.h).
std::string MakeSessionDirectory() {
  std::error_code failed;
  const std::filesystem::path base = std::filesystem::temp_directory_path(failed);
  if (failed)
    throw std::runtime_error("cannot make a window session directory: no temporary directory (" +
                             failed.message() + ")");
  std::string dir = MakeTempDirectory((base / "morvwin-XXXXXX").string());
  if (dir.empty())
    throw std::runtime_error("cannot make a window session directory in " + base.string() + ": " +
                             std::strerror(errno));
  return dir;
}

}  // namespace

Session::Session(const std::string &settings) {
  oldCwd_ = std::filesystem::current_path().string();
  dir_ = MakeSessionDirectory();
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
  ForgetTempDirectory(dir_);
}

}  // namespace host::win
