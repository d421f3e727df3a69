// The estimate of a build's generated code against the code itself.
// Systems of the families it was calibrated on (a ring, each formula of a
// few variables; a mean field and a product of all states, each formula of
// all of them; the generalized Hopf family; a long sum; every function,
// power and quotient of the formulas nested in itself) are built through a
// user installation of the product (installation.h) as the host builds a
// user's system, up to the compile of the derivative code: a stand-in for
// `cc` on PATH keeps
// what the build wrote (the system's source, derivgen's program, the
// derivative code and the external differentiator's files) and stops it
// there.  The estimate must bound what was written, within ten times.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "installation.h"
#include "run/compiledformats.h"
#include "services/support.h"
#include "toolkit.h"

namespace {

namespace fs = std::filesystem;
using compiledtest::Quote;

// --- the systems ---------------------------------------------------------------------

std::string States(int n) {
  std::string text = "state";
  for (int i = 0; i < n; ++i) text += " x" + std::to_string(i);
  return text + "\n";
}

std::string X(int i) { return "x" + std::to_string(i); }

// x_i' = a1 + a2 x_i - x_i e^-x_i + 0.1 (sin x_(i-1) - sin x_i).
std::string Ring(int n) {
  std::string text = States(n) + "param a1 a2\n";
  for (int i = 0; i < n; ++i)
    text += "rhs " + X(i) + " = a1 + a2*" + X(i) + " - " + X(i) + "*exp(-" + X(i) + ") + 0.1*(sin(" +
            X((i + n - 1) % n) + ") - sin(" + X(i) + "))\n";
  return text + "free a1 a2\n";
}

// The same with 0.1 sin(m - x_i), m the mean of the states.
std::string MeanField(int n) {
  std::string mean = "(x0";
  for (int j = 1; j < n; ++j) mean += " + " + X(j);
  mean += ")/" + std::to_string(n);
  std::string text = States(n) + "param a1 a2\n";
  for (int i = 0; i < n; ++i)
    text += "rhs " + X(i) + " = a1 + a2*" + X(i) + " - " + X(i) + "*exp(-" + X(i) + ") + 0.1*sin(" + mean +
            " - " + X(i) + ")\n";
  return text + "free a1 a2\n";
}

// x_i' = a - x_i + b x_0 x_1 ... x_(n-1): every entry its own value.
std::string Product(int n) {
  std::string product = "x0";
  for (int j = 1; j < n; ++j) product += "*" + X(j);
  std::string text = States(n) + "param a b\n";
  for (int i = 0; i < n; ++i) text += "rhs " + X(i) + " = a - " + X(i) + " + b*" + product + "\n";
  return text + "free a b\ncompile yes\n";
}

// A planar system with sines and n - 2 states driven by it, a mean field
// among themselves (hopfdegen's family of compiled_bench).
std::string Hopf(int n) {
  const int m = n - 2;
  std::string text = "state x y";
  for (int k = 0; k < m; ++k) text += " z" + std::to_string(k);
  text += "\nparam a b g\nrhs x = a*(x - g) - (1 + sin(g))*y + (x - g)^2 + b*sin(x - g)^3\n"
          "rhs y = (1 + sin(g))*(x - g) + a*y + (x - g)*y + y^2\n";
  std::string mean = "(z0";
  for (int k = 1; k < m; ++k) mean += " + z" + std::to_string(k);
  mean += ")/" + std::to_string(m);
  for (int k = 0; k < m; ++k) {
    const std::string z = "z" + std::to_string(k);
    text += "rhs " + z + " = -" + z + " + 0.1*sin(" + mean + " - " + z + ") + " + std::to_string(1 + k % 3) +
            "*(x - g)*y\n";
  }
  return text + "free a b g\n";
}

// x' = a x + y + y + ... (terms of y), y' = b x - y.
std::string LongSum(int terms) {
  std::string text = "state x y\nparam a b c\nrhs x = a*x";
  for (int k = 0; k < terms; ++k) text += " + y";
  return text + "\nrhs y = b*x - y\nfree a b c\ncompile yes\n";
}

// One level of a nested formula: `level` with "@x" replaced by a state
// and "@u" by the level inside it.
std::string Level(const std::string &level, const std::string &x, const std::string &inner) {
  std::string text;
  for (size_t k = 0; k < level.size(); ++k) {
    if (level.compare(k, 2, "@x") == 0 || level.compare(k, 2, "@u") == 0) {
      text += level[k + 1] == 'x' ? x : inner;
      ++k;
    } else {
      text += level[k];
    }
  }
  return text;
}

// x_i' = a + b x_i + L(x_i, L(x_(i+1), ... L(x_(i+depth-1), x_(i+depth)))),
// states taken in turn: every level but the innermost takes a formula of
// up to all n states, not a linear one.
std::string Nested(int n, int depth, const std::string &level) {
  std::string text = States(n) + "param a b\n";
  for (int i = 0; i < n; ++i) {
    std::string f = X((i + depth) % n);
    for (int k = depth - 1; k >= 0; --k) f = Level(level, X((i + k) % n), f);
    text += "rhs " + X(i) + " = a + b*" + X(i) + " + " + f + "\n";
  }
  return text + "free a b\ncompile yes\n";
}

// The request a build of the file for the curve type is made of.
host::CompileRequest RequestOf(const host::SystemFile &file, const host::CurveType &type) {
  host::CompileRequest request;
  request.sourceName = file.name;
  request.orders = host::PlanCurveDerivatives(file, type).built;
  host::CompiledFunction f;
  f.name = "F";
  f.parameters = {"x_", "p_", "t_"};
  host::VariableGroup x{"x", {}}, p{"p", {}};
  for (int i = 0; i < file.system->nphase(); ++i) x.elements.push_back({"x_", static_cast<size_t>(i)});
  for (int i = 0; i < file.system->npar(); ++i) p.elements.push_back({"p_", static_cast<size_t>(i)});
  f.groups = {x, p};
  for (const host::Formula &formula : file.rhs) f.components.push_back(&formula);
  request.functions = {f};
  return request;
}

// --- the build, stopped before the derivative code is compiled ------------------------

class GeneratedCode : public testing::Test {
 protected:
  // The installation, and a directory of this program's own for the
  // stand-in, the cache and what the builds wrote.
  static void SetUpTestSuite() {
    compiledtest::SetUpInstallation();
    if (!compiledtest::TheInstallation().ready) {
      problem_ = compiledtest::TheInstallation().problem;
      return;
    }
    char pattern[] = "/tmp/compiled-estimate-XXXXXX";
    if (!mkdtemp(pattern)) return;
    base_ = pattern;
    const std::string bin = base_ + "/bin";
    fs::create_directories(bin);
    compiledtest::Result found = compiledtest::Shell(base_, "command -v cc");
    std::string cc = found.out;
    while (!cc.empty() && cc.back() == '\n') cc.pop_back();
    if (found.status != 0 || cc.empty()) {
      problem_ = "no cc on PATH";
      return;
    }
    // Once the derivative code exists, the compile of the system with it
    // keeps the build's texts and fails.
    std::ofstream(bin + "/cc") << "#!/bin/sh\ncase \" $* \" in *\" -c \"*)\n  if [ -r tmp_drv.c ]; then\n"
                                  "    cp -p *.c *.cc *.h *.mi *.mo \"$MORV_TEST_KEEP\" 2>/dev/null; exit 1\n"
                                  "  fi ;;\nesac\nexec "
                               << Quote(cc) << " \"$@\"\n";
    fs::permissions(bin + "/cc", fs::perms::owner_all);
    host::InstallSupportServices();
  }

  static void TearDownTestSuite() {
    std::error_code ignored;
    if (!base_.empty()) fs::remove_all(base_, ignored);
    compiledtest::TearDownInstallation();
  }

  void SetUp() override {
    ASSERT_TRUE(problem_.empty()) << problem_;
    ASSERT_FALSE(base_.empty()) << "no temporary directory";
    saved_ = fs::current_path();
    savedPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    fs::current_path(compiledtest::TheInstallation().work);
    hostsupport::ForgetSettings();
    setenv("PATH", (base_ + "/bin:" + savedPath_).c_str(), 1);
    setenv("XDG_CACHE_HOME", (base_ + "/cache").c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", savedPath_.c_str(), 1);
    fs::current_path(saved_);
    hostsupport::ForgetSettings();
  }

  // Builds the system of `text` for the curve module of `starter` up to the
  // compile of its derivative code; the bytes the build wrote, and the
  // estimate of them.
  void Measure(const std::string &text, const char *starter, double *written, double *estimate) {
    const host::CurveType *type = nullptr;
    for (const host::CurveType &t : host::KnownCurveTypes())
      if (t.starter == starter) type = &t;
    ASSERT_NE(type, nullptr) << starter;
    host::SystemFile file;
    std::string error;
    ASSERT_TRUE(host::ParseSystemFile(text, "measured.sys", &file, &error)) << error;
    const std::string kept = base_ + "/kept-" + std::to_string(++count_);
    fs::create_directories(kept);
    setenv("MORV_TEST_KEEP", kept.c_str(), 1);
    host::CompiledSystem system;
    host::SystemProcedures procedures;
    std::string note;
    EXPECT_FALSE(host::CompileCurveSystem(file, *type, &system, &procedures, &note, &error));
    *written = 0;
    for (const auto &e : fs::directory_iterator(kept)) *written += static_cast<double>(e.file_size());
    ASSERT_TRUE(fs::exists(kept + "/tmp_drv.c")) << error;
    *estimate = host::EstimateCode(RequestOf(file, *type)).bytes;
  }

  // The estimate bounds what the build of `text` with 'analytic orders'
  // writes, within ten times.
  void ExpectBound(const std::string &name, const std::string &text, const char *starter, int orders) {
    SCOPED_TRACE(name + ", analytic " + std::to_string(orders));
    double written = 0, estimate = 0;
    ASSERT_NO_FATAL_FAILURE(Measure(text + "analytic " + std::to_string(orders) + "\n", starter, &written, &estimate));
    std::printf("%-48s analytic %d: %10.0f bytes written, %10.0f estimated\n", name.c_str(), orders, written,
                estimate);
    EXPECT_GE(estimate, written);
    EXPECT_LE(estimate, 10 * written);
  }

 private:
  static std::string base_, problem_;
  static int count_;
  fs::path saved_;
  std::string savedPath_;
};

std::string GeneratedCode::base_, GeneratedCode::problem_;
int GeneratedCode::count_ = 0;

TEST_F(GeneratedCode, TheEstimateBoundsWhatABuildWrites) {
  struct Case {
    const char *name;
    std::string text;
    const char *starter;
    int orders;
  } cases[] = {
      {"sparse: ring, n = 3", Ring(3), "lp1_Starter", 1},
      {"sparse: ring, n = 3", Ring(3), "lp1_Starter", 3},
      {"sparse: ring, n = 12", Ring(12), "lp1_Starter", 2},
      {"dense: mean field, n = 6", MeanField(6), "lp1_Starter", 3},
      {"dense: mean field, n = 15", MeanField(15), "lp1_Starter", 2},
      {"dense: product of all states, n = 8", Product(8), "lp1_Starter", 3},
      {"dense: product of all states, n = 14", Product(14), "lp1_Starter", 2},
      {"generalized Hopf, n = 6", Hopf(6), "gh1_Starter", 4},
      {"generalized Hopf, n = 12", Hopf(12), "gh1_Starter", 3},
      {"a sum of 3000 terms", LongSum(3000), "gh1_Starter", 2},
      {"powers 12 deep with variable exponents, n = 6", Nested(6, 12, "pow(@u, @x)"), "lp1_Starter", 3},
  };
  for (const Case &c : cases) ExpectBound(c.name, c.text, c.starter, c.orders);
}

// Every function the formulas allow, each nested in its own argument, and
// powers and quotients nested in either operand, with orders 1 to 4 (a
// case each, so that ctest runs them at once).
struct NestedCase {
  const char *name;
  const char *level;
};
const NestedCase kNestedCases[] = {
    {"sin", "sin(@x + 0.5*@u)"},
    {"cos", "cos(@x + 0.5*@u)"},
    {"tan", "tan(@x + 0.5*@u)"},
    {"asin", "asin(@x + 0.5*@u)"},
    {"acos", "acos(@x + 0.5*@u)"},
    {"atan", "atan(@x + 0.5*@u)"},
    {"exp", "exp(@x + 0.5*@u)"},
    {"log", "log(@x + 0.5*@u)"},
    {"sqrt", "sqrt(@x + 0.5*@u)"},
    {"sinh", "sinh(@x + 0.5*@u)"},
    {"cosh", "cosh(@x + 0.5*@u)"},
    {"tanh", "tanh(@x + 0.5*@u)"},
    {"fabs", "fabs(@x + 0.5*@u)"},
    {"PowerNestedInTheBase", "pow(@u, @x)"},
    {"PowerNestedInTheExponent", "@x^(@u)"},
    {"PowerByAConstant", "(@x + 0.5*@u)^2.5"},
    {"WholePower", "pow(@x + 0.5*@u, 3)"},
    {"PowerOfAConstant", "2^(@x + 0.5*@u)"},
    {"QuotientsNestedInTheDivisor", "@x/(@u)"},
    {"QuotientsNestedInTheDividend", "(@u)/@x"},
};

// The case as gtest (and the name of its test for ctest) shows it.
void PrintTo(const NestedCase &c, std::ostream *out) { *out << c.level; }

class NestedCode : public GeneratedCode, public testing::WithParamInterface<NestedCase> {};

TEST_P(NestedCode, TheEstimateBoundsWhatABuildWrites) {
  const std::string level = GetParam().level;
  for (int orders = 1; orders <= 4; ++orders)
    ExpectBound(level + ", 8 deep, n = 3", Nested(3, 8, level), orders == 4 ? "gh1_Starter" : "lp1_Starter", orders);
}

INSTANTIATE_TEST_SUITE_P(EveryFunction, NestedCode, testing::ValuesIn(kNestedCases),
                         [](const testing::TestParamInfo<NestedCase> &info) { return info.param.name; });

// Six states, each a power 120 deep with variable exponents: refused
// before its build; 12 deep (1.3 MB written) it is told before its build
// as a large one.
TEST(CodeEstimate, NestedPowersWithVariableExponents) {
  const host::CurveType *flowfold = nullptr;
  for (const host::CurveType &t : host::KnownCurveTypes())
    if (t.starter == "lp1_Starter") flowfold = &t;
  ASSERT_NE(flowfold, nullptr);
  struct Case {
    int depth;
    double above;
  } cases[] = {{120, host::kMaxCode}, {12, host::kLargeCode}};
  for (const Case &c : cases) {
    host::SystemFile file;
    std::string error;
    ASSERT_TRUE(host::ParseSystemFile(Nested(6, c.depth, "pow(@u, @x)") + "analytic 3\n", "powers.sys", &file, &error))
        << error;
    EXPECT_GT(host::EstimateCode(RequestOf(file, *flowfold)).bytes, c.above) << c.depth << " deep";
  }
}

}  // namespace
