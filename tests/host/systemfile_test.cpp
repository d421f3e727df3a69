// The driver's system files: a valid file read completely, and every
// malformed one refused with a message that names its line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "formats/orbitfile.h"
#include "formats/pdesystemfile.h"
#include "formats/systemfile.h"
#include "formats/textwords.h"
#include "run/fileproblems.h"

namespace {

const char kValid[] =
    "# a cusp system\n"
    "state x y\n"
    "param a b\n"
    "rhs x = a + b*x - x^3   # the cusp\n"
    "rhs y = -y + x^2\n"
    "start x = 0.5, y=0.25 a=-0.1\n"
    "free a b\n"
    "step 0.02\n"
    "minstep 1e-7\n"
    "maxstep 0.1\n"
    "points 25\n"
    "derivatives hessian\n"
    "direction backward\n"
    "tests 1 0 1\n"
    "increment 1e-5\n";

TEST(SystemFile, ReadsEveryItem) {
  host::SystemFile file;
  std::string error;
  ASSERT_TRUE(host::ParseSystemFile(kValid, "cusp.sys", &file, &error)) << error;
  ASSERT_TRUE(file.system);
  const host::Problem problem = host::MakeProblem(file);
  EXPECT_EQ(file.system->nphase(), 2);
  EXPECT_EQ(file.system->npar(), 2);
  EXPECT_EQ(problem.system, file.system.get());
  EXPECT_EQ(problem.x, (std::vector<double>{0.5, 0.25}));
  EXPECT_EQ(problem.p, (std::vector<double>{-0.1, 0.0}));
  EXPECT_EQ(problem.freeParams, (std::vector<int16_t>{0, 1}));
  EXPECT_EQ(problem.derivatives, host::Derivatives::Hessian);
  EXPECT_EQ(problem.testFlags, (std::vector<uint8_t>{1, 0, 1}));
  EXPECT_EQ(file.settings.step, 0.02);
  EXPECT_EQ(file.settings.minStep, 1e-7);
  EXPECT_EQ(file.settings.maxStep, 0.1);
  EXPECT_EQ(file.settings.maxPoints, 25);
  EXPECT_FALSE(file.settings.forward);
  EXPECT_EQ(file.settings.increment, 1e-5);
  EXPECT_TRUE(file.incrementGiven);
  // Without the line the increment is the driver's to choose
  // (run/incrementchoice.h).
  host::SystemFile chosen;
  std::string text = kValid;
  ASSERT_TRUE(host::ParseSystemFile(text.erase(text.find("increment")), "cusp.sys", &chosen, &error)) << error;
  EXPECT_FALSE(chosen.incrementGiven);
  double x[2] = {2, 3}, p[2] = {1, -1}, out[2];
  file.system->Rhs(x, p, out);
  EXPECT_EQ(out[0], 1 - 2 - 8);
  EXPECT_EQ(out[1], -3 + 4);
}

TEST(SystemFile, MalformedFilesNameTheLine) {
  const std::string head = "state x\nparam a\n";            // lines 1-2
  const std::string tail = "rhs x = x - a\nfree a\n";        // complete
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {head + "rhs x = x +* a\n", "f.sys:3: "},
      {head + "rhs z = x\n", "f.sys:3: 'z' is not a state variable"},
      {head + "rhs x = x + b\n", "f.sys:3: unknown name 'b'"},
      {head + "rhs x = x\nrhs x = a\n", "f.sys:4: a second right-hand side for 'x'"},
      {head + tail + "start x = abc\n", "f.sys:5: bad number for 'x'"},
      {head + tail + "start q = 1\n", "f.sys:5: unknown name 'q'"},
      {head + tail + "start x\n", "f.sys:5: expected NAME=VALUE"},
      {head + tail + "free x\n", "f.sys:5: 'x' is not a parameter"},
      {head + tail + "free a\n", "f.sys:5: 'a' is free twice"},
      {head + tail + "step -1\n", "f.sys:5: the number must be positive"},
      {head + tail + "step 1e999\n", "f.sys:5: expected one number"},
      {head + tail + "points 0\n", "f.sys:5: expected a whole number"},
      {head + tail + "points 12.5\n", "f.sys:5: expected a whole number"},
      {head + tail + "derivatives some\n", "f.sys:5: expected derivatives"},
      {head + tail + "direction up\n", "f.sys:5: expected direction"},
      {head + tail + "tests 1 2\n", "f.sys:5: test flags are 0 or 1"},
      {head + tail + "colour red\n", "f.sys:5: unknown item 'colour'"},
      {"state x x\n", "f.sys:1: 'x' is named twice"},
      {"state 1x\n", "f.sys:1: '1x' is not a name"},
      {head + tail + "state y\n", "f.sys:5: state variables must come before"},
      // Missing items are the whole file's fault.
      {"param a\n", "f.sys: no state variables"},
      {head, "f.sys: no right-hand side for 'x'"},
      {head + "rhs x = a\n", "f.sys: no free parameter"},
      {head + tail + "step 0.5\nmaxstep 0.2\n", "f.sys: the step sizes must satisfy"},
  };
  for (const Case &c : cases) {
    host::SystemFile file;
    std::string error;
    EXPECT_FALSE(host::ParseSystemFile(c.text, "f.sys", &file, &error)) << c.text;
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << "got: " << error << "\nfor:\n" << c.text;
  }
}

// Texts that would exhaust the stack, the memory or the time are refused
// with a message naming the line.
TEST(SystemFile, OversizedTextsAreRefused) {
  const std::string head = "state x y\nparam a1 a2\n";  // lines 1-2
  std::string names32768 = "param";
  for (int k = 0; k < 32768; ++k) names32768 += " p" + std::to_string(k);
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {head + "rhs x = " + std::string(30000, '(') + "x" + std::string(30000, ')') + "\n",
       "f.sys:3: the expression is nested too deeply"},
      {head + "rhs x = " + std::string(100000, '-') + "x\n",
       "f.sys:3: the expression is nested too deeply"},
      {head + "rhs x = 2*" + std::string(100000, '-') + "x\n",
       "f.sys:3: the expression is nested too deeply"},
      {head + "rhs x = (x+y+a1+a2)^999\n", "f.sys:3: the polynomial's degree is too high"},
      {head + "rhs x = ((x+1)^999)^999\n", "f.sys:3: the polynomial's degree is too high"},
      {head + "rhs x = (x+y+a1+a2)^60\n", "f.sys:3: the polynomial has too many terms"},
      {head + "rhs x = (x+y+a1+a2+1)^8*(x-y+a1-a2+2)^8\n",
       "f.sys:3: the polynomial has too many terms"},
      {head + "rhs x = (x^999)^999\n", "f.sys:3: the polynomial's degree is too high"},
      {head + "rhs x = x^60*y^60\n", "f.sys:3: the polynomial's degree is too high"},
      {head + "rhs x = (x+1)^101\n", "f.sys:3: the polynomial's degree is too high"},
      // 16-bit counts and indices: one more name than the records hold.
      {"state x\n" + names32768 + "\n", "f.sys:2: more than 32767 parameters"},
      {head + "user u = x\nuser u = y\n", "f.sys:4: a second user function 'u'"},
      {head + "user 1u = x\n", "f.sys:3: '1u' is not a name"},
      {head + "user u = z\n", "f.sys:3: unknown name 'z'"},
  };
  for (const Case &c : cases) {
    host::SystemFile file;
    std::string error;
    EXPECT_FALSE(host::ParseSystemFile(c.text, "f.sys", &file, &error)) << c.message;
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << "got: " << error << "\nwanted: " << c.message;
  }
  // The largest power that stays within the bounds is multiplied out.
  host::SystemFile file;
  std::string error;
  ASSERT_TRUE(host::ParseSystemFile(head + "rhs x = x^100\nrhs y = (x+y)^40\nfree a1\n", "f.sys",
                                    &file, &error))
      << error;
  double x[2] = {1.0001, 0.5}, p[2] = {0, 0}, out[2];
  file.system->Rhs(x, p, out);
  EXPECT_NEAR(out[0], std::pow(1.0001, 100), 1e-12 * std::pow(1.0001, 100));
  EXPECT_NEAR(out[1], std::pow(1.5001, 40), 1e-12 * std::pow(1.5001, 40));
}

// Many state variables: every right-hand side and start value where it
// belongs, and the variables of a term only those it holds.
TEST(SystemFile, ThousandsOfStatesAreRead) {
  const int n = 2000;
  std::string text = "state";
  for (int i = 0; i < n; ++i) text += " x" + std::to_string(i);
  text += "\nparam a\n";
  for (int i = 0; i < n; ++i)
    text += "rhs x" + std::to_string(i) + " = a*x" + std::to_string(i) + " - x" +
            std::to_string((i + 1) % n) + "^2\n";
  text += "start";
  for (int i = 0; i < n; ++i) text += " x" + std::to_string(i) + " = " + std::to_string(i);
  text += "\nfree a\n";
  host::SystemFile file;
  std::string error;
  ASSERT_TRUE(host::ParseSystemFile(text, "big.sys", &file, &error)) << error;
  ASSERT_EQ(file.system->nphase(), n);
  std::vector<double> x(file.x), out(n);
  for (int i = 0; i < n; ++i) ASSERT_EQ(x[i], i);
  double a = 0.5;
  file.system->Rhs(x.data(), &a, out.data());
  for (int i = 0; i < n; ++i) {
    double next = (i + 1) % n;
    ASSERT_EQ(out[i], a * i - next * next) << i;
  }
}

// User functions are polynomials in the names of the file, appended to the
// defining system.
TEST(SystemFile, UserFunctionsAreRead) {
  host::SystemFile file;
  std::string error;
  ASSERT_TRUE(host::ParseSystemFile("state x\nparam a b\nrhs x = a - x^2\n"
                                    "user g = b - 2*x\nuser h = a*b\nfree a b\n",
                                    "u.sys", &file, &error))
      << error;
  ASSERT_EQ(file.userNames, (std::vector<std::string>{"g", "h"}));
  const host::Problem problem = host::MakeProblem(file);
  ASSERT_EQ(problem.userFunctions.size(), 2u);
  EXPECT_EQ(problem.userFlags, (std::vector<uint8_t>{3, 3}));
  const double vars[3] = {0.25, 3, 5};  // x, a, b
  EXPECT_EQ(problem.userFunctions[0].Eval(vars), 4.5);
  EXPECT_EQ(problem.userFunctions[1].Eval(vars), 15);
}

TEST(SystemFile, AMissingFileIsReported) {
  host::SystemFile file;
  std::string error;
  EXPECT_FALSE(host::ReadSystemFile("/nonexistent/none.sys", &file, &error));
  EXPECT_NE(error.find("cannot open"), std::string::npos);
}

TEST(SystemFile, OnlyRegularFilesOfBoundedSizeAreRead) {
  host::SystemFile file;
  std::string error;
  EXPECT_FALSE(host::ReadSystemFile("/tmp", &file, &error));
  EXPECT_EQ(error, "/tmp: not a regular file");
  EXPECT_FALSE(host::ReadSystemFile("/dev/zero", &file, &error));
  EXPECT_EQ(error, "/dev/zero: not a regular file");
  // A sparse file one byte over the bound is refused before it is read.
  char path[] = "/tmp/systemfile_test_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(host::kMaxSystemFileBytes) + 1), 0);
  close(fd);
  EXPECT_FALSE(host::ReadSystemFile(path, &file, &error));
  EXPECT_EQ(error, std::string(path) + ": too large for a system file");
  std::remove(path);
}

TEST(SystemFile, BinaryTextIsRefusedWithItsLine) {
  host::SystemFile file;
  std::string error;
  const std::string text("state x\n\x7f\x00\xff\x01 junk\n", 18);
  EXPECT_FALSE(host::ParseSystemFile(text, "b.sys", &file, &error));
  EXPECT_EQ(error.substr(0, 8), "b.sys:2:");
}

// A line of nothing but form feeds and vertical tabs holds no item, in each
// of the three formats (they share one reader); a word after them still
// counts, and faults keep their line numbers.
TEST(SystemFile, LinesOfFormFeedsAndVerticalTabsAreBlank) {
  const std::string blank = "\f\n\v \f\t\n";
  std::string error;
  host::SystemFile sys;
  EXPECT_TRUE(host::ParseSystemFile(blank + "state x\nparam a\nrhs x = a - x\nfree a\n", "f.sys",
                                    &sys, &error))
      << error;
  EXPECT_FALSE(host::ParseSystemFile(blank + "\fbogus 1\n", "f.sys", &sys, &error));
  EXPECT_EQ(error, "f.sys:3: unknown item 'bogus'");
  host::OrbitFile orbit;
  EXPECT_TRUE(host::ParseOrbitFile(blank + "orbit map\nstate x\nrhs x = x/2\n", "f.orb", &orbit,
                                   &error))
      << error;
  host::PdeSystemFile pde;
  EXPECT_FALSE(host::ParsePdeSystemFile(blank, "f.pde", &pde, &error));
  EXPECT_EQ(error, "f.pde: no components (state) named");
}

// The text with a form feed or a vertical tab (by turns) for every blank,
// and one before every line's first word.
std::string FeedsForBlanks(const std::string &text) {
  std::string out = "\f";
  bool feed = false;
  for (char c : text) {
    if (c == ' ') {
      out += (feed = !feed) ? '\f' : '\v';
    } else {
      out += c;
      if (c == '\n') out += '\v';
    }
  }
  return out;
}

std::vector<double> Values(const host::Formula &f, std::vector<double> vars) {
  return {f.Eval(vars.data())};
}

// Form feeds and vertical tabs are blanks wherever a blank may stand, in
// each of the three formats and in their formulas: before a keyword (which
// they once ran into: "\ftest ..." read as "t ..."), between words, around
// '=' and inside formulas.  Each file reads as its twin with blanks.
TEST(SystemFile, FormFeedsAndVerticalTabsAreBlanksInSystemFiles) {
  std::string error;
  const std::string sysText =
      "state x y\nparam a b\nrhs x = a + b*x - x^3\nrhs y = -y + x^2\nuser g = a - b\n"
      "start x = 0.5, y=0.25 a = -0.1\nfree a b\ntests 1 0 1\nstep 0.02\n";
  host::SystemFile plain, fed;
  ASSERT_TRUE(host::ParseSystemFile(sysText, "p.sys", &plain, &error)) << error;
  ASSERT_TRUE(host::ParseSystemFile(FeedsForBlanks(sysText), "f.sys", &fed, &error)) << error;
  EXPECT_EQ(fed.system->StateNames(), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(fed.system->ParamNames(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(fed.x, (std::vector<double>{0.5, 0.25}));
  EXPECT_EQ(fed.p, (std::vector<double>{-0.1, 0.0}));
  EXPECT_EQ(fed.freeParams, plain.freeParams);
  EXPECT_EQ(fed.testFlags, plain.testFlags);
  EXPECT_EQ(fed.settings.step, 0.02);
  EXPECT_EQ(fed.userNames, (std::vector<std::string>{"g"}));
  const std::vector<double> at = {2, 3, 1, -1};  // x = 2, y = 3, a = 1, b = -1
  EXPECT_EQ(Values(fed.rhs[0], at), (std::vector<double>{1 - 2 - 8}));
  EXPECT_EQ(Values(fed.rhs[1], at), (std::vector<double>{-3 + 4}));
  EXPECT_EQ(Values(fed.userFunctions[0], at), (std::vector<double>{2}));
}

TEST(SystemFile, FormFeedsAndVerticalTabsAreBlanksInOrbitFiles) {
  std::string error;
  host::OrbitFile orbit;
  // A feed before the keyword only: the name is xd, not dxd.
  EXPECT_TRUE(host::ParseOrbitFile("orbit delay\nstate x\n\fdelayed xd = x(t-1)\nrhs x = -xd\n"
                                   "history t=0 x=1\nnmesh 2\ntend 1\n",
                                   "f.orb", &orbit, &error))
      << error;
  EXPECT_EQ(orbit.delayedNames, (std::vector<std::string>{"xd"}));

  const std::string orbText =
      "orbit delay\nstate x\nparam k\ntime s\ndelayed xd = x(s - 1)\nrhs x = -k*xd\n"
      "start k = 2\nhistory s=-1 x = 1\nhistory s = 0 x=0.5\nnmesh 11\ntend 3\n";
  ASSERT_TRUE(host::ParseOrbitFile(FeedsForBlanks(orbText), "f.orb", &orbit, &error)) << error;
  EXPECT_EQ(orbit.timeName, "s");
  EXPECT_EQ(orbit.delayedNames, (std::vector<std::string>{"xd"}));
  EXPECT_EQ(orbit.delays, (std::vector<double>{1, 0}));
  EXPECT_EQ(orbit.p, (std::vector<double>{2}));
  ASSERT_EQ(orbit.history.size(), 2u);
  EXPECT_EQ(orbit.history[1].t, 0);
  EXPECT_EQ(orbit.history[1].x, (std::vector<double>{0.5}));
  // Variables: x, k, s, xd.
  EXPECT_EQ(Values(orbit.rhs[0], {1, 2, 0, 3}), (std::vector<double>{-6}));

  const std::string daeText =
      "orbit dae\nstate x y\nparam c\nrhs x = y\nrhs y = x + y - c\nmass x = 1 c\n"
      "mass y = 0 0\nstart x=1 c=2\ntend 1\n";
  ASSERT_TRUE(host::ParseOrbitFile(FeedsForBlanks(daeText), "f.orb", &orbit, &error)) << error;
  EXPECT_EQ(Values(orbit.mass[0][1], {3}), (std::vector<double>{3}));
  EXPECT_EQ(Values(orbit.mass[1][0], {3}), (std::vector<double>{0}));
}

TEST(SystemFile, FormFeedsAndVerticalTabsAreBlanksInIntegrationFiles) {
  std::string error;
  host::PdeSystemFile pde;
  // A feed before the keyword only: the test is u - 0.5, not t + u - 0.5.
  const std::string before = "state u\nrhs u = u_xx\nbc0 u = u\nbc1 u = u\nmesh uniform 0 20 4\n";
  EXPECT_TRUE(host::ParsePdeSystemFile(before + "\ftest +u - 0.5 at 15\n", "f.pde", &pde, &error))
      << error;
  ASSERT_EQ(pde.tests.size(), 1u);
  EXPECT_EQ(pde.tests[0].text, "+u - 0.5 at 15");
  EXPECT_TRUE(pde.tests[0].atPosition);
  EXPECT_EQ(Values(pde.tests[0].g, {2, 1}), (std::vector<double>{1.5}));  // u = 2, t = 1

  const std::string pdeText =
      "state u\nparam a\nvalue a = 0.25\nrhs u = u_xx + u*(1 - u)*(u - a)\nbc0 u = u_x\n"
      "bc1 u = u_x\nmesh uniform 0 20 40\nstart u = step 5 1 0\ninterval 1\n"
      "test +u - 0.5 at 15\ntest t - 2\nsample 0 10 20\n";
  ASSERT_TRUE(host::ParsePdeSystemFile(FeedsForBlanks(pdeText), "f.pde", &pde, &error)) << error;
  EXPECT_EQ(pde.p, (std::vector<double>{0.25}));
  ASSERT_EQ(pde.mesh.size(), 41u);
  EXPECT_EQ(pde.mesh.back(), 20);
  EXPECT_EQ(pde.samples, (std::vector<double>{0, 10, 20}));
  ASSERT_EQ(pde.start.count(0), 1u);
  EXPECT_TRUE(pde.start.at(0).isStep);
  EXPECT_EQ(pde.start.at(0).at, 5);
  ASSERT_EQ(pde.tests.size(), 2u);
  EXPECT_TRUE(pde.tests[0].atPosition);
  EXPECT_EQ(pde.tests[0].x, 15);
  EXPECT_EQ(Values(pde.tests[0].g, {2, 0}), (std::vector<double>{1.5}));  // u = 2, t = 0
  EXPECT_FALSE(pde.tests[1].atPosition);
  EXPECT_EQ(Values(pde.tests[1].g, {0, 5}), (std::vector<double>{3}));
  // Variables: u, u_x, u_xx, x, a.
  EXPECT_EQ(Values(pde.rhs[0], {0.5, 0, 1, 0, 0.25}), (std::vector<double>{1 + 0.5 * 0.5 * 0.25}));
}

// A fault that quotes the file's text shows a control byte (a NUL above all,
// which once cut the message short) or a byte beyond ASCII as \xNN, as the
// formula reader does, and the message whole; and a NUL ends no number.
TEST(SystemFile, FaultsShowControlBytesOfTheFileAsEscapes) {
  using std::string_literals::operator""s;
  struct Case {
    const char *format;
    std::string text, message;
  } cases[] = {
      {"sys", "state x\0y\n"s, "n.sys:1: 'x\\x00y' is not a name"},
      {"sys", "\0bogus 1\n"s, "n.sys:1: unknown item '\\x00bogus'"},
      {"sys", "state x\nparam a\nfree a\0\n"s, "n.sys:3: 'a\\x00' is not a parameter"},
      {"sys", "state x\nparam a\nstart x\0=1\n"s, "n.sys:3: unknown name 'x\\x00'"},
      {"sys", "state x\nparam a\nuser g\x01 = a\n"s, "n.sys:3: 'g\\x01' is not a name"},
      {"sys", "state x\nparam a\nrhs x = a\0\n"s, "n.sys:3: unexpected character \\x00"},
      {"sys", "state x\nparam a\nstep 0.5\0" "7\n"s, "n.sys:3: expected one number"},
      {"orb", "orbit map\nstate x\nrhs x\0 = x\n"s, "n.orb:3: 'x\\x00' is not a state variable"},
      {"orb", "orbit delay\nstate x\nhistory t=0 x\0=1\n"s, "n.orb:3: unknown name 'x\\x00'"},
      {"orb", "orbit delay\nstate x\ndelayed x\x1b" "d = x(t-1)\n"s,
       "n.orb:3: 'x\\x1bd' is not a name"},
      {"orb", "orbit dae\nstate x\nmass x = 1\0\n"s,
       "n.orb:3: bad mass entry '1\\x00': unexpected character \\x00"},
      {"pde", "state u\nmesh points 0 1\0 2\n"s, "n.pde:2: bad mesh point '1\\x00'"},
      {"pde", "state u\nmaxsteps 5\0\n"s, "n.pde:2: expected a whole number from 1 to 100000000"},
      {"pde", "state u\nrhs u\0 = u\n"s, "n.pde:2: 'u\\x00' is not a component"},
      {"pde", "state u\nsample 1\x7f\n"s, "n.pde:2: bad position '1\\x7f'"},
      {"pde", "state \xc3\xa9t\n"s, "n.pde:1: '\\xc3\\xa9t' is not a name"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    std::string error, name = std::string("n.") + c.format;
    bool read = true;
    if (name == "n.sys") {
      host::SystemFile file;
      read = host::ParseSystemFile(c.text, name, &file, &error);
    } else if (name == "n.orb") {
      host::OrbitFile file;
      read = host::ParseOrbitFile(c.text, name, &file, &error);
    } else {
      host::PdeSystemFile file;
      read = host::ParsePdeSystemFile(c.text, name, &file, &error);
    }
    EXPECT_FALSE(read);
    EXPECT_EQ(error, c.message);
  }
}

// A line's words are what a stream reading words in the "C" locale gives:
// split at blanks, tabs, line ends, vertical tabs and form feeds, and at
// nothing else (bytes above 127 and NUL belong to words).
TEST(SystemFile, WordsAreSplitAsAStreamSplitsThem) {
  auto byStream = [](const std::string &text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
  };
  const std::string texts[] = {"",
                               " \t\n\v\f\r",
                               "rhs x = a*x",
                               "  start\tx=1\r\n",
                               "\vword\fword\x85x\xa0y",
                               std::string("nul\0inside end", 15)};
  for (const std::string &text : texts) EXPECT_EQ(host::Words(text), byStream(text)) << text;
  std::mt19937 rng(11);
  const char alphabet[] = {' ', '\t', '\n', '\v', '\f', '\r', 'a', '=', '\xa0', '\0'};
  std::uniform_int_distribution<size_t> pick(0, sizeof alphabet - 1), length(0, 30);
  for (int round = 0; round < 500; ++round) {
    std::string text(length(rng), ' ');
    for (char &c : text) c = alphabet[pick(rng)];
    EXPECT_EQ(host::Words(text), byStream(text));
  }
}

}  // namespace
