// Derivatives of a compiled system taken by differences of the order
// below, for the orders a curve module reads beyond the compiled ones: an
// order read only at special points (the cusp's cubic coefficient, a
// degenerate flip's), or every order above a compiled Jacobian alone
// ('analytic 1'), is not built into the compiled system, whose code and
// build time it would dominate.
//
// Entry (a1 <= ... <= ak) of order k is the derivative in the variable ak
// of the entry (a1 ... a(k-1)) of order k - 1: central differences at the
// steps h and h/2, extrapolated (Richardson: (4 D(h/2) - D(h)) / 3, whose
// error goes with h^4).  The step of each variable follows the point and
// the function: it starts at 1e-3 max(1, |z|) and is halved until D(h) and
// D(h/2) agree to 1e-6 of their size, so that it ends well inside the
// length on which the function changes (states near 1000 varying on a
// length of 1 take a step near 1e-3, not 1); while they agree to 1e-9 (or
// within rounding) it is doubled instead, so that it grows towards that
// length (states near 0 varying on a length of 1000 take steps near 0.1,
// not 1e-3, and lose less to rounding).  A step at which the order
// below fails or is not finite is halved too; differences at the rounding
// of the order below agree with any; a step that rounding spoils before the
// two agree (they stop coming closer) gives the closest pair's value.  The
// steps depend on the point alone, not on earlier calls, so that what a
// procedure gives is a smooth function of the point, which can be
// differenced again.  The error is about 1e-11 of the derivatives' size
// from a compiled order, at any scale of the states, and about 1e-9
// through two differenced orders (the third from a Jacobian).  One
// evaluation costs at least 4 (n + npar) evaluations of the order below.
#ifndef HOST_RUN_DERIVDIFFERENCES_H
#define HOST_RUN_DERIVDIFFERENCES_H

#include <cstddef>

#include "stagen.h"

namespace host {

// The procedure of order `order` (2 to 4) from `lower`, the system's
// procedure of order `order` - 1 (the Jacobian for order 2), for a system
// of n states and npar parameters; it returns the packed array of
// derivarrays.h, valid until its next call, or null when no step gives a
// finite difference.  One procedure per order serves at a time: a
// second call for the same order replaces the first.
DerivProc DifferencedDerivatives(DerivProc lower, int order, size_t n, size_t npar);

}  // namespace host

#endif
