// morvhost run as a user runs it, in a child process, for the driver's
// process tests: where its output goes and who reads it, which signals it
// gets and when, and what it left.
#ifndef TESTS_HOST_DRIVERRUN_H
#define TESTS_HOST_DRIVERRUN_H

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <string>
#include <utility>
#include <vector>

namespace driverrun {

extern const std::string kHost, kModules, kExamples, kFixtureCurve, kHelpFile;

// Where the child's standard output goes.
enum class Output {
  Pipe,        // a pipe the test reads
  Gone,        // a pipe whose reader goes away after afterLines lines
  Stalled,     // a pipe whose reader stops reading after afterLines lines; the
               // signals once the pipe is full
  SlowReader,  // as Stalled, and the reader reads again after the signals
  File,        // the file outFile
  DevFull,     // /dev/full: every write fails (ENOSPC)
  Closed,      // no descriptor 1 at all
};

struct Launch {
  explicit Launch(std::vector<std::string> arguments) : args(std::move(arguments)) {}
  std::vector<std::string> args;      // after the program name
  std::vector<std::string> env;       // NAME=VALUE added to the child's
  std::string cwd;                    // the child's working directory, when not ""
  int signal = 0;                     // sent once stdout holds afterLines lines
  size_t afterLines = 1;
  std::string marker;                 // a FIFO: the signal once a line comes through it
  int secondSignal = 0;               // sent once the first has been taken
  bool toOtherThread = false;         // the signals go to a thread other than the main one
  Output output = Output::Pipe;
  std::string outFile;                // Output::File; the signal once it holds afterBytes
  off_t afterBytes = 0;
  int pipeSize = 0;                   // the output pipe's capacity in bytes, when not 0
  rlim_t fileSize = RLIM_INFINITY;    // the child's file-size limit in bytes (ulimit -f)
  rlim_t descriptors = 0;             // the child's descriptor limit (ulimit -n), when not 0
};

struct Outcome {
  int status = 0;          // as waitpid gives it
  std::string head;        // the first 4 KB of standard output
  std::string out, err;    // the last 64 KB of each
  size_t outLines = 0;
  long maxRssKb = 0;
  bool marked = false;     // a line came through the marker

  bool ExitedWith(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
  bool KilledBy(int sig) const { return WIFSIGNALED(status) && WTERMSIG(status) == sig; }
  std::string Describe() const;
};

Outcome RunDriver(const Launch &launch);

// A scratch directory for the files of a test and the TMPDIR of its
// children, in which the driver makes its temporary directories.
class DriverProcess : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes a file in the scratch directory; its path.
  std::string Write(const std::string &name, const std::string &text);
  // Runs the driver with the scratch TMPDIR.
  Outcome Run(Launch launch);
  // What the driver left in its TMPDIR (nothing, however it ended).
  std::vector<std::string> LeftBehind() const;

  std::string dir_, tmp_;
};

}  // namespace driverrun

#endif
