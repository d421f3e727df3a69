// A Nagumo front u_t = u_xx + u(1-u)(u-a) moves at the known speed
// (1-2a)/sqrt(2): U(z) = 1/(1 + exp(z/sqrt 2)) solves -c U' = U'' + U(1-U)(U-a)
// exactly when c = sqrt(2)(1/2 - a).  Test functions u - 1/2 at two
// positions give the times the front passes them.
#include <cmath>

#include "pdeint_fixture.h"

namespace pdetest {
namespace {

double gA = 0.25;

int NagumoRhs(double *u, double *, double *uxx, double *, double *, double *, double *out) {
  out[0] = uxx[0] + u[0] * (1 - u[0]) * (u[0] - gA);
  return 0;
}

double gJac[4];
double *NagumoJac(double *u, double *, double *, double *, double *, double *) {
  double v = u[0];
  gJac[0] = -3 * v * v + 2 * (1 + gA) * v - gA;
  gJac[1] = 0;
  gJac[2] = 1;
  gJac[3] = 0;
  return gJac;
}

int NoFlux(double *, double *ux, double *, double *, double *out) {
  out[0] = ux[0];
  return 0;
}

double gFluxJac[2];
double *NoFluxJac(double *, double *, double *, double *) {
  gFluxJac[0] = 0;
  gFluxJac[1] = 1;
  return gFluxJac;
}

const double kProbe[2] = {10, 14};
int32_t gNmesh = 0;
double gD = 0;

// u - 1/2 at the probe positions (mesh points).
int FrontPassed(double *point, int16_t j, double *value) {
  int32_t i = static_cast<int32_t>(std::lround(kProbe[j] / gD));
  *value = point[i] - 0.5;
  return 0;
}

// Time between the front's passing the two probes, with mesh step d.
double PassingTime(host::PdeMethod method, double d) {
  host::PdeProblem p;
  p.nphase = 1;
  p.rhs = NagumoRhs;
  p.jac = NagumoJac;
  p.bc0 = p.bc1 = NoFlux;
  p.bc0Jac = p.bc1Jac = NoFluxJac;
  int intervals = static_cast<int>(std::lround(30 / d));
  for (int i = 0; i <= intervals; ++i) p.mesh.push_back(i * d);
  for (double x : p.mesh) p.u0.push_back(1 / (1 + std::exp((x - 8) / std::sqrt(2.0))));
  p.userFunc = FrontPassed;
  p.userModes = {1, 1};
  gNmesh = intervals + 1;
  gD = d;
  host::PdeSettings s;
  s.interval = 20;
  s.step = 0.01;
  s.newtonTol = 1e-6;
  s.derivIncr = 1e-3;
  s.hMax = 0.5;
  s.zeroTol = 1e-9;
  host::PdeRecord record(p, method, s);
  EXPECT_EQ(record.Run(RunExport(method)), 0);
  std::vector<double> times;
  for (const auto &r : record.reports)
    if (r.code & 0x8000) times.push_back(r.point.back());
  EXPECT_EQ(times.size(), 2u);
  return times.size() == 2 ? times[1] - times[0] : 0;
}

TEST(Nagumo, FrontSpeedConvergesToTheKnownSpeed) {
  double c = (1 - 2 * gA) / std::sqrt(2.0);
  double exact = (kProbe[1] - kProbe[0]) / c;
  for (host::PdeMethod method : {host::PdeMethod::Implicit, host::PdeMethod::Trapez}) {
    double coarse = PassingTime(method, 0.4) - exact;
    double fine = PassingTime(method, 0.2) - exact;
    EXPECT_LT(std::fabs(fine), 0.01 * exact) << MethodName(method);
    EXPECT_LT(std::fabs(fine), 0.5 * std::fabs(coarse)) << MethodName(method);
    std::printf("%s: passing time error %.3g (d = 0.4), %.3g (d = 0.2)\n", MethodName(method),
                coarse, fine);
  }
}

}  // namespace
}  // namespace pdetest
