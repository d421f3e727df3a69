// Integration files of the driver: a text format that describes an evolution
// equation u_t = f(u, u_x, u_xx, x, p) in one space dimension with its
// right-hand sides and boundary conditions, its mesh, start profile, run
// settings and user test functions.  Every right-hand side, boundary
// condition, start profile and test function is a formula (expression.h).
//
//   # comment (also after an item)
//   state u v                  components, in order; u_x, u_xx name derivatives
//   param a                    parameters, in order
//   value a = 0.25             parameter values (unnamed ones are 0)
//   rhs u = u_xx + u*(1-u)*(u-a)   one per component; variables: the
//                              components, their _x and _xx, x, parameters
//   bc0 u = u - 1              boundary conditions at the first mesh point,
//   bc1 u = u_x                one per component; variables: the components,
//                              their _x, parameters
//   mesh uniform 0 20 400      from, to, intervals; or: mesh points 0 0.5 2 ...
//   start u = x*(1-x)          start profile, a formula in x (unnamed ones
//   start u = step 5 1 0       are 0); or a step: position, value left of it,
//                              value from it on
//   time 0                     start time
//   interval 10                length of the run
//   step 0.01                  first step size
//   tolerance 1e-6             Newton and local-error tolerance (implicit
//                              modules: entry by entry, relative to the
//                              value where it exceeds 1)
//   increment 1e-6             finite-difference increment
//   newton 10                  Newton iteration limit
//   minstep 1e-10              smallest and largest step (implicit modules)
//   maxstep 1
//   maxsteps 100000            accepted steps at most (1 to 10^8; 100000
//                              when not given): the run stops there with a
//                              message
//   derivatives jacobian       or none (finite differences)
//   direction forward          or backward
//   test u - 0.5 at 10         user test function: formula in the
//                              components (at position x by linear
//                              interpolation) and t; without "at", t only
//   zerotol 1e-9               zero tolerance, bisection limit
//   bisections 60
//   sample 0 5 10              positions printed for every reported point
//   rows 40                    at most this many reported points and
//                              profile points printed in a table
//   compile yes                build the right-hand sides and boundary
//                              conditions as a compiled system even when
//                              they are polynomials; 'compile no' refuses
//                              any that is not (see systemfile.h)
#ifndef HOST_FORMATS_PDESYSTEMFILE_H
#define HOST_FORMATS_PDESYSTEMFILE_H

#include <map>
#include <string>
#include <vector>

#include "formats/expression.h"
#include "formats/polysystem.h"
#include "formats/runsettings.h"

namespace host {

// The most components, and the most parameters, a file may name.
inline constexpr size_t kMaxPdeComponents = 64;

struct PdeTestFunction {
  Formula g;           // in the components and t
  bool atPosition = false;
  double x = 0;
  std::string text;
};

// The start profile of one component: a formula in x, or a step.
struct PdeStartProfile {
  bool isStep = false;
  double at = 0, left = 0, right = 0;
  Formula formula;

  double At(double x) const;
};

// What an integration file says; the record's problem is built from it in
// run/fileproblems.h.
struct PdeSystemFile {
  std::vector<std::string> states, params;
  std::vector<Formula> rhs, bc0, bc1;  // per component
  std::vector<double> p;
  std::vector<double> mesh;
  std::map<int, PdeStartProfile> start;  // by component; the others start at 0
  double t0 = 0;
  PdeSettings settings;
  bool analytic = true;
  std::vector<PdeTestFunction> tests;
  std::vector<double> samples;
  int rows = 40;
  std::string name;  // the file's name as given (for messages)
  // The right-hand sides and boundary conditions are built as a compiled
  // system ('compile yes', or one of them is not a polynomial).
  bool compiled = false;

  // The start values, nmesh * nphase of them: made only when asked for, so
  // that a run too large to hold is refused before its first point exists.
  std::vector<double> StartValues() const;
};

// Reads the text; false with *error = "NAME:LINE: what is wrong" (LINE left
// out when something is missing from the whole file).
bool ParsePdeSystemFile(const std::string &text, const std::string &name, PdeSystemFile *out,
                        std::string *error);
bool ReadPdeSystemFile(const std::string &path, PdeSystemFile *out, std::string *error);

}  // namespace host

#endif
