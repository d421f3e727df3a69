// The host's banded block solver against dense LU of the same matrix.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "services/numerics.h"
#include "services/rdservices.h"

namespace {

int Dummy(double *, double *, double *, double *, double *, double *, double *out) {
  out[0] = 0;
  return 0;
}

struct Installed {
  Installed(int32_t nphase, int32_t nmesh) {
    host::DiscreteSystem d;
    d.rhs = Dummy;
    d.nphase = nphase;
    for (int32_t i = 0; i < nmesh; ++i) d.mesh.push_back(i);
    host::InstallDiscreteSystem(d);
  }
  ~Installed() { host::UninstallDiscreteSystem(); }
};

// Random blocks (every block row, the boundary rows with their one-sided
// couplings included) and the time row: the banded solution equals the
// dense LU solution of the assembled matrix.
TEST(BlockSolver, BandedEqualsDenseOnSmallMeshes) {
  const RdFuncTable *rd = host::RdTable();
  const StaFuncTable *sta = host::StaTable();
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  for (int32_t nphase : {1, 2, 3})
    for (int32_t nmesh : {3, 4, 7}) {
      Installed installed(nphase, nmesh);
      BlockMatrix *J = rd->BlkNew((nmesh + 1) * nphase + 1, (nmesh + 1) * nphase + 1);
      ASSERT_NE(J, nullptr);
      rd->BlkZero(J);
      for (int32_t row = 0; row < nmesh; ++row)
        for (double **B : {rd->BlkLeft(J, row), rd->BlkMid(J, row), rd->BlkRight(J, row)}) {
          ASSERT_TRUE(host::IsHostMatrix(B));  // a view with the matrix header
          for (int32_t r = 0; r < nphase; ++r)
            for (int32_t c = 0; c < nphase; ++c) B[r][c] = value(rng);
        }
      rd->BlkExtraRow(J)[0][0] = 2.5;
      int32_t dim = 0;
      std::vector<double> dense = host::BlockMatrixDense(J, &dim);
      ASSERT_EQ(dim, nmesh * nphase + 1);
      double **M = sta->MatNew(dim, dim);
      for (int32_t i = 0; i < dim; ++i)
        for (int32_t j = 0; j < dim; ++j) M[i][j] = dense[static_cast<size_t>(i) * dim + j];
      std::vector<double> b(dim);
      for (double &v : b) v = value(rng);
      double *x = sta->VecNew(dim);
      for (int32_t i = 0; i < dim; ++i) x[i] = b[i];
      ASSERT_EQ(rd->BlkFactor(J), 0);
      rd->BlkSolve(J, x);
      ASSERT_EQ(sta->LUDecomp(M), 0);
      std::vector<double> y = b;
      sta->LUSolve(M, y.data());
      for (int32_t i = 0; i < dim; ++i)
        EXPECT_NEAR(x[i], y[i], 1e-10 * (1 + std::fabs(y[i])))
            << "nphase " << nphase << " nmesh " << nmesh << " i " << i;
      // The residual of the banded solution in the dense matrix.
      for (int32_t i = 0; i < dim; ++i) {
        double r = -b[i];
        for (int32_t j = 0; j < dim; ++j) r += dense[static_cast<size_t>(i) * dim + j] * x[j];
        EXPECT_LT(std::fabs(r), 1e-10);
      }
      sta->VecFree(x);
      sta->MatFree(M);
      rd->BlkFree(J);
    }
  EXPECT_EQ(host::LiveBlockMatrixCount(), 0u);
}

// A singular matrix is reported by BlkFactor, and BlkSolve then gives NaN
// (a caller's norm shows it) rather than numbers.
TEST(BlockSolver, SingularIsReported) {
  const RdFuncTable *rd = host::RdTable();
  Installed installed(2, 5);
  BlockMatrix *J = rd->BlkNew(6 * 2 + 1, 6 * 2 + 1);
  rd->BlkZero(J);
  for (int32_t row = 0; row < 5; ++row) {
    double **M = rd->BlkMid(J, row);
    M[0][0] = 1;
    M[1][1] = row == 3 ? 0 : 1;  // one unknown appears nowhere
  }
  rd->BlkExtraRow(J)[0][0] = 1;
  EXPECT_NE(rd->BlkFactor(J), 0);
  std::vector<double> b(11, 1.0);
  rd->BlkSolve(J, b.data());
  EXPECT_TRUE(std::isnan(b[0]));
  rd->BlkFree(J);
}

// BlkNorm is the maximum norm and passes NaN on.
TEST(BlockSolver, NormIsTheMaximumNorm) {
  const StaFuncTable *sta = host::StaTable();
  double *v = sta->VecNew(4);
  v[0] = 1;
  v[1] = -3;
  v[2] = 2;
  v[3] = 0.5;
  EXPECT_EQ(host::RdTable()->BlkNorm(v), 3.0);
  EXPECT_DOUBLE_EQ(sta->VecNorm(v), std::sqrt(1 + 9 + 4 + 0.25));
  v[2] = NAN;
  EXPECT_TRUE(std::isnan(host::RdTable()->BlkNorm(v)));
  sta->VecFree(v);
}

}  // namespace
