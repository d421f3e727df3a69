// mapfold through the host stand-in: the Jacobian of the defining system
// against the explicitly composed map, the coefficients at exact points,
// the validation cases of fold curves with their special points, fold +
// flip points found from both map modules and each starting from the
// other's data, and the start failures.
#include <cmath>
#include <cstdlib>
#include <functional>

#include "map_fixture.h"

namespace {

using host::Derivatives;
using maptest::DirectRecord;
using maptest::MapText;

const char *const kFold = MAPFOLD_MODULE;
const char *const kFlip = MAPFLIP_MODULE;
constexpr Derivatives kModes[] = {Derivatives::None, Derivatives::Hessian, Derivatives::All};

const char kNoJacobian[] =
    "Analytical Jacoby matrix is undefined.\nRecompile system or set positive 'Increment'";
const char kNoHessian[] =
    "Analytical Hessian matrix is undefined.\nRecompile system or set positive 'Increment'";

struct Fold {
  StarterProc starter;
  DecoderProc decoder;
  DefProc defRHS, defKer, defFold;
  JacDefProc jacDefFold;
  ProcDefaultProc procDefault;
  TestProc testCusp, testRes11, testNS, testFlip;
  SpecialProc procCusp, procRes11, procNS, procFlip;
};

const Fold &F() {
  static const Fold f = [] {
    using maptest::Export;
    Fold e{};
    e.starter = Export<StarterProc>(kFold, "mlp_Starter");
    e.decoder = Export<DecoderProc>(kFold, "mlp_Decoder");
    e.defRHS = Export<DefProc>(kFold, "mlp_DefRHS");
    e.defKer = Export<DefProc>(kFold, "mlp_DefKer");
    e.defFold = Export<DefProc>(kFold, "mlp_DefFold");
    e.jacDefFold = Export<JacDefProc>(kFold, "mlp_JacDefFold");
    e.procDefault = Export<ProcDefaultProc>(kFold, "mlp_ProcDefault");
    e.testCusp = Export<TestProc>(kFold, "mlp_TestCusp");
    e.testRes11 = Export<TestProc>(kFold, "mlp_TestRes11");
    e.testNS = Export<TestProc>(kFold, "mlp_TestFoldNS");
    e.testFlip = Export<TestProc>(kFold, "mlp_TestFoldFlip");
    e.procCusp = Export<SpecialProc>(kFold, "mlp_ProcCusp");
    e.procRes11 = Export<SpecialProc>(kFold, "mlp_ProcRes11");
    e.procNS = Export<SpecialProc>(kFold, "mlp_ProcFoldNS");
    e.procFlip = Export<SpecialProc>(kFold, "mlp_ProcFoldFlip");
    return e;
  }();
  return f;
}

// Henon: fold curve a = -(1-b)^2/4, x = 2/(1-b), y = b x, v = (1, b)/|.|
// (A - I) v = 0 with A = [[-2ax, 1], [b, 0]]; 1:1 resonance at b = -1.
const MapText kHenon = {{"x", "y"}, {"a", "b"}, {"1 - a*x^2 + y", "b*x"}};
std::vector<double> HenonFold(double b) {
  double x = 2 / (1 - b), norm = std::sqrt(1 + b * b);
  return {x, b * x, -(1 - b) * (1 - b) / 4, b, 1 / norm, b / norm};
}

// Map cusp: f = b1 + (1 + b2) x + s x^3, fold curve (x, 2 s x^3, -3 s x^2).
MapText CuspMap(double s) {
  return {{"x"}, {"b1", "b2"}, {"b1 + (1 + b2)*x + " + maptest::Num(s) + "*x^3"}};
}
std::vector<double> CuspFold(double s, double x) { return {x, 2 * s * x * x * x, -3 * s * x * x, 1}; }

// Fold + flip: fold curve x = y = al = 0 (v = e_x); flip curve
// (x, 0, -x^2, -x); they meet at the origin, multipliers 1 and -1.
const MapText kFoldFlip = {{"x", "y"}, {"al", "be"}, {"x + al + x^2", "-(1 + be + x)*y + y^2"}};

const MapText kChain = {{"x", "y"}, {"a", "b"}, {"1 - a*x^2 + y + 0.3*b*x^3", "b*x - 0.2*a*y^2*x"}};

double Number(const std::string &text, const std::string &key) {
  size_t at = text.find(key + "=");
  EXPECT_NE(at, std::string::npos) << text;
  return at == std::string::npos ? NAN : std::atof(text.c_str() + at + key.size() + 1);
}

class FoldRecord : public maptest::LeakCheck {
 protected:
  void SetUp() override {
    F();
    LeakCheck::SetUp();
  }
  void TearDown() override {
    F().starter(nullptr);
    record_.reset();
    LeakCheck::TearDown();
  }
  // A record at the point z = [x, two parameters, v]; started from the data
  // [k, v] when fromData.
  DirectRecord &Make(const host::PolySystem &system, Derivatives mode, const std::vector<double> &z,
                     int32_t k = 1, bool fromData = false) {
    F().starter(nullptr);
    record_.reset();
    size_t n = static_cast<size_t>(system.nphase());
    record_ = std::make_unique<DirectRecord>(
        system, mode, std::vector<double>(z.begin(), z.begin() + n),
        std::vector<double>(z.begin() + n, z.begin() + n + 2), 1, static_cast<int>(2 * n + 2));
    data_.assign(1, k);
    data_.insert(data_.end(), z.begin() + n + 2, z.end());
    if (fromData) {
      record_->rec.startFromSp = 1;
      record_->rec.startSpData = data_.data();
    } else {
      record_->sta.Superposition = k;
    }
    return *record_;
  }
  std::unique_ptr<DirectRecord> record_;
  std::vector<double> data_;
};

// The whole Jacobian of the defining system (the kernel rows need the
// second derivatives of f^k) equals that of the composed map, k = 1 .. 3.
TEST_F(FoldRecord, JacobianEqualsThatOfTheComposedMap) {
  const std::vector<double> z = {0.3, -0.2, 0.7, 0.4, 0.6, 0.8};
  auto evaluate = [&](const host::PolySystem &system, Derivatives mode, int32_t k) {
    std::vector<std::vector<double>> jac;
    DirectRecord &r = Make(system, mode, z, k, true);
    EXPECT_EQ(F().starter(&r.rec), 0);
    EXPECT_EQ(r.sta.Superposition, k);
    double *point = r.Vector(z);
    double *out = r.Vector(std::vector<double>(6));
    double **M = r.Matrix(5, 6);
    EXPECT_EQ(F().defFold(point, out), 0);
    EXPECT_EQ(F().jacDefFold(point, M), 0);
    for (int i = 0; i < 5; ++i) jac.emplace_back(M[i], M[i] + 6);
    F().starter(nullptr);
    return jac;
  };
  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE("k = " + std::to_string(k));
    auto f = maptest::MakeSystem(kChain);
    auto composed = maptest::MakeSystem(maptest::Composed(kChain, k));
    auto exact = evaluate(*composed, Derivatives::All, 1);
    auto chain = evaluate(*f, Derivatives::All, k);
    auto hessian = evaluate(*f, Derivatives::Hessian, k);
    auto differences = evaluate(*f, Derivatives::None, k);
    double scale = 1;
    for (const auto &row : exact)
      for (double v : row) scale = std::max(scale, std::fabs(v));
    for (size_t i = 0; i < exact.size(); ++i)
      for (size_t j = 0; j < exact[i].size(); ++j) {
        EXPECT_NEAR(chain[i][j], exact[i][j], 1e-10 * scale) << i << "," << j;
        EXPECT_NEAR(hessian[i][j], exact[i][j], 1e-10 * scale) << i << "," << j;
        EXPECT_NEAR(differences[i][j], exact[i][j], 1e-4 * scale) << i << "," << j;
      }
    EXPECT_EQ(exact[4][4], 2 * 0.6);  // the last row is 2v
    EXPECT_EQ(exact[4][5], 2 * 0.8);
    EXPECT_EQ(exact[4][0], 0.0);
  }
}

// Every combination of Jacobian, second and third derivative procedures a
// record may hold, for k = 1 and k = 2: the Jacobian of the defining system
// at a point of the chained map, and the cusp test and coefficient at a fold
// point of the Henon map (also one of f^2: A^2 - I is singular with A - I),
// against the composed map.  What is missing is differenced; k = 1 needs no
// Jacobian for the second or third derivatives; no missing procedure is
// ever called.
TEST_F(FoldRecord, EveryCombinationOfDerivativeProcedures) {
  struct Procedures {
    bool jac, hess, d3;
  };
  const Procedures combinations[] = {{true, true, true},   {true, true, false},
                                     {true, false, true},  {true, false, false},
                                     {false, true, true},  {false, true, false},
                                     {false, false, true}, {false, false, false}};
  struct Values {
    std::vector<std::vector<double>> jac;
    double cuspTest = NAN, cusp = NAN;
  };
  const std::vector<double> z = {0.3, -0.2, 0.7, 0.4, 0.6, 0.8};
  const std::vector<double> fold = HenonFold(-0.5);
  auto evaluate = [&](const host::PolySystem &chain, const host::PolySystem &henon, int32_t k,
                      const Procedures &keep) {
    auto drop = [&](DirectRecord &r) {
      if (!keep.jac) r.rec.jacProc = nullptr;
      if (!keep.hess) r.rec.hessProc = nullptr;
      if (!keep.d3) r.rec.d3Proc = nullptr;
    };
    Values values;
    DirectRecord &r = Make(chain, Derivatives::All, z, k, true);
    drop(r);
    EXPECT_EQ(F().starter(&r.rec), 0);
    double *point = r.Vector(z);
    double *out = r.Vector(std::vector<double>(6));
    double **M = r.Matrix(5, 6);
    EXPECT_EQ(F().defFold(point, out), 0);
    EXPECT_EQ(F().jacDefFold(point, M), 0);
    for (int i = 0; i < 5; ++i) values.jac.emplace_back(M[i], M[i] + 6);
    DirectRecord &h = Make(henon, Derivatives::All, fold, k, true);
    drop(h);
    EXPECT_EQ(F().starter(&h.rec), 0);
    point = h.Vector(fold);
    EXPECT_EQ(F().testCusp(point, nullptr, &values.cuspTest), 0);
    const char *text = nullptr;
    EXPECT_EQ(F().procCusp(0, point, nullptr, &text), 0);
    if (text) values.cusp = Number(text, "c");
    F().starter(nullptr);
    return values;
  };
  auto f = maptest::MakeSystem(kChain);
  auto henon = maptest::MakeSystem(kHenon);
  const Procedures all = {true, true, true};
  for (int32_t k : {1, 2}) {
    auto composed = maptest::MakeSystem(maptest::Composed(kChain, k));
    auto henonK = maptest::MakeSystem(maptest::Composed(kHenon, k));
    Values exact = evaluate(*composed, *henonK, 1, all);
    double scale = 1;
    for (const auto &row : exact.jac)
      for (double v : row) scale = std::max(scale, std::fabs(v));
    ASSERT_TRUE(std::isfinite(exact.cusp));
    for (const Procedures &keep : combinations) {
      SCOPED_TRACE(testing::Message() << "k = " << k << ", jac " << keep.jac << ", hess "
                                      << keep.hess << ", d3 " << keep.d3);
      Values e = evaluate(*f, *henon, k, keep);
      bool second = keep.hess && (k == 1 || keep.jac);
      bool third = keep.d3 && (k == 1 || (keep.hess && keep.jac));
      ASSERT_EQ(e.jac.size(), exact.jac.size());
      for (size_t i = 0; i < exact.jac.size(); ++i) {
        // Rows 2 and 3 are the kernel's: second derivatives of the iterate.
        bool analytic = i < 2 ? keep.jac : i < 4 ? second : true;
        for (size_t j = 0; j < exact.jac[i].size(); ++j)
          EXPECT_NEAR(e.jac[i][j], exact.jac[i][j], (analytic ? 1e-10 : 1e-4) * scale)
              << i << "," << j;
      }
      double cuspScale = std::fabs(exact.cuspTest) + 1;
      EXPECT_NEAR(e.cuspTest, exact.cuspTest, (second ? 1e-9 : 1e-4) * cuspScale);
      // Printed with six digits.
      double c = std::fabs(exact.cusp) + 1;
      EXPECT_NEAR(e.cusp, exact.cusp, (second && third ? 1e-5 : 1e-3) * c);
    }
  }
}

TEST_F(FoldRecord, CuspCoefficientAndTestAtExactPoints) {
  for (double s : {1.0, -0.5}) {
    auto f = maptest::MakeSystem(CuspMap(s));
    for (Derivatives mode : kModes) {
      SCOPED_TRACE(maptest::ModeName(mode));
      DirectRecord &r = Make(*f, mode, CuspFold(s, 0));
      ASSERT_EQ(F().starter(&r.rec), 0);
      const char *text = nullptr;
      ASSERT_EQ(F().procCusp(0, r.Vector(CuspFold(s, 0)), nullptr, &text), 0);
      double tolerance = mode == Derivatives::All ? 1e-12 : 1e-4;
      EXPECT_NEAR(Number(text, "c"), s, tolerance) << text;
      EXPECT_EQ(maptest::SpData(r.rec), (std::vector<double>{1, 1}));
      double value = 0;
      ASSERT_EQ(F().testCusp(r.Vector(CuspFold(s, 0.3)), nullptr, &value), 0);
      EXPECT_NEAR(value, 6 * s * 0.3, mode == Derivatives::None ? 1e-4 : 1e-12);
      // One state variable: the tests that need two are 1.0.
      for (TestProc test : {F().testRes11, F().testNS, F().testFlip}) {
        value = 0;
        EXPECT_EQ(test(r.Vector(CuspFold(s, 0.3)), nullptr, &value), 0);
        EXPECT_EQ(value, 1.0);
      }
    }
  }
}

TEST_F(FoldRecord, ResonanceCoefficientsAtTheExactPointInBothOrientations) {
  auto f = maptest::MakeSystem(kHenon);
  for (Derivatives mode : kModes) {
    for (double sign : {1.0, -1.0}) {
      SCOPED_TRACE(std::string(maptest::ModeName(mode)) + (sign > 0 ? " +v" : " -v"));
      std::vector<double> z = HenonFold(-1);
      z[4] *= sign;
      z[5] *= sign;
      DirectRecord &r = Make(*f, mode, z);
      ASSERT_EQ(F().starter(&r.rec), 0);
      const char *text = nullptr;
      ASSERT_EQ(F().procRes11(0, r.Vector(z), nullptr, &text), 0);
      // Printed with six digits.
      double tolerance = mode == Derivatives::All ? 1e-6 : 1e-4;
      EXPECT_NEAR(Number(text, "A"), 1 / std::sqrt(2.0), tolerance) << text;
      EXPECT_NEAR(Number(text, "B"), 0, tolerance) << text;
      std::vector<double> sp = maptest::SpData(r.rec);
      ASSERT_EQ(sp.size(), 6u);
      EXPECT_EQ(sp[0], 1.0);
      EXPECT_EQ(sp[5], 1.0);
      // A - I = [[1, 1], [-1, -1]]: q0 along v, (A - I) q1 = q0, q1 _|_ q0.
      const double *q0 = &sp[1], *q1 = &sp[3];
      EXPECT_GT(q0[0] * z[4] + q0[1] * z[5], 0.99);
      EXPECT_NEAR(q1[0] + q1[1], q0[0], 1e-9);
      EXPECT_NEAR(q0[0] * q1[0] + q0[1] * q1[1], 0, 1e-12);
    }
  }
}

// A planar map whose linear part at the origin is the Jordan block
// [[1, 1], [0, 1]], with every quadratic term:
//   x' = x + y + b20 x^2 + b11 x y + b02 y^2,
//   y' = y + al1 + al2 x + a20 x^2 + a11 x y + a02 y^2.
// At x = y = al1 = al2 = 0 with v = e_x, worked by hand: q0 = e_x,
// q1 = e_y, p0 = e_x, p1 = e_y (the same for v = -e_x, where all four
// change sign); B(q0, q0) = (2 b20, 2 a20), B(q0, q1) = (b11, a11); so
// S = 2 a20, R = 2 b20 + a11 - 2 a20, and A = |a20| with B = R when
// a20 >= 0, B = -R otherwise.
MapText JordanMap(double b20, double b11, double b02, double a20, double a11, double a02) {
  using maptest::Num;
  return {{"x", "y"},
          {"al1", "al2"},
          {"x + y + " + Num(b20) + "*x^2 + " + Num(b11) + "*x*y + " + Num(b02) + "*y^2",
           "y + al1 + al2*x + " + Num(a20) + "*x^2 + " + Num(a11) + "*x*y + " + Num(a02) + "*y^2"}};
}

TEST_F(FoldRecord, ResonanceCoefficientsWithBothSignsOfB) {
  struct Case {
    double b20, b11, b02, a20, a11, a02;
    double A, B;
  } cases[] = {
      {0.75, 0.4, -0.3, 1, 1, 0.5, 1, 0.5},      // S = 2, R = 0.5
      {0.75, 0.4, -0.3, -1, 1, 0.5, 1, -4.5},    // S = -2, R = 4.5
      {0, -0.7, 0.2, 0.5, -2, -1.5, 0.5, -3},    // S = 1, R = -3
      {-1.25, 0, 0, -0.25, 0.5, 0, 0.25, 1.5},   // S = -0.5, R = -1.5
  };
  for (const Case &c : cases) {
    auto f = maptest::MakeSystem(JordanMap(c.b20, c.b11, c.b02, c.a20, c.a11, c.a02));
    for (Derivatives mode : kModes) {
      for (double sign : {1.0, -1.0}) {
        SCOPED_TRACE(testing::Message() << "A=" << c.A << " B=" << c.B << " "
                                        << maptest::ModeName(mode) << (sign > 0 ? " +v" : " -v"));
        std::vector<double> z = {0, 0, 0, 0, sign, 0};
        DirectRecord &r = Make(*f, mode, z);
        ASSERT_EQ(F().starter(&r.rec), 0);
        const char *text = nullptr;
        ASSERT_EQ(F().procRes11(0, r.Vector(z), nullptr, &text), 0);
        double tolerance = mode == Derivatives::None ? 1e-4 : 1e-6;  // six digits printed
        EXPECT_NEAR(Number(text, "A"), c.A, tolerance) << text;
        EXPECT_NEAR(Number(text, "B"), c.B, tolerance) << text;
        std::vector<double> sp = maptest::SpData(r.rec);
        ASSERT_EQ(sp.size(), 6u);
        EXPECT_NEAR(sp[1], sign, 1e-12);  // q0 = v
        EXPECT_NEAR(sp[2], 0, 1e-12);
        EXPECT_NEAR(sp[3], 0, 1e-12);     // q1 = sign e_y
        EXPECT_NEAR(sp[4], sign, 1e-12);
      }
    }
  }
}

// At the 1:1 point of a planar map the pair test vanishes too; its
// processor must not normalise a zero vector, and the cusp processor, whose
// adjoint vector is orthogonal to q there, gives its "(?)" text.
TEST_F(FoldRecord, GuardsAtTheResonancePoint) {
  auto f = maptest::MakeSystem(kHenon);
  std::vector<double> z = HenonFold(-1);
  DirectRecord &r = Make(*f, Derivatives::All, z);
  ASSERT_EQ(F().starter(&r.rec), 0);
  double *point = r.Vector(z);
  const char *text = nullptr;
  ASSERT_EQ(F().procNS(0, point, nullptr, &text), 0);
  EXPECT_EQ(std::string(text).rfind("Fold + ", 0), 0u) << text;
  for (double v : maptest::SpData(r.rec)) EXPECT_TRUE(std::isfinite(v)) << text;
  ASSERT_EQ(F().procCusp(0, point, nullptr, &text), 0);
  EXPECT_STREQ(text, "Cusp (?)");
  EXPECT_EQ(maptest::SpData(r.rec), (std::vector<double>{1, z[4], z[5]}));
  // The cusp test fails there and keeps its old value.
  double value = 0;
  std::vector<double> near = HenonFold(-0.5);
  ASSERT_EQ(F().testCusp(r.Vector(near), nullptr, &value), 0);
  double kept = value;
  value = 123;
  EXPECT_EQ(F().testCusp(point, nullptr, &value), 1);
  EXPECT_EQ(value, 123);
  DecodedPoint dp{};
  ASSERT_EQ(F().decoder(point, &dp, 0), 0);
  EXPECT_EQ(dp.entry[4][0], kept);
}

TEST_F(FoldRecord, FoldFlipDataAtTheExactPoint) {
  auto f = maptest::MakeSystem(kFoldFlip);
  std::vector<double> z = {0, 0, 0, 0, 1, 0};
  DirectRecord &r = Make(*f, Derivatives::All, z);
  ASSERT_EQ(F().starter(&r.rec), 0);
  const char *text = nullptr;
  ASSERT_EQ(F().procFlip(0, r.Vector(z), nullptr, &text), 0);
  EXPECT_STREQ(text, "Fold + Flip");
  std::vector<double> sp = maptest::SpData(r.rec);
  ASSERT_EQ(sp.size(), 5u);
  EXPECT_EQ(sp[0], 1.0);
  EXPECT_EQ(sp[1], 1.0);
  EXPECT_EQ(sp[2], 0.0);
  EXPECT_NEAR(sp[3], 0, 1e-12);
  EXPECT_NEAR(std::fabs(sp[4]), 1, 1e-12);
  double value = 0;
  ASSERT_EQ(F().testFlip(r.Vector({0, 0, 0, 0.1, 1, 0}), nullptr, &value), 0);
  EXPECT_NEAR(value, -0.2, 1e-12);  // det(A + I) = 2 (1 - (1 + be))
}

TEST_F(FoldRecord, ProcessorsWithAFlagGiveOnlyTheirName) {
  auto f = maptest::MakeSystem(kHenon);
  std::vector<double> z = HenonFold(-0.5);
  DirectRecord &r = Make(*f, Derivatives::All, z);
  ASSERT_EQ(F().starter(&r.rec), 0);
  const struct {
    SpecialProc proc;
    const char *text;
  } cases[] = {{F().procCusp, "Cusp (?)"},
               {F().procRes11, "1:1 Resonance (?)"},
               {F().procNS, "Fold + Neimark-Sacker or neutral saddle (?)"},
               {F().procFlip, "Fold-Flip (?)"}};
  for (const auto &c : cases) {
    r.rec.spDataSize = 99;
    const char *text = nullptr;
    EXPECT_EQ(c.proc(1, r.Vector(z), nullptr, &text), 0);
    EXPECT_STREQ(text, c.text);
    EXPECT_EQ(r.rec.spDataSize, 0u);
  }
}

namespace {
double *FailingJacobian(double *, double *, double *) { return nullptr; }
}  // namespace

TEST_F(FoldRecord, FailuresOfTheIterateAreReported) {
  auto f = maptest::MakeSystem(kHenon);
  std::vector<double> z = HenonFold(-0.5);
  DirectRecord &r = Make(*f, Derivatives::All, z);
  ASSERT_EQ(F().starter(&r.rec), 0);
  double *point = r.Vector(z);
  double *out = r.Vector(std::vector<double>(6));
  double **M = r.Matrix(5, 6);
  r.rec.jacProc = FailingJacobian;
  EXPECT_EQ(F().defFold(point, out), 2);
  EXPECT_EQ(F().jacDefFold(point, M), 1);
  EXPECT_EQ(F().procDefault(0, point), 1);
  for (SpecialProc proc : {F().procCusp, F().procRes11, F().procNS, F().procFlip}) {
    const char *text = nullptr;
    EXPECT_EQ(proc(0, point, nullptr, &text), 1);
    EXPECT_EQ(text, nullptr);  // no text
  }
  double value = 0;
  EXPECT_EQ(F().testCusp(point, nullptr, &value), 1);
  for (TestProc test : {F().testRes11, F().testFlip, F().testNS}) {
    value = 0;
    EXPECT_EQ(test(point, nullptr, &value), 1);
    EXPECT_EQ(value, 1.0);
  }
}

namespace {
int InitPoint(void *) { return 0; }
}  // namespace

TEST_F(FoldRecord, StartFailuresGiveTheirMessageAndLeaveNothing) {
  auto henon = maptest::MakeSystem(kHenon);
  auto identity = maptest::MakeSystem({{"x", "y"}, {"a", "b"}, {"x + a", "y + b"}});
  struct Case {
    const char *name;
    const host::PolySystem *system;
    Derivatives mode;
    int32_t k;
    double increment;
    const char *message;
  };
  const Case cases[] = {
      {"superposition 0", henon.get(), Derivatives::All, 0, 1e-6, "Superposition must be positive."},
      {"no Jacobian", henon.get(), Derivatives::None, 1, 0, kNoJacobian},
      {"no Hessian", henon.get(), Derivatives::Jacobian, 1, 0, kNoHessian},
      {"A = I", identity.get(), Derivatives::All, 1, 1e-6, "Unable to find a fold eigenvector"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    host::ClearErrorMessages();
    DirectRecord &r = Make(*c.system, c.mode, HenonFold(-0.5), c.k);
    r.sta.Increment = c.increment;
    r.sta.InitPointProc.proc = InitPoint;
    r.sta.InitPointProc.isSet = 1;
    for (uint8_t &flag : r.testFlags) flag = 0;
    EXPECT_EQ(F().starter(&r.rec), 1);
    ASSERT_EQ(host::ErrorMessages().size(), 1u);
    EXPECT_EQ(host::ErrorMessages()[0], c.message);
    if (c.k <= 0) {
      EXPECT_TRUE(DirectRecord::arrayCalls.empty());
    }
    F().starter(nullptr);
    EXPECT_TRUE(DirectRecord::reports.empty());
    EXPECT_EQ(host::LiveBlockCount(), blocks_);
  }
}

TEST_F(FoldRecord, StartFromDataDirectionAndFinish) {
  auto f = maptest::MakeSystem(kHenon);
  std::vector<double> z = HenonFold(-0.5);
  // 2.9 gives k = 2; v comes from the data.
  DirectRecord &r = Make(*f, Derivatives::All, z, 1, true);
  data_[0] = 2.9;
  ASSERT_EQ(F().starter(&r.rec), 0);
  EXPECT_EQ(r.sta.Superposition, 2);
  const CurveContData &cont = r.cont;
  EXPECT_NEAR(cont.initPoint[4], z[4], 1e-15);
  EXPECT_NEAR(cont.initPoint[5], z[5], 1e-15);
  std::vector<double> forward(cont.tangent, cont.tangent + 6);
  F().starter(nullptr);
  ASSERT_EQ(DirectRecord::reports.size(), 1u);
  EXPECT_EQ(DirectRecord::reports[0].text, "Last point");
  ASSERT_EQ(DirectRecord::reports[0].spData.size(), 3u);
  EXPECT_EQ(DirectRecord::reports[0].spData[0], 2.0);
  EXPECT_NEAR(DirectRecord::reports[0].spData[1], z[4], 1e-15);
  EXPECT_NEAR(DirectRecord::reports[0].spData[2], z[5], 1e-15);
  EXPECT_EQ(r.rec.staRestartSize, 0);
  EXPECT_EQ(r.rec.spDataSize, 0u);

  DirectRecord &s = Make(*f, Derivatives::All, z, 1, true);
  s.rec.forward = 0;
  ASSERT_EQ(F().starter(&s.rec), 0);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(s.cont.tangent[i], -forward[i], 1e-12);
  s.rec.finishMode = 0;
  F().starter(nullptr);
  EXPECT_TRUE(DirectRecord::reports.empty());
}

// --- validation along curves ---------------------------------------------------------------

class FoldValidation : public maptest::LeakCheck, public testing::WithParamInterface<Derivatives> {
 protected:
  void SetUp() override {
    F();
    LeakCheck::SetUp();
  }
  host::GeneratorSettings Settings(int points, double maxStep, bool forward) {
    host::GeneratorSettings set;
    set.step = 0.05;
    set.maxStep = maxStep;
    set.maxPoints = points;
    set.rankTol = 1e-6;
    set.forward = forward;
    return set;
  }
  double Place() const { return GetParam() == Derivatives::None ? 1e-6 : 1e-8; }
  // Coefficients are printed with six digits.
  double Coefficient() const { return GetParam() == Derivatives::All ? 1e-6 : 1e-4; }
};

TEST_P(FoldValidation, HenonFoldWithItsResonance) {
  auto f = maptest::MakeSystem(kHenon);
  std::vector<double> z = HenonFold(0);
  for (bool pairTest : {false, true}) {
    host::RunResult run = maptest::RunCurve(kFold, *f, GetParam(), {z[0], z[1]}, {z[2], z[3]}, 1,
                                            Settings(30, 0.3, false), {1, 1, pairTest, 1});
    ASSERT_EQ(run.status, host::RunResult::Finished) << run.messages.back();
    ASSERT_LT(run.points.back()[3], -1.3);
    for (const auto &p : run.points) {
      std::vector<double> exact = HenonFold(p[3]);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(p[i], exact[i], 1e-8 * (1 + std::fabs(exact[i])));
      EXPECT_NEAR(std::fabs(p[4] * exact[4] + p[5] * exact[5]), 1, 1e-8);
    }
    for (const auto &m : run.messages) EXPECT_EQ(m.find("mlp_TestRes11"), std::string::npos) << m;
    ASSERT_EQ(run.specials.size(), pairTest ? 2u : 1u);
    for (const auto &sp : run.specials) {
      const double exact[] = {1, -1, -1, -1};
      for (int i = 0; i < 4; ++i) EXPECT_NEAR(sp.point[i], exact[i], 10 * Place());
      for (double v : sp.data) EXPECT_TRUE(std::isfinite(v));
      if (sp.test == 1) {
        EXPECT_EQ(sp.text.rfind("1:1 Resonance: A=", 0), 0u) << sp.text;
        EXPECT_NEAR(Number(sp.text, "A"), 1 / std::sqrt(2.0), Coefficient()) << sp.text;
        EXPECT_NEAR(Number(sp.text, "B"), 0, Coefficient()) << sp.text;
      } else {
        EXPECT_EQ(sp.test, 2);
        EXPECT_EQ(sp.text.rfind("Fold + ", 0), 0u) << sp.text;
      }
    }
  }
}

// The fold curve of the Jordan map without the quadratic terms of x',
// (x, y, al1, al2) = (x, 0, a20 x^2, -2 a20 x) with v = e_x; its multipliers
// are 1 and 1 + a11 x, so it has a 1:1 resonance at the origin with
// A = |a20| and B = a11 - 2 a20 (times the sign of a20).
TEST_P(FoldValidation, ResonanceWithNonzeroBAlongACurve) {
  struct Case {
    double a20, a11, A, B;
  } cases[] = {{1, 3, 1, 1}, {-0.5, 1, 0.5, -2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "a20 = " << c.a20 << ", a11 = " << c.a11);
    auto f = maptest::MakeSystem(JordanMap(0, 0, 0, c.a20, c.a11, 0.3));
    const double x0 = 0.4;
    host::RunResult run = maptest::RunCurve(kFold, *f, GetParam(), {x0, 0},
                                            {c.a20 * x0 * x0, -2 * c.a20 * x0}, 1,
                                            Settings(20, 0.1, false), {0, 1, 0, 0});
    ASSERT_EQ(run.status, host::RunResult::Finished) << run.messages.back();
    ASSERT_LT(run.points.back()[0], -0.2);
    for (const auto &p : run.points) {
      EXPECT_NEAR(p[1], 0, 1e-9);
      EXPECT_NEAR(p[2], c.a20 * p[0] * p[0], 1e-9);
      EXPECT_NEAR(p[3], -2 * c.a20 * p[0], 1e-9);
      EXPECT_NEAR(std::fabs(p[4]), 1, 1e-9);
    }
    ASSERT_EQ(run.specials.size(), 1u);
    const host::SpecialPoint &sp = run.specials[0];
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(sp.point[i], 0, 10 * Place());
    EXPECT_NEAR(Number(sp.text, "A"), c.A, Coefficient()) << sp.text;
    EXPECT_NEAR(Number(sp.text, "B"), c.B, Coefficient()) << sp.text;
  }
}

// Curves with one appended user function, of the map
// (x, y) -> (c - a x^2 + y, b x) in the free parameters a, b and c (the
// third for the user function), both with b = 1 - 2 x^2 and y = b x.  Flip
// curve (1 - 2 a x - b = 0) with g = a - x: a = x, c = 3 x^3.  Fold curve
// (1 + 2 a x - b = 0) with g = a + x: a = -x, c = x^3, v = (1, b) / |(1, b)|.
// Both pass b = -1 at x = 1, a 1:2 and a 1:1 resonance.
TEST_P(FoldValidation, CurvesWithAnAppendedUserFunction) {
  const MapText map = {{"x", "y"}, {"a", "b", "c"}, {"c - a*x^2 + y", "b*x"}};
  auto f = maptest::MakeSystem(map);
  auto flipAt = [](double x) {
    double b = 1 - 2 * x * x;
    return std::vector<double>{x, b * x, x, b, 3 * x * x * x};
  };
  auto foldAt = [](double x) {
    double b = 1 - 2 * x * x;
    return std::vector<double>{x, b * x, -x, b, x * x * x};
  };
  struct Case {
    const char *module;
    const char *user;
    std::function<std::vector<double>(double)> exact;
    const char *special;
  } cases[] = {{kFlip, "a - x", flipAt, "1:2 Resonance"},
               {kFold, "a + x", foldAt, "1:1 Resonance: A="}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.module);
    host::Polynomial g;
    std::string error;
    ASSERT_TRUE(host::ParsePolynomial(c.user, {"x", "y", "a", "b", "c"}, &g, &error)) << error;
    std::vector<double> start = c.exact(0.5);
    host::Problem problem;
    problem.system = f.get();
    problem.derivatives = GetParam();
    problem.x = {start[0], start[1]};
    problem.p = {start[2], start[3], start[4]};
    problem.freeParams = {0, 1, 2};
    problem.userFunctions = {g};
    problem.testFlags = {0, 1, 0, 0};
    host::Generator gen(maptest::TypeOf(c.module), maptest::CurveExportsOf(c.module));
    host::RunResult run = gen.Run(problem, Settings(30, 0.3, true));
    ASSERT_EQ(run.status, host::RunResult::Finished) << run.messages.back();
    ASSERT_EQ(run.points.size(), 30u);
    ASSERT_GT(run.points.back()[0], 1.1);
    for (const auto &p : run.points) {
      ASSERT_EQ(p.size(), c.module == kFlip ? 5u : 7u);
      std::vector<double> exact = c.exact(p[0]);
      for (int i = 1; i < 5; ++i) EXPECT_NEAR(p[i], exact[i], 1e-9) << i;
      if (c.module == kFold) {
        double norm = std::sqrt(1 + p[3] * p[3]);
        EXPECT_NEAR(std::fabs(p[5] + p[3] * p[6]), norm, 1e-8);  // along (1, b)
      }
    }
    ASSERT_EQ(run.specials.size(), 1u);
    EXPECT_EQ(run.specials[0].text.rfind(c.special, 0), 0u) << run.specials[0].text;
    std::vector<double> exact = c.exact(1);
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(run.specials[0].point[i], exact[i], 10 * Place()) << i;
    // The decoded parameters are the point's, the user function's included.
    const std::vector<double> &decoded = run.decoded.back();
    ASSERT_EQ(decoded.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(decoded[i], run.points.back()[i]);
  }
}

// The fold curve of f = b1 + (1 + b2) x + x^3 is also a fold curve of f^2,
// whose cubic coefficient at the cusp is 2; the k = 2 curve is the k = 1
// curve of the composed map.
TEST_P(FoldValidation, MapCuspOnceAndTwice) {
  auto f = maptest::MakeSystem(CuspMap(1));
  auto g = maptest::MakeSystem(maptest::Composed(CuspMap(1), 2));
  std::vector<double> z = CuspFold(1, 0.5);
  host::GeneratorSettings set = Settings(30, 0.1, false);
  host::RunResult once = maptest::RunCurve(kFold, *f, GetParam(), {z[0]}, {z[1], z[2]}, 1, set);
  host::RunResult twice = maptest::RunCurve(kFold, *f, GetParam(), {z[0]}, {z[1], z[2]}, 2, set);
  host::RunResult composed = maptest::RunCurve(kFold, *g, GetParam(), {z[0]}, {z[1], z[2]}, 1, set);
  for (const host::RunResult *run : {&once, &twice, &composed}) {
    ASSERT_EQ(run->status, host::RunResult::Finished) << run->messages.back();
    ASSERT_LT(run->points.back()[0], -0.3);
    for (const auto &p : run->points) {
      std::vector<double> exact = CuspFold(1, p[0]);
      EXPECT_NEAR(p[1], exact[1], 1e-9);
      EXPECT_NEAR(p[2], exact[2], 1e-9);
      EXPECT_NEAR(std::fabs(p[3]), 1, 1e-12);
    }
    ASSERT_EQ(run->specials.size(), 1u);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(run->specials[0].point[i], 0, Place());
  }
  EXPECT_NEAR(Number(once.specials[0].text, "c"), 1, Coefficient());
  EXPECT_EQ(once.specials[0].text.rfind("Cusp: c=", 0), 0u);
  EXPECT_NEAR(Number(twice.specials[0].text, "c"), 2, Coefficient());
  EXPECT_EQ(twice.specials[0].text, composed.specials[0].text);
  EXPECT_EQ(twice.specials[0].data[0], 2.0);
  ASSERT_EQ(twice.points.size(), composed.points.size());
  for (size_t i = 0; i < twice.points.size(); ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(twice.points[i][j], composed.points[i][j], 1e-7);
}

// The fold + flip point of kFoldFlip found from the flip curve by mapflip
// and from the fold curve by mapfold; each module continues its curve from
// the other's data.
TEST_P(FoldValidation, FoldFlipFromBothModulesAndStartsFromEachOther) {
  auto f = maptest::MakeSystem(kFoldFlip);
  host::RunResult flip = maptest::RunCurve(kFlip, *f, GetParam(), {-0.4, 0}, {-0.16, 0.4}, 1,
                                           Settings(20, 0.1, true));
  host::RunResult fold = maptest::RunCurve(kFold, *f, GetParam(), {0, 0}, {0, 0.5}, 1,
                                           Settings(20, 0.1, false));
  ASSERT_EQ(flip.status, host::RunResult::Finished) << flip.messages.back();
  ASSERT_EQ(fold.status, host::RunResult::Finished) << fold.messages.back();
  for (const auto &p : flip.points) {
    EXPECT_NEAR(p[1], 0, 1e-9);
    EXPECT_NEAR(p[2], -p[0] * p[0], 1e-9);
    EXPECT_NEAR(p[3], -p[0], 1e-9);
  }
  for (const auto &p : fold.points) {
    EXPECT_NEAR(p[0], 0, 1e-9);
    EXPECT_NEAR(p[1], 0, 1e-9);
    EXPECT_NEAR(p[2], 0, 1e-9);
  }
  ASSERT_GT(flip.points.back()[0], 0.2);
  ASSERT_LT(fold.points.back()[3], -0.2);
  ASSERT_EQ(flip.specials.size(), 1u);
  ASSERT_EQ(fold.specials.size(), 1u);
  const host::SpecialPoint &a = flip.specials[0], &b = fold.specials[0];
  EXPECT_EQ(a.text, "Fold - flip");
  EXPECT_EQ(b.text, "Fold + Flip");
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(a.point[i], 0, 10 * Place());
    EXPECT_NEAR(b.point[i], 0, 10 * Place());
  }
  // Both [k, fold vector e_x, flip vector e_y] up to signs.
  for (const auto *data : {&a.data, &b.data}) {
    ASSERT_EQ(data->size(), 5u);
    EXPECT_EQ((*data)[0], 1.0);
    EXPECT_NEAR(std::fabs((*data)[1]), 1, 1e-6);
    EXPECT_NEAR(std::fabs((*data)[4]), 1, 1e-6);
  }

  // mapfold from mapflip's data, mapflip from mapfold's.
  auto startFrom = [&](const char *module, const host::SpecialPoint &sp, bool forward) {
    host::Problem problem;
    problem.system = f.get();
    problem.derivatives = GetParam();
    problem.x = {sp.point[0], sp.point[1]};
    problem.p = {sp.point[2], sp.point[3]};
    problem.freeParams = {0, 1};
    problem.startFromSp = true;
    problem.startSpData = sp.data;
    host::Generator gen(maptest::TypeOf(module), maptest::CurveExportsOf(module));
    return gen.Run(problem, Settings(8, 0.1, forward));
  };
  host::RunResult foldFromFlip = startFrom(kFold, a, true);
  ASSERT_EQ(foldFromFlip.status, host::RunResult::Finished) << foldFromFlip.messages.back();
  ASSERT_EQ(foldFromFlip.points.size(), 8u);
  EXPECT_GT(std::fabs(foldFromFlip.points.back()[3]), 0.2);
  for (const auto &p : foldFromFlip.points) {
    EXPECT_NEAR(p[0], 0, 1e-8);
    EXPECT_NEAR(p[2], 0, 1e-8);
  }
  host::RunResult flipFromFold = startFrom(kFlip, b, true);
  ASSERT_EQ(flipFromFold.status, host::RunResult::Finished) << flipFromFold.messages.back();
  ASSERT_EQ(flipFromFold.points.size(), 8u);
  EXPECT_GT(std::fabs(flipFromFold.points.back()[0]), 0.2);
  for (const auto &p : flipFromFold.points) {
    EXPECT_NEAR(p[2], -p[0] * p[0], 1e-8);
    EXPECT_NEAR(p[3], -p[0], 1e-8);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, FoldValidation, testing::ValuesIn(kModes),
                         [](const testing::TestParamInfo<Derivatives> &info) {
                           return std::string(maptest::ModeName(info.param));
                         });

}  // namespace
