// Polynomial example systems and the packed derivative arrays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "formats/polysystem.h"

namespace {

using host::Polynomial;

TEST(PackedIndex, IsABijectionOntoTheBlock) {
  for (int order = 2; order <= 5; ++order) {
    for (int32_t N = 1; N <= 6; ++N) {
      SCOPED_TRACE(testing::Message() << "order " << order << " N " << N);
      std::set<size_t> seen;
      std::vector<int32_t> idx(order, 0);
      // Every sorted tuple, in lexicographic order.
      while (true) {
        size_t index = MorvDerPackedIndex(order, idx.data());
        EXPECT_LT(index, MorvDerBlockLength(N, order));
        EXPECT_TRUE(seen.insert(index).second) << "index " << index << " twice";
        int k = order - 1;
        while (k >= 0 && idx[k] == N - 1) --k;
        if (k < 0) break;
        ++idx[k];
        for (int m = k + 1; m < order; ++m) idx[m] = idx[k];
      }
      EXPECT_EQ(seen.size(), MorvDerBlockLength(N, order));
    }
  }
  // The closed forms.
  for (size_t N : {1u, 2u, 7u, 29u, 58u}) {
    EXPECT_EQ(MorvDerBlockLength(N, 2), N * (N + 1) / 2);
    EXPECT_EQ(MorvDerBlockLength(N, 3), N * (N + 1) * (N + 2) / 6);
    EXPECT_EQ(MorvDerBlockLength(N, 4), N * (N + 1) * (N + 2) * (N + 3) / 24);
  }
  int32_t abcd[4] = {1, 2, 2, 4};
  EXPECT_EQ(MorvDerPackedIndex(4, abcd), 1u + 3u + 4u + 35u);  // 1 + 2*3/2 + 2*3*4/6 + 4*5*6*7/24
}

Polynomial Parse(const std::string &text, const std::vector<std::string> &names) {
  Polynomial p;
  std::string error;
  EXPECT_TRUE(host::ParsePolynomial(text, names, &p, &error)) << text << ": " << error;
  return p;
}

TEST(Polynomials, ParseAndEvaluate) {
  std::vector<std::string> names = {"x", "y", "a"};
  double v[3] = {2, -1, 0.5};
  struct Case {
    const char *text;
    double value;
  };
  for (const Case &c : std::vector<Case>{{"x^2 + a^2 - 1", 3.25},
                                         {"-x*y + 3", 5},
                                         {"(x - y)^3", 27},
                                         {"2*-x", -4},
                                         {"1.5e1*a", 7.5},
                                         {"x^0", 1}}) {
    EXPECT_DOUBLE_EQ(Parse(c.text, names).Eval(v), c.value) << c.text;
  }
  Polynomial p;
  std::string error;
  for (const char *bad : {"x +", "x ** 2", "z + 1", "(x", "x^-1", "x^1.5", "3 x", ""}) {
    EXPECT_FALSE(host::ParsePolynomial(bad, names, &p, &error)) << bad;
    EXPECT_FALSE(error.empty());
  }
}

// A system with all orders present: x' = a + x y^2 - x^3 y, y' = x^4 - a b y.
host::PolySystem Example() {
  std::vector<std::string> names = {"x", "y", "a", "b"};
  return host::PolySystem({"x", "y"}, {"a", "b"},
                          {Parse("a + x*y^2 - x^3*y", names), Parse("x^4 - a*b*y", names)});
}

TEST(PolySystem, PackedDerivativesAreSymmetricAndMatchDifferences) {
  host::PolySystem sys = Example();
  const int n = 2, N = 4;
  double x[2] = {0.7, -1.3}, p[2] = {0.4, 2.0};
  std::vector<double> d2(n * MorvDerBlockLength(N, 2)), d3(n * MorvDerBlockLength(N, 3)),
      d4(n * MorvDerBlockLength(N, 4));
  sys.Packed(2, x, p, d2.data());
  sys.Packed(3, x, p, d3.data());
  sys.Packed(4, x, p, d4.data());

  // Each order against central differences of the order below.
  auto lower = [&](int order, const double *xx, const double *pp, int i, std::vector<int32_t> t) {
    if (order == 1) {
      std::vector<double> J(n * N);
      sys.Jacobian(xx, pp, J.data());
      return J[i * N + t[0]];
    }
    std::vector<double> d(n * MorvDerBlockLength(N, order));
    sys.Packed(order, xx, pp, d.data());
    std::sort(t.begin(), t.end());
    return d[i * MorvDerBlockLength(N, order) + MorvDerPackedIndex(order, t.data())];
  };
  const double h = 1e-5;
  for (int order = 2; order <= 4; ++order) {
    const std::vector<double> &d = order == 2 ? d2 : order == 3 ? d3 : d4;
    size_t block = MorvDerBlockLength(N, order);
    std::vector<int32_t> t(order);
    for (int i = 0; i < n; ++i) {
      for (int a = 0; a < N; ++a)
        for (int rest = 0; rest < std::pow(N, order - 1); ++rest) {
          int r = rest;
          t[0] = a;
          for (int k = 1; k < order; ++k) {
            t[k] = r % N;
            r /= N;
          }
          std::vector<int32_t> sorted = t;
          std::sort(sorted.begin(), sorted.end());
          double packed = d[i * block + MorvDerPackedIndex(order, sorted.data())];
          // Every ordering of the indices reads the same packed entry; it
          // must match the difference of the (order-1) derivative by t[0].
          double vars[4] = {x[0], x[1], p[0], p[1]};
          double plus[4], minus[4];
          std::copy(vars, vars + 4, plus);
          std::copy(vars, vars + 4, minus);
          plus[t[0]] += h;
          minus[t[0]] -= h;
          std::vector<int32_t> tail(t.begin() + 1, t.end());
          double fd = (lower(order - 1, plus, plus + 2, i, tail) -
                       lower(order - 1, minus, minus + 2, i, tail)) /
                      (2 * h);
          EXPECT_NEAR(packed, fd, 1e-5 * (1 + std::fabs(packed)))
              << "order " << order << " component " << i;
        }
    }
  }
  // Spot values: d^2 f0 / dx dy = 2y - 3x^2, d^4 f1 / dx^4 = 24.
  int32_t xy[2] = {0, 1};
  EXPECT_NEAR(d2[MorvDerPackedIndex(2, xy)], 2 * -1.3 - 3 * 0.49, 1e-14);
  int32_t xxxx[4] = {0, 0, 0, 0};
  EXPECT_EQ(d4[MorvDerBlockLength(N, 4) + MorvDerPackedIndex(4, xxxx)], 24.0);
}

TEST(PolySystem, InstallProvidesTheChosenDerivatives) {
  host::PolySystem sys = Example();
  struct Case {
    host::Derivatives which;
    bool jac, hess, higher;
  };
  for (const Case &c : std::vector<Case>{{host::Derivatives::None, false, false, false},
                                         {host::Derivatives::Jacobian, true, false, false},
                                         {host::Derivatives::Hessian, true, true, false},
                                         {host::Derivatives::All, true, true, true}}) {
    StagenData rec{};
    sys.Install(&rec, c.which);
    ASSERT_NE(rec.rhsProc, nullptr);
    EXPECT_EQ(rec.jacProc != nullptr, c.jac);
    EXPECT_EQ(rec.hessProc != nullptr, c.hess);
    EXPECT_EQ(rec.d3Proc != nullptr, c.higher);
    EXPECT_EQ(rec.d4Proc != nullptr, c.higher);
    double x[2] = {1, 2}, p[2] = {3, 4}, t = 0, out[2];
    rec.rhsProc(x, p, &t, out);
    EXPECT_EQ(out[0], 3 + 4 - 2);
    EXPECT_EQ(out[1], 1 - 24);
    EXPECT_EQ(host::PolySystem::RhsEvaluations(), 1);
    if (c.jac) {
      EXPECT_EQ(rec.jacProc(x, p, &t)[0], 4 - 6);  // y^2 - 3x^2 y
    }
    host::PolySystem::Uninstall();
  }
}

// --- the derivative tables against the entry-by-entry derivatives ---------------

// A random polynomial in the names: a few terms of random coefficients and
// powers, some of them powers of sums, so that terms share variables,
// cancel and repeat.
std::string RandomPolynomial(std::mt19937 &rng, const std::vector<std::string> &names) {
  std::uniform_int_distribution<int> terms(1, 6), factors(0, 4), power(1, 3), pick(0, 9);
  std::uniform_int_distribution<size_t> name(0, names.size() - 1);
  std::uniform_real_distribution<double> coef(-3, 3);
  std::string text;
  int count = terms(rng);
  for (int t = 0; t < count; ++t) {
    char number[32];
    std::snprintf(number, sizeof number, "%.3f", coef(rng));
    text += (t ? " + " : "") + std::string(number);
    int n = factors(rng);
    for (int f = 0; f < n; ++f) {
      if (pick(rng) == 0)
        text += "*(" + names[name(rng)] + " - 0.5*" + names[name(rng)] + ")^" + std::to_string(power(rng) + 1);
      else
        text += "*" + names[name(rng)] + "^" + std::to_string(power(rng));
    }
  }
  return text;
}

struct RandomSystem {
  std::vector<std::string> states, params, texts;
  std::vector<Polynomial> rhs;
};

RandomSystem MakeRandomSystem(std::mt19937 &rng) {
  RandomSystem r;
  std::uniform_int_distribution<int> nphase(1, 5), npar(0, 3);
  int n = nphase(rng), np = npar(rng);
  for (int i = 0; i < n; ++i) r.states.push_back("x" + std::to_string(i));
  for (int i = 0; i < np; ++i) r.params.push_back("p" + std::to_string(i));
  std::vector<std::string> names = r.states;
  names.insert(names.end(), r.params.begin(), r.params.end());
  for (int i = 0; i < n; ++i) {
    r.texts.push_back(RandomPolynomial(rng, names));
    r.rhs.push_back(Parse(r.texts.back(), names));
  }
  return r;
}

// Sums, differences and multiples, in place and by value, against the
// values of their parts: copies share their terms until one of them
// changes, and a change never reaches the other copy.
TEST(Polynomials, ArithmeticInPlaceKeepsCopiesApart) {
  std::mt19937 rng(7);
  const std::vector<std::string> names = {"x", "y", "z"};
  std::uniform_real_distribution<double> point(-1.5, 1.5);
  for (int round = 0; round < 50; ++round) {
    Polynomial a = Parse(RandomPolynomial(rng, names), names);
    Polynomial b = Parse(RandomPolynomial(rng, names), names);
    double v[3] = {point(rng), point(rng), point(rng)};
    const double va = a.Eval(v), vb = b.Eval(v);
    const double scale = 1e-12 * (1 + std::fabs(va) + std::fabs(vb));
    Polynomial sum = a, difference = a, multiple = a, given = b, takenAway = b;
    sum += b;
    difference -= b;
    multiple.Scale(-2.5);
    Polynomial moved = a, movedBack = a;
    moved += std::move(given);
    movedBack -= std::move(takenAway);
    EXPECT_NEAR(sum.Eval(v), va + vb, scale);
    EXPECT_NEAR(moved.Eval(v), va + vb, scale);
    EXPECT_NEAR(difference.Eval(v), va - vb, scale);
    EXPECT_NEAR(movedBack.Eval(v), va - vb, scale);
    EXPECT_NEAR(multiple.Eval(v), -2.5 * va, 3 * scale);
    EXPECT_NEAR((a * Polynomial::Constant(3, 4.0)).Eval(v), 4 * va, 5 * scale);
    EXPECT_NEAR((Polynomial::Constant(3, 4.0) * b).Eval(v), 4 * vb, 5 * scale);
    // The copies taken before the changes are what they were.
    EXPECT_EQ(a.Eval(v), va);
    EXPECT_EQ(b.Eval(v), vb);
    Polynomial zero = a;
    zero -= a;
    EXPECT_EQ(zero.TermCount(), 0u);
    double c = 1;
    EXPECT_TRUE(zero.IsConstant(&c));
    EXPECT_EQ(c, 0.0);
  }
  double c = 0;
  EXPECT_TRUE(Polynomial::Constant(3, -2.0).IsConstant(&c));
  EXPECT_EQ(c, -2.0);
  EXPECT_FALSE(Polynomial::Variable(3, 1).IsConstant(&c));
  // A multiple that underflows to zero leaves no term behind.
  Polynomial tiny = Polynomial::Variable(3, 0).Scaled(1e-200);
  tiny.Scale(1e-200);
  EXPECT_EQ(tiny.TermCount(), 0u);
}

// Equal to the last bit, or both not a number.
bool Same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// Every entry of every order, by the tables and by the walk that keeps no
// table (limit 0), against Polynomial::Derivative entry by entry.  Both walk
// the terms with the same operations in the same order, so they agree to
// the last bit, at points with zeros and with values that are not finite.
TEST(PolySystem, DerivativeTablesGiveTheEntryByEntryValues) {
  std::mt19937 rng(20261216);
  std::uniform_real_distribution<double> value(-2, 2);
  const double inf = std::numeric_limits<double>::infinity();
  for (int s = 0; s < 60; ++s) {
    RandomSystem r = MakeRandomSystem(rng);
    host::PolySystem tables(r.states, r.params, r.rhs);
    host::PolySystem walk(r.states, r.params, r.rhs, 0);
    const int n = tables.nphase(), N = n + tables.npar();
    for (int point = 0; point < 4; ++point) {
      std::vector<double> vars(N);
      for (double &v : vars) v = value(rng);
      if (point == 1) vars[0] = 0;
      if (point == 2) vars[N - 1] = inf, vars[0] = 0;
      if (point == 3) vars[N / 2] = -inf;
      const double *x = vars.data(), *p = vars.data() + n;
      for (int order = 0; order <= 4; ++order) {
        SCOPED_TRACE(testing::Message() << "system " << s << " point " << point << " order "
                                        << order << ": " << testing::PrintToString(r.texts));
        size_t stride = order == 0 ? 1 : order == 1 ? N : MorvDerBlockLength(N, order);
        std::vector<double> fromTable(n * stride, 7.0), fromWalk(n * stride, 7.0);
        auto evaluate = [&](const host::PolySystem &sys, double *out) {
          if (order == 0) sys.Rhs(x, p, out);
          else if (order == 1) sys.Jacobian(x, p, out);
          else sys.Packed(order, x, p, out);
        };
        evaluate(tables, fromTable.data());
        evaluate(walk, fromWalk.data());
        EXPECT_TRUE(tables.HasTable(order));
        std::vector<int32_t> tuple(order, 0);
        for (int i = 0; i < n; ++i) {
          // Every sorted tuple of the order, in lexicographic order.
          std::fill(tuple.begin(), tuple.end(), 0);
          while (true) {
            size_t index = order == 0 ? 0 : order == 1 ? tuple[0]
                                                       : MorvDerPackedIndex(order, tuple.data());
            double want = r.rhs[i].Derivative(vars.data(), tuple.data(), order);
            double got = fromTable[i * stride + index], walked = fromWalk[i * stride + index];
            EXPECT_TRUE(Same(got, want)) << "component " << i << " entry " << index << ": "
                                         << got << " against " << want;
            EXPECT_TRUE(Same(walked, want)) << "component " << i << " entry " << index << ": "
                                            << walked << " against " << want;
            int k = order - 1;
            while (k >= 0 && tuple[k] == N - 1) --k;
            if (k < 0) break;
            ++tuple[k];
            for (int m = k + 1; m < order; ++m) tuple[m] = tuple[k];
          }
        }
      }
      // The polynomial's own gradient, over a prefix of the variables too.
      for (int i = 0; i < n; ++i) {
        std::vector<double> gradient(N + 1, 7.0);
        r.rhs[i].Gradient(vars.data(), gradient.data(), N);
        for (int32_t j = 0; j < N; ++j)
          EXPECT_TRUE(Same(gradient[j], r.rhs[i].Derivative(vars.data(), &j, 1)))
              << r.texts[i] << " by " << j;
        EXPECT_EQ(gradient[N], 7.0);
        r.rhs[i].Gradient(vars.data(), gradient.data(), 1);
        int32_t first = 0;
        EXPECT_TRUE(Same(gradient[0], r.rhs[i].Derivative(vars.data(), &first, 1)));
      }
    }
  }
}

// Each order gives its last output again for the very same variables (bit
// for bit) without walking its terms, whatever the caller did to the output
// since; any other variables, however close (the next double, -0 for 0, a
// NaN for a number), are walked again, and agree with a system that never
// evaluated before.
TEST(PolySystem, TheLastOutputIsGivenAgainAtTheSameVariablesOnly) {
  const std::vector<std::string> states = {"x", "y"}, params = {"a"};
  const std::vector<std::string> names = {"x", "y", "a"};
  const std::vector<Polynomial> rhs = {Parse("x^3*y - a*x + 2", names),
                                       Parse("a^2*y^2 + x*y*a - y", names)};
  host::PolySystem sys(states, params, rhs);
  double x[2] = {0.75, -1.25}, p[1] = {0.5};
  auto fresh = [&](int order) {
    host::PolySystem first(states, params, rhs);
    std::vector<double> out(order == 0 ? 2 : 6, 7.0);
    if (order == 0) first.Rhs(x, p, out.data());
    else first.Jacobian(x, p, out.data());
    return out;
  };
  auto evaluate = [&](int order) {
    std::vector<double> out(order == 0 ? 2 : 6, 7.0);
    if (order == 0) sys.Rhs(x, p, out.data());
    else sys.Jacobian(x, p, out.data());
    return out;
  };
  auto same = [](const std::vector<double> &a, const std::vector<double> &b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](double u, double v) { return Same(u, v); });
  };
  std::vector<double> jacobian = evaluate(1);
  EXPECT_EQ(sys.Walks(1), 1);
  // Another order between two calls at one point leaves each its own.
  std::vector<double> f = evaluate(0);
  EXPECT_TRUE(same(evaluate(1), jacobian));
  EXPECT_TRUE(same(evaluate(0), f));
  EXPECT_EQ(sys.Walks(1), 1);
  EXPECT_EQ(sys.Walks(0), 1);
  // J_xx of the closed form: 3 x^2 y - a at (0.75, -1.25, 0.5).
  EXPECT_EQ(jacobian[0], 3 * 0.5625 * -1.25 - 0.5);
  const double zero = 0.0, nan = std::numeric_limits<double>::quiet_NaN();
  struct Change {
    const char *name;
    double *at;
    double to;
  };
  const Change changes[] = {{"the next double of x", &x[0], std::nextafter(0.75, 1.0)},
                            {"a parameter", &p[0], 0.25},
                            {"zero", &x[1], zero},
                            {"minus zero", &x[1], -zero},
                            {"not a number", &p[0], nan},
                            {"a number again", &p[0], 0.5}};
  long walks = sys.Walks(1);
  for (const Change &c : changes) {
    SCOPED_TRACE(c.name);
    *c.at = c.to;
    std::vector<double> changed = evaluate(1);
    EXPECT_EQ(sys.Walks(1), ++walks);
    EXPECT_TRUE(same(changed, fresh(1)));
    changed.assign(6, 7.0);
    EXPECT_TRUE(same(evaluate(1), fresh(1)));  // the same again, from memory
    EXPECT_EQ(sys.Walks(1), walks);
  }
}

// An output larger than the remembered size is walked at every call.
TEST(PolySystem, ALargeOutputIsWalkedEveryTime) {
  const int n = 72;  // 72 blocks of the 74 * 75 / 2 second derivatives
  std::vector<std::string> states, names;
  for (int i = 0; i < n; ++i) states.push_back(std::string("x").append(std::to_string(i)));
  names = states;
  names.insert(names.end(), {"a", "b"});
  std::vector<Polynomial> rhs;
  for (int i = 0; i < n; ++i) rhs.push_back(Parse(states[i] + "^2*a", names));
  host::PolySystem sys(states, {"a", "b"}, rhs);
  const size_t size = n * MorvDerBlockLength(n + 2, 2);
  ASSERT_GT(size, host::PolySystem::kRememberedValues);
  std::vector<double> vars(n + 2, 1.5), out(size);
  for (int call = 1; call <= 2; ++call) {
    sys.Packed(2, vars.data(), vars.data() + n, out.data());
    EXPECT_EQ(sys.Walks(2), call);
  }
  int32_t xx[2] = {5, 5};
  EXPECT_EQ(out[5 * MorvDerBlockLength(n + 2, 2) + MorvDerPackedIndex(2, xx)], 2 * 1.5);
}

// A table is kept exactly when its terms and multiplications fit the limit:
// for f = 2 x y^2 z^3 a (degree 7), order 0 has 1 term of 7 multiplications;
// order 1 has 4 terms (one per factor) of 7 each less 1 for each factor of
// power 1 (x, a), 26; order 2 has the 8 pairs xy xz xa yy yz ya zz za with
// 6 6 5 6 7 6 7 6 multiplications (a factor used up drops its last one).
TEST(PolySystem, ATableIsKeptExactlyWhenItFitsTheLimit) {
  std::vector<std::string> names = {"x", "y", "z", "a"};
  std::vector<Polynomial> rhs = {Parse("2*x*y^2*z^3*a", names), Parse("0", names),
                                 Parse("0", names)};
  const size_t sizes[] = {1 + 7, 4 + 26, 8 + 49};
  double x[3] = {1.5, -2, 0.5}, p[1] = {3};
  for (int order = 0; order <= 2; ++order) {
    for (size_t limit : {sizes[order] - 1, sizes[order]}) {
      SCOPED_TRACE(testing::Message() << "order " << order << " limit " << limit);
      host::PolySystem sys({"x", "y", "z"}, {"a"}, rhs, limit);
      std::vector<double> out(MorvDerBlockLength(4, 2) * 3);
      if (order == 0) sys.Rhs(x, p, out.data());
      else if (order == 1) sys.Jacobian(x, p, out.data());
      else sys.Packed(2, x, p, out.data());
      EXPECT_EQ(sys.HasTable(order), limit == sizes[order]);
    }
  }
}

// Known values, with the tables and with a limit that keeps none: the
// Hessian of a term in many variables and zero polynomials, whose entries
// are all written as 0.
TEST(PolySystem, TablesWriteEveryEntry) {
  std::vector<std::string> names = {"x", "y", "z", "a"};
  std::vector<Polynomial> rhs = {Parse("2*x*y^2*z^3*a", names), Parse("0", names),
                                 Parse("x - x", names)};
  for (size_t limit : {host::PolySystem::kDefaultTableLimit, size_t{3}}) {
  SCOPED_TRACE(limit);
  host::PolySystem sys({"x", "y", "z"}, {"a"}, rhs, limit);
  double x[3] = {1.5, -2, 0.5}, p[1] = {3};
  std::vector<double> h(3 * 10, 99.0);
  sys.Packed(2, x, p, h.data());
  auto at = [&](int i, int32_t a, int32_t b) {
    int32_t t[2] = {std::min(a, b), std::max(a, b)};
    return h[i * 10 + MorvDerPackedIndex(2, t)];
  };
  // f = 2 x y^2 z^3 a: f_xx = 0, f_xy = 4 y z^3 a, f_yy = 4 x z^3 a,
  // f_zz = 12 x y^2 z a, f_ya = 4 x y z^3.
  EXPECT_EQ(at(0, 0, 0), 0.0);
  EXPECT_DOUBLE_EQ(at(0, 0, 1), 4 * -2 * 0.125 * 3);
  EXPECT_DOUBLE_EQ(at(0, 1, 1), 4 * 1.5 * 0.125 * 3);
  EXPECT_DOUBLE_EQ(at(0, 2, 2), 12 * 1.5 * 4 * 0.5 * 3);
  EXPECT_DOUBLE_EQ(at(0, 1, 3), 4 * 1.5 * -2 * 0.125);
  for (int k = 10; k < 30; ++k) EXPECT_EQ(h[k], 0.0) << k;
  std::vector<double> f(3, 99.0);
  sys.Rhs(x, p, f.data());
  EXPECT_DOUBLE_EQ(f[0], 2 * 1.5 * 4 * 0.125 * 3);
  EXPECT_EQ(f[1], 0.0);
  EXPECT_EQ(f[2], 0.0);
  EXPECT_EQ(sys.HasTable(2), limit == host::PolySystem::kDefaultTableLimit);
  }
}

}  // namespace

