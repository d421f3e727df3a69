// The integrators' services of the host stand-in: D and the block solver.
#include "services/rdservices.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unordered_set>

#include "services/numerics.h"
#include "services/traps.h"

extern "C" {
// LAPACK's Fortran band routines, every argument passed by pointer: dgbsv factors the band in
// place, and dgbtrs solves with the factors and pivots dgbsv left.
void dgbsv_(const int *n, const int *kl, const int *ku, const int *nrhs, double *ab,
            const int *ldab, int *ipiv, double *b, const int *ldb, int *info);
void dgbtrs_(const char *trans, const int *n, const int *kl, const int *ku, const int *nrhs,
             const double *ab, const int *ldab, const int *ipiv, double *b, const int *ldb,
             int *info);
}

// The seal is the first member, where Checked looks at offset 0; blocks are indexed row*3 + which,
// and factored says whether band and pivots hold factors of the current blocks.
struct BlockMatrix {
  uint64_t seal = 0;  // host::SealedWord(kBlkMagic, this) while alive
  int32_t nmesh = 0, nphase = 0, dim = 0;
  std::vector<double **> blocks;  // 3 per block row: left, middle, right
  double **extra = nullptr;       // 1 x 1: the time row
  // ldab = 2*kl + ku + 1 leaves kl rows above the band for the fill-in of dgbsv's row pivoting.
  int kl = 0, ku = 0, ldab = 0;
  std::vector<double> band;       // LAPACK band storage, column-major
  std::vector<int> pivots;
  bool factored = false;
};

namespace host {
namespace {

constexpr char kRdName[] = "RdFuncTable";

// --- D --------------------------------------------------------------------------

struct Collocation {
  // Weights of the quadratic through mesh points i-1, i, i+1: w gives its value, a its first and b
  // its second derivative at xi, the mean of the three points.
  double w[3], a[3], b[3], xi;
};

// State shared by D and BlkNew; u, ux and uxx are scratch arrays of nphase values, overwritten at
// every mesh point.
struct Installed {
  DiscreteSystem system;
  std::vector<Collocation> weights;  // per mesh point; interior ones used
  std::vector<double> u, ux, uxx;
  bool present = false;
};

Installed &Current() {
  static Installed installed;
  return installed;
}

long gEvaluations = 0;
double gZero = 0.0;

// Needs 1 <= i <= size-2. With equal spacing d1 = d2 = h: w = 0, 1, 0; a = -1/(2h), 0, 1/(2h); b =
// 1/h^2, -2/h^2, 1/h^2; xi = x[i].
Collocation WeightsAt(const std::vector<double> &x, size_t i) {
  double d1 = x[i] - x[i - 1], d2 = x[i + 1] - x[i], s = d1 + d2;
  Collocation c;
  c.w[0] = (d1 - d2) * (d1 + 2 * d2) / (9 * d1 * s);
  c.w[1] = (d1 + 2 * d2) * (2 * d1 + d2) / (9 * d1 * d2);
  c.w[2] = (d2 - d1) * (2 * d1 + d2) / (9 * d2 * s);
  c.a[0] = (2 * d1 + d2) / (-3 * d1 * s);
  c.a[1] = (d2 - d1) / (3 * d1 * d2);
  c.a[2] = (d1 + 2 * d2) / (3 * d2 * s);
  c.b[0] = 2 / (d1 * s);
  c.b[1] = -2 / (d1 * d2);
  c.b[2] = 2 / (d2 * s);
  c.xi = x[i] + (d2 - d1) / 3;
  return c;
}

[[noreturn]] void Misuse(const char *what) {
  std::fprintf(stderr, "host: %s\n", what);
  std::abort();
}

// --- block matrices -----------------------------------------------------------------

std::unordered_set<BlockMatrix *> &LiveBlocks() {
  // Every block matrix not yet freed; BlkFree looks a pointer up here before reading its memory.
  static std::unordered_set<BlockMatrix *> live;
  return live;
}

constexpr uint64_t kBlkMagic = 0x424c4f434bULL;  // "BLOCK"

// O(1): the seal at the front of the block matrix.
BlockMatrix *Checked(BlockMatrix *J) {
  if (!HasSeal(J, 0, kBlkMagic)) Misuse("not a block matrix made by BlkNew");
  return J;
}

BlockMatrix *BlkNew(int32_t rows, int32_t cols) {
  const Installed &in = Current();
  if (!in.present || rows != cols) return nullptr;
  int32_t nphase = in.system.nphase;
  // Example: rows = 13 and nphase = 2 give nmesh = 12/2 - 1 = 5 block rows; fewer than 3 are
  // refused, as the end rows each span three mesh points.
  if (nphase < 1 || rows < 1 || (rows - 1) % nphase != 0) return nullptr;
  int32_t nmesh = (rows - 1) / nphase - 1;
  if (nmesh < 3) return nullptr;
  auto *J = new BlockMatrix;
  J->nmesh = nmesh;
  J->nphase = nphase;
  J->dim = nmesh * nphase + 1;
  J->blocks.resize(static_cast<size_t>(3) * nmesh);
  for (double **&b : J->blocks) b = StaTable()->MatNew(nphase, nphase);
  J->extra = StaTable()->MatNew(1, 1);
  // The first and last block rows reach 3*nphase - 1 off the diagonal, interior rows 2*nphase - 1;
  // nphase = 2 gives kl = ku = 5, ldab = 16.
  J->kl = J->ku = 3 * nphase - 1;
  J->ldab = 2 * J->kl + J->ku + 1;
  J->band.assign(static_cast<size_t>(J->ldab) * J->dim, 0.0);
  J->pivots.assign(J->dim, 0);
  J->seal = SealedWord(kBlkMagic, J);
  LiveBlocks().insert(J);
  return J;
}

BlockMatrix *BlkFree(BlockMatrix *J) {
  if (!J) return nullptr;
  // One freed twice is no longer registered, and its memory is not read.
  if (!LiveBlocks().count(J)) Misuse("not a block matrix made by BlkNew");
  Checked(J);
  for (double **b : J->blocks) StaTable()->MatFree(b);
  StaTable()->MatFree(J->extra);
  // Cleared before delete so the freed memory no longer carries a matching word.
  J->seal = 0;
  LiveBlocks().erase(J);
  delete J;
  return nullptr;
}

void BlkZero(BlockMatrix *J) {
  Checked(J);
  for (double **b : J->blocks) StaTable()->MatZero(b);
  J->extra[0][0] = 0.0;
  J->factored = false;
}

// Handing out a block for writing clears factored, so BlkSolve gives NaN until BlkFactor runs
// again; which is 0, 1 or 2 from the wrappers below.
double **Block(BlockMatrix *J, int32_t row, int which) {
  Checked(J);
  if (row < 0 || row >= J->nmesh) Misuse("block row out of range");
  J->factored = false;
  return J->blocks[static_cast<size_t>(row) * 3 + which];
}

double **BlkLeft(BlockMatrix *J, int32_t row) { return Block(J, row, 0); }
double **BlkMid(BlockMatrix *J, int32_t row) { return Block(J, row, 1); }
double **BlkRight(BlockMatrix *J, int32_t row) { return Block(J, row, 2); }

double **BlkExtraRow(BlockMatrix *J) {
  Checked(J);
  J->factored = false;
  return J->extra;
}

// The mesh point of the first block of a block row.
int32_t FirstPoint(const BlockMatrix *J, int32_t row) {
  if (row == 0) return 0;
  if (row == J->nmesh - 1) return J->nmesh - 3;
  return row - 1;
}

// Calls entry(i, j, value) for every entry of the blocks and the time row.
template <typename Fn> void ForEachEntry(const BlockMatrix *J, Fn entry) {
  int32_t n = J->nphase;
  for (int32_t row = 0; row < J->nmesh; ++row) {
    int32_t first = FirstPoint(J, row);
    for (int which = 0; which < 3; ++which) {
      double **B = J->blocks[static_cast<size_t>(row) * 3 + which];
      for (int32_t r = 0; r < n; ++r)
        for (int32_t c = 0; c < n; ++c) entry(row * n + r, (first + which) * n + c, B[r][c]);
    }
  }
  entry(J->dim - 1, J->dim - 1, J->extra[0][0]);
}

// Band LU (dgbsv with no right-hand side yet); nonzero when the matrix has
// a non-finite entry or is singular: an exact zero pivot, or a pivot at or
// below the LU threshold relative to the largest entry.
int BlkFactor(BlockMatrix *J) {
  Checked(J);
  // Zeroed each time: dgbsv left factors here, and every entry outside the blocks must be zero.
  std::fill(J->band.begin(), J->band.end(), 0.0);
  double scale = 0;
  bool finite = true;
  int offset = J->kl + J->ku;
  ForEachEntry(J, [&](int32_t i, int32_t j, double v) {
    // LAPACK's layout: A(i, j) goes to row kl + ku + i - j of column j; with kl = ku = 5 the
    // diagonal is row 10.
    J->band[static_cast<size_t>(j) * J->ldab + (offset + i - j)] = v;
    if (!std::isfinite(v)) finite = false;
    scale = std::max(scale, std::fabs(v));
  });
  J->factored = false;
  // scale is the largest magnitude; an all-zero or non-finite matrix is refused before LAPACK sees
  // it.
  if (!finite || !(scale > 0)) return 1;
  int n = J->dim, nrhs = 0, ldb = n, info = 0;
  double dummy = 0;
  // nrhs = 0 factors only; ldb must still be at least n and b a valid address.
  dgbsv_(&n, &J->kl, &J->ku, &nrhs, J->band.data(), &J->ldab, J->pivots.data(), &dummy, &ldb,
         &info);
  if (info != 0) return 1;
  // U's diagonal lies at row offset of each column. With scale = 1e3, a pivot of 1e-11 counts as
  // singular; the negated test also catches NaN.
  for (int j = 0; j < n; ++j)
    if (!(std::fabs(J->band[static_cast<size_t>(j) * J->ldab + offset]) > kSingularRelTol * scale))
      return 1;
  J->factored = true;
  return 0;
}

// b (dim values) becomes the solution; NaN throughout when the matrix is
// not factored or singular, so that the caller's norm shows the failure.
void BlkSolve(BlockMatrix *J, double *b) {
  Checked(J);
  if (!J->factored) {
    for (int32_t i = 0; i < J->dim; ++i) b[i] = NAN;
    return;
  }
  int n = J->dim, nrhs = 1, info = 0;
  dgbtrs_("N", &n, &J->kl, &J->ku, &nrhs, J->band.data(), &J->ldab, J->pivots.data(), b, &n,
          &info);
  if (info != 0)
    for (int32_t i = 0; i < J->dim; ++i) b[i] = NAN;
}

// The maximum norm of a host vector; NaN when an entry is NaN.
double BlkNorm(const double *v) {
  // v must be a host vector, whose length VecLength reads; an infinite entry gives infinity.
  int32_t n = StaTable()->VecLength(v);
  long double m = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (std::isnan(v[i])) return NAN;
    m = std::max(m, static_cast<long double>(std::fabs(v[i])));
  }
  return static_cast<double>(m);
}

// Starts from zero, then gives each slot without a service a trap reporting kRdName and the slot
// number written beside it.
RdFuncTable MakeRdTable() {
  RdFuncTable t{};
  HOST_SET_TRAP(t, kRdName, reserved_0, 0)
  HOST_SET_TRAP(t, kRdName, reserved_1, 1)
  HOST_SET_TRAP(t, kRdName, reserved_2, 2)
  t.BlkNew = BlkNew;
  t.BlkFree = BlkFree;
  HOST_SET_TRAP(t, kRdName, reserved_5, 5)
  HOST_SET_TRAP(t, kRdName, reserved_6, 6)
  HOST_SET_TRAP(t, kRdName, reserved_7, 7)
  t.BlkZero = BlkZero;
  HOST_SET_TRAP(t, kRdName, reserved_9, 9)
  HOST_SET_TRAP(t, kRdName, reserved_10, 10)
  t.BlkLeft = BlkLeft;
  t.BlkMid = BlkMid;
  t.BlkRight = BlkRight;
  HOST_SET_TRAP(t, kRdName, reserved_14, 14)
  HOST_SET_TRAP(t, kRdName, reserved_15, 15)
  t.BlkExtraRow = BlkExtraRow;
  HOST_SET_TRAP(t, kRdName, reserved_17, 17)
  t.BlkSolve = BlkSolve;
  t.BlkFactor = BlkFactor;
  HOST_SET_TRAP(t, kRdName, reserved_20, 20)
  HOST_SET_TRAP(t, kRdName, reserved_21, 21)
  HOST_SET_TRAP(t, kRdName, reserved_22, 22)
  HOST_SET_TRAP(t, kRdName, reserved_23, 23)
  HOST_SET_TRAP(t, kRdName, reserved_24, 24)
  HOST_SET_TRAP(t, kRdName, reserved_25, 25)
  HOST_SET_TRAP(t, kRdName, reserved_26, 26)
  HOST_SET_TRAP(t, kRdName, reserved_27, 27)
  HOST_SET_TRAP(t, kRdName, reserved_28, 28)
  t.BlkNorm = BlkNorm;
  return t;
}

}  // namespace

// Copies the system; weights are computed for interior points only, the endpoints keeping zeroed
// entries D never reads.
void InstallDiscreteSystem(const DiscreteSystem &system) {
  Installed &in = Current();
  in.system = system;
  size_t n = system.mesh.size();
  in.weights.assign(n, Collocation{});
  for (size_t i = 1; i + 1 < n; ++i) in.weights[i] = WeightsAt(system.mesh, i);
  in.u.assign(system.nphase, 0.0);
  in.ux.assign(system.nphase, 0.0);
  in.uxx.assign(system.nphase, 0.0);
  in.present = true;
  gEvaluations = 0;
}

// Resetting clears present, so D aborts and BlkNew returns null until a system is installed again.
void UninstallDiscreteSystem() { Current() = Installed{}; }

// Interior point i reads X from (i-1)*n, covering points i-1, i, i+1, and writes F from i*n; with
// n = 2 and i = 3, X+4 and F+6.
void DiscreteRhs(double *X, double *F) {
  Installed &in = Current();
  if (!in.present) Misuse("D called with no system installed");
  int32_t n = in.system.nphase;
  int32_t nmesh = static_cast<int32_t>(in.system.mesh.size());
  int32_t dim = nmesh * n + 1;
  for (int32_t k = 0; k < n; ++k) {
    F[k] = 0.0;
    F[(nmesh - 1) * n + k] = 0.0;
  }
  F[dim - 1] = 1.0;
  double *p = in.system.p.empty() ? nullptr : in.system.p.data();
  for (int32_t i = 1; i + 1 < nmesh; ++i) {
    Collocation c = in.weights[i];
    const double *a = X + (i - 1) * n, *b = a + n, *d = b + n;
    for (int32_t k = 0; k < n; ++k) {
      in.u[k] = c.w[0] * a[k] + c.w[1] * b[k] + c.w[2] * d[k];
      in.ux[k] = c.a[0] * a[k] + c.a[1] * b[k] + c.a[2] * d[k];
      in.uxx[k] = c.b[0] * a[k] + c.b[1] * b[k] + c.b[2] * d[k];
    }
    ++gEvaluations;
    // A nonzero return from rhs marks that point's values NaN, so the failure shows in the
    // caller's norm.
    if (in.system.rhs(in.u.data(), in.ux.data(), in.uxx.data(), &c.xi, p, &gZero, F + i * n))
      for (int32_t k = 0; k < n; ++k) F[i * n + k] = NAN;
  }
}

long DiscreteRhsEvaluations() { return gEvaluations; }

const RdFuncTable *RdTable() {
  static const RdFuncTable table = MakeRdTable();
  return &table;
}

size_t LiveBlockMatrixCount() { return LiveBlocks().size(); }

// Reads the blocks, not the band, so it works before and after BlkFactor; entries outside the
// blocks are zero.
std::vector<double> BlockMatrixDense(BlockMatrix *J, int32_t *dim) {
  Checked(J);
  std::vector<double> dense(static_cast<size_t>(J->dim) * J->dim, 0.0);
  ForEachEntry(J, [&](int32_t i, int32_t j, double v) {
    dense[static_cast<size_t>(i) * J->dim + j] = v;
  });
  *dim = J->dim;
  return dense;
}

}  // namespace host
