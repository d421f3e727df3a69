// How the driver ends when it is not let finish: Ctrl-C, a termination
// signal, or memory that runs out.
//
// - SIGINT during a run that can stop cleanly (a StoppableRun is alive) asks
//   the run to stop after the point it is computing: the module gets its
//   finishing call, the driver prints what was computed and its summary, and
//   then ends by SIGINT (EndByInterrupt).  A second SIGINT, a SIGINT outside
//   such a run, and SIGTERM end the driver at once.  A SIGINT that was
//   ignored when the driver started stays ignored.
// - Running out of memory, in the host's services (inside a module's call)
//   or in operator new, ends the driver with a message and exit status 1.
// However the driver ends, the private settings directory of LockModuleAt
// (services/modules.h) is removed.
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

// Flushes the output, removes the private settings directory and ends the
// driver by SIGINT, as an interrupted program does.
[[noreturn]] void EndByInterrupt();

// The message the driver prints when memory runs out (bytes 0: unknown),
// formatted into out without allocating.
void OutOfMemoryText(size_t bytes, char *out, size_t size);

}  // namespace host

#endif
