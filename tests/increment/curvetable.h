// The table of the increment tests: four systems with curves known in
// closed form, each placed so that its start has a given largest value or
// its core is scaled or shifted, continued with the increment the driver
// chooses, and every point and special point checked against the closed
// form (curvetable.cpp holds the systems and their closed forms).
#ifndef TESTS_INCREMENT_CURVETABLE_H
#define TESTS_INCREMENT_CURVETABLE_H

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "run/generator.h"

namespace incrementtest {

enum class System { kCusp, kMapCusp, kGeneralizedHopf, kHenonCycle };
const char *Name(System system);
// The system as a test's name ("MapCusp").
std::string TestName(const testing::TestParamInfo<System> &info);

// Where the system's core sits: the file's states are s0 + S times the
// core's (plus a shift of the first state that puts the start at `start`
// where the core's start cannot be chosen: the Henon cycle's); `start` is
// the largest start value of the core's own placement (S = 1, s0 = 0).
struct Placement {
  std::string label;
  double start = 1, S = 1, s0 = 0;
};
// Starts whose largest value is 1e-8, 1e-5, 1e-2, 1 and 30, and the core
// (started at 1) scaled by 1e3 and 1e-3 and shifted by 1000.
std::vector<Placement> Placements();

// How the file is given its derivatives.
enum class Mode {
  kPolynomialNone,  // a polynomial file, 'derivatives none'
  kPolynomialAll,   // a polynomial file, its exact derivatives (what can be reached)
  kCompiledNone,    // compiled (S and s0 parameters), 'derivatives none'
  kCompiledFirst,   // compiled, 'analytic 1'
};
const char *Name(Mode mode);

// The system file, without an 'increment' line.
std::string SystemText(System system, const Placement &placement, Mode mode);
// The module's path.
const char *ModulePath(System system);

// A run of the driver's steps: read, build when compiled, choose the
// increment, continue.
struct CurveRun {
  bool refused = false;     // the increment choice refused the run
  std::string message;      // the refusal, or what went wrong before the run
  std::string derivatives;  // how the run was given its derivatives
  host::RunResult result;
};
CurveRun Continue(System system, const Placement &placement, Mode mode);

// What a run came to against the closed form.
struct Verdict {
  double off = 0;              // the largest distance of a point from the curve (relative, in the core)
  // The run's extent along the curve: X (the cusps), g (the generalized
  // Hopf curve), b (the Henon cycle).
  double low = INFINITY, high = -INFINITY;
  int specials = 0;            // special points with their coefficient within 1e-5 and in place
  // Special points in place whose coefficients the module did not compute
  // ("(?)": from a rank decision on differenced first derivatives, which
  // needs them to about 1e-10, not 1e-5).
  int flagged = 0;
  std::vector<std::string> wrong;  // what is wrong (empty: nothing)
};
// `reference`: the same case with exact derivatives, which says which
// special points can be reached.
Verdict Judge(System system, const Placement &placement, const CurveRun &run, const CurveRun &reference);
// A line of the table the tests print: the case, how the run got its
// derivatives (the increment and its error) or its refusal, and the verdict.
std::string Row(System system, const Placement &placement, Mode mode, const CurveRun &run, const Verdict &v);

// Runs the case in `mode` and expects it right against the closed form or
// refused with the best increment and its error (`reference`: the case with
// exact derivatives); prints its row of the table.
void ExpectRightOrRefused(System system, const Placement &placement, Mode mode, const CurveRun &reference);

}  // namespace incrementtest

#endif
