// The three file formats with formulas: which systems are compiled, what a
// file that forbids compiling refuses, the formulas evaluated by the host
// (user and test functions, start profiles, mass entries, delays), the C
// text a build writes, and the cache directory.  No compiler runs here.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "run/compiledcache.h"
#include "run/compiledsystem.h"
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
