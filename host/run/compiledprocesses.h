// The processes a build of a compiled system runs: the compile command, and
// the compiler asked what it is.  Each runs as the child group of
// common/lifecycle.h: a process group of its own, which every ending of the
// driver stops, and whose leftovers are stopped when its leader ends.
#ifndef HOST_RUN_COMPILEDPROCESSES_H
#define HOST_RUN_COMPILEDPROCESSES_H

#include <string>
#include <vector>

namespace host {

// Runs the command through /bin/sh in dir, its output into the file log;
// the exit status, or -1 when it did not run or did not end normally.
int RunInDirectory(const std::string &command, const std::string &dir, const std::string &log);

// What the compiler prints on standard output and error when run with the
// arguments (at most 64 KiB), followed by "status N", its exit status, or
// "did not run".
std::string AskCompiler(const std::string &compiler, const std::vector<std::string> &args);

}  // namespace host

#endif
