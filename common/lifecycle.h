// The process's way out, owned once.
//
// What a program must undo before it ends (the directories it owns, a child
// group that compiles, a file it makes anew in steps) is listed here, and
// every way the program ends undoes it, once, with async-signal-safe calls
// only:
//   - exit() or a return from main;
//   - an ending signal (endingsignals.h), once InstallEndings has run;
//   - a fault or an abort (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT,
//     SIGTRAP, SIGSYS), once InstallEndings has run, handled on an
//     alternate stack, after which the signal is raised again, so that the
//     status stays the signal's (a fault of the code itself goes on to the
//     handler that was there before, if any: a sanitizer's, which reports
//     it);
//   - EndWithMessage (memory that has run out);
//   - a fault while a FaultEndsWithMessage lives (the dynamic loader at
//     work for a module).
// Only the process that listed something undoes it: a forked child that
// ends leaves its parent's.
//
// Two endings run no clean-up: SIGKILL, and a stack that overflows in a
// thread other than the main one (only the main thread has the alternate
// stack a fault handler needs then, so the kernel ends the process by
// SIGSEGV).  They leave the owned directories, which a later run reclaims
// (RemoveAbandonedDirectories: a build directory the next build, a help
// window's session directory the next session), and the child group, which
// runs on to the end of its own work (a compile).  No other thread gets an
// alternate stack: the program's own (a build's watch) run shallow code,
// and a thread that a module starts, which the host's contract does not
// allow, begins in libc, where no code of this program runs first.
//
// The ending signals, once InstallEndings has run, end the program at once,
// by the signal, after the clean-ups; except that
//   - the first SIGINT while an InterruptStops lives only asks for a stop
//     (InterruptAsked): the program stops where it can and then calls
//     EndBySignal(SIGINT);
//   - the first signal while the main thread writes rows of output (a
//     RowsBeingWritten lives) waits for the row begun: the writer finishes
//     that row, however slow its reader, and then calls
//     EndBySignal(SignalWaiting()).
// A second signal ends the program at once; one that comes while the
// clean-ups wait for the child group kills the group.  A signal that is
// ignored or caught when InstallEndings runs is left so.  A signal that
// reaches another thread (a module's, a library's) is passed on to the main
// thread, the one that called InstallEndings, and handled there.  Each
// signal handled writes to a self-pipe, WakeDescriptor(): a writer waiting
// in poll() for a slow reader waits for it too.
//
// The one hold of the ending signals is EndingSignalsHeld
// (endingsignals.h), around system calls that must not be cut apart;
// nothing else blocks signals.  A handler of its own for a while (the
// window system's maths trap for SIGFPE) gives back the one it found.
#ifndef MORV_LIFECYCLE_H
#define MORV_LIFECYCLE_H

#include <signal.h>
#include <sys/types.h>

#include <string>

namespace morv {

// --- The endings --------------------------------------------------------------------

// Installs the handlers of the ending signals (those left at their default
// action when it runs), of the faults and of exit().  Call once, in the
// main thread, before other threads start and before the first module is
// loaded.
void InstallEndings();

// The read end of the self-pipe (-1 before InstallEndings): readable once
// a signal has been handled since the last DrainWakes.
int WakeDescriptor();
void DrainWakes();

// While one lives, the first SIGINT asks for a stop instead of ending the
// program.
class InterruptStops {
 public:
  InterruptStops();
  ~InterruptStops();
  InterruptStops(const InterruptStops &) = delete;
  InterruptStops &operator=(const InterruptStops &) = delete;
};

// Whether SIGINT has asked for a stop.
bool InterruptAsked();

// While one lives in the main thread, the first ending signal waits, for
// the writer to finish the row it has begun.
class RowsBeingWritten {
 public:
  RowsBeingWritten();
  ~RowsBeingWritten();
  RowsBeingWritten(const RowsBeingWritten &) = delete;
  RowsBeingWritten &operator=(const RowsBeingWritten &) = delete;
};

// The signal that waits for the row being written, or 0.
int SignalWaiting();

// Runs the clean-ups and ends the program by the signal's default action.
[[noreturn]] void EndBySignal(int signal);

// Writes text to standard error, runs the clean-ups and ends the program
// with the exit status.  Async-signal-safe, allocates nothing: what memory
// that has run out calls.
[[noreturn]] void EndWithMessage(const char *text, int status);

// While one lives, a fault (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP) in
// this process ends it with `text` on standard error and exit status 1,
// after the clean-ups; its handler runs on an alternate stack, so a stack
// that overflowed ends so too.  What every call into the dynamic loader
// for a module holds (hostsupport/loader.h): the loader reads the module's
// tables on trust and runs its initialisers and finalisers, which may be
// damaged.  Other faults and aborts end the program as above.  Works whether InstallEndings
// has run or not; the handlers found are given back at its end.
class FaultEndsWithMessage {
 public:
  explicit FaultEndsWithMessage(const std::string &text);
  ~FaultEndsWithMessage();
  FaultEndsWithMessage(const FaultEndsWithMessage &) = delete;
  FaultEndsWithMessage &operator=(const FaultEndsWithMessage &) = delete;

  static constexpr int kSignals = 5;  // the faults it covers

 private:
  struct sigaction saved_[kSignals];
};

// --- The clean-ups ------------------------------------------------------------------

// The directory for temporary directories: $TMPDIR when it names an
// absolute path, else /tmp.
std::string TemporaryDirectory();

// A directory of this process, removed with all it holds when the object
// goes and, before that, by every way the program ends.  It is made from
// `pattern` (ending in XXXXXX) as mkdtemp makes it, listed before any
// ending signal can be handled, and held open and locked (flock) while it
// lives, so that RemoveAbandonedDirectories of another process leaves it.
// Its removal goes through the descriptor held: a program that has run out
// of descriptors removes it and its files all the same (a directory nested
// in it takes a descriptor).  At most eight at a time.
class OwnedDirectory {
 public:
  explicit OwnedDirectory(const std::string &pattern);
  ~OwnedDirectory();
  OwnedDirectory(const OwnedDirectory &) = delete;
  OwnedDirectory &operator=(const OwnedDirectory &) = delete;

  // Its path; "" when it could not be made, with errno set (ENAMETOOLONG:
  // the pattern is longer than a path; EMFILE: eight are listed).
  const std::string &Path() const { return path_; }

 private:
  std::string path_;
  int slot_ = -1;
  int lock_ = -1;
};

// Removes the directories in `parent` whose names begin with `prefix`,
// that belong to this user and that no living process owns (their lock can
// be taken): what a process that ended without its clean-ups left behind.
void RemoveAbandonedDirectories(const std::string &parent, const std::string &prefix);

// Forks a child that leads a process group of its own (a compile script and
// what it runs).  The group is listed before any ending signal can be
// handled; the child gets the signal mask the caller had.  While the group
// runs this process is a child subreaper, so that what its members leave
// behind stays in reach.  As fork(): the child's pid in the parent, 0 in
// the child, -1 when no child was made.  One group at a time.
pid_t ForkChildGroup();

// Waits for the child of ForkChildGroup, its status as waitpid gives it;
// then kills and reaps what it left running in its group, and ends the
// subreaping.  False when the child cannot be waited for.
bool WaitChildGroup(pid_t child, int *status);

// A file made anew in steps between which it is not whole (a settings file
// that the toolkit rewrites in place for every key, an object a compiler
// writes).  The old file is moved aside, to a hidden name ".<name>.<8
// letters>" beside it, and listed in one step for the ending signals; until
// KeepNew or PutBack every ending, once the child group has stopped, puts it
// back whole by a rename over whatever stands at the path then, or, where
// there was no old file, removes what stands there.  So the path holds the
// old file or the new one that KeepNew declares complete, however the
// program ends.  The path names the file itself: no link is followed (a
// relative one is taken from the current directory).  At most eight at a
// time.
class FileAside {
 public:
  explicit FileAside(const std::string &path);
  ~FileAside() { PutBack(); }
  FileAside(const FileAside &) = delete;
  FileAside &operator=(const FileAside &) = delete;

  // False when nothing was listed, with errno set: the path holds something
  // other than a regular file (EEXIST), the old file could not be moved, or
  // eight are listed (EMFILE).
  bool Listed() const { return slot_ >= 0; }
  // The new file is complete (or there is to be none): the old one is
  // removed, and the endings leave the path as it is.
  void KeepNew();
  // Puts the old file back now (where there was none, removes what stands
  // at the path).
  void PutBack();

 private:
  int slot_ = -1;
};

// The clean-ups themselves, as every ending runs them: stops the child
// group (SIGTERM and SIGCONT to the whole group, then waits until all of it
// has ended), puts back the files set aside and removes the owned
// directories.  Async-signal-safe.
void RunCleanUpsNow();

// Kills the child group with SIGKILL: what a second signal does while
// RunCleanUpsNow waits for a group that does not end by SIGTERM.
// Async-signal-safe.
void KillChildGroupNow();

}  // namespace morv

#endif
