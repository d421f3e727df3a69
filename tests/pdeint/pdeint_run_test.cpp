// The run: zero location and reports, resume bit for bit, step-size control,
// rejected non-convergence, and refusal of every bad setting.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <utility>

#include "services/core.h"
#include "services/numerics.h"
#include "pdeint_fixture.h"

namespace pdetest {
namespace {

using host::PdeMethod;

const PdeMethod kAll[] = {PdeMethod::Explicit, PdeMethod::Implicit, PdeMethod::Trapez};

host::PdeProblem Heat(int intervals) {
  host::PdeProblem p = HeatProblem(UniformMesh(intervals), false);
  for (size_t i = 1; i + 1 < p.mesh.size(); ++i) p.u0[i] = p.mesh[i] * (1 - p.mesh[i]);
  return p;
}

std::vector<double> Times(const std::vector<host::PdeReport> &points) {
  std::vector<double> t;
  for (const auto &r : points) t.push_back(r.point.back());
  return t;
}

// g = t - t*: both zeros of one step are reported with their times, the
// earlier one first (the later one first backwards), before the step's end.
TEST(Zeros, TwoZerosInOneStepInTimeOrder) {
  for (PdeMethod method : kAll)
    for (bool forward : {true, false}) {
      // u = 0 stays 0 in both directions: only the time matters here.  (On
      // 8 intervals, 1 - h l vanishes for h = -1/128 and an eigenvalue l:
      // the backward implicit step is singular there, and rejected.)
      host::PdeProblem p = HeatProblem(UniformMesh(10), false);
      double s0 = forward ? 1 : -1;
      std::vector<double> tStar = {s0 * 0.0107, s0 * 0.0103};
      SetZeroTimes(tStar, static_cast<int32_t>(p.mesh.size()) + 1);
      p.userFunc = TimeUserFunction;
      p.userModes = {1, 1};
      host::PdeSettings s;
      s.forward = forward;
      s.interval = 0.03;
      s.step = s.hMax = 1.0 / 128;  // 0.0103 and 0.0107 lie in the step (1/128, 2/128)
      s.newtonTol = 1.0;
      s.zeroTol = 1e-12;
      s.maxBisect = 80;
      host::PdeRecord record(p, method, s);
      ASSERT_EQ(record.Run(RunExport(method)), 0) << MethodName(method);
      std::vector<size_t> zeroAt;
      for (size_t k = 0; k < record.reports.size(); ++k)
        if (record.reports[k].code & 0x8000) zeroAt.push_back(k);
      ASSERT_EQ(zeroAt.size(), 2u) << MethodName(method);
      const host::PdeReport &first = record.reports[zeroAt[0]], &second = record.reports[zeroAt[1]];
      EXPECT_EQ(first.code, 0x8000 | 1);
      EXPECT_EQ(first.text, "Zero of user function number 2");
      EXPECT_EQ(second.code, 0x8000 | 0);
      EXPECT_EQ(second.text, "Zero of user function number 1");
      EXPECT_LT(std::fabs(first.point.back() - tStar[1]), 1e-12);
      EXPECT_LT(std::fabs(second.point.back() - tStar[0]), 1e-12);
      // The step's end point (t = +-2/128) comes next, after both zeros.
      ASSERT_LT(zeroAt[1] + 1, record.reports.size());
      EXPECT_EQ(zeroAt[1], zeroAt[0] + 1);
      EXPECT_EQ(record.reports[zeroAt[1] + 1].point.back(), s0 * 2.0 / 128);
      EXPECT_EQ(record.reports[zeroAt[0] - 1].point.back(), s0 * 1.0 / 128);
    }
}

// A zero exactly at an accepted point is reported in the next step at that
// point; evaluate-only functions are never reported; a stop answer to a zero
// report ends the run with restart data at the step's start.
TEST(Zeros, ExactZeroModesAndStop) {
  host::PdeProblem p = Heat(8);
  SetZeroTimes({2.0 / 128, 3.0 / 128}, static_cast<int32_t>(p.mesh.size()) + 1);
  p.userFunc = TimeUserFunction;
  p.userModes = {1, 2};
  host::PdeSettings s;
  s.interval = 0.25;
  s.step = 1.0 / 128;
  host::PdeRecord record(p, PdeMethod::Explicit, s);
  ASSERT_EQ(record.Run(RunExport(PdeMethod::Explicit)), 0);
  int zeros = 0;
  for (size_t k = 0; k < record.reports.size(); ++k)
    if (record.reports[k].code & 0x8000) {
      ++zeros;
      EXPECT_EQ(record.reports[k].code, 0x8000);
      EXPECT_EQ(record.reports[k].point.back(), 2.0 / 128);
      // Reported during the step from 2/128, i.e. after that point's report.
      EXPECT_EQ(record.reports[k - 1].point.back(), 2.0 / 128);
    }
  EXPECT_EQ(zeros, 1);

  host::PdeRecord stopped(p, PdeMethod::Explicit, s);
  stopped.stopAtReport = 4;  // points 0, 1/128, 2/128, 3/128, then the zero
  SetZeroTimes({3.5 / 128}, static_cast<int32_t>(p.mesh.size()) + 1);
  stopped.problem.userModes = {1};
  stopped.rec.nUserFunc = 1;
  ASSERT_EQ(stopped.Run(RunExport(PdeMethod::Explicit)), 0);
  ASSERT_EQ(stopped.reports.size(), 5u);
  EXPECT_EQ(stopped.reports[4].code, 0x8000);
  ASSERT_NE(stopped.rec.genRestart, nullptr);
  int32_t dim = static_cast<int32_t>(p.mesh.size()) + 1;
  EXPECT_EQ(stopped.rec.genRestart[dim - 1], 3.0 / 128);  // the step's start
  EXPECT_EQ(stopped.finishes, 1);
}

// User functions g_j = t - zero[j], undefined for t in [undefinedFrom[j],
// undefinedTo[j]]; every evaluation is logged with j and the point's time.
struct UserFunctions {
  std::vector<double> zero, undefinedFrom, undefinedTo;
  std::vector<std::pair<int, double>> evaluations;
  int32_t dim = 0;
};
UserFunctions gUser;

void SetUserFunctions(std::vector<double> zero, int32_t dim) {
  gUser = UserFunctions{};
  gUser.undefinedFrom.assign(zero.size(), INFINITY);
  gUser.undefinedTo.assign(zero.size(), -INFINITY);
  gUser.zero = std::move(zero);
  gUser.dim = dim;
}

int LoggedUserFunction(double *point, int16_t j, double *value) {
  if (j < 0 || static_cast<size_t>(j) >= gUser.zero.size()) return 1;
  double t = point[gUser.dim - 1];
  gUser.evaluations.emplace_back(j, t);
  if (t >= gUser.undefinedFrom[j] && t <= gUser.undefinedTo[j]) return 1;
  *value = t - gUser.zero[j];
  return 0;
}

// Steps of 1/128 throughout: the error test never rejects (tolerance 1) and
// hMax keeps every step at its first size; the interval 0.03 ends inside the
// fourth step.
host::PdeSettings FixedStepSettings() {
  host::PdeSettings s;
  s.interval = 0.03;
  s.step = s.hMax = 1.0 / 128;
  s.newtonTol = 1.0;
  s.zeroTol = 1e-12;
  return s;
}

std::vector<host::PdeReport> ZeroReports(const host::PdeRecord &record) {
  std::vector<host::PdeReport> out;
  for (const host::PdeReport &r : record.reports)
    if (r.code & 0x8000) out.push_back(r);
  return out;
}

// The bisection over the step (1/128, 2/128) halves the step size at most
// maxBisect times: its midpoints are 1.5/128, 1.25/128, ...  A zero is
// reported only when a midpoint hits it; otherwise the sign change is seen,
// nothing is reported and the run goes on to the interval end.
TEST(Zeros, BisectionStepLimit) {
  struct Case {
    int32_t maxBisect;
    double zero;                   // in units of 1/128
    bool reported;
    std::set<double> midpoints;    // times evaluated inside the step, units of 1/128
  };
  const Case cases[] = {
      {0, 1.5, false, {}},
      {-3, 1.5, false, {}},
      {1, 1.5, true, {1.5}},
      {1, 1.25, false, {1.5}},
      {2, 1.25, true, {1.5, 1.25}},
      {2, 1.125, false, {1.5, 1.25}},
      {3, 1.125, true, {1.5, 1.25, 1.125}},
  };
  for (PdeMethod method : kAll)
    for (const Case &c : cases) {
      host::PdeProblem p = HeatProblem(UniformMesh(10), false);
      int32_t dim = static_cast<int32_t>(p.mesh.size()) + 1;
      SetUserFunctions({c.zero / 128}, dim);
      p.userFunc = LoggedUserFunction;
      p.userModes = {1};
      host::PdeSettings s = FixedStepSettings();
      s.maxBisect = c.maxBisect;
      host::PdeRecord record(p, method, s);
      std::string what = std::string(MethodName(method)) + " maxBisect " +
                         std::to_string(c.maxBisect) + " zero " + std::to_string(c.zero);
      ASSERT_EQ(record.Run(RunExport(method)), 0) << what;
      std::set<double> inside;
      for (const auto &[j, t] : gUser.evaluations)
        if (t > 1.0 / 128 && t < 2.0 / 128) inside.insert(t * 128);
      EXPECT_EQ(inside, c.midpoints) << what;
      std::vector<host::PdeReport> zeros = ZeroReports(record);
      if (c.reported) {
        ASSERT_EQ(zeros.size(), 1u) << what;
        EXPECT_EQ(zeros[0].code, 0x8000);
        EXPECT_EQ(zeros[0].point.back(), c.zero / 128) << what;
      } else {
        EXPECT_TRUE(zeros.empty()) << what;
      }
      // The run went on to the interval end all the same.
      EXPECT_EQ(PlainPoints(record).back().point.back(), 0.03) << what;
    }
}

// A function exactly 0 at the run's start point is reported during the
// first step, at the start point, after that point's own report and before
// the first step's end point.
TEST(Zeros, ExactZeroAtTheStartPoint) {
  for (PdeMethod method : kAll) {
    host::PdeProblem p = Heat(8);
    p.t0 = 0.25;
    int32_t dim = static_cast<int32_t>(p.mesh.size()) + 1;
    SetUserFunctions({0.75, 0.25}, dim);  // g_1 = t - 0.25 vanishes at the start
    p.userFunc = LoggedUserFunction;
    p.userModes = {1, 1};
    host::PdeRecord record(p, method, FixedStepSettings());
    ASSERT_EQ(record.Run(RunExport(method)), 0) << MethodName(method);
    ASSERT_GE(record.reports.size(), 3u);
    const host::PdeReport &start = record.reports[0], &zero = record.reports[1];
    EXPECT_EQ(start.code, 0);
    EXPECT_EQ(start.point.back(), 0.25);
    EXPECT_EQ(zero.code, 0x8000 | 1) << MethodName(method);
    EXPECT_EQ(zero.text, "Zero of user function number 2");
    EXPECT_EQ(zero.point, start.point) << MethodName(method);
    EXPECT_EQ(record.reports[2].code, 0);
    EXPECT_EQ(record.reports[2].point.back(), 0.25 + 1.0 / 128);
    EXPECT_EQ(ZeroReports(record).size(), 1u) << MethodName(method);
  }
}

// A user function that cannot be evaluated where the run needs it ends the
// run with result 2, one report with the message, the finish procedure and
// restart data: at the start point when it fails there (mode 0 functions
// are never evaluated, so they cannot fail), at the step's start when it
// fails at a located zero.
TEST(Zeros, UndefinedUserFunctionEndsTheRunWithResult2) {
  struct Case {
    const char *what;
    uint8_t modeOfTheUndefined;
    double undefinedFrom, undefinedTo;
    int32_t result;
    const char *text;
    double reportedAt;  // time of the reported point
    double restartAt;   // time of the restart point
  };
  const double zero = 1.5 / 128;
  const Case cases[] = {
      {"first point, locating", 1, 0, 0, 2, "Undefined user test function in the first point", 0, 0},
      {"first point, evaluate only", 2, 0, 0, 2, "Undefined user test function in the first point",
       0, 0},
      {"first point, off", 0, 0, 0, 0, nullptr, 0, 0},
      {"located zero", 2, zero - 1e-9, zero + 1e-9, 2, "Undefined user test function", zero,
       1.0 / 128},
  };
  for (PdeMethod method : kAll)
    for (const Case &c : cases) {
      std::string what = std::string(MethodName(method)) + ": " + c.what;
      host::PdeProblem p = Heat(8);
      int32_t dim = static_cast<int32_t>(p.mesh.size()) + 1;
      SetUserFunctions({zero, 0.5}, dim);
      gUser.undefinedFrom[1] = c.undefinedFrom;
      gUser.undefinedTo[1] = c.undefinedTo;
      p.userFunc = LoggedUserFunction;
      p.userModes = {1, c.modeOfTheUndefined};
      host::PdeSettings s = FixedStepSettings();
      s.maxBisect = 60;
      host::PdeRecord record(p, method, s);
      ASSERT_EQ(record.Run(RunExport(method)), c.result) << what;
      EXPECT_EQ(record.finishes, 1) << what;
      ASSERT_EQ(record.rec.genRestartSize, 8 * dim + 24) << what;
      ASSERT_NE(record.rec.genRestart, nullptr) << what;
      const double *restart = record.rec.genRestart;
      if (!c.text) {
        for (const auto &[j, t] : gUser.evaluations) EXPECT_NE(j, 1) << what << " at t " << t;
        EXPECT_EQ(restart[dim - 1], 0.03) << what;
        continue;
      }
      std::vector<host::PdeReport> messages;
      for (const host::PdeReport &r : record.reports)
        if (!r.text.empty()) messages.push_back(r);
      ASSERT_EQ(messages.size(), 1u) << what;
      EXPECT_EQ(messages[0].code, 0) << what;
      EXPECT_EQ(messages[0].text, c.text) << what;
      EXPECT_NEAR(messages[0].point.back(), c.reportedAt, 1e-12) << what;
      EXPECT_EQ(messages[0].point, record.reports.back().point) << what;
      EXPECT_TRUE(ZeroReports(record).empty()) << what;
      // The restart point is a point the run reported: the start point, or
      // the start of the step in which the zero lies.
      EXPECT_EQ(restart[dim - 1], c.restartAt) << what;
      bool restartWasReported = false;
      for (const host::PdeReport &r : record.reports)
        if (r.code == 0 && r.text.empty() &&
            std::equal(r.point.begin(), r.point.end(), restart))
          restartWasReported = true;
      EXPECT_EQ(restartWasReported, c.restartAt != 0) << what;
      if (c.restartAt == 0) {
        for (int32_t m = 0; m < dim; ++m) EXPECT_EQ(restart[m], record.eu.initPoint[m]) << what;
      }
      EXPECT_EQ(restart[dim + 1], 0.03) << what;  // the interval end, not moved on
    }
}

// The output procedure gets every outEvery-th accepted point of a run,
// starting with the first (np restarts at 0 in a resumed run), with the
// mesh; outEvery <= 0 never calls it.
struct OutputLog {
  std::vector<double> times;
  std::vector<double> mesh;
  bool meshSeen = true;
  int32_t dim = 0;
};
OutputLog gOutput;

void LoggedOutput(double *point, double *mesh) {
  gOutput.times.push_back(point[gOutput.dim - 1] * 512);
  for (size_t i = 0; i < gOutput.mesh.size(); ++i)
    if (mesh[i] != gOutput.mesh[i]) gOutput.meshSeen = false;
}

TEST(Output, EveryNthAcceptedPoint) {
  struct Case {
    int32_t outEvery;
    int runs;                    // over 64 steps of 1/512 in all
    std::vector<double> times;   // in units of 1/512
  };
  auto Every = [](int from, int to, int by) {
    std::vector<double> t;
    for (int k = from; k <= to; k += by) t.push_back(k);
    return t;
  };
  std::vector<double> twoHalves = Every(1, 31, 3), second = Every(33, 63, 3);
  twoHalves.insert(twoHalves.end(), second.begin(), second.end());
  // The accepted point that ends the interval is never handed on.
  const Case cases[] = {
      {1, 1, Every(1, 63, 1)}, {3, 1, Every(1, 61, 3)}, {3, 2, twoHalves},
      {0, 1, {}},              {-1, 1, {}},             {-3, 2, {}},
  };
  for (const Case &c : cases) {
    host::PdeSettings s;
    s.step = 1.0 / 512;
    s.interval = 1.0 / 8 / c.runs;
    s.outEvery = c.outEvery;
    host::PdeRecord record(Heat(10), PdeMethod::Explicit, s);
    record.output = LoggedOutput;
    gOutput = OutputLog{};
    gOutput.mesh = record.problem.mesh;
    gOutput.dim = static_cast<int32_t>(record.problem.mesh.size()) + 1;
    for (int r = 0; r < c.runs; ++r)
      ASSERT_EQ(record.Run(RunExport(PdeMethod::Explicit)), 0) << c.outEvery;
    EXPECT_EQ(gOutput.times, c.times) << "outEvery " << c.outEvery << " runs " << c.runs;
    EXPECT_TRUE(gOutput.meshSeen);
  }
}

// Explicit Euler with dyadic step and interval: one run over T and two runs
// over T/2 give the same points, bit for bit.
TEST(Resume, TwoHalfRunsEqualOneRunBitForBit) {
  host::PdeSettings s;
  s.step = 1.0 / 512;
  s.interval = 1.0 / 8;
  s.outEvery = 3;
  host::PdeRecord whole(Heat(10), PdeMethod::Explicit, s);
  ASSERT_EQ(whole.Run(RunExport(PdeMethod::Explicit)), 0);
  // Steps 0, 3, ..., 60 go to the output procedure; step 63 ends the run.
  EXPECT_EQ(whole.outputs, 21);
  EXPECT_EQ(whole.finishes, 1);
  s.interval = 1.0 / 16;
  host::PdeRecord halves(Heat(10), PdeMethod::Explicit, s);
  ASSERT_EQ(halves.Run(RunExport(PdeMethod::Explicit)), 0);
  ASSERT_NE(halves.rec.genRestartSize, 0);
  ASSERT_EQ(halves.Run(RunExport(PdeMethod::Explicit)), 0);
  std::vector<host::PdeReport> a = PlainPoints(whole), b = PlainPoints(halves);
  ASSERT_EQ(a.size(), b.size());
  ASSERT_EQ(a.size(), 65u);
  for (size_t k = 0; k < a.size(); ++k)
    ASSERT_EQ(0, std::memcmp(a[k].point.data(), b[k].point.data(),
                             sizeof(double) * a[k].point.size()))
        << "point " << k;
  // The interval end moved on: a third half run continues to 3T/2... of the
  // halves, i.e. T + T/2 would follow; the restart data hold it.
  int32_t dim = static_cast<int32_t>(whole.problem.mesh.size()) + 1;
  EXPECT_EQ(halves.rec.genRestart[dim + 1], 1.0 / 8 + 1.0 / 16);
  EXPECT_EQ(halves.rec.genRestart[dim], 1.0 / 512);
}

// Step sizes read from the reported times: from a small first step they grow
// by exactly 1.3 until hMax; a first step above hMax is taken at full size
// and the next one is hMax; a too-large first step is halved until accepted.
TEST(StepControl, GrowthHalvingAndLimit) {
  for (PdeMethod method : {PdeMethod::Implicit, PdeMethod::Trapez}) {
    host::PdeSettings s;
    s.interval = 0.2;
    s.step = 1e-5;
    s.hMax = 1e-3;
    s.newtonTol = 1e-3;  // loose: every step is enlarged until hMax
    s.derivIncr = 1e-4;
    host::PdeRecord grow(Heat(10), method, s);
    ASSERT_EQ(grow.Run(RunExport(method)), 0);
    std::vector<double> t = Times(PlainPoints(grow));
    ASSERT_GT(t.size(), 20u);
    double h = t[1] - t[0];
    EXPECT_NEAR(h, 1e-5, 1e-17);
    bool reachedMax = false;
    for (size_t k = 2; k + 1 < t.size(); ++k) {
      double next = t[k] - t[k - 1];
      double expected = std::min(1.3 * h, 1e-3);
      EXPECT_NEAR(next, expected, 1e-15) << MethodName(method) << " step " << k;
      if (expected == 1e-3) reachedMax = true;
      h = next;
    }
    EXPECT_TRUE(reachedMax);

    s.step = 5e-3;  // above hMax
    s.newtonTol = 1;
    host::PdeRecord limited(Heat(10), method, s);
    ASSERT_EQ(limited.Run(RunExport(method)), 0);
    t = Times(PlainPoints(limited));
    EXPECT_NEAR(t[1] - t[0], 5e-3, 1e-16);
    EXPECT_NEAR(t[2] - t[1], 1e-3, 1e-16);

    s.step = 0.1;  // far too large for the tolerance
    s.hMax = 1;
    s.newtonTol = 1e-7;
    host::PdeRecord halved(Heat(10), method, s);
    ASSERT_EQ(halved.Run(RunExport(method)), 0);
    t = Times(PlainPoints(halved));
    double first = t[1] - t[0];
    double m = std::log2(0.1 / first);
    EXPECT_GE(m, 1.0 - 1e-9) << MethodName(method);
    EXPECT_NEAR(m, std::round(m), 1e-9) << MethodName(method);
  }
}

// A Newton iteration that does not converge rejects the step: with one
// iteration allowed and an unreachable tolerance no point is ever accepted,
// and the run ends at the start point with "Current step size too small".
TEST(StepControl, NonConvergenceIsARejectedStep) {
  for (PdeMethod method : {PdeMethod::Implicit, PdeMethod::Trapez}) {
    host::PdeSettings s;
    s.interval = 1;
    s.step = 0.01;
    s.maxNewton = 1;
    s.newtonTol = 1e-300;
    s.hMin = 1e-4;
    host::PdeRecord record(Heat(10), method, s);
    ASSERT_EQ(record.Run(RunExport(method)), 0);
    ASSERT_EQ(record.reports.size(), 2u);
    EXPECT_EQ(record.reports[1].text, "Current step size too small");
    EXPECT_EQ(record.reports[1].point.back(), 0.0);
    EXPECT_EQ(record.rec.genRestart[record.reports[1].point.size() - 1], 0.0);
  }
}

// An explicit step beyond the stability limit blows up: once the solution is
// no longer finite the run fails (result 1) instead of reporting NaN points.
TEST(StepControl, ExplicitBlowUpFails) {
  host::PdeSettings s;
  s.interval = 100;
  s.step = 0.05;  // 5 d^2 with d = 0.1
  host::ClearErrorMessages();
  host::PdeRecord record(Heat(10), PdeMethod::Explicit, s);
  EXPECT_EQ(record.Run(RunExport(PdeMethod::Explicit)), 1);
  for (const host::PdeReport &r : record.reports)
    for (double v : r.point) ASSERT_TRUE(std::isfinite(v));
  EXPECT_FALSE(host::ErrorMessages().empty());
  EXPECT_EQ(record.rec.genRestartSize, 0);
}

// Every bad setting or record is refused with a message, nothing reported,
// nothing left allocated.
TEST(BadSettings, RefusedWithAMessage) {
  using Change = std::function<void(host::PdeRecord &)>;
  struct Case {
    const char *what;
    Change change;
    bool implicitOnly;
  };
  const Case cases[] = {
      {"step 0", [](host::PdeRecord &r) { r.SetStep(0); }, false},
      {"step NaN", [](host::PdeRecord &r) { r.SetStep(NAN); }, false},
      {"interval 0", [](host::PdeRecord &r) { r.SetInterval(0); }, false},
      {"interval inf", [](host::PdeRecord &r) { r.SetInterval(INFINITY); }, false},
      {"derivIncr 0", [](host::PdeRecord &r) { r.eu.derivIncr = r.ie.derivIncr = 0; }, false},
      {"derivIncr -1", [](host::PdeRecord &r) { r.eu.derivIncr = r.ie.derivIncr = -1; }, false},
      {"newtonTol 0", [](host::PdeRecord &r) { r.eu.newtonTol = r.ie.newtonTol = 0; }, false},
      {"maxNewton NaN", [](host::PdeRecord &r) { r.eu.maxNewton = r.ie.maxNewton = NAN; }, false},
      {"hMin 0", [](host::PdeRecord &r) { r.ie.hMin = 0; }, true},
      {"hMin -1", [](host::PdeRecord &r) { r.ie.hMin = -1; }, true},
      {"hMax 0", [](host::PdeRecord &r) { r.ie.hMax = 0; }, true},
      {"hMin > hMax", [](host::PdeRecord &r) { r.ie.hMin = 2; }, true},
      {"nmesh 2",
       [](host::PdeRecord &r) {
         host::ContTable()->GenVecFree(r.eu.meshOut);
         r.eu.meshOut = r.ie.meshOut = host::ContTable()->GenVecNew(2);
       },
       false},
      {"dim mismatch",
       [](host::PdeRecord &r) {
         host::ContTable()->GenVecFree(r.eu.initPoint);
         r.eu.initPoint = r.ie.initPoint = host::ContTable()->GenVecNew(5);
       },
       false},
      {"mesh not increasing", [](host::PdeRecord &r) { r.problem.mesh[3] = r.problem.mesh[2]; },
       false},
      {"no BC1", [](host::PdeRecord &r) { r.sys.pde.BC1 = nullptr; }, false},
      {"no D", [](host::PdeRecord &r) { r.defRhs = nullptr; }, false},
      {"nphase 0", [](host::PdeRecord &r) { r.counts[DIM_PDE_NPHASE] = 0; }, false},
      {"restart size", [](host::PdeRecord &r) { r.rec.genRestartSize = 8; }, false},
      {"start NaN", [](host::PdeRecord &r) { r.eu.initPoint[3] = NAN; }, false},
  };
  for (PdeMethod method : kAll)
    for (const Case &c : cases) {
      if (c.implicitOnly && method == PdeMethod::Explicit) continue;
      Storage before = StorageNow();
      host::ClearErrorMessages();
      {
        host::PdeRecord record(Heat(10), method, host::PdeSettings{});
        double restart[3] = {0, 0, 0};
        if (std::string(c.what) == "restart size") record.rec.genRestart = restart;
        c.change(record);
        EXPECT_EQ(record.Run(RunExport(method)), 1) << MethodName(method) << ": " << c.what;
        EXPECT_TRUE(record.reports.empty()) << MethodName(method) << ": " << c.what;
        EXPECT_EQ(host::ErrorMessages().size(), 1u) << MethodName(method) << ": " << c.what;
        if (std::string(c.what) == "restart size") record.rec.genRestart = nullptr;
      }
      Storage after = StorageNow();
      EXPECT_EQ(after.vectors, before.vectors) << c.what;
      EXPECT_EQ(after.matrices, before.matrices) << c.what;
      EXPECT_EQ(after.blocks, before.blocks) << c.what;
      EXPECT_EQ(after.blockMatrices, 0u) << c.what;
    }
}

// An interval lost in the start time (1e20 + 1 == 1e20) ends where it
// starts: the run is refused rather than stepping by nothing.
TEST(BadSettings, IntervalLostInTheStartTime) {
  for (PdeMethod method : kAll) {
    host::ClearErrorMessages();
    host::PdeRecord record(Heat(10), method, host::PdeSettings{});
    record.eu.initPoint[host::ContTable()->GenVecLength(record.eu.initPoint) - 1] = 1e20;
    record.SetInterval(1);
    EXPECT_EQ(record.Run(RunExport(method)), 1) << MethodName(method);
    EXPECT_TRUE(record.reports.empty()) << MethodName(method);
    ASSERT_EQ(host::ErrorMessages().size(), 1u) << MethodName(method);
    EXPECT_NE(host::ErrorMessages()[0].find("The interval is too short for the time of the initial point"),
              std::string::npos)
        << host::ErrorMessages()[0];
  }
}

// The implicit modules' wrappers are exported under their names (and only
// by the implicit modules); pdeint_wrapper_test.cpp evaluates them against
// the procedures they freeze.
TEST(Exports, WrappersAreExported) {
  const char *implicitNames[] = {"ie_BC0u", "ie_BC0u_x", "ie_RHSu", "ie_RHSu_x", "ie_RHSu_xx",
                                 "ie_BC1u", "ie_BC1u_x"};
  const char *trapezNames[] = {"cn_BC0u", "ss_BC0u_x", "ss_RHSu", "ss_RHSu_x", "ss_RHSu_xx",
                               "ss_BC1u", "ss_BC1u_x"};
  for (const char *n : implicitNames) EXPECT_NE(ModuleExport(PdeMethod::Implicit, n), nullptr) << n;
  for (const char *n : trapezNames) EXPECT_NE(ModuleExport(PdeMethod::Trapez, n), nullptr) << n;
  EXPECT_EQ(ModuleExport(PdeMethod::Explicit, "ie_RHSu"), nullptr);
}

}  // namespace
}  // namespace pdetest
