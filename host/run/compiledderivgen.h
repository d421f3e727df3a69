// The derivative code generator of the installation run on a compiled
// system: it writes, into the build directory, the program that writes the
// derivative code of orders 1 .. request.orders (and for orders 4 and 5 the
// external differentiator's batch file).
#ifndef HOST_RUN_COMPILEDDERIVGEN_H
#define HOST_RUN_COMPILEDDERIVGEN_H

#include <string>
#include <vector>

#include "run/compiledinstall.h"
#include "run/compiledsystem.h"

namespace host {

// Runs autodif of [Libraries] AUTODIF on the request's functions, whose
// bodies are MakeCompiledTexts' (with "#line" directives), in dir.  False
// with *error when the module does not load or writes nothing.
bool RunDerivativeGenerator(const CompileRequest &request, const std::vector<std::string> &bodies,
                            const Installation &in, const std::string &dir, std::string *error);

}  // namespace host

#endif
