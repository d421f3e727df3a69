// Compiled systems end to end: a full installation of a copy of the product
// directory and a user installation (setup-install), then systems with
// elementary functions built through them as the host builds a user's
// system and computed with the modules, each checked against its closed
// form; the compiled and the polynomial path of one polynomial system give
// the same curve; and the driver's cache, its compile failures and its
// refusals.  The installation and its cache of compiled systems are shared
// by the cases (installation.h), which ctest runs as processes of their
// own, at the same time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "installation.h"
#include "run/compiledformats.h"
#include "services/core.h"
#include "formats/orbitfile.h"
#include "run/generator.h"
#include "loader.h"
#include "services/modules.h"
#include "run/orbitgen.h"
#include "run/pderecord.h"
#include "services/support.h"
#include "toolkit.h"

namespace {

namespace fs = std::filesystem;

using compiledtest::Quote;
using compiledtest::ReadFile;
using compiledtest::Result;
using compiledtest::Shell;
using compiledtest::WriteFile;

// The installations, shared by all cases.
const compiledtest::Installation &gInstall = compiledtest::TheInstallation();

// Every case runs in the working directory of the user installation.
class CompiledSystems : public compiledtest::InstalledTest {};

std::string Example(const char *name) { return std::string(EXAMPLES_DIR) + "/" + name; }

struct Curve {
  host::RunResult run;
  host::SystemFile file;
  host::CompiledSystem system;
  std::optional<host::SystemProcedures> procedures;  // when compiled
};

// Continues the curve of a system file with the curve module, compiling
// the system when the file says so.
void ContinueCurve(const char *modulePath, const std::string &text, const std::string &name, Curve *c) {
  std::string error;
  ASSERT_TRUE(host::ParseSystemFile(text, name, &c->file, &error)) << error;
  void *module = host::LockModuleAt(modulePath, &error);
  ASSERT_NE(module, nullptr) << error;
  const host::CurveType *type = host::FindCurveType(module);
  ASSERT_NE(type, nullptr);
  host::CurveExports exports;
  ASSERT_TRUE(host::BindCurve(module, *type, &exports, &error)) << error;
  if (c->file.compiled) {
    std::string note;
    c->procedures.emplace();
    ASSERT_TRUE(host::CompileCurveSystem(c->file, *type, &c->system, &*c->procedures, &note, &error))
        << error;
    EXPECT_EQ(note, "");
  }
  host::Generator generator(*type, exports);
  c->run = generator.Run(host::MakeProblem(c->file, c->procedures), c->file.settings);
  ASSERT_EQ(c->run.status, host::RunResult::Finished)
      << (c->run.messages.empty() ? "" : c->run.messages.back());
}

// --- closed forms --------------------------------------------------------------------

// x' = a + b x - x e^-x: the fold curve (x, x^2 e^-x, (1 - x) e^-x) with its
// cusp at x = 2 and c = f_xxx / 6 = -e^-2 / 6.
TEST_F(CompiledSystems, FoldCurveWithAnExponential) {
  Curve c;
  ASSERT_NO_FATAL_FAILURE(ContinueCurve(FLOWFOLD_MODULE, ReadFile(Example("exp-fold.sys")), "exp-fold.sys", &c));
  ASSERT_TRUE(c.file.compiled);
  ASSERT_TRUE(c.procedures);
  const host::SystemProcedures &procs = *c.procedures;
  // flowfold reads derivatives to the third order, the first two at every
  // point: those are compiled, the third taken by differences of the second.
  EXPECT_TRUE(procs.jac && procs.hess && procs.d3);
  EXPECT_EQ(procs.d4, nullptr);
  EXPECT_EQ(c.system.orders, 2);
  EXPECT_EQ(procs.derivatives, "orders 1-2 compiled, order 3 by differences of order 2");
  ASSERT_EQ(c.run.points.size(), 40u);
  EXPECT_GT(c.run.points.back()[0], 4.5);
  for (const auto &z : c.run.points) {
    const double x = z[0], e = std::exp(-x);
    EXPECT_NEAR(z[1], x * x * e, 1e-9) << "x = " << x;
    EXPECT_NEAR(z[2], (1 - x) * e, 1e-9) << "x = " << x;
  }
  EXPECT_GT(c.run.rhsEvaluations, 0);
  ASSERT_EQ(c.run.specials.size(), 1u);
  const host::SpecialPoint &cusp = c.run.specials[0];
  EXPECT_NEAR(cusp.point[0], 2.0, 1e-8);
  EXPECT_NEAR(cusp.point[1], 4 * std::exp(-2.0), 1e-8);
  EXPECT_NEAR(cusp.point[2], -std::exp(-2.0), 1e-8);
  ASSERT_EQ(cusp.text.rfind("Cusp: c=", 0), 0u) << cusp.text;
  EXPECT_NEAR(std::atof(cusp.text.c_str() + 8), -std::exp(-2.0) / 6, 1e-6) << cusp.text;

  // With its third derivatives compiled ('analytic 3'): the same cusp.
  Curve exact;
  ASSERT_NO_FATAL_FAILURE(ContinueCurve(FLOWFOLD_MODULE, ReadFile(Example("exp-fold.sys")) + "analytic 3\n",
                                        "exp-fold.sys", &exact));
  EXPECT_EQ(exact.system.orders, 3);
  EXPECT_EQ(exact.procedures->derivatives, "orders 1-3 compiled");
  ASSERT_EQ(exact.run.specials.size(), 1u);
  EXPECT_EQ(exact.run.specials[0].text, cusp.text);
  EXPECT_NEAR(exact.run.specials[0].point[0], 2.0, 1e-8);
}

// Right-hand sides too long for one C function are built in pieces: the
// fold curve of exp-fold.sys with the 798 terms sin(k x) - sin((k-1) x),
// k = 2 .. 400, added to x's formula with sin(x) - sin(400 x) (the sum
// telescopes to zero only whole, and each sin(k x) of one term is
// computed once, the next term using it), and y' = x/800 + ... + x/800 -
// y, 800 equal terms, so that y = x on the curve only when every term is
// there once.  A piece left out, repeated or run out of its order breaks
// these.
TEST_F(CompiledSystems, ALongRightHandSideIsBuiltInPieces) {
  std::string telescoping, parts;
  for (int k = 2; k <= 400; ++k)
    telescoping += " + sin(" + std::to_string(k) + "*x) - sin(" + std::to_string(k - 1) + "*x)";
  telescoping += " + sin(1*x) - sin(400*x)";
  for (int k = 0; k < 800; ++k) parts += (k ? " + x/800" : "x/800");
  const std::string text = "state x y\nparam a b\nrhs x = a + b*x - x*exp(-x)" + telescoping + "\nrhs y = " +
                           parts + " - y\nstart x=1 y=1 a=0.36787944117144233 b=0\nfree a b\nstep 0.05\n"
                           "maxstep 0.1\npoints 40\ndirection forward\ncompile yes\n";
  Curve c;
  ASSERT_NO_FATAL_FAILURE(ContinueCurve(FLOWFOLD_MODULE, text, "long.sys", &c));
  ASSERT_EQ(c.run.points.size(), 40u);
  EXPECT_GT(c.run.points.back()[0], 3.0);  // past the cusp
  for (const auto &z : c.run.points) {
    const double x = z[0], e = std::exp(-x);
    EXPECT_NEAR(z[1], x, 1e-9) << "x = " << x;
    EXPECT_NEAR(z[2], x * x * e, 1e-9) << "x = " << x;
    EXPECT_NEAR(z[3], (1 - x) * e, 1e-9) << "x = " << x;
  }
  ASSERT_EQ(c.run.specials.size(), 1u);
  EXPECT_NEAR(c.run.specials[0].point[0], 2.0, 1e-8);
  EXPECT_NEAR(c.run.specials[0].point[2], 4 * std::exp(-2.0), 1e-8);
}

// Generalized Hopf points with sines: a = 0, b = 1 / (3 (1 + sin g)) at the
// equilibrium (g, 0), with the module's fourth derivatives compiled (the
// external differentiator's batch file of the installation run).
TEST_F(CompiledSystems, GeneralizedHopfCurveWithSines) {
  Curve c;
  ASSERT_NO_FATAL_FAILURE(ContinueCurve(HOPFDEGEN_MODULE, ReadFile(Example("sine-hopf.sys")), "sine-hopf.sys", &c));
  ASSERT_TRUE(c.procedures);
  EXPECT_NE(c.procedures->d4, nullptr);
  EXPECT_EQ(c.system.orders, 4);
  ASSERT_EQ(c.run.points.size(), 30u);
  ASSERT_EQ(c.run.decoded.size(), 30u);
  EXPECT_GT(c.run.decoded.back()[4], 2.5);  // g passes the maximum of sin
  for (const auto &d : c.run.decoded) {
    const double x = d[0], y = d[1], a = d[2], b = d[3], g = d[4];
    EXPECT_NEAR(x, g, 1e-9) << "g = " << g;
    EXPECT_NEAR(y, 0.0, 1e-9) << "g = " << g;
    EXPECT_NEAR(a, 0.0, 1e-9) << "g = " << g;
    EXPECT_NEAR(b, 1 / (3 * (1 + std::sin(g))), 1e-8) << "g = " << g;
  }
}

// A polynomial system gives the same curve and special points on both
// paths: a cusp of equilibria (flowfold) and of map fixed points (mapfold).
TEST_F(CompiledSystems, CompiledAndPolynomialPathsGiveTheSameCurve) {
  struct Case {
    const char *module, *example, *cusp;
  } cases[] = {
      {FLOWFOLD_MODULE, "cusp.sys", "Cusp: c=1.5"},
      {MAPFOLD_MODULE, "map-cusp.sys", "Cusp: c=1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.example);
    const std::string text = ReadFile(Example(c.example));
    Curve poly, compiled;
    ASSERT_NO_FATAL_FAILURE(ContinueCurve(c.module, text, c.example, &poly));
    ASSERT_NO_FATAL_FAILURE(ContinueCurve(c.module, text + "compile yes\n", c.example, &compiled));
    EXPECT_FALSE(poly.procedures);
    ASSERT_TRUE(compiled.procedures);
    EXPECT_GT(compiled.run.rhsEvaluations, 0);
    ASSERT_EQ(poly.run.points.size(), compiled.run.points.size());
    for (size_t k = 0; k < poly.run.points.size(); ++k)
      for (size_t i = 0; i < poly.run.points[k].size(); ++i)
        EXPECT_NEAR(compiled.run.points[k][i], poly.run.points[k][i], 1e-10) << "point " << k;
    ASSERT_EQ(poly.run.specials.size(), compiled.run.specials.size());
    ASSERT_GE(poly.run.specials.size(), 1u);
    for (size_t s = 0; s < poly.run.specials.size(); ++s) {
      EXPECT_EQ(compiled.run.specials[s].text, poly.run.specials[s].text);
      for (size_t i = 0; i < poly.run.specials[s].point.size(); ++i)
        EXPECT_NEAR(compiled.run.specials[s].point[i], poly.run.specials[s].point[i], 1e-9);
    }
    bool cusp = false;
    for (const auto &sp : compiled.run.specials) cusp = cusp || sp.text == c.cusp;
    EXPECT_TRUE(cusp) << c.cusp;
    LibraryUnlockAll();
  }
}

// u_t = u_xx + g(u) (1/2 - g'(u)), g(u) = u (1-u)/(1+u): a front moving right
// at exactly 1/2, so u = 1/2 passes x = 15 and x = 20 ten time units apart
// (up to the mesh's O(dx^2)).
TEST_F(CompiledSystems, FrontWithARationalReactionTerm) {
  host::PdeSystemFile file;
  std::string error;
  ASSERT_TRUE(host::ReadPdeSystemFile(Example("rational-front.pde"), &file, &error)) << error;
  ASSERT_TRUE(file.compiled);
  host::CompiledSystem system;
  std::string note;
  host::PdeProcedures procedures;
  ASSERT_TRUE(host::CompilePdeSystem(file, &system, &procedures, &note, &error)) << error;
  EXPECT_TRUE(procedures.jac && procedures.bc0Jac && procedures.bc1Jac);
  void *module = host::LockModuleAt(PDETRAPEZ_MODULE, &error);
  ASSERT_NE(module, nullptr) << error;
  auto run = reinterpret_cast<OrbitContProc>(LibraryFuncAddress(module, "cn_OrbitCont"));
  ASSERT_NE(run, nullptr);
  host::PdeRecord record(host::MakeProblem(file, procedures), host::PdeMethod::Trapez, file.settings);
  ASSERT_EQ(record.Run(run), 0);
  std::vector<double> zeros;
  for (const host::PdeReport &r : record.reports)
    if (r.code & 0x8000) zeros.push_back(r.point.back());
  ASSERT_EQ(zeros.size(), 2u);
  EXPECT_NEAR(zeros[1] - zeros[0], 10.0, 0.02);
  EXPECT_EQ(record.reports.back().point.back(), 36.0);
}

// y' = -y, 0 = z - sin(y): y = e^-t and z = sin(y) on the whole orbit.
TEST_F(CompiledSystems, DifferentialAlgebraicSystemWithASine) {
  host::OrbitFile file;
  std::string error;
  ASSERT_TRUE(host::ReadOrbitFile(Example("sine-dae.orb"), &file, &error)) << error;
  ASSERT_TRUE(file.compiled);
  host::CompiledSystem system;
  std::string note;
  host::OrbitProcedures procedures;
  ASSERT_TRUE(host::CompileOrbitSystem(file, &system, &procedures, &note, &error)) << error;
  ASSERT_NE(procedures.jac, nullptr);
  void *module = host::LockModuleAt(DAEORBIT_MODULE, &error);
  ASSERT_NE(module, nullptr) << error;
  const host::OrbitType *type = host::FindOrbitType(module);
  ASSERT_NE(type, nullptr);
  host::OrbitExports exports;
  ASSERT_TRUE(host::BindOrbit(module, *type, &exports, &error)) << error;
  host::OrbitResult run = host::RunOrbit(*type, exports, host::MakeProblem(file, procedures), file.settings);
  ASSERT_EQ(run.status, host::OrbitResult::Finished);
  EXPECT_EQ(run.points.back()[0], 3.0);
  for (const auto &p : run.points) {
    EXPECT_NEAR(p[1], std::exp(-p[0]), 2e-5) << "t = " << p[0];
    EXPECT_NEAR(p[2], std::sin(p[1]), 1e-12) << "t = " << p[0];
  }
}

// A delay equation with the time and a delayed state in its formula:
//   x' = e^t + r sin(x(t-1) - e^(t-1)) + r (x - e^t)^2,
// solved by x = e^t from the history e^t on [-1, 0].  Its compiled
// Jacobian holds the columns by x and r only, though the formula has t and
// x(t-1) as variables too.
TEST_F(CompiledSystems, DelayEquationWithTheTimeInItsFormula) {
  std::string text =
      "orbit delay\ntime t\nstate x\nparam r\ndelayed xd = x(t-1)\n"
      "rhs x = exp(t) + r*sin(xd - exp(t-1)) + r*(x - exp(t))^2\n"
      "start r=0.75\nnmesh 101\nspline cubic\ntend 2\n";
  for (int k = 0; k <= 40; ++k) {
    char line[80];
    std::snprintf(line, sizeof line, "history t=%.17g x=%.17g\n", -k / 40.0, std::exp(-k / 40.0));
    text += line;
  }
  host::OrbitFile file;
  std::string error;
  ASSERT_TRUE(host::ParseOrbitFile(text, "exp.orb", &file, &error)) << error;
  ASSERT_TRUE(file.compiled);
  host::CompiledSystem system;
  std::string note;
  host::OrbitProcedures procedures;
  ASSERT_TRUE(host::CompileOrbitSystem(file, &system, &procedures, &note, &error)) << error;
  ASSERT_TRUE(procedures.rhs && procedures.jac);
  // The procedures at a point off the solution: block 0 is x(t-1), block 1
  // the current x.
  double X[2] = {0.3, 1.7}, r = 0.75, t = 0.4, f = 0;
  ASSERT_EQ(procedures.rhs(X, &r, &t, &f), 0);
  const double d = X[1] - std::exp(t), s = std::sin(X[0] - std::exp(t - 1));
  EXPECT_NEAR(f, std::exp(t) + r * s + r * d * d, 1e-14);
  const double *J = procedures.jac(X, &r, &t);
  ASSERT_NE(J, nullptr);
  EXPECT_NEAR(J[0], 2 * r * d, 1e-14);
  EXPECT_NEAR(J[1], s + d * d, 1e-14);

  void *module = host::LockModuleAt(DELAYORBIT_MODULE, &error);
  ASSERT_NE(module, nullptr) << error;
  const host::OrbitType *type = host::FindOrbitType(module);
  ASSERT_NE(type, nullptr);
  host::OrbitExports exports;
  ASSERT_TRUE(host::BindOrbit(module, *type, &exports, &error)) << error;
  host::SetConsoleMode(host::ConsoleMode::Discard);
  host::OrbitResult run = host::RunOrbit(*type, exports, host::MakeProblem(file, procedures), file.settings);
  host::SetConsoleMode(host::ConsoleMode::RecordOnly);
  ASSERT_EQ(run.status, host::OrbitResult::Finished);
  ASSERT_NEAR(run.points.back()[0], 2.0, 1e-12);
  for (const auto &p : run.points) EXPECT_NEAR(p[1], std::exp(p[0]), 1e-6 * std::exp(p[0])) << "t = " << p[0];
}

// --- the driver --------------------------------------------------------------------------

std::string Driver(const std::string &cache, const std::string &arguments) {
  return "XDG_CACHE_HOME=" + Quote(cache) + " " + Quote(MORVHOST) + " " + arguments;
}

size_t CountEntries(const std::string &dir, const std::string &prefix) {
  size_t n = 0;
  std::error_code ignored;
  for (const auto &e : fs::directory_iterator(dir, ignored))
    n += e.path().filename().string().rfind(prefix, 0) == 0;
  return n;
}

// What the cache directory holds besides its memo of stamps and the memo's
// probe of the file system's clock: objects, and build directories while
// builds run.
size_t CountCacheEntries(const std::string &dir) {
  return CountEntries(dir, "") - fs::exists(dir + "/stamps") - fs::exists(dir + "/clock");
}

// The first object of the cache directory ("" when there is none).
std::string FirstObject(const std::string &dir) {
  std::error_code ignored;
  for (const auto &e : fs::directory_iterator(dir, ignored))
    if (e.path().extension() == ".so") return e.path();
  return "";
}

// The driver's three commands on the examples with elementary functions,
// through the installation's cache (filled by the cases above when they
// ran first).
TEST_F(CompiledSystems, TheDriverRunsEveryFormat) {
  struct Case {
    std::string command;
  } cases[] = {
      {"run " + Quote(HOPFDEGEN_MODULE) + " " + Quote(Example("sine-hopf.sys"))},
      {"orbit " + Quote(DAEORBIT_MODULE) + " " + Quote(Example("sine-dae.orb"))},
      {"integrate " + Quote(PDETRAPEZ_MODULE) + " " + Quote(Example("rational-front.pde"))},
  };
  for (const Case &c : cases) {
    Result r = Shell(gInstall.work, Driver(gInstall.cache, c.command));
    EXPECT_EQ(r.status, 0) << c.command << "\n" << r.err;
    EXPECT_NE(r.out.find("finished"), std::string::npos) << c.command << "\n" << r.out;
  }
  // A curve run says how it is given the derivatives.
  Result r = Shell(gInstall.work, Driver(gInstall.cache, cases[0].command));
  EXPECT_NE(r.out.find("\nDerivatives: orders 1-4 compiled\n"), std::string::npos) << r.out;
}

// Two runs at once into an empty cache each leave a whole object; a third
// compiles nothing; a damaged object is built again.
TEST_F(CompiledSystems, TheDriversCache) {
  const std::string cache = gInstall.base + "/driver-cache", objects = cache + "/morvald";
  const std::string run = Driver(cache, "run --csv " + Quote(FLOWFOLD_MODULE) + " " + Quote(Example("exp-fold.sys")));
  Result both = Shell(gInstall.work, "(" + run + " >one.csv 2>one.err & " + run +
                                         " >two.csv 2>two.err & wait); cat one.err two.err");
  const std::string one = ReadFile(gInstall.work + "/one.csv");
  EXPECT_NE(one.find(",Cusp,Cusp: c=-0.0225559\n"), std::string::npos) << one << both.out;
  EXPECT_EQ(ReadFile(gInstall.work + "/two.csv"), one) << both.out;
  EXPECT_NE(both.out.find("morvhost: compiled the system of "), std::string::npos) << both.out;
  EXPECT_EQ(CountCacheEntries(objects), 1u);  // one object, no build directory left

  Result again = Shell(gInstall.work, run);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(again.out, one);

  const std::string entry = FirstObject(objects);
  const auto size = fs::file_size(entry);
  fs::resize_file(entry, size / 2);
  // A build directory a killed run left behind, with a half-written object.
  fs::create_directories(objects + "/build-leftover");
  WriteFile(objects + "/build-leftover/system.so", "\x7f" "ELF");
  Result repaired = Shell(gInstall.work, run);
  EXPECT_EQ(repaired.status, 0) << repaired.err;
  EXPECT_NE(repaired.err.find("morvhost: compiled the system of "), std::string::npos) << repaired.err;
  EXPECT_EQ(repaired.out, one);
  EXPECT_EQ(fs::file_size(entry), size);

  // Damaged in place, with the memo of stamps saying that the object was
  // found whole at the stamp it has now (damage that keeps the stamp): its
  // seal is read all the same, and it is built again.
  {
    std::fstream file(entry, std::ios::binary | std::ios::in | std::ios::out);
    file.seekg(static_cast<std::streamoff>(size / 2));
    const char byte = static_cast<char>(file.get() ^ 0x55);
    file.seekp(static_cast<std::streamoff>(size / 2));
    file.put(byte);
  }
  struct stat info;
  ASSERT_EQ(stat(entry.c_str(), &info), 0);
  std::ofstream(objects + "/stamps", std::ios::app)
      << info.st_dev << ' ' << info.st_ino << ' ' << info.st_size << ' ' << info.st_mtim.tv_sec << '.'
      << info.st_mtim.tv_nsec << ' ' << info.st_ctim.tv_sec << '.' << info.st_ctim.tv_nsec << "\tsealed\tentry "
      << fs::path(entry).filename().string() << "\n";
  Result rebuilt = Shell(gInstall.work, run);
  EXPECT_EQ(rebuilt.status, 0) << rebuilt.err;
  EXPECT_NE(rebuilt.err.find("morvhost: compiled the system of "), std::string::npos) << rebuilt.err;
  EXPECT_EQ(rebuilt.out, one);
}

// The variables that point the compiler and the linker elsewhere reach no
// build: with a header directory whose math.h changes exp (CPATH,
// C_INCLUDE_PATH), a directory of programs whose assembler or cc1 fails
// (COMPILER_PATH, GCC_EXEC_PREFIX) or a run path (LD_RUN_PATH) in the
// environment, a build makes the very object a clean one makes, byte for
// byte, and a later clean run takes it from the cache: the two runs share
// an object only because it is the clean one.
TEST_F(CompiledSystems, TheCompilersEnvironmentReachesNoBuild) {
  const std::string base = gInstall.base + "/compiler-environment";
  Result machine = Shell(gInstall.work, "cc -dumpmachine && cc -dumpversion");
  ASSERT_EQ(machine.status, 0) << machine.err;
  std::istringstream told(machine.out);
  std::string triple, version;
  told >> triple >> version;
  const std::string failing = "#!/bin/sh\necho \"not this one\" >&2\nexit 1\n";
  const std::string programs = base + "/programs", prefix = base + "/prefix/";
  fs::create_directories(base + "/headers");
  fs::create_directories(programs);
  fs::create_directories(prefix + triple + "/" + version);
  WriteFile(base + "/headers/math.h", "#include_next <math.h>\n#define exp(x) (1.5*exp(x))\n");
  for (const std::string &program : {programs + "/as", prefix + triple + "/" + version + "/cc1"}) {
    WriteFile(program, failing);
    fs::permissions(program, fs::perms::owner_all);
  }
  const std::string run = "run --csv " + Quote(FLOWFOLD_MODULE) + " " + Quote(Example("exp-fold.sys"));
  const std::string cleanCache = base + "/clean-cache";
  Result clean = Shell(gInstall.work, Driver(cleanCache, run));
  ASSERT_EQ(clean.status, 0) << clean.err;
  ASSERT_NE(clean.out.find(",Cusp,Cusp: c=-0.0225559\n"), std::string::npos) << clean.out;
  const std::string cleanObject = ReadFile(FirstObject(cleanCache + "/morvald"));
  ASSERT_FALSE(cleanObject.empty());

  const std::string settings[] = {"CPATH=" + Quote(base + "/headers"),
                                  "C_INCLUDE_PATH=" + Quote(base + "/headers"),
                                  "COMPILER_PATH=" + Quote(programs), "GCC_EXEC_PREFIX=" + Quote(prefix),
                                  "LD_RUN_PATH=" + Quote(base + "/libraries")};
  int number = 0;
  for (const std::string &setting : settings) {
    SCOPED_TRACE(setting);
    const std::string cache = base + "/cache" + std::to_string(++number);
    Result under = Shell(gInstall.work, setting + " " + Driver(cache, run));
    EXPECT_EQ(under.status, 0) << under.err;
    EXPECT_NE(under.err.find("morvhost: compiled the system of "), std::string::npos) << under.err;
    EXPECT_EQ(under.out, clean.out);
    const std::string object = FirstObject(cache + "/morvald");
    ASSERT_FALSE(object.empty()) << under.err;
    EXPECT_EQ(fs::path(object).filename(), fs::path(FirstObject(cleanCache + "/morvald")).filename());
    EXPECT_TRUE(ReadFile(object) == cleanObject) << "the object built with " << setting << " differs";
    Result later = Shell(gInstall.work, Driver(cache, run));
    EXPECT_EQ(later.status, 0) << later.err;
    EXPECT_EQ(later.err, "");
    EXPECT_EQ(later.out, clean.out);
  }
}

// What stands in a cache entry's place and is no whole sealed object (a
// huge file, a directory) is removed and the system built again, without
// reading the file whole.  (The cache's own tests take each kind of entry
// that fails, FIFOs and links too, without a compiler.)
TEST_F(CompiledSystems, AnEntryInTheWayIsBuiltAgain) {
  const std::string cache = gInstall.base + "/in-the-way-cache", objects = cache + "/morvald";
  const std::string run = Driver(cache, "run --csv " + Quote(FLOWFOLD_MODULE) + " " + Quote(Example("exp-fold.sys")));
  Result first = Shell(gInstall.work, run);
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_EQ(CountCacheEntries(objects), 1u);
  const std::string entry = FirstObject(objects);
  const auto size = fs::file_size(entry);
  struct Case {
    const char *name;
    void (*make)(const std::string &entry);
  } cases[] = {
      {"a huge file",
       [](const std::string &e) {
         WriteFile(e, "\x7f" "ELF");
         fs::resize_file(e, std::uintmax_t{1100} << 20);  // 1.1 GB, sparse
       }},
      {"a directory",
       [](const std::string &e) {
         fs::create_directories(e + "/inside");
         WriteFile(e + "/inside/file", "text");
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(entry);
    ASSERT_NO_FATAL_FAILURE(c.make(entry));
    Result again = Shell(gInstall.work, run);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find("morvhost: compiled the system of "), std::string::npos) << again.err;
    EXPECT_EQ(again.out, first.out);
    EXPECT_TRUE(fs::is_regular_file(entry));
    EXPECT_EQ(fs::file_size(entry), size);
    EXPECT_EQ(CountCacheEntries(objects), 1u);
  }
}

// A cache under a directory another user may write into is refused before
// anything is compiled: that user could swap the directories below it.
TEST_F(CompiledSystems, TheDriverRefusesACacheOthersCanWrite) {
  const std::string open = gInstall.base + "/open-to-all";
  fs::create_directories(open);
  fs::permissions(open, fs::perms::all);
  Result r = Shell(gInstall.work, Driver(open + "/cache", "run " + Quote(FLOWFOLD_MODULE) + " " +
                                                              Quote(Example("exp-fold.sys"))));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("morvhost: the cache directory " + open + "/cache/morvald is not safe: the "
                        "directory " + open + " on its path is writable by others",
                        0),
            0u)
      << r.err;
  EXPECT_FALSE(fs::exists(open + "/cache"));  // nothing made below it
}

// Settings that switch symbolic differentiation off: the system is
// compiled without derivatives, the run says so and continues with finite
// differences to the same cusp.
TEST_F(CompiledSystems, WithoutSymbolicDifferentiation) {
  const std::string dir = gInstall.base + "/no-autodif";
  fs::create_directories(dir);
  std::string settings = ReadFile(gInstall.work + "/.morvaldrc");
  const size_t at = settings.find("\nAUTODIFOPT=+\n");
  ASSERT_NE(at, std::string::npos);
  settings.replace(at, 14, "\nAUTODIFOPT=-\n");
  WriteFile(dir + "/.morvaldrc", settings);
  Result r = Shell(dir, Driver(gInstall.cache, "run --csv " + Quote(FLOWFOLD_MODULE) + " " +
                                                   Quote(Example("exp-fold.sys"))));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("morvhost: symbolic differentiation is switched off in the settings "
                       "([Libraries] AUTODIFOPT): the system is compiled without derivatives\n"),
            std::string::npos)
      << r.err;
  const size_t cusp = r.out.find("\nspecial,0,");
  ASSERT_NE(cusp, std::string::npos) << r.out;
  std::vector<double> values;
  std::stringstream line(r.out.substr(cusp + 11));
  for (std::string cell; values.size() < 3 && std::getline(line, cell, ',');) values.push_back(std::atof(cell.c_str()));
  ASSERT_EQ(values.size(), 3u);
  EXPECT_NEAR(values[0], 2.0, 1e-6);
  EXPECT_NEAR(values[1], 4 * std::exp(-2.0), 1e-6);
  EXPECT_NEAR(values[2], -std::exp(-2.0), 1e-6);
}

// A compile failure shows the compiler's message at the user's file and
// line, and the driver exits nonzero: here a C compiler that includes a
// header redefining sin.
TEST_F(CompiledSystems, ACompileFailureNamesTheUsersLine) {
  const std::string bin = gInstall.base + "/poisoned-bin";
  fs::create_directories(bin);
  WriteFile(bin + "/poison.h", "#include <math.h>\n#define sin(x) sin(x, x)\n");
  Result real = Shell(gInstall.work, "command -v cc");
  ASSERT_EQ(real.status, 0);
  while (!real.out.empty() && real.out.back() == '\n') real.out.pop_back();
  WriteFile(bin + "/cc", "#!/bin/sh\nexec " + Quote(real.out) + " -include " + Quote(bin + "/poison.h") + " \"$@\"\n");
  fs::permissions(bin + "/cc", fs::perms::owner_all);
  const std::string text = "state x\nparam a b\n\n\nrhs x = a + b*x - sin(x)\nstart x=0.5 a=0.47942553860420301 b=0\nfree a b\n";
  WriteFile(gInstall.work + "/broken.sys", text);
  const std::string cache = gInstall.base + "/poisoned-cache";
  Result r = Shell(gInstall.work, "PATH=" + Quote(bin) + ":\"$PATH\" " +
                                      Driver(cache, "run " + Quote(FLOWFOLD_MODULE) + " broken.sys"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("compiling the system of broken.sys failed"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("broken.sys:5:"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("error"), std::string::npos) << r.err;
  EXPECT_EQ(CountEntries(cache + "/morvald", ""), 0u);

  // Named by its whole path, the compiler reads the user's line and would
  // show it with a caret at the C text's column: the message names the line
  // alone, without a column or an excerpt of it.
  const std::string path = gInstall.work + "/broken.sys";
  Result whole = Shell(gInstall.work, "PATH=" + Quote(bin) + ":\"$PATH\" " +
                                          Driver(cache, "run " + Quote(FLOWFOLD_MODULE) + " " + Quote(path)));
  EXPECT_EQ(whole.status, 1);
  std::istringstream lines(whole.err);
  int named = 0;
  bool afterUserLine = false;
  for (std::string line; std::getline(lines, line);) {
    if (afterUserLine) {
      EXPECT_EQ(line.find(" | "), std::string::npos) << line << "\n" << whole.err;
    }
    afterUserLine = line.rfind(path + ":", 0) == 0;
    if (line.rfind(path + ":5", 0) == 0) {
      ++named;
      EXPECT_EQ(line.rfind(path + ":5: ", 0), 0u) << line;
    }
  }
  EXPECT_GT(named, 0) << whole.err;
}

// A system whose generated code would pass the bound (16 MB) is refused
// before any compiler runs, naming the line that asks for the orders, or
// else the formula that gives the most; nothing is left in the cache.
// Here hopfdegen's generalized Hopf family at n = 50 with 'analytic 4'
// (derivgen writes 16 MB, whose compile takes minutes), and a formula of
// 400,000 terms with the orders the module reads by default (about 19 MB
// at two orders, six times that at four); the compilers on PATH fail at
// once, so a build that starts all the same ends quickly with their
// failure.
TEST_F(CompiledSystems, ACompiledSystemTooLargeIsRefusedBeforeItsBuild) {
  const std::string bin = gInstall.base + "/failing-bin";
  fs::create_directories(bin);
  for (const char *tool : {"cc", "c++"}) {
    WriteFile(bin + "/" + tool, "#!/bin/sh\necho \"no compiler here\" >&2\nexit 1\n");
    fs::permissions(bin + "/" + tool, fs::perms::owner_all);
  }
  std::string hopf = "state x y";
  for (int k = 0; k < 48; ++k) hopf += " z" + std::to_string(k);
  hopf += "\nparam a b g\nrhs x = a*(x - g) - (1 + sin(g))*y + (x - g)^2 + b*sin(x - g)^3\n"
          "rhs y = (1 + sin(g))*(x - g) + a*y + (x - g)*y + y^2\n";
  std::string mean = "(z0";
  for (int k = 1; k < 48; ++k) mean += " + z" + std::to_string(k);
  mean += ")/48";
  for (int k = 0; k < 48; ++k)
    hopf += "rhs z" + std::to_string(k) + " = -z" + std::to_string(k) + " + 0.1*sin(" + mean + " - z" +
            std::to_string(k) + ") + (x - g)*y\n";
  WriteFile(gInstall.work + "/hopf50.sys", hopf + "free a b g\n# the highest orders\nanalytic 4\n");
  std::string sum = "a*x";
  sum.reserve(4 * 400000);
  for (int k = 0; k < 400000; ++k) sum += " + y";
  WriteFile(gInstall.work + "/large.sys", "state x y\nparam a b c\n# the long one\nrhs x = " + sum +
                                              "\nrhs y = b*x - y\nfree a b c\ncompile yes\n");
  struct Case {
    const char *file;
    std::string start, then;  // of the message
  } cases[] = {
      {"hopf50.sys", "morvhost: hopf50.sys:55: the derivatives of orders 1-4 this line asks for would make about ",
       "more than the 16 MB a build may have (the formula of line "},
      {"large.sys", "morvhost: large.sys:4: the compiled system would be about ",
       "more than the 16 MB a build may have; the formula of line 4 gives the most (about "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    const std::string cache = gInstall.base + "/large-cache";
    Result r = Shell(gInstall.work, "PATH=" + Quote(bin) + ":\"$PATH\" " +
                                        Driver(cache, "run " + Quote(HOPFDEGEN_MODULE) + " " + c.file));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind(c.start, 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.then), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("no compiler here"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(cache + "/morvald")) << r.err;
  }
}

// A system beyond the bound with the derivatives the module reads, and
// within it without them: when the settings switch symbolic
// differentiation off it is compiled without derivatives, not refused for
// orders it will not have.  Here hopfdegen's four orders of a formula of
// 320,005 operations, about 38 MB by the estimate (7.7 MB without
// derivatives); a cache
// directory that others may write refuses the build next, so nothing is
// compiled.
TEST_F(CompiledSystems, WithoutDerivativesALargeSystemIsNotRefused) {
  host::SystemFile file;
  std::string error;
  ASSERT_TRUE(host::ParseSystemFile("state x y\nparam a b c\nrhs x = a*x\nrhs y = b*x - y\nfree a b c\n"
                                    "analytic 4\ncompile yes\n",
                                    "large.sys", &file, &error))
      << error;
  std::string sum = "sin(a)*x";
  sum.reserve(4 * 320000);
  for (int k = 0; k < 320000; ++k) sum += " + y";
  ASSERT_TRUE(host::ParseFormula(sum, host::IndexNames({"x", "y", "a", "b", "c"}), 5, false, 3, &file.rhs[0],
                                 &error))
      << error;
  const host::CurveType *hopfdegen = nullptr;
  for (const host::CurveType &t : host::KnownCurveTypes())
    if (t.starter == "gh1_Starter") hopfdegen = &t;
  ASSERT_NE(hopfdegen, nullptr);

  const std::string plain = gInstall.base + "/large-no-autodif";
  const std::string unsafeCache = gInstall.base + "/others-may-write";
  fs::create_directories(plain);
  fs::create_directories(unsafeCache);
  fs::permissions(unsafeCache, fs::perms::all);
  std::string settings = ReadFile(gInstall.work + "/.morvaldrc");
  const size_t at = settings.find("\nAUTODIFOPT=+\n");
  ASSERT_NE(at, std::string::npos);
  settings.replace(at, 14, "\nAUTODIFOPT=-\n");
  WriteFile(plain + "/.morvaldrc", settings);
  setenv("XDG_CACHE_HOME", unsafeCache.c_str(), 1);
  struct Case {
    std::string dir, note, error;
  } cases[] = {
      {gInstall.work, "", "large.sys:6: the derivatives of orders 1-4 this line asks for would make about "},
      {plain,
       "symbolic differentiation is switched off in the settings ([Libraries] AUTODIFOPT): the system "
       "is compiled without derivatives",
       "the cache directory " + unsafeCache + "/morvald is not safe"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.dir);
    fs::current_path(c.dir);
    host::CompiledSystem system;
    host::SystemProcedures procedures;
    std::string note;
    EXPECT_FALSE(host::CompileCurveSystem(file, *hopfdegen, &system, &procedures, &note, &error));
    EXPECT_EQ(note, c.note);
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
  setenv("XDG_CACHE_HOME", gInstall.cache.c_str(), 1);
  EXPECT_FALSE(fs::exists(unsafeCache + "/morvald"));
}

// The driver, started in the working directory with the environment
// `env` (NAME=VALUE, over the test's own), in a process group of its own as
// a shell starts a command; standard output to /dev/null, standard error
// to the pipe `errPipe` (its write end).
pid_t StartDriver(const std::vector<std::string> &args, const std::vector<std::string> &env,
                  int errPipe) {
  std::vector<std::string> argStore = {MORVHOST};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<std::string> envStore = env;
  for (char **e = environ; *e; ++e) {
    const std::string entry = *e, name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const std::string &mine : env) replaced = replaced || mine.rfind(name, 0) == 0;
    if (!replaced) envStore.push_back(entry);
  }
  std::vector<char *> argv, envp;
  for (std::string &a : argStore) argv.push_back(a.data());
  for (std::string &e : envStore) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, 1) < 0 || dup2(errPipe, 2) < 0 || chdir(gInstall.work.c_str()) != 0)
      _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

// Reads from fd (non-blocking) what there is; false at its end.
bool ReadSome(int fd, std::string *text) {
  char buffer[4096];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0) text->append(buffer, static_cast<size_t>(n));
  return n != 0;
}

// Reads the pipe `said` until it holds `lines` lines, or until the driver
// has ended (its standard error `err` is at its end).
void WaitForLines(int said, int err, size_t lines, std::string *text, std::string *errors) {
  struct pollfd fds[2] = {{said, POLLIN, 0}, {err, POLLIN, 0}};
  while (static_cast<size_t>(std::count(text->begin(), text->end(), '\n')) < lines &&
         fds[1].fd >= 0) {
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[0].revents) ReadSome(said, text);
    if (fds[1].revents && !ReadSome(err, errors)) fds[1].fd = -1;
  }
}

// SIGTERM or Ctrl-C while a system compiles: the driver stops the compile
// script and the compiler (their whole process group), waits until they
// have ended, removes its build directory, and ends by the signal; a
// second signal kills a compiler that does not end by SIGTERM.  The compiler here is a stand-in that says through a named
// pipe that it runs (and that it got SIGTERM), and holds the pipe open, as
// what it starts does, until it ends: the pipe's end tells the test that
// every one of them has ended.  The driver first asks the compiler its
// identity (`cc -###`): the stand-in that answers that too is stopped
// as well.
TEST_F(CompiledSystems, ASignalStopsTheCompilerAndRemovesItsBuild) {
  const std::string base = gInstall.base + "/stopped-builds";
  const std::string fifo = base + "/compiling", tmp = base + "/tmp";
  fs::create_directories(tmp);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  Result real = Shell(gInstall.work, "command -v cc");
  ASSERT_EQ(real.status, 0);
  while (!real.out.empty() && real.out.back() == '\n') real.out.pop_back();
  const std::string version =
      "case \"$1\" in -###) exec " + Quote(real.out) + " \"$@\" ;; esac\n";
  const std::string opens = "exec 9>" + Quote(fifo) + "\n", says = "echo $$ >&9\n";
  struct Case {
    const char *name;
    std::string trap;      // set before it says that it runs
    std::string compiler;  // after what it says
    int first, second;     // the second once the compiler says it got SIGTERM
    bool stopsAtVersion;   // it is the stand-in for `cc -###` too
  } cases[] = {
      {"SIGTERM", "", "exec sleep 600\n", SIGTERM, 0, false},
      {"Ctrl-C", "", "exec sleep 600\n", SIGINT, 0, false},
      {"a compiler that stays after SIGTERM, then Ctrl-C", "trap 'echo got SIGTERM >&9' TERM\n",
       "while :; do sleep 600 & wait; done\n", SIGTERM, SIGINT, false},
      {"SIGTERM while the compiler tells what it is", "", "exec sleep 600\n", SIGTERM, 0, true},
  };
  int number = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bin = base + "/bin" + std::to_string(++number);
    const std::string cache = base + "/cache" + std::to_string(number);
    fs::create_directories(bin);
    WriteFile(bin + "/cc", "#!/bin/sh\n" + (c.stopsAtVersion ? "" : version) + opens + c.trap + says + c.compiler);
    fs::permissions(bin + "/cc", fs::perms::owner_all);
    const int compiling = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(compiling, 0);
    int err[2];
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    const pid_t driver = StartDriver(
        {"run", FLOWFOLD_MODULE, Example("exp-fold.sys")},
        {"PATH=" + bin + ":" + std::getenv("PATH"), "XDG_CACHE_HOME=" + cache, "TMPDIR=" + tmp},
        err[1]);
    close(err[1]);
    ASSERT_GT(driver, 0);
    std::string said, errors;
    WaitForLines(compiling, err[0], 1, &said, &errors);
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << "the compiler never ran:\n" << errors;
    kill(driver, c.first);
    if (c.second) {
      WaitForLines(compiling, err[0], 2, &said, &errors);
      EXPECT_NE(said.find("\ngot SIGTERM\n"), std::string::npos) << said;
      kill(driver, c.second);
    }
    while (ReadSome(err[0], &errors)) {
    }
    close(err[0]);
    int status = 0;
    ASSERT_EQ(waitpid(driver, &status, 0), driver);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.first) << status << "\n" << errors;
    // Every holder of the pipe has ended: its end is read, not "try again".
    char rest[64];
    const ssize_t n = read(compiling, rest, sizeof rest);
    const int readErrno = errno;
    EXPECT_EQ(n, 0) << (n < 0 ? std::strerror(readErrno) : "more text") << ": the compiler runs on";
    close(compiling);
    // Whatever still runs is stopped here, its whole group, so that nothing
    // waits on the pipe.
    const pid_t compiler = std::atoi(said.c_str());
    const pid_t group = compiler > 0 ? getpgid(compiler) : -1;
    if (group > 1 && group != getpgrp()) kill(-group, SIGKILL);
    EXPECT_EQ(CountEntries(cache + "/morvald", "build-"), 0u);
    EXPECT_EQ(CountEntries(tmp, ""), 0u);
  }
}

// What the driver refuses, each with a message and exit status 1, and no
// compiler run: no installation, a file that forbids compiling, a formula
// that is no formula.
TEST_F(CompiledSystems, TheDriverRefusesBeforeAnyCompile) {
  const std::string cache = gInstall.base + "/refusal-cache";
  const std::string empty = gInstall.base + "/no-installation";
  fs::create_directories(empty);
  WriteFile(empty + "/.morvaldrc", "[Paths]\nKERNEL=\n");
  const std::string fold = "state x\nparam a b\nrhs x = a + b*x - x*exp(-x)\nstart x=1 a=0.36787944117144233\nfree a b\n";
  WriteFile(empty + "/fold.sys", fold);
  WriteFile(gInstall.work + "/forbidden.sys", fold + "compile no\n");
  WriteFile(gInstall.work + "/inject.sys",
            "state x\nparam a b\nrhs x = a); } int main() { system(\"touch pwned\"); return 0; } double y(double x) { return (x\nfree a b\n");
  struct Case {
    std::string dir, file, message;
  } cases[] = {
      {empty, "fold.sys", "morvhost: no installation: the settings"},
      {gInstall.work, "forbidden.sys",
       "morvhost: forbidden.sys:3: the right-hand side of 'x' is not a polynomial (it uses exp() of a "
       "variable), and the file says 'compile no'"},
      {gInstall.work, "inject.sys", "morvhost: inject.sys:3: unexpected ')'"},
  };
  for (const Case &c : cases) {
    Result r = Shell(c.dir, Driver(cache, "run " + Quote(FLOWFOLD_MODULE) + " " + c.file));
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    EXPECT_FALSE(fs::exists(c.dir + "/pwned"));
  }
  EXPECT_EQ(CountEntries(cache + "/morvald", ""), 0u);

  // A window iterates polynomial maps only.
  WriteFile(gInstall.work + "/sine-map.sys", "state x\nparam r\nrhs x = r*sin(x)\nstart x=0.5 r=2\nfree r\nmap\n");
  Result window = Shell(gInstall.work, Driver(cache, "window " + Quote(COBWEBWIN_MODULE) + " sine-map.sys"));
  EXPECT_EQ(window.status, 1);
  EXPECT_NE(window.err.find("sine-map.sys:3: the window iterates maps whose right-hand sides are "
                            "polynomials; this one uses sin() of a variable"),
            std::string::npos)
      << window.err;

  // A user installation whose product directory had no full installation.
  const std::string bare = gInstall.base + "/bare-product", user = gInstall.base + "/bare-user";
  fs::create_directories(bare);
  fs::create_directories(user);
  for (const char *name : {"morvald", "classes.mdc", "shells.mdc"})
    fs::copy(gInstall.product + "/" + name, bare + "/" + name);
  Result install = Shell(user, Quote(SETUP_INSTALL) + " --user --kernel " + Quote(bare));
  WriteFile(user + "/fold.sys", fold);
  Result r = Shell(user, Driver(cache, "run " + Quote(FLOWFOLD_MODULE) + " fold.sys"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("CompRhs is missing: run a full installation in the product directory"),
            std::string::npos)
      << r.err << install.out;
}

}  // namespace
