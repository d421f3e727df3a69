// The driver's orbit command: load an orbit module, compute the orbit of the
// system an orbit file describes, print its points as a table or as CSV
// while they arrive.
#include "cli/orbitdriver.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/drivermemory.h"
#include "cli/driveroutput.h"
#include "cli/driverstop.h"
#include "formats/orbitfile.h"
#include "run/compiledformats.h"
#include "run/fileproblems.h"
#include "services/core.h"
#include "services/inter.h"
#include "services/modules.h"

namespace host {
namespace {

const char *KindWord(OrbitKind kind) {
  switch (kind) {
    case OrbitKind::Map: return "map";
    case OrbitKind::Dae: return "dae";
    case OrbitKind::Delay: return "delay";
  }
  return "?";
}

// The last line of the output: how the orbit ended, in a sentence.
std::string Summary(const OrbitResult &run) {
  const std::string done = PointsDone(run.pointCount, run.rhsEvaluations);
  switch (run.status) {
    case OrbitResult::Finished: return "Run finished after " + done + ".";
    case OrbitResult::StartFailed:
      return "Run failed: the orbit module did not start, so no point was computed.";
    case OrbitResult::StepTooSmall:
      return "Run stopped after " + done + ": the step size fell below its minimum.";
    case OrbitResult::ExportFailed:
      return "Run stopped after " + done + ": a call into the orbit module failed.";
    case OrbitResult::NotFinite:
      return "Run stopped after " + done + ": the orbit is no longer finite.";
    case OrbitResult::PointLimit:
      return "Run stopped after " + done + ": the points ran out before the end time tend.";
    case OrbitResult::Stopped: return "Run stopped by an interrupt after " + done + ".";
  }
  return "Run ended after " + done + ".";
}

std::string TimeName(const OrbitFile &f) { return f.timeName.empty() ? "t" : f.timeName; }

size_t MaxPoints(const OrbitFile &f) {
  return static_cast<size_t>(std::max(f.settings.maxPoints, 1));
}

// The points as they arrive: every one in CSV (numbers in the "C" locale at
// full precision), at most the file's rows in a table.
class OrbitOutput {
 public:
  OrbitOutput(const OrbitFile &f, const OrbitType &type, bool csv)
      : file_(f),
        type_(type),
        csv_(csv),
        rows_(f.kind == OrbitKind::Map
                  ? RowPicker::ByIndex(MaxPoints(f), f.rows)
                  : RowPicker::ByTime(f.t0, f.settings.tEnd, f.rows)) {}

  // The table's title and column names; CSV has its header with the first
  // point, so an orbit that does not start prints none.
  void Header() const {
    if (csv_) return;
    std::printf("Orbit type: %s; %zu state variable(s), %zu parameter(s)", type_.name.c_str(),
                file_.states.size(), file_.params.size());
    if (file_.kind == OrbitKind::Delay) {
      std::printf(", delays");
      for (size_t k = 0; k + 1 < file_.delays.size(); ++k) std::printf(" %g", file_.delays[k]);
    }
    std::printf("\n\n%7s %16s", "point", TimeName(file_).c_str());
    for (const auto &s : file_.states) std::printf(" %16s", s.c_str());
    std::printf("\n");
  }

  void Point(size_t index, const double *point) {
    const size_t n = file_.states.size();
    if (csv_ && index == 0) CsvHeader();
    if (csv_) {
      std::printf("%zu", index);
      for (size_t i = 0; i <= n; ++i) std::printf(",%.17g", point[i]);
      std::printf("\n");
      PaceOutput();
      return;
    }
    printedLast_ = rows_.Take(index, point[0]);
    if (printedLast_) Row(index, point);
  }

  void End(const OrbitResult &run) {
    if (!csv_ && !printedLast_ && run.pointCount > 0) Row(run.pointCount - 1, run.lastPoint.data());
    if (!csv_) PrintRunEnd(run.reports, run.messages, Summary(run));
  }

 private:
  void CsvHeader() const {
    std::printf("index,%s", CsvField(TimeName(file_)).c_str());
    for (const auto &s : file_.states) std::printf(",%s", CsvField(s).c_str());
    std::printf("\n");
  }

  // A table row goes out at once, so a long run shows how far it is.
  void Row(size_t index, const double *point) const {
    std::printf("%7zu", index);
    for (size_t i = 0; i <= file_.states.size(); ++i) std::printf(" %16.9g", point[i]);
    std::printf("\n");
    std::fflush(stdout);
  }

  const OrbitFile &file_;
  const OrbitType &type_;
  bool csv_;
  RowPicker rows_;
  bool printedLast_ = false;
};

}  // namespace

int RunOrbitCommand(const char *modulePath, const char *orbitPath, bool csv) {
  OrbitFile file;
  std::string error;
  if (!ReadOrbitFile(orbitPath, &file, &error)) return Refuse(error);
  void *module = LockModuleAt(modulePath, &error);
  if (!module) return Refuse(error);
  const OrbitType *type = FindOrbitType(module);
  if (!type) return Refuse(std::string(modulePath) + " exports no orbit type the host knows");
  if (type->kind != file.kind)
    return Refuse(std::string(orbitPath) + " describes a " + KindWord(file.kind) +
                  " orbit; the module computes the " + type->name);
  OrbitExports exports;
  if (!BindOrbit(module, *type, &exports, &error))
    return Refuse(std::string(modulePath) + ": " + error);
  std::string refusal = OrbitPlan(file).Refusal(AvailableMemory());
  if (!refusal.empty()) return Refuse(std::string(orbitPath) + ": " + refusal);
  OrbitProcedures procedures;
  const CompiledBuild build = [&](CompiledSystem *system, std::string *note, std::string *why) {
    return CompileOrbitSystem(file, system, &procedures, note, why);
  };
  if (file.compiled && !BuildCompiledSystem(orbitPath, build, &error)) return Refuse(error);

  OrbitOutput output(file, *type, csv);
  output.Header();
  OrbitSink sink;
  sink.point = [&](size_t index, const double *point, const std::vector<double> &) {
    output.Point(index, point);
    return !StopRequested() && !OutputFailed();
  };
  // delayorbit's console traces are not part of this driver's output.
  SetConsoleMode(ConsoleMode::Discard);
  OrbitProblem problem = MakeProblem(file, procedures);
  OrbitResult run;
  {
    StoppableRun stoppable;
    run = RunOrbit(*type, exports, problem, file.settings, nullptr, &sink);
  }
  SetConsoleMode(ConsoleMode::EchoAndRecord);
  // The summary goes out before the modules are unloaded: a finaliser that
  // faults ends the driver.  Every stop before the end is a failure, an
  // orbit that left the finite numbers too: standard error says why.
  bool ok = run.status == OrbitResult::Finished;
  if (!OutputFailed()) {
    output.End(run);
    if (!ok) SayRunFailed(run.messages, Summary(run));
  }
  LibraryUnlockAll();
  if (OutputFailed()) return 1;  // the run stopped; FinishOutput says why
  if (run.status == OrbitResult::Stopped) EndByInterrupt();
  return ok ? 0 : 1;
}

}  // namespace host
