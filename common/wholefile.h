// Replacing a user's file whole, and reading and writing at an offset.
//
// Every writer that replaces a file of the user's goes through WholeFile:
// the new content is written into a file that has no name yet, synced, and
// only then put in the old file's place by a rename, so that a failure at
// any point leaves the old file as it was and a success leaves the new one
// complete.
//
//  - Where the kernel and the file system offer it, the new file is an
//    unnamed one in the target's directory (O_TMPFILE): nothing named exists
//    while the content is written, so nothing can be left behind however the
//    program ends meanwhile.  At the end it gets the hidden name
//    ".<name>.<8 letters>" and is renamed over the target; the ending signals
//    are held across those two calls (and the removal after a failed rename)
//    and nowhere else.
//  - Elsewhere (file systems without O_TMPFILE, many network ones among them)
//    the content goes into an unnamed file in memory and is copied at the
//    end into a hidden file made beside the target (a fresh name, never an
//    existing file, never through a link), synced and renamed over the
//    target.  Only a signal that ends the program during that copy or its
//    sync can leave something: that hidden file, holding part of the new
//    content, with the mode the new file would have had.  The old file is
//    whole even then.
//
// Links and permission bits, one rule for every writer:
//  - A symbolic link at the target is followed, through further links
//    (a relative one from its own directory), to the file it names, which is
//    replaced (or made); the links stay.  As with the links the kernel
//    follows itself (protected_symlinks), a link in a sticky directory that
//    others may write (as /tmp) is followed only when it belongs to the user
//    or to the directory's owner; another user's link there is refused.
//  - Only a regular file is replaced: a directory, a FIFO, a device or a
//    socket at the target is refused without being opened (nothing waits for
//    a FIFO's reader).
//  - kKeepMode: a replaced file keeps its permission bits (read, write and
//    execute for owner, group and others); a new one gets `mode` under the
//    umask.  A file the user may not write is refused, as writing it in place
//    would be.  kExactMode: the file gets exactly `mode`, and a read-only
//    file is replaced too (for files whose mode the program fixes).
//  - Not kept: the old file's owner and group (the new file is the user's),
//    its setuid, setgid and sticky bits, its extended attributes and access
//    control lists, and its other hard links (they keep the old content).
//  - Commit syncs the content before the rename and the directory after it
//    (when the directory can be opened for it), so that the new name lasts.
//
// The environment variable MORV_WHOLEFILE_COPY, set, makes every new file go
// the second way (the tests try both ways on one file system).  Compiled into
// programs and modules alike: no allocation beyond stdio's, no exceptions,
// no signal handler of its own.
#ifndef MORV_WHOLEFILE_H
#define MORV_WHOLEFILE_H

#include <limits.h>
#include <stdio.h>
#include <sys/types.h>

namespace morv {

// Reads size bytes at offset with pread (the descriptor's offset stays),
// again after an interruption; false when the file holds fewer.
bool ReadAt(int fd, void *out, size_t size, off_t offset);

// Writes size bytes at offset with pwrite, again after an interruption or a
// short write; false when the file takes fewer.
bool WriteAt(int fd, const void *data, size_t size, off_t offset);

class WholeFile {
 public:
  enum ModeRule { kKeepMode, kExactMode };

  WholeFile() = default;
  ~WholeFile() { Abandon(); }  // what was not committed goes
  WholeFile(const WholeFile &) = delete;
  WholeFile &operator=(const WholeFile &) = delete;

  // Starts replacing the file at path by the rules above; false (with Why)
  // when the target is refused or no new file can be made beside it.
  bool Begin(const char *path, mode_t mode, ModeRule rule = kKeepMode);
  // The new file, open for reading and writing, or -1 before Begin.
  int Fd() const { return fd_; }
  // A stream on the new file (made at the first call, owned by this object,
  // closed by Commit); null when it cannot be made.
  FILE *Stream();
  // Syncs the new content and puts it in the old file's place; false (with
  // Why) when that fails, the old file then as it was and nothing left.
  bool Commit();
  // Drops the new file; the old one stays as it was.
  void Abandon();
  // Why Begin or Commit failed: a short text such as "it is a directory" or
  // the system's own ("Permission denied").
  const char *Why() const;

 private:
  bool Fail(int error);
  bool NameUnnamed();
  bool NameCopy();

  int fd_ = -1;             // the new content
  int dir_ = -1;            // the target's directory (O_PATH)
  FILE *stream_ = nullptr;  // Stream(), on a duplicate of fd_
  bool unnamed_ = false;    // fd_ is an O_TMPFILE in dir_ (else a file in memory)
  mode_t createMode_ = 0;   // the mode a new file is made with (the umask applies)
  bool setMode_ = false;    // whether the file then gets mode_
  mode_t mode_ = 0;
  char name_[NAME_MAX + 1] = "";  // the target's name in dir_
  int error_ = 0;
  const char *refusal_ = nullptr;
};

// The file that replacing path reaches by the rules above (its links
// followed; it need not exist), into file (PATH_MAX bytes): what a writer
// that also changes the file in other ways must work on.  False with *why
// when the rules refuse the links.
bool ReplacementTarget(const char *path, char *file, const char **why);

// A fresh hidden name for a file beside the file `name` (a last component):
// ".<name>.<8 letters>", the name cut to 64 bytes, the letters random (the
// process and `attempt` where no random bytes are to be had); into hidden
// (NAME_MAX + 1 bytes).
void HiddenName(const char *name, unsigned attempt, char *hidden);

// Puts the complete file `file` (the caller's own, on the target's file
// system) in place of `path` by the same rules, keeping its own mode: synced,
// renamed, the directory synced.  False with *why when that fails; the old
// file is then as it was.
bool PutInPlace(const char *file, const char *path, const char **why);

}  // namespace morv

#endif
