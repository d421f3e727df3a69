// The processes a build of a compiled system runs: the compile command, and
// the compiler asked what it is.  Each runs as the child group of
// common/lifecycle.h: a process group of its own, which every ending of the
// driver stops, and whose leftovers are stopped when its leader ends.
//
// Both run in the driver's environment without the variables that point
// the compiler and the linker at other headers, programs or libraries, or
// change what the linker writes (kCompilerVariables in
// compiledprocesses.cpp: CPATH, C_INCLUDE_PATH, CPLUS_INCLUDE_PATH,
// GCC_EXEC_PREFIX, COMPILER_PATH, LIBRARY_PATH, LD_RUN_PATH, GNUTARGET,
// LDEMULATION): nothing of an object comes from the user's environment,
// which the cache key does not hold.  What stays does not change the
// object (the locale of the messages, TMPDIR, LD_LIBRARY_PATH, which the
// compiler's programs may need to run) or changes what `cc -###` tells as
// well, which the key holds (PATH, which finds the compiler; a wrapper's
// own settings).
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
