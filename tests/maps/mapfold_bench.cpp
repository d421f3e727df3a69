// mapfold_bench: speed of fold curves of fixed points with mapfold (not a
// test).  For n = 2, 10, 50 and k = 1, 4 it continues the fold curve of
// fixed points of f^k for the n-dimensional map f(x) = x + g(x)/2 with
//
//   g0 = a1 + a2 x0 + x0^2 + x1/10,   gi = -xi + x(i-1)^2  (0 < i < n),
//
// whose fixed points are the zeros of g: the fold curve is xi = x0^(2^i),
// a2 = -2.2 x0, a1 = 1.1 x0^2, with the multiplier 1 (and the others near
// 1/2).  A fixed point of f with multiplier 1 is one of f^k as well, so
// both k continue the same curve.  Once with the analytic Jacobian and
// Hessian (the chain rule forms those of f^k) and once with finite
// differences only; test functions off.  The map's procedures are written
// by hand (sparse), so the figures measure mapfold, its map-iterate layer
// and the generator.  It prints accepted points per second, evaluations of
// f per point, and how the time per point grows with n (per k) and with k;
// each figure is the fastest of three runs.
//
// Before it, the dense system of bench_dense.h as the map x -> x + g(x)/2:
// mapfold through the generator with hand-written procedures, the same map
// as a system file through `morvhost run` (polynomial, and compiled where
// the build makes a product installation), and AUTO-07p's fold curve of
// fixed points where it is installed, all in the same run.
//
//   mapfold_bench [MAPFOLD.so [MORVHOST [LARGEST_N]]]   (the dense table for n up to
//                                       LARGEST_N, default 200)
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_dense.h"
#include "services/core.h"
#include "derivarrays.h"
#include "run/generator.h"
#include "services/modules.h"
#include "services/numerics.h"
#include "formats/polysystem.h"

namespace {

int gN = 0;
long gRhsCalls = 0;
std::vector<double> gJac, gHess;

int MapRhs(double *x, double *p, double *, double *out) {
  ++gRhsCalls;
  out[0] = x[0] + 0.5 * (p[0] + p[1] * x[0] + x[0] * x[0] + (gN > 1 ? 0.1 * x[1] : 0.0));
  for (int i = 1; i < gN; ++i) out[i] = x[i] + 0.5 * (-x[i] + x[i - 1] * x[i - 1]);
  return 0;
}

double *MapJac(double *x, double *p, double *) {
  int width = gN + 2;
  gJac.assign(static_cast<size_t>(gN) * width, 0.0);
  gJac[0] = 1 + 0.5 * (p[1] + 2 * x[0]);
  if (gN > 1) gJac[1] = 0.05;
  gJac[gN] = 0.5;
  gJac[gN + 1] = 0.5 * x[0];
  for (int i = 1; i < gN; ++i) {
    gJac[static_cast<size_t>(i) * width + i - 1] = x[i - 1];
    gJac[static_cast<size_t>(i) * width + i] = 0.5;
  }
  return gJac.data();
}

size_t Packed2(int a, int b) { return static_cast<size_t>(a) + static_cast<size_t>(b) * (b + 1) / 2; }

double *MapHess(double *, double *, double *) {
  size_t block = MorvDerBlockLength(static_cast<size_t>(gN + 2), 2);
  gHess.assign(block * gN, 0.0);
  gHess[Packed2(0, 0)] = 1.0;
  gHess[Packed2(0, gN + 1)] = 0.5;  // x0 and a2
  for (int i = 1; i < gN; ++i) gHess[i * block + Packed2(i - 1, i - 1)] = 1.0;
  return gHess.data();
}

struct Figures {
  int points = 0;
  double seconds = 0;
  long rhs = 0;
  bool finished = false;
  double offCurve = 0;  // largest distance of a point's parameters from the closed form
};

Figures Measure(const host::CurveType &type, const host::CurveExports &exports, int n, int k,
                bool analytic, int points) {
  gN = n;
  auto twin = bench::Twin(n);
  host::Problem problem;
  problem.system = twin.get();
  problem.derivatives = host::Derivatives::None;
  double x0 = 0.5;
  problem.x.resize(n);
  for (int i = 0; i < n; ++i) problem.x[i] = i == 0 ? x0 : problem.x[i - 1] * problem.x[i - 1];
  problem.p = {1.1 * x0 * x0, -2.2 * x0};
  problem.freeParams = {0, 1};
  problem.testFlags = {0, 0, 0, 0};
  problem.iterate = k;
  problem.adjustRecord = [analytic](StagenData *rec) {
    rec->rhsProc = MapRhs;
    rec->jacProc = analytic ? MapJac : nullptr;
    rec->hessProc = analytic ? MapHess : nullptr;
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
  for (const auto &z : run.points) {
    double x = z[0];
    f.offCurve = std::max(f.offCurve, std::fabs(z[n] - 1.1 * x * x));
    f.offCurve = std::max(f.offCurve, std::fabs(z[n + 1] + 2.2 * x));
  }
  return f;
}

}  // namespace

int main(int argc, char **argv) {
  const char *path = argc > 1 ? argv[1] : MAPFOLD_MODULE;
  std::string error;
  void *module = host::LockModuleAt(path, &error);
  if (!module) {
    std::fprintf(stderr, "mapfold_bench: %s\n", error.c_str());
    return 1;
  }
  const host::CurveType *type = host::FindCurveType(module);
  host::CurveExports exports;
  if (!type || !type->mapSystem || !host::BindCurve(module, *type, &exports, &error)) {
    std::fprintf(stderr, "mapfold_bench: %s is no fold-curve module of maps %s\n", path,
                 error.c_str());
    return 1;
  }
  bench::Driver driver;
  driver.morvhost = argc > 2 ? argv[2] : MORVHOST;
  driver.module = path;
  bench::TempDir installDir("mapfold_bench_install");
  std::string why;
  driver.installation = bench::MakeInstallation(BUILD_DIR, installDir.Path(), &why);
  if (driver.installation.empty())
    std::printf("compiled systems: not run (no installation: %s)\n", why.c_str());
  int status = RunDenseBench(*type, exports, driver, true, argc > 3 ? std::atoi(argv[3]) : 200);
  std::printf("\nfold curve of fixed points of f^k, f(x) = x + g(x)/2 of the n-dimensional chain,"
              " test functions off\n");
  std::printf("%4s %2s  %-21s %6s %9s %10s %12s %8s %8s %9s\n", "n", "k", "derivatives", "points",
              "seconds", "points/s", "f evals/pt", "n-growth", "k-growth", "off curve");
  Measure(*type, exports, 2, 1, true, 20);  // warm-up: first calls, first allocations
  // Seconds per point of the last n, per k and derivative mode; of k = 1 per n.
  double lastPerPoint[2][2] = {{0, 0}, {0, 0}};
  double perPointK1[2] = {0, 0};
  int lastN = 0;
  for (int n : {2, 10, 50}) {
    for (int k : {1, 4}) {
      for (bool analytic : {true, false}) {
        int points = n >= 50 ? (analytic ? 40 : 8) : 200;
        // The fastest of three runs: the least disturbed by other work.
        Figures f = Measure(*type, exports, n, k, analytic, points);
        for (int again = 0; again < 2; ++again) {
          Figures g = Measure(*type, exports, n, k, analytic, points);
          if (g.seconds < f.seconds) f = g;
        }
        double perPoint = f.seconds / f.points;
        double &last = lastPerPoint[k == 1 ? 0 : 1][analytic ? 0 : 1];
        char nGrowth[32] = "", kGrowth[32] = "";
        if (last > 0)
          std::snprintf(nGrowth, sizeof nGrowth, "n^%.1f",
                        std::log(perPoint / last) / std::log(double(n) / lastN));
        last = perPoint;
        if (k == 1) perPointK1[analytic ? 0 : 1] = perPoint;
        else
          std::snprintf(kGrowth, sizeof kGrowth, "x%.1f", perPoint / perPointK1[analytic ? 0 : 1]);
        std::printf("%4d %2d  %-21s %6d %9.3f %10.1f %12.1f %8s %8s %9.1e%s\n", n, k,
                    analytic ? "Jacobian and Hessian" : "finite differences", f.points, f.seconds,
                    f.points / f.seconds, static_cast<double>(f.rhs) / f.points, nGrowth, kGrowth,
                    f.offCurve, f.finished ? "" : "  (stopped early)");
        std::fflush(stdout);
      }
    }
    lastN = n;
  }
  return status;
}
