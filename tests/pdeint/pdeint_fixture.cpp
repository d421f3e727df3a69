/*
 * Shared helpers for the PDE integrator tests. It loads each method's module once and looks up its
 * run export, and builds heat-equation problems on a given mesh with zero boundary values,
 * optionally with a constant source or with cubic boundary conditions. It also supplies a user
 * function whose zeros fall at chosen times, reduces a record's reports to plain points, and
 * snapshots live storage counts. The Jacobian callbacks return pointers into file-level arrays, so
 * each call overwrites the values of the previous one. SetZeroTimes has to be called before a run
 * that uses TimeUserFunction.
 */
#include "pdeint_fixture.h"

#include <cmath>
#include <memory>
#include <string>

#include "services/core.h"
#include "services/inter.h"
#include "services/modules.h"
#include "services/numerics.h"

namespace pdetest {

namespace {

// Caches one handle per method in a three-slot static array indexed by the enum value; a failed
// load records a test failure and aborts the process.
void *ModuleOf(host::PdeMethod method) {
  static void *modules[3];
  void *&m = modules[static_cast<int>(method)];
  if (!m) {
    std::string error;
    std::string path = std::string(PDE_MODULE_DIR) + "/" + host::PdeModuleName(method) + ".so";
    m = host::LockModuleAt(path, &error);
    if (!m) {
      ADD_FAILURE() << error;
      std::abort();
    }
  }
  return m;
}

// --- heat equation -------------------------------------------------------------

int HeatRhs(double *, double *, double *uxx, double *, double *p, double *, double *out) {
  // With the source, p[0] is 2, so the right side is u_xx + 2; a null p leaves plain u_xx.
  out[0] = uxx[0] + (p ? p[0] : 0.0);
  return 0;
}

double gHeatJac[4];
double *HeatJac(double *, double *, double *, double *, double *, double *) {
  gHeatJac[0] = 0;  // df/du
  gHeatJac[1] = 0;  // df/du_x
  gHeatJac[2] = 1;  // df/du_xx
  gHeatJac[3] = 0;
  return gHeatJac;
}

int ZeroValue(double *u, double *, double *, double *, double *out) {
  out[0] = u[0];
  return 0;
}

double gValueJac[3];
double *ZeroValueJac(double *, double *, double *, double *) {
  gValueJac[0] = 1;
  gValueJac[1] = 0;
  gValueJac[2] = 0;
  return gValueJac;
}

// --- nonlinear boundary conditions ---------------------------------------------------

int Bc0Cubic(double *u, double *, double *, double *, double *out) {
  // The root is u = 1, since 1 + 1 - 2 = 0.
  out[0] = u[0] + u[0] * u[0] * u[0] - 2;
  return 0;
}
double gBc0Jac[2];
double *Bc0CubicJac(double *u, double *, double *, double *) {
  gBc0Jac[0] = 1 + 3 * u[0] * u[0];
  gBc0Jac[1] = 0;
  return gBc0Jac;
}
int Bc1Cubic(double *u, double *ux, double *, double *, double *out) {
  // Requires u_x + u^3 = 9 at the right end, for example u = 2 with u_x = 1.
  out[0] = ux[0] + u[0] * u[0] * u[0] - 9;
  return 0;
}
double gBc1Jac[2];
double *Bc1CubicJac(double *u, double *, double *, double *) {
  gBc1Jac[0] = 3 * u[0] * u[0];
  gBc1Jac[1] = 1;
  return gBc1Jac;
}

std::vector<double> gZeroTimes;
int32_t gZeroDim = 0;

}  // namespace

OrbitContProc RunExport(host::PdeMethod method) {
  auto fn = host::Export<OrbitContProc>(ModuleOf(method), host::PdeRunExport(method));
  if (!fn) ADD_FAILURE() << "no run export in " << host::PdeModuleName(method);
  return fn;
}

void *ModuleExport(host::PdeMethod method, const char *name) {
  return LibraryFuncAddressCond(ModuleOf(method), name);
}

const char *MethodName(host::PdeMethod method) { return host::PdeModuleName(method); }

std::vector<double> UniformMesh(int intervals) {
  std::vector<double> mesh(intervals + 1);
  for (int i = 0; i <= intervals; ++i) mesh[i] = static_cast<double>(i) / intervals;
  return mesh;
}

host::PdeProblem HeatProblem(const std::vector<double> &mesh, bool withSource) {
  host::PdeProblem p;
  p.nphase = 1;
  p.rhs = HeatRhs;
  p.jac = HeatJac;
  p.bc0 = p.bc1 = ZeroValue;
  p.bc0Jac = p.bc1Jac = ZeroValueJac;
  p.mesh = mesh;
  if (withSource) p.p = {2.0};
  p.u0.assign(mesh.size(), 0.0);
  return p;
}

host::PdeProblem NonlinearBoundaryProblem(const std::vector<double> &mesh, bool analytic) {
  host::PdeProblem p = HeatProblem(mesh, false);
  p.bc0 = Bc0Cubic;
  p.bc1 = Bc1Cubic;
  p.bc0Jac = Bc0CubicJac;
  p.bc1Jac = Bc1CubicJac;
  if (!analytic) p.jac = nullptr;
  // Starting at 1 already satisfies the left condition.
  p.u0.assign(mesh.size(), 1.0);
  return p;
}

void SetZeroTimes(const std::vector<double> &tStar, int32_t dim) {
  gZeroTimes = tStar;
  gZeroDim = dim;
}

int TimeUserFunction(double *point, int16_t j, double *value) {
  // An out-of-range index returns 1 and leaves value unwritten.
  if (j < 0 || static_cast<size_t>(j) >= gZeroTimes.size()) return 1;
  *value = point[gZeroDim - 1] - gZeroTimes[j];
  return 0;
}

std::vector<host::PdeReport> PlainPoints(const host::PdeRecord &record) {
  std::vector<host::PdeReport> out;
  for (const host::PdeReport &r : record.reports) {
    // Skips any report with a nonzero code or with text.
    if (r.code != 0 || !r.text.empty()) continue;
    // Drops only consecutive duplicates; a point that repeats after a different one is kept.
    if (!out.empty() && out.back().point == r.point) continue;
    out.push_back(r);
  }
  return out;
}

Storage StorageNow() {
  return {host::LiveVectorCount(), host::LiveMatrixCount(), host::LiveBlockCount(),
          host::LiveBlockMatrixCount()};
}

}  // namespace pdetest
