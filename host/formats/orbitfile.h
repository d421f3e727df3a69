// Orbit files of the driver: a text format that describes a map, a
// differential-algebraic system or a delay equation, its start and how far
// to compute its orbit.  Right-hand sides, mass entries and delays are
// formulas (expression.h).
//
//   # comment (also after an item)
//   orbit map                   map, dae or delay: the kind of orbit
//   state x y                   state variables, in order
//   param r                     parameters, in order
//   time t                      the name of the time in right-hand sides
//   delayed xd = x(t-1)         delay equations: xd is x at t - 1 (the
//                               delay a formula without names: x(t-2*0.5))
//   rhs x = r*x*(1-x)           one right-hand side per state variable, a
//                               formula in the states, parameters, the time
//                               and the delayed names
//   mass x = 1 0                dae: the row of the mass matrix of x's
//                               equation (rows not given are identity rows),
//                               each entry a formula without blanks in the
//                               parameters
//   start x=0.25 r=2            start state and parameter values (unnamed 0)
//   t0 0                        start time
//   superposition 1             map: applications of the map per point
//   points 100                  accepted points, the start point included
//   tend 10                     dae and delay: end time
//   step 0.01                   dae: first step; delay without delays: the step
//   minstep 1e-12               dae: step limits and local error tolerances
//   maxstep 1
//   rtol 1e-6
//   atol 1e-9
//   history t=-1 x=1            delay: a point of the initial function
//   nmesh 101                   delay: points of the history mesh
//   spline linear               delay: linear or cubic history
//   increment 1e-6              finite-difference increment of the system data
//   derivatives jacobian        or none: no analytic Jacobian
//   rows 40                     at most this many points printed in a table
//   compile yes                 build the right-hand sides as a compiled
//                               system even when they are polynomials;
//                               'compile no' refuses any that is not (see
//                               systemfile.h)
//
// Delay equations: the distinct delays, in the order they are first named,
// are the system's delays; the host's delay array holds them followed by 0,
// the current state.
#ifndef HOST_FORMATS_ORBITFILE_H
#define HOST_FORMATS_ORBITFILE_H

#include <string>
#include <vector>

#include "formats/expression.h"
#include "formats/polysystem.h"
#include "formats/runsettings.h"

namespace host {

// What an orbit file says; the orbit generator's problem is built from it
// in run/fileproblems.h.
struct OrbitFile {
  OrbitKind kind = OrbitKind::Map;
  std::vector<std::string> states, params;
  std::string timeName;
  // Delayed variables: their names, the state each one delays and the index
  // of its delay in `delays`.
  std::vector<std::string> delayedNames;
  std::vector<int> delayedState, delayedSlot;
  std::vector<double> delays;           // the distinct delays, then 0
  std::vector<Formula> rhs;             // per state variable
  std::vector<std::vector<Formula>> mass;  // nphase rows of nphase, in the parameters
  std::vector<double> x, p;             // start state and parameter values
  double t0 = 0;                        // start time
  int superposition = 1;                // maps: applications per point
  // Delay equations: the points of the initial function, the history mesh
  // and its interpolation (0 linear, 1 cubic).
  std::vector<HistoryPoint> history;
  int nmesh = 0;
  int splineOrder = 0;
  double increment = 1e-6;              // finite-difference increment of the system data
  OrbitSettings settings;
  bool analytic = true;
  int rows = 40;
  std::string name;                     // the file's name as given (for messages)
  // The right-hand sides are built as a compiled system ('compile yes', or
  // one of them is not a polynomial).
  bool compiled = false;

  // Variables of the polynomials: states, parameters, the time, delayed names.
  std::vector<std::string> VariableNames() const;
};

// Reads the text; false with *error = "NAME:LINE: what is wrong" (LINE left
// out when something is missing from the whole file).
bool ParseOrbitFile(const std::string &text, const std::string &name, OrbitFile *out,
                    std::string *error);
bool ReadOrbitFile(const std::string &path, OrbitFile *out, std::string *error);

}  // namespace host

#endif
