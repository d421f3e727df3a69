// The clean-ups every ending runs (lifecycle.h): the owned directories, the
// files set aside and the child group.  What a handler reads is written
// before what it describes exists.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "endingsignals.h"
#include "lifecycle.h"
#include "wholefile.h"

namespace morv {
namespace {

struct Listed {
  char path[PATH_MAX] = {};
  volatile pid_t by = 0;  // the process that listed it, 0 for a free slot
  volatile int fd = -1;   // the directory, held open while it lives
};
constexpr int kMaxListed = 8;
Listed listed[kMaxListed];

volatile pid_t childGroup = 0;
volatile pid_t groupParent = 0;

// The files set aside (FileAside).
struct Aside {
  char path[PATH_MAX] = {};
  char aside[PATH_MAX] = {};  // "" when there was no old file
  volatile pid_t by = 0;      // the process that listed it, 0 for a free slot
};
Aside asides[kMaxListed];

// Directories nested deeper than this are left (a build or a session makes
// few levels).
constexpr int kMaxDepth = 16;

bool IsDotOrDotDot(const char *name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

void RemoveContents(int dirFd, int depth);

// Removes the entry `name` of the directory dirFd, a directory with all it
// holds (links are removed, never followed); false when it stays.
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
// entries until one finds nothing it can remove.  The entries are read by
// getdents64 into a buffer on the stack.
void RemoveContents(int dirFd, int depth) {
  alignas(8) char buffer[2048];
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

// Removes the directory at path with all it holds, through fd, the
// directory held open, so that no descriptor is taken for it and its files
// (one that runs out of them removes them all the same); -1: it is opened
// here, and when that fails it is removed if it is empty.
void RemoveTreeNow(const char *path, int fd) {
  const int dir = fd >= 0 ? fd : open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir >= 0) RemoveContents(dir, 0);
  if (dir >= 0 && dir != fd) close(dir);
  rmdir(path);
}

// Makes a directory from pattern and lists it, as one step for the ending
// signals; its slot, or -1 with errno set.
int MakeListed(const std::string &pattern) {
  if (pattern.size() >= sizeof listed[0].path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  static const bool atExit = std::atexit(RunCleanUpsNow) == 0;
  (void)atExit;
  EndingSignalsHeld held;
  for (int k = 0; k < kMaxListed; ++k) {
    if (listed[k].by) continue;
    std::memcpy(listed[k].path, pattern.c_str(), pattern.size() + 1);
    if (!mkdtemp(listed[k].path)) return -1;
    listed[k].by = getpid();
    return k;
  }
  errno = EMFILE;
  return -1;
}

void RemoveListed(int slot) {
  RemoveTreeNow(listed[slot].path, listed[slot].fd);
  listed[slot].fd = -1;
  listed[slot].by = 0;
}

// Waits until no process of the group is left among this process's
// children.
void ReapGroup(pid_t group) {
  for (;;) {
    const pid_t got = waitpid(-group, nullptr, 0);
    if (got < 0 && errno != EINTR) return;
  }
}

// Puts the old file of the slot back, or removes the new one where there
// was none, and frees the slot.
void PutBackNow(int slot) {
  Aside &a = asides[slot];
  if (a.aside[0])
    rename(a.aside, a.path);
  else
    unlink(a.path);
  a.by = 0;
}

// A fresh hidden name beside path for its old file (wholefile.h's
// HiddenName), into aside (PATH_MAX bytes); false when it would be too long.
bool AsideName(const char *path, unsigned attempt, char *aside) {
  const char *slash = std::strrchr(path, '/');
  const int directory = slash ? static_cast<int>(slash + 1 - path) : 0;
  char hidden[NAME_MAX + 1];
  HiddenName(path + directory, attempt, hidden);
  char name[PATH_MAX];  // path and aside may lie in one array
  const int n = std::snprintf(name, sizeof name, "%.*s%s", directory, path, hidden);
  if (n <= 0 || n >= PATH_MAX) return false;
  std::memcpy(aside, name, static_cast<size_t>(n) + 1);
  return true;
}

// Moves the regular file at path to a fresh name aside; 0, or an errno
// value.
int MoveAside(const char *path, char *aside) {
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    if (!AsideName(path, attempt, aside)) return ENAMETOOLONG;
    if (renameat2(AT_FDCWD, path, AT_FDCWD, aside, RENAME_NOREPLACE) == 0) return 0;
    if (errno == EINVAL) {  // a file system that cannot refuse to replace
      struct stat st;
      if (lstat(aside, &st) == 0) continue;
      return rename(path, aside) == 0 ? 0 : errno;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

void StopChildGroupNow() {
  const pid_t group = childGroup;
  if (group <= 0 || groupParent != getpid()) return;
  kill(-group, SIGTERM);
  kill(-group, SIGCONT);  // a stopped member gets its SIGTERM too
  ReapGroup(group);
}

}  // namespace

std::string TemporaryDirectory() {
  const char *tmp = std::getenv("TMPDIR");
  return tmp && tmp[0] == '/' ? tmp : "/tmp";
}

OwnedDirectory::OwnedDirectory(const std::string &pattern) {
  // Another process's RemoveAbandonedDirectories may take the lock between
  // the making and the locking and remove the directory: then it is made
  // again.
  for (int attempt = 0; attempt < 4; ++attempt) {
    slot_ = MakeListed(pattern);
    if (slot_ < 0) return;
    lock_ = open(listed[slot_].path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int failure = lock_ < 0 ? errno : ENOENT;
    if (lock_ >= 0) flock(lock_, LOCK_EX);  // a file system without locks leaves it unlocked
    struct stat info;
    if (lock_ >= 0 && fstat(lock_, &info) == 0 && info.st_nlink > 0) {
      listed[slot_].fd = lock_;
      path_ = listed[slot_].path;
      return;
    }
    RemoveListed(slot_);
    if (lock_ >= 0) close(lock_);
    lock_ = -1;
    slot_ = -1;
    errno = failure;
    if (failure != ENOENT) return;
  }
}

OwnedDirectory::~OwnedDirectory() {
  if (slot_ < 0) return;
  RemoveListed(slot_);
  close(lock_);
}

void RemoveAbandonedDirectories(const std::string &parent, const std::string &prefix) {
  DIR *dir = opendir(parent.c_str());
  if (!dir) return;
  while (const struct dirent *entry = readdir(dir)) {
    if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0) continue;
    const int fd = openat(dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat info;
    if (fstat(fd, &info) == 0 && info.st_uid == geteuid() && flock(fd, LOCK_EX | LOCK_NB) == 0) {
      RemoveContents(fd, 1);
      unlinkat(dirfd(dir), entry->d_name, AT_REMOVEDIR);
    }
    close(fd);
  }
  closedir(dir);
}

pid_t ForkChildGroup() {
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  pid_t child;
  {
    EndingSignalsHeld held;
    child = fork();
    if (child == 0) {
      setpgid(0, 0);
      return 0;
    }
    if (child > 0) {
      setpgid(child, child);  // also here: the group exists whichever runs first
      groupParent = getpid();
      childGroup = child;
    }
  }
  if (child < 0) prctl(PR_SET_CHILD_SUBREAPER, 0);
  return child;
}

bool WaitChildGroup(pid_t child, int *status) {
  siginfo_t ended;
  while (waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  // What the leader left running has nothing left to do.  It is killed
  // before the leader is reaped: till then the group keeps its number.
  kill(-child, SIGKILL);
  childGroup = 0;
  pid_t got;
  while ((got = waitpid(child, status, 0)) < 0 && errno == EINTR) {
  }
  ReapGroup(child);
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  return got == child;
}

FileAside::FileAside(const std::string &path) {
  if (path.empty() || path.size() >= sizeof asides[0].path) {
    errno = ENAMETOOLONG;
    return;
  }
  static const bool atExit = std::atexit(RunCleanUpsNow) == 0;
  (void)atExit;
  EndingSignalsHeld held;
  int k = 0;
  while (k < kMaxListed && asides[k].by) ++k;
  if (k == kMaxListed) {
    errno = EMFILE;
    return;
  }
  Aside &a = asides[k];
  std::memcpy(a.path, path.c_str(), path.size() + 1);
  a.aside[0] = 0;
  struct stat st;
  if (lstat(a.path, &st) == 0) {
    const int failure = S_ISREG(st.st_mode) ? MoveAside(a.path, a.aside) : EEXIST;
    if (failure) {
      errno = failure;
      return;
    }
  } else if (errno != ENOENT) {
    return;
  }
  a.by = getpid();
  slot_ = k;
}

void FileAside::KeepNew() {
  if (slot_ < 0) return;
  EndingSignalsHeld held;
  Aside &a = asides[slot_];
  a.by = 0;  // first: from here on no ending removes what stands at the path
  if (a.aside[0]) unlink(a.aside);
  slot_ = -1;
}

void FileAside::PutBack() {
  if (slot_ < 0) return;
  EndingSignalsHeld held;
  PutBackNow(slot_);
  slot_ = -1;
}

void RunCleanUpsNow() {
  StopChildGroupNow();
  const pid_t self = getpid();
  for (int k = 0; k < kMaxListed; ++k)
    if (asides[k].by == self) PutBackNow(k);
  for (int k = 0; k < kMaxListed; ++k)
    if (listed[k].by == self) RemoveListed(k);
}

void KillChildGroupNow() {
  const pid_t group = childGroup;
  if (group > 0 && groupParent == getpid()) kill(-group, SIGKILL);
}

}  // namespace morv
