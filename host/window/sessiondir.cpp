// The test session's directory (an owned directory of common/lifecycle.h)
// and settings file.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "lifecycle.h"
#include "loader.h"
#include "wholefile.h"
#include "window/session.h"
#include "window/winsys.h"

namespace host::win {

namespace {

// The directory of a new session, made after those that sessions ended
// without their clean-ups left (common/lifecycle.h) are removed.
std::string SessionPattern() {
  morv::RemoveAbandonedDirectories(morv::TemporaryDirectory(), "morvwin-");
  return morv::TemporaryDirectory() + "/morvwin-XXXXXX";
}

// Writes a new file; errno when it fails.
int WriteNewFile(const std::string &path, const std::string &text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  const int failure = morv::WriteAt(fd, text.data(), text.size(), 0) ? 0 : errno;
  return close(fd) != 0 && failure == 0 ? errno : failure;
}

}  // namespace

Session::Session(const std::string &settings) : dir_(SessionPattern()) {
  const std::string why = Start(settings);
  if (!why.empty()) throw std::runtime_error(why);
}

Session::Session(const std::string &settings, std::string *why) : dir_(SessionPattern()) {
  *why = Start(settings);
}

std::string Session::Start(const std::string &settings) {
  if (Dir().empty())
    return "cannot make a window session directory in " + morv::TemporaryDirectory() + ": " +
           std::strerror(errno);
  // Read by the settings functions, which tell no reason when they cannot.
  const std::string file = Dir() + "/.morvaldrc";
  if (const int failure = WriteNewFile(file, settings))
    return "cannot write the window session's settings file " + file + ": " + std::strerror(failure);
  oldCwd_ = std::filesystem::current_path().string();
  const char *home = getenv("HOME");
  oldHome_ = home ? home : "";
  setenv("HOME", Dir().c_str(), 1);
  if (chdir(Dir().c_str()) != 0) std::abort();
  started_ = true;
  ReloadSettings();
  ForgetToolkitMessages();
  InstallWindowServices();
  ResetWindowSystem();
  return "";
}

Session::~Session() {
  if (!started_) return;
  ResetWindowSystem();
  LibraryUnlockAll();
  ReloadSettings();
  if (chdir(oldCwd_.c_str()) != 0) std::abort();
  setenv("HOME", oldHome_.c_str(), 1);
}

}  // namespace host::win
