// Every ending signal at moments spread through an installation: setup-install
// --user and --full run in a directory that holds a user's older files, and
// each run is ended by one of the ending signals (endingsignals.h).  Whatever
// the moment, the run must end by that signal, leave every file whole as it
// was or whole as the complete run writes it, and leave no other file and
// no process.
//
// The moments are the installation's own steps: the run is traced
// (ptrace) and the signal sent as it enters its n-th call that changes a
// file (an open, a write, a rename, a removal, a mode, a sync, a close, the
// fork of the compile), n counted in a complete run of the same
// installation, which also gives the new files.  The compile's moments are
// given by the compiler: a stand-in that tells through a FIFO that it runs,
// and the real compiler, held stopped once its cc1plus runs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "childrenleft.h"
#include "endingsignals.h"
#include "scenario.h"

namespace {

namespace fs = std::filesystem;

// What a directory holds: each name with its content and permission bits;
// what is not a regular file is told by a content of its own.
struct Entry {
  std::string content;
  unsigned mode = 0;
  bool operator==(const Entry &) const = default;
};
using Files = std::map<std::string, Entry>;

Files FilesIn(const std::string &dir) {
  Files files;
  for (const std::string &name : DirectoryNames(dir)) {
    struct stat st;
    const std::string path = dir + "/" + name;
    if (lstat(path.c_str(), &st) != 0) continue;
    files[name] = S_ISREG(st.st_mode) ? Entry{ReadFile(path), st.st_mode & 07777u}
                                      : Entry{"(not a regular file)", st.st_mode};
  }
  return files;
}

// Makes the directory hold exactly these files, each with the same old
// modification time, the names in `newer` ten seconds later.
void Lay(const std::string &dir, const Files &files, const std::set<std::string> &newer = {}) {
  for (const std::string &name : DirectoryNames(dir)) fs::remove_all(dir + "/" + name);
  for (const auto &[name, entry] : files) {
    const std::string path = dir + "/" + name;
    WriteFile(path, entry.content, entry.mode);
    const struct timespec when = {1600000000 + (newer.count(name) ? 10 : 0), 0};
    const struct timespec times[2] = {when, when};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
}

// The ending signals, as the owner of the way out handles them.
std::vector<int> EndingSignals() {
  sigset_t set;
  morv::EndingSignalSet(&set);
  std::vector<int> signals;
  for (int s = 1; s < NSIG; ++s)
    if (sigismember(&set, s) == 1) signals.push_back(s);
  return signals;
}

std::string SignalName(int signal) {
  if (signal >= SIGRTMIN && signal <= SIGRTMAX) return "SIGRTMIN+" + std::to_string(signal - SIGRTMIN);
  return sigabbrev_np(signal) ? std::string("SIG") + sigabbrev_np(signal) : std::to_string(signal);
}

// The calls that mark the installation's steps: those that change files,
// and the fork of the compile.  The waits for the compile are left out: how
// many there are depends on when its processes end.
bool IsStep(long call) {
  static const std::set<long> kSteps = {
      SYS_openat, SYS_write, SYS_writev, SYS_pwrite64, SYS_renameat, SYS_renameat2,
      SYS_linkat, SYS_unlinkat, SYS_fchmod, SYS_fchmodat, SYS_fsync, SYS_fdatasync,
      SYS_ftruncate, SYS_close, SYS_clone, SYS_clone3,
#ifdef SYS_open
      SYS_open, SYS_creat, SYS_rename, SYS_link, SYS_unlink, SYS_chmod, SYS_fork, SYS_vfork,
#endif
  };
  return kSteps.count(call) > 0;
}

// One run of setup-install, as its own process group.
struct Installation {
  std::vector<std::string> args;
  std::string dir;
  std::vector<std::string> env;  // NAME=value added
  std::string output;            // a file for standard output and error
};

struct Ended {
  int status = -1;
  int steps = 0;  // the steps it entered while traced
  std::string Describe(const std::string &outputFile) const {
    std::string text = WIFSIGNALED(status)  ? "ended by " + SignalName(WTERMSIG(status))
                       : WIFEXITED(status) ? "exited with " + std::to_string(WEXITSTATUS(status))
                                           : "status " + std::to_string(status);
    return text + " after " + std::to_string(steps) + " steps; output:\n" + ReadFile(outputFile);
  }
};

pid_t Start(const Installation &run, bool traced) {
  std::vector<std::string> env;
  for (char **e = environ; *e; ++e) env.push_back(*e);
  env.insert(env.end(), run.env.begin(), run.env.end());
  std::vector<std::string> args = {SETUP_INSTALL};
  args.insert(args.end(), run.args.begin(), run.args.end());
  std::vector<char *> argv, envp;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string &e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  setpgid(0, 0);
  const struct rlimit noCore = {0, 0};  // SIGQUIT, SIGXCPU and SIGXFSZ dump no core here
  setrlimit(RLIMIT_CORE, &noCore);
  const int out = open(run.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0 || chdir(run.dir.c_str()) != 0) _exit(126);
  dup2(out, STDOUT_FILENO);
  dup2(out, STDERR_FILENO);
  if (traced) ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
  execve(argv[0], argv.data(), envp.data());
  _exit(127);
}

int WaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Runs setup-install traced; with a signal, sends it as the run enters its
// step `at` and lets the run go on untraced.  Without one it counts the
// steps of the whole run.
Ended RunTraced(Installation run, int signal = 0, int at = 0) {
  if (!signal) {
    // LeakSanitizer cannot work in a traced process; a signalled run ends
    // before it would.
    const char *asan = std::getenv("ASAN_OPTIONS");
    run.env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan + std::string(":") : "") + "detect_leaks=0");
  }
  Ended ended;
  const pid_t pid = Start(run, true);
  int status = WaitFor(pid);  // stopped at its exec
  ptrace(PTRACE_SETOPTIONS, pid, nullptr,
         PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
  int deliver = 0;
  while (WIFSTOPPED(status)) {
    ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void *>(static_cast<intptr_t>(deliver)));
    deliver = 0;
    status = WaitFor(pid);
    if (!WIFSTOPPED(status)) break;
    if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
      struct __ptrace_syscall_info info = {};
      ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info);
      if (info.op == PTRACE_SYSCALL_INFO_ENTRY && IsStep(static_cast<long>(info.entry.nr)) &&
          ++ended.steps == at) {
        kill(pid, signal);
        ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
        status = WaitFor(pid);
        break;
      }
    } else if (status >> 16 == 0) {
      deliver = WSTOPSIG(status);  // a signal of its own (its compile's SIGCHLD)
    }
  }
  ended.status = status;
  return ended;
}

// A field of /proc/PID/stat behind the command name: 0 the state, 1 the
// parent, 2 the process group; -1 when the process is gone.
int StatField(pid_t pid, int field) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  char state;
  int numbers[2];
  if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &numbers[0], &numbers[1]) != 3) return -1;
  return field == 0 ? state : numbers[field - 1];
}

pid_t GroupOf(pid_t pid) { return StatField(pid, 2); }

// Whether a process descends from another.
bool DescendsFrom(pid_t pid, pid_t ancestor) {
  for (int hops = 0; pid > 1 && hops < 64; ++hops) {
    pid = StatField(pid, 1);
    if (pid == ancestor) return true;
  }
  return false;
}


// Whether every file is whole as it was or whole as the complete run left
// it, and the directory holds nothing else.
void ExpectOldOrNew(const Files &before, const Files &complete, const Files &after) {
  std::set<std::string> names;
  for (const Files *files : {&before, &complete, &after})
    for (const auto &entry : *files) names.insert(entry.first);
  for (const std::string &name : names) {
    auto in = [&name](const Files &files) {
      auto found = files.find(name);
      return found == files.end() ? std::optional<Entry>() : std::optional<Entry>(found->second);
    };
    const std::optional<Entry> now = in(after);
    auto told = [](const std::optional<Entry> &entry) {
      if (!entry) return std::string("(none)");
      return "mode " + std::to_string(entry->mode) + ": " + entry->content.substr(0, 200);
    };
    EXPECT_TRUE(now == in(before) || now == in(complete))
        << name << " holds " << told(now) << "\nas it was: " << told(in(before))
        << "\nas new: " << told(in(complete));
  }
}

// A user's older files, those an installation writes or removes.
const Files kUsersOlder = {
    {".morvaldrc", {"; my settings\n[Paths]\nKERNEL=/mine/\n\n", 0600}},
    {"palette.mpf", {"my palette\n", 0600}},
    {"visuals.mpf", {"my visuals\n", 0644}},
    {"filenums.mdc", {"morv0007", 0644}},
};

// The product directory's older files: a full installation's and an object
// older than the runtime's source.
Files ProductOlder(const Files &product) {
  Files files = product;
  files.insert(kUsersOlder.begin(), kUsersOlder.end());
  files.insert({{"init.mpf", {"old init\n", 0444}},
                {"CompRhs", {"#! /bin/sh\necho old script\n", 0755}},
                {"mdc_sys.h", {"/* old header */\n", 0444}},
                {"autodif.o", {"old object\n", 0600}}});
  return files;
}

// A compiler stand-in: it leaves a process of its own behind, and with
// FAKECXX_MARKER set it tells its process number through that FIFO and then
// waits; else it writes the object.
const char kFakeCompiler[] =
    "#!/bin/sh\n"
    "(sleep 600; echo late > autodif.o) &\n"
    "if [ -n \"$FAKECXX_MARKER\" ]; then echo $$ > \"$FAKECXX_MARKER\"; exec sleep 600; fi\n"
    "echo object > autodif.o\n";

class SetupEndings : public testing::Test {
 protected:
  void SetUp() override {
    // Whatever the run leaves running comes to this process.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    fakeCompiler_ = side_.Path("fakecxx");
    WriteFile(fakeCompiler_, kFakeCompiler, 0755);
    marker_ = side_.Path("marker");
    ASSERT_EQ(mkfifo(marker_.c_str(), 0600), 0);
    ASSERT_EQ(mkdir(side_.Path("tmp").c_str(), 0700), 0);
  }

  Installation RunIn(const Scenario &s, std::vector<std::string> args) const {
    return {std::move(args), s.Dir(), {"SHELL=/bin/sh", "TMPDIR=" + side_.Path("tmp")}, side_.Path("output")};
  }

  // The complete run from the older files: the files it leaves, and how many
  // steps it takes.
  Files Complete(const Installation &run, const Files &older, const std::set<std::string> &newer, int *steps) {
    Lay(run.dir, older, newer);
    Ended ended = RunTraced(run);
    EXPECT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 0) << ended.Describe(run.output);
    EXPECT_TRUE(NoChildLeft());
    *steps = ended.steps;
    return FilesIn(run.dir);
  }

  // Checks what a run that a signal ended left.
  void ExpectEndedBy(int signal, const Ended &ended, const Installation &run, const Files &older, const Files &complete) {
    EXPECT_TRUE(WIFSIGNALED(ended.status) && WTERMSIG(ended.status) == signal) << ended.Describe(run.output);
    const Files after = FilesIn(run.dir);
    ExpectOldOrNew(older, complete, after);
    // The older file-number file moves to the new name in one step: the
    // numbers are under one of the two names.
    if (older.count("filenums.mdc")) {
      EXPECT_EQ(after.count("filenums.mdc") + after.count("filenums.mpf"), 1u);
    }
    EXPECT_TRUE(NoChildLeft());
    EXPECT_EQ(DirectoryNames(side_.Path("tmp")), std::vector<std::string>{});
  }

  // Every ending signal once, the signals spread over the run's steps; and
  // SIGTERM, SIGINT and SIGHUP (a kill, Ctrl-C, a closed terminal) at
  // `more` further steps each.
  void EndAtSteps(const Installation &run, const Files &older, const std::set<std::string> &newer, int more) {
    int steps = 0;
    const Files complete = Complete(run, older, newer, &steps);
    ASSERT_GT(steps, 20);
    struct Moment {
      int signal, at;
    };
    std::vector<Moment> moments;
    const std::vector<int> signals = EndingSignals();
    for (size_t i = 0; i < signals.size(); ++i)
      moments.push_back({signals[i], 1 + static_cast<int>(i * (steps - 1) / (signals.size() - 1))});
    const int terminal[] = {SIGTERM, SIGINT, SIGHUP};
    for (int k = 0; k < 3 * more; ++k)
      moments.push_back({terminal[k % 3], 1 + (2 * k + 1) * (steps - 1) / (6 * more)});
    for (const Moment &m : moments) {
      SCOPED_TRACE(SignalName(m.signal) + " at step " + std::to_string(m.at) + " of " + std::to_string(steps));
      Lay(run.dir, older, newer);
      ExpectEndedBy(m.signal, RunTraced(run, m.signal, m.at), run, older, complete);
    }
  }

  // Starts the run, waits until the compiler stand-in runs and tells its
  // process number.
  pid_t StartAtCompile(const Installation &run, pid_t *compiler) {
    const int fifo = open(marker_.c_str(), O_RDWR | O_CLOEXEC);  // never waits for a writer
    const pid_t pid = Start(run, false);
    std::string line;
    char byte;
    while (line.empty() || line.back() != '\n') {
      struct pollfd ready = {fifo, POLLIN, 0};
      if (poll(&ready, 1, 100) == 1 && read(fifo, &byte, 1) == 1) line += byte;
      int status;
      if (line.empty() && waitpid(pid, &status, WNOHANG) == pid) {
        ADD_FAILURE() << "setup-install ended before its compile: " << ReadFile(run.output);
        close(fifo);
        return -1;
      }
    }
    close(fifo);
    *compiler = std::stoi(line);
    return pid;
  }

  // A run signalled during its compile ended by the signal, with the old
  // settings and the old object back.
  void ExpectEndedDuringTheCompile(int signal, pid_t pid, const Installation &run, const Files &older,
                                   const Files &complete) {
    Ended ended;
    ended.status = WaitFor(pid);
    ExpectEndedBy(signal, ended, run, older, complete);
    EXPECT_TRUE(ReadFile(run.dir + "/.morvaldrc") == older.at(".morvaldrc").content)
        << "the settings are not the old ones";
    EXPECT_EQ(ReadFile(run.dir + "/autodif.o"), older.at("autodif.o").content);
  }

  Scenario side_{false};
  std::string fakeCompiler_, marker_;
};

TEST_F(SetupEndings, UserInstallationAtEverySignalAndStep) {
  Scenario product(true), work(false);
  WriteFile(product.Path("autodif.o"), "object\n");
  EndAtSteps(RunIn(work, {"--user", "--kernel", product.Dir()}), kUsersOlder, {}, 8);
}

TEST_F(SetupEndings, FirstUserInstallationAtSteps) {
  Scenario product(true), work(false);
  WriteFile(product.Path("autodif.o"), "object\n");
  EndAtSteps(RunIn(work, {"--user", "--kernel", product.Dir()}), {}, {}, 4);
}

TEST_F(SetupEndings, FullInstallationAtEverySignalAndStep) {
  Scenario product(true);
  EndAtSteps(RunIn(product, {"--full", "--cpp-name", fakeCompiler_}), ProductOlder(FilesIn(product.Dir())),
             {"autodif.cc"}, 8);
}

// During the compile: a signal to setup-install, Ctrl-C to setup-install
// and the compiler at once, or a signal to the compiler alone.  Each ends
// the installation by the signal, with the old settings and the old object,
// never as a success and never with symbolic differentiation switched off.
TEST_F(SetupEndings, FullInstallationDuringTheCompile) {
  Scenario product(true);
  const Files older = ProductOlder(FilesIn(product.Dir()));
  Installation run = RunIn(product, {"--full", "--cpp-name", fakeCompiler_});
  int steps = 0;
  const Files complete = Complete(run, older, {"autodif.cc"}, &steps);
  run.env.push_back("FAKECXX_MARKER=" + marker_);
  const struct {
    const char *name;
    int signal;
    bool toSetup, toCompiler;
  } rows[] = {
      {"SIGTERM to setup-install", SIGTERM, true, false},
      {"SIGHUP to setup-install", SIGHUP, true, false},
      {"SIGINT to setup-install", SIGINT, true, false},
      {"Ctrl-C: SIGINT to setup-install and the compiler", SIGINT, true, true},
      {"SIGTERM to the compiler alone", SIGTERM, false, true},
      {"SIGINT to the compiler alone", SIGINT, false, true},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    Lay(run.dir, older, {"autodif.cc"});
    pid_t compiler = 0;
    const pid_t pid = StartAtCompile(run, &compiler);
    ASSERT_GT(pid, 0);
    if (row.toSetup) kill(-pid, row.signal);
    if (row.toCompiler) kill(-GroupOf(compiler), row.signal);
    ExpectEndedDuringTheCompile(row.signal, pid, run, older, complete);
  }
}

// The real compiler on the differentiation runtime, held stopped once its
// cc1plus runs, so that the signal comes before the compile can end.
TEST_F(SetupEndings, FullInstallationDuringARealCompile) {
  Scenario product(true);
  for (const char *name : {"autodif.cc", "autodif.h", "derivarrays.h"})
    WriteFile(product.Path(name), ReadFile(std::string(PRODUCT_DIR) + "/" + name));
  const Files older = ProductOlder(FilesIn(product.Dir()));
  Installation run = RunIn(product, {"--full"});
  // The complete run, with the object up to date: the other files as new.
  int steps = 0;
  const Files complete = Complete(run, older, {"autodif.o"}, &steps);
  const struct {
    const char *name;
    int signal;
    bool toCompiler;
  } rows[] = {
      {"SIGTERM to setup-install", SIGTERM, false},
      {"SIGHUP to setup-install", SIGHUP, false},
      {"Ctrl-C: SIGINT to setup-install and the compiler", SIGINT, true},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    Lay(run.dir, older, {"autodif.cc"});
    const pid_t pid = Start(run, false);
    pid_t cc1plus = 0;
    while (!cc1plus) {
      int status;
      ASSERT_NE(waitpid(pid, &status, WNOHANG), pid) << "it ended before cc1plus ran: " << ReadFile(run.output);
      for (const auto &entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (ReadFile("/proc/" + name + "/comm") != "cc1plus\n") continue;
        if (DescendsFrom(std::stoi(name), pid)) cc1plus = std::stoi(name);
      }
      if (!cc1plus) usleep(10000);
    }
    kill(cc1plus, SIGSTOP);
    if (row.toCompiler) kill(-GroupOf(cc1plus), row.signal);
    kill(-pid, row.signal);
    ExpectEndedDuringTheCompile(row.signal, pid, run, older, complete);
  }
}

}  // namespace
