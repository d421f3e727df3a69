// What stops a run that cannot end well: a solution that blows up, a step
// that no longer moves the time, the host's step limit, an explicit step
// beyond the stability limit, and a system too large for memory.
#include <cmath>
#include <cstdio>
#include <string>

#include "services/core.h"
#include "services/numerics.h"
#include "pdeint_fixture.h"

namespace pdetest {
namespace {

using host::PdeMethod;

const PdeMethod kAll[] = {PdeMethod::Explicit, PdeMethod::Implicit, PdeMethod::Trapez};

// --- u_t = u^power with u_x = 0 at both ends ---------------------------------------
// A constant profile stays constant (every collocated u_x and u_xx of a
// constant is 0), so each method integrates the scalar u' = u^power.

int gPower = 2;

int PowerRhs(double *u, double *, double *uxx, double *, double *, double *, double *out) {
  out[0] = std::pow(u[0], gPower) + 0 * uxx[0];
  return 0;
}
double gPowerJac[4];
double *PowerJac(double *u, double *, double *, double *, double *, double *) {
  gPowerJac[0] = gPower * std::pow(u[0], gPower - 1);
  gPowerJac[1] = gPowerJac[2] = gPowerJac[3] = 0;
  return gPowerJac;
}
int SlopeBc(double *, double *ux, double *, double *, double *out) {
  out[0] = ux[0];
  return 0;
}
double gSlopeJac[2];
double *SlopeBcJac(double *, double *, double *, double *) {
  gSlopeJac[0] = 0;
  gSlopeJac[1] = 1;
  return gSlopeJac;
}

host::PdeProblem PowerProblem(int power, double start) {
  gPower = power;
  host::PdeProblem p;
  p.nphase = 1;
  p.rhs = PowerRhs;
  p.jac = PowerJac;
  p.bc0 = p.bc1 = SlopeBc;
  p.bc0Jac = p.bc1Jac = SlopeBcJac;
  p.mesh = UniformMesh(4);
  p.u0.assign(p.mesh.size(), start);
  return p;
}

std::string Messages() {
  std::string all;
  for (const std::string &m : host::ErrorMessages()) all += m + "\n";
  return all;
}

std::string BlowUpText(double t) {
  char text[128];
  std::snprintf(text, sizeof text,
                "Blow-up at t = %.10g: the solution grows past 1e+100 or is no longer finite", t);
  return text;
}

// u_t = u^4 from u = 1e80: u_t overflows at the start point itself.  Every
// module names the blow-up there with the same message, fails the run and
// leaves no restart data and no storage.
TEST(BlowUp, SameMessageInEveryModule) {
  for (PdeMethod method : kAll) {
    Storage before = StorageNow();
    host::ClearErrorMessages();
    {
      host::PdeSettings s;
      host::PdeRecord record(PowerProblem(4, 1e80), method, s);
      EXPECT_EQ(record.Run(RunExport(method)), 1) << MethodName(method);
      ASSERT_EQ(host::ErrorMessages().size(), 1u) << MethodName(method) << "\n" << Messages();
      EXPECT_EQ(host::ErrorMessages()[0], BlowUpText(0)) << MethodName(method);
      EXPECT_EQ(record.rec.genRestartSize, 0);
      EXPECT_EQ(record.finishes, 0);
    }
    Storage after = StorageNow();
    EXPECT_EQ(after.vectors, before.vectors) << MethodName(method);
    EXPECT_EQ(after.matrices, before.matrices) << MethodName(method);
    EXPECT_EQ(after.blockMatrices, 0u) << MethodName(method);
  }
}

// u_t = u^2 from 1 blows up at t = 1.  Explicit Euler with h = 0.01 follows
// u_{n+1} = u_n + h u_n^2; the run is named a blow-up at the first step
// whose value passes 1e100 (found here by that recursion), not "No
// convergence in Newton iteration", and every reported point is bounded.
TEST(BlowUp, ExplicitNamesTheStepThatPassesTheBound) {
  double u = 1, h = 0.01;
  int n = 0;
  while (std::fabs(u) <= 1e100) {
    u += h * u * u;
    ++n;
  }
  host::ClearErrorMessages();
  host::PdeSettings s;
  s.step = h;
  s.interval = 2;
  host::PdeRecord record(PowerProblem(2, 1.0), PdeMethod::Explicit, s);
  EXPECT_EQ(record.Run(RunExport(PdeMethod::Explicit)), 1);
  ASSERT_EQ(host::ErrorMessages().size(), 1u) << Messages();
  EXPECT_EQ(host::ErrorMessages()[0], BlowUpText(n * h)) << "step " << n;
  std::vector<host::PdeReport> points = PlainPoints(record);
  ASSERT_EQ(points.size(), static_cast<size_t>(n));  // the start and n - 1 steps
  for (const host::PdeReport &r : points)
    for (double v : r.point) ASSERT_LE(std::fabs(v), 1e100);
}

// The implicit modules reject a step that the Newton iteration cannot
// finish (u = 1 + h u^2 has no real root for h = 0.5) and go on with
// smaller steps: u_t = u^2 from 1 reaches u(0.5) = 1/(1 - 0.5) = 2.
TEST(BlowUp, ImplicitRejectsAndRecovers) {
  for (PdeMethod method : {PdeMethod::Implicit, PdeMethod::Trapez}) {
    host::ClearErrorMessages();
    host::PdeSettings s;
    s.interval = 0.5;
    s.step = 0.5;
    s.newtonTol = 1e-8;
    host::PdeRecord record(PowerProblem(2, 1.0), method, s);
    ASSERT_EQ(record.Run(RunExport(method)), 0) << MethodName(method) << Messages();
    EXPECT_TRUE(host::ErrorMessages().empty()) << MethodName(method) << Messages();
    std::vector<host::PdeReport> points = PlainPoints(record);
    ASSERT_GT(points.size(), 2u);
    EXPECT_LT(points[1].point.back(), 0.5);  // the first step was halved
    EXPECT_EQ(points.back().point.back(), 0.5);
    EXPECT_NEAR(points.back().point[0], 2.0, 1e-2) << MethodName(method);
  }
}

// The time a blow-up message names; NaN when the text is not one.
double BlowUpTime(const std::string &message) {
  double t = NAN;
  if (std::sscanf(message.c_str(), "Blow-up at t = %lf", &t) != 1) return NAN;
  return message == BlowUpText(t) ? t : NAN;
}

struct BlowUpCase {
  PdeMethod method;
  int power;
  double newtonTol;
  double low, high;  // where the named time must lie
};

// u_t = u^power from 1, run until the implicit modules stop: they name the
// blow-up with pdeexplicit's message, fail the run (no restart data, no
// finish), and the time named is that of the last point reported.
void ExpectBlowUpNamed(const BlowUpCase &c) {
  const std::string what = std::string(MethodName(c.method)) + " u^" + std::to_string(c.power);
  host::ClearErrorMessages();
  host::PdeSettings s;
  s.interval = 300;
  s.step = 0.01;
  s.newtonTol = c.newtonTol;
  host::PdeRecord record(PowerProblem(c.power, 1.0), c.method, s);
  EXPECT_EQ(record.Run(RunExport(c.method)), 1) << what;
  EXPECT_FALSE(record.stoppedAtStepLimit) << what;
  ASSERT_EQ(host::ErrorMessages().size(), 1u) << what << "\n" << Messages();
  const double t = BlowUpTime(host::ErrorMessages()[0]);
  EXPECT_GE(t, c.low) << what << ": " << host::ErrorMessages()[0];
  EXPECT_LE(t, c.high) << what << ": " << host::ErrorMessages()[0];
  const std::vector<host::PdeReport> points = PlainPoints(record);
  ASSERT_FALSE(points.empty());
  EXPECT_NEAR(points.back().point.back(), t, 1e-9 * std::fabs(t)) << what;
  for (const host::PdeReport &r : points)
    for (double v : r.point) ASSERT_LE(std::fabs(v), 1e100) << what;
  EXPECT_EQ(record.rec.genRestartSize, 0) << what;
  EXPECT_EQ(record.finishes, 0) << what;
}

// u_t = u^2 from 1 is u = 1/(1 - t): it passes 1e100 at t = 1 - 1e-100, so
// the blow-up is named before t = 1 and close to it.  The steps that
// follow the solution shrink like 1/u until they fall below hMin (the
// implicit modules stopped with "the limit set by maxsteps" or "Current
// step size too small").
TEST(BlowUp, ImplicitNamesTheBlowUpOfTheSquare) {
  for (PdeMethod method : {PdeMethod::Implicit, PdeMethod::Trapez})
    ExpectBlowUpNamed({method, 2, 1e-6, 0.998, 1.0});
}

// u_t = u from 1 is e^t: it passes 1e100 at t = ln 1e100 = 230.2585...  The
// implicit schemes grow a little faster than e^t (implicit Euler by the
// factor 1/(1 - h) > e^h per step), so the time named lies before that and,
// with steps of about 0.014 (implicit Euler) and 0.02 (Crank-Nicolson),
// within 1 % of it.  Measured absolutely, the local error of e^t made the
// steps shrink like e^(-t/2): the implicit modules never got near the bound.
TEST(BlowUp, ImplicitNamesWhereExponentialGrowthPassesTheBound) {
  const double crossing = std::log(1e100);
  ExpectBlowUpNamed({PdeMethod::Implicit, 1, 1e-4, 0.99 * crossing, crossing});
  ExpectBlowUpNamed({PdeMethod::Trapez, 1, 1e-6, 0.99 * crossing, crossing});
}

// u_t = u to t = 5 grows to e^5, far within the bound: the run ends
// normally, without a message, on e^5 to the accuracy of the method.
TEST(BlowUp, GrowthWellWithinTheBoundIntegratesNormally) {
  for (PdeMethod method : {PdeMethod::Implicit, PdeMethod::Trapez}) {
    host::ClearErrorMessages();
    host::PdeSettings s;
    s.interval = 5;
    s.step = 0.01;
    s.newtonTol = 1e-6;
    host::PdeRecord record(PowerProblem(1, 1.0), method, s);
    ASSERT_EQ(record.Run(RunExport(method)), 0) << MethodName(method);
    EXPECT_TRUE(host::ErrorMessages().empty()) << MethodName(method) << Messages();
    EXPECT_FALSE(record.stoppedAtStepLimit) << MethodName(method);
    const std::vector<host::PdeReport> points = PlainPoints(record);
    EXPECT_EQ(points.back().point.back(), 5.0) << MethodName(method);
    for (size_t k = 0; k + 1 < points.back().point.size(); ++k)
      EXPECT_NEAR(points.back().point[k] / std::exp(5.0), 1.0, 1e-2) << MethodName(method);
  }
}

// A step that falls below hMin while the solution grows, but not by growth
// alone: from steps of 0.1 with hMin = 0.06 one rejection ends the run.
// That is "Current step size too small" (result 0, restart data), not a
// blow-up.
TEST(BlowUp, AStepBelowHMinAfterLittleGrowthIsNoBlowUp) {
  for (PdeMethod method : {PdeMethod::Implicit, PdeMethod::Trapez}) {
    host::ClearErrorMessages();
    host::PdeSettings s;
    s.interval = 2;
    s.step = s.hMax = 0.1;
    s.hMin = 0.06;
    s.newtonTol = 0.02;
    host::PdeRecord record(PowerProblem(2, 1.0), method, s);
    ASSERT_EQ(record.Run(RunExport(method)), 0) << MethodName(method);
    EXPECT_TRUE(host::ErrorMessages().empty()) << MethodName(method) << Messages();
    ASSERT_FALSE(record.reports.empty());
    EXPECT_EQ(record.reports.back().text, "Current step size too small") << MethodName(method);
    EXPECT_GT(PlainPoints(record).size(), 1u) << MethodName(method);  // steps were accepted
    EXPECT_NE(record.rec.genRestartSize, 0) << MethodName(method);
  }
}

// --- steps that do not move the time ---------------------------------------------------

// From t = 1 a step of 1e-300 leaves the time where it is: explicit Euler
// fails with a message naming the step, the implicit modules end as for a
// step size below hMin.
TEST(LostStep, AStepThatDoesNotAdvanceTheTimeEndsTheRun) {
  for (PdeMethod method : kAll) {
    host::ClearErrorMessages();
    host::PdeProblem p = HeatProblem(UniformMesh(8), false);
    p.t0 = 1;
    host::PdeSettings s;
    s.step = 1e-300;
    s.hMin = 1e-300;
    host::PdeRecord record(p, method, s);
    int32_t result = record.Run(RunExport(method));
    if (method == PdeMethod::Explicit) {
      EXPECT_EQ(result, 1);
      ASSERT_EQ(host::ErrorMessages().size(), 1u) << Messages();
      EXPECT_EQ(host::ErrorMessages()[0], "The step size 1e-300 is too small to advance the time t = 1");
    } else {
      EXPECT_EQ(result, 0) << MethodName(method);
      ASSERT_EQ(record.reports.size(), 2u) << MethodName(method);
      EXPECT_EQ(record.reports[1].text, "Current step size too small");
      EXPECT_EQ(record.reports[1].point.back(), 1.0);
    }
    EXPECT_EQ(PlainPoints(record).size(), 1u) << MethodName(method);
  }
}

// --- the host's step limit ---------------------------------------------------------------

// Steps of 1/128 over 10/128: a limit of 10 steps lets the run reach its
// end (the end point's report is no question), a limit of 9 stops it at
// 9/128 with restart data there and the interval's end unchanged.
TEST(StepLimit, StopsAfterMaxStepsAndNotAtTheEnd) {
  struct Case {
    long maxSteps;
    bool stopped;
    double lastTime;  // in units of 1/128
  };
  const Case cases[] = {{10, false, 10}, {11, false, 10}, {9, true, 9}, {1, true, 1}};
  for (PdeMethod method : kAll)
    for (const Case &c : cases) {
      host::PdeSettings s;
      s.interval = 10.0 / 128;
      s.step = s.hMax = 1.0 / 128;
      s.newtonTol = 1.0;  // no step is rejected or enlarged
      s.maxSteps = c.maxSteps;
      host::PdeRecord record(HeatProblem(UniformMesh(8), false), method, s);
      std::string what = std::string(MethodName(method)) + " maxSteps " + std::to_string(c.maxSteps);
      ASSERT_EQ(record.Run(RunExport(method)), 0) << what;
      EXPECT_EQ(record.stoppedAtStepLimit, c.stopped) << what;
      EXPECT_EQ(record.lastPointTime, c.lastTime / 128) << what;
      std::vector<host::PdeReport> points = PlainPoints(record);
      ASSERT_EQ(points.size(), static_cast<size_t>(c.lastTime) + 1) << what;
      EXPECT_EQ(points.back().point.back(), c.lastTime / 128) << what;
      int32_t dim = static_cast<int32_t>(record.problem.mesh.size()) + 1;
      ASSERT_NE(record.rec.genRestart, nullptr);
      EXPECT_EQ(record.rec.genRestart[dim - 1], c.lastTime / 128) << what;
      EXPECT_EQ(record.rec.genRestart[dim + 1], c.stopped ? 10.0 / 128 : 20.0 / 128) << what;
    }
}

// A run that would never end (a step of 1e-300 over an interval of 1) takes
// the limit's number of steps in every module; the next run continues from
// there with a fresh count.
TEST(StepLimit, BoundsARunWithoutEnd) {
  for (PdeMethod method : kAll) {
    host::PdeSettings s;
    s.step = s.hMin = s.hMax = 1e-300;
    s.interval = 1;
    s.maxSteps = 50;
    host::PdeRecord record(HeatProblem(UniformMesh(8), false), method, s);
    for (int run = 1; run <= 2; ++run) {
      ASSERT_EQ(record.Run(RunExport(method)), 0) << MethodName(method);
      EXPECT_TRUE(record.stoppedAtStepLimit) << MethodName(method);
      std::vector<host::PdeReport> points = PlainPoints(record);
      ASSERT_EQ(points.size(), 50u * run + 1) << MethodName(method);
      EXPECT_NEAR(points.back().point.back(), 50 * run * 1e-300, 1e-310) << MethodName(method);
    }
  }
}

// --- the explicit scheme's stability limit -------------------------------------------------

// u_t = B u_xx on 20 intervals (d = 0.05), u = 0 at both ends, u = x(1-x).
const double kD = 0.05;
double gDiffusion[2][2];
int gSystemSize = 1;

int DiffusionRhs(double *, double *, double *uxx, double *, double *, double *, double *out) {
  for (int r = 0; r < gSystemSize; ++r) {
    out[r] = 0;
    for (int c = 0; c < gSystemSize; ++c) out[r] += gDiffusion[r][c] * uxx[c];
  }
  return 0;
}
double gDiffusionJac[2 * 7];
double *DiffusionJac(double *, double *, double *, double *, double *, double *) {
  int n = gSystemSize, width = 3 * n + 1;
  for (int k = 0; k < n * width; ++k) gDiffusionJac[k] = 0;
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) gDiffusionJac[r * width + 2 * n + c] = gDiffusion[r][c];
  return gDiffusionJac;
}
int ValueBc(double *u, double *, double *, double *, double *out) {
  for (int r = 0; r < gSystemSize; ++r) out[r] = u[r];
  return 0;
}
double gValueBcJac[2 * 4];
double *ValueBcJac(double *, double *, double *, double *) {
  int n = gSystemSize, width = 2 * n;
  for (int k = 0; k < n * width; ++k) gValueBcJac[k] = 0;
  for (int r = 0; r < n; ++r) gValueBcJac[r * width + r] = 1;
  return gValueBcJac;
}

host::PdeProblem DiffusionProblem(int n, const double (&B)[2][2], bool analytic) {
  gSystemSize = n;
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c) gDiffusion[r][c] = B[r][c];
  host::PdeProblem p;
  p.nphase = n;
  p.rhs = DiffusionRhs;
  p.jac = analytic ? DiffusionJac : nullptr;
  p.bc0 = p.bc1 = ValueBc;
  p.bc0Jac = p.bc1Jac = ValueBcJac;
  p.mesh = UniformMesh(20);
  for (double x : p.mesh)
    for (int k = 0; k < n; ++k) p.u0.push_back(x * (1 - x));
  return p;
}

std::string LimitText(double h, double limit, double D) {
  char text[240];
  std::snprintf(text, sizeof text,
                "The step size %.6g exceeds %.6g, the explicit scheme's stability limit d^2/(2D) "
                "for this mesh and the diffusion D = %.6g at x = 0.05: the solution may oscillate "
                "and grow without bound",
                h, limit, D);
  return text;
}

// The limit is d^2/(2D) with D = |mu|^2 / Re(mu) for the eigenvalues mu of
// B, worked out by hand: B = 1 gives d^2/2; diag(1, 4) gives d^2/8; B with
// rows (1, 1), (-1, 1) has mu = 1 +- i, so D = 2 and the limit d^2/4.  A
// step just below the limit passes without a message, a larger one is warned about
// (analytic and numerical derivatives alike) and the run still ends.
TEST(Stability, ExplicitStepBeyondTheDiffusionLimitIsWarnedAbout) {
  struct Case {
    const char *what;
    int n;
    double B[2][2];
    double D;
  };
  const Case cases[] = {
      {"heat", 1, {{1, 0}, {0, 0}}, 1},
      {"diagonal", 2, {{1, 0}, {0, 4}}, 4},
      {"complex eigenvalues", 2, {{1, 1}, {-1, 1}}, 2},
  };
  for (const Case &c : cases)
    for (bool analytic : {true, false}) {
      double limit = kD * kD / (2 * c.D);
      // (Just below the limit: the mesh's intervals differ from d by rounding.)
      for (double h : {0.999 * limit, 1.01 * limit}) {
        host::ClearErrorMessages();
        host::PdeSettings s;
        s.step = h;
        s.interval = 4 * h;
        host::PdeRecord record(DiffusionProblem(c.n, c.B, analytic), PdeMethod::Explicit, s);
        std::string what = std::string(c.what) + (analytic ? " analytic" : " numerical") +
                           " h " + std::to_string(h);
        EXPECT_EQ(record.Run(RunExport(PdeMethod::Explicit)), 0) << what;
        if (h < limit) {
          EXPECT_TRUE(host::ErrorMessages().empty()) << what << "\n" << Messages();
        } else {
          ASSERT_EQ(host::ErrorMessages().size(), 1u) << what << "\n" << Messages();
          EXPECT_EQ(host::ErrorMessages()[0], LimitText(h, limit, c.D)) << what;
        }
      }
    }
}

// On a nonuniform mesh the limit is set by the narrowest pair of intervals:
// 0.02 and 0.03 around x = 0.02 (and the same at 0.98, reached later), so
// d1 d2 / 2 = 0.0003, named at the collocation point 0.02 + 0.01/3.
TEST(Stability, NonuniformMeshTheNarrowestPairOfIntervalsSetsTheLimit) {
  const std::vector<double> mesh = {0,   0.02, 0.05, 0.1,  0.2,  0.35, 0.5,
                                    0.65, 0.8, 0.9,  0.95, 0.98, 1};
  for (double h : {0.99 * 0.0003, 1.01 * 0.0003}) {
    host::ClearErrorMessages();
    host::PdeSettings s;
    s.step = h;
    s.interval = 2 * h;
    host::PdeRecord record(HeatProblem(mesh, false), PdeMethod::Explicit, s);
    EXPECT_EQ(record.Run(RunExport(PdeMethod::Explicit)), 0);
    if (h < 0.0003) {
      EXPECT_TRUE(host::ErrorMessages().empty()) << Messages();
      continue;
    }
    char text[240];
    std::snprintf(text, sizeof text,
                  "The step size %.6g exceeds 0.0003, the explicit scheme's stability limit "
                  "d^2/(2D) for this mesh and the diffusion D = 1 at x = 0.0233333: the solution "
                  "may oscillate and grow without bound",
                  h);
    ASSERT_EQ(host::ErrorMessages().size(), 1u) << Messages();
    EXPECT_EQ(host::ErrorMessages()[0], text);
  }
}

// A limit beyond the range of double is still named by its value: d^2/(2D)
// with d the mesh span / 20 is (5e-172)^2 / 2 = 1.25e-343 on a span of
// 1e-170 (it underflowed to 0: "exceeds 0"), (5e-162)^2 / 2 = 1.25e-323 on
// 1e-160 (a denormal, 9.88131e-324), and with D = 1e300 on the unit mesh
// 0.05^2 / 2e300 = 1.25e-303 (D^2 overflowed: "exceeds 0" with D = inf).
TEST(Stability, ALimitOutsideTheRangeOfDoubleIsPrintedWithItsValue) {
  struct Case {
    double span, B;
    const char *limit, *D, *x;
  };
  const Case cases[] = {
      {1e-170, 1, "1.25e-343", "1", "5e-172"},
      {1e-160, 1, "1.25e-323", "1", "5e-162"},
      {1, 1e300, "1.25e-303", "1e+300", "0.05"},
  };
  for (const Case &c : cases) {
    const double B[2][2] = {{c.B, 0}, {0, 0}};
    host::PdeProblem p = DiffusionProblem(1, B, true);
    for (double &x : p.mesh) x *= c.span;
    host::ClearErrorMessages();
    host::PdeSettings s;
    s.step = 0.001;
    s.interval = 0.002;
    host::PdeRecord record(p, PdeMethod::Explicit, s);
    record.Run(RunExport(PdeMethod::Explicit));
    const std::string text = std::string("The step size 0.001 exceeds ") + c.limit +
                             ", the explicit scheme's stability limit d^2/(2D) for this mesh and "
                             "the diffusion D = " + c.D + " at x = " + c.x +
                             ": the solution may oscillate and grow without bound";
    ASSERT_FALSE(host::ErrorMessages().empty()) << c.limit;
    EXPECT_EQ(host::ErrorMessages()[0], text) << Messages();
  }
}

// The limit is the one the heat equation's discrete solution shows: the
// fastest mode sin(19 pi x_i) of 20 intervals has the eigenvalue
// l = -(4/d^2) sin^2(19 pi/40) and grows when |1 + h l| > 1, i.e. for h above
// 2/|l| = 1.006 d^2/2.  5 % above the warned limit the run grows past its
// start (and is warned about), just below the limit it decays.
TEST(Stability, TheWarnedLimitIsWhereTheHeatEquationGrows) {
  const double B[2][2] = {{1, 0}, {0, 0}};
  double l = -(4 / (kD * kD)) * std::pow(std::sin(19 * 3.14159265358979323846 / 40), 2);
  double limit = kD * kD / 2;
  ASSERT_GT(2 / std::fabs(l), limit);
  ASSERT_LT(2 / std::fabs(l), 1.05 * limit);
  for (double h : {0.999 * limit, 1.05 * limit}) {
    host::ClearErrorMessages();
    host::PdeSettings s;
    s.step = h;
    s.interval = 400 * h;
    host::PdeRecord record(DiffusionProblem(1, B, true), PdeMethod::Explicit, s);
    ASSERT_EQ(record.Run(RunExport(PdeMethod::Explicit)), 0);
    const std::vector<double> end = PlainPoints(record).back().point;
    double largest = 0;
    for (size_t i = 0; i + 1 < end.size(); ++i) largest = std::max(largest, std::fabs(end[i]));
    bool beyond = h > limit;
    EXPECT_EQ(largest > 0.25, beyond) << "h " << h << " largest " << largest;
    EXPECT_EQ(host::ErrorMessages().size(), beyond ? 1u : 0u) << Messages();
  }
}

// Backward in time the diffusion amplifies every mode: no explicit step is
// stable, however small.  Negative diffusion forward is the same.  The
// implicit modules do not warn.
TEST(Stability, BackwardDiffusionIsUnstableAtEveryStep) {
  const std::string text =
      "The explicit scheme is unstable at every step size here: the u_xx terms do not damp the "
      "solution in the direction of integration (at x = 0.05)";
  const double heat[2][2] = {{1, 0}, {0, 0}}, negative[2][2] = {{-1, 0}, {0, 0}};
  for (PdeMethod method : kAll)
    for (bool backward : {true, false}) {
      host::ClearErrorMessages();
      host::PdeSettings s;
      s.forward = !backward;
      s.step = 1e-6;
      s.interval = 4e-6;
      host::PdeRecord record(DiffusionProblem(1, backward ? heat : negative, true), method, s);
      record.Run(RunExport(method));
      if (method == PdeMethod::Explicit) {
        ASSERT_EQ(host::ErrorMessages().size(), 1u) << Messages();
        EXPECT_EQ(host::ErrorMessages()[0], text);
      } else {
        EXPECT_TRUE(host::ErrorMessages().empty()) << MethodName(method) << Messages();
      }
    }
}

// --- memory --------------------------------------------------------------------------------

// 64 components on 10^6 intervals: the implicit modules' band LU alone
// holds (3(3*64 - 1) + 1) rows of 8-byte values for each of the 64000065
// unknowns, 294 GB; such a run is refused with its size, before anything is
// allocated.  A small run fits.
TEST(Memory, ARunTooLargeForMemoryIsRefusedWithItsSize) {
  double band = 8.0 * (9 * 64 - 2) * (64.0 * 1000001 + 1);
  for (PdeMethod method : {PdeMethod::Implicit, PdeMethod::Trapez}) {
    EXPECT_GE(host::PdeRunBytes(1000001, 64, 0, method), band);
    EXPECT_LT(host::PdeRunBytes(1000001, 64, 0, method), 2 * band);
  }
  // Explicit Euler holds points only: some 15 of 64000065 values.
  double point = 8.0 * (64.0 * 1000001 + 1);
  EXPECT_GE(host::PdeRunBytes(1000001, 64, 0, PdeMethod::Explicit), 15 * point);
  EXPECT_LT(host::PdeRunBytes(1000001, 64, 0, PdeMethod::Explicit), 20 * point);
  // Each user function may keep one point of its zeros.
  EXPECT_GE(host::PdeRunBytes(1000001, 64, 10, PdeMethod::Explicit) -
                host::PdeRunBytes(1000001, 64, 0, PdeMethod::Explicit),
            10 * point);

  std::string error;
  EXPECT_FALSE(host::PdeRunFits(1000001, 64, 0, PdeMethod::Implicit, 24e9, &error));
  EXPECT_NE(error.find("64 component(s) on 1000001 mesh points with pdeimplicit needs about"),
            std::string::npos)
      << error;
  EXPECT_NE(error.find("more than the 24 GB available to it"), std::string::npos) << error;
  EXPECT_TRUE(host::PdeRunFits(401, 2, 2, PdeMethod::Trapez, 24e9, &error));
  EXPECT_GT(host::PdeMemoryLimit(), 0);
}

}  // namespace
}  // namespace pdetest
