// The dense system of flowfold_bench:
//
//   f_i = -l_i x_i + d_i (a1 + a2 y + y^2),   y = sum_j c_j x_j,
//   l_i = 1 + i/n,  c_j = (1 + 0.3 cos j)/n,  d_i = 1 + 0.2 sin i  (0-based),
//
// so A = -diag(l) + (a2 + 2y) d c^T and the Hessian of every component,
// 2 d_i c c^T, have no zero entry.  Its equilibria have y = D q with
// D = sum_i c_i d_i / l_i and q = a1 + a2 y + y^2; the fold curve is
// a1 = y^2, a2 = 1/D - 2y, x_i = d_i y / (D l_i).  Both programs start at
// the fold point y = 1/2 (AUTO-07p finds it as the limit point of a run in
// a1 and restarts from it), with tolerances 1e-10, first step 0.01 and
// largest step 0.1, analytic first derivatives (flowfold also the
// Hessian), for the same number of points; the medians of interleaved
// repeats (five, three for n = 200).
#include "bench_dense.h"

#include <fcntl.h>
#include <glob.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "polysystem.h"

namespace {

// --- the system, written by hand ----------------------------------------------------

int gN = 0;
std::vector<double> gLambda, gC, gD, gJac, gHess;
long gRhsCalls = 0, gJacCalls = 0, gHessCalls = 0;

void SetDimension(int n) {
  gN = n;
  gLambda.resize(n);
  gC.resize(n);
  gD.resize(n);
  for (int i = 0; i < n; ++i) {
    gLambda[i] = 1.0 + static_cast<double>(i) / n;
    gC[i] = (1.0 + 0.3 * std::cos(static_cast<double>(i))) / n;
    gD[i] = 1.0 + 0.2 * std::sin(static_cast<double>(i));
  }
}

double WeightedSum(const double *x) {
  double y = 0;
  for (int j = 0; j < gN; ++j) y += gC[j] * x[j];
  return y;
}

int DenseRhs(double *x, double *p, double *, double *out) {
  ++gRhsCalls;
  double y = WeightedSum(x), q = p[0] + p[1] * y + y * y;
  for (int i = 0; i < gN; ++i) out[i] = -gLambda[i] * x[i] + gD[i] * q;
  return 0;
}

double *DenseJac(double *x, double *p, double *) {
  ++gJacCalls;
  int width = gN + 2;
  gJac.assign(static_cast<size_t>(gN) * width, 0.0);
  double y = WeightedSum(x), s = p[1] + 2 * y;
  for (int i = 0; i < gN; ++i) {
    double *row = &gJac[static_cast<size_t>(i) * width];
    for (int j = 0; j < gN; ++j) row[j] = gD[i] * s * gC[j];
    row[i] -= gLambda[i];
    row[gN] = gD[i];
    row[gN + 1] = gD[i] * y;
  }
  return gJac.data();
}

double *DenseHess(double *, double *, double *) {
  ++gHessCalls;
  size_t block = MorvDerBlockLength(static_cast<size_t>(gN + 2), 2);
  gHess.assign(block * gN, 0.0);
  for (int i = 0; i < gN; ++i) {
    double *h = &gHess[i * block];
    for (int b = 0; b < gN; ++b) {
      double *row = h + static_cast<size_t>(b) * (b + 1) / 2;
      for (int a = 0; a <= b; ++a) row[a] = 2 * gD[i] * gC[a] * gC[b];
    }
    double *row = h + static_cast<size_t>(gN + 1) * (gN + 2) / 2;  // b = a2
    for (int a = 0; a < gN; ++a) row[a] = gD[i] * gC[a];
  }
  return gHess.data();
}

double FoldScale() {
  double D = 0;
  for (int i = 0; i < gN; ++i) D += gC[i] * gD[i] / gLambda[i];
  return D;
}

// A polynomial system of the same dimensions for the generator's
// bookkeeping; its procedures are replaced by the hand-written ones.
std::unique_ptr<host::PolySystem> Twin(int n) {
  std::vector<std::string> states, names;
  for (int i = 0; i < n; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "x%d", i);
    states.push_back(name);
  }
  std::vector<std::string> params = {"a1", "a2"};
  names = states;
  names.insert(names.end(), params.begin(), params.end());
  std::vector<host::Polynomial> rhs;
  for (int i = 0; i < n; ++i) {
    host::Polynomial f;
    std::string error;
    host::ParsePolynomial(states[i], names, &f, &error);
    rhs.push_back(f);
  }
  return std::make_unique<host::PolySystem>(states, params, rhs);
}

struct Ours {
  int points = 0;
  double seconds = 0, lastA1 = 0;
  long rhs = 0, jac = 0, hess = 0;
  bool finished = false;
};

Ours RunFlowfold(const host::CurveType &type, const host::CurveExports &exports, int n,
                 bool tests, int points) {
  SetDimension(n);
  auto twin = Twin(n);
  double D = FoldScale(), y0 = 0.5;
  host::Problem problem;
  problem.system = twin.get();
  problem.derivatives = host::Derivatives::None;
  problem.x.resize(n);
  for (int i = 0; i < n; ++i) problem.x[i] = gD[i] * y0 / (D * gLambda[i]);
  problem.p = {y0 * y0, 1 / D - 2 * y0};
  problem.freeParams = {0, 1};
  uint8_t flag = tests ? 1 : 0;
  problem.testFlags = {flag, flag, flag};
  problem.adjustRecord = [](StagenData *rec) {
    rec->rhsProc = DenseRhs;
    rec->jacProc = DenseJac;
    rec->hessProc = DenseHess;
    rec->d3Proc = nullptr;
    rec->d4Proc = nullptr;
  };
  host::GeneratorSettings set;
  set.step = 0.01;
  set.maxStep = 0.1;
  set.newtonTol = 1e-10;
  set.maxPoints = points;
  set.computeEig = false;
  host::Generator gen(type, exports);
  gRhsCalls = gJacCalls = gHessCalls = 0;
  auto begin = std::chrono::steady_clock::now();
  host::RunResult run = gen.Run(problem, set);
  auto end = std::chrono::steady_clock::now();
  Ours f;
  f.points = static_cast<int>(run.points.size());
  f.seconds = std::chrono::duration<double>(end - begin).count();
  f.rhs = gRhsCalls;
  f.jac = gJacCalls;
  f.hess = gHessCalls;
  f.finished = run.status == host::RunResult::Finished;
  if (!run.points.empty()) f.lastA1 = run.points.back()[n];
  return f;
}

// --- AUTO-07p, driven from its Debian package's files --------------------------------

const char kAutoDir[] = "/usr/lib/auto-07p";

// The same system for AUTO-07p (1-based indices), started near the fold on
// the equilibrium branch of a1 at y = 0.6 with a2 = 1/D - 1.
const char kAutoEquations[] = R"(MODULE dense_data
  IMPLICIT NONE
CONTAINS
  DOUBLE PRECISION FUNCTION LAM(I, N)
    INTEGER, INTENT(IN) :: I, N
    LAM = 1.0D0 + DBLE(I - 1) / DBLE(N)
  END FUNCTION LAM
  DOUBLE PRECISION FUNCTION CC(J, N)
    INTEGER, INTENT(IN) :: J, N
    CC = (1.0D0 + 0.3D0 * COS(DBLE(J - 1))) / DBLE(N)
  END FUNCTION CC
  DOUBLE PRECISION FUNCTION DD(I)
    INTEGER, INTENT(IN) :: I
    DD = 1.0D0 + 0.2D0 * SIN(DBLE(I - 1))
  END FUNCTION DD
END MODULE dense_data

SUBROUTINE FUNC(NDIM,U,ICP,PAR,IJAC,F,DFDU,DFDP)
  USE dense_data
  IMPLICIT NONE
  INTEGER, INTENT(IN) :: NDIM, ICP(*), IJAC
  DOUBLE PRECISION, INTENT(IN) :: U(NDIM), PAR(*)
  DOUBLE PRECISION, INTENT(OUT) :: F(NDIM)
  DOUBLE PRECISION, INTENT(INOUT) :: DFDU(NDIM,NDIM), DFDP(NDIM,*)
  INTEGER I, J
  DOUBLE PRECISION Y, Q, S
  Y = 0.0D0
  DO J = 1, NDIM
    Y = Y + CC(J, NDIM) * U(J)
  END DO
  Q = PAR(1) + PAR(2) * Y + Y * Y
  DO I = 1, NDIM
    F(I) = -LAM(I, NDIM) * U(I) + DD(I) * Q
  END DO
  IF (IJAC .EQ. 0) RETURN
  S = PAR(2) + 2.0D0 * Y
  DO J = 1, NDIM
    DO I = 1, NDIM
      DFDU(I, J) = DD(I) * S * CC(J, NDIM)
    END DO
    DFDU(J, J) = DFDU(J, J) - LAM(J, NDIM)
  END DO
  IF (IJAC .EQ. 1) RETURN
  DO I = 1, NDIM
    DFDP(I, 1) = DD(I)
    DFDP(I, 2) = DD(I) * Y
  END DO
END SUBROUTINE FUNC

SUBROUTINE STPNT(NDIM,U,PAR,T)
  USE dense_data
  IMPLICIT NONE
  INTEGER, INTENT(IN) :: NDIM
  DOUBLE PRECISION, INTENT(INOUT) :: U(NDIM), PAR(*)
  DOUBLE PRECISION, INTENT(IN) :: T
  INTEGER I
  DOUBLE PRECISION D, Y0, Y
  D = 0.0D0
  DO I = 1, NDIM
    D = D + CC(I, NDIM) * DD(I) / LAM(I, NDIM)
  END DO
  Y0 = 0.5D0
  Y = Y0 + 0.1D0
  PAR(2) = 1.0D0 / D - 2.0D0 * Y0
  PAR(1) = Y0 * Y0 - 0.01D0
  DO I = 1, NDIM
    U(I) = DD(I) * Y / (D * LAM(I, NDIM))
  END DO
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

// Runs args in dir with stdout (and stderr) to outFile; the exit status, or
// -1 when it could not be started.
int RunIn(const std::string &dir, const std::vector<std::string> &args, const std::string &outFile) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    int fd = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) _exit(127);
    dup2(fd, 1);
    dup2(fd, 2);
    close(fd);
    setenv("OMP_NUM_THREADS", "1", 1);
    std::vector<char *> argv;
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool WriteFile(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

class Auto {
 public:
  ~Auto() {
    if (dir_.empty()) return;
    for (const char *name : {"dense.f90", "dense.mod", "dense_data.mod", "dense.exe", "fort.2",
                             "fort.3", "fort.7", "fort.8", "fort.9", "out.txt", "compile.txt"})
      unlink((dir_ + "/" + name).c_str());
    rmdir(dir_.c_str());
  }

  // Compiles the equations against the package's objects; false with why.
  bool Prepare(std::string *why) {
    struct stat st;
    if (stat((std::string(kAutoDir) + "/lib/main.o").c_str(), &st) != 0) {
      *why = "auto-07p is not installed";
      return false;
    }
    char pattern[] = "/tmp/flowfold_bench_autoXXXXXX";
    if (!mkdtemp(pattern)) {
      *why = "no temporary directory";
      return false;
    }
    dir_ = pattern;
    if (!WriteFile(dir_ + "/dense.f90", kAutoEquations)) {
      *why = "cannot write the equations";
      return false;
    }
    std::vector<std::string> args = {"gfortran", "-O2", "-fopenmp", "dense.f90"};
    glob_t objects;
    if (glob((std::string(kAutoDir) + "/lib/*.o").c_str(), 0, nullptr, &objects) != 0) {
      *why = "no objects in " + std::string(kAutoDir) + "/lib";
      return false;
    }
    for (size_t k = 0; k < objects.gl_pathc; ++k) args.push_back(objects.gl_pathv[k]);
    globfree(&objects);
    args.insert(args.end(), {"-o", "dense.exe"});
    if (RunIn(dir_, args, dir_ + "/compile.txt") != 0) {
      *why = "gfortran could not build the equations: " + ReadFile(dir_ + "/compile.txt");
      return false;
    }
    return true;
  }

  struct Result {
    bool ok = false;
    std::string why;
    int points = 0;
    double seconds = 0, lastA1 = 0;
  };

  // The equilibrium run to the limit point, then the fold curve from it.
  Result Run(int n, int points) {
    Result r;
    std::string common =
        "NTST= 1, NCOL= 1, IAD = 0, IPLT= 0, NBC= 0, NINT= 0\n"
        "NPR= 100000, MXBF= 0, IID = 0, ITMX= 8, ITNW= 7, NWTN= 3, JAC= 1\n"
        "EPSL= 1e-10, EPSU = 1e-10, EPSS = 1e-6\n"
        "DSMIN= 1e-6, DSMAX= 0.1, IADS= 1\n"
        "NPAR = 2, THL = {}, THU = {}\n"
        "UZSTOP = {}\n";
    char head[160];
    std::snprintf(head, sizeof head,
                  "NDIM= %d, IPS = 1, IRS = 0, ILP = 1\nICP = [1]\nISP = 1, ISW = 1, NMX= 200\n"
                  "DS = 0.01\nSTOP = ['LP1']\n",
                  n);
    std::string first = head + common;
    unlink((dir_ + "/fort.3").c_str());
    if (!WriteFile(dir_ + "/fort.2", first) ||
        RunIn(dir_, {"./dense.exe"}, dir_ + "/out.txt") != 0) {
      r.why = "the equilibrium run failed";
      return r;
    }
    int label = LimitPointLabel(ReadFile(dir_ + "/fort.7"));
    if (label <= 0) {
      r.why = "no limit point on the equilibrium branch";
      return r;
    }
    if (rename((dir_ + "/fort.8").c_str(), (dir_ + "/fort.3").c_str()) != 0) {
      r.why = "no solution file";
      return r;
    }
    std::snprintf(head, sizeof head,
                  "NDIM= %d, IPS = 1, IRS = %d, ILP = 1\nICP = [1, 2]\n"
                  "ISP = 2, ISW = 2, NMX= %d\nDS = 0.01\n",
                  n, label, points);
    std::string second = head + common;
    if (!WriteFile(dir_ + "/fort.2", second) ||
        RunIn(dir_, {"./dense.exe"}, dir_ + "/out.txt") != 0) {
      r.why = "the fold-curve run failed";
      return r;
    }
    std::string out = ReadFile(dir_ + "/out.txt");
    size_t at = out.find("Total Time");
    if (at == std::string::npos ||
        std::sscanf(out.c_str() + at + 10, "%lf", &r.seconds) != 1) {
      r.why = "no time in AUTO-07p's output";
      return r;
    }
    LastPoint(ReadFile(dir_ + "/fort.7"), &r.points, &r.lastA1);
    r.ok = r.points > 0;
    if (!r.ok) r.why = "no points on the fold curve";
    return r;
  }

 private:
  // Rows of the bifurcation file: BR PT TY LAB PAR(1) ...; TY 2 is a limit
  // point.
  static int LimitPointLabel(const std::string &b) {
    std::istringstream in(b);
    std::string line;
    while (std::getline(in, line)) {
      int br = 0, pt = 0, ty = 0, lab = 0;
      if (std::sscanf(line.c_str(), "%d %d %d %d", &br, &pt, &ty, &lab) == 4 && br != 0 &&
          ty == 2)
        return lab;
    }
    return 0;
  }
  static void LastPoint(const std::string &b, int *points, double *a1) {
    std::istringstream in(b);
    std::string line;
    while (std::getline(in, line)) {
      int br = 0, pt = 0, ty = 0, lab = 0;
      double par = 0;
      char field[64];
      if (std::sscanf(line.c_str(), "%d %d %d %d %63s", &br, &pt, &ty, &lab, field) == 5 &&
          br != 0) {
        // Fortran writes 2.5000000000E-001: strtod reads it.
        par = std::strtod(field, nullptr);
        *points = std::abs(pt);
        *a1 = par;
      }
    }
  }

  std::string dir_;
};

// The figures measured by the issue that asked for this table (another
// machine), printed where AUTO-07p cannot be run here.
void PrintReference() {
  std::printf(
      "reference figures measured elsewhere (AUTO-07p us/point): n = 2-3: 48-57, 10: 99, "
      "50: 2,626, 100: 19,923, 200: 181,000\n");
}

}  // namespace

int RunDenseBench(const host::CurveType &type, const host::CurveExports &exports) {
  std::printf(
      "fold curve of the dense n-dimensional system (every Jacobian and Hessian entry nonzero),\n"
      "analytic derivatives, tolerances 1e-10, steps 0.01 / 0.1 max\n");
  Auto peer;
  std::string why;
  bool withAuto = peer.Prepare(&why);
  if (!withAuto) {
    std::printf("AUTO-07p: not run (%s)\n", why.c_str());
    PrintReference();
  }
  std::printf("%4s %6s | %-33s | %-33s | %-22s | %-15s\n", "", "",
              "flowfold, all three tests", "flowfold, tests off", "AUTO-07p", "flowfold/AUTO");
  std::printf("%4s %6s | %9s %7s %7s %7s | %9s %7s %7s %7s | %10s %11s | %7s %7s\n", "n",
              "points", "us/point", "rhs/pt", "jac/pt", "hess/pt", "us/point", "rhs/pt", "jac/pt",
              "hess/pt", "us/point", "a1 reached", "tests", "off");
  int status = 0;
  RunFlowfold(type, exports, 3, true, 20);  // warm-up: first calls, page faults
  auto per = [](double seconds, int count) { return count > 0 ? 1e6 * seconds / count : 0.0; };
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  for (int n : {2, 3, 10, 50, 100, 200}) {
    int points = n >= 200 ? 20 : n >= 100 ? 40 : 100;
    int repeats = n >= 200 ? 3 : 5;
    // Interleaved repeats; the medians of the times per point.
    std::vector<double> onUs, offUs, autoUs;
    Ours on, off;
    Auto::Result a;
    for (int r = 0; r < repeats; ++r) {
      on = RunFlowfold(type, exports, n, true, points);
      off = RunFlowfold(type, exports, n, false, points);
      if (!on.finished || !off.finished) status = 1;
      onUs.push_back(per(on.seconds, on.points));
      offUs.push_back(per(off.seconds, off.points));
      if (withAuto) {
        a = peer.Run(n, points);
        if (a.ok) autoUs.push_back(per(a.seconds, a.points));
      }
    }
    double onMedian = median(onUs), offMedian = median(offUs);
    std::printf("%4d %6d | %9.1f %7.1f %7.2f %7.2f | %9.1f %7.1f %7.2f %7.2f |", n, on.points,
                onMedian, double(on.rhs) / on.points, double(on.jac) / on.points,
                double(on.hess) / on.points, offMedian, double(off.rhs) / off.points,
                double(off.jac) / off.points, double(off.hess) / off.points);
    if (withAuto && !autoUs.empty()) {
      double autoMedian = median(autoUs);
      std::printf(" %10.1f %11.4g | %7.2f %7.2f\n", autoMedian, a.lastA1, onMedian / autoMedian,
                  offMedian / autoMedian);
      std::printf("%4s %6s   (flowfold reached a1 = %.4g with the tests, AUTO-07p %d points)\n",
                  "", "", on.lastA1, a.points);
    } else if (withAuto) {
      std::printf(" AUTO-07p: %s\n", a.why.c_str());
    } else {
      std::printf(" %10s %11s | %7s %7s\n", "-", "-", "-", "-");
    }
    if (!on.finished || !off.finished) std::printf("     (flowfold stopped early)\n");
    std::fflush(stdout);
  }
  return status;
}
