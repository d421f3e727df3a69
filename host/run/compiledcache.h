// The cache of compiled systems: $XDG_CACHE_HOME/morvald
// (~/.cache/morvald when it is unset), one sealed shared object per key.
//
// Another user must never get an object of theirs loaded from it.  So the
// cache directory is found by its path with symbolic links resolved, and
// every directory on that path is checked from the root down, each opened
// from the one above it without following a link: each must belong to the
// user or root and be writable by no one else.  A sticky directory owned by
// root or the user (such as /tmp) may be writable by others above the cache
// directory: its sticky bit keeps them from renaming or removing what they
// do not own, so the directory below it that the path goes through, whose
// owner and mode are checked in turn, stays in place.  The cache directory
// itself is the user's and writable by no one else, sticky or not (others
// could put entries into it).
//
// An entry is opened from the checked directory's descriptor without
// following a link and without blocking, checked on that descriptor (a
// regular file of the user's, writable by no one else, whose seal
// matches) and loaded through it, so nothing can change between check and
// use.  An entry that fails (damaged, cut short, a huge file, a
// directory, a FIFO, a link) is removed, so that it is built again.
#ifndef HOST_RUN_COMPILEDCACHE_H
#define HOST_RUN_COMPILEDCACHE_H

#include <sys/stat.h>

#include <string>
#include <vector>

namespace host {

// The checked cache directory: its path, symbolic links resolved, and a
// descriptor of it (closed with the object).
class CompiledCache {
 public:
  CompiledCache() = default;
  ~CompiledCache();
  CompiledCache(const CompiledCache &) = delete;
  CompiledCache &operator=(const CompiledCache &) = delete;

  const std::string &Path() const { return path_; }
  int Fd() const { return fd_; }

 private:
  friend bool OpenCompiledCache(CompiledCache *cache, std::string *error);
  std::string path_;
  int fd_ = -1;
};

// Finds the cache directory, makes the directories missing on the way
// (mode 0700) and checks its whole path as above; false with *error when
// there is none or a directory on its path is not safe.
bool OpenCompiledCache(CompiledCache *cache, std::string *error);

// The same, for its path alone.
bool CompiledCacheDirectory(std::string *dir, std::string *error);

// Appends the seal to the object at path (a regular file): a trailer
// holding the SHA-256 of what precedes it (the dynamic loader reads an ELF
// object by its headers and ignores bytes behind it).  Takes write
// permission from group and others.  Reads the object piece by piece.
bool AppendSeal(const std::string &path);

// Whether the regular file open at fd ends in a seal that matches what
// precedes it.  Reads in pieces of fixed size, so its memory does not grow
// with the file, and a file whose last bytes are no seal is refused
// without reading the rest.
bool SealIsWhole(int fd);

// What a run from the cache would otherwise read whole every time (the
// digests of the installation's files in the key), remembered in the cache
// directory's file "stamps" by each file's stamp: its device, inode and
// size and its modification and change times to the nanosecond.  Any write
// moves the change time, which no user can set back, so a file written
// since has another stamp and is read again.  A stamp is kept only once no
// later write can give it to the file: its change time lies before the
// file system's own now (the change time of the probe file "clock" in the
// cache directory, written when the memo is saved), since a write within
// the same tick of that clock keeps the time; and never a change time of
// whole seconds (a file system that keeps no more gives it to every write
// within one second, and its clock may be behind the cache's).  A change
// that keeps the stamp (the
// disk damaged below the file system) is not noticed: the key of a build
// is then made of what the file held before.  The compiler is asked what
// it is on every run, and the seal of a cache entry is read on every load.
// The memo file is read only when it is a regular file of the user's that
// no one else may write, and written whole under another name and renamed.
class StampMemo {
 public:
  explicit StampMemo(const CompiledCache &cache);

  // The value remembered under what for this stamp, or "".
  std::string Find(const std::string &what, const struct stat &stamp) const;
  // Remembers value (no line breaks) under what (none either) for this
  // stamp.
  void Remember(const std::string &what, const struct stat &stamp, const std::string &value);
  // Writes the file when something new was remembered, with what a later
  // write could give the same stamp left out; false when that fails (the
  // memo is only lost).
  bool Save();

 private:
  struct Item {
    std::string what, stamp, value;
    bool fresh = false;            // remembered by this run, not yet saved
    struct timespec changed = {};  // the change time of its stamp, when fresh
  };
  const CompiledCache &cache_;
  std::vector<Item> items_;  // oldest first
  bool changed_ = false;
};

// The SHA-256 digest of the file at path (64 hex digits), by the memo when
// it knows the file's stamp; "" when the file cannot be read.
std::string FileDigest(StampMemo *memo, const std::string &path);

// Loads the entry name of the cache (a file name, no path) through one
// descriptor as above, its seal read whole, through LockModuleAt, and
// checks that it has the exports.  Null with *error when it is missing or
// fails; an entry that fails is removed (unless another run has put a new
// one in its place meanwhile).
void *LoadCacheEntry(const CompiledCache &cache, const std::string &name,
                     const std::vector<std::string> &exports, std::string *error);

}  // namespace host

#endif
