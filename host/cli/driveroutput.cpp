// CSV fields, table rows and the shared lines of the driver's output.
#include "cli/driveroutput.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "cli/driverstop.h"
#include "loader.h"
#include "run/compiledformats.h"

namespace host {
namespace {

// Standard output's stream: stdio formats into it, and its bytes go on to
// descriptor 1 up to the last line feed among them; the start of a line
// waits for its end.
struct LineOutput {
  FILE *original = nullptr;  // the stdio stream it stands in for
  std::string tail;          // a line begun and not yet ended
  int error = 0;             // errno of the first write that failed
};
LineOutput lineOutput;

// Waits until descriptor 1 takes bytes; false when a signal waits to end
// the driver and it does not.  Signals are blocked from the check to the
// wait, which lets them in (ppoll), so none comes unseen between them.
bool ReaderTakesBytes() {
  for (;;) {
    struct pollfd out = {STDOUT_FILENO, POLLOUT, 0};
    sigset_t all, before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    const bool waiting = HoldSignals::SignalWaits();
    const struct timespec now = {0, 0};
    const int ready = ppoll(&out, 1, waiting ? &now : nullptr, &before);
    const int failure = errno;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (ready > 0 || (ready < 0 && failure != EINTR)) return true;  // the write tells
    if (HoldSignals::SignalWaits()) return false;
  }
}

// Writes the bytes to descriptor 1, all of them before a signal may end the
// driver.  False, the error kept, when a write fails; after that nothing is
// written.  A reader that has stopped reading must not keep a signal
// waiting for ever: each write waits first until the descriptor takes
// bytes, in a wait that a signal ends (poll is never restarted), and is of
// at most PIPE_BUF bytes, which a pipe that takes bytes takes without
// blocking.  A signal that comes while the reader does not read ends the
// driver there, inside the row.
bool WriteWhole(const char *data, size_t size) {
  if (lineOutput.error) return false;
  HoldSignals hold;
  while (size > 0) {
    if (!ReaderTakesBytes()) return false;
    const ssize_t n = write(STDOUT_FILENO, data, std::min<size_t>(size, PIPE_BUF));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      lineOutput.error = n < 0 ? errno : EIO;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

ssize_t WriteLines(void *, const char *data, size_t size) {
  const auto *lastFeed = static_cast<const char *>(memrchr(data, '\n', size));
  const size_t whole = lastFeed ? static_cast<size_t>(lastFeed - data) + 1 : 0;
  if (whole > 0 && lineOutput.tail.empty()) {
    WriteWhole(data, whole);
  } else if (whole > 0) {
    lineOutput.tail.append(data, whole);
    WriteWhole(lineOutput.tail.data(), lineOutput.tail.size());
    lineOutput.tail.clear();
  }
  lineOutput.tail.append(data + whole, size - whole);
  return static_cast<ssize_t>(size);
}

int CloseLines(void *) {
  if (!lineOutput.tail.empty()) WriteWhole(lineOutput.tail.data(), lineOutput.tail.size());
  lineOutput.tail.clear();
  if (close(STDOUT_FILENO) != 0 && errno != EINTR && !lineOutput.error) lineOutput.error = errno;
  return lineOutput.error ? -1 : 0;
}

void ReserveStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int null = open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
}

}  // namespace

void InstallOutput() {
  ReserveStandardDescriptors();
  cookie_io_functions_t io{};
  io.write = WriteLines;
  io.close = CloseLines;
  FILE *lines = fopencookie(nullptr, "w", io);
  if (!lines) return;  // stdout stays as it was
  std::setvbuf(lines, nullptr, _IOFBF, 1 << 16);
  std::fflush(stdout);
  lineOutput.original = stdout;
  stdout = lines;
}

bool OutputFailed() { return lineOutput.error != 0; }

int FinishOutput(int status) {
  if (lineOutput.original) {
    std::fclose(stdout);
    stdout = lineOutput.original;
    lineOutput.original = nullptr;
  } else if (std::fflush(stdout) != 0 && !lineOutput.error) {
    lineOutput.error = errno;
  }
  if (!lineOutput.error) return status;
  std::fprintf(stderr, "morvhost: cannot write to standard output (%s): the output is incomplete\n",
               std::strerror(lineOutput.error));
  return status != 0 ? status : 1;
}

int Refuse(const std::string &text) {
  std::fprintf(stderr, "morvhost: %s\n", text.c_str());
  LibraryUnlockAll();
  return 1;
}

std::string PointsDone(size_t points, long evaluations) {
  return std::to_string(points) + (points == 1 ? " point, " : " points, ") +
         std::to_string(evaluations) + " right-hand-side evaluations";
}

void PrintRunEnd(const std::vector<Report> &reports, const std::vector<std::string> &messages,
                 const std::string &summary) {
  for (const auto &r : reports) std::printf("Report %u: %s\n", r.code, r.text.c_str());
  for (const auto &m : messages) std::printf("Message: %s\n", m.c_str());
  std::printf("%s\n", summary.c_str());
}

void SayRunFailed(const std::vector<std::string> &messages, const std::string &summary) {
  std::fflush(stdout);
  for (const auto &m : messages) std::fprintf(stderr, "morvhost: %s\n", m.c_str());
  std::fprintf(stderr, "morvhost: %s\n", summary.c_str());
}

bool BuildCompiledSystem(const char *path, const CompiledBuild &build, std::string *error) {
  CompiledSystem compiled;
  std::string note;
  // What a build tells before it starts and while it runs.
  SetBuildProgress([](const std::string &text) { std::fprintf(stderr, "morvhost: %s\n", text.c_str()); });
  bool built = build(&compiled, &note, error);
  SetBuildProgress(nullptr);
  ReportCompiledSystem(path, compiled, note);
  return built;
}

void PaceOutput() {
  using Clock = std::chrono::steady_clock;
  static Clock::time_point last{};  // the first line goes out at once
  Clock::time_point now = Clock::now();
  if (now - last < std::chrono::milliseconds(100)) return;
  std::fflush(stdout);
  last = now;
}

std::string CsvField(const std::string &text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

RowPicker RowPicker::ByIndex(size_t expected, int rows) {
  RowPicker picker;
  const size_t gaps = static_cast<size_t>(std::max(1, rows - 1));
  picker.every_ = expected > 1 ? std::max<size_t>(1, (expected - 1 + gaps - 1) / gaps) : 1;
  return picker;
}

RowPicker RowPicker::ByTime(double from, double to, int rows) {
  RowPicker picker;
  picker.byTime_ = true;
  picker.from_ = from;
  picker.to_ = to;
  picker.gaps_ = std::max(1, rows - 1);
  return picker;
}

bool RowPicker::Take(size_t index, double t) {
  if (!byTime_) return index % every_ == 0;
  if (index == 0) {
    next_ = 1;
    return true;
  }
  const double span = to_ - from_;
  if (!(span != 0) || !std::isfinite(span)) return false;
  const double share = (t - from_) / span * gaps_;  // in gaps, growing with the run
  if (!(share >= next_ - 1e-9)) return false;  // rounding of t at a row's time
  next_ = std::floor(share) + 1;
  return true;
}

}  // namespace host
