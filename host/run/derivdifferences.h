// Derivatives of a compiled system taken by differences of the order
// below, for the orders a curve module reads only at special points (the
// cusp's cubic coefficient, a degenerate flip's): such an order is not
// built into the compiled system, whose code and build time it would
// dominate, and is computed from the analytic order below when a module
// asks for it.
//
// Entry (a1 <= ... <= ak) of order k is the central difference, in the
// variable ak, of the analytic entry (a1 ... a(k-1)) of order k - 1, with
// the increment h = cbrt(eps) max(1, |z|): its error is about 1e-10 of
// the derivatives' scale, where the modules' own differences of the
// right-hand side (third differences with the record's increment) reach
// 1e-6.  One evaluation costs 2 (n + npar) evaluations of the order below.
// Only an analytic order below is taken so: differences of differences
// lose as much accuracy as the modules' own, at 2 (n + npar) times the
// cost, so the orders above are left to the modules.
#ifndef HOST_RUN_DERIVDIFFERENCES_H
#define HOST_RUN_DERIVDIFFERENCES_H

#include <cstddef>

#include "stagen.h"

namespace host {

// The procedure of order `order` (2 to 4) from `lower`, the system's
// procedure of order `order` - 1 (the Jacobian for order 2), for a system
// of n states and npar parameters; it returns the packed array of
// derivarrays.h, valid until its next call.  One such procedure serves at
// a time: a second call replaces the first's procedure of order below.
DerivProc DifferencedDerivatives(DerivProc lower, int order, size_t n, size_t npar);

}  // namespace host

#endif
