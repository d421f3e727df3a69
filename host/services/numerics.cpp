// The host stand-in's numerical services.
//
// Vectors are zero-filled blocks whose hidden header (in front of the first
// element) holds the length; matrices are row-pointer arrays whose hidden
// header (in front of the row pointers) holds rows, columns and the LU pivots.
// Both are registered, so a module that hands the host a plain array where a
// vector is needed, or frees something twice, stops the test at once.
#include "services/numerics.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include <unistd.h>

#include "services/core.h"
#include "services/traps.h"

extern "C" {
void dgesvd_(const char *jobu, const char *jobvt, const int *m, const int *n, double *a,
             const int *lda, double *s, double *u, const int *ldu, double *vt, const int *ldvt,
             double *work, const int *lwork, int *info);
void dgeev_(const char *jobvl, const char *jobvr, const int *n, double *a, const int *lda,
            double *wr, double *wi, double *vl, const int *ldvl, double *vr, const int *ldvr,
            double *work, const int *lwork, int *info);
}

namespace host {
namespace {

constexpr char kStaName[] = "StaFuncTable";
constexpr char kContName[] = "ContFuncTable";
constexpr uint64_t kVecMagic = 0x564543544f52ULL;   // "VECTOR"
constexpr uint64_t kMatMagic = 0x4d4154524958ULL;   // "MATRIX"

[[noreturn]] void Misuse(const char *what, const void *p) {
  std::fprintf(stderr, "host: %s (%p)\n", what, p);
  std::abort();
}

// --- vectors --------------------------------------------------------------
//
// Every service checks in O(1) that it was handed a vector: the word in
// front of the length holds a magic word tied to the vector's own address,
// cleared when the vector is freed.  The registry of live vectors is
// consulted only where vectors are made and freed (and by the tests).

struct VecHeader {
  uint64_t magic;  // kVecMagic ^ the address of element 0
  int64_t length;
};

template <typename Word> Word Seal(Word magic, const void *p) {
  return magic ^ static_cast<Word>(reinterpret_cast<uintptr_t>(p));
}

// The word at `offset` bytes from p.  A foreign pointer has no header in
// front of it, so the word is read as plain memory, without the sanitizers'
// bounds and alignment checks; the seal tells the answer.
template <typename Word>
__attribute__((no_sanitize("address", "undefined"))) Word PlainWordAt(const void *p,
                                                                      ptrdiff_t offset) {
  Word word;
  __builtin_memcpy(&word, static_cast<const unsigned char *>(p) + offset, sizeof word);
  return word;
}

std::unordered_set<const double *> &LiveVectors() {
  static std::unordered_set<const double *> live;
  return live;
}

// Whether the `before` bytes in front of p may lie on the page before p's,
// which need not be mapped: a pointer that close to a page's start is looked
// up in the registry instead of read in front of.
bool NearPageStart(const void *p, size_t before) {
  static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  return reinterpret_cast<uintptr_t>(p) % page < before;
}

VecHeader *HeaderOf(const double *v) {
  const bool ours = v && (NearPageStart(v, 16) ? LiveVectors().count(v) != 0
                                               : HasSeal(v, -16, kVecMagic));
  if (!ours) Misuse("not a vector made by VecNew", v);
  return reinterpret_cast<VecHeader *>(const_cast<double *>(v)) - 1;
}

double *VecNew(int32_t n) {
  if (n < 0) Misuse("VecNew with a negative length", nullptr);
  size_t bytes = sizeof(VecHeader) + sizeof(double) * (n > 0 ? n : 1);
  void *block = std::calloc(1, bytes);
  if (!block) OutOfMemory(bytes);
  auto *h = static_cast<VecHeader *>(block);
  auto *v = reinterpret_cast<double *>(h + 1);
  h->magic = Seal(kVecMagic, v);
  h->length = n;
  LiveVectors().insert(v);
  return v;
}

double *VecFree(double *v) {
  if (!v) return nullptr;
  // A vector freed twice is no longer registered, and its memory is not read.
  if (!LiveVectors().count(v)) Misuse("not a vector made by VecNew", v);
  VecHeader *h = HeaderOf(v);
  LiveVectors().erase(v);
  h->magic = 0;
  std::free(h);
  return nullptr;
}

int32_t VecLength(const double *v) { return static_cast<int32_t>(HeaderOf(v)->length); }

// A trace: the label, then the elements.  Nothing is formatted when the
// console text is discarded, only the vector checked.
void VecPrint(double *v, const char *label) {
  int32_t n = VecLength(v);
  if (ConsoleDiscards()) return;
  std::string text = label ? label : "";
  char number[40];
  for (int32_t i = 0; i < n; ++i) {
    std::snprintf(number, sizeof number, " %.10g", v[i]);
    text += number;
  }
  CoreTable()->ConsolePrintf("%s\n", text.c_str());
}

void VecCopy(const double *src, double *dst) {
  std::memmove(dst, src, sizeof(double) * VecLength(src));
}

void VecZero(double *v) { std::memset(v, 0, sizeof(double) * VecLength(v)); }

double VecDot(const double *x, const double *y) {
  int32_t n = VecLength(x);
  long double sum = 0;
  for (int32_t i = 0; i < n; ++i) sum += static_cast<long double>(x[i]) * y[i];
  return static_cast<double>(sum);
}

double VecNorm(const double *v) { return std::sqrt(VecDot(v, v)); }

void VecNormalize(double *v) {
  double norm = VecNorm(v);
  if (norm == 0) return;
  int32_t n = VecLength(v);
  for (int32_t i = 0; i < n; ++i) v[i] /= norm;
}

void VecAddScaled(const double *x, const double *y, double a, double *out) {
  int32_t n = VecLength(x);
  for (int32_t i = 0; i < n; ++i) out[i] = x[i] + a * y[i];
}

void VecScale(const double *x, double a, double *out) {
  int32_t n = VecLength(x);
  for (int32_t i = 0; i < n; ++i) out[i] = a * x[i];
}

void VecCopyPart(const double *src, int32_t srcOff, double *dst, int32_t dstOff, int32_t count) {
  if (count > 0) std::memmove(dst + dstOff, src + srcOff, sizeof(double) * count);
}

void VecScaleToDot(double *p, const double *q) {
  double dot = VecDot(p, q);
  if (dot == 0 || !std::isfinite(dot)) return;  // no scaling can make it 1
  int32_t n = VecLength(p);
  for (int32_t i = 0; i < n; ++i) p[i] /= dot;
}

// --- matrices -------------------------------------------------------------

// A matrix's row pointers follow two slots: a seal (kMatMagic ^ the address
// of the row pointers) and the header's address, checked as vectors are.
struct MatHeader {
  uint64_t magic;
  int32_t rows;
  int32_t cols;
  int32_t pivotSign;  // +1 or -1 after LUDecomp
  int32_t singular;   // LUDecomp found the matrix singular
  int32_t *pivots;    // rows entries: row exchanged with row k at step k
};

std::unordered_set<double **> &LiveMatrices() {
  static std::unordered_set<double **> live;
  return live;
}

MatHeader *HeaderOf(double **M) {
  const size_t sealBefore = 2 * sizeof(double *);
  const bool ours = M && (NearPageStart(M, sealBefore)
                              ? LiveMatrices().count(M) != 0
                              : HasSeal(M, -static_cast<ptrdiff_t>(sealBefore), kMatMagic));
  if (!ours) Misuse("not a matrix made by MatNew", M);
  auto *h = reinterpret_cast<MatHeader *>(M[-1]);
  if (h->magic != kMatMagic) Misuse("matrix header overwritten", M);
  return h;
}

double **MatNew(int32_t rows, int32_t cols) {
  if (rows < 0 || cols < 0) Misuse("MatNew with a negative size", nullptr);
  size_t r = rows, c = cols;
  size_t bytes = sizeof(MatHeader) + sizeof(int32_t) * (r + 1) + sizeof(double *) * (r + 4) +
                 sizeof(double) * (r * c + 1);
  auto *block = static_cast<unsigned char *>(std::calloc(1, bytes));
  if (!block) OutOfMemory(bytes);
  auto *h = reinterpret_cast<MatHeader *>(block);
  h->magic = kMatMagic;
  h->rows = rows;
  h->cols = cols;
  h->pivotSign = 1;
  h->pivots = reinterpret_cast<int32_t *>(block + sizeof(MatHeader));
  // Row pointers start after the pivots, aligned, behind the seal and the
  // header's address.
  size_t offset = sizeof(MatHeader) + sizeof(int32_t) * (r + 1);
  offset = (offset + alignof(double *) - 1) / alignof(double *) * alignof(double *);
  auto **slots = reinterpret_cast<double **>(block + offset);
  double **M = slots + 2;
  const uintptr_t seal = Seal<uintptr_t>(kMatMagic, M);
  std::memcpy(&slots[0], &seal, sizeof seal);
  slots[1] = reinterpret_cast<double *>(h);
  auto *data = reinterpret_cast<double *>(slots + r + 2);
  for (size_t i = 0; i < r; ++i) M[i] = data + i * c;
  LiveMatrices().insert(M);
  return M;
}

double **MatFree(double **M) {
  if (!M) return nullptr;
  if (!LiveMatrices().count(M)) Misuse("not a matrix made by MatNew", M);
  MatHeader *h = HeaderOf(M);
  LiveMatrices().erase(M);
  M[-2] = nullptr;
  h->magic = 0;
  std::free(h);
  return nullptr;
}

void MatZero(double **M) {
  MatHeader *h = HeaderOf(M);
  for (int32_t i = 0; i < h->rows; ++i) std::memset(M[i], 0, sizeof(double) * h->cols);
}

void MatCopy(double **src, double **dst) {
  MatHeader *s = HeaderOf(src);
  MatHeader *d = HeaderOf(dst);
  int32_t rows = std::min(s->rows, d->rows), cols = std::min(s->cols, d->cols);
  for (int32_t i = 0; i < rows; ++i) std::memmove(dst[i], src[i], sizeof(double) * cols);
}

void MatVecMul(double **M, const double *x, double *out) {
  MatHeader *h = HeaderOf(M);
  std::vector<double> y(h->rows);
  for (int32_t i = 0; i < h->rows; ++i) {
    long double sum = 0;
    for (int32_t j = 0; j < h->cols; ++j) sum += static_cast<long double>(M[i][j]) * x[j];
    y[i] = static_cast<double>(sum);
  }
  std::memmove(out, y.data(), sizeof(double) * h->rows);
}

// out (N x N) = the first N-1 rows of M with row appended as the last row.
void MatAppendRow(double **M, const double *row, double **out) {
  MatHeader *o = HeaderOf(out);
  int32_t n = o->rows;
  for (int32_t i = 0; i + 1 < n; ++i) std::memmove(out[i], M[i], sizeof(double) * o->cols);
  if (n > 0) std::memmove(out[n - 1], row, sizeof(double) * o->cols);
}

void MatTranspose(double **src, double **dst) {
  MatHeader *s = HeaderOf(src);
  std::vector<double> copy(static_cast<size_t>(s->rows) * s->cols);
  for (int32_t i = 0; i < s->rows; ++i)
    for (int32_t j = 0; j < s->cols; ++j) copy[static_cast<size_t>(i) * s->cols + j] = src[i][j];
  for (int32_t i = 0; i < s->rows; ++i)
    for (int32_t j = 0; j < s->cols; ++j) dst[j][i] = copy[static_cast<size_t>(i) * s->cols + j];
}

void MatCopyPart(double **src, int32_t srcRow, int32_t srcCol, double **dst, int32_t dstRow,
                 int32_t dstCol, int32_t rows, int32_t cols) {
  for (int32_t i = 0; i < rows; ++i)
    if (cols > 0)
      std::memmove(dst[dstRow + i] + dstCol, src[srcRow + i] + srcCol, sizeof(double) * cols);
}

// R may be A or B: every entry is read before it is written.
void MatAddScaled(double **A, double **B, double c, double **R) {
  const MatHeader *h = HeaderOf(B);
  const int32_t rows = h->rows, cols = h->cols;
  for (int32_t i = 0; i < rows; ++i) {
    const double *a = A ? A[i] : nullptr, *b = B[i];
    double *r = R[i];
    for (int32_t j = 0; j < cols; ++j) r[j] = (a ? a[j] : 0.0) + c * b[j];
  }
}

// --- LU ---------------------------------------------------------------------

// Gaussian elimination with partial pivoting on the leading square block.
// A pivot at or below kSingularRelTol times the largest entry of the matrix
// marks it singular (so exactly singular matrices are never "solved" with
// rounding noise as a pivot).
int LUDecomp(double **M) {
  MatHeader *h = HeaderOf(M);
  int32_t n = std::min(h->rows, h->cols);
  double scale = 0;
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < n; ++j) scale = std::max(scale, std::fabs(M[i][j]));
  double tol = kSingularRelTol * scale;
  h->pivotSign = 1;
  h->singular = 0;
  for (int32_t i = 0; i < n; ++i) h->pivots[i] = i;
  if (!(scale > 0) || !std::isfinite(scale)) {
    h->singular = 1;
    return 1;
  }
  for (int32_t k = 0; k < n; ++k) {
    int32_t p = k;
    for (int32_t i = k + 1; i < n; ++i)
      if (std::fabs(M[i][k]) > std::fabs(M[p][k])) p = i;
    h->pivots[k] = p;
    if (!(std::fabs(M[p][k]) > tol)) {
      h->singular = 1;
      return 1;
    }
    if (p != k) {
      std::swap(M[p], M[k]);  // rows are exchanged by their pointers
      h->pivotSign = -h->pivotSign;
    }
    for (int32_t i = k + 1; i < n; ++i) {
      double factor = M[i][k] / M[k][k];
      M[i][k] = factor;
      for (int32_t j = k + 1; j < n; ++j) M[i][j] -= factor * M[k][j];
    }
  }
  return 0;
}

// The row pointers were exchanged in place, so the pivots only reorder b.
void LUSolve(double **LU, double *b) {
  MatHeader *h = HeaderOf(LU);
  int32_t n = std::min(h->rows, h->cols);
  for (int32_t k = 0; k < n; ++k)
    if (h->pivots[k] != k) std::swap(b[k], b[h->pivots[k]]);
  for (int32_t i = 1; i < n; ++i) {
    double sum = b[i];
    for (int32_t j = 0; j < i; ++j) sum -= LU[i][j] * b[j];
    b[i] = sum;
  }
  for (int32_t i = n - 1; i >= 0; --i) {
    double sum = b[i];
    for (int32_t j = i + 1; j < n; ++j) sum -= LU[i][j] * b[j];
    b[i] = sum / LU[i][i];
  }
}

void LUDet(double **LU, double *det, void *) {
  MatHeader *h = HeaderOf(LU);
  if (h->singular) {
    *det = 0.0;
    return;
  }
  int32_t n = std::min(h->rows, h->cols);
  double d = h->pivotSign;
  for (int32_t i = 0; i < n; ++i) d *= LU[i][i];
  *det = d;
}

// --- SVD and eigenvalues -------------------------------------------------------

// Numerical rank: singular values above tol times the largest one, and
// above tol itself: a matrix of roundoff (the 1x1 Jacobian on a one-state
// fold curve, say) has rank 0, not full rank.  out gets
// the right singular vector of the smallest singular value (a null vector
// when the rank is short), of length cols.
int16_t NullVector(double **M, double tol, double *out) {
  MatHeader *h = HeaderOf(M);
  int m = h->rows, n = h->cols;
  if (n == 0) return 0;
  int rows = std::max(m, n);  // pad with zero rows so that V is complete
  std::vector<double> a(static_cast<size_t>(rows) * n, 0.0);  // column-major
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) a[static_cast<size_t>(j) * rows + i] = M[i][j];
  std::vector<double> s(n), vt(static_cast<size_t>(n) * n);
  double u = 0, query = 0;
  int ldu = 1, lwork = -1, info = 0;
  dgesvd_("N", "A", &rows, &n, a.data(), &rows, s.data(), &u, &ldu, vt.data(), &n, &query,
          &lwork, &info);
  lwork = static_cast<int>(query);
  std::vector<double> work(std::max(lwork, 1));
  dgesvd_("N", "A", &rows, &n, a.data(), &rows, s.data(), &u, &ldu, vt.data(), &n, work.data(),
          &lwork, &info);
  if (info != 0) return -1;
  int rank = 0;
  double floor = tol * std::max(s[0], 1.0);
  for (int i = 0; i < n; ++i)
    if (s[i] > floor && s[i] > 0) ++rank;
  for (int j = 0; j < n; ++j) out[j] = vt[static_cast<size_t>(j) * n + (n - 1)];
  return static_cast<int16_t>(rank);
}

int Eigenvalues(double **M, double *re, double *im) {
  MatHeader *h = HeaderOf(M);
  int n = h->rows;
  if (n == 0) return 0;
  std::vector<double> a(static_cast<size_t>(n) * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) a[static_cast<size_t>(j) * n + i] = M[i][j];
  double query = 0, dummy = 0;
  int one = 1, lwork = -1, info = 0;
  dgeev_("N", "N", &n, a.data(), &n, re, im, &dummy, &one, &dummy, &one, &query, &lwork, &info);
  lwork = static_cast<int>(query);
  std::vector<double> work(std::max(lwork, 1));
  dgeev_("N", "N", &n, a.data(), &n, re, im, &dummy, &one, &dummy, &one, work.data(), &lwork,
         &info);
  return info;
}

// --- numerical Jacobians -------------------------------------------------------

// Central differences on a private copy of x; every buffer is local, so fn
// may itself call NumJacobian.  Writes rows 0..nout-1 and columns
// 0..n-1 of M only.
int CentralDifferences(NumJacFunc fn, int32_t nout, const double *x, int32_t n, double h,
                       double **M) {
  if (!fn || nout < 0 || n < 0 || !(h > 0) || !std::isfinite(h)) return 1;
  std::vector<double> xc(x, x + n);
  // fn may write more values than the rows asked for: give it room.
  size_t room = static_cast<size_t>(std::max(nout, n)) + 16;
  std::vector<double> plus(room), minus(room);
  for (int32_t j = 0; j < n; ++j) {
    xc[j] = x[j] + h;
    if (fn(xc.data(), plus.data()) != 0) return 1;
    xc[j] = x[j] - h;
    if (fn(xc.data(), minus.data()) != 0) return 1;
    xc[j] = x[j];
    for (int32_t i = 0; i < nout; ++i) M[i][j] = (plus[i] - minus[i]) / (2 * h);
  }
  return 0;
}

int NumJacobian(NumJacFunc fn, int32_t nout, double *x, double h, double **M) {
  return CentralDifferences(fn, nout, x, VecLength(x), h, M);
}

int16_t NumJacobianN(NumJacFunc fn, int32_t n, double *v, double h, double **M) {
  return static_cast<int16_t>(CentralDifferences(fn, n, v, n, h, M));
}

StaFuncTable MakeStaTable() {
  StaFuncTable t{};
  t.VecPrint = VecPrint;
  HOST_SET_TRAP(t, kStaName, reserved_1, 1)
  t.VecNew = VecNew;
  t.VecFree = VecFree;
  t.VecLength = VecLength;
  t.VecCopy = VecCopy;
  t.VecZero = VecZero;
  t.VecDot = VecDot;
  t.VecNorm = VecNorm;
  t.VecNormalize = VecNormalize;
  t.VecAddScaled = VecAddScaled;
  t.VecScale = VecScale;
  t.VecCopyPart = VecCopyPart;
  t.MatNew = MatNew;
  t.MatFree = MatFree;
  t.MatCopy = MatCopy;
  HOST_SET_TRAP(t, kStaName, reserved_16, 16)
  HOST_SET_TRAP(t, kStaName, reserved_17, 17)
  t.MatZero = MatZero;
  t.MatVecMul = MatVecMul;
  HOST_SET_TRAP(t, kStaName, reserved_20, 20)
  t.MatAppendRow = MatAppendRow;
  t.NumJacobian = NumJacobian;
  t.NumJacobianN = NumJacobianN;
  t.LUSolve = LUSolve;
  t.LUDecomp = LUDecomp;
  t.LUDet = LUDet;
  t.NullVector = NullVector;
  t.MatTranspose = MatTranspose;
  t.VecScaleToDot = VecScaleToDot;
  t.MatCopyPart = MatCopyPart;
  HOST_SET_TRAP(t, kStaName, reserved_31, 31)
  HOST_SET_TRAP(t, kStaName, reserved_32, 32)
  HOST_SET_TRAP(t, kStaName, reserved_33, 33)
  HOST_SET_TRAP(t, kStaName, reserved_34, 34)
  HOST_SET_TRAP(t, kStaName, reserved_35, 35)
  HOST_SET_TRAP(t, kStaName, reserved_36, 36)
  t.Eigenvalues = Eigenvalues;
  HOST_SET_TRAP(t, kStaName, reserved_38, 38)
  t.MatAddScaled = MatAddScaled;
  return t;
}

// --- the utility table -------------------------------------------------------

std::vector<std::string> &Errors() {
  static std::vector<std::string> errors;
  return errors;
}

int16_t SelectActiveParams(void *activeSpec, int32_t npar, int16_t *active, int32_t count) {
  auto *spec = static_cast<ActiveSpec *>(activeSpec);
  if (!spec || count < 0 || static_cast<size_t>(count) > spec->indices.size()) return 1;
  for (int32_t k = 0; k < count; ++k) {
    int16_t index = spec->indices[k];
    if (index < 0 || index >= npar) return 1;
    for (int32_t m = 0; m < k; ++m)
      if (spec->indices[m] == index) return 1;
    active[k] = index;
  }
  spec->selected = count;
  return 0;
}

void ErrorMessage(const char *text) { Errors().push_back(text ? text : ""); }

// --- generator vectors ----------------------------------------------------------

double *GenVecCopy(const double *src, double *dst) {
  if (!dst) dst = VecNew(VecLength(src));
  VecCopy(src, dst);
  return dst;
}

ContFuncTable MakeContTable() {
  ContFuncTable t{};
  HOST_SET_TRAP(t, kContName, reserved_0, 0)
  t.GenVecNew = VecNew;
  t.GenVecFree = VecFree;
  t.GenVecLength = VecLength;
  t.GenVecCopy = GenVecCopy;
  return t;
}

}  // namespace

const StaFuncTable *StaTable() {
  static const StaFuncTable table = MakeStaTable();
  return &table;
}

const StaUtilTable *StaUtil() {
  static const StaUtilTable table{SelectActiveParams, ErrorMessage};
  return &table;
}

const ContFuncTable *ContTable() {
  static const ContFuncTable table = MakeContTable();
  return &table;
}

uint64_t SealedWord(uint64_t magic, const void *p) { return Seal(magic, p); }

bool HasSeal(const void *p, ptrdiff_t offset, uint64_t magic) {
  return p && PlainWordAt<uint64_t>(p, offset) == Seal(magic, p);
}

size_t LiveVectorCount() { return LiveVectors().size(); }
size_t LiveMatrixCount() { return LiveMatrices().size(); }
bool IsHostVector(const double *v) { return v && LiveVectors().count(v) != 0; }
bool IsHostMatrix(double **M) { return M && LiveMatrices().count(M) != 0; }
int32_t MatRows(double **M) { return HeaderOf(M)->rows; }
int32_t MatCols(double **M) { return HeaderOf(M)->cols; }

const std::vector<std::string> &ErrorMessages() { return Errors(); }
void ClearErrorMessages() { Errors().clear(); }

}  // namespace host
