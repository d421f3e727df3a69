// The increment of a curve module's own finite differences of the function
// it continues (the right-hand side f of equilibria, the iterate f^k of a
// map), for a system file without an 'increment' line.
//
// The modules take every derivative order the run does not give them by
// differences from one increment h (common/diffstencils.h): first
// derivatives at the step h, second at h^0.75, third at h^0.5.  Which h fits
// depends on the length on which f varies and on the size of the states
// (rounding), not on either alone: states near 1000 varying on a length of 1
// need about 1e-4, states scaled by 1e3 0.2 to 1, a start state of zero says
// nothing.  So the driver measures: at the start point it takes the
// module's differences, with the module's formulas and steps, for every
// order the module takes by them (up to the third; hopfdegen's fourth
// enters only the Jacobian of its defining system, by differences of its
// third), at each candidate increment (1, 2 and 5 times the powers of ten
// from 1e-12 to 1), compares them with the derivatives of the file's
// formulas (Expression::Series: exact but for rounding, along the same
// directions, through the map's k applications), and takes the increment
// with the smallest error.
//
// What is compared: the first derivatives by the state (the module's
// columns by the free parameters, like its differences of appended user
// functions, enter only the Jacobian of the defining system: they steer
// Newton's iteration, not the point it ends at); the second derivatives
// B(u, u) and third T(u, u, u) along each state variable and along six
// directions that mix them all; and the mixed second derivatives B(u, v)
// of neighbouring state variables and of neighbouring mixing directions, v
// of length B/A, the length of the vectors the modules pair with their unit
// eigenvectors there (h = A^-1 B(q, q) and the like), whose rounding the
// mixed stencil does not scale down.  All of them at the start and at two
// points beside it (its values moved by about 1e-6), each against its own
// derivatives: at a start of round numbers much of the rounding can cancel
// for some steps, which the points along the curve do not repeat.
//
// The error of an order is its largest difference from the formulas' over
// the size of that order's derivatives, the largest compared (A, B, T),
// each at least the size its neighbours give it where they meet in the
// modules' coefficients: B at least sqrt(A T), T at least B^2/A (B(u, v)
// against B times the length of v).  The error of an increment is that of
// its worst order.
//
// Without second derivatives the modules also difference their own
// defining systems at the increment, over every value of a point, for the
// Jacobians they give the generator; so there an increment is passed over
// above a hundredth of the length A/B on which f's first derivatives change,
// and where the rounding it leaves in the rows, differenced again, would
// exceed the derivatives of those rows (incrementchoice.cpp).
#ifndef HOST_RUN_INCREMENTCHOICE_H
#define HOST_RUN_INCREMENTCHOICE_H

#include <string>

#include "formats/systemfile.h"
#include "run/compiledformats.h"
#include "run/generator.h"
#include "run/systemprocs.h"

namespace host {

// A run whose module's differences would be off by more than this even at
// the best increment is refused.
inline constexpr double kIncrementErrorLimit = 1e-6;

// How a curve run of the file gets the derivatives its module reads, into
// *plan (PlanCurveDerivatives, with `compiled` the procedures a compiled
// system was built with, null for a polynomial one), with the increment
// of the module's own differences: the file's, or, where the file sets
// none and the module takes orders by differences, the one chosen at the
// start point, which file->settings.increment then holds (and, for a
// compiled system, compiled->derivatives the plan's description).  Where
// nothing is measured the increment stays as it is.  False with *error
// naming the best increment and its error when even that is off by more
// than kIncrementErrorLimit.
bool ChooseCurveIncrement(SystemFile *file, const CurveType &type, SystemProcedures *compiled,
                          DerivativePlan *plan, std::string *error);

}  // namespace host

#endif
