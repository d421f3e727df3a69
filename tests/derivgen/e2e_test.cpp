// From the host's records to derivatives: autodif writes the generator
// program, which is compiled against the runtime object and run; the batch
// file runs a copying command in place of the external differentiator; the
// derivative file is compiled into a shared object, whose derivatives of
// orders 1 to 5 are compared entry by entry with nested dual numbers.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>

#include "run/derivtexts.h"
#include "formats/polysystem.h"
#include "support.h"

namespace {

using dgtest::Function;
using dgtest::System;

const std::map<std::string, std::string> kSettings = {
    {"Compiler.EXTDIFFB", "./CompDiff"},
    {"Compiler.EXTDIFF", "cp %s %s"},
};

double Tolerance(int order) { return order <= 3 ? 1e-12 : 1e-10; }

// --- a system with trigonometric, exponential and rational terms -----------

// One statement of well over 200 characters, without a blank.
const char kLongStatement[] =
    "f[1]=cos(x[1]+p[1])*x[0]+x[0]*x[1]*x[1]/(p[1]+x[0]*x[0]+2.5)+exp(-x[1])*sin(x[0]*p[1])"
    "-tan(0.3*x[0])*0.25+atan(x[1]-p[1])*x[0]-sqrt(1.5+x[0]*x[0]*x[1]*x[1])"
    "+log(2+x[1]*x[1])*p[1]*p[1]-1/(3+x[0]+x[1]*p[1]);";

template <typename T> void MainSystem(const T *v, T *out) {
  const T *x = v, *p = v + 2;
  T s = sin(x[0]), w0 = x[0] * x[1], w1 = 1.0 + x[0] * x[0];
  out[0] = s * x[1] + p[0] * exp(w0) - x[1] / w1;
  out[1] = cos(x[1] + p[1]) * x[0] + x[0] * x[1] * x[1] / (p[1] + x[0] * x[0] + 2.5) +
           exp(-x[1]) * sin(x[0] * p[1]) - tan(0.3 * x[0]) * 0.25 + atan(x[1] - p[1]) * x[0] -
           sqrt(1.5 + x[0] * x[0] * x[1] * x[1]) + log(2.0 + x[1] * x[1]) * p[1] * p[1] -
           1.0 / (3.0 + x[0] + x[1] * p[1]);
}

const char kOddLine[] = "/* 100% \"sure\" \\ done */";

System MainSystemRecords() {
  Function f;
  f.name = "F";
  f.indep = "x[2], p[2]";
  f.grad = "f[2]";
  f.body = std::string("double s, w[2];\nint k;\ns=sin(x[0]);\nw[0]=x[0]*x[1];\nw[1]=1+x[0]*x[0];\n") +
           "f[0]=s*x[1]+p[0]*exp(w[0])-x[1]/w[1];\nfor (k=0;k<2;k++) f[0]+=0*k;\n" + kLongStatement;
  f.texts = dgtest::PointerTexts("F", "const double *x, const double *p");
  for (auto &order : f.texts) order[1] = kOddLine;
  System s;
  s.functions = {f};
  return s;
}

// Variables (x0, x1, p0, p1) that a component does not depend on, and p0
// entering component 0 linearly: their entries are structural zeros.
bool StructuralZero(int component, const std::vector<int> &idx) {
  int p0 = 0;
  for (int i : idx) {
    if (component == 0 && i == 3) return true;
    if (component == 1 && i == 2) return true;
    p0 += i == 2;
  }
  return component == 0 && p0 >= 2;
}

// Every sorted index tuple of the order over n variables, in packed order.
std::vector<std::vector<int>> Tuples(int n, int order) {
  std::vector<std::vector<int>> all;
  std::vector<int> t(order, 0);
  while (true) {
    all.push_back(t);
    int r = 0;
    for (; r < order; ++r) {
      int limit = r + 1 < order ? t[r + 1] : n - 1;
      if (t[r] < limit) {
        ++t[r];
        for (int q = 0; q < r; ++q) t[q] = 0;
        break;
      }
    }
    if (r == order) return all;
  }
}

void CheckOrders(const dgtest::SharedObject &so, const std::string &name, const dgtest::Reference &ref,
                 const std::vector<double> &x, const std::vector<double> &p, int components,
                 const std::vector<int> &orders, std::vector<std::vector<bool>> *untouched = nullptr) {
  std::vector<double> point = x;
  point.insert(point.end(), p.begin(), p.end());
  for (int h : orders) {
    SCOPED_TRACE("order " + std::to_string(h));
    auto fn = reinterpret_cast<dgtest::DerivativeFn>(so.Find((name + "_d" + std::to_string(h)).c_str()));
    ASSERT_NE(fn, nullptr);
    std::vector<double> expected = dgtest::ReferenceDerivatives(ref, h, point, components);
    std::vector<bool> left;
    EXPECT_EQ(dgtest::CompareDerivatives(fn, x, p, expected, Tolerance(h), &left), "");
    if (untouched) untouched->push_back(left);
  }
}

TEST(EndToEnd, SystemOfAllOrdersAndFailingDifferentiator) {
  dgtest::WorkDir dir;
  dgtest::SetSettings(kSettings);
  System system = MainSystemRecords();
  ASSERT_EQ(dgtest::Generate(system, {2, 2, 2, 2, 2}), 0);
  ASSERT_EQ(dgtest::BuildAndRunGenerator(), "");
  ASSERT_EQ(dgtest::CompileSystem("tmp_drv.c", "tmp_sys.so"), "");
  {
    dgtest::SharedObject so("tmp_sys.so");
    ASSERT_TRUE(so.Loaded());
    std::vector<double> x = {0.7, -0.4}, p = {1.3, 0.6};
    std::vector<std::vector<bool>> untouched;
    CheckOrders(so, "F", DG_REFERENCE(MainSystem), x, p, 2, {1, 2, 3, 4, 5}, &untouched);
    ASSERT_EQ(untouched.size(), 5u);
    // Structural zeros are never assigned; every other entry is.
    int zeros = 0;
    for (int h = 1; h <= 5; ++h) {
      auto tuples = Tuples(4, h);
      for (int c = 0; c < 2; ++c)
        for (size_t i = 0; i < tuples.size(); ++i) {
          bool zero = StructuralZero(c, tuples[i]);
          zeros += zero;
          EXPECT_EQ(untouched[h - 1][c * tuples.size() + i], zero) << "order " << h << " component " << c
                                                                    << " entry " << i;
        }
    }
    EXPECT_GT(zeros, 100);
  }
  // A host line holding %, " and \ reaches the derivative file as it is.
  EXPECT_NE(dgtest::ReadFile("tmp_drv.c").find(std::string("\n") + kOddLine + "\n"), std::string::npos);

  // An external differentiator that fails, or writes its output halfway:
  // the system's compile stops and says why.
  struct Case {
    const char *command, *message;
  } cases[] = {
      {"false %s %s", "tmp1.mo"},
      // cut inside the first line: every output is longer than its last line, the mark
      {"head -c 20 %s >%s", "The external differentiator did not complete tmp1.mo"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.command);
    dgtest::SetSettings({{"Compiler.EXTDIFFB", "./CompDiff"}, {"Compiler.EXTDIFF", c.command}});
    ASSERT_EQ(dgtest::Generate(system, {2, 2, 2, 2, 2}), 0);
    std::string log;
    ASSERT_EQ(dgtest::Shell("./tmp_der", &log), 0) << log;
    dgtest::Shell("./CompDiff", &log);
    std::string messages = dgtest::CompileSystem("tmp_drv.c", "failed.so");
    EXPECT_NE(messages.find(c.message), std::string::npos) << messages;
    EXPECT_FALSE(std::filesystem::exists("failed.so"));
  }
}

// Orders 3 and 5 alone: correct code without the lower orders, in the
// host's form of derivative functions (static arrays returned as
// hessProc returns them).
TEST(EndToEnd, OrdersWithoutTheirLowerOrders) {
  dgtest::WorkDir dir;
  dgtest::SetSettings(kSettings);
  System system = MainSystemRecords();
  for (int h = 1; h <= 5; ++h) {
    auto texts = host::DerivativeTexts("F", h, 2, 4);
    for (int t = 0; t < 4; ++t) system.functions[0].texts[h - 1][t] = texts[t];
  }
  ASSERT_EQ(dgtest::Generate(system, {0, 0, 2, 0, 2}), 0);
  ASSERT_EQ(dgtest::BuildAndRunGenerator(), "");
  ASSERT_EQ(dgtest::CompileSystem("tmp_drv.c", "tmp_sys.so"), "");
  dgtest::SharedObject so("tmp_sys.so");
  ASSERT_TRUE(so.Loaded());
  EXPECT_EQ(so.Find("F_d1"), nullptr);
  EXPECT_EQ(so.Find("F_d4"), nullptr);
  std::vector<double> x = {-0.3, 0.9}, p = {0.4, -1.1}, point = {-0.3, 0.9, 0.4, -1.1};
  for (int h : {3, 5}) {
    SCOPED_TRACE("order " + std::to_string(h));
    using HostFn = double *(*)(double *, double *, double *);
    auto fn = reinterpret_cast<HostFn>(so.Find(("F_d" + std::to_string(h)).c_str()));
    ASSERT_NE(fn, nullptr);
    double t = 0;
    const double *got = fn(x.data(), p.data(), &t);
    std::vector<double> expected = dgtest::ReferenceDerivatives(DG_REFERENCE(MainSystem), h, point, 2);
    for (size_t i = 0; i < expected.size(); ++i) {
      if (expected[i] == 0)
        EXPECT_EQ(got[i], 0.0) << "entry " << i;
      else
        EXPECT_NEAR(got[i], expected[i], Tolerance(h) * std::max(std::fabs(expected[i]), 1.0)) << "entry " << i;
    }
  }
}

// A constant near the top of the double range gives derivative coefficients
// past it (3e308, 6e308): the code writes them as C's HUGE_VAL, never as the
// token "inf", and the entries are +inf, as the doubles of the formula are.
TEST(EndToEnd, CoefficientsPastTheDoubleRange) {
  dgtest::WorkDir dir;
  dgtest::SetSettings(kSettings);
  Function f;
  f.name = "F";
  f.indep = "x[2], p[2]";
  f.grad = "f[2]";
  f.body = "f[0]=1e308*x[0]*x[0]*x[0];\nf[1]=-1e308*x[0]*x[0]*x[0]+p[0];";
  for (int h = 1; h <= 3; ++h) {
    auto texts = host::DerivativeTexts("F", h, 2, 4);
    for (int k = 0; k < 4; ++k) f.texts[h - 1][k] = texts[k];
  }
  System s;
  s.functions = {f};
  ASSERT_EQ(dgtest::Generate(s, {2, 2, 2, 0, 0}), 0);
  ASSERT_EQ(dgtest::BuildAndRunGenerator(), "");
  const std::string code = dgtest::ReadFile("tmp_drv.c") + dgtest::ReadFile("tmp_fun.c");
  for (size_t at = code.find("inf"); at != std::string::npos; at = code.find("inf", at + 1)) {
    auto letter = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    EXPECT_FALSE((at == 0 || !letter(code[at - 1])) && (at + 3 >= code.size() || !letter(code[at + 3])))
        << code.substr(at > 40 ? at - 40 : 0, 80);
  }
  ASSERT_EQ(dgtest::CompileSystem("tmp_drv.c", "tmp_sys.so"), "");
  dgtest::SharedObject so("tmp_sys.so");
  ASSERT_TRUE(so.Loaded());
  using HostFn = double *(*)(double *, double *, double *);
  double x[2] = {0.5, 0.0}, p[2] = {0.25, 0.0}, t = 0;
  // Order 1: 3e308 x^2 and 1 by p; order 2: 6e308 x; order 3: 6e308 (four
  // variables: blocks of 4, 10 and 20 entries).
  const double *d1 = reinterpret_cast<HostFn>(so.Find("F_d1"))(x, p, &t);
  EXPECT_EQ(d1[0], INFINITY);
  EXPECT_EQ(d1[2], 0.0);
  EXPECT_EQ(d1[4], -INFINITY);
  EXPECT_EQ(d1[6], 1.0);
  const double *d2 = reinterpret_cast<HostFn>(so.Find("F_d2"))(x, p, &t);
  EXPECT_EQ(d2[0], INFINITY);
  EXPECT_EQ(d2[10], -INFINITY);
  const double *d3 = reinterpret_cast<HostFn>(so.Find("F_d3"))(x, p, &t);
  EXPECT_EQ(d3[0], INFINITY);
  EXPECT_EQ(d3[20], -INFINITY);
}

// --- agreement with what the curve modules read ------------------------------

// The generated derivative functions, in the host's form, give the very
// arrays that the host's polynomial system hands the curve modules through
// jacProc, hessProc, d3Proc and d4Proc: the same layout, entry for entry.
TEST(EndToEnd, DerivativesAgreeWithThePolynomialSystemOfTheHost) {
  const std::vector<std::string> rhs = {"p0*x0^2*x1 - x1^3 + p1*x0^4 - x0",
                                        "x0*x1*p0*p1 + x1^5 - 2*p0^2*x0 + x0^3*x1^2"};
  const char *body = "f[0]=p[0]*x[0]*x[0]*x[1]-x[1]*x[1]*x[1]+p[1]*x[0]*x[0]*x[0]*x[0]-x[0];\n"
                     "f[1]=x[0]*x[1]*p[0]*p[1]+pow(x[1],5)-2*p[0]*p[0]*x[0]+cube(x[0])*sqr(x[1]);";
  std::vector<host::Polynomial> polys(2);
  for (int i = 0; i < 2; ++i) {
    std::string error;
    ASSERT_TRUE(host::ParsePolynomial(rhs[i], {"x0", "x1", "p0", "p1"}, &polys[i], &error)) << error;
  }
  host::PolySystem poly({"x0", "x1"}, {"p0", "p1"}, polys);

  dgtest::WorkDir dir;
  dgtest::SetSettings(kSettings);
  Function f;
  f.name = "F";
  f.indep = "x[2] p[2]";
  f.grad = "f[2]";
  f.body = body;
  for (int h = 1; h <= 4; ++h) {
    auto texts = host::DerivativeTexts("F", h, 2, 4);
    for (int t = 0; t < 4; ++t) f.texts[h - 1][t] = texts[t];
  }
  System system;
  system.functions = {f};
  ASSERT_EQ(dgtest::Generate(system, {2, 2, 2, 2, 0}), 0);
  ASSERT_EQ(dgtest::BuildAndRunGenerator(), "");
  ASSERT_EQ(dgtest::CompileSystem("tmp_drv.c", "tmp_sys.so"), "");
  dgtest::SharedObject so("tmp_sys.so");
  ASSERT_TRUE(so.Loaded());

  StagenData record{};
  poly.Install(&record, host::Derivatives::All);
  const DerivProc hostProcs[4] = {record.jacProc, record.hessProc, record.d3Proc, record.d4Proc};
  const size_t lengths[4] = {2 * 4, 2 * 10, 2 * 20, 2 * 35};
  double t = 0;
  for (const auto &point : std::vector<std::array<double, 4>>{{0.7, -0.4, 1.3, 0.6}, {-1.1, 0.9, -0.2, 2.5}}) {
    double x[2] = {point[0], point[1]}, p[2] = {point[2], point[3]};
    for (int h = 1; h <= 4; ++h) {
      SCOPED_TRACE("order " + std::to_string(h));
      auto generated = reinterpret_cast<DerivProc>(so.Find(("F_d" + std::to_string(h)).c_str()));
      ASSERT_NE(generated, nullptr);
      std::vector<double> got(generated(x, p, &t), generated(x, p, &t) + lengths[h - 1]);
      const double *want = hostProcs[h - 1](x, p, &t);
      for (size_t i = 0; i < lengths[h - 1]; ++i)
        EXPECT_NEAR(got[i], want[i], 1e-12 * std::max(1.0, std::fabs(want[i]))) << "entry " << i;
    }
  }
  host::PolySystem::Uninstall();
}

// --- every function of the runtime ----------------------------------------

template <typename T> T Iff(bool c, const T &a, const T &b) { return c ? a : b; }

template <typename T> void Functions(const T *v, T *g) {
  const T *x = v;
  const T &p = v[2];
  T u = x[0] * x[1] + p, w = 1.0 + x[0] * x[0] + x[1] * p, s = 0.3 * x[0] - 0.2 * x[1];
  g[0] = sin(u);
  g[1] = cos(u);
  g[2] = tan(s);
  g[3] = exp(u);
  g[4] = log(w);
  g[5] = sqrt(w);
  g[6] = atan(u);
  g[7] = asin(s);
  g[8] = acos(s);
  g[9] = sinh(u);
  g[10] = cosh(u);
  g[11] = tanh(u);
  g[12] = fabs(s) * u;
  g[13] = pow(w, 2.5);
  g[14] = pow(w, x[1]);
  g[15] = pow(2.0, u);
  g[16] = u * u;
  g[17] = u * u * u;
  g[18] = Iff(dgtest::Value(x[0]) > dgtest::Value(x[1]), u * u, w);
  g[19] = pow(u, 3.0);
  g[20] = 1.0 / w;
  g[21] = pow(w, -2.0);
  g[22] = Iff(dgtest::Value(x[0]) < dgtest::Value(x[1]) && !(dgtest::Value(p) > 1), u * u * x[0], w);
  g[23] = 2.0 - u / 4.0 + (w - 1.0) * 3.0 - (-u);
}

TEST(EndToEnd, EveryFunctionToTheFifthOrder) {
  dgtest::WorkDir dir;
  dgtest::SetSettings(kSettings);
  Function g;
  g.name = "G";
  g.indep = "x[2] p";
  g.grad = "g[24]";
  g.body =
      "double u, w, s;\n"
      "u=x[0]*x[1]+p; w=1+x[0]*x[0]+x[1]*p; s=0.3*x[0]-0.2*x[1];\n"
      "g[0]=sin(u); g[1]=cos(u); g[2]=tan(s); g[3]=exp(u); g[4]=log(w); g[5]=sqrt(w);\n"
      "g[6]=atan(u); g[7]=asin(s); g[8]=acos(s); g[9]=sinh(u); g[10]=cosh(u); g[11]=tanh(u);\n"
      "g[12]=fabs(s)*u; g[13]=pow(w,2.5); g[14]=pow(w,x[1]); g[15]=pow(2.0,u); g[16]=sqr(u);\n"
      "g[17]=cube(u); g[18]=iff(x[0]>x[1],u*u,w); g[19]=pow(u,3); g[20]=1/w; g[21]=pow(w,-2);\n"
      "g[22]=iff(x[0]<x[1]&&!(p>1),u*u*x[0],w);\n"
      "g[23]=u; g[23]/=-4; g[23]+=2; g[23]-=(w-1)*-3; g[23]*=1; g[23]=g[23]-(-u);\n";
  g.texts = dgtest::PointerTexts("G", "const double *x, const double *p");
  for (auto &order : g.texts) order[1] = "  double p_ = p[0];\n#define p p_";
  for (auto &order : g.texts) order[2] = "#undef p";
  System s;
  s.functions = {g};
  ASSERT_EQ(dgtest::Generate(s, {2, 2, 2, 2, 2}), 0);
  ASSERT_EQ(dgtest::BuildAndRunGenerator(), "");
  ASSERT_EQ(dgtest::CompileSystem("tmp_drv.c", "tmp_sys.so"), "");
  dgtest::SharedObject so("tmp_sys.so");
  ASSERT_TRUE(so.Loaded());
  CheckOrders(so, "G", DG_REFERENCE(Functions), {0.5, 0.8}, {0.3}, 24, {1, 2, 3, 4, 5});
}

// --- local functions ---------------------------------------------------------

template <typename T> T Local3(const T &a, const T &b, const T &c) {
  T s = a * b * c;
  return exp(s) + sin(a + 2.0 * b + 3.0 * c) / (1.0 + b * b);
}

template <typename T> T Nested(const T &a, const T &b) { return Local3(a, b, a * b) * a + b; }

template <typename T> void WithLocals(const T *v, T *f) {
  const T *x = v, *p = v + 2;
  f[0] = Local3(x[0] * x[1], sin(x[0]) + p[0], x[1] * x[1] * p[1]);
  f[1] = (x[0] + p[1]) * (x[0] + p[1]) * Local3(p[0], x[1], x[0]) + Nested(x[0], p[1]);
}

template <typename T> void OneVariable(const T *v, T *h) {
  const T &y = v[0];
  h[0] = Local3(y, y, y) * Local3(y, 2.0 * y, y) * Local3(y, y, 3.0 * y) * Local3(2.0 * y, y, y) * y +
         Nested(y * y, y);
}

const char kLocals[] =
    "// helpers of the system\n"
    "#define SCALE 2.0\n"
    "double g(double a, double b,\n"
    "         double c) {\n"
    "  double s;\n"
    "  s = a*b*c; /* shared by both terms */\n"
    "  return exp(s) + sin(a + SCALE*b + 3*c)/(1 + b*b);\n"
    "}\n"
    "double averyveryveryverylongnameforalocalfunction(double aparameterwithaverylongnameindeed) {\n"
    "  return aparameterwithaverylongnameindeed*aparameterwithaverylongnameindeed;\n"
    "}\n"
    "static double UserDer2(double q) { if (q) { return q; } return 0; }\n"
    "double nested(double a, double b) {\n"
    "  return g(a, b, a*b)*a + b;\n"
    "}\n";

// A local function of three arguments that share independent variables, so
// every term of the third-order chain rule is used; a local function calling
// another, written once and called again from a later function that holds
// more local-function values; and a last function with fewer variables than
// the first.
TEST(EndToEnd, LocalFunctionsToTheThirdOrder) {
  dgtest::WorkDir dir;
  dgtest::SetSettings(kSettings);
  Function f;
  f.name = "F";
  f.indep = "x[2] p[2]";
  f.grad = "f[2]";
  f.body =
      "f[0]=g(x[0]*x[1], sin(x[0])+p[0], x[1]*x[1]*p[1]);\n"
      "f[1]=averyveryveryverylongnameforalocalfunction(x[0]+p[1])*g(p[0], x[1], x[0])+nested(x[0], p[1]);\n";
  f.texts = dgtest::PointerTexts("F", "const double *x, const double *p");
  Function h;
  h.name = "H";
  h.indep = "y";
  h.grad = "h";
  h.body = "double a;\na=g(y,y,y)*g(y,2*y,y)*g(y,y,3*y)*g(2*y,y,y);\nh=a*y+nested(y*y,y);";
  h.texts = dgtest::PointerTexts("H", "const double *yv, const double *p");
  for (auto &order : h.texts) order[1] = "  double y = yv[0];";
  System s;
  s.locals = kLocals;
  s.functions = {f, h};
  ASSERT_EQ(dgtest::Generate(s, {2, 2, 2, 0, 0}), 0);
  ASSERT_EQ(dgtest::BuildAndRunGenerator(), "");
  EXPECT_NE(dgtest::ReadFile("tmp_fun1.h").find("#define D1N_     4\n"), std::string::npos);
  ASSERT_EQ(dgtest::CompileSystem("tmp_drv.c", "tmp_sys.so"), "");
  dgtest::SharedObject so("tmp_sys.so");
  ASSERT_TRUE(so.Loaded());
  CheckOrders(so, "F", DG_REFERENCE(WithLocals), {0.6, -0.7}, {0.35, 0.45}, 2, {1, 2, 3});
  CheckOrders(so, "H", DG_REFERENCE(OneVariable), {0.45}, {}, 1, {1, 2, 3});
}

template <typename T> void LongWithLocal(const T *v, T *f) {
  const T *x = v, *p = v + 6;
  T s = 0.0;
  for (int j = 0; j < 6; ++j) s = s + x[j] * x[j] / 10.0;
  for (int i = 0; i < 3; ++i) f[i] = 1.0 / (1.0 + p[0] * p[0] + p[1] * p[1] * x[i] * x[i] + s);
  T t = Local3(s * x[0], x[1] + p[0], s);
  for (int i = 3; i < 6; ++i) f[i] = t * x[i] + 1.0 / (1.0 + p[1] * x[i] * x[i] + s);
}

// A local function called after code long enough to go into parts: its
// arguments come out of the parts, and values computed in parts before the
// call are used again after it.
TEST(EndToEnd, LocalFunctionCallAmongCodeInParts) {
  dgtest::WorkDir dir;
  dgtest::SetSettings(kSettings);
  Function f;
  f.name = "F";
  f.indep = "x[6] p[2]";
  f.grad = "f[6]";
  f.body =
      "double s, t;\nint i, j;\n"
      "s=0; for (j=0;j<6;j++) s=s+x[j]*x[j]/10;\n"
      "for (i=0;i<3;i++) f[i]=1/(1+p[0]*p[0]+p[1]*p[1]*x[i]*x[i]+s);\n"
      "t=g(s*x[0], x[1]+p[0], s);\n"
      "for (i=3;i<6;i++) f[i]=t*x[i]+1/(1+p[1]*x[i]*x[i]+s);\n";
  f.texts = dgtest::PointerTexts("F", "const double *x, const double *p");
  System s;
  s.locals = kLocals;
  s.functions = {f};
  ASSERT_EQ(dgtest::Generate(s, {2, 2, 2, 0, 0}), 0);
  ASSERT_EQ(dgtest::BuildAndRunGenerator(), "");
  EXPECT_NE(dgtest::ReadFile("tmp_fun.c").find("PART__ void"), std::string::npos);
  ASSERT_EQ(dgtest::CompileSystem("tmp_drv.c", "tmp_sys.so"), "");
  dgtest::SharedObject so("tmp_sys.so");
  ASSERT_TRUE(so.Loaded());
  CheckOrders(so, "F", DG_REFERENCE(LongWithLocal), {0.4, -0.25, 0.5, -0.15, 0.6, -0.05}, {0.7, -0.45}, 6,
              {1, 2, 3});
}

// With local functions an order needs its lower orders: the generator
// program does not build, and says why.
TEST(EndToEnd, LocalFunctionsWithoutLowerOrdersStopTheBuild) {
  dgtest::WorkDir dir;
  dgtest::SetSettings(kSettings);
  Function f;
  f.name = "F";
  f.indep = "x";
  f.grad = "f";
  f.body = "f=g(x,x,x);";
  System s;
  s.locals = kLocals;
  s.functions = {f};
  ASSERT_EQ(dgtest::Generate(s, {2, 0, 2, 0, 0}), 0);
  std::string messages = dgtest::BuildAndRunGenerator();
  EXPECT_NE(messages.find("Derivatives of order 3 need the derivatives of order 2"), std::string::npos)
      << messages;
}

// --- a sparse polynomial system -------------------------------------------------

template <typename T> void Lorenz96(const T *v, T *f) {
  const int n = 11;
  for (int i = 0; i < n; ++i)
    f[i] = (v[(i + 1) % n] - v[(i + n - 2) % n]) * v[(i + n - 1) % n] - v[i] + v[n];
}

// Lorenz-96 with N = 11: its derivatives of orders 3 to 5 are all
// structural zeros, so their code assigns nothing.
TEST(EndToEnd, SparseSystemWritesOnlyItsNonzeroEntries) {
  dgtest::WorkDir dir;
  dgtest::SetSettings(kSettings);
  Function f;
  f.name = "L";
  f.indep = "x[11] F";
  f.grad = "f[11]";
  f.body = "int i;\nfor (i=0;i<11;i++) f[i]=(x[(i+1)%11]-x[(i+9)%11])*x[(i+10)%11]-x[i]+F;";
  f.texts = dgtest::PointerTexts("L", "const double *x, const double *p");
  for (auto &order : f.texts) order[1] = "  double F = p[0];";
  System s;
  s.functions = {f};
  ASSERT_EQ(dgtest::Generate(s, {2, 2, 2, 2, 2}), 0);
  ASSERT_EQ(dgtest::BuildAndRunGenerator(), "");
  ASSERT_EQ(dgtest::CompileSystem("tmp_drv.c", "tmp_sys.so"), "");
  std::string code = dgtest::ReadFile("tmp_drv.c") + dgtest::ReadFile("tmp1.mo") + dgtest::ReadFile("tmp2.mo");
  for (const char *array : {"dout3__[", "dout4__[", "dout5__["}) EXPECT_EQ(code.find(array), std::string::npos);
  size_t assignments = 0;
  for (size_t at = code.find("dout2__["); at != std::string::npos; at = code.find("dout2__[", at + 1))
    ++assignments;
  EXPECT_EQ(assignments, 22u);  // two mixed products per component
  dgtest::SharedObject so("tmp_sys.so");
  ASSERT_TRUE(so.Loaded());
  std::vector<double> x = {0.1, 0.2, -0.3, 0.4, 0.5, -0.6, 0.7, 0.8, 0.9, -1.0, 1.1};
  CheckOrders(so, "L", DG_REFERENCE(Lorenz96), x, {8.0}, 11, {1, 2, 3, 4, 5});
}

// --- a dense system: code in parts of bounded length --------------------------

// Every entry of every order nonzero: 6 states, 2 parameters, indices mod 6.
template <typename T> void DenseRing(const T *v, T *f) {
  const T *x = v, *p = v + 6;
  T s = 0.0;
  for (int j = 0; j < 6; ++j) s = s + x[j] * x[j] / 10.0;
  for (int i = 0; i < 6; ++i)
    f[i] = p[0] * x[i] - x[i] * s + sin(p[1] * x[(i + 1) % 6] * x[(i + 2) % 6]) + exp(-x[i] * x[(i + 3) % 6]) +
           1.0 / (1.0 + p[0] * p[0] + p[1] * p[1] * x[i] * x[i] + s);
}

// The statements between a line that opens a function ("...{") and its
// closing "}" line, for every function whose first line starts with `head`.
std::vector<size_t> FunctionLengths(const std::string &code, const std::string &head) {
  std::vector<size_t> lengths;
  for (size_t at = code.find("\n" + head); at != std::string::npos; at = code.find("\n" + head, at + 1)) {
    size_t end = code.find("\n}\n", at);
    if (end == std::string::npos) break;
    size_t statements = 0;
    for (size_t line = code.find('\n', at + 1); line < end; line = code.find('\n', line + 1))
      statements += code.compare(line + 1, 2, "  ") == 0;
    lengths.push_back(statements);
  }
  return lengths;
}

// The derivative code of a dense system is cut into functions of at most
// 200 statements that the host function calls; values agree with nested
// duals at every order, and every entry is written.
TEST(EndToEnd, DenseSystemInBoundedParts) {
  dgtest::WorkDir dir;
  dgtest::SetSettings(kSettings);
  Function f;
  f.name = "R";
  f.indep = "x[6] p[2]";
  f.grad = "f[6]";
  f.body =
      "double s;\nint i, j;\n"
      "s=0; for (j=0;j<6;j++) s=s+x[j]*x[j]/10;\n"
      "for (i=0;i<6;i++) f[i]=p[0]*x[i]-x[i]*s+sin(p[1]*x[(i+1)%6]*x[(i+2)%6])"
      "+exp(-x[i]*x[(i+3)%6])+1/(1+p[0]*p[0]+p[1]*p[1]*x[i]*x[i]+s);\n";
  f.texts = dgtest::PointerTexts("R", "const double *x, const double *p");
  System s;
  s.functions = {f};
  ASSERT_EQ(dgtest::Generate(s, {2, 2, 2, 2, 0}), 0);
  ASSERT_EQ(dgtest::BuildAndRunGenerator(), "");
  std::string code = dgtest::ReadFile("tmp_drv.c") + dgtest::ReadFile("tmp_fun.c") + dgtest::ReadFile("tmp1.mo");
  std::vector<size_t> parts = FunctionLengths(code, "PART__ void part");
  EXPECT_GT(parts.size(), 10u);
  for (size_t length : parts) EXPECT_LE(length, 200u);
  // The host functions: their own code, then one call per part and a copy
  // per variable into the shared array.
  std::vector<size_t> hosts = FunctionLengths(code, "void R_d");
  ASSERT_EQ(hosts.size(), 4u);
  for (size_t length : hosts) EXPECT_LE(length, 200u + parts.size() + 8u);
  // Values used once are written into the statement that uses them: fewer
  // than three statements per entry (one operation per statement takes
  // about four here).
  size_t entries = 0, statements = 0;
  for (int h = 1; h <= 4; ++h) entries += 6 * MorvDerBlockLength(8, h);
  for (size_t line = code.find("\n  "); line != std::string::npos; line = code.find("\n  ", line + 1)) ++statements;
  EXPECT_LT(statements, 3 * entries);
  ASSERT_EQ(dgtest::CompileSystem("tmp_drv.c", "tmp_sys.so"), "");
  dgtest::SharedObject so("tmp_sys.so");
  ASSERT_TRUE(so.Loaded());
  std::vector<std::vector<bool>> untouched;
  CheckOrders(so, "R", DG_REFERENCE(DenseRing), {0.4, -0.25, 0.5, -0.15, 0.6, -0.05}, {0.7, -0.45}, 6,
              {1, 2, 3, 4}, &untouched);
  for (const auto &order : untouched) EXPECT_EQ(std::count(order.begin(), order.end(), true), 0);
}

// --- a mean field: values that many entries share --------------------------

// Every entry nonzero, most of each component's entries of orders 2 and 3
// one value: f_i = sin(m - x_i) + p x_i^2 with m the mean of the x.
template <typename T> void MeanField(const T *v, T *f) {
  const T *x = v, *p = v + 8;
  T m = 0.0;
  for (int j = 0; j < 8; ++j) m = m + x[j] / 8.0;
  for (int i = 0; i < 8; ++i) f[i] = sin(m - x[i]) + p[0] * x[i] * x[i];
}

// A value that many entries of a component hold is stored by a table of
// positions and one statement, constants alike; every entry still holds
// its derivative (and the structural zeros none).
TEST(EndToEnd, SharedValuesAreStoredByTables) {
  dgtest::WorkDir dir;
  dgtest::SetSettings(kSettings);
  Function f;
  f.name = "M";
  f.indep = "x[8] p";
  f.grad = "f[8]";
  f.body = "double m;\nint i, j;\nm=0; for (j=0;j<8;j++) m=m+x[j]/8;\n"
           "for (i=0;i<8;i++) f[i]=sin(m-x[i])+p*x[i]*x[i];\n";
  f.texts = dgtest::PointerTexts("M", "const double *x, const double *p");
  for (auto &order : f.texts) order[1] = "  double p_ = p[0];\n#define p p_";
  for (auto &order : f.texts) order[2] = "#undef p";
  System s;
  s.functions = {f};
  ASSERT_EQ(dgtest::Generate(s, {2, 2, 2, 0, 0}), 0);
  ASSERT_EQ(dgtest::BuildAndRunGenerator(), "");
  const std::string code = dgtest::ReadFile("tmp_drv.c") + dgtest::ReadFile("tmp_fun.c");
  size_t entries = 0;
  for (int h = 1; h <= 3; ++h) entries += 8 * MorvDerBlockLength(9, h);
  size_t assignments = 0, tables = 0;
  for (size_t at = code.find("]="); at != std::string::npos; at = code.find("]=", at + 1))
    assignments += code.compare(code.rfind('\n', at) + 1, 6, "  dout") == 0;
  for (size_t at = code.find("set_runs__(dout"); at != std::string::npos; at = code.find("set_runs__(dout", at + 1))
    ++tables;
  EXPECT_GE(tables, 8u * 2);     // orders 2 and 3: a value most entries of a component share
  EXPECT_LT(assignments, entries / 4) << assignments << " of " << entries;
  ASSERT_EQ(dgtest::CompileSystem("tmp_drv.c", "tmp_sys.so"), "");
  dgtest::SharedObject so("tmp_sys.so");
  ASSERT_TRUE(so.Loaded());
  CheckOrders(so, "M", DG_REFERENCE(MeanField), {0.4, -0.25, 0.5, -0.15, 0.6, -0.05, 0.3, 0.1}, {0.7}, 8,
              {1, 2, 3});
}

}  // namespace

namespace {

// A formula the runtime cannot serve ends the generator program with status
// 1 and an "#error" line in the derivative file, so the system never builds
// with derivatives missing.
TEST(EndToEnd, GeneratorErrorsReachTheDerivativeFile) {
  dgtest::WorkDir dir;
  dgtest::SetSettings(kSettings);
  Function f;
  f.name = "F";
  f.indep = "x";
  f.grad = "f[2]";
  f.body = "f[0]=x*x;\nf[2]=x;";
  f.texts = dgtest::PointerTexts("F", "const double *x, const double *p");
  System s;
  s.functions = {f};
  ASSERT_EQ(dgtest::Generate(s, {2, 0, 0, 0, 0}), 0);
  std::string messages = dgtest::BuildAndRunGenerator();
  EXPECT_NE(messages.find("the generator program failed"), std::string::npos) << messages;
  std::string code = dgtest::ReadFile("tmp_drv.c");
  EXPECT_NE(code.find("\n#error autodif: index 2 outside an array of 2\n"), std::string::npos) << code;
  EXPECT_NE(dgtest::CompileSystem("tmp_drv.c", "tmp_sys.so").find("index 2 outside"), std::string::npos);
}

}  // namespace
