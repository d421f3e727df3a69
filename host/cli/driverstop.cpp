// Interrupts, termination signals and exhausted memory in the driver.
#include "cli/driverstop.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <new>
#include <vector>

#include "services/childgroup.h"
#include "services/core.h"
#include "services/modules.h"
#include "services/tempdirectories.h"

namespace host {
namespace {

volatile sig_atomic_t stopRequested = 0;
volatile sig_atomic_t stoppableRuns = 0;
volatile sig_atomic_t holds = 0;       // HoldSignals alive
volatile sig_atomic_t heldSignal = 0;  // the signal that waits for them
volatile sig_atomic_t dying = 0;       // DieBy has begun

[[noreturn]] void DieBy(int signal) {
  dying = 1;
  StopChildGroupNow();
  RemovePrivateSettingsNow();
  RemoveTempDirectoriesNow();
  std::signal(signal, SIG_DFL);
  // Inside the handler the signal may be blocked: let it through at once.
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  std::raise(signal);
  _exit(128 + signal);  // the default action of these signals ends the process first
}

extern "C" void OnSignal(int signal) {
  if (dying) {  // a second signal while the first one cleans up
    KillChildGroupNow();
    return;
  }
  if (signal == SIGINT && stoppableRuns > 0 && !stopRequested) {
    stopRequested = 1;
    return;
  }
  if (holds > 0 && !heldSignal) {
    heldSignal = signal;
    return;
  }
  DieBy(signal);
}

// The signals whose default action ends the process and that come from
// outside it (not the faults of its own code).
std::vector<int> EndingSignals() {
  std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGPIPE, SIGALRM,
                              SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ,
                              SIGIO,   SIGPWR,  SIGSTKFLT};
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) signals.push_back(s);
  return signals;
}

void Install(int signal) {
  struct sigaction previous {};
  if (sigaction(signal, nullptr, &previous) != 0) return;
  const bool byDefault = !(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_DFL;
  if (!byDefault) return;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // SA_NODEFER: a second signal of the same kind reaches the handler while
  // the first one waits for the compiling children.
  action.sa_flags = SA_RESTART | SA_NODEFER;
  sigaction(signal, &action, nullptr);
}

[[noreturn]] void EndOutOfMemory(size_t bytes) {
  char text[200];
  OutOfMemoryText(bytes, text, sizeof text);
  std::fflush(stdout);
  ssize_t ignored = write(STDERR_FILENO, text, __builtin_strlen(text));
  (void)ignored;
  StopChildGroupNow();
  RemovePrivateSettingsNow();
  RemoveTempDirectoriesNow();
  _exit(1);
}

void NewFailed() { EndOutOfMemory(0); }

}  // namespace

void OutOfMemoryText(size_t bytes, char *out, size_t size) {
  if (bytes > 0)
    std::snprintf(out, size,
                  "morvhost: out of memory: an allocation of %zu bytes failed; the computation "
                  "needs more memory than this machine can give\n",
                  bytes);
  else
    std::snprintf(out, size,
                  "morvhost: out of memory: the computation needs more memory than this machine "
                  "can give\n");
}

void InstallDriverHandlers() {
  for (int signal : EndingSignals()) Install(signal);
  SetOutOfMemoryHandler(EndOutOfMemory);
  std::set_new_handler(NewFailed);
}

bool StopRequested() { return stopRequested != 0; }

StoppableRun::StoppableRun() { stoppableRuns = stoppableRuns + 1; }
StoppableRun::~StoppableRun() { stoppableRuns = stoppableRuns - 1; }

HoldSignals::HoldSignals() { holds = holds + 1; }
HoldSignals::~HoldSignals() {
  holds = holds - 1;
  if (holds == 0 && heldSignal) DieBy(heldSignal);
}

bool HoldSignals::SignalWaits() { return heldSignal != 0; }

void EndByInterrupt() {
  std::fflush(stdout);
  std::fflush(stderr);
  DieBy(SIGINT);
}

}  // namespace host
