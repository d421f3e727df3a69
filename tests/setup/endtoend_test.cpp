// From installation to exact derivatives: a full installation in a copy of
// the product directory the build makes (the differentiation runtime
// compiled by it), a user installation, the derivative code generator loaded
// by its settings key and run on a small system, the compile script run as
// the host runs it, and the compiled system loaded by the host stand-in and
// its derivatives compared with their closed forms; then a fold curve of a
// compiled system continued by flowfold with the compiled derivatives and
// with finite differences, both against the closed-form cusp.
#include <dlfcn.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <list>
#include <gtest/gtest.h>

#include "autodifrec.h"
#include "services/core.h"
#include "run/derivtexts.h"
#include "run/generator.h"
#include "services/inter.h"
#include "loader.h"
#include "services/modules.h"
#include "formats/polysystem.h"
#include "scenario.h"
#include "services/support.h"

namespace {

// f0 = p x0^2 - x1, f1 = sin(x0) x1, in the variables (x0, x1, p).
const char kIndependents[] = "x[2] p";
const char kGradients[] = "f[2]";
const char kBody[] = "f[0]=p*x[0]*x[0]-x[1];\nf[1]=sin(x[0])*x[1];";

// The host's source of the system: the derivative file once the generator
// program has written it.
const char kSystem[] = R"(#include "mdc_sys.h"
double system_f0(const double *x, double p) { return p * sqr(x[0]) - x[1]; }
#if __has_include("tmp_drv.c")
#include "tmp_drv.c"
int has_derivatives(void) { return 1; }
#else
int has_derivatives(void) { return 0; }
#endif
)";

// The texts around the derivative code of order h.
std::string Opening(int h) {
  return "void F_d" + std::to_string(h) + "(const double *x, double p, double *dout" +
         std::to_string(h) + "__) {";
}

// The four texts around the derivative code of each order 1 to 3.
using OrderTexts = std::array<std::array<std::string, 4>, 3>;

// The texts of the first system: a function per order that fills the array
// it is handed.
OrderTexts FillingTexts() {
  OrderTexts texts;
  for (int h = 0; h < 3; ++h) texts[h] = {Opening(h + 1), "", "", "}"};
  return texts;
}

// The records of one function F for the generator (it edits some texts in
// place, so each is kept in a buffer of its own).
class Records {
 public:
  Records(const char *independents, const char *gradients, const char *body,
          const OrderTexts &texts) {
    record_.derivFile = Keep("tmp_drv.c");
    record_.sourceFile = Keep("tmp_der.cc");
    record_.unused8 = Keep("");
    record_.funcList = Keep("F");
    record_.unused16 = Keep("");
    record_.gradVars = Keep(gradients);
    record_.indepVars = Keep(independents);
    record_.localFuncs = Keep("");
    record_.body = Keep(body);
    for (int h = 0; h < 3; ++h) {
      record_.texts[h][AUTODIF_T1] = Keep(texts[h][0]);
      record_.texts[h][AUTODIF_T2] = Keep(texts[h][1]);
      record_.texts[h][AUTODIF_T3] = Keep(texts[h][2]);
      record_.texts[h][AUTODIF_T4] = Keep(texts[h][3]);
    }
    record_.higherTexts = nullptr;
  }
  AutodifRecord *Data() { return &record_; }

 private:
  char *Keep(const std::string &text) {
    texts_.emplace_back(text.begin(), text.end());
    texts_.back().push_back('\0');
    return texts_.back().data();
  }
  std::list<std::vector<char>> texts_;
  AutodifRecord record_{};
};

// A full installation in a copy of the product directory the build makes,
// and a user installation in the working directory.
void InstallBoth(const Scenario &product, const Scenario &work) {
  for (const auto &entry : std::filesystem::directory_iterator(PRODUCT_DIR)) {
    std::filesystem::copy(entry.path(), product.Path(entry.path().filename()));
  }
  for (const char *name : {"morvald", "classes.mdc", "shells.mdc", "autodif.cc", "autodif.h",
                           "derivarrays.h", "derivgen.so"}) {
    ASSERT_TRUE(FileExists(product.Path(name))) << "the product directory lacks " << name;
  }
  RunResult full = product.Install({"--full"}, 022, {"SHELL=/bin/sh"});
  ASSERT_EQ(full.status, 0) << full.output;
  ASSERT_EQ(full.output, "");
  ASSERT_TRUE(FileExists(product.Path("autodif.o")));
  RunResult user = work.Install({"--user", "--kernel", product.Dir()});
  ASSERT_EQ(user.status, 0) << user.output;
  ASSERT_EQ(user.output, "");
}

// The host's part: derivgen loaded by its settings key writes the generator
// program for orders 1 to 3.
void GenerateDerivativeProgram(const Scenario &work, Records &records) {
  int generated = -1;
  work.Within([&] {
    host::InstallSupportServices();
    void *module = LibraryLock("AUTODIF");
    ASSERT_NE(module, nullptr);
    auto autodif = reinterpret_cast<AutodifProc>(LibraryFuncAddress(module, "autodif"));
    ASSERT_NE(autodif, nullptr);
    const unsigned char orders[5] = {2, 2, 2, 0, 0};
    generated = autodif(records.Data(), orders);
    LibraryUnlockAll();
  });
  ASSERT_EQ(generated, 0);
  ASSERT_TRUE(FileExists(work.Path("tmp_der.cc")));
}

// The system's source written to tmp_sys.c and compiled with its derivatives
// by the compile command of the settings, as the host runs it.
void CompileWithDerivatives(const Scenario &work, const char *source, const char *target) {
  WriteFile(work.Path("tmp_sys.c"), source);
  work.Store("Compiler", "SOURCE", "tmp_sys");
  work.Store("Compiler", "TARGET", target);
  work.Store("Compiler", "DIFF", "y");
  std::string command = work.Setting("Compiler", "MAKERHS");
  RunResult run = work.Shell("PATH=/usr/bin:/bin " + command);
  ASSERT_EQ(run.status, 0) << run.output << ReadFile(work.Path("ErrLog")).substr(0, 800);
  std::string log = ReadFile(work.Path("ErrLog"));
  EXPECT_TRUE(log.empty()) << log.substr(0, 800);
  ASSERT_TRUE(FileExists(work.Path("tmp_drv.c"))) << ReadFile(work.Path("ErrLog1"));
  RunResult host = work.Shell(Quote(MORVHOST) + " load ./" + target + ".so");
  EXPECT_EQ(host.status, 0) << host.output;
}

// Packed position of sorted indices, counted independently of the code
// under test: i + j(j+1)/2 + k(k+1)(k+2)/6.
int Packed(int i, int j = -1, int k = -1) {
  int at = i;
  if (j >= 0) at += j * (j + 1) / 2;
  if (k >= 0) at += k * (k + 1) * (k + 2) / 6;
  return at;
}

void ExpectNear(double got, double want, const char *what, int at) {
  EXPECT_NEAR(got, want, 1e-14 * std::max(1.0, std::fabs(want))) << what << " entry " << at;
}

TEST(EndToEnd, CompiledSystemHasExactDerivatives) {
  Scenario product(false);
  Scenario work(false);
  ASSERT_NO_FATAL_FAILURE(InstallBoth(product, work));
  Records records(kIndependents, kGradients, kBody, FillingTexts());
  ASSERT_NO_FATAL_FAILURE(GenerateDerivativeProgram(work, records));
  ASSERT_NO_FATAL_FAILURE(CompileWithDerivatives(work, kSystem, "cubic"));

  void *system = dlopen(work.Path("cubic.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(system, nullptr) << dlerror();
  auto hasDerivatives = reinterpret_cast<int (*)()>(dlsym(system, "has_derivatives"));
  ASSERT_NE(hasDerivatives, nullptr);
  EXPECT_EQ(hasDerivatives(), 1);
  using Derivatives = void (*)(const double *, double, double *);
  auto d1 = reinterpret_cast<Derivatives>(dlsym(system, "F_d1"));
  auto d2 = reinterpret_cast<Derivatives>(dlsym(system, "F_d2"));
  auto d3 = reinterpret_cast<Derivatives>(dlsym(system, "F_d3"));
  ASSERT_TRUE(d1 && d2 && d3);

  const double x[2] = {0.7, -1.3};
  const double p = 2.5;
  const double s = std::sin(x[0]), c = std::cos(x[0]);
  // Order 1: three entries per component.
  double j[6] = {};
  d1(x, p, j);
  const double jWant[6] = {2 * p * x[0], -1, x[0] * x[0], c * x[1], s, 0};
  for (int i = 0; i < 6; ++i) ExpectNear(j[i], jWant[i], "Jacobian", i);
  // Order 2: six entries per component.
  double h[12] = {};
  d2(x, p, h);
  double hWant[12] = {};
  hWant[Packed(0, 0)] = 2 * p;
  hWant[Packed(0, 2)] = 2 * x[0];
  hWant[6 + Packed(0, 0)] = -s * x[1];
  hWant[6 + Packed(0, 1)] = c;
  for (int i = 0; i < 12; ++i) ExpectNear(h[i], hWant[i], "Hessian", i);
  // Order 3: ten entries per component.
  double t[20] = {};
  d3(x, p, t);
  double tWant[20] = {};
  tWant[Packed(0, 0, 2)] = 2;
  tWant[10 + Packed(0, 0, 0)] = -c * x[1];
  tWant[10 + Packed(0, 0, 1)] = -s;
  for (int i = 0; i < 20; ++i) ExpectNear(t[i], tWant[i], "third derivatives", i);
  dlclose(system);
}

// --- a fold curve with the compiled derivatives ------------------------------

// x' = a1 + a2 x + s x y + x^3, y' = -y + x^2 with s = 0.5, as a user writes
// it: the right-hand side in the system's source (which takes the derivative
// file once the generator program has written it), the same body for the
// derivative code generator in x[2] p[2] (p = (a1, a2)).  Its fold curve is
// (x, x^2, (2+2s) x^3, -(3+3s) x^2) with one cusp, at the origin; there A =
// diag(0, -1), q = p = e_x, B(q,q) = (0, 2), A h = -B(q,q) gives h = (0, 2),
// and c = (C(q,q,q) + 3 B(q,h))_x / 6 = (6 + 6s) / 6 = 1.5.
constexpr double kS = 0.5;
const char kCuspIndependents[] = "x[2] p[2]";
const char kCuspBody[] = "f[0]=p[0]+p[1]*x[0]+0.5*x[0]*x[1]+cube(x[0]);\nf[1]=-x[1]+sqr(x[0]);";
const char kCuspSystem[] = R"(#include "mdc_sys.h"
int cusp_rhs(double *x, double *p, double *t, double *f) {
  (void)t;
  f[0] = p[0] + p[1] * x[0] + 0.5 * x[0] * x[1] + cube(x[0]);
  f[1] = -x[1] + sqr(x[0]);
  return 0;
}
#if __has_include("tmp_drv.c")
#include "tmp_drv.c"
#endif
)";

std::vector<double> CuspCurvePoint(double x) {
  return {x, x * x, (2 + 2 * kS) * x * x * x, -(3 + 3 * kS) * x * x};
}

// The host's texts: F_d<h>(x, p, t) returns the packed array of order h, as
// jacProc, hessProc and d3Proc do.
OrderTexts HostTexts() {
  OrderTexts texts;
  for (int h = 0; h < 3; ++h) texts[h] = host::DerivativeTexts("F", h + 1, 2, 4);
  return texts;
}

// The compiled procedures, and how often the continuation called each.
struct Compiled {
  RhsProc rhs = nullptr;
  JacProc jac = nullptr;
  DerivProc hess = nullptr, d3 = nullptr;
  long rhsCalls = 0, jacCalls = 0, hessCalls = 0, d3Calls = 0;
};
Compiled gCompiled;

int CountedRhs(double *x, double *p, double *t, double *out) {
  ++gCompiled.rhsCalls;
  return gCompiled.rhs(x, p, t, out);
}
double *CountedJac(double *x, double *p, double *t) {
  ++gCompiled.jacCalls;
  return gCompiled.jac(x, p, t);
}
double *CountedHess(double *x, double *p, double *t) {
  ++gCompiled.hessCalls;
  return gCompiled.hess(x, p, t);
}
double *CountedD3(double *x, double *p, double *t) {
  ++gCompiled.d3Calls;
  return gCompiled.d3(x, p, t);
}

struct FoldRuns {
  std::vector<host::SpecialPoint> specials;  // of both directions
  std::vector<std::vector<double>> points;
  long rhsCalls = 0, jacCalls = 0, hessCalls = 0, d3Calls = 0;
};

// The fold curve from x = 0.5 in both directions, the record's procedures
// the compiled ones: with its derivatives (analytic) or the right-hand side
// alone (finite differences, Increment > 0).  The system the generator is
// given only names the variables: its right-hand sides are 0, so a run that
// reached them instead of the compiled procedures would fail.
FoldRuns ContinueFold(host::Generator &generator, bool analytic) {
  auto names = std::make_unique<host::PolySystem>(
      std::vector<std::string>{"x", "y"}, std::vector<std::string>{"a1", "a2"},
      std::vector<host::Polynomial>(2, host::Polynomial(4)));
  gCompiled.rhsCalls = gCompiled.jacCalls = gCompiled.hessCalls = gCompiled.d3Calls = 0;
  FoldRuns out;
  for (bool forward : {true, false}) {
    host::Problem problem;
    problem.system = names.get();
    problem.derivatives = host::Derivatives::None;
    std::vector<double> start = CuspCurvePoint(0.5);
    problem.x.assign(start.begin(), start.begin() + 2);
    problem.p.assign(start.begin() + 2, start.end());
    problem.freeParams = {0, 1};
    problem.adjustRecord = [analytic](StagenData *rec) {
      rec->rhsProc = CountedRhs;
      rec->jacProc = analytic ? CountedJac : nullptr;
      rec->hessProc = analytic ? CountedHess : nullptr;
      rec->d3Proc = analytic ? CountedD3 : nullptr;
      rec->d4Proc = nullptr;
    };
    host::GeneratorSettings settings;
    settings.step = 0.05;
    settings.maxStep = 0.1;
    settings.maxPoints = 30;
    settings.rankTol = 1e-6;
    settings.increment = 1e-6;
    settings.forward = forward;
    host::RunResult run = generator.Run(problem, settings);
    EXPECT_EQ(run.status, host::RunResult::Finished)
        << (run.messages.empty() ? "" : run.messages.back());
    EXPECT_EQ(run.points.size(), 30u);
    out.specials.insert(out.specials.end(), run.specials.begin(), run.specials.end());
    out.points.insert(out.points.end(), run.points.begin(), run.points.end());
  }
  out.rhsCalls = gCompiled.rhsCalls;
  out.jacCalls = gCompiled.jacCalls;
  out.hessCalls = gCompiled.hessCalls;
  out.d3Calls = gCompiled.d3Calls;
  return out;
}

TEST(EndToEnd, FoldCurveOfACompiledSystemFindsTheCuspWithItsDerivatives) {
  Scenario product(false);
  Scenario work(false);
  ASSERT_NO_FATAL_FAILURE(InstallBoth(product, work));
  Records records(kCuspIndependents, kGradients, kCuspBody, HostTexts());
  ASSERT_NO_FATAL_FAILURE(GenerateDerivativeProgram(work, records));
  ASSERT_NO_FATAL_FAILURE(CompileWithDerivatives(work, kCuspSystem, "cusp"));

  void *system = dlopen(work.Path("cusp.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(system, nullptr) << dlerror();
  gCompiled.rhs = reinterpret_cast<RhsProc>(dlsym(system, "cusp_rhs"));
  gCompiled.jac = reinterpret_cast<JacProc>(dlsym(system, "F_d1"));
  gCompiled.hess = reinterpret_cast<DerivProc>(dlsym(system, "F_d2"));
  gCompiled.d3 = reinterpret_cast<DerivProc>(dlsym(system, "F_d3"));
  ASSERT_TRUE(gCompiled.rhs && gCompiled.jac && gCompiled.hess && gCompiled.d3);

  std::string error;
  void *flowfold = host::LockModuleAt(FLOWFOLD_MODULE, &error);
  ASSERT_NE(flowfold, nullptr) << error;
  const host::CurveType *type = host::FindCurveType(flowfold);
  ASSERT_NE(type, nullptr);
  host::CurveExports exports;
  ASSERT_TRUE(host::BindCurve(flowfold, *type, &exports, &error)) << error;

  FoldRuns runs[2];
  for (bool analytic : {true, false}) {
    SCOPED_TRACE(analytic ? "compiled derivatives" : "finite differences");
    host::Generator generator(*type, exports);
    FoldRuns &r = runs[analytic ? 0 : 1];
    r = ContinueFold(generator, analytic);
    // Every point on the closed-form curve.
    for (const auto &z : r.points) {
      std::vector<double> exact = CuspCurvePoint(z[0]);
      for (size_t i = 0; i < exact.size(); ++i) EXPECT_NEAR(z[i], exact[i], 1e-8) << "at x=" << z[0];
    }
    // One cusp, at the origin, with c = 1 + s, and nothing else.
    ASSERT_EQ(r.specials.size(), 1u);
    const host::SpecialPoint &cusp = r.specials[0];
    EXPECT_EQ(cusp.test, 0);
    EXPECT_EQ(cusp.text, "Cusp: c=1.5");
    ASSERT_EQ(cusp.point.size(), 4u);
    for (double v : cusp.point) EXPECT_NEAR(v, 0.0, 1e-7);
    ASSERT_EQ(cusp.data.size(), 2u);
    EXPECT_NEAR(std::fabs(cusp.data[0]), 1.0, 1e-8);
    EXPECT_NEAR(cusp.data[1], 0.0, 1e-8);
    EXPECT_GT(r.rhsCalls, 0);
  }
  // The derivatives came from the compiled object, the third ones for the
  // cusp's coefficient included; the finite-difference runs had none.
  EXPECT_GT(runs[0].jacCalls, 0);
  EXPECT_GT(runs[0].hessCalls, 0);
  EXPECT_GT(runs[0].d3Calls, 0);
  EXPECT_EQ(runs[1].jacCalls + runs[1].hessCalls + runs[1].d3Calls, 0);
  EXPECT_LT(runs[0].rhsCalls, runs[1].rhsCalls);
  // The same special point both ways.
  const host::SpecialPoint &a = runs[0].specials[0], &f = runs[1].specials[0];
  EXPECT_EQ(a.text, f.text);
  for (size_t i = 0; i < a.point.size(); ++i) EXPECT_NEAR(a.point[i], f.point[i], 1e-7);
  for (size_t i = 0; i < a.data.size(); ++i) EXPECT_NEAR(a.data[i], f.data[i], 1e-7);
  LibraryUnlock(flowfold);
  dlclose(system);
}

}  // namespace
