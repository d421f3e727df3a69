// The problems of the driver's three file formats: what a system, orbit or
// integration file says (formats/) made into the problem its generator or
// record runs, with the procedures that evaluate the file's formulas, or
// those of its compiled system (run/compiledformats.h).
//
// The procedures of an orbit or integration file read the file their
// problem was last made from (one at a time): it must outlive the run.
#ifndef HOST_RUN_FILEPROBLEMS_H
#define HOST_RUN_FILEPROBLEMS_H

#include <optional>
#include <string>

#include "formats/orbitfile.h"
#include "formats/pdesystemfile.h"
#include "formats/systemfile.h"
#include "run/generator.h"
#include "run/orbitgen.h"
#include "run/pderecord.h"
#include "run/systemprocs.h"

namespace host {

// The procedures of a compiled orbit system (the Jacobian null when none
// was built).
struct OrbitProcedures {
  RhsProc rhs = nullptr;
  JacProc jac = nullptr;
};

// The procedures of a compiled integration system (the Jacobians null when
// none were built).
struct PdeProcedures {
  PdeRhsProc rhs = nullptr;
  PdeJacProc jac = nullptr;
  BoundaryProc bc0 = nullptr, bc1 = nullptr;
  BoundaryJacProc bc0Jac = nullptr, bc1Jac = nullptr;
};

// The curve problem of a system file: its polynomials, or the compiled
// system's procedures when given.  It points into file.system.
Problem MakeProblem(const SystemFile &file,
                    const std::optional<SystemProcedures> &compiled = std::nullopt);

// Why a curve of the type cannot start on the file's free parameters: the
// curve needs type.freeParams of them and one more for each user function
// (all are appended), and the 'free' line names fewer.  Empty when it
// names enough.
std::string FreeParameterShortfall(const CurveType &type, const SystemFile &file);

// The orbit problem of an orbit file: its formulas evaluated, or the
// compiled procedures when the file is compiled.
OrbitProblem MakeProblem(const OrbitFile &file, const OrbitProcedures &compiled = {});

// The integration problem of an integration file, the same way.
PdeProblem MakeProblem(const PdeSystemFile &file, const PdeProcedures &compiled = {});

}  // namespace host

#endif
