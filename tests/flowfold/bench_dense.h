// The dense system that flowfold_bench and mapfold_bench continue, and the
// peers they measure it against:
//
//   g_i = -l_i x_i + d_i (a1 + a2 y + y^2),   y = sum_j c_j x_j,
//   l_i = 1 + i/n,  c_j = (1 + 0.3 cos j)/n,  d_i = 1 + 0.2 sin i  (0-based),
//
// as the flow x' = g(x) (fold curve of equilibria) and as the map
// x -> x + g(x)/2 (fold curve of fixed points, multiplier 1).  Both have
// the same fold curve in closed form: with D = sum_i c_i d_i / l_i,
// a1 = y^2, a2 = 1/D - 2y, x_i = d_i y / (D l_i).  Every entry of the
// Jacobian and of the Hessian by the state is nonzero.
//
// Three ways to continue it:
//   - hand-written procedures through the host stand-in's generator in this
//     process (the module's own speed);
//   - a system file through `morvhost run`, the command a user runs, in a
//     child process: the polynomial path, and the compiled path where the
//     driver builds compiled systems and a product installation is given;
//   - AUTO-07p (Debian package auto-07p, with gfortran), its own
//     continuation with the analytic Jacobian, in a child process.
#ifndef TESTS_FLOWFOLD_BENCH_DENSE_H
#define TESTS_FLOWFOLD_BENCH_DENSE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "run/generator.h"

namespace bench {

// --- the system ----------------------------------------------------------------------

// Makes the procedures below compute the system of n states.
void SetDimension(int n);

// Calls of the procedures since the counts were last cleared.
struct CallCounts {
  long rhs = 0, jac = 0, hess = 0;
};
CallCounts &Calls();

// The flow g and the map x + g/2, with the record's procedure signatures.
int DenseRhs(double *x, double *p, double *t, double *out);
double *DenseJac(double *x, double *p, double *t);
double *DenseHess(double *x, double *p, double *t);
int DenseMapRhs(double *x, double *p, double *t, double *out);
double *DenseMapJac(double *x, double *p, double *t);
double *DenseMapHess(double *x, double *p, double *t);

// The point of the fold curve at y: state and (a1, a2).
void FoldPoint(double y, std::vector<double> *x, double *a1, double *a2);
// How far (state, a1, a2) lies from the fold curve: the largest deviation
// of a1, a2 and every x_i from their closed forms at y = sum c_j x_j.
double OffCurve(const double *x, double a1, double a2);

// The test flags of the runs with tests on (or off): all of the flow's; the
// map's without its multiplier-pair test, which factorises a matrix of order
// n(n-1)/2 (AUTO-07p's tests on fixed points use the multipliers).
std::vector<uint8_t> TestFlags(bool map, bool tests);

// The system file of the dense system for `morvhost run`: the flow or the
// map, started at the fold point y = 1/2, free parameters a1 a2, first step
// 0.01, largest 0.1, the given number of points, analytic derivatives; the
// curve type's tests on or off; with a `compile yes` line when compiled.
std::string SystemFileText(int n, bool map, int points, bool tests, bool compiled);

// --- processes -----------------------------------------------------------------------

struct ChildRun {
  int status = -1;      // exit status; -1 when it did not start or was killed
  double wall = 0;      // seconds
  double cpu = 0;       // user and system seconds of the child
  long maxRssKb = 0;    // peak resident memory of the child
  bool timedOut = false;
};
// Runs args in dir with stdout and stderr into outFile; extra environment
// entries NAME=VALUE are set in the child.  With a timeout, the child and
// what it started are killed when it runs longer.
ChildRun RunChild(const std::string &dir, const std::vector<std::string> &args,
                  const std::string &outFile, const std::vector<std::string> &env = {},
                  double timeoutSeconds = 0);

std::string ReadFile(const std::string &path);
bool WriteFile(const std::string &path, const std::string &text);

// A fresh directory under /tmp, removed with what it holds when this goes.
class TempDir {
 public:
  explicit TempDir(const char *stem);
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &Path() const { return path_; }
  bool Ok() const { return !path_.empty(); }

 private:
  std::string path_;
};

// CPU seconds of this process.
double ProcessCpuSeconds();

// --- AUTO-07p ------------------------------------------------------------------------

class Auto {
 public:
  // The flow (IPS 1) or the map (IPS -1).
  explicit Auto(bool map) : map_(map), dir_("bench_auto") {}
  // Compiles the equations against the package's objects; false with why.
  bool Prepare(std::string *why);

  struct Result {
    bool ok = false;
    std::string why;
    int points = 0;
    double ownSeconds = 0;  // AUTO-07p's own "Total Time" of the fold-curve run
    double cpu = 0;         // CPU seconds of the fold-curve run's process
    double lastA1 = 0;
  };
  // The equilibrium (fixed-point) run to the limit point, then the fold curve
  // from it with the given number of points.
  Result Run(int n, int points);

 private:
  bool map_;
  TempDir dir_;
};

// --- the driver ------------------------------------------------------------------------

struct Driver {
  std::string morvhost;     // the driver program
  std::string module;       // the curve module
  std::string installation; // a working directory with a user installation
                            // (its settings) for compiled systems; empty: none
};

struct DriverResult {
  bool ok = false;
  bool timedOut = false;  // stopped at the caller's time limit
  std::string why;
  int points = 0;
  double cpu = 0, wall = 0;
  long maxRssKb = 0;
  double offCurve = 0;  // largest OffCurve of a point
  double lastA1 = 0;
};
// Writes the system file into a fresh directory and runs `morvhost run --csv
// MODULE FILE` there (in the installation's working directory for a
// compiled system, with the cache directory given).
DriverResult RunDriver(const Driver &driver, int n, const std::string &systemText,
                       const std::string &cacheDir = "", double timeoutSeconds = 0);

// Makes a product installation with the build's setup-install (a full
// installation in its own product copy, then a user installation in a
// working directory): the working directory, or empty with why.
std::string MakeInstallation(const std::string &buildDir, const std::string &into,
                             std::string *why);

// Median of the values (0 for none).
double Median(std::vector<double> v);

// A polynomial system of n states x_i' = x_i and parameters a1, a2: the
// names and dimensions the generator keeps its bookkeeping by, for runs whose
// procedures are replaced by hand-written ones.
std::unique_ptr<host::PolySystem> Twin(int n);

}  // namespace bench

// The dense table of flowfold_bench and mapfold_bench for n up to
// largestN: returns 0, or 1 when a run failed or left the fold curve.
int RunDenseBench(const host::CurveType &type, const host::CurveExports &exports,
                  const bench::Driver &driver, bool map, int largestN);

// The hand-written runs alone, for profiling: tests on and off at one n.
int RunHandOnly(const host::CurveType &type, const host::CurveExports &exports, int n, int points,
                int repeats, bool map);

#endif
