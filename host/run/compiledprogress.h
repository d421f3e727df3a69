// What a build of a compiled system tells while it runs: a request's note,
// a note before a large build, and the steps of a build that takes more than
// a few seconds, through the function SetBuildProgress gave
// (compiledsystem.h).
#ifndef HOST_RUN_COMPILEDPROGRESS_H
#define HOST_RUN_COMPILEDPROGRESS_H

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace host {

// Tells text through the progress function, when there is one and text is
// not empty.
void Tell(const std::string &text);

// "1.5 MB", "12 MB".
std::string Megabytes(double bytes);

// "order 1", "orders 1-3".
std::string Orders(int orders);

// Tells the steps of a build in dir that runs for more than a few seconds,
// while one lives, from a thread of its own that only reads the build
// directory; the signals stay with the thread that runs the build.
class BuildWatch {
 public:
  BuildWatch(const std::string &dir, const std::string &name, int orders);
  ~BuildWatch();
  BuildWatch(const BuildWatch &) = delete;
  BuildWatch &operator=(const BuildWatch &) = delete;

 private:
  void Watch();

  std::string dir_, name_;
  int orders_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
};

}  // namespace host

#endif
