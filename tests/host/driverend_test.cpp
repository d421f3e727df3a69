// Every way the driver can be ended, one row each: a signal from outside
// (SIGTERM, Ctrl-C, SIGHUP, a reader that goes away), a fault, an abort or
// memory that runs out inside a module mid-run, a module that fails while
// it is loaded, a signal while a system compiles or while a slow reader
// holds the output.  For each the driver must end as the row says, and
// leave nothing: no directory in TMPDIR, no build directory in the cache,
// no process, and output that ends at a row's end.
//
// The fixture module "endcurve" ends on demand and tells the test through a
// marker FIFO that it is where the test wants it (tests/fixtures/endings.h);
// so does the compile script of a stand-in installation.  Rows are meant to
// be added.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driverrun.h"

namespace {

using namespace driverrun;

const std::string kEndCurve = ENDCURVE_MODULE;

// A curve of 10^6 points on the unit circle, as CSV.
const std::string kLongCurve =
    "state x\nparam a\nrhs x = x^2 + a^2 - 1\nstart x=0.6 a=0.8\nfree a\nmaxstep 0.25\n"
    "points 1000000\n";

// What a row runs.
enum class Command {
  LongRun,   // run --csv endcurve.so on kLongCurve
  Load,      // load endcurve.so
  LoadDamaged,  // load a copy of flowfold whose second half is zeroed
  Compile,   // run endcurve.so on a system compiled by the stand-in installation
};

struct Row {
  const char *name;
  Command command;
  std::vector<std::string> env;  // ENDCURVE_... of tests/fixtures/endings.h
  std::string compileScript;     // Command::Compile: what the compile command runs
  int signal = 0;                // sent at the marker (or once a stalled reader's pipe is full)
  bool toOtherThread = false;
  Output output = Output::Pipe;
  int exitStatus = -1;           // the ending expected: an exit status,
  int bySignal = 0;              // or a signal
  const char *said = "";         // on standard error
  bool csv = false;              // standard output is CSV rows
};

class DriverEnd : public DriverProcess {
 protected:
  void SetUp() override {
    DriverProcess::SetUp();
    // This process becomes the parent of whatever the driver leaves running
    // when it ends, so that NoChildLeft sees it (a test's check, not a
    // subreaper of the product).
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    marker_ = dir_ + "/marker";
    ASSERT_EQ(mkfifo(marker_.c_str(), 0600), 0);
  }

  Launch LaunchOf(const Row &row) {
    std::vector<std::string> args;
    switch (row.command) {
      case Command::LongRun: args = {"run", "--csv", kEndCurve, Write("long.sys", kLongCurve)}; break;
      case Command::Load: args = {"load", kEndCurve}; break;
      case Command::LoadDamaged: args = {"load", Damaged()}; break;
      case Command::Compile: args = {"run", kEndCurve, CompiledSystem(row.compileScript)}; break;
    }
    Launch launch(args);
    launch.cwd = dir_;
    launch.env = row.env;
    launch.env.push_back("ENDCURVE_MARKER=" + marker_);
    launch.env.push_back("XDG_CACHE_HOME=" + dir_ + "/cache");
    launch.marker = marker_;
    launch.signal = row.signal;
    launch.toOtherThread = row.toOtherThread;
    launch.output = row.output;
    launch.afterLines = 2;
    if (row.output == Output::Stalled || row.output == Output::SlowReader) launch.pipeSize = 4096;
    return launch;
  }

  // A copy of a module whose second half is zeroed, as blocks lost in a
  // crash leave it: it faults inside the dynamic loader.
  std::string Damaged() {
    std::ifstream in(kModules + "/flowfold.so", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::fill(text.begin() + static_cast<std::ptrdiff_t>(text.size() / 2), text.end(), '\0');
    return Write("damaged.so", text);
  }

  // A stand-in installation in the scratch directory whose compile command
  // runs `script`, and a system file that is compiled through it.
  std::string CompiledSystem(const std::string &script) {
    const std::string compile = Write("compile.sh", script);
    Write(".morvaldrc", "[Paths]\nKERNEL=" + dir_ + "/\n\n[Compiler]\nMAKERHS=sh " + compile +
                            "\nBATCH=" + compile + "\n");
    return Write("compiled.sys", "compile yes\nderivatives none\n" + kLongCurve);
  }

  // What the cache holds besides its stamps file: nothing, however the
  // driver ended (no entry is built here).
  std::vector<std::string> LeftInTheCache() const {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto &entry : std::filesystem::directory_iterator(dir_ + "/cache/morvald", ignored))
      if (entry.path().filename() != "stamps") names.push_back(entry.path().filename().string());
    return names;
  }

  // Whether no process is left that the driver started: none was passed on
  // to this process when the driver ended.  What is left is killed, so that
  // the next row starts clean.
  static bool NoChildLeft() {
    siginfo_t info {};
    if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD) return true;
    for (bool killed = true; killed;) {  // orphans of those killed come to this process in turn
      killed = false;
      std::ifstream children("/proc/self/task/" + std::to_string(getpid()) + "/children");
      for (pid_t child; children >> child; killed = true) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
      }
    }
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    return false;
  }

  std::string marker_;
};

// The output ends at a row's end, and as CSV every row has the header's
// fields.
void ExpectWholeRows(const Outcome &outcome, bool csv) {
  if (outcome.out.empty()) return;
  ASSERT_EQ(outcome.out.back(), '\n') << outcome.Describe();
  if (!csv) return;
  const size_t fields = std::count(outcome.head.begin(), outcome.head.begin() + outcome.head.find('\n'), ',');
  // The tail kept may begin inside a row: from its first line feed on.
  for (size_t at = outcome.out.find('\n') + 1; at < outcome.out.size();) {
    const size_t end = outcome.out.find('\n', at);
    ASSERT_EQ(std::count(outcome.out.begin() + at, outcome.out.begin() + end, ','), fields)
        << outcome.out.substr(at, end - at);
    at = end + 1;
  }
}

const char *const kNoOutput = "";

TEST_F(DriverEnd, EveryWayTheDriverEndsLeavesNothing) {
  const std::string stays = "sleep 600 &\necho compiling > \"$ENDCURVE_MARKER\"\nwait\n";
  const Row rows[] = {
      {"SIGTERM mid-run", Command::LongRun, {"ENDCURVE_POINT=3", "ENDCURVE_HOW=mark"}, "", SIGTERM,
       false, Output::Pipe, -1, SIGTERM, kNoOutput, true},
      {"Ctrl-C mid-run: stops after the point", Command::LongRun,
       {"ENDCURVE_POINT=3", "ENDCURVE_HOW=mark"}, "", SIGINT, false, Output::Pipe, -1, SIGINT,
       "morvhost: Run stopped by an interrupt after ", true},
      {"SIGHUP mid-run", Command::LongRun, {"ENDCURVE_POINT=3", "ENDCURVE_HOW=mark"}, "", SIGHUP,
       false, Output::Pipe, -1, SIGHUP, kNoOutput, true},
      {"SIGPIPE: the reader goes away", Command::LongRun, {}, "", 0, false, Output::Gone, -1,
       SIGPIPE, kNoOutput, false},
      {"SIGSEGV raised in a module mid-run", Command::LongRun,
       {"ENDCURVE_POINT=3", "ENDCURVE_HOW=segv"}, "", 0, false, Output::Pipe, -1, SIGSEGV,
       kNoOutput, true},
      {"abort in a module mid-run", Command::LongRun, {"ENDCURVE_POINT=3", "ENDCURVE_HOW=abort"},
       "", 0, false, Output::Pipe, -1, SIGABRT, kNoOutput, true},
      {"memory runs out in a module mid-run", Command::LongRun,
       {"ENDCURVE_POINT=3", "ENDCURVE_HOW=oom", "ASAN_OPTIONS=allocator_may_return_null=1"}, "", 0,
       false, Output::Pipe, 1, 0, "morvhost: out of memory: an allocation of ", true},
      {"a loader fault: a damaged module", Command::LoadDamaged, {}, "", 0, false, Output::Pipe, 1,
       0, "it faulted while the loader mapped it or ran its initialisers", false},
      {"an initialiser that overflows its stack", Command::Load, {"ENDCURVE_INIT=overflow"}, "", 0,
       false, Output::Pipe, 1, 0, "it faulted while the loader mapped it or ran its initialisers",
       false},
      {"an initialiser that aborts", Command::Load, {"ENDCURVE_INIT=abort"}, "", 0, false,
       Output::Pipe, -1, SIGABRT, kNoOutput, false},
      {"SIGTERM during a compile", Command::Compile, {}, stays, SIGTERM, false, Output::Pipe, -1,
       SIGTERM, kNoOutput, false},
      {"Ctrl-C during a compile", Command::Compile, {}, stays, SIGINT, false, Output::Pipe, -1,
       SIGINT, kNoOutput, false},
      {"SIGTERM to the build's watching thread during a compile", Command::Compile, {}, stays,
       SIGTERM, true, Output::Pipe, -1, SIGTERM, kNoOutput, false},
      {"a compile that leaves a process running", Command::Compile, {},
       "sleep 600 &\necho compiling > \"$ENDCURVE_MARKER\"\nexit 1\n", 0, false, Output::Pipe, 1,
       0, "morvhost: compiling the system of ", false},
      {"SIGTERM with a slow reader: the row begun is finished", Command::LongRun, {}, "", SIGTERM,
       false, Output::SlowReader, -1, SIGTERM, kNoOutput, true},
      {"SIGTERM to a module's thread with a slow reader", Command::LongRun,
       {"ENDCURVE_POINT=2", "ENDCURVE_HOW=thread"}, "", SIGTERM, true, Output::SlowReader, -1,
       SIGTERM, kNoOutput, true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Launch launch = LaunchOf(row);
    const bool usesMarker = row.command == Command::Compile ||
                            std::any_of(row.env.begin(), row.env.end(), [](const std::string &e) {
                              return e.rfind("ENDCURVE_", 0) == 0;
                            });
    if (!usesMarker) launch.marker.clear();
    Outcome outcome = Run(launch);
    if (row.bySignal)
      EXPECT_TRUE(outcome.KilledBy(row.bySignal)) << outcome.Describe();
    else
      EXPECT_TRUE(outcome.ExitedWith(row.exitStatus)) << outcome.Describe();
    EXPECT_NE(outcome.err.find(row.said), std::string::npos) << outcome.Describe();
    EXPECT_EQ(outcome.marked, usesMarker) << "the fixture did not get where it was asked to";
    EXPECT_EQ(LeftBehind(), std::vector<std::string>{});
    EXPECT_EQ(LeftInTheCache(), std::vector<std::string>{});
    EXPECT_TRUE(NoChildLeft());
    ExpectWholeRows(outcome, row.csv);
  }
}

// SIGKILL cannot be handled: a run killed while it compiles leaves its
// build directory in the cache.  The next run that builds removes it (no
// living process holds its lock) before it builds.
TEST_F(DriverEnd, ABuildAKilledRunLeftIsRemovedByTheNextBuild) {
  Row killed = {"SIGKILL during a compile", Command::Compile, {},
                "sleep 600 &\necho compiling > \"$ENDCURVE_MARKER\"\nwait\n", SIGKILL};
  Outcome outcome = Run(LaunchOf(killed));
  ASSERT_TRUE(outcome.KilledBy(SIGKILL)) << outcome.Describe();
  const std::vector<std::string> left = LeftInTheCache();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].rfind("build-", 0), 0u);
  NoChildLeft();  // the compile script and its sleep, killed here

  Row next = {"a compile that fails", Command::Compile, {}, "exit 1\n"};
  Launch launch = LaunchOf(next);
  launch.marker.clear();
  outcome = Run(launch);
  EXPECT_TRUE(outcome.ExitedWith(1)) << outcome.Describe();
  EXPECT_EQ(LeftInTheCache(), std::vector<std::string>{});
}

}  // namespace
