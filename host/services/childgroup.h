// Children that run as a process group of their own (the compile script of
// a compiled system and the compiler it runs), and what a signal that ends
// the program must do about them: stop the whole group, so that nothing
// stays behind.  The directory they build in is a temporary directory
// (services/tempdirectories.h), removed after the group is stopped.
//
//   pid_t child = ForkChildGroup();        // as fork(): 0 in the child
//   ... the child execs ...
//   int status;
//   WaitChildGroup(child, &status);
//
// One child group at a time.  StopChildGroupNow is what a signal handler
// calls before the program ends by the signal, and KillChildGroupNow what a
// second signal does meanwhile.
#ifndef HOST_SERVICES_CHILDGROUP_H
#define HOST_SERVICES_CHILDGROUP_H

#include <sys/types.h>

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

// Stops the child group (SIGTERM and SIGCONT to the whole group) and waits
// until every process of the group has ended.  Async-signal-safe.
void StopChildGroupNow();

// Kills the child group with SIGKILL and returns: what a second signal does
// while StopChildGroupNow waits for a group that does not end by SIGTERM.
// Async-signal-safe.
void KillChildGroupNow();

}  // namespace host

#endif
