// Memory plans of the driver's commands.
#include "cli/drivermemory.h"


#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>

#include "run/compiledformats.h"

namespace host {
namespace {

// Byte size of one stored value, kept as a double so that every product of sizes below stays in
// floating point and cannot wrap.
constexpr double kDouble = sizeof(double);

// Picks the singular or plural noun from n, e.g. Count(1, "parameter", "parameters") gives "1
// parameter" and n = 3 gives "3 parameters".
std::string Count(long n, const char *one, const char *many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string Variables(int nphase, int npar) {
  return Count(nphase, "state variable", "state variables") + " and " +
         Count(npar, "parameter", "parameters");
}

}  // namespace

void MemoryPlan::Add(double bytes, std::string what, std::string remedy) {
  parts_.push_back({bytes, std::move(what), std::move(remedy)});
}

double MemoryPlan::Total() const {
  double total = 0;
  for (const Part &part : parts_) total += part.bytes;
  return total;
}

// Sorts a copy of the parts from largest to smallest, keeping the order of Add among equal sizes,
// and names every part that alone exceeds `available`, or else the largest one. With parts of 5e9,
// 3e9 and 1e9 bytes and 4e9 available, only the 5e9 part is named ("the largest part is"). With
// 2e9 available, the first two are named ("too large on their own are").
std::string MemoryPlan::Refusal(double available) const {
  double total = Total();
  // A plan with no parts, or one that fits, gives the empty string that callers take as "go
  // ahead".
  if (parts_.empty() || total <= available) return "";
  std::vector<Part> parts = parts_;
  std::stable_sort(parts.begin(), parts.end(),
                   [](const Part &a, const Part &b) { return a.bytes > b.bytes; });
  std::string text = "the computation would need " + SizeText(total) + " of memory, but only " +
                     SizeText(available) + " are available; ";
  // Every part too large on its own, or else the largest.
  size_t named = 0;
  while (named < parts.size() && (named == 0 || parts[named].bytes > available)) ++named;
  text += named == 1 ? "the largest part is " : "too large on their own are ";
  for (size_t k = 0; k < named; ++k) {
    if (k > 0) text += "; ";
    text += parts[k].what + " (" + SizeText(parts[k].bytes) + "): " + parts[k].remedy;
  }
  return text;
}

// Counts the distinct symmetric derivatives of the given order: entries becomes C(nvars+order-1,
// order), built one factor at a time. For nvars = 3 and order 2: 1·3/1 = 3, then 3·4/2 = 6 entries
// per state variable.
double PackedDerivativeBytes(int nphase, int nvars, int order) {
  double entries = 1;
  for (int k = 1; k <= order; ++k) entries = entries * (nvars + k - 1) / k;
  return nphase * entries * kDouble;
}

// NaN or infinite sizes give text instead of a number. Below 1e9 bytes the size is shown in MB,
// with a floor of 0.1 MB, so 2e4 bytes reads "about 0.1 MB"; %.3g keeps three significant digits.
std::string SizeText(double bytes) {
  char text[64];
  if (!std::isfinite(bytes)) return "an unknown amount";
  if (bytes >= 1e12)
    std::snprintf(text, sizeof text, "about %.3g TB", bytes / 1e12);
  else if (bytes >= 1e9)
    std::snprintf(text, sizeof text, "about %.3g GB", bytes / 1e9);
  else
    std::snprintf(text, sizeof text, "about %.3g MB", std::max(bytes, 1e5) / 1e6);
  return text;
}

MemoryPlan CurveRunPlan(const CurveType &type, const SystemFile &file) {
  MemoryPlan plan;
  const int n = file.system->nphase(), npar = file.system->npar(), nvars = n + npar;
  // A file's user functions are all appended to the defining system.
  const int nappend = static_cast<int>(file.userFunctions.size());
  // N is the length of one continuation point as the curve type counts it, from the state size and
  // the appended user functions.
  const double N = type.pointSize(n, nappend);
  // The generator's two matrices of N and the module's work matrices, about
  // twenty of the point's size or the state's.
  plan.Add(24 * N * N * kDouble,
           "the matrices of the continuation for points of " + std::to_string(long(N)) +
               " unknowns",
           "continue a smaller system");
  // A run holds the orders it is given (not those the module takes by its
  // own differences).
  const int orders = PlanCurveDerivatives(file, type).Given();
  const std::string vars = Variables(n, npar);
  if (orders >= 1)
    plan.Add(double(n) * nvars * kDouble, "the Jacobian of " + vars, "continue a smaller system");
  if (orders >= 2)
    plan.Add(PackedDerivativeBytes(n, nvars, 2), "the second derivatives of " + vars,
             "ask for fewer analytic derivatives ('derivatives jacobian' or 'none')");
  if (orders >= 3)
    plan.Add(PackedDerivativeBytes(n, nvars, 3), "the third derivatives of " + vars,
             "ask for fewer analytic derivatives ('derivatives hessian', 'jacobian' or 'none')");
  if (orders >= 4)
    plan.Add(PackedDerivativeBytes(n, nvars, 4), "the fourth derivatives of " + vars,
             "ask for fewer analytic derivatives ('derivatives hessian', 'jacobian' or 'none')");
  // A negative pairTest means the type has no such test. An index past the end of testFlags counts
  // as switched on.
  const int pair = type.pairTest;
  bool pairEnabled = pair >= 0 && (static_cast<size_t>(pair) >= file.testFlags.size() ||
                                   file.testFlags[static_cast<size_t>(pair)] != 0);
  if (pairEnabled && n >= 2) {
    // The bialternate product has m = n(n-1)/2 rows; for n = 10 that is 45 × 45 doubles, 16200
    // bytes.
    double m = double(n) * (n - 1) / 2;
    plan.Add(m * m * kDouble,
             "the bialternate product of the test " + TestLabel(type, pair) + " (" +
                 std::to_string(long(m)) + " x " + std::to_string(long(m)) + ")",
             "switch that test off ('tests' line)");
  }
  return plan;
}

MemoryPlan OrbitPlan(const OrbitFile &file) {
  MemoryPlan plan;
  const double n = file.states.size(), npar = file.params.size();
  const double delays = file.delays.size();
  // For 2 states, 1 parameter and no delays this is 16·(6 + 0 + 16)·8 = 2816 bytes.
  plan.Add(16 * (n * (n + npar) + n * delays + 16) * kDouble,
           "the matrices of " + Variables(int(n), int(npar)), "compute a smaller system");
  if (file.kind == OrbitKind::Delay)
    plan.Add(24 * n * std::max(file.nmesh, 1) * kDouble,
             "the history on " + std::to_string(file.nmesh) + " mesh points",
             "lower 'nmesh'");
  return plan;
}

MemoryPlan WindowPlan(const SystemFile &file) {
  MemoryPlan plan;
  const double values = file.system->nphase() + file.system->npar() + 2;
  // A maxPoints below 1 is counted as 1 point.
  plan.Add(2 * values * std::max(file.settings.maxPoints, 1) * kDouble,
           "the stored iterates", "lower 'points'");
  return plan;
}

}  // namespace host
