// The signals that end a process by their default action and come from
// outside it (an interrupt, a hang-up, a terminal's or another process's
// kill, a reader that has gone, a timer, a limit), as opposed to the faults
// of its own code (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP,
// SIGSYS), and the one scoped section that holds them.
//
// Header only: the programs and the modules (which link nothing but the
// standard libraries) include it alike.
#ifndef MORV_ENDINGSIGNALS_H
#define MORV_ENDINGSIGNALS_H

#include <pthread.h>
#include <signal.h>

#include <initializer_list>

namespace morv {

// The ending signals, in *set (emptied first).
inline void EndingSignalSet(sigset_t *set) {
  sigemptyset(set);
  for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM,
                SIGPROF, SIGXCPU, SIGXFSZ, SIGIO, SIGPWR, SIGSTKFLT})
    sigaddset(set, s);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(set, s);
}

// While one lives, the ending signals wait in the calling thread: they take
// effect when it goes.  Hold them only around the system calls that must
// not be cut apart (a rename with the link before it, a record's write),
// never around module code, a redraw or a wait for another process; the
// faults and SIGCHLD are never held.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld() {
    sigset_t ending;
    EndingSignalSet(&ending);
    pthread_sigmask(SIG_BLOCK, &ending, &old_);
  }
  ~EndingSignalsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  EndingSignalsHeld(const EndingSignalsHeld &) = delete;
  EndingSignalsHeld &operator=(const EndingSignalsHeld &) = delete;

 private:
  sigset_t old_;
};

}  // namespace morv

#endif
