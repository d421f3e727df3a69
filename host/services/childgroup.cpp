// A child process group, stopped when a signal ends the program.
#include "services/childgroup.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>


namespace host {
namespace {

// Written before the group exists, read by StopChildGroupNow.
struct Watched {
  volatile pid_t group = 0;
};
Watched watched;

// The child's signals as exec would leave them: what the parent catches is
// back to its default before any signal can reach the child's copy of the
// parent's handlers.
void DefaultCaughtSignals() {
  for (int s = 1; s < NSIG; ++s) {
    struct sigaction action {};
    if (sigaction(s, nullptr, &action) != 0) continue;
    const bool caught = (action.sa_flags & SA_SIGINFO) ? action.sa_sigaction != nullptr
                                                       : action.sa_handler != SIG_DFL &&
                                                             action.sa_handler != SIG_IGN;
    if (caught) std::signal(s, SIG_DFL);
  }
}

}  // namespace

pid_t ForkChildGroup() {
  // The processes the group's members leave behind when they end become
  // this process's children, so that StopChildGroupNow can wait for all.
  static const bool reaper = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
  (void)reaper;
  sigset_t all, old;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &old);
  const pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    DefaultCaughtSignals();
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return 0;
  }
  if (child > 0) {
    setpgid(child, child);  // also here: the group exists whichever runs first
    watched.group = child;
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  return child;
}

bool WaitChildGroup(pid_t child, int *status) {
  pid_t got;
  while ((got = waitpid(child, status, 0)) < 0 && errno == EINTR) {
  }
  watched.group = 0;
  return got == child;
}

void StopChildGroupNow() {
  const pid_t group = watched.group;
  if (group > 0) {
    kill(-group, SIGTERM);
    kill(-group, SIGCONT);  // a stopped member gets its SIGTERM too
    int status = 0;
    while (waitpid(-group, &status, 0) > 0 || errno == EINTR) {
    }
  }
}

void KillChildGroupNow() {
  const pid_t group = watched.group;
  if (group > 0) kill(-group, SIGKILL);
}

}  // namespace host
