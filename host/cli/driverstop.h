// How the driver ends when it is not let finish: Ctrl-C, a signal that ends
// a process (SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGUSR1, ...), or memory
// that runs out.
//
// - SIGINT during a run that can stop cleanly (a StoppableRun is alive) asks
//   the run to stop after the point it is computing: the module gets its
//   finishing call, the driver prints what was computed and its summary, and
//   then ends by SIGINT (EndByInterrupt).  A second SIGINT, a SIGINT outside
//   such a run, and every other such signal end the driver at once, by that
//   signal: SIGPIPE (the reader of the output has gone) quietly.  Only while
//   the driver writes rows of its output (a HoldSignals is alive) does the
//   signal wait until they are written whole; a second signal does not.  A
//   signal that was ignored or caught when the driver started is left so.
// - Running out of memory, in the host's services (inside a module's call)
//   or in operator new, ends the driver with a message and exit status 1.
// However the driver ends, the private settings directory of LockModuleAt
// (services/modules.h) and the help window's session directory
// (services/tempdirectories.h) are removed; a signal also stops the
// children that compile a system and removes their build directory
// (services/childgroup.h), waiting until they have ended (a second signal
// kills them).
#ifndef HOST_CLI_DRIVERSTOP_H
#define HOST_CLI_DRIVERSTOP_H

#include <cstddef>

namespace host {

// Installs the signal handlers, the services' out-of-memory handler and the
// new-handler.  Call once, before the first module is loaded.
void InstallDriverHandlers();

// Whether SIGINT asked the current run to stop.
bool StopRequested();

// While one lives, SIGINT asks for a stop instead of ending the driver.
class StoppableRun {
 public:
  StoppableRun();
  ~StoppableRun();
  StoppableRun(const StoppableRun &) = delete;
  StoppableRun &operator=(const StoppableRun &) = delete;
};

// While one lives, a signal that ends the driver waits, and ends it when the
// last one goes, so that what is being written is written whole.  A second
// signal ends the driver at once.
class HoldSignals {
 public:
  HoldSignals();
  ~HoldSignals();
  HoldSignals(const HoldSignals &) = delete;
  HoldSignals &operator=(const HoldSignals &) = delete;

  // Whether a signal waits for the holds to go.
  static bool SignalWaits();
};

// Flushes the output, removes the private settings directory and ends the
// driver by SIGINT, as an interrupted program does.
[[noreturn]] void EndByInterrupt();

// The message the driver prints when memory runs out (bytes 0: unknown),
// formatted into out without allocating.
void OutOfMemoryText(size_t bytes, char *out, size_t size);

}  // namespace host

#endif
