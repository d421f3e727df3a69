// Benchmark of the derivative code generator (not a test): for each order 1
// to 5 alone, the time to generate the derivative code (autodif, building and
// running the generator program, the copying external differentiator), its
// size, the time the compile script's C compile (cc -O2) takes and the peak
// memory of that compile, for
//   - dense-12: 10 states and 2 parameters, every entry of every order
//     nonzero:
//       f_i = p0 x_i - x_i S + sin(p1 x_{i+1} x_{i+2}) + exp(-x_i x_{i+3})
//             + 1/(1 + p0^2 + p1^2 x_i^2 + S),  S = sum_j x_j^2/10,
//     indices mod 10; every entry of every order is checked against nested
//     dual numbers (tests/derivgen/support.h), and orders 1 to 5 are also
//     built together, as the compile script builds them;
//   - dense-10: another dense system of 10 variables;
//   - sparse-50: a sparse one of 50.
// The figures for dense-12 end with the totals and whether they stay under
// 60 s and 2 GB of compiler memory.
//
//   derivgen_bench [highest order [system]]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

template <typename T> void DenseTwelve(const T *v, T *f) {
  const T *x = v, *p = v + 10;
  T s = 0.0;
  for (int j = 0; j < 10; ++j) s = s + x[j] * x[j] / 10.0;
  for (int i = 0; i < 10; ++i)
    f[i] = p[0] * x[i] - x[i] * s + sin(p[1] * x[(i + 1) % 10] * x[(i + 2) % 10]) +
           exp(-x[i] * x[(i + 3) % 10]) + 1.0 / (1.0 + p[0] * p[0] + p[1] * p[1] * x[i] * x[i] + s);
}

dgtest::System DenseTwelveRecords() {
  dgtest::Function f;
  f.name = "Q";
  f.indep = "x[10] p[2]";
  f.grad = "f[10]";
  f.body =
      "double s;\nint i, j;\n"
      "s=0; for (j=0;j<10;j++) s=s+x[j]*x[j]/10;\n"
      "for (i=0;i<10;i++) f[i]=p[0]*x[i]-x[i]*s+sin(p[1]*x[(i+1)%10]*x[(i+2)%10])"
      "+exp(-x[i]*x[(i+3)%10])+1/(1+p[0]*p[0]+p[1]*p[1]*x[i]*x[i]+s);\n";
  f.texts = dgtest::PointerTexts("Q", "const double *x, const double *p");
  dgtest::System s;
  s.functions = {f};
  return s;
}

dgtest::System Dense() {
  dgtest::Function f;
  f.name = "D";
  f.indep = "x[8] p[2]";
  f.grad = "f[8]";
  f.body =
      "double s, c;\nint i;\n"
      "s=p[0]+p[1]; for (i=0;i<8;i++) s=s+(i+1)*0.1*x[i];\n"
      "c=exp(0.1*s);\n"
      "for (i=0;i<8;i++) f[i]=x[i]*c+sin(x[i]*x[(i+1)%8]+p[0])-x[i]*x[i]/(1+p[1]*p[1]);\n";
  f.texts = dgtest::PointerTexts("D", "const double *x, const double *p");
  dgtest::System s;
  s.functions = {f};
  return s;
}

dgtest::System Sparse() {
  dgtest::Function f;
  f.name = "S";
  f.indep = "x[48] p[2]";
  f.grad = "f[48]";
  f.body =
      "int i;\n"
      "for (i=0;i<48;i++) f[i]=(x[(i+1)%48]-x[(i+46)%48])*x[(i+47)%48]-x[i]+p[0]+p[1]*sin(x[i]);\n";
  f.texts = dgtest::PointerTexts("S", "const double *x, const double *p");
  dgtest::System s;
  s.functions = {f};
  return s;
}

// The C compile of the system, in a child process so that the peak memory
// of the compiler (the largest process below that child) and the processor
// time of the compile (less sensitive to a busy machine than the elapsed
// time) can be read.
std::string CompileMeasured(const std::string &derivFile, const std::string &object, long *peakKb,
                            double *cpuSeconds) {
  int pipeEnds[2];
  *peakKb = -1;
  *cpuSeconds = -1;
  if (pipe(pipeEnds) != 0) return "pipe failed";
  std::fflush(nullptr);
  pid_t child = fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    close(pipeEnds[0]);
    std::string failure = dgtest::CompileSystem(derivFile, object);
    struct rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage);
    long peak = usage.ru_maxrss;
    double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    (void)!write(pipeEnds[1], &peak, sizeof peak);
    (void)!write(pipeEnds[1], &cpu, sizeof cpu);
    (void)!write(pipeEnds[1], failure.data(), failure.size());
    close(pipeEnds[1]);
    _exit(0);
  }
  close(pipeEnds[1]);
  std::string reply;
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipeEnds[0], buffer, sizeof buffer)) > 0) reply.append(buffer, static_cast<size_t>(n));
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (reply.size() < sizeof(long) + sizeof(double)) return "the compile's child process failed";
  std::memcpy(peakKb, reply.data(), sizeof(long));
  std::memcpy(cpuSeconds, reply.data() + sizeof(long), sizeof(double));
  return reply.substr(sizeof(long) + sizeof(double));
}

struct Measure {
  double generate = 0, compile = 0, compileCpu = 0;
  size_t bytes = 0, lines = 0, assignments = 0, parts = 0, longestPart = 0;
  long peakKb = 0;
  bool ok = false;
};

// Lines of the longest part (between "PART__ void" and its closing brace).
size_t LongestPart(const std::string &code, size_t *parts) {
  size_t longest = 0;
  *parts = 0;
  for (size_t at = code.find("PART__ void"); at != std::string::npos; at = code.find("PART__ void", at + 1)) {
    size_t end = code.find("\n}\n", at);
    if (end == std::string::npos) break;
    ++*parts;
    longest = std::max(longest, static_cast<size_t>(std::count(code.begin() + at, code.begin() + end, '\n')));
  }
  return longest;
}

Measure Run(const dgtest::System &system, const std::array<unsigned char, 5> &orders) {
  Measure m;
  auto start = std::chrono::steady_clock::now();
  if (dgtest::Generate(system, orders) != 0) return m;
  std::string failure = dgtest::BuildAndRunGenerator();
  m.generate = Seconds(start);
  if (!failure.empty()) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    return m;
  }
  std::string code = dgtest::ReadFile("tmp_drv.c") + dgtest::ReadFile("tmp_fun.c");
  for (int c = 1; std::filesystem::exists("tmp" + std::to_string(c) + ".mo"); ++c)
    code += dgtest::ReadFile("tmp" + std::to_string(c) + ".mo");
  m.bytes = code.size();
  m.lines = static_cast<size_t>(std::count(code.begin(), code.end(), '\n'));
  m.longestPart = LongestPart(code, &m.parts);
  for (int h = 1; h <= 5; ++h) {
    if (orders[h - 1] != 2) continue;
    char array[32];
    std::snprintf(array, sizeof array, MORV_DER_ARRAY_FORMAT "[", h);
    for (size_t at = code.find(array); at != std::string::npos; at = code.find(array, at + 1)) ++m.assignments;
  }
  start = std::chrono::steady_clock::now();
  failure = CompileMeasured("tmp_drv.c", "tmp_sys.so", &m.peakKb, &m.compileCpu);
  m.compile = Seconds(start);
  if (!failure.empty()) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    return m;
  }
  m.ok = true;
  return m;
}

// Every packed entry of the order against nested dual numbers: the largest
// error relative to max(|reference|, 1), and the failures beyond tol.
bool Check(const std::string &name, int order, double *worst, size_t *nonzero) {
  dgtest::SharedObject so("tmp_sys.so");
  auto fn = reinterpret_cast<dgtest::DerivativeFn>(so.Find((name + "_d" + std::to_string(order)).c_str()));
  if (!fn) return false;
  std::vector<double> x(10), p = {0.7, -0.45};
  for (int i = 0; i < 10; ++i) x[i] = (i % 2 ? -0.3 : 0.4) + 0.05 * i;
  std::vector<double> point = x;
  point.insert(point.end(), p.begin(), p.end());
  std::vector<double> expected = dgtest::ReferenceDerivatives(DG_REFERENCE(DenseTwelve), order, point, 10);
  std::vector<double> got(expected.size(), -123456.75);
  fn(x.data(), p.data(), got.data());
  *worst = 0;
  *nonzero = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    *nonzero += expected[i] != 0;
    double error = std::fabs(got[i] - expected[i]) / std::max(std::fabs(expected[i]), 1.0);
    if (std::isnan(error)) error = HUGE_VAL;
    *worst = std::max(*worst, error);
  }
  std::vector<bool> untouched;
  return dgtest::CompareDerivatives(fn, x, p, expected, order <= 3 ? 1e-12 : 1e-10, &untouched).empty();
}

void Header() {
  std::printf("%-10s %6s %14s %9s %11s %6s %5s %10s %8s %8s %8s %9s %6s\n", "system", "order", "entries",
              "lines", "bytes", "parts", "max", "generate s", "cc -O2 s", "cc cpu s", "peak MB", "rel.error",
              "check");
}

}  // namespace

int main(int argc, char **argv) {
  int highest = argc > 1 ? std::atoi(argv[1]) : 5;
  std::string only = argc > 2 ? argv[2] : "";
  if (highest < 1 || highest > 5) {
    std::fprintf(stderr, "usage: derivgen_bench [highest order 1-5 [dense-12|dense-10|sparse-50]]\n");
    return 2;
  }
  dgtest::SetSettings({{"Compiler.EXTDIFFB", "./CompDiff"}, {"Compiler.EXTDIFF", "cp %s %s"}});
  Header();
  struct Case {
    const char *name;
    dgtest::System system;
    int variables, components;
  } cases[] = {{"dense-12", DenseTwelveRecords(), 12, 10}, {"dense-10", Dense(), 10, 8}, {"sparse-50", Sparse(), 50, 48}};
  bool allChecked = true;
  double total = 0, totalCpu = 0;
  long peak = 0;
  for (const Case &c : cases) {
    if (!only.empty() && only != c.name) continue;
    bool checked = std::string(c.name) == "dense-12";
    for (int h = 1; h <= highest; ++h) {
      dgtest::WorkDir dir;
      std::array<unsigned char, 5> orders{};
      orders[h - 1] = 2;
      Measure m = Run(c.system, orders);
      std::string verdict = "-";
      double worst = 0;
      size_t nonzero = 0;
      if (checked) {
        bool pass = m.ok && Check("Q", h, &worst, &nonzero);
        verdict = pass ? "pass" : "FAIL";
        allChecked &= pass;
        total += m.generate + m.compile;
        peak = std::max(peak, m.peakKb);
      }
      std::printf("%-10s %6d %6zu/%-7zu %9zu %11zu %6zu %5zu %10.2f %8.2f %8.2f %8.0f %9.1e %6s%s\n", c.name,
                  h, m.assignments, c.components * MorvDerBlockLength(c.variables, h), m.lines, m.bytes, m.parts,
                  m.longestPart, m.generate, m.compile, m.compileCpu, m.peakKb / 1024.0, worst, verdict.c_str(),
                  m.ok ? "" : "  FAILED");
      if (checked) totalCpu += m.compileCpu;
      std::fflush(stdout);
    }
    if (checked && highest == 5) {
      std::printf("%-10s %6s one run of orders 1-5 together:\n", c.name, "");
      dgtest::WorkDir dir;
      Measure m = Run(c.system, {2, 2, 2, 2, 2});
      bool pass = m.ok;
      double worst = 0, orderWorst;
      size_t nonzero;
      for (int h = 1; h <= 5 && pass; ++h) {
        pass &= Check("Q", h, &orderWorst, &nonzero);
        worst = std::max(worst, orderWorst);
      }
      allChecked &= pass;
      std::printf("%-10s %6s %14zu %9zu %11zu %6zu %5zu %10.2f %8.2f %8.2f %8.0f %9.1e %6s%s\n", c.name, "1-5",
                  m.assignments, m.lines, m.bytes, m.parts, m.longestPart, m.generate, m.compile, m.compileCpu,
                  m.peakKb / 1024.0, worst, pass ? "pass" : "FAIL", m.ok ? "" : "  FAILED");
      std::printf("dense-12: orders 1-5 one by one: %.1f s in all (compiles: %.1f s of processor time); "
                  "together: %.1f s (compile: %.1f s of processor time); goal: under 60 s; peak compiler "
                  "memory %.0f MB (goal: under 2048 MB); every entry checked: %s\n",
                  total, totalCpu, m.generate + m.compile, m.compileCpu, std::max(peak, m.peakKb) / 1024.0,
                  allChecked ? "pass" : "FAIL");
    }
  }
  return allChecked ? 0 : 1;
}
