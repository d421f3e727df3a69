// mapfold: fold (limit-point) curves of fixed points of the k-th iterate
// f^k of a map x -> f(x, alpha), in two free parameters, with their cusp,
// 1:1 resonance, fold + Neimark-Sacker / neutral saddle and fold + flip
// points.
//
// A point is the state, the 2 + nappend free parameters and the fold
// eigenvector v.  The defining system is
//
//     f^k(x) - x = 0,  appended user functions,  (A - I) v = 0,  <v, v> = 1,
//
// with A = d f^k / dx; it needs no bordering vectors, so mlp_Adapter does
// nothing.
//
// Exports: mlp_Starter, mlp_DefKer, mlp_DefFold, mlp_JacDefFold,
// mlp_Adapter, the tests mlp_TestCusp, mlp_TestRes11, mlp_TestFoldNS,
// mlp_TestFoldFlip and their processors; the kit adds mlp_DefRHS,
// mlp_DefUser, mlp_Decoder, mlp_ProcDefault, fp_SortMult and _MorvInit.
#include <math.h>
#include <string.h>

#include <initializer_list>

#include "mapkit.h"

using namespace mapkit;

namespace {

int N;                          // unknowns of a point
int V;                          // position of v in a point
double **A;                     // state block of the iterate's Jacobian
double **rows;                  // n x N: rows of the iterate's Jacobian
double **square;                // n x n scratch for null vectors
double **bordered;              // (n+1) x (n+1)
double *rhs;                    // n + 1
double *previousP;              // the 1:1 test's adjoint vector at its last call
bool previousKnown;
double *t1, *t2, *t3, *t4, *t5, *t6, *t7;  // n

enum { kCusp = 0, kRes11 = 1, kPair = 2, kFlip = 3 };

const StaFuncTable &F() { return *staFunc; }

void FreeOwnStorage() {
  for (double ***M : {&A, &rows, &square, &bordered}) *M = F().MatFree(*M);
  for (double **w : {&rhs, &previousP, &t1, &t2, &t3, &t4, &t5, &t6, &t7}) *w = F().VecFree(*w);
}

void AllocateOwnStorage() {
  int n = nphase;
  A = F().MatNew(n, n);
  rows = F().MatNew(n, N);
  square = F().MatNew(n, n);
  bordered = F().MatNew(n + 1, n + 1);
  rhs = F().VecNew(n + 1);
  for (double **w : {&previousP, &t1, &t2, &t3, &t4, &t5, &t6, &t7}) *w = F().VecNew(n);
}

// The fold eigenvector of the point into out (a work vector of n).
void FoldVector(const double *point, double *out) {
  for (int i = 0; i < nphase; ++i) out[i] = point[V + i];
}

// Solves [[M, border], [row^T, 0]] [x; s] = [right; 0], M = A - I (or its
// transpose); false when singular or not finite.
bool SolveBordered(bool transpose, const double *border, const double *row, const double *right,
                   double *out) {
  int n = nphase;
  F().MatZero(bordered);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j)
      bordered[i][j] = (transpose ? A[j][i] : A[i][j]) - (i == j ? 1.0 : 0.0);
    bordered[i][n] = border[i];
    bordered[n][i] = row[i];
  }
  if (F().LUDecomp(bordered) != 0) return false;
  for (int i = 0; i < n; ++i) rhs[i] = right[i];
  rhs[n] = 0;
  F().LUSolve(bordered, rhs);
  for (int i = 0; i < n; ++i) out[i] = rhs[i];
  return AllFinite(out, n);
}

// Adjoint null vector p of A - I (A current) scaled so that <p, q> = 1;
// false when there is none.
bool ScaledAdjoint(const double *q, double *p) {
  ShiftInto(square, A, -1.0, true);
  return NullOf(square, p) == nphase - 1 && ScaleToDotOne(p, q);
}

void LeaveFinishData() { WriteSpecialData({x1 + V}); }

// No restart data: the fold vector travels in the point.
const FinishHooks kHooks = {nullptr, LeaveFinishData, FreeOwnStorage};

}  // namespace

// --- the defining system -----------------------------------------------------------

MORV_EXPORT int mlp_DefKer(double *point, double *out) {
  if (StateJacobian(point, A) != 0) return 1;
  int n = nphase;
  const double *v = point + V;
  for (int i = 0; i < n; ++i) {
    double sum = -v[i];
    for (int j = 0; j < n; ++j) sum += A[i][j] * v[j];
    out[i] = sum;
  }
  return 0;
}

MORV_EXPORT int mlp_DefFold(double *point, double *out) {
  int n = nphase;
  mlp_DefRHS(point, out);
  for (int i = 0; i < n; ++i) out[i] -= point[i];
  if (nappend > 0) mlp_DefUser(point, out + n);
  if (mlp_DefKer(point, out + n + nappend) != 0) return 2;
  double vv = 0;
  for (int i = 0; i < n; ++i) vv += point[V + i] * point[V + i];
  out[2 * n + nappend] = vv - 1;
  return 0;
}

MORV_EXPORT int mlp_JacDefFold(double *point, double **M) {
  int n = nphase;
  F().MatZero(M);
  F().MatZero(rows);
  if (JacIterate(point, rows) != 0) return 1;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < V; ++j) M[i][j] = rows[i][j];
    M[i][i] -= 1.0;
  }
  if (nappend > 0 && F().NumJacobian(mlp_DefUser, nappend, point, dx, M + n) != 0) return 1;

  double **kernel = M + n + nappend;
  if (AnalyticHessian()) {
    // d((A - I) v)/dz = the derivative of the iterate's Jacobian along v.
    if (!JacobianAlong(point, point + V)) return 1;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < V; ++j) kernel[i][j] = AlongElem(i, j);
    if (StateJacobian(point, A) != 0) return 1;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) kernel[i][V + j] = A[i][j] - (i == j ? 1.0 : 0.0);
  } else if (F().NumJacobian(mlp_DefKer, n, point, dx, kernel) != 0) {
    return 1;
  }
  for (int i = 0; i < n; ++i) M[2 * n + nappend][V + i] = 2 * point[V + i];
  for (int i = 0; i < 2 * n + nappend + 1; ++i)
    if (!AllFinite(M[i], N)) return 1;
  return 0;
}

MORV_EXPORT int mlp_Adapter(void) { return 0; }

// --- test functions ----------------------------------------------------------------

MORV_EXPORT int mlp_TestCusp(double *point, void *, double *value) {
  double *q = t1, *p = t2, *Bqq = t3;
  FoldVector(point, q);
  // On failure the stored value stays what it was.
  if (StateJacobian(point, A) != 0 || !ScaledAdjoint(q, p)) return 1;
  if (!SecondForm(point, q, q, Bqq)) return 1;
  return TestResult(kCusp, Dot(p, Bqq), value);
}

MORV_EXPORT int mlp_TestRes11(double *point, void *, double *value) {
  int opened = OpenTest(point, kRes11, A, value);
  if (opened >= 0) return opened;
  int n = nphase;
  double *q = t1, *p = t2;
  FoldVector(point, q);
  ShiftInto(square, A, -1.0, true);
  if (!UnitNullVector(square, p)) {
    *value = 0.0;
    testValues[kRes11] = 0.0;
    return 1;
  }
  // The null vector's sign is arbitrary: orient it with the one of the
  // last call (with q at the first), so the sign of the test changes only
  // where <q, p> passes through zero.
  double reference = previousKnown ? Dot(p, previousP) : Dot(p, q);
  if (reference < 0)
    for (int i = 0; i < n; ++i) p[i] = -p[i];
  for (int i = 0; i < n; ++i) previousP[i] = p[i];
  previousKnown = true;
  *value = Dot(q, p);
  testValues[kRes11] = *value;
  return 0;
}

MORV_EXPORT int mlp_TestFoldNS(double *point, void *, double *value) {
  return PairTest(point, value);
}

MORV_EXPORT int mlp_TestFoldFlip(double *point, void *, double *value) {
  return ShiftedDeterminantTest(point, 1.0, kFlip, value);
}

// --- special points ------------------------------------------------------------------

namespace {

// c = (<p, T(q, q, q)> - 3 <p, B(q, h)>) / 6 with a = B(q, q) - <p, B(q, q)> q
// and (A - I) h + s q = a, <p, h> = 0; NaN when a step fails.
double CuspCoefficient(const double *point, const double *q, const double *p) {
  int n = nphase;
  double *a = t3, *h = t4, *b = t5;
  double c3 = 0;
  bool ok = SecondForm(point, q, q, a);
  if (ok) {
    double pa = Dot(p, a);
    for (int i = 0; i < n; ++i) a[i] -= pa * q[i];
    ok = SolveBordered(false, q, p, a, h) && SecondForm(point, q, h, b) &&
         ThirdProjected(point, q, p, &c3);
  }
  return ok ? (c3 - 3 * Dot(p, b)) / 6 : NAN;
}

}  // namespace

MORV_EXPORT int mlp_ProcCusp(int16_t flag, double *point, void *, const char **text) {
  int n = nphase;
  stagenData->spDataSize = 0;
  if (flag) {
    *text = Say("Cusp (?)");
    return 0;
  }
  double *q = t1, *p = t2;
  FoldVector(point, q);
  WriteSpecialData({q});
  if (StateJacobian(point, A) != 0) return 1;  // the data stays; no text
  *text = textBuffer;
  ShiftInto(square, A, -1.0, true);
  if (NullOf(square, p) != n - 1) {
    Say("Cusp: adjoint null-vector (?)");
    return 0;
  }
  if (!ScaleToDotOne(p, q)) {
    Say("Cusp (?)");
    return 0;
  }
  double c = CuspCoefficient(point, q, p);
  if (!isfinite(c)) {
    Say("Cusp (?)");
    return 0;
  }
  gCore->StrPrintf(textBuffer, "Cusp: c=%g", c);
  return 0;
}

namespace {

// The Jordan chain (A - I) q0 = 0, (A - I) q1 = q0, q1 _|_ q0 of the
// multiplier 1, q0 scaled by <q0, v>, and the adjoint null vector w0; false
// when there is none.  The null space of [[M, 0], [-I, M]] always holds the
// useless (0, q0): its rank decides, the chain comes from null vectors and
// bordered solves.
bool FoldJordanChain(const double *v, double *q0, double *q1, double *w0) {
  int n = nphase;
  if (JordanChainRank(A, -1.0, false) != 2 * n - 2) return false;
  ShiftInto(square, A, -1.0);
  if (!UnitNullVector(square, q0)) return false;
  ShiftInto(square, A, -1.0, true);
  if (!UnitNullVector(square, w0)) return false;
  double s = Dot(q0, v);
  for (int i = 0; i < n; ++i) q0[i] *= s;
  if (!(Dot(q0, q0) > 0) || !SolveBordered(false, w0, q0, q0, q1)) return false;
  double shift = Dot(q0, q1) / Dot(q0, q0);
  for (int i = 0; i < n; ++i) q1[i] -= shift * q0[i];
  return true;
}

// The adjoint chain (A - I)^T w0 = 0, (A - I)^T w1 = w0, made biorthogonal
// to q0, q1 in place: w0 becomes p1, w1 becomes p0; false when there is none.
bool FoldAdjointChain(const double *q0, const double *q1, double *w0, double *w1) {
  int n = nphase;
  bool adjoint = JordanChainRank(A, -1.0, true) == 2 * n - 2 && SolveBordered(true, q0, w0, w0, w1);
  double d = adjoint ? Dot(q0, w1) : 0;
  if (!(d != 0) || !isfinite(d)) return false;
  double *p1 = w0, *p0 = w1;
  for (int i = 0; i < n; ++i) p1[i] /= d;
  double w1q1 = Dot(p0, q1);
  for (int i = 0; i < n; ++i) p0[i] = (p0[i] - w1q1 * p1[i]) / d;
  return true;
}

}  // namespace

MORV_EXPORT int mlp_ProcRes11(int16_t flag, double *point, void *, const char **text) {
  int opened = OpenProcessor(flag, point, A, "1:1 Resonance (?)", text);
  if (opened >= 0) return opened;
  double *v = t1, *q0 = t2, *q1 = t3, *w0 = t4, *w1 = t5, *B00 = t6, *B01 = t7;
  FoldVector(point, v);
  if (!FoldJordanChain(v, q0, q1, w0)) {
    Say("1:1 Resonance: eigenvectors (?)");
    return 0;
  }
  if (!FoldAdjointChain(q0, q1, w0, w1)) {
    Say("1:1 Resonance: adjoint eigenvectors (?)");
    return 0;
  }
  double *p1 = w0, *p0 = w1;
  if (!SecondForm(point, q0, q0, B00) || !SecondForm(point, q0, q1, B01)) {
    Say("1:1 Resonance (?)");
    return 0;
  }
  double S = Dot(p1, B00);
  double R = Dot(p0, B00) + Dot(p1, B01) - S;
  if (!isfinite(S) || !isfinite(R)) {
    Say("1:1 Resonance (?)");
    return 0;
  }
  WriteSpecialData({q0, q1}, 1.0);
  double coefA = S >= 0 ? S / 2 : -S / 2;
  double coefB = S >= 0 ? R : -R;
  gCore->StrPrintf(textBuffer, "1:1 Resonance: A=%g, B=%g", coefA, coefB);
  return 0;
}

MORV_EXPORT int mlp_ProcFoldNS(int16_t flag, double *point, void *, const char **text) {
  static const PairTexts texts = {
      "Fold + Neimark-Sacker or neutral saddle (?)", "Fold + Neimark-Sacker (?) (singular BB)",
      "Fold + Neimark-Sacker: theta=%g", "Fold + neutral saddle (?) (cannot find ns-eigenvector)",
      "Fold + neutral saddle: lambda=%g"};
  return PairProc(flag, point, point + V, text, texts);
}

MORV_EXPORT int mlp_ProcFoldFlip(int16_t flag, double *point, void *, const char **text) {
  int opened = OpenProcessor(flag, point, A, "Fold-Flip (?)", text);
  if (opened >= 0) return opened;
  double *w = t1;
  ShiftInto(square, A, 1.0);
  if (!UnitNullVector(square, w)) {
    Say("Fold + flip: flip vector (?)");
    return 0;
  }
  WriteSpecialData({point + V, w});
  Say("Fold + Flip");
  return 0;
}

// --- starting and finishing -----------------------------------------------------------

namespace {

// The fold eigenvector of the start: from the special-point data when the
// curve starts from one, else the null vector of A - I at the start point.
bool StartFoldVector(double *v) {
  if (stagenData->startFromSp) {
    for (int i = 0; i < nphase; ++i) v[i] = stagenData->startSpData[1 + i];
    return Normalize(v);
  }
  if (StateJacobian(x0, A) != 0) return false;
  ShiftInto(square, A, -1.0);
  return UnitNullVector(square, v);
}

bool FreshStart(double **jac) {
  StartPointFrom(staData);
  double *v = t1;
  if (!StartFoldVector(v)) {
    staUtil->ErrorMessage("Unable to find a fold eigenvector");
    return false;
  }
  for (int i = 0; i < nphase; ++i) x0[V + i] = v[i];
  mlp_JacDefFold(x0, jac);
  if (!TangentSearch(jac, N, tangent)) {
    staUtil->ErrorMessage("Unable to find a tangent vector to the limit point curve");
    return false;
  }
  return true;
}

int StartFresh() {
  double **jac = F().MatNew(N - 1, N);
  bool started = FreshStart(jac);
  F().MatFree(jac);
  return ConcludeFreshStart(started, kHooks);
}

// A continued run: no restart data of its own; whatever came back is
// released.
int Resume() {
  DropRestartData();
  PublishResumedStart(staData);
  return 0;
}

}  // namespace

MORV_EXPORT int mlp_Starter(StagenData *record) {
  if (!record) {
    EndComputation(true, kHooks);
    return 0;
  }
  // The kernel rows of the defining system's Jacobian need second
  // derivatives whatever tests are on.
  if (!BeginStart(record)) return 1;
  V = MappedSize();
  N = 2 * nphase + 2 + nappend;
  PrepareStart(N, FreeOwnStorage, AllocateOwnStorage);
  previousKnown = false;
  return record->genRestartSize != 0 ? Resume() : StartFresh();
}
