// morvhost as a user runs it, each command in a child process: hostile files
// are refused with a message and exit status 1 (never a crash, a hang or
// exit 0); long runs stream and stop cleanly on Ctrl-C; SIGTERM ends them
// at once; the private settings directory never stays behind; memory does
// not grow with the number of points; and only the commands that draw load
// the picture library.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

const std::string kHost = MORVHOST;
const std::string kModules = MODULE_DIR;
const std::string kExamples = EXAMPLES_DIR;
const std::string kFixtureCurve = FIXTURE_CURVE_MODULE;
const std::string kHelpFile = HELP_FILE;

// A hang is a child that burns this much CPU time: it is killed by SIGXCPU.
constexpr rlim_t kCpuSeconds = 600;

struct Launch {
  explicit Launch(std::vector<std::string> arguments) : args(std::move(arguments)) {}
  std::vector<std::string> args;      // after the program name
  std::vector<std::string> env;       // NAME=VALUE added to the child's
  int signal = 0;                     // sent once stdout holds afterLines lines
  size_t afterLines = 1;
};

struct Outcome {
  int status = 0;          // as waitpid gives it
  std::string out, err;    // the last 64 KB of each
  size_t outLines = 0;
  long maxRssKb = 0;

  bool ExitedWith(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
  bool KilledBy(int sig) const { return WIFSIGNALED(status) && WTERMSIG(status) == sig; }
  std::string Describe() const {
    std::string how = WIFEXITED(status)   ? "exit status " + std::to_string(WEXITSTATUS(status))
                      : WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                            : "?";
    return how + "\n--- stdout (end):\n" + out.substr(out.size() > 2000 ? out.size() - 2000 : 0) +
           "\n--- stderr:\n" + err.substr(0, 4000);
  }
};

void KeepTail(std::string *text, const char *data, size_t n) {
  text->append(data, n);
  constexpr size_t kTail = 64 * 1024;
  if (text->size() > 2 * kTail) text->erase(0, text->size() - kTail);
}

Outcome RunDriver(const Launch &launch) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) {
    ADD_FAILURE() << "pipe";
    return {};
  }
  std::vector<std::string> argStore = {kHost};
  argStore.insert(argStore.end(), launch.args.begin(), launch.args.end());
  std::vector<char *> argv;
  for (std::string &a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore = launch.env;

  pid_t pid = fork();
  if (pid == 0) {
    struct rlimit cpu = {kCpuSeconds, kCpuSeconds};
    setrlimit(RLIMIT_CPU, &cpu);
    // Ctrl-C and SIGTERM as a user's shell leaves them.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    for (std::string &e : envStore) putenv(e.data());
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    close(out[0]);
    close(out[1]);
    close(err[0]);
    close(err[1]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  Outcome outcome;
  bool signalled = false;
  struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) continue;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(fds[k].fd);
        fds[k].fd = -1;
        --open;
        continue;
      }
      if (k == 0) {
        for (ssize_t i = 0; i < n; ++i) outcome.outLines += buffer[i] == '\n';
        KeepTail(&outcome.out, buffer, static_cast<size_t>(n));
      } else {
        KeepTail(&outcome.err, buffer, static_cast<size_t>(n));
      }
    }
    if (launch.signal && !signalled && outcome.outLines >= launch.afterLines) {
      kill(pid, launch.signal);
      signalled = true;
    }
  }
  struct rusage usage {};
  wait4(pid, &outcome.status, 0, &usage);
  outcome.maxRssKb = usage.ru_maxrss;
  return outcome;
}

// A scratch directory for the files of a test and the TMPDIR of its
// children, in which the driver makes its private settings directory.
class DriverProcess : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "morvdriver-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern.data()));
    dir_ = pattern;
    tmp_ = dir_ + "/tmp";
    ASSERT_EQ(mkdir(tmp_.c_str(), 0700), 0);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string Write(const std::string &name, const std::string &text) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  Outcome Run(Launch launch) {
    launch.env.push_back("TMPDIR=" + tmp_);
    return RunDriver(launch);
  }

  // What the driver left in its TMPDIR (nothing, however it ended).
  std::vector<std::string> LeftBehind() const {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(tmp_))
      names.push_back(entry.path().filename().string());
    return names;
  }

  std::string dir_, tmp_;
};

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
      EXPECT_EQ(outcome.err.find("morvhost-"), std::string::npos) << outcome.err;
      EXPECT_EQ(LeftBehind(), std::vector<std::string>{});
    }
  }
}

// An ELF file the dynamic loader refuses (a program, not a shared object):
// the loader's reason, told under the user's path.
TEST_F(DriverProcess, AModuleTheLoaderRefusesIsNamedByTheUsersPath) {
  std::string module = dir_ + "/program.so";
  std::filesystem::copy_file(kHost, module);
  Outcome outcome = Run(Launch({"run", module, Write("system.sys", kCobweb)}));
  EXPECT_TRUE(outcome.ExitedWith(1)) << outcome.Describe();
  EXPECT_EQ(outcome.err.rfind("morvhost: cannot load module '" + module + "': " + module, 0), 0u)
      << outcome.err;
  EXPECT_EQ(outcome.err.find("NULL_Caption"), std::string::npos) << outcome.err;
  EXPECT_EQ(outcome.err.find("morvhost-"), std::string::npos) << outcome.err;
  EXPECT_EQ(LeftBehind(), std::vector<std::string>{});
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
// SIGINT, its private settings directory removed.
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

TEST_F(DriverProcess, SigtermEndsARunAtOnceAndRemovesItsSettings) {
  Launch launch({"orbit", "--csv", kModules + "/maporbit.so",
                 Write("long.orb", kLogistic + "points 1000000\nsuperposition 1000000\n")});
  launch.signal = SIGTERM;
  launch.afterLines = 2;
  Outcome outcome = Run(launch);
  EXPECT_TRUE(outcome.KilledBy(SIGTERM)) << outcome.Describe();
  EXPECT_EQ(LeftBehind(), std::vector<std::string>{});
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
