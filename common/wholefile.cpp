// Replacing a user's file whole (see wholefile.h).
#include "wholefile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "endingsignals.h"

namespace morv {

bool ReadAt(int fd, void *out, size_t size, off_t offset) {
  auto *bytes = static_cast<unsigned char *>(out);
  while (size > 0) {
    ssize_t got = pread(fd, bytes, size, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<size_t>(got);
    offset += got;
  }
  return true;
}

bool WriteAt(int fd, const void *data, size_t size, off_t offset) {
  auto *bytes = static_cast<const unsigned char *>(data);
  while (size > 0) {
    ssize_t put = pwrite(fd, bytes, size, offset);
    if (put < 0 && errno == EINTR) continue;
    if (put == 0) errno = EIO;
    if (put <= 0) return false;
    bytes += put;
    size -= static_cast<size_t>(put);
    offset += put;
  }
  return true;
}

namespace {

const char kDirectory[] = "it is a directory";
const char kNotRegular[] = "it is not a regular file";
const char kOthersLink[] = "it is a link another user made in a directory others may write";
const char kForceCopy[] = "MORV_WHOLEFILE_COPY";
constexpr int kLinkHops = 40;

// The directory part of path (up to its last '/'; "/" at the root, "."
// without one) into directory (PATH_MAX bytes).
void DirectoryOf(const char *path, char *directory) {
  const char *slash = strrchr(path, '/');
  size_t n = !slash ? 0 : slash == path ? 1 : static_cast<size_t>(slash - path);
  memcpy(directory, n ? path : ".", n ? n : 1);
  directory[n ? n : 1] = 0;
}

// Whether the link (its lstat in linkStat) may be followed, by the rule the
// kernel keeps for the links it follows itself: in a directory that is
// sticky and writable by others only a link of the user's own or of the
// directory's owner.  One planted there by another user would otherwise have
// a file of the user's replaced.
bool LinkMayBeFollowed(const char *link, const struct stat &linkStat) {
  char directory[PATH_MAX];
  DirectoryOf(link, directory);
  struct stat st;
  if (stat(directory, &st) != 0) return false;
  if ((st.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
  return linkStat.st_uid == geteuid() || linkStat.st_uid == st.st_uid;
}

// The file a name reaches, into file (PATH_MAX bytes): while it is a
// symbolic link, the name it holds (relative to the link's own directory),
// as far as names lead (to a file that is not there yet, too).  0, an errno
// value (ELOOP for a loop), or -1 for a link that may not be followed.
int FollowLinks(const char *name, char *file) {
  size_t length = strlen(name);
  if (length >= PATH_MAX) return ENAMETOOLONG;
  memcpy(file, name, length + 1);
  for (int hops = 0; hops < kLinkHops; ++hops) {
    struct stat st;
    if (lstat(file, &st) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISLNK(st.st_mode)) return 0;
    if (!LinkMayBeFollowed(file, st)) return -1;
    char target[PATH_MAX];
    ssize_t n = readlink(file, target, sizeof target);
    if (n < 0) return errno;
    const char *slash = strrchr(file, '/');
    size_t directory = target[0] == '/' || !slash ? 0 : static_cast<size_t>(slash - file) + 1;
    if (n == 0 || directory + static_cast<size_t>(n) >= PATH_MAX) return ENAMETOOLONG;
    memcpy(file + directory, target, static_cast<size_t>(n));
    file[directory + static_cast<size_t>(n)] = 0;
  }
  return ELOOP;
}

// Where a replacement goes: the directory (open as O_PATH), the name in it
// and what that name holds now.
struct Target {
  int dir = -1;
  char name[NAME_MAX + 1] = "";
  bool exists = false;
  struct stat st = {};
};

// Finds and checks the target of path by the rules of wholefile.h; false
// with *error or *refusal (and nothing open).
bool OpenTarget(const char *path, Target *t, int *error, const char **refusal) {
  size_t length = strlen(path);
  if (length == 0) return *error = ENOENT, false;
  if (path[length - 1] == '/') return *refusal = kDirectory, false;
  char file[PATH_MAX], directory[PATH_MAX];
  int followed = FollowLinks(path, file);
  if (followed < 0) return *refusal = kOthersLink, false;
  if (followed > 0) return *error = followed, false;
  const char *slash = strrchr(file, '/');
  const char *name = slash ? slash + 1 : file;
  if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return *refusal = kDirectory, false;
  if (strlen(name) > NAME_MAX) return *error = ENAMETOOLONG, false;
  strcpy(t->name, name);
  DirectoryOf(file, directory);
  t->dir = open(directory, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (t->dir < 0) return *error = errno, false;
  t->exists = fstatat(t->dir, t->name, &t->st, AT_SYMLINK_NOFOLLOW) == 0;
  if (!t->exists && errno != ENOENT) *error = errno;
  else if (t->exists && S_ISDIR(t->st.st_mode)) *refusal = kDirectory;
  else if (t->exists && !S_ISREG(t->st.st_mode)) *refusal = kNotRegular;  // a link too: it changed meanwhile
  else return true;
  close(t->dir);
  t->dir = -1;
  return false;
}

// A new file of our own under a fresh hidden name beside `name` in dir
// (never an existing file, never through a link); -1 with errno.
int CreateHidden(int dir, const char *name, mode_t mode, char *hidden) {
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    HiddenName(name, attempt, hidden);
    int fd = openat(dir, hidden, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Copies the whole of file `from` into `to`; false with errno.
bool CopyAll(int from, int to) {
  char piece[16384];
  for (off_t at = 0;;) {
    ssize_t n = pread(from, piece, sizeof piece, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0;
    if (!WriteAt(to, piece, static_cast<size_t>(n), at)) return false;
    at += n;
  }
}

// Puts the directory's entries on the disk, so that a rename in it lasts;
// left out when the directory cannot be opened for reading.
void SyncDirectory(int dir) {
  int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

void HiddenName(const char *name, unsigned attempt, char *hidden) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[8];
  char suffix[sizeof bytes + 1];
  if (getentropy(bytes, sizeof bytes) == 0) {
    for (size_t i = 0; i < sizeof bytes; ++i) suffix[i] = kLetters[bytes[i] % (sizeof kLetters - 1)];
    suffix[sizeof bytes] = 0;
  } else {  // no random bytes to be had: the process and the attempt
    snprintf(suffix, sizeof suffix, "%05u%03u", static_cast<unsigned>(getpid()) % 100000u, attempt % 1000u);
  }
  snprintf(hidden, NAME_MAX + 1, ".%.64s.%s", name, suffix);
}

bool WholeFile::Begin(const char *path, mode_t mode, ModeRule rule) {
  Abandon();
  error_ = 0;
  refusal_ = nullptr;
  Target t;
  if (!OpenTarget(path, &t, &error_, &refusal_)) return false;
  dir_ = t.dir;
  memcpy(name_, t.name, sizeof name_);
  createMode_ = mode & 0777;
  setMode_ = rule == kExactMode || t.exists;
  mode_ = rule == kExactMode || !t.exists ? mode & 0777 : t.st.st_mode & 0777;
  if (rule == kKeepMode && t.exists && faccessat(dir_, name_, W_OK, AT_EACCESS) != 0) return Fail(errno);
  if (faccessat(dir_, ".", W_OK | X_OK, AT_EACCESS) != 0) return Fail(errno);
  const char *force = getenv(kForceCopy);
  unnamed_ = !(force && *force) && access("/proc/self/fd", X_OK) == 0;
  if (unnamed_) {
    fd_ = openat(dir_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, createMode_);
    // Kernels and file systems without O_TMPFILE say so in one of these.
    if (fd_ < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return Fail(errno);
    unnamed_ = fd_ >= 0;
  }
  if (!unnamed_) fd_ = memfd_create("wholefile", MFD_CLOEXEC);
  return fd_ >= 0 || Fail(errno);
}

FILE *WholeFile::Stream() {
  if (!stream_ && fd_ >= 0) {
    int copy = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    stream_ = copy >= 0 ? fdopen(copy, "w+") : nullptr;
    if (!stream_ && copy >= 0) close(copy);
  }
  return stream_;
}

bool WholeFile::Commit() {
  if (fd_ < 0) {  // Begin failed, or was never called
    if (!error_ && !refusal_) error_ = EBADF;
    return false;
  }
  if (stream_) {
    int failure = fflush(stream_) != 0 ? errno : ferror(stream_) ? EIO : 0;
    if (fclose(stream_) != 0 && !failure) failure = errno;
    stream_ = nullptr;
    if (failure) return Fail(failure);
  }
  if (!(unnamed_ ? NameUnnamed() : NameCopy())) return false;
  SyncDirectory(dir_);
  Abandon();
  return true;
}

// The unnamed file, synced, gets a hidden name and then the target's, the
// ending signals held in between so that none leaves the hidden name.
bool WholeFile::NameUnnamed() {
  if ((setMode_ && fchmod(fd_, mode_) != 0) || fsync(fd_) != 0) return Fail(errno);
  char self[32], hidden[NAME_MAX + 1];
  snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
  EndingSignalsHeld held;
  int linked = -1;
  for (unsigned attempt = 0; attempt < 100 && linked != 0; ++attempt) {
    HiddenName(name_, attempt, hidden);
    linked = linkat(AT_FDCWD, self, dir_, hidden, AT_SYMLINK_FOLLOW);
    if (linked != 0 && errno != EEXIST) break;
  }
  if (linked != 0) return Fail(errno);
  if (renameat(dir_, hidden, dir_, name_) == 0) return true;
  int failure = errno;
  unlinkat(dir_, hidden, 0);
  return Fail(failure);
}

// The content in memory is copied into a hidden file, synced, and renamed
// over the target.  A signal that ends the program during the copy or the
// sync leaves the hidden file (see wholefile.h): holding the signals there
// would keep them from a write that hangs.
bool WholeFile::NameCopy() {
  char hidden[NAME_MAX + 1];
  int out = CreateHidden(dir_, name_, createMode_, hidden);
  if (out < 0) return Fail(errno);
  bool copied = (!setMode_ || fchmod(out, mode_) == 0) && CopyAll(fd_, out) && fsync(out) == 0;
  int failure = copied ? 0 : errno;
  if (close(out) != 0 && copied) copied = false, failure = errno;
  EndingSignalsHeld held;
  if (copied && renameat(dir_, hidden, dir_, name_) == 0) return true;
  if (copied) failure = errno;
  unlinkat(dir_, hidden, 0);
  return Fail(failure);
}

void WholeFile::Abandon() {
  if (stream_) fclose(stream_);
  stream_ = nullptr;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (dir_ >= 0) close(dir_);
  dir_ = -1;
}

bool WholeFile::Fail(int error) {
  error_ = error ? error : EIO;
  Abandon();
  return false;
}

const char *WholeFile::Why() const { return refusal_ ? refusal_ : strerror(error_ ? error_ : EIO); }

bool ReplacementTarget(const char *path, char *file, const char **why) {
  const int followed = FollowLinks(path, file);
  if (followed == 0) return true;
  *why = followed < 0 ? kOthersLink : strerror(followed);
  return false;
}

bool PutInPlace(const char *file, const char *path, const char **why) {
  Target t;
  int error = 0;
  const char *refusal = nullptr;
  bool put = OpenTarget(path, &t, &error, &refusal);
  if (put) {
    int fd = open(file, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    put = fd >= 0 && fsync(fd) == 0 && renameat(AT_FDCWD, file, t.dir, t.name) == 0;
    if (!put) error = errno;
    if (fd >= 0) close(fd);
    if (put) SyncDirectory(t.dir);
    close(t.dir);
  }
  if (why) *why = put ? nullptr : refusal ? refusal : strerror(error ? error : EIO);
  return put;
}

}  // namespace morv
