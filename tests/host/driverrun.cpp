// The driver run in a child process (driverrun.h).
#include "driverrun.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace driverrun {

const std::string kHost = MORVHOST;
const std::string kModules = MODULE_DIR;
const std::string kExamples = EXAMPLES_DIR;
const std::string kFixtureCurve = FIXTURE_CURVE_MODULE;
const std::string kHelpFile = HELP_FILE;

namespace {

// A hang is a child that burns this much CPU time: it is killed by SIGXCPU.
constexpr rlim_t kCpuSeconds = 600;

void KeepTail(std::string *text, const char *data, size_t n) {
  text->append(data, n);
  constexpr size_t kTail = 64 * 1024;
  if (text->size() > 2 * kTail) text->erase(0, text->size() - kTail);
}

void KeepHead(std::string *text, const char *data, size_t n) {
  constexpr size_t kHead = 4096;
  if (text->size() < kHead) text->append(data, std::min(n, kHead - text->size()));
}

bool ReadsThePipe(Output output) {
  return output == Output::Pipe || output == Output::Gone || output == Output::Stalled ||
         output == Output::SlowReader;
}

bool StopsReading(Output output) { return output == Output::Stalled || output == Output::SlowReader; }

// The child's standard output as the launch has it.
void SetUpChildOutput(const Launch &launch, int pipeEnd) {
  int fd = -1;
  switch (launch.output) {
    case Output::Pipe:
    case Output::Gone:
    case Output::Stalled:
    case Output::SlowReader: fd = pipeEnd; break;
    case Output::File: fd = open(launch.outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600); break;
    case Output::DevFull: fd = open("/dev/full", O_WRONLY); break;
    case Output::Closed: close(STDOUT_FILENO); return;
  }
  if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(126);
}

// Watches the output file for writes (inotify): the test waits on what the
// driver writes, not on time.  -1 when the output is no file.
int WatchOutputFile(const Launch &launch) {
  if (launch.output != Output::File) return -1;
  // The file exists before the child starts, so the watch sees every write.
  const int made = open(launch.outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (made >= 0) close(made);
  const int watch = inotify_init1(IN_CLOEXEC);
  if (watch >= 0 && inotify_add_watch(watch, launch.outFile.c_str(), IN_MODIFY) < 0) {
    close(watch);
    return -1;
  }
  return watch;
}

off_t FileSize(const std::string &path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_size : 0;
}

// Whether the child has ended (it is not reaped).
bool HasEnded(pid_t pid) {
  siginfo_t info {};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Waits until the pipe whose read end is fd holds nearly `size` bytes, or
// the child has ended.
void WaitUntilFull(int fd, int size, pid_t pid) {
  for (int held = 0; held < size - 256 && !HasEnded(pid); usleep(1000))
    if (ioctl(fd, FIONREAD, &held) != 0) return;
}

// A thread of the child other than its main one (0 when it has none).
pid_t OtherThread(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ignored;
  for (const auto &entry : std::filesystem::directory_iterator(tasks, ignored)) {
    const pid_t tid = std::atoi(entry.path().filename().c_str());
    if (tid != pid) return tid;
  }
  return 0;
}

// Whether a signal waits for the thread tid of pid (its own or the
// process's), as /proc tells.
bool SignalPending(pid_t pid, pid_t tid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/status");
  for (std::string line; std::getline(status, line);)
    if ((line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) &&
        line.find_first_not_of("0\t ", 7) != std::string::npos)
      return true;
  return false;
}

// Sends the launch's signals: to the child, or to a thread of it other than
// the main one; the second once the first has been taken.
void SendSignals(const Launch &launch, pid_t pid) {
  const pid_t tid = launch.toOtherThread ? OtherThread(pid) : pid;
  if (tid == 0) ADD_FAILURE() << "the driver runs no thread besides its main one";
  auto send = [&](int signal) {
    if (launch.toOtherThread)
      syscall(SYS_tgkill, pid, tid, signal);
    else
      kill(pid, signal);
  };
  send(launch.signal);
  if (!launch.secondSignal) return;
  while (SignalPending(pid, tid) && !HasEnded(pid)) usleep(1000);
  send(launch.secondSignal);
}

}  // namespace

std::string Outcome::Describe() const {
  std::string how = WIFEXITED(status)   ? "exit status " + std::to_string(WEXITSTATUS(status))
                    : WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                          : "?";
  return how + "\n--- stdout (end):\n" + out.substr(out.size() > 2000 ? out.size() - 2000 : 0) +
         "\n--- stderr:\n" + err.substr(0, 4000);
}

Outcome RunDriver(const Launch &launch) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) {
    ADD_FAILURE() << "pipe";
    return {};
  }
  if (launch.pipeSize && fcntl(out[1], F_SETPIPE_SZ, launch.pipeSize) != launch.pipeSize)
    ADD_FAILURE() << "the output pipe's capacity stays: " << std::strerror(errno);
  std::vector<std::string> argStore = {kHost};
  argStore.insert(argStore.end(), launch.args.begin(), launch.args.end());
  std::vector<char *> argv;
  for (std::string &a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore = launch.env;
  int watch = WatchOutputFile(launch);
  // Opened before the child starts, without blocking, so that the child's
  // open for writing finds a reader.
  int marker = launch.marker.empty() ? -1 : open(launch.marker.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (!launch.marker.empty() && marker < 0) ADD_FAILURE() << "no marker FIFO " << launch.marker;

  pid_t pid = fork();
  if (pid == 0) {
    struct rlimit cpu = {kCpuSeconds, kCpuSeconds};
    setrlimit(RLIMIT_CPU, &cpu);
    struct rlimit fileSize = {launch.fileSize, launch.fileSize};
    if (launch.fileSize != RLIM_INFINITY) setrlimit(RLIMIT_FSIZE, &fileSize);
    // The signals as a user's shell leaves them.
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGUSR1}) std::signal(s, SIG_DFL);
    for (std::string &e : envStore) putenv(e.data());
    if (!launch.cwd.empty() && chdir(launch.cwd.c_str()) != 0) _exit(126);
    SetUpChildOutput(launch, out[1]);
    dup2(err[1], STDERR_FILENO);
    close(out[0]);
    close(out[1]);
    close(err[0]);
    close(err[1]);
    // Only the standard descriptors open, as a shell starts a program, when
    // the test counts them.
    struct rlimit descriptors = {launch.descriptors, launch.descriptors};
    if (launch.descriptors && (close_range(3, ~0U, 0) != 0 || setrlimit(RLIMIT_NOFILE, &descriptors) != 0))
      _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  if (!ReadsThePipe(launch.output)) {
    close(out[0]);
    out[0] = -1;
  }
  Outcome outcome;
  bool signalled = false;
  // Standard output, standard error, the watch of the output file and the
  // marker.
  struct pollfd fds[4] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {watch, POLLIN, 0}, {marker, POLLIN, 0}};
  int open = out[0] >= 0 ? 2 : 1;
  char buffer[65536];
  int stalled = -1;  // a pipe no longer read
  bool stallsYet = StopsReading(launch.output);
  while (open > 0) {
    // Only a driver that hangs after its signal meets this bound.
    const int ready = poll(fds, 4, signalled && stalled >= 0 ? 120000 : -1);
    if (ready == 0) {
      ADD_FAILURE() << "the driver did not end after its signal";
      kill(pid, SIGKILL);
      signalled = false;
      continue;
    }
    if (ready < 0) continue;
    if (fds[2].fd >= 0 && (fds[2].revents & POLLIN) && read(fds[2].fd, buffer, sizeof buffer) < 0) continue;
    if (fds[3].fd >= 0 && (fds[3].revents & POLLIN)) {
      outcome.marked = outcome.marked || read(fds[3].fd, buffer, sizeof buffer) > 0;
      fds[3].fd = -1;  // one line is all it says
    }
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
        KeepHead(&outcome.head, buffer, static_cast<size_t>(n));
        KeepTail(&outcome.out, buffer, static_cast<size_t>(n));
      } else {
        KeepTail(&outcome.err, buffer, static_cast<size_t>(n));
      }
    }
    if (launch.output == Output::Gone && fds[0].fd >= 0 && outcome.outLines >= launch.afterLines) {
      close(fds[0].fd);  // the reader goes away
      fds[0].fd = -1;
      --open;
    }
    if (stallsYet && fds[0].fd >= 0 && outcome.outLines >= launch.afterLines) {
      stalled = fds[0].fd;  // the reader stops reading
      fds[0].fd = -1;
      --open;
      stallsYet = false;
    }
    if (!launch.signal || signalled || HasEnded(pid)) continue;
    bool due = launch.marker.empty() || outcome.marked;
    if (launch.output == Output::File)
      due = due && FileSize(launch.outFile) >= launch.afterBytes;
    else if (StopsReading(launch.output))
      due = due && stalled >= 0;
    else if (launch.marker.empty())
      due = outcome.outLines >= launch.afterLines;
    if (!due) continue;
    if (stalled >= 0) WaitUntilFull(stalled, launch.pipeSize, pid);
    SendSignals(launch, pid);
    signalled = true;
    if (launch.output == Output::SlowReader) {
      fds[0].fd = stalled;  // reads again
      stalled = -1;
      ++open;
    }
  }
  if (watch >= 0) close(watch);
  if (marker >= 0) close(marker);
  if (stalled >= 0) close(stalled);
  struct rusage usage {};
  wait4(pid, &outcome.status, 0, &usage);
  outcome.maxRssKb = usage.ru_maxrss;
  return outcome;
}

void DriverProcess::SetUp() {
  std::string pattern = testing::TempDir() + "morvdriver-XXXXXX";
  ASSERT_TRUE(mkdtemp(pattern.data()));
  dir_ = pattern;
  tmp_ = dir_ + "/tmp";
  ASSERT_EQ(mkdir(tmp_.c_str(), 0700), 0);
}

void DriverProcess::TearDown() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string DriverProcess::Write(const std::string &name, const std::string &text) {
  std::string path = dir_ + "/" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

Outcome DriverProcess::Run(Launch launch) {
  launch.env.push_back("TMPDIR=" + tmp_);
  return RunDriver(launch);
}

std::vector<std::string> DriverProcess::LeftBehind() const {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(tmp_))
    names.push_back(entry.path().filename().string());
  return names;
}

}  // namespace driverrun
