// daeorbit: orbits of M y' = f(y, p, t), integrated by the host's implicit
// generator from the module's right-hand side, Jacobian and mass matrix.
#include <cmath>
#include <cstdio>

#include "orbit_fixture.h"

namespace {

using orbittest::DaeOrbit;
using orbittest::Holdings;

// The module hands the system the point's time: at t = pi/2 the orbit is at
// (1, 1).  Had it passed a constant time, y1 would have grown like t.
TEST(DaeOrbit, PassesThePointsTime) {
  host::OrbitSettings settings;
  settings.tEnd = M_PI / 2;
  settings.step = 1e-3;
  settings.rtol = 1e-9;
  settings.atol = 1e-12;
  settings.maxPoints = 100000;
  host::OrbitResult run = orbittest::Run(DaeOrbit(), orbittest::TrigDaeProblem(), settings);
  ASSERT_EQ(run.status, host::OrbitResult::Finished) << run.messages.size();
  const std::vector<double> &last = run.points.back();
  EXPECT_EQ(last[0], M_PI / 2);
  EXPECT_NEAR(last[1], 1.0, 1e-6);
  EXPECT_NEAR(last[2], 1.0, 1e-6);
  for (const auto &p : run.points) {
    EXPECT_NEAR(p[1], std::sin(p[0]), 1e-6);
    EXPECT_NEAR(p[2], p[1] * p[1], 1e-12);  // the constraint holds at every point
  }
  ASSERT_EQ(run.reports.size(), 1u);
  EXPECT_EQ(run.reports[0].point, last);
}

// A stiff index-1 system with a non-diagonal, singular mass matrix:
//   y1'       = lambda (y1 - sin t) + cos t
//   y1' + y2' = lambda (y1 - sin t) + cos t - y2 + y3
//   0         = y3 - y1^2
// lambda = -1e6, y(0) = (1/2, 0, 1/4).  Closed form: y1 = sin t + e^(lambda t)/2
// and, once the transient has gone (its share of y2 is below 2e-7),
// y2 = 1/2 - cos(2t)/10 - sin(2t)/5 - (2/5) e^-t, y3 = y1^2.  Explicit
// methods would need steps below 2e-6 all the way to t = 200.
const double kLambda = -1e6;
int StiffRhs(double *y, double *, double *t, double *out) {
  const double g = kLambda * (y[0] - std::sin(*t)) + std::cos(*t);
  out[0] = g;
  out[1] = g - y[1] + y[2];
  out[2] = y[2] - y[0] * y[0];
  return 0;
}
double stiffJac[9];
double *StiffJac(double *y, double *, double *) {
  const double J[9] = {kLambda, 0, 0, kLambda, -1, 1, -2 * y[0], 0, 1};
  std::copy(J, J + 9, stiffJac);
  return stiffJac;
}
int StiffMass(double *, double **M) {
  const double m[3][3] = {{1, 0, 0}, {1, 1, 0}, {0, 0, 0}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) M[i][j] = m[i][j];
  return 0;
}

TEST(DaeOrbit, StiffSystemToALongTimeMatchesItsClosedForm) {
  host::OrbitProblem problem;
  problem.system.nphase = 3;
  problem.system.rhs = StiffRhs;
  problem.system.jac = StiffJac;
  problem.system.mas = StiffMass;
  problem.x = {0.5, 0, 0.25};
  host::OrbitSettings settings;
  settings.tEnd = 200;
  settings.step = 1e-2;
  settings.rtol = 1e-7;
  settings.atol = 1e-9;
  settings.maxPoints = 1000000;
  host::OrbitResult run = orbittest::Run(DaeOrbit(), problem, settings);
  ASSERT_EQ(run.status, host::OrbitResult::Finished);
  EXPECT_EQ(run.points.back()[0], 200);
  // Far fewer steps than an explicit method's 1e8.
  EXPECT_LT(run.points.size(), 200000u);
  // Largest deviations from the closed form over all accepted points.
  double worst1 = 0, worst2 = 0, worst3 = 0;
  for (const auto &p : run.points) {
    const double t = p[0];
    const double y1 = std::sin(t) + 0.5 * std::exp(kLambda * t);
    worst1 = std::max(worst1, std::fabs(p[1] - y1));
    worst3 = std::max(worst3, std::fabs(p[3] - p[1] * p[1]));
    if (t >= 1) {
      const double y2 = 0.5 - std::cos(2 * t) / 10 - std::sin(2 * t) / 5 - 0.4 * std::exp(-t);
      worst2 = std::max(worst2, std::fabs(p[2] - y2));
    }
  }
  EXPECT_LT(worst1, 5e-6);
  EXPECT_LT(worst2, 5e-5);
  EXPECT_LT(worst3, 1e-12);
}

// The exports one by one: the time slot of the right-hand side is 0, the
// Jacobian gives the state columns only, the mass matrix comes from MAS.
double paramJac[2 * 3];
double *ParamJac(double *y, double *p, double *t) {
  const double J[6] = {1, 2, 100, 3, 4, 200};  // two rows of n + npar = 3
  (void)y, (void)p, (void)t;
  std::copy(J, J + 6, paramJac);
  return paramJac;
}
double *NoJacobianHere(double *, double *, double *) { return nullptr; }

TEST(DaeOrbit, ExportsOneByOne) {
  host::OrbitProblem problem = orbittest::TrigDaeProblem();
  problem.system.npar = 1;
  problem.p = {7};
  problem.system.jac = ParamJac;
  host::OrbitRecord record;
  host::FillOrbitRecord(&record, host::OrbitKind::Dae, problem, {}, nullptr);
  record.rec.finishMode = 0;
  const auto &ex = DaeOrbit().ex;
  ASSERT_EQ(ex.starter(&record.rec), 0);
  double point[3] = {0.0, 0.5, 3.0}, out[3] = {99, 99, 99};
  EXPECT_EQ(ex.defRhs(point, out), 0);
  EXPECT_EQ(out[0], 0.0);
  EXPECT_EQ(out[1], 1.0);
  EXPECT_EQ(out[2], 3.0 - 0.25);
  double **rows = host::StaTable()->MatNew(2, 2);
  EXPECT_EQ(ex.defJac(point, rows), 0);
  EXPECT_EQ(rows[0][0], 1);
  EXPECT_EQ(rows[0][1], 2);
  EXPECT_EQ(rows[1][0], 3);
  EXPECT_EQ(rows[1][1], 4);
  EXPECT_EQ(ex.defMas(rows), 0);
  EXPECT_EQ(rows[0][0], 1);
  EXPECT_EQ(rows[1][1], 0);
  // A system without a Jacobian at this point: the export says so.
  record.rec.jacProc = NoJacobianHere;
  EXPECT_EQ(ex.defJac(point, rows), 1);
  host::StaTable()->MatFree(rows);
  DecodedPoint dp{};
  EXPECT_EQ(ex.decoder(point, &dp, 0), 0);
  EXPECT_EQ(dp.entry[DECODED_TIME], point);
  EXPECT_EQ(dp.entry[DECODED_PARAMS][0], 7);
  ex.starter(nullptr);
}

// Without a Jacobian or a mass matrix the generator cannot step: the start
// refuses with a message and allocates nothing.
TEST(DaeOrbit, MissingJacobianOrMassMatrixIsRefused) {
  const auto &ex = DaeOrbit().ex;
  struct Case {
    bool jac, mas, table;
    const char *message;
  } cases[] = {
      {false, true, true, "Analytical Jacoby matrix is undefined.\nRecompile system with derivatives"},
      {true, false, true, "Mass matrix is undefined.\nRecompile system with MAS"},
      {true, true, false, "Mass matrix is undefined.\nRecompile system with MAS"},
  };
  for (const Case &c : cases) {
    host::OrbitProblem problem = orbittest::TrigDaeProblem();
    if (!c.jac) problem.system.jac = nullptr;
    if (!c.mas) problem.system.mas = nullptr;
    host::OrbitRecord record;
    host::FillOrbitRecord(&record, host::OrbitKind::Dae, problem, {}, nullptr);
    if (!c.table) record.rec.sysFunc = nullptr;
    host::ClearErrorMessages();
    Holdings before = Holdings::Now();
    EXPECT_EQ(ex.starter(&record.rec), 1);
    EXPECT_EQ(Holdings::Now(), before);
    EXPECT_EQ(host::ErrorMessages(), std::vector<std::string>{c.message});
    EXPECT_EQ(ex.starter(nullptr), 0);
  }
  // Through the generator: the start fails and nothing is integrated.
  host::OrbitProblem problem = orbittest::TrigDaeProblem();
  problem.system.jac = nullptr;
  host::OrbitResult run = orbittest::Run(DaeOrbit(), problem, {});
  EXPECT_EQ(run.status, host::OrbitResult::StartFailed);
  EXPECT_TRUE(run.points.empty());
  EXPECT_TRUE(run.reports.empty());
}

}  // namespace
