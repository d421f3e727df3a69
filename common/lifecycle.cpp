// The endings of lifecycle.h: the handlers of the ending signals and of the
// faults, the self-pipe, and the ways a program ends on purpose.
#include "lifecycle.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "endingsignals.h"

namespace morv {
namespace {

volatile pid_t endingsOwner = 0;  // the process that installed the endings
volatile pid_t mainThread = 0;    // its main thread
int wakeRead = -1, wakeWrite = -1;

volatile sig_atomic_t dying = 0;  // an ending has begun its clean-ups
volatile sig_atomic_t interruptStops = 0;
volatile sig_atomic_t interruptAsked = 0;
volatile sig_atomic_t rowWriters = 0;
volatile sig_atomic_t waitingSignal = 0;

// The faults; those of FaultEndsWithMessage first.
constexpr int kFaults[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT, SIGSYS};
constexpr int kFaultCount = sizeof kFaults / sizeof kFaults[0];
// What the faults had before InstallEndings: a sanitizer's handlers in the
// test build.
struct sigaction faultsBefore[kFaultCount];
char faultMessage[1024];
volatile pid_t faultMessageOwner = 0;  // the process in whose scope it is, 0 for none

pid_t ThisThread() { return static_cast<pid_t>(syscall(SYS_gettid)); }

void Wake() {
  const char byte = 0;
  if (wakeWrite >= 0 && write(wakeWrite, &byte, 1) < 0) {
    // full: a wake-up waits already
  }
}

// fd, or a copy of it above the standard descriptors (one of them may be
// closed when the program starts, and stays for the program to fill).
int AboveStandard(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  close(fd);
  return moved;
}

void Say(const char *text) {
  for (size_t left = std::strlen(text); left > 0;) {
    const ssize_t n = write(STDERR_FILENO, text, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    left -= static_cast<size_t>(n);
  }
}

// Ends the process by the signal's default action, from a handler or not.
[[noreturn]] void RaiseByDefault(int signal) {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(signal, &byDefault, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
  _exit(128 + signal);  // for a signal whose default action does not end the process
}

extern "C" void OnEndingSignal(int signal) {
  const int savedErrno = errno;
  if (getpid() != endingsOwner) RaiseByDefault(signal);  // a forked child before its exec
  if (ThisThread() != mainThread) {
    syscall(SYS_tgkill, endingsOwner, mainThread, signal);  // handled there
  } else if (dying) {
    KillChildGroupNow();
  } else if (signal == SIGINT && interruptStops > 0 && !interruptAsked) {
    interruptAsked = 1;
    Wake();
  } else if (rowWriters > 0 && !waitingSignal) {
    waitingSignal = signal;
    Wake();
  } else {
    EndBySignal(signal);
  }
  errno = savedErrno;
}

// A handler of its own, not SIG_DFL, SIG_IGN or OnFault.
bool IsOtherHandler(const struct sigaction &action);

extern "C" void OnFault(int signal, siginfo_t *info, void *) {
  dying = 1;
  bool withMessage = false;
  for (int k = 0; k < FaultEndsWithMessage::kSignals; ++k)
    withMessage = withMessage || (faultMessageOwner == getpid() && kFaults[k] == signal);
  if (withMessage) EndWithMessage(faultMessage, 1);
  RunCleanUpsNow();
  // A fault of the code itself (not a kill or a raise) goes on to the
  // handler that was there before, which tells where it happened (a
  // sanitizer's): the instruction faults again once this one returns.
  for (int k = 0; k < kFaultCount; ++k)
    if (kFaults[k] == signal && info->si_code > 0 && IsOtherHandler(faultsBefore[k])) {
      sigaction(signal, &faultsBefore[k], nullptr);
      return;
    }
  RaiseByDefault(signal);
}

bool IsOtherHandler(const struct sigaction &action) {
  if (action.sa_flags & SA_SIGINFO) return action.sa_sigaction != OnFault;
  return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

// An alternate stack for the calling thread's fault handler, so that a
// stack that overflowed can be cleaned up after (the handler may remove
// nested directories, and sanitizers make its frames larger).
void UseAlternateStack() {
  static thread_local bool done = false;
  if (done) return;
  constexpr size_t kSize = 256 * 1024;
  void *stack = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return;
  stack_t alternate {};
  alternate.ss_sp = stack;
  alternate.ss_size = kSize;
  done = sigaltstack(&alternate, nullptr) == 0;
  if (!done) munmap(stack, kSize);
}

void CatchFault(int signal, struct sigaction *previous) {
  struct sigaction action {};
  action.sa_sigaction = OnFault;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigaction(signal, &action, previous);
}

void CatchIfDefault(int signal) {
  struct sigaction previous {};
  if (sigaction(signal, nullptr, &previous) != 0) return;
  if ((previous.sa_flags & SA_SIGINFO) || previous.sa_handler != SIG_DFL) return;
  struct sigaction action {};
  action.sa_handler = OnEndingSignal;
  sigemptyset(&action.sa_mask);
  // SA_NODEFER: a second signal of the same kind reaches the handler while
  // the first one waits for the child group.
  action.sa_flags = SA_RESTART | SA_NODEFER;
  sigaction(signal, &action, nullptr);
}

}  // namespace

void InstallEndings() {
  endingsOwner = getpid();
  mainThread = ThisThread();
  int ends[2];
  if (wakeRead < 0 && pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
    wakeRead = AboveStandard(ends[0]);
    wakeWrite = AboveStandard(ends[1]);
  }
  sigset_t ending;
  EndingSignalSet(&ending);
  for (int s = 1; s < NSIG; ++s)
    if (sigismember(&ending, s) == 1) CatchIfDefault(s);
  UseAlternateStack();
  for (int k = 0; k < kFaultCount; ++k) {
    struct sigaction before {};
    CatchFault(kFaults[k], &before);
    if (IsOtherHandler(before)) faultsBefore[k] = before;
  }
  static const bool atExit = std::atexit(RunCleanUpsNow) == 0;
  (void)atExit;
}

int WakeDescriptor() { return wakeRead; }

void DrainWakes() {
  char bytes[64];
  while (wakeRead >= 0 && read(wakeRead, bytes, sizeof bytes) > 0) {
  }
}

InterruptStops::InterruptStops() { interruptStops = interruptStops + 1; }
InterruptStops::~InterruptStops() { interruptStops = interruptStops - 1; }

bool InterruptAsked() { return interruptAsked != 0; }

RowsBeingWritten::RowsBeingWritten() { rowWriters = rowWriters + 1; }
RowsBeingWritten::~RowsBeingWritten() { rowWriters = rowWriters - 1; }

int SignalWaiting() { return waitingSignal; }

void EndBySignal(int signal) {
  dying = 1;
  RunCleanUpsNow();
  RaiseByDefault(signal);
}

void EndWithMessage(const char *text, int status) {
  dying = 1;
  Say(text);
  RunCleanUpsNow();
  _exit(status);
}

FaultEndsWithMessage::FaultEndsWithMessage(const std::string &text) {
  std::snprintf(faultMessage, sizeof faultMessage, "%s", text.c_str());
  faultMessageOwner = getpid();
  UseAlternateStack();
  for (int k = 0; k < kSignals; ++k) CatchFault(kFaults[k], &saved_[k]);
}

FaultEndsWithMessage::~FaultEndsWithMessage() {
  for (int k = 0; k < kSignals; ++k) sigaction(kFaults[k], &saved_[k], nullptr);
  faultMessageOwner = 0;
}

}  // namespace morv
