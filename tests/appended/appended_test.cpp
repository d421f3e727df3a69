// Curves with one appended user function, continued through the loader and
// the generator as the host continues them, and a one-state fold curve
// through its cusp.  Every point is checked against the closed forms below.
//
// 1. Fold curve with an appended function (flowfold, free a1, a2, b):
//      x' = a1 + a2 x + b x y + x^3,  y' = -y + x^2,  user u = b - 1/2 - x.
//    Equilibrium: y = x^2.  Jacobian A = [[a2 + b y + 3x^2, b x], [2x, -1]],
//    det A = -(a2 + b x^2 + 3x^2) - 2 b x^2 = 0 gives a2 = -(3 + 3b) x^2, and
//    f1 = 0 gives a1 = -a2 x - (1 + b) x^3 = (2 + 2b) x^3; u = 0 gives
//    b = 1/2 + x.  So the curve is (x, x^2, (3 + 2x) x^3, -(9/2 + 3x) x^2,
//    1/2 + x).  Cusp where the fold's quadratic coefficient vanishes: at x = 0
//    A = [[0, 0], [0, -1]], q = p = (1, 0); B(q, q) = (f1_xx, f2_xx) = (0, 2),
//    r = (0, 2); A h + mu q = r, <p, h> = 0 gives h = (0, -2); <p, B(q, h)> =
//    f1_xy q1 h2 = -2b; <p, T(q, q, q)> = f1_xxx = 6; c = (6 + 6b) / 6 = 1 + b
//    = 1.5 at b = 1/2.
//
// 2. Generalized Hopf curve with an appended function (hopfdegen, free a, b,
//    g, d), with u = x - g, v = y - d, w = 1 + g:
//      x' = a u - w v + u^2 + b u^3,  y' = w u + a v + u v + v^2,
//      user s = d - g^2.
//    The equilibrium is (g, d) with eigenvalues a +- i w.  At a = 0 the first
//    Lyapunov coefficient of  u' = -w v + F,  v' = w u + G  is proportional to
//    F_uuu + F_uvv + G_uuv + G_vvv + (F_uv (F_uu + F_vv) - G_uv (G_uu + G_vv)
//    - F_uu G_uu + F_vv G_vv) / w  with F = u^2 + b u^3, G = u v + v^2:
//    6b + (0 - 1 * 2 - 0 + 0) / w = 6b - 2/w, zero at b = 1 / (3 (1 + g)).  So
//    the curve is (x, y) = (g, g^2), a = 0, b = 1 / (3 (1 + g)), d = g^2.
//
// 3. One-state fold curve x' = a1 + a2 x + 2 x^3 (free a1, a2): A = a2 + 6x^2
//    = 0, so a2 = -6 x^2, a1 = 4 x^3.  At the cusp x = 0 the 1x1 Jacobian is 0
//    (its adjoint null vector must be found, not a "full rank"), q p = 1,
//    B = 12 x q^2 = 0, h = 0, and c = <p, T(q, q, q)> / 6 = 12 / 6 = 2.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "run/fileproblems.h"
#include "run/generator.h"
#include "loader.h"
#include "services/modules.h"
#include "formats/systemfile.h"

namespace {

struct Loaded {
  void *module = nullptr;
  const host::CurveType *type = nullptr;
  host::CurveExports exports;
};

Loaded Load(const char *path) {
  Loaded l;
  std::string error;
  l.module = host::LockModuleAt(path, &error);
  EXPECT_NE(l.module, nullptr) << error;
  if (!l.module) return l;
  l.type = host::FindCurveType(l.module);
  EXPECT_NE(l.type, nullptr);
  if (l.type) {
    EXPECT_TRUE(host::BindCurve(l.module, *l.type, &l.exports, &error)) << error;
  }
  return l;
}

host::RunResult Continue(const Loaded &l, const std::string &text, host::Derivatives d) {
  host::SystemFile file;
  std::string error;
  EXPECT_TRUE(host::ParseSystemFile(text, "test.sys", &file, &error)) << error;
  file.derivatives = d;
  host::Generator generator(*l.type, l.exports);
  return generator.Run(host::MakeProblem(file), file.settings);
}

double CuspCoefficient(const std::string &text) {
  const std::string head = "Cusp: c=";
  EXPECT_EQ(text.rfind(head, 0), 0u) << text;
  return text.rfind(head, 0) == 0 ? std::atof(text.c_str() + head.size()) : NAN;
}

const char kFoldWithUser[] =
    "state x y\nparam a1 a2 b\n"
    "rhs x = a1 + a2*x + b*x*y + x^3\nrhs y = -y + x^2\n"
    "user u = b - 0.5 - x\n"
    "start x=0.4 y=0.16 a1=0.2432 a2=-0.912 b=0.9\n"  // on the curve at x = 0.4
    "free a1 a2 b\nstep 0.05\nmaxstep 0.1\npoints 20\ndirection backward\n";

TEST(AppendedUserFunction, FoldCurveFollowsItsClosedFormAndFindsTheCusp) {
  Loaded l = Load(FLOWFOLD_MODULE);
  ASSERT_NE(l.type, nullptr);
  for (host::Derivatives d : {host::Derivatives::All, host::Derivatives::None}) {
    bool analytic = d == host::Derivatives::All;
    SCOPED_TRACE(analytic ? "analytic derivatives" : "finite differences");
    host::RunResult run = Continue(l, kFoldWithUser, d);
    ASSERT_GE(run.points.size(), 10u);
    double tol = analytic ? 1e-8 : 1e-6;
    bool crossed = false;
    for (const auto &z : run.points) {
      // A point: x, y, then the free parameters a1, a2, b in order.
      ASSERT_EQ(z.size(), 5u);
      double x = z[0];
      crossed = crossed || x < 0;
      EXPECT_NEAR(z[1], x * x, tol) << "x=" << x;
      EXPECT_NEAR(z[2], (3 + 2 * x) * x * x * x, tol) << "x=" << x;
      EXPECT_NEAR(z[3], -(4.5 + 3 * x) * x * x, tol) << "x=" << x;
      EXPECT_NEAR(z[4], 0.5 + x, tol) << "x=" << x;
    }
    EXPECT_TRUE(crossed);
    ASSERT_EQ(run.specials.size(), 1u);
    const host::SpecialPoint &cusp = run.specials[0];
    EXPECT_EQ(cusp.test, 0);
    for (double v : {cusp.point[0], cusp.point[1], cusp.point[2], cusp.point[3]})
      EXPECT_NEAR(v, 0.0, 1e-6);
    EXPECT_NEAR(cusp.point[4], 0.5, 1e-6);
    EXPECT_NEAR(CuspCoefficient(cusp.text), 1.5, analytic ? 1e-9 : 1e-3) << cusp.text;
  }
  LibraryUnlock(l.module);
}

const char kHopfWithUser[] =
    "state x y\nparam a b g d\n"
    "rhs x = a*(x - g) - (1 + g)*(y - d) + (x - g)^2 + b*(x - g)^3\n"
    "rhs y = (1 + g)*(x - g) + a*(y - d) + (x - g)*(y - d) + (y - d)^2\n"
    "user s = d - g^2\n"
    "start x=0 y=0 a=0 b=0.3 g=0 d=0\n"
    "free a b g d\nstep 0.1\nmaxstep 0.2\npoints 12\n";

TEST(AppendedUserFunction, GeneralizedHopfCurveFollowsItsClosedForm) {
  Loaded l = Load(HOPFDEGEN_MODULE);
  ASSERT_NE(l.type, nullptr);
  for (host::Derivatives d : {host::Derivatives::All, host::Derivatives::None}) {
    bool analytic = d == host::Derivatives::All;
    SCOPED_TRACE(analytic ? "analytic derivatives" : "finite differences");
    std::string text = kHopfWithUser;
    if (!analytic) text += "increment 1e-4\n";
    host::RunResult run = Continue(l, text, d);
    ASSERT_GE(run.points.size(), 8u);
    double tol = analytic ? 1e-8 : 1e-5;
    double gMin = 0, gMax = 0;
    for (const auto &z : run.points) {
      // x, y, the free parameters a, b, g, d, then the curve's own unknowns.
      ASSERT_EQ(z.size(), 8u * 2 + 6 + 1);
      double g = z[4];
      gMin = std::min(gMin, g);
      gMax = std::max(gMax, g);
      EXPECT_NEAR(z[0], g, tol) << "g=" << g;
      EXPECT_NEAR(z[1], g * g, tol) << "g=" << g;
      EXPECT_NEAR(z[2], 0.0, tol) << "g=" << g;
      EXPECT_NEAR(z[3], 1 / (3 * (1 + g)), tol) << "g=" << g;
      EXPECT_NEAR(z[5], g * g, tol) << "g=" << g;
    }
    EXPECT_GT(gMax - gMin, 0.3);  // the curve moved along g
  }
  LibraryUnlock(l.module);
}

TEST(OneStateFoldCurve, ReachesItsCuspWithTheCoefficient) {
  Loaded l = Load(FLOWFOLD_MODULE);
  ASSERT_NE(l.type, nullptr);
  const char text[] =
      "state x\nparam a1 a2\nrhs x = a1 + a2*x + 2*x^3\n"
      "start x=0.5 a1=0.5 a2=-1.5\nfree a1 a2\nstep 0.05\nmaxstep 0.1\npoints 20\n"
      "direction backward\n";
  for (host::Derivatives d : {host::Derivatives::All, host::Derivatives::None}) {
    bool analytic = d == host::Derivatives::All;
    SCOPED_TRACE(analytic ? "analytic derivatives" : "finite differences");
    host::RunResult run = Continue(l, text, d);
    ASSERT_GE(run.points.size(), 10u);
    for (const auto &z : run.points) {
      double x = z[0];
      EXPECT_NEAR(z[1], 4 * x * x * x, 1e-7) << "x=" << x;
      EXPECT_NEAR(z[2], -6 * x * x, 1e-7) << "x=" << x;
    }
    ASSERT_EQ(run.specials.size(), 1u);
    const host::SpecialPoint &cusp = run.specials[0];
    EXPECT_EQ(cusp.text.find("(?)"), std::string::npos) << cusp.text;
    for (double v : cusp.point) EXPECT_NEAR(v, 0.0, 1e-6);
    EXPECT_NEAR(CuspCoefficient(cusp.text), 2.0, analytic ? 1e-9 : 1e-3) << cusp.text;
  }
  LibraryUnlock(l.module);
}

}  // namespace
