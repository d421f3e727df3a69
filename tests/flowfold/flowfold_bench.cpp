// flowfold_bench: speed of fold-curve continuation with flowfold (not a
// test).  For n = 2, 10, 50, 200 it continues the fold curve of the chain
//
//   x0' = a1 + a2 x0 + x0^2 + x1/10,   xi' = -xi + x(i-1)^2  (0 < i < n),
//
// whose fold curve is xi = x0^(2^i), a2 = -2.2 x0, a1 = 1.1 x0^2, through
// the host stand-in's generator, once with the analytic Jacobian and
// Hessian and once with finite differences only, the test functions off.
// The system's procedures are written by hand (sparse, O(n) per call), so
// the figures measure flowfold and the generator, not the polynomial
// evaluator.  It prints accepted points per second and right-hand-side
// evaluations per accepted point.
//
// Before it, the dense system of bench_dense.h: flowfold with its three
// test functions on and off through the generator, the same system as a
// system file through `morvhost run` (polynomial, and compiled where the
// build makes a product installation), and AUTO-07p where it is installed,
// all in the same run.
//
//   flowfold_bench [FLOWFOLD.so [MORVHOST [LARGEST_N]]]   (the dense table for n up to
//                                       LARGEST_N, default 200)
//   flowfold_bench --hand N POINTS REPEATS   (the hand-written dense runs
//                                            alone, for a profiler)
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_dense.h"
#include "services/core.h"
#include "run/generator.h"
#include "services/inter.h"
#include "services/modules.h"
#include "services/numerics.h"
#include "formats/polysystem.h"

namespace {

int gN = 0;        // state variables
long gRhsCalls = 0;
std::vector<double> gJac, gHess;

int ChainRhs(double *x, double *p, double *, double *out) {
  ++gRhsCalls;
  out[0] = p[0] + p[1] * x[0] + x[0] * x[0] + (gN > 1 ? 0.1 * x[1] : 0.0);
  for (int i = 1; i < gN; ++i) out[i] = -x[i] + x[i - 1] * x[i - 1];
  return 0;
}

double *ChainJac(double *x, double *p, double *) {
  int width = gN + 2;
  gJac.assign(static_cast<size_t>(gN) * width, 0.0);
  gJac[0] = p[1] + 2 * x[0];
  if (gN > 1) gJac[1] = 0.1;
  gJac[gN] = 1.0;
  gJac[gN + 1] = x[0];
  for (int i = 1; i < gN; ++i) {
    gJac[static_cast<size_t>(i) * width + i - 1] = 2 * x[i - 1];
    gJac[static_cast<size_t>(i) * width + i] = -1.0;
  }
  return gJac.data();
}

size_t Packed2(int a, int b) { return static_cast<size_t>(a) + static_cast<size_t>(b) * (b + 1) / 2; }

double *ChainHess(double *, double *, double *) {
  size_t block = MorvDerBlockLength(static_cast<size_t>(gN + 2), 2);
  gHess.assign(block * gN, 0.0);
  gHess[Packed2(0, 0)] = 2.0;
  gHess[Packed2(0, gN + 1)] = 1.0;  // x0 and a2
  for (int i = 1; i < gN; ++i) gHess[i * block + Packed2(i - 1, i - 1)] = 2.0;
  return gHess.data();
}

// A polynomial twin of the chain for the generator's bookkeeping (names and
// dimensions); its procedures are replaced by the hand-written ones.
std::unique_ptr<host::PolySystem> ChainTwin(int n) {
  std::vector<std::string> states, names;
  for (int i = 0; i < n; ++i) states.push_back(std::string("x").append(std::to_string(i)));
  std::vector<std::string> params = {"a1", "a2"};
  names = states;
  names.insert(names.end(), params.begin(), params.end());
  std::vector<host::Polynomial> rhs;
  for (int i = 0; i < n; ++i) {
    std::string text;
    if (i == 0) {
      text = "a1 + a2*x0 + x0^2";
      if (n > 1) text += " + 0.1*x1";
    } else {
      text = "-" + states[i] + " + " + states[i - 1] + "^2";
    }
    host::Polynomial f;
    std::string error;
    host::ParsePolynomial(text, names, &f, &error);
    rhs.push_back(f);
  }
  return std::make_unique<host::PolySystem>(states, params, rhs);
}

struct Figures {
  int points = 0;
  double seconds = 0;
  long rhs = 0;
  bool finished = false;
};

Figures Measure(const host::CurveType &type, const host::CurveExports &exports, int n,
                bool analytic, int points) {
  gN = n;
  auto twin = ChainTwin(n);
  host::Problem problem;
  problem.system = twin.get();
  problem.derivatives = host::Derivatives::None;
  double x0 = 0.5;
  problem.x.resize(n);
  for (int i = 0; i < n; ++i) problem.x[i] = i == 0 ? x0 : problem.x[i - 1] * problem.x[i - 1];
  problem.p = {1.1 * x0 * x0, -2.2 * x0};
  problem.freeParams = {0, 1};
  problem.testFlags = {0, 0, 0};
  problem.adjustRecord = [analytic](StagenData *rec) {
    rec->rhsProc = ChainRhs;
    rec->jacProc = analytic ? ChainJac : nullptr;
    rec->hessProc = analytic ? ChainHess : nullptr;
    rec->d3Proc = nullptr;
    rec->d4Proc = nullptr;
  };
  host::GeneratorSettings set;
  set.step = 0.02;
  set.maxStep = 0.05;
  set.maxPoints = points;
  set.computeEig = false;
  host::Generator gen(type, exports);
  gRhsCalls = 0;
  auto begin = std::chrono::steady_clock::now();
  host::RunResult run = gen.Run(problem, set);
  auto end = std::chrono::steady_clock::now();
  Figures f;
  f.points = static_cast<int>(run.points.size());
  f.seconds = std::chrono::duration<double>(end - begin).count();
  f.rhs = gRhsCalls;
  f.finished = run.status == host::RunResult::Finished;
  return f;
}

}  // namespace

int main(int argc, char **argv) {
  bool handOnly = argc == 5 && std::string(argv[1]) == "--hand";
  const char *path = argc > 1 && !handOnly ? argv[1] : FLOWFOLD_MODULE;
  std::string error;
  void *module = host::LockModuleAt(path, &error);
  if (!module) {
    std::fprintf(stderr, "flowfold_bench: %s\n", error.c_str());
    return 1;
  }
  const host::CurveType *type = host::FindCurveType(module);
  host::CurveExports exports;
  if (!type || !host::BindCurve(module, *type, &exports, &error)) {
    std::fprintf(stderr, "flowfold_bench: %s\n", error.c_str());
    return 1;
  }
  if (handOnly)
    return RunHandOnly(*type, exports, std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]),
                       false);
  bench::Driver driver;
  driver.morvhost = argc > 2 ? argv[2] : MORVHOST;
  driver.module = path;
  bench::TempDir installDir("flowfold_bench_install");
  std::string why;
  driver.installation = bench::MakeInstallation(BUILD_DIR, installDir.Path(), &why);
  if (driver.installation.empty())
    std::printf("compiled systems: not run (no installation: %s)\n", why.c_str());
  int status = RunDenseBench(*type, exports, driver, false, argc > 3 ? std::atoi(argv[3]) : 200);
  std::printf("\nfold curve of the n-dimensional chain, test functions off\n");
  std::printf("%5s  %-22s %7s %10s %12s %14s %9s\n", "n", "derivatives", "points", "seconds",
              "points/s", "rhs evals/pt", "growth");
  double lastPerPoint[2] = {0, 0};
  int lastN = 0;
  for (int n : {2, 10, 50, 200}) {
    for (bool analytic : {true, false}) {
      int points = analytic ? (n >= 200 ? 20 : 100) : (n >= 200 ? 3 : n >= 50 ? 10 : 100);
      Figures f = Measure(*type, exports, n, analytic, points);
      // Time per point grows like n^growth between this n and the last.
      double perPoint = f.seconds / f.points;
      double &last = lastPerPoint[analytic ? 0 : 1];
      char growth[32] = "";
      if (last > 0) std::snprintf(growth, sizeof growth, "n^%.1f", std::log(perPoint / last) /
                                                                  std::log(double(n) / lastN));
      last = perPoint;
      std::printf("%5d  %-22s %7d %10.3f %12.2f %14.1f %9s%s\n", n,
                  analytic ? "Jacobian and Hessian" : "finite differences", f.points, f.seconds,
                  f.points / f.seconds, static_cast<double>(f.rhs) / f.points, growth,
                  f.finished ? "" : "  (stopped early)");
      std::fflush(stdout);
    }
    lastN = n;
  }
  return status;
}
