// What the installation tests share: a fresh product or working directory,
// the installation driver run in it as a process of its own, and the
// settings file read back through the settings layer.
#ifndef TESTS_SETUP_SCENARIO_H
#define TESTS_SETUP_SCENARIO_H

#include <sys/stat.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

std::string ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::string &text, unsigned mode = 0644);
unsigned FileMode(const std::string &path);
bool FileExists(const std::string &path);
struct timespec ModificationTime(const std::string &path);
// The names in a directory, sorted, without "." and "..".
std::vector<std::string> DirectoryNames(const std::string &path);
// Every occurrence of a placeholder replaced.
std::string Substitute(std::string text, const std::map<std::string, std::string> &values);
// A file of the expected results.
std::string Expected(const std::string &name);
// Text quoted for the shell.
std::string Quote(const std::string &text);

struct RunResult {
  int status = -1;     // exit status of the driver
  std::string output;  // its messages, "[setup] text" each
};

class Scenario {
 public:
  // A fresh directory; with product it holds what the build puts into the
  // product directory (the host stand-in file, classes.mdc, shells.mdc, a
  // small autodif.cc and autodif.h).
  explicit Scenario(bool product);
  ~Scenario();
  Scenario(const Scenario &) = delete;
  Scenario &operator=(const Scenario &) = delete;

  const std::string &Dir() const { return dir_; }
  std::string Path(const std::string &name) const { return dir_ + "/" + name; }
  // The directory path with one final slash, as KERNEL holds it.
  std::string Kernel() const { return dir_ + "/"; }

  // Runs setup-install in the directory with the arguments under the umask;
  // env holds assignments "NAME=value" added to the environment.
  RunResult Install(const std::vector<std::string> &args, unsigned umask = 022,
                    const std::vector<std::string> &env = {}) const;
  // Runs a shell command in the directory; its exit status and output.
  RunResult Shell(const std::string &command) const;

  // A compiler stand-in in the directory that logs each call to
  // cxx.log and then runs the real compiler (or fails when failing).
  std::string FakeCompiler(bool failing) const;
  int CompilerCalls() const;

  // Reads a setting of the directory's settings file in this process, the
  // settings cache dropped first; "(null)" when the settings layer gives
  // null.  messages receives what the settings layer showed.
  std::string Setting(const char *section, const char *key,
                      std::vector<std::string> *messages = nullptr) const;
  // Runs work with the directory as the current directory and the
  // settings cache dropped before and after.
  void Within(const std::function<void()> &work) const;
  // Stores a setting the same way.
  void Store(const char *section, const char *key, const std::string &value) const;

 private:
  std::string dir_;
};

#endif
