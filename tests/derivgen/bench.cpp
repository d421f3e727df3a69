// Benchmark of the derivative code generator (not a test): for each order 1
// to 5 alone, the time to generate the derivative code (autodif, building and
// running the generator program, the copying external differentiator), its
// size, and the time the compile script's C compile (cc -O2) takes, for a
// dense system of 10 variables and a sparse one of 50.
//
//   derivgen_bench [highest order]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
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

struct Measure {
  double generate = 0, compile = 0;
  size_t bytes = 0, lines = 0, assignments = 0;
  bool ok = false;
};

Measure Run(const dgtest::System &system, int order) {
  Measure m;
  dgtest::WorkDir dir;
  std::array<unsigned char, 5> orders{};
  orders[order - 1] = 2;
  auto start = std::chrono::steady_clock::now();
  if (dgtest::Generate(system, orders) != 0) return m;
  std::string failure = dgtest::BuildAndRunGenerator();
  m.generate = Seconds(start);
  if (!failure.empty()) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    return m;
  }
  std::string code = dgtest::ReadFile("tmp_drv.c");
  for (int c = 1; std::filesystem::exists("tmp" + std::to_string(c) + ".mo"); ++c)
    code += dgtest::ReadFile("tmp" + std::to_string(c) + ".mo");
  m.bytes = code.size();
  for (char ch : code) m.lines += ch == '\n';
  char array[32];
  std::snprintf(array, sizeof array, MORV_DER_ARRAY_FORMAT "[", order);
  for (size_t at = code.find(array); at != std::string::npos; at = code.find(array, at + 1)) ++m.assignments;
  start = std::chrono::steady_clock::now();
  failure = dgtest::CompileSystem("tmp_drv.c", "tmp_sys.so");
  m.compile = Seconds(start);
  if (!failure.empty()) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    return m;
  }
  m.ok = true;
  return m;
}

}  // namespace

int main(int argc, char **argv) {
  int highest = argc > 1 ? std::atoi(argv[1]) : 5;
  dgtest::SetSettings({{"Compiler.EXTDIFFB", "./CompDiff"}, {"Compiler.EXTDIFF", "cp %s %s"}});
  std::printf("%-12s %5s %12s %10s %12s %12s %12s\n", "system", "order", "entries", "lines", "bytes",
              "generate s", "cc -O2 s");
  struct Case {
    const char *name;
    dgtest::System system;
    int variables, components;
  } cases[] = {{"dense-10", Dense(), 10, 8}, {"sparse-50", Sparse(), 50, 48}};
  for (const Case &c : cases)
    for (int h = 1; h <= highest; ++h) {
      Measure m = Run(c.system, h);
      std::printf("%-12s %5d %5zu/%-6zu %10zu %12zu %12.2f %12.2f%s\n", c.name, h, m.assignments,
                  c.components * MorvDerBlockLength(c.variables, h), m.lines, m.bytes, m.generate, m.compile,
                  m.ok ? "" : "  FAILED");
      std::fflush(stdout);
    }
  return 0;
}
