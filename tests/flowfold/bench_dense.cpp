// The dense system of flowfold_bench and mapfold_bench, its system file,
// AUTO-07p and the driver as child processes, and the table that sets them
// side by side (see bench_dense.h).
//
// Every run starts at the fold point y = 1/2 (AUTO-07p finds it as the limit
// point of a run in a1 and restarts from it), with tolerances 1e-10, first
// step 0.01 and largest step 0.1, analytic derivatives, for the same number
// of points.  Each figure is the median of interleaved repeats, so a busy
// machine slows every peer alike.  Times are CPU seconds (AUTO-07p's own
// "Total Time" is wall-clock time, which a busy machine inflates): the
// hand-written path's of this process around the generator, the driver's
// and AUTO-07p's of their whole processes (start, reading, computing,
// writing: what a user waits for); and AUTO-07p's points alone, its CPU
// time less that of the same run with two points, which the hand-written
// path is measured against.
#include "bench_dense.h"

#include <fcntl.h>
#include <signal.h>
#include <glob.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "derivarrays.h"
#include "formats/polysystem.h"

namespace bench {
namespace {

int gN = 0;
// gLambda, gC and gD hold λ_i, c_i and d_i of g_i(x) = -λ_i x_i + d_i (a1 + a2 y + y²) with y = Σ
// c_j x_j. gJac and gHess are reused output buffers, so each Jacobian or Hessian call overwrites
// the array the previous call returned.
std::vector<double> gLambda, gC, gD, gJac, gHess;
double gScale = 0;  // D = sum c_i d_i / l_i
// Counts of right-hand-side, Jacobian and Hessian calls, reset by the caller around a run; the
// map's right-hand side is counted through DenseRhs.
CallCounts gCalls;

// Returns y = Σ c_j x_j, the one sum that couples every state to every component.
double WeightedSum(const double *x) {
  double y = 0;
  for (int j = 0; j < gN; ++j) y += gC[j] * x[j];
  return y;
}

// Jacobian of g (scaled by s) plus `shift` on the diagonal.
double *FillJac(const double *x, const double *p, double s, double shift) {
  // Row-major, one row per component: columns 0..gN-1 hold ∂g_i/∂x_j, column gN holds ∂g_i/∂a1 =
  // d_i and column gN+1 holds ∂g_i/∂a2 = d_i y.
  int width = gN + 2;
  gJac.assign(static_cast<size_t>(gN) * width, 0.0);
  // slope is dq/dy = a2 + 2y, so ∂g_i/∂x_j = d_i (a2 + 2y) c_j - λ_i δ_ij; with s = 0.5 and shift
  // = 1 the result is the map's I + J/2.
  double y = WeightedSum(x), slope = p[1] + 2 * y;
  for (int i = 0; i < gN; ++i) {
    double *row = &gJac[static_cast<size_t>(i) * width];
    for (int j = 0; j < gN; ++j) row[j] = s * gD[i] * slope * gC[j];
    // The diagonal term is added after the dense row is written, so it adds to the coupling term
    // instead of replacing it.
    row[i] += shift - s * gLambda[i];
    row[gN] = s * gD[i];
    row[gN + 1] = s * gD[i] * y;
  }
  return gJac.data();
}

// Packed second derivatives of g, scaled by s.
double *FillHess(double s) {
  // One packed block per component, sized by MorvDerBlockLength for gN + 2 variables at order 2;
  // inside a block the entries for variable b start at b(b+1)/2 and hold a = 0..b.
  size_t block = MorvDerBlockLength(static_cast<size_t>(gN + 2), 2);
  gHess.assign(block * gN, 0.0);
  for (int i = 0; i < gN; ++i) {
    double *h = &gHess[i * block];
    for (int b = 0; b < gN; ++b) {
      double *row = h + static_cast<size_t>(b) * (b + 1) / 2;
      // ∂²g_i/∂x_a∂x_b = 2 d_i c_a c_b comes from the y² term; the a1 row and the a2-a2 entry stay
      // zero.
      for (int a = 0; a <= b; ++a) row[a] = s * 2 * gD[i] * gC[a] * gC[b];
    }
    double *row = h + static_cast<size_t>(gN + 1) * (gN + 2) / 2;  // b = a2
    // The only nonzero parameter entries are the mixed ones, ∂²g_i/∂x_a∂a2 = d_i c_a, from the a2
    // y term.
    for (int a = 0; a < gN; ++a) row[a] = s * gD[i] * gC[a];
  }
  return gHess.data();
}

}  // namespace

// Fills the coefficients and D for n states. SystemFileText, RunDriver and RunHandWritten call it
// first, because the globals belong to whichever n was set last. For n = 2: λ = (1, 1.5), c_0 =
// 1.3/2 = 0.65 and d_0 = 1, so the first term of D is 0.65.
void SetDimension(int n) {
  gN = n;
  gLambda.resize(n);
  gC.resize(n);
  gD.resize(n);
  gScale = 0;
  for (int i = 0; i < n; ++i) {
    gLambda[i] = 1.0 + static_cast<double>(i) / n;
    gC[i] = (1.0 + 0.3 * std::cos(static_cast<double>(i))) / n;
    gD[i] = 1.0 + 0.2 * std::sin(static_cast<double>(i));
    gScale += gC[i] * gD[i] / gLambda[i];
  }
}

CallCounts &Calls() { return gCalls; }

// The third argument is unused; the signature is the one the generator's record takes for rhsProc.
int DenseRhs(double *x, double *p, double *, double *out) {
  ++gCalls.rhs;
  // q = a1 + a2 y + y² is shared by all components, so one evaluation costs O(n) and not O(n²).
  double y = WeightedSum(x), q = p[0] + p[1] * y + y * y;
  for (int i = 0; i < gN; ++i) out[i] = -gLambda[i] * x[i] + gD[i] * q;
  return 0;
}

double *DenseJac(double *x, double *p, double *) {
  ++gCalls.jac;
  return FillJac(x, p, 1.0, 0.0);
}

double *DenseHess(double *, double *, double *) {
  ++gCalls.hess;
  return FillHess(1.0);
}

// Computes g into out, then adds x and halves g, giving x + g(x)/2. Its fixed points are the
// flow's equilibria, so FoldPoint and OffCurve serve both.
int DenseMapRhs(double *x, double *p, double *t, double *out) {
  DenseRhs(x, p, t, out);
  for (int i = 0; i < gN; ++i) out[i] = x[i] + 0.5 * out[i];
  return 0;
}

double *DenseMapJac(double *x, double *p, double *) {
  ++gCalls.jac;
  return FillJac(x, p, 0.5, 1.0);
}

double *DenseMapHess(double *, double *, double *) {
  ++gCalls.hess;
  return FillHess(0.5);
}

// Equilibria satisfy x_i = d_i q/λ_i, hence y = D q. The fold condition D (a2 + 2y) = 1 gives a2 =
// 1/D - 2y, and then y = D q gives a1 = y². At y = 1/2 the start is a1 = 0.25 and a2 = 1/D - 1.
void FoldPoint(double y, std::vector<double> *x, double *a1, double *a2) {
  x->resize(gN);
  for (int i = 0; i < gN; ++i) (*x)[i] = gD[i] * y / (gScale * gLambda[i]);
  *a1 = y * y;
  *a2 = 1 / gScale - 2 * y;
}

// Max-norm distance of a point (states x, parameters a1 and a2) from the analytic fold curve,
// parametrised by the point's own y; an exact fold point gives 0.
double OffCurve(const double *x, double a1, double a2) {
  double y = WeightedSum(x);
  double off = std::max(std::fabs(a1 - y * y), std::fabs(a2 - (1 / gScale - 2 * y)));
  for (int i = 0; i < gN; ++i)
    off = std::max(off, std::fabs(x[i] - gD[i] * y / (gScale * gLambda[i])));
  return off;
}

namespace {

// %.17g prints enough digits for a double to read back as the same value, so the system file
// carries exactly the coefficients the hand-written procedures use.
std::string Number(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

}  // namespace

// One flag per test function, three for flows and four for maps; with tests off every flag is 0.
std::vector<uint8_t> TestFlags(bool map, bool tests) {
  if (!tests) return std::vector<uint8_t>(map ? 4 : 3, 0);
  // The maps' multiplier-pair test factorises a matrix of order n(n-1)/2.
  return map ? std::vector<uint8_t>{1, 1, 0, 1} : std::vector<uint8_t>{1, 1, 1};
}

// The sum y is written out in full twice in every rhs, so the text grows as n². For the map each
// rhs reads x_i = x_i + 0.5*(g_i). The start line is the fold point at y = 1/2, the same one
// RunHandWritten starts from.
std::string SystemFileText(int n, bool map, int points, bool tests, bool compiled) {
  SetDimension(n);
  std::string y = "(";
  for (int j = 0; j < n; ++j) {
    if (j > 0) y += " + ";
    y += Number(gC[j]) + "*x" + std::to_string(j);
  }
  y += ")";
  std::string text = "# The dense system of " + std::to_string(n) + " states (bench_dense.h)\n";
  if (compiled) text += "compile yes\n";
  if (map) text += "map\niterate 1\n";
  text += "state";
  for (int i = 0; i < n; ++i) text += " x" + std::to_string(i);
  text += "\nparam a1 a2\n";
  for (int i = 0; i < n; ++i) {
    std::string xi = "x" + std::to_string(i);
    std::string g = "-" + Number(gLambda[i]) + "*" + xi + " + " + Number(gD[i]) + "*(a1 + a2*" +
                    y + " + " + y + "^2)";
    text += "rhs " + xi + " = " + (map ? xi + " + 0.5*(" + g + ")" : g) + "\n";
  }
  std::vector<double> x;
  double a1 = 0, a2 = 0;
  FoldPoint(0.5, &x, &a1, &a2);
  text += "start";
  for (int i = 0; i < n; ++i) text += " x" + std::to_string(i) + "=" + Number(x[i]);
  text += " a1=" + Number(a1) + " a2=" + Number(a2) + "\n";
  text += "free a1 a2\nstep 0.01\nmaxstep 0.1\npoints " + std::to_string(points) +
          "\nderivatives all\n";
  text += "tests";
  for (uint8_t flag : TestFlags(map, tests)) text += flag ? " 1" : " 0";
  text += "\n";
  return text;
}

// --- processes -----------------------------------------------------------------------

ChildRun RunChild(const std::string &dir, const std::vector<std::string> &args,
                  const std::string &outFile, const std::vector<std::string> &env,
                  double timeoutSeconds) {
  ChildRun r;
  auto begin = std::chrono::steady_clock::now();
  pid_t pid = fork();
  // When fork fails, the ChildRun is returned as constructed.
  if (pid < 0) return r;
  // In the child, any failure before exec ends it with status 127, which the caller sees as a
  // nonzero status.
  if (pid == 0) {
    setpgid(0, 0);  // its own group, so that a timeout ends what it started too
    if (chdir(dir.c_str()) != 0) _exit(127);
    int fd = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) _exit(127);
    // stdout and stderr both go to outFile, so error messages land in the file the caller reads
    // for results (the driver's CSV or AUTO-07p's log).
    dup2(fd, 1);
    dup2(fd, 2);
    close(fd);
    // Pins OpenMP to one thread in the child; the AUTO-07p build links with -fopenmp.
    setenv("OMP_NUM_THREADS", "1", 1);
    // Each entry is "NAME=value"; they are applied after OMP_NUM_THREADS, so an entry could
    // override it.
    for (const std::string &e : env) putenv(const_cast<char *>(e.c_str()));
    std::vector<char *> argv;
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  for (;;) {
    // With a timeout the loop polls every 20 ms with WNOHANG (wait4 returns 0 while the child
    // runs); without one, it blocks until the child exits.
    pid_t done = wait4(pid, &status, timeoutSeconds > 0 ? WNOHANG : 0, &usage);
    if (done == pid) break;
    if (done < 0) return r;
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // Past the limit the whole process group is killed (negative pid), then reaped, so its usage
    // is still collected.
    if (elapsed > timeoutSeconds) {
      kill(-pid, SIGKILL);
      wait4(pid, &status, 0, &usage);
      r.timedOut = true;
      break;
    }
    usleep(20000);
  }
  // Wall time runs from before fork to reaping, so with a timeout it can exceed the child's life
  // by up to one 20 ms poll.
  r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  // User plus system CPU of the child, from the rusage that wait4 filled.
  r.cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
          1e-6 * (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  r.maxRssKb = usage.ru_maxrss;
  // A child ended by a signal, including the timeout kill, reports -1.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// A file that cannot be opened yields empty text.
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

// mkdtemp replaces XXXXXX with a unique suffix and creates the directory; on failure path_ stays
// empty.
TempDir::TempDir(const char *stem) {
  std::string pattern = std::string("/tmp/") + stem + "XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data())) path_ = buffer.data();
}

// Removes the directory and everything written in it, ignoring errors.
TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// CPU time of all threads of this process, read before and after the generator runs in this same
// process.
double ProcessCpuSeconds() {
  struct timespec t {};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + 1e-9 * t.tv_nsec;
}

// Sorts a copy. For an even count it returns the upper middle element, so {1, 2, 3, 4} gives 3; an
// empty vector gives 0, which the table prints as "-".
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// --- AUTO-07p ------------------------------------------------------------------------

namespace {

// Prepare looks for AUTO-07p's prebuilt library objects under this directory.
const char kAutoDir[] = "/usr/lib/auto-07p";

// The system for AUTO-07p (1-based indices), started near the fold on the
// branch of a1 at y = 0.6 with a2 = 1/D - 1.  MAPSTEP is 0 for the flow
// (F = g) and 1 for the map (F = x + g/2).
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
  DOUBLE PRECISION Y, Q, S, W
  W = 1.0D0
  IF (MAPSTEP .EQ. 1) W = 0.5D0
  Y = 0.0D0
  DO J = 1, NDIM
    Y = Y + CC(J, NDIM) * U(J)
  END DO
  Q = PAR(1) + PAR(2) * Y + Y * Y
  DO I = 1, NDIM
    F(I) = W * (-LAM(I, NDIM) * U(I) + DD(I) * Q)
    IF (MAPSTEP .EQ. 1) F(I) = F(I) + U(I)
  END DO
  IF (IJAC .EQ. 0) RETURN
  S = PAR(2) + 2.0D0 * Y
  DO J = 1, NDIM
    DO I = 1, NDIM
      DFDU(I, J) = W * DD(I) * S * CC(J, NDIM)
    END DO
    DFDU(J, J) = DFDU(J, J) - W * LAM(J, NDIM)
    IF (MAPSTEP .EQ. 1) DFDU(J, J) = DFDU(J, J) + 1.0D0
  END DO
  IF (IJAC .EQ. 1) RETURN
  DO I = 1, NDIM
    DFDP(I, 1) = W * DD(I)
    DFDP(I, 2) = W * DD(I) * Y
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

// Rows of the bifurcation file: BR PT TY LAB PAR(1) ...; TY 2 is a limit
// point (of equilibria and of fixed points alike).
int LimitPointLabel(const std::string &b) {
  // Scans the rows in order and returns the label of the first limit point. Rows with BR 0 and
  // lines that do not start with four integers are skipped; 0 means none was found, which Run
  // treats as a failure.
  std::istringstream in(b);
  std::string line;
  while (std::getline(in, line)) {
    int br = 0, pt = 0, ty = 0, lab = 0;
    if (std::sscanf(line.c_str(), "%d %d %d %d", &br, &pt, &ty, &lab) == 4 && br != 0 && ty == 2)
      return lab;
  }
  return 0;
}

// Keeps the last data row: its |PT| becomes the point count and its fifth field, PAR(1), becomes
// the last a1. With no data rows, neither output is written.
void LastPoint(const std::string &b, int *points, double *a1) {
  std::istringstream in(b);
  std::string line;
  while (std::getline(in, line)) {
    int br = 0, pt = 0, ty = 0, lab = 0;
    char field[64];
    if (std::sscanf(line.c_str(), "%d %d %d %d %63s", &br, &pt, &ty, &lab, field) == 5 &&
        br != 0) {
      *points = std::abs(pt);
      *a1 = std::strtod(field, nullptr);  // Fortran's 2.5000000000E-001 too
    }
  }
}

}  // namespace

// Builds dense.exe in the temporary directory: the equations with MAPSTEP filled in, compiled by
// gfortran and linked with every object in AUTO-07p's lib directory. Run needs this executable,
// and the table runs AUTO-07p only when this returns true.
bool Auto::Prepare(std::string *why) {
  struct stat st;
  if (stat((std::string(kAutoDir) + "/lib/main.o").c_str(), &st) != 0) {
    *why = "auto-07p is not installed";
    return false;
  }
  if (!dir_.Ok()) {
    *why = "no temporary directory";
    return false;
  }
  std::string equations = kAutoEquations;
  std::string mapstep = map_ ? "1" : "0";
  // Textual substitution: every MAPSTEP becomes 0 or 1 before compiling, so one Auto object is
  // built for either the flow or the map.
  for (size_t at = 0; (at = equations.find("MAPSTEP", at)) != std::string::npos;)
    equations.replace(at, 7, mapstep);
  if (!WriteFile(dir_.Path() + "/dense.f90", equations)) {
    *why = "cannot write the equations";
    return false;
  }
  std::vector<std::string> args = {"gfortran", "-O2", "-fopenmp", "dense.f90"};
  glob_t objects;
  // glob returns nonzero when nothing matches, so an empty lib directory is reported here and not
  // by the link.
  if (glob((std::string(kAutoDir) + "/lib/*.o").c_str(), 0, nullptr, &objects) != 0) {
    *why = "no objects in " + std::string(kAutoDir) + "/lib";
    return false;
  }
  for (size_t k = 0; k < objects.gl_pathc; ++k) args.push_back(objects.gl_pathv[k]);
  globfree(&objects);
  args.insert(args.end(), {"-o", "dense.exe"});
  if (RunChild(dir_.Path(), args, dir_.Path() + "/compile.txt").status != 0) {
    *why = "gfortran could not build the equations: " + ReadFile(dir_.Path() + "/compile.txt");
    return false;
  }
  return true;
}

// Two runs driven by fort.2. The first continues equilibria in PAR(1) from STPNT up to the first
// limit point. The second restarts from that label and continues the fold in PAR(1) and PAR(2) for
// `points` steps. Only the second run's CPU time and Total Time are returned.
Auto::Result Auto::Run(int n, int points) {
  Result r;
  const std::string &dir = dir_.Path();
  std::string common =
      "NTST= 1, NCOL= 1, IAD = 0, IPLT= 0, NBC= 0, NINT= 0\n"
      "NPR= 100000, MXBF= 0, IID = 0, ITMX= 8, ITNW= 7, NWTN= 3, JAC= 1\n"
      "EPSL= 1e-10, EPSU = 1e-10, EPSS = 1e-6\n"
      "DSMIN= 1e-6, DSMAX= 0.1, IADS= 1\n"
      "NPAR = 2, THL = {}, THU = {}\n"
      "UZSTOP = {}\n";
  // AUTO-07p's problem type: 1 for equilibria of a flow, -1 for fixed points of a map.
  int ips = map_ ? -1 : 1;
  char head[200];
  std::snprintf(head, sizeof head,
                "NDIM= %d, IPS = %d, IRS = 0, ILP = 1\nICP = [1]\nISP = 1, ISW = 1, NMX= 200\n"
                "DS = 0.01\nSTOP = ['LP1']\n",
                n, ips);
  // Removes the solution file left by an earlier call; the first run starts from STPNT (IRS = 0).
  unlink((dir + "/fort.3").c_str());
  if (!WriteFile(dir + "/fort.2", head + common) ||
      RunChild(dir, {"./dense.exe"}, dir + "/out.txt").status != 0) {
    r.why = "the equilibrium run failed";
    return r;
  }
  // The label of the limit point in fort.7 becomes IRS of the second run.
  int label = LimitPointLabel(ReadFile(dir + "/fort.7"));
  if (label <= 0) {
    r.why = "no limit point on the first branch";
    return r;
  }
  // The first run's solution file fort.8 becomes fort.3, from which the second run restarts at IRS
  // = label.
  if (rename((dir + "/fort.8").c_str(), (dir + "/fort.3").c_str()) != 0) {
    r.why = "no solution file";
    return r;
  }
  // ISW = 2 from a limit point continues the fold in both parameters of ICP. NMX caps the run at
  // `points` steps, for example 2 for the base run.
  std::snprintf(head, sizeof head,
                "NDIM= %d, IPS = %d, IRS = %d, ILP = 1\nICP = [1, 2]\n"
                "ISP = 2, ISW = 2, NMX= %d\nDS = 0.01\n",
                n, ips, label, points);
  ChildRun run;
  if (!WriteFile(dir + "/fort.2", head + common) ||
      (run = RunChild(dir, {"./dense.exe"}, dir + "/out.txt")).status != 0) {
    r.why = "the fold-curve run failed";
    return r;
  }
  r.cpu = run.cpu;
  std::string out = ReadFile(dir + "/out.txt");
  size_t at = out.find("Total Time");
  // The number follows the 10 characters of "Total Time"; it is wall-clock time and is kept in
  // ownSeconds, apart from cpu.
  if (at == std::string::npos || std::sscanf(out.c_str() + at + 10, "%lf", &r.ownSeconds) != 1) {
    r.why = "no time in AUTO-07p's output";
    return r;
  }
  // The second run rewrote fort.7, so its last row gives the point count, which the caller
  // compares with `points`.
  LastPoint(ReadFile(dir + "/fort.7"), &r.points, &r.lastA1);
  r.ok = r.points > 0;
  if (!r.ok) r.why = "no points on the fold curve";
  return r;
}

// --- the driver ------------------------------------------------------------------------

namespace {

// The rows "point,index,x0,...,x(n-1),a1,a2,," of the driver's CSV.
void ReadCsvPoints(const std::string &csv, int n, DriverResult *r) {
  std::istringstream in(csv);
  std::string line;
  std::vector<double> values;
  while (std::getline(in, line)) {
    // Lines that do not start with "point," (headers, messages) are skipped.
    if (line.compare(0, 6, "point,") != 0) continue;
    values.clear();
    const char *at = line.c_str() + 6;
    // strchr stops at the comma that ends the index, so the first value parsed is x0. For n = 2,
    // "point,3,0.1,0.2,0.25,0.5,," yields {0.1, 0.2, 0.25, 0.5}.
    at = std::strchr(at, ',');  // past the index
    while (at && *at == ',' && static_cast<int>(values.size()) < n + 2) {
      char *end = nullptr;
      double v = std::strtod(at + 1, &end);
      // When strtod converts nothing, as with the empty field in ",,", the row ends.
      if (end == at + 1) break;
      values.push_back(v);
      at = end;
    }
    // A row without exactly n + 2 numbers sets offCurve to infinity, so the table's 1e-7 check
    // fails for that n.
    if (static_cast<int>(values.size()) != n + 2) {
      r->offCurve = INFINITY;
      continue;
    }
    ++r->points;
    // OffCurve reads the globals, which is why RunDriver sets the dimension before calling this.
    r->offCurve = std::max(r->offCurve, OffCurve(values.data(), values[n], values[n + 1]));
    r->lastA1 = values[n];
  }
}

}  // namespace

namespace {

// The path as seen from any directory (the driver runs in another one).
std::string Absolute(const std::string &path) {
  // On error the path is returned unchanged.
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.string();
}

}  // namespace

// Runs `morvhost run --csv` on the system text in a fresh temporary directory, or in the
// installation's work directory when one is given, and parses the points from the captured output.
// A timeout returns with only timedOut and why set.
DriverResult RunDriver(const Driver &driver, int n, const std::string &systemText,
                       const std::string &cacheDir, double timeoutSeconds) {
  DriverResult r;
  TempDir dir("bench_driver");
  std::string file = dir.Path() + "/dense.sys";
  if (!dir.Ok() || !WriteFile(file, systemText)) {
    r.why = "cannot write the system file";
    return r;
  }
  std::vector<std::string> env;
  // Runs given the same cacheDir share it through XDG_CACHE_HOME.
  if (!cacheDir.empty()) env.push_back("XDG_CACHE_HOME=" + cacheDir);
  std::string work = driver.installation.empty() ? dir.Path() : driver.installation;
  std::string out = dir.Path() + "/out.csv";
  // Paths are made absolute because the child changes to `work` before exec.
  ChildRun run = RunChild(work, {Absolute(driver.morvhost), "run", "--csv", Absolute(driver.module), file},
                          out, env, timeoutSeconds);
  if (run.timedOut) {
    r.timedOut = true;
    char why[80];
    std::snprintf(why, sizeof why, "stopped after %.0f s", timeoutSeconds);
    r.why = why;
    return r;
  }
  r.cpu = run.cpu;
  r.wall = run.wall;
  r.maxRssKb = run.maxRssKb;
  std::string csv = ReadFile(out);
  // Points are parsed even when the run failed; ok is set only after a zero status.
  SetDimension(n);
  ReadCsvPoints(csv, n, &r);
  if (run.status != 0) {
    // Keeps the first output line, up to 300 characters, with the random temporary path replaced
    // by "dense.sys", so a repeated failure gives the same text and note() prints it once.
    std::string first = csv.substr(0, std::min<size_t>(csv.find('\n'), 300));
    for (size_t at; (at = first.find(file)) != std::string::npos;) first.replace(at, file.size(), "dense.sys");
    r.why = "morvhost run failed: " + first;
    return r;
  }
  r.ok = r.points > 0;
  if (!r.ok) r.why = "no points";
  return r;
}

// Copies buildDir/product into `into` and runs setup-install --full in the copy. Then it runs
// --user --kernel against the copy in into/work and returns into/work, or "" with why set.
std::string MakeInstallation(const std::string &buildDir, const std::string &into,
                             std::string *why) {
  namespace fs = std::filesystem;
  std::string product = into + "/product", work = into + "/work";
  std::error_code error;
  fs::create_directories(work, error);
  fs::copy(buildDir + "/product", product, fs::copy_options::recursive, error);
  if (error) {
    *why = "cannot copy the product directory: " + error.message();
    return "";
  }
  std::string setup = buildDir + "/product/setup-install";
  // Uses the setup-install in product when it is executable, else the one in buildDir/bin.
  if (access(setup.c_str(), X_OK) != 0) setup = buildDir + "/bin/setup-install";
  std::vector<std::string> tuning = {"--tuning", "EXTDIFF=cp %s %s"};
  std::vector<std::string> full = {setup, "--full"}, user = {setup, "--user", "--kernel", product};
  full.insert(full.end(), tuning.begin(), tuning.end());
  user.insert(user.end(), tuning.begin(), tuning.end());
  // Both runs get SHELL=/bin/sh and the EXTDIFF tuning; their output files make up the failure
  // message.
  if (RunChild(product, full, into + "/full.txt", {"SHELL=/bin/sh"}).status != 0 ||
      RunChild(work, user, into + "/user.txt", {"SHELL=/bin/sh"}).status != 0) {
    *why = "setup-install failed: " + ReadFile(into + "/full.txt") + ReadFile(into + "/user.txt");
    return "";
  }
  return work;
}

// A polynomial system of the same dimensions for the generator's
// bookkeeping; its procedures are replaced by the hand-written ones.
std::unique_ptr<host::PolySystem> Twin(int n) {
  // Each rhs is just the variable x_i; the parse error text is not checked.
  std::vector<std::string> states, names;
  for (int i = 0; i < n; ++i) states.push_back(std::string("x").append(std::to_string(i)));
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

}  // namespace bench

// --- the table -------------------------------------------------------------------------

namespace {

// Result of one hand-written run: points produced, CPU seconds, worst distance from the fold
// curve, call counts, and whether the generator reported Finished.
struct Ours {
  int points = 0;
  double cpu = 0, offCurve = 0;
  bench::CallCounts calls;
  bool finished = false;
};

// Starts the generator in this process from the fold point at y = 1/2. The problem says
// Derivatives::None, while adjustRecord installs the dense right-hand side, Jacobian and Hessian
// and clears the third and fourth derivatives.
Ours RunHandWritten(const host::CurveType &type, const host::CurveExports &exports, int n,
                    bool map, bool tests, int points) {
  bench::SetDimension(n);
  auto twin = bench::Twin(n);
  host::Problem problem;
  problem.system = twin.get();
  problem.derivatives = host::Derivatives::None;
  double a1 = 0, a2 = 0;
  bench::FoldPoint(0.5, &problem.x, &a1, &a2);
  problem.p = {a1, a2};
  problem.freeParams = {0, 1};
  problem.testFlags = bench::TestFlags(map, tests);
  problem.adjustRecord = [map](StagenData *rec) {
    rec->rhsProc = map ? bench::DenseMapRhs : bench::DenseRhs;
    rec->jacProc = map ? bench::DenseMapJac : bench::DenseJac;
    rec->hessProc = map ? bench::DenseMapHess : bench::DenseHess;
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
  // Counts are reset just before timing, so they cover this run alone.
  bench::Calls() = bench::CallCounts();
  double begin = bench::ProcessCpuSeconds();
  host::RunResult run = gen.Run(problem, set);
  Ours f;
  f.cpu = bench::ProcessCpuSeconds() - begin;
  f.points = static_cast<int>(run.points.size());
  f.calls = bench::Calls();
  f.finished = run.status == host::RunResult::Finished;
  // Each point holds the n states, then a1 at n and a2 at n + 1.
  for (const auto &z : run.points) f.offCurve = std::max(f.offCurve, bench::OffCurve(z.data(), z[n], z[n + 1]));
  return f;
}

// Microseconds per point; 0 points gives 0, which Us prints as "-".
double PerPoint(double seconds, int points) { return points > 0 ? 1e6 * seconds / points : 0.0; }

// Prints "-" unless both values are positive, so a missing peer shows no ratio.
std::string Ratio(double ours, double theirs) {
  char text[32] = "-";
  if (ours > 0 && theirs > 0) std::snprintf(text, sizeof text, "%.2f", ours / theirs);
  return text;
}

std::string Us(double us) {
  char text[32] = "-";
  if (us > 0) std::snprintf(text, sizeof text, "%.1f", us);
  return text;
}

}  // namespace

// Prints one row for each n in {2, 10, 50, 100, 200} up to largestN. Each repeat runs hand-written
// on and off, the polynomial driver, the compiled driver and AUTO-07p in turn. Returns 1 if any
// counted run failed, stopped early or left the curve by more than 1e-7.
int RunDenseBench(const host::CurveType &type, const host::CurveExports &exports,
                  const bench::Driver &driver, bool map, int largestN) {
  std::printf(
      "%s of the dense n-dimensional system (every Jacobian and Hessian entry nonzero),\n"
      "analytic derivatives, tolerances 1e-10, steps 0.01 / 0.1 max; CPU microseconds per point,\n"
      "medians of interleaved repeats (a run over a minute once).  hand: hand-written procedures through the generator in\n"
      "this process (tests on / off), against AUTO-07p's points alone (the median CPU time of its\n"
      "run less that of the same run with 2 points); driver: `morvhost run`\n"
      "on the system file as a whole process (tests on, eigenvalues or multipliers), polynomial\n"
      "and compiled, "
      "against AUTO-07p's whole process (ISP=2: its test functions and eigenvalues).\n"
      "Tests on: all but the maps' multiplier-pair test (a matrix of order n(n-1)/2)\n",
      map ? "fold curve of fixed points of x -> x + g(x)/2" : "fold curve of equilibria of x' = g(x)");
  // A failed Prepare leaves AUTO-07p's columns empty without setting status.
  bench::Auto peer(map);
  std::string why;
  bool withAuto = peer.Prepare(&why);
  if (!withAuto) std::printf("AUTO-07p: not run (%s)\n", why.c_str());
  // The compiled driver path runs only with an installation.
  bool compiled = !driver.installation.empty();
  // One cache serves the whole table; at each n the first compiled run builds the system into it.
  bench::TempDir cache("bench_cache");
  std::printf("%4s %5s | %8s %8s | %8s %8s %8s | %8s %8s | %9s %9s %9s %9s | %8s\n", "n", "pts",
              "hand on", "hand off", "drv poly", "drv comp", "compile", "AUTO pts", "AUTO proc",
              "hand/pts", "off/pts", "poly/proc", "comp/proc", "off curve");
  int status = 0;
  // The result is discarded.
  RunHandWritten(type, exports, 3, map, true, 20);  // warm-up: first calls, page faults
  for (int n : {2, 10, 50, 100, 200}) {
    if (n > largestN) break;
    // Fewer points as n grows: 400 up to n = 10, 100 at 50, 40 at 100 and 20 at 200.
    int points = n <= 10 ? 400 : n <= 50 ? 100 : n <= 100 ? 40 : 20;
    int repeats = n >= 200 ? 3 : 5;
    std::vector<double> on, off, poly, comp, own, proc, autoFull, autoBase;
    double offCurve = 0, compileSeconds = 0;
    std::string failures;
    // Adds each message once, so a failure that recurs in every repeat is printed once.
    auto note = [&failures](const std::string &what) {
      if (failures.find(what) == std::string::npos) failures += "    " + what + "\n";
    };
    std::string polyText = bench::SystemFileText(n, map, points, true, false);
    std::string compText = bench::SystemFileText(n, map, points, true, true);
    if (compiled) {  // the first run builds the system into the cache
      // A build that takes longer than this is left unfinished; the
      // compiled path is not measured at this n or above.
      const double buildLimit = 900;
      bench::DriverResult first = bench::RunDriver(driver, n, compText, cache.Path(), buildLimit);
      // The building run's wall time fills the compile column; that run is not among the comp
      // figures.
      if (first.ok) compileSeconds = first.wall;
      if (!first.ok) {
        note("driver, compiled, the run that builds the system: " + first.why);
        if (!first.timedOut) status = 1;  // a build stopped at the limit is not measured
        compiled = false;
      }
    }
    // A path whose run takes more than a minute is not repeated at this n.
    const double slow = 60;
    bool polySlow = false, compSlow = false;
    for (int r = 0; r < repeats; ++r) {
      Ours a = RunHandWritten(type, exports, n, map, true, points);
      Ours b = RunHandWritten(type, exports, n, map, false, points);
      if (!a.finished || !b.finished) {
        note("hand-written run stopped early");
        status = 1;
      }
      on.push_back(PerPoint(a.cpu, a.points));
      off.push_back(PerPoint(b.cpu, b.points));
      offCurve = std::max({offCurve, a.offCurve, b.offCurve});
      bench::DriverResult d;
      // Once a polynomial run takes more than 60 CPU seconds, later repeats leave d
      // default-constructed, and its empty why keeps the else branch from counting that as a
      // failure.
      if (!polySlow) d = bench::RunDriver(driver, n, polyText);
      polySlow = polySlow || d.cpu > slow;
      if (d.ok) {
        poly.push_back(PerPoint(d.cpu, d.points));
        offCurve = std::max(offCurve, d.offCurve);
      } else if (!d.why.empty()) {
        note("driver, polynomial: " + d.why);
        status = 1;
      }
      if (compiled && !compSlow) {
        bench::DriverResult c = bench::RunDriver(driver, n, compText, cache.Path());
        compSlow = c.cpu > slow;
        if (c.ok) {
          comp.push_back(PerPoint(c.cpu, c.points));
          offCurve = std::max(offCurve, c.offCurve);
        } else {
          note("driver, compiled: " + c.why);
          status = 1;
        }
      }
      // AUTO-07p's runs at small n are short beside its start: more of them.
      for (int k = 0; withAuto && k < (n <= 10 ? 3 : 1); ++k) {
        bench::Auto::Result x = peer.Run(n, points);
        // The same run with two points: what AUTO-07p spends besides the
        // points (start, reading the start solution, writing).
        bench::Auto::Result base = peer.Run(n, 2);
        // Only pairs that reached exactly `points` and 2 points are kept, so the subtraction
        // compares runs of known length.
        if (x.ok && base.ok && x.points == points && base.points == 2) {
          autoFull.push_back(x.cpu);
          autoBase.push_back(base.cpu);
        } else {
          note("AUTO-07p: " + (x.ok ? base.why : x.why));
        }
      }
    }
    if (!autoFull.empty()) {
      // AUTO-07p's points alone, per point. For example, medians of 0.50 s and 0.10 s with 400
      // points give 1e6 × 0.40 / 398 ≈ 1005 µs. own and proc get one value per n, so their medians
      // are that value.
      own.push_back(1e6 * (bench::Median(autoFull) - bench::Median(autoBase)) / (points - 2));
      proc.push_back(PerPoint(bench::Median(autoFull), points));
    }
    // An empty vector's median is 0, printed as "-", and then no ratio is shown.
    double mOn = bench::Median(on), mOff = bench::Median(off), mPoly = bench::Median(poly),
           mComp = bench::Median(comp), mOwn = bench::Median(own), mProc = bench::Median(proc);
    char compile[32] = "-";
    if (compileSeconds > 0) std::snprintf(compile, sizeof compile, "%.1fs", compileSeconds);
    std::printf("%4d %5d | %8s %8s | %8s %8s %8s | %8s %8s | %9s %9s %9s %9s | %8.1e\n", n,
                points, Us(mOn).c_str(), Us(mOff).c_str(), Us(mPoly).c_str(), Us(mComp).c_str(),
                compile, Us(mOwn).c_str(), Us(mProc).c_str(), Ratio(mOn, mOwn).c_str(),
                Ratio(mOff, mOwn).c_str(), Ratio(mPoly, mProc).c_str(),
                Ratio(mComp, mProc).c_str(), offCurve);
    std::printf("%s", failures.c_str());
    // The check covers every counted hand-written and driver point at this n.
    if (offCurve > 1e-7) {
      std::printf("    a point left the fold curve by %.1e\n", offCurve);
      status = 1;
    }
    std::fflush(stdout);
  }
  return status;
}

// Runs the hand-written path `repeats` times with tests on, then off, and prints the median
// microseconds per point. Returns 1 at the first run that did not finish or strayed more than 1e-7
// from the curve.
int RunHandOnly(const host::CurveType &type, const host::CurveExports &exports, int n, int points,
                int repeats, bool map) {
  for (bool tests : {true, false}) {
    std::vector<double> us;
    for (int r = 0; r < repeats; ++r) {
      Ours o = RunHandWritten(type, exports, n, map, tests, points);
      if (!o.finished || o.offCurve > 1e-7) return 1;
      us.push_back(PerPoint(o.cpu, o.points));
    }
    std::printf("n = %d, %d points, tests %s: %.2f us/point (median of %d)\n", n, points,
                tests ? "on" : "off", bench::Median(us), repeats);
  }
  return 0;
}
