// Building, caching and loading compiled systems: a build in a directory of
// its own in the cache, from the texts (compiledtexts.h), the derivative
// code generator (compiledderivgen.h) and the compile command
// (compiledprocesses.h) of the installation (compiledinstall.h), under the
// key of compiledkey.h; and the compiler's messages as the user reads them.
#include "run/compiledsystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "derivarrays.h"
#include "lifecycle.h"
#include "loader.h"
#include "run/compiledcache.h"
#include "run/compiledderivgen.h"
#include "run/compiledestimate.h"
#include "run/compiledinstall.h"
#include "run/compiledkey.h"
#include "run/compiledprocesses.h"
#include "run/compiledprogress.h"
#include "run/compiledtexts.h"
#include "wholefile.h"

namespace host {
namespace {

// The most of a log shown in a message.
constexpr size_t kMaxLogShown = 16000;

bool WriteTextFile(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return !out.fail();
}

// The first `limit` bytes of a file ("" when it cannot be read).
std::string ReadHead(const std::string &path, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  std::string text(limit, '\0');
  in.read(text.data(), static_cast<std::streamsize>(limit));
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

// --- loading --------------------------------------------------------------------------

// The exports a system of the request must have.
std::vector<std::string> ExpectedExports(const CompileRequest &request, int orders) {
  std::vector<std::string> names;
  for (const CompiledFunction &f : request.functions) {
    names.push_back(f.name + "_rhs");
    for (int h = 1; h <= orders; ++h) names.push_back(f.name + "_d" + std::to_string(h));
  }
  return names;
}

// The logs of a failed build, as the user reads them.
std::string BuildMessages(const std::string &dir, const Installation &in,
                          const std::string &sourceName) {
  std::string text;
  for (const std::string &name : {in.logFile, in.logFile + "1", std::string(kScriptLog)}) {
    std::string log = CompilerMessagesForUser(ReadHead(dir + "/" + name, kMaxLogShown + 1), sourceName);
    if (log.size() > kMaxLogShown) log = log.substr(0, kMaxLogShown) + "\n[...]";
    if (!log.empty()) text += (log.back() == '\n' ? log : log + "\n");
  }
  return text.empty() ? "(the compile command wrote no messages)\n" : text;
}

bool Build(const CompileRequest &request, const CodeEstimate &estimate, const Installation &in,
           const std::string &cache, const std::string &entry, const std::vector<std::string> &exports,
           std::string *error) {
  Tell(request.buildNote);
  if (estimate.bytes > kLargeCode) Tell(CodeSizeText(request, estimate, false));
  // A directory of its own, locked while the build lives and removed with
  // it however the driver ends (common/lifecycle.h); those that a run
  // killed by SIGKILL left, whose lock no one holds, go first.
  morv::RemoveAbandonedDirectories(cache, "build-");
  morv::OwnedDirectory dir(cache + "/build-XXXXXX");
  if (dir.Path().empty()) {
    *error = "cannot make a build directory in " + cache + ": " + std::strerror(errno);
    return false;
  }
  const std::string sourceFile = std::string(kSource) + in.cExt;
  CompiledTexts texts = MakeCompiledTexts(request, in.headerText, sourceFile, kDerivFile, true);
  if (!WriteTextFile(dir.Path() + "/" + sourceFile, texts.source)) {
    *error = "cannot write the system's source in " + dir.Path();
    return false;
  }
  if (request.orders > 0) {
    if (!RunDerivativeGenerator(request, texts.bodies, in, dir.Path(), error)) return false;
  }
  int status = 0;
  {
    BuildWatch watch(dir.Path(), request.sourceName, request.orders);
    status = RunInDirectory(in.command, dir.Path(), dir.Path() + "/" + kScriptLog);
  }
  const std::string object = dir.Path() + "/" + kTarget + in.libExt;
  if (status != 0 || access(object.c_str(), R_OK) != 0) {
    *error = "compiling the system of " + request.sourceName + " failed:\n" +
             BuildMessages(dir.Path(), in, request.sourceName);
    return false;
  }
  // A generator program that failed leaves the system without derivative
  // code: the compile script still links it.  The object is loaded as
  // every module is (a compiler that wrote a damaged one is refused).
  std::string unloaded;
  const int fd = open(object.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) unloaded = std::strerror(errno);
  void *probe = fd >= 0 ? LibraryLockFile(fd, object, &unloaded) : nullptr;
  if (fd >= 0) close(fd);
  std::string missing = probe ? "" : "a shared object that loads (" + unloaded + ")";
  for (const std::string &name : exports)
    if (probe && missing.empty() && !LibraryFuncAddressCond(probe, name.c_str()))
      missing = "the procedure " + name;
  LibraryUnlock(probe);
  if (!missing.empty()) {
    *error = "compiling the system of " + request.sourceName + " did not give " + missing + ":\n" +
             BuildMessages(dir.Path(), in, request.sourceName);
    return false;
  }
  // Sealed and whole on the disk before it gets its name in the cache.
  if (!AppendSeal(object)) {
    *error = "cannot seal the compiled system " + object;
    return false;
  }
  const char *why = nullptr;
  if (!morv::PutInPlace(object.c_str(), entry.c_str(), &why)) {
    *error = "cannot put the compiled system into the cache " + entry + ": " + why;
    return false;
  }
  return true;
}

}  // namespace

std::string CompilerMessagesForUser(const std::string &log, const std::string &sourceName) {
  // "NAME:LINE:COLUMN: ", the column dropped; and the excerpt lines after
  // it ("  5 | text", "    |   ^~~"), whose caret is placed by the C text.
  const std::string head = sourceName + ":";
  auto excerpt = [](const std::string &line) {
    size_t k = line.find_first_not_of(' ');
    if (k == std::string::npos) return false;
    if (line.compare(k, 3, "+++") == 0) k += 3;
    while (k < line.size() && std::isdigit(static_cast<unsigned char>(line[k]))) ++k;
    while (k < line.size() && line[k] == ' ') ++k;
    return k < line.size() && line[k] == '|';
  };
  std::string out;
  bool inExcerpt = false;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, head.size(), head) == 0) {
      size_t lineEnd = line.find_first_not_of("0123456789", head.size());
      if (lineEnd != std::string::npos && lineEnd > head.size() && line[lineEnd] == ':') {
        size_t columnEnd = line.find_first_not_of("0123456789", lineEnd + 1);
        if (columnEnd != std::string::npos && columnEnd > lineEnd + 1 && line[columnEnd] == ':')
          line.erase(lineEnd, columnEnd - lineEnd);
      }
      inExcerpt = true;
    } else if (inExcerpt && excerpt(line)) {
      continue;
    } else {
      inExcerpt = false;
    }
    out += line + "\n";
  }
  if (!log.empty() && log.back() != '\n' && !out.empty()) out.pop_back();
  return out;
}

void *CompiledSystem::Procedure(const std::string &name) const {
  return module ? LibraryFuncAddressCond(module, name.c_str()) : nullptr;
}

bool BuildCompiledSystem(const CompileRequest &request, CompiledSystem *out, std::string *note,
                         std::string *error) {
  CompileRequest req = request;
  req.orders = std::clamp(req.orders, 0, MORV_DER_MAX_ORDER);
  Installation in;
  if (!FindInstallation(req.orders > 0, &in, error)) return false;
  if (req.orders > 0 && !in.symbolic) {
    if (note)
      *note = "symbolic differentiation is switched off in the settings ([Libraries] AUTODIFOPT): "
              "the system is compiled without derivatives";
    req.orders = 0;
    if (!FindInstallation(false, &in, error)) return false;
  }
  // Refused before anything is compiled, by the orders it would have.
  const CodeEstimate estimate = EstimateCode(req);
  if (estimate.bytes > kMaxCode) {
    *error = CodeSizeText(req, estimate, true);
    return false;
  }
  CompiledCache cache;
  if (!OpenCompiledCache(&cache, error)) return false;
  CompiledTexts keyTexts =
      MakeCompiledTexts(req, in.headerText, std::string(kSource) + in.cExt, kDerivFile, false);
  StampMemo memo(cache);
  const std::string name = CacheKey(keyTexts, req, in, &memo) + in.libExt;
  const std::string entry = cache.Path() + "/" + name;
  const std::vector<std::string> exports = ExpectedExports(req, req.orders);

  *out = CompiledSystem{};
  out->orders = req.orders;
  out->path = entry;
  // Missing, or removed when it fails: built (again).
  std::string why;
  out->module = LoadCacheEntry(cache, name, exports, &why);
  if (!out->module) {
    if (!Build(req, estimate, in, cache.Path(), entry, exports, error)) return false;
    out->module = LoadCacheEntry(cache, name, exports, error);
    out->built = out->module != nullptr;
  }
  memo.Save();
  return out->module != nullptr;
}

}  // namespace host
