// The dense part of flowfold_bench: a fold curve of an n-dimensional system
// whose Jacobian and Hessian by the state have no zero entry, continued with
// the three test functions on and off, and, where the Debian package
// auto-07p is installed, the same curve continued by AUTO-07p in the same
// run for comparison.
#ifndef TESTS_FLOWFOLD_BENCH_DENSE_H
#define TESTS_FLOWFOLD_BENCH_DENSE_H

#include "generator.h"

// Prints the table; returns 0, or 1 when a run of flowfold failed.
int RunDenseBench(const host::CurveType &type, const host::CurveExports &exports);

#endif
