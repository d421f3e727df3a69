// Replacing a file whole, by a table of targets tried both ways (the
// unnamed file, and the copy through memory that file systems without
// O_TMPFILE get): the result, the old file whole as it was after every
// failure, its mode kept, and nothing else left in the directory.  Each case
// runs in a child process, so that a changed user, umask or file size limit
// stays there.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "wholefile.h"

namespace {

using morv::WholeFile;

constexpr uid_t kOtherUser = 65534;

std::string Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int ModeOf(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

bool IsLink(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

void WriteFile(const std::string &path, const std::string &text, mode_t mode) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// Every name under dir (links not followed), "sub/name" below it, sorted.
std::vector<std::string> Tree(const std::string &dir, const std::string &prefix = "") {
  std::vector<std::string> names;
  DIR *d = opendir(dir.c_str());
  if (!d) return names;
  while (dirent *e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    names.push_back(prefix + name);
    struct stat st;
    if (lstat((dir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      for (const std::string &below : Tree(dir + "/" + name, prefix + name + "/")) names.push_back(below);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

void RemoveTree(const std::string &dir) {
  std::vector<std::string> names = Tree(dir);
  std::reverse(names.begin(), names.end());  // the deepest first
  for (const std::string &name : names) {
    const std::string path = dir + "/" + name;
    chmod(path.c_str(), 0700);
    if (unlink(path.c_str()) != 0) rmdir(path.c_str());
  }
  rmdir(dir.c_str());
}

const std::string kOld = "the user's own text\n";

// A new content of some size, so that a write does not fit in one piece.
std::string NewContent() {
  std::string text;
  for (int i = 0; text.size() < 64 * 1024; ++i) text += "line " + std::to_string(i) + " of the new file\n";
  return text;
}

enum class Limit { kNone, kBeforeWriting, kBeforeCommit };  // the file size limit (a full disk)

struct Case {
  const char *what;
  std::function<void(const std::string &dir)> fixture;
  const char *name;       // the path given, relative to the case's directory ("/..." as it stands)
  const char *file;       // the file it reaches, relative to the directory; "" for none
  bool replaced;          // the expected result
  const char *why;        // part of Why() when it fails
  int mode;               // the file's mode afterwards (the old one's after a failure)
  std::vector<std::string> tree;  // the directory afterwards
  WholeFile::ModeRule rule = WholeFile::kKeepMode;
  bool ordinaryUser = false;  // run as an ordinary user (for whom permissions hold)
  Limit limit = Limit::kNone;
  bool copyOnly = false;  // fails only the copy way: the unnamed file has no writing left at Commit
};

// Replaces the file in a child process; "" when it was replaced, else Why()
// (or what went wrong with the child).
std::string ReplaceInChild(const std::string &dir, const Case &c, bool copyWay) {
  int fds[2];
  if (pipe(fds) != 0) return "no pipe";
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (copyWay) setenv("MORV_WHOLEFILE_COPY", "1", 1);
    umask(022);
    if (c.ordinaryUser && geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0))
      _exit(3);
    if (chdir(dir.c_str()) != 0) _exit(4);
    signal(SIGXFSZ, SIG_IGN);  // a write beyond the limit fails instead
    struct rlimit small = {1024, RLIM_INFINITY};
    if (c.limit == Limit::kBeforeWriting && setrlimit(RLIMIT_FSIZE, &small) != 0) _exit(3);
    const std::string content = NewContent();
    WholeFile file;
    std::string report;
    if (!file.Begin(c.name, 0666, c.rule)) {
      report = std::string("refused: ") + file.Why();
    } else if (!morv::WriteAt(file.Fd(), content.data(), content.size(), 0)) {
      report = std::string("not written: ") + std::strerror(errno);
    } else {
      if (c.limit == Limit::kBeforeCommit && setrlimit(RLIMIT_FSIZE, &small) != 0) _exit(3);
      if (!file.Commit()) report = std::string("not committed: ") + file.Why();
    }
    if (write(fds[1], report.data(), report.size()) != static_cast<ssize_t>(report.size())) _exit(2);
    _exit(0);
  }
  close(fds[1]);
  std::string report;
  char buffer[512];
  for (ssize_t n; pid > 0 && (n = read(fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return "child died";
  if (WEXITSTATUS(status) == 4) return "unreachable";
  if (WEXITSTATUS(status) != 0) return "child exited " + std::to_string(WEXITSTATUS(status));
  return report;
}

std::vector<Case> Cases() {
  auto old = [](const char *name, mode_t mode) {
    return [name, mode](const std::string &dir) { WriteFile(dir + "/" + name, kOld, mode); };
  };
  return {
      {"a new file", [](const std::string &) {}, "out", "out", true, "", 0644, {"out"}},
      {"a file of mode 0640", old("out", 0640), "out", "out", true, "", 0640, {"out"}},
      {"a link to a file",
       [](const std::string &dir) {
         WriteFile(dir + "/real", kOld, 0604);
         ASSERT_EQ(symlink("real", (dir + "/link").c_str()), 0);
       },
       "link", "real", true, "", 0604, {"link", "real"}},
      {"a dangling link, relative to its own directory",
       [](const std::string &dir) {
         ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
         ASSERT_EQ(symlink("new", (dir + "/sub/link").c_str()), 0);
       },
       "sub/link", "sub/new", true, "", 0644, {"sub", "sub/link", "sub/new"}},
      {"another user's link in a sticky directory others may write",
       [](const std::string &dir) {
         WriteFile(dir + "/own", kOld, 0644);
         ASSERT_EQ(mkdir((dir + "/shared").c_str(), 0700), 0);
         ASSERT_EQ(chmod((dir + "/shared").c_str(), 01777), 0);
         ASSERT_EQ(symlink("../own", (dir + "/shared/link").c_str()), 0);
         ASSERT_EQ(lchown((dir + "/shared/link").c_str(), kOtherUser, kOtherUser), 0);
       },
       "shared/link", "own", false, "a link another user made", 0644, {"own", "shared", "shared/link"}},
      {"a FIFO", [](const std::string &dir) { ASSERT_EQ(mkfifo((dir + "/pipe").c_str(), 0600), 0); }, "pipe", "",
       false, "not a regular file", -1, {"pipe"}},
      {"a directory", [](const std::string &dir) { ASSERT_EQ(mkdir((dir + "/d").c_str(), 0700), 0); }, "d", "",
       false, "is a directory", -1, {"d"}},
      {"a device", [](const std::string &) {}, "/dev/null", "", false, "not a regular file", -1, {}},
      {"a file in a read-only directory",
       [](const std::string &dir) {
         ASSERT_EQ(mkdir((dir + "/ro").c_str(), 0755), 0);
         WriteFile(dir + "/ro/out", kOld, 0666);
         ASSERT_EQ(chmod((dir + "/ro").c_str(), 0555), 0);
       },
       "ro/out", "ro/out", false, "Permission denied", 0666, {"ro", "ro/out"}, WholeFile::kKeepMode, true},
      {"a read-only file",
       [](const std::string &dir) {
         ASSERT_EQ(mkdir((dir + "/open").c_str(), 0777), 0);
         ASSERT_EQ(chmod((dir + "/open").c_str(), 0777), 0);
         WriteFile(dir + "/open/out", kOld, 0444);
       },
       "open/out", "open/out", false, "Permission denied", 0444, {"open", "open/out"}, WholeFile::kKeepMode, true},
      {"a read-only file given an exact mode",
       [](const std::string &dir) {
         ASSERT_EQ(mkdir((dir + "/open").c_str(), 0777), 0);
         ASSERT_EQ(chmod((dir + "/open").c_str(), 0777), 0);
         WriteFile(dir + "/open/out", kOld, 0444);
       },
       "open/out", "open/out", true, "", 0666, {"open", "open/out"}, WholeFile::kExactMode, true},
      {"a full disk while writing", old("out", 0640), "out", "out", false, "File too large", 0640, {"out"},
       WholeFile::kKeepMode, false, Limit::kBeforeWriting},
      {"a full disk at the end", old("out", 0640), "out", "out", false, "File too large", 0640, {"out"},
       WholeFile::kKeepMode, false, Limit::kBeforeCommit, true},
  };
}

class WholeFileTest : public testing::TestWithParam<bool> {};

TEST_P(WholeFileTest, EveryTargetEndsReplacedWholeOrAsItWas) {
  const bool copyWay = GetParam();
  const std::string content = NewContent();
  std::string root = testing::TempDir() + "wholefile-XXXXXX";
  ASSERT_NE(mkdtemp(root.data()), nullptr);
  ASSERT_EQ(chmod(root.c_str(), 0711), 0);  // an ordinary user passes through
  int number = 0;
  for (const Case &c : Cases()) {
    SCOPED_TRACE(c.what);
    const bool needsRoot = std::string(c.what).find("another user's") != std::string::npos;
    if (needsRoot && geteuid() != 0) {
      std::printf("not tried without root (a link of another user's): %s\n", c.what);
      continue;
    }
    const std::string dir = root + "/" + std::to_string(number++);
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    c.fixture(dir);
    const std::string report = ReplaceInChild(dir, c, copyWay);
    if (report == "unreachable") {
      std::printf("not tried: an ordinary user cannot reach %s\n", dir.c_str());
      continue;
    }
    const bool replaced = c.replaced || (c.copyOnly && !copyWay);
    if (replaced) {
      EXPECT_EQ(report, "");
      EXPECT_TRUE(Slurp(dir + "/" + c.file) == content) << "the new content is not whole in " << c.file;
    } else {
      EXPECT_NE(report.find(c.why), std::string::npos) << report;
      if (c.file[0]) {
        EXPECT_TRUE(Slurp(dir + "/" + c.file) == kOld) << "the old file is not as it was: " << c.file;
      }
    }
    if (c.file[0]) {
      EXPECT_EQ(ModeOf(dir + "/" + c.file), c.mode);
    }
    if (std::string(c.name).find("link") != std::string::npos) {
      EXPECT_TRUE(IsLink(dir + "/" + c.name));
    }
    EXPECT_EQ(Tree(dir), c.tree);
  }
  struct stat device;
  EXPECT_TRUE(stat("/dev/null", &device) == 0 && S_ISCHR(device.st_mode));
  RemoveTree(root);
}

INSTANTIATE_TEST_SUITE_P(BothWays, WholeFileTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &info) {
                           return info.param ? "ThroughMemoryAndAHiddenFile" : "UnnamedFile";
                         });

// What was not committed goes, and the old file stays; a stream on the new
// file is flushed and closed by Commit.
TEST(WholeFile, AbandonedOrStreamed) {
  std::string dir = testing::TempDir() + "wholefile-XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const std::string path = dir + "/out";
  WriteFile(path, kOld, 0600);
  {
    WholeFile file;
    ASSERT_TRUE(file.Begin(path.c_str(), 0666));
    ASSERT_TRUE(morv::WriteAt(file.Fd(), "new", 3, 0));
  }  // never committed
  EXPECT_EQ(Slurp(path), kOld);
  WholeFile file;
  ASSERT_TRUE(file.Begin(path.c_str(), 0666));
  ASSERT_NE(file.Stream(), nullptr);
  std::fputs("streamed\n", file.Stream());
  EXPECT_TRUE(file.Commit());
  EXPECT_EQ(Slurp(path), "streamed\n");
  EXPECT_EQ(ModeOf(path), 0600);
  EXPECT_FALSE(file.Commit());  // nothing begun
  EXPECT_EQ(Tree(dir), std::vector<std::string>{"out"});
  RemoveTree(dir);
}

// A complete file of the caller's is put in place of the target by the same
// rules, keeping its own mode; a directory at the target is refused and the
// file stays where it was.
TEST(WholeFile, PutInPlace) {
  std::string dir = testing::TempDir() + "wholefile-XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  WriteFile(dir + "/made", "made\n", 0755);
  WriteFile(dir + "/entry", kOld, 0600);
  ASSERT_EQ(mkdir((dir + "/d").c_str(), 0700), 0);
  const char *why = nullptr;
  EXPECT_FALSE(morv::PutInPlace((dir + "/made").c_str(), (dir + "/d").c_str(), &why));
  EXPECT_STREQ(why, "it is a directory");
  EXPECT_TRUE(morv::PutInPlace((dir + "/made").c_str(), (dir + "/entry").c_str(), &why));
  EXPECT_EQ(Slurp(dir + "/entry"), "made\n");
  EXPECT_EQ(ModeOf(dir + "/entry"), 0755);
  EXPECT_EQ(Tree(dir), (std::vector<std::string>{"d", "entry"}));
  RemoveTree(dir);
}

}  // namespace
