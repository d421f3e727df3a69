// The driver's orbit command: load an orbit module, compute the orbit of the
// system an orbit file describes, print its points as a table or as CSV.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "compiledformats.h"
#include "core.h"
#include "inter.h"
#include "modules.h"
#include "orbitfile.h"

namespace host {
namespace {

// Gives the word for an orbit kind that the mismatch message names for the orbit file; "?" covers
// a value outside the three kinds.
const char *KindWord(OrbitKind kind) {
  switch (kind) {
    case OrbitKind::Map: return "map";
    case OrbitKind::Dae: return "dae";
    case OrbitKind::Delay: return "delay";
  }
  return "?";
}

// Gives the phrase used after "Run" in the table's last line and after "the orbit" in the error on
// stderr.
const char *StatusText(OrbitResult::Status status) {
  switch (status) {
    case OrbitResult::Finished: return "finished";
    case OrbitResult::StartFailed: return "the start failed";
    case OrbitResult::StepTooSmall: return "stopped: step size too small";
    case OrbitResult::ExportFailed: return "stopped: a module export failed";
    case OrbitResult::NotFinite: return "stopped: the orbit is not finite";
  }
  return "?";
}

// At most `rows` of `count` points, evenly spread, the first and last always.
std::vector<size_t> Rows(size_t count, int rows) {
  std::vector<size_t> picked;
  if (count == 0) return picked;
  // Uses rows - 1 gaps, at least one, and a step of ceil((count - 1) / gaps), at least one; for
  // example count = 11 and rows = 4 give gaps 3 and step 4, so indices 0, 4, 8 are picked and 10
  // is appended.
  const size_t gaps = static_cast<size_t>(std::max(1, rows - 1));
  size_t every = std::max<size_t>(1, (count - 1 + gaps - 1) / gaps);
  for (size_t k = 0; k < count; k += every) picked.push_back(k);
  // The step can pass over the last index, so it is added here and the final point is always
  // shown.
  if (picked.back() != count - 1) picked.push_back(count - 1);
  return picked;
}

// Uses "t" as the time column heading when the orbit file names no time variable.
std::string TimeName(const OrbitFile &f) { return f.timeName.empty() ? "t" : f.timeName; }

void PrintTable(const OrbitFile &f, const OrbitType &type, const OrbitResult &run) {
  std::printf("Orbit type: %s; %zu state variable(s), %zu parameter(s)", type.name.c_str(),
              f.states.size(), f.params.size());
  if (f.kind == OrbitKind::Delay) {
    std::printf(", delays");
    // Prints every entry of f.delays except the last one.
    for (size_t k = 0; k + 1 < f.delays.size(); ++k) std::printf(" %g", f.delays[k]);
  }
  std::printf("\n\n%7s %16s", "point", TimeName(f).c_str());
  for (const auto &s : f.states) std::printf(" %16s", s.c_str());
  std::printf("\n");
  // Only the points that Rows picks are printed, and each keeps its index in the full run. Every
  // value of a point is printed under the time heading and then the state headings, in order.
  for (size_t r : Rows(run.points.size(), f.rows)) {
    std::printf("%7zu", r);
    for (double v : run.points[r]) std::printf(" %16.9g", v);
    std::printf("\n");
  }
  for (const auto &r : run.reports) std::printf("Report %u: %s\n", r.code, r.text.c_str());
  for (const auto &m : run.messages) std::printf("Message: %s\n", m.c_str());
  std::printf("Run %s after %zu points, %ld right-hand-side evaluations.\n",
              StatusText(run.status), run.points.size(), run.rhsEvaluations);
}

// Every accepted point, numbers in the "C" locale at full precision.
void PrintCsv(const OrbitFile &f, const OrbitResult &run) {
  // Unlike the table, the CSV has every accepted point, not a thinned selection.
  std::printf("index,%s", TimeName(f).c_str());
  for (const auto &s : f.states) std::printf(",%s", s.c_str());
  std::printf("\n");
  for (size_t k = 0; k < run.points.size(); ++k) {
    std::printf("%zu", k);
    for (double v : run.points[k]) std::printf(",%.17g", v);
    std::printf("\n");
  }
}

}  // namespace

// The steps run in a fixed order: read the orbit file, lock the module, find and check its orbit
// type, bind it, build any compiled system, run, unlock, then print. Every failure after the lock
// unlocks the module before returning 1.
int RunOrbitCommand(const char *modulePath, const char *orbitPath, bool csv) {
  OrbitFile file;
  std::string error;
  if (!ReadOrbitFile(orbitPath, &file, &error)) {
    std::fprintf(stderr, "morvhost: %s\n", error.c_str());
    return 1;
  }
  void *module = LockModuleAt(modulePath, &error);
  if (!module) {
    std::fprintf(stderr, "morvhost: %s\n", error.c_str());
    return 1;
  }
  // Each failure below prints only its own message. The single test after the chain then unlocks
  // the module and returns.
  const OrbitType *type = FindOrbitType(module);
  OrbitExports exports;
  if (!type) {
    std::fprintf(stderr, "morvhost: %s exports no orbit type the host knows\n", modulePath);
  } else if (type->kind != file.kind) {
    std::fprintf(stderr, "morvhost: %s describes a %s orbit; the module computes the %s\n",
                 orbitPath, KindWord(file.kind), type->name.c_str());
  } else if (!BindOrbit(module, *type, &exports, &error)) {
    std::fprintf(stderr, "morvhost: %s: %s\n", modulePath, error.c_str());
  }
  // A bind that leaves exports.starter null ends the command here as well, together with a missing
  // type or a kind that does not match.
  if (!type || type->kind != file.kind || !exports.starter) {
    LibraryUnlockAll();
    return 1;
  }
  // The compiled system is built only after the module has been bound and checked. Its report is
  // printed whether or not the build succeeds.
  if (file.compiled) {
    CompiledSystem compiled;
    std::string note;
    bool built = CompileOrbitSystem(&file, &compiled, &note, &error);
    ReportCompiledSystem(orbitPath, compiled, note);
    if (!built) {
      std::fprintf(stderr, "morvhost: %s\n", error.c_str());
      LibraryUnlockAll();
      return 1;
    }
  }
  // delayorbit's console traces are not part of this driver's output.
  SetConsoleMode(ConsoleMode::Discard);
  OrbitProblem problem = file.MakeProblem();
  OrbitResult run = RunOrbit(*type, exports, problem, file.settings);
  SetConsoleMode(ConsoleMode::EchoAndRecord);
  LibraryUnlockAll();
  // The CSV is skipped when the start failed, but the table is printed for every status.
  if (csv && run.status != OrbitResult::StartFailed) PrintCsv(file, run);
  else if (!csv) PrintTable(file, *type, run);
  // An orbit that stops because it is not finite still exits with 0. StartFailed, StepTooSmall and
  // ExportFailed exit with 1 after the status and the run's messages are printed on stderr.
  bool ok = run.status == OrbitResult::Finished || run.status == OrbitResult::NotFinite;
  if (!ok) {
    std::fprintf(stderr, "morvhost: the orbit %s", StatusText(run.status));
    for (const auto &m : run.messages) std::fprintf(stderr, "; %s", m.c_str());
    std::fprintf(stderr, "\n");
  }
  return ok ? 0 : 1;
}

}  // namespace host
