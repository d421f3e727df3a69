// The host's numerical services against answers known independently.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "services/core.h"
#include "services/numerics.h"
#include "services/rdservices.h"

namespace {

const StaFuncTable &S() { return *host::StaTable(); }

using Rows = std::vector<std::vector<double>>;

// Builds a MatNew matrix from rows, taking its width from the first row and adding extraCols more
// columns that are left as MatNew made them (zero-filled, per the Matrices test). Every row must
// be at least as long as the first. An empty Rows gives zero rows. The caller frees the result
// with MatFree.
double **Make(const Rows &rows, int extraCols = 0) {
  int r = static_cast<int>(rows.size());
  int c = r ? static_cast<int>(rows[0].size()) : 0;
  double **M = S().MatNew(r, c + extraCols);
  for (int i = 0; i < r; ++i)
    for (int j = 0; j < c; ++j) M[i][j] = rows[i][j];
  return M;
}

// Copies values into a VecNew vector so that the services' vector checks accept it. The caller
// frees it with VecFree.
double *Vec(const std::vector<double> &values) {
  double *v = S().VecNew(static_cast<int32_t>(values.size()));
  for (size_t i = 0; i < values.size(); ++i) v[i] = values[i];
  return v;
}

// Determinant by cofactor expansion: an independent method for small sizes.
double Cofactor(const Rows &a) {
  size_t n = a.size();
  // The 1x1 case ends the recursion, so the input must have at least one row.
  if (n == 1) return a[0][0];
  double det = 0;
  for (size_t j = 0; j < n; ++j) {
    Rows minor;
    for (size_t i = 1; i < n; ++i) {
      std::vector<double> row;
      for (size_t k = 0; k < n; ++k)
        if (k != j) row.push_back(a[i][k]);
      minor.push_back(row);
    }
    // Expands along row 0 with signs +, -, +, and so on. For example, {{1,2},{3,4}} gives 1*4 -
    // 2*3 = -2. The cost grows factorially, so it is only used up to 6x6 here.
    det += (j % 2 ? -1 : 1) * a[0][j] * Cofactor(minor);
  }
  return det;
}

// VecNew must zero-fill, report its length and raise the live count by one. VecFree must return
// nullptr both for a real vector and for a null argument. Length zero is legal.
TEST(Vectors, ZeroFilledWithLengthAndReleased) {
  size_t before = host::LiveVectorCount();
  double *v = S().VecNew(7);
  EXPECT_EQ(S().VecLength(v), 7);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(v[i], 0.0);
  EXPECT_EQ(host::LiveVectorCount(), before + 1);
  EXPECT_EQ(S().VecFree(v), nullptr);
  EXPECT_EQ(S().VecFree(nullptr), nullptr);
  EXPECT_EQ(host::LiveVectorCount(), before);
  double *empty = S().VecNew(0);
  EXPECT_EQ(S().VecLength(empty), 0);
  S().VecFree(empty);
}

TEST(Vectors, Arithmetic) {
  double *x = Vec({3, 4, 0});
  double *y = Vec({1, -2, 5});
  // 3*1 + 4*(-2) + 0*5 = -5, and the norm of x is sqrt(9 + 16) = 5.
  EXPECT_DOUBLE_EQ(S().VecDot(x, y), -5.0);
  EXPECT_DOUBLE_EQ(S().VecNorm(x), 5.0);
  // out may be a plain pointer into a larger array, and may equal x.
  double big[5] = {9, 9, 9, 9, 9};
  // x + 2y = (5, 0, 10) lands in big[1..3]. big[0] and big[4] stay 9, so exactly VecLength(x)
  // entries are written.
  S().VecAddScaled(x, y, 2.0, big + 1);
  EXPECT_EQ(big[0], 9);
  EXPECT_EQ(big[1], 5);
  EXPECT_EQ(big[2], 0);
  EXPECT_EQ(big[3], 10);
  EXPECT_EQ(big[4], 9);
  // Works in place: x - y = (2, 6, -5).
  S().VecAddScaled(x, y, -1.0, x);
  EXPECT_EQ(x[0], 2);
  EXPECT_EQ(x[2], -5);
  // y becomes (-2, 4, -10) before it is normalized.
  S().VecScale(y, -2.0, y);
  EXPECT_EQ(y[1], 4);
  S().VecNormalize(y);
  EXPECT_NEAR(S().VecNorm(y), 1.0, 1e-15);
  double *p = Vec({1, 1, 1});
  double *q = Vec({1, 2, 3});
  // p·q was 1 + 2 + 3 = 6, so scaling p to make the dot product 1 turns each entry into 1/6.
  S().VecScaleToDot(p, q);
  EXPECT_NEAR(S().VecDot(p, q), 1.0, 1e-15);
  EXPECT_NEAR(p[0], 1.0 / 6, 1e-15);
  double part[6] = {};
  // Copies 2 entries of q from index 1 into part from index 3, giving part[3] = 2 and part[4] = 3.
  // part[5] is untouched.
  S().VecCopyPart(q, 1, part, 3, 2);
  EXPECT_EQ(part[3], 2);
  EXPECT_EQ(part[4], 3);
  EXPECT_EQ(part[5], 0);
  // Long sums are accumulated in extended precision.
  double *a = Vec({1e16, 1.0, -1e16});
  double *ones = Vec({1, 1, 1});
  // In plain double arithmetic, 1e16 + 1 rounds away the 1, so the sum would not come out as
  // exactly 1.0.
  EXPECT_EQ(S().VecDot(a, ones), 1.0);
  host::ClearLog();
  S().VecPrint(q, "q=");
  // The prefix, then each entry after a space, then a newline. Integral values print without
  // decimals.
  EXPECT_EQ(host::ConsoleText(), "q= 1 2 3\n");
  for (double *v : {x, y, p, q, a, ones}) S().VecFree(v);
}

TEST(VectorsDeath, APlainArrayIsNotAVector) {
  double plain[4] = {};
  EXPECT_DEATH(S().VecLength(plain), "not a vector made by VecNew");
  double *v = S().VecNew(2);
  S().VecFree(v);
  // A second free is refused, so freeing must remove whatever marks a vector as made by VecNew.
  EXPECT_DEATH(S().VecFree(v), "not a vector made by VecNew");
}

// Every service checks its vectors and matrices without a registry lookup;
// what it must still catch: plain arrays on the stack and the heap, a
// pointer into a vector, a vector's copy (header and all), one kind for the
// other, and anything freed.
// A foreign pointer at the start of a page whose page before is not
// mapped: the services must not read in front of it to look for a header.
TEST(VectorsDeath, APointerAtAPageStartAfterAnUnmappedPageIsRefused) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void *pages = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  // The first page becomes inaccessible, so any read in front of start faults.
  ASSERT_EQ(mprotect(pages, page, PROT_NONE), 0);
  auto *start = reinterpret_cast<double *>(static_cast<char *>(pages) + page);
  // A read in front of start would kill the process with a fault, not with this message. Matching
  // the message tells the two deaths apart.
  EXPECT_DEATH(S().VecLength(start), "not a vector made by VecNew");
  EXPECT_DEATH(S().MatZero(reinterpret_cast<double **>(start)), "not a matrix made by MatNew");
  munmap(pages, 2 * page);
}

TEST(VectorsDeath, ForeignPointersAreCaughtByEveryService) {
  double *v = S().VecNew(4);
  double **M = S().MatNew(2, 3);
  std::vector<double> heap(8, 0.0);
  std::vector<double> copy(6);
  // copy holds the two doubles in front of v plus its four entries. copy.data() + 2 therefore
  // matches v's surrounding bytes but sits at another address, so a check on contents alone would
  // accept it.
  std::memcpy(copy.data(), v - 2, sizeof(double) * 6);  // the header copied too
  // Covers a heap interior, a vector interior, the byte copy, a matrix row, and the matrix itself
  // taken as a vector.
  for (double *foreign : {heap.data() + 2, v + 1, copy.data() + 2, M[0],
                          reinterpret_cast<double *>(M)}) {
    EXPECT_DEATH(S().VecLength(foreign), "not a vector made by VecNew");
    EXPECT_DEATH(S().VecZero(foreign), "not a vector made by VecNew");
    EXPECT_DEATH(S().VecDot(foreign, v), "not a vector made by VecNew");
  }
  double *rows[3] = {heap.data(), heap.data() + 3, heap.data() + 6};
  // Covers a plain row-pointer array, an interior of a matrix's row-pointer array, and a vector
  // taken as a matrix.
  for (double **foreign : {rows + 1, M + 1, reinterpret_cast<double **>(v)}) {
    EXPECT_DEATH(S().MatZero(foreign), "not a matrix made by MatNew");
    // A null A is legal (see the Matrices test), so the refusal must come from B.
    EXPECT_DEATH(S().MatAddScaled(nullptr, foreign, 1.0, M), "not a matrix made by MatNew");
    EXPECT_DEATH(S().LUDecomp(foreign), "not a matrix made by MatNew");
  }
  // Freed: the memory may be reused, so the seal is cleared at the free.
  double **freed = S().MatNew(2, 2);
  S().MatFree(freed);
  EXPECT_DEATH(S().MatFree(freed), "not a matrix made by MatNew");
  S().VecFree(v);
  S().MatFree(M);
}

// A minimal right-hand side that ignores its inputs, writes 0 to out[0] and reports success.
int ZeroRhs(double *, double *, double *, double *, double *, double *, double *out) {
  out[0] = 0;
  return 0;
}

// The block matrices are checked the same way.
TEST(VectorsDeath, ForeignBlockMatricesAreCaught) {
  // A one-phase system on a four-point mesh is installed before BlkNew is used and uninstalled at
  // the end.
  host::DiscreteSystem system;
  system.rhs = ZeroRhs;
  system.nphase = 1;
  system.mesh = {0, 1, 2, 3};
  host::InstallDiscreteSystem(system);
  const RdFuncTable *rd = host::RdTable();
  BlockMatrix *J = rd->BlkNew(6, 6);
  ASSERT_NE(J, nullptr);
  std::vector<double> plain(64, 0.0);
  auto *foreign = reinterpret_cast<BlockMatrix *>(plain.data());
  EXPECT_DEATH(rd->BlkZero(foreign), "not a block matrix made by BlkNew");
  EXPECT_DEATH(rd->BlkMid(foreign, 0), "not a block matrix made by BlkNew");
  EXPECT_DEATH(rd->BlkSolve(foreign, plain.data()), "not a block matrix made by BlkNew");
  // A MatNew matrix is also refused, so the block-matrix check does not pass other host
  // allocations.
  EXPECT_DEATH(rd->BlkZero(reinterpret_cast<BlockMatrix *>(S().MatNew(2, 2))),
               "not a block matrix made by BlkNew");
  rd->BlkZero(J);
  EXPECT_EQ(rd->BlkFree(J), nullptr);
  EXPECT_DEATH(rd->BlkFree(J), "not a block matrix made by BlkNew");
  // Only J was allocated in this process, so after its free the count is zero.
  EXPECT_EQ(host::LiveBlockMatrixCount(), 0u);
  host::UninstallDiscreteSystem();
}

// A discarded trace is not formatted, but its vector is still checked.
TEST(VectorsDeath, DiscardedTracesStillCheckTheirVector) {
  double plain[4] = {};
  host::SetConsoleMode(host::ConsoleMode::Discard);
  // Even when output is discarded, an invalid vector still dies.
  EXPECT_DEATH(S().VecPrint(plain, "x="), "not a vector made by VecNew");
  double *v = Vec({1, 2});
  host::ClearLog();
  S().VecPrint(v, "v=");
  // Discard records nothing.
  EXPECT_EQ(host::ConsoleText(), "");
  host::SetConsoleMode(host::ConsoleMode::RecordOnly);
  S().VecPrint(v, "v=");
  EXPECT_EQ(host::ConsoleText(), "v= 1 2\n");
  // Leaves the console in EchoAndRecord for the tests that follow.
  host::SetConsoleMode(host::ConsoleMode::EchoAndRecord);
  S().VecFree(v);
}

TEST(Matrices, ZeroFilledCopiedAndCombined) {
  size_t before = host::LiveMatrixCount();
  double **M = S().MatNew(3, 4);
  EXPECT_EQ(host::MatRows(M), 3);
  EXPECT_EQ(host::MatCols(M), 4);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(M[i][j], 0.0);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) M[i][j] = 10 * i + j;
  double **T = S().MatNew(4, 3);
  // T[j][i] = M[i][j], so T[3][2] = M[2][3] = 23.
  S().MatTranspose(M, T);
  EXPECT_EQ(T[3][2], 23);
  EXPECT_EQ(T[1][0], 1);
  double *x = Vec({1, 0, -1, 2});
  double *out = S().VecNew(3);
  // Row 0 is 0,1,2,3, giving 0 - 2 + 6 = 4. Row 2 is 20..23, giving 20 - 22 + 46 = 44.
  S().MatVecMul(M, x, out);
  EXPECT_EQ(out[0], 0 - 2 + 6);
  EXPECT_EQ(out[2], 20 - 22 + 46);
  // MatAppendRow: 3 x 4 block plus a row gives 4 x 4.
  double **Sq = S().MatNew(4, 4);
  double *row = Vec({7, 7, 7, 7});
  // Rows 0 to 2 of Sq copy M, and row 3 is the appended row.
  S().MatAppendRow(M, row, Sq);
  EXPECT_EQ(Sq[2][3], 23);
  EXPECT_EQ(Sq[3][0], 7);
  // MatCopyPart of a 2 x 2 block.
  double **D = S().MatNew(3, 3);
  // Copies the 2x2 block at row 1, column 2 of M to row 0, column 1 of D, so D[0][1] = M[1][2] =
  // 12 and D[1][2] = M[2][3] = 23. The rest of D stays zero.
  S().MatCopyPart(M, 1, 2, D, 0, 1, 2, 2);
  EXPECT_EQ(D[0][1], 12);
  EXPECT_EQ(D[1][2], 23);
  EXPECT_EQ(D[0][0], 0);
  EXPECT_EQ(D[2][2], 0);
  // MatAddScaled with a null A, and with R the same as B.
  double **R = S().MatNew(3, 4);
  // A null A counts as zero, so R = 2M and R[2][3] = 46.
  S().MatAddScaled(nullptr, M, 2.0, R);
  EXPECT_EQ(R[2][3], 46);
  // R = M - 0.5R = M - M, which is zero everywhere, even though R is both input and output.
  S().MatAddScaled(M, R, -0.5, R);
  EXPECT_EQ(R[2][3], 0);
  S().MatZero(M);
  EXPECT_EQ(M[2][3], 0);
  for (double **m : {M, T, Sq, D, R}) EXPECT_EQ(S().MatFree(m), nullptr);
  EXPECT_EQ(S().MatFree(nullptr), nullptr);
  for (double *v : {x, out, row}) S().VecFree(v);
  EXPECT_EQ(host::LiveMatrixCount(), before);
}

// A named square matrix and whether LUDecomp should report it singular.
struct LUCase {
  const char *name;
  Rows a;
  bool singular;
};

TEST(LU, DeterminantsAndSolutionsOrSingular) {
  // The Hilbert matrix H[i][j] = 1/(i+j+1).
  Rows hilbert(6, std::vector<double>(6));
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) hilbert[i][j] = 1.0 / (i + j + 1);
  // Includes pivot-forcing permutations and extreme scales. These show that singularity is not
  // judged by absolute size: 2e-200 and 1e200 determinants must both count as regular.
  const std::vector<LUCase> cases = {
      {"general 3x3", {{2, -1, 0}, {-1, 2, -1}, {0, -1, 2}}, false},
      {"needs a row exchange", {{0, 1}, {1, 0}}, false},
      {"three-cycle permutation", {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}, false},
      {"two exchanges", {{0, 0, 3}, {0, 2, 0}, {1, 0, 0}}, false},
      {"tiny but regular", {{1e-100, 0}, {0, 2e-100}}, false},
      {"huge but regular", {{1e100, 1e100}, {0, 1e100}}, false},
      {"ill-conditioned Hilbert 6", hilbert, false},
      {"rank one", {{1, 2}, {2, 4}}, true},
      {"1..9", {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, true},
      {"zero", {{0, 0}, {0, 0}}, true},
      {"zero column", {{1, 0, 2}, {3, 0, 4}, {5, 0, 6}}, true},
  };
  for (const LUCase &c : cases) {
    SCOPED_TRACE(c.name);
    double **M = Make(c.a);
    // Factors M in place. A nonzero return means singular.
    int singular = S().LUDecomp(M);
    EXPECT_EQ(singular != 0, c.singular);
    // det starts at -1 so that a LUDet leaving it unwritten fails either branch.
    double det = -1;
    S().LUDet(M, &det, nullptr);
    if (c.singular) {
      EXPECT_EQ(det, 0.0);
    } else {
      double expected = Cofactor(c.a);
      // The ratio is compared because determinants here span roughly 1e-200 to 1e200, where no
      // absolute tolerance works.
      EXPECT_NEAR(det / expected, 1.0, 1e-6) << det << " vs " << expected;
      // Solve A y = A * ones and compare with ones.
      size_t n = c.a.size();
      double *b = S().VecNew(static_cast<int32_t>(n));
      for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) b[i] += c.a[i][j];
      S().LUSolve(M, b);
      for (size_t i = 0; i < n; ++i) EXPECT_NEAR(b[i], 1.0, 1e-6);
      S().VecFree(b);
    }
    S().MatFree(M);
  }
  // The exact determinant of the 6x6 Hilbert matrix.
  double **H = Make(hilbert);
  ASSERT_EQ(S().LUDecomp(H), 0);
  double det = 0;
  S().LUDet(H, &det, nullptr);
  // det must equal the reciprocal of this constant within a relative 1e-6.
  EXPECT_NEAR(det * 186313420339200000.0, 1.0, 1e-6);
  S().MatFree(H);
}

TEST(LU, RandomMatricesAgreeWithCofactorExpansion) {
  // A fixed seed means every run draws the same matrices.
  unsigned seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    // (seed >> 8) % 2001 lies in 0..2000, so each draw lies in [-1, 1] in steps of 0.001.
    return ((seed >> 8) % 2001) / 1000.0 - 1.0;
  };
  for (int trial = 0; trial < 20; ++trial) {
    // Sizes cycle through 2, 3, 4 and 5.
    int n = 2 + trial % 4;
    Rows a(n, std::vector<double>(n));
    for (auto &row : a)
      for (double &v : row) v = next();
    double **M = Make(a);
    ASSERT_EQ(S().LUDecomp(M), 0);
    double det = 0;
    S().LUDet(M, &det, nullptr);
    // The tolerance is absolute near zero and relative for larger determinants.
    EXPECT_NEAR(det, Cofactor(a), 1e-12 * (1 + std::fabs(det)));
    S().MatFree(M);
  }
}

struct NullCase {
  const char *name;
  Rows a;
  int rank;
};

TEST(NullVector, RankAndSmallestRightSingularVector) {
  // Each case gives the rank that NullVector should report at tolerance 1e-10. Besides the
  // absolute floor, the last two cases show that 1e-13 is dropped relative to the largest singular
  // value.
  const std::vector<NullCase> cases = {
      {"2x3 rank one", {{1, 2, 3}, {2, 4, 6}}, 1},
      {"2x3 full rank", {{1, 0, 1}, {0, 1, 1}}, 2},
      {"3x3 rank two", {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, 2},
      {"3x3 regular", {{3, 0, 0}, {0, 2, 0}, {0, 0, 1}}, 3},
      {"zero 2x2", {{0, 0}, {0, 0}}, 0},
      // The rank has an absolute floor: roundoff is no rank.
      {"1x1 roundoff", {{1e-17}}, 0},
      {"2x2 roundoff", {{1e-15, 0}, {0, -3e-16}}, 0},
      {"1x1 small but clear", {{1e-6}}, 1},
      {"diag(1, 1e-13)", {{1, 0}, {0, 1e-13}}, 1},
      {"diag(1e3, 1e-13), relative to the largest", {{1e3, 0}, {0, 1e-13}}, 1},
  };
  for (const NullCase &c : cases) {
    SCOPED_TRACE(c.name);
    double **M = Make(c.a);
    size_t cols = c.a[0].size();
    double *out = S().VecNew(static_cast<int32_t>(cols));
    // Returns the rank and writes a unit vector into out.
    EXPECT_EQ(S().NullVector(M, 1e-10, out), c.rank);
    EXPECT_NEAR(S().VecNorm(out), 1.0, 1e-12);
    // Below full rank, out must be orthogonal to every row.
    if (c.rank < static_cast<int>(cols)) {
      for (const auto &row : c.a) {
        double dot = 0;
        for (size_t j = 0; j < cols; ++j) dot += row[j] * out[j];
        EXPECT_NEAR(dot, 0.0, 1e-12);
      }
    }
    S().VecFree(out);
    S().MatFree(M);
  }
  // At full rank: the right singular vector of the smallest singular value.
  double **D = Make({{3, 0, 0}, {0, 1, 0}, {0, 0, 2}});
  double *v = S().VecNew(3);
  S().NullVector(D, 1e-10, v);
  // The smallest singular value of diag(3, 1, 2) is 1, on axis 1, so v = ±e1.
  EXPECT_NEAR(std::fabs(v[1]), 1.0, 1e-14);
  // 2x3 full rank: the null vector is along the cross product of the rows.
  double **W = Make({{1, 0, 1}, {0, 1, 1}});
  S().NullVector(W, 1e-10, v);
  // The cross product (-1, -1, 1) has norm sqrt 3. The unit vector ±(1, 1, -1)/sqrt 3 gives v0 +
  // v1 - v2 = ±sqrt 3.
  EXPECT_NEAR(std::fabs(v[0] + v[1] - v[2]), std::sqrt(3.0), 1e-12);
  S().VecFree(v);
  S().MatFree(D);
  S().MatFree(W);
}

// A square matrix, optional extra columns appended to it, and its expected eigenvalues as complex
// numbers.
struct EigenCase {
  const char *name;
  Rows a;
  int extraCols;
  std::vector<std::complex<double>> expected;
};

TEST(Eigenvalues, RealComplexAndRepeated) {
  const std::vector<EigenCase> cases = {
      {"rotation", {{0, -1}, {1, 0}}, 0, {{0, 1}, {0, -1}}},
      {"spiral", {{-0.5, -2}, {2, -0.5}}, 0, {{-0.5, 2}, {-0.5, -2}}},
      {"Jordan block", {{2, 1}, {0, 2}}, 0, {{2, 0}, {2, 0}}},
      {"repeated, diagonal", {{-1, 0, 0}, {0, -1, 0}, {0, 0, 4}}, 0, {{-1, 0}, {-1, 0}, {4, 0}}},
      {"companion of (l-1)(l-2)(l-3)", {{6, -11, 6}, {1, 0, 0}, {0, 1, 0}}, 0,
       {{1, 0}, {2, 0}, {3, 0}}},
      {"leading square block only", {{1, 2}, {0, 3}}, 2, {{1, 0}, {3, 0}}},
  };
  for (const EigenCase &c : cases) {
    SCOPED_TRACE(c.name);
    double **M = Make(c.a, c.extraCols);
    if (c.extraCols)
      for (size_t i = 0; i < c.a.size(); ++i) M[i][c.a.size()] = M[i][c.a.size() + 1] = 100;
    size_t n = c.a.size();
    double *re = S().VecNew(static_cast<int32_t>(n)), *im = S().VecNew(static_cast<int32_t>(n));
    // Real and imaginary parts go into re and im, and 0 means success.
    EXPECT_EQ(S().Eigenvalues(M, re, im), 0);
    // Match each expected eigenvalue with a distinct computed one.
    std::vector<bool> used(n, false);
    for (const auto &e : c.expected) {
      bool matched = false;
      for (size_t k = 0; k < n && !matched; ++k) {
        if (!used[k] && std::abs(std::complex<double>(re[k], im[k]) - e) < 1e-7) {
          used[k] = matched = true;
        }
      }
      EXPECT_TRUE(matched) << e;
    }
    S().VecFree(re);
    S().VecFree(im);
    S().MatFree(M);
  }
}

// f(x) = [x0^2 x1 + sin x2, exp(x0) - x1 x2] and its Jacobian.
int TwoFunctions(double *x, double *out) {
  out[0] = x[0] * x[0] * x[1] + std::sin(x[2]);
  out[1] = std::exp(x[0]) - x[1] * x[2];
  return 0;
}

// Always reports failure, which the Jacobian services must pass on as a nonzero status.
int FailingFunction(double *, double *) { return 1; }

// g(v) = [v0^2 v1, exp(v0) - v1] on two variables.
int TwoByTwo(double *v, double *out) {
  out[0] = v[0] * v[0] * v[1];
  out[1] = std::exp(v[0]) - v[1];
  return 0;
}

TEST(NumJacobian, AgreesWithAnalyticAndWritesOnlyItsBlock) {
  double *x = Vec({0.3, -1.2, 0.7});
  double **big = S().MatNew(5, 4);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 4; ++j) big[i][j] = -99;
  // Rows 2 and 3 of a larger matrix, through an offset row-pointer array.
  ASSERT_EQ(S().NumJacobian(TwoFunctions, 2, x, 1e-5, big + 2), 0);
  // Row 0: 2*x0*x1, x0^2, cos x2. Row 1: exp x0, -x2, -x1 = 1.2.
  const double analytic[2][3] = {{2 * 0.3 * -1.2, 0.3 * 0.3, std::cos(0.7)},
                                 {std::exp(0.3), -0.7, 1.2}};
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(big[2 + i][j], analytic[i][j], 1e-9);
  for (int j = 0; j < 4; ++j) {
    EXPECT_EQ(big[0][j], -99);
    EXPECT_EQ(big[1][j], -99);
    EXPECT_EQ(big[4][j], -99);
  }
  EXPECT_EQ(big[2][3], -99);  // VecLength(x) columns only
  EXPECT_EQ(big[3][3], -99);
  // x itself is never disturbed.
  EXPECT_EQ(x[0], 0.3);
  EXPECT_EQ(x[2], 0.7);
  EXPECT_NE(S().NumJacobian(FailingFunction, 2, x, 1e-5, big), 0);
  // A zero step is refused.
  EXPECT_NE(S().NumJacobian(TwoFunctions, 2, x, 0.0, big), 0);
  // The plain-array form with an explicit size.
  double plain[2] = {0.3, -1.2};
  double **sq = S().MatNew(2, 2);
  // The vector form would refuse a plain array, so this form takes the count explicitly.
  ASSERT_EQ(S().NumJacobianN(TwoByTwo, 2, plain, 1e-5, sq), 0);
  // 2*v0*v1 = -0.72, v0^2 = 0.09, exp v0, and -1.
  EXPECT_NEAR(sq[0][0], 2 * 0.3 * -1.2, 1e-9);
  EXPECT_NEAR(sq[0][1], 0.09, 1e-9);
  EXPECT_NEAR(sq[1][0], std::exp(0.3), 1e-9);
  EXPECT_NEAR(sq[1][1], -1.0, 1e-9);
  EXPECT_NE(S().NumJacobianN(FailingFunction, 2, plain, 1e-5, sq), 0);
  S().MatFree(sq);
  S().MatFree(big);
  S().VecFree(x);
}

// g(y) = y0^3 y1; the outer function is dg/dy computed by a nested
// NumJacobian, so the outer Jacobian is the Hessian of g.
int Gradient(double *y, double *out) {
  // The inner call works on its own VecNew copy, so its perturbations never touch the y it was
  // handed.
  double *copy = S().VecNew(2);
  copy[0] = y[0];
  copy[1] = y[1];
  double **row = S().MatNew(1, 2);
  int status = S().NumJacobian(
      [](double *v, double *o) {
        o[0] = v[0] * v[0] * v[0] * v[1];
        return 0;
      },
      1, copy, 1e-4, row);
  // dg/dy0 = 3*y0^2*y1 and dg/dy1 = y0^3.
  out[0] = row[0][0];
  out[1] = row[0][1];
  S().MatFree(row);
  S().VecFree(copy);
  // Passes the inner status on, so an inner failure reaches the outer call.
  return status;
}

TEST(NumJacobian, IsReentrant) {
  double *y = Vec({1.5, 2.0});
  double **H = S().MatNew(2, 2);
  // At (1.5, 2): 6*y0*y1 = 18, the mixed term 3*y0^2 = 6.75, and d2g/dy1^2 = 0. The 1e-4 tolerance
  // absorbs the nested difference error.
  ASSERT_EQ(S().NumJacobian(Gradient, 2, y, 1e-3, H), 0);
  EXPECT_NEAR(H[0][0], 6 * 1.5 * 2.0, 1e-4);
  EXPECT_NEAR(H[0][1], 3 * 1.5 * 1.5, 1e-4);
  EXPECT_NEAR(H[1][0], 3 * 1.5 * 1.5, 1e-4);
  EXPECT_NEAR(H[1][1], 0.0, 1e-4);
  S().MatFree(H);
  S().VecFree(y);
}

TEST(UtilTable, ActiveParametersAndMessages) {
  // The spec lists parameters 2 and then 0, and active receives them in that order.
  host::ActiveSpec spec{{2, 0}};
  int16_t active[2] = {-1, -1};
  EXPECT_EQ(host::StaUtil()->SelectActiveParams(&spec, 3, active, 2), 0);
  EXPECT_EQ(active[0], 2);
  EXPECT_EQ(active[1], 0);
  EXPECT_NE(host::StaUtil()->SelectActiveParams(&spec, 3, active, 3), 0);  // too few
  EXPECT_NE(host::StaUtil()->SelectActiveParams(&spec, 2, active, 1), 0);  // out of range
  host::ActiveSpec twice{{1, 1}};
  // A parameter listed twice is refused.
  EXPECT_NE(host::StaUtil()->SelectActiveParams(&twice, 3, active, 2), 0);
  host::ClearErrorMessages();
  // The message is recorded verbatim as a single entry.
  host::StaUtil()->ErrorMessage("Unable to find a tangent vector");
  ASSERT_EQ(host::ErrorMessages().size(), 1u);
  EXPECT_EQ(host::ErrorMessages()[0], "Unable to find a tangent vector");
}

TEST(TablesDeath, UnservedSlotsTrap) {
  // Each unserved slot dies with its table name and slot number.
  EXPECT_DEATH(S().reserved_1(), "StaFuncTable slot 1");
  EXPECT_DEATH(S().reserved_38(), "StaFuncTable slot 38");
  EXPECT_DEATH(host::ContTable()->reserved_0(), "ContFuncTable slot 0");
}

TEST(ContTable, GeneratorVectorsAreHostVectors) {
  const ContFuncTable &C = *host::ContTable();
  double *v = C.GenVecNew(4);
  v[3] = 2.5;
  EXPECT_EQ(C.GenVecLength(v), 4);
  // A null destination makes GenVecCopy return a new vector, freed separately below.
  double *copy = C.GenVecCopy(v, nullptr);
  EXPECT_EQ(copy[3], 2.5);
  EXPECT_EQ(C.GenVecFree(copy), nullptr);
  EXPECT_EQ(C.GenVecFree(v), nullptr);
}

}  // namespace
