// Temporary directories removed however the program ends.
#include "services/tempdirectories.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace host {
namespace {

// Written before what they describe exists, read by RemoveTempDirectoriesNow.
struct Noted {
  char path[PATH_MAX] = {};
  volatile sig_atomic_t set = 0;
};
Noted noted[kMaxTempDirectories];
volatile pid_t owner = 0;  // the process that made them

// Every signal waits while one lives: the notes change as one step.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old_);
  }
  ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  SignalsBlocked(const SignalsBlocked &) = delete;
  SignalsBlocked &operator=(const SignalsBlocked &) = delete;

 private:
  sigset_t old_;
};

// Directories nested deeper than this are left (a build or a session makes
// few levels).
constexpr int kMaxDepth = 16;

bool IsDotOrDotDot(const char *name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

void RemoveContents(int dirFd, int depth);

// Removes the entry `name` of the directory dirFd, a directory with all it
// holds; false when it stays.  Async-signal-safe.
bool RemoveEntry(int dirFd, const char *name, unsigned char type, int depth) {
  if (type != DT_DIR) {
    if (unlinkat(dirFd, name, 0) == 0) return true;
    if (errno != EISDIR) return false;
  }
  if (depth >= kMaxDepth) return false;
  const int sub = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (sub < 0) return false;
  RemoveContents(sub, depth + 1);
  close(sub);
  return unlinkat(dirFd, name, AT_REMOVEDIR) == 0;
}

// Removes everything in the directory open as dirFd: passes over its
// entries until one finds nothing it can remove.  Async-signal-safe (the
// entries are read by getdents64 into a buffer on the stack).
void RemoveContents(int dirFd, int depth) {
  alignas(8) char buffer[4096];
  for (bool removed = true; removed;) {
    removed = false;
    if (lseek(dirFd, 0, SEEK_SET) < 0) return;
    for (;;) {
      const ssize_t n = getdents64(dirFd, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto *entry = reinterpret_cast<const struct dirent64 *>(buffer + at);
        at += entry->d_reclen;
        if (IsDotOrDotDot(entry->d_name)) continue;
        if (RemoveEntry(dirFd, entry->d_name, entry->d_type, depth)) removed = true;
      }
    }
  }
}

}  // namespace

void RemoveTreeNow(const char *path) {
  const int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  RemoveContents(fd, 0);
  close(fd);
  rmdir(path);
}

std::string MakeTempDirectory(const std::string &pattern) {
  if (pattern.size() >= sizeof noted[0].path) {
    errno = ENAMETOOLONG;
    return "";
  }
  static const bool atExit = std::atexit(RemoveTempDirectoriesNow) == 0;
  (void)atExit;
  SignalsBlocked blocked;
  Noted *slot = nullptr;
  for (Noted &n : noted)
    if (!n.set && !slot) slot = &n;
  if (!slot) {
    errno = EMFILE;
    return "";
  }
  std::memcpy(slot->path, pattern.c_str(), pattern.size() + 1);
  if (!mkdtemp(slot->path)) return "";
  owner = getpid();
  slot->set = 1;
  return slot->path;
}

void ForgetTempDirectory(const std::string &path) {
  SignalsBlocked blocked;
  for (Noted &n : noted)
    if (n.set && path == n.path) n.set = 0;
}

void RemoveTempDirectoriesNow() {
  if (owner != getpid()) return;
  for (Noted &n : noted)
    if (n.set) {
      RemoveTreeNow(n.path);
      n.set = 0;
    }
}

}  // namespace host
