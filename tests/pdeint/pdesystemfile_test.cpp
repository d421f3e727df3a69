// Integration files: what a good file gives, every malformed one refused
// with its line, and a file's system integrated to its known steady state.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "pdeint_fixture.h"
#include "formats/pdesystemfile.h"
#include "run/fileproblems.h"

namespace pdetest {
namespace {

const char kHeatFile[] =
    "# comment\n"
    "state u\n"
    "param c\n"
    "value c = 2\n"
    "rhs u = u_xx + c   # the source\n"
    "bc0 u = u\n"
    "bc1 u = u\n"
    "mesh points 0 0.1 0.3 0.5 0.6 0.8 1\n"
    "start u = 0.5*x*(1-x)\n"
    "interval 3\n"
    "step 0.001\n"
    "tolerance 1e-6\n"
    "maxstep 0.5\n"
    "test t - 1\n"
    "test u - 0.2 at 0.5\n";

TEST(PdeSystemFile, ReadsAGoodFile) {
  host::PdeSystemFile f;
  std::string error;
  ASSERT_TRUE(host::ParsePdeSystemFile(kHeatFile, "heat.pde", &f, &error)) << error;
  ASSERT_EQ(f.mesh.size(), 7u);
  EXPECT_EQ(f.p, std::vector<double>{2.0});
  EXPECT_DOUBLE_EQ(f.StartValues()[2], 0.3 * 0.7 / 2);
  EXPECT_EQ(f.tests.size(), 2u);
  EXPECT_TRUE(f.tests[1].atPosition);
  EXPECT_EQ(f.settings.interval, 3.0);
  EXPECT_EQ(f.samples.size(), 5u);  // five evenly spread by default
}

// The file's system, run with analytic and with numerical derivatives,
// settles on the exact discrete steady state x(1-x); the test function
// u(0.5) - 0.2 vanishes on the way (u(0.5) rises from 0.125 to 0.25).
TEST(PdeSystemFile, SystemReachesItsSteadyState) {
  for (bool analytic : {true, false}) {
    host::PdeSystemFile f;
    std::string error;
    ASSERT_TRUE(host::ParsePdeSystemFile(kHeatFile, "heat.pde", &f, &error)) << error;
    f.analytic = analytic;
    host::PdeRecord record(host::MakeProblem(f), host::PdeMethod::Trapez, f.settings);
    ASSERT_EQ(record.Run(RunExport(host::PdeMethod::Trapez)), 0);
    const std::vector<double> &end = record.reports.back().point;
    ASSERT_EQ(end.back(), 3.0);
    for (size_t i = 0; i < f.mesh.size(); ++i)
      EXPECT_NEAR(end[i], f.mesh[i] * (1 - f.mesh[i]), 1e-8);
    int zeros = 0;
    for (const auto &r : record.reports)
      if (r.code & 0x8000) ++zeros;
    EXPECT_EQ(zeros, 2);
  }
}

TEST(PdeSystemFile, RefusesMalformedFilesNamingTheLine) {
  struct Case {
    const char *text;
    const char *where;  // expected start of the message after the name
  };
  const std::string nested = "rhs u = " + std::string(100000, '(') + "u";
  const std::string minus = "rhs u = " + std::string(100000, '-') + "u";
  const std::string head = "state u\nbc0 u = u\nbc1 u = u\nmesh uniform 0 1 10\n";
  const Case cases[] = {
      {"state u\nrhs u = u_xx +* u\n", ":2: "},
      {"state u\nrhs v = u\n", ":2: "},
      {"state u\nrhs u = u_xx\nrhs u = u\n", ":3: "},
      {"state u\nrhs u = u_xx\nstate v\n", ":3: "},
      {"state u x\n", ":1: "},
      {"state u u_x\n", ":1: "},
      {"state u\nmesh uniform 0 1 1\n", ":2: "},
      {"state u\nmesh uniform 1 0 10\n", ":2: "},
      {"state u\nmesh uniform 0 1 99999999\n", ":2: "},
      {"state u\nmesh points 0 0.5 0.5 1\n", ":2: "},
      {"state u\nmesh points 0 nan 1 2\n", ":2: "},
      {"state u\nstep 0\n", ":2: "},
      {"state u\nstep -1\n", ":2: "},
      {"state u\ntolerance 1e999\n", ":2: "},
      {"state u\nnewton 0\n", ":2: "},
      {"state u\nstart u = step 1 2\n", ":2: "},
      {"state u\ntest u - 1\n", ":2: "},  // a component needs a position
      {"state u\ntest t at x\n", ":2: "},
      {"state u\nderivatives some\n", ":2: "},
      {"state u\nfrobnicate 3\n", ":2: "},
      {"state u\nrhs u = (u+u_x+u_xx+x)^999\n", ":2: "},
      {"state u\nrhs u = (u+u_x+u_xx+x+1)^30*(u+u_x+u_xx+x+1)^30\n", ":2: "},
      {"state u\nrhs u = u_xx\nbc0 u = u\nmesh uniform 0 1 10\n", ": no bc1"},
      {"state u\nrhs u = u_xx\nbc0 u = u\nbc1 u = u\n", ": no mesh"},
      {"", ": no components"},
  };
  for (const Case &c : cases) {
    host::PdeSystemFile f;
    std::string error;
    EXPECT_FALSE(host::ParsePdeSystemFile(c.text, "bad.pde", &f, &error)) << c.text;
    EXPECT_EQ(error.rfind(std::string("bad.pde") + c.where, 0), 0u) << c.text << " -> " << error;
  }
  for (const std::string &deep : {nested, minus}) {
    host::PdeSystemFile f;
    std::string error;
    EXPECT_FALSE(host::ParsePdeSystemFile("state u\n" + deep + "\n", "deep.pde", &f, &error));
    EXPECT_NE(error.find("nested too deeply"), std::string::npos) << error;
  }
  {
    host::PdeSystemFile f;
    std::string error;
    EXPECT_FALSE(host::ParsePdeSystemFile(head + "rhs u = u_xx\ntest u at 2\n", "out.pde", &f,
                                          &error));
    EXPECT_NE(error.find("outside the mesh"), std::string::npos) << error;
  }
}

// A state line of very many names (a file of a megabyte holds 150,000) is
// read in one pass and refused for their number; the names that come from
// the components (u_x, u_xx) stay refused wherever they stand.
TEST(PdeSystemFile, ManyNamesAreRefusedInOnePass) {
  std::string line = "state";
  for (int i = 0; i < 150000; ++i) line += " u" + std::to_string(i);
  host::PdeSystemFile f;
  std::string error;
  EXPECT_FALSE(host::ParsePdeSystemFile(line + "\n", "many.pde", &f, &error));
  EXPECT_EQ(error, "many.pde:1: too many components");
  const struct {
    const char *text, *error;
  } cases[] = {
      {"state u v u_x\n", "d.pde:1: 'u_x' names a derivative"},
      {"state u\nstate v_xx u_xx\n", "d.pde:2: 'u_xx' names a derivative"},
      {"state u\nparam u_x\n", "d.pde:2: 'u_x' names a derivative"},
      {"state u_x u_x_x\n", "d.pde:1: 'u_x_x' names a derivative"},
      {"state u\nparam a u\n", "d.pde:2: 'u' is named twice"},
      {"state u\nparam a\nstate a\n", "d.pde:3: 'a' is named twice"},
  };
  for (const auto &c : cases) {
    EXPECT_FALSE(host::ParsePdeSystemFile(c.text, "d.pde", &f, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
  EXPECT_TRUE(host::ParsePdeSystemFile("state u_ x_x _x\nparam xx\nrhs u_ = 0\nrhs x_x = 0\n"
                                       "rhs _x = 0\nbc0 u_ = u_\nbc0 x_x = x_x\nbc0 _x = _x\n"
                                       "bc1 u_ = u_\nbc1 x_x = x_x\nbc1 _x = _x\nmesh uniform 0 1 4\n",
                                       "ok.pde", &f, &error))
      << error;
}

}  // namespace
}  // namespace pdetest
