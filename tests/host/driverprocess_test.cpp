// morvhost as a user runs it, each command in a child process: hostile files
// are refused with a message and exit status 1 (never a crash, a hang or
// exit 0); long runs stream and stop cleanly on Ctrl-C; SIGTERM ends them
// at once; nothing stays behind in TMPDIR; memory does
// not grow with the number of points; and only the commands that draw load
// the picture library.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "driverrun.h"
#include "elfdamage.h"
#include "helpset.h"

namespace {

using namespace driverrun;

// The texts are built by appending (g++ 12 warns falsely on a literal
// joined to a temporary string).
std::string Names(const char *stem, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += ' ';
    text += stem;
    text += std::to_string(i);
  }
  return text;
}

// A map of n states, each x_i -> a x_i + b x_{i+1}^2.
std::string BigMap(int n, const std::string &extra) {
  std::string text = "map\nstate";
  text += Names("x", n);
  text += "\nparam a b\n";
  for (int i = 0; i < n; ++i) {
    const std::string x = std::to_string(i), next = std::to_string((i + 1) % n);
    text += "rhs x";
    text += x;
    text += " = a*x";
    text += x;
    text += " + b*x";
    text += next;
    text += "^2\n";
  }
  text += "start a=0.5 b=0.1\nfree a b\n";
  text += extra;
  return text;
}

// 64 heat equations (the most components a file may name) on 10^6
// intervals (the most it may ask for).
std::string BigIntegration() {
  std::string text = "state";
  text += Names("u", 64);
  text += "\n";
  for (int i = 0; i < 64; ++i) {
    std::string u = "u";
    u += std::to_string(i);
    for (const char *item : {"rhs ", "bc0 ", "bc1 "}) {
      text += item;
      text += u;
      text += " = ";
      text += u;
      text += item[0] == 'r' ? "_xx\n" : "\n";
    }
  }
  text += "mesh uniform 0 1 1000000\ninterval 1\nstep 0.001\n";
  return text;
}

const std::string kLogistic = "orbit map\nstate x\nparam r\nrhs x = r*x*(1-x)\nstart x=0.25 r=2\n";
const std::string kCobweb =
    "map\nstate x\nparam r\nrhs x = r*x - r*x^2\nstart x=0.3 r=3.2\nfree r\n";

struct Hostile {
  const char *name;
  const char *command;
  std::string module;  // a module path, or "" for the file itself
  std::function<std::string()> file;
  const char *expected;
};

// Each hostile file: a message naming the fault and exit status 1.
TEST_F(DriverProcess, HostileFilesAreRefusedWithAMessage) {
  const Hostile cases[] = {
      {"2,000-state map, flip curve", "run", kModules + "/mapflip.so",
       [] { return BigMap(2000, ""); },
       "the bialternate product of the test FlipNS (1999000 x 1999000)"},
      {"2,000-state map, fold curve, pair test off", "run", kModules + "/mapfold.so",
       [] { return BigMap(2000, "tests 1 1 0 1\n"); },
       "the third derivatives of 2000 state variables and 2 parameters"},
      {"32,767-state map", "run", kModules + "/mapflip.so", [] { return BigMap(32767, ""); },
       "the computation would need"},
      {"64 components on 10^6 intervals, implicit", "integrate", kModules + "/pdeimplicit.so",
       BigIntegration,
       "an integration of 64 component(s) on 1000001 mesh points with pdeimplicit needs"},
      {"window with 10^6 iterates of 1000 points", "window", kModules + "/cobwebwin.so",
       [] { return kCobweb + "iterate 1000000\npoints 1000\n"; },
       "the window would apply the map 1000000000 times ('iterate' times 'points'), more than "
       "the 100000000 it computes"},
      {"window storing 10^6 points of 32,767 states", "window", kModules + "/cobwebwin.so",
       [] { return BigMap(32767, "points 1000000\n"); }, "the stored iterates"},
      {"orbit to tend past a blow-up", "orbit", kModules + "/daeorbit.so",
       [] { return std::string("orbit dae\nstate y\nrhs y = y^2\nstart y=1\ntend 2\n"); },
       "The orbit used up its 1000 points ('points' line) at t = 0.999"},
      {"dae orbit with tend before t0", "orbit", kModules + "/daeorbit.so",
       [] { return std::string("orbit dae\nstate y\nrhs y = -y\nstart y=1\nt0 1\ntend 0.5\n"); },
       "the end time tend 0.5 lies before the start time t0 1"},
      {"delay orbit with tend before t0", "orbit", kModules + "/delayorbit.so",
       [] {
         return std::string(
             "orbit delay\nstate x\ndelayed xd = x(t-1)\nrhs x = -xd\nhistory t=-1 x=1\n"
             "history t=0 x=1\nnmesh 11\ntend -2\n");
       },
       "the end time tend -2 lies before the start time t0 0"},
      {"superposition 0", "orbit", kModules + "/maporbit.so",
       [] { return kLogistic + "superposition 0\n"; },
       "expected a whole number from 1 to 1000000 for 'superposition'"},
      {"a NUL byte in a name", "run", kFixtureCurve,
       [] { return std::string("state x\0y\nparam a\n", 18); },
       "case.txt:1: 'x\\x00y' is not a name\n"},
      // Each appended user function takes one more free parameter than the
      // curve's own, in every curve module.
      {"fixture curve, one user function, one free parameter", "run", kFixtureCurve,
       [] { return std::string("state x\nparam a b\nrhs x = x^2 + a^2 - 1\nuser g = b\nfree a\n"); },
       "case.txt: the 'free' line names 1 free parameter, but a curve of type 'equilibrium "
       "(fixture)' needs 2: 1 of its own and one more for each user function (1 'user' line)"},
      {"fold of equilibria, one user function, two free parameters", "run",
       kModules + "/flowfold.so",
       [] {
         return std::string(
             "state x y\nparam a b\nrhs x = a - x^2\nrhs y = b - y\nuser g = a - b\n"
             "start x=1 y=1 a=1 b=1\nfree a b\n");
       },
       "case.txt: the 'free' line names 2 free parameters, but a curve of type 'fold of "
       "equilibria' needs 3: 2 of its own and one more for each user function (1 'user' line)"},
      {"generalized Hopf, two free parameters", "run", kModules + "/hopfdegen.so",
       [] {
         return std::string(
             "state x y\nparam a b c\nrhs x = a*x - y\nrhs y = x + b*y\nfree a b\n");
       },
       "case.txt: the 'free' line names 2 free parameters, but a curve of type 'generalized "
       "Hopf' needs 3\n"},
      {"flip of a map, two user functions, two free parameters", "run", kModules + "/mapflip.so",
       [] {
         return std::string(
             "map\nstate x\nparam a b\nrhs x = a - x^2 + b\nuser g = a\nuser h = b\nfree a b\n");
       },
       "case.txt: the 'free' line names 2 free parameters, but a curve of type 'flip of map "
       "fixed points' needs 4: 2 of its own and one more for each user function (2 'user' "
       "lines)"},
      {"fold of a map, one free parameter", "run", kModules + "/mapfold.so",
       [] { return std::string("map\nstate x\nparam a b\nrhs x = a - x^2 + b\nfree a\n"); },
       "case.txt: the 'free' line names 1 free parameter, but a curve of type 'fold of map "
       "fixed points' needs 2\n"},
  };
  for (const Hostile &c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = Write("case.txt", c.file());
    Outcome outcome = Run(Launch({c.command, c.module, file}));
    EXPECT_TRUE(outcome.ExitedWith(1)) << outcome.Describe();
    EXPECT_NE((outcome.out + outcome.err).find(c.expected), std::string::npos)
        << outcome.Describe();
    EXPECT_EQ(LeftBehind(), std::vector<std::string>{});
  }
}

// The time a message names after "t = ", or NaN.
double TimeIn(const std::string &text, const std::string &before) {
  const size_t at = text.find(before + "t = ");
  return at == std::string::npos ? std::nan("") : std::atof(text.c_str() + at + before.size() + 4);
}

// The first field of the last line of a CSV text: a point's index; the
// second: its time.
std::vector<std::string> LastRow(const std::string &csv) {
  const size_t start = csv.rfind('\n', csv.size() - 2) + 1;
  std::vector<std::string> fields;
  std::stringstream line(csv.substr(start));
  for (std::string field; std::getline(line, field, ',');) fields.push_back(field);
  return fields;
}

// An orbit that cannot go on to its end, because its values leave the
// finite numbers, fails with every orbit module, as a table and as CSV:
// standard error says why, the exit status is 1.
//   map x -> x^2 from 2: x_n = 2^(2^n), finite to n = 9 (2^512), 2^1024 is
//     not;
//   x'(t) = x(t-1)^2 x(t)^2 with history 2: on [0, 1] x' = 4 x^2, so
//     x = 2 / (1 - 8t) blows up at t = 1/8; the fixed steps (0.01) go on
//     past it until the values overflow;
//   dae y' = y^2, y(0) = 1: y = 1 / (1 - t); the steps shrink towards
//     t = 1 and fall below their minimum before it.
TEST_F(DriverProcess, OrbitsThatLeaveTheFiniteNumbersFail) {
  struct Case {
    const char *module;
    std::string file;
    const char *before;  // the message names a time after this text
    double low, high;    // the interval the time lies in
  } cases[] = {
      {"maporbit.so", "orbit map\nstate x\nrhs x = x^2\nstart x=2\npoints 100\n",
       "The orbit is not finite after ", 9, 9},
      {"delayorbit.so",
       "orbit delay\nstate x\ndelayed xd = x(t-1)\nrhs x = xd^2*x^2\nhistory t=-1 x=2\n"
       "history t=0 x=2\nnmesh 101\ntend 10\n",
       "The orbit is not finite after ", 0.125, 1},
      {"daeorbit.so", "orbit dae\nstate y\nrhs y = y^2\nstart y=1\ntend 2\npoints 100000\n",
       "The step size fell below its minimum at ", 0.99, 1},
  };
  for (const Case &c : cases) {
    for (bool csv : {false, true}) {
      SCOPED_TRACE(std::string(c.module) + (csv ? " --csv" : ""));
      std::vector<std::string> args = {"orbit", kModules + "/" + c.module,
                                       Write("blows-up.orb", c.file)};
      if (csv) args.insert(args.begin() + 1, "--csv");
      Outcome outcome = Run(Launch(args));
      EXPECT_TRUE(outcome.ExitedWith(1)) << outcome.Describe();
      const double t = TimeIn(outcome.err, c.before);
      EXPECT_GE(t, c.low) << outcome.err;
      EXPECT_LE(t, c.high) << outcome.err;
      EXPECT_NE(outcome.err.find("morvhost: Run stopped after "), std::string::npos) << outcome.err;
      // The time named is the last point's: the last row of the CSV.
      if (csv) {
        EXPECT_EQ(std::atof(LastRow(outcome.out).at(1).c_str()), t) << outcome.out;
      }
      EXPECT_EQ(LeftBehind(), std::vector<std::string>{});
    }
  }
}

// A module that is not an ELF file is named by the user's path only, in
// every command, with no temporary path and no toolkit caption.
TEST_F(DriverProcess, AModuleThatIsNoElfFileIsNamedByTheUsersPath) {
  const std::string texts[] = {"not a module at all\n", ""};
  for (const std::string &text : texts) {
    std::string module = Write("fake.so", text);
    std::string system = Write("system.sys", kCobweb);
    std::string orbit = Write("logistic.orb", kLogistic);
    const std::vector<std::vector<std::string>> commands = {
        {"load", module},
        {"run", module, system},
        {"run", "--csv", module, system},
        {"orbit", module, orbit},
        {"integrate", module, kExamples + "/heat-source.pde"},
        {"window", module, system},
    };
    for (const auto &args : commands) {
      SCOPED_TRACE(args[0] + (text.empty() ? " (empty file)" : ""));
      Outcome outcome = Run(Launch(args));
      EXPECT_TRUE(outcome.ExitedWith(1)) << outcome.Describe();
      EXPECT_NE(outcome.err.find("morvhost: cannot load module '" + module +
                                 "': it is not a shared object (not an ELF file)"),
                std::string::npos)
          << outcome.Describe();
      EXPECT_EQ(outcome.err.find("NULL_Caption"), std::string::npos) << outcome.err;
      EXPECT_EQ(outcome.err.find("/proc/self/fd"), std::string::npos) << outcome.err;
      EXPECT_EQ(LeftBehind(), std::vector<std::string>{});
    }
  }
}

// An ELF file the dynamic loader refuses (a program, not a shared object):
// the loader's reason, told under the user's path, never under the
// descriptor it was loaded through.
TEST_F(DriverProcess, AModuleTheLoaderRefusesIsNamedByTheUsersPath) {
  std::string module = dir_ + "/program.so";
  std::filesystem::copy_file(kHost, module);
  Outcome outcome = Run(Launch({"run", module, Write("system.sys", kCobweb)}));
  EXPECT_TRUE(outcome.ExitedWith(1)) << outcome.Describe();
  EXPECT_EQ(outcome.err.rfind("morvhost: cannot load module '" + module + "': cannot ", 0), 0u)
      << outcome.err;
  EXPECT_EQ(outcome.err.find("NULL_Caption"), std::string::npos) << outcome.err;
  EXPECT_EQ(outcome.err.find("/proc/self/fd"), std::string::npos) << outcome.err;
  EXPECT_EQ(LeftBehind(), std::vector<std::string>{});
}

// A module file cut short (a copy that was interrupted) is refused under
// the user's path before the dynamic loader maps it, which would end the
// driver by SIGBUS.
TEST_F(DriverProcess, AModuleCutShortIsRefusedBeforeItIsMapped) {
  std::ifstream in(kModules + "/flowfold.so", std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(whole.size(), 20000u);
  const std::string system = kExamples + "/cusp.sys";
  for (size_t size : {1000, 5000, 20000}) {
    const std::string module = Write("cut.so", whole.substr(0, size));
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"load", module}, std::vector<std::string>{"run", module, system}}) {
      SCOPED_TRACE(args[0] + " of " + std::to_string(size) + " bytes");
      Outcome outcome = Run(Launch(args));
      EXPECT_TRUE(outcome.ExitedWith(1)) << outcome.Describe();
      EXPECT_EQ(outcome.err.rfind("morvhost: cannot load module '" + module + "': it is cut short: ", 0),
                0u)
          << outcome.Describe();
      EXPECT_EQ(LeftBehind(), std::vector<std::string>{});
    }
  }
}

// A module file of full length whose contents are damaged (the second half
// of what the loader maps zeroed, as blocks lost in a crash leave it) passes
// the size check; its dynamic section, all zeros, is refused before the
// dynamic loader, which would fault on it, sees it: the driver says so and
// exits with status 1.
TEST_F(DriverProcess, AModuleDamagedInsideEndsWithAMessage) {
  const std::string module = Write(
      "damaged.so", elfdamage::WithTheMappedHalfZeroed(elfdamage::ReadObject(kModules + "/flowfold.so")));
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"load", module},
        std::vector<std::string>{"run", module, kExamples + "/cusp.sys"}}) {
    SCOPED_TRACE(args[0]);
    Outcome outcome = Run(Launch(args));
    EXPECT_TRUE(outcome.ExitedWith(1)) << outcome.Describe();
    EXPECT_EQ(outcome.err.rfind("morvhost: cannot load module '" + module +
                                    "': its dynamic section is damaged: it has no DT_SYMTAB",
                                0),
              0u)
        << outcome.Describe();
    EXPECT_EQ(LeftBehind(), std::vector<std::string>{});
  }
}

struct Long {
  const char *name;
  std::vector<std::string> args;  // the file's path appended
  std::string file;
  size_t afterLines;  // lines of output before the interrupt: a point of the run
};

// Runs that ask for days of work stream their points; Ctrl-C stops each
// after the point it is computing: the module finishes, the output ends
// with a complete line and a summary that says so, and the driver ends by
// SIGINT, nothing left in its TMPDIR.
TEST_F(DriverProcess, LongRunsStreamAndStopCleanlyOnCtrlC) {
  const Long cases[] = {
      {"map orbit, 10^6 points of 10^6 applications", {"orbit", "--csv", kModules + "/maporbit.so"},
       kLogistic + "points 1000000\nsuperposition 1000000\n", 2},
      {"delay orbit on a history mesh of 10^5 points", {"orbit", kModules + "/delayorbit.so"},
       "orbit delay\nstate x\ndelayed xd = x(t-1)\nrhs x = -xd\nhistory t=-1 x=1\n"
       "history t=0 x=1\nnmesh 100000\npoints 1000000\ntend 1000000\n",
       4},
      {"curve of 10^6 points", {"run", kFixtureCurve},
       "state x\nparam a\nrhs x = x^2 + a^2 - 1\nstart x=0.6 a=0.8\nfree a\nmaxstep 0.25\n"
       "points 1000000\n",
       5},
      {"integration of 10^9 steps", {"integrate", "--csv", kModules + "/pdeexplicit.so"},
       "state u\nrhs u = u_xx\nbc0 u = u\nbc1 u = u\nmesh uniform 0 1 10\nstart u = x*(1-x)\n"
       "interval 1000000\nstep 0.001\n",
       3},
  };
  for (const Long &c : cases) {
    SCOPED_TRACE(c.name);
    Launch launch(c.args);
    launch.args.push_back(Write("long.txt", c.file));
    launch.signal = SIGINT;
    launch.afterLines = c.afterLines;
    Outcome outcome = Run(launch);
    EXPECT_TRUE(outcome.KilledBy(SIGINT)) << outcome.Describe();
    EXPECT_NE((outcome.out + outcome.err).find("stopped by an interrupt"), std::string::npos)
        << outcome.Describe();
    ASSERT_FALSE(outcome.out.empty());
    EXPECT_EQ(outcome.out.back(), '\n');
    EXPECT_EQ(LeftBehind(), std::vector<std::string>{});
  }
}

TEST_F(DriverProcess, SigtermEndsARunAtOnceAndLeavesNothing) {
  Launch launch({"orbit", "--csv", kModules + "/maporbit.so",
                 Write("long.orb", kLogistic + "points 1000000\nsuperposition 1000000\n")});
  launch.signal = SIGTERM;
  launch.afterLines = 2;
  Outcome outcome = Run(launch);
  EXPECT_TRUE(outcome.KilledBy(SIGTERM)) << outcome.Describe();
  EXPECT_EQ(LeftBehind(), std::vector<std::string>{});
}

// Signals that end a process, from a hang-up to a reader of the output
// that goes away (SIGPIPE): each ends the driver by that signal, never as a
// success, nothing left in its TMPDIR.
TEST_F(DriverProcess, EveryEndingSignalLeavesNothing) {
  struct Case {
    const char *name;
    int signal;      // sent after two lines
    Output output;   // Gone: no signal sent; the reader goes away
  } cases[] = {
      {"SIGHUP", SIGHUP, Output::Pipe},
      {"SIGUSR1", SIGUSR1, Output::Pipe},
      {"SIGPIPE (the reader goes away)", 0, Output::Gone},
  };
  const std::string orbit = Write("long.orb", kLogistic + "points 1000000\nsuperposition 100\n");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Launch launch({"orbit", "--csv", kModules + "/maporbit.so", orbit});
    launch.signal = c.signal;
    launch.output = c.output;
    launch.afterLines = 2;
    Outcome outcome = Run(launch);
    EXPECT_TRUE(outcome.KilledBy(c.signal ? c.signal : SIGPIPE)) << outcome.Describe();
    EXPECT_EQ(LeftBehind(), std::vector<std::string>{});
  }
}

// A reader that stops reading keeps the driver no longer than a second
// signal: the driver blocked writing to a full pipe waits with the first
// SIGTERM (or SIGHUP) for the row it has begun, and ends by the second, its
// TMPDIR left empty.
TEST_F(DriverProcess, ASecondSignalEndsADriverWhoseReaderStoppedReading) {
  const std::string file = Write("long.orb", kLogistic + "points 1000000\n");
  for (int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    Launch launch({"orbit", "--csv", kModules + "/maporbit.so", file});
    launch.output = Output::Stalled;
    launch.signal = signal;
    launch.secondSignal = signal;
    launch.afterLines = 1;
    launch.pipeSize = 4096;
    Outcome outcome = Run(launch);
    EXPECT_TRUE(outcome.KilledBy(signal)) << outcome.Describe();
    EXPECT_EQ(LeftBehind(), std::vector<std::string>{});
  }
}

// A signal that ends `morvhost help` midway, or a reader of its output that
// goes away, leaves no window session directory (morvwin-*) in TMPDIR.  The
// topic's 40 pages of one word a line are many times what the output pipe
// holds (4 KB), so the driver cannot finish, and remove its session itself,
// before the signal: it waits for the test to read what it wrote.
// A help file in dir whose topic "long" has 40 pages of one word a line.
std::string LongHelp(const std::string &dir) {
  std::string body;
  for (int i = 1; i <= 26 * 40; ++i) {
    body += "w";
    body += std::to_string(100000 + i);
    body += std::string(23, 'x');
    body += " ";
  }
  return helpset::Compile(
      dir, "long",
      "\\topic kh_Empty {-No help}\nNo help.\n\\end\n\\topic long {Long}\n" + body + "\n\\end\n");
}

TEST_F(DriverProcess, ASignalDuringHelpLeavesNoSessionDirectory) {
  const std::string help = LongHelp(dir_);
  struct Case {
    const char *name;
    int signal;     // sent after the first line
    Output output;  // Gone: no signal sent; the reader goes away
  } cases[] = {
      {"SIGTERM", SIGTERM, Output::Pipe},
      {"Ctrl-C", SIGINT, Output::Pipe},
      {"SIGHUP", SIGHUP, Output::Pipe},
      {"SIGPIPE (the reader goes away)", 0, Output::Gone},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Launch launch({"help", help, "long"});
    launch.signal = c.signal;
    launch.output = c.output;
    launch.afterLines = 1;
    launch.pipeSize = 4096;
    Outcome outcome = Run(launch);
    EXPECT_TRUE(outcome.KilledBy(c.signal ? c.signal : SIGPIPE)) << outcome.Describe();
    EXPECT_EQ(LeftBehind(), std::vector<std::string>{});
  }
}

// A TMPDIR in which no session directory can be made (one in which nothing
// can be made, one that is a file): `morvhost help` says so and exits with
// status 1.
TEST_F(DriverProcess, HelpWithoutATemporaryDirectorySaysSo) {
  const std::string file = Write("plain-file", "text");
  const struct {
    std::string tmpdir, expected;
  } cases[] = {
      {"/proc", "morvhost: cannot make a window session directory in /proc: "},
      {file, "morvhost: cannot make a window session directory in " + file + ": Not a directory"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.tmpdir);
    Launch launch({"help", kHelpFile, "kh_HelpWin"});
    launch.env = {"TMPDIR=" + c.tmpdir};
    Outcome outcome = RunDriver(launch);
    EXPECT_TRUE(outcome.ExitedWith(1)) << outcome.Describe();
    EXPECT_EQ(outcome.err.rfind(c.expected, 0), 0u) << outcome.Describe();
    EXPECT_EQ(outcome.out, "");
  }
}

// SIGKILL cannot be handled: `morvhost help` killed while it shows a topic
// leaves its session directory.  The next help session removes it (no
// living process holds its lock), and leaves one that a living process
// holds.
TEST_F(DriverProcess, AHelpSessionDirectoryAKilledRunLeftIsRemovedByTheNext) {
  Launch killed({"help", LongHelp(dir_), "long"});
  killed.signal = SIGKILL;
  killed.afterLines = 1;
  killed.pipeSize = 4096;
  Outcome outcome = Run(killed);
  ASSERT_TRUE(outcome.KilledBy(SIGKILL)) << outcome.Describe();
  const std::vector<std::string> left = LeftBehind();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].rfind("morvwin-", 0), 0u);

  const std::string held = tmp_ + "/morvwin-held";
  ASSERT_EQ(mkdir(held.c_str(), 0700), 0);
  const int lock = open(held.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  outcome = Run(Launch({"help", kHelpFile, "kh_HelpWin"}));
  EXPECT_TRUE(outcome.ExitedWith(0)) << outcome.Describe();
  EXPECT_EQ(LeftBehind(), std::vector<std::string>{"morvwin-held"});
  close(lock);
}

// With too few descriptors left (ulimit -n 4 to 6: the standard ones, the
// driver's self-pipe, the session directory held open), `morvhost help`
// says why and leaves nothing.
TEST_F(DriverProcess, HelpWithTooFewDescriptorsSaysWhyAndLeavesNothing) {
  for (rlim_t descriptors : {4, 5, 6}) {
    SCOPED_TRACE(descriptors);
    Launch launch({"help", kHelpFile, "kh_HelpWin"});
    launch.descriptors = descriptors;
    Outcome outcome = Run(launch);
    EXPECT_TRUE(outcome.ExitedWith(1)) << outcome.Describe();
    EXPECT_NE(outcome.err.find(": Too many open files\n"), std::string::npos) << outcome.Describe();
    EXPECT_EQ(outcome.err.find("not found"), std::string::npos) << outcome.Describe();
    EXPECT_EQ(LeftBehind(), std::vector<std::string>{});
  }
}

// One rule for every temporary directory: $TMPDIR when it is an absolute
// path, whatever characters it holds, and nothing is left in it; one that
// does not exist is said to be missing, never exchanged for another.
// Loading a module makes none at all.
TEST_F(DriverProcess, AnyAbsoluteTemporaryDirectoryIsUsedAndLeftEmpty) {
  const std::string odd = tmp_ + "/odd~$(Libraries.MODULE1)`dir";
  ASSERT_TRUE(std::filesystem::create_directory(odd));
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"load", kModules + "/maporbit.so"},
        std::vector<std::string>{"help", kHelpFile, "kh_HelpWin"}}) {
    SCOPED_TRACE(args[0]);
    Launch launch(args);
    launch.env = {"TMPDIR=" + odd};
    Outcome outcome = RunDriver(launch);
    EXPECT_TRUE(outcome.ExitedWith(0)) << outcome.Describe();
    EXPECT_TRUE(std::filesystem::is_empty(odd));
  }
  Launch load({"load", kModules + "/maporbit.so"});
  load.env = {"TMPDIR=" + odd + "/missing"};
  Outcome outcome = RunDriver(load);
  EXPECT_TRUE(outcome.ExitedWith(0)) << outcome.Describe();
  Launch help({"help", kHelpFile, "kh_HelpWin"});
  help.env = load.env;
  outcome = RunDriver(help);
  EXPECT_TRUE(outcome.ExitedWith(1)) << outcome.Describe();
  EXPECT_EQ(outcome.err, "morvhost: cannot make a window session directory in " + odd +
                             "/missing: No such file or directory\n");
}

// A signal that ends a run whose CSV goes to a file leaves the file ending
// with a whole row: the file is written in whole lines, each write finished
// before the driver ends.  The signal is sent once the file holds more than
// stdio's buffers, so rows have been written by many writes; the rows differ
// in length (the logistic map at r = 3.9 is chaotic), so a buffer's end is
// seldom a row's.
TEST_F(DriverProcess, ASignalLeavesTheOutputFileEndingWithAWholeRow) {
  struct Case {
    const char *name;
    std::vector<std::string> args;
    std::string file;
    int signal;
  } cases[] = {
      {"orbit, SIGTERM", {"orbit", "--csv", kModules + "/maporbit.so"},
       "orbit map\nstate x\nparam r\nrhs x = r*x*(1-x)\nstart x=0.25 r=3.9\npoints 1000000\n"
       "superposition 100\n",
       SIGTERM},
      {"curve, SIGHUP", {"run", "--csv", kFixtureCurve},
       "state x\nparam a\nrhs x = x^2 + a^2 - 1\nstart x=0.6 a=0.8\nfree a\nmaxstep 0.25\n"
       "points 1000000\n",
       SIGHUP},
      {"integration, SIGUSR1", {"integrate", "--csv", kModules + "/pdeexplicit.so"},
       "state u\nrhs u = u_xx\nbc0 u = u\nbc1 u = u\nmesh uniform 0 1 10\nstart u = x*(1-x)\n"
       "interval 1000000\nstep 0.001\n",
       SIGUSR1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Launch launch(c.args);
    launch.args.push_back(Write("long.txt", c.file));
    launch.output = Output::File;
    launch.outFile = dir_ + "/out.csv";
    launch.signal = c.signal;
    launch.afterBytes = 300000;
    Outcome outcome = Run(launch);
    EXPECT_TRUE(outcome.KilledBy(c.signal)) << outcome.Describe();
    std::ifstream in(launch.outFile, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(text.size(), 300000u);
    EXPECT_EQ(text.back(), '\n') << text.substr(text.size() - 200);
    // Every row has the header's fields.
    const size_t fields = std::count(text.begin(), text.begin() + text.find('\n'), ',');
    size_t rows = 0;
    for (size_t at = 0; at < text.size(); ++rows) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      ASSERT_EQ(std::count(text.begin() + at, text.begin() + end, ','), fields)
          << "row " << rows << ": " << text.substr(at, end - at);
      at = end + 1;
    }
    EXPECT_GT(rows, 1000u);
    EXPECT_EQ(LeftBehind(), std::vector<std::string>{});
  }
}

// Output that cannot be written, to a full disk or to a closed descriptor:
// every command says so on standard error and exits with status 1, its
// TMPDIR left empty.  A run stops at once.
TEST_F(DriverProcess, OutputThatCannotBeWrittenIsAFailure) {
  const std::string orbit = Write("logistic.orb", kLogistic + "points 100000\n");
  // Days of work: it ends only by stopping at the first write that fails.
  const std::string endless =
      Write("endless.orb", kLogistic + "points 1000000\nsuperposition 1000000\n");
  const std::vector<std::vector<std::string>> commands = {
      {"run", kFixtureCurve, kExamples + "/unit-circle.sys"},
      {"run", "--csv", kFixtureCurve, kExamples + "/unit-circle.sys"},
      {"orbit", kModules + "/maporbit.so", orbit},
      {"orbit", "--csv", kModules + "/maporbit.so", endless},
      {"integrate", kModules + "/pdeimplicit.so", kExamples + "/heat-source.pde"},
      {"integrate", "--csv", kModules + "/pdeimplicit.so", kExamples + "/heat-source.pde"},
      {"load", kModules + "/maporbit.so"},
      {"help", kHelpFile, "kh_HelpWin"},
      {"window", kModules + "/cobwebwin.so", kExamples + "/logistic-cobweb.sys"},
  };
  for (Output output : {Output::DevFull, Output::Closed}) {
    for (const auto &args : commands) {
      SCOPED_TRACE(args[0] + " " + args[1] + (output == Output::DevFull ? " > /dev/full" : " >&-"));
      Launch launch(args);
      launch.output = output;
      Outcome outcome = Run(launch);
      EXPECT_TRUE(outcome.ExitedWith(1)) << outcome.Describe();
      const std::string why =
          output == Output::DevFull ? "No space left on device" : "Bad file descriptor";
      EXPECT_NE(outcome.err.find("morvhost: cannot write to standard output (" + why +
                                 "): the output is incomplete\n"),
                std::string::npos)
          << outcome.Describe();
      EXPECT_EQ(LeftBehind(), std::vector<std::string>{});
    }
  }
}

// Output to a file under a file-size limit (ulimit -f) fails as a full disk
// does, with a message and exit status 1; the file holds the rows that fit
// whole below the limit, none cut.
TEST_F(DriverProcess, AFileSizeLimitIsAWriteFailureAtARowsEnd) {
  const std::string many = Write("many.orb", kLogistic + "points 1000000\n");
  const std::string curve = Write(
      "long.sys", "state x\nparam a\nrhs x = x^2 + a^2 - 1\nstart x=0.6 a=0.8\nfree a\n"
                  "maxstep 0.25\npoints 1000000\n");
  const std::vector<std::vector<std::string>> commands = {
      {"run", "--csv", kFixtureCurve, curve},
      {"orbit", "--csv", kModules + "/maporbit.so", many},
      {"orbit", kModules + "/maporbit.so", Write("rows.orb", kLogistic + "points 100000\nrows 100000\n")},
  };
  constexpr rlim_t kLimit = 20000;
  for (const auto &args : commands) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    Launch launch(args);
    launch.output = Output::File;
    launch.outFile = dir_ + "/out.txt";
    launch.fileSize = kLimit;
    Outcome outcome = Run(launch);
    EXPECT_TRUE(outcome.ExitedWith(1)) << outcome.Describe();
    EXPECT_NE(outcome.err.find("morvhost: cannot write to standard output (File too large): the "
                               "output is incomplete\n"),
              std::string::npos)
        << outcome.Describe();
    std::ifstream in(launch.outFile, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_LE(text.size(), kLimit);
    ASSERT_GT(text.size(), kLimit - 200);  // every row that fits
    EXPECT_EQ(text.back(), '\n');
    const size_t lastRow = text.rfind('\n', text.size() - 2) + 1;
    const size_t firstRow = text.find('\n', text.find('\n') + 1) + 1;  // past the header
    EXPECT_EQ(std::count(text.begin() + lastRow, text.end(), ','),
              std::count(text.begin() + firstRow, text.begin() + text.find('\n', firstRow), ','));
    EXPECT_EQ(LeftBehind(), std::vector<std::string>{});
  }
}

// The sanitizer keeps freed blocks (up to 256 MB) to catch their later use:
// that is the checker's memory, not the driver's, so the children keep
// little of it.
std::vector<std::string> LittleQuarantine() {
  const char *options = std::getenv("ASAN_OPTIONS");
  std::string value = options && *options ? std::string(options) + ":" : "";
  return {"ASAN_OPTIONS=" + value + "quarantine_size_mb=1"};
}

// 10^6 orbit points: all printed, under 100 MB at the peak.
TEST_F(DriverProcess, AMillionPointsStayUnderAHundredMegabytes) {
  Launch launch({"orbit", "--csv", kModules + "/maporbit.so",
                 Write("million.orb", kLogistic + "points 1000000\n")});
  launch.env = LittleQuarantine();
  Outcome outcome = Run(launch);
  ASSERT_TRUE(outcome.ExitedWith(0)) << outcome.Describe();
  EXPECT_EQ(outcome.outLines, 1000001u);  // the header and every point
  EXPECT_LT(outcome.maxRssKb, 100 * 1024);
}

struct Growth {
  const char *name;
  std::vector<std::string> args;
  std::function<std::string(long)> file;
  long few, many;
};

// The peak memory of a run does not grow with its number of points: for
// each streaming command, a run of many points peaks where one of few does.
TEST_F(DriverProcess, MemoryDoesNotGrowWithThePoints) {
  const Growth cases[] = {
      {"orbit", {"orbit", "--csv", kModules + "/maporbit.so"},
       [](long n) { return kLogistic + "points " + std::to_string(n) + "\n"; }, 1000, 200000},
      {"run", {"run", "--csv", kFixtureCurve},
       [](long n) {
         return "state x\nparam a\nrhs x = x^2 + a^2 - 1\nstart x=0.6 a=0.8\nfree a\n"
                "maxstep 0.25\npoints " + std::to_string(n) + "\n";
       },
       1000, 30000},
      {"integrate", {"integrate", "--csv", kModules + "/pdeexplicit.so"},
       [](long n) {
         return "state u\nrhs u = u_xx\nbc0 u = u\nbc1 u = u\nmesh uniform 0 1 100\n"
                "start u = x*(1-x)\nstep 0.00004\ninterval " + std::to_string(n * 0.00004) + "\n";
       },
       100, 20000},
  };
  for (const Growth &c : cases) {
    SCOPED_TRACE(c.name);
    long peaks[2] = {};
    size_t lines[2] = {};
    for (int k = 0; k < 2; ++k) {
      Launch launch(c.args);
      launch.args.push_back(Write("growth.txt", c.file(k == 0 ? c.few : c.many)));
      launch.env = LittleQuarantine();
      Outcome outcome = Run(launch);
      ASSERT_TRUE(outcome.ExitedWith(0)) << outcome.Describe();
      peaks[k] = outcome.maxRssKb;
      lines[k] = outcome.outLines;
    }
    EXPECT_GT(lines[1], lines[0] * 10);
    EXPECT_LT(peaks[1] - peaks[0], 8 * 1024) << peaks[0] << " KB, then " << peaks[1] << " KB";
  }
}

namespace picture_library {

// The computing commands, each of which must work with no picture library.
std::vector<std::vector<std::string>> ComputingCommands(const std::string &orbit) {
  return {{"load", kModules + "/flowfold.so"},
          {"run", kFixtureCurve, kExamples + "/unit-circle.sys"},
          {"run", "--csv", kModules + "/flowfold.so", kExamples + "/cusp.sys"},
          {"orbit", kModules + "/maporbit.so", orbit},
          {"integrate", "--csv", kModules + "/pdeimplicit.so", kExamples + "/heat-source.pde"}};
}

// What the dynamic loader wrote for a command's process (LD_DEBUG_OUTPUT
// files in dir).
std::string LoaderLog(const std::string &dir) {
  std::string log;
  for (const auto &entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path());
    log.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return log;
}

const char *const kWindowLibraries[] = {"libcairo", "libfontconfig", "libfreetype", "libpixman",
                                        "libX11", "libxcb", "libXrender"};

}  // namespace picture_library

// The picture library (cairo, with fontconfig and the X libraries beneath
// it) is opened by the commands that draw a picture and by no other: the
// dynamic loader's record of each computing command names none of them,
// while that of a window with a picture names cairo.
TEST_F(DriverProcess, OnlyPicturesLoadTheWindowSystemsLibraries) {
  using namespace picture_library;
  const std::string map = Write("cobweb.sys", kCobweb);
  const std::string orbit = Write("logistic.orb", kLogistic);
  auto loaded = [&](const std::vector<std::string> &args) {
    const std::string logDir = dir_ + "/loader";
    std::filesystem::remove_all(logDir);
    std::filesystem::create_directory(logDir);
    Launch launch(args);
    launch.env = {"LD_DEBUG=libs", "LD_DEBUG_OUTPUT=" + logDir + "/ld"};
    Outcome outcome = Run(launch);
    EXPECT_TRUE(outcome.ExitedWith(0)) << outcome.Describe();
    return LoaderLog(logDir);
  };
  for (const auto &args : ComputingCommands(orbit)) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    const std::string log = loaded(args);
    ASSERT_NE(log.find("libc.so.6"), std::string::npos) << "no loader record";
    for (const char *library : kWindowLibraries)
      EXPECT_EQ(log.find(library), std::string::npos) << library << " loaded";
  }
  const std::string log =
      loaded({"window", kModules + "/cobwebwin.so", map, "--png", dir_ + "/cobweb.png"});
  EXPECT_NE(log.find("libcairo.so.2"), std::string::npos);
}

// On a machine whose picture library cannot be loaded (here a damaged
// libcairo.so.2 that the loader finds first), every computing command works;
// the window and help commands work without a picture, and refuse one with
// a message naming the library, before any work and without a file.
TEST_F(DriverProcess, WithoutThePictureLibraryOnlyPicturesAreRefused) {
  using namespace picture_library;
  const std::string libraries = dir_ + "/lib";
  ASSERT_TRUE(std::filesystem::create_directory(libraries));
  Write("lib/libcairo.so.2", "not a library\n");
  const std::string map = Write("cobweb.sys", kCobweb);
  const std::string orbit = Write("logistic.orb", kLogistic);
  auto run = [&](const std::vector<std::string> &args) {
    Launch launch(args);
    launch.env = {"LD_LIBRARY_PATH=" + libraries};
    return Run(launch);
  };
  for (const auto &args : ComputingCommands(orbit)) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    Outcome outcome = run(args);
    EXPECT_TRUE(outcome.ExitedWith(0)) << outcome.Describe();
    EXPECT_EQ(outcome.err.find("cairo"), std::string::npos) << outcome.err;
  }
  const std::string window = kModules + "/cobwebwin.so";
  EXPECT_TRUE(run({"window", window, map}).ExitedWith(0));
  EXPECT_TRUE(run({"help", kHelpFile, "kh_HelpWin"}).ExitedWith(0));
  const std::string png = dir_ + "/picture.png";
  const std::vector<std::vector<std::string>> pictures = {
      {"window", window, map, "--png", png}, {"help", kHelpFile, "kh_HelpWin", "--png", png}};
  for (const auto &args : pictures) {
    SCOPED_TRACE(args[0]);
    Outcome outcome = run(args);
    EXPECT_TRUE(outcome.ExitedWith(1)) << outcome.Describe();
    EXPECT_NE(outcome.err.find("morvhost: pictures need the cairo library (Debian package "
                               "libcairo2), which cannot be loaded: " +
                               libraries + "/libcairo.so.2"),
              std::string::npos)
        << outcome.err;
    EXPECT_EQ(outcome.out, "");  // said before the work
    EXPECT_FALSE(std::filesystem::exists(png));
  }
  EXPECT_EQ(LeftBehind(), std::vector<std::string>{});
}

}  // namespace
