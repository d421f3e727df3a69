// CSV fields, table rows and the shared lines of the driver's output.
#include "cli/driveroutput.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "lifecycle.h"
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
  rlim_t fileSizeLimit = RLIM_INFINITY;  // RLIMIT_FSIZE
};
LineOutput lineOutput;

// Waits until descriptor 1 takes bytes (true: a write tells how) or a
// signal has been handled (false): the self-pipe of lifecycle.h wakes the
// wait, so a signal handled after the caller looked is not missed.
bool ReaderTakesBytes() {
  struct pollfd fds[2] = {{STDOUT_FILENO, POLLOUT, 0}, {morv::WakeDescriptor(), POLLIN, 0}};
  const int ready = poll(fds, 2, -1);
  if (ready > 0 && (fds[1].revents & POLLIN)) morv::DrainWakes();
  return ready > 0 && fds[0].revents != 0;
}

// How much of data (whole rows) may be written, `written` bytes of it
// being written: all when no signal waits, else up to the end of the row
// begun.
size_t MayWrite(const char *data, size_t written, size_t size) {
  if (!morv::SignalWaiting()) return size;
  if (written == 0 || data[written - 1] == '\n') return written;
  const auto *feed = static_cast<const char *>(std::memchr(data + written, '\n', size - written));
  return feed ? static_cast<size_t>(feed - data) + 1 : size;
}

// How many bytes descriptor 1 takes before the file-size limit: all when
// it is no regular file or there is no limit.
size_t RoomBeforeTheLimit() {
  if (lineOutput.fileSizeLimit == RLIM_INFINITY) return SIZE_MAX;
  struct stat out;
  if (fstat(STDOUT_FILENO, &out) != 0 || !S_ISREG(out.st_mode)) return SIZE_MAX;
  const int flags = fcntl(STDOUT_FILENO, F_GETFL);
  const off_t at = flags >= 0 && (flags & O_APPEND) ? out.st_size : lseek(STDOUT_FILENO, 0, SEEK_CUR);
  if (at < 0) return SIZE_MAX;
  const rlim_t used = static_cast<rlim_t>(at);
  return used >= lineOutput.fileSizeLimit ? 0 : static_cast<size_t>(lineOutput.fileSizeLimit - used);
}

// Writes the bytes, whole rows, to descriptor 1.  False, the error kept,
// when a write fails; after that nothing is written.  A signal that comes
// meanwhile waits until the row begun is written, however long the reader
// takes (a second signal ends the driver at once), and then ends the
// driver.  Each write waits first until the descriptor takes bytes, in a
// wait that a signal ends, and is of at most PIPE_BUF bytes, which a pipe
// that takes bytes takes without blocking.
bool WriteWhole(const char *data, size_t size) {
  if (lineOutput.error) return false;
  // Past the file-size limit a file takes no more rows: those that fit
  // whole are written, and the output fails there as a write past the
  // limit does (SIGXFSZ is ignored, InstallDriverHandlers).
  const size_t room = RoomBeforeTheLimit();
  const bool pastTheLimit = size > room;
  if (pastTheLimit) {
    const auto *feed = static_cast<const char *>(memrchr(data, '\n', room));
    size = feed ? static_cast<size_t>(feed - data) + 1 : 0;
  }
  {
    morv::RowsBeingWritten rows;
    for (size_t written = 0; written < MayWrite(data, written, size);) {
      if (!ReaderTakesBytes()) continue;
      const size_t end = MayWrite(data, written, size);
      if (written >= end) break;
      const ssize_t n = write(STDOUT_FILENO, data + written, std::min<size_t>(end - written, PIPE_BUF));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        lineOutput.error = n < 0 ? errno : EIO;
        break;
      }
      written += static_cast<size_t>(n);
    }
  }
  if (const int signal = morv::SignalWaiting()) morv::EndBySignal(signal);
  if (pastTheLimit && !lineOutput.error) lineOutput.error = EFBIG;
  return lineOutput.error == 0;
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
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0) lineOutput.fileSizeLimit = limit.rlim_cur;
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
