// Interrupts and exhausted memory in the driver, on the endings of
// common/lifecycle.h.
#include "cli/driverstop.h"

#include <cstdio>
#include <csignal>
#include <new>

#include "services/core.h"

namespace host {
namespace {

// Nothing here allocates, and standard output is not flushed: its writer
// may need what has run out.  What reached the output ends with a whole
// row.
[[noreturn]] void EndOutOfMemory(size_t bytes) {
  char text[200];
  OutOfMemoryText(bytes, text, sizeof text);
  morv::EndWithMessage(text, 1);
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
  // A write past the file-size limit fails (EFBIG) instead of ending the
  // driver: the writer says so and the command fails (cli/driveroutput.h).
  std::signal(SIGXFSZ, SIG_IGN);
  morv::InstallEndings();
  SetOutOfMemoryHandler(EndOutOfMemory);
  std::set_new_handler(NewFailed);
}

void EndByInterrupt() {
  std::fflush(stdout);
  std::fflush(stderr);
  morv::EndBySignal(SIGINT);
}

}  // namespace host
