/*
 * Helpers for the installation tests: file reading, writing and inspection, shell quoting, and
 * Scenario, which owns a fresh temporary directory and removes it with everything in it on
 * destruction. Install builds a single shell line of the form "umask M && env ASSIGNMENTS driver
 * ARGS", quoting every piece, and hands it to Shell, which changes into the directory and captures
 * the merged stdout and stderr through popen. Setting, Within and Store instead work in this
 * process. For their duration InDirectory switches the current directory, drops the settings cache
 * and routes shown messages into a caller's vector, and it puts the directory and cache back
 * afterwards.
 */
#include "scenario.h"

#include <ncbi.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "settings.h"

namespace {

// Null outside an InDirectory that was given a vector; the hook then records nothing.
std::vector<std::string> *shownMessages = nullptr;

// Records the text, with null taken as empty, and answers OK so the settings layer never waits on
// a dialog.
MsgAnswer LIBCALLBACK CaptureMessage(MsgKey, ErrSev, const char *, const char *message) {
  if (shownMessages) shownMessages->push_back(message ? message : "");
  return ANS_OK;
}

// The current directory and the settings cache of this process set to a
// scenario's directory while the object lives.
class InDirectory {
 public:
  // The old directory is saved before the change so the destructor can return to it; the cache is
  // freed after the change so the next read loads this directory's settings file. The hook stays
  // installed afterwards, but with a null vector it records nothing.
  InDirectory(const std::string &dir, std::vector<std::string> *messages)
      : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
    Nlm_FreeConfigStruct();
    shownMessages = messages;
    Nlm_SetMessageHook(CaptureMessage);
  }
  ~InDirectory() {
    // The cache is dropped before leaving so the next user of the settings layer does not see this
    // scenario's values.
    Nlm_FreeConfigStruct();
    shownMessages = nullptr;
    std::filesystem::current_path(old_);
  }

 private:
  std::filesystem::path old_;
};

}  // namespace

// A missing file reads as the empty string.
std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string &path, const std::string &text, unsigned mode) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  chmod(path.c_str(), mode);
}

unsigned FileMode(const std::string &path) {
  struct stat st;
  // This value lies outside the 07777 mask, so it never equals the mode of an existing file.
  if (stat(path.c_str(), &st) != 0) return 01000000;
  return st.st_mode & 07777;
}

bool FileExists(const std::string &path) {
  struct stat st;
  // lstat rather than stat, so a dangling symbolic link still counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

struct timespec ModificationTime(const std::string &path) {
  struct stat st = {};
  // On failure st stays zeroed and the time returned is zero.
  stat(path.c_str(), &st);
  return st.st_mtim;
}

std::vector<std::string> DirectoryNames(const std::string &path) {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(path)) {
    // directory_iterator already skips "." and "..".
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string Substitute(std::string text, const std::map<std::string, std::string> &values) {
  for (const auto &[name, value] : values) {
    // The search resumes after the inserted value, so a value containing its own placeholder is
    // not replaced again. For example, "@X@" mapped to "a@X@b" turns "@X@" into "a@X@b".
    // Placeholders are handled in the map's sorted order.
    for (size_t at = 0; (at = text.find(name, at)) != std::string::npos; at += value.size()) {
      text.replace(at, name.size(), value);
    }
  }
  return text;
}

std::string Expected(const std::string &name) {
  return ReadFile(std::string(EXPECTED_DIR) + "/" + name);
}

std::string Quote(const std::string &text) {
  // Each embedded quote becomes '\'' (close, escaped quote, reopen), so "it's" becomes 'it'\''s'.
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

Scenario::Scenario(bool product) {
  std::string pattern = std::filesystem::temp_directory_path() / "setup-XXXXXX";
  // mkdtemp rewrites the XXXXXX in place, which is why the writable buffer is passed.
  if (!mkdtemp(pattern.data())) std::abort();
  dir_ = pattern;
  // A working-directory scenario stays empty.
  if (!product) return;
  WriteFile(Path("morvald"), "host program stand-in\n", 0755);
  for (const char *name : {"classes.mdc", "shells.mdc"}) {
    WriteFile(Path(name), ReadFile(std::string(SETUP_SOURCE_DIR) + "/" + name));
  }
  WriteFile(Path("autodif.h"), "extern int autodif_runtime;\n");
  WriteFile(Path("autodif.cc"), "#include \"autodif.h\"\nint autodif_runtime = 1;\n");
}

Scenario::~Scenario() { std::filesystem::remove_all(dir_); }

RunResult Scenario::Shell(const std::string &command) const {
  RunResult result;
  // The braces make 2>&1 cover the whole command, and the cd comes first so relative paths resolve
  // in the directory.
  std::string line = "cd " + Quote(dir_) + " && { " + command + " ; } 2>&1";
  FILE *pipe = popen(line.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  int status = pclose(pipe);
  // A command ended by a signal gives -1, as does a failed popen, which also leaves the output
  // empty.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

RunResult Scenario::Install(const std::vector<std::string> &args, unsigned umask,
                            const std::vector<std::string> &env) const {
  char mask[8];
  // The umask is written as three octal digits, so 022 becomes "022".
  std::snprintf(mask, sizeof mask, "%03o", umask);
  std::string command = std::string("umask ") + mask + " && env";
  // The assignments go through env, so they reach only the driver and not the shell.
  for (const std::string &assignment : env) command += ' ' + Quote(assignment);
  command += ' ' + Quote(SETUP_INSTALL);
  for (const std::string &arg : args) command += ' ' + Quote(arg);
  return Shell(command);
}

std::string Scenario::FakeCompiler(bool failing) const {
  std::string path = Path("fakecxx");
  // Each call appends one line, and CompilerCalls counts these lines.
  std::string script = "#!/bin/sh\necho \"$@\" >> " + Quote(Path("cxx.log")) + "\n";
  script += failing ? "exit 1\n" : "exec c++ \"$@\"\n";
  WriteFile(path, script, 0755);
  return path;
}

int Scenario::CompilerCalls() const {
  std::string log = ReadFile(Path("cxx.log"));
  return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
}

std::string Scenario::Setting(const char *section, const char *key,
                              std::vector<std::string> *messages) const {
  InDirectory here(dir_, messages);
  const char *value = GetParamString(section, key);
  // Null is mapped to "(null)" so tests can compare plain strings.
  return value ? value : "(null)";
}

void Scenario::Within(const std::function<void()> &work) const {
  InDirectory here(dir_, nullptr);
  work();
}

void Scenario::Store(const char *section, const char *key, const std::string &value) const {
  InDirectory here(dir_, nullptr);
  // The copy gives SetParam a writable buffer.
  std::string copy = value;
  SetParam(section, key, copy.data());
}
