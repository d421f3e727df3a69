// The size of a build's generated code, estimated before it starts, and the
// bound it is held to.
#include <algorithm>

#include "run/compiledestimate.h"
#include "run/compiledprogress.h"
#include "run/compiledsystem.h"
#include "run/compiledtexts.h"

namespace host {

std::string CodeSizeText(const CompileRequest &request, const CodeEstimate &e, bool refusal) {
  std::string where = request.sourceName;
  if (e.largest) where += ":" + std::to_string(e.largest->Line());
  const std::string size = "about " + Megabytes(e.bytes) + " of generated code (" +
                           std::to_string(e.operations) + " operations" +
                           (request.orders > 0 ? ", derivatives of " + Orders(request.orders) : "") + ")";
  if (refusal)
    return where + ": the compiled system would be " + size + ", more than the " + Megabytes(kMaxCode) +
           " a build may have; this formula holds the most (" + std::to_string(e.largestOperations) +
           " operations): shorten it, or compile fewer derivative orders (the 'analytic' or "
           "'derivatives' line)";
  return request.sourceName + ": a large system to compile: " + size + ", the formula of line " +
         std::to_string(e.largest ? e.largest->Line() : 0) + " the largest (" +
         std::to_string(e.largestOperations) + " operations); the build tells its steps";
}

CodeEstimate EstimateCode(const CompileRequest &request) {
  CodeEstimate e;
  for (const CompiledFunction &f : request.functions) {
    CTextSplitter splitter(VariableTexts(f), "tw__");
    for (const Formula *formula : f.components) {
      const size_t operations = formula->Expr().Operations();
      if (operations > e.largestOperations) {
        e.largestOperations = operations;
        e.largest = formula;
      }
      splitter.Count(formula->Expr());
    }
    e.operations += splitter.Operations();
  }
  e.bytes = static_cast<double>(e.operations) *
            (kCodeBytesPerOperation + kCodeBytesPerOrder * std::max(request.orders, 0));
  return e;
}

bool CodeSizeAllowed(const CompileRequest &request, std::string *error) {
  const CodeEstimate estimate = EstimateCode(request);
  if (estimate.bytes <= kMaxCode) return true;
  *error = CodeSizeText(request, estimate, true);
  return false;
}

}  // namespace host
