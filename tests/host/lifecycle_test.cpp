// The process's way out (common/lifecycle.h), each case in a child process:
// every ending removes the owned directories; a directory that a killed
// process left is found and removed, one that a living process owns is
// not; the child group's leftovers are reaped and the subreaping ends with
// it; a signal that reaches another thread waits for the main thread's hold;
// a file set aside comes back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "endingsignals.h"
#include "lifecycle.h"

namespace {

namespace fs = std::filesystem;

class Lifecycle : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "lifecycle-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern.data()));
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir_;
};

// Makes an owned directory in dir with something nested in it.
void MakeOwnedTree(const std::string &dir, const char *name, std::unique_ptr<morv::OwnedDirectory> *made) {
  *made = std::make_unique<morv::OwnedDirectory>(dir + "/" + name + "-XXXXXX");
  fs::create_directories((*made)->Path() + "/nested/deeper");
  std::ofstream((*made)->Path() + "/nested/deeper/file") << "text";
}

// Runs `end` in a child that owns a directory in dir; its status.
int EndInChild(const std::string &dir, bool installEndings, void (*end)()) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (installEndings) morv::InstallEndings();
    std::unique_ptr<morv::OwnedDirectory> owned;
    MakeOwnedTree(dir, "owned", &owned);
    end();
    _exit(99);  // it went on
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

volatile int gDepthLimit = 1 << 30;
int Deeper(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (depth >= gDepthLimit) return frame[0];
  return Deeper(depth + 1) + frame[0];
}

TEST_F(Lifecycle, EveryEndingRemovesTheOwnedDirectories) {
  struct Case {
    const char *name;
    bool installEndings;
    void (*end)();
    int exitStatus, bySignal;
  } cases[] = {
      {"exit()", false, [] { std::exit(3); }, 3, 0},
      {"exit() with the endings", true, [] { std::exit(3); }, 3, 0},
      {"SIGTERM", true, [] { raise(SIGTERM); }, -1, SIGTERM},
      {"SIGSEGV", true, [] { raise(SIGSEGV); }, -1, SIGSEGV},
      {"abort()", true, [] { std::abort(); }, -1, SIGABRT},
      {"EndWithMessage", true, [] { morv::EndWithMessage("out of memory\n", 1); }, 1, 0},
      {"a fault while a FaultEndsWithMessage lives", false,
       [] {
         morv::FaultEndsWithMessage guard("it faulted\n");
         raise(SIGBUS);
       },
       1, 0},
      {"a stack that overflows while a FaultEndsWithMessage lives", false,
       [] {
         morv::FaultEndsWithMessage guard("it faulted\n");
         Deeper(0);
       },
       1, 0},
      {"a fault after the FaultEndsWithMessage", true,
       [] {
         { morv::FaultEndsWithMessage guard("it faulted\n"); }
         raise(SIGSEGV);
       },
       -1, SIGSEGV},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const int status = EndInChild(dir_, c.installEndings, c.end);
    if (c.bySignal)
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.bySignal) << status;
    else
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exitStatus) << status;
    EXPECT_EQ(Entries(), std::vector<std::string>{});
  }
}

// A directory whose owner was killed by SIGKILL (which no handler sees) and
// one that an older run made without a lock are removed; those of a living
// process, and names of another kind, stay.
TEST_F(Lifecycle, AbandonedDirectoriesAreRemovedAndOwnedOnesStay) {
  int alive[2], ready[2];
  ASSERT_EQ(pipe(alive), 0);
  ASSERT_EQ(pipe(ready), 0);
  const pid_t living = fork();
  if (living == 0) {
    std::unique_ptr<morv::OwnedDirectory> owned;
    MakeOwnedTree(dir_, "build", &owned);
    close(alive[1]);
    if (write(ready[1], "", 1) != 1) _exit(2);
    char byte;
    while (read(alive[0], &byte, 1) < 0) {  // until the test lets it end
    }
    owned.reset();
    _exit(0);
  }
  close(alive[0]);
  close(ready[1]);
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  const pid_t killed = fork();
  if (killed == 0) {
    std::unique_ptr<morv::OwnedDirectory> owned;
    MakeOwnedTree(dir_, "build", &owned);
    raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(waitpid(killed, &status, 0), killed);
  fs::create_directories(dir_ + "/build-older/inside");
  fs::create_directories(dir_ + "/other-XXXXXX");
  ASSERT_EQ(Entries().size(), 4u);

  morv::RemoveAbandonedDirectories(dir_, "build-");
  std::vector<std::string> left = Entries();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].rfind("build-", 0), 0u);
  EXPECT_EQ(left[1], "other-XXXXXX");

  close(alive[1]);
  ASSERT_EQ(waitpid(living, &status, 0), living);
  EXPECT_EQ(Entries(), std::vector<std::string>{"other-XXXXXX"});
}

// What the group's leader leaves running is killed and reaped when it ends;
// the process is a subreaper while the group runs and not after, so that
// an orphan of another child is no longer its own.
TEST_F(Lifecycle, TheChildGroupsLeftoversGoWithItsLeader) {
  int told[2];
  ASSERT_EQ(pipe(told), 0);
  const pid_t leader = morv::ForkChildGroup();
  if (leader == 0) {
    const pid_t left = fork();
    if (left == 0) {
      for (;;) pause();
    }
    if (write(told[1], &left, sizeof left) != sizeof left) _exit(2);
    _exit(0);
  }
  ASSERT_GT(leader, 0);
  close(told[1]);
  pid_t left = 0;
  ASSERT_EQ(read(told[0], &left, sizeof left), static_cast<ssize_t>(sizeof left));
  close(told[0]);
  int reaping = 0;
  ASSERT_EQ(prctl(PR_GET_CHILD_SUBREAPER, &reaping), 0);
  EXPECT_EQ(reaping, 1);

  int status = 0;
  ASSERT_TRUE(morv::WaitChildGroup(leader, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(kill(left, 0), -1);  // gone, not even a zombie
  EXPECT_EQ(errno, ESRCH);
  ASSERT_EQ(prctl(PR_GET_CHILD_SUBREAPER, &reaping), 0);
  EXPECT_EQ(reaping, 0);

  // A child that leaves an orphan now: the orphan is not passed to us.
  int parent[2];
  ASSERT_EQ(pipe(parent), 0);
  const pid_t child = fork();
  if (child == 0) {
    const pid_t self = getpid();
    if (fork() == 0) {
      while (getppid() == self) usleep(1000);  // until it is an orphan
      const pid_t now = getppid();
      if (write(parent[1], &now, sizeof now) != sizeof now) _exit(2);
      _exit(0);
    }
    _exit(0);
  }
  close(parent[1]);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  pid_t adopter = 0;
  ASSERT_EQ(read(parent[0], &adopter, sizeof adopter), static_cast<ssize_t>(sizeof adopter));
  close(parent[0]);
  EXPECT_NE(adopter, getpid());
  EXPECT_NE(adopter, child);
}

pid_t ThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// Whether a signal waits for the calling thread.
bool SignalWaitsHere() {
  std::ifstream status("/proc/self/task/" + std::to_string(ThreadId()) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("SigPnd:", 0) == 0) return line.find_first_not_of("0\t ", 7) != std::string::npos;
  return false;
}

volatile pid_t gOtherThread = 0;

void *WaitOnPipe(void *fd) {
  gOtherThread = ThreadId();
  char byte;
  while (read(*static_cast<int *>(fd), &byte, 1) != 0) {
  }
  return nullptr;
}

// A signal that reaches another thread while the main thread holds the
// ending signals is passed on to the main thread, and ends the program when
// the hold goes, its directories removed.
TEST_F(Lifecycle, ASignalToAnotherThreadWaitsForTheMainThreadsHold) {
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    morv::InstallEndings();
    std::unique_ptr<morv::OwnedDirectory> owned;
    MakeOwnedTree(dir_, "owned", &owned);
    int never[2];
    if (pipe(never) != 0) _exit(2);
    pthread_t other;
    if (pthread_create(&other, nullptr, WaitOnPipe, &never[0]) != 0) _exit(2);
    {
      morv::EndingSignalsHeld held;
      while (!gOtherThread) usleep(1000);
      syscall(SYS_tgkill, getpid(), gOtherThread, SIGTERM);
      while (!SignalWaitsHere()) usleep(1000);
      if (write(report[1], "held\n", 5) != 5) _exit(2);
    }
    _exit(99);  // the signal did not end it
  }
  close(report[1]);
  char text[16] = {};
  EXPECT_EQ(read(report[0], text, sizeof text), 5);
  EXPECT_STREQ(text, "held\n");
  close(report[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_EQ(Entries(), std::vector<std::string>{});
}

// A file set aside comes back whole by every ending until the new one is
// kept; where there was none, every ending removes the new one.  What is not
// a regular file is not set aside.
TEST_F(Lifecycle, EveryEndingPutsAFileSetAsideBack) {
  struct Case {
    const char *name;
    bool hadOld, keepNew;
    void (*end)();
    const char *left;  // what the path then holds; null: nothing
  } cases[] = {
      {"exit()", true, false, [] { std::exit(3); }, "old"},
      {"SIGTERM", true, false, [] { raise(SIGTERM); }, "old"},
      {"abort()", true, false, [] { std::abort(); }, "old"},
      {"SIGTERM after KeepNew", true, true, [] { raise(SIGTERM); }, "new"},
      {"SIGHUP with no old file", false, false, [] { raise(SIGHUP); }, nullptr},
      {"SIGHUP after KeepNew with no old file", false, true, [] { raise(SIGHUP); }, "new"},
  };
  const std::string path = dir_ + "/settings";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t pid = fork();
    if (pid == 0) {
      morv::InstallEndings();
      if (c.hadOld) std::ofstream(path) << "old";
      morv::FileAside aside(path);
      if (!aside.Listed()) _exit(98);
      std::ofstream(path) << (c.keepNew ? "new" : "ne");  // cut, unless it is kept
      if (c.keepNew) aside.KeepNew();
      c.end();
      _exit(99);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) >= 98) << status;
    if (c.left) {
      EXPECT_EQ(Entries(), std::vector<std::string>{"settings"});
      std::ifstream in(path);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.left);
    } else {
      EXPECT_EQ(Entries(), std::vector<std::string>{});
    }
    fs::remove(path);
  }

  fs::create_directory(path);
  morv::FileAside aside(path);
  EXPECT_FALSE(aside.Listed());
  EXPECT_EQ(errno, EEXIST);
  EXPECT_TRUE(fs::is_directory(path));
}

}  // namespace
