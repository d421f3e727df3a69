// Compiled systems of the driver's three file formats: each file's
// formulas as the functions of a compiled system (compiledsystem.h), built
// with the derivative orders the module computing with it reads, and its
// procedures put where the file's records take them.
#ifndef HOST_RUN_COMPILEDFORMATS_H
#define HOST_RUN_COMPILEDFORMATS_H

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

// Builds the right-hand sides of a system file whose `compiled` is set,
// with derivatives up to the lower of what the file's 'derivatives' line
// allows and the module reads, into *procedures (the right-hand side
// counted for the run's report).  *system tells what was
// built; *note, when not empty, what the user should know (derivatives
// switched off in the settings).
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
