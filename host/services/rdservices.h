// The host stand-in's services for the integrators of one-space-dimension
// systems: the discretised right-hand side D and the block matrices of
// RdFuncTable.
//
// D(X, F) evaluates f at the collocation point of every interior mesh point
// with the integrators' own weights (value, first and second derivative of
// the quadratic through the mesh points i-1, i, i+1 at their mean), so the
// explicit step and the error estimates see the same discretisation as the
// implicit corrector.  F's boundary entries are 0 and its time entry is 1.
//
// Norms: VecNorm (StaFuncTable) is the Euclidean norm over the vector's
// length, so the Newton tolerance of the corrector is a bound on the root of
// the sum of squares of a correction over all nmesh*nphase values; BlkNorm is
// the maximum norm, so the local-error tolerance holds per mesh value and
// does not change with the mesh.
//
// A block matrix holds 3 nphase x nphase blocks per block row (row 0: mesh
// points 0, 1, 2; row i: i-1, i, i+1; row nmesh-1: nmesh-3 .. nmesh-1) and
// one scalar row for the time.  BlkFactor assembles it into LAPACK band
// storage with kl = ku = 3*nphase - 1 and factors it with dgbsv; BlkSolve
// solves with the factors (dgbtrs).  Cost O(nmesh * nphase^3); no dense
// matrix of the whole system is ever formed.
#ifndef HOST_SERVICES_RDSERVICES_H
#define HOST_SERVICES_RDSERVICES_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "stagen.h"

namespace host {

// The one-space-dimension system D evaluates: it must outlive the run.
struct DiscreteSystem {
  PdeRhsProc rhs = nullptr;
  int32_t nphase = 0;
  std::vector<double> mesh;  // nmesh points, strictly increasing
  std::vector<double> p;     // parameter values
};

// Makes `system` the one D evaluates and BlkNew sizes its blocks by.
void InstallDiscreteSystem(const DiscreteSystem &system);
void UninstallDiscreteSystem();

// D itself (what the record's defRhsProc stores).
void DiscreteRhs(double *X, double *F);
// Evaluations of f made by D since the system was installed.
long DiscreteRhsEvaluations();

const RdFuncTable *RdTable();

// Block matrices alive, so a test can see that a module released its own.
size_t LiveBlockMatrixCount();

// For checks on small meshes: the whole matrix, dense and row-major
// (dim x dim with dim = nmesh*nphase + 1), and its dimension.
std::vector<double> BlockMatrixDense(BlockMatrix *J, int32_t *dim);

}  // namespace host

#endif
