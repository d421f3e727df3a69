// Hostile integration files through `morvhost integrate`: each ends with a
// message naming what is wrong and a nonzero exit status, never with a
// crash, a hang or exit status 0.  Runs that used to go on for minutes stop
// at a bound, and the message shows which.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Outcome {
  bool exited = false;  // ended by itself (not by a signal)
  int status = -1;
  std::string output;   // standard output and error
};

std::string WorkDir() {
  static std::string dir = [] {
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/integrate-hostile-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) return std::string();
    return std::string(name.data());
  }();
  return dir;
}

// morvhost integrate MODULE FILE, output gathered in a file of the work dir.
Outcome Integrate(const std::string &module, const std::string &file) {
  std::string outPath = WorkDir() + "/output.txt";
  std::string modulePath = std::string(PDE_MODULE_DIR) + "/" + module + ".so";
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) _exit(126);
    dup2(fd, 1);
    dup2(fd, 2);
    // Only against a hang of many minutes, which these cases once were.
    alarm(1200);
    execl(MORVHOST_PATH, MORVHOST_PATH, "integrate", modulePath.c_str(), file.c_str(),
          static_cast<char *>(nullptr));
    _exit(127);
  }
  Outcome o;
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return o;
  o.exited = WIFEXITED(status);
  o.status = o.exited ? WEXITSTATUS(status) : -WTERMSIG(status);
  std::ifstream in(outPath);
  std::stringstream text;
  text << in.rdbuf();
  o.output = text.str();
  return o;
}

const char kHeat[] =
    "state u\nrhs u = u_xx\nbc0 u = u\nbc1 u = u\nmesh uniform 0 1 20\nstart u = x*(1-x)\n";
// The same on 4 intervals, for the runs that take the default step limit.
const char kSmallHeat[] =
    "state u\nrhs u = u_xx\nbc0 u = u\nbc1 u = u\nmesh uniform 0 1 4\nstart u = x*(1-x)\n";
const char kSquare[] =
    "state u\nrhs u = u^2\nbc0 u = u_x\nbc1 u = u_x\nmesh uniform 0 1 4\nstart u = 1\n"
    "interval 2\nstep 0.01\ntolerance 1e-6\n";
const char kFourth[] =
    "state u\nrhs u = u^4\nbc0 u = u_x\nbc1 u = u_x\nmesh uniform 0 1 4\nstart u = 1e80\n";

// 64 components u0 ... u63, each u_t = u_xx with u = 0 at both ends, on
// 10^6 intervals.
std::string SixtyFourComponents() {
  std::string text = "state";
  for (int k = 0; k < 64; ++k) text += " u" + std::to_string(k);
  text += "\n";
  for (int k = 0; k < 64; ++k) {
    std::string u = "u" + std::to_string(k);
    text += "rhs " + u + " = " + u + "_xx\nbc0 " + u + " = " + u + "\nbc1 " + u + " = " + u + "\n";
  }
  return text + "mesh uniform 0 1 1000000\n";
}

struct Case {
  const char *what;
  const char *module;
  std::string file;
  const char *message;
};

const char kLimit[] = "the limit set by maxsteps";
const char kBlowUpAtStart[] =
    "Blow-up at t = 0: the solution grows past 1e+100 or is no longer finite";

std::vector<Case> Cases() {
  const std::string heat = kHeat, smallHeat = kSmallHeat;
  const std::string tinyStep = "step 1e-300\nminstep 1e-300\nmaxstep 1e-300\n";
  return {
      // Steps that never get anywhere: the step limit (the default for the
      // explicit module, a smaller one to keep the implicit cases short).
      {"step 1e-300", "pdeexplicit", smallHeat + "step 1e-300\n",
       "it stopped at t = 1e-295 after 100000 steps, the limit set by maxsteps"},
      {"step 1e-300", "pdeimplicit", heat + tinyStep + "maxsteps 2000\n",
       "after 2000 steps, the limit set by maxsteps"},
      {"step 1e-300", "pdetrapez", heat + tinyStep + "maxsteps 2000\n",
       "after 2000 steps, the limit set by maxsteps"},
      {"interval 1e300", "pdeexplicit", smallHeat + "interval 1e300\nstep 0.001\n",
       "it stopped at t = 100 after 100000 steps, the limit set by maxsteps"},
      {"interval 1e300", "pdeimplicit", heat + "interval 1e300\nmaxsteps 1000\n", kLimit},
      {"interval 1e300", "pdetrapez", heat + "interval 1e300\nmaxsteps 1000\n", kLimit},
      // A step lost in the time.
      {"time 1, step 1e-300", "pdeexplicit", heat + "time 1\nstep 1e-300\n",
       "The step size 1e-300 is too small to advance the time t = 1"},
      {"time 1, step 1e-300", "pdeimplicit", heat + "time 1\n" + tinyStep,
       "Current step size too small"},
      {"time 1, step 1e-300", "pdetrapez", heat + "time 1\n" + tinyStep,
       "Current step size too small"},
      // Blow-up: u_t = u^2 from 1 (at t = 1), u_t = u^4 from 1e80 (at once).
      {"u_t = u^2", "pdeexplicit", kSquare,
       "Blow-up at t = 1.13: the solution grows past 1e+100 or is no longer finite"},
      {"u_t = u^2", "pdeimplicit", std::string(kSquare) + "maxsteps 2000\n", kLimit},
      {"u_t = u^2", "pdetrapez", std::string(kSquare) + "maxsteps 2000\n", kLimit},
      {"u_t = u^4 from 1e80", "pdeexplicit", kFourth, kBlowUpAtStart},
      {"u_t = u^4 from 1e80", "pdeimplicit", kFourth, kBlowUpAtStart},
      {"u_t = u^4 from 1e80", "pdetrapez", kFourth, kBlowUpAtStart},
      // The heat equation backward in time.
      {"heat backward", "pdeexplicit", heat + "direction backward\n",
       "The explicit scheme is unstable at every step size here"},
      {"heat backward", "pdeexplicit", heat + "direction backward\n", "Blow-up at t = -"},
      {"heat backward", "pdeimplicit", heat + "direction backward\nmaxsteps 1000\n", kLimit},
      {"heat backward", "pdetrapez", heat + "direction backward\nmaxsteps 1000\n", kLimit},
      // One explicit step of size 1 on the heat equation.
      {"explicit step 1", "pdeexplicit", heat + "interval 1\nstep 1\n",
       "The step size 1 exceeds 0.00125, the explicit scheme's stability limit"},
      {"explicit step 1", "pdeexplicit", heat + "interval 1\nstep 1\n",
       "the module warned that its results may be wrong"},
      // More than memory holds: refused with the size before allocating.
      {"64 components", "pdeimplicit", SixtyFourComponents(),
       "64 component(s) on 1000001 mesh points with pdeimplicit needs about"},
      {"64 components", "pdetrapez", SixtyFourComponents(), "GB of memory, more than the"},
      // Bad step limits.
      {"maxsteps 0", "pdeexplicit", heat + "maxsteps 0\n",
       ":7: expected a whole number from 1 to 100000000"},
      {"maxsteps 1e9", "pdeexplicit", heat + "maxsteps 1000000000\n",
       ":7: expected a whole number from 1 to 100000000"},
      {"maxsteps 2.5", "pdeexplicit", heat + "maxsteps 2.5\n",
       ":7: expected a whole number from 1 to 100000000"},
  };
}

TEST(IntegrateHostile, EveryCaseEndsWithItsMessageAndANonzeroStatus) {
  ASSERT_FALSE(WorkDir().empty());
  int number = 0;
  for (const Case &c : Cases()) {
    std::string path = WorkDir() + "/case" + std::to_string(++number) + ".pde";
    {
      std::ofstream out(path);
      out << c.file;
    }
    Outcome o = Integrate(c.module, path);
    std::string what = std::string(c.what) + " with " + c.module;
    EXPECT_TRUE(o.exited) << what << ": ended by signal " << -o.status << "\n" << o.output;
    EXPECT_NE(o.status, 0) << what << "\n" << o.output;
    EXPECT_NE(o.output.find(c.message), std::string::npos)
        << what << ": no '" << c.message << "' in\n" << o.output;
    std::remove(path.c_str());
  }
}

}  // namespace
