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

#include "childrenleft.h"
#include "driverrun.h"
#include "elfdamage.h"

namespace {

using namespace driverrun;

const std::string kEndCurve = ENDCURVE_MODULE;

// A curve of 10^6 points on the unit circle, as CSV.
const std::string kLongCurve =
    "state x\nparam a\nrhs x = x^2 + a^2 - 1\nstart x=0.6 a=0.8\nfree a\nmaxstep 0.25\n"
    "points 1000000\n";

class DriverEnd;

// One way of ending the driver.  A row names what it runs (a function of
// the test that writes the files it needs and gives the driver's
// arguments), how it is ended and how the driver must end; every row is
// checked for what the driver left.
struct Row {
  const char *name;
  std::vector<std::string> (DriverEnd::*command)(const Row &row);
  std::vector<std::string> env = {};  // ENDCURVE_... of tests/fixtures/endings.h
  std::string script = "";            // Compile: what the compile command runs
  int signal = 0;                     // sent at the marker (or once a stalled reader's pipe is full)
  bool toOtherThread = false;
  Output output = Output::Pipe;
  int exitStatus = -1;                // the ending expected: an exit status,
  int bySignal = 0;                   // or a signal
  const char *said = "";              // on standard error
  bool csv = false;                   // standard output is CSV rows
  const char *printed = "";           // on standard output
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

  // The commands of the rows (public: the table names them).
 public:
  // A curve of 10^6 points with endcurve, as CSV.
  std::vector<std::string> LongRun(const Row &) {
    return {"run", "--csv", kEndCurve, Write("long.sys", kLongCurve)};
  }
  std::vector<std::string> Load(const Row &) { return {"load", kEndCurve}; }
  // Copies of flowfold damaged in one place (elfdamage.h).
  std::vector<std::string> LoadZeroed(const Row &) {
    return {"load", Write("damaged.so", elfdamage::WithTheMappedHalfZeroed(Flowfold()))};
  }
  std::vector<std::string> LoadFaulting(const Row &) {
    return {"load", Write("damaged.so", elfdamage::WithARelocationOutside(Flowfold()))};
  }
  std::vector<std::string> LoadOverlapping(const Row &) {
    return {"load", Write("damaged.so", elfdamage::WithOverlappingSegments(Flowfold()))};
  }
  std::vector<std::string> LoadInitialiserOutside(const Row &) {
    return {"load", Write("damaged.so", elfdamage::WithCodeOutside(Flowfold(), DT_INIT))};
  }
  std::vector<std::string> LoadEntryNameOutside(const Row &) {
    return {"load", Write("damaged.so", elfdamage::WithASymbolNameOutside(Flowfold(), "_MorvInit"))};
  }
  std::vector<std::string> LoadFinaliserOutside(const Row &) {
    return {"load", Write("damaged.so", elfdamage::WithCodeOutside(Flowfold(), DT_FINI))};
  }
  std::vector<std::string> RunFinaliserOutside(const Row &) {
    return {"run", Write("damaged.so", elfdamage::WithCodeOutside(Flowfold(), DT_FINI)),
            kExamples + "/cusp.sys"};
  }
  // flowfold calling atan, which it imports, by the name "Xtan".
  std::vector<std::string> RunImportUndefined(const Row &) {
    return {"run", Write("damaged.so", elfdamage::WithAnImportRenamed(Flowfold(), "atan")),
            kExamples + "/cusp.sys"};
  }
  std::vector<std::string> LoadRelaEntries23(const Row &) {
    return {"load", Write("damaged.so", elfdamage::WithDynamicValue(Flowfold(), DT_RELAENT, 23))};
  }
  std::vector<std::string> LoadPltRel(const Row &) {
    return {"load", Write("damaged.so", elfdamage::WithDynamicValue(Flowfold(), DT_PLTREL, DT_REL))};
  }
  // A stand-in installation in the scratch directory whose compile command
  // runs the row's script, and a system that is compiled through it.
  std::vector<std::string> Compile(const Row &row) {
    const std::string compile = Write("compile.sh", row.script);
    Write(".morvaldrc", "[Paths]\nKERNEL=" + dir_ + "/\n\n[Compiler]\nMAKERHS=sh " + compile +
                            "\nBATCH=" + compile + "\n");
    return {"run", kEndCurve, Write("compiled.sys", "compile yes\nderivatives none\n" + kLongCurve)};
  }
  // A system compiled with its Jacobian by the derivative code generator
  // of [Libraries] AUTODIF, a copy of derivgen cut short or damaged; the
  // compile command is never run.
  std::vector<std::string> CompileWithDerivgenCutShort(const Row &) {
    const std::string whole = elfdamage::ReadObject(kModules + "/derivgen.so");
    return CompileWithDerivgen(whole.substr(0, whole.size() / 2));
  }
  std::vector<std::string> CompileWithDerivgenFaulting(const Row &) {
    return CompileWithDerivgen(
        elfdamage::WithCodeOutside(elfdamage::ReadObject(kModules + "/derivgen.so"), DT_INIT));
  }

 protected:
  static std::string Flowfold() { return elfdamage::ReadObject(kModules + "/flowfold.so"); }

  std::vector<std::string> CompileWithDerivgen(const std::string &derivgen) {
    Write(".morvaldrc", "[Paths]\nKERNEL=" + dir_ + "/\n\n[Compiler]\nMAKERHS=sh " +
                            Write("compile.sh", "exit 1\n") + "\nBATCH=" + dir_ +
                            "/compile.sh\n\n[Libraries]\nAUTODIF=" + Write("derivgen.so", derivgen) +
                            "\n");
    return {"run", kEndCurve,
            Write("compiled.sys", "compile yes\nderivatives jacobian\n" + kLongCurve)};
  }

  Launch LaunchOf(const Row &row) {
    Launch launch((this->*row.command)(row));
    launch.cwd = dir_;
    launch.env = row.env;
    launch.env.push_back("ENDCURVE_MARKER=" + marker_);
    launch.env.push_back("XDG_CACHE_HOME=" + dir_ + "/cache");
    launch.marker = UsesMarker(row) ? marker_ : "";
    launch.signal = row.signal;
    launch.toOtherThread = row.toOtherThread;
    launch.output = row.output;
    launch.afterLines = 2;
    if (row.output == Output::Stalled || row.output == Output::SlowReader) launch.pipeSize = 4096;
    return launch;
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

  // Whether the row waits for the fixture's marker: what endcurve or the
  // compile script is asked to do.
  static bool UsesMarker(const Row &row) {
    return row.command == &DriverEnd::Compile ||
           std::any_of(row.env.begin(), row.env.end(),
                       [](const std::string &e) { return e.rfind("ENDCURVE_", 0) == 0; });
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

TEST_F(DriverEnd, EveryWayTheDriverEndsLeavesNothing) {
  const std::vector<std::string> atPoint3 = {"ENDCURVE_POINT=3", "ENDCURVE_HOW=mark"};
  const std::string stays = "sleep 600 &\necho compiling > \"$ENDCURVE_MARKER\"\nwait\n";
  const char *const loadFault = "it faulted while the loader mapped it or ran its initialisers";
  const std::string refused = "morvhost: cannot load module '" + dir_ + "/damaged.so': ";
  const std::string zeroed = refused + "its dynamic section is damaged: it has no DT_SYMTAB";
  const std::string faulted = refused + loadFault;
  const std::string outside =
      refused + "its relocations are damaged: relocation 0 of DT_RELA writes outside the object";
  const std::string lookUpFaulted = "morvhost: cannot look up '_MorvInit' in module '" + dir_ +
                                    "/damaged.so': it faulted while the loader read its symbol tables";
  const std::string unloadFaulted = "morvhost: cannot unload module '" + dir_ +
                                    "/damaged.so': it faulted while the loader ran its finalisers "
                                    "or unmapped it";
  const std::string undefined = refused + "undefined symbol: Xtan";
  const std::string overlapping = refused + "its loadable segments overlap";
  const std::string relaEntries = refused + "its dynamic section is damaged: DT_RELAENT is 23, not 24";
  const std::string pltRel = refused + "its dynamic section is damaged: DT_PLTREL is 17, not DT_RELA";
  const std::string derivgenCut = "morvhost: " + dir_ + "/derivgen.so: it is cut short: ";
  const std::string derivgenFaulted =
      "morvhost: cannot load module '" + dir_ + "/derivgen.so': " + loadFault;
  const Row rows[] = {
      {.name = "SIGTERM mid-run", .command = &DriverEnd::LongRun, .env = atPoint3,
       .signal = SIGTERM, .bySignal = SIGTERM, .csv = true},
      {.name = "Ctrl-C mid-run: it stops after the point", .command = &DriverEnd::LongRun,
       .env = atPoint3, .signal = SIGINT, .bySignal = SIGINT,
       .said = "morvhost: Run stopped by an interrupt after ", .csv = true},
      {.name = "SIGHUP mid-run", .command = &DriverEnd::LongRun, .env = atPoint3,
       .signal = SIGHUP, .bySignal = SIGHUP, .csv = true},
      {.name = "SIGPIPE: the reader goes away", .command = &DriverEnd::LongRun,
       .output = Output::Gone, .bySignal = SIGPIPE},
      {.name = "SIGSEGV raised in a module mid-run", .command = &DriverEnd::LongRun,
       .env = {"ENDCURVE_POINT=3", "ENDCURVE_HOW=segv"}, .bySignal = SIGSEGV, .csv = true},
      {.name = "abort in a module mid-run", .command = &DriverEnd::LongRun,
       .env = {"ENDCURVE_POINT=3", "ENDCURVE_HOW=abort"}, .bySignal = SIGABRT, .csv = true},
      {.name = "memory runs out in a module mid-run", .command = &DriverEnd::LongRun,
       .env = {"ENDCURVE_POINT=3", "ENDCURVE_HOW=oom", "ASAN_OPTIONS=allocator_may_return_null=1"},
       .exitStatus = 1, .said = "morvhost: out of memory: an allocation of ", .csv = true},
      {.name = "a damaged module: its dynamic section zeroed", .command = &DriverEnd::LoadZeroed,
       .exitStatus = 1, .said = zeroed.c_str()},
      {.name = "a relocation outside the module", .command = &DriverEnd::LoadFaulting,
       .exitStatus = 1, .said = outside.c_str()},
      {.name = "a loader fault: an initialiser outside the module",
       .command = &DriverEnd::LoadInitialiserOutside, .exitStatus = 1, .said = faulted.c_str()},
      {.name = "a loader fault while it looks up an entry point: its name outside the strings",
       .command = &DriverEnd::LoadEntryNameOutside, .exitStatus = 1, .said = lookUpFaulted.c_str()},
      {.name = "a loader fault while it unloads: a finaliser outside the module",
       .command = &DriverEnd::LoadFinaliserOutside, .exitStatus = 1, .said = unloadFaulted.c_str(),
       .printed = "entry points called with the host tables: 1\n"},
      {.name = "a finaliser outside the module after a run: the summary is printed",
       .command = &DriverEnd::RunFinaliserOutside, .exitStatus = 1, .said = unloadFaulted.c_str(),
       .printed = "Run finished after "},
      {.name = "a module calling a function that no library defines",
       .command = &DriverEnd::RunImportUndefined, .exitStatus = 1, .said = undefined.c_str()},
      {.name = "overlapping segments", .command = &DriverEnd::LoadOverlapping, .exitStatus = 1,
       .said = overlapping.c_str()},
      {.name = "a damaged dynamic section: DT_RELAENT 23", .command = &DriverEnd::LoadRelaEntries23,
       .exitStatus = 1, .said = relaEntries.c_str()},
      {.name = "a damaged dynamic section: DT_PLTREL naming DT_REL", .command = &DriverEnd::LoadPltRel,
       .exitStatus = 1, .said = pltRel.c_str()},
      {.name = "an initialiser that overflows its stack", .command = &DriverEnd::Load,
       .env = {"ENDCURVE_INIT=overflow"}, .exitStatus = 1, .said = loadFault},
      {.name = "an initialiser that aborts", .command = &DriverEnd::Load,
       .env = {"ENDCURVE_INIT=abort"}, .bySignal = SIGABRT},
      {.name = "SIGTERM during a compile", .command = &DriverEnd::Compile, .script = stays,
       .signal = SIGTERM, .bySignal = SIGTERM},
      {.name = "Ctrl-C during a compile", .command = &DriverEnd::Compile, .script = stays,
       .signal = SIGINT, .bySignal = SIGINT},
      {.name = "SIGTERM to the build's watching thread during a compile",
       .command = &DriverEnd::Compile, .script = stays, .signal = SIGTERM, .toOtherThread = true,
       .bySignal = SIGTERM},
      {.name = "the derivative code generator cut short during a compile",
       .command = &DriverEnd::CompileWithDerivgenCutShort, .exitStatus = 1,
       .said = derivgenCut.c_str()},
      {.name = "the derivative code generator faulting in the loader during a compile",
       .command = &DriverEnd::CompileWithDerivgenFaulting, .exitStatus = 1,
       .said = derivgenFaulted.c_str()},
      {.name = "a compile that leaves a process running", .command = &DriverEnd::Compile,
       .script = "sleep 600 &\necho compiling > \"$ENDCURVE_MARKER\"\nexit 1\n", .exitStatus = 1,
       .said = "morvhost: compiling the system of "},
      {.name = "SIGTERM with a slow reader: the row begun is finished",
       .command = &DriverEnd::LongRun, .signal = SIGTERM, .output = Output::SlowReader,
       .bySignal = SIGTERM, .csv = true},
      {.name = "SIGTERM to a module's thread with a slow reader", .command = &DriverEnd::LongRun,
       .env = {"ENDCURVE_POINT=2", "ENDCURVE_HOW=thread"}, .signal = SIGTERM,
       .toOtherThread = true, .output = Output::SlowReader, .bySignal = SIGTERM, .csv = true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Outcome outcome = Run(LaunchOf(row));
    if (row.bySignal)
      EXPECT_TRUE(outcome.KilledBy(row.bySignal)) << outcome.Describe();
    else
      EXPECT_TRUE(outcome.ExitedWith(row.exitStatus)) << outcome.Describe();
    EXPECT_NE(outcome.err.find(row.said), std::string::npos) << outcome.Describe();
    EXPECT_NE(outcome.out.find(row.printed), std::string::npos) << outcome.Describe();
    EXPECT_EQ(outcome.marked, UsesMarker(row)) << "the fixture did not get where it was asked to";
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
  const Row killed = {.name = "SIGKILL during a compile", .command = &DriverEnd::Compile,
                      .script = "sleep 600 &\necho compiling > \"$ENDCURVE_MARKER\"\nwait\n",
                      .signal = SIGKILL};
  Outcome outcome = Run(LaunchOf(killed));
  ASSERT_TRUE(outcome.KilledBy(SIGKILL)) << outcome.Describe();
  const std::vector<std::string> left = LeftInTheCache();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].rfind("build-", 0), 0u);
  NoChildLeft();  // the compile script and its sleep, killed here

  const Row next = {.name = "a compile that fails", .command = &DriverEnd::Compile, .script = "exit 1\n"};
  Launch launch = LaunchOf(next);
  launch.marker.clear();
  outcome = Run(launch);
  EXPECT_TRUE(outcome.ExitedWith(1)) << outcome.Describe();
  EXPECT_EQ(LeftInTheCache(), std::vector<std::string>{});
}

}  // namespace
