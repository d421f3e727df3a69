// Compiled systems at every scale of their states.  Systems with
// elementary functions whose states are x = s0 + S X, the functions varying
// on the length S (S and s0 are parameters, so one compiled object serves
// every scale): S = 1, 1e3, 1e-3 (but for hopfdegen) and 1e-2, and states
// near 1000 varying on a length of 1 (s0 = 1000).  Each is padded with a stable ring and built
// through a user installation, with the derivative orders the driver
// builds by default and with 'analytic 1'; the special points and curves
// are checked against closed forms derived by hand below.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "derivarrays.h"
#include "formats/systemfile.h"
#include "installation.h"
#include "loader.h"
#include "run/compiledformats.h"
#include "run/fileproblems.h"
#include "run/generator.h"
#include "run/incrementchoice.h"
#include "services/modules.h"
#include "services/numerics.h"
#include "services/support.h"
#include "toolkit.h"

namespace {

namespace fs = std::filesystem;
using compiledtest::Installation;

// The installations, shared by all cases.
const compiledtest::Installation &gInstall = compiledtest::TheInstallation();

// Every case runs in the working directory of the user installation.
class CompiledScales : public compiledtest::InstalledTest {};

struct Scale {
  double S, s0;
};
const Scale kScales[] = {{1, 0}, {1e3, 0}, {1e-3, 0}, {1e-2, 0}, {1, 1000}};

std::string Number(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

std::string Name(const char *stem, int k) { return std::string(stem) + std::to_string(k); }

// The scaled variable of a state: ((x3 - s0)/S).
std::string Scaled(const std::string &state, const char *origin = "s0") {
  return "((" + state + " - " + origin + ")/S)";
}

std::string ScaleText(const Scale &s) {
  return "S=" + Number(s.S) + " s0=" + Number(s.s0);
}

struct Curve {
  host::SystemFile file;
  host::CompiledSystem system;
  host::SystemProcedures procedures;
  host::RunResult run;
};

// Compiles the system of the text for the module's curve type and
// continues its curve; fatal failures when either fails.
void Continue(const char *modulePath, const std::string &text, Curve *c, double newtonTol = 1e-10) {
  std::string error;
  ASSERT_TRUE(host::ParseSystemFile(text, "scaled.sys", &c->file, &error)) << error;
  ASSERT_TRUE(c->file.compiled);
  void *module = host::LockModuleAt(modulePath, &error);
  ASSERT_NE(module, nullptr) << error;
  const host::CurveType *type = host::FindCurveType(module);
  ASSERT_NE(type, nullptr);
  host::CurveExports exports;
  ASSERT_TRUE(host::BindCurve(module, *type, &exports, &error)) << error;
  std::string note;
  ASSERT_TRUE(host::CompileCurveSystem(c->file, *type, &c->system, &c->procedures, &note, &error)) << error;
  host::DerivativePlan plan;
  ASSERT_TRUE(host::ChooseCurveIncrement(&c->file, *type, &c->procedures, &plan, &error)) << error;
  host::Generator generator(*type, exports);
  host::ClearErrorMessages();
  c->file.settings.newtonTol = newtonTol;
  std::optional<host::SystemProcedures> procedures = c->procedures;
  c->run = generator.Run(host::MakeProblem(c->file, procedures), c->file.settings);
  std::string messages;
  for (const std::string &m : c->run.messages) messages += m + "\n";
  for (const std::string &m : host::ErrorMessages()) messages += m + "\n";
  ASSERT_EQ(c->run.status, host::RunResult::Finished) << messages;
}

// --- cusps of equilibria and of map fixed points --------------------------------------------
//
// States x1 .. xn, X_i = (x_i - s0)/S, parameters a1, a2, S, s0:
//   x1' = S (a1 + a2 X1 - X1 e^-X1 + sinh(Xn - X1)),
//   xi' = S phi_i(X(i-1) - Xi),  i = 2 .. n,  phi_i = tanh, sin, sinh in turn,
// a ring: x1 drives x2, ..., xn drives x1.  Equilibria have all X_i = X
// (every phi and the sinh vanish at 0), and with F(X) = -X e^-X the first
// equation is S (a1 + a2 X + F(X)) there.  In x the Jacobian is A = P - I +
// (a2 + F'(X)) e1 e1^T with P the cyclic shift (phi'(0) = sinh'(0) = 1,
// and d/dx = (1/S) d/dX against the factor S): A q = 0 with q = (1, ..., 1)
// / sqrt(n) exactly where a2 = -F'(X), the fold curve
//   X_i = X, a1 = X^2 e^-X, a2 = (1 - X) e^-X,
// and there A = P - I, whose other eigenvalues w^k - 1 (w^n = 1) have
// negative real parts.  The adjoint null vector is p = q (<p, q> = 1).
// Along q every argument X(i-1) - Xi is constant, so the second and third
// derivatives along q are those of F alone, in the first component:
// B(q, q) = F''(X) / (S n) e1 and C(q, q, q) = F'''(X) / (S^2 n^(3/2)) e1.
// The cusp lies where <p, B(q, q)> = 0: F''(X) = (2 - X) e^-X = 0, X = 2
// (a1 = 4 e^-2, a2 = -e^-2); there B(q, q) = 0, so h = 0 and
//   c = <p, C(q, q, q)> / 6 = F'''(2) / (6 S^2 n^2) = -e^-2 / (6 S^2 n^2).
// The map x -> x + f(x)/2 has the same fixed points and fold curve, its
// multipliers (1 + w^k)/2 lie inside the unit circle but for the fold's,
// its derivatives are half of f's and p, q are the same: its cusp
// coefficient is half, -e^-2 / (12 S^2 n^2).

std::string CuspText(int n, bool map) {
  std::string text = "state";
  for (int i = 1; i <= n; ++i) text += ' ' + Name("x", i);
  text += "\nparam a1 a2 S s0\n";
  const char *phi[] = {"tanh", "sin", "sinh"};
  for (int i = 1; i <= n; ++i) {
    const std::string x = Name("x", i), X = Scaled(x);
    const std::string f =
        i == 1 ? "S*(a1 + a2*" + X + " - " + X + "*exp(-" + X + ") + sinh(" + Scaled(Name("x", n)) + " - " + X + "))"
               : "S*" + std::string(phi[i % 3]) + "(" + Scaled(Name("x", i - 1)) + " - " + X + ")";
    text += "rhs " + x + " = " + (map ? x + " + 0.5*" + f : f) + "\n";
  }
  return text + "free a1 a2\n" + (map ? "map\n" : "");
}

// Started on the fold curve at X = 1.99, just before the cusp, with steps
// of a hundredth of the curve's length per unit of X there (S sqrt(n) in
// the states: the parameters stand still at the cusp).
std::string CuspStart(int n, const Scale &s) {
  const double X = 1.99, e = std::exp(-X);
  std::string text = "start";
  for (int i = 1; i <= n; ++i) text += ' ' + Name("x", i) + "=" + Number(s.s0 + s.S * X);
  const double step = 0.01 * s.S * std::sqrt(double(n));
  return text + " a1=" + Number(X * X * e) + " a2=" + Number((1 - X) * e) + " " + ScaleText(s) +
         "\nstep " + Number(step / 4) + "\nminstep " + Number(step * 1e-8) + "\nmaxstep " + Number(step) +
         "\npoints 20\n";
}

// c = <p, C(q, q, q)> / 6 from the third derivatives the run is given, at
// the closed-form cusp, with p = q = (1, ..., 1)/sqrt(n): the sum of every
// state entry of every component over n^2 (each sorted triple as often as
// its orderings).
double CuspFromThirdDerivatives(const host::SystemProcedures &procs, int n, const Scale &s) {
  std::vector<double> x(n, s.s0 + 2 * s.S), p = {4 * std::exp(-2.0), -std::exp(-2.0), s.S, s.s0};
  double t = 0;
  const double *D3 = procs.d3(x.data(), p.data(), &t);
  if (!D3) return NAN;
  const size_t block = MorvDerBlockLength(static_cast<size_t>(n) + 4, 3);
  double sum = 0;
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < n; ++c)
      for (int b = 0; b <= c; ++b)
        for (int a = 0; a <= b; ++a) {
          const int idx[3] = {a, b, c};
          const double orderings = (a == b && b == c) ? 1 : (a == b || b == c) ? 3 : 6;
          sum += orderings * D3[i * block + MorvDerPackedIndex(3, idx)];
        }
  return sum / (6.0 * n * n);
}

// A case each, so that ctest runs them at once.
struct CuspCase {
  const char *name;
  const char *module;
  bool map;
  int n;
  const char *analytic;  // "" or a line
  const char *derivatives;
  double tolerance;      // of the coefficient from the third derivatives
};
const CuspCase kCuspCases[] = {
    {"flowfold3", FLOWFOLD_MODULE, false, 3, "", "orders 1-2 compiled, order 3 by differences of order 2", 1e-8},
    {"flowfold20", FLOWFOLD_MODULE, false, 20, "", "orders 1-2 compiled, order 3 by differences of order 2", 1e-8},
    {"mapfold3", MAPFOLD_MODULE, true, 3, "", "orders 1-2 compiled, order 3 by differences of order 2", 1e-8},
    {"mapfold20", MAPFOLD_MODULE, true, 20, "", "orders 1-2 compiled, order 3 by differences of order 2", 1e-8},
    {"flowfold3Analytic1", FLOWFOLD_MODULE, false, 3, "analytic 1\n",
     "order 1 compiled, orders 2-3 by differences of order 1", 1e-5},
    {"mapfold20Analytic1", MAPFOLD_MODULE, true, 20, "analytic 1\n",
     "order 1 compiled, orders 2-3 by differences of order 1", 1e-5},
};

// The case as gtest (and the name of its test for ctest) shows it.
void PrintTo(const CuspCase &c, std::ostream *out) { *out << c.name; }

class CuspCoefficients : public CompiledScales, public testing::WithParamInterface<CuspCase> {};

TEST_P(CuspCoefficients, AtEveryScale) {
  const CuspCase &k = GetParam();
  double worst = 0, worstPrinted = 0;
  for (const Scale &s : kScales) {
    SCOPED_TRACE(std::string(k.map ? "mapfold" : "flowfold") + ", n = " + std::to_string(k.n) + ", " +
                 k.analytic + ScaleText(s));
    Curve c;
    ASSERT_NO_FATAL_FAILURE(Continue(k.module, CuspText(k.n, k.map) + CuspStart(k.n, s) + k.analytic, &c));
    EXPECT_EQ(c.procedures.derivatives, k.derivatives);
    const double expected = -std::exp(-2.0) / ((k.map ? 12 : 6) * s.S * s.S * k.n * k.n);
    // The fold curve.
    for (const auto &d : c.run.decoded) {
      const double X = (d[0] - s.s0) / s.S, e = std::exp(-X);
      for (int i = 1; i < k.n; ++i) EXPECT_NEAR((d[i] - s.s0) / s.S, X, 1e-8);
      EXPECT_NEAR(d[k.n], X * X * e, 1e-8);
      EXPECT_NEAR(d[k.n + 1], (1 - X) * e, 1e-8);
    }
    // The cusp where the module located it, with its coefficient as it
    // prints it (six digits).
    int cusps = 0;
    for (const auto &sp : c.run.specials) {
      if (sp.text.rfind("Cusp", 0) != 0) continue;
      ++cusps;
      EXPECT_NEAR((sp.point[0] - s.s0) / s.S, 2.0, 1e-6);
      ASSERT_EQ(sp.text.rfind("Cusp: c=", 0), 0u) << sp.text;
      const double printed = std::atof(sp.text.c_str() + 8);
      EXPECT_NEAR(printed / expected, 1.0, 1e-5) << sp.text << ", expected " << expected;
      worstPrinted = std::max(worstPrinted, std::fabs(printed / expected - 1));
    }
    EXPECT_EQ(cusps, 1);
    // The coefficient from the third derivatives the run is given.
    const double fromThird = CuspFromThirdDerivatives(c.procedures, k.n, s);
    EXPECT_NEAR(fromThird / expected, 1.0, k.tolerance) << fromThird << ", expected " << expected;
    worst = std::max(worst, std::fabs(fromThird / expected - 1));
    LibraryUnlockAll();
  }
  std::printf("%s n = %d %s: cusp coefficient off by %.2g (printed: %.2g)\n", k.map ? "mapfold" : "flowfold",
              k.n, k.analytic[0] ? "analytic 1" : "default orders", worst, worstPrinted);
}

INSTANTIATE_TEST_SUITE_P(CompiledScales, CuspCoefficients, testing::ValuesIn(kCuspCases),
                         [](const testing::TestParamInfo<CuspCase> &info) { return info.param.name; });

// --- generalized Hopf points -----------------------------------------------------------------
//
// States x, y, z1 .. zm (m = n - 2), parameters a, b, g, S, s0; X = (x -
// g)/S, Y = (y - s0)/S, Zk = (zk - s0)/S, G = (g - s0)/S:
//   x' = S (a X - (1 + sin G) Y + X^2 + b sin(X)^3),
//   y' = S ((1 + sin G) X + a Y + X Y + Y^2),
//   zk' = S (tanh(Z(k-1) - Zk) - Zk/2 + c_k X Y e^Zk),  Z0 = Zm (a ring),
// c_k = 1 + 0.2 sin k.  The equilibrium is X = Y = Z = 0.  In X, Y the
// first two equations are the planar system u' = a u - w v + u^2 + b sin(u)^3,
// v' = w u + a v + u v + v^2 (time unchanged: x' = S X'), w = 1 + sin G,
// and the ring enters neither of them; its Jacobian at the equilibrium is
// the cyclic shift minus 3/2 (eigenvalues w^k - 3/2), and its coupling c_k
// X Y has no first derivatives there, so A is block diagonal, q and p lie
// in (x, y) and the ring's second derivatives (the z parts of V1 and h20)
// meet no derivative of the first two equations by z in L.  The planar
// formula 16 l = f_uuu + f_uvv + g_uuv + g_vvv + (f_uv (f_uu + f_vv) -
// g_uv (g_uu + g_vv) - f_uu g_uu + f_vv g_vv)/w with sin(u)^3 = u^3 + ...
// gives 16 l = 6b - 2/w, so the first Lyapunov coefficient vanishes on
//   a = 0, b = 1 / (3 (1 + sin G)),  x = g, y = s0, z = s0,
// the generalized Hopf curve.
//
// The rows of the defining system scale differently with S: f with 1, the
// Lyapunov numerator with 1/S^2 and its derivatives by the state up to
// 1/S^3.  So the residual tolerance is 1e-10 / S^2 for S > 1 (1e-10 leaves b
// to about 1e-10 S^2 / 1.5), and S = 1e-3 is not run: there the start's
// tangent search (LU with a pivot threshold relative to the largest entry,
// 1e9 times the smallest rows') finds no tangent, with the exact fourth
// derivatives too.

std::string HopfText(int n, const Scale &s, int points, const std::string &extra = "") {
  const int m = n - 2;
  std::string text = "state x y";
  for (int k = 1; k <= m; ++k) text += ' ' + Name("z", k);
  text += "\nparam a b g S s0\n";
  const std::string X = Scaled("x", "g"), Y = Scaled("y"), G = Scaled("g");
  text += "rhs x = S*(a*" + X + " - (1 + sin(" + G + "))*" + Y + " + " + X + "^2 + b*sin(" + X + ")^3)\n";
  text += "rhs y = S*((1 + sin(" + G + "))*" + X + " + a*" + Y + " + " + X + "*" + Y + " + " + Y + "^2)\n";
  for (int k = 1; k <= m; ++k) {
    const std::string Z = Scaled(Name("z", k)), before = Scaled(Name("z", k == 1 ? m : k - 1));
    text += "rhs " + Name("z", k) + " = S*(tanh(" + before + " - " + Z + ") - 0.5*" + Z + " + " +
            Number(1 + 0.2 * std::sin(double(k))) + "*" + X + "*" + Y + "*exp(" + Z + "))\n";
  }
  // The curve's length per unit of G: S in g, about 1/S in V1 and h20.
  const double step = 0.1 * (s.S + 1 / s.S);
  text += "start x=" + Number(s.s0) + " y=" + Number(s.s0);
  for (int k = 1; k <= m; ++k) text += ' ' + Name("z", k) + "=" + Number(s.s0);
  return text + " a=0 b=0.3 g=" + Number(s.s0) + " " + ScaleText(s) + "\nfree a b g\nstep " + Number(step / 2) +
         "\nmaxstep " + Number(step) + "\npoints " + std::to_string(points) + "\n" + extra;
}

// How far a decoded point lies from the closed form, relative: X, Y, Z
// and a of 0, b of 1 / (3 (1 + sin G)); *G its G.
double OffTheHopfCurve(const std::vector<double> &d, int n, const Scale &s, double *G) {
  const double a = d[n], b = d[n + 1], g = d[n + 2];
  *G = (g - s.s0) / s.S;
  double off = std::max({std::fabs(d[0] - g) / s.S, std::fabs(d[1] - s.s0) / s.S, std::fabs(a),
                         std::fabs(b * 3 * (1 + std::sin(*G)) - 1)});
  for (int i = 2; i < n; ++i) off = std::max(off, std::fabs(d[i] - s.s0) / s.S);
  return off;
}

// A case each, so that ctest runs them at once.
struct HopfCase {
  int n, points;
  double sweep;  // of G at least
};
const HopfCase kHopfCases[] = {{20, 20, 1.0}, {50, 8, 0.15}};

void PrintTo(const HopfCase &c, std::ostream *out) { *out << "n = " << c.n; }

class GeneralizedHopfCurves : public CompiledScales, public testing::WithParamInterface<HopfCase> {};

TEST_P(GeneralizedHopfCurves, AtEveryScale) {
  const HopfCase &k = GetParam();
  double worst = 0, sweep = INFINITY;
  for (const Scale &s : kScales) {
    if (s.S < 1e-2) continue;  // see HopfText
    SCOPED_TRACE("n = " + std::to_string(k.n) + ", " + ScaleText(s));
    Curve c;
    ASSERT_NO_FATAL_FAILURE(Continue(HOPFDEGEN_MODULE, HopfText(k.n, s, k.points), &c, 1e-10 / std::max(1.0, s.S * s.S)));
    EXPECT_EQ(c.procedures.derivatives, "orders 1-2 compiled, orders 3-4 by the module's differences of order 2");
    ASSERT_EQ(c.run.decoded.size(), static_cast<size_t>(k.points));
    double gMin = INFINITY, gMax = -INFINITY;
    for (const auto &d : c.run.decoded) {
      double G = 0;
      const double off = OffTheHopfCurve(d, k.n, s, &G);
      EXPECT_LT(off, 1e-8) << "G = " << G << ", b = " << d[k.n + 1];
      worst = std::max(worst, off);
      gMin = std::min(gMin, G);
      gMax = std::max(gMax, G);
    }
    EXPECT_GT(gMax - gMin, k.sweep);
    sweep = std::min(sweep, gMax - gMin);
    LibraryUnlockAll();
  }
  std::printf("hopfdegen n = %d: generalized Hopf points off the closed form by %.2g (G swept over %.2g at least)\n",
              k.n, worst, sweep);
}

INSTANTIATE_TEST_SUITE_P(CompiledScales, GeneralizedHopfCurves, testing::ValuesIn(kHopfCases),
                         [](const testing::TestParamInfo<HopfCase> &info) { return "n" + std::to_string(info.param.n); });


// 'analytic 1' leaves hopfdegen's orders 2-4 to its own finite differences
// of the right-hand side, whose increment the driver chooses at the start
// point: within 1e-5 of the closed form, or refused with the best increment
// and its error where even that would be off by more than 1e-6 (states near
// 1000 varying on a length of 1: 1.7e-5 at 2e-5), or where the differences
// hopfdegen takes of its defining system from them would be noise (states
// scaled by 1e-2: its third differences would take 2e-11).
TEST_F(CompiledScales, HopfdegenWithItsOwnDifferencesRunsOrIsRefused) {
  for (const Scale &s : kScales) {
    if (s.S < 1e-2) continue;  // see HopfText
    SCOPED_TRACE(ScaleText(s));
    host::SystemFile file;
    std::string error;
    ASSERT_TRUE(host::ParseSystemFile(HopfText(20, s, 20, "analytic 1\n"), "scaled.sys", &file, &error)) << error;
    void *module = host::LockModuleAt(HOPFDEGEN_MODULE, &error);
    ASSERT_NE(module, nullptr) << error;
    const host::CurveType &type = *host::FindCurveType(module);
    host::CompiledSystem system;
    host::SystemProcedures procedures;
    std::string note;
    ASSERT_TRUE(host::CompileCurveSystem(file, type, &system, &procedures, &note, &error)) << error;
    host::DerivativePlan plan;
    if (!host::ChooseCurveIncrement(&file, type, &procedures, &plan, &error)) {
      EXPECT_EQ(error.rfind("scaled.sys:28: 'analytic 1' leaves orders 2-4 to the module's own finite differences, "
                            "which ",
                            0),
                0u)
          << error;
      EXPECT_NE(error.find("the best increment, "), std::string::npos) << error;
      std::printf("hopfdegen n = 20, analytic 1, %s: refused (%s)\n", ScaleText(s).c_str(), error.c_str());
      LibraryUnlockAll();
      continue;
    }
    LibraryUnlockAll();
    Curve c;
    // The residual tolerance of the Lyapunov numerator's 1/S^2: the
    // rounding of its differences, about 1e-7 of its size, stays below it.
    ASSERT_NO_FATAL_FAILURE(Continue(HOPFDEGEN_MODULE, HopfText(20, s, 20, "analytic 1\n"), &c, 1e-10 / (s.S * s.S)));
    EXPECT_EQ(c.procedures.derivatives.rfind("order 1 compiled, orders 2-4 by the module's finite differences "
                                             "(increment ",
                                             0),
              0u)
        << c.procedures.derivatives;
    double worst = 0;
    for (const auto &d : c.run.decoded) {
      double G = 0;
      const double off = OffTheHopfCurve(d, 20, s, &G);
      EXPECT_LT(off, 1e-5) << "G = " << G;
      worst = std::max(worst, off);
    }
    std::printf("hopfdegen n = 20, analytic 1, %s: %s; off the closed form by %.2g\n", ScaleText(s).c_str(),
                c.procedures.derivatives.c_str(), worst);
    LibraryUnlockAll();
  }
}

}  // namespace
