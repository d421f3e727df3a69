// The host stand-in's numerical services: the StaFuncTable (vectors and
// matrices with hidden headers, LU, determinants, null vectors, eigenvalues,
// numerical Jacobians), the StaUtilTable (active parameters, error messages)
// and the ContFuncTable (generator vectors).
#ifndef HOST_SERVICES_NUMERICS_H
#define HOST_SERVICES_NUMERICS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "stagen.h"

namespace host {

const StaFuncTable *StaTable();
const StaUtilTable *StaUtil();
const ContFuncTable *ContTable();

// Live vectors and matrices, so that a test can see what a module still holds.
size_t LiveVectorCount();
size_t LiveMatrixCount();
bool IsHostVector(const double *v);
bool IsHostMatrix(double **M);
int32_t MatRows(double **M);
int32_t MatCols(double **M);

// O(1) checks that a pointer is one the host made: the block carries, at a
// fixed offset from the pointer handed out, a magic word sealed with that
// pointer's address.  SealedWord gives the word to store; HasSeal reads the
// word as plain memory (a foreign pointer has none there) and compares.
uint64_t SealedWord(uint64_t magic, const void *p);
bool HasSeal(const void *p, ptrdiff_t offset, uint64_t magic);

// The relative pivot threshold of LUDecomp: a pivot whose magnitude is at
// most this times the largest entry of the matrix marks it singular.
constexpr double kSingularRelTol = 1e-13;

// The host's description of the free parameters a computation uses; the
// record's activeSpec points to one of these.
struct ActiveSpec {
  std::vector<int16_t> indices;
  // How many indices the module took at its last successful
  // SelectActiveParams: the free parameters a point holds.
  int32_t selected = 0;
};

// Texts shown through ErrorMessage, in order.
const std::vector<std::string> &ErrorMessages();
void ClearErrorMessages();

}  // namespace host

#endif
