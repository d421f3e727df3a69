// The validation cases of fold curves of equilibria, continued through the
// host stand-in's generator, against closed forms: the cusp example and the
// Bogdanov-Takens / zero-Hopf example, in every derivative mode and both
// directions along the curve.
#include <cmath>
#include <cstdio>

#include "flowfold_fixture.h"
#include "run/fileproblems.h"

namespace {

using fftest::BTCurvePoint;
using fftest::CuspCurvePoint;
using host::Derivatives;

constexpr Derivatives kModes[] = {Derivatives::None, Derivatives::Hessian, Derivatives::All};
constexpr double kPlace = 1e-7;  // position of a located point (state and parameters)

// Largest distance of a point from the closed-form curve point at its x.
template <typename Curve> double OffCurve(const std::vector<double> &z, Curve curve) {
  std::vector<double> exact = curve(z[0]);
  double worst = 0;
  for (size_t i = 0; i < exact.size(); ++i) worst = std::max(worst, std::fabs(z[i] - exact[i]));
  return worst;
}

double Number(const std::string &text, const std::string &key) {
  size_t at = text.find(key + "=");
  EXPECT_NE(at, std::string::npos) << text;
  return at == std::string::npos ? NAN : std::atof(text.c_str() + at + key.size() + 1);
}

double Norm(const double *v, int n) {
  double s = 0;
  for (int i = 0; i < n; ++i) s += v[i] * v[i];
  return std::sqrt(s);
}

class FoldValidation : public testing::TestWithParam<Derivatives> {
 protected:
  void SetUp() override {
    blocks_ = host::LiveBlockCount();
    vectors_ = host::LiveVectorCount();
    matrices_ = host::LiveMatrixCount();
    host::ClearErrorMessages();
  }
  void TearDown() override {
    EXPECT_EQ(host::LiveBlockCount(), blocks_);
    EXPECT_EQ(host::LiveVectorCount(), vectors_);
    EXPECT_EQ(host::LiveMatrixCount(), matrices_);
  }

  host::RunResult Run(const host::PolySystem &system, const std::vector<double> &start, int n,
                      bool forward, int points, double maxStep) {
    host::Problem problem;
    problem.system = &system;
    problem.derivatives = GetParam();
    problem.x.assign(start.begin(), start.begin() + n);
    problem.p.assign(start.begin() + n, start.end());
    problem.freeParams = {0, 1};
    host::GeneratorSettings set;
    set.step = 0.05;
    set.maxStep = maxStep;
    set.maxPoints = points;
    set.rankTol = 1e-6;
    set.forward = forward;
    host::Generator gen(fftest::FoldCurveType(), fftest::FoldCurveExports());
    host::RunResult run = gen.Run(problem, set);
    EXPECT_EQ(run.status, host::RunResult::Finished)
        << (run.messages.empty() ? "" : run.messages.back());
    return run;
  }

  size_t blocks_ = 0, vectors_ = 0, matrices_ = 0;
};

// x' = a1 + a2 x + x y/2 + x^3, y' = -y + x^2: one cusp at the origin with
// c = 1.5, reached from either side; no Bogdanov-Takens point anywhere (the
// test <q, p> = (1 + x^2)/(|q||p|) keeps its sign), Hopf test off (n = 2).
TEST_P(FoldValidation, CuspFromBothSidesAndBothDirections) {
  auto system = fftest::CuspSystem(0.5);
  auto curve = [](double x) { return CuspCurvePoint(0.5, x); };
  int towardCusp = 0;
  for (double x0 : {0.5, -0.5}) {
    for (bool forward : {true, false}) {
      SCOPED_TRACE(testing::Message() << "start x=" << x0 << " forward=" << forward);
      host::RunResult run = Run(*system, curve(x0), 2, forward, 30, 0.1);
      ASSERT_GE(run.points.size(), 30u);
      for (const auto &z : run.points) EXPECT_LT(OffCurve(z, curve), 1e-8);
      const double sign = run.tests[0][1] > 0 ? 1 : -1;
      for (const auto &values : run.tests) {
        EXPECT_GT(sign * values[1], 0.5) << "the BT test must keep its sign";
        EXPECT_TRUE(std::isnan(values[2])) << "Hopf test must be off for n = 2";
      }
      bool toward = std::fabs(run.points[1][0]) < std::fabs(x0);
      if (!toward) {
        EXPECT_TRUE(run.specials.empty());
        continue;
      }
      ++towardCusp;
      ASSERT_EQ(run.specials.size(), 1u);
      const host::SpecialPoint &sp = run.specials[0];
      EXPECT_EQ(sp.test, 0);
      EXPECT_EQ(sp.text, "Cusp: c=1.5");
      EXPECT_NEAR(Number(sp.text, "c"), 1.5, 1e-5);
      for (double v : sp.point) EXPECT_NEAR(v, 0.0, kPlace);
      // Data: q, |q| = 1, along the x axis.
      ASSERT_EQ(sp.data.size(), 2u);
      EXPECT_NEAR(std::fabs(sp.data[0]), 1.0, 1e-8);
      EXPECT_NEAR(sp.data[1], 0.0, 1e-8);
    }
  }
  EXPECT_EQ(towardCusp, 2);
}

// x' = y, y' = b1 + b2 x + x^2 + x y + w, w' = -w + x^2: a Bogdanov-Takens
// point at x = 0 with a = 2, b = -1 and a zero-Hopf point at x = 1 with
// omega = 1.  The Hopf test (the determinant of the bialternate product,
// the product of all pair sums of eigenvalues) also vanishes at the
// Bogdanov-Takens point, where the zero-Hopf processor has no data.
TEST_P(FoldValidation, BogdanovTakensAndZeroHopfBothDirections) {
  auto system = fftest::BTSystem(1, 1, 1);
  auto curve = [](double x) { return BTCurvePoint(1, 1, x); };
  int passes = 0;
  for (double x0 : {2.0, -1.0}) {
    for (bool forward : {true, false}) {
      SCOPED_TRACE(testing::Message() << "start x=" << x0 << " forward=" << forward);
      host::RunResult run = Run(*system, curve(x0), 3, forward, 60, 0.3);
      for (const auto &z : run.points) EXPECT_LT(OffCurve(z, curve), 1e-8);
      bool inward = std::fabs(run.points[1][0] - 0.5) < std::fabs(x0 - 0.5);
      if (!inward) {
        EXPECT_TRUE(run.specials.empty());
        continue;
      }
      ++passes;
      // The curve passes both points.
      EXPECT_TRUE((run.points.back()[0] - 0.5) * (x0 - 0.5) < 0 &&
                  std::fabs(run.points.back()[0] - 0.5) > 0.6);
      int bt = 0, zh = 0, degenerate = 0;
      for (const host::SpecialPoint &sp : run.specials) {
        SCOPED_TRACE(sp.text);
        const int n = 3;
        if (sp.test == 1) {
          ++bt;
          EXPECT_EQ(sp.text, "Bogdanov-Takens: a=2, b=-1");
          EXPECT_NEAR(Number(sp.text, "a"), 2, 1e-5);
          EXPECT_NEAR(Number(sp.text, "b"), -1, 1e-5);
          for (double v : sp.point) EXPECT_NEAR(v, 0.0, kPlace);
          // q0, q1, 0.0: q0 = s e_x, q1 = s e_y (A q1 = q0, q1 orthogonal to q0).
          ASSERT_EQ(sp.data.size(), 2u * n + 1);
          double s = sp.data[0] > 0 ? 1 : -1;
          const double q0[] = {s, 0, 0}, q1[] = {0, s, 0};
          for (int i = 0; i < n; ++i) {
            EXPECT_NEAR(sp.data[i], q0[i], 1e-6);
            EXPECT_NEAR(sp.data[n + i], q1[i], 1e-6);
          }
          EXPECT_EQ(sp.data[2 * n], 0.0);
        } else if (sp.test == 2 && sp.text == "Zero-Hopf (?)") {
          ++degenerate;
          EXPECT_NEAR(sp.point[0], 0.0, kPlace);
          EXPECT_TRUE(sp.data.empty());
        } else {
          ++zh;
          EXPECT_EQ(sp.test, 2);
          EXPECT_EQ(sp.text, "Zero-Hopf: omega=1");
          EXPECT_NEAR(Number(sp.text, "omega"), 1, 1e-6);
          std::vector<double> exact = curve(1.0);
          for (size_t i = 0; i < exact.size(); ++i) EXPECT_NEAR(sp.point[i], exact[i], kPlace);
          // q, Re psi, Im psi, omega^2 with A at x = 1 known in closed form:
          // A Re = -omega Im, A Im = omega Re.
          ASSERT_EQ(sp.data.size(), 3u * n + 1);
          const double *q = &sp.data[0], *re = &sp.data[n], *im = &sp.data[2 * n];
          EXPECT_NEAR(Norm(q, n), 1, 1e-8);
          EXPECT_NEAR(std::fabs(q[0]) * std::sqrt(5.0), 1, 1e-6);  // q ~ (1, 0, 2)
          EXPECT_NEAR(q[2], 2 * q[0], 1e-6);
          EXPECT_NEAR(Norm(re, n), 1, 1e-8);
          EXPECT_NEAR(re[0] * im[0] + re[1] * im[1] + re[2] * im[2], 0, 1e-8);
          const double A[3][3] = {{0, 1, 0}, {-2, 1, 1}, {2, 0, -1}};
          for (int i = 0; i < n; ++i) {
            double are = 0, aim = 0;
            for (int j = 0; j < n; ++j) {
              are += A[i][j] * re[j];
              aim += A[i][j] * im[j];
            }
            EXPECT_NEAR(are, -im[i], 1e-6);
            EXPECT_NEAR(aim, re[i], 1e-6);
          }
          EXPECT_NEAR(sp.data[3 * n], 1.0, 1e-8);
        }
      }
      EXPECT_EQ(bt, 1);
      EXPECT_EQ(zh, 1);
      EXPECT_EQ(degenerate, 1);
      EXPECT_EQ(run.specials.size(), 3u);
    }
  }
  EXPECT_EQ(passes, 2);
}

// A curve finished with restart data and continued gives the points and
// special points of one run.
TEST_P(FoldValidation, RestartGivesTheSamePointsAsOneRun) {
  auto system = fftest::CuspSystem(0.5);
  host::Problem problem;
  problem.system = system.get();
  problem.derivatives = GetParam();
  std::vector<double> start = CuspCurvePoint(0.5, 0.5);
  problem.x = {start[0], start[1]};
  problem.p = {start[2], start[3]};
  problem.freeParams = {0, 1};
  host::GeneratorSettings set;
  set.step = 0.05;
  set.maxStep = 0.1;
  set.rankTol = 1e-6;
  set.forward = false;

  host::Generator whole(fftest::FoldCurveType(), fftest::FoldCurveExports());
  set.maxPoints = 25;
  host::RunResult one = whole.Run(problem, set);

  host::Generator parts(fftest::FoldCurveType(), fftest::FoldCurveExports());
  set.maxPoints = 10;
  host::RunResult first = parts.Run(problem, set);
  ASSERT_EQ(first.reports.size(), 1u);
  EXPECT_EQ(first.reports[0].text, "Last point");
  EXPECT_EQ(first.reports[0].point, first.points.back());
  ASSERT_EQ(first.reports[0].spData.size(), 2u);  // c, unit length
  EXPECT_NEAR(Norm(first.reports[0].spData.data(), 2), 1, 1e-12);
  set.maxPoints = 16;
  host::RunResult second = parts.Continue(problem, set, first);
  ASSERT_EQ(second.status, host::RunResult::Finished);
  EXPECT_FALSE(std::count(second.calls.begin(), second.calls.end(), "beginArrayProc(8)"));

  ASSERT_EQ(one.points.size(), 25u);
  ASSERT_EQ(first.points.size() + second.points.size() - 1, one.points.size());
  for (size_t i = 0; i < one.points.size(); ++i) {
    const auto &z = i < first.points.size() ? first.points[i]
                                             : second.points[i - first.points.size() + 1];
    for (size_t j = 0; j < z.size(); ++j) EXPECT_NEAR(z[j], one.points[i][j], 1e-9) << i;
  }
  ASSERT_EQ(one.specials.size(), 1u);
  ASSERT_EQ(first.specials.size() + second.specials.size(), 1u);
  const host::SpecialPoint &sp = first.specials.empty() ? second.specials[0] : first.specials[0];
  EXPECT_EQ(sp.text, one.specials[0].text);
  for (size_t j = 0; j < sp.point.size(); ++j) EXPECT_NEAR(sp.point[j], one.specials[0].point[j], 1e-9);
}

// A curve started from the data of a Bogdanov-Takens point (its first
// bordering vector is q0) runs from that point and finds the zero-Hopf point.
TEST_P(FoldValidation, StartsFromTheBogdanovTakensData) {
  auto system = fftest::BTSystem(1, 1, 1);
  std::vector<double> start = BTCurvePoint(1, 1, 2.0);
  host::Problem problem;
  problem.system = system.get();
  problem.derivatives = GetParam();
  problem.x = {start[0], start[1], start[2]};
  problem.p = {start[3], start[4]};
  problem.freeParams = {0, 1};
  host::GeneratorSettings set;
  set.rankTol = 1e-6;
  set.maxStep = 0.3;
  set.maxPoints = 60;
  set.forward = false;
  host::Generator gen(fftest::FoldCurveType(), fftest::FoldCurveExports());
  host::RunResult down = gen.Run(problem, set);
  const host::SpecialPoint *bt = nullptr;
  for (const auto &sp : down.specials)
    if (sp.test == 1) bt = &sp;
  ASSERT_NE(bt, nullptr);

  problem.x = {bt->point[0], bt->point[1], bt->point[2]};
  problem.p = {bt->point[3], bt->point[4]};
  problem.startFromSp = true;
  problem.startSpData = bt->data;
  int zeroHopf = 0;
  for (bool forward : {true, false}) {
    set.forward = forward;
    set.maxPoints = 25;
    host::RunResult run = gen.Run(problem, set);
    ASSERT_EQ(run.status, host::RunResult::Finished);
    for (double v : run.points[0]) EXPECT_NEAR(v, 0, kPlace);
    for (const auto &sp : run.specials) {
      if (sp.text == "Zero-Hopf: omega=1") {
        ++zeroHopf;
        EXPECT_NEAR(sp.point[0], 1, kPlace);
      } else {
        // Leaving the Bogdanov-Takens point itself can show it again.
        EXPECT_NEAR(sp.point[0], 0, 1e-6) << sp.text;
      }
    }
  }
  EXPECT_EQ(zeroHopf, 1);
}

// A fold curve of a three-dimensional system through a cusp at the origin
// (c = -4/9, derived by hand) and a Bogdanov-Takens point at x ~ 0.18.  At
// the located Bogdanov-Takens point rounding splits the double zero
// eigenvalue into a real pair of about 1e-6: the zero-Hopf processor must
// not take it for a neutral saddle.
TEST_P(FoldValidation, NoNeutralSaddleAtABogdanovTakensPoint) {
  auto system = fftest::MakeSystem({"x", "y", "z"}, {"a1", "a2"},
                                   {"a1 + a2*x + x*y - 4*z^2 + x^3", "x - y + x^2", "y - 2*z + y*z"});
  host::Problem problem;
  problem.system = system.get();
  problem.derivatives = GetParam();
  problem.x = {0, 0, 0};
  problem.p = {0, 0};
  problem.freeParams = {0, 1};
  host::GeneratorSettings set;
  set.maxPoints = 8;
  set.rankTol = 1e-6;
  set.maxStep = 0.1;
  host::Generator gen(fftest::FoldCurveType(), fftest::FoldCurveExports());
  host::RunResult out = gen.Run(problem, set);  // away from the cusp
  ASSERT_EQ(out.status, host::RunResult::Finished);
  ASSERT_GT(out.points.back()[0], 0.2);
  problem.x.assign(out.points.back().begin(), out.points.back().begin() + 3);
  problem.p.assign(out.points.back().begin() + 3, out.points.back().end());
  set.forward = false;
  set.maxPoints = 12;
  host::RunResult run = gen.Run(problem, set);  // back through both points
  ASSERT_EQ(run.status, host::RunResult::Finished);
  ASSERT_LT(run.points.back()[0], -0.05);
  int bt = 0, cusp = 0;
  for (const host::SpecialPoint &sp : run.specials) {
    SCOPED_TRACE(sp.text);
    EXPECT_EQ(sp.text.find("Neutral saddle"), std::string::npos);
    if (sp.test == 1) ++bt;
    if (sp.test == 2) {
      EXPECT_EQ(sp.text, "Zero-Hopf (?)");
      EXPECT_TRUE(sp.data.empty());
    }
    if (sp.test == 0 && std::fabs(sp.point[0]) < kPlace) {
      ++cusp;
      EXPECT_EQ(sp.text, "Cusp: c=-0.444444");
    }
  }
  EXPECT_EQ(bt, 1);
  EXPECT_EQ(cusp, 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, FoldValidation, testing::ValuesIn(kModes),
                         [](const testing::TestParamInfo<Derivatives> &info) {
                           return std::string(fftest::ModeName(info.param));
                         });

// The example files of the demonstration describe the validation systems.
TEST(FoldExamples, ExampleFilesRunAndFindTheirPoints) {
  for (const char *name : {"cusp.sys", "bogdanov-takens.sys"}) {
    host::SystemFile file;
    std::string error;
    ASSERT_TRUE(host::ReadSystemFile(std::string(EXAMPLES_DIR) + "/" + name, &file, &error))
        << error;
    host::Generator gen(fftest::FoldCurveType(), fftest::FoldCurveExports());
    host::RunResult run = gen.Run(host::MakeProblem(file), file.settings);
    EXPECT_EQ(run.status, host::RunResult::Finished);
    std::vector<std::string> texts;
    for (const auto &sp : run.specials) texts.push_back(sp.text);
    if (std::string(name) == "cusp.sys")
      EXPECT_EQ(texts, std::vector<std::string>{"Cusp: c=1.5"});
    else
      EXPECT_EQ(texts, (std::vector<std::string>{"Zero-Hopf: omega=1", "Bogdanov-Takens: a=2, b=-1",
                                                 "Zero-Hopf (?)"}));
  }
}

}  // namespace
