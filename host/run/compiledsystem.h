// Compiled systems: a file's formulas built as the host builds a user's
// system, for the records to hand the modules.
//
// The installation is found as a user's installation has it, through the
// settings (.morvaldrc in the current directory, else in the home directory
// or $NCBI, as the settings layer searches): the compile command
// [Compiler] MAKERHS (the product directory's compile script CompRhs with
// the source, the target and "y" or "n" for derivatives), the derivative
// code generator [Libraries] AUTODIF (switched off by [Libraries]
// AUTODIFOPT "-"), the header for compiled systems ([Compiler] HEADER) and
// the runtime object the script links.
//
// A build writes, in a fresh directory of the cache, the system's C source
// (the header's text, one function per right-hand side with "#line"
// directives naming the user's file and line, and the derivative file once
// it exists), has derivgen write the generator program for the derivative
// orders asked for (texts around each order's code from this file), runs
// the compile command there and loads the shared object through the loader
// (LockModuleAt).  Every name that reaches the C text is one of ours: the
// formulas' variables are written as the groups below name them.
//
// Built objects are kept in $XDG_CACHE_HOME/morvald (~/.cache/morvald when
// it is unset), named by a SHA-256 of the C texts, the derivative orders,
// the compile command, the contents of the compile script, header, runtime
// object and derivgen module, and the C compiler's identity
// (CompilerIdentity): a second run of the same system compiles nothing.
// The compiler's and linker's variables of the environment (CPATH,
// LIBRARY_PATH ...) are removed for a build's processes, not keyed
// (compiledprocesses.h).
// An object enters the cache by a rename once it is complete, with a
// trailer holding the SHA-256 of its bytes that is read whole before every
// load, so a half-written or damaged one is never loaded (it is built
// again), and two runs at once each put a whole one there.  A run from the
// cache asks the compiler what it is and reads the entry's seal every
// time; the installation's files it reads again only when their stamps
// changed (StampMemo, compiledcache.h, which also holds the cache's
// directory, seal and loading).
#ifndef HOST_RUN_COMPILEDSYSTEM_H
#define HOST_RUN_COMPILEDSYSTEM_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "formats/expression.h"

namespace host {

// Variables of a compiled function that its C code names together: the
// group's name in the C text (a double, or an array of doubles) and, for
// each element, the function's pointer parameter and index it is read from.
struct VariableGroup {
  struct Element {
    std::string parameter;
    size_t index = 0;
  };
  std::string name;
  std::vector<Element> elements;
};

// One function of a compiled system: <name>_rhs(parameters..., double *out)
// returning int 0, and for each derivative order k asked for
// <name>_d<k>(parameters...) returning the packed array of order k
// (derivarrays.h) by every variable, or by the first jacobianColumns of
// them for order 1 when jacobianColumns is not 0.
struct CompiledFunction {
  std::string name;
  std::vector<std::string> parameters;  // pointer parameters, in order
  std::vector<VariableGroup> groups;    // variable k of the formulas is the k-th element
  std::vector<const Formula *> components;
  size_t jacobianColumns = 0;
};

struct CompileRequest {
  std::string sourceName;  // the user's file, as the "#line" directives name it
  std::vector<CompiledFunction> functions;
  int orders = 0;          // derivatives of orders 1 .. orders (at most 5)
  int ordersLine = 0;      // the line of the file that asks for the orders (0: none does)
  std::string buildNote;   // told before a build (SetBuildProgress), when not empty
};

// The size of the code a build generates (the system's source, derivgen's
// program and the derivative code it writes), estimated from its formulas
// before it starts as an upper bound (compiledestimate.cpp): the
// operations of the formulas (a part several share once) and the rows,
// their terms and the entries of the derivatives of each order, which grow
// with the variables each formula depends on (order h of d variables has
// C(d + h - 1, h) entries) and with the order (a function of a nonlinear
// argument sums a term per partition of an entry's h positions).  A build's time grows with this size: well under a second a
// megabyte for runs of equal entries, about 8 s for an assignment each.
// Above kLargeCode a build is told before it starts and shows its steps;
// above kMaxCode it is refused, naming the line that asks for the orders
// (ordersLine) or else the formula that gives the most.
inline constexpr double kLargeCode = 1e6;
inline constexpr double kMaxCode = 16e6;
struct CodeEstimate {
  double bytes = 0;
  const Formula *largest = nullptr;  // the formula that gives the most code
  double largestBytes = 0;           // its code, a part it shares counted in full
};
CodeEstimate EstimateCode(const CompileRequest &request);

// Where a build tells what it does (the driver prints it on standard
// error): a request's buildNote, a note before a large build, and the
// steps of a build that takes more than a few seconds.  Null (the
// default): nothing is told.
void SetBuildProgress(std::function<void(const std::string &)> progress);

// A loaded compiled system.  It stays loaded until the loader unloads it
// (LibraryUnlock of Module(), or LibraryUnlockAll).
struct CompiledSystem {
  void *module = nullptr;
  bool built = false;      // compiled in this run (not taken from the cache)
  int orders = 0;          // derivative orders it holds
  std::string path;        // the shared object in the cache
  // An export of the system (null when it has none).
  void *Procedure(const std::string &name) const;
};

// Builds or finds the system and loads it.  False with *error saying what
// failed (no installation, a system beyond kMaxCode, refused before any
// compiler runs, the compiler's messages ...).  Orders are dropped to 0 when the settings switch symbolic
// differentiation off; *note then says so.
bool BuildCompiledSystem(const CompileRequest &request, CompiledSystem *out, std::string *note,
                         std::string *error);

// The text of the system's C source and, per function, the derivative code
// generator's body: what a build writes (with "#line" directives when
// lines) and what its cache key is made of (without).
struct CompiledTexts {
  std::string source;
  std::vector<std::string> bodies;
};
CompiledTexts MakeCompiledTexts(const CompileRequest &request, const std::string &header,
                                const std::string &sourceFile, const std::string &derivFile,
                                bool lines);

// The identity of the C compiler the compile script runs (`cc` on PATH)
// for the cache key, asked of it on every run: a file named cc may be a
// wrapper that runs another compiler while it keeps its stamp.  `cc -###`
// for the script's kind of build (a shared object from C) tells, without
// compiling anything, what the compiler is (its version, target and
// configuration: the lines that are not commands) and the programs it runs
// (the first word of each command: cc1, as and collect2 for gcc), which no
// wrapper hides; the identity is a digest of those lines and of each
// program's stamp (device, inode, size, modification and change times),
// which an installation of another compiler changes.
std::string CompilerIdentity();

// A compiler's messages as the user reads them: a message about the user's
// file `sourceName` (named by the "#line" directives) keeps its line but
// neither its column nor the excerpt with a caret below it, which the
// compiler places by the columns of the C text, not of the user's line.
std::string CompilerMessagesForUser(const std::string &log, const std::string &sourceName);

}  // namespace host

#endif
