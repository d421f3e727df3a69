// The increment the driver chooses for the modules' own finite differences
// where a polynomial file says 'derivatives none' and sets no increment:
// the table of curvetable.h (starts whose largest value is 1e-8 to 30, cores
// scaled by 1e3 and 1e-3 and shifted by 1000), each run within 1e-5 of the
// closed form, its points and its special points' coefficients, or refused
// with the best increment and its error; none silently wrong.  The same
// case with the polynomials' exact derivatives says which special points can
// be reached.  One test per system, so that ctest runs them side by side.
#include <gtest/gtest.h>

#include <string>

#include "curvetable.h"
#include "loader.h"

namespace {

using incrementtest::Mode;
using incrementtest::System;

class PolynomialIncrement : public testing::TestWithParam<System> {
 protected:
  void TearDown() override { LibraryUnlockAll(); }
};

TEST_P(PolynomialIncrement, RunsRightOrIsRefused) {
  const System system = GetParam();
  for (const incrementtest::Placement &p : incrementtest::Placements()) {
    const incrementtest::CurveRun exact = incrementtest::Continue(system, p, Mode::kPolynomialAll);
    incrementtest::ExpectRightOrRefused(system, p, Mode::kPolynomialNone, exact);
  }
}

INSTANTIATE_TEST_SUITE_P(Systems, PolynomialIncrement,
                         testing::Values(System::kCusp, System::kMapCusp, System::kGeneralizedHopf,
                                         System::kHenonCycle),
                         incrementtest::TestName);

}  // namespace
