// Taylor arithmetic on formulas (Expression::Series), the driver's
// reference derivatives for the modules' own finite differences: the first
// three derivatives of every function of the formula language, of powers,
// products and quotients, along a line, against their closed forms.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "formats/expression.h"

namespace {

struct Derivatives {
  double first, second, third;
};

// The derivatives of the formula along (x, y) = (x0, y0) + t (dx, dy) at t = 0.
Derivatives Along(const std::string &text, double x0, double y0, double dx, double dy) {
  host::Expression e;
  std::string error;
  EXPECT_TRUE(host::ParseExpression(text, host::IndexNames({"x", "y"}), &e, &error)) << error;
  host::TaylorSeries vars[2];
  vars[0].c[0] = x0;
  vars[0].c[1] = dx;
  vars[1].c[0] = y0;
  vars[1].c[1] = dy;
  const host::TaylorSeries s = e.Series(vars);
  const double values[2] = {x0, y0};
  EXPECT_DOUBLE_EQ(s.c[0], e.Eval(values)) << text;
  return {s.c[1], 2 * s.c[2], 6 * s.c[3]};
}

void ExpectNear(double value, double expected, const std::string &what) {
  EXPECT_NEAR(value, expected, 1e-13 * std::max(1.0, std::fabs(expected))) << what;
}

TEST(TaylorSeries, EveryFunctionAlongALine) {
  const double x = 0.3, d = 0.7;  // f(x + t d): the derivatives of f times d, d^2, d^3
  const double t = std::tan(x), s = 1 - std::tanh(x) * std::tanh(x), th = std::tanh(x), q = 1 - x * x;
  const double a = 1 + x * x;
  struct Case {
    const char *text;
    Derivatives f;  // f', f'', f''' at x
  } cases[] = {
      {"sin(x)", {std::cos(x), -std::sin(x), -std::cos(x)}},
      {"cos(x)", {-std::sin(x), -std::cos(x), std::sin(x)}},
      {"tan(x)", {1 + t * t, 2 * t * (1 + t * t), 2 * (1 + t * t) * (1 + 3 * t * t)}},
      {"asin(x)", {1 / std::sqrt(q), x / std::pow(q, 1.5), (1 + 2 * x * x) / std::pow(q, 2.5)}},
      {"acos(x)", {-1 / std::sqrt(q), -x / std::pow(q, 1.5), -(1 + 2 * x * x) / std::pow(q, 2.5)}},
      {"atan(x)", {1 / a, -2 * x / (a * a), (6 * x * x - 2) / (a * a * a)}},
      {"exp(x)", {std::exp(x), std::exp(x), std::exp(x)}},
      {"log(x)", {1 / x, -1 / (x * x), 2 / (x * x * x)}},
      {"sqrt(x)", {0.5 / std::sqrt(x), -0.25 / std::pow(x, 1.5), 0.375 / std::pow(x, 2.5)}},
      {"sinh(x)", {std::cosh(x), std::sinh(x), std::cosh(x)}},
      {"cosh(x)", {std::sinh(x), std::cosh(x), std::sinh(x)}},
      {"tanh(x)", {s, -2 * th * s, s * (6 * th * th - 2)}},
      {"fabs(x - 1)", {-1, 0, 0}},
      {"x^2.5", {2.5 * std::pow(x, 1.5), 3.75 * std::sqrt(x), 1.875 / std::sqrt(x)}},
      {"pow(x, 2.5)", {2.5 * std::pow(x, 1.5), 3.75 * std::sqrt(x), 1.875 / std::sqrt(x)}},
      {"x^-2", {-2 / std::pow(x, 3), 6 / std::pow(x, 4), -24 / std::pow(x, 5)}},
      {"1/(1 + x)", {-1 / std::pow(1 + x, 2), 2 / std::pow(1 + x, 3), -6 / std::pow(1 + x, 4)}},
      {"-(x*x*x) + 2", {-3 * x * x, -6 * x, -6}},
  };
  for (const Case &c : cases) {
    const Derivatives got = Along(c.text, x, 0, d, 0);
    ExpectNear(got.first, c.f.first * d, std::string(c.text) + " first");
    ExpectNear(got.second, c.f.second * d * d, std::string(c.text) + " second");
    ExpectNear(got.third, c.f.third * d * d * d, std::string(c.text) + " third");
  }
}

// Whole powers multiply, so that they hold where the base vanishes.
TEST(TaylorSeries, WholePowersAtZero) {
  const Derivatives cube = Along("x^3", 0, 0, 2, 0);
  EXPECT_EQ(cube.first, 0);
  EXPECT_EQ(cube.second, 0);
  EXPECT_EQ(cube.third, 48);
  const Derivatives square = Along("pow(x, 2)", 0, 0, 1, 0);
  EXPECT_EQ(square.second, 2);
}

// Two variables moving together: a product, and a power whose exponent
// moves (u^v = e^g, g = v log u, along u = x0 + t, v = y0 + t).
TEST(TaylorSeries, TwoVariablesAlongALine) {
  const Derivatives product = Along("x*y", 0.5, 2, 1, 2);
  ExpectNear(product.first, 2 + 2 * 0.5, "x*y first");
  ExpectNear(product.second, 4, "x*y second");
  ExpectNear(product.third, 0, "x*y third");
  const double u = 1.5, v = 0.5, f = std::pow(u, v);
  const double g1 = std::log(u) + v / u, g2 = 2 / u - v / (u * u), g3 = -3 / (u * u) + 2 * v / (u * u * u);
  const Derivatives power = Along("pow(x, y)", u, v, 1, 1);
  ExpectNear(power.first, f * g1, "pow first");
  ExpectNear(power.second, f * (g1 * g1 + g2), "pow second");
  ExpectNear(power.third, f * (g1 * g1 * g1 + 3 * g1 * g2 + g3), "pow third");
}

}  // namespace
