/*
 * Loads each orbit module once, finds its orbit type, binds its exports and keeps the result in a
 * function-local static that every test shares. A failed lock or a missing type adds a test
 * failure and returns an empty LoadedOrbit, while a failed bind adds one but keeps the module and
 * type. Holdings::Now samples the host's live counts for before-and-after checks, and Run hands a
 * module's type and exports to host::RunOrbit.
 */
#include "orbit_fixture.h"

#include <cmath>

#include "services/inter.h"

namespace orbittest {
namespace {

// Locked through the loader for the whole test program.
LoadedOrbit Load(const char *path) {
  // delayorbit's traces are recorded for the tests that read them, not shown.
  host::SetConsoleMode(host::ConsoleMode::RecordOnly);
  std::string error;
  void *module = host::LockModuleAt(path, &error);
  if (!module) {
    ADD_FAILURE() << error;
    return {};
  }
  LoadedOrbit loaded;
  loaded.module = module;
  loaded.type = host::FindOrbitType(module);
  if (!loaded.type) {
    ADD_FAILURE() << path << " has no orbit type";
    return {};
  }
  if (!host::BindOrbit(module, *loaded.type, &loaded.ex, &error)) ADD_FAILURE() << error;
  return loaded;
}

}  // namespace

const LoadedOrbit &MapOrbit() {
  // Built on the first call only, and the language runs this initialization once even with
  // concurrent callers.
  static LoadedOrbit loaded = Load(MAPORBIT_MODULE);
  return loaded;
}
const LoadedOrbit &DaeOrbit() {
  static LoadedOrbit loaded = Load(DAEORBIT_MODULE);
  return loaded;
}
const LoadedOrbit &DelayOrbit() {
  static LoadedOrbit loaded = Load(DELAYORBIT_MODULE);
  return loaded;
}

Holdings Holdings::Now() {
  return {host::LiveBlockCount(), host::LiveVectorCount(), host::LiveMatrixCount()};
}

host::OrbitResult Run(const LoadedOrbit &orbit, const host::OrbitProblem &problem,
                      const host::OrbitSettings &settings,
                      const std::function<void(host::OrbitRecord &)> &adjust) {
  return host::RunOrbit(*orbit.type, orbit.ex, problem, settings, adjust);
}

namespace {

// y1' = cos t, 0 = y2 - y1^2.
int TrigRhs(double *y, double *, double *t, double *out) {
  out[0] = std::cos(*t);
  out[1] = y[1] - y[0] * y[0];
  return 0;
}
// Each TrigJac call overwrites and returns this storage, row by row: the first row is zero because
// cos t does not depend on y, and the second holds the derivatives of y2 - y1^2.
double trigJac[4];
double *TrigJac(double *y, double *, double *) {
  trigJac[0] = 0;
  trigJac[1] = 0;
  trigJac[2] = -2 * y[0];
  trigJac[3] = 1;
  return trigJac;
}
// Mass matrix diag(1, 0): the first equation is differential, the second algebraic.
int TrigMass(double *, double **M) {
  M[0][0] = 1;
  M[0][1] = M[1][0] = M[1][1] = 0;
  return 0;
}

}  // namespace

host::OrbitProblem TrigDaeProblem() {
  host::OrbitProblem problem;
  problem.system.nphase = 2;
  problem.system.npar = 0;
  problem.system.rhs = TrigRhs;
  problem.system.jac = TrigJac;
  problem.system.mas = TrigMass;
  problem.x = {0, 0};
  return problem;
}

}  // namespace orbittest
