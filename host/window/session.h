// A test session for programs that load modules through the host's loader:
// a fresh temporary directory that is the current directory and HOME while
// the session lives, holding the .morvaldrc given (its [Libraries] keys name
// the modules that LibraryLock loads).  The window system is installed and
// reset; at the end every module is released and the window system reset.
// The directory, in the temporary directory (common/lifecycle.h), is
// removed at the end, and also when the program ends before it: it is an
// owned directory of lifecycle.h, which every ending removes; those that
// sessions killed by SIGKILL left (morvwin-*, of this user, whose lock no
// living process holds) are removed when a session starts.  A session that
// cannot make its directory or write its settings file throws
// std::runtime_error, naming the reason.
#ifndef HOST_WINDOW_SESSION_H
#define HOST_WINDOW_SESSION_H

#include <string>
#include <vector>

#include "lifecycle.h"

namespace host::win {

class Session {
 public:
  explicit Session(const std::string &settings);
  // The same without an exception, for a command whose session may fail
  // to start (too few descriptors left, a full disk): *why, "" once the
  // session has started, says why it did not; the object then only
  // removes its directory.
  Session(const std::string &settings, std::string *why);
  ~Session();
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  const std::string &Dir() const { return dir_.Path(); }

 private:
  // Starts the session in its directory: "" or why it cannot.
  std::string Start(const std::string &settings);

  morv::OwnedDirectory dir_;
  std::string oldCwd_, oldHome_;
  bool started_ = false;
};

// The toolkit's message boxes (loader and settings messages) since the last
// ForgetToolkitMessages; captured once CaptureToolkitMessages ran (the test
// main of morv_host_window_testmain does it).
void CaptureToolkitMessages();
const std::vector<std::string> &ToolkitMessages();
void ForgetToolkitMessages();

// Makes the toolkit read the settings file again.
void ReloadSettings();

}  // namespace host::win

#endif
