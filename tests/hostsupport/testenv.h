// What the support-code tests share: the texts shown in the toolkit's
// message boxes, and a temporary working directory with its own .morvaldrc
// (the home directory is never touched).
#ifndef TESTS_HOSTSUPPORT_TESTENV_H
#define TESTS_HOSTSUPPORT_TESTENV_H

#include <string>
#include <vector>

// Message-box texts since the last ForgetShown, captured through the
// toolkit's message hook.
const std::vector<std::string> &Shown();
void ForgetShown();

// Makes the toolkit read the settings file again.
void ReloadSettings();

std::string ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::string &text);

// A fresh temporary directory that is the current directory (and HOME)
// while the object lives, holding the given .morvaldrc.
class WorkDir {
 public:
  explicit WorkDir(const std::string &settings);
  ~WorkDir();
  WorkDir(const WorkDir &) = delete;
  WorkDir &operator=(const WorkDir &) = delete;

  const std::string &Path() const { return path_; }
  std::string Settings() const { return ReadFile(path_ + "/.morvaldrc"); }

 private:
  std::string path_;
  std::string oldCwd_;
  std::string oldHome_;
};

#endif
