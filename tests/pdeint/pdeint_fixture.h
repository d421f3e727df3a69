// What the integrator tests share: the three modules loaded through the host
// stand-in, example systems with closed-form solutions, and helpers that read
// the reported points.
#ifndef TESTS_PDEINT_FIXTURE_H
#define TESTS_PDEINT_FIXTURE_H

#include <gtest/gtest.h>

#include <vector>

#include "run/pderecord.h"

namespace pdetest {

// The run export of a method's module (loaded once per test program).
OrbitContProc RunExport(host::PdeMethod method);
// Another export of a method's module, by name.
void *ModuleExport(host::PdeMethod method, const char *name);

const char *MethodName(host::PdeMethod method);

std::vector<double> UniformMesh(int intervals);

// u_t = u_xx (+ c with parameter p[0] = c), u = 0 at both ends, analytic
// derivatives.
host::PdeProblem HeatProblem(const std::vector<double> &mesh, bool withSource);
// u_t = u_xx with the nonlinear boundary conditions
// u + u^3 - 2 = 0 at 0 and u_x + u^3 - 9 = 0 at 1, steady state 1 + x.
host::PdeProblem NonlinearBoundaryProblem(const std::vector<double> &mesh, bool analytic);

// User functions g_j = t - tStar[j] of the point's time.
void SetZeroTimes(const std::vector<double> &tStar, int32_t dim);
int TimeUserFunction(double *point, int16_t j, double *value);

// The code-0 reports with increasing report order, consecutive duplicates
// (the start point of a resumed run) dropped.
std::vector<host::PdeReport> PlainPoints(const host::PdeRecord &record);

// Storage counts of the host, to check that a run released everything.
struct Storage {
  size_t vectors, matrices, blocks, blockMatrices;
};
Storage StorageNow();

}  // namespace pdetest

#endif
