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
// mlp_TestFoldFlip and their processors; the map-iterate layer adds
// mlp_DefRHS, mlp_DefUser, mlp_Decoder, mlp_ProcDefault, fp_SortMult and
// _MorvInit.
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
double **chain;                 // 2n x 2n Jordan chains
double **bordered;              // (n+1) x (n+1)
double *rhs;                    // n + 1
double *nvec;                   // 2n
double *previousP;              // the 1:1 test's adjoint vector at its last call
bool previousKnown;
double *t1, *t2, *t3, *t4, *t5, *t6, *t7;  // n

enum { kCusp = 0, kRes11 = 1, kPair = 2, kFlip = 3 };

const StaFuncTable &F() { return *staFunc; }

void FreeOwnStorage() {
  for (double ***M : {&A, &rows, &square, &chain, &bordered}) *M = F().MatFree(*M);
  for (double **w : {&rhs, &nvec, &previousP, &t1, &t2, &t3, &t4, &t5, &t6, &t7}) *w = F().VecFree(*w);
}

void AllocateOwnStorage() {
  int n = nphase;
  A = F().MatNew(n, n);
  rows = F().MatNew(n, N);
  square = F().MatNew(n, n);
  chain = F().MatNew(2 * n, 2 * n);
  bordered = F().MatNew(n + 1, n + 1);
  rhs = F().VecNew(n + 1);
  nvec = F().VecNew(2 * n);
  for (double **w : {&previousP, &t1, &t2, &t3, &t4, &t5, &t6, &t7}) *w = F().VecNew(n);
}

// A + shift I into square (transposed when asked).
void Shifted(double shift, bool transpose = false) {
  for (int i = 0; i < nphase; ++i)
    for (int j = 0; j < nphase; ++j)
      square[i][j] = (transpose ? A[j][i] : A[i][j]) + (i == j ? shift : 0.0);
}

// The fold eigenvector of the point into out (a work vector of n).
void FoldVector(const double *point, double *out) {
  for (int i = 0; i < nphase; ++i) out[i] = point[V + i];
}

// Numerical rank of [[M, 0], [-I, M]] with M = A - I or its transpose.
int ChainRank(bool transpose) {
  int n = nphase;
  F().MatZero(chain);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      double m = (transpose ? A[j][i] : A[i][j]) - (i == j ? 1.0 : 0.0);
      chain[i][j] = m;
      chain[n + i][n + j] = m;
    }
    chain[n + i][i] = -1.0;
  }
  return F().NullVector(chain, staData->rankTol, nvec);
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
  Shifted(-1.0, true);
  return NullOf(square, p) == nphase - 1 && ScaleToDotOne(p, q);
}

void Finish(bool finishing) {
  StagenData *record = stagenData;
  if (record) {
    record->spDataSize = 0;
    record->staRestartSize = 0;  // this module leaves no restart data
    if (finishing && P && record->finishMode == FINISH_REPORT_AND_RESTART && lastPointKnown) {
      int n = nphase;
      record->spData[0] = k;
      for (int i = 0; i < n; ++i) record->spData[1 + i] = lastPoint[V + i];
      record->spDataSize = (uint32_t)(8 * n + 8);
      record->reportProc(record->lastPointCode, lastPoint, "Last point");
      record->spDataSize = 0;
    }
  }
  ReleaseAll(FreeOwnStorage);
  stagenData = nullptr;
}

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
  double result = Dot(p, Bqq);
  if (!isfinite(result)) return 1;
  *value = result;
  testValues[kCusp] = result;
  return 0;
}

MORV_EXPORT int mlp_TestRes11(double *point, void *, double *value) {
  int n = nphase;
  *value = 1.0;
  testValues[kRes11] = 1.0;
  if (n < 2) return 0;
  if (StateJacobian(point, A) != 0) return 1;
  double *q = t1, *p = t2;
  FoldVector(point, q);
  Shifted(-1.0, true);
  if (NullOf(square, p) != n - 1 || !Normalize(p)) {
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
  *value = 1.0;
  testValues[kFlip] = 1.0;
  if (nphase < 2) return 0;
  if (StateJacobian(point, A) != 0) return 1;
  Shifted(1.0);
  double det = 0.0;
  if (F().LUDecomp(square) == 0) F().LUDet(square, &det, nullptr);
  *value = det;
  testValues[kFlip] = det;
  return 0;
}

// --- special points ------------------------------------------------------------------

MORV_EXPORT int mlp_ProcCusp(int16_t flag, double *point, void *, const char **text) {
  int n = nphase;
  stagenData->spDataSize = 0;
  if (flag) {
    *text = Say("Cusp (?)");
    return 0;
  }
  double *q = t1, *p = t2, *a = t3, *h = t4, *b = t5;
  FoldVector(point, q);
  double *sp = stagenData->spData;
  sp[0] = k;
  for (int i = 0; i < n; ++i) sp[1 + i] = q[i];
  stagenData->spDataSize = (uint32_t)(8 * n + 8);
  if (StateJacobian(point, A) != 0) return 1;  // the data stays; no text
  *text = textBuffer;
  Shifted(-1.0, true);
  if (NullOf(square, p) != n - 1) {
    Say("Cusp: adjoint null-vector (?)");
    return 0;
  }
  if (!ScaleToDotOne(p, q)) {
    Say("Cusp (?)");
    return 0;
  }
  double c3 = 0;
  bool ok = SecondForm(point, q, q, a);
  if (ok) {
    double pa = Dot(p, a);
    for (int i = 0; i < n; ++i) a[i] -= pa * q[i];
    // (A - I) h + s q = a, <p, h> = 0.
    ok = SolveBordered(false, q, p, a, h) && SecondForm(point, q, h, b) &&
         ThirdProjected(point, q, p, &c3);
  }
  double c = ok ? (c3 - 3 * Dot(p, b)) / 6 : NAN;
  if (!isfinite(c)) {
    Say("Cusp (?)");
    return 0;
  }
  gCore->StrPrintf(textBuffer, "Cusp: c=%g", c);
  return 0;
}

MORV_EXPORT int mlp_ProcRes11(int16_t flag, double *point, void *, const char **text) {
  int n = nphase;
  stagenData->spDataSize = 0;
  if (flag || n < 2) {
    *text = Say("1:1 Resonance (?)");
    return 0;
  }
  if (StateJacobian(point, A) != 0) return 1;  // no text
  *text = textBuffer;
  double *v = t1, *q0 = t2, *q1 = t3, *w0 = t4, *w1 = t5, *B00 = t6, *B01 = t7;
  FoldVector(point, v);
  // Jordan chain (A - I) q0 = 0, (A - I) q1 = q0, q1 _|_ q0.  The null
  // space of [[M, 0], [-I, M]] always holds the useless (0, q0): its rank
  // decides, the chain comes from null vectors and bordered solves.
  bool ok = ChainRank(false) == 2 * n - 2;
  if (ok) {
    Shifted(-1.0);
    ok = NullOf(square, q0) == n - 1 && Normalize(q0);
  }
  if (ok) {
    Shifted(-1.0, true);
    ok = NullOf(square, w0) == n - 1 && Normalize(w0);
  }
  if (ok) {
    double s = Dot(q0, v);
    for (int i = 0; i < n; ++i) q0[i] *= s;
    ok = Dot(q0, q0) > 0 && SolveBordered(false, w0, q0, q0, q1);
  }
  if (!ok) {
    Say("1:1 Resonance: eigenvectors (?)");
    return 0;
  }
  double shift = Dot(q0, q1) / Dot(q0, q0);
  for (int i = 0; i < n; ++i) q1[i] -= shift * q0[i];
  // Adjoint chain (A - I)^T w0 = 0, (A - I)^T w1 = w0, biorthogonal.
  bool adjoint = ChainRank(true) == 2 * n - 2 && SolveBordered(true, q0, w0, w0, w1);
  double d = adjoint ? Dot(q0, w1) : 0;
  if (!(d != 0) || !isfinite(d)) {
    Say("1:1 Resonance: adjoint eigenvectors (?)");
    return 0;
  }
  double *p1 = w0, *p0 = w1;
  for (int i = 0; i < n; ++i) p1[i] /= d;
  double w1q1 = Dot(p0, q1);
  for (int i = 0; i < n; ++i) p0[i] = (p0[i] - w1q1 * p1[i]) / d;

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
  double *sp = stagenData->spData;
  sp[0] = k;
  for (int i = 0; i < n; ++i) {
    sp[1 + i] = q0[i];
    sp[1 + n + i] = q1[i];
  }
  sp[1 + 2 * n] = 1.0;
  stagenData->spDataSize = (uint32_t)(16 * n + 16);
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
  int n = nphase;
  stagenData->spDataSize = 0;
  if (flag || n < 2) {
    *text = Say("Fold-Flip (?)");
    return 0;
  }
  if (StateJacobian(point, A) != 0) return 1;  // no text
  *text = textBuffer;
  double *w = t1;
  Shifted(1.0);
  if (NullOf(square, w) != n - 1 || !Normalize(w)) {
    Say("Fold + flip: flip vector (?)");
    return 0;
  }
  double *sp = stagenData->spData;
  sp[0] = k;
  for (int i = 0; i < n; ++i) {
    sp[1 + i] = point[V + i];
    sp[1 + n + i] = w[i];
  }
  stagenData->spDataSize = (uint32_t)(16 * n + 8);
  Say("Fold + Flip");
  return 0;
}

// --- starting and finishing -----------------------------------------------------------

namespace {

bool FreshStart(double **jac) {
  int n = nphase;
  for (int i = 0; i < n; ++i) initPoint[i] = staData->x[i];
  for (int j = 0; j < 2 + nappend; ++j) initPoint[n + j] = staData->p[active[j]];
  double *v = t1;
  bool found;
  if (stagenData->startFromSp) {
    for (int i = 0; i < n; ++i) v[i] = stagenData->startSpData[1 + i];
    found = Normalize(v);
  } else {
    found = StateJacobian(initPoint, A) == 0;
    if (found) {
      Shifted(-1.0);
      found = NullOf(square, v) == n - 1 && Normalize(v);
    }
  }
  if (!found) {
    staUtil->ErrorMessage("Unable to find a fold eigenvector");
    return false;
  }
  for (int i = 0; i < n; ++i) initPoint[V + i] = v[i];
  mlp_JacDefFold(initPoint, jac);
  if (!TangentSearch(jac, N, tangent)) {
    staUtil->ErrorMessage("Unable to find a tangent vector to the limit point curve");
    return false;
  }
  return true;
}

}  // namespace

MORV_EXPORT int mlp_Starter(StagenData *record) {
  if (!record) {
    Finish(true);
    return 0;
  }
  if (!BeginStart(record)) return 1;
  if (record->startFromSp && !TakeSuperpositionFrom(record->startSpData)) return 1;
  if (!SelectFree()) return 1;
  // The kernel rows of the defining system's Jacobian need second
  // derivatives whatever tests are on.
  if (!CheckDerivatives(true)) return 1;

  int n = nphase;
  V = MappedSize();
  N = 2 * n + 2 + nappend;
  if (EnsureStorage(N, FreeOwnStorage)) AllocateOwnStorage();
  SetIncrements();
  CopyFlags();
  previousKnown = false;
  if (record->startFromSp) {
    staData->Superposition = (int32_t)record->startSpData[0];
    k = staData->Superposition;
  }

  if (record->genRestartSize != 0) {
    // No restart data of its own; whatever came back is released.
    record->staRestart = static_cast<double *>(gCore->MemFree(record->staRestart));
    record->staRestartSize = 0;
    lastPointKnown = false;
    PublishStart();
    return 0;
  }

  double **jac = F().MatNew(N - 1, N);
  bool started = FreshStart(jac);
  F().MatFree(jac);
  if (!started) {
    Finish(false);
    return 1;
  }
  F().VecCopy(initPoint, lastPoint);
  lastPointKnown = true;
  PublishStart();
  return 0;
}
