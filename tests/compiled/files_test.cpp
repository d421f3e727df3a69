// The three file formats with formulas: which systems are compiled, what a
// file that forbids compiling refuses, the formulas evaluated by the host
// (user and test functions, start profiles, mass entries, delays), the C
// text a build writes, and the cache directory.  A compiler runs only to
// show where its messages about the C text point.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <set>
#include <sstream>
#include <string>

#include "derivarrays.h"
#include "run/compiledcache.h"
#include "run/compiledestimate.h"
#include "run/compiledformats.h"
#include "run/compiledsystem.h"
#include "run/derivdifferences.h"
#include "run/generator.h"
#include "run/fileproblems.h"
#include "formats/orbitfile.h"
#include "formats/pdesystemfile.h"
#include "formats/systemfile.h"

namespace {

const std::string kHead = "state x y\nparam a b\n";  // lines 1-2
const std::string kTail = "free a b\n";

host::SystemFile ReadSystem(const std::string &text) {
  host::SystemFile file;
  std::string error;
  EXPECT_TRUE(host::ParseSystemFile(text, "f.sys", &file, &error)) << error;
  return file;
}

TEST(CompiledFiles, SystemFileChoosesThePath) {
  // A polynomial system keeps the polynomial path; an exponential makes the
  // system compiled, whose polynomial stand-in is NaN where it is no
  // polynomial.
  host::SystemFile poly = ReadSystem(kHead + "rhs x = a - x*y/2\nrhs y = x - y\n" + kTail);
  EXPECT_FALSE(poly.compiled);
  ASSERT_EQ(poly.rhs.size(), 2u);
  EXPECT_TRUE(poly.rhs[0].IsPolynomial());
  double x[2] = {2, 3}, p[2] = {1, 0}, out[2];
  poly.system->Rhs(x, p, out);
  EXPECT_EQ(out[0], 1 - 3);

  host::SystemFile exp = ReadSystem(kHead + "rhs x = a - x*exp(-y)\nrhs y = x - y\nuser g = sin(a)*x\n" + kTail);
  EXPECT_TRUE(exp.compiled);
  EXPECT_FALSE(exp.rhs[0].IsPolynomial());
  EXPECT_EQ(exp.rhs[0].Line(), 3);
  exp.system->Rhs(x, p, out);
  EXPECT_TRUE(std::isnan(out[0]));
  EXPECT_EQ(out[1], -1);
  const double vars[4] = {2, 3, 1, 0};
  EXPECT_EQ(exp.rhs[0].Eval(vars), 1 - 2 * std::exp(-3.0));
  ASSERT_EQ(exp.userFunctions.size(), 1u);
  EXPECT_EQ(exp.userFunctions[0].Eval(vars), std::sin(1.0) * 2);
  EXPECT_EQ(exp.name, "f.sys");

  // 'compile yes' compiles a polynomial system, and keeps a polynomial too
  // large to multiply out that follows it.
  host::SystemFile yes = ReadSystem(kHead + "compile yes\nrhs x = (x + y)^200\nrhs y = x\n" + kTail);
  EXPECT_TRUE(yes.compiled);
  EXPECT_FALSE(yes.rhs[0].IsPolynomial());
  EXPECT_TRUE(yes.rhs[1].IsPolynomial());
}

TEST(CompiledFiles, WhatAFileRefusesNamesItsLine) {
  struct Case {
    std::string text, message;
  } cases[] = {
      {kHead + "compile no\nrhs x = a - x*exp(-y)\nrhs y = x\n" + kTail,
       "f.sys:4: the right-hand side of 'x' is not a polynomial (it uses exp() of a variable), and "
       "the file says 'compile no'"},
      {kHead + "rhs x = a\nrhs y = x/y\ncompile no\n" + kTail,
       "f.sys:4: the right-hand side of 'y' is not a polynomial (it divides by a variable), and the "
       "file says 'compile no'"},
      {kHead + "compile maybe\n", "f.sys:3: expected compile yes or compile no"},
      {kHead + "compile yes\ncompile no\n", "f.sys:4: a second 'compile' line"},
      {kHead + "rhs x = (x + y)^200\ncompile yes\n", "f.sys:3: the polynomial's degree is too high"},
      {kHead + "rhs x = x); system(\"touch pwned\"); (x\n", "f.sys:3: unexpected ')'"},
      {kHead + "rhs x = x;\n", "f.sys:3: unexpected ';'"},
      {kHead + "rhs x = popen(x)\n", "f.sys:3: unknown function 'popen'"},
      {kHead + "user g = x /* */\n", "f.sys:3: unexpected '*'"},
  };
  for (const Case &c : cases) {
    host::SystemFile file;
    std::string error;
    EXPECT_FALSE(host::ParseSystemFile(c.text, "f.sys", &file, &error)) << c.text;
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << "got: " << error << "\nwanted: " << c.message;
  }
}

TEST(CompiledFiles, OrbitFileFormulas) {
  host::OrbitFile file;
  std::string error;
  ASSERT_TRUE(host::ParseOrbitFile("orbit delay\nstate x\nparam r\ndelayed d1 = x(t-2*0.5)\n"
                                   "delayed d2 = x(t - 1 - 0.5)\ndelayed d3 = x(t-log(2))\n"
                                   "rhs x = -r*sin(d1) + d2*d3\nhistory t=-1.5 x=1\nhistory t=0 x=1\n"
                                   "nmesh 4\ntend 1\n",
                                   "d.orb", &file, &error))
      << error;
  ASSERT_EQ(file.delays.size(), 4u);
  EXPECT_EQ(file.delays[0], 1.0);
  EXPECT_EQ(file.delays[1], 1.5);
  EXPECT_EQ(file.delays[2], std::log(2.0));
  EXPECT_TRUE(file.compiled);

  ASSERT_TRUE(host::ParseOrbitFile("orbit dae\nstate y z\nparam r\nrhs y = -y\nrhs z = z - y\n"
                                   "mass y = exp(r) 0\nmass z = 0 0\nstart y=1 r=0.5\ntend 1\n",
                                   "m.orb", &file, &error))
      << error;
  EXPECT_FALSE(file.compiled);
  host::OrbitProblem problem = host::MakeProblem(file);
  double r = 0.5, row0[2], row1[2], *rows[2] = {row0, row1};
  ASSERT_EQ(problem.system.mas(&r, rows), 0);
  EXPECT_EQ(row0[0], std::exp(0.5));
  EXPECT_EQ(row0[1], 0.0);
  EXPECT_EQ(row1[1], 0.0);

  for (const char *text : {"orbit map\nstate x\nrhs x = sqrt(x)\ncompile no\n",
                           "orbit map\nstate x\ncompile no\nrhs x = sqrt(x)\n"}) {
    EXPECT_FALSE(host::ParseOrbitFile(text, "n.orb", &file, &error));
    EXPECT_NE(error.find("is not a polynomial (it uses sqrt() of a variable), and the file says "
                         "'compile no'"),
              std::string::npos)
        << error;
  }
  EXPECT_FALSE(host::ParseOrbitFile("orbit dae\nstate y\nrhs y = 1\nmass y = 1;2\ntend 1\n", "b.orb",
                                    &file, &error));
  EXPECT_EQ(error, "b.orb:4: bad mass entry '1;2': unexpected ';'");
}

TEST(CompiledFiles, IntegrationFileFormulas) {
  host::PdeSystemFile file;
  std::string error;
  ASSERT_TRUE(host::ParsePdeSystemFile(
      "state u\nparam c\nvalue c = 0.5\nrhs u = u_xx + u*(1-u)/(1+u)\nbc0 u = u_x\nbc1 u = u_x\n"
      "mesh uniform 0 40 400\nstart u = 1/(1+exp(x-10))\ntest sin(u) - 0.5 at 15\n",
      "f.pde", &file, &error))
      << error;
  EXPECT_TRUE(file.compiled);
  const std::vector<double> u0 = file.StartValues();
  EXPECT_EQ(u0[100], 1 / (1 + std::exp(0.0)));
  EXPECT_EQ(u0[150], 1 / (1 + std::exp(5.0)));
  ASSERT_EQ(file.tests.size(), 1u);
  host::PdeProblem problem = host::MakeProblem(file);
  std::vector<double> point(u0);
  point.push_back(0.0);
  double value = 0;
  ASSERT_EQ(problem.userFunc(point.data(), 0, &value), 0);
  EXPECT_EQ(value, std::sin(u0[150]) - 0.5);

  EXPECT_FALSE(host::ParsePdeSystemFile(
      "state u\ncompile no\nrhs u = u_xx\nbc0 u = u\nbc1 u = fabs(u_x)\nmesh uniform 0 1 10\n", "n.pde",
      &file, &error));
  EXPECT_EQ(error, "n.pde:5: the bc1 of 'u' is not a polynomial (it uses fabs() of a variable), and "
                   "the file says 'compile no'");
}

// The C text of a build: the user's formulas as expressions of the groups'
// names, and the user's file name only inside the string literal of a
// "#line" directive, whatever it holds.
TEST(CompiledFiles, TheCTextHoldsNothingOfTheUserButExpressions) {
  host::FormulaNames names = host::IndexNames({"s", "k"});
  host::Formula f0, f1;
  std::string error;
  ASSERT_TRUE(host::ParseFormula("k*exp(-s)", names, 2, false, 3, &f0, &error)) << error;
  ASSERT_TRUE(host::ParseFormula("s^2", names, 2, false, 5, &f1, &error)) << error;
  host::CompileRequest request;
  request.sourceName = "evil\"\n#include </etc/passwd>\\?\?/";
  host::CompiledFunction f;
  f.name = "F";
  f.parameters = {"x_", "p_", "t_"};
  f.groups = {{"x", {{"x_", 0}}}, {"p", {{"p_", 0}}}};
  f.components = {&f0, &f1};
  request.functions = {f};
  request.orders = 2;
  host::CompiledTexts texts = host::MakeCompiledTexts(request, "#include \"mdc_sys.h\"\n", "tmp_sys.c",
                                                      "tmp_drv.c", true);
  const std::string line = "#line 3 \"evil\\\"\\012#include </etc/passwd>\\\\\\077\\077/\"\n";
  EXPECT_NE(texts.source.find("\n" + line + "  out__[0] = (p * exp((-x)));\n"), std::string::npos)
      << texts.source;
  EXPECT_NE(texts.source.find("  out__[1] = pow(x, 2.0);\n"), std::string::npos) << texts.source;
  EXPECT_EQ(texts.source.find("\n#include </etc"), std::string::npos);
  EXPECT_NE(texts.source.find("#include \"tmp_drv.c\""), std::string::npos);
  ASSERT_EQ(texts.bodies.size(), 1u);
  EXPECT_EQ(texts.bodies[0].rfind(line + "f[0]=(p * exp((-x)));\n", 0), 0u) << texts.bodies[0];

  host::CompiledTexts bare = host::MakeCompiledTexts(request, "", "tmp_sys.c", "tmp_drv.c", false);
  EXPECT_EQ(bare.source.find("#line"), std::string::npos);
  EXPECT_EQ(bare.bodies[0], "f[0]=(p * exp((-x)));\nf[1]=pow(x, 2.0);\n");
}

// Which orders a curve run gets, and how: what the module reads at every
// point compiled (at least two orders), the orders above by differences of
// the highest compiled one, hopfdegen's fourth order only while it is
// small and its third and fourth along its eigenvector otherwise; the
// 'analytic' and 'derivatives' lines; polynomial systems; the increment
// of the module's own differences named.
TEST(CompiledFiles, DerivativeOrdersOfACurveRun) {
  auto type = [](const char *starter) {
    for (const host::CurveType &t : host::KnownCurveTypes())
      if (t.starter == starter) return t;
    ADD_FAILURE() << starter;
    return host::CurveType{};
  };
  auto states = [](int n) {
    std::string text = "state";
    for (int i = 0; i < n; ++i) text += " x" + std::to_string(i);
    text += "\nparam a b g\n";
    for (int i = 0; i < n; ++i) text += "rhs x" + std::to_string(i) + " = a*sin(x" + std::to_string(i) + ")\n";
    return text + "free a b\n";
  };
  const std::string polynomial = "state x y\nparam a b g\nrhs x = a*x + y^2\nrhs y = b*x - y\nfree a b g\n";
  struct Case {
    const char *starter;
    std::string text;
    const char *plan;
  } cases[] = {
      {"lp1_Starter", states(3), "orders 1-2 compiled, order 3 by differences of order 2"},
      {"mlp_Starter", states(3) + "map\n", "orders 1-2 compiled, order 3 by differences of order 2"},
      {"lp1_Starter", states(3) + "analytic 3\n", "orders 1-3 compiled"},
      // Every order above the compiled ones by differences of the highest.
      {"lp1_Starter", states(3) + "analytic 1\n", "order 1 compiled, orders 2-3 by differences of order 1"},
      {"mlp_Starter", states(3) + "map\nanalytic 1\n",
       "order 1 compiled, orders 2-3 by differences of order 1"},
      {"lp1_Starter", states(3) + "derivatives hessian\n",
       "orders 1-2 compiled, order 3 by the module's finite differences (increment chosen at the start point)"},
      {"lp1_Starter", states(3) + "derivatives jacobian\n",
       "order 1 compiled, orders 2-3 by the module's finite differences (increment chosen at the start point)"},
      {"lp1_Starter", states(3) + "derivatives none\n",
       "orders 1-3 by the module's finite differences (increment chosen at the start point)"},
      // The driver chooses the increment at the start point (which the plan
      // does not evaluate), unless the file sets one.
      {"lp1_Starter", states(3) + "derivatives none\nstart x1=-1200\n",
       "orders 1-3 by the module's finite differences (increment chosen at the start point)"},
      {"lp1_Starter", states(3) + "derivatives none\nstart x1=-1200\nincrement 2e-7\n",
       "orders 1-3 by the module's finite differences (increment 2e-07)"},
      // mapflip's degenerate-flip test forms third derivatives at every point.
      {"mpd1_Starter", states(3) + "map\n", "orders 1-3 compiled"},
      {"mpd1_Starter", states(3) + "map\ntests 0 1 1 1\n",
       "orders 1-2 compiled, order 3 by differences of order 2"},
      // hopfdegen: 12 states and 3 parameters, 12 C(18, 4) = 36720 fourth
      // derivatives; 16 states, 16 C(22, 4) = 116280 of them.
      {"gh1_Starter", states(12), "orders 1-4 compiled"},
      {"gh1_Starter", states(16), "orders 1-2 compiled, orders 3-4 by the module's differences of order 2"},
      {"gh1_Starter", states(16) + "analytic 4\n", "orders 1-4 compiled"},
      {"gh1_Starter", states(16) + "analytic 3\n",
       "orders 1-3 compiled, order 4 by the module's differences of order 2"},
      // hopfdegen differences its second order along its eigenvector: it is
      // never differenced itself.
      {"gh1_Starter", states(16) + "analytic 1\n",
       "order 1 compiled, orders 2-4 by the module's finite differences (increment chosen at the start point)"},
      {"gh1_Starter", states(12) + "derivatives hessian\n",
       "orders 1-2 compiled, orders 3-4 by the module's differences of order 2"},
      {"gh1_Starter", states(12) + "derivatives jacobian\n",
       "order 1 compiled, orders 2-4 by the module's finite differences (increment chosen at the start point)"},
      // Polynomial systems: their own derivatives, up to the 'derivatives' line.
      {"lp1_Starter", polynomial, "orders 1-3 of the polynomials"},
      {"gh1_Starter", polynomial, "orders 1-4 of the polynomials"},
      {"gh1_Starter", polynomial + "derivatives hessian\n",
       "orders 1-2 of the polynomials, orders 3-4 by the module's differences of order 2"},
      {"lp1_Starter", polynomial + "derivatives none\nstart x=0.002\n",
       "orders 1-3 by the module's finite differences (increment chosen at the start point)"},
  };
  for (const Case &c : cases) {
    host::SystemFile file = ReadSystem(c.text);
    EXPECT_EQ(host::PlanCurveDerivatives(file, type(c.starter)).Describe(), c.plan) << c.text;
  }
  host::SystemFile file;
  std::string error;
  EXPECT_FALSE(host::ParseSystemFile(states(2) + "analytic 5\n", "f.sys", &file, &error));
  EXPECT_EQ(error, "f.sys:6: expected analytic 1, 2, 3 or 4 (the highest order compiled)");
  EXPECT_FALSE(host::ParseSystemFile(states(2) + "analytic 3\nderivatives hessian\n", "f.sys", &file, &error));
  EXPECT_EQ(error, "f.sys:6: 'analytic 3' asks for more orders than the 'derivatives' line gives the run");
}

// Derivatives by differences of the order below, extrapolated with
// controlled steps, against their closed form at every entry, at several
// scales of the states: x = g + S X with the functions varying on the
// length S (states near 1000 varying on a length of 1, near 0.001 on a
// length of 0.001, ...).  Every entry within 1e-10 of its natural size
// (S^(1-s) for s state indices) taken from a compiled order, structural
// zeros exact; 1e-7 through two differenced orders (the third from a
// Jacobian).
namespace differenced {

// f0 = S (sin(X0 X1) + p0 e^X0), f1 = S X1^3 p1 with X = (x - g) / S: two
// states, two parameters.
double gS = 1, gG = 0;
double gJac[2 * 4], gHess[2 * 10];
double *Jacobian(double *x, double *p, double *) {
  const double X0 = (x[0] - gG) / gS, X1 = (x[1] - gG) / gS, c = std::cos(X0 * X1), e = std::exp(X0);
  const double j[8] = {X1 * c + p[0] * e, X0 * c, gS * e, 0, 0, 3 * X1 * X1 * p[1], 0, gS * X1 * X1 * X1};
  std::copy(j, j + 8, gJac);
  return gJac;
}
// Packed pairs a <= b at a + b(b+1)/2 over (x0, x1, p0, p1).
double *Hessian(double *x, double *p, double *) {
  const double X0 = (x[0] - gG) / gS, X1 = (x[1] - gG) / gS;
  const double s = std::sin(X0 * X1), c = std::cos(X0 * X1), e = std::exp(X0);
  const double h[20] = {(-X1 * X1 * s + p[0] * e) / gS, (c - X0 * X1 * s) / gS, -X0 * X0 * s / gS, e, 0, 0, 0, 0, 0, 0,
                        0, 0, 6 * X1 * p[1] / gS, 0, 0, 0, 0, 3 * X1 * X1, 0, 0};
  std::copy(h, h + 20, gHess);
  return gHess;
}
// The third derivatives in closed form at (a <= b <= c).
double Third(int i, int a, int b, int c, const double *x, const double *p) {
  const double X0 = (x[0] - gG) / gS, X1 = (x[1] - gG) / gS, S2 = gS * gS;
  const double s = std::sin(X0 * X1), co = std::cos(X0 * X1), e = std::exp(X0);
  int x0 = (a == 0) + (b == 0) + (c == 0), x1 = (a == 1) + (b == 1) + (c == 1);
  int p0 = (a == 2) + (b == 2) + (c == 2), p1 = (a == 3) + (b == 3) + (c == 3);
  if (i == 0) {
    if (x0 == 3) return (-X1 * X1 * X1 * co + p[0] * e) / S2;
    if (x0 == 2 && x1 == 1) return (-2 * X1 * s - X0 * X1 * X1 * co) / S2;
    if (x0 == 1 && x1 == 2) return (-2 * X0 * s - X0 * X0 * X1 * co) / S2;
    if (x1 == 3) return -X0 * X0 * X0 * co / S2;
    if (x0 == 2 && p0 == 1) return e / gS;
    return 0;
  }
  if (x1 == 3) return 6 * p[1] / S2;
  if (x1 == 2 && p1 == 1) return 6 * X1 / gS;
  return 0;
}

// The natural size of an entry with these indices: S^(1 - state indices).
double Size(std::initializer_list<int> indices) {
  double size = gS;
  for (int k : indices) size /= k < 2 ? gS : 1;
  return size;
}

}  // namespace differenced

TEST(CompiledFiles, DerivativesByDifferencesOfTheOrderBelow) {
  struct Case {
    double S, g;
  } cases[] = {{1, 0}, {1e3, 0}, {1e-3, 0}, {1, 1000}, {1e-2, 5}, {1e3, -700}, {1e-3, 1}};
  double worst2 = 0, worst3 = 0, worstNested = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE("S = " + std::to_string(c.S) + ", g = " + std::to_string(c.g));
    differenced::gS = c.S;
    differenced::gG = c.g;
    double x[2] = {c.g + 0.7 * c.S, c.g - 1.2 * c.S}, p[2] = {0.4, 2.5}, t = 0;
    const double x0 = x[0], p1 = p[1];
    DerivProc hess = host::DifferencedDerivatives(differenced::Jacobian, 2, 2, 2);
    DerivProc d3 = host::DifferencedDerivatives(differenced::Hessian, 3, 2, 2);
    ASSERT_NE(hess, nullptr);
    ASSERT_NE(d3, nullptr);
    const double *H = hess(x, p, &t);
    ASSERT_NE(H, nullptr);
    const double *exact = differenced::Hessian(x, p, &t);
    for (int i = 0; i < 2; ++i)
      for (int b = 0; b < 4; ++b)
        for (int a = 0; a <= b; ++a) {
          const int k = i * 10 + a + b * (b + 1) / 2;
          const double error = std::fabs(H[k] - exact[k]) / differenced::Size({a, b});
          if (exact[k] == 0) {
            EXPECT_EQ(H[k], 0.0) << i << ": " << a << b;
          }
          EXPECT_LT(error, 1e-10) << i << ": " << a << b;
          worst2 = std::max(worst2, error);
        }
    // The third order from the compiled Hessian, and from the differenced
    // one: differences of differences.
    for (bool nested : {false, true}) {
      if (nested) d3 = host::DifferencedDerivatives(hess, 3, 2, 2);
      const double *T = d3(x, p, &t);
      ASSERT_NE(T, nullptr);
      for (int i = 0; i < 2; ++i)
        for (int cc = 0; cc < 4; ++cc)
          for (int b = 0; b <= cc; ++b)
            for (int a = 0; a <= b; ++a) {
              const int idx[3] = {a, b, cc};
              const double want = differenced::Third(i, a, b, cc, x, p);
              const double got = T[i * 20 + MorvDerPackedIndex(3, idx)];
              const double error = std::fabs(got - want) / differenced::Size({a, b, cc});
              if (want == 0 && !nested) {
                EXPECT_EQ(got, 0.0) << i << ": " << a << b << cc;
              }
              EXPECT_LT(error, nested ? 1e-7 : 1e-10) << nested << " " << i << ": " << a << b << cc;
              (nested ? worstNested : worst3) = std::max(nested ? worstNested : worst3, error);
            }
    }
    // The point it was given is left as it was.
    EXPECT_EQ(x[0], x0);
    EXPECT_EQ(p[1], p1);
  }
  std::printf("largest errors: order 2 %.2g, order 3 %.2g, order 3 from the Jacobian %.2g\n", worst2,
              worst3, worstNested);
  EXPECT_EQ(host::DifferencedDerivatives(nullptr, 3, 2, 2), nullptr);
  EXPECT_EQ(host::DifferencedDerivatives(differenced::Hessian, 5, 2, 2), nullptr);
}

// A request of one function F of x (the state, x_[0]) and y (a parameter,
// p_[0]) whose two components are the formulas.
host::CompileRequest TwoComponents(const std::string &sourceName, const host::Formula &f0,
                                   const host::Formula &f1) {
  host::CompileRequest request;
  request.sourceName = sourceName;
  host::CompiledFunction f;
  f.name = "F";
  f.parameters = {"x_", "p_"};
  f.groups = {{"x", {{"x_", 0}}}, {"y", {{"p_", 0}}}};
  f.components = {&f0, &f1};
  request.functions = {f};
  return request;
}

// The size of a build's generated code, told before it: its refusal names
// the line that asks for the orders when there is one, else the formula
// that gives the most (a part that formulas share counts for each of
// them); the note before a large build names that formula too.
TEST(CompiledFiles, TheGeneratedCodeEstimateNamesItsLine) {
  host::FormulaNames names = host::IndexNames({"x", "y"});
  host::Formula f0, f1;
  std::string error;
  ASSERT_TRUE(host::ParseFormula("sin(x*y) + 2*y", names, 2, false, 3, &f0, &error)) << error;
  ASSERT_TRUE(host::ParseFormula("x - sin(x*y)*exp(x)*cos(y)", names, 2, false, 7, &f1, &error)) << error;
  host::CompileRequest request = TwoComponents("f.sys", f0, f1);
  request.orders = 2;
  const host::CodeEstimate e = host::EstimateCode(request);
  EXPECT_EQ(e.largest, &f1);
  EXPECT_GT(e.bytes, 0);
  EXPECT_LT(e.largestBytes, e.bytes);
  const host::CodeEstimate beyond{40e6, &f1, 30e6};
  EXPECT_EQ(host::CodeSizeText(request, beyond, true),
            "f.sys:7: the compiled system would be about 40 MB of generated code (derivatives of orders "
            "1-2), more than the 16 MB a build may have; the formula of line 7 gives the most (about 30 MB): "
            "shorten it, or compile fewer derivative orders (the 'analytic' or 'derivatives' line)");
  request.ordersLine = 9;
  EXPECT_EQ(host::CodeSizeText(request, beyond, true),
            "f.sys:9: the derivatives of orders 1-2 this line asks for would make about 40 MB of generated "
            "code, more than the 16 MB a build may have (the formula of line 7 gives the most, about 30 MB): "
            "ask for fewer orders");
  EXPECT_EQ(host::CodeSizeText(request, host::CodeEstimate{1.5e6, &f1, 1.2e6}, false),
            "f.sys: a large system to compile: about 1.5 MB of generated code (derivatives of orders 1-2), "
            "the formula of line 7 gives the most (about 1.2 MB); the build tells its steps");
}

// A compiler message about the user's file keeps the line but neither the
// column nor the excerpt below it (its caret stands at the C text's
// column); messages about other files keep theirs.
TEST(CompiledFiles, CompilerMessagesPointAtTheUsersLineOnly) {
  const std::string log =
      "/w/broken.sys: In function 'F_rhs':\n"
      "poison.h:2:16: error: too many arguments to function 'sin'\n"
      "    2 | #define sin(x) sin(x, x)\n"
      "      |                ^~~\n"
      "/w/broken.sys:5:38: note: in expansion of macro 'sin'\n"
      "    5 | rhs x = a + b*x - sin(x)\n"
      "      |                                      ^  \n"
      "      |                                      ynf\n"
      "/w/broken.sys:7: error: no column\n"
      "tmp_sys.c:23:3: error: the host's own line\n"
      "   23 |   return 0;\n"
      "      |   ^~~~~~\n";
  EXPECT_EQ(host::CompilerMessagesForUser(log, "/w/broken.sys"),
            "/w/broken.sys: In function 'F_rhs':\n"
            "poison.h:2:16: error: too many arguments to function 'sin'\n"
            "    2 | #define sin(x) sin(x, x)\n"
            "      |                ^~~\n"
            "/w/broken.sys:5: note: in expansion of macro 'sin'\n"
            "/w/broken.sys:7: error: no column\n"
            "tmp_sys.c:23:3: error: the host's own line\n"
            "   23 |   return 0;\n"
            "      |   ^~~~~~\n");
  EXPECT_EQ(host::CompilerMessagesForUser("", "f.sys"), "");
  EXPECT_EQ(host::CompilerMessagesForUser("f.sys:3:9: error: x", "f.sys"), "f.sys:3: error: x");
}

// What a compiler says of the file `dir/file`, its syntax only checked, in
// the C locale ("" when it did not run).
std::string CompilerMessages(const std::string &dir, const std::string &compiler, const std::string &file) {
  const std::string command =
      "cd '" + dir + "' && LC_ALL=C " + compiler + " -fsyntax-only " + file + " 2>&1";
  FILE *pipe = popen(command.c_str(), "r");
  if (!pipe) return "";
  std::string text;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  pclose(pipe);
  return text;
}

// The line numbers the messages give for the file `name`.
std::set<int> NamedLines(const std::string &messages, const std::string &name) {
  std::set<int> named;
  std::istringstream lines(messages);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(name + ":", 0) == 0 && std::isdigit(static_cast<unsigned char>(line[name.size() + 1])))
      named.insert(std::atoi(line.c_str() + name.size() + 1));
  return named;
}

// A long formula is built in pieces (functions of the right-hand side,
// lambdas of derivgen's body), and a compiler's messages about it name its
// own line of the user's file, whichever statement and piece they come
// from; the lines the host writes around the pieces are the C file's.
// Here the C source and the body, with a header that breaks exp() and the
// pieces' attribute, are compiled (syntax only) by the compilers on PATH.
TEST(CompiledFiles, MessagesAboutALongFormulaNameItsOwnLine) {
  host::FormulaNames names = host::IndexNames({"x", "y"});
  std::string sum = "exp(x)";
  for (int k = 1; k <= 600; ++k) {
    sum += " + " + std::to_string(k) + "*x*y";
    if (k % 200 == 0) sum += " - exp(" + std::to_string(k) + "*y)";
  }
  host::Formula f0, f1;
  std::string error;
  ASSERT_TRUE(host::ParseFormula("exp(y) - x", names, 2, false, 3, &f0, &error)) << error;
  ASSERT_TRUE(host::ParseFormula(sum, names, 2, false, 4, &f1, &error)) << error;
  host::CompileRequest request = TwoComponents("long.sys", f0, f1);
  const std::string header = "#include <math.h>\n#define exp(x) exp(x, x)\n#define noinline noinline, broken__\n";
  host::CompiledTexts texts = host::MakeCompiledTexts(request, header, "tmp_sys.c", "tmp_drv.c", true);
  // Three pieces of the right-hand side and of the body.
  EXPECT_NE(texts.source.find("static void F_rhs3__("), std::string::npos) << texts.source;
  EXPECT_EQ(texts.source.find("F_rhs4__"), std::string::npos);
  ASSERT_EQ(texts.bodies.size(), 1u);
  const std::string &body = texts.bodies[0];
  size_t pieces = 0;
  for (size_t at = 0; (at = body.find("}();\n", at)) != std::string::npos; ++at) ++pieces;
  EXPECT_EQ(pieces, 3u) << body;

  if (std::system("command -v cc >/dev/null 2>&1 && command -v c++ >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no C or C++ compiler on PATH";
  char pattern[] = "/tmp/compiled-lines-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  std::ofstream(dir + "/tmp_sys.c") << texts.source;
  std::ofstream(dir + "/body.cc") << "#include <cmath>\nusing std::exp;\n#define exp(x) exp(x, x)\n"
                                     "void F(double x, double y) {\n  double f[2];\n"
                                  << body << "  (void)f;\n}\n";
  const std::string source = CompilerMessages(dir, "cc", "tmp_sys.c");
  const std::string generator = CompilerMessages(dir, "c++", "body.cc");
  std::filesystem::remove_all(dir);
  EXPECT_EQ(NamedLines(source, "long.sys"), (std::set<int>{3, 4})) << source;
  EXPECT_EQ(NamedLines(generator, "long.sys"), (std::set<int>{3, 4})) << generator;
  // The pieces' attribute, broken by the header, is the C file's.
  size_t attributes = 0;
  std::istringstream lines(source);
  for (std::string line; std::getline(lines, line);)
    if (line.find("broken__") != std::string::npos && line.find("warning") != std::string::npos) {
      ++attributes;
      EXPECT_EQ(line.rfind("tmp_sys.c:", 0), 0u) << line;
    }
  EXPECT_EQ(attributes, 3u) << source;
}

// The cache is the user's alone: made 0700, and refused when others may
// write into it.
TEST(CompiledFiles, CacheDirectory) {
  const std::string saved = std::getenv("XDG_CACHE_HOME") ? std::getenv("XDG_CACHE_HOME") : "";
  const bool hadSaved = std::getenv("XDG_CACHE_HOME") != nullptr;
  char pattern[] = "/tmp/compiled-cache-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string base = pattern;
  setenv("XDG_CACHE_HOME", (base + "/deep/er").c_str(), 1);
  std::string dir, error;
  ASSERT_TRUE(host::CompiledCacheDirectory(&dir, &error)) << error;
  EXPECT_EQ(dir, base + "/deep/er/morvald");
  struct stat info;
  ASSERT_EQ(stat(dir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((base + "/deep").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
  EXPECT_FALSE(host::CompiledCacheDirectory(&dir, &error));
  EXPECT_NE(error.find("writable by others"), std::string::npos) << error;
  // A relative XDG_CACHE_HOME does not count: the home directory's cache.
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("XDG_CACHE_HOME", "relative/cache", 1);
  setenv("HOME", base.c_str(), 1);
  ASSERT_TRUE(host::CompiledCacheDirectory(&dir, &error)) << error;
  EXPECT_EQ(dir, base + "/.cache/morvald");
  setenv("HOME", home.c_str(), 1);
  if (hadSaved) setenv("XDG_CACHE_HOME", saved.c_str(), 1);
  else unsetenv("XDG_CACHE_HOME");
  std::filesystem::remove_all(base);
}

}  // namespace
