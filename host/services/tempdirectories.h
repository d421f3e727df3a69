// Temporary directories that never stay behind, however the program ends:
// each is made with every signal blocked and noted before they are let
// through again, so that a signal handler that ends the program removes it
// (RemoveTempDirectoriesNow), and so does exit() when its owner did not.
//
//   std::string dir = MakeTempDirectory(base + "/name-XXXXXX");
//   ... use it ...
//   std::filesystem::remove_all(dir); ForgetTempDirectory(dir);
//
// A few at a time (kMaxTempDirectories).  Only the process that made a
// directory removes it: a forked child that ends leaves its parent's.
#ifndef HOST_SERVICES_TEMPDIRECTORIES_H
#define HOST_SERVICES_TEMPDIRECTORIES_H

#include <string>

namespace host {

constexpr int kMaxTempDirectories = 4;

// Makes a directory as mkdtemp makes it from `pattern` (ending in XXXXXX)
// and notes it for removal; no signal is handled between the two.  Its
// path, or "" with errno set when it cannot be made (ENAMETOOLONG: the
// pattern is longer than a path; EMFILE: kMaxTempDirectories are noted).
std::string MakeTempDirectory(const std::string &pattern);

// Forgets the directory of MakeTempDirectory: its owner has removed it.
void ForgetTempDirectory(const std::string &path);

// Removes every directory noted and not forgotten, with all it holds.
// Async-signal-safe: what a signal handler calls before the program ends by
// the signal.
void RemoveTempDirectoriesNow();

// Removes the directory at path with all it holds (symbolic links are
// removed, never followed; levels deeper than 16 are left).
// Async-signal-safe.
void RemoveTreeNow(const char *path);

}  // namespace host

#endif
