// mapflip through the host stand-in: the derivatives of the iterate against
// the explicitly composed map, the multipliers and the pair test against
// closed forms, the flip curves of the validation cases with their special
// points, starting from special-point data, restart, finishing and the
// start failures.
#include <cmath>
#include <complex>

#include "map_fixture.h"
#include "formats/systemfile.h"
#include "run/fileproblems.h"

namespace {

using host::Derivatives;
using maptest::DirectRecord;
using maptest::MapText;

const char *const kModule = MAPFLIP_MODULE;
constexpr Derivatives kModes[] = {Derivatives::None, Derivatives::Hessian, Derivatives::All};

const char kNoJacobian[] =
    "Analytical Jacoby matrix is undefined.\nRecompile system or set positive 'Increment'";
const char kNoHessian[] =
    "Analytical Hessian matrix is undefined.\nRecompile system or set positive 'Increment'";

struct Flip {
  StarterProc starter, otherStarter;
  DecoderProc decoder;
  DefProc defRHS, defFlip, defBord, defEig;
  JacDefProc jacDefFlip;
  ProcDefaultProc procDefault;
  AdapterProc adapter;
  TestProc testDegen, testRes12, testNS, testFold;
  SpecialProc procDegen, procRes12, procNS, procFold;
  SortCompareProc sortMult;
};

const Flip &F() {
  static const Flip f = [] {
    using maptest::Export;
    Flip e{};
    e.starter = Export<StarterProc>(kModule, "mpd1_Starter");
    e.otherStarter = Export<StarterProc>(kModule, "mf_pd1_Starter");
    e.decoder = Export<DecoderProc>(kModule, "mpd1_Decoder");
    e.defRHS = Export<DefProc>(kModule, "mpd1_DefRHS");
    e.defFlip = Export<DefProc>(kModule, "mpd1_DefFlip");
    e.defBord = Export<DefProc>(kModule, "mpd1_DefBord");
    e.defEig = Export<DefProc>(kModule, "DefEig");
    e.jacDefFlip = Export<JacDefProc>(kModule, "mpd1_JacDefFlip");
    e.procDefault = Export<ProcDefaultProc>(kModule, "mpd1_ProcDefault");
    e.adapter = Export<AdapterProc>(kModule, "mpd1_Adapter");
    e.testDegen = Export<TestProc>(kModule, "mpd1_TestDegen");
    e.testRes12 = Export<TestProc>(kModule, "mpd1_TestRes12");
    e.testNS = Export<TestProc>(kModule, "mpd1_TestFlipNS");
    e.testFold = Export<TestProc>(kModule, "mpd1_TestFlipFold");
    e.procDegen = Export<SpecialProc>(kModule, "mpd1_ProcDegen");
    e.procRes12 = Export<SpecialProc>(kModule, "mpd1_ProcRes12");
    e.procNS = Export<SpecialProc>(kModule, "mpd1_ProcFlipNS");
    e.procFold = Export<SpecialProc>(kModule, "mpd1_ProcFlipFold");
    e.sortMult = Export<SortCompareProc>(kModule, "fp_SortMult");
    return e;
  }();
  return f;
}

// --- the maps --------------------------------------------------------------------

// f(x) = v + m x + x^2 - x^3: flip curve (x, 3x^2 - 2x - 1, 2x + x^2 - 2x^3),
// degenerate flips at x = 0 and x = 2/3.
const MapText kCubic = {{"x"}, {"m", "v"}, {"v + m*x + x^2 - x^3"}};
std::vector<double> CubicFlip(double x) {
  return {x, 3 * x * x - 2 * x - 1, 2 * x + x * x - 2 * x * x * x};
}

// Henon: flip curve a = 3(1-b)^2/4, x = (1-b)/(2a), y = b x.
const MapText kHenon = {{"x", "y"}, {"a", "b"}, {"1 - a*x^2 + y", "b*x"}};
std::vector<double> HenonFlip(double b) {
  double a = 0.75 * (1 - b) * (1 - b);
  double x = (1 - b) / (2 * a);
  return {x, b * x, a, b};
}

// A planar map with cubic terms in state and parameters, for the chain rule.
const MapText kChain = {{"x", "y"}, {"a", "b"}, {"1 - a*x^2 + y + 0.3*b*x^3", "b*x - 0.2*a*y^2*x"}};

// The logistic map with a shift.
const MapText kLogistic = {{"x"}, {"r", "s"}, {"r*x*(1 - x) + s"}};

double Norm(const std::vector<double> &v, size_t from, size_t count) {
  double s = 0;
  for (size_t i = from; i < from + count; ++i) s += v[i] * v[i];
  return std::sqrt(s);
}

std::vector<double> Head(const std::vector<double> &z, size_t n) {
  return std::vector<double>(z.begin(), z.begin() + n);
}
std::vector<double> Tail(const std::vector<double> &z, size_t n) {
  return std::vector<double>(z.begin() + n, z.end());
}

class FlipRecord : public maptest::LeakCheck {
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
  // A record at the point z (state then the two parameters).
  DirectRecord &Make(const host::PolySystem &system, Derivatives mode, const std::vector<double> &z,
                     int32_t k = 1, std::vector<uint8_t> flags = {1, 1, 1, 1}) {
    F().starter(nullptr);
    record_.reset();
    size_t n = static_cast<size_t>(system.nphase());
    record_ = std::make_unique<DirectRecord>(system, mode, Head(z, n), Tail(z, n), k,
                                             static_cast<int>(n) + 2, flags);
    return *record_;
  }
  std::unique_ptr<DirectRecord> record_;
};

// --- the iterate's derivatives -------------------------------------------------------

struct Evaluated {
  std::vector<std::vector<double>> jac;
  double degenerate = NAN;
  std::vector<double> iterate;
};

// Which of the system's derivative procedures a record keeps.
struct Procedures {
  bool jac, hess, d3;
};

// Starts at z and evaluates the defining system, its Jacobian and the
// degenerate-flip test there; `keep` (when given) says which derivative
// procedures of the mode stay in the record.
Evaluated EvaluateAt(const host::PolySystem &system, Derivatives mode, const std::vector<double> &z,
                     int32_t k, const Procedures *keep = nullptr) {
  Evaluated e;
  {
    int n = system.nphase(), N = n + 2;
    DirectRecord r(system, mode, Head(z, n), Tail(z, n), k, N);
    if (keep) {
      if (!keep->jac) r.rec.jacProc = nullptr;
      if (!keep->hess) r.rec.hessProc = nullptr;
      if (!keep->d3) r.rec.d3Proc = nullptr;
    }
    EXPECT_EQ(F().starter(&r.rec), 0);
    double *point = r.Vector(z);
    double *out = r.Vector(std::vector<double>(N));
    double **M = r.Matrix(N - 1, N);
    EXPECT_EQ(F().defRHS(point, out), 0);
    e.iterate.assign(out, out + n);
    EXPECT_EQ(F().defFlip(point, out), 0);
    EXPECT_EQ(F().jacDefFlip(point, M), 0);
    for (int i = 0; i < N - 1; ++i) e.jac.emplace_back(M[i], M[i] + N);
    EXPECT_EQ(F().testDegen(point, nullptr, &e.degenerate), 0);
    F().starter(nullptr);
  }
  return e;
}

TEST_F(FlipRecord, IterateDerivativesEqualThoseOfTheComposedMap) {
  const std::vector<double> z = {0.3, -0.2, 0.7, 0.4};
  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE("k = " + std::to_string(k));
    auto f = maptest::MakeSystem(kChain);
    auto composed = maptest::MakeSystem(maptest::Composed(kChain, k));
    // Exact derivatives of f^k, differentiated directly.
    Evaluated exact = EvaluateAt(*composed, Derivatives::All, z, 1);
    Evaluated chain = EvaluateAt(*f, Derivatives::All, z, k);
    Evaluated hessianOnly = EvaluateAt(*f, Derivatives::Hessian, z, k);
    Evaluated differences = EvaluateAt(*f, Derivatives::None, z, k);
    double scale = 1;
    for (const auto &row : exact.jac)
      for (double v : row) scale = std::max(scale, std::fabs(v));
    for (size_t i = 0; i < exact.iterate.size(); ++i)
      EXPECT_NEAR(chain.iterate[i], exact.iterate[i], 1e-12 * scale);
    for (size_t i = 0; i < exact.jac.size(); ++i)
      for (size_t j = 0; j < exact.jac[i].size(); ++j) {
        EXPECT_NEAR(chain.jac[i][j], exact.jac[i][j], 1e-10 * scale) << i << "," << j;
        EXPECT_NEAR(hessianOnly.jac[i][j], exact.jac[i][j], 1e-10 * scale) << i << "," << j;
        EXPECT_NEAR(differences.jac[i][j], exact.jac[i][j], 1e-4 * scale) << i << "," << j;
      }
    // The test reads second derivatives of f^k and its third along q.
    double d = std::fabs(exact.degenerate) + 1;
    EXPECT_NEAR(chain.degenerate, exact.degenerate, 1e-9 * d);
    EXPECT_NEAR(hessianOnly.degenerate, exact.degenerate, 1e-3 * d);
    EXPECT_NEAR(differences.degenerate, exact.degenerate, 1e-2 * d);
  }
}

// Every combination of Jacobian, second and third derivative procedures a
// record may hold, for k = 1 and k = 2: what is missing is differenced (the
// increment is positive), what is there is used only when the chain rule can
// use it (k = 1 needs no Jacobian for the second or third derivatives), and
// no missing procedure is ever called.
TEST_F(FlipRecord, EveryCombinationOfDerivativeProcedures) {
  const std::vector<double> z = {0.3, -0.2, 0.7, 0.4};
  const Procedures combinations[] = {{true, true, true},   {true, true, false},
                                     {true, false, true},  {true, false, false},
                                     {false, true, true},  {false, true, false},
                                     {false, false, true}, {false, false, false}};
  auto f = maptest::MakeSystem(kChain);
  for (int32_t k : {1, 2}) {
    auto composed = maptest::MakeSystem(maptest::Composed(kChain, k));
    Evaluated exact = EvaluateAt(*composed, Derivatives::All, z, 1);
    double scale = 1;
    for (const auto &row : exact.jac)
      for (double v : row) scale = std::max(scale, std::fabs(v));
    for (const Procedures &keep : combinations) {
      SCOPED_TRACE(testing::Message() << "k = " << k << ", jac " << keep.jac << ", hess "
                                      << keep.hess << ", d3 " << keep.d3);
      Evaluated e = EvaluateAt(*f, Derivatives::All, z, k, &keep);
      bool second = keep.hess && (k == 1 || keep.jac);
      bool third = keep.d3 && (k == 1 || (keep.hess && keep.jac));
      ASSERT_EQ(e.jac.size(), exact.jac.size());
      for (size_t i = 0; i < exact.jac.size(); ++i) {
        // The last row is g's: from second derivatives of the iterate.
        bool analytic = i + 1 < exact.jac.size() ? keep.jac : second;
        for (size_t j = 0; j < exact.jac[i].size(); ++j)
          EXPECT_NEAR(e.jac[i][j], exact.jac[i][j], (analytic ? 1e-10 : 1e-4) * scale)
              << i << "," << j;
      }
      double d = std::fabs(exact.degenerate) + 1;
      EXPECT_NEAR(e.degenerate, exact.degenerate, (second && third ? 1e-9 : second ? 1e-3 : 1e-2) * d);
    }
  }
}

// f(x) = -x + a x^2 + b x^3 at x = 0 (u = w = 0, the free parameters): the
// test value is b + a^2; g = -(f' + 1).
TEST_F(FlipRecord, DegenerateFlipValueOfAScalarMap) {
  auto f = maptest::MakeSystem({{"x"}, {"u", "w", "a", "b"}, {"u + (w - 1)*x + a*x^2 + b*x^3"}});
  for (Derivatives mode : kModes) {
    SCOPED_TRACE(maptest::ModeName(mode));
    DirectRecord &r = Make(*f, mode, {0, 0, 0, 0.7, -0.2});
    ASSERT_EQ(F().starter(&r.rec), 0);
    double *point = r.Vector({0, 0, 0});
    double *out = r.Vector({0, 0, 0});
    ASSERT_EQ(F().defFlip(point, out), 0);
    EXPECT_NEAR(out[1], 0.0, 1e-12);
    double value = 0;
    ASSERT_EQ(F().testDegen(point, nullptr, &value), 0);
    EXPECT_NEAR(value, -0.2 + 0.49, mode == Derivatives::All ? 1e-12 : 1e-4);
    double g = 0;
    double *moved = r.Vector({0.1, 0, 0});
    ASSERT_EQ(F().defBord(moved, &g), 0);
    EXPECT_NEAR(g, -(-1 + 2 * 0.7 * 0.1 + 3 * -0.2 * 0.01 + 1), 1e-9);
    // n = 1: the tests that need two state variables are 1.0 and never vanish.
    for (TestProc test : {F().testRes12, F().testFold}) {
      value = 0;
      EXPECT_EQ(test(point, nullptr, &value), 0);
      EXPECT_EQ(value, 1.0);
    }
    EXPECT_EQ(r.testFlags[1], 0);
    EXPECT_EQ(r.testFlags[2], 0);
  }
}

// --- multipliers -------------------------------------------------------------------------

TEST_F(FlipRecord, SortMultIsAStrictWeakOrderingWithNaNLast) {
  const double nan = NAN;
  const double records[][2] = {{0.5, 0},  {-0.5, 0}, {0, 0.5}, {nan, 0}, {2, 1},
                               {0, nan},  {0, 0},    {-3, 0},  {1, 2},  {0.1, -0.1}};
  const int count = sizeof records / sizeof records[0];
  auto less = [](const double *a, const double *b) { return F().sortMult(a, b) < 0; };
  for (int a = 0; a < count; ++a) {
    EXPECT_EQ(F().sortMult(records[a], records[a]), 0) << a;
    for (int b = 0; b < count; ++b) {
      EXPECT_EQ(F().sortMult(records[a], records[b]), -F().sortMult(records[b], records[a]));
      for (int c = 0; c < count; ++c) {
        // Transitivity of the order and of its incomparability.
        if (less(records[a], records[b]) && less(records[b], records[c])) {
          EXPECT_TRUE(less(records[a], records[c])) << a << b << c;
        }
        bool ab = !less(records[a], records[b]) && !less(records[b], records[a]);
        bool bc = !less(records[b], records[c]) && !less(records[c], records[b]);
        bool ac = !less(records[a], records[c]) && !less(records[c], records[a]);
        if (ab && bc) {
          EXPECT_TRUE(ac) << a << b << c;
        }
      }
    }
  }
  // Larger moduli first, a multiplier that is not a number last.
  EXPECT_LT(F().sortMult(records[7], records[0]), 0);
  EXPECT_GT(F().sortMult(records[3], records[7]), 0);
  EXPECT_EQ(F().sortMult(records[3], records[5]), 0);
}

// x1' = 0.5 x1 + b, x2' = -0.25 x2, (x3, x4)' = (-0.6 x4, 0.6 x3), all
// scaled by 1 + a, at a = 0: multipliers +-0.6i, 0.5, -0.25 in that order of
// modulus.
TEST_F(FlipRecord, ProcDefaultSortsTheMultipliersAndTheDecoderShowsThem) {
  auto f = maptest::MakeSystem(
      {{"x1", "x2", "x3", "x4"},
       {"a", "b"},
       {"(1 + a)*0.5*x1 + b", "(1 + a)*(-0.25)*x2", "(1 + a)*(-0.6)*x4", "(1 + a)*0.6*x3"}});
  std::vector<double> z = {0.2, -0.1, 0.3, 0.4, 0, -0.025};
  DirectRecord &r = Make(*f, Derivatives::All, z);
  ASSERT_EQ(F().starter(&r.rec), 0);
  double *point = r.Vector(z);
  ASSERT_EQ(F().procDefault(0, point), 0);
  DecodedPoint dp{};
  DecodedPoint untouched{};
  EXPECT_EQ(F().decoder(point, &untouched, -3), 1);
  EXPECT_EQ(F().decoder(point, &untouched, -1), 0);
  for (double *e : untouched.entry) EXPECT_EQ(e, nullptr);
  ASSERT_EQ(F().decoder(point, &dp, 0), 0);
  EXPECT_EQ(dp.entry[0], nullptr);
  EXPECT_EQ(dp.entry[5], nullptr);
  EXPECT_EQ(*dp.entry[1], 0.0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(dp.entry[2][i], z[i]);
  EXPECT_EQ(dp.entry[3][0], z[4]);
  EXPECT_EQ(dp.entry[3][1], z[5]);
  const double *norm = dp.entry[6];
  EXPECT_NEAR(norm[0], std::sqrt(0.04 + 0.01 + 0.09 + 0.16), 1e-15);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(norm[1 + i], z[i]);
    EXPECT_EQ(norm[5 + i], z[i]);
  }
  const double *m = dp.entry[7];  // moduli, arguments, re, im
  const double moduli[] = {0.6, 0.6, 0.5, 0.25};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(m[i], moduli[i], 1e-12) << i;
  EXPECT_NEAR(std::fabs(m[4]), 90, 1e-9);
  EXPECT_NEAR(m[5], -m[4], 1e-9);
  EXPECT_NEAR(m[6], 0, 1e-9);
  EXPECT_NEAR(m[7], 180, 1e-9);
  EXPECT_NEAR(m[10], 0.5, 1e-12);
  EXPECT_NEAR(m[11], -0.25, 1e-12);
  EXPECT_NEAR(std::fabs(m[12]), 0.6, 1e-12);
}

// det(A (.) A - I) = product over pairs of (mu_i mu_j - 1), for the map
// x -> (1 + a) A x + b e_0 at a = 0, A = L D L^-1.
TEST_F(FlipRecord, PairTestIsTheProductFormula) {
  using C = std::complex<double>;
  struct Case {
    std::vector<std::vector<double>> block;  // block upper triangular
    std::vector<C> multipliers;
  };
  const double c = 0.6, s = 0.8;
  const std::vector<Case> cases = {
      {{{0.5, 1, 2}, {0, -2, 0.5}, {0, 0, 3}}, {0.5, -2.0, 3.0}},
      {{{1.2 * c, -1.2 * s, 0.4}, {1.2 * s, 1.2 * c, -1}, {0, 0, -0.7}},
       {C(1.2 * c, 1.2 * s), C(1.2 * c, -1.2 * s), -0.7}},
      {{{0.9 * c, -0.9 * s, 0.3, 1}, {0.9 * s, 0.9 * c, 0, 2}, {0, 0, 1.1, -0.5}, {0, 0, 0.5, 1.1}},
       {C(0.9 * c, 0.9 * s), C(0.9 * c, -0.9 * s), C(1.1, 0.5), C(1.1, -0.5)}},
  };
  for (const Case &cs : cases) {
    size_t n = cs.block.size();
    // L unit lower triangular, L^-1 by forward substitution.
    std::vector<std::vector<double>> L(n, std::vector<double>(n)), Li = L, M = L;
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j <= i; ++j) L[i][j] = i == j ? 1.0 : 0.3 * (i + 1) - 0.2 * j;
    for (size_t j = 0; j < n; ++j)
      for (size_t i = 0; i < n; ++i) {
        double v = i == j ? 1.0 : 0.0;
        for (size_t m = 0; m < i; ++m) v -= L[i][m] * Li[m][j];
        Li[i][j] = v;
      }
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < n; ++j) {
        double v = 0;
        for (size_t a = 0; a < n; ++a)
          for (size_t b = 0; b < n; ++b) v += L[i][a] * cs.block[a][b] * Li[b][j];
        M[i][j] = v;
      }
    MapText text;
    text.params = {"a", "b"};
    // Names built by appending (GCC 12 warns falsely on "x" + std::string).
    auto state = [](size_t i) {
      std::string name = "x";
      name += std::to_string(i);
      return name;
    };
    for (size_t i = 0; i < n; ++i) text.states.push_back(state(i));
    for (size_t i = 0; i < n; ++i) {
      std::string rhs = i == 0 ? "b + (1 + a)*(0" : "(1 + a)*(0";
      for (size_t j = 0; j < n; ++j) {
        rhs += " + ";
        rhs += maptest::Num(M[i][j]);
        rhs += "*";
        rhs += state(j);
      }
      text.rhs.push_back(rhs + ")");
    }
    auto f = maptest::MakeSystem(text);
    std::vector<double> z(n + 2, 0.1);
    z[n] = 0;
    DirectRecord &r = Make(*f, Derivatives::All, z);
    ASSERT_EQ(F().starter(&r.rec), 0);
    C product = 1;
    for (size_t i = 0; i < n; ++i)
      for (size_t j = i + 1; j < n; ++j) product *= cs.multipliers[i] * cs.multipliers[j] - 1.0;
    double value = 0;
    ASSERT_EQ(F().testNS(r.Vector(z), nullptr, &value), 0);
    EXPECT_NEAR(value, product.real(), 1e-10 * (1 + std::abs(product)));
    EXPECT_NEAR(product.imag(), 0, 1e-12);
  }
}

// --- processors at exact points ------------------------------------------------------------

// x' = -(1 + a) x + x^2, (y, z) scaled by 1 + b and rotated by theta with
// cos theta = 0.6: a flip at a = 0 with a Neimark-Sacker pair of modulus 1 at
// b = 0.
const MapText kFlipNS = {{"x", "y", "z"},
                         {"a", "b"},
                         {"-(1 + a)*x + x^2", "(1 + b)*(0.6*y - 0.8*z)", "(1 + b)*(0.8*y + 0.6*z)"}};
// The same with real multipliers 2 + b and 0.5: a neutral saddle at b = 0.
const MapText kFlipSaddle = {{"x", "y", "z"}, {"a", "b"}, {"-(1 + a)*x + x^2", "(2 + b)*y", "0.5*z"}};

TEST_F(FlipRecord, FlipNeimarkSackerAndNeutralSaddleData) {
  {
    auto f = maptest::MakeSystem(kFlipNS);
    std::vector<double> z = {0, 0, 0, 0, 0};
    DirectRecord &r = Make(*f, Derivatives::All, z);
    ASSERT_EQ(F().starter(&r.rec), 0);
    double *point = r.Vector(z);
    double *out = r.Vector(std::vector<double>(5));
    ASSERT_EQ(F().defFlip(point, out), 0);
    const char *text = nullptr;
    ASSERT_EQ(F().procNS(0, point, nullptr, &text), 0);
    char expected[80];
    std::snprintf(expected, sizeof expected, "Flip + Neimark-Sacker: theta=%g", std::atan2(0.8, 0.6));
    EXPECT_STREQ(text, expected);
    std::vector<double> sp = maptest::SpData(r.rec);
    ASSERT_EQ(sp.size(), 3u * 3 + 2);
    EXPECT_EQ(sp[0], 1.0);
    EXPECT_NEAR(std::fabs(sp[1]), 1, 1e-12);  // q = +-e_x
    // u, v orthogonal, |u| = 1, A(u + iv) = e^{i theta}(u + iv) in (y, z).
    const double *u = &sp[4], *v = &sp[7];
    EXPECT_NEAR(u[0] * u[0] + u[1] * u[1] + u[2] * u[2], 1, 1e-12);
    EXPECT_NEAR(u[0] * v[0] + u[1] * v[1] + u[2] * v[2], 0, 1e-12);
    EXPECT_NEAR(u[0], 0, 1e-12);
    EXPECT_NEAR(0.6 * u[1] - 0.8 * u[2], 0.6 * u[1] - 0.8 * v[1], 1e-12);
    EXPECT_NEAR(0.6 * v[1] - 0.8 * v[2], 0.8 * u[1] + 0.6 * v[1], 1e-12);
    EXPECT_NEAR(sp[10], 0.6, 1e-12);
  }
  {
    auto f = maptest::MakeSystem(kFlipSaddle);
    std::vector<double> z = {0, 0, 0, 0, 0};
    DirectRecord &r = Make(*f, Derivatives::All, z);
    ASSERT_EQ(F().starter(&r.rec), 0);
    double *point = r.Vector(z);
    double *out = r.Vector(std::vector<double>(5));
    ASSERT_EQ(F().defFlip(point, out), 0);
    const char *text = nullptr;
    ASSERT_EQ(F().procNS(0, point, nullptr, &text), 0);
    EXPECT_STREQ(text, "Flip + neutral saddle: lambda=2");
    std::vector<double> sp = maptest::SpData(r.rec);
    ASSERT_EQ(sp.size(), 11u);
    const double h = std::sqrt(0.5);
    EXPECT_NEAR(sp[4], 0, 1e-12);
    EXPECT_NEAR(std::fabs(sp[5]), h, 1e-12);
    EXPECT_NEAR(std::fabs(sp[6]), h, 1e-12);
    EXPECT_NEAR(std::fabs(sp[8]), h, 1e-12);
    EXPECT_NEAR(std::fabs(sp[9]), h, 1e-12);
    EXPECT_NEAR(sp[10], 1.25, 1e-12);
  }
}

// The stored Neimark-Sacker vectors themselves, on a non-normal rotation
// block: (y, z) -> R (y, z) with R = [[c, s/r], [-s r, c]], c = 0.6,
// s = 0.8, r = 0.5, has the multipliers c -+ i s with the eigenvectors
// U -+ i V, U = e_y and V = r e_z orthogonal, |U| = 1, |V| = r.  With
// sigma = +-1 the sign of the processor's theta, the null vector of the
// complex eigenproblem is handed to it as u + i v = e^{i phi} (U + i sigma V),
// so that d = <u, v> = (1 - r^2) sin(2 phi)/2 and x = |v|^2 - |u|^2 =
// -(1 - r^2) cos(2 phi).  The processor turns u + i v by psi, 2 psi taken in
// the quadrant where cos(2 psi) has the sign of d and sin(2 psi) that of x;
// worked by hand for each phi, phi + psi is 0 (stored: U, sigma V), -pi/2
// (stored: sigma V / r, -U / r) or +pi/2 (stored: -sigma V / r, U / r), after
// scaling to |u| = 1.  atan2(2d, x) agrees where d and x have the same sign
// and stores the other orthogonal pair where they differ.
namespace {
double gPhi = 0;
const StaFuncTable *gHostSta = nullptr;
StaFuncTable gPhased;  // outlives every start: the module keeps the pointer
int16_t PhasedNullVector(double **M, double tol, double *out) {
  // Only the complex eigenproblem [[A - c, s], [-s, A - c]] of the 3 x 3 A.
  bool complex = host::StaTable()->VecLength(out) == 6 && M[0][3] != 0;
  double sigma = complex && M[0][3] < 0 ? -1.0 : 1.0;
  int16_t rank = gHostSta->NullVector(M, tol, out);
  if (!complex) return rank;
  const double U[3] = {0, 1, 0}, V[3] = {0, 0, 0.5 * sigma};
  double c = std::cos(gPhi), sn = std::sin(gPhi), scale = 0.7;
  for (int i = 0; i < 3; ++i) {
    out[i] = scale * (c * U[i] - sn * V[i]);
    out[3 + i] = scale * (sn * U[i] + c * V[i]);
  }
  return rank;
}
}  // namespace

TEST_F(FlipRecord, NeimarkSackerVectorsFollowTheQuadrantRule) {
  const MapText nonNormal = {
      {"x", "y", "z"}, {"a", "b"}, {"-(1 + a)*x + x^2", "(1 + b)*(0.6*y + 1.6*z)", "(1 + b)*(-0.4*y + 0.6*z)"}};
  const double r = 0.5;
  enum Turn { kNone, kMinus, kPlus };  // phi + psi = 0, -pi/2, +pi/2
  struct Case {
    const char *what;
    double phi;
    Turn turn;
  } cases[] = {
      {"d = 0", 0.0, kNone},
      {"d > 0, x < 0: the rules differ", 0.3, kNone},
      {"d < 0, x < 0: the rules agree", -0.3, kMinus},
      {"d > 0, x > 0: the rules agree", M_PI / 2 - 0.3, kPlus},
      {"d < 0, x > 0: the rules differ", -(M_PI / 2 - 0.3), kNone},
  };
  auto f = maptest::MakeSystem(nonNormal);
  const std::vector<double> z = {0, 0, 0, 0, 0};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DirectRecord &record = Make(*f, Derivatives::All, z);
    gHostSta = record.rec.staFunc;
    gPhased = *gHostSta;
    gPhased.NullVector = PhasedNullVector;
    record.rec.staFunc = &gPhased;
    gPhi = c.phi;
    ASSERT_EQ(F().starter(&record.rec), 0);
    double *point = record.Vector(z);
    double *out = record.Vector(std::vector<double>(5));
    ASSERT_EQ(F().defFlip(point, out), 0);
    const char *text = nullptr;
    ASSERT_EQ(F().procNS(0, point, nullptr, &text), 0);
    const double theta = std::atan2(0.8, 0.6);
    char plus[80], minus[80];
    std::snprintf(plus, sizeof plus, "Flip + Neimark-Sacker: theta=%g", theta);
    std::snprintf(minus, sizeof minus, "Flip + Neimark-Sacker: theta=%g", -theta);
    ASSERT_TRUE(std::string(text) == plus || std::string(text) == minus) << text;
    double sigma = std::string(text) == plus ? 1.0 : -1.0;
    std::vector<double> sp = maptest::SpData(record.rec);
    ASSERT_EQ(sp.size(), 11u);
    const double U[3] = {0, 1, 0}, V[3] = {0, 0, r * sigma};
    const double *u = &sp[4], *v = &sp[7];
    for (int i = 0; i < 3; ++i) {
      double eu = c.turn == kNone ? U[i] : c.turn == kMinus ? V[i] / r : -V[i] / r;
      double ev = c.turn == kNone ? V[i] : c.turn == kMinus ? -U[i] / r : U[i] / r;
      EXPECT_NEAR(u[i], eu, 1e-12) << i;
      EXPECT_NEAR(v[i], ev, 1e-12) << i;
    }
    EXPECT_NEAR(sp[10], 0.6, 1e-12);
    F().starter(nullptr);
  }
}

TEST_F(FlipRecord, ProcessorsWithAFlagGiveOnlyTheirName) {
  auto f = maptest::MakeSystem(kFlipNS);
  std::vector<double> z = {0, 0, 0, 0, 0.1};
  DirectRecord &r = Make(*f, Derivatives::All, z);
  ASSERT_EQ(F().starter(&r.rec), 0);
  double *point = r.Vector(z);
  const struct {
    SpecialProc proc;
    const char *text;
  } cases[] = {{F().procDegen, "Degenerate flip (?)"},
               {F().procRes12, "1:2 Resonance (?)"},
               {F().procNS, "Flip + Neimark-Sacker or neutral saddle (?)"},
               {F().procFold, "Fold + flip (?)"}};
  for (const auto &c : cases) {
    r.rec.spDataSize = 99;
    const char *text = nullptr;
    EXPECT_EQ(c.proc(1, point, nullptr, &text), 0);
    EXPECT_STREQ(text, c.text);
    EXPECT_EQ(r.rec.spDataSize, 0u);
  }
}

// x' = x + b, y' = -(1 + a) y + b at a = 0: multipliers exactly +1 and -1.
TEST_F(FlipRecord, FoldFlipTestIsZeroAtAnExactZeroAndItsDataFeedsAFoldCurve) {
  auto f = maptest::MakeSystem({{"x", "y"}, {"a", "b"}, {"x + b", "-(1 + a)*y + b"}});
  std::vector<double> z = {0.3, 0.2, 0, 0.4};
  DirectRecord &r = Make(*f, Derivatives::All, z);
  ASSERT_EQ(F().starter(&r.rec), 0);
  double *point = r.Vector(z);
  double *out = r.Vector(std::vector<double>(4));
  ASSERT_EQ(F().defFlip(point, out), 0);
  double value = 1;
  EXPECT_EQ(F().testFold(point, nullptr, &value), 0);
  EXPECT_EQ(value, 0.0);
  const char *text = nullptr;
  ASSERT_EQ(F().procFold(0, point, nullptr, &text), 0);
  EXPECT_STREQ(text, "Fold - flip");
  std::vector<double> sp = maptest::SpData(r.rec);
  ASSERT_EQ(sp.size(), 5u);  // k, fold vector, flip vector
  EXPECT_EQ(sp[0], 1.0);
  EXPECT_NEAR(std::fabs(sp[1]), 1, 1e-12);
  EXPECT_NEAR(sp[2], 0, 1e-12);
  EXPECT_NEAR(sp[3], 0, 1e-12);
  EXPECT_NEAR(std::fabs(sp[4]), 1, 1e-12);
}

// --- faults mended -------------------------------------------------------------------------

namespace {
double *FailingJacobian(double *, double *, double *) { return nullptr; }
}  // namespace

TEST_F(FlipRecord, FailuresOfTheIterateAreReported) {
  auto f = maptest::MakeSystem(kHenon);
  std::vector<double> z = {0.3, -0.2, 0.7, 0.4};
  for (int32_t k : {1, 2}) {
    DirectRecord &r = Make(*f, Derivatives::All, z, k);
    ASSERT_EQ(F().starter(&r.rec), 0);
    double *point = r.Vector(z);
    double *out = r.Vector(std::vector<double>(4));
    double **M = r.Matrix(3, 4);
    ASSERT_EQ(F().defFlip(point, out), 0);
    r.rec.jacProc = FailingJacobian;
    EXPECT_EQ(F().jacDefFlip(point, M), 2);
    EXPECT_EQ(F().defFlip(point, out), 2);
    EXPECT_EQ(F().procDefault(0, point), 1);
    // A processor whose Jacobian fails gives no text and no data.
    for (SpecialProc proc : {F().procRes12, F().procFold, F().procNS}) {
      const char *text = nullptr;
      r.rec.spDataSize = 99;
      EXPECT_EQ(proc(0, point, nullptr, &text), 1);
      EXPECT_EQ(text, nullptr);
      EXPECT_EQ(r.rec.spDataSize, 0u);
    }
    double value = 0;
    EXPECT_NE(F().testRes12(point, nullptr, &value), 0);
    EXPECT_EQ(value, 1.0);
  }
  // Second derivatives without the Jacobian for k = 2: the chain is not
  // run on a missing Jacobian; the differences serve instead.
  DirectRecord &r = Make(*f, Derivatives::Hessian, z, 2);
  r.rec.jacProc = nullptr;
  ASSERT_EQ(F().starter(&r.rec), 0);
  double *point = r.Vector(z);
  double *out = r.Vector(std::vector<double>(4));
  double **M = r.Matrix(3, 4);
  ASSERT_EQ(F().defFlip(point, out), 0);
  EXPECT_EQ(F().jacDefFlip(point, M), 0);
}

// No third derivatives and no increment: the degenerate-flip test fails
// instead of dividing by zero.
TEST_F(FlipRecord, NoThirdDerivativesAndNoIncrement) {
  auto f = maptest::MakeSystem(kCubic);
  std::vector<double> z = CubicFlip(0.3);
  DirectRecord &r = Make(*f, Derivatives::Hessian, z);
  r.sta.Increment = 0;
  ASSERT_EQ(F().starter(&r.rec), 0);
  double *point = r.Vector(z);
  double *out = r.Vector(std::vector<double>(3));
  ASSERT_EQ(F().defFlip(point, out), 0);
  double value = 42;
  EXPECT_EQ(F().testDegen(point, nullptr, &value), 1);
  EXPECT_EQ(value, 42);
}

// --- starting, finishing, restart ---------------------------------------------------------

namespace {
int InitPoint(void *) { return 0; }
}  // namespace

TEST_F(FlipRecord, StartFailuresGiveTheirMessageAndLeaveNothing) {
  auto henon = maptest::MakeSystem(kHenon);
  auto minusIdentity = maptest::MakeSystem({{"x", "y"}, {"a", "b"}, {"-x + a", "-y + b"}});
  struct Case {
    const char *name;
    const host::PolySystem *system;
    Derivatives mode;
    int32_t k;
    double increment;
    std::vector<uint8_t> flags;
    const char *message;  // null = no message
  };
  const Case cases[] = {
      {"superposition 0", henon.get(), Derivatives::All, 0, 1e-6, {1, 1, 1, 1},
       "Superposition must be positive."},
      {"superposition -3", henon.get(), Derivatives::All, -3, 1e-6, {1, 1, 1, 1},
       "Superposition must be positive."},
      {"no Jacobian", henon.get(), Derivatives::None, 1, 0, {0, 0, 0, 0}, kNoJacobian},
      {"no Hessian", henon.get(), Derivatives::Jacobian, 1, 0, {0, 1, 0, 0}, kNoHessian},
      // The Jacobian of the defining system needs second derivatives even
      // with every test off.
      {"no Hessian, no tests", henon.get(), Derivatives::Jacobian, 1, 0, {0, 0, 0, 0}, kNoHessian},
      {"rank defect", minusIdentity.get(), Derivatives::All, 1, 1e-6, {1, 1, 1, 1},
       "Matrix has rank defect at least two"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    host::ClearErrorMessages();
    DirectRecord &r = Make(*c.system, c.mode, {0.1, 0.2, 0.3, 0.4}, c.k, c.flags);
    r.sta.Increment = c.increment;
    r.sta.InitPointProc.proc = InitPoint;
    r.sta.InitPointProc.isSet = 1;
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
  // Analytic derivatives and no increment: no message.
  DirectRecord &r = Make(*henon, Derivatives::All, HenonFlip(0.5), 1, {1, 1, 1, 1});
  r.sta.Increment = 0;
  EXPECT_EQ(F().starter(&r.rec), 0);
  // The initial-point protocol with the map record's offsets.
  DirectRecord &s = Make(*henon, Derivatives::All, HenonFlip(0.5));
  s.sta.InitPointProc.proc = InitPoint;
  s.sta.InitPointProc.isSet = 1;
  ASSERT_EQ(F().otherStarter(&s.rec), 0);
  EXPECT_EQ(DirectRecord::arrayCalls,
            (std::vector<std::string>{"begin " + std::to_string(offsetof(MapStaData, x)),
                                      "begin " + std::to_string(offsetof(MapStaData, p)), "end 1",
                                      "end 2"}));
}

TEST_F(FlipRecord, StartFromSpecialPointDataTakesItsSuperposition) {
  auto f = maptest::MakeSystem(kLogistic);
  std::vector<double> z = {0.4, 3.2, 0.05};
  {
    DirectRecord &r = Make(*f, Derivatives::All, z, 1);
    std::vector<double> data = {2.9, 1.0};
    r.rec.startFromSp = 1;
    r.rec.startSpData = data.data();
    ASSERT_EQ(F().starter(&r.rec), 0);
    EXPECT_EQ(r.sta.Superposition, 2);
    double *point = r.Vector(z);
    double *out = r.Vector({0, 0, 0});
    ASSERT_EQ(F().defRHS(point, out), 0);
    double once = 3.2 * 0.4 * 0.6 + 0.05;
    EXPECT_NEAR(out[0], 3.2 * once * (1 - once) + 0.05, 1e-14);
  }
  const struct {
    double k;
    const char *message;
  } bad[] = {{0.5, "Superposition must be positive."},
             {-2, "Superposition must be positive."},
             {NAN, "Special-point data holds no valid superposition."},
             {INFINITY, "Special-point data holds no valid superposition."},
             {1e300, "Special-point data holds no valid superposition."}};
  for (const auto &c : bad) {
    host::ClearErrorMessages();
    DirectRecord &r = Make(*f, Derivatives::All, z, 1);
    std::vector<double> data = {c.k, 1.0};
    r.rec.startFromSp = 1;
    r.rec.startSpData = data.data();
    EXPECT_EQ(F().starter(&r.rec), 1);
    ASSERT_EQ(host::ErrorMessages().size(), 1u);
    EXPECT_EQ(host::ErrorMessages()[0], c.message);
    EXPECT_EQ(r.sta.Superposition, 1);
    F().starter(nullptr);
    EXPECT_EQ(host::LiveBlockCount(), blocks_);
  }
}

TEST_F(FlipRecord, FinishLeavesRestartDataAndReportsTheLastPoint) {
  auto f = maptest::MakeSystem(kHenon);
  std::vector<double> z = HenonFlip(0.5);
  {
    DirectRecord &r = Make(*f, Derivatives::All, z, 3);
    ASSERT_EQ(F().starter(&r.rec), 0);
    F().starter(nullptr);
    ASSERT_EQ(DirectRecord::reports.size(), 1u);
    const auto &report = DirectRecord::reports[0];
    EXPECT_EQ(report.code, 7);
    EXPECT_EQ(report.text, "Last point");
    for (int i = 0; i < 4; ++i) EXPECT_EQ(report.point[i], z[i]);  // the start point
    ASSERT_EQ(report.spData.size(), 3u);
    EXPECT_EQ(report.spData[0], 3.0);
    EXPECT_NEAR(Norm(report.spData, 1, 2), 1, 1e-12);
    EXPECT_EQ(r.rec.staRestartSize, 32);
    ASSERT_NE(r.rec.staRestart, nullptr);
    EXPECT_EQ(r.rec.spData, nullptr);
    EXPECT_EQ(r.rec.spDataSize, 0u);
    // b of the restart data is the reported one.
    EXPECT_EQ(r.rec.staRestart[0], report.spData[1]);
  }
  {
    DirectRecord &r = Make(*f, Derivatives::All, z);
    r.rec.finishMode = 0;
    ASSERT_EQ(F().starter(&r.rec), 0);
    F().starter(nullptr);
    EXPECT_TRUE(DirectRecord::reports.empty());
    EXPECT_EQ(r.rec.staRestartSize, 0);
    EXPECT_EQ(r.rec.staRestart, nullptr);
  }
}

TEST_F(FlipRecord, SecondStartWithANewRecordAndOtherDimensions) {
  auto henon = maptest::MakeSystem(kHenon);
  auto cubic = maptest::MakeSystem(kCubic);
  DirectRecord first(*henon, Derivatives::All, Head(HenonFlip(0.5), 2), Tail(HenonFlip(0.5), 2), 1, 4);
  ASSERT_EQ(F().starter(&first.rec), 0);
  DirectRecord second(*henon, Derivatives::All, Head(HenonFlip(0.3), 2), Tail(HenonFlip(0.3), 2), 1,
                      4);
  ASSERT_EQ(F().starter(&second.rec), 0);
  EXPECT_NE(second.rec.spData, nullptr);
  DirectRecord third(*cubic, Derivatives::All, {0.3}, Tail(CubicFlip(0.3), 1), 1, 3);
  ASSERT_EQ(F().starter(&third.rec), 0);
  double *point = third.Vector(CubicFlip(0.3));
  double *out = third.Vector({0, 0, 0});
  ASSERT_EQ(F().defFlip(point, out), 0);
  for (double v : {out[0], out[1]}) EXPECT_NEAR(v, 0, 1e-12);
  F().starter(nullptr);
}

// --- validation along curves ---------------------------------------------------------------

class FlipValidation : public maptest::LeakCheck,
                       public testing::WithParamInterface<Derivatives> {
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
};

TEST_P(FlipValidation, CubicMapDegenerateFlips) {
  auto f = maptest::MakeSystem(kCubic);
  std::vector<double> z = CubicFlip(-0.5);
  for (bool forward : {true, false}) {
    std::vector<double> start = forward ? z : CubicFlip(1.1);
    host::RunResult run = maptest::RunCurve(kModule, *f, GetParam(), Head(start, 1), Tail(start, 1),
                                            1, Settings(60, 0.1, forward));
    ASSERT_EQ(run.status, host::RunResult::Finished) << run.messages.back();
    for (const auto &p : run.points) {
      std::vector<double> exact = CubicFlip(p[0]);
      EXPECT_NEAR(p[1], exact[1], 1e-9);
      EXPECT_NEAR(p[2], exact[2], 1e-9);
    }
    double lo = std::min(run.points.front()[0], run.points.back()[0]);
    double hi = std::max(run.points.front()[0], run.points.back()[0]);
    ASSERT_LT(lo, -0.1);
    ASSERT_GT(hi, 0.8);
    ASSERT_EQ(run.specials.size(), 2u);
    std::vector<double> places = {run.specials[0].point[0], run.specials[1].point[0]};
    std::sort(places.begin(), places.end());
    EXPECT_NEAR(places[0], 0, Place());
    EXPECT_NEAR(places[1], 2.0 / 3, Place());
    for (const auto &sp : run.specials) {
      EXPECT_EQ(sp.test, 0);
      EXPECT_EQ(sp.text, "Degenerate flip");
      std::vector<double> exact = CubicFlip(sp.point[0]);
      EXPECT_NEAR(sp.point[1], exact[1], 1e-9);
      EXPECT_NEAR(sp.point[2], exact[2], 1e-9);
      ASSERT_EQ(sp.data.size(), 2u);
      EXPECT_EQ(sp.data[0], 1.0);
      EXPECT_NEAR(std::fabs(sp.data[1]), 1, 1e-12);
    }
    ASSERT_EQ(run.reports.size(), 1u);
    EXPECT_EQ(run.reports[0].text, "Last point");
  }
}

TEST_P(FlipValidation, HenonResonance12) {
  auto f = maptest::MakeSystem(kHenon);
  std::vector<double> z = HenonFlip(0.5);
  host::RunResult run = maptest::RunCurve(kModule, *f, GetParam(), Head(z, 2), Tail(z, 2), 1,
                                          Settings(30, 0.3, false), {0, 1, 0, 1});
  ASSERT_EQ(run.status, host::RunResult::Finished) << run.messages.back();
  ASSERT_LT(run.points.back()[3], -1.2);
  for (const auto &p : run.points) {
    std::vector<double> exact = HenonFlip(p[3]);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(p[i], exact[i], 1e-8 * (1 + std::fabs(exact[i])));
  }
  ASSERT_EQ(run.specials.size(), 1u);
  const host::SpecialPoint &sp = run.specials[0];
  EXPECT_EQ(sp.text, "1:2 Resonance");
  const double exact[] = {1.0 / 3, -1.0 / 3, 3, -1};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(sp.point[i], exact[i], 10 * Place());
  ASSERT_EQ(sp.data.size(), 6u);
  EXPECT_EQ(sp.data[0], 1.0);
  EXPECT_EQ(sp.data[5], -1.0);
  // A + I = [[-1, 1], [-1, 1]]: (A + I) q0 = 0, (A + I) q1 = q0, q1 _|_ q0.
  const double *q0 = &sp.data[1], *q1 = &sp.data[3];
  EXPECT_NEAR(q0[0] * q0[0] + q0[1] * q0[1], 1, 1e-6);
  EXPECT_NEAR(q0[0] - q0[1], 0, 1e-6);
  EXPECT_NEAR(-q1[0] + q1[1], q0[0], 1e-5);
  EXPECT_NEAR(q0[0] * q1[0] + q0[1] * q1[1], 0, 1e-9);
}

// The k = 2 flip curve of the logistic map with a shift, r x (1 - x) + s,
// is the k = 1 curve of the composed map; it passes through the period
// doubling of the 2-cycle at r = 1 + sqrt 6, s = 0.
TEST_P(FlipValidation, IteratedTwiceIsTheComposedMap) {
  auto f = maptest::MakeSystem(kLogistic);
  auto g = maptest::MakeSystem(maptest::Composed(kLogistic, 2));
  const double r = 1 + std::sqrt(6.0);
  const double x = (r + 1 + std::sqrt(2.0)) / (2 * r);
  host::GeneratorSettings set = Settings(25, 0.1, true);
  host::RunResult iterated = maptest::RunCurve(kModule, *f, GetParam(), {x}, {r, 0}, 2, set);
  host::RunResult composed = maptest::RunCurve(kModule, *g, GetParam(), {x}, {r, 0}, 1, set);
  ASSERT_EQ(iterated.status, host::RunResult::Finished) << iterated.messages.back();
  ASSERT_EQ(composed.status, host::RunResult::Finished) << composed.messages.back();
  ASSERT_EQ(iterated.points.size(), composed.points.size());
  EXPECT_NEAR(iterated.points[0][0], x, 1e-9);
  for (size_t i = 0; i < iterated.points.size(); ++i) {
    const auto &p = iterated.points[i];
    for (size_t j = 0; j < 3; ++j) EXPECT_NEAR(p[j], composed.points[i][j], 1e-7) << i;
    // f(f(x)) = x and (f o f)'(x) = -1, checked directly.
    double rr = p[1], s = p[2];
    double y = rr * p[0] * (1 - p[0]) + s;
    EXPECT_NEAR(rr * y * (1 - y) + s, p[0], 1e-9);
    EXPECT_NEAR(rr * (1 - 2 * y) * rr * (1 - 2 * p[0]), -1, 1e-8);
  }
  ASSERT_EQ(iterated.specials.size(), composed.specials.size());
  for (size_t i = 0; i < iterated.specials.size(); ++i) {
    EXPECT_EQ(iterated.specials[i].text, composed.specials[i].text);
    for (size_t j = 0; j < 3; ++j)
      EXPECT_NEAR(iterated.specials[i].point[j], composed.specials[i].point[j], 1e-6);
    EXPECT_EQ(iterated.specials[i].data[0], 2.0);
    EXPECT_EQ(composed.specials[i].data[0], 1.0);
  }
}

TEST_P(FlipValidation, FlipNeimarkSackerAlongACurve) {
  auto f = maptest::MakeSystem(kFlipNS);
  host::RunResult run = maptest::RunCurve(kModule, *f, GetParam(), {0, 0, 0}, {0, -0.3}, 1,
                                          Settings(12, 0.1, true));
  ASSERT_EQ(run.status, host::RunResult::Finished) << run.messages.back();
  ASSERT_GT(std::fabs(run.points.back()[4] + 0.3), 0.4);
  ASSERT_EQ(run.specials.size(), 1u);
  const auto &sp = run.specials[0];
  EXPECT_EQ(sp.test, 2);
  char expected[80];
  std::snprintf(expected, sizeof expected, "Flip + Neimark-Sacker: theta=%g", std::atan2(0.8, 0.6));
  EXPECT_EQ(sp.text, expected);
  EXPECT_NEAR(sp.point[3], 0, 1e-9);
  EXPECT_NEAR(sp.point[4], 0, Place());
}

// The host evaluates the defining system at every accepted point before
// ProcDefault, which itself evaluates nothing: the adapter and the tests
// read what that evaluation left.
TEST_P(FlipValidation, HostEvaluatesTheDefiningSystemBeforeProcDefault) {
  auto f = maptest::MakeSystem(kHenon);
  std::vector<double> z = HenonFlip(0.5);
  host::RunResult run = maptest::RunCurve(kModule, *f, GetParam(), Head(z, 2), Tail(z, 2), 1,
                                          Settings(8, 0.3, false), {0, 1, 0, 1});
  ASSERT_EQ(run.status, host::RunResult::Finished);
  int seen = 0;
  for (size_t i = 0; i < run.calls.size(); ++i)
    if (run.calls[i] == "mpd1_ProcDefault") {
      ++seen;
      ASSERT_GT(i, 0u);
      EXPECT_EQ(run.calls[i - 1], "mpd1_DefFlip");
      EXPECT_EQ(run.calls[i + 1], "mpd1_Adapter");
    }
  EXPECT_EQ(seen, 8);
  // ProcDefault without multipliers evaluates nothing.
  DirectRecord r(*f, GetParam(), Head(z, 2), Tail(z, 2), 1, 4);
  r.sta.computeMult = 0;
  ASSERT_EQ(F().starter(&r.rec), 0);
  long before = host::PolySystem::RhsEvaluations();
  ASSERT_EQ(F().procDefault(0, r.Vector(z)), 0);
  EXPECT_EQ(host::PolySystem::RhsEvaluations(), before);
  F().starter(nullptr);
}

TEST_P(FlipValidation, RestartGivesTheSamePointsAsOneRun) {
  auto f = maptest::MakeSystem(kHenon);
  std::vector<double> z = HenonFlip(0.5);
  host::Problem problem;
  problem.system = f.get();
  problem.derivatives = GetParam();
  problem.x = Head(z, 2);
  problem.p = Tail(z, 2);
  problem.freeParams = {0, 1};
  problem.testFlags = {0, 1, 0, 1};
  host::GeneratorSettings set = Settings(20, 0.3, false);
  host::Generator one(maptest::TypeOf(kModule), maptest::CurveExportsOf(kModule));
  host::RunResult whole = one.Run(problem, set);
  set.maxPoints = 10;
  host::Generator two(maptest::TypeOf(kModule), maptest::CurveExportsOf(kModule));
  host::RunResult first = two.Run(problem, set);
  set.maxPoints = 11;
  host::RunResult second = two.Continue(problem, set, first);
  ASSERT_EQ(second.status, host::RunResult::Finished);
  ASSERT_EQ(second.points.size(), 11u);
  for (size_t i = 0; i < 11; ++i)
    for (size_t j = 0; j < 4; ++j)
      EXPECT_NEAR(second.points[i][j], whole.points[9 + i][j], 10 * Place());
  size_t specials = first.specials.size() + second.specials.size();
  EXPECT_EQ(specials, whole.specials.size());
}

INSTANTIATE_TEST_SUITE_P(Modes, FlipValidation, testing::ValuesIn(kModes),
                         [](const testing::TestParamInfo<Derivatives> &info) {
                           return std::string(maptest::ModeName(info.param));
                         });

TEST(MapExamples, ExampleFileRunsAndFindsItsResonance) {
  host::SystemFile file;
  std::string error;
  ASSERT_TRUE(host::ReadSystemFile(EXAMPLES_DIR "/henon-flip.sys", &file, &error)) << error;
  EXPECT_TRUE(file.map);
  host::Generator gen(maptest::TypeOf(kModule), maptest::CurveExportsOf(kModule));
  host::RunResult run = gen.Run(host::MakeProblem(file), file.settings);
  ASSERT_EQ(run.status, host::RunResult::Finished);
  ASSERT_EQ(run.specials.size(), 1u);
  EXPECT_EQ(run.specials[0].text, "1:2 Resonance");
}

TEST(MapExamples, CuspExampleRunsAndFindsItsCusp) {
  host::SystemFile file;
  std::string error;
  ASSERT_TRUE(host::ReadSystemFile(EXAMPLES_DIR "/map-cusp.sys", &file, &error)) << error;
  const char *module = MAPFOLD_MODULE;
  host::Generator gen(maptest::TypeOf(module), maptest::CurveExportsOf(module));
  host::RunResult run = gen.Run(host::MakeProblem(file), file.settings);
  ASSERT_EQ(run.status, host::RunResult::Finished);
  ASSERT_EQ(run.specials.size(), 1u);
  EXPECT_EQ(run.specials[0].text, "Cusp: c=1");
}

TEST(MapSystemFiles, MapAndIterateLines) {
  const std::string base = "state x\nparam a b\nrhs x = a + b*x\nfree a b\n";
  host::SystemFile file;
  std::string error;
  ASSERT_TRUE(host::ParseSystemFile("map\niterate 3\n" + base, "m", &file, &error)) << error;
  EXPECT_TRUE(file.map);
  EXPECT_EQ(file.iterate, 3);
  ASSERT_TRUE(host::ParseSystemFile(base, "m", &file, &error)) << error;
  EXPECT_FALSE(file.map);
  EXPECT_EQ(file.iterate, 1);
  const struct {
    std::string text, error;
  } bad[] = {
      {"iterate 2\n" + base, "m:1: 'iterate' is for map systems ('map' line)"},
      {"map\niterate 0\n" + base, "m:2: expected a whole number of map applications from 1 to 1000000"},
      {"map\niterate 99999999999\n" + base,
       "m:2: expected a whole number of map applications from 1 to 1000000"},
      {"map\niterate 2.5\n" + base, "m:2: expected a whole number of map applications from 1 to 1000000"},
      {"map yes\n" + base, "m:1: 'map' takes nothing after it"},
  };
  for (const auto &c : bad) {
    EXPECT_FALSE(host::ParseSystemFile(c.text, "m", &file, &error));
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
