// Orbit files: what they describe, run through the orbit modules and checked
// against closed forms, and every malformed text refused with its line.
#include <cmath>

#include "orbit_fixture.h"
#include "formats/orbitfile.h"
#include "run/fileproblems.h"

namespace {

host::OrbitFile Parse(const std::string &text) {
  host::OrbitFile file;
  std::string error;
  EXPECT_TRUE(host::ParseOrbitFile(text, "test.orb", &file, &error)) << error;
  return file;
}

TEST(OrbitFile, LogisticMapFromAFile) {
  host::OrbitFile file = Parse(
      "orbit map\nstate x\nparam r\nrhs x = r*x*(1-x)\nstart x=0.25 r=2\n"
      "superposition 3\npoints 2\n");
  host::OrbitResult run =
      orbittest::Run(orbittest::MapOrbit(), host::MakeProblem(file), file.settings);
  ASSERT_EQ(run.points.size(), 2u);
  EXPECT_EQ(run.points[1][1], 0.498046875);
}

// The delay example: x'(t) = -x(t-1), x = 1 on [-1, 0]; the history read
// with the file's own time name; x(1) = 0 and x(2) = -1/2 exactly with the
// linear history.
TEST(OrbitFile, DelayEquationFromAFile) {
  host::OrbitFile file = Parse(
      "orbit delay\ntime s\nstate x\ndelayed xd = x(s - 1)\nrhs x = -xd\n"
      "history s=0 x=1\nhistory s=-1 x=1\nnmesh 11\ntend 2\n");
  ASSERT_EQ(file.delays, (std::vector<double>{1, 0}));
  host::SetConsoleMode(host::ConsoleMode::Discard);
  host::OrbitResult run =
      orbittest::Run(orbittest::DelayOrbit(), host::MakeProblem(file), file.settings);
  host::SetConsoleMode(host::ConsoleMode::RecordOnly);
  ASSERT_EQ(run.status, host::OrbitResult::Finished);
  ASSERT_EQ(run.points.size(), 21u);
  EXPECT_NEAR(run.points[10][1], 0.0, 1e-14);
  EXPECT_NEAR(run.points[20][0], 2.0, 1e-14);
  EXPECT_NEAR(run.points[20][1], -0.5, 1e-14);
}

// A zero delay, however written, is +0: the header prints "delays 0", not
// "delays -0", and equal delays share one slot.
TEST(OrbitFile, AZeroDelayIsPositiveZero) {
  for (const char *argument : {"t-0", "t-0.0", "t-(1-1)", "t-(-0)", "t-0*2"}) {
    host::OrbitFile file = Parse(std::string("orbit delay\nstate x\ndelayed xd = x(") + argument +
                                 ")\ndelayed xe = x(t-0)\nrhs x = -xd\n"
                                 "history t=0 x=1\nnmesh 2\ntend 1\n");
    ASSERT_EQ(file.delays.size(), 2u) << argument;
    EXPECT_EQ(file.delays[0], 0.0) << argument;
    EXPECT_FALSE(std::signbit(file.delays[0])) << argument;
    EXPECT_EQ(file.delayedSlot, (std::vector<int>{0, 0})) << argument;
  }
}

// The stiff example: y' = -1000 (y - w), w' = -w, 0 = c - y w with the
// closed form w = e^-t, y = (1000/999)(e^-t - e^-1000t), c = y w.
TEST(OrbitFile, StiffDaeFromAFile) {
  host::OrbitFile file;
  std::string error;
  ASSERT_TRUE(host::ReadOrbitFile(EXAMPLES_DIR "/stiff-dae.orb", &file, &error)) << error;
  host::OrbitResult run =
      orbittest::Run(orbittest::DaeOrbit(), host::MakeProblem(file), file.settings);
  ASSERT_EQ(run.status, host::OrbitResult::Finished);
  EXPECT_EQ(run.points.back()[0], 5.0);
  double worstY = 0, worstW = 0, worstC = 0;
  for (const auto &p : run.points) {
    const double t = p[0], w = std::exp(-t);
    const double y = 1000.0 / 999 * (w - std::exp(-1000 * t));
    worstY = std::max(worstY, std::fabs(p[1] - y));
    worstW = std::max(worstW, std::fabs(p[2] - w));
    worstC = std::max(worstC, std::fabs(p[3] - p[1] * p[2]));
  }
  // rtol 1e-6: the fast transient of y carries the largest error.
  EXPECT_LT(worstY, 1e-4);
  EXPECT_LT(worstW, 2e-5);
  EXPECT_LT(worstC, 1e-12);
  EXPECT_LT(run.points.size(), 2000u);
}

// " p0 p1 ... p(count-1)"
std::string ManyNames(int count) {
  std::string names;
  for (int i = 0; i < count; ++i) names += " p" + std::to_string(i);
  return names;
}

TEST(OrbitFile, MalformedTextsAreRefusedWithTheirLine) {
  const std::string head = "orbit map\nstate x\nparam r\n";
  struct Case {
    std::string text, error;
  } cases[] = {
      {"orbit flow\n", "test.orb:1: expected orbit map, dae or delay"},
      {head + "rhs x = r*x +* 1\n", "test.orb:4: "},
      {head + "rhs y = 1\n", "test.orb:4: 'y' is not a state variable"},
      {head + "rhs x = 1\nrhs x = 2\n", "test.orb:5: a second right-hand side for 'x'"},
      {head + "rhs x = 1\nstart q=1\n", "test.orb:5: unknown name 'q'"},
      {head + "rhs x = 1\nstart x=1e999\n", "test.orb:5: bad number for 'x'"},
      {head + "rhs x = 1\npoints 0\n", "test.orb:5: expected a whole number from 1 to 1000000"},
      {head + "rhs x = 1\npoints 99999999999999999999\n",
       "test.orb:5: expected a whole number from 1 to 1000000"},
      {head + "rhs x = 1\nstep -1\n", "test.orb:5: the number must be positive"},
      {head + "rhs x = 1\nwhatever 1\n", "test.orb:5: unknown item 'whatever'"},
      {head, "test.orb: no right-hand side for 'x'"},
      {"state x\nrhs x = 1\n", "test.orb: no kind of orbit ('orbit map', 'orbit dae' or 'orbit delay')"},
      {"orbit delay\nstate x\ndelayed xd = x(t+1)\n",
       "test.orb:3: expected 'delayed NAME = STATE(t-DELAY)'"},
      {"orbit delay\nstate x\ndelayed xd = y(t-1)\n", "test.orb:3: 'y' is not a state variable"},
      {"orbit delay\nstate x\ndelayed xd = x(t-abc)\n", "test.orb:3: the delay must be a number >= 0"},
      {"orbit delay\nstate x\nrhs x = 1\nhistory x=1\n",
       "test.orb:4: a history point needs its time t=..."},
      {"orbit delay\nstate x\nrhs x = 1\nhistory t=0 x=1\ntend 1\n",
       "test.orb: no history mesh ('nmesh' line)"},
      {"orbit delay\nstate x\nrhs x = 1\nnmesh 3\ntend 1\n", "test.orb: no history ('history' lines)"},
      {"orbit dae\nstate x y\nrhs x = 1\nrhs y = 1\nmass x = 1\n",
       "test.orb:5: a mass row has one number per state variable"},
      {"orbit dae\nstate x\nrhs x = 1\n", "test.orb: no end time ('tend' line)"},
      {head + "rhs x = 1\nmass x = 1\n", "test.orb: mass rows belong to dae orbits"},
      {"orbit map\nstate x\ndelayed xd = x(t-1)\nrhs x = xd\n",
       "test.orb: delayed variables belong to delay orbits"},
      {"orbit map\nstate x x\n", "test.orb:2: 'x' is named twice"},
      // The time is named once, before anything that uses it.
      {"orbit delay\nstate x\ndelayed xd = x(t-1)\ntime s\n",
       "test.orb:4: the time must be named before delayed, history and rhs lines"},
      {"orbit delay\nstate x\nhistory t=0 x=1\ntime s\n",
       "test.orb:4: the time must be named before delayed, history and rhs lines"},
      {"orbit map\nstate x\ntime s\ntime u\n", "test.orb:4: a second 'time' line"},
      // A history point holds every state variable named.
      {"orbit delay\nstate x\nhistory t=0 x=1\nstate y\n",
       "test.orb:4: state variables must come before delayed, history, rhs and start lines"},
      {"orbit map\nstate 1x\n", "test.orb:2: '1x' is not a name"},
      {std::string("orbit map\nstate x\nrhs x = ") + std::string(100000, '(') + "x\n",
       "test.orb:3: "},
      // Long runs of blanks around '=' and more names than are kept.
      {head + "rhs x = 1\nstart x" + std::string(1000000, ' ') + "=" + std::string(1000000, ' ') +
           "1e999\n",
       "test.orb:5: bad number for 'x'"},
      {"orbit map\nstate x\nparam" + ManyNames(201) + "\n",
       "test.orb:3: more than 200 names of one kind"},
  };
  for (const Case &c : cases) {
    host::OrbitFile file;
    std::string error;
    EXPECT_FALSE(host::ParseOrbitFile(c.text, "test.orb", &file, &error)) << c.text.substr(0, 80);
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.text.substr(0, 80);
  }
}

// Many delayed variables read in time linear in their number: each new
// name is checked against a set, not against a list of every name.
TEST(OrbitFile, ManyDelayedVariablesAreReadInOnePass) {
  std::string text = "orbit delay\nstate x\n";
  for (int k = 0; k < 100000; ++k) text += "delayed d" + std::to_string(k) + " = x(t-1)\n";
  text += "delayed d7 = x(t-1)\n";
  host::OrbitFile file;
  std::string error;
  EXPECT_FALSE(host::ParseOrbitFile(text, "test.orb", &file, &error));
  EXPECT_EQ(error, "test.orb:100003: 'd7' is named twice");
}

TEST(OrbitFile, OnlyRegularFilesOfSensibleSizeAreRead) {
  host::OrbitFile file;
  std::string error;
  EXPECT_FALSE(host::ReadOrbitFile("/nonexistent/x.orb", &file, &error));
  EXPECT_EQ(error, "/nonexistent/x.orb: cannot open the file");
  EXPECT_FALSE(host::ReadOrbitFile("/tmp", &file, &error));
  EXPECT_EQ(error, "/tmp: not a regular file");
  EXPECT_FALSE(host::ReadOrbitFile("/dev/zero", &file, &error));
  EXPECT_EQ(error, "/dev/zero: not a regular file");
}

}  // namespace
