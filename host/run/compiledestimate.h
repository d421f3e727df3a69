// The size of a build's generated code against its bounds: the texts that
// tell a large build before it starts and refuse one beyond the bound.
// EstimateCode and the bounds are in compiledsystem.h.
#ifndef HOST_RUN_COMPILEDESTIMATE_H
#define HOST_RUN_COMPILEDESTIMATE_H

#include <string>

#include "run/compiledsystem.h"

namespace host {

// The refusal of a build beyond kMaxCode (refusal), naming the line that
// asks for the orders or else the formula that gives the most, or the note
// before one beyond kLargeCode.
std::string CodeSizeText(const CompileRequest &request, const CodeEstimate &e, bool refusal);

}  // namespace host

#endif
