// Full and user installations, each run by the installation driver in a
// fresh directory, their files compared byte for byte with what they must
// hold, and the settings file read back in this process.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "scenario.h"

namespace {

// Expected default of the external differentiator field, compared verbatim, so every quote, escape
// and %s must match the written file byte for byte.
const char kExtdiff[] =
    "maple -q <%s >tmp.mo;grep '[ts][0-9]* =' tmp.mo|awk '{print \"double \",$1,\";\"}'|sort "
    "-u|cat - tmp.mo >%s";

// The settings file a run must leave, from the expected default file with
// the values the run stores.
std::string ExpectedSettings(const Scenario &s, std::map<std::string, std::string> values) {
  // Defaults for each placeholder of the expected settings template; the empty Include field still
  // yields " -I" plus the kernel, with its leading blank, and "@TMP@\n" maps to nothing so the
  // scratch line and its newline vanish unless a caller supplies a TMP section.
  std::map<std::string, std::string> all = {
      {"@KERNEL@", s.Kernel()},          {"@INCLUDE@", " -I" + s.Kernel()},
      {"@LIB@", "-lc -lm"},              {"@CPPNAME@", "c++"},
      {"@CPPLIB@", " -O2 -fPIC -lc -lm"}, {"@AUTODIFOPT@", "+"},
      {"@CLASSCUR@", "ODE"},             {"@CLASSFILECUR@", s.Kernel() + "ode.mdc"},
      {"@HCPRINTER@", "lpr %s"},         {"@HCVIEWER@", "ghostview -a5 -magstep 0 %s"},
      {"@EXTDIFF@", kExtdiff},           {"@TMP@\n", ""},
  };
  // Caller values replace defaults key by key and add keys the defaults lack, so one map can also
  // serve the compile script template, which holds @SHELLPATH@.
  for (auto &[name, value] : values) all[name] = value;
  // The template with each placeholder replaced by its value from the merged map.
  return Substitute(Expected("morvaldrc"), all);
}

// One umask the installer runs under, paired with the mode autodif.o must end up with.
struct UmaskCase {
  unsigned umask;
  unsigned objectMode;  // the compiler makes autodif.o under the umask
};

class FullInstallation : public testing::TestWithParam<UmaskCase> {};

// A given include field gets the kernel's include flag appended, and given libraries and options
// replace the defaults outright: CPPLIB becomes just "-O2 -fPIC", without the "-lc -lm" a default
// run appends.
TEST_P(FullInstallation, WritesEveryFileWithItsLinesAndMode) {
  // The true scenario holds the product's files; the failure tests unlink classes.mdc from such a
  // scenario and expect that to succeed.
  Scenario s(true);
  RunResult run = s.Install({"--full", "--include", "-I/opt/inc", "--libraries", "-lm",
                             "--cpp-options", "-O2 -fPIC"},
                            GetParam().umask, {"SHELL=/bin/bash"});
  // Success means status 0 and no output at all, not even a notice.
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, "");

  // Bash takes the ksh-style script, whose shell path carries a trailing blank where the csh style
  // has " -f".
  std::map<std::string, std::string> fields = {
      {"@SHELLPATH@", "/bin/bash "}, {"@INCLUDE@", "-I/opt/inc -I" + s.Kernel()},
      {"@LIB@", "-lm"},              {"@CPPNAME@", "c++"},
      {"@CPPLIB@", "-O2 -fPIC"},     {"@KERNEL@", s.Kernel()}};
  EXPECT_EQ(ReadFile(s.Path(".morvaldrc")), ExpectedSettings(s, fields));
  EXPECT_EQ(ReadFile(s.Path("CompRhs")), Substitute(Expected("CompRhs.ksh"), fields));
  EXPECT_EQ(ReadFile(s.Path("init.mpf")), Expected("init.mpf"));
  EXPECT_EQ(ReadFile(s.Path("mdc_sys.h")), Expected("mdc_sys.h"));
  EXPECT_EQ(ReadFile(s.Path("palette.mpf")), Expected("palette.mpf"));
  // A fresh file-number file holds a single dash.
  EXPECT_EQ(ReadFile(s.Path("filenums.mpf")), "-");

  // Only the object's mode follows the umask: 0666 masked by 022 gives 0644 and by 077 gives 0600.
  // Every other file has a fixed mode whatever the umask, with init.mpf and mdc_sys.h read-only
  // and CompRhs executable.
  const struct {
    const char *name;
    unsigned mode;
  } modes[] = {{".morvaldrc", 0644}, {"init.mpf", 0444},     {"CompRhs", 0755},
               {"mdc_sys.h", 0444},  {"palette.mpf", 0644}, {"filenums.mpf", 0644},
               {"autodif.o", GetParam().objectMode}};
  for (const auto &m : modes) EXPECT_EQ(FileMode(s.Path(m.name)), m.mode) << m.name;

  // Nothing else: no scratch files of the notice, no visuals file.
  EXPECT_EQ(DirectoryNames(s.Dir()),
            (std::vector<std::string>{".morvaldrc", "CompRhs", "autodif.cc", "autodif.h",
                                      "autodif.o", "classes.mdc", "filenums.mpf", "init.mpf",
                                      "mdc_sys.h", "morvald", "palette.mpf", "shells.mdc"}));
}

// The name generator prints the umask as two octal digits: 022 gives 2 and 2, so "umask022", and
// 077 gives "umask077"; a umask of 0100 or more would not print correctly.
INSTANTIATE_TEST_SUITE_P(Umask, FullInstallation,
                         testing::Values(UmaskCase{022, 0644}, UmaskCase{077, 0600}),
                         [](const testing::TestParamInfo<UmaskCase> &info) {
                           return "umask0" + std::to_string(info.param.umask / 8) +
                                  std::to_string(info.param.umask % 8);
                         });

// A C shell selects the csh template with "-f" after its path, and the fields keep their defaults
// because no compiler options are given.
TEST(FullInstallationShells, CshStyleScriptForACShell) {
  Scenario s(true);
  RunResult run = s.Install({"--full"}, 022, {"SHELL=/usr/bin/tcsh"});
  ASSERT_EQ(run.status, 0) << run.output;
  std::map<std::string, std::string> fields = {
      {"@SHELLPATH@", "/usr/bin/tcsh -f"}, {"@INCLUDE@", " -I" + s.Kernel()},
      {"@LIB@", "-lc -lm"},                {"@CPPNAME@", "c++"},
      {"@CPPLIB@", " -O2 -fPIC -lc -lm"},  {"@KERNEL@", s.Kernel()}};
  EXPECT_EQ(ReadFile(s.Path("CompRhs")), Substitute(Expected("CompRhs.csh"), fields));
}

TEST(FullInstallationShells, UnknownOrUnsetShellGivesShStyleUnderBinSh) {
  // An unknown shell and an empty SHELL variable must both fall back to the sh style.
  for (const char *shell : {"SHELL=/usr/local/bin/fish", "SHELL="}) {
    Scenario s(true);
    RunResult run = s.Install({"--full"}, 022, {shell});
    ASSERT_EQ(run.status, 0) << run.output;
    std::string script = ReadFile(s.Path("CompRhs"));
    // Takes the text up to and including the second newline: the first find locates line one's
    // end, the second searches from just past it.
    EXPECT_EQ(script.substr(0, script.find('\n', script.find('\n') + 1) + 1),
              "#! /bin/sh \nunset noclobber\n")
        << shell;
    // The sh-style test of the script's third argument, the y or n flag that ends the compile
    // command.
    EXPECT_NE(script.find("if [ \"$3\" = 'y' ]; then"), std::string::npos);
  }
}

TEST(SettingsReadBack, FullInstallationInANewProcess) {
  Scenario s(true);
  // Kernel() is the directory with one final slash, as the concatenations below rely on.
  ASSERT_EQ(s.Install({"--full", "--kernel", s.Dir()}).status, 0);
  EXPECT_EQ(s.Setting("Paths", "KERNEL"), s.Kernel());
  EXPECT_EQ(s.Setting("Paths", "KERNELW"), "./");
  EXPECT_EQ(s.Setting("Paths", "INCLUDE"), s.Kernel());
  // The message is read back with its trailing newline intact.
  EXPECT_EQ(s.Setting("KernelErrors", "LIBLOAD"), "- cannot load.\n");
  EXPECT_EQ(s.Setting("Libraries", "AUTODIF"), s.Kernel() + "derivgen.so");
  EXPECT_EQ(s.Setting("Libraries", "AUTODIFOPT"), "+");
  EXPECT_EQ(s.Setting("Compiler", "BATCH"), s.Kernel() + "CompRhs");
  EXPECT_EQ(s.Setting("Files", "CLASSFILECUR"), s.Kernel() + "ode.mdc");
  EXPECT_EQ(s.Setting("Currents", "CLASSCUR"), "ODE");
  // The host fills in the compile command's arguments.
  s.Store("Compiler", "SOURCE", "tmp_sys");
  s.Store("Compiler", "TARGET", "lorenz");
  EXPECT_EQ(s.Setting("Compiler", "MAKERHS"), s.Kernel() + "CompRhs tmp_sys lorenz n");
  // No scratch section is left by a full installation.
  std::vector<std::string> shown;
  // A missing key reads as "(null)" and leaves one message in the vector passed in.
  EXPECT_EQ(s.Setting("TMP", "TMP", &shown), "(null)");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], "Settings file 'morvald', section 'TMP', key 'TMP': not found");
}

TEST(SettingsReadBack, DirectoryWithOrWithoutFinalSlashGivesOneSlash) {
  Scenario product(true);
  ASSERT_EQ(product.Install({"--full"}).status, 0);
  // The same directory with and without a final slash must give the same KERNEL value.
  for (std::string kernel : {product.Dir(), product.Dir() + "/"}) {
    Scenario user(false);
    RunResult run = user.Install({"--user", "--kernel", kernel});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(user.Setting("Paths", "KERNEL"), product.Kernel());
    // Values read back are trimmed: the leading blank of an empty Include
    // field is in the file only.
    EXPECT_EQ(user.Setting("Compiler", "INCLUDE"), "-I" + product.Kernel());
  }
}

// The product has a full installation and the user one points at it; even under umask 077, each
// user file gets 0644.
TEST(UserInstallation, WritesSettingsAndPaletteOnly) {
  Scenario product(true);
  ASSERT_EQ(product.Install({"--full"}).status, 0);
  Scenario user(false);
  RunResult run = user.Install({"--user", "--kernel", product.Dir()}, 077);
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, "");
  // A user installation adds a scratch section whose value holds references; read back, it expands
  // to the product's autodif.o, so OBJ reads as ".o".
  std::string tmp = "[TMP]\nTMP=$(Paths.KERNEL)autodif$(Extensions.OBJ)\n\n";
  // The expected file is built with the product's kernel because the user settings point there.
  EXPECT_EQ(ReadFile(user.Path(".morvaldrc")),
            ExpectedSettings(product, {{"@TMP@\n", tmp}}));
  EXPECT_EQ(DirectoryNames(user.Dir()),
            (std::vector<std::string>{".morvaldrc", "filenums.mpf", "palette.mpf"}));
  EXPECT_EQ(FileMode(user.Path(".morvaldrc")), 0644u);
  EXPECT_EQ(FileMode(user.Path("palette.mpf")), 0644u);
  EXPECT_EQ(FileMode(user.Path("filenums.mpf")), 0644u);
  EXPECT_EQ(user.Setting("TMP", "TMP"), product.Kernel() + "autodif.o");
  EXPECT_EQ(user.Setting("Paths", "KERNELW"), "./");
  EXPECT_EQ(user.Setting("Files", "PALETTE"), "./palette.mpf");
}

// Removing the compiled runtime after the full installation makes the user installation print the
// notice and store "-" for AUTODIFOPT while still succeeding.
TEST(UserInstallation, WithoutCompiledRuntimeDisablesSymbolicDerivatives) {
  Scenario product(true);
  ASSERT_EQ(product.Install({"--full"}).status, 0);
  ASSERT_EQ(unlink(product.Path("autodif.o").c_str()), 0);
  Scenario user(false);
  RunResult run = user.Install({"--user", "--kernel", product.Dir()});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output,
            "[setup] Could not run C++ compiler during the full installation.\nSymbolical "
            "differentiation feature will be disabled.\n");
  EXPECT_EQ(user.Setting("Libraries", "AUTODIFOPT"), "-");
}

TEST(SecondRun, RewritesItsFilesAndKeepsTheUsersOnes) {
  Scenario s(true);
  // FakeCompiler(false) gives a compiler that succeeds and is counted by CompilerCalls;
  // FakeCompiler(true) gives one that fails.
  std::string cxx = s.FakeCompiler(false);
  ASSERT_EQ(s.Install({"--full", "--cpp-name", cxx}).status, 0);
  EXPECT_EQ(s.CompilerCalls(), 1);
  std::string settings = ReadFile(s.Path(".morvaldrc"));
  std::string script = ReadFile(s.Path("CompRhs"));
  // The object's time is kept so that a second run can be shown not to touch it.
  struct timespec object = ModificationTime(s.Path("autodif.o"));
  // The user's own files: numbered files, a visuals file to be removed, and
  // an older file-number file that a new one does not replace.
  WriteFile(s.Path("filenums.mpf"), "morv0001 morv0002");
  WriteFile(s.Path("visuals.mpf"), "old visuals");
  WriteFile(s.Path("filenums.mdc"), "older numbers");

  RunResult run = s.Install({"--full", "--cpp-name", cxx});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, "");
  // The message shown on failure states what went wrong: a second compile of an up-to-date
  // runtime.
  EXPECT_EQ(s.CompilerCalls(), 1) << "an up-to-date runtime is compiled again";
  struct timespec again = ModificationTime(s.Path("autodif.o"));
  // Seconds and nanoseconds are both compared, since a rewrite within the same second would change
  // only the latter.
  EXPECT_EQ(again.tv_sec, object.tv_sec);
  EXPECT_EQ(again.tv_nsec, object.tv_nsec);
  EXPECT_EQ(ReadFile(s.Path(".morvaldrc")), settings);
  EXPECT_EQ(ReadFile(s.Path("CompRhs")), script);
  EXPECT_EQ(ReadFile(s.Path("init.mpf")), Expected("init.mpf"));
  EXPECT_EQ(FileMode(s.Path("init.mpf")), 0444u);
  EXPECT_EQ(FileMode(s.Path("mdc_sys.h")), 0444u);
  // User files survive: the numbered-file list is kept, the older .mdc file stays beside the .mpf
  // one, and only the visuals file is removed.
  EXPECT_EQ(ReadFile(s.Path("filenums.mpf")), "morv0001 morv0002");
  EXPECT_EQ(ReadFile(s.Path("filenums.mdc")), "older numbers");
  EXPECT_FALSE(FileExists(s.Path("visuals.mpf")));
}

// Without an .mpf file, the older .mdc file-number file is renamed into place; the product here
// has no installation of its own, yet the user installation succeeds.
TEST(SecondRun, OlderFileNumberFileIsTakenOver) {
  Scenario s(false);
  Scenario product(true);
  WriteFile(s.Path("filenums.mdc"), "morv0007");
  ASSERT_EQ(s.Install({"--user", "--kernel", product.Dir()}).status, 0);
  EXPECT_EQ(ReadFile(s.Path("filenums.mpf")), "morv0007");
  EXPECT_FALSE(FileExists(s.Path("filenums.mdc")));
}

TEST(Runtime, SourceNewerByANanosecondIsCompiledAgain) {
  Scenario s(true);
  std::string cxx = s.FakeCompiler(false);
  ASSERT_EQ(s.Install({"--full", "--cpp-name", cxx}).status, 0);
  ASSERT_EQ(s.CompilerCalls(), 1);
  struct timespec object = ModificationTime(s.Path("autodif.o"));
  // The same time: up to date.
  struct timespec times[2] = {object, object};
  ASSERT_EQ(utimensat(AT_FDCWD, s.Path("autodif.cc").c_str(), times, 0), 0);
  ASSERT_EQ(s.Install({"--full", "--cpp-name", cxx}).status, 0);
  EXPECT_EQ(s.CompilerCalls(), 1);
  // One nanosecond later, within the same second.
  object.tv_nsec = object.tv_nsec == 999999999 ? object.tv_nsec : object.tv_nsec + 1;
  if (object.tv_nsec == 999999999) ++object.tv_sec;
  // Access and modification times are both set to the shifted value.
  times[0] = times[1] = object;
  ASSERT_EQ(utimensat(AT_FDCWD, s.Path("autodif.cc").c_str(), times, 0), 0);
  RunResult run = s.Install({"--full", "--cpp-name", cxx});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(s.CompilerCalls(), 2);
  // The compiler log gains one line per call; its first 48 characters are the whole first call
  // line, newline included, plus the "-c " opening the second.
  EXPECT_EQ(ReadFile(s.Path("cxx.log")).substr(0, 48),
            "-c -o autodif.o autodif.cc -O2 -fPIC -lc -lm\n-c ");
  EXPECT_EQ(s.Setting("Libraries", "AUTODIFOPT"), "+");
  // A newer autodif.c counts as well: newer than the object just compiled,
  // by its own time.
  object = ModificationTime(s.Path("autodif.o"));
  object.tv_sec += 1;
  times[0] = times[1] = object;
  WriteFile(s.Path("autodif.c"), "");
  ASSERT_EQ(utimensat(AT_FDCWD, s.Path("autodif.c").c_str(), times, 0), 0);
  ASSERT_EQ(s.Install({"--full", "--cpp-name", cxx}).status, 0);
  EXPECT_EQ(s.CompilerCalls(), 3);
}

TEST(Runtime, StaleObjectAfterAFailedCompileIsNotTakenForFresh) {
  Scenario s(true);
  std::string good = s.FakeCompiler(false);
  ASSERT_EQ(s.Install({"--full", "--cpp-name", good}).status, 0);
  ASSERT_TRUE(FileExists(s.Path("autodif.o")));
  // Making the source ten seconds newer forces the next run to compile, which then fails.
  struct timespec later = ModificationTime(s.Path("autodif.o"));
  later.tv_sec += 10;
  struct timespec times[2] = {later, later};
  ASSERT_EQ(utimensat(AT_FDCWD, s.Path("autodif.cc").c_str(), times, 0), 0);

  std::string failing = s.FakeCompiler(true);
  RunResult run = s.Install({"--full", "--cpp-name", failing});
  ASSERT_EQ(run.status, 0) << run.output;
  // The message is compared verbatim, including its spelling.
  EXPECT_EQ(run.output,
            "[setup] Cannot compile autodif.cc.\nSymbolical differentiation feature will be "
            "disabled.\nPlease check the name of C++ compiler\nand ensure it is accessable via "
            "the PATH variable\n");
  // A failed compile removes the old object, so a later run cannot take it for current.
  EXPECT_FALSE(FileExists(s.Path("autodif.o")));
  EXPECT_EQ(s.Setting("Libraries", "AUTODIFOPT"), "-");
  // The installation went on after the message.
  EXPECT_EQ(ReadFile(s.Path("palette.mpf")), Expected("palette.mpf"));
}

// "true" exits 0 but writes no object, which must still count as a failed compile.
TEST(Runtime, CompilerThatSucceedsWithoutAnObjectIsAFailure) {
  Scenario s(true);
  RunResult run = s.Install({"--full", "--cpp-name", "true"});
  ASSERT_EQ(run.status, 0);
  EXPECT_NE(run.output.find("Cannot compile autodif.cc."), std::string::npos);
  EXPECT_EQ(s.Setting("Libraries", "AUTODIFOPT"), "-");
}

// An empty tuning value is stored as a single backquote that reads back as empty, while blanks
// around a non-empty value are trimmed.
TEST(Tuning, EmptyFieldStoresABackquoteThatReadsAsEmpty) {
  Scenario s(true);
  ASSERT_EQ(s.Install({"--full", "--tuning", "HCVIEWER=", "--tuning", "HCPRINTER=  lp -d ps %s  "})
                .status,
            0);
  std::string settings = ReadFile(s.Path(".morvaldrc"));
  EXPECT_NE(settings.find("\nHCVIEWER=`\n"), std::string::npos);
  EXPECT_NE(settings.find("\nHCPRINTER=lp -d ps %s\n"), std::string::npos);
  EXPECT_EQ(s.Setting("Visual", "HCVIEWER"), "");
}

// Blank compiler fields are stored as explicitly empty values, so that the
// compile script still expands them (to nothing).
TEST(CompilerFields, BlankFieldsAreStoredAsEmptyAndTheScriptIsWritten) {
  Scenario s(true);
  // An empty library field and an options field of blanks alone are both treated as empty.
  RunResult run = s.Install({"--full", "--libraries", "", "--cpp-options", "  "}, 022,
                            {"SHELL=/bin/bash"});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, "");
  // Both fields become empty in the script, unlike the default CPPLIB, while Include keeps its
  // leading blank before the kernel flag.
  std::map<std::string, std::string> fields = {
      {"@SHELLPATH@", "/bin/bash "}, {"@INCLUDE@", " -I" + s.Kernel()}, {"@LIB@", ""},
      {"@CPPNAME@", "c++"},          {"@CPPLIB@", ""},                  {"@KERNEL@", s.Kernel()}};
  EXPECT_EQ(ReadFile(s.Path("CompRhs")), Substitute(Expected("CompRhs.ksh"), fields));
  EXPECT_EQ(s.Setting("Compiler", "LIB"), "");
  EXPECT_EQ(s.Setting("Compiler", "CPPLIB"), "");
  EXPECT_EQ(s.Setting("Libraries", "AUTODIFOPT"), "+");
}

// Values the settings file or the compile script cannot hold: refused with a
// message before anything is written.
struct RefusedCase {
  // Label for the generated test name.
  const char *what;
  // Arguments appended after --full.
  std::vector<std::string> args;
  // Text the output must contain.
  const char *message;
};

// Lets gtest print each parameter by its label or umask rather than as raw bytes.
void PrintTo(const RefusedCase &c, std::ostream *out) { *out << c.what; }
void PrintTo(const UmaskCase &c, std::ostream *out) { *out << "umask " << c.umask; }

class RefusedValues : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedValues, NothingIsWritten) {
  Scenario s(true);
  std::vector<std::string> args = {"--full"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  // Names only are compared, so an unchanged listing shows that no file was added or removed.
  std::vector<std::string> before = DirectoryNames(s.Dir());
  RunResult run = s.Install(args);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find(GetParam().message), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Nothing was written."), std::string::npos) << run.output;
  EXPECT_EQ(DirectoryNames(s.Dir()), before);
}

// 260 characters exceeds the length limit of both a compiler field and a tuning field.
const std::string kLong(260, 'x');

// The generator replaces each character that is not a letter or digit with an underscore: "tuning
// tilde" becomes "tuning_tilde".
INSTANTIATE_TEST_SUITE_P(
    Fields, RefusedValues,
    testing::Values(
        RefusedCase{"tilde", {"--include", "-I~/inc"}, "Include field holds \"~\""},
        RefusedCase{"backquote", {"--libraries", "-l`m`"}, "Libraries field holds \"`\""},
        RefusedCase{"reference", {"--cpp-options", "$(HOME)"}, "Options field holds \"$(\""},
        RefusedCase{"percent", {"--cpp-name", "c%s"}, "Name field holds \"%\""},
        RefusedCase{"tuning tilde", {"--tuning", "HCPRINTER=lpr ~ %s"},
                    "Printer command field holds \"~\""},
        RefusedCase{"long", {"--libraries", kLong}, "Libraries field is too long"},
        RefusedCase{"long tuning", {"--tuning", "EXTDIFF=" + kLong},
                    "External differentiator field is too long"},
        RefusedCase{"no shell", {"--shell-path", " "}, "Shell path field must name the shell"}),
    [](const testing::TestParamInfo<RefusedCase> &info) {
      std::string name;
      for (char c : std::string(info.param.what)) name += isalnum(c) ? c : '_';
      return name;
    });

TEST(RefusedValues, DirectoriesTheScriptAndSettingsCannotHold) {
  for (std::string name : {"with blank", "semi;colon", "tilde~", "per%cent", "back`quote",
                           "dollar$(x)", "quote'", "tab\there"}) {
    Scenario outer(false);
    std::string product = outer.Path(name);
    // The directory contains a morvald file, so its name is the only reason for refusal.
    ASSERT_EQ(mkdir(product.c_str(), 0755), 0);
    WriteFile(product + "/morvald", "stand-in");
    RunResult run = outer.Install({"--user", "--kernel", product});
    EXPECT_EQ(run.status, 1) << name;
    EXPECT_NE(run.output.find("The MORVALD directory must not contain"), std::string::npos)
        << name << ": " << run.output;
    // No settings file is written for any refused name.
    EXPECT_FALSE(FileExists(outer.Path(".morvaldrc"))) << name;
  }
}

// A missing --kernel and a directory without the host program each give exactly one line, exit
// status 1 and an untouched working directory.
TEST(RefusedValues, DirectoryMissingOrWithoutTheHostProgram) {
  Scenario product(true);
  Scenario empty(false);
  struct {
    std::vector<std::string> args;
    const char *message;
  } cases[] = {
      {{"--user"}, "[setup] Specify full path to the MORVALD's home directory\n"},
      {{"--user", "--kernel", empty.Dir()},
       "[setup] The path you've specified does not contain MORVALD executable\n"},
  };
  for (const auto &c : cases) {
    Scenario user(false);
    RunResult run = user.Install(c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, c.message);
    EXPECT_TRUE(DirectoryNames(user.Dir()).empty());
  }
}

// The settings file is written before the class file is read, so it remains after the failure,
// without a current class.
TEST(Failures, MissingClassFileFailsAfterTheSettingsFile) {
  Scenario s(true);
  ASSERT_EQ(unlink(s.Path("classes.mdc").c_str()), 0);
  RunResult run = s.Install({"--full"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, "[setup] Cannot open class description file\n" + s.Kernel() +
                            "classes.mdc\n");
  EXPECT_TRUE(FileExists(s.Path(".morvaldrc")));
  // Passing nullptr as the message vector collects no messages.
  EXPECT_EQ(s.Setting("Currents", "CLASSCUR", nullptr), "(null)");
}

// A class description file that does not name the current class is a
// failure, whatever is wrong with it.
TEST(Failures, ClassFileThatNamesNoClassFails) {
  // The garbage text is built from split literals so that "\x01" does not absorb the following E
  // as a hex digit, and its length of 13 is passed so the embedded zero bytes are kept.
  struct Case {
    const char *name;
    std::string content;
  } cases[] = {
      {"empty", ""},
      {"garbage", std::string("\x7f\x01" "ELF\0\0binary", 13)},
      {"no hierarchy", "&other\nODE ode\n"},
      {"no line after it", "&hierarchy\n"},
      {"a section after it", "&hierarchy\n&next\nODE ode\n"},
      {"one word", "&hierarchy\nODE\n"},
      {"undefined reference", "&hierarchy\nODE $(Paths.UNDEFINED)ode\n"},
      {"over-long line", "&hierarchy\nODE " + std::string(400, 'o') + "\n"},
  };
  for (const Case &k : cases) {
    Scenario s(true);
    WriteFile(s.Path("classes.mdc"), k.content);
    // A user installation pointing at the scenario's own directory, which holds the replaced class
    // file.
    RunResult run = s.Install({"--user", "--kernel", s.Dir()});
    EXPECT_EQ(run.status, 1) << k.name;
    std::string message = "[setup] The class description file\n" + s.Kernel() +
                          "classes.mdc\ndoes not name the current class and its description "
                          "file\n(the line after &hierarchy)\n";
    // Checked first so that taking the suffix cannot throw; the message must end the output,
    // whatever comes before it.
    ASSERT_GE(run.output.size(), message.size()) << k.name;
    EXPECT_EQ(run.output.substr(run.output.size() - message.size()), message) << k.name;
    EXPECT_EQ(s.Setting("Currents", "CLASSCUR", nullptr), "(null)") << k.name;
  }
}

// A failed installation gives the user's settings file back as it was; a
// complete one leaves no other file beside it.
TEST(Failures, TheOldSettingsFileIsKeptWhenTheInstallationFails) {
  const std::string old = "; my settings\n[Paths]\nKERNEL=/mine/\n\n";
  {
    Scenario s(true);
    WriteFile(s.Path(".morvaldrc"), old, 0600);
    // A directory named CompRhs makes the script impossible to open, which stops a full
    // installation.
    ASSERT_EQ(mkdir(s.Path("CompRhs").c_str(), 0755), 0);
    RunResult run = s.Install({"--full"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(ReadFile(s.Path(".morvaldrc")), old);
    // The mode is restored along with the content.
    EXPECT_EQ(FileMode(s.Path(".morvaldrc")), 0600u);
  }
  {
    Scenario s(true);
    WriteFile(s.Path(".morvaldrc"), old, 0600);
    ASSERT_EQ(unlink(s.Path("classes.mdc").c_str()), 0);
    std::vector<std::string> before = DirectoryNames(s.Dir());
    EXPECT_EQ(s.Install({"--user", "--kernel", s.Dir()}).status, 1);
    EXPECT_EQ(ReadFile(s.Path(".morvaldrc")), old);
    std::vector<std::string> after = DirectoryNames(s.Dir());
    // No file whose name contains ".morvaldrc." may remain after the failure.
    for (const std::string &name : after)
      EXPECT_EQ(name.find(".morvaldrc."), std::string::npos) << name;
  }
  {
    Scenario s(true);
    WriteFile(s.Path(".morvaldrc"), old, 0600);
    ASSERT_EQ(s.Install({"--full"}).status, 0);
    EXPECT_EQ(s.Setting("Paths", "KERNEL"), s.Kernel());
    for (const std::string &name : DirectoryNames(s.Dir()))
      EXPECT_EQ(name.find(".morvaldrc."), std::string::npos) << name;
  }
}

// A settings file that is a link: the file it names is replaced, or kept
// when the installation fails, and the link stays.
TEST(Failures, ASettingsFileThatIsALinkStaysALink) {
  const std::string old = "; my settings\n[Paths]\nKERNEL=/mine/\n\n";
  for (bool fails : {true, false}) {
    Scenario s(true);
    WriteFile(s.Path("mine.rc"), old, 0600);
    // A relative link inside the scenario directory to the real settings file.
    ASSERT_EQ(symlink("mine.rc", s.Path(".morvaldrc").c_str()), 0);
    if (fails) {
      ASSERT_EQ(unlink(s.Path("classes.mdc").c_str()), 0);
    }
    EXPECT_EQ(s.Install({"--user", "--kernel", s.Dir()}).status, fails ? 1 : 0);
    struct stat st;
    ASSERT_EQ(lstat(s.Path(".morvaldrc").c_str(), &st), 0);
    // Whether the run fails or succeeds, .morvaldrc is still a link afterwards.
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << fails;
    if (fails) {
      EXPECT_EQ(ReadFile(s.Path("mine.rc")), old);
      EXPECT_EQ(FileMode(s.Path("mine.rc")), 0600u);
    } else {
      EXPECT_EQ(s.Setting("Paths", "KERNEL"), s.Kernel());
    }
    // Neither outcome leaves a file whose name contains ".mine.rc.".
    for (const std::string &name : DirectoryNames(s.Dir()))
      EXPECT_EQ(name.find(".mine.rc."), std::string::npos) << name;
  }
}

TEST(Failures, FileThatCannotBeOpenedIsReportedAndTheInstallationGoesOn) {
  // A directory in place of the init file cannot be opened for writing, even
  // by root.
  Scenario s(true);
  // A directory takes the place of init.mpf.
  ASSERT_EQ(mkdir(s.Path("init.mpf").c_str(), 0755), 0);
  RunResult run = s.Install({"--full"});
  // The failure to open one file is reported, yet the run exits 0 and the files after it are still
  // written.
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, "[setup] Cannot open file '" + s.Kernel() + "init.mpf'\n");
  EXPECT_EQ(ReadFile(s.Path("mdc_sys.h")), Expected("mdc_sys.h"));
  EXPECT_EQ(ReadFile(s.Path("palette.mpf")), Expected("palette.mpf"));
}

// Unlike init.mpf, an unopenable compile script ends the run with status 1.
TEST(Failures, CompileScriptThatCannotBeOpenedStopsTheInstallation) {
  Scenario s(true);
  ASSERT_EQ(mkdir(s.Path("CompRhs").c_str(), 0755), 0);
  RunResult run = s.Install({"--full"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, "[setup] Cannot open batch file for compiler '" + s.Kernel() +
                            "CompRhs'\n");
}

}  // namespace
