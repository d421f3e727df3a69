// The driver's integration command.
#include "pdedriver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "compiledformats.h"
#include "core.h"
#include "inter.h"
#include "modules.h"
#include "numerics.h"
#include "pdesystemfile.h"

namespace host {
namespace {

// Value of component k at position x of a point, linear between mesh points.
double ValueAt(const PdeSystemFile &f, const std::vector<double> &point, size_t k, double x) {
  // A point stores the n components of each mesh point one after another, so component k at mesh
  // point i is point[i * n + k]. At least two mesh points are needed, because the interval used is
  // (i - 1, i).
  size_t n = f.states.size(), nmesh = f.mesh.size();
  size_t i = static_cast<size_t>(std::upper_bound(f.mesh.begin(), f.mesh.end(), x) -
                                 f.mesh.begin());
  // upper_bound returns the first mesh point above x, and the clamp turns that into an interval;
  // an x outside the mesh is extrapolated from the end interval. With mesh {0, 0.5, 1}: x = 0.25
  // gives i = 1 and w = 0.5, and x = 1 gives i = 3, clamped to 2, with w = 1, so the result is the
  // last value.
  i = std::clamp<size_t>(i, 1, nmesh - 1);
  double w = (x - f.mesh[i - 1]) / (f.mesh[i] - f.mesh[i - 1]);
  return (1 - w) * point[(i - 1) * n + k] + w * point[i * n + k];
}

// The reported points to print: at most `rows`, evenly spread, the first and
// the last always.
std::vector<size_t> Rows(size_t count, int rows) {
  std::vector<size_t> picked;
  if (count == 0) return picked;
  // (count + rows - 2) / (rows - 1) rounds up. For example count = 10 and rows = 4 give every = 12
  // / 3 = 4, so 0, 4 and 8 are picked and 9 is appended.
  size_t every = std::max<size_t>(1, (count + rows - 2) / std::max(1, rows - 1));
  for (size_t k = 0; k < count; k += every) picked.push_back(k);
  if (picked.back() != count - 1) picked.push_back(count - 1);
  return picked;
}

// The heading is written as "name(x)", and snprintf cuts a heading longer than 63 characters.
std::string Label(const PdeSystemFile &f, size_t k, double x) {
  char text[64];
  std::snprintf(text, sizeof text, "%s(%g)", f.states[k].c_str(), x);
  return text;
}

// Reads the time as the last value of each point, after the mesh values. Each column is one
// component at one sample position, interpolated by ValueAt.
void PrintTables(const PdeSystemFile &f, const PdeRecord &record,
                 const std::vector<PdeReport> &points, const std::vector<PdeReport> &zeros) {
  size_t n = f.states.size();
  std::printf("%zu component(s) on %zu mesh points, x from %g to %g; %zu reported points\n\n",
              n, f.mesh.size(), f.mesh.front(), f.mesh.back(), points.size());
  std::printf("%6s %14s", "point", "t");
  for (size_t k = 0; k < n; ++k)
    for (double x : f.samples) std::printf(" %14s", Label(f, k, x).c_str());
  std::printf("\n");
  for (size_t r : Rows(points.size(), f.rows)) {
    std::printf("%6zu %14.8g", r, points[r].point.back());
    for (size_t k = 0; k < n; ++k)
      for (double x : f.samples) std::printf(" %14.8g", ValueAt(f, points[r].point, k, x));
    std::printf("\n");
  }
  std::printf("\nZeros of test functions: %zu\n", zeros.size());
  for (const PdeReport &z : zeros) {
    // The low 15 bits of a zero's code index f.tests, and RunIntegration uses the top bit to mark
    // zeros. An index beyond the tests prints "?".
    unsigned j = z.code & 0x7fffu;
    std::printf("  t = %.12g  %s (%s)\n", z.point.back(), z.text.c_str(),
                j < f.tests.size() ? f.tests[j].text.c_str() : "?");
  }
  // The caller prints only when there is at least one point, so back() is valid here.
  const std::vector<double> &last = points.back().point;
  std::printf("\nProfile at t = %.12g (%s mesh points)\n%14s", last.back(),
              f.mesh.size() > static_cast<size_t>(f.rows) ? "some" : "all", "x");
  for (const auto &s : f.states) std::printf(" %14s", s.c_str());
  std::printf("\n");
  for (size_t i : Rows(f.mesh.size(), f.rows)) {
    std::printf("%14.8g", f.mesh[i]);
    for (size_t k = 0; k < n; ++k) std::printf(" %14.8g", last[i * n + k]);
    std::printf("\n");
  }
  (void)record;
}

// Writes every point and every zero, with values interpolated at the sample positions. After a
// blank line it writes the final profile at every mesh point, so the output holds two CSV tables.
void PrintCsv(const PdeSystemFile &f, const std::vector<PdeReport> &points,
              const std::vector<PdeReport> &zeros) {
  size_t n = f.states.size();
  std::printf("kind,index,t");
  for (size_t k = 0; k < n; ++k)
    for (double x : f.samples) std::printf(",%s", Label(f, k, x).c_str());
  std::printf("\n");
  for (size_t r = 0; r < points.size(); ++r) {
    std::printf("point,%zu,%.17g", r, points[r].point.back());
    for (size_t k = 0; k < n; ++k)
      for (double x : f.samples) std::printf(",%.17g", ValueAt(f, points[r].point, k, x));
    std::printf("\n");
  }
  for (const PdeReport &z : zeros) {
    std::printf("zero,%u,%.17g", z.code & 0x7fffu, z.point.back());
    for (size_t k = 0; k < n; ++k)
      for (double x : f.samples) std::printf(",%.17g", ValueAt(f, z.point, k, x));
    std::printf("\n");
  }
  std::printf("\nx");
  for (const auto &s : f.states) std::printf(",%s", s.c_str());
  std::printf("\n");
  const std::vector<double> &last = points.back().point;
  for (size_t i = 0; i < f.mesh.size(); ++i) {
    std::printf("%.17g", f.mesh[i]);
    for (size_t k = 0; k < n; ++k) std::printf(",%.17g", last[i * n + k]);
    std::printf("\n");
  }
}

}  // namespace

int RunIntegration(const char *modulePath, const char *systemPath, bool csv) {
  PdeSystemFile file;
  std::string error;
  if (!ReadPdeSystemFile(systemPath, &file, &error)) {
    std::fprintf(stderr, "morvhost: %s\n", error.c_str());
    return 1;
  }
  void *module = LockModuleAt(modulePath, &error);
  if (!module) {
    std::fprintf(stderr, "morvhost: %s\n", error.c_str());
    return 1;
  }
  PdeMethod method = PdeMethod::Explicit;
  OrbitContProc run = nullptr;
  // The first of the three exports that the module has decides the method. A module that exports
  // several is run with the explicit method.
  for (PdeMethod m : {PdeMethod::Explicit, PdeMethod::Implicit, PdeMethod::Trapez})
    if (void *fn = LibraryFuncAddressCond(module, PdeRunExport(m))) {
      method = m;
      run = reinterpret_cast<OrbitContProc>(fn);
      break;
    }
  if (!run) {
    std::fprintf(stderr, "morvhost: %s exports no integrator the host knows\n", modulePath);
    LibraryUnlockAll();
    return 1;
  }
  // The memory the run would need is checked against the limit before anything is compiled or
  // allocated.
  if (!PdeRunFits(static_cast<int64_t>(file.mesh.size()), static_cast<int64_t>(file.states.size()),
                  static_cast<int64_t>(file.tests.size()), method, PdeMemoryLimit(), &error)) {
    std::fprintf(stderr, "morvhost: %s\n", error.c_str());
    LibraryUnlockAll();
    return 1;
  }
  if (file.compiled) {
    CompiledSystem compiled;
    std::string note;
    bool built = CompilePdeSystem(&file, &compiled, &note, &error);
    ReportCompiledSystem(systemPath, compiled, note);
    if (!built) {
      std::fprintf(stderr, "morvhost: %s\n", error.c_str());
      LibraryUnlockAll();
      return 1;
    }
  }
  // Clears the messages first, so that only messages from this run are printed at the end and
  // decide the exit code.
  ClearErrorMessages();
  PdeRecord record(file.MakeProblem(), method, file.settings);
  // Run makes this record the active one, so the module's reports land in record.reports.
  int32_t result = record.Run(run);
  LibraryUnlockAll();

  std::vector<PdeReport> points, zeros;
  std::string stopped;
  // Code bit 0x8000 marks a zero of a test function, and a report with text is a stop message, of
  // which the last one is kept. The others are points, and a point equal to the one before it is
  // dropped.
  for (const PdeReport &r : record.reports) {
    if (r.code & 0x8000) zeros.push_back(r);
    else if (!r.text.empty()) stopped = r.text;
    else if (points.empty() || points.back().point != r.point) points.push_back(r);
  }
  // Reaching the step limit replaces any stop message the module gave with one that names the time
  // and the limit.
  if (record.stoppedAtStepLimit) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "it stopped at t = %.12g after %ld steps, the limit set by maxsteps",
                  record.lastPointTime, record.maxSteps);
    stopped = text;
  }
  if (!csv) std::printf("Integration with %s\n", PdeModuleName(method));
  // Nothing is printed without points, because both printers read points.back().
  if (!points.empty()) {
    if (csv) PrintCsv(file, points, zeros);
    else PrintTables(file, record, points, zeros);
  }
  for (const std::string &m : ErrorMessages()) std::fprintf(stderr, "morvhost: %s\n", m.c_str());
  // The run fails when the module returned nonzero or stopped with a message. Warnings alone also
  // give exit code 1 below.
  if (result != 0 || !stopped.empty()) {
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
                points.size() - 1, DiscreteRhsEvaluations());
  return 0;
}

}  // namespace host
