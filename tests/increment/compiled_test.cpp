// The table of curvetable.h with compiled systems (S and s0 parameters, so
// that one build serves every placement): 'derivatives none', where the
// module takes every order by its own differences of the compiled
// right-hand side, and 'analytic 1', which leaves hopfdegen's orders 2-4 to
// them (the other modules get theirs by the driver's differences of the
// compiled Jacobian).  Each run within 1e-5 of the closed form or refused
// with the best increment and its error.  The polynomial file with its
// exact derivatives says which special points can be reached.  One test per
// system, each with an installation and a compile cache of its own
// (tests/compiled/installation.h), so that ctest runs them side by side.
#include <gtest/gtest.h>

#include <string>

#include "curvetable.h"
#include "installation.h"

namespace {

using incrementtest::Mode;
using incrementtest::System;

class CompiledIncrement : public compiledtest::InstalledTest, public testing::WithParamInterface<System> {};

TEST_P(CompiledIncrement, RunsRightOrIsRefused) {
  const System system = GetParam();
  for (const incrementtest::Placement &p : incrementtest::Placements()) {
    const incrementtest::CurveRun exact = incrementtest::Continue(system, p, Mode::kPolynomialAll);
    for (Mode mode : {Mode::kCompiledNone, Mode::kCompiledFirst})
      incrementtest::ExpectRightOrRefused(system, p, mode, exact);
  }
}

INSTANTIATE_TEST_SUITE_P(Systems, CompiledIncrement,
                         testing::Values(System::kCusp, System::kMapCusp, System::kGeneralizedHopf,
                                         System::kHenonCycle),
                         incrementtest::TestName);

}  // namespace
