// How the driver ends when it is not let finish: Ctrl-C, a signal that ends
// a process (SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGUSR1, ...), a fault, or
// memory that runs out.  The rules are the process's way out, owned by
// common/lifecycle.h; here is what the driver adds to them.
//
// - SIGINT during a run that can stop cleanly (a StoppableRun is alive) asks
//   the run to stop after the point it is computing: the module gets its
//   finishing call, the driver prints what was computed and its summary, and
//   then ends by SIGINT (EndByInterrupt).  A second SIGINT, a SIGINT outside
//   such a run, and every other such signal end the driver by that signal:
//   at once, or, while a row of output is being written, once that row is
//   written whole (cli/driveroutput.h); SIGPIPE (the reader of the output
//   has gone) quietly.  A signal that was ignored or caught when the driver
//   started is left so.
// - Running out of memory, in the host's services (inside a module's call)
//   or in operator new, ends the driver with a message and exit status 1.
// - SIGXFSZ is ignored: a write past the file-size limit (ulimit -f) fails
//   with EFBIG, and the command says so and fails, as for a full disk.
// However the driver ends, the clean-ups of lifecycle.h run: the help
// window's session directory and a compiled system's build directory are
// removed, and the children that compile a system are stopped and waited
// for (a second signal kills them).
#ifndef HOST_CLI_DRIVERSTOP_H
#define HOST_CLI_DRIVERSTOP_H

#include <cstddef>

#include "lifecycle.h"

namespace host {

// Installs the endings of lifecycle.h, the services' out-of-memory handler
// and the new-handler.  Call once, before the first module is loaded.
void InstallDriverHandlers();

// While one lives, SIGINT asks for a stop instead of ending the driver.
using StoppableRun = morv::InterruptStops;

// Whether SIGINT asked the current run to stop.
inline bool StopRequested() { return morv::InterruptAsked(); }

// Writes the output that waits, then ends the driver by SIGINT after the
// clean-ups, as an interrupted program does.
[[noreturn]] void EndByInterrupt();

// The message the driver prints when memory runs out (bytes 0: unknown),
// formatted into out without allocating.
void OutOfMemoryText(size_t bytes, char *out, size_t size);

}  // namespace host

#endif
