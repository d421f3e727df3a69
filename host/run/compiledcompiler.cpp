// The C compiler's identity in the cache key of compiled systems.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "run/compiledprocesses.h"
#include "run/compiledsystem.h"
#include "run/sha256.h"

namespace host {
namespace {

// The executable file `name` names on PATH, as a shell or the compiler
// driver finds it ("" when there is none); a name with a slash is taken as
// it is.
std::string FindOnPath(const std::string &name) {
  if (name.find('/') != std::string::npos) return name;
  const char *path = std::getenv("PATH");
  std::stringstream split(path ? path : "/usr/local/bin:/usr/bin:/bin");
  for (std::string dir; std::getline(split, dir, ':');) {
    const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    struct stat info;
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return "";
}

// The program a line of `cc -###` runs: the first word of a command line
// (one that starts with a space), quotes taken off; "" for the other lines.
std::string CommandProgram(const std::string &line) {
  if (line.empty() || line[0] != ' ') return "";
  const size_t start = line.find_first_not_of(' ');
  if (start == std::string::npos) return "";
  if (line[start] == '"') {
    const size_t end = line.find('"', start + 1);
    return end == std::string::npos ? "" : line.substr(start + 1, end - start - 1);
  }
  return line.substr(start, line.find(' ', start) - start);
}

}  // namespace

std::string CompilerIdentity() {
  const std::string compiler = FindOnPath("cc");
  if (compiler.empty()) return "no compiler";
  // The compile script's own kind of build, a shared object from C, of an
  // empty source: nothing is compiled, the commands are only told.
  const std::string told = AskCompiler(compiler, {"-###", "-O2", "-fPIC", "-shared", "-x", "c", "/dev/null",
                                                  "-o", "/dev/null"});
  Sha256 hash;
  std::istringstream lines(told);
  for (std::string line; std::getline(lines, line);) {
    const std::string program = CommandProgram(line);
    if (program.empty()) {
      hash.Add(line + "\n");
      continue;
    }
    const std::string file = FindOnPath(program);
    struct stat stamp;
    if (file.empty() || stat(file.c_str(), &stamp) != 0) {
      hash.Add("runs " + program + ", not found\n");
      continue;
    }
    hash.Add("runs " + program + " " + std::to_string(stamp.st_dev) + " " + std::to_string(stamp.st_ino) +
             " " + std::to_string(stamp.st_size) + " " + std::to_string(stamp.st_mtim.tv_sec) + "." +
             std::to_string(stamp.st_mtim.tv_nsec) + " " + std::to_string(stamp.st_ctim.tv_sec) + "." +
             std::to_string(stamp.st_ctim.tv_nsec) + "\n");
  }
  return hash.HexDigest();
}

}  // namespace host
