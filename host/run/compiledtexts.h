// The C texts of a compiled system: the names of a build's files, and how
// the C code names a function's variables and parameters (for the
// source, derivgen's records, the cache key and the size estimate).
// MakeCompiledTexts (compiledsystem.h) writes the texts themselves.
#ifndef HOST_RUN_COMPILEDTEXTS_H
#define HOST_RUN_COMPILEDTEXTS_H

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "run/compiledsystem.h"

namespace host {

// Names of the files of a build, all in its own directory.  Fixed plain
// words: they reach the shell as the compile command's arguments.
inline constexpr char kSource[] = "tmp_sys";
inline constexpr char kTarget[] = "system";
inline constexpr char kGenerator[] = "tmp_der";
inline constexpr char kDerivFile[] = "tmp_drv.c";
inline constexpr char kScriptLog[] = "script.log";

// The number of a function's variables (of all its groups).
size_t VariableCount(const CompiledFunction &f);

// Variable k of the formulas as the C code names it.
std::vector<std::string> VariableTexts(const CompiledFunction &f);

// The function's parameters as a C parameter list: "double *x, double *p".
std::string ParameterList(const CompiledFunction &f);

// derivgen's list of the function's variables: "x[2] p t".
std::string VariableList(const CompiledFunction &f);

// T1..T4 around the derivative code of order h of the function.
std::array<std::string, 4> DerivativeFunctionTexts(const CompiledFunction &f, int h);

}  // namespace host

#endif
