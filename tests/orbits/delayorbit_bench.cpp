// delayorbit_bench: the cost of delay orbits against the history mesh (not a
// test).  It runs `morvhost orbit` (the command a user runs) with delayorbit
// on x'(t) = -x(t-1), x = 1 on [-1, 0], for history meshes of 51 to 6401
// points, over about 10^4 steps, and prints the CPU time of the whole
// process, and the time of the steps alone (less that of the same run to
// the first step) per unit of simulated time and per step, how each grows
// with the mesh (nmesh^k between neighbouring rows), and the error of x(2)
// against the method of steps' -1/2.  The host's generator steps with the history mesh's step, so
// the steps per unit of time grow like the mesh; each figure is the median
// of three runs.
//
//   delayorbit_bench [DELAYORBIT.so [MORVHOST]]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Run {
  bool ok = false;
  std::string why;
  double cpu = 0;
  long steps = 0;
  double last = NAN;  // x at the last point
  double lastT = NAN;
};

Run Orbit(const std::string &morvhost, const std::string &module, int nmesh, double tend) {
  Run r;
  char dir[] = "/tmp/delayorbit_benchXXXXXX";
  if (!mkdtemp(dir)) {
    r.why = "no temporary directory";
    return r;
  }
  std::string file = std::string(dir) + "/delay.orb", out = std::string(dir) + "/out.csv";
  {
    std::ofstream f(file);
    f << "orbit delay\nstate x\ndelayed xd = x(t-1)\nrhs x = -xd\nhistory t=-1 x=1\n"
         "history t=0 x=1\nnmesh "
      << nmesh << "\nspline linear\ntend " << tend << "\npoints "
      << static_cast<long>(std::ceil(tend * (nmesh - 1))) + 2 << "\n";
  }
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) _exit(127);
    dup2(fd, 1);
    dup2(fd, 2);
    close(fd);
    execl(morvhost.c_str(), morvhost.c_str(), "orbit", "--csv", module.c_str(), file.c_str(),
          static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
    r.cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
            1e-6 * (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  // CSV rows "index,t,x" after the header; the last one is the end point.
  std::ifstream in(out);
  std::string line, first;
  long rows = 0;
  while (std::getline(in, line)) {
    if (first.empty()) first = line;
    long index = 0;
    double t = 0, x = 0;
    if (std::sscanf(line.c_str(), "%ld,%lf,%lf", &index, &t, &x) == 3) {
      ++rows;
      r.lastT = t;
      r.last = x;
    }
  }
  r.steps = rows > 0 ? rows - 1 : 0;
  if (!r.ok) r.why = "morvhost orbit failed: " + first;
  unlink(file.c_str());
  unlink(out.c_str());
  rmdir(dir);
  return r;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
  std::string module = argc > 1 ? argv[1] : DELAYORBIT_MODULE;
  std::string morvhost = argc > 2 ? argv[2] : MORVHOST;
  const double tend = 2;
  std::printf("delay orbit of x'(t) = -x(t-1), x = 1 on [-1, 0], about 10^4 steps through `morvhost"
              " orbit`\nwith delayorbit (linear history); CPU seconds of the whole process, and of the steps\n"
              "alone per unit of time and per step; medians of 3 runs\n\n");
  std::printf("| %6s | %6s | %9s | %12s | %9s | %14s | %10s | %9s |\n", "nmesh", "steps",
              "seconds", "ms/unit time", "us/step", "growth (time)", "growth/step", "x(2)+1/2");
  std::printf("|--------|--------|-----------|--------------|-----------|----------------|"
              "------------|-----------|\n");
  int status = 0;
  double lastPerTime = 0, lastPerStep = 0;
  int lastMesh = 0;
  for (int nmesh : {51, 101, 201, 401, 801, 1601, 3201, 6401}) {
    // The same run to the first step only: what the process spends besides
    // the steps (start, loading, reading, the history's remeshing).
    std::vector<double> cpu, base;
    double h = 1.0 / (nmesh - 1);
    // The timed runs take about 10^4 steps, so that the steps and not the
    // start are measured; a run to t = 2 checks the orbit.
    double timed = 2 * std::ceil(5000.0 / (nmesh - 1));
    Run r, check = Orbit(morvhost, module, nmesh, tend);
    for (int repeat = 0; repeat < 3 && check.ok; ++repeat) {
      r = Orbit(morvhost, module, nmesh, timed);
      Run b = Orbit(morvhost, module, nmesh, h);
      if (!r.ok || !b.ok) break;
      cpu.push_back(r.cpu);
      base.push_back(b.cpu);
    }
    if (!check.ok) r = check;
    if (!r.ok || r.steps == 0 || std::fabs(r.lastT - timed) > 1e-9 ||
        std::fabs(check.lastT - tend) > 1e-9) {
      std::printf("| %6d | %s\n", nmesh, r.ok ? "the orbit did not reach the end" : r.why.c_str());
      status = 1;
      continue;
    }
    double seconds = Median(cpu), steps = std::max(0.0, Median(cpu) - Median(base));
    double perTime = 1e3 * steps / (timed - h), perStep = 1e6 * steps / (r.steps - 1);
    char growTime[32] = "", growStep[32] = "";
    if (lastMesh > 0) {
      double k = std::log(double(nmesh - 1) / (lastMesh - 1));
      std::snprintf(growTime, sizeof growTime, "n^%.2f", std::log(perTime / lastPerTime) / k);
      std::snprintf(growStep, sizeof growStep, "n^%.2f", std::log(perStep / lastPerStep) / k);
    }
    // x = 1 - t on [0, 1] and 1/2 - t + t^2/2 ... = -1/2 at t = 2 by the
    // method of steps; linear history interpolation errs by O(h^2).
    double error = check.last + 0.5;
    if (std::fabs(error) > 10 * h * h + 1e-12) status = 1;
    std::printf("| %6d | %6ld | %9.3f | %12.2f | %9.2f | %14s | %10s | %9.1e |\n", nmesh, r.steps,
                seconds, perTime, perStep, growTime, growStep, error);
    std::fflush(stdout);
    lastPerTime = perTime;
    lastPerStep = perStep;
    lastMesh = nmesh;
    if (seconds > 20) break;  // the next mesh would take too long
  }
  return status;
}
