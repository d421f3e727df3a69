// compiled_bench: systems with elementary functions through `morvhost run`
// as a user meets them, a first run with an empty cache and a run from the
// cache, beside AUTO-07p's compile (gfortran) and run (not a test).  CPU
// seconds of whole processes (the driver with every compiler it starts),
// the peers alternating, medians of repeats.  Four tables:
//
//   1. the ring  x_i' = a1 + a2 x_i - x_i e^-x_i + 0.1 (sin x_(i-1) - sin x_i),
//      n = 2, 10, 20, 50, its fold curve with flowfold, 300 points;
//   2. the mean field  x_i' = a1 + a2 x_i - x_i e^-x_i + 0.1 sin(m - x_i),
//      m the mean of the x_j, n = 10 to 100 (dense derivatives), the same
//      curve: the first run's CPU time and the compilers' peak memory;
//   3. generalized Hopf points with hopfdegen of a planar system with sines
//      and n - 2 states driven by it (a mean field among themselves), n = 10,
//      20, 50, 30 points, with the orders the driver builds by default and
//      with 'analytic 4', which the driver refuses at n = 50 (its generated
//      code beyond the bound): the time of the refusal;
//   4. the driver's start: `morvhost run` of a 2-point curve, and the dense
//      polynomial system of flowfold_bench at n = 10 per point, against
//      AUTO-07p's whole process.
//
// Every run is checked against closed forms: both fold curves are
// x_i = x, a1 = x^2 e^-x, a2 = (1 - x) e^-x (the coupling vanishes on equal
// states) with the cusp at x = 2, c = -e^-2 / (6 n); the generalized Hopf
// curve is x = g, y = 0, z = 0, a = 0, b = 1 / (3 (1 + sin g)).
//
//   compiled_bench [--quick] [--build DIR] [--largest N] [TABLES]
//     TABLES: some of 1234 (default all); --quick: one repeat, smaller n;
//     --largest: no system of more than N states;
//     --build: the build directory whose driver, modules and product are
//     measured (default: this program's), so that an earlier build can be
//     measured with the same program
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <glob.h>
#include <sstream>
#include <string>
#include <vector>

#include "bench_dense.h"

namespace {

using bench::ChildRun;
using bench::Median;
using bench::ReadFile;
using bench::RunChild;
using bench::TempDir;
using bench::WriteFile;

bool gQuick = false;
int gLargest = 1 << 30;  // --largest: no n above it

std::string Number(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

std::string Fixed(const char *format, double v) {
  char text[40];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

// name followed by the number k ("x3").
std::string Indexed(const char *name, int k) {
  std::string text = name;
  text += std::to_string(k);
  return text;
}

std::string Ratio(double ours, double theirs) {
  return ours > 0 && theirs > 0 ? Fixed("%.2f", ours / theirs) : "-";
}

// --- the systems -------------------------------------------------------------------

enum class Family { Ring, MeanField };

// The coupling term of state i.
std::string Coupling(Family family, int n, int i) {
  if (family == Family::Ring)
    return "0.1*(sin(" + Indexed("x", (i + n - 1) % n) + ") - sin(" + Indexed("x", i) + "))";
  std::string mean = "(";
  for (int j = 0; j < n; ++j) mean += Indexed(j ? " + x" : "x", j);
  return "0.1*sin(" + mean + ")/" + std::to_string(n) + " - " + Indexed("x", i) + ")";
}

// Started on the fold curve at x = 1.8, towards the cusp at x = 2; the
// steps scale with sqrt(n), the length of (1, ..., 1).
const double kStartX = 1.8;
double MaxStep(int n) { return 0.005 * std::sqrt(double(n)); }

std::string FoldText(Family family, int n, int points, const std::string &extra = "") {
  std::string text = "state";
  for (int i = 0; i < n; ++i) text += Indexed(" x", i);
  text += "\nparam a1 a2\n";
  for (int i = 0; i < n; ++i) {
    const std::string x = Indexed("x", i);
    text += "rhs " + x + " = a1 + a2*" + x + " - " + x + "*exp(-" + x + ") + " + Coupling(family, n, i) + "\n";
  }
  const double e = std::exp(-kStartX);
  text += "start";
  for (int i = 0; i < n; ++i) text += Indexed(" x", i) + "=" + Number(kStartX);
  text += " a1=" + Number(kStartX * kStartX * e) + " a2=" + Number((1 - kStartX) * e) + "\n";
  text += "free a1 a2\nstep " + Number(MaxStep(n) / 5) + "\nmaxstep " + Number(MaxStep(n)) +
          "\npoints " + std::to_string(points) + "\nderivatives all\n" + extra;
  return text;
}

// The planar system of examples/sine-hopf.sys and n - 2 states z_k driven by
// (x - g) y, a mean field among themselves.
std::string HopfText(int n, int points, const std::string &extra = "") {
  const int m = n - 2;
  std::string text = "state x y";
  for (int k = 0; k < m; ++k) text += Indexed(" z", k);
  text += "\nparam a b g\n";
  text += "rhs x = a*(x - g) - (1 + sin(g))*y + (x - g)^2 + b*sin(x - g)^3\n";
  text += "rhs y = (1 + sin(g))*(x - g) + a*y + (x - g)*y + y^2\n";
  std::string mean = "(";
  for (int k = 0; k < m; ++k) mean += Indexed(k ? " + z" : "z", k);
  mean += ")/" + std::to_string(m);
  for (int k = 0; k < m; ++k) {
    const std::string z = Indexed("z", k);
    text += "rhs " + z + " = -" + z + " + 0.1*sin(" + mean + " - " + z + ") + " +
            Number(1 + 0.2 * std::sin(double(k))) + "*(x - g)*y\n";
  }
  text += "start x=0 y=0 a=0 b=0.3 g=0\nfree a b g\nstep 0.1\nmaxstep 0.2\npoints " +
          std::to_string(points) + "\nderivatives all\n" + extra;
  return text;
}

// --- the driver's runs ----------------------------------------------------------------

struct Csv {
  std::vector<std::vector<double>> points;  // state, then parameters
  std::vector<std::string> specials;        // their messages
};

Csv ReadCsv(const std::string &text) {
  Csv csv;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    bool point = line.rfind("point,", 0) == 0, special = line.rfind("special,", 0) == 0;
    if (!point && !special) continue;
    std::vector<std::string> cells;
    std::stringstream cellStream(line);
    for (std::string cell; std::getline(cellStream, cell, ',');) cells.push_back(cell);
    if (point) {
      std::vector<double> values;
      for (size_t k = 2; k < cells.size(); ++k)
        if (!cells[k].empty()) values.push_back(std::strtod(cells[k].c_str(), nullptr));
      csv.points.push_back(values);
    } else {
      csv.specials.push_back(cells.empty() ? "" : cells.back());
    }
  }
  return csv;
}

struct Run {
  bool ok = false;
  std::string why;
  double cpu = 0, wall = 0;
  long maxRssKb = 0;
  Csv csv;
  std::string err;
};

struct Setup {
  std::string morvhost, flowfold, hopfdegen, installation;
};

// `morvhost run --csv MODULE FILE` in the installation's working directory
// with the cache `cache`.
Run Driver(const Setup &s, const std::string &module, const std::string &text,
           const std::string &cache, double timeout = 1800) {
  Run r;
  TempDir dir("compiled_bench_run");
  const std::string file = dir.Path() + "/system.sys", out = dir.Path() + "/out.csv";
  if (!WriteFile(file, text)) {
    r.why = "cannot write the system file";
    return r;
  }
  ChildRun c = RunChild(s.installation, {s.morvhost, "run", "--csv", module, file}, out,
                        {"XDG_CACHE_HOME=" + cache}, timeout);
  r.cpu = c.cpu;
  r.wall = c.wall;
  r.maxRssKb = c.maxRssKb;
  const std::string all = ReadFile(out);
  r.csv = ReadCsv(all);
  if (c.timedOut) {
    r.why = "stopped after " + Fixed("%.0f", timeout) + " s";
    return r;
  }
  if (c.status != 0) {
    r.why = "morvhost failed: " + all.substr(0, std::min<size_t>(all.size(), 400));
    return r;
  }
  r.ok = !r.csv.points.empty();
  if (!r.ok) r.why = "no points";
  return r;
}

// How far the points of a fold run lie from the closed form, and whether it
// found the cusp with its coefficient (printed as the module prints it).
struct FoldCheck {
  double offCurve = 0;
  bool cusp = false;
  std::string cuspText;
};

FoldCheck CheckFold(const Csv &csv, int n) {
  FoldCheck c;
  for (const auto &z : csv.points) {
    if (static_cast<int>(z.size()) < n + 2) {
      c.offCurve = INFINITY;
      continue;
    }
    const double x = z[0], e = std::exp(-x);
    double off = std::max(std::fabs(z[n] - x * x * e), std::fabs(z[n + 1] - (1 - x) * e));
    for (int i = 1; i < n; ++i) off = std::max(off, std::fabs(z[i] - x));
    c.offCurve = std::max(c.offCurve, off);
  }
  char expected[64];
  std::snprintf(expected, sizeof expected, "Cusp: c=%g", -std::exp(-2.0) / (6 * n));
  for (const std::string &sp : csv.specials) {
    if (sp.rfind("Cusp", 0) == 0) c.cuspText = sp;
    c.cusp = c.cusp || sp == expected;
  }
  return c;
}

double CheckHopf(const Csv &csv, int n) {
  double worst = 0;
  for (const auto &z : csv.points) {
    if (static_cast<int>(z.size()) < n + 3) return INFINITY;
    const double x = z[0], y = z[1], a = z[n], b = z[n + 1], g = z[n + 2];
    double off = std::max({std::fabs(x - g), std::fabs(y), std::fabs(a),
                           std::fabs(b - 1 / (3 * (1 + std::sin(g))))});
    for (int k = 2; k < n; ++k) off = std::max(off, std::fabs(z[k]));
    worst = std::max(worst, off);
  }
  return worst;
}

// --- AUTO-07p ---------------------------------------------------------------------------

const char kAutoDir[] = "/usr/lib/auto-07p";

// The fold-curve families for AUTO-07p with their analytic Jacobians;
// COUPLING 0 is the ring, 1 the mean field.  STPNT lies on the equilibrium
// branch in a1 below the fold at x = 1.8.
const char kAutoEquations[] = R"(SUBROUTINE FUNC(NDIM,U,ICP,PAR,IJAC,F,DFDU,DFDP)
  IMPLICIT NONE
  INTEGER, INTENT(IN) :: NDIM, ICP(*), IJAC
  DOUBLE PRECISION, INTENT(IN) :: U(NDIM), PAR(*)
  DOUBLE PRECISION, INTENT(OUT) :: F(NDIM)
  DOUBLE PRECISION, INTENT(INOUT) :: DFDU(NDIM,NDIM), DFDP(NDIM,*)
  INTEGER I, J
  DOUBLE PRECISION M, C
  M = SUM(U) / NDIM
  DO I = 1, NDIM
    J = I - 1
    IF (J .EQ. 0) J = NDIM
    F(I) = PAR(1) + PAR(2)*U(I) - U(I)*EXP(-U(I))
    IF (COUPLING .EQ. 0) THEN
      F(I) = F(I) + 0.1D0*(SIN(U(J)) - SIN(U(I)))
    ELSE
      F(I) = F(I) + 0.1D0*SIN(M - U(I))
    END IF
  END DO
  IF (IJAC .EQ. 0) RETURN
  DFDU = 0.0D0
  DO I = 1, NDIM
    J = I - 1
    IF (J .EQ. 0) J = NDIM
    IF (COUPLING .EQ. 0) THEN
      DFDU(I, J) = DFDU(I, J) + 0.1D0*COS(U(J))
      DFDU(I, I) = DFDU(I, I) - 0.1D0*COS(U(I))
    ELSE
      C = 0.1D0*COS(M - U(I))
      DFDU(I, :) = C / NDIM
      DFDU(I, I) = DFDU(I, I) - C
    END IF
    DFDU(I, I) = DFDU(I, I) + PAR(2) - (1.0D0 - U(I))*EXP(-U(I))
  END DO
  IF (IJAC .EQ. 1) RETURN
  DO I = 1, NDIM
    DFDP(I, 1) = 1.0D0
    DFDP(I, 2) = U(I)
  END DO
END SUBROUTINE FUNC

SUBROUTINE STPNT(NDIM,U,PAR,T)
  IMPLICIT NONE
  INTEGER, INTENT(IN) :: NDIM
  DOUBLE PRECISION, INTENT(INOUT) :: U(NDIM), PAR(*)
  DOUBLE PRECISION, INTENT(IN) :: T
  DOUBLE PRECISION X
  X = 1.7D0
  PAR(2) = (1.0D0 - 1.8D0)*EXP(-1.8D0)
  PAR(1) = X*EXP(-X) - PAR(2)*X
  U = X
END SUBROUTINE STPNT

SUBROUTINE BCND
END SUBROUTINE BCND
SUBROUTINE ICND
END SUBROUTINE ICND
SUBROUTINE FOPT
END SUBROUTINE FOPT
SUBROUTINE PVLS
END SUBROUTINE PVLS
)";

struct AutoRun {
  bool ok = false;
  std::string why;
  double compile = 0;  // gfortran: the equations and the link with AUTO-07p's objects
  double run = 0;      // the equilibrium run to the fold and the fold-curve run
  int points = 0;
};

class AutoPeer {
 public:
  explicit AutoPeer(Family family) : family_(family), dir_("compiled_bench_auto") {}

  bool Available(std::string *why) const {
    struct stat st;
    if (stat((std::string(kAutoDir) + "/lib/main.o").c_str(), &st) != 0) {
      *why = "auto-07p is not installed (scripts/install-deps bench)";
      return false;
    }
    return dir_.Ok();
  }

  // Compiles the equations (as a user's first run does) and runs them.
  AutoRun CompileAndRun(int n, int points) {
    AutoRun r;
    std::string equations = kAutoEquations;
    const std::string coupling = family_ == Family::Ring ? "0" : "1";
    for (size_t at = 0; (at = equations.find("COUPLING", at)) != std::string::npos;)
      equations.replace(at, 8, coupling);
    WriteFile(dir_.Path() + "/eqs.f90", equations);
    unlink((dir_.Path() + "/eqs.exe").c_str());
    std::vector<std::string> args = {"gfortran", "-O2", "-fopenmp", "eqs.f90"};
    glob_t objects;
    if (glob((std::string(kAutoDir) + "/lib/*.o").c_str(), 0, nullptr, &objects) == 0) {
      for (size_t k = 0; k < objects.gl_pathc; ++k) args.push_back(objects.gl_pathv[k]);
      globfree(&objects);
    }
    args.insert(args.end(), {"-o", "eqs.exe"});
    ChildRun c = RunChild(dir_.Path(), args, dir_.Path() + "/compile.txt");
    if (c.status != 0) {
      r.why = "gfortran failed: " + ReadFile(dir_.Path() + "/compile.txt");
      return r;
    }
    r = Run(n, points);
    r.compile = c.cpu;
    return r;
  }

  // The compiled equations run again (what a user's second run costs).
  AutoRun Run(int n, int points) {
    AutoRun r;
    const std::string &dir = dir_.Path();
    const std::string common =
        "NTST= 1, NCOL= 1, IAD = 0, IPLT= 0, NBC= 0, NINT= 0\n"
        "NPR= 100000, MXBF= 0, IID = 0, ITMX= 8, ITNW= 7, NWTN= 3, JAC= 1\n"
        "EPSL= 1e-10, EPSU = 1e-10, EPSS = 1e-6\n"
        "DSMIN= 1e-6, DSMAX= " + Number(MaxStep(n)) + ", IADS= 1\n"
        "NPAR = 2, THL = {}, THU = {}\nUZSTOP = {}\n";
    unlink((dir + "/fort.3").c_str());
    const std::string head = "NDIM= " + std::to_string(n) +
                             ", IPS = 1, IRS = 0, ILP = 1\nICP = [1]\nISP = 1, ISW = 1, NMX= 200\n"
                             "DS = 0.01\nSTOP = ['LP1']\n";
    ChildRun first;
    if (!WriteFile(dir + "/fort.2", head + common) ||
        (first = RunChild(dir, {"./eqs.exe"}, dir + "/out1.txt")).status != 0) {
      r.why = "the equilibrium run failed";
      return r;
    }
    int label = 0;
    {
      std::istringstream in(ReadFile(dir + "/fort.7"));
      for (std::string line; label == 0 && std::getline(in, line);) {
        int br = 0, pt = 0, ty = 0, lab = 0;
        if (std::sscanf(line.c_str(), "%d %d %d %d", &br, &pt, &ty, &lab) == 4 && br != 0 && ty == 2)
          label = lab;
      }
    }
    if (label <= 0 || rename((dir + "/fort.8").c_str(), (dir + "/fort.3").c_str()) != 0) {
      r.why = "no limit point on the equilibrium branch";
      return r;
    }
    const std::string fold = "NDIM= " + std::to_string(n) + ", IPS = 1, IRS = " +
                             std::to_string(label) + ", ILP = 1\nICP = [1, 2]\nISP = 2, ISW = 2, NMX= " +
                             std::to_string(points) + "\nDS = " + Number(MaxStep(n) / 5) + "\n";
    ChildRun second;
    if (!WriteFile(dir + "/fort.2", fold + common) ||
        (second = RunChild(dir, {"./eqs.exe"}, dir + "/out2.txt")).status != 0) {
      r.why = "the fold-curve run failed";
      return r;
    }
    std::istringstream in(ReadFile(dir + "/fort.7"));
    for (std::string line; std::getline(in, line);) {
      int br = 0, pt = 0;
      if (std::sscanf(line.c_str(), "%d %d", &br, &pt) == 2 && br != 0) r.points = std::abs(pt);
    }
    r.run = first.cpu + second.cpu;
    r.ok = r.points == points;
    if (!r.ok) r.why = "AUTO-07p computed " + std::to_string(r.points) + " points";
    return r;
  }

 private:
  Family family_;
  TempDir dir_;
};

// --- the tables ----------------------------------------------------------------------------

void Note(std::string *notes, const std::string &what) {
  if (notes->find(what) == std::string::npos) *notes += "    " + what + "\n";
}

std::string Seconds(double s) { return s > 0 ? Fixed(s < 10 ? "%.3f" : "%.1f", s) : "-"; }

// Table 1: the ring, first and cached runs against AUTO-07p.
int RingTable(const Setup &s) {
  const int points = 300;
  std::printf(
      "\n1. The ring, fold curve with flowfold, %d points: CPU seconds of whole processes,\n"
      "   medians of %s alternating runs.  first: an empty cache (the driver, derivgen's program,\n"
      "   every compile); cached: the same run again.  AUTO-07p: gfortran (the equations, linked\n"
      "   with its objects) and its runs (the equilibrium to the fold, the fold curve), ISP=2.\n",
      points, gQuick ? "1" : "3");
  AutoPeer peer(Family::Ring);
  std::string why;
  const bool withAuto = peer.Available(&why);
  if (!withAuto) std::printf("   AUTO-07p: not run (%s)\n", why.c_str());
  std::printf("%4s | %8s %8s | %8s %8s %8s | %7s %7s | %9s %s\n", "n", "first", "cached",
              "AUTO cc", "AUTO run", "AUTO all", "first/", "cached/", "off curve", "cusp");
  std::printf("%4s | %8s %8s | %8s %8s %8s | %7s %7s |\n", "", "", "", "", "", "", "AUTO all",
              "AUTO run");
  int status = 0;
  for (int n : {2, 10, 20, 50}) {
    if (n > gLargest) break;
    const std::string text = FoldText(Family::Ring, n, points);
    std::vector<double> first, cached, autoCompile, autoRun, autoAll;
    FoldCheck check;
    std::string notes;
    const int repeats = gQuick ? 1 : 3;
    for (int r = 0; r < repeats; ++r) {
      TempDir cache("compiled_bench_cache");
      Run a = Driver(s, s.flowfold, text, cache.Path());
      if (!a.ok) {
        Note(&notes, "first run: " + a.why);
        status = 1;
        continue;
      }
      first.push_back(a.cpu);
      if (withAuto) {
        AutoRun x = peer.CompileAndRun(n, points);
        if (x.ok) {
          autoCompile.push_back(x.compile);
          autoAll.push_back(x.compile + x.run);
        } else {
          Note(&notes, "AUTO-07p: " + x.why);
        }
      }
      Run b = Driver(s, s.flowfold, text, cache.Path());
      if (!b.ok) {
        Note(&notes, "cached run: " + b.why);
        status = 1;
        continue;
      }
      cached.push_back(b.cpu);
      FoldCheck c = CheckFold(b.csv, n);
      check.offCurve = std::max(check.offCurve, c.offCurve);
      check.cusp = c.cusp;
      check.cuspText = c.cuspText;
      if (withAuto) {
        AutoRun x = peer.Run(n, points);
        if (x.ok) autoRun.push_back(x.run);
      }
    }
    const double f = Median(first), c = Median(cached), ac = Median(autoCompile),
                 ar = Median(autoRun), aa = Median(autoAll);
    std::printf("%4d | %8s %8s | %8s %8s %8s | %7s %7s | %9.1e %s\n", n, Seconds(f).c_str(),
                Seconds(c).c_str(), Seconds(ac).c_str(), Seconds(ar).c_str(), Seconds(aa).c_str(),
                Ratio(f, aa).c_str(), Ratio(c, ar).c_str(), check.offCurve,
                check.cusp ? check.cuspText.c_str() : ("wrong: " + check.cuspText).c_str());
    if (!check.cusp || check.offCurve > 1e-8) status = 1;
    std::printf("%s", notes.c_str());
    std::fflush(stdout);
  }
  return status;
}

// Table 2: the mean field, dense derivatives.
int MeanFieldTable(const Setup &s) {
  const int points = 300;
  std::printf(
      "\n2. The mean field (every derivative entry nonzero), fold curve with flowfold, %d points:\n"
      "   the first run (CPU and wall seconds, the peak memory of the driver and its compilers,\n"
      "   median of %s), the cached run, and AUTO-07p's compile and run.  'analytic 3' builds the\n"
      "   third derivatives too (the driver's default takes them by differences of the second).\n",
      points, gQuick ? "1" : "3 up to n = 50, 1 above");
  AutoPeer peer(Family::MeanField);
  std::string why;
  const bool withAuto = peer.Available(&why);
  std::printf("%4s %-11s | %8s %8s %8s | %8s | %8s %8s | %9s %s\n", "n", "orders", "first",
              "wall", "peak MB", "cached", "AUTO cc", "AUTO run", "off curve", "cusp");
  int status = 0;
  std::vector<int> sizes = gQuick ? std::vector<int>{10, 50} : std::vector<int>{10, 20, 30, 50, 100};
  for (int n : sizes) {
    if (n > gLargest) break;
    for (bool third : {false, true}) {
      if (third && n != 50) continue;
      const std::string text = FoldText(Family::MeanField, n, points, third ? "analytic 3\n" : "");
      std::vector<double> first, wall, peak, cached;
      FoldCheck check;
      std::string notes;
      const int repeats = gQuick || n > 50 ? 1 : 3;
      for (int r = 0; r < repeats; ++r) {
        TempDir cache("compiled_bench_cache");
        Run a = Driver(s, s.flowfold, text, cache.Path(), 1800);
        if (!a.ok) {
          Note(&notes, "first run: " + a.why);
          status = 1;
          break;
        }
        first.push_back(a.cpu);
        wall.push_back(a.wall);
        peak.push_back(a.maxRssKb / 1024.0);
        Run b = Driver(s, s.flowfold, text, cache.Path());
        if (b.ok) {
          cached.push_back(b.cpu);
          check = CheckFold(b.csv, n);
        }
      }
      AutoRun x;
      if (withAuto && !third) x = peer.CompileAndRun(n, points);
      std::printf("%4d %-11s | %8s %8s %8.0f | %8s | %8s %8s | %9.1e %s\n", n,
                  third ? "analytic 3" : "default", Seconds(Median(first)).c_str(),
                  Seconds(Median(wall)).c_str(), Median(peak), Seconds(Median(cached)).c_str(),
                  x.ok ? Seconds(x.compile).c_str() : "-", x.ok ? Seconds(x.run).c_str() : "-",
                  check.offCurve, check.cusp ? check.cuspText.c_str() : ("wrong: " + check.cuspText).c_str());
      if (!check.cusp || check.offCurve > 1e-8) status = 1;
      std::printf("%s", notes.c_str());
      std::fflush(stdout);
    }
  }
  return status;
}

// Table 3: generalized Hopf points with hopfdegen.
int HopfTable(const Setup &s) {
  const int points = 30;
  const double limit = gQuick ? 120 : 600;
  std::printf(
      "\n3. Generalized Hopf points with hopfdegen, %d points: CPU seconds of the first and the\n"
      "   cached run, and how far the points lie from the closed form, with the orders the driver\n"
      "   builds by default and with 'analytic 4' (stopped after %.0f s; refused at n = 50).\n",
      points, limit);
  std::printf("%4s %-10s | %8s %8s | %9s | %s\n", "n", "orders", "first", "cached", "off curve",
              "derivatives (the run's header)");
  int status = 0;
  for (int n : gQuick ? std::vector<int>{10, 50} : std::vector<int>{10, 20, 50}) {
    if (n > gLargest) break;
    for (bool fourth : {false, true}) {
      const std::string text = HopfText(n, points, fourth ? "analytic 4\n" : "");
      TempDir cache("compiled_bench_cache");
      Run a = Driver(s, s.hopfdegen, text, cache.Path(), limit);
      // At n = 50 'analytic 4' is beyond the bound of generated code: the
      // driver refuses it at once, naming the line.
      if (fourth && n == 50) {
        const std::string line = std::to_string(std::count(text.begin(), text.end(), '\n'));
        const size_t named = a.why.find(".sys:" + line + ": the derivatives of orders 1-4 this line asks for");
        std::printf("%4d %-10s | refused in %.3f s (CPU %.3f s), naming line %s%s\n", n, "analytic 4", a.wall,
                    a.cpu, line.c_str(), named == std::string::npos ? ": NOT REFUSED SO" : "");
        const size_t message = a.why.find("morvhost: ");
        std::printf("     %s\n", a.why.substr(message == std::string::npos ? 0 : message).c_str());
        if (named == std::string::npos || a.wall >= 5) status = 1;
        continue;
      }
      std::string header;
      Run b;
      if (a.ok) {
        b = Driver(s, s.hopfdegen, text, cache.Path(), limit);
        // The header of a table run says how the derivatives are given (a
        // run of 2 points, from the same cache entry).
        TempDir dir("compiled_bench_header");
        WriteFile(dir.Path() + "/system.sys", HopfText(n, 2, fourth ? "analytic 4\n" : ""));
        RunChild(s.installation, {s.morvhost, "run", s.hopfdegen, dir.Path() + "/system.sys"},
                 dir.Path() + "/out.txt", {"XDG_CACHE_HOME=" + cache.Path()}, limit);
        std::istringstream in(ReadFile(dir.Path() + "/out.txt"));
        for (std::string line; std::getline(in, line);)
          if (line.rfind("Derivatives: ", 0) == 0) header = line.substr(13);
      }
      const double off = b.ok ? CheckHopf(b.csv, n) : INFINITY;
      std::printf("%4d %-10s | %8s %8s | %9.1e | %s\n", n, fourth ? "analytic 4" : "default",
                  a.ok ? Seconds(a.cpu).c_str() : a.why.c_str(), b.ok ? Seconds(b.cpu).c_str() : "-",
                  off, header.c_str());
      if (!fourth && (!a.ok || !b.ok || off > 1e-6)) status = 1;
      std::fflush(stdout);
    }
  }
  return status;
}

// Table 4: the driver's start and its cost per point, polynomial.
int StartTable(const Setup &s) {
  std::printf(
      "\n4. The driver's start: `morvhost run` of a 2-point curve, and the dense polynomial system\n"
      "   of flowfold_bench at n = 10 (400 points) per point, against AUTO-07p's whole process\n"
      "   (its fold-curve run), CPU milliseconds, medians of %s alternating runs.\n",
      gQuick ? "3" : "7");
  bench::Auto peer(false);
  std::string why;
  if (!peer.Prepare(&why)) {
    std::printf("   AUTO-07p: not run (%s)\n", why.c_str());
    return 0;
  }
  bench::Driver driver;
  driver.morvhost = s.morvhost;
  driver.module = s.flowfold;
  const int n = 10, points = 400;
  std::vector<double> ours2, auto2, oursN, autoN;
  for (int r = 0; r < (gQuick ? 3 : 7); ++r) {
    bench::DriverResult a = bench::RunDriver(driver, n, bench::SystemFileText(n, false, 2, true, false));
    bench::Auto::Result b = peer.Run(n, 2);
    bench::DriverResult c = bench::RunDriver(driver, n, bench::SystemFileText(n, false, points, true, false));
    bench::Auto::Result d = peer.Run(n, points);
    if (a.ok) ours2.push_back(a.cpu);
    if (b.ok) auto2.push_back(b.cpu);
    if (c.ok) oursN.push_back(c.cpu / c.points);
    if (d.ok) autoN.push_back(d.cpu / d.points);
  }
  const double o2 = 1e3 * Median(ours2), a2 = 1e3 * Median(auto2), on = 1e3 * Median(oursN),
               an = 1e3 * Median(autoN);
  std::printf("%-28s | %8s %8s | %8s %s\n", "", "morvhost", "AUTO-07p", "ours-AUTO", "ratio");
  std::printf("%-28s | %8.1f %8.1f | %8.1f %s   (goal: at most +5 ms)\n", "2-point curve", o2, a2,
              o2 - a2, Ratio(o2, a2).c_str());
  std::printf("%-28s | %8.3f %8.3f | %8.3f %s   (goal: at most 1)\n", "dense n = 10, per point", on,
              an, on - an, Ratio(on, an).c_str());
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  std::string tables = "1234", build = BUILD_DIR;
  Setup s;
  s.morvhost = MORVHOST;
  s.flowfold = FLOWFOLD_MODULE;
  s.hopfdegen = HOPFDEGEN_MODULE;
  for (int k = 1; k < argc; ++k) {
    if (std::strcmp(argv[k], "--quick") == 0) {
      gQuick = true;
    } else if (std::strcmp(argv[k], "--largest") == 0 && k + 1 < argc) {
      gLargest = std::atoi(argv[++k]);
    } else if (std::strcmp(argv[k], "--build") == 0 && k + 1 < argc) {
      build = std::filesystem::absolute(argv[++k]).string();
      s.morvhost = build + "/bin/morvhost";
      s.flowfold = build + "/modules/flowfold.so";
      s.hopfdegen = build + "/modules/hopfdegen.so";
    } else if (std::strspn(argv[k], "1234") == std::strlen(argv[k]) && argv[k][0]) {
      tables = argv[k];
    } else {
      std::fprintf(stderr, "usage: compiled_bench [--quick] [--build DIR] [--largest N] [TABLES of 1234]\n");
      return 2;
    }
  }
  TempDir installDir("compiled_bench_install");
  std::string why;
  s.installation = bench::MakeInstallation(build, installDir.Path(), &why);
  if (s.installation.empty()) {
    std::fprintf(stderr, "compiled_bench: no installation: %s\n", why.c_str());
    return 1;
  }
  std::printf("compiled systems through `morvhost run` of %s, against AUTO-07p (CPU seconds)\n",
              build.c_str());
  int status = 0;
  if (tables.find('1') != std::string::npos) status |= RingTable(s);
  if (tables.find('2') != std::string::npos) status |= MeanFieldTable(s);
  if (tables.find('3') != std::string::npos) status |= HopfTable(s);
  if (tables.find('4') != std::string::npos) status |= StartTable(s);
  return status;
}
