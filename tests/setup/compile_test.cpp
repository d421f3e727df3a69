// The compile script as the host runs it: written by a full installation in
// sh and in csh style, run through [Compiler] MAKERHS in a working directory,
// it builds a small system into a shared object that the host stand-in
// loads; with derivatives asked for it builds and runs the derivative
// generator program and the external differentiator's batch file first.
#include <dlfcn.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "scenario.h"

namespace {

// A system that uses the header for compiled systems, and that takes the
// derivative code once the generator program has written it.
const char kSystem[] = R"(#include "mdc_sys.h"
#if __has_include("tmp_fun1.h")
#include "tmp_fun1.h"
#else
#define DERIVATIVE_CODE 0
#endif
double system_rhs(double x, double p) { return p * sqr(x) - cube(x); }
int packed_index(void) { return 2 * dersub4(0, 0, 0, 1) + dersub5(0, 0, 0, 0, 1); }
int derivative_code(void) { return DERIVATIVE_CODE; }
)";

// A derivative generator program built against the runtime object.
const char kGenerator[] = R"(#include <cstdio>
#include "autodif.h"
int main() {
  std::FILE *out = std::fopen("tmp_fun1.h", "w");
  if (!out) return 1;
  std::fprintf(out, "#define DERIVATIVE_CODE %d\n", 40 + autodif_runtime);
  return std::fclose(out) == 0 ? 0 : 1;
}
)";

// A generator program whose derivative code stops the system's compile, as
// the runtime's does when the external differentiator did not complete.
const char kFailingGenerator[] = R"(#include <cstdio>
#include "autodif.h"
int main() {
  std::FILE *out = std::fopen("tmp_fun1.h", "w");
  if (!out) return 1;
  std::fprintf(out, "#error derivative code incomplete (%d)\n", autodif_runtime);
  return std::fclose(out) == 0 ? 0 : 1;
}
)";

struct StyleCase {
  const char *name;
  const char *style;
  const char *shellPath;
};

void PrintTo(const StyleCase &c, std::ostream *out) { *out << c.name << " style"; }

class CompileScript : public testing::TestWithParam<StyleCase> {
 protected:
  // A full installation in the product directory and a user installation
  // in the working directory.
  void Install() {
    RunResult full = product_.Install(
        {"--full", "--shell-style", GetParam().style, "--shell-path", GetParam().shellPath});
    ASSERT_EQ(full.status, 0) << full.output;
    ASSERT_EQ(full.output, "");
    RunResult user = work_.Install({"--user", "--kernel", product_.Dir()});
    ASSERT_EQ(user.status, 0) << user.output;
    ASSERT_EQ(user.output, "");
  }

  // Runs the compile command as the host does, with PATH holding no ".".
  RunResult Compile(const char *source, const char *target, const char *diff) {
    work_.Store("Compiler", "SOURCE", source);
    work_.Store("Compiler", "TARGET", target);
    work_.Store("Compiler", "DIFF", diff);
    std::string command = work_.Setting("Compiler", "MAKERHS");
    EXPECT_EQ(command, product_.Kernel() + "CompRhs " + source + " " + target + " " + diff);
    return work_.Shell("PATH=/usr/bin:/bin " + command);
  }

  Scenario product_{true};
  Scenario work_{false};
};

// Loads the system and calls an int function of it; -1 when it is missing.
int CallInt(const std::string &library, const char *name) {
  void *handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return -1;
  auto function = reinterpret_cast<int (*)()>(dlsym(handle, name));
  int result = function ? function() : -1;
  dlclose(handle);
  return result;
}

TEST_P(CompileScript, BuildsASystemTheHostLoads) {
  Install();
  WriteFile(work_.Path("tmp_sys.c"), kSystem);
  RunResult run = Compile("tmp_sys", "lorenz", "n");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(ReadFile(work_.Path("ErrLog")), "");
  EXPECT_FALSE(FileExists(work_.Path("delete.o")));
  ASSERT_TRUE(FileExists(work_.Path("lorenz.so")));

  RunResult host = work_.Shell(Quote(MORVHOST) + " load ./lorenz.so");
  EXPECT_EQ(host.status, 0) << host.output;
  EXPECT_EQ(host.output.substr(0, 19), "loaded ./lorenz.so\n");

  void *handle = dlopen(work_.Path("lorenz.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  auto rhs = reinterpret_cast<double (*)(double, double)>(dlsym(handle, "system_rhs"));
  ASSERT_NE(rhs, nullptr);
  EXPECT_EQ(rhs(2.0, 3.0), 3.0 * 4.0 - 8.0);
  dlclose(handle);
  // The index macros hold as a term of a larger expression: entry (0,0,0,1)
  // of order 4 lies at 1, entry (0,0,0,0,1) of order 5 at 1.
  EXPECT_EQ(CallInt(work_.Path("lorenz.so"), "packed_index"), 3);
  EXPECT_EQ(CallInt(work_.Path("lorenz.so"), "derivative_code"), 0);
  EXPECT_FALSE(FileExists(work_.Path("ErrLog1")));
}

TEST_P(CompileScript, WithDerivativesRunsTheGeneratorAndTheBatchFile) {
  Install();
  WriteFile(work_.Path("tmp_sys.c"), kSystem);
  WriteFile(work_.Path("tmp_der.cc"), kGenerator);
  // What an earlier run left: a stale generator and its output.
  WriteFile(work_.Path("tmp_der"), "stale");
  WriteFile(work_.Path("tmp_fun.c"), "stale");
  // The external differentiator's batch file, run when it exists.
  WriteFile(work_.Path("CompDiff"), "#!/bin/sh\necho batch > batch.ran\n", 0755);

  RunResult run = Compile("tmp_sys", "lorenz", "y");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(ReadFile(work_.Path("ErrLog1")), "") << "the generator was not built or run";
  EXPECT_EQ(ReadFile(work_.Path("batch.ran")), "batch\n");
  EXPECT_FALSE(FileExists(work_.Path("tmp_fun.c")));
  EXPECT_EQ(CallInt(work_.Path("lorenz.so"), "derivative_code"), 41);
  EXPECT_FALSE(FileExists(work_.Path("delete.o")));
  RunResult host = work_.Shell(Quote(MORVHOST) + " load ./lorenz.so");
  EXPECT_EQ(host.status, 0) << host.output;
}

// When the compile with the derivative code fails, no shared object is
// left: neither one of an earlier run nor one linked from the object that
// was compiled before the derivative code was made.
TEST_P(CompileScript, FailedCompileWithDerivativesLeavesNoSharedObject) {
  Install();
  WriteFile(work_.Path("tmp_sys.c"), kSystem);
  WriteFile(work_.Path("tmp_der.cc"), kFailingGenerator);
  RunResult run = Compile("tmp_sys", "lorenz", "y");
  EXPECT_NE(run.status, 0) << run.output;
  EXPECT_NE(ReadFile(work_.Path("ErrLog")).find("derivative code incomplete"), std::string::npos);
  EXPECT_FALSE(FileExists(work_.Path("lorenz.so")));
  EXPECT_FALSE(FileExists(work_.Path("delete.o")));

  // A broken source with the shared object of an earlier run beside it.
  std::remove(work_.Path("tmp_fun1.h").c_str());
  ASSERT_EQ(Compile("tmp_sys", "lorenz", "n").status, 0);
  ASSERT_TRUE(FileExists(work_.Path("lorenz.so")));
  WriteFile(work_.Path("tmp_sys.c"), "this is not C\n");
  EXPECT_NE(Compile("tmp_sys", "lorenz", "n").status, 0);
  EXPECT_FALSE(FileExists(work_.Path("lorenz.so")));
}

TEST_P(CompileScript, CompilerMessagesGoToTheLog) {
  Install();
  WriteFile(work_.Path("tmp_sys.c"), "this is not C\n");
  Compile("tmp_sys", "broken", "n");
  EXPECT_NE(ReadFile(work_.Path("ErrLog")).find("error"), std::string::npos);
  EXPECT_FALSE(FileExists(work_.Path("broken.so")));
}

// A system name with characters the shell would split or expand, as the
// settings file holds it, given to the script as one word each: the script
// builds, with derivatives, exactly the files of that name and no other.
TEST_P(CompileScript, NamesTheShellWouldSplitOrExpandAreOneWord) {
  Install();
  const std::string source = "my sys; $HOME *'q'\"&";
  const std::string target = "out put $1 [ab]|x";
  work_.Store("Compiler", "SOURCE", source);
  work_.Store("Compiler", "TARGET", target);
  ASSERT_EQ(work_.Setting("Compiler", "SOURCE"), source);
  ASSERT_EQ(work_.Setting("Compiler", "TARGET"), target);
  WriteFile(work_.Path(source + ".c"), kSystem);
  WriteFile(work_.Path("tmp_der.cc"), kGenerator);
  // Files that a split or globbed name would reach instead.
  for (const char *decoy : {"my", "sys;", "out", "put", "a.so", "out put  a.so"}) {
    WriteFile(work_.Path(decoy), "decoy");
  }
  RunResult run = work_.Shell("PATH=/usr/bin:/bin " + Quote(product_.Kernel() + "CompRhs") + " " +
                              Quote(source) + " " + Quote(target) + " y");
  ASSERT_EQ(run.status, 0) << run.output << ReadFile(work_.Path("ErrLog"));
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(ReadFile(work_.Path("ErrLog")), "");
  EXPECT_EQ(ReadFile(work_.Path("ErrLog1")), "");
  EXPECT_EQ(CallInt(work_.Path(target + ".so"), "derivative_code"), 41);
  for (const char *decoy : {"my", "sys;", "out", "put", "a.so", "out put  a.so"}) {
    EXPECT_EQ(ReadFile(work_.Path(decoy)), "decoy") << decoy;
  }
  EXPECT_FALSE(FileExists(work_.Path("delete.o")));

  // A failed build of that name removes its shared object and says so.
  WriteFile(work_.Path(source + ".c"), "this is not C\n");
  run = work_.Shell("PATH=/usr/bin:/bin " + Quote(product_.Kernel() + "CompRhs") + " " +
                    Quote(source) + " " + Quote(target) + " n");
  EXPECT_NE(run.status, 0);
  EXPECT_FALSE(FileExists(work_.Path(target + ".so")));
  EXPECT_NE(ReadFile(work_.Path("ErrLog")).find("error"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Styles, CompileScript,
                         testing::Values(StyleCase{"sh", "ksh", "/bin/sh "},
                                         StyleCase{"csh", "csh", "/usr/bin/tcsh -f"}),
                         [](const testing::TestParamInfo<StyleCase> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
