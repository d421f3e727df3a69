// morvbench: speed of the continuation generator on the fixture curve, to
// compare later changes against (not a test).
//
//   morvbench FIXTURE_CURVE.so [seconds]
//
// For each configuration it continues the unit circle of equilibria of
// x' = x^2 + a^2 - 1 and a ten-dimensional polynomial system repeatedly for
// about the given time (default 1 s) and prints accepted points per second
// and right-hand-side evaluations per accepted point.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "formats/systemfile.h"
#include "run/fileproblems.h"
#include "run/generator.h"
#include "services/core.h"
#include "services/inter.h"
#include "services/modules.h"

namespace {

const char kCircle[] =
    "state x\nparam a\nrhs x = x^2 + a^2 - 1\nstart x=0.6 a=0.8\nfree a\n"
    "step 0.1\nmaxstep 0.2\npoints 200\n";

// A chain of ten coupled equations with a fold in the parameter a.
std::string ChainSystem() {
  std::string text = "state";
  for (int i = 0; i < 10; ++i) text += " x" + std::to_string(i);
  text += "\nparam a b\n";
  text += "rhs x0 = a - x0^2 + 0.1*x1\n";
  for (int i = 1; i < 10; ++i)
    text += "rhs x" + std::to_string(i) + " = -x" + std::to_string(i) + " + b*x" +
            std::to_string(i - 1) + "^2\n";
  text += "start a=1 b=0.5 x0=1.0\nfree a\nstep 0.05\nmaxstep 0.1\npoints 200\n";
  return text;
}

struct Config {
  const char *name;
  std::string text;
  host::Derivatives derivatives;
  bool tests;
};

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: morvbench FIXTURE_CURVE.so [seconds]\n");
    return 2;
  }
  double seconds = argc > 2 ? std::atof(argv[2]) : 1.0;
  std::string error;
  void *module = host::LockModuleAt(argv[1], &error);
  if (!module) {
    std::fprintf(stderr, "morvbench: %s\n", error.c_str());
    return 1;
  }
  const host::CurveType *type = host::FindCurveType(module);
  host::CurveExports exports;
  if (!type || !host::BindCurve(module, *type, &exports, &error)) {
    std::fprintf(stderr, "morvbench: not a curve module the host knows %s\n", error.c_str());
    return 1;
  }
  const Config configs[] = {
      {"circle, analytic Jacobian, tests", kCircle, host::Derivatives::Jacobian, true},
      {"circle, numerical Jacobian, tests", kCircle, host::Derivatives::None, true},
      {"circle, analytic Jacobian, no tests", kCircle, host::Derivatives::Jacobian, false},
      {"chain n=10, analytic Jacobian, tests", ChainSystem(), host::Derivatives::Jacobian, true},
      {"chain n=10, numerical Jacobian, tests", ChainSystem(), host::Derivatives::None, true},
  };
  std::printf("%-40s %14s %16s %10s\n", "configuration", "points/s", "rhs evals/point",
              "specials");
  for (const Config &c : configs) {
    host::SystemFile file;
    if (!host::ParseSystemFile(c.text, c.name, &file, &error)) {
      std::fprintf(stderr, "morvbench: %s\n", error.c_str());
      return 1;
    }
    file.derivatives = c.derivatives;
    if (!c.tests) file.testFlags = {0, 0, 0};
    const host::Problem problem = host::MakeProblem(file);
    host::Generator generator(*type, exports);
    long points = 0, evaluations = 0, specials = 0;
    auto start = std::chrono::steady_clock::now();
    double elapsed = 0;
    do {
      host::RunResult run = generator.Run(problem, file.settings);
      points += static_cast<long>(run.points.size());
      evaluations += run.rhsEvaluations;
      specials += static_cast<long>(run.specials.size());
      elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (elapsed < seconds);
    std::printf("%-40s %14.0f %16.1f %10ld\n", c.name, points / elapsed,
                points ? static_cast<double>(evaluations) / points : 0.0, specials);
  }
  return 0;
}
