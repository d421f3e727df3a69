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
