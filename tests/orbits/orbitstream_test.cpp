// The orbit generators with a sink (the driver's streaming) and the end of
// an orbit that runs out of points before its end time.
#include <cmath>
#include <string>
#include <vector>

#include "orbit_fixture.h"

namespace {

using orbittest::DaeOrbit;
using orbittest::DelayOrbit;
using orbittest::MapOrbit;

int Logistic(double *x, double *p, double *, double *out) {
  out[0] = p[0] * x[0] * (1 - x[0]);
  return 0;
}

// Superposition is left at its default, so each step is one application of the map.
host::OrbitProblem LogisticProblem() {
  host::OrbitProblem problem;
  problem.system.nphase = 1;
  problem.system.npar = 1;
  problem.system.rhs = Logistic;
  problem.x = {0.25};
  problem.p = {2.0};
  return problem;
}

// Collects streamed points. stopAfter is the last index the sink still accepts.
struct Streamed {
  std::vector<std::vector<double>> points, decoded;
  size_t stopAfter = 1000000;
  host::OrbitSink Sink() {
    host::OrbitSink sink;
    // Indices must arrive one by one from 0. Only the first two values, time and the one state,
    // are copied. The sink returns false once index exceeds stopAfter: with stopAfter = 1, index 0
    // and index 1 are accepted and index 2 is refused.
    sink.point = [this](size_t index, const double *point, const std::vector<double> &values) {
      EXPECT_EQ(index, points.size());
      points.emplace_back(point, point + 2);
      decoded.push_back(values);
      return index < stopAfter;
    };
    return sink;
  }
};

host::OrbitResult RunWithSink(const orbittest::LoadedOrbit &orbit,
                              const host::OrbitProblem &problem,
                              const host::OrbitSettings &settings, Streamed *streamed) {
  // The lambda captures streamed by pointer, so streamed must outlive the run.
  host::OrbitSink sink = streamed->Sink();
  return host::RunOrbit(*orbit.type, orbit.ex, problem, settings, nullptr, &sink);
}

// Logistic map r = 2 from 0.25: 0.375, 0.46875, 0.498046875 exactly.  The
// sink gets each point as it comes; the result keeps none of them.
TEST(OrbitSink, TakesEveryPointAndTheResultKeepsNone) {
  host::OrbitSettings settings;
  settings.maxPoints = 4;
  Streamed streamed;
  host::OrbitResult run = RunWithSink(MapOrbit(), LogisticProblem(), settings, &streamed);
  ASSERT_EQ(run.status, host::OrbitResult::Finished);
  const std::vector<std::vector<double>> expected = {
      {0, 0.25}, {1, 0.375}, {2, 0.46875}, {3, 0.498046875}};
  EXPECT_EQ(streamed.points, expected);
  EXPECT_EQ(streamed.decoded[3], (std::vector<double>{3, 0.498046875, 2.0}));
  EXPECT_EQ(run.pointCount, 4u);
  EXPECT_TRUE(run.points.empty());
  EXPECT_TRUE(run.decoded.empty());
  EXPECT_TRUE(run.calls.empty());
  // With a sink, the result still keeps the count, the last point and the finishing report.
  EXPECT_EQ(run.lastPoint, expected.back());
  ASSERT_EQ(run.reports.size(), 1u);
  EXPECT_EQ(run.reports[0].text, "Last point");
  EXPECT_EQ(run.reports[0].point, expected.back());
}

TEST(OrbitSink, StopsTheOrbitAfterThePointItRefuses) {
  host::OrbitSettings settings;
  settings.maxPoints = 100;
  Streamed streamed;
  streamed.stopAfter = 1;
  host::OrbitResult run = RunWithSink(MapOrbit(), LogisticProblem(), settings, &streamed);
  EXPECT_EQ(run.status, host::OrbitResult::Stopped);
  // Points 0 and 1 are counted, and the orbit stops at that point.
  EXPECT_EQ(run.pointCount, 2u);
  ASSERT_EQ(streamed.points.size(), 2u);
  ASSERT_EQ(run.reports.size(), 1u);
  EXPECT_EQ(run.reports[0].point, (std::vector<double>{1, 0.375}));
}

// x'(t) = -x(t-1) with x = 1 on [-1, 0] and the step 0.01: x(1) = 0.  With
// 101 points the orbit ends at t = 1, short of tend = 3, and says so; with
// the 301 points that reach t = 3 it finishes.
int NegativeDelayed(double *X, double *, double *, double *out) {
  // Only X[0] is read, and the result is its negative.
  out[0] = -X[0];
  return 0;
}

host::OrbitProblem DelayProblem() {
  host::OrbitProblem problem;
  problem.system.nphase = 1;
  problem.system.ndelays = 1;
  problem.system.rhs = NegativeDelayed;
  problem.delays = {1.0, 0.0};
  // A constant history of 1 on [-1, 0].
  problem.history = {{-1, {1}}, {0, {1}}};
  // 101 mesh points over [-1, 0] give the spacing 0.01 named above.
  problem.nmesh = 101;
  return problem;
}

TEST(OrbitPointLimit, ADelayOrbitShortOfItsEndTimeSaysSo) {
  // Console output is dropped for the delay runs. It is then put back to RecordOnly, the mode that
  // Load sets.
  host::SetConsoleMode(host::ConsoleMode::Discard);
  host::OrbitSettings settings;
  settings.tEnd = 3;
  settings.maxPoints = 101;
  // 101 points from t = 0 at step 0.01 end at t = 1, short of tEnd.
  host::OrbitResult shortRun = orbittest::Run(DelayOrbit(), DelayProblem(), settings);
  settings.maxPoints = 301;
  host::OrbitResult whole = orbittest::Run(DelayOrbit(), DelayProblem(), settings);
  host::SetConsoleMode(host::ConsoleMode::RecordOnly);

  EXPECT_EQ(shortRun.status, host::OrbitResult::PointLimit);
  ASSERT_EQ(shortRun.points.size(), 101u);
  EXPECT_NEAR(shortRun.points.back()[0], 1.0, 1e-12);
  EXPECT_NEAR(shortRun.points.back()[1], 0.0, 1e-13);
  ASSERT_FALSE(shortRun.messages.empty());
  EXPECT_NE(shortRun.messages.back().find("used up its 101 points"), std::string::npos)
      << shortRun.messages.back();

  EXPECT_EQ(whole.status, host::OrbitResult::Finished);
  ASSERT_EQ(whole.points.size(), 301u);
  EXPECT_NEAR(whole.points.back()[0], 3.0, 1e-12);
  // By steps: x = 1 - t on [0, 1], x(2) = -1/2, and the integral of x over [1, 2] is -1/3, so x(3)
  // = -1/2 - 1/3... more precisely -1/2 + 1/3 = -1/6. The looser bound allows for the integrator's
  // error.
  EXPECT_NEAR(whole.points.back()[1], -1.0 / 6, 1e-4);
}

// y1' = cos t, 0 = y2 - y1^2 to t = pi/2: ten points are far too few.
TEST(OrbitPointLimit, ADaeOrbitShortOfItsEndTimeSaysSo) {
  host::OrbitProblem problem = orbittest::TrigDaeProblem();
  host::OrbitSettings settings;
  settings.tEnd = M_PI / 2;
  settings.step = 1e-3;
  // At step 1e-3, ten points cover only about 0.01 of the way to pi/2.
  settings.maxPoints = 10;
  host::OrbitResult run = orbittest::Run(DaeOrbit(), problem, settings);
  EXPECT_EQ(run.status, host::OrbitResult::PointLimit);
  ASSERT_EQ(run.points.size(), 10u);
  EXPECT_LT(run.points.back()[0], M_PI / 2);
  // y1 = sin t still holds at the last point reached.
  EXPECT_NEAR(run.points.back()[1], std::sin(run.points.back()[0]), 1e-6);
}

}  // namespace
