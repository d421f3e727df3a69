// pdeint_bench: pdeimplicit and pdetrapez against the method of lines with
// SUNDIALS CVODE (BDF, banded direct solver, analytic banded Jacobian) on
// the same semi-discrete systems (not a test).
//
//   1. Heat equation u_t = u_xx on [0, 1], u = 0 at both ends, u(x, 0) =
//      sin(pi x), N = 1000 intervals, to T = 0.1: maximum error against
//      e^{-pi^2 T} sin(pi x), with work (pointwise evaluations of f per
//      mesh point, steps) and time, over a range of tolerances.
//   2. Nagumo front u_t = u_xx + u(1-u)(u-a), a = 1/4, on [0, 100] with no
//      flux at the ends, N = 1000, started as the exact front at x = 30: the
//      speed between t = 20 and t = 60 against (1-2a)/sqrt(2).
//   3. Cost against the mesh: the heat equation at a fixed tolerance for
//      N = 100 ... 6400, our two integrators and CVODE alternating, the
//      medians of three runs each: CPU time per step and mesh point, its
//      ratio to CVODE's in the same run, and the error of each run.  The
//      time per step and point stays flat in N (the block solver is banded);
//      the number of steps is each method's own.
//   4. Memory against the steps: the peak resident memory of `morvhost
//      integrate` (the command a user runs) on the heat equation with
//      N = 6400 and a largest step of 1e-4, over intervals that take 4 and
//      16 times as many steps as the first.
//
// On a uniform mesh the integrators' discretisation of u_xx is the three-
// point second difference, so both solve the same system of ODEs; the
// errors include the same space error.
//
//   pdeint_bench [MODULE_DIR [MORVHOST]]
//   pdeint_bench --heat implicit|trapez N   (one heat run, for a profiler)
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <cvode/cvode.h>
#include <nvector/nvector_serial.h>
#include <sundials/sundials_context.h>
#include <sunlinsol/sunlinsol_band.h>
#include <sunmatrix/sunmatrix_band.h>

#include "services/core.h"
#include "services/inter.h"
#include "services/modules.h"
#include "run/pderecord.h"
#include "services/support.h"

namespace {

const double kPi = 3.14159265358979323846;
double gA = 0.25;
long gPointEvals = 0;  // pointwise evaluations of f
long gJacEvals = 0;

// CPU time of this process: a busy machine inflates wall-clock time.
struct Clock {
  using time_point = double;
  static double now() {
    struct timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + 1e-9 * t.tv_nsec;
  }
};
double Seconds(Clock::time_point since) { return Clock::now() - since; }

// --- the two equations, pointwise ------------------------------------------------

bool gNagumo = false;

int Rhs(double *u, double *, double *uxx, double *, double *, double *, double *out) {
  ++gPointEvals;
  out[0] = uxx[0] + (gNagumo ? u[0] * (1 - u[0]) * (u[0] - gA) : 0.0);
  return 0;
}

double gJac[4];
double *Jac(double *u, double *, double *, double *, double *, double *) {
  ++gJacEvals;
  double v = u[0];
  gJac[0] = gNagumo ? -3 * v * v + 2 * (1 + gA) * v - gA : 0.0;
  gJac[1] = 0;
  gJac[2] = 1;
  gJac[3] = 0;
  return gJac;
}

int Dirichlet(double *u, double *, double *, double *, double *out) {
  out[0] = u[0];
  return 0;
}
double gDirJac[2] = {1, 0};
double *DirichletJac(double *, double *, double *, double *) { return gDirJac; }
int NoFlux(double *, double *ux, double *, double *, double *out) {
  out[0] = ux[0];
  return 0;
}
double gFluxJac[2] = {0, 1};
double *NoFluxJac(double *, double *, double *, double *) { return gFluxJac; }

double FrontProfile(double x, double x0) { return 1 / (1 + std::exp((x - x0) / std::sqrt(2.0))); }

// Position where u falls through 1/2 (linear between mesh points).
double FrontPosition(const std::vector<double> &u, double d) {
  for (size_t i = 1; i < u.size(); ++i)
    if (u[i - 1] >= 0.5 && u[i] < 0.5) return d * ((i - 1) + (u[i - 1] - 0.5) / (u[i - 1] - u[i]));
  return NAN;
}

struct Result {
  double error = 0;
  long steps = 0;
  double evalsPerPoint = 0;
  double seconds = 0;
};

// --- our integrators ----------------------------------------------------------------

struct Integrator {
  void *module = nullptr;
  OrbitContProc run = nullptr;
};

Integrator Load(const std::string &dir, host::PdeMethod method) {
  Integrator in;
  std::string error;
  in.module = host::LockModuleAt(dir + "/" + host::PdeModuleName(method) + ".so", &error);
  if (!in.module) {
    std::fprintf(stderr, "pdeint_bench: %s\n", error.c_str());
    std::exit(1);
  }
  in.run = host::Export<OrbitContProc>(in.module, host::PdeRunExport(method));
  if (!in.run) std::exit(1);
  return in;
}

host::PdeProblem Problem(int N, double L, bool nagumo) {
  host::PdeProblem p;
  p.nphase = 1;
  p.rhs = Rhs;
  p.jac = Jac;
  if (nagumo) {
    p.bc0 = p.bc1 = NoFlux;
    p.bc0Jac = p.bc1Jac = NoFluxJac;
  } else {
    p.bc0 = p.bc1 = Dirichlet;
    p.bc0Jac = p.bc1Jac = DirichletJac;
  }
  for (int i = 0; i <= N; ++i) p.mesh.push_back(L * i / N);
  for (double x : p.mesh) p.u0.push_back(nagumo ? FrontProfile(x, 30) : std::sin(kPi * x));
  if (!nagumo) p.u0.front() = p.u0.back() = 0;
  return p;
}

host::PdeSettings Settings(double tol, double interval) {
  host::PdeSettings s;
  s.interval = interval;
  s.step = 1e-4;
  s.newtonTol = tol;
  s.derivIncr = 1e-3;
  s.hMin = 1e-12;
  s.hMax = interval;
  return s;
}

// Takes the record's reports as the driver does, keeping only the last point
// and counting the steps (a report at a new time), so that no list of points
// grows with the run.
struct Tally {
  std::vector<double> last;
  long steps = 0;
  bool any = false;

  explicit Tally(host::PdeRecord *record) {
    size_t dim = static_cast<size_t>(record->Nmesh()) * record->problem.nphase + 1;
    last.assign(dim, NAN);
    record->onReport = [this, dim](uint16_t code, const double *point, const char *text) -> int16_t {
      if (code != 0 || (text && *text)) return 0;
      if (any && point[dim - 1] != last[dim - 1]) ++steps;
      std::copy(point, point + dim, last.begin());
      any = true;
      return 0;
    };
  }
};

Result OursHeat(const Integrator &in, host::PdeMethod method, int N, double tol, double T) {
  gNagumo = false;
  gPointEvals = 0;
  host::PdeRecord record(Problem(N, 1, false), method, Settings(tol, T));
  Tally tally(&record);
  Clock::time_point start = Clock::now();
  int32_t status = record.Run(in.run);
  Result r;
  r.seconds = Seconds(start);
  const std::vector<double> &end = tally.last;
  if (status != 0 || end.back() != T) r.error = NAN;
  for (int i = 0; i <= N && std::isfinite(r.error); ++i)
    r.error = std::max(r.error, std::fabs(end[i] - std::exp(-kPi * kPi * T) * std::sin(kPi * i / N)));
  r.steps = tally.steps;
  r.evalsPerPoint = static_cast<double>(gPointEvals) / (N - 1);
  return r;
}

Result OursNagumo(const Integrator &in, host::PdeMethod method, int N, double tol) {
  gNagumo = true;
  gPointEvals = 0;
  double L = 100, d = L / N;
  host::PdeRecord record(Problem(N, L, true), method, Settings(tol, 20));
  Tally tally(&record);
  Clock::time_point start = Clock::now();
  double x20 = NAN, x60 = NAN;
  bool ok = true;
  for (int run = 0; run < 3 && ok; ++run) {
    ok = record.Run(in.run) == 0;
    const std::vector<double> &end = tally.last;
    std::vector<double> u(end.begin(), end.end() - 1);
    if (run == 0) x20 = FrontPosition(u, d);
    if (run == 2) x60 = FrontPosition(u, d);
  }
  Result r;
  r.seconds = Seconds(start);
  double c = (1 - 2 * gA) / std::sqrt(2.0);
  r.error = ok ? std::fabs((x60 - x20) / 40 - c) / c : NAN;
  r.steps = tally.steps;
  r.evalsPerPoint = static_cast<double>(gPointEvals) / (N - 1);
  return r;
}

// --- CVODE: the same semi-discrete system ------------------------------------------------

struct MolData {
  int N;
  double d;
  bool nagumo;
};

// Interior unknowns u_1 .. u_{N-1} (Dirichlet) or all u_0 .. u_N with a
// mirrored ghost point at each end (no flux).  The integrators impose u_x = 0
// by a one-sided difference instead; the front stays far from both ends, so
// the two boundary treatments do not reach it.
int MolRhs(sunrealtype, N_Vector y, N_Vector ydot, void *data) {
  const MolData &m = *static_cast<MolData *>(data);
  const double *u = N_VGetArrayPointer(y);
  double *f = N_VGetArrayPointer(ydot);
  sunindextype n = N_VGetLength(y);
  double inv = 1 / (m.d * m.d);
  for (sunindextype i = 0; i < n; ++i) {
    double left = i > 0 ? u[i - 1] : (m.nagumo ? u[1] : 0.0);
    double right = i + 1 < n ? u[i + 1] : (m.nagumo ? u[n - 2] : 0.0);
    double v = u[i];
    f[i] = (left - 2 * v + right) * inv + (m.nagumo ? v * (1 - v) * (v - gA) : 0.0);
    ++gPointEvals;
  }
  return 0;
}

int MolJac(sunrealtype, N_Vector y, N_Vector, SUNMatrix J, void *data, N_Vector, N_Vector,
           N_Vector) {
  const MolData &m = *static_cast<MolData *>(data);
  const double *u = N_VGetArrayPointer(y);
  sunindextype n = N_VGetLength(y);
  double inv = 1 / (m.d * m.d);
  ++gJacEvals;
  for (sunindextype i = 0; i < n; ++i) {
    double v = u[i];
    SM_ELEMENT_B(J, i, i) = -2 * inv + (m.nagumo ? -3 * v * v + 2 * (1 + gA) * v - gA : 0.0);
    if (i > 0) SM_ELEMENT_B(J, i, i - 1) = (m.nagumo && i == n - 1) ? 2 * inv : inv;
    if (i + 1 < n) SM_ELEMENT_B(J, i, i + 1) = (m.nagumo && i == 0) ? 2 * inv : inv;
  }
  return 0;
}

struct Cvode {
  SUNContext ctx = nullptr;
  void *mem = nullptr;
  N_Vector y = nullptr;
  SUNMatrix A = nullptr;
  SUNLinearSolver LS = nullptr;
  MolData data{};

  Cvode(const std::vector<double> &u0, MolData m, double rtol, double atol) : data(m) {
    SUNContext_Create(nullptr, &ctx);
    sunindextype n = static_cast<sunindextype>(u0.size());
    y = N_VNew_Serial(n, ctx);
    for (sunindextype i = 0; i < n; ++i) NV_Ith_S(y, i) = u0[i];
    mem = CVodeCreate(CV_BDF, ctx);
    CVodeInit(mem, MolRhs, 0.0, y);
    CVodeSStolerances(mem, rtol, atol);
    CVodeSetUserData(mem, &data);
    A = SUNBandMatrix(n, 1, 1, ctx);
    LS = SUNLinSol_Band(y, A, ctx);
    CVodeSetLinearSolver(mem, LS, A);
    CVodeSetJacFn(mem, MolJac);
    CVodeSetMaxNumSteps(mem, 1000000);
  }
  ~Cvode() {
    CVodeFree(&mem);
    SUNLinSolFree(LS);
    SUNMatDestroy(A);
    N_VDestroy(y);
    SUNContext_Free(&ctx);
  }
  bool To(double t) {
    sunrealtype reached = 0;
    return CVode(mem, t, y, &reached, CV_NORMAL) >= 0;
  }
  long Steps() {
    long steps = 0;
    CVodeGetNumSteps(mem, &steps);
    return steps;
  }
};

Result CvodeHeat(int N, double rtol, double T) {
  gPointEvals = 0;
  std::vector<double> u0;
  for (int i = 1; i < N; ++i) u0.push_back(std::sin(kPi * i / N));
  Clock::time_point start = Clock::now();
  Cvode cv(u0, MolData{N, 1.0 / N, false}, rtol, rtol);
  bool ok = cv.To(T);
  Result r;
  r.seconds = Seconds(start);
  for (int i = 1; i < N; ++i)
    r.error = std::max(r.error, std::fabs(NV_Ith_S(cv.y, i - 1) -
                                          std::exp(-kPi * kPi * T) * std::sin(kPi * i / N)));
  if (!ok) r.error = NAN;
  r.steps = cv.Steps();
  r.evalsPerPoint = static_cast<double>(gPointEvals) / (N - 1);
  return r;
}

Result CvodeNagumo(int N, double rtol) {
  gPointEvals = 0;
  double L = 100, d = L / N;
  std::vector<double> u0;
  for (int i = 0; i <= N; ++i) u0.push_back(FrontProfile(d * i, 30));
  Clock::time_point start = Clock::now();
  Cvode cv(u0, MolData{N, d, true}, rtol, rtol);
  bool ok = cv.To(20);
  std::vector<double> u(N + 1);
  for (int i = 0; i <= N; ++i) u[i] = NV_Ith_S(cv.y, i);
  double x20 = FrontPosition(u, d);
  ok = ok && cv.To(60);
  for (int i = 0; i <= N; ++i) u[i] = NV_Ith_S(cv.y, i);
  double x60 = FrontPosition(u, d);
  Result r;
  r.seconds = Seconds(start);
  double c = (1 - 2 * gA) / std::sqrt(2.0);
  r.error = ok ? std::fabs((x60 - x20) / 40 - c) / c : NAN;
  r.steps = cv.Steps();
  r.evalsPerPoint = static_cast<double>(gPointEvals) / (N - 1);
  return r;
}

void Row(const char *method, double tol, const Result &r) {
  std::printf("| %-11s | %8.0e | %10.3e | %7ld | %10.1f | %9.4f |\n", method, tol, r.error,
              r.steps, r.evalsPerPoint, r.seconds);
}

void Header(const char *errorName) {
  std::printf("| %-11s | %8s | %10s | %7s | %10s | %9s |\n", "method", "tol", errorName, "steps",
              "f/point", "seconds");
  std::printf("|-------------|----------|------------|---------|------------|-----------|\n");
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// --- the driver as a user runs it ------------------------------------------------------

struct Child {
  int status = -1;
  double cpu = 0;
  long maxRssKb = 0;
  std::string steps = "?", firstLine;
};

// `morvhost integrate` on the heat equation u_t = u_xx, u = 0 at both ends,
// from u = 4x(1-x), with its output in a file; the steps as the driver
// counts them.
Child IntegrateHeatFile(const std::string &morvhost, const std::string &module, int N,
                        double interval) {
  Child c;
  char dir[] = "/tmp/pdeint_benchXXXXXX";
  if (!mkdtemp(dir)) return c;
  std::string file = std::string(dir) + "/heat.pde", out = std::string(dir) + "/out.txt";
  {
    std::ofstream f(file);
    f << "state u\nrhs u = u_xx\nbc0 u = u\nbc1 u = u\nmesh uniform 0 1 " << N
      << "\nstart u = 4*x*(1-x)\ninterval " << interval
      << "\nstep 1e-4\ntolerance 1e-6\nminstep 1e-12\nmaxstep 1e-4\nderivatives jacobian\n"
         "sample 0.5\nrows 5\n";
  }
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) _exit(127);
    dup2(fd, 1);
    dup2(fd, 2);
    close(fd);
    execl(morvhost.c_str(), morvhost.c_str(), "integrate", module.c_str(), file.c_str(),
          static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
    c.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    c.cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
            1e-6 * (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    c.maxRssKb = usage.ru_maxrss;
  }
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  c.firstLine = text.substr(0, text.find('\n'));
  // "Run finished: 1601 accepted steps, ..." (or "...; 1601 reported points")
  size_t at = text.find(" accepted steps");
  if (at == std::string::npos) at = text.find(" reported points");
  if (at != std::string::npos && at > 0) {
    size_t begin = text.find_last_not_of("0123456789", at - 1);
    c.steps = text.substr(begin + 1, at - begin - 1);
  }
  unlink(file.c_str());
  unlink(out.c_str());
  rmdir(dir);
  return c;
}

}  // namespace

int main(int argc, char **argv) {
  host::InstallSupportServices();
  if (argc == 4 && std::strcmp(argv[1], "--heat") == 0) {  // one run, for a profiler
    bool trapez = std::strcmp(argv[2], "trapez") == 0;
    host::PdeMethod method = trapez ? host::PdeMethod::Trapez : host::PdeMethod::Implicit;
    Integrator in = Load(PDE_MODULE_DIR, method);
    int n = std::atoi(argv[3]);
    Result r = OursHeat(in, method, n, 1e-6, 0.1);
    std::printf("%s N = %d: %ld steps, %.3f s, %.4f us/(step*N), error %.2e\n", argv[2], n, r.steps,
                r.seconds, 1e6 * r.seconds / (r.steps * static_cast<double>(n)), r.error);
    return 0;
  }
  std::string dir = argc > 1 ? argv[1] : PDE_MODULE_DIR;
  std::string morvhost = argc > 2 ? argv[2] : MORVHOST;
  Integrator implicit = Load(dir, host::PdeMethod::Implicit);
  Integrator trapez = Load(dir, host::PdeMethod::Trapez);
  const int N = 1000;
  const double T = 0.1;

  std::printf("Heat equation, N = %d, T = %g: max error against the exact solution\n\n", N, T);
  Header("max error");
  for (double tol : {1e-4, 1e-5, 1e-6}) Row("pdeimplicit", tol, OursHeat(implicit, host::PdeMethod::Implicit, N, tol, T));
  for (double tol : {1e-4, 1e-5, 1e-6, 1e-7}) Row("pdetrapez", tol, OursHeat(trapez, host::PdeMethod::Trapez, N, tol, T));
  for (double tol : {1e-4, 1e-5, 1e-6, 1e-7, 1e-8}) Row("CVODE BDF", tol, CvodeHeat(N, tol, T));

  std::printf("\nNagumo front, a = 1/4, [0, 100], N = %d: relative error of the speed "
              "(t = 20 to 60) against (1-2a)/sqrt(2)\n\n", N);
  Header("speed err");
  for (double tol : {1e-4, 1e-5}) Row("pdeimplicit", tol, OursNagumo(implicit, host::PdeMethod::Implicit, N, tol));
  for (double tol : {1e-4, 1e-5, 1e-6}) Row("pdetrapez", tol, OursNagumo(trapez, host::PdeMethod::Trapez, N, tol));
  for (double tol : {1e-4, 1e-5, 1e-6, 1e-7}) Row("CVODE BDF", tol, CvodeNagumo(N, tol));

  std::printf("\nCost against the mesh: heat equation, tolerance 1e-6, T = %g; CPU microseconds per\n"
              "step and mesh point, medians of 3 alternating runs; ratios to CVODE's in the same run\n\n",
              T);
  std::printf("| %6s | %-25s | %-25s | %-25s | %8s %8s |\n", "N", "pdeimplicit steps us error",
              "pdetrapez steps us error", "CVODE BDF steps us error", "ie/CVODE", "cn/CVODE");
  std::printf("|--------|---------------------------|---------------------------|"
              "---------------------------|-------------------|\n");
  for (int n : {100, 200, 400, 800, 1600, 3200, 6400}) {
    std::vector<double> ie, cn, cv;
    Result rie, rcn, rcv;
    auto per = [n](const Result &r) { return 1e6 * r.seconds / (r.steps * static_cast<double>(n)); };
    for (int repeat = 0; repeat < 3; ++repeat) {
      rie = OursHeat(implicit, host::PdeMethod::Implicit, n, 1e-6, T);
      ie.push_back(per(rie));
      rcn = OursHeat(trapez, host::PdeMethod::Trapez, n, 1e-6, T);
      cn.push_back(per(rcn));
      rcv = CvodeHeat(n, 1e-6, T);
      cv.push_back(per(rcv));
    }
    double mie = Median(ie), mcn = Median(cn), mcv = Median(cv);
    std::printf("| %6d | %5ld %8.3f %10.2e | %5ld %8.3f %10.2e | %5ld %8.3f %10.2e | %8.2f %8.2f |\n",
                n, rie.steps, mie, rie.error, rcn.steps, mcn, rcn.error, rcv.steps, mcv, rcv.error,
                mie / mcv, mcn / mcv);
    std::fflush(stdout);
  }

  std::printf("\nPeak memory of `morvhost integrate` with pdeimplicit: heat equation, N = 6400,\n"
              "largest step 1e-4 (steps grow with the interval)\n\n");
  std::printf("| %8s | %7s | %12s | %9s |\n", "interval", "steps", "peak RSS MB", "seconds");
  std::printf("|----------|---------|--------------|-----------|\n");
  int status = 0;
  for (double interval : {0.01, 0.04, 0.16}) {
    Child c = IntegrateHeatFile(morvhost, dir + "/pdeimplicit.so", 6400, interval);
    if (c.status != 0) {
      std::printf("| %8g | morvhost integrate failed: %s\n", interval, c.firstLine.c_str());
      status = 1;
      continue;
    }
    std::printf("| %8g | %7s | %12.1f | %9.2f |\n", interval, c.steps.c_str(), c.maxRssKb / 1024.0,
                c.cpu);
    std::fflush(stdout);
  }
  return status;
}
