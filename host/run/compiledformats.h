// Compiled systems of the driver's three file formats: each file's
// formulas as the functions of a compiled system (compiledsystem.h), built
// with the derivative orders the module computing with it reads, and its
// procedures put where the file's records take them.
#ifndef HOST_RUN_COMPILEDFORMATS_H
#define HOST_RUN_COMPILEDFORMATS_H

#include <limits>
#include <string>

#include "formats/orbitfile.h"
#include "formats/pdesystemfile.h"
#include "formats/systemfile.h"
#include "run/compiledsystem.h"
#include "run/fileproblems.h"
#include "run/generator.h"

namespace host {

// The highest derivative order a curve module reads of a system (hopfdegen
// its fourth derivatives, flowfold and the map modules their third).
int CurveModuleOrders(const CurveType &type);

// How a curve run gets the derivatives its module reads, up to `highest`:
//   - orders 1 .. built from the system: compiled, or its polynomials,
//     up to the lower of what the 'derivatives' line allows and the module
//     reads.  A compiled system without an 'analytic' line gets the orders
//     the module reads at every point, and at least two: flowfold and
//     mapfold their first two (the third only where a cusp is processed),
//     mapflip its first three when its degenerate-flip test is on (it forms
//     the third derivatives at every point), else two; hopfdegen all four
//     when its fourth derivatives hold at most kSmallFourthOrder entries,
//     else two (its analytic Jacobian of the defining system reads the
//     fourth derivatives over and over, at a cost that grows with n^5);
//   - orders built + 1 .. differenced, up to the same limit, by central
//     differences of order `built` (run/derivdifferences.h), for a compiled
//     system: flowfold's and the map modules' orders above the compiled ones,
//     and hopfdegen's second order when only its first is compiled;
//   - orders up to alongEigenvectors: hopfdegen takes its third and fourth
//     orders by differences of the second along its eigenvectors, when it
//     is given the second but not both of them;
//   - orders above, up to highest, by the module's own finite differences
//     of the right-hand side with the record's increment (`increment`): the
//     file's ('incrementGiven'), or the one the driver chooses at the
//     start point with its measured error (run/incrementchoice.h; NaN
//     until then).
struct DerivativePlan {
  int built = 0;
  int differenced = 0;
  int alongEigenvectors = 0;
  int highest = 0;
  bool polynomial = false;
  double increment = 0;
  bool incrementGiven = false;
  double incrementError = std::numeric_limits<double>::quiet_NaN();
  // The orders the run is given (built or differenced).
  int Given() const { return differenced > built ? differenced : built; }
  // The lowest order the module takes by its own differences (above
  // highest: none).
  int OwnFrom() const { return (alongEigenvectors > Given() ? alongEigenvectors : Given()) + 1; }
  // "orders 1-2 compiled, order 3 by differences of order 2", for the run's
  // output.
  std::string Describe() const;
  // "order 3" or "orders 2-4", as Describe names them.
  static std::string OrderRange(int from, int to);
};
inline constexpr double kSmallFourthOrder = 1e5;
// For a compiled system file, whose build holds at most `compiled` orders
// (none when the settings switch differentiation off), or a polynomial one.
DerivativePlan PlanCurveDerivatives(const SystemFile &file, const CurveType &type, int compiled = 4);

// Builds the right-hand sides of a system file whose `compiled` is set,
// with the derivatives of PlanCurveDerivatives, into *procedures (the
// right-hand side counted for the run's report).  *system tells what was
// built; *note, when not empty, what the user should know (derivatives
// switched off in the settings).  The increment of the module's own
// differences, where it takes orders by them, is chosen afterwards
// (run/incrementchoice.h).
bool CompileCurveSystem(const SystemFile &file, const CurveType &type, CompiledSystem *system,
                        SystemProcedures *procedures, std::string *note, std::string *error);

// The same for an orbit file: the right-hand side, and its Jacobian by the
// current state and the parameters when the file asks for it and the orbit
// module reads it (differential-algebraic and delay orbits).
bool CompileOrbitSystem(const OrbitFile &file, CompiledSystem *system,
                        OrbitProcedures *procedures, std::string *note, std::string *error);

// The same for an integration file: the right-hand side and both boundary
// conditions, with their Jacobians when the file asks for them.
bool CompilePdeSystem(const PdeSystemFile &file, CompiledSystem *system,
                      PdeProcedures *procedures, std::string *note, std::string *error);

// Tells on standard error what the user should know of a build: that it
// compiled (a run taken from the cache says nothing) and the note.
void ReportCompiledSystem(const std::string &fileName, const CompiledSystem &system,
                          const std::string &note);

}  // namespace host

#endif
