// From installation to exact derivatives: a full installation in a copy of
// the product directory the build makes (the differentiation runtime
// compiled by it), a user installation, the derivative code generator loaded
// by its settings key and run on a small system, the compile script run as
// the host runs it, and the compiled system loaded by the host stand-in and
// its derivatives compared with their closed forms.
#include <dlfcn.h>

#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>

#include "autodifrec.h"
#include "loader.h"
#include "scenario.h"
#include "support.h"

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

// Keeps the texts the records point to (autodif edits some in place).
class Records {
 public:
  Records() {
    record_.derivFile = Keep("tmp_drv.c");
    record_.sourceFile = Keep("tmp_der.cc");
    record_.unused8 = Keep("");
    record_.funcList = Keep("F");
    record_.unused16 = Keep("");
    record_.gradVars = Keep(kGradients);
    record_.indepVars = Keep(kIndependents);
    record_.localFuncs = Keep("");
    record_.body = Keep(kBody);
    for (int h = 0; h < 3; ++h) {
      record_.texts[h][AUTODIF_T1] = Keep(Opening(h + 1));
      record_.texts[h][AUTODIF_T2] = Keep("");
      record_.texts[h][AUTODIF_T3] = Keep("");
      record_.texts[h][AUTODIF_T4] = Keep("}");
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
  std::vector<std::vector<char>> texts_;
  AutodifRecord record_{};
};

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
  Scenario work(false);
  RunResult user = work.Install({"--user", "--kernel", product.Dir()});
  ASSERT_EQ(user.status, 0) << user.output;
  ASSERT_EQ(user.output, "");

  // The host's part: derivgen loaded by its settings key writes the
  // generator program for orders 1 to 3.
  int generated = -1;
  work.Within([&] {
    host::InstallSupportServices();
    void *module = LibraryLock("AUTODIF");
    ASSERT_NE(module, nullptr);
    auto autodif = reinterpret_cast<AutodifProc>(LibraryFuncAddress(module, "autodif"));
    ASSERT_NE(autodif, nullptr);
    Records records;
    const unsigned char orders[5] = {2, 2, 2, 0, 0};
    generated = autodif(records.Data(), orders);
    LibraryUnlockAll();
  });
  ASSERT_EQ(generated, 0);
  ASSERT_TRUE(FileExists(work.Path("tmp_der.cc")));

  WriteFile(work.Path("tmp_sys.c"), kSystem);
  work.Store("Compiler", "SOURCE", "tmp_sys");
  work.Store("Compiler", "TARGET", "cubic");
  work.Store("Compiler", "DIFF", "y");
  std::string command = work.Setting("Compiler", "MAKERHS");
  RunResult run = work.Shell("PATH=/usr/bin:/bin " + command);
  ASSERT_EQ(run.status, 0) << run.output;
  std::string log = ReadFile(work.Path("ErrLog"));
  EXPECT_TRUE(log.empty()) << log.substr(0, 800);
  ASSERT_TRUE(FileExists(work.Path("tmp_drv.c"))) << ReadFile(work.Path("ErrLog1"));

  RunResult host = work.Shell(Quote(MORVHOST) + " load ./cubic.so");
  EXPECT_EQ(host.status, 0) << host.output;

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

}  // namespace
