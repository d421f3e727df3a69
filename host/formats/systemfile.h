// System files of the driver: a small text format that describes a system,
// its start point and how to continue it, so that a new example needs no
// code.
//
//   # comment (also after an item)
//   state x y               state variables, in order
//   param a b               parameters, in order
//   rhs x = a + x*y - x^3   one right-hand side per state variable: a
//                           formula (expression.h) in the state variables
//                           and parameters
//   user g = a - b*x        a user function appended to the defining system
//                           (one more free parameter each, named after the
//                           curve type's own free parameters)
//   compile yes             build the right-hand sides as a compiled system
//                           (run/compiledsystem.h) even when they are
//                           polynomials; 'compile no' refuses a system that
//                           is not polynomial.  Without the line, polynomial
//                           systems are evaluated as polynomials and the
//                           others compiled.  'compile yes' must come before
//                           a polynomial too large to multiply out.
//   start x=0.6 a=0.8       start values (unnamed ones are 0)
//   free a                  free parameters, in order
//   step 0.1                first step size (also: minstep, maxstep)
//   points 40               accepted points, the start point included
//   derivatives all         none, jacobian, hessian or all: the highest order
//                           of analytic derivatives the run is given
//   analytic 3              compiled systems: build the derivatives of orders
//                           1 to 3 (1 to 4) into the system; without the line
//                           the driver builds the orders the curve module reads
//                           at every point (run/compiledformats.h)
//   direction forward       or backward
//   tests 1 1 0             enable flags of the curve type's tests
//   increment 1e-6          the increment of the modules' own finite
//                           differences, used as written; without the line
//                           the driver chooses it at the start point
//                           (run/incrementchoice.h)
//   map                     the system is the map x -> rhs (curves of fixed
//                           points), not the flow x' = rhs
//   iterate 2               map systems: applications of the map per point
#ifndef HOST_FORMATS_SYSTEMFILE_H
#define HOST_FORMATS_SYSTEMFILE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/expression.h"
#include "formats/polysystem.h"
#include "formats/runsettings.h"

namespace host {

// The most state variables, parameters or user functions a file may name:
// the records count and index them in 16 bits.
inline constexpr size_t kMaxSystemNames = 32767;

// What a system file says; the generator's problem is built from it in
// run/fileproblems.h.
struct SystemFile {
  // The system's names and counts, and its right-hand sides as polynomials
  // where they are polynomials (a right-hand side that is not one is the
  // constant NaN here: a compiled system's procedures come with the
  // problem once it is built).
  std::unique_ptr<PolySystem> system;
  std::vector<Formula> rhs;     // one per state variable
  // The right-hand sides are built as a compiled system ('compile yes', or
  // one of them is not a polynomial).
  bool compiled = false;
  std::string name;             // the file's name as given (for messages)
  std::vector<double> x, p;     // start state and parameter values
  std::vector<int16_t> freeParams;   // indices into p
  std::vector<uint8_t> testFlags;    // one per test; missing = enabled
  Derivatives derivatives = Derivatives::All;
  int analytic = 0;             // 'analytic K': orders 1..K compiled; 0: the driver's choice
  int analyticLine = 0;         // the line that says so
  int32_t iterate = 1;          // map systems: applications of the map per point
  // User functions appended to the defining system: formulas in the state
  // variables and parameters, and their names.
  std::vector<Formula> userFunctions;
  std::vector<std::string> userNames;
  GeneratorSettings settings;
  bool incrementGiven = false;  // an 'increment' line sets settings.increment
  bool map = false;             // a map system ('map' line)
};

// The largest system file read.
inline constexpr size_t kMaxSystemFileBytes = 16u << 20;

// Reads the text; false with *error = "NAME:LINE: what is wrong" (LINE left
// out when the fault is something missing from the whole file).
bool ParseSystemFile(const std::string &text, const std::string &name, SystemFile *out,
                     std::string *error);
// The same from a file, which must be a regular file of at most
// kMaxSystemFileBytes.
bool ReadSystemFile(const std::string &path, SystemFile *out, std::string *error);

}  // namespace host

#endif
