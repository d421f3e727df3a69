// The heat equation against closed forms: the discrete solution of each
// method is known exactly (sin(pi x_i) is an eigenvector of the discrete
// operator), the time and space orders, the exact discrete steady state on a
// nonuniform mesh, and a steady state behind nonlinear boundary conditions.
#include <algorithm>
#include <cmath>
#include <string>

#include "services/numerics.h"
#include "pdeint_fixture.h"

namespace pdetest {
namespace {

using host::PdeMethod;

const double kPi = 3.14159265358979323846;

host::PdeProblem SineStart(int intervals) {
  host::PdeProblem p = HeatProblem(UniformMesh(intervals), false);
  for (int i = 1; i < intervals; ++i) p.u0[i] = std::sin(kPi * p.mesh[i]);
  return p;
}

// Eigenvalue of the discrete second difference on a uniform mesh of step d.
double DiscreteEigenvalue(double d) {
  double s = std::sin(kPi * d / 2);
  return -(4 / (d * d)) * s * s;
}

// Growth factor of one step of size h of the method on eigenvalue l.
double Factor(PdeMethod method, double h, double l) {
  switch (method) {
    case PdeMethod::Explicit: return 1 + h * l;
    case PdeMethod::Implicit: return 1 / (1 - h * l);
    case PdeMethod::Trapez: return (1 + h * l / 2) / (1 - h * l / 2);
  }
  return 0;
}

// Largest deviation of the point's profile from amplitude * sin(pi x_i),
// relative to the amplitude.
double ProfileError(const std::vector<double> &point, const std::vector<double> &mesh,
                    double amplitude) {
  double worst = 0;
  for (size_t i = 0; i < mesh.size(); ++i)
    worst = std::max(worst, std::fabs(point[i] - amplitude * std::sin(kPi * mesh[i])));
  return worst / std::fabs(amplitude);
}

class HeatMethods : public ::testing::TestWithParam<PdeMethod> {};

// Every reported point equals the product of the method's growth factors
// over the step sizes read from the reported times.
TEST_P(HeatMethods, DiscreteSolutionIsExactAtEveryReportedPoint) {
  PdeMethod method = GetParam();
  const int N = 20;
  host::PdeProblem problem = SineStart(N);
  host::PdeSettings s;
  s.interval = 0.05;
  s.step = method == PdeMethod::Explicit ? 1.0 / 1024 : 1e-3;  // 1/1024 < d^2/2
  s.newtonTol = 1e-6;
  s.hMax = 0.01;
  Storage before = StorageNow();
  host::PdeRecord record(problem, method, s);
  ASSERT_EQ(record.Run(RunExport(method)), 0);
  std::vector<host::PdeReport> points = PlainPoints(record);
  ASSERT_GT(points.size(), 10u);
  double l = DiscreteEigenvalue(1.0 / N), amplitude = 1;
  int dim = (N + 1) + 1;
  bool varied = false;
  for (size_t k = 1; k < points.size(); ++k) {
    double h = points[k].point[dim - 1] - points[k - 1].point[dim - 1];
    double hPrev = k > 1 ? points[k - 1].point[dim - 1] - points[k - 2].point[dim - 1] : h;
    if (std::fabs(h - hPrev) > 1e-12) varied = true;
    amplitude *= Factor(method, h, l);
    EXPECT_LT(ProfileError(points[k].point, problem.mesh, amplitude), 1e-12) << "point " << k;
  }
  EXPECT_NEAR(points.back().point[dim - 1], 0.05, 1e-15);
  if (method != PdeMethod::Explicit) {
    EXPECT_TRUE(varied) << "the step size never changed";
  }
  Storage after = StorageNow();
  EXPECT_EQ(after.vectors, before.vectors + 2);  // the record's own two vectors
  EXPECT_EQ(after.matrices, before.matrices);
  EXPECT_EQ(after.blockMatrices, 0u);
  EXPECT_EQ(after.blocks, before.blocks + 1);  // the restart block
}

// Error against e^{l t} sin(pi x_i) at a fixed step: halving the step
// halves it (Euler) or quarters it (Crank-Nicolson).
TEST_P(HeatMethods, TimeOrder) {
  PdeMethod method = GetParam();
  const int N = 10;
  double l = DiscreteEigenvalue(1.0 / N), T = 0.125;
  double errors[3];
  for (int r = 0; r < 3; ++r) {
    double h = (method == PdeMethod::Explicit ? 1.0 / 256 : 1.0 / 64) / (1 << r);
    host::PdeSettings s;
    s.interval = T;
    s.step = s.hMax = h;
    s.newtonTol = 1.0;  // linear: one Newton correction is exact; no rejection
    host::PdeRecord record(SineStart(N), method, s);
    ASSERT_EQ(record.Run(RunExport(method)), 0);
    const std::vector<double> &end = record.reports.back().point;
    ASSERT_EQ(end.back(), T);
    errors[r] = ProfileError(end, record.problem.mesh, std::exp(l * T));
  }
  double order = method == PdeMethod::Trapez ? 4 : 2;
  EXPECT_NEAR(errors[0] / errors[1], order, 0.1 * order) << MethodName(method);
  EXPECT_NEAR(errors[1] / errors[2], order, 0.05 * order) << MethodName(method);
}

INSTANTIATE_TEST_SUITE_P(Methods, HeatMethods,
                         ::testing::Values(PdeMethod::Explicit, PdeMethod::Implicit,
                                           PdeMethod::Trapez),
                         [](const auto &info) { return MethodName(info.param); });

// Against e^{-pi^2 t} sin(pi x) with h = d^2/4: halving d quarters the error.
TEST(HeatSpace, SecondOrderInSpace) {
  double T = 0.125, errors[3];
  for (int r = 0; r < 3; ++r) {
    int N = 8 << r;
    double d = 1.0 / N;
    host::PdeSettings s;
    s.interval = T;
    s.step = d * d / 4;
    host::PdeRecord record(SineStart(N), PdeMethod::Explicit, s);
    ASSERT_EQ(record.Run(RunExport(PdeMethod::Explicit)), 0);
    errors[r] = ProfileError(record.reports.back().point, record.problem.mesh,
                             std::exp(-kPi * kPi * T));
  }
  EXPECT_NEAR(errors[0] / errors[1], 4, 0.2);
  EXPECT_NEAR(errors[1] / errors[2], 4, 0.1);
}

// --- a large uncoupled component ------------------------------------------------------
// u_t = u_xx with u = 0 at both ends beside v_t = 0 with v_x = 0 at both
// ends: v keeps its start value and has no bearing on u.

int HeatBesideConstantRhs(double *, double *, double *uxx, double *, double *, double *,
                          double *out) {
  out[0] = uxx[0];
  out[1] = 0;
  return 0;
}
double gBesideJac[2 * 7];  // rows of 3 * nphase + npar + 1
double *HeatBesideConstantJac(double *, double *, double *, double *, double *, double *) {
  for (double &d : gBesideJac) d = 0;
  gBesideJac[4] = 1;  // df_u/du_xx
  return gBesideJac;
}
int ValueAndSlopeBc(double *u, double *ux, double *, double *, double *out) {
  out[0] = u[0];
  out[1] = ux[1];
  return 0;
}
double gValueAndSlopeJac[2 * 4];  // rows of 2 * nphase + npar
double *ValueAndSlopeBcJac(double *, double *, double *, double *) {
  for (double &d : gValueAndSlopeJac) d = 0;
  gValueAndSlopeJac[0] = 1;  // d(u)/du
  gValueAndSlopeJac[7] = 1;  // d(v_x)/dv_x
  return gValueAndSlopeJac;
}

host::PdeProblem HeatBesideConstant(int intervals, double v) {
  host::PdeProblem p;
  p.nphase = 2;
  p.rhs = HeatBesideConstantRhs;
  p.jac = HeatBesideConstantJac;
  p.bc0 = p.bc1 = ValueAndSlopeBc;
  p.bc0Jac = p.bc1Jac = ValueAndSlopeBcJac;
  p.mesh = UniformMesh(intervals);
  for (double x : p.mesh) {
    p.u0.push_back(std::sin(kPi * x));
    p.u0.push_back(v);
  }
  p.u0[0] = p.u0[2 * intervals] = 0;
  return p;
}

// The implicit modules hold the Newton corrections and the local error of
// each value below the tolerance on its own (relative only above 1), so a
// large v leaves u as accurate as beside v = 0.  The error of u against
// e^(-pi^2 t) sin(pi x) is at most that of the space discretisation,
// |e^(l t) - e^(-pi^2 t)|, plus the local errors of the accepted steps, each
// below the tolerance (the discrete heat operator does not amplify them).
// Measured against the size of the whole solution, v = 1e6 allowed u
// errors a millionfold larger: 11 steps, u off by 1e-3 (pdetrapez) and 1e-2.
TEST(HeatBesideLargeComponent, EachValueKeepsItsOwnTolerance) {
  const int N = 20;
  const double T = 0.5, tol = 1e-6;
  for (PdeMethod method : {PdeMethod::Implicit, PdeMethod::Trapez})
    for (double v : {0.0, 1e6}) {
      std::string what = std::string(MethodName(method)) + (v ? " v = 1e6" : " v = 0");
      host::PdeSettings s;
      s.interval = T;
      s.step = 0.01;
      s.newtonTol = tol;
      host::PdeRecord record(HeatBesideConstant(N, v), method, s);
      ASSERT_EQ(record.Run(RunExport(method)), 0) << what;
      std::vector<host::PdeReport> points = PlainPoints(record);
      const std::vector<double> &end = points.back().point;
      ASSERT_EQ(end.back(), T) << what;
      double steps = static_cast<double>(points.size() - 1);
      double space = std::fabs(std::exp(DiscreteEigenvalue(1.0 / N) * T) - std::exp(-kPi * kPi * T));
      double bound = space + steps * tol;
      double worst = 0;
      for (int i = 0; i <= N; ++i) {
        double x = record.problem.mesh[i];
        worst = std::max(worst, std::fabs(end[2 * i] - std::exp(-kPi * kPi * T) * std::sin(kPi * x)));
        EXPECT_NEAR(end[2 * i + 1], v, tol * std::max(1.0, v)) << what << " x = " << x;
      }
      EXPECT_LE(worst, bound) << what << ", " << steps << " steps";
    }
}

// u_t = u_xx + 2, u(0) = u(1) = 0: x(1 - x) at the mesh points is the exact
// steady state of the discretisation on any mesh.
TEST(HeatSteadyState, ExactOnNonuniformMesh) {
  std::vector<double> mesh;
  for (int i = 0; i <= 24; ++i) {
    double s = i / 24.0;
    mesh.push_back(s * s * (3 - 2 * s) * 0.6 + 0.4 * s);  // clustered at both ends
  }
  for (PdeMethod method : {PdeMethod::Explicit, PdeMethod::Implicit, PdeMethod::Trapez}) {
    host::PdeSettings s;
    double dmin = mesh[1] - mesh[0];
    s.interval = 4;
    s.step = method == PdeMethod::Explicit ? dmin * dmin / 4 : 1e-3;
    s.newtonTol = 1e-6;
    s.hMax = 0.25;
    s.derivIncr = 1e-4;
    host::PdeRecord record(HeatProblem(mesh, true), method, s);
    ASSERT_EQ(record.Run(RunExport(method)), 0) << MethodName(method);
    const std::vector<double> &end = record.reports.back().point;
    ASSERT_EQ(end.back(), 4.0);
    for (size_t i = 0; i < mesh.size(); ++i)
      EXPECT_NEAR(end[i], mesh[i] * (1 - mesh[i]), 1e-10) << MethodName(method) << " x=" << mesh[i];
  }
}

// Nonlinear boundary conditions u + u^3 = 2 at 0 and u_x + u^3 = 9 at 1:
// the steady state 1 + x (exact for the discretisation), with analytic and
// with numerical derivatives.
TEST(NonlinearBoundary, ConvergesToKnownSteadyState) {
  std::vector<double> mesh = UniformMesh(16);
  for (PdeMethod method : {PdeMethod::Explicit, PdeMethod::Implicit, PdeMethod::Trapez})
    for (bool analytic : {true, false}) {
      host::PdeSettings s;
      s.interval = 4;
      s.step = method == PdeMethod::Explicit ? 1.0 / 1024 : 1e-3;
      s.newtonTol = 1e-6;
      s.hMax = 0.25;
      s.derivIncr = 1e-5;
      host::PdeRecord record(NonlinearBoundaryProblem(mesh, analytic), method, s);
      ASSERT_EQ(record.Run(RunExport(method)), 0) << MethodName(method);
      const std::vector<double> &end = record.reports.back().point;
      ASSERT_EQ(end.back(), 4.0);
      for (size_t i = 0; i < mesh.size(); ++i)
        EXPECT_NEAR(end[i], 1 + mesh[i], 1e-8)
            << MethodName(method) << (analytic ? " analytic" : " numerical") << " x=" << mesh[i];
    }
}

}  // namespace
}  // namespace pdetest
