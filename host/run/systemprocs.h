// The procedures of a user's system that a computation record hands the
// modules, when they are not those of a polynomial system: a compiled
// system's right-hand side and its derivatives of orders 1 to 4 (null where
// the system has none).
#ifndef HOST_RUN_SYSTEMPROCS_H
#define HOST_RUN_SYSTEMPROCS_H

#include <string>

#include "stagen.h"

namespace host {

struct SystemProcedures {
  RhsProc rhs = nullptr;
  JacProc jac = nullptr;
  DerivProc hess = nullptr, d3 = nullptr, d4 = nullptr;
  // The running count of calls of rhs (null: not counted).
  long (*evaluations)() = nullptr;
  // The derivative orders the build holds.
  int orders = 0;
  // Which orders the procedures hold and how, for the run's output
  // ("orders 1-2 compiled, order 3 by differences of order 2").
  std::string derivatives;
};

}  // namespace host

#endif
