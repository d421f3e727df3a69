// Children that build something in a directory of their own (the compile
// script of a compiled system and the compiler it runs), and what a signal
// that ends the program must do about them: stop the children, their whole
// process group, and remove the directory, so that neither stays behind.
//
//   std::string dir = MakeBuildDirectory(pattern);
//   pid_t child = ForkChildGroup();        // as fork(): 0 in the child
//   ... the child execs ...
//   int status;
//   WaitChildGroup(child, &status);
//   ... remove the directory, then ForgetBuildDirectory();
//
// One child group and one directory at a time.  StopChildGroupNow is what a
// signal handler calls before the program ends by the signal, and
// KillChildGroupNow what a second signal does meanwhile.
#ifndef HOST_SERVICES_CHILDGROUP_H
#define HOST_SERVICES_CHILDGROUP_H

#include <sys/types.h>

#include <string>

namespace host {

// Forks a child that leads a process group of its own.  The group is known
// to StopChildGroupNow before any signal can be handled (signals wait while
// the child is forked and the group noted); the child gets the signal mask
// the caller had.  As fork(): the child's pid in the parent, 0 in the child,
// -1 when no child was made.
pid_t ForkChildGroup();

// Waits for the child of ForkChildGroup and forgets its group; its status
// as waitpid gives it.  False when it cannot be waited for.
bool WaitChildGroup(pid_t child, int *status);

// Makes the directory the children build in, as mkdtemp makes it from
// `pattern` (ending in XXXXXX), and keeps its path for StopChildGroupNow,
// which removes it with everything in it; no signal is handled between the
// two.  Its path, or "" (errno set) when it cannot be made.  Forget it once
// it is removed.
std::string MakeBuildDirectory(const std::string &pattern);
void ForgetBuildDirectory();

// Stops the child group (SIGTERM and SIGCONT to the whole group), waits
// until every process of the group has ended, then removes the build
// directory.  Async-signal-safe.
void StopChildGroupNow();

// Kills the child group with SIGKILL and returns: what a second signal does
// while StopChildGroupNow waits for a group that does not end by SIGTERM.
// Async-signal-safe.
void KillChildGroupNow();

}  // namespace host

#endif
