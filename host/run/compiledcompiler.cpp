// The C compiler's identity in the cache key of compiled systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "run/compiledcache.h"
#include "run/compiledprocesses.h"
#include "run/compiledsystem.h"
#include "run/sha256.h"

namespace host {
namespace {

// The file `cc` names on PATH, as the shell running the compile script
// finds it ("" when there is none).
std::string CompilerPath() {
  const char *path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::stringstream split(dirs);
  for (std::string dir; std::getline(split, dir, ':');) {
    const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/cc";
    struct stat info;
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return "";
}

// Whether the compiler's file may run another compiler while it keeps its
// stamp: a script, or a wrapper that runs the compiler it finds (ccache,
// distcc, icecc).  Also when it cannot be read: nothing is remembered of it.
bool IsCompilerWrapper(const std::string &file) {
  const std::string name = std::filesystem::path(file).filename().string();
  if (name == "ccache" || name == "distcc" || name == "icecc") return true;
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return true;
  char head[2] = {};
  const bool script = read(fd, head, sizeof head) == 2 && head[0] == '#' && head[1] == '!';
  close(fd);
  return script;
}

}  // namespace

// By the memo while the compiler's file keeps its stamp (a wrapper's
// never), else by running `cc --version`.
std::string CompilerVersionDigest(StampMemo *memo) {
  const std::string compiler = CompilerPath();
  if (compiler.empty()) return "no compiler";
  char *resolved = realpath(compiler.c_str(), nullptr);
  const std::string file = resolved ? resolved : compiler;
  std::free(resolved);
  const std::string what = "compiler " + compiler + " -> " + file;
  struct stat info;
  const bool stamped = !IsCompilerWrapper(file) && stat(file.c_str(), &info) == 0;
  if (stamped) {
    const std::string known = memo->Find(what, info);
    if (!known.empty()) return known;
  }
  const std::string version = RunCompilerVersion(compiler);
  Sha256 hash;
  hash.Add(version);
  const std::string digest = hash.HexDigest();
  if (stamped && !version.empty()) memo->Remember(what, info, digest);
  return digest;
}

}  // namespace host
