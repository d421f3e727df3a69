// The driver's integration command.
#include "cli/pdedriver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/driveroutput.h"
#include "cli/driverstop.h"
#include "formats/pdesystemfile.h"
#include "run/compiledformats.h"
#include "run/fileproblems.h"
#include "services/core.h"
#include "services/inter.h"
#include "services/modules.h"
#include "services/numerics.h"

namespace host {
namespace {

// Value of component k at position x of a point, linear between mesh points.
double ValueAt(const PdeSystemFile &f, const double *point, size_t k, double x) {
  size_t n = f.states.size(), nmesh = f.mesh.size();
  size_t i = static_cast<size_t>(std::upper_bound(f.mesh.begin(), f.mesh.end(), x) -
                                 f.mesh.begin());
  i = std::clamp<size_t>(i, 1, nmesh - 1);
  double w = (x - f.mesh[i - 1]) / (f.mesh[i] - f.mesh[i - 1]);
  return (1 - w) * point[(i - 1) * n + k] + w * point[i * n + k];
}

// The values at the file's sample positions, component after component.
std::vector<double> Samples(const PdeSystemFile &f, const double *point) {
  std::vector<double> values;
  for (size_t k = 0; k < f.states.size(); ++k)
    for (double x : f.samples) values.push_back(ValueAt(f, point, k, x));
  return values;
}

// The mesh points of the final profile a table prints: at most `rows`,
// evenly spread, the first and the last always.
std::vector<size_t> Rows(size_t count, int rows) {
  std::vector<size_t> picked;
  if (count == 0) return picked;
  size_t every = std::max<size_t>(1, (count + rows - 2) / std::max(1, rows - 1));
  for (size_t k = 0; k < count; k += every) picked.push_back(k);
  if (picked.back() != count - 1) picked.push_back(count - 1);
  return picked;
}

std::string Label(const PdeSystemFile &f, size_t k, double x) {
  char text[64];
  std::snprintf(text, sizeof text, "%s(%g)", f.states[k].c_str(), x);
  return text;
}

// A zero of a test function, as much of it as the output shows.
struct Zero {
  unsigned test;
  double t;
  std::string text;
  std::vector<double> samples;
};

// The output of an integration, printed as the module reports: the points
// (every one in CSV, at most the file's rows in a table), then the zeros of
// the test functions and the final profile.  Only the zeros and the last
// point are kept for the end.
class IntegrationOutput {
 public:
  IntegrationOutput(const PdeSystemFile &f, PdeMethod method, bool csv)
      : file_(f),
        method_(method),
        csv_(csv),
        dim_(f.mesh.size() * f.states.size() + 1),
        rows_(RowPicker::ByTime(f.t0,
                                f.settings.forward ? f.t0 + f.settings.interval
                                                   : f.t0 - f.settings.interval,
                                f.rows)) {}

  void Header() const {
    if (csv_) {
      std::printf("kind,index,t");
      for (size_t k = 0; k < file_.states.size(); ++k)
        for (double x : file_.samples) std::printf(",%s", CsvField(Label(file_, k, x)).c_str());
      std::printf("\n");
      return;
    }
    std::printf("Integration with %s\n", PdeModuleName(method_));
    std::printf("%zu component(s) on %zu mesh points, x from %g to %g\n\n", file_.states.size(),
                file_.mesh.size(), file_.mesh.front(), file_.mesh.back());
    std::printf("%6s %14s", "point", "t");
    for (size_t k = 0; k < file_.states.size(); ++k)
      for (double x : file_.samples) std::printf(" %14s", Label(file_, k, x).c_str());
    std::printf("\n");
  }

  // A report of the module: a point (printed unless it repeats the last
  // one, as the start point of a resumed run does), a zero, or the text of
  // a stop.
  void Report(uint16_t code, const double *point, const char *text) {
    if (code & 0x8000) {
      zeros_.push_back({code & 0x7fffu, point[dim_ - 1], text ? text : "", Samples(file_, point)});
    } else if (text && *text) {
      stopped_ = text;
    } else if (points_ == 0 || std::memcmp(last_.data(), point, sizeof(double) * dim_) != 0) {
      last_.assign(point, point + dim_);
      Point(points_++);
    }
  }

  void End() {
    if (points_ == 0) return;
    if (csv_) {
      for (const Zero &z : zeros_) {
        std::printf("zero,%u,%.17g", z.test, z.t);
        for (double v : z.samples) std::printf(",%.17g", v);
        std::printf("\n");
      }
      std::printf("\nx");
      for (const auto &s : file_.states) std::printf(",%s", CsvField(s).c_str());
      std::printf("\n");
      for (size_t i = 0; i < file_.mesh.size(); ++i) ProfileRow(i, "%.17g", ",%.17g");
      return;
    }
    if (!printedLast_) Row(points_ - 1);
    std::printf("\nZeros of test functions: %zu\n", zeros_.size());
    for (const Zero &z : zeros_)
      std::printf("  t = %.12g  %s (%s)\n", z.t, z.text.c_str(),
                  z.test < file_.tests.size() ? file_.tests[z.test].text.c_str() : "?");
    std::printf("\nProfile at t = %.12g (%s mesh points)\n%14s", last_.back(),
                file_.mesh.size() > static_cast<size_t>(file_.rows) ? "some" : "all", "x");
    for (const auto &s : file_.states) std::printf(" %14s", s.c_str());
    std::printf("\n");
    for (size_t i : Rows(file_.mesh.size(), file_.rows)) ProfileRow(i, "%14.8g", " %14.8g");
  }

  size_t Points() const { return points_; }
  double LastTime() const { return last_.empty() ? file_.t0 : last_.back(); }
  const std::string &StopText() const { return stopped_; }

 private:
  void Point(size_t index) {
    if (csv_) {
      std::printf("point,%zu,%.17g", index, last_.back());
      for (double v : Samples(file_, last_.data())) std::printf(",%.17g", v);
      std::printf("\n");
      PaceOutput();
      return;
    }
    printedLast_ = rows_.Take(index, last_.back());
    if (printedLast_) Row(index);
  }

  // A table row goes out at once, so a long run shows how far it is.
  void Row(size_t index) const {
    std::printf("%6zu %14.8g", index, last_.back());
    for (double v : Samples(file_, last_.data())) std::printf(" %14.8g", v);
    std::printf("\n");
    std::fflush(stdout);
  }

  void ProfileRow(size_t i, const char *first, const char *next) const {
    const size_t n = file_.states.size();
    std::printf(first, file_.mesh[i]);
    for (size_t k = 0; k < n; ++k) std::printf(next, last_[i * n + k]);
    std::printf("\n");
  }

  const PdeSystemFile &file_;
  PdeMethod method_;
  bool csv_;
  size_t dim_;
  RowPicker rows_;
  std::vector<double> last_;
  size_t points_ = 0;
  bool printedLast_ = false;
  std::vector<Zero> zeros_;
  std::string stopped_;
};

// The first integrator the module exports, and its method.
OrbitContProc FindIntegrator(void *module, PdeMethod *method) {
  for (PdeMethod m : {PdeMethod::Explicit, PdeMethod::Implicit, PdeMethod::Trapez})
    if (void *fn = LibraryFuncAddressCond(module, PdeRunExport(m))) {
      *method = m;
      return reinterpret_cast<OrbitContProc>(fn);
    }
  return nullptr;
}

// Runs the integrator on the file's problem, its reports going to the
// output; returns what the integrator returned.  A run stopped by its step
// limit says so in *stepLimit.
int32_t Integrate(const PdeSystemFile &file, const PdeProcedures &procedures, PdeMethod method,
                  OrbitContProc run, IntegrationOutput &output, std::string *stepLimit) {
  StoppableRun stoppable;
  PdeRecord record(MakeProblem(file, procedures), method, file.settings);
  record.onReport = [&](uint16_t code, const double *point, const char *text) -> int16_t {
    output.Report(code, point, text);
    return StopRequested() || OutputFailed() ? 1 : 0;
  };
  const int32_t result = record.Run(run);
  if (record.stoppedAtStepLimit && !StopRequested()) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "it stopped at t = %.12g after %ld steps, the limit set by maxsteps",
                  record.lastPointTime, record.maxSteps);
    *stepLimit = text;
  }
  return result;
}

// How the integration ended, on standard error when it did not reach the
// end of its interval or the module warned; returns the exit status.
int Verdict(const IntegrationOutput &output, int32_t result, const std::string &stepLimit,
            bool csv) {
  const std::string stopped = stepLimit.empty() ? output.StopText() : stepLimit;
  if (result != 0 || !stopped.empty() || output.Points() == 0) {
    std::fprintf(stderr, "morvhost: the integration did not reach the end of its interval%s%s\n",
                 stopped.empty() ? "" : ": ", stopped.c_str());
    return 1;
  }
  if (!ErrorMessages().empty()) {
    std::fprintf(stderr, "morvhost: the integration reached the end of its interval, but the "
                         "module warned that its results may be wrong (see above)\n");
    return 1;
  }
  if (!csv)
    std::printf("\nRun finished: %zu accepted steps, %ld evaluations of f by D.\n",
                output.Points() - 1, DiscreteRhsEvaluations());
  return 0;
}

}  // namespace

int RunIntegration(const char *modulePath, const char *systemPath, bool csv) {
  PdeSystemFile file;
  std::string error;
  if (!ReadPdeSystemFile(systemPath, &file, &error)) return Refuse(error);
  void *module = LockModuleAt(modulePath, &error);
  if (!module) return Refuse(error);
  PdeMethod method = PdeMethod::Explicit;
  OrbitContProc run = FindIntegrator(module, &method);
  if (!run) return Refuse(std::string(modulePath) + " exports no integrator the host knows");
  if (!PdeRunFits(static_cast<int64_t>(file.mesh.size()), static_cast<int64_t>(file.states.size()),
                  static_cast<int64_t>(file.tests.size()), method, PdeMemoryLimit(), &error))
    return Refuse(std::string(systemPath) + ": " + error);
  PdeProcedures procedures;
  const CompiledBuild build = [&](CompiledSystem *system, std::string *note, std::string *why) {
    return CompilePdeSystem(file, system, &procedures, note, why);
  };
  if (file.compiled && !BuildCompiledSystem(systemPath, build, &error)) return Refuse(error);

  ClearErrorMessages();
  IntegrationOutput output(file, method, csv);
  output.Header();
  std::string stepLimit;
  const int32_t result = Integrate(file, procedures, method, run, output, &stepLimit);
  // The summary goes out before the modules are unloaded: a finaliser that
  // faults ends the driver.
  if (!OutputFailed()) {
    output.End();
    for (const std::string &m : ErrorMessages()) std::fprintf(stderr, "morvhost: %s\n", m.c_str());
  }
  LibraryUnlockAll();
  if (OutputFailed()) return 1;  // the run stopped; FinishOutput says why
  std::fflush(stdout);
  if (StopRequested()) {
    std::fprintf(stderr, "morvhost: the integration was stopped by an interrupt at t = %.12g\n",
                 output.LastTime());
    EndByInterrupt();
  }
  return Verdict(output, result, stepLimit, csv);
}

}  // namespace host
