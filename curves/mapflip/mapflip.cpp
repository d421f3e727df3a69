// mapflip: flip curves of fixed points of the k-th iterate f^k of a map
// x -> f(x, alpha), in two free parameters, with their degenerate flip,
// 1:2 resonance, flip + Neimark-Sacker / neutral saddle and fold + flip
// points.
//
// A point is the state followed by the 2 + nappend free parameters.  The
// defining system is f^k(x) - x, the appended user functions and the scalar
// g of the bordered system
//
//     [ A + I  c ] [ v ]   [ 0 ]
//     [ b^T    0 ] [ g ] = [ 1 ],      A = d f^k / dx,
//
// which vanishes exactly where A has the multiplier -1.  The bordering
// vectors b and c follow the right and left null vectors of A + I.
//
// Exports: mpd1_Starter and mf_pd1_Starter (the same), mpd1_DefFlip,
// mpd1_JacDefFlip, mpd1_DefBord, mpd1_Adapter, DefEig, the tests
// mpd1_TestDegen, mpd1_TestRes12, mpd1_TestFlipNS, mpd1_TestFlipFold and
// their processors; the kit adds mpd1_DefRHS, mpd1_DefUser, mpd1_Decoder,
// mpd1_ProcDefault, fp_SortMult and _MorvInit.
#include <math.h>
#include <string.h>

#include <initializer_list>

#include "mapkit.h"

using namespace mapkit;

namespace {

int N;                          // unknowns of a point
double **A;                     // state block of the iterate's Jacobian
double **bordered;              // [[A + I, c], [b^T, 0]] of the last DefBord
double **factored;              // its LU copy
double **transposed;            // LU of its transpose
double **scratch;               // (n+1) x (n+1) for the tests and the start
double **rows;                  // (n + nappend) x N rows of the Jacobian
double **gRow;                  // 1 x N
double **square;                // n x n scratch for null vectors
double *b, *c;                  // bordering vectors
double *solution;               // [v; g] of the last DefBord (n + 1)
double *q;                      // v normalised: the flip eigenvector
double *adjoint;                // [w; h] of the transposed system (n + 1)
double *rhs;                    // (n + 1)
double *t1, *t2, *t3, *t4, *t5; // n

enum { kDegenerate = 0, kRes12 = 1, kPair = 2, kFold = 3 };

const StaFuncTable &F() { return *staFunc; }

void FreeOwnStorage() {
  for (double ***M : {&A, &bordered, &factored, &transposed, &scratch, &rows, &gRow, &square})
    *M = F().MatFree(*M);
  for (double **w : {&b, &c, &solution, &q, &adjoint, &rhs, &t1, &t2, &t3, &t4, &t5})
    *w = F().VecFree(*w);
}

void AllocateOwnStorage() {
  int n = nphase;
  A = F().MatNew(n, n);
  bordered = F().MatNew(n + 1, n + 1);
  factored = F().MatNew(n + 1, n + 1);
  transposed = F().MatNew(n + 1, n + 1);
  scratch = F().MatNew(n + 1, n + 1);
  rows = F().MatNew(n + nappend, N);
  gRow = F().MatNew(1, N);
  square = F().MatNew(n, n);
  for (double **w : {&b, &c, &q, &t1, &t2, &t3, &t4, &t5}) *w = F().VecNew(n);
  solution = F().VecNew(n + 1);
  adjoint = F().VecNew(n + 1);
  rhs = F().VecNew(n + 1);
}

// Clears the bordered matrix and fills it from A, b and c.
void BuildBordered(double **M) {
  int n = nphase;
  F().MatZero(M);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) M[i][j] = A[i][j];
    M[i][i] += 1.0;
    M[i][n] = c[i];
    M[n][i] = b[i];
  }
}

void SolveLastUnit(double **lu, double *out) {
  F().VecZero(out);
  out[nphase] = 1.0;
  F().LUSolve(lu, out);
}

// The transposed bordered matrix, factored; nonzero when singular.
int FactorTransposed() {
  F().MatTranspose(bordered, transposed);
  return F().LUDecomp(transposed);
}

void LeaveRestart(double *out) {
  for (int i = 0; i < nphase; ++i) {
    out[i] = b[i];
    out[nphase + i] = c[i];
  }
}

void LeaveFinishData() { WriteSpecialData({b}); }

const FinishHooks kHooks = {LeaveRestart, LeaveFinishData, FreeOwnStorage};

}  // namespace

// --- the defining system -----------------------------------------------------------

MORV_EXPORT int mpd1_DefBord(double *point, double *g) {
  if (StateJacobian(point, A) != 0) return 1;
  BuildBordered(bordered);
  F().MatCopy(bordered, factored);
  if (F().LUDecomp(factored) != 0) return 1;
  SolveLastUnit(factored, solution);
  if (!AllFinite(solution, nphase + 1)) return 1;
  for (int i = 0; i < nphase; ++i) q[i] = solution[i];
  Normalize(q);
  *g = solution[nphase];
  return 0;
}

MORV_EXPORT int mpd1_DefFlip(double *point, double *out) {
  mpd1_DefRHS(point, out);
  for (int i = 0; i < nphase; ++i) out[i] -= point[i];
  if (nappend > 0) mpd1_DefUser(point, out + nphase);
  return mpd1_DefBord(point, out + nphase + nappend) != 0 ? 2 : 0;
}

namespace {

// The derivative of g into gRow: analytic, dg/dz = -w^T (dA/dz) v, (dA/dz) v
// being the derivative of the iterate's Jacobian along v; else by
// differences of DefBord.  False when it cannot be formed.
bool GRow(double *point) {
  F().MatZero(gRow);
  if (AnalyticHessian()) {
    if (!JacobianAlong(point, solution)) return false;
    if (FactorTransposed() != 0) return false;
    SolveLastUnit(transposed, adjoint);
    for (int t = 0; t < N; ++t) {
      double sum = 0;
      for (int i = 0; i < nphase; ++i) sum += adjoint[i] * AlongElem(i, t);
      gRow[0][t] = -sum;
    }
  } else {
    if (F().NumJacobian(mpd1_DefBord, 1, point, dx, gRow) != 0) return false;
    // The differences left the bordered system at a perturbed point; the
    // tests and the adapter read it at this one.
    double g;
    if (mpd1_DefBord(point, &g) != 0) return false;
  }
  return AllFinite(gRow[0], N);
}

}  // namespace

MORV_EXPORT int mpd1_JacDefFlip(double *point, double **M) {
  int n = nphase;
  F().MatZero(M);
  F().MatZero(rows);
  if (JacIterate(point, rows) != 0) return 2;
  for (int i = 0; i < n; ++i) rows[i][i] -= 1.0;
  if (nappend > 0 && F().NumJacobian(mpd1_DefUser, nappend, point, dx, rows + n) != 0) return 2;
  for (int i = 0; i < n + nappend; ++i)
    for (int j = 0; j < N; ++j) M[i][j] = rows[i][j];
  if (!GRow(point)) return 2;
  for (int j = 0; j < N; ++j) M[n + nappend][j] = gRow[0][j];
  return 0;
}

MORV_EXPORT int mpd1_Adapter(void) {
  for (int i = 0; i < nphase; ++i) b[i] = q[i];
  if (FactorTransposed() != 0) return 1;
  SolveLastUnit(transposed, adjoint);
  for (int i = 0; i < nphase; ++i) c[i] = adjoint[i];
  return Normalize(c) ? 0 : 1;
}

MORV_EXPORT int DefEig(double *z, double *out) {
  if (StateJacobian(z, A) != 0) return 1;
  int n = nphase;
  const double *v = z + MappedSize();
  double kappa = v[n];
  for (int i = 0; i < n; ++i) {
    double sum = 0;
    for (int j = 0; j < n; ++j) sum += A[i][j] * v[j];
    t1[i] = sum;
  }
  for (int i = 0; i < n; ++i) {
    double sum = 0;
    for (int j = 0; j < n; ++j) sum += A[i][j] * t1[j];
    out[i] = sum + kappa * v[i];
  }
  return 0;
}

// --- test functions ----------------------------------------------------------------

namespace {

// The adjoint null vector p of A + I from the transposed bordered system,
// scaled so that <p, q> = 1; false when there is none.
bool ScaledFlipAdjoint(double *p) {
  if (FactorTransposed() != 0) return false;
  SolveLastUnit(transposed, adjoint);
  for (int i = 0; i < nphase; ++i) p[i] = adjoint[i];
  return ScaleToDotOne(p, q);
}

// (A - I) r = y with A the state block at the point; false when A - I is
// singular (square holds its factors).
bool SolveMinusIdentity(const double *y, double *r) {
  int n = nphase;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) square[i][j] = A[i][j];
    square[i][i] -= 1.0;
  }
  if (F().LUDecomp(square) != 0) return false;
  F().VecCopy(y, r);
  F().LUSolve(square, r);
  return true;
}

}  // namespace

MORV_EXPORT int mpd1_TestDegen(double *point, void *, double *value) {
  double *p = t1, *Bqq = t2, *r = t3, *Bqr = t4;
  if (!ScaledFlipAdjoint(p)) return 1;
  if (!SecondForm(point, q, q, Bqq)) return 1;
  if (StateJacobian(point, A) != 0) return 1;
  if (!SolveMinusIdentity(Bqq, r)) {
    *value = 1.0;
    testValues[kDegenerate] = 1.0;
    return 1;
  }
  if (!AllFinite(r, nphase) || !SecondForm(point, q, r, Bqr)) return 1;
  double beta = Dot(p, Bqr);
  double gamma = 0;
  if (!ThirdProjected(point, q, p, &gamma)) return 1;
  return TestResult(kDegenerate, gamma / 6 - beta / 2, value);
}

MORV_EXPORT int mpd1_TestRes12(double *point, void *, double *value) {
  int opened = OpenTest(point, kRes12, A, value);
  if (opened >= 0) return opened;
  int n = nphase;
  BuildBordered(scratch);
  if (F().LUDecomp(scratch) != 0) return 1;
  for (int i = 0; i < n; ++i) rhs[i] = q[i];
  rhs[n] = 0;
  F().LUSolve(scratch, rhs);
  *value = rhs[n];
  testValues[kRes12] = rhs[n];
  return 0;
}

MORV_EXPORT int mpd1_TestFlipNS(double *point, void *, double *value) {
  return PairTest(point, value);
}

MORV_EXPORT int mpd1_TestFlipFold(double *point, void *, double *value) {
  return ShiftedDeterminantTest(point, -1.0, kFold, value);
}

// --- special points ------------------------------------------------------------------

MORV_EXPORT int mpd1_ProcDegen(int16_t flag, double *, void *, const char **text) {
  stagenData->spDataSize = 0;
  *text = textBuffer;
  if (flag) {
    Say("Degenerate flip (?)");
    return 0;
  }
  WriteSpecialData({q});
  Say("Degenerate flip");
  return 0;
}

namespace {

// The Jordan chain (A + I) q0 = 0, (A + I) q1 = q0, <q0, q1> = 0 of the
// multiplier -1, q0 scaled by <q0, q> (p1 a scratch of n); false when there
// is none.  The null space of [[A + I, 0], [-I, A + I]] always holds the
// useless (0, q0), so its rank only decides; the chain comes from the null
// vectors of A + I and its transpose and a bordered solve.
bool FlipJordanChain(double *q0, double *q1, double *p1) {
  int n = nphase;
  if (JordanChainRank(A, 1.0, false) != 2 * n - 2) return false;
  ShiftInto(square, A, 1.0);
  if (!UnitNullVector(square, q0)) return false;
  ShiftInto(square, A, 1.0, true);
  if (!UnitNullVector(square, p1)) return false;
  double s = Dot(q0, q);
  for (int i = 0; i < n; ++i) q0[i] *= s;
  // (A + I) q1 + sigma p1 = q0, <q0, q1> = 0.
  F().MatZero(scratch);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) scratch[i][j] = A[i][j] + (i == j ? 1.0 : 0.0);
    scratch[i][n] = p1[i];
    scratch[n][i] = q0[i];
  }
  if (F().LUDecomp(scratch) != 0) return false;
  for (int i = 0; i < n; ++i) rhs[i] = q0[i];
  rhs[n] = 0;
  F().LUSolve(scratch, rhs);
  for (int i = 0; i < n; ++i) q1[i] = rhs[i];
  double shift = Dot(q0, q0) > 0 ? Dot(q0, q1) / Dot(q0, q0) : 0;
  for (int i = 0; i < n; ++i) q1[i] -= shift * q0[i];
  return AllFinite(q0, n) && AllFinite(q1, n) && Dot(q0, q0) > 0;
}

}  // namespace

MORV_EXPORT int mpd1_ProcRes12(int16_t flag, double *point, void *, const char **text) {
  int opened = OpenProcessor(flag, point, A, "1:2 Resonance (?)", text);
  if (opened >= 0) return opened;
  double *q0 = t1, *q1 = t2, *p1 = t3;
  if (!FlipJordanChain(q0, q1, p1)) {
    Say("1:2 Resonance : eigenvectors(?)");
    return 0;
  }
  WriteSpecialData({q0, q1}, -1.0);
  bool adjoint = JordanChainRank(A, 1.0, true) == 2 * nphase - 2;
  Say(adjoint ? "1:2 Resonance" : "1:2 Resonance : adjoint eigenvectors (?)");
  return 0;
}

MORV_EXPORT int mpd1_ProcFlipNS(int16_t flag, double *point, void *, const char **text) {
  static const PairTexts texts = {
      "Flip + Neimark-Sacker or neutral saddle (?)", "Flip + Neimark-Sacker (?) (singular BB)",
      "Flip + Neimark-Sacker: theta=%g", "Flip + neutral saddle (?) (cannot find ns-eigenvector)",
      "Flip + neutral saddle: lambda=%g"};
  return PairProc(flag, point, q, text, texts);
}

MORV_EXPORT int mpd1_ProcFlipFold(int16_t flag, double *point, void *, const char **text) {
  int opened = OpenProcessor(flag, point, A, "Fold + flip (?)", text);
  if (opened >= 0) return opened;
  int n = nphase;
  double *v = t1, *w = t2, *scratchVec = t3;
  ShiftInto(square, A, -1.0);
  bool ok = UnitNullVector(square, v);
  ShiftInto(square, A, 1.0);
  ok = ok && UnitNullVector(square, w);
  if (!ok) {
    Say("Fold + flip: eigenvectors(?)");
    return 0;
  }
  // The flip vector with the orientation of the curve's.
  if (Dot(w, q) < 0)
    for (int i = 0; i < n; ++i) w[i] = -w[i];
  WriteSpecialData({v, w});
  for (double shift : {-1.0, 1.0}) {
    ShiftInto(square, A, shift, true);
    if (NullOf(square, scratchVec) != n - 1) {
      Say("Fold + flip: adjoint eigenvectors (?)");
      return 0;
    }
  }
  Say("Fold - flip");
  return 0;
}

// --- starting and finishing -----------------------------------------------------------

namespace {

// Initial bordering vectors by Gaussian elimination with complete pivoting
// on A + I: the column and the row left for last give b and c.  False
// after the rank-defect message.
bool PivotBorders(int *lastRow, int *lastCol) {
  int n = nphase;
  double **M = scratch;
  F().MatZero(M);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) M[i][j] = A[i][j] + (i == j ? 1.0 : 0.0);
    M[i][n] = i;  // row labels
    M[n][i] = i;  // column labels
  }
  for (int s = 0; s + 1 < n; ++s) {
    int pr = s, pc = s;
    double largest = -1;
    for (int r = s; r < n; ++r)
      for (int col = s; col < n; ++col)
        if (fabs(M[r][col]) > largest) {
          largest = fabs(M[r][col]);
          pr = r;
          pc = col;
        }
    if (!(largest > 0)) {
      staUtil->ErrorMessage("Matrix has rank defect at least two");
      return false;
    }
    for (int r = 0; r <= n; ++r) {
      double t = M[r][s];
      M[r][s] = M[r][pc];
      M[r][pc] = t;
    }
    for (int col = 0; col <= n; ++col) {
      double t = M[s][col];
      M[s][col] = M[pr][col];
      M[pr][col] = t;
    }
    for (int r = s + 1; r < n; ++r) {
      double factor = M[r][s] / M[s][s];
      for (int col = s + 1; col < n; ++col) M[r][col] -= factor * M[s][col];
    }
  }
  *lastCol = (int)M[n][n - 1];
  *lastRow = (int)M[n - 1][n];
  return true;
}

// b and c from the pivoting, then from the bordered systems at the start
// point (A its state block); false when a system is singular.
bool InitialBorders() {
  int n = nphase;
  int lastRow = 0, lastCol = 0;
  if (!PivotBorders(&lastRow, &lastCol)) return false;
  F().VecZero(b);
  F().VecZero(c);
  b[lastCol] = 1.0;
  c[lastRow] = 1.0;

  BuildBordered(bordered);
  F().MatCopy(bordered, factored);
  if (F().LUDecomp(factored) != 0) return false;
  SolveLastUnit(factored, solution);
  for (int i = 0; i < n; ++i) b[i] = solution[i];
  if (!Normalize(b)) return false;
  if (FactorTransposed() != 0) return false;  // built with the previous b
  SolveLastUnit(transposed, adjoint);
  for (int i = 0; i < n; ++i) c[i] = adjoint[i];
  return Normalize(c);
}

// The start point, its bordering vectors and tangent once the storage
// exists; false on failure (message shown where there is one).
bool FreshStart(double *defOut, double **jac) {
  StartPointFrom(staData);
  if (StateJacobian(x0, A) != 0) return false;
  if (!InitialBorders()) return false;
  mpd1_DefFlip(x0, defOut);
  mpd1_JacDefFlip(x0, jac);
  if (!TangentSearch(jac, N, tangent)) {
    staUtil->ErrorMessage("Unable to find a tangent vector to the Flip curve");
    return false;
  }
  return true;
}

// A continued run: the bordering vectors from the restart data.
int Resume() {
  if (!TakeRestartVectors(b, c)) {
    EndComputation(false, kHooks);
    return 1;
  }
  PublishResumedStart(staData);
  return 0;
}

int StartFresh() {
  double *defOut = F().VecNew(N);
  double **jac = F().MatNew(N - 1, N);
  bool started = FreshStart(defOut, jac);
  F().VecFree(defOut);
  F().MatFree(jac);
  return ConcludeFreshStart(started, kHooks);
}

int Start(StagenData *record) {
  if (!record) {
    EndComputation(true, kHooks);
    return 0;
  }
  // The g row of the defining system's Jacobian needs second derivatives
  // whatever tests are on.
  if (!BeginStart(record)) return 1;
  N = MappedSize();
  PrepareStart(N, FreeOwnStorage, AllocateOwnStorage);
  uint8_t *flags = staData->testFlags;
  if (nphase == 1) flags[kRes12] = 0;
  if (nphase <= 2) flags[kPair] = 0;
  return record->genRestartSize != 0 ? Resume() : StartFresh();
}

}  // namespace

MORV_EXPORT int mpd1_Starter(StagenData *record) { return Start(record); }
MORV_EXPORT int mf_pd1_Starter(StagenData *record) { return Start(record); }
