// delayorbit: orbits of delay equations on an interpolated, sliding history,
// integrated by the host's fixed-step generator.
#include <cmath>
#include <functional>
#include <limits>

#include "orbit_fixture.h"

namespace {

using orbittest::DelayOrbit;
using orbittest::Holdings;

// Delayed states the system saw last (nphase (ndelays + 1) values).
std::vector<double> seen;

// x'(t) = -x(t - 1): block 0 is x(t - delays[0]).
int NegativeDelayed(double *X, double *, double *, double *out) {
  seen.assign(X, X + 2);
  out[0] = -X[0];
  return 0;
}

// x' = -x with every delay 0.
int Decay(double *X, double *, double *, double *out) {
  seen.assign(X, X + 2);
  out[0] = -X[1];
  return 0;
}

host::OrbitProblem DelayProblem(std::vector<host::HistoryPoint> history, int nmesh,
                                int spline) {
  host::OrbitProblem problem;
  problem.system.nphase = 1;
  problem.system.ndelays = 1;
  problem.system.npar = 0;
  problem.system.rhs = NegativeDelayed;
  problem.delays = {1.0, 0.0};
  problem.history = std::move(history);
  problem.nmesh = nmesh;
  problem.splineOrder = spline;
  return problem;
}

const std::vector<host::HistoryPoint> kConstantHistory = {{0, {1}}, {-1, {1}}, {-0.4, {1}}};

// The value of the orbit at time t (the accepted point closest to it).
double At(const host::OrbitResult &run, double t) {
  for (const auto &p : run.points)
    if (std::fabs(p[0] - t) < 1e-9) return p[1];
  ADD_FAILURE() << "no point at t=" << t;
  return NAN;
}

host::OrbitResult MethodOfSteps(int nmesh, int spline) {
  host::SetConsoleMode(host::ConsoleMode::Discard);
  host::OrbitSettings settings;
  settings.tEnd = 3;
  settings.maxPoints = 100000;
  host::OrbitResult run =
      orbittest::Run(DelayOrbit(), DelayProblem(kConstantHistory, nmesh, spline), settings);
  host::SetConsoleMode(host::ConsoleMode::RecordOnly);
  return run;
}

// x'(t) = -x(t-1), x = 1 on [-1, 0]; by the method of steps x = 1 - t on
// [0, 1], t^2/2 - 2t + 3/2 on [1, 2], so x(1) = 0, x(2) = -1/2, x(3) = -1/6.
// With the linear history the first two steps are exact (the history they
// read is linear); on [2, 3] the midpoint values of a quadratic history
// carry the error h^2/8 and x(3) is off by h^2/12, a quarter of it when h
// halves.  The spline's error comes from the kinks of the history only.
TEST(DelayOrbit, MethodOfStepsLinearHistory) {
  host::OrbitResult coarse = MethodOfSteps(101, 0);
  ASSERT_EQ(coarse.status, host::OrbitResult::Finished);
  EXPECT_NEAR(coarse.points.back()[0], 3.0, 1e-12);
  EXPECT_NEAR(At(coarse, 1), 0.0, 1e-13);
  EXPECT_NEAR(At(coarse, 2), -0.5, 1e-12);
  const double h = 0.01;
  const double error = At(coarse, 3) - (-1.0 / 6);
  EXPECT_NEAR(error, -h * h / 12, 0.05 * h * h / 12);
  host::OrbitResult fine = MethodOfSteps(201, 0);
  const double fineError = At(fine, 3) - (-1.0 / 6);
  EXPECT_NEAR(error / fineError, 4.0, 0.1);
}

TEST(DelayOrbit, MethodOfStepsSplineHistory) {
  host::OrbitResult run = MethodOfSteps(101, 1);
  host::OrbitResult fine = MethodOfSteps(201, 1);
  ASSERT_EQ(run.status, host::OrbitResult::Finished);
  // The spline is not exact across the kink of the history at t = 0: x(1)
  // and x(2) carry an error of second order, which the integral over [2, 3]
  // cancels at x(3).
  for (double t : {1.0, 2.0}) {
    const double exact = t == 1 ? 0 : -0.5;
    const double coarseError = At(run, t) - exact, fineError = At(fine, t) - exact;
    EXPECT_LT(std::fabs(coarseError), 1e-5) << t;
    EXPECT_NEAR(coarseError / fineError, 4.0, 0.1) << t;
  }
  EXPECT_NEAR(At(run, 3), -1.0 / 6, 1e-9);
  EXPECT_NEAR(At(fine, 3), -1.0 / 6, 1e-10);
}

// --- direct calls -------------------------------------------------------------------

std::vector<host::Report> reports;
int16_t RecordReport(uint16_t code, double *point, const char *text) {
  reports.push_back({code, {point, point + 2}, text, {}});
  return 0;
}

// A record for calling the exports directly; the tests change it before the
// start.
struct Direct {
  host::OrbitRecord record;
  Direct(const host::OrbitProblem &problem, uint16_t finishMode = 0) {
    host::OrbitSettings settings;
    settings.finishMode = finishMode;
    host::FillOrbitRecord(&record, host::OrbitKind::Delay, problem, settings, RecordReport);
  }
  std::vector<double> MeshT() const {
    const DelayStaData &d = record.delay;
    return {d.meshT, d.meshT + d.npoints};
  }
  std::vector<double> MeshX() const {
    const DelayStaData &d = record.delay;
    return {d.meshX, d.meshX + d.npoints * record.counts[DIM_NPHASE]};
  }
};

const host::OrbitExports &Ex() { return DelayOrbit().ex; }

void ExpectAllNear(const std::vector<double> &actual, const std::vector<double> &expected,
                   double tol) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t k = 0; k < actual.size(); ++k) EXPECT_NEAR(actual[k], expected[k], tol) << k;
}

// The cubic through four points, by Lagrange's formula.
double Lagrange(const double *x, const double *y, double at) {
  double sum = 0;
  for (int k = 0; k < 4; ++k) {
    double term = y[k];
    for (int m = 0; m < 4; ++m)
      if (m != k) term *= (at - x[m]) / (x[k] - x[m]);
    sum += term;
  }
  return sum;
}

// A history delivered on uneven times is brought onto nmesh equally spaced
// times of [-tau_max, 0].
TEST(DelayOrbit, ResamplesAnUnevenHistory) {
  const double x[4] = {-1, -0.7, -0.2, 0}, y[4] = {1, 3, 2, 0};
  std::vector<host::HistoryPoint> history;
  for (int k = 3; k >= 0; --k) history.push_back({x[k], {y[k]}});
  const std::vector<double> times = {-1, -0.75, -0.5, -0.25, 0};
  {
    // Linear: by hand, 1 + 0.25 (2 / 0.3) = 8/3, 3 - 0.2 * 2 = 2.6, 3 - 0.45 * 2 = 2.1.
    Direct d(DelayProblem(history, 5, 0));
    ASSERT_EQ(Ex().starter(&d.record.rec), 0);
    EXPECT_EQ(d.MeshT(), times);
    ExpectAllNear(d.MeshX(), {1, 8.0 / 3, 2.6, 2.1, 0}, 1e-15);
    EXPECT_EQ(d.record.delay.npoints, 5);
    EXPECT_EQ(d.record.delay.meshTBytes, 40u);
    EXPECT_EQ(d.record.delay.meshXBytes, 40u);
    // The start point is the last history state at the start time.
    EXPECT_EQ(d.record.cont.initPoint[0], 0);
    EXPECT_EQ(d.record.cont.initPoint[1], 0);
    Ex().starter(nullptr);
  }
  {
    // Spline on four knots: its end conditions make it the cubic through them.
    Direct d(DelayProblem(history, 5, 1));
    ASSERT_EQ(Ex().starter(&d.record.rec), 0);
    std::vector<double> expected;
    for (double t : times) expected.push_back(Lagrange(x, y, t));
    ExpectAllNear(d.MeshX(), expected, 1e-13);
    Ex().starter(nullptr);
  }
  {
    // Spline on six uneven knots reproduces a cubic exactly.
    auto cubic = [](double t) { return 2 * t * t * t - t + 0.5; };
    std::vector<host::HistoryPoint> six;
    for (double t : {-1.0, -0.9, -0.55, -0.5, -0.15, 0.0}) six.push_back({t, {cubic(t)}});
    Direct d(DelayProblem(six, 9, 1));
    ASSERT_EQ(Ex().starter(&d.record.rec), 0);
    std::vector<double> expected;
    for (double t : d.MeshT()) expected.push_back(cubic(t));
    EXPECT_EQ(d.MeshT().size(), 9u);
    EXPECT_EQ(d.MeshT()[4], -0.5);
    ExpectAllNear(d.MeshX(), expected, 1e-13);
    Ex().starter(nullptr);
  }
}

// A history of nmesh points is kept as it is, even unevenly spaced; below
// the first knot the first segment and above the last the last segment
// extend the interpolant.
TEST(DelayOrbit, EvaluatesBeyondTheKnotsOnTheEndSegments) {
  const double x[4] = {-1, -0.7, -0.2, 0}, y[4] = {1, 3, 2, 0};
  std::vector<host::HistoryPoint> history;
  for (int k = 0; k < 4; ++k) history.push_back({x[k], {y[k]}});
  for (int spline : {0, 1}) {
    Direct d(DelayProblem(history, 4, spline));
    host::SetConsoleMode(host::ConsoleMode::Discard);
    ASSERT_EQ(Ex().starter(&d.record.rec), 0);
    EXPECT_EQ(d.MeshT(), std::vector<double>(x, x + 4));
    double out[2];
    double above[2] = {0.5, 123};  // blocks at -0.5 (inside) and 0.5 (beyond)
    Ex().defRhs(above, out);
    std::vector<double> atAbove = seen;
    double below[2] = {-0.5, 123};  // blocks at -1.5 (below) and -0.5
    Ex().defRhs(below, out);
    host::SetConsoleMode(host::ConsoleMode::RecordOnly);
    if (spline == 0) {
      // -0.5 lies on the segment (-0.7, 3)-(-0.2, 2); 0.5 on the extended
      // last one (slope -10), -1.5 on the extended first one (slope 20/3).
      ExpectAllNear(atAbove, {2.6, -5}, 1e-14);
      ExpectAllNear(seen, {1 - 0.5 * 20 / 3, 2.6}, 1e-14);
    } else {
      ExpectAllNear(atAbove, {Lagrange(x, y, -0.5), Lagrange(x, y, 0.5)}, 1e-12);
      ExpectAllNear(seen, {Lagrange(x, y, -1.5), Lagrange(x, y, -0.5)}, 1e-12);
    }
    EXPECT_EQ(out[1], -seen[0]);
    Ex().starter(nullptr);
  }
}

// The traces go through the core table's console slot, as the module's
// interface has them.
TEST(DelayOrbit, TracesGoThroughTheConsoleSlot) {
  Direct d(DelayProblem({{-1, {1}}, {0, {0}}}, 2, 0));
  host::SetConsoleMode(host::ConsoleMode::RecordOnly);
  host::ClearLog();
  ASSERT_EQ(Ex().starter(&d.record.rec), 0);
  EXPECT_EQ(host::ConsoleText(), "");
  double point[2] = {0.5, 7}, out[2];
  Ex().defRhs(point, out);
  EXPECT_EQ(host::ConsoleText(),
            "Spline:\n x= -1 0\nSpline:\n f= 1 0\ntdel=-0.5\nXdel= 0.5 -0.5\n");
  host::ClearLog();
  double accepted[2] = {1, 2};
  Ex().procDefault(0, accepted);
  EXPECT_EQ(host::ConsoleText(),
            "DefaultProc: x= 1 2\nX= -1 0 1\nSpline:\n x= -1 0 1\nSpline:\n f= 1 0 2\n");
  EXPECT_EQ(d.MeshT(), (std::vector<double>{0, 1}));
  EXPECT_EQ(d.MeshX(), (std::vector<double>{0, 2}));
  host::ClearLog();
  DecodedPoint dp{};
  EXPECT_EQ(Ex().decoder(accepted, &dp, -3), 1);
  EXPECT_EQ(Ex().decoder(accepted, &dp, 0), 0);
  EXPECT_EQ(host::ConsoleText(), "Decoder...\nDecoder...\n");
  EXPECT_EQ(dp.entry[DECODED_TIME], accepted);
  EXPECT_EQ(dp.entry[DECODED_STATE], accepted + 1);
  EXPECT_EQ(dp.entry[DECODED_DELAYS], d.record.delay.delays);
  EXPECT_NE(dp.entry[DECODED_DELAY_PARAMS], nullptr);
  // An accepted point at the history's last time changes nothing.
  host::ClearLog();
  Ex().procDefault(0, accepted);
  EXPECT_EQ(host::ConsoleText(), "DefaultProc: x= 1 2\n");
  EXPECT_EQ(d.MeshX(), (std::vector<double>{0, 2}));
  // A host that discards the console gets nothing.
  host::SetConsoleMode(host::ConsoleMode::Discard);
  host::ClearLog();
  Ex().defRhs(point, out);
  EXPECT_EQ(host::ConsoleText(), "");
  host::SetConsoleMode(host::ConsoleMode::RecordOnly);
  Ex().starter(nullptr);
}

// With every delay 0 each block of the delayed state is the one history
// state, which is the last accepted point: every stage of the generator sees
// x_n, so x' = -x advances by explicit Euler, x_n = (1 - h)^n.
TEST(DelayOrbit, AllDelaysZeroFillEveryBlock) {
  host::OrbitProblem problem = DelayProblem({{0, {1}}}, 5, 1);
  problem.system.rhs = Decay;
  problem.delays = {0, 0};
  host::OrbitSettings settings;
  settings.step = 0.125;
  settings.tEnd = 1;
  host::SetConsoleMode(host::ConsoleMode::Discard);
  host::OrbitResult run = orbittest::Run(DelayOrbit(), problem, settings);
  host::SetConsoleMode(host::ConsoleMode::RecordOnly);
  ASSERT_EQ(run.status, host::OrbitResult::Finished);
  ASSERT_EQ(run.points.size(), 9u);
  for (size_t n = 0; n < run.points.size(); ++n) {
    EXPECT_EQ(run.points[n][0], 0.125 * n);
    EXPECT_NEAR(run.points[n][1], std::pow(0.875, n), 1e-15);
  }
  EXPECT_EQ(seen[0], seen[1]);
}

// The Jacobian procedure reads a delayed state of every block.
std::vector<double> jacSeen;
double jacValues[1];
double *DelayJac(double *X, double *, double *) {
  jacSeen.assign(X, X + 3);
  jacValues[0] = -1;
  return jacValues;
}

TEST(DelayOrbit, JacobianGetsAWholeDelayedState) {
  host::OrbitProblem problem = DelayProblem(kConstantHistory, 5, 0);
  problem.system.ndelays = 2;
  problem.delays = {1, 0.5, 0};
  problem.system.jac = DelayJac;
  Direct d(problem);
  ASSERT_EQ(Ex().starter(&d.record.rec), 0);
  double point[2] = {0.25, 3};
  double **rows = host::StaTable()->MatNew(1, 1);
  EXPECT_EQ(Ex().defJac(point, rows), 0);
  EXPECT_EQ(rows[0][0], -1);
  EXPECT_EQ(jacSeen, (std::vector<double>{3, 3, 3}));
  // Without a Jacobian procedure (a positive increment lets the start accept
  // that) there is nothing to copy: the export says so and leaves the rows.
  d.record.rec.jacProc = nullptr;
  rows[0][0] = 42;
  EXPECT_EQ(Ex().defJac(point, rows), 1);
  EXPECT_EQ(rows[0][0], 42);
  host::StaTable()->MatFree(rows);
  Ex().starter(nullptr);
}

// A computation continued from a history the record holds: tau_max is that
// of this start's delays, and the history is remeshed onto its own interval.
TEST(DelayOrbit, RecordHistoryWithNewDelays) {
  {
    Direct first(DelayProblem(kConstantHistory, 5, 0));
    ASSERT_EQ(Ex().starter(&first.record.rec), 0);
    Ex().starter(nullptr);
  }
  host::OrbitProblem problem = DelayProblem({}, 5, 0);
  problem.delays = {0.5, 0};
  problem.t0 = 3;
  Direct d(problem);
  const double T[3] = {2.5, 2.75, 3.0};
  auto *core = host::CoreTable();
  d.record.delay.meshT = static_cast<double *>(core->MemAlloc(sizeof T));
  d.record.delay.meshX = static_cast<double *>(core->MemAlloc(sizeof T));
  std::copy(T, T + 3, d.record.delay.meshT);
  std::copy(T, T + 3, d.record.delay.meshX);  // x = t
  d.record.delay.meshTBytes = d.record.delay.meshXBytes = sizeof T;
  d.record.delay.npoints = 3;
  host::SetConsoleMode(host::ConsoleMode::Discard);
  ASSERT_EQ(Ex().starter(&d.record.rec), 0);
  EXPECT_EQ(d.MeshT(), (std::vector<double>{2.5, 2.625, 2.75, 2.875, 3.0}));
  EXPECT_EQ(d.MeshX(), d.MeshT());
  EXPECT_EQ(d.record.cont.initPoint[0], 3);
  EXPECT_EQ(d.record.cont.initPoint[1], 3);
  double point[2] = {3.25, 0}, out[2];
  Ex().defRhs(point, out);
  EXPECT_EQ(seen[0], 2.75);
  host::SetConsoleMode(host::ConsoleMode::RecordOnly);
  Ex().starter(nullptr);
}

// The initial function is not asked when the computation continues a
// stored one (genRestartSize nonzero): the record's history stands.
int countedCalls = 0;
int CountedHistory(int32_t ip, void *sta) {
  ++countedCalls;
  auto *d = static_cast<DelayStaData *>(sta);
  static const double times[3] = {-1, -0.5, 0};
  if (ip < 0) return 0;
  if (ip >= 3) return 1;
  d->ipT[0] = times[ip];
  d->ipX[0] = 1;
  return 0;
}

TEST(DelayOrbit, ContinuedComputationKeepsTheRecordsHistory) {
  Direct d(DelayProblem(kConstantHistory, 3, 0));
  d.record.delay.InitPointProc.delayProc = CountedHistory;
  countedCalls = 0;
  ASSERT_EQ(Ex().starter(&d.record.rec), 0);
  EXPECT_EQ(countedCalls, 6);  // -1, 0, 1, 2, 3 (no more), -2
  EXPECT_EQ(d.MeshT(), (std::vector<double>{-1, -0.5, 0}));
  d.record.rec.genRestartSize = 8;
  countedCalls = 0;
  ASSERT_EQ(Ex().starter(&d.record.rec), 0);  // a start without finish
  EXPECT_EQ(countedCalls, 0);
  EXPECT_EQ(d.MeshT(), (std::vector<double>{-1, -0.5, 0}));
  Ex().starter(nullptr);
}

// Starting again without finish, with a larger mesh and more delays: the
// module's storage is made again at the new sizes and all of it is released
// at the finish.
TEST(DelayOrbit, StartAgainWithLargerSizesWithoutFinish) {
  Holdings before = Holdings::Now();
  {
    Direct d(DelayProblem(kConstantHistory, 3, 0), 2);
    ASSERT_EQ(Ex().starter(&d.record.rec), 0);
    host::OrbitProblem bigger = DelayProblem(kConstantHistory, 50, 1);
    bigger.system.ndelays = 3;
    bigger.delays = {1, 0.25, 0.5, 0};
    Direct e(bigger, 2);
    host::SetConsoleMode(host::ConsoleMode::Discard);
    ASSERT_EQ(Ex().starter(&e.record.rec), 0);
    EXPECT_EQ(e.MeshT().size(), 50u);
    double point[2] = {0.02, 1}, out[2];
    Ex().defRhs(point, out);
    double accepted[2] = {0.02, 0.98};
    Ex().procDefault(0, accepted);
    host::SetConsoleMode(host::ConsoleMode::RecordOnly);
    EXPECT_NEAR(e.MeshT().front(), -0.98, 1e-15);
    EXPECT_EQ(e.MeshT().back(), 0.02);
    reports.clear();
    Ex().starter(nullptr);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].point, (std::vector<double>{0.02, 0.98}));
  }
  EXPECT_EQ(Holdings::Now(), before);
}

int FailAtMinusOne(int32_t ip, void *) { return ip == -1 ? 1 : 0; }
int Endless(int32_t ip, void *sta) {
  auto *d = static_cast<DelayStaData *>(sta);
  if (ip >= 0) {
    d->ipT[0] = -ip;
    d->ipX[0] = 0;
  }
  return 0;
}
double *SomeJac(double *, double *, double *) { return jacValues; }

// Every refused start: its messages exactly, result 1, nothing left
// allocated, and the initial function not even asked when the sizes, delays
// or mesh are wrong.  A finish afterwards reports nothing.
TEST(DelayOrbit, StartFailuresAndTheirMessages) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const char *kLeft = "The left mesh point must correspond to the maximal delay";
  const std::string kJacoby =
      "Analytical Jacoby matrix is undefined.\nRecompile system or set positive 'Increment'";
  const std::string kHessian =
      "Analytical Hessian matrix is undefined.\nRecompile system or set positive 'Increment'";
  const std::string kThird =
      "Analytical matrix of third derivatives is undefined.\nRecompile system or set positive "
      "'Increment'";
  auto recordHistory = [](std::vector<double> T, int32_t npoints, uint32_t xBytes) {
    return [=](host::OrbitRecord &r) {
      auto *core = host::CoreTable();
      r.delay.InitPointProc.isSet = 0;
      r.delay.meshT = static_cast<double *>(core->MemAlloc(8 * T.size()));
      std::copy(T.begin(), T.end(), r.delay.meshT);
      r.delay.meshX = static_cast<double *>(core->MemAlloc(xBytes));
      r.delay.meshTBytes = static_cast<uint32_t>(8 * T.size());
      r.delay.meshXBytes = xBytes;
      r.delay.npoints = npoints;
    };
  };
  struct Case {
    const char *name;
    std::function<void(host::OrbitRecord &)> change;
    std::vector<std::string> messages;
    bool asksInitialFunction;  // documents the order of the checks
    bool historyStays = false;
  };
  const std::vector<Case> cases = {
      {"initial function fails", [](host::OrbitRecord &r) {
         r.delay.InitPointProc.delayProc = FailAtMinusOne;
       },
       {"Nonzero return code from function SetInitPoint (when ip=-1)", "Nmesh must be positive"},
       true},
      {"negative delay", [](host::OrbitRecord &r) { r.delays[0] = -1; },
       {"All delays must be nonnegative"}, false},
      {"negative last delay", [](host::OrbitRecord &r) { r.delays[1] = -0.5; },
       {"All delays must be nonnegative"}, false},
      {"NaN delay", [=](host::OrbitRecord &r) { r.delays[0] = nan; },
       {"All delays must be nonnegative"}, false},
      {"infinite delay", [=](host::OrbitRecord &r) { r.delays[1] = inf; },
       {"All delays must be finite"}, false},
      {"left mesh point", [](host::OrbitRecord &r) { r.history = {{-0.9, {1}}, {0, {1}}}; },
       {kLeft}, true},
      // With no delay the history is the state at 0 alone: one reaching back
      // to -1 is refused for what it is, not as too short.
      {"every delay 0, history on [-1, 0]", [](host::OrbitRecord &r) { r.delays = {0, 0}; },
       {"The largest delay is 0: the history must be the one point at time 0"}, true},
      {"every delay 0, history at -1 alone", [](host::OrbitRecord &r) {
         r.delays = {0, 0};
         r.history = {{-1, {1}}};
       },
       {"The largest delay is 0: the history must be the one point at time 0"}, true},
      {"every delay 0, history at 0 alone", [](host::OrbitRecord &r) {
         r.delays = {0, 0};
         r.history = {{0, {1}}};
       },
       {}, true},
      {"largest delay in the last slot", [](host::OrbitRecord &r) {
         r.delays = {0.5, 1};
       },
       {}, true},
      {"right mesh point", [](host::OrbitRecord &r) { r.history = {{-1, {1}}, {-0.1, {1}}}; },
       {"The right mesh point must be zero"}, true},
      {"identical mesh points", [](host::OrbitRecord &r) {
         r.history = {{-1, {1}}, {-0.5, {1}}, {0, {1}}, {-0.5, {2}}};
       },
       {"Two identical mesh points"}, true},
      {"mesh point not a number", [=](host::OrbitRecord &r) {
         r.history = {{-1, {1}}, {nan, {1}}, {0, {1}}};
       },
       {"The mesh points must be finite numbers"}, true},
      {"endless initial function", [](host::OrbitRecord &r) {
         r.delay.InitPointProc.delayProc = Endless;
       },
       {"The initial function delivers more points than a history can hold"}, true},
      {"no history at all", [](host::OrbitRecord &r) { r.delay.InitPointProc.isSet = 0; },
       {"The initial point was not selected.\nSpecify InitPointProc or pickup a computed point."},
       false},
      {"record history shorter than npoints", recordHistory({-1, 0}, 5, 16),
       {"The history arrays are shorter than 'npoints' says"}, false},
      {"record history descending", recordHistory({0, -0.5, -1}, 3, 24),
       {"The mesh points must be in ascending order"}, false},
      {"record history shorter than the delay", recordHistory({-0.5, 0}, 2, 16), {kLeft}, false},
      {"no Jacobian", [](host::OrbitRecord &r) { r.delay.Increment = 0; }, {kJacoby}, true, true},
      {"no Hessian", [](host::OrbitRecord &r) {
         r.delay.Increment = 0;
         r.rec.jacProc = SomeJac;
       },
       {kHessian}, true, true},
      {"no third derivatives", [](host::OrbitRecord &r) {
         r.delay.Increment = -1;
         r.rec.jacProc = SomeJac;
         r.rec.hessProc = SomeJac;
       },
       {kThird}, true, true},
      {"nmesh 0", [](host::OrbitRecord &r) { r.delay.nmesh = 0; }, {"Set positive 'nmesh'"},
       false},
      {"nmesh 1, linear", [](host::OrbitRecord &r) { r.delay.nmesh = 1; },
       {"Set 'nmesh' to at least 2 for linear interpolation"}, false},
      {"nmesh 3, spline", [](host::OrbitRecord &r) {
         r.delay.nmesh = 3;
         r.delay.splineOrder = 1;
       },
       {"Set 'nmesh' to at least 4 for spline interpolation"}, false},
      {"spline order 2", [](host::OrbitRecord &r) { r.delay.splineOrder = 2; },
       {"Set 'splineOrder' to 0 (linear) or 1 (cubic spline)"}, false},
      {"huge nmesh", [](host::OrbitRecord &r) { r.delay.nmesh = 2000000000; },
       {"The history mesh is too large"}, false},
      {"no state variables", [](host::OrbitRecord &r) { r.counts[DIM_NPHASE] = 0; },
       {"The number of state variables must be positive"}, false},
      {"negative ndelays", [](host::OrbitRecord &r) { r.counts[DIM_NDELAYS] = -1; },
       {"The number of delays must not be negative"}, false},
      {"negative npar", [](host::OrbitRecord &r) { r.counts[DIM_DELAY_NPAR] = -2; },
       {"The number of parameters must not be negative"}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Holdings before = Holdings::Now();
    {
      Direct d(DelayProblem(kConstantHistory, 5, 0), 2);
      c.change(d.record);
      d.record.delay.delays = d.record.delays.data();
      host::ClearErrorMessages();
      Holdings atStart = Holdings::Now();
      const int started = Ex().starter(&d.record.rec);
      if (c.messages.empty()) {
        EXPECT_EQ(started, 0);
        Ex().starter(nullptr);
        continue;
      }
      EXPECT_EQ(started, 1);
      EXPECT_EQ(host::ErrorMessages(), c.messages);
      if (c.historyStays) {
        // A refusal after the history was taken keeps it in the record.
        EXPECT_NE(d.record.delay.meshT, nullptr);
        EXPECT_EQ(Holdings::Now().blocks, atStart.blocks + 2);
      } else {
        EXPECT_EQ(Holdings::Now(), atStart);
        if (d.record.delay.InitPointProc.isSet) {
          EXPECT_EQ(d.record.delay.meshT, nullptr);
          EXPECT_EQ(d.record.delay.meshTBytes, 0u);
        }
      }
      reports.clear();
      EXPECT_EQ(Ex().starter(nullptr), 0);
      EXPECT_TRUE(reports.empty());
    }
    EXPECT_EQ(Holdings::Now(), before);
  }
}

// Sizes, delays and meshes are checked before the initial function runs.
TEST(DelayOrbit, BadSizesAreRefusedBeforeTheInitialFunctionRuns) {
  const std::vector<std::function<void(host::OrbitRecord &)>> changes = {
      [](host::OrbitRecord &r) { r.delays[0] = -1; },
      [](host::OrbitRecord &r) { r.delay.nmesh = 1; },
      [](host::OrbitRecord &r) { r.delay.splineOrder = 3; },
      [](host::OrbitRecord &r) { r.counts[DIM_NPHASE] = -1; },
  };
  for (const auto &change : changes) {
    Direct d(DelayProblem(kConstantHistory, 5, 0));
    d.record.delay.InitPointProc.delayProc = CountedHistory;
    change(d.record);
    countedCalls = 0;
    EXPECT_EQ(Ex().starter(&d.record.rec), 1);
    EXPECT_EQ(countedCalls, 0);
    Ex().starter(nullptr);
  }
}

TEST(DelayOrbit, SortOrder) {
  auto cmp = host::Export<SortCmpProc>(DelayOrbit().module, "o_SortCmp");
  ASSERT_NE(cmp, nullptr);
  double a[2] = {1, 5}, b[2] = {2, 0}, c[1] = {NAN};
  EXPECT_EQ(cmp(a, b), -1);
  EXPECT_EQ(cmp(b, a), 1);
  EXPECT_EQ(cmp(a, a), 0);
  EXPECT_EQ(cmp(a, c), 1);
  EXPECT_EQ(cmp(c, a), 1);
}

}  // namespace
