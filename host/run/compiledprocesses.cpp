// The processes a build runs, each as a process group of its own.
#include "run/compiledprocesses.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "lifecycle.h"

namespace host {
namespace {

// The variables of the GNU compiler and linker that change what a build
// reads, runs or writes: the directories of headers (of the system's C
// source and of derivgen's C++ program), of the compiler's programs and of
// libraries, and the run path and format of the linker's output.
constexpr const char *kCompilerVariables[] = {
    "CPATH", "C_INCLUDE_PATH", "CPLUS_INCLUDE_PATH", "GCC_EXEC_PREFIX", "COMPILER_PATH",
    "LIBRARY_PATH", "LD_RUN_PATH", "GNUTARGET", "LDEMULATION"};

bool IsCompilerVariable(const char *entry) {
  for (const char *name : kCompilerVariables) {
    const size_t length = std::strlen(name);
    if (std::strncmp(entry, name, length) == 0 && entry[length] == '=') return true;
  }
  return false;
}

// The environment of a build's processes: the driver's without
// kCompilerVariables (made before the fork: the child only executes).
std::vector<char *> BuildEnvironment() {
  std::vector<char *> env;
  for (char **entry = environ; *entry; ++entry)
    if (!IsCompilerVariable(*entry)) env.push_back(*entry);
  env.push_back(nullptr);
  return env;
}

}  // namespace

int RunInDirectory(const std::string &command, const std::string &dir, const std::string &log) {
  std::vector<char *> env = BuildEnvironment();
  std::fflush(nullptr);
  pid_t child = morv::ForkChildGroup();
  if (child < 0) return -1;
  if (child == 0) {
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out < 0 || in < 0 || chdir(dir.c_str()) != 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
        dup2(out, 2) < 0)
      _exit(127);
    execle("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr), env.data());
    _exit(127);
  }
  int status = 0;
  if (!morv::WaitChildGroup(child, &status)) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string AskCompiler(const std::string &compiler, const std::vector<std::string> &args) {
  std::vector<char *> argv = {const_cast<char *>("cc")};
  for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char *> env = BuildEnvironment();
  int fds[2];
  if (pipe(fds) != 0) return "did not run";
  std::fflush(nullptr);
  pid_t child = morv::ForkChildGroup();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    return "did not run";
  }
  if (child == 0) {
    int null = open("/dev/null", O_RDONLY);
    if (null < 0 || dup2(null, 0) < 0 || dup2(fds[1], 1) < 0 || dup2(fds[1], 2) < 0) _exit(127);
    close(fds[0]);
    execve(compiler.c_str(), argv.data(), env.data());
    _exit(127);
  }
  close(fds[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0 && text.size() < 65536) text.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  if (!morv::WaitChildGroup(child, &status)) return text + "did not run";
  return text + "status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

}  // namespace host
