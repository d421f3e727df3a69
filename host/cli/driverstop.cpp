// Interrupts, termination signals and exhausted memory in the driver.
#include "cli/driverstop.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <new>

#include "services/core.h"
#include "services/modules.h"

namespace host {
namespace {

volatile sig_atomic_t stopRequested = 0;
volatile sig_atomic_t stoppableRuns = 0;

[[noreturn]] void DieBy(int signal) {
  RemovePrivateSettingsNow();
  std::signal(signal, SIG_DFL);
  // Inside the handler the signal is blocked: let it through at once.
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  std::raise(signal);
  _exit(128 + signal);  // the default action of these signals ends the process first
}

extern "C" void OnSignal(int signal) {
  if (signal == SIGINT && stoppableRuns > 0 && !stopRequested) {
    stopRequested = 1;
    return;
  }
  DieBy(signal);
}

void Install(int signal) {
  struct sigaction previous {};
  if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal, &action, nullptr);
}

[[noreturn]] void EndOutOfMemory(size_t bytes) {
  char text[200];
  OutOfMemoryText(bytes, text, sizeof text);
  std::fflush(stdout);
  ssize_t ignored = write(STDERR_FILENO, text, __builtin_strlen(text));
  (void)ignored;
  RemovePrivateSettingsNow();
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
  Install(SIGINT);
  Install(SIGTERM);
  SetOutOfMemoryHandler(EndOutOfMemory);
  std::set_new_handler(NewFailed);
}

bool StopRequested() { return stopRequested != 0; }

StoppableRun::StoppableRun() { stoppableRuns = stoppableRuns + 1; }
StoppableRun::~StoppableRun() { stoppableRuns = stoppableRuns - 1; }

void EndByInterrupt() {
  std::fflush(stdout);
  std::fflush(stderr);
  DieBy(SIGINT);
}

}  // namespace host
