// The continuation generator driving the fixture curve module on the unit
// circle of equilibria of x' = x^2 + a^2 - 1 (free parameter a).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "services/core.h"
#include "fixturecurve.h"
#include "run/generator.h"
#include "services/inter.h"
#include "loader.h"
#include "services/modules.h"
#include "services/numerics.h"
#include "formats/polysystem.h"

namespace {

// The last call into the module; the host's own procedures called from it
// (the "Last point" report) may follow it in the log.
std::string LastModuleCall(const std::vector<std::string> &calls) {
  // Walks the log from its end and skips every "reportProc" entry, so the result is the final
  // module export called. It returns an empty string for an empty log or one holding only reports.
  for (auto it = calls.rbegin(); it != calls.rend(); ++it)
    if (*it != "reportProc") return *it;
  return "";
}

constexpr int kFold = 0, kLevel = 1, kPole = 2;

class GeneratorTest : public testing::Test {
 protected:
  // Every test starts on the circle x^2 + a^2 = 1 at (0.6, 0.8), a valid start since 0.36 + 0.64 -
  // 1 = 0.
  void SetUp() override {
    // Counts taken before the module is loaded, so TearDown can require that the runs and the
    // module leave no vector, matrix or block alive.
    vectorsBefore_ = host::LiveVectorCount();
    matricesBefore_ = host::LiveMatrixCount();
    blocksBefore_ = host::LiveBlockCount();
    std::string error;
    module_ = host::LockModuleAt(FIXTURE_CURVE_MODULE, &error);
    ASSERT_TRUE(module_) << error;
    // The module must offer a curve type; binding fills exports_ with its procedures, from which
    // every Generator here is built.
    type_ = host::FindCurveType(module_);
    ASSERT_NE(type_, nullptr);
    ASSERT_TRUE(host::BindCurve(module_, *type_, &exports_, &error)) << error;
    stats_ = host::Export<FixtureCurveStatsProc>(module_, "fxc_Stats")();
    fail_ = host::Export<FixtureCurveFailProc>(module_, "fxc_Fail");
    // Arguments (nullptr, -1) clear any injected failure, so every export succeeds until a test
    // arms one.
    fail_(nullptr, -1);

    std::vector<std::string> names = {"x", "a"};
    host::Polynomial f;
    // With names {x, a}, the system below takes x as the state and a as the parameter.
    ASSERT_TRUE(host::ParsePolynomial("x^2 + a^2 - 1", names, &f, &error)) << error;
    system_ = std::make_unique<host::PolySystem>(std::vector<std::string>{"x"},
                                                 std::vector<std::string>{"a"},
                                                 std::vector<host::Polynomial>{f});
    problem_.system = system_.get();
    problem_.derivatives = host::Derivatives::Jacobian;
    problem_.x = {0.6};
    problem_.p = {0.8};
    // Index 0 of the parameters, a, is the one that varies along the curve.
    problem_.freeParams = {0};
    settings_.step = 0.1;
    // With steps of at most 0.2, the 59 steps between 60 points cover at most 11.8 of arc length.
    // That is enough for the full turn of 2π ≈ 6.28 that the first test expects.
    settings_.maxStep = 0.2;
    settings_.maxPoints = 60;
  }

  void TearDown() override {
    // The generator is destroyed before the module is unlocked, because it was built from the
    // module's exports.
    generator_.reset();
    LibraryUnlock(module_);
    module_ = nullptr;
    // Checked after the unlock, so storage the module still held at that point would show up here
    // as a leak.
    EXPECT_EQ(host::LiveVectorCount(), vectorsBefore_);
    EXPECT_EQ(host::LiveMatrixCount(), matricesBefore_);
    EXPECT_EQ(host::LiveBlockCount(), blocksBefore_);
  }

  host::Generator &Gen() {
    // Built once per test and then reused, so restart data that one Run leaves in the generator is
    // available to a later Continue.
    if (!generator_) generator_ = std::make_unique<host::Generator>(*type_, exports_);
    return *generator_;
  }

  // Residual of the circle equation at z = (x, a). For example, (0.6, 0.8) gives 0 and (1, 1)
  // gives 1.
  static double Residual(const std::vector<double> &z) { return z[0] * z[0] + z[1] * z[1] - 1; }

  void *module_ = nullptr;
  const host::CurveType *type_ = nullptr;
  host::CurveExports exports_;
  FixtureCurveStats *stats_ = nullptr;
  FixtureCurveFailProc fail_ = nullptr;
  std::unique_ptr<host::PolySystem> system_;
  host::Problem problem_;
  host::GeneratorSettings settings_;
  std::unique_ptr<host::Generator> generator_;
  size_t vectorsBefore_ = 0, matricesBefore_ = 0, blocksBefore_ = 0;
};

TEST_F(GeneratorTest, ContinuesTheUnitCircleAndLocatesItsZeros) {
  // The same run is done twice: once with the module's Jacobian export, and once with none, so the
  // generator must differentiate numerically.
  for (auto which : {host::Derivatives::Jacobian, host::Derivatives::None}) {
    SCOPED_TRACE(which == host::Derivatives::None ? "numerical Jacobian" : "analytic Jacobian");
    problem_.derivatives = which;
    host::RunResult run = Gen().Run(problem_, settings_);
    ASSERT_EQ(run.status, host::RunResult::Finished) << (run.messages.empty() ? "" : run.messages.back());
    // Finished with exactly maxPoints points means no step ended the run early.
    ASSERT_EQ(static_cast<int>(run.points.size()), settings_.maxPoints);
    // Any violation the module recorded during the run fails the test, and the last one is
    // printed.
    EXPECT_EQ(stats_->violations, 0) << stats_->lastViolation;

    double angle = 0;
    for (size_t k = 0; k < run.points.size(); ++k) {
      const auto &z = run.points[k];
      const auto &t = run.tangents[k];
      EXPECT_LE(std::fabs(Residual(z)), settings_.newtonTol) << "point " << k;
      // Tangents are unit vectors. Orthogonality to z follows because the residual's gradient is
      // 2z.
      EXPECT_NEAR(t[0] * t[0] + t[1] * t[1], 1.0, 1e-12);
      EXPECT_NEAR(t[0] * z[0] + t[1] * z[1], 0.0, 1e-8);  // tangent to the circle
      if (k > 0) {
        const auto &y = run.points[k - 1];
        // Adds the signed angle between successive points, computed as atan2(cross, dot). For
        // example, y = (1, 0) and z = (0, 1) give atan2(1, 0) = π/2. Summing these turns detects
        // both direction and total progress.
        angle += std::atan2(y[0] * z[1] - y[1] * z[0], y[0] * z[0] + y[1] * z[1]);
      }
      // The decoded state and parameter are the point's.
      ASSERT_EQ(run.decoded[k].size(), 2u);
      // Exact equality: the decoder must return the state and the parameter unchanged.
      EXPECT_EQ(run.decoded[k][0], z[0]);
      EXPECT_EQ(run.decoded[k][1], z[1]);
    }
    // Steady progress one way round, well past a full turn.
    EXPECT_GT(std::fabs(angle), 2 * M_PI);

    int folds = 0, levels = 0;
    for (const auto &sp : run.specials) {
      ASSERT_NE(sp.test, kPole) << "a pole reported as a zero";
      EXPECT_EQ(sp.data, sp.point);  // spData copied right after the processor
      EXPECT_LE(std::fabs(Residual(sp.point)), settings_.newtonTol);
      if (sp.test == kFold) {
        ++folds;
        // A fold in a needs a tangent with no a component. Since the tangent is orthogonal to z,
        // that forces z = (0, ±1).
        EXPECT_LE(std::fabs(sp.point[0]), 1e-10) << sp.text;
        EXPECT_EQ(sp.text.rfind("Fold: alpha=", 0), 0u) << sp.text;
      } else {
        ++levels;
        EXPECT_LE(std::fabs(sp.point[1] - 0.5), 1e-10) << sp.text;
        // The level test fires at a = 0.5, where x = ±sqrt(1 - 0.25) = ±sqrt(0.75) ≈ ±0.866.
        EXPECT_NEAR(std::fabs(sp.point[0]), std::sqrt(0.75), 1e-9);
      }
    }
    // One full turn from (0.6, 0.8) passes both folds and both levels.
    EXPECT_GE(folds, 2);
    EXPECT_GE(levels, 2);
    int poles = 0;
    // Poles surface only as messages containing "pole". A full turn must produce at least two.
    for (const auto &m : run.messages) poles += m.find("pole") != std::string::npos;
    EXPECT_GE(poles, 2);
  }
}

TEST_F(GeneratorTest, CallsTheExportsInTheStatedOrder) {
  host::RunResult run = Gen().Run(problem_, settings_);
  ASSERT_EQ(run.status, host::RunResult::Finished);
  const auto &c = run.calls;
  ASSERT_GE(c.size(), 2u);
  EXPECT_EQ(c.front(), "fxc_Starter");
  // The second-to-last call is the finishing call with a null argument. The "Last point" report it
  // triggers comes after it.
  EXPECT_EQ(c[c.size() - 2], "fxc_Starter(null)");
  EXPECT_EQ(c.back(), "reportProc");
  size_t accepted = 0;
  for (size_t i = 0; i < c.size(); ++i) {
    // Index 0 is always fxc_Starter, so c[i - 1] is in range whenever a later entry matches.
    if (c[i] == "fxc_JacDefEquil") {
      // A Jacobian follows an evaluation of the defining system.
      EXPECT_EQ(c[i - 1], "fxc_DefEquil") << "call " << i;
    }
    if (c[i] == "fxc_ProcDefault") {
      ++accepted;
      // At least the finishing call and the report follow the eight calls checked below, so c[i +
      // 7] is in range.
      ASSERT_LT(i + 8, c.size());
      EXPECT_EQ(c[i - 1], "fxc_DefEquil");
      // After each accepted point, the expected order is: adapter, a fresh evaluation and
      // Jacobian, the tests in kFold, kLevel, kPole order, then the decoder.
      EXPECT_EQ(c[i + 1], "fxc_Adapter");
      EXPECT_EQ(c[i + 2], "fxc_DefEquil");
      EXPECT_EQ(c[i + 3], "fxc_JacDefEquil");
      EXPECT_EQ(c[i + 4], "fxc_TestFold");
      EXPECT_EQ(c[i + 5], "fxc_TestLevel");
      EXPECT_EQ(c[i + 6], "fxc_TestPole");
      EXPECT_EQ(c[i + 7], "fxc_Decoder");
    }
    // Any other processor must come right after an evaluation at the located zero.
    if (c[i].rfind("fxc_Proc", 0) == 0 && c[i] != "fxc_ProcDefault") {
      EXPECT_EQ(c[i - 1], "fxc_DefEquil") << "processor without an evaluation at the zero";
    }
    if (c[i].rfind("fxc_Test", 0) == 0) {
      // Between the last evaluation and a test, only the Jacobian or other tests.
      size_t k = i - 1;
      // Walks back to the nearest evaluation. Only Jacobians and tests may appear in between.
      while (c[k] != "fxc_DefEquil") {
        EXPECT_TRUE(c[k] == "fxc_JacDefEquil" || c[k].rfind("fxc_Test", 0) == 0) << c[k];
        --k;
      }
    }
  }
  // There is one default processor call per accepted point.
  EXPECT_EQ(accepted, run.points.size());
  EXPECT_EQ(stats_->violations, 0) << stats_->lastViolation;
}

TEST_F(GeneratorTest, DisabledTestsAreNotCalled) {
  // Only the fold test is enabled; the flags are indexed as kFold, kLevel, kPole.
  problem_.testFlags = {1, 0, 0};
  host::RunResult run = Gen().Run(problem_, settings_);
  for (const auto &call : run.calls) {
    EXPECT_NE(call, "fxc_TestLevel");
    EXPECT_NE(call, "fxc_TestPole");
  }
  for (const auto &sp : run.specials) EXPECT_EQ(sp.test, kFold);
}

TEST_F(GeneratorTest, FinishReportsTheLastPointAndContinues) {
  settings_.maxPoints = 8;
  host::RunResult first = Gen().Run(problem_, settings_);
  ASSERT_EQ(first.status, host::RunResult::Finished);
  // With the default finish mode, the finishing call produces exactly one report, for the last
  // accepted point.
  ASSERT_EQ(first.reports.size(), 1u);
  const host::Report &last = first.reports[0];
  EXPECT_EQ(last.text, "Last point");
  EXPECT_EQ(last.code, settings_.lastPointCode);
  EXPECT_EQ(last.point, first.points.back());
  EXPECT_EQ(last.spData, first.points.back());  // valid during the report
  // The module holds no storage once the run has finished.
  EXPECT_EQ(stats_->liveStorage, 0);

  host::RunResult second = Gen().Continue(problem_, settings_, first);
  ASSERT_EQ(second.status, host::RunResult::Finished);
  // The restart data is read exactly once. Its value, 42 plus the last point's a, ties it to the
  // point where the first run stopped.
  EXPECT_EQ(stats_->restartRead, 1);
  EXPECT_EQ(stats_->restartValue, 42.0 + first.points.back()[1]);
  // A continued run makes no beginArrayProc call.
  for (const auto &call : second.calls) EXPECT_EQ(call.find("beginArrayProc"), std::string::npos);
  ASSERT_FALSE(second.points.empty());
  EXPECT_NEAR(second.points[0][0], first.points.back()[0], 1e-12);
  EXPECT_NEAR(second.points[0][1], first.points.back()[1], 1e-12);
  // It goes on in the same direction: further round the circle.
  const auto &a = first.points.back(), &b = second.points[1];
  const auto &t = first.tangents.back();
  // A positive projection of the first new step onto the last tangent means the direction was
  // kept.
  EXPECT_GT((b[0] - a[0]) * t[0] + (b[1] - a[1]) * t[1], 0.0);
}

TEST_F(GeneratorTest, BackwardGoesTheOtherWayRound) {
  settings_.maxPoints = 3;
  host::RunResult fwd = Gen().Run(problem_, settings_);
  settings_.forward = false;
  host::RunResult bwd = Gen().Run(problem_, settings_);
  ASSERT_EQ(fwd.status, host::RunResult::Finished);
  ASSERT_EQ(bwd.status, host::RunResult::Finished);
  // From (0.6, 0.8) one way increases x, the other decreases it.
  EXPECT_LT((fwd.points[1][0] - 0.6) * (bwd.points[1][0] - 0.6), 0.0);
}

TEST_F(GeneratorTest, ContinuingNothingIsRefused) {
  settings_.maxPoints = 3;
  Gen().Run(problem_, settings_);  // leaves restart data with the generator
  host::RunResult empty;
  // An empty result has no point to continue from. The run must be refused before any export is
  // called, even though the generator still holds restart data.
  host::RunResult run = Gen().Continue(problem_, settings_, empty);
  EXPECT_EQ(run.status, host::RunResult::StartFailed);
  EXPECT_TRUE(run.calls.empty());
}

TEST_F(GeneratorTest, OtherFinishModesReportNothing) {
  settings_.maxPoints = 4;
  // With finish mode 0, no last point is reported, and the following Continue reads no restart
  // data.
  settings_.finishMode = 0;
  host::RunResult run = Gen().Run(problem_, settings_);
  EXPECT_TRUE(run.reports.empty());
  host::RunResult next = Gen().Continue(problem_, settings_, run);
  EXPECT_EQ(stats_->restartRead, 0);
}

TEST_F(GeneratorTest, StartsFromASpecialPointsData) {
  host::RunResult run = Gen().Run(problem_, settings_);
  ASSERT_FALSE(run.specials.empty());
  const host::SpecialPoint &sp = run.specials[0];
  problem_.startFromSp = true;
  // The special point's data becomes the start. The run must then begin at that point, and the
  // module counts the start in startedFromSp.
  problem_.startSpData = sp.data;
  settings_.maxPoints = 3;
  host::RunResult from = Gen().Run(problem_, settings_);
  ASSERT_EQ(from.status, host::RunResult::Finished);
  EXPECT_EQ(stats_->startedFromSp, 1);
  EXPECT_NEAR(from.points[0][0], sp.point[0], 1e-10);
  EXPECT_NEAR(from.points[0][1], sp.point[1], 1e-10);
}

TEST_F(GeneratorTest, StopsCleanlyWhenAnExportFails) {
  struct Case {
    const char *name;
    int after;
    host::RunResult::Status status;
    size_t points;
  };
  // Each case gives the export to fail, how many calls succeed before it does, the expected
  // status, and the expected point count, where 0 means the count is not checked. Repeated
  // evaluation failures shrink the step until the run stops.
  for (const Case &c : {Case{"fxc_ProcDefault", 5, host::RunResult::ExportFailed, 5},
                        Case{"fxc_Adapter", 3, host::RunResult::ExportFailed, 3},
                        Case{"fxc_DefEquil", 40, host::RunResult::StepTooSmall, 0},
                        Case{"fxc_Starter", 0, host::RunResult::StartFailed, 0}}) {
    SCOPED_TRACE(c.name);
    // Cleared first, so only this case's export fails.
    fail_(nullptr, -1);
    fail_(c.name, c.after);
    host::RunResult run = Gen().Run(problem_, settings_);
    EXPECT_EQ(run.status, c.status);
    if (c.points) {
      EXPECT_EQ(run.points.size(), c.points);
    }
    EXPECT_LT(run.points.size(), static_cast<size_t>(settings_.maxPoints));
    EXPECT_FALSE(run.messages.empty());
    // Whatever failed, the module still receives its finishing call last, and its storage is
    // released.
    EXPECT_EQ(LastModuleCall(run.calls), "fxc_Starter(null)");
    EXPECT_EQ(stats_->liveStorage, 0);
    EXPECT_EQ(stats_->violations, 0) << stats_->lastViolation;
  }
  fail_(nullptr, -1);
}

// A test value exactly 0 at an accepted point is a zero there, whichever side
// the values come from, and it is reported once.  On the line x = 0 of x' = x
// every step is exact, so alpha reaches 0.5 exactly.
TEST_F(GeneratorTest, AnExactZeroAtAnAcceptedPointIsReportedOnce) {
  std::vector<std::string> names = {"x", "a"};
  host::Polynomial f;
  std::string error;
  // The system x' = x has the line x = 0 as its equilibria for every a. Continuing along it only
  // moves a.
  ASSERT_TRUE(host::ParsePolynomial("x", names, &f, &error)) << error;
  host::PolySystem line({"x"}, {"a"}, {f});
  problem_.system = &line;
  problem_.x = {0.0};
  settings_.step = settings_.maxStep = 0.25;
  settings_.maxPoints = 4;
  struct Case {
    const char *name;
    double start;
    bool forward;
  };
  // The steps are exact, so with a fixed step of 0.25, point 2 has a = 1 - 2·0.25 = 0.5 in the
  // first case and a = 0 + 2·0.25 = 0.5 in the second.
  for (const Case &c : {Case{"from above", 1.0, false}, Case{"from below", 0.0, true}}) {
    SCOPED_TRACE(c.name);
    problem_.p = {c.start};
    settings_.forward = c.forward;
    host::RunResult run = Gen().Run(problem_, settings_);
    ASSERT_EQ(run.status, host::RunResult::Finished);
    ASSERT_EQ(run.points.size(), 4u);
    ASSERT_EQ(run.points[2][1], 0.5);
    ASSERT_EQ(run.tests[2][kLevel], 0.0);
    // A zero sitting exactly on a point shared by two steps must still yield only one special
    // point.
    ASSERT_EQ(run.specials.size(), 1u);
    EXPECT_EQ(run.specials[0].test, kLevel);
    EXPECT_EQ(run.specials[0].point, run.points[2]);
    EXPECT_EQ(run.specials[0].text, "Level: alpha=0.5");
  }
}

// With no lower bound on the step, halving ends where the step vanishes: a
// defining system that fails for good stops the run instead of hanging it.
TEST_F(GeneratorTest, AFailingSystemStopsEvenWithoutAMinimumStep) {
  // Without a minimum step, only the step vanishing can end the halving.
  settings_.minStep = 0;
  // After 40 successful calls, every evaluation fails for the rest of the run. The points accepted
  // before that remain.
  fail_("fxc_DefEquil", 40);
  host::RunResult run = Gen().Run(problem_, settings_);
  fail_(nullptr, -1);
  EXPECT_EQ(run.status, host::RunResult::StepTooSmall);
  EXPECT_FALSE(run.points.empty());
  EXPECT_EQ(LastModuleCall(run.calls), "fxc_Starter(null)");
}

// A run with a sink hands over every point as it is accepted, the same
// points a run without one keeps, and keeps none itself: no points, no call
// log, only the special points, the reports and the last point.
TEST_F(GeneratorTest, ASinkTakesThePointsAndTheRunKeepsNone) {
  settings_.maxPoints = 40;
  host::RunResult kept = Gen().Run(problem_, settings_);
  ASSERT_EQ(kept.status, host::RunResult::Finished);

  std::vector<std::vector<double>> points, decoded;
  host::RunSink sink;
  // The sink receives each point's index, a pointer to its two doubles (x, a), and its decoded
  // values. The check requires indices to run consecutively from 0, and returning true lets the
  // run go on.
  sink.point = [&](size_t index, const double *point, const std::vector<double> &values) {
    EXPECT_EQ(index, points.size());
    points.emplace_back(point, point + 2);
    decoded.push_back(values);
    return true;
  };
  host::RunResult streamed = Gen().Run(problem_, settings_, &sink);
  ASSERT_EQ(streamed.status, host::RunResult::Finished);
  EXPECT_EQ(points, kept.points);
  EXPECT_EQ(decoded, kept.decoded);
  // The count of points is kept even though the points themselves are not stored.
  EXPECT_EQ(streamed.pointCount, kept.points.size());
  EXPECT_TRUE(streamed.points.empty());
  EXPECT_TRUE(streamed.tangents.empty());
  EXPECT_TRUE(streamed.decoded.empty());
  EXPECT_TRUE(streamed.calls.empty());
  // The last point and tangent are still kept, which is what a Continue needs.
  EXPECT_EQ(streamed.lastPoint, kept.points.back());
  EXPECT_EQ(streamed.lastTangent, kept.tangents.back());
  ASSERT_EQ(streamed.specials.size(), kept.specials.size());
  for (size_t k = 0; k < kept.specials.size(); ++k)
    EXPECT_EQ(streamed.specials[k].point, kept.specials[k].point);
  ASSERT_EQ(streamed.reports.size(), 1u);
  EXPECT_EQ(streamed.reports[0].point, kept.points.back());
}

// A sink that answers false stops the run after that point: the module
// still gets its finishing call, which reports that point as the last.
TEST_F(GeneratorTest, ASinkStopsTheRunAfterAPoint) {
  settings_.maxPoints = 40;
  size_t seen = 0;
  host::RunSink sink;
  sink.point = [&](size_t index, const double *, const std::vector<double> &) {
    ++seen;
    // Returns false for index 6, the seventh point, so the run stops with seven points seen.
    return index < 6;
  };
  host::RunResult run = Gen().Run(problem_, settings_, &sink);
  EXPECT_EQ(run.status, host::RunResult::Stopped);
  EXPECT_EQ(seen, 7u);
  EXPECT_EQ(run.pointCount, 7u);
  ASSERT_EQ(run.reports.size(), 1u);
  EXPECT_EQ(run.reports[0].text, "Last point");
  EXPECT_EQ(run.reports[0].point, run.lastPoint);
  // The last point reported after a stop is an accepted, converged point on the circle.
  EXPECT_LE(std::fabs(Residual(run.lastPoint)), settings_.newtonTol);
  EXPECT_EQ(stats_->liveStorage, 0);
}

}  // namespace
