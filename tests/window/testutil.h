// Running a piece of code in a child process that must abort.
#ifndef TESTS_WINDOW_TESTUTIL_H
#define TESTS_WINDOW_TESTUTIL_H

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace host::win::test {

// True when body ends the child by SIGABRT; *stderrText gets what it wrote.
inline bool Aborts(const std::function<void()> &body, std::string *stderrText) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 2);
    body();
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (stderrText) *stderrText = text;
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT;
}

}  // namespace host::win::test

#endif
