// The generalized Hopf curve module, loaded and driven as the host does.
//
// Two systems whose first Lyapunov coefficient is known in closed form.  In
// both the equilibrium is (x, y[, w]) = (g, 0[, 0]); u = x - g.
//
// Planar:  x' = a u - (1+g) y + u^2 + b u^3,
//          y' = (1+g) u + a y + u y + y^2.
//   The linear part at a = 0 is [[0, -w], [w, 0]] with w = 1 + g, so the
//   classical planar formula applies to the nonlinear part f = u^2 + b u^3,
//   g = u y + y^2:
//     16 l = f_uuu + f_uyy + g_uuy + g_yyy
//            + (f_uy (f_uu + f_yy) - g_uy (g_uu + g_yy) - f_uu g_uu + f_yy g_yy) / w
//          = 6b + (0 - 1*2 - 0 + 0) / w,
//   l = (3b - 1/w) / 8.  With q = (1, -i)/sqrt(2), p = q (|q| = 1, <p,q> = 1)
//   the polar radius of z (x = z q + conj(z q)) is r/sqrt(2), so the
//   Lyapunov numerator is L = Re g21 = 4 l = 1.5 b - 0.5/(1+g).  (Checked by
//   hand through the vector formula too: <p, C(q,q,conj q)> = 1.5 b,
//   V1 = (1, -1)/w, -2 Re<p, B(q, V1)> = -1/w, h20 = -(1+3i, 3-2i)/(3w),
//   Re<p, B(conj q, h20)> = 0.5/w.)
//   Generalized Hopf set: a = 0, b = 1/(3(1+g)), frequency 1 + g.
//
// Three-dimensional with the slow variable w (rate g):
//          x' = a u - y + b u^3 + u w,
//          y' = u + a y,
//          w' = -g w + c u^2 + y^2,   c = 1 (a fixed parameter).
//   At a = 0: A = [[0,-1,0],[1,0,0],[0,0,-g]], q = p = (1, -i, 0)/sqrt(2),
//   omega = 1.  B(q, q) = 0, so h20 = 0; B(q, conj q) = (0, 0, 2) and
//   V1 = A^-1 B(q, conj q) = (0, 0, -2/g); B(q, V1) = (-sqrt(2)/g, 0, 0) and
//   <p, B(q, V1)> = -1/g; <p, C(q, q, conj q)> = (1/sqrt 2) 6b/(2 sqrt 2) =
//   1.5 b.  L = 1.5 b + 2/g; generalized Hopf set a = 0, b = -4/(3g).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstddef>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "../../curves/kit/eigenpair.h"
#include "services/core.h"
#include "run/generator.h"
#include "services/inter.h"
#include "loader.h"
#include "services/modules.h"
#include "services/numerics.h"
#include "run/oderecord.h"
#include "formats/polysystem.h"
#include "stagen.h"

namespace {

using cplx = std::complex<double>;

const char kNoJacobian[] =
    "Analytical Jacoby matrix is undefined.\nRecompile system or set positive 'Increment'";
const char kNoHessian[] =
    "Analytical Hessian matrix is undefined.\nRecompile system or set positive 'Increment'";

std::unique_ptr<host::PolySystem> MakeSystem(const std::vector<std::string> &states,
                                             const std::vector<std::string> &params,
                                             const std::vector<std::string> &rhs) {
  std::vector<std::string> names = states;
  names.insert(names.end(), params.begin(), params.end());
  std::vector<host::Polynomial> f;
  for (const auto &text : rhs) {
    host::Polynomial poly;
    std::string error;
    if (!host::ParsePolynomial(text, names, &poly, &error)) {
      ADD_FAILURE() << text << ": " << error;
      return nullptr;
    }
    f.push_back(poly);
  }
  return std::make_unique<host::PolySystem>(states, params, f);
}

std::unique_ptr<host::PolySystem> Planar() {
  return MakeSystem({"x", "y"}, {"a", "b", "g"},
                    {"a*(x-g) - (1+g)*y + (x-g)^2 + b*(x-g)^3",
                     "(1+g)*(x-g) + a*y + (x-g)*y + y^2"});
}

std::unique_ptr<host::PolySystem> Slow3D() {
  // d and e enter no equation: they are the free parameters of appended
  // user functions.
  return MakeSystem({"x", "y", "w"}, {"c", "a", "b", "g", "d", "e"},
                    {"a*(x-g) - y + b*(x-g)^3 + (x-g)*w", "(x-g) + a*y",
                     "-g*w + c*(x-g)^2 + y^2"});
}

// The closed forms, by the curve's parameters (a, b, g).
struct ClosedForm {
  double (*omega)(double g);
  double (*bOnCurve)(double g);
  double (*lyapunov)(double b, double g);  // L at a Hopf point with |q| = 1
};
const ClosedForm kPlanarForm = {[](double g) { return 1 + g; },
                                [](double g) { return 1 / (3 * (1 + g)); },
                                [](double b, double g) { return 1.5 * b - 0.5 / (1 + g); }};
const ClosedForm kSlowForm = {[](double) { return 1.0; },
                              [](double g) { return -4 / (3 * g); },
                              [](double b, double g) { return 1.5 * b + 2 / g; }};

// Complex vectors of a point.
struct PointView {
  int n, o;
  const double *z;
  cplx q(int i) const { return {z[o + i], z[o + n + i]}; }
  cplx p(int i) const { return {z[o + 2 * n + i], z[o + 3 * n + i]}; }
  double omega() const { return z[o + 7 * n]; }
  double s1() const { return z[o + 7 * n + 1]; }
  double s2() const { return z[o + 7 * n + 2]; }
  // <p, q> = conj(p)^T q.
  cplx pq() const {
    cplx sum = 0;
    for (int i = 0; i < n; ++i) sum += std::conj(p(i)) * q(i);
    return sum;
  }
  double qNorm() const {
    double sum = 0;
    for (int i = 0; i < n; ++i) sum += std::norm(q(i));
    return std::sqrt(sum);
  }
};

// |A q - i omega q| + |A^T p + i omega p| with A the system's exact Jacobian
// at the point's state and parameters.
double EigenResidual(const host::PolySystem &sys, const std::vector<int16_t> &freeParams,
                     std::vector<double> params, const PointView &v) {
  int n = v.n;
  for (size_t k = 0; k < freeParams.size(); ++k) params[freeParams[k]] = v.z[n + k];
  std::vector<double> J(static_cast<size_t>(n) * (n + sys.npar()));
  sys.Jacobian(v.z, params.data(), J.data());
  auto A = [&](int i, int j) { return J[static_cast<size_t>(i) * (n + sys.npar()) + j]; };
  double res = 0;
  for (int i = 0; i < n; ++i) {
    cplx aq = 0, atp = 0;
    for (int j = 0; j < n; ++j) {
      aq += A(i, j) * v.q(j);
      atp += A(j, i) * v.p(j);
    }
    res += std::abs(aq - cplx(0, v.omega()) * v.q(i)) + std::abs(atp + cplx(0, v.omega()) * v.p(i));
  }
  return res;
}

// --- a record built by the test itself ------------------------------------------------

struct ReportSeen {
  uint16_t code;
  std::vector<double> point;
  std::string text;
  uint32_t spDataSize;
};

struct DirectRun;
DirectRun *gRun = nullptr;

struct DirectRun : host::OdeRecord {
  const host::PolySystem *system = nullptr;
  std::vector<uint8_t> userFlags;
  int N = 0;
  std::vector<ReportSeen> reports;
  std::vector<std::string> calls;
  int16_t handles = 0;
  std::vector<double> initSetsB;  // the initial-point procedure writes this b

  DirectRun(const host::PolySystem &sys, host::Derivatives derivatives, std::vector<double> x0,
            std::vector<double> p0, std::vector<int16_t> freeParams, double increment = 1e-6) {
    system = &sys;
    host::OdeRecordValues values;
    values.x = std::move(x0);
    values.p = std::move(p0);
    values.freeParams = std::move(freeParams);
    values.testFlags = {0, 0, 0};
    values.rankTol = 1e-10;
    values.increment = increment;
    values.lastPointCode = 7;
    values.report = Report;
    values.beginArray = Begin;
    values.endArray = End;
    host::FillOdeRecord(this, sys, derivatives, std::move(values));
    rec.userFuncProc = UserFunction;
    N = 8 * sys.nphase() + 6;
    gRun = this;
  }
  ~DirectRun() {
    if (gRun == this) gRun = nullptr;
  }
  void AppendUserFunctions(std::vector<uint8_t> flags) {
    userFlags = std::move(flags);
    sta.userFlags = userFlags.data();
    rec.nUserFunc = static_cast<int16_t>(userFlags.size());
    for (uint8_t f : userFlags) N += f == 3 ? 1 : 0;
  }
  void SetInitPointProc() {
    sta.InitPointProc.proc = InitPoint;
    sta.InitPointProc.isSet = 1;
  }

  static int16_t Report(uint16_t code, double *point, const char *text) {
    gRun->calls.push_back("report");
    gRun->reports.push_back({code, std::vector<double>(point, point + gRun->N), text ? text : "",
                             gRun->rec.spDataSize});
    return 0;
  }
  static int16_t Begin(void *, int32_t offset) {
    gRun->calls.push_back("begin " + std::to_string(offset));
    return ++gRun->handles;
  }
  static void End(int16_t handle) { gRun->calls.push_back("end " + std::to_string(handle)); }
  static int InitPoint(void *data) {
    gRun->calls.push_back("init");
    auto *sta = static_cast<OdeStaData *>(data);
    if (!gRun->initSetsB.empty()) sta->p[1] = gRun->initSetsB[0];
    return 0;
  }
  // User function i of a point (depends on the state and free parameters).
  static int UserFunction(double *point, int16_t i, double *value) {
    int n = gRun->system->nphase();
    *value = point[0] * point[1] + (i + 1) * point[n + 3] + (1 - i) * point[n + 4] +
             point[n + 2] * point[n + 4] + 0.5 * i;
    return 0;
  }
};

// --- the fixture ------------------------------------------------------------------------

class HopfdegenTest : public testing::Test {
 protected:
  void SetUp() override {
    host::ClearErrorMessages();
    vectors_ = host::LiveVectorCount();
    matrices_ = host::LiveMatrixCount();
    blocks_ = host::LiveBlockCount();
    std::string error;
    module_ = host::LockModuleAt(HOPFDEGEN_MODULE, &error);
    ASSERT_TRUE(module_) << error;
    type_ = host::FindCurveType(module_);
    ASSERT_NE(type_, nullptr);
    ASSERT_EQ(type_->name, "generalized Hopf");
    ASSERT_TRUE(host::BindCurve(module_, *type_, &exports_, &error)) << error;
    defBord_ = host::Export<DefBordProc>(module_, "gh1_DefBord");
    ASSERT_NE(defBord_, nullptr);
  }
  void TearDown() override {
    LibraryUnlock(module_);
    module_ = nullptr;
    EXPECT_EQ(host::LiveVectorCount(), vectors_);
    EXPECT_EQ(host::LiveMatrixCount(), matrices_);
    EXPECT_EQ(host::LiveBlockCount(), blocks_);
  }

  // Storage the module holds now beyond what it held at SetUp.
  size_t Held() const {
    return host::LiveVectorCount() - vectors_ + host::LiveMatrixCount() - matrices_ +
           host::LiveBlockCount() - blocks_;
  }

  std::vector<double> Def(double *point, int rows) {
    std::vector<double> out(rows + 16);
    EXPECT_EQ(exports_.def(point, out.data()), 0);
    out.resize(rows);
    return out;
  }

  // A host vector holding the values.
  static double *HostVector(const std::vector<double> &values) {
    double *v = host::StaTable()->VecNew(static_cast<int32_t>(values.size()));
    for (size_t i = 0; i < values.size(); ++i) v[i] = values[i];
    return v;
  }

  void *module_ = nullptr;
  const host::CurveType *type_ = nullptr;
  host::CurveExports exports_;
  DefBordProc defBord_ = nullptr;
  size_t vectors_ = 0, matrices_ = 0, blocks_ = 0;
};

// --- the eigenvalue pair ------------------------------------------------------------------

TEST(HopfPairChoice, SmallestSumFirstInSearchOrder) {
  struct Case {
    const char *what;
    std::vector<double> re, im;
    int first, second;
  };
  const std::vector<Case> cases = {
      {"0, iw, -iw: (1, 2) replaces (0, 1)", {0, 0, 0}, {0, 2, -2}, 1, 2},
      {"the starting pair is minimal", {0, 0, -1}, {1, -1, 0}, 0, 1},
      {"two pairs with sum 0: the earlier", {0, 0, 0, 0}, {2, 1, -2, -1}, 0, 2},
      {"an equal later pair does not replace", {-1, 1, 0.5, -0.5}, {0, 0, 0, 0}, 0, 1},
      {"a real and a complex eigenvalue", {-1, 0.5, 0.5, 0.2}, {0, 1, -1, 0}, 0, 3},
      {"real pair", {1, -3, -1}, {0, 0, 0}, 0, 2},
      {"two state variables", {-0.5, 1}, {0, 0}, 0, 1},
  };
  for (const Case &c : cases) {
    int i = -1, j = -1;
    ChooseEigenvaluePair(static_cast<int>(c.re.size()), c.re.data(), c.im.data(), &i, &j);
    EXPECT_EQ(i, c.first) << c.what;
    EXPECT_EQ(j, c.second) << c.what;
  }
}

// --- the start point and the bordering equations -------------------------------------------

struct StartCase {
  const char *name;
  bool planar;
  double b, g;  // a = 0: an exact Hopf point, not on the generalized Hopf set
};

TEST_F(HopfdegenTest, StartPointSolvesTheBorderingEquations) {
  const StartCase cases[] = {{"planar", true, 0.2, 0.25}, {"slow 3-d", false, -1.0, 0.5}};
  const host::Derivatives modes[] = {host::Derivatives::All, host::Derivatives::Hessian,
                                     host::Derivatives::Jacobian, host::Derivatives::None};
  for (const StartCase &c : cases) {
    auto sys = c.planar ? Planar() : Slow3D();
    const ClosedForm &form = c.planar ? kPlanarForm : kSlowForm;
    int n = sys->nphase();
    for (host::Derivatives mode : modes) {
      bool exact = mode == host::Derivatives::All;
      SCOPED_TRACE(std::string(c.name) + (exact ? ", all derivatives" : ", some by differences"));
      std::vector<double> x0(n, 0.0), p0;
      x0[0] = c.g;
      std::vector<int16_t> freeParams;
      if (c.planar) {
        p0 = {0.0, c.b, c.g};
        freeParams = {0, 1, 2};
      } else {
        p0 = {1.0, 0.0, c.b, c.g, 0.0, 0.0};
        freeParams = {1, 2, 3};
      }
      DirectRun run(*sys, mode, x0, p0, freeParams, exact ? 1e-6 : 1e-3);
      ASSERT_EQ(exports_.starter(&run.rec), 0) << host::ErrorMessages().size();
      double *z = run.cont.initPoint;
      ASSERT_NE(z, nullptr);
      ASSERT_NE(run.cont.tangent, nullptr);
      const int N = 8 * n + 6, o = n + 3;
      EXPECT_EQ(host::StaTable()->VecLength(z), N);
      EXPECT_EQ(host::StaTable()->VecLength(run.cont.tangent), N);

      // Layout: state, the three parameters, then the own unknowns.
      EXPECT_EQ(z[0], c.g);
      for (int i = 1; i < n; ++i) EXPECT_EQ(z[i], 0.0);
      EXPECT_EQ(z[n], 0.0);
      EXPECT_EQ(z[n + 1], c.b);
      EXPECT_EQ(z[n + 2], c.g);
      PointView v{n, o, z};
      // Without the analytic Jacobian A is known to about 1e-6 only, and its
      // pair lies off the imaginary axis by as much: the start is approximate.
      bool numericA = mode == host::Derivatives::None;
      double tol = exact ? 1e-12 : 1e-6;
      EXPECT_NEAR(v.omega(), form.omega(c.g), tol);
      EXPECT_EQ(v.s1(), 0.0);
      EXPECT_EQ(v.s2(), v.omega());
      EXPECT_NEAR(v.qNorm(), 1.0, 1e-14);
      EXPECT_NEAR(std::abs(v.pq() - 1.0), 0.0, 1e-14);
      if (exact) {
        EXPECT_LT(EigenResidual(*sys, freeParams, p0, v), 1e-12);
      }

      // Every bordering row but the last vanishes; the last is L.
      std::vector<double> out(7 * n + 5 + 8);
      ASSERT_EQ(defBord_(z, out.data()), 0);
      double rowTol = exact ? 1e-12 : numericA ? 1e-6 : 1e-9;
      for (int r = 0; r < 7 * n + 4; ++r) EXPECT_NEAR(out[r], 0.0, rowTol) << r;
      EXPECT_NEAR(out[7 * n + 4], form.lyapunov(c.b, c.g), exact ? 1e-12 : 1e-5);

      // The unit tangent; backwards the same start point and the other sign.
      std::vector<double> point(z, z + N), tangent(run.cont.tangent, run.cont.tangent + N);
      double norm = 0;
      for (double t : tangent) norm += t * t;
      EXPECT_NEAR(norm, 1.0, 1e-12);
      run.rec.forward = 0;
      ASSERT_EQ(exports_.starter(&run.rec), 0);
      for (int k = 0; k < N; ++k) {
        EXPECT_EQ(run.cont.initPoint[k], point[k]) << k;
        EXPECT_NEAR(run.cont.tangent[k], -tangent[k], 1e-12) << k;
      }
      run.rec.finishMode = 0;
      EXPECT_EQ(exports_.starter(nullptr), 0);
      EXPECT_EQ(Held(), 0u);
      EXPECT_TRUE(run.reports.empty());
    }
  }
}

// --- continuation ---------------------------------------------------------------------------

struct CurveCase {
  const char *name;
  bool planar;
  host::Derivatives mode;
  double increment, newtonTol, setTol;
  double b0, g0;  // start at a = 0 with b off the curve
  double minSweep;  // the range of g the curve must cover
};

TEST_F(HopfdegenTest, ContinuedCurveLiesOnTheKnownGeneralizedHopfSet) {
  const CurveCase cases[] = {
      {"planar, all derivatives", true, host::Derivatives::All, 1e-6, 1e-10, 1e-9, 0.3, 0.0, 2.0},
      {"planar, Hessian", true, host::Derivatives::Hessian, 1e-3, 1e-10, 1e-9, 0.3, 0.0, 2.0},
      {"planar, Jacobian", true, host::Derivatives::Jacobian, 1e-3, 1e-10, 1e-9, 0.3, 0.0, 2.0},
      {"planar, none", true, host::Derivatives::None, 1e-3, 1e-7, 1e-5, 0.3, 0.0, 2.0},
      {"slow 3-d, all derivatives", false, host::Derivatives::All, 1e-6, 1e-10, 1e-9, -2.6, 0.5,
       1.0},
      {"slow 3-d, Jacobian", false, host::Derivatives::Jacobian, 1e-3, 1e-10, 1e-9, -2.6, 0.5,
       1.0},
  };
  for (const CurveCase &c : cases) {
    SCOPED_TRACE(c.name);
    auto sys = c.planar ? Planar() : Slow3D();
    const ClosedForm &form = c.planar ? kPlanarForm : kSlowForm;
    int n = sys->nphase();
    host::Problem problem;
    problem.system = sys.get();
    problem.derivatives = c.mode;
    problem.x.assign(n, 0.0);
    problem.x[0] = c.g0;
    if (c.planar) {
      problem.p = {0.0, c.b0, c.g0};
      problem.freeParams = {0, 1, 2};
    } else {
      problem.p = {1.0, 0.0, c.b0, c.g0, 0.0, 0.0};
      problem.freeParams = {1, 2, 3};
    }
    host::GeneratorSettings settings;
    settings.step = 0.1;
    settings.maxStep = 0.2;
    settings.maxPoints = 25;
    settings.increment = c.increment;
    settings.newtonTol = c.newtonTol;
    host::RunResult run;
    {
      host::Generator generator(*type_, exports_);
      run = generator.Run(problem, settings);
    }
    ASSERT_EQ(run.status, host::RunResult::Finished)
        << (run.messages.empty() ? "" : run.messages.back());
    ASSERT_EQ(static_cast<int>(run.points.size()), settings.maxPoints);
    const int o = n + 3;
    double gMin = 1e9, gMax = -1e9;
    for (size_t k = 0; k < run.points.size(); ++k) {
      SCOPED_TRACE("point " + std::to_string(k));
      const auto &z = run.points[k];
      ASSERT_EQ(static_cast<int>(z.size()), 8 * n + 6);
      double a = z[n], b = z[n + 1], g = z[n + 2];
      gMin = std::min(gMin, g);
      gMax = std::max(gMax, g);
      EXPECT_NEAR(a, 0.0, c.setTol);
      EXPECT_NEAR(b, form.bOnCurve(g), c.setTol);
      EXPECT_NEAR(z[0], g, c.setTol);
      for (int i = 1; i < n; ++i) EXPECT_NEAR(z[i], 0.0, c.setTol);
      PointView v{n, o, z.data()};
      EXPECT_NEAR(v.omega(), form.omega(g), c.setTol);
      EXPECT_NEAR(v.s1(), 0.0, c.setTol);
      EXPECT_NEAR(v.s2(), v.omega(), c.setTol);
      EXPECT_NEAR(std::abs(v.pq() - 1.0), 0.0, c.newtonTol);
      EXPECT_LT(EigenResidual(*sys, problem.freeParams, problem.p, v), 10 * c.setTol);
      // The eigenvector is normalised against the previous point's, scaled
      // to length 1: <q0, q> = 1.
      if (k > 0) {
        PointView prev{n, o, run.points[k - 1].data()};
        cplx dot = 0;
        for (int i = 0; i < n; ++i) dot += std::conj(prev.q(i)) * v.q(i);
        dot /= prev.qNorm();
        EXPECT_NEAR(std::abs(dot - 1.0), 0.0, c.newtonTol);
        EXPECT_LT(std::fabs(v.qNorm() - 1.0), 0.05);
      }
      // The decoded parameters are the point's.
      ASSERT_EQ(run.decoded[k].size(), static_cast<size_t>(n + sys->npar()));
      for (size_t f = 0; f < problem.freeParams.size(); ++f)
        EXPECT_EQ(run.decoded[k][n + problem.freeParams[f]], z[n + f]);
    }
    EXPECT_GT(gMax - gMin, c.minSweep);
    ASSERT_EQ(run.reports.size(), 1u);
    EXPECT_EQ(run.reports[0].text, "Last point");
    EXPECT_EQ(run.reports[0].point, run.points.back());
    EXPECT_TRUE(run.reports[0].spData.empty());
    EXPECT_TRUE(run.specials.empty());
  }
}

// Differenced second and third derivatives at the default increment 1e-6:
// the Lyapunov row carries rounding noise of about 1e-8 to 1e-7 (eps over
// h2^2 and h3^3, with the state shifted to x = g), above the generator's
// residual tolerance.  The curve still moves at the cost of an increment of
// 1e-4 (about 9,000 evaluations per point here), and its points lie on the
// closed form to the accuracy of the differences.  (A residual test alone
// halved the step until the run stopped: 23 points at 44,500 evaluations
// each without derivatives.)  With the Hessian the third-order parts are
// its differences along the eigenvector, far less noisy: the same run.
TEST_F(HopfdegenTest, DifferencedRowsAtTheDefaultIncrementKeepMoving) {
  auto sys = Planar();
  const int n = 2;
  for (host::Derivatives mode : {host::Derivatives::None, host::Derivatives::Hessian}) {
    SCOPED_TRACE(static_cast<int>(mode));
    host::Problem problem;
    problem.system = sys.get();
    problem.derivatives = mode;
    problem.x = {0.0, 0.0};
    problem.p = {0.0, 0.3, 0.0};
    problem.freeParams = {0, 1, 2};
    host::GeneratorSettings settings;
    settings.step = 0.1;
    settings.maxStep = 0.2;
    settings.maxPoints = 20;
    ASSERT_EQ(settings.increment, 1e-6);
    host::RunResult run;
    {
      host::Generator generator(*type_, exports_);
      run = generator.Run(problem, settings);
    }
    ASSERT_EQ(run.status, host::RunResult::Finished)
        << (run.messages.empty() ? "" : run.messages.back());
    ASSERT_EQ(static_cast<int>(run.points.size()), 20);
    for (const auto &z : run.points) {
      double a = z[n], b = z[n + 1], g = z[n + 2];
      EXPECT_NEAR(a, 0.0, 1e-5);
      EXPECT_NEAR(b, kPlanarForm.bOnCurve(g), 1e-5);
      EXPECT_NEAR(z[0], g, 1e-5);
    }
    EXPECT_GT(run.points.back()[n + 2], 1.5);  // g swept from 0 past 1.5
    EXPECT_LT(run.rhsEvaluations / 20, 15000);
  }
}

// A continued run: no eigenvalue problem at its start, the restart data goes
// back to the module and is released; each run reports one last point.
TEST_F(HopfdegenTest, ContinuedRunResumesFromTheRestartData) {
  auto sys = Planar();
  host::Problem problem;
  problem.system = sys.get();
  problem.derivatives = host::Derivatives::All;
  problem.x = {0.0, 0.0};
  problem.p = {0.0, 0.3, 0.0};
  problem.freeParams = {0, 1, 2};
  host::GeneratorSettings settings;
  settings.maxPoints = 8;
  host::Generator generator(*type_, exports_);
  host::RunResult first = generator.Run(problem, settings);
  ASSERT_EQ(first.status, host::RunResult::Finished);
  size_t blocksHeld = host::LiveBlockCount();  // the restart data, with the generator
  EXPECT_EQ(blocksHeld, blocks_ + 1);
  host::RunResult second = generator.Continue(problem, settings, first);
  ASSERT_EQ(second.status, host::RunResult::Finished)
      << (second.messages.empty() ? "" : second.messages.back());
  EXPECT_EQ(second.points.front(), first.points.back());
  for (const auto &z : second.points) {
    EXPECT_NEAR(z[2], 0.0, 1e-9);
    EXPECT_NEAR(z[3], kPlanarForm.bOnCurve(z[4]), 1e-9);
  }
  EXPECT_GT(second.points.back()[4], first.points.back()[4]);
  ASSERT_EQ(second.reports.size(), 1u);
  EXPECT_EQ(second.reports[0].text, "Last point");
  EXPECT_EQ(second.reports[0].point, second.points.back());
  // One block again: the first restart data was released by the module.
  EXPECT_EQ(host::LiveBlockCount(), blocksHeld);
}

// The start's calling protocol, the finishing call and the restart data,
// with a record of the test's own.
TEST_F(HopfdegenTest, InitialPointRestartAndFinishing) {
  auto sys = Planar();
  const int n = 2, N = 22, o = 5;
  DirectRun run(*sys, host::Derivatives::All, {0.25, 0.0}, {0.0, 9.0, 0.25}, {0, 1, 2});
  run.SetInitPointProc();
  run.initSetsB = {0.2};  // the procedure sets b
  ASSERT_EQ(exports_.starter(&run.rec), 0);
  const std::vector<std::string> protocol = {
      "begin " + std::to_string(offsetof(OdeStaData, x)),
      "begin " + std::to_string(offsetof(OdeStaData, p)), "init", "end 1", "end 2"};
  EXPECT_EQ(run.calls, protocol);
  EXPECT_EQ(run.cont.initPoint[n + 1], 0.2);
  std::vector<double> start(run.cont.initPoint, run.cont.initPoint + N);
  EXPECT_EQ(run.cont.testFlags, run.sta.testFlags);

  // Finishing before any accepted point reports the start point.
  run.calls.clear();
  EXPECT_EQ(exports_.starter(nullptr), 0);
  ASSERT_EQ(run.reports.size(), 1u);
  EXPECT_EQ(run.reports[0].code, 7);
  EXPECT_EQ(run.reports[0].text, "Last point");
  EXPECT_EQ(run.reports[0].point, start);
  EXPECT_EQ(run.reports[0].spDataSize, 0u);
  EXPECT_EQ(run.rec.spDataSize, 0u);
  EXPECT_EQ(run.rec.spData, nullptr);
  ASSERT_EQ(run.rec.staRestartSize, 16 * n);
  ASSERT_NE(run.rec.staRestart, nullptr);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(run.rec.staRestart[i], start[o + i]);
    EXPECT_EQ(run.rec.staRestart[n + i], start[o + n + i]);
  }
  EXPECT_EQ(Held(), 1u);  // only the restart data

  // Resuming: no initial-point procedure, no eigenvalues, restart data
  // consumed.  The reference vector is a rotated one here, to see it used.
  double *restart = run.rec.staRestart;
  for (int i = 0; i < n; ++i) {  // q0 := i q0
    double re = restart[i];
    restart[i] = -restart[n + i];
    restart[n + i] = re;
  }
  run.reports.clear();
  run.calls.clear();
  run.rec.genRestartSize = 8;
  ASSERT_EQ(exports_.starter(&run.rec), 0);
  EXPECT_TRUE(run.calls.empty());
  EXPECT_EQ(run.rec.staRestart, nullptr);
  EXPECT_EQ(run.rec.staRestartSize, 0);
  EXPECT_EQ(run.cont.initPoint[0], 0.25);
  EXPECT_EQ(run.cont.initPoint[n + 1], 0.2);
  {
    DecodedPoint before{};
    ASSERT_EQ(exports_.decoder(run.cont.initPoint, &before, 0), 0);
    for (int i = 0; i < 2 * n; ++i)  // no eigenvalue problem was solved
      EXPECT_EQ(before.entry[DECODED_EIGEN][i], 0.0);
  }
  // The normalisation rows use the restored reference: at the start point
  // <i q, q> = -i, so rows 4n and 4n+1 read -1 and -1.
  std::vector<double> point = start;
  double *z = HostVector(point);
  std::vector<double> out(7 * n + 5);
  ASSERT_EQ(defBord_(z, out.data()), 0);
  EXPECT_NEAR(out[4 * n], -1.0, 1e-14);
  EXPECT_NEAR(out[4 * n + 1], -1.0, 1e-14);

  // An accepted point: ProcDefault keeps it, Adapter takes its eigenvector.
  for (int i = 0; i < 2 * n; ++i) z[o + i] *= 2;  // an eigenvector of length 2
  EXPECT_EQ(exports_.procDefault(0, z), 0);
  EXPECT_EQ(exports_.adapter(), 0);
  ASSERT_EQ(defBord_(z, out.data()), 0);
  EXPECT_NEAR(out[4 * n], 1.0, 1e-14);  // <q/|q|, q> - 1 = |q| - 1
  EXPECT_NEAR(out[4 * n + 1], 0.0, 1e-14);
  DecodedPoint dp{};
  EXPECT_EQ(exports_.decoder(z, &dp, 0), 0);
  ASSERT_NE(dp.entry[DECODED_EIGEN], nullptr);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(dp.entry[DECODED_EIGEN][i], 0.0, 1e-12);
  EXPECT_NEAR(std::fabs(dp.entry[DECODED_EIGEN][n]), 1.25, 1e-12);
  EXPECT_NEAR(dp.entry[DECODED_EIGEN][n] + dp.entry[DECODED_EIGEN][n + 1], 0.0, 1e-12);
  double value = 0;
  EXPECT_EQ(exports_.tests[0](z, nullptr, &value), 0);
  EXPECT_EQ(value, 1.0);
  EXPECT_EQ(*dp.entry[DECODED_TESTS], 1.0);
  const char *text = "untouched";
  EXPECT_EQ(exports_.procs[0](0, z, nullptr, &text), 0);
  EXPECT_STREQ(text, "untouched");

  EXPECT_EQ(exports_.starter(nullptr), 0);
  ASSERT_EQ(run.reports.size(), 1u);
  EXPECT_EQ(run.reports[0].point, std::vector<double>(z, z + N));
  ASSERT_EQ(run.rec.staRestartSize, 16 * n);
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(run.rec.staRestart[i], start[o + i], 1e-15);
    EXPECT_NEAR(run.rec.staRestart[n + i], start[o + n + i], 1e-15);
  }
  run.rec.staRestart = static_cast<double *>(host::CoreTable()->MemFree(run.rec.staRestart));
  host::StaTable()->VecFree(z);

  // Finishing without finishMode 2: no report, no restart data.
  run.reports.clear();
  run.rec.genRestartSize = 0;
  run.rec.finishMode = 1;
  ASSERT_EQ(exports_.starter(&run.rec), 0);
  EXPECT_EQ(exports_.starter(nullptr), 0);
  EXPECT_TRUE(run.reports.empty());
  EXPECT_EQ(run.rec.staRestartSize, 0);
  EXPECT_EQ(Held(), 0u);
}

// --- the Jacobian of the defining system -------------------------------------------------------

// A planar system like Planar() whose fourth and fifth derivatives are not
// zero, so that differences of its Hessian are not exact.
std::unique_ptr<host::PolySystem> Quintic() {
  return MakeSystem({"x", "y"}, {"a", "b", "g"},
                    {"a*(x-g) - (1+g)*y + (x-g)^2 + b*(x-g)^3 + (x-g)^5 + (x-g)^2*y^3",
                     "(1+g)*(x-g) + a*y + (x-g)*y^4 + y^2 + g*x^3*y^2"});
}

// With the Hessian alone the third- and fourth-order parts are differences
// of the Hessian along the eigenvector, plain central ones for the
// Jacobian: within 1e-5 (an error in their formulas would be of the order
// of the entries).
TEST_F(HopfdegenTest, AnalyticJacobianEqualsDifferencesAtRandomPoints) {
  struct Case {
    const char *name;
    std::unique_ptr<host::PolySystem> (*system)();
    std::vector<int16_t> freeParams;
    std::vector<uint8_t> userFlags;
    host::Derivatives mode;
    double tol;
  };
  const Case cases[] = {
      {"planar", Planar, {0, 1, 2}, {}, host::Derivatives::All, 1e-7},
      {"slow 3-d, parameters out of order", Slow3D, {3, 1, 2}, {}, host::Derivatives::All, 1e-7},
      {"slow 3-d, two appended functions", Slow3D, {1, 2, 3, 4, 5}, {3, 0, 3},
       host::Derivatives::All, 1e-7},
      {"quintic", Quintic, {0, 1, 2}, {}, host::Derivatives::All, 1e-7},
      {"quintic, the Hessian along the eigenvector", Quintic, {0, 1, 2}, {},
       host::Derivatives::Hessian, 1e-5},
      {"slow 3-d, the Hessian along the eigenvector, appended functions", Slow3D, {1, 2, 3, 4, 5},
       {3, 0, 3}, host::Derivatives::Hessian, 1e-5},
  };
  std::mt19937 rng(20261216);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto sys = c.system();
    const bool planar = sys->nphase() == 2;
    int n = sys->nphase();
    std::vector<double> p0 = planar ? std::vector<double>{0.0, 0.2, 0.25}
                                    : std::vector<double>{1.0, 0.0, -1.0, 0.5, 0.3, -0.4};
    std::vector<double> x0(n, 0.0);
    x0[0] = planar ? 0.25 : 0.5;
    std::vector<int16_t> freeParams = c.freeParams;
    DirectRun run(*sys, c.mode, x0, p0, freeParams, 1e-3);
    if (!c.userFlags.empty()) run.AppendUserFunctions(c.userFlags);
    const int nappend = run.N - (8 * n + 6);
    ASSERT_EQ(exports_.starter(&run.rec), 0) << (host::ErrorMessages().empty() ? "" : host::ErrorMessages().back());
    const int N = run.N, o = n + 3 + nappend;
    ASSERT_EQ(host::StaTable()->VecLength(run.cont.initPoint), N);
    // The appended parameters sit between the curve's three and Qr.
    for (int k = 0; k < 3 + nappend; ++k)
      EXPECT_EQ(run.cont.initPoint[n + k], p0[freeParams[k]]);
    PointView v{n, o, run.cont.initPoint};
    EXPECT_NEAR(v.qNorm(), 1.0, 1e-14);

    double **M = host::StaTable()->MatNew(N - 1, N);
    for (int trial = 0; trial < 4; ++trial) {
      std::vector<double> values(N);
      for (double &value : values) value = uniform(rng);
      double *z = HostVector(values);
      std::vector<double> f = Def(z, N - 1);
      // The user rows are the user functions at the point.
      for (int m = 0; m < nappend; ++m) {
        double expected = 0;
        DirectRun::UserFunction(z, static_cast<int16_t>(m == 0 ? 0 : 2), &expected);
        EXPECT_EQ(f[n + m], expected);
      }
      ASSERT_EQ(exports_.jacDef(z, M), 0);
      const double h = 1e-6;
      for (int j = 0; j < N; ++j) {
        std::vector<double> plus = values, minus = values;
        plus[j] += h;
        minus[j] -= h;
        double *zp = HostVector(plus), *zm = HostVector(minus);
        std::vector<double> fp = Def(zp, N - 1), fm = Def(zm, N - 1);
        host::StaTable()->VecFree(zp);
        host::StaTable()->VecFree(zm);
        for (int r = 0; r < N - 1; ++r) {
          double numeric = (fp[r] - fm[r]) / (2 * h);
          // User rows carry no derivatives by the curve's own unknowns.
          if (r >= n && r < n + nappend && j >= o) numeric = 0;
          EXPECT_NEAR(M[r][j], numeric, c.tol * std::max(1.0, std::fabs(numeric)))
              << "row " << r << ", column " << j << ", trial " << trial;
        }
      }
      host::StaTable()->VecFree(z);
    }
    host::StaTable()->MatFree(M);
    run.rec.finishMode = 0;
    EXPECT_EQ(exports_.starter(nullptr), 0);
    EXPECT_EQ(Held(), 0u);
  }
}

// --- failures ------------------------------------------------------------------------------------

TEST_F(HopfdegenTest, FailedStartsGiveTheirResultAndMessageAndKeepNothing) {
  struct Case {
    const char *name;
    std::vector<std::string> states;
    std::vector<std::string> rhs;
    host::Derivatives mode;
    double increment, rankTol;
    std::vector<int16_t> freeParams;
    bool dropFourth;  // the record has Hessian and third derivatives only
    int result;
    const char *message;  // null: no message
  };
  const std::vector<std::string> xy = {"x", "y"};
  const std::vector<std::string> rotation = {"-y + a*x + b*x^2 + g*x^3", "x + a*y"};
  const Case cases[] = {
      {"active parameters refused", xy, rotation, host::Derivatives::All, 1e-6, 1e-10, {0, 1},
       false, 1, nullptr},
      {"no Jacobian, no increment", xy, rotation, host::Derivatives::None, 0, 1e-10, {0, 1, 2},
       false, 1, kNoJacobian},
      {"no Hessian, no increment, tests off", xy, rotation, host::Derivatives::Jacobian, 0, 1e-10,
       {0, 1, 2}, false, 1, kNoHessian},
      {"no third derivatives, no increment", xy, rotation, host::Derivatives::Hessian, 0, 1e-10,
       {0, 1, 2}, false, 1, kNoHessian},
      {"no fourth derivatives, no increment", xy, rotation, host::Derivatives::All, 0, 1e-10,
       {0, 1, 2}, true, 1, kNoHessian},
      {"one state variable", {"x"}, {"a + b*x + g*x^3"}, host::Derivatives::All, 1e-6, 1e-10,
       {0, 1, 2}, false, 1, "A Generalized Hopf curve needs at least two state variables"},
      {"double imaginary pair", {"x", "y", "u", "v"},
       {"-y + a*x^2", "x + b*y^2", "-v + g*u^3", "u"}, host::Derivatives::All, 1e-6, 1e-10,
       {0, 1, 2}, false, 1, "Unable to find eigenvectors at the initial point"},
      {"real pair, no (+)eigenvector", xy, {"-0.5*x + a*x^2", "y + b*y^2 + g*x^3"},
       host::Derivatives::All, 1e-6, 1e-10, {0, 1, 2}, false, 1,
       "Unable to find (+)eigenvector at the initial point"},
      {"real pair, no (-)eigenvector", xy, {"0.5*x + a*x^2", "-y + b*y^2 + g*x^3"},
       host::Derivatives::All, 1e-6, 1e-10, {0, 1, 2}, false, 1,
       "Unable to find (-)eigenvector at the initial point"},
      {"real pair: a neutral saddle", xy, {"x + a*x^2", "-y + b*y^2 + g*x^3"},
       host::Derivatives::All, 1e-6, 1e-10, {0, 1, 2}, false, 1,
       "No pair of complex eigenvalues at the initial point: it is not a Hopf point"},
      {"eigenvector rank short at 100 rankTol", {"x", "y", "w"},
       {"-y + a*x^2", "x + b*y^2", "-1000*w + g*x^3"}, host::Derivatives::All, 1e-6, 1e-3,
       {0, 1, 2}, false, 1, nullptr},
      {"A singular", {"x", "y", "w"}, {"-y + a*x^2", "x + b*y^2", "g*x^3 + w^2"},
       host::Derivatives::All, 1e-6, 1e-10, {0, 1, 2}, false, 1, nullptr},
      {"second-order system singular (1:2 resonance)", {"x", "y", "u", "v"},
       {"-y + a*x^2", "x + b*y^2", "-2*v + g*u^3", "2*u"}, host::Derivatives::All, 1e-6, 1e-10,
       {0, 1, 2}, false, 3, nullptr},
      {"no tangent: the parameters do not enter", xy, {"-y + x^2 + x^3", "x + x*y"},
       host::Derivatives::All, 1e-6, 1e-10, {0, 1, 2}, false, 1,
       "Unable to find a tangent vector to the Generalized Hopf curve"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto sys = MakeSystem(c.states, {"a", "b", "g"}, c.rhs);
    ASSERT_TRUE(sys);
    host::ClearErrorMessages();
    DirectRun run(*sys, c.mode, std::vector<double>(c.states.size(), 0.0), {0.0, 0.0, 0.0},
                  c.freeParams, c.increment);
    run.sta.rankTol = c.rankTol;
    if (c.dropFourth) run.rec.d4Proc = nullptr;
    EXPECT_EQ(exports_.starter(&run.rec), c.result);
    if (c.message) {
      ASSERT_EQ(host::ErrorMessages().size(), 1u);
      EXPECT_EQ(host::ErrorMessages()[0], c.message);
    } else {
      EXPECT_TRUE(host::ErrorMessages().empty())
          << host::ErrorMessages()[0];
    }
    EXPECT_EQ(Held(), 0u);
    // The finishing call after a failed start does nothing.
    EXPECT_EQ(exports_.starter(nullptr), 0);
    EXPECT_TRUE(run.reports.empty());
    EXPECT_EQ(run.rec.staRestartSize, 0);
    EXPECT_EQ(run.rec.spDataSize, 0u);
    EXPECT_EQ(Held(), 0u);
  }
}

// Without second and third derivatives one evaluation of the bordering
// equations costs 50 right-hand sides (10 for B(q, q) and B(q, conj q), 16
// for the cubic term, 24 for the quadratic one); a point without an
// eigenvector reads -1 in both normalisation rows, and the reference vector
// is kept when the eigenvector is zero.
TEST_F(HopfdegenTest, BorderingCostAndZeroEigenvector) {
  auto sys = Planar();
  const int n = 2, N = 22, o = 5;
  DirectRun run(*sys, host::Derivatives::Jacobian, {0.25, 0.0}, {0.0, 0.2, 0.25}, {0, 1, 2},
                1e-3);
  ASSERT_EQ(exports_.starter(&run.rec), 0);
  std::vector<double> start(run.cont.initPoint, run.cont.initPoint + N);
  double *z = HostVector(start);
  std::vector<double> out(7 * n + 5);
  long before = host::PolySystem::RhsEvaluations();
  ASSERT_EQ(defBord_(z, out.data()), 0);
  EXPECT_EQ(host::PolySystem::RhsEvaluations() - before, 50);

  for (int i = 0; i < 2 * n; ++i) z[o + i] = 0;
  ASSERT_EQ(defBord_(z, out.data()), 0);
  EXPECT_EQ(out[4 * n], -1.0);
  EXPECT_EQ(out[4 * n + 1], 0.0);
  EXPECT_EQ(out[4 * n + 2], -1.0);
  EXPECT_EQ(out[4 * n + 3], 0.0);
  EXPECT_EQ(exports_.adapter(), 0);  // keeps the reference and goes on
  host::StaTable()->VecFree(z);
  z = HostVector(start);
  ASSERT_EQ(defBord_(z, out.data()), 0);
  EXPECT_NEAR(out[4 * n], 0.0, 1e-15);  // the start's reference is still there
  host::StaTable()->VecFree(z);
  run.rec.finishMode = 0;
  EXPECT_EQ(exports_.starter(nullptr), 0);
}

// --- a non-normal linear part, the Hopf pair off the first coordinates ---------------------
//
// States (s, x, y), parameters (a, b, g, d):
//   s' = -g s + x^2,
//   x' = a x - 4 y + x s + b x^3,
//   y' = x + a y + y^2 + d y.
// The origin is an equilibrium.  At a = d = 0, A = [[-g,0,0],[0,0,-4],[0,1,0]]:
// eigenvalues -g and +-2i, the pair in (x, y) with a non-normal block.
//   q = (0, 2i, 1)/sqrt 5 (|q| = 1), p = (sqrt 5/4)(0, i, 2) (<p, q> = 1).
//   B(q, conj q) = (8/5, 0, 2/5), V1 = (-8/(5g), 2/5, 0),
//   B(q, V1) = (8i, -16i/g, 0)/(5 sqrt 5), <p, B(q, V1)> = -4/(5g);
//   B(q, q) = (-8/5, 0, 2/5), h20 = (-8/(5(g+4i)), 2/15, -2i/15),
//   Re <p, B(conj q, h20)> = 4g/(5(g^2+16));
//   <p, C(q, q, conj q)> = 12b/5.
// L = (12b + 4g/(g^2+16) + 8/g)/5, zero on b = -(g/(g^2+16) + 2/g)/3.
// L is invariant under q -> e^{it} q, p -> e^{it} p, so it is the module's.
std::unique_ptr<host::PolySystem> NonNormal3D() {
  return MakeSystem({"s", "x", "y"}, {"a", "b", "g", "d"},
                    {"-g*s + x^2", "a*x - 4*y + x*s + b*x^3", "x + a*y + y^2 + d*y"});
}
double NonNormalL(double b, double g) { return (12 * b + 4 * g / (g * g + 16) + 8 / g) / 5; }
double NonNormalB(double g) { return -(g / (g * g + 16) + 2 / g) / 3; }

TEST_F(HopfdegenTest, NonNormalPairOffTheFirstCoordinates) {
  auto sys = NonNormal3D();
  const int n = 3, N = 8 * n + 6, o = n + 3;
  const host::Derivatives modes[] = {host::Derivatives::All, host::Derivatives::Hessian,
                                     host::Derivatives::Jacobian, host::Derivatives::None};
  for (host::Derivatives mode : modes) {
    bool exact = mode == host::Derivatives::All;
    SCOPED_TRACE(static_cast<int>(mode));
    const double b = 0.1, g = 1.5;
    DirectRun run(*sys, mode, {0.0, 0.0, 0.0}, {0.0, b, g, 0.0}, {0, 1, 2}, exact ? 1e-6 : 1e-3);
    ASSERT_EQ(exports_.starter(&run.rec), 0);
    PointView v{n, o, run.cont.initPoint};
    EXPECT_NEAR(v.omega(), 2.0, exact ? 1e-12 : 1e-6);
    EXPECT_NEAR(v.qNorm(), 1.0, 1e-14);
    EXPECT_NEAR(std::abs(v.pq() - 1.0), 0.0, 1e-14);
    EXPECT_NEAR(std::abs(v.q(0)), 0.0, 1e-6);
    EXPECT_NEAR(std::abs(v.q(1)), 2 / std::sqrt(5.0), 1e-6);
    std::vector<double> out(7 * n + 5);
    ASSERT_EQ(defBord_(run.cont.initPoint, out.data()), 0);
    EXPECT_NEAR(out[7 * n + 4], NonNormalL(b, g), exact ? 1e-12 : 1e-5);
    run.rec.finishMode = 0;
    EXPECT_EQ(exports_.starter(nullptr), 0);
  }

  for (host::Derivatives mode : {host::Derivatives::All, host::Derivatives::Jacobian}) {
    SCOPED_TRACE(static_cast<int>(mode));
    host::Problem problem;
    problem.system = sys.get();
    problem.derivatives = mode;
    problem.x = {0.0, 0.0, 0.0};
    problem.p = {0.0, 0.1, 1.5, 0.0};
    problem.freeParams = {0, 1, 2};
    host::GeneratorSettings settings;
    settings.step = 0.1;
    settings.maxStep = 0.2;
    settings.maxPoints = 20;
    settings.increment = mode == host::Derivatives::All ? 1e-6 : 1e-3;
    host::RunResult run;
    {
      host::Generator generator(*type_, exports_);
      run = generator.Run(problem, settings);
    }
    ASSERT_EQ(run.status, host::RunResult::Finished)
        << (run.messages.empty() ? "" : run.messages.back());
    double gMin = 1e9, gMax = -1e9;
    for (const auto &z : run.points) {
      ASSERT_EQ(static_cast<int>(z.size()), N);
      double a = z[n], b = z[n + 1], g = z[n + 2];
      gMin = std::min(gMin, g);
      gMax = std::max(gMax, g);
      for (int i = 0; i < n; ++i) EXPECT_NEAR(z[i], 0.0, 1e-9);
      EXPECT_NEAR(a, 0.0, 1e-9);
      EXPECT_NEAR(b, NonNormalB(g), 1e-9) << "g = " << g;
      EXPECT_NEAR(z[o + 7 * n], 2.0, 1e-9);
    }
    EXPECT_GT(gMax - gMin, 1.0);
  }
}

// A parameter of an appended user function that enters the linear part:
// the bordering rows have derivatives by it like by the curve's parameters.
TEST_F(HopfdegenTest, AppendedParameterColumnsOfTheBorderingRows) {
  auto sys = NonNormal3D();
  const int n = 3;
  DirectRun run(*sys, host::Derivatives::All, {0.0, 0.0, 0.0}, {0.0, 0.1, 1.5, 0.2},
                {0, 1, 2, 3}, 1e-6);
  run.AppendUserFunctions({3});
  ASSERT_EQ(exports_.starter(&run.rec), 0);
  const int N = run.N, column = n + 3;  // the appended parameter d
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  double **M = host::StaTable()->MatNew(N - 1, N);
  for (int trial = 0; trial < 3; ++trial) {
    std::vector<double> values(N);
    for (double &value : values) value = uniform(rng);
    double *z = HostVector(values);
    Def(z, N - 1);
    ASSERT_EQ(exports_.jacDef(z, M), 0);
    const double h = 1e-6;
    std::vector<double> plus = values, minus = values;
    plus[column] += h;
    minus[column] -= h;
    double *zp = HostVector(plus), *zm = HostVector(minus);
    std::vector<double> fp = Def(zp, N - 1), fm = Def(zm, N - 1);
    for (int r = n + 1; r < N - 1; ++r) {
      double numeric = (fp[r] - fm[r]) / (2 * h);
      EXPECT_NEAR(M[r][column], numeric, 1e-7 * std::max(1.0, std::fabs(numeric)))
          << "row " << r << ", trial " << trial;
    }
    for (double *w : {z, zp, zm}) host::StaTable()->VecFree(w);
  }
  host::StaTable()->MatFree(M);
  run.rec.finishMode = 0;
  EXPECT_EQ(exports_.starter(nullptr), 0);
}

// The rows of appended user functions can only be differenced: with every
// derivative of the system given, a start with one still needs a positive
// increment.
TEST_F(HopfdegenTest, AppendedUserFunctionNeedsAPositiveIncrement) {
  auto sys = NonNormal3D();
  for (double increment : {0.0, -1e-6}) {
    SCOPED_TRACE(increment);
    host::ClearErrorMessages();
    DirectRun run(*sys, host::Derivatives::All, {0.0, 0.0, 0.0}, {0.0, 0.1, 1.5, 0.2},
                  {0, 1, 2, 3}, increment);
    run.AppendUserFunctions({3});
    EXPECT_EQ(exports_.starter(&run.rec), 1);
    ASSERT_EQ(host::ErrorMessages().size(), 1u);
    EXPECT_EQ(host::ErrorMessages()[0], kNoJacobian);
    EXPECT_EQ(Held(), 0u);
    EXPECT_EQ(exports_.starter(nullptr), 0);
    EXPECT_TRUE(run.reports.empty());
    EXPECT_EQ(Held(), 0u);
  }
}

// A continued computation whose restart data is missing is refused.
TEST_F(HopfdegenTest, ResumeWithoutRestartDataIsRefused) {
  auto sys = Planar();
  DirectRun run(*sys, host::Derivatives::All, {0.0, 0.0}, {0.0, 0.3, 0.0}, {0, 1, 2});
  run.rec.genRestartSize = 8;
  EXPECT_EQ(exports_.starter(&run.rec), 1);
  ASSERT_EQ(host::ErrorMessages().size(), 1u);
  EXPECT_EQ(host::ErrorMessages()[0], "No restart data to continue the Generalized Hopf curve");
  EXPECT_EQ(exports_.starter(nullptr), 0);
  EXPECT_TRUE(run.reports.empty());
  EXPECT_EQ(Held(), 0u);
}

}  // namespace
