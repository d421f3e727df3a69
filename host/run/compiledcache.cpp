// The cache of compiled systems: its directory, the seal of its entries and
// their loading.
#include "run/compiledcache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <vector>

#include "loader.h"
#include "run/sha256.h"
#include "services/modules.h"
#include "wholefile.h"

namespace host {
namespace {

using morv::ReadAt;
using morv::WriteAt;

// --- the directory ---------------------------------------------------------------------

// Why a directory on the cache's path is not safe ("" when it is); last for
// the cache directory itself.
std::string UnsafeBecause(const struct stat &info, bool last) {
  const uid_t me = geteuid();
  if (!S_ISDIR(info.st_mode)) return "is not a directory";
  if (last) return info.st_uid != me || (info.st_mode & 022) != 0 ? "is not the user's own" : "";
  if (info.st_uid != me && info.st_uid != 0) return "belongs to another user";
  if ((info.st_mode & 022) != 0 && (info.st_mode & S_ISVTX) == 0) return "is writable by others";
  return "";
}

std::vector<std::string> PartsOf(const std::string &path) {
  std::vector<std::string> parts;
  std::stringstream split(path);
  for (std::string part; std::getline(split, part, '/');)
    if (!part.empty() && part != ".") parts.push_back(part);
  return parts;
}

// The directories of a walk down from the root, each open as O_PATH.
class Walk {
 public:
  Walk() { Push(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC), ""); }
  ~Walk() {
    for (const Level &level : levels_)
      if (level.fd >= 0) close(level.fd);
  }
  Walk(const Walk &) = delete;
  Walk &operator=(const Walk &) = delete;

  bool Ok() const { return levels_.back().fd >= 0; }
  int Fd() const { return levels_.back().fd; }
  std::string Path() const {
    std::string path;
    for (size_t k = 1; k < levels_.size(); ++k) path += "/" + levels_[k].name;
    return path.empty() ? "/" : path;
  }
  void Push(int fd, const std::string &name) { levels_.push_back({fd, name, false}); }
  void Up() {
    if (levels_.size() < 2) return;
    close(levels_.back().fd);
    levels_.pop_back();
  }
  void ToRoot() {
    while (levels_.size() > 1) Up();
  }
  // Checks the directory walked into as one the path goes through (once);
  // "" when it is safe.
  std::string CheckPassage() {
    Level &level = levels_.back();
    if (level.passed) return "";
    struct stat info;
    if (fstat(level.fd, &info) != 0) return std::strerror(errno);
    level.passed = true;
    return UnsafeBecause(info, false);
  }
  // Hands the last directory's descriptor over.
  int Release() {
    int fd = levels_.back().fd;
    levels_.back().fd = -1;
    return fd;
  }

 private:
  struct Level {
    int fd;
    std::string name;
    bool passed;
  };
  std::vector<Level> levels_;
};

// Walks the path down from the root, each directory opened from the one
// above without following a link and checked before anything is looked up
// or made in it; a link is replaced by its target, walked the same way; a
// missing directory is made (mode 0700).  The cache directory's descriptor
// and its path with links resolved, or -1 with *error.
int OpenCheckedPath(const std::string &path, std::string *canonical, std::string *error) {
  const std::string refused = "the cache directory " + path;
  const std::string tail = ": compiled systems are not loaded from it";
  Walk walk;
  std::vector<std::string> todo = PartsOf(path);
  std::reverse(todo.begin(), todo.end());  // the next part last
  int links = 0;
  while (walk.Ok() && !todo.empty()) {
    const std::string part = todo.back();
    todo.pop_back();
    if (part == "..") {
      walk.Up();
      continue;
    }
    const std::string why = walk.CheckPassage();
    if (!why.empty()) {
      *error = refused + " is not safe: the directory " + walk.Path() + " on its path " + why +
               " (and is not a sticky directory of root's or the user's)" + tail;
      return -1;
    }
    const int flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int next = openat(walk.Fd(), part.c_str(), flags);
    if (next < 0 && errno == ENOENT) {
      if (mkdirat(walk.Fd(), part.c_str(), 0700) != 0 && errno != EEXIST) {
        *error = "cannot make the cache directory " + walk.Path() + "/" + part + ": " +
                 std::strerror(errno);
        return -1;
      }
      next = openat(walk.Fd(), part.c_str(), flags);
    }
    if (next < 0) {
      const int failure = errno;
      char target[PATH_MAX];
      ssize_t length = readlinkat(walk.Fd(), part.c_str(), target, sizeof target - 1);
      if (length <= 0 || ++links > 40) {
        *error = "cannot open the directory " + walk.Path() + "/" + part + " on the path of the "
                 "cache directory " + path + ": " + std::strerror(length > 0 ? ELOOP : failure);
        return -1;
      }
      target[length] = '\0';
      if (target[0] == '/') walk.ToRoot();
      std::vector<std::string> more = PartsOf(target);
      todo.insert(todo.end(), more.rbegin(), more.rend());
      continue;
    }
    walk.Push(next, part);
  }
  struct stat info;
  if (!walk.Ok() || fstat(walk.Fd(), &info) != 0) {
    *error = "cannot check the cache directory " + path + ": " + std::strerror(errno);
    return -1;
  }
  if (!UnsafeBecause(info, true).empty()) {
    *error = refused + " is not the user's own (another owner, or writable by others)" + tail;
    return -1;
  }
  *canonical = walk.Path();
  return walk.Release();
}

// --- the seal --------------------------------------------------------------------------

constexpr char kSealHead[] = "\nmorvald-cache-sha256 ";
constexpr size_t kSealHeadLength = sizeof kSealHead - 1;
constexpr size_t kSealLength = kSealHeadLength + 64 + 1;
// The piece read at once while a file is hashed.
constexpr size_t kPiece = 64 * 1024;

// The SHA-256 digest of the first length bytes of the file (64 hex
// digits), read piece by piece, or "" when they cannot be read.
std::string DigestOf(int fd, off_t length) {
  Sha256 hash;
  std::vector<char> piece(kPiece);
  for (off_t at = 0; at < length;) {
    const size_t size = static_cast<size_t>(std::min<off_t>(length - at, kPiece));
    if (!ReadAt(fd, piece.data(), size, at)) return "";
    hash.Add(piece.data(), size);
    at += static_cast<off_t>(size);
  }
  return hash.HexDigest();
}

// The seal of the first length bytes of the file, or "" when they cannot
// be read.
std::string SealOf(int fd, off_t length) {
  const std::string digest = DigestOf(fd, length);
  return digest.empty() ? "" : kSealHead + digest + "\n";
}

// --- the entries -----------------------------------------------------------------------

// Why an entry opened for loading is not taken ("" when it is).
std::string EntryProblem(int fd, const struct stat &info) {
  if (S_ISDIR(info.st_mode)) return "it is a directory";
  if (!S_ISREG(info.st_mode)) return "it is not a regular file";
  if (info.st_uid != geteuid()) return "it belongs to another user";
  if ((info.st_mode & 022) != 0) return "it is writable by others";
  if (!SealIsWhole(fd)) return "its seal does not match (cut short or damaged)";
  return "";
}

// Removes the entry when it is still the file that was examined.
void RemoveEntry(const CompiledCache &cache, const std::string &name, const struct stat &seen) {
  struct stat now;
  if (fstatat(cache.Fd(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (now.st_dev != seen.st_dev || now.st_ino != seen.st_ino) return;
  if (S_ISDIR(now.st_mode)) {
    std::error_code ignored;
    std::filesystem::remove_all(cache.Path() + "/" + name, ignored);
  } else {
    unlinkat(cache.Fd(), name.c_str(), 0);
  }
}

// The entry opened and checked for loading, or -1 with *error (an entry
// that is there but fails is removed).
int OpenEntry(const CompiledCache &cache, const std::string &name, struct stat *info,
              std::string *error) {
  const std::string path = cache.Path() + "/" + name;
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
  int fd = openat(cache.Fd(), name.c_str(), flags);
  if (fd < 0) {
    const int failure = errno;
    *error = "cannot open " + path + ": " + std::strerror(failure);
    if (failure != ENOENT && fstatat(cache.Fd(), name.c_str(), info, AT_SYMLINK_NOFOLLOW) == 0)
      RemoveEntry(cache, name, *info);
    return -1;
  }
  if (fstat(fd, info) != 0) {
    *error = "cannot examine " + path + ": " + std::strerror(errno);
    close(fd);
    return -1;
  }
  const std::string why = EntryProblem(fd, *info);
  if (!why.empty()) {
    *error = "the cache entry " + path + " is not taken: " + why;
    close(fd);
    RemoveEntry(cache, name, *info);
    return -1;
  }
  return fd;
}

}  // namespace

CompiledCache::~CompiledCache() {
  if (fd_ >= 0) close(fd_);
}

bool OpenCompiledCache(CompiledCache *cache, std::string *error) {
  std::string base;
  const char *xdg = std::getenv("XDG_CACHE_HOME");
  const char *home = std::getenv("HOME");
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else if (home && home[0] == '/') {
    base = std::string(home) + "/.cache";
  } else {
    *error = "no cache directory for compiled systems: neither XDG_CACHE_HOME nor HOME is an "
             "absolute path";
    return false;
  }
  std::string canonical;
  int fd = OpenCheckedPath(base + "/morvald", &canonical, error);
  if (fd < 0) return false;
  if (cache->fd_ >= 0) close(cache->fd_);
  cache->fd_ = fd;
  cache->path_ = canonical;
  return true;
}

bool CompiledCacheDirectory(std::string *dir, std::string *error) {
  CompiledCache cache;
  if (!OpenCompiledCache(&cache, error)) return false;
  *dir = cache.Path();
  return true;
}

bool AppendSeal(const std::string &path) {
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info;
  bool sealed = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  const std::string seal = sealed ? SealOf(fd, info.st_size) : "";
  sealed = sealed && !seal.empty() && WriteAt(fd, seal.data(), seal.size(), info.st_size) &&
           fchmod(fd, info.st_mode & 0755) == 0;
  return close(fd) == 0 && sealed;
}

bool SealIsWhole(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (info.st_size < static_cast<off_t>(kSealLength)) return false;
  const off_t body = info.st_size - static_cast<off_t>(kSealLength);
  std::string trailer(kSealLength, '\0');
  if (!ReadAt(fd, trailer.data(), kSealLength, body)) return false;
  if (trailer.compare(0, kSealHeadLength, kSealHead) != 0 || trailer.back() != '\n') return false;
  return SealOf(fd, body) == trailer;
}

void *LoadCacheEntry(const CompiledCache &cache, const std::string &name,
                     const std::vector<std::string> &exports, std::string *error) {
  struct stat info;
  int fd = OpenEntry(cache, name, &info, error);
  if (fd < 0) return nullptr;
  const std::string path = cache.Path() + "/" + name;
  void *module = LockModuleAt(fd, path, error);
  close(fd);
  for (const std::string &symbol : exports) {
    if (!module || LibraryFuncAddressCond(module, symbol.c_str())) continue;
    *error = path + " has no procedure " + symbol;
    LibraryUnlock(module);
    module = nullptr;
  }
  if (!module) RemoveEntry(cache, name, info);
  return module;
}

// --- the memo of stamps ----------------------------------------------------------------

namespace {

constexpr char kStampFile[] = "stamps";
constexpr char kProbeFile[] = "clock";
constexpr size_t kStampFileLimit = 1 << 20;  // a larger file is not read
constexpr size_t kStampItemLimit = 256;      // the oldest items go beyond it

std::string StampText(const struct stat &info) {
  std::ostringstream text;
  text << info.st_dev << ' ' << info.st_ino << ' ' << info.st_size << ' ' << info.st_mtim.tv_sec << '.'
       << info.st_mtim.tv_nsec << ' ' << info.st_ctim.tv_sec << '.' << info.st_ctim.tv_nsec;
  return text.str();
}

bool Before(const struct timespec &a, const struct timespec &b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

bool HasLineBreak(const std::string &text) { return text.find_first_of("\n\r") != std::string::npos; }

// The memo file's text, or "" when it is missing or not to be trusted.
std::string ReadStampFile(const CompiledCache &cache) {
  if (cache.Fd() < 0) return "";
  int fd = openat(cache.Fd(), kStampFile, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return "";
  struct stat info;
  std::string text;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
      (info.st_mode & 022) == 0 && static_cast<size_t>(info.st_size) <= kStampFileLimit) {
    text.resize(static_cast<size_t>(info.st_size));
    if (!ReadAt(fd, text.data(), text.size(), 0)) text.clear();
  }
  close(fd);
  return text;
}

// The file system's own now: the change time of the probe file in the
// cache directory once one byte is written to it.  False when it cannot be
// written (nothing is remembered then).
bool FileSystemNow(const CompiledCache &cache, struct timespec *now) {
  if (cache.Fd() < 0) return false;
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
  const int fd = openat(cache.Fd(), kProbeFile, flags, 0600);
  if (fd < 0) return false;
  struct stat info;
  const bool written = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
                       WriteAt(fd, "-", 1, 0) && fstat(fd, &info) == 0;
  close(fd);
  if (written) *now = info.st_ctim;
  return written;
}

// Whether no later write can give a file a stamp of this change time (which
// every write moves and no user can set): it lies before the file system's
// now, and it has nanoseconds (a file system that keeps whole seconds only,
// on a clock that may be behind the cache's, gives the same time to every
// write within one second).
bool StampIsSettled(const struct timespec &changed, const struct timespec &now) {
  return changed.tv_nsec != 0 && Before(changed, now);
}

}  // namespace

// Each line: the stamp (five fields), a tab, the value, a tab, what.
StampMemo::StampMemo(const CompiledCache &cache) : cache_(cache) {
  std::istringstream lines(ReadStampFile(cache));
  for (std::string line; std::getline(lines, line);) {
    const size_t first = line.find('\t'), second = line.find('\t', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    Item item{line.substr(second + 1), line.substr(0, first), line.substr(first + 1, second - first - 1)};
    if (!item.what.empty() && !item.value.empty()) items_.push_back(item);
  }
}

std::string StampMemo::Find(const std::string &what, const struct stat &stamp) const {
  const std::string text = StampText(stamp);
  for (const Item &item : items_)
    if (item.what == what) return item.stamp == text ? item.value : "";
  return "";
}

void StampMemo::Remember(const std::string &what, const struct stat &stamp, const std::string &value) {
  if (what.empty() || value.empty() || HasLineBreak(what) || HasLineBreak(value) ||
      value.find('\t') != std::string::npos)
    return;
  const std::string text = StampText(stamp);
  auto same = std::find_if(items_.begin(), items_.end(), [&](const Item &i) { return i.what == what; });
  if (same != items_.end()) {
    if (same->stamp == text && same->value == value) return;
    items_.erase(same);
  }
  items_.push_back(Item{what, text, value, true, stamp.st_ctim});
  if (items_.size() > kStampItemLimit) items_.erase(items_.begin());
  changed_ = true;
}

bool StampMemo::Save() {
  if (!changed_ || cache_.Fd() < 0) return true;
  // What this run remembered stays only when no later write can give its
  // file the same stamp, by the file system's now.
  struct timespec now = {};
  const bool knowsNow = FileSystemNow(cache_, &now);
  auto unsettled = [&](const Item &i) { return i.fresh && (!knowsNow || !StampIsSettled(i.changed, now)); };
  items_.erase(std::remove_if(items_.begin(), items_.end(), unsettled), items_.end());
  std::string text;
  for (const Item &item : items_) text += item.stamp + "\t" + item.value + "\t" + item.what + "\n";
  morv::WholeFile file;
  const std::string path = cache_.Path() + "/" + kStampFile;
  const bool saved = file.Begin(path.c_str(), 0600, morv::WholeFile::kExactMode) &&
                     WriteAt(file.Fd(), text.data(), text.size(), 0) && file.Commit();
  if (saved) changed_ = false;
  for (Item &item : items_) item.fresh = false;
  return saved;
}

std::string FileDigest(StampMemo *memo, const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return "";
  struct stat info;
  std::string digest;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    const std::string what = "file " + path;
    digest = memo ? memo->Find(what, info) : "";
    if (digest.empty()) {
      digest = DigestOf(fd, info.st_size);
      if (memo && !digest.empty()) memo->Remember(what, info, digest);
    }
  }
  close(fd);
  return digest;
}

}  // namespace host
