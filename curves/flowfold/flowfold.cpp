// flowfold: fold curves of equilibria x' = f(x, alpha) in two free
// parameters, with their cusp, Bogdanov-Takens and zero-Hopf points.
//
// A point is the state followed by the 2 + nappend free parameters.  The
// defining system is f, the appended user functions and the scalar g of the
// bordered system
//
//     [ A   b ] [ v ]   [ 0 ]
//     [ c^T 0 ] [ g ] = [ 1 ],      A = f_x,
//
// which vanishes exactly where A is singular.  The bordering vectors c and
// b follow the approximate right and left null vectors from point to point.
#include <math.h>
#include <string.h>

#include <initializer_list>

#include "curvekit.h"

using namespace kit;

namespace {

// --- work storage -------------------------------------------------------------

int N;                          // unknowns of a point
double **A, **AT;               // state Jacobian and a scratch for its transpose
double **bordered;              // [[A, b], [c^T, 0]] of the last evaluation
double **factored;              // its copy for the factorisation
double **transposed;            // its transpose, factored
double **scratch;               // a further (n+1) x (n+1) for the processors
double **chain;                 // 2n x 2n for the Jordan chains and the Hopf pair
double *c, *b;                  // bordering vectors
double *solution;               // [v; g] of the last evaluation (n + 1)
double *v;                      // its normalised part: q
double *adjoint;                // solution of the transposed system (n + 1)
double **C0, **C1, **gRow;      // rows of f and user functions; JacRHS; the g row
double *rhs1;                   // (n + 1) right-hand sides of bordered solves
double *nvec;                   // 2n: null vectors
double *t1, *t2, *t3, *t4, *t5, *t6;  // vectors of n for the tests and processors
double *hopfRe, *hopfIm;        // eigenvalues for the Hopf test (not the decoded ones)
double *contracted;             // w^T (dA/dz) v over all n + npar variables
double tests[3];                // cusp, Bogdanov-Takens, Hopf
char text[120];

enum { kCusp = 0, kBogdanovTakens = 1, kHopf = 2 };

const StaFuncTable &S() { return *staFunc; }

void FreeOwnStorage() {
  for (double ***M : {&A, &AT, &bordered, &factored, &transposed, &scratch, &chain,
                      &C0, &C1, &gRow})
    *M = S().MatFree(*M);
  for (double **w : {&c, &b, &solution, &v, &adjoint, &rhs1, &nvec, &t1, &t2, &t3, &t4, &t5, &t6,
                     &hopfRe, &hopfIm, &contracted})
    *w = S().VecFree(*w);
}

void AllocateOwnStorage() {
  int n = nphase;
  A = S().MatNew(n, n);
  AT = S().MatNew(n, n);
  bordered = S().MatNew(n + 1, n + 1);
  factored = S().MatNew(n + 1, n + 1);
  transposed = S().MatNew(n + 1, n + 1);
  scratch = S().MatNew(n + 1, n + 1);
  chain = S().MatNew(2 * n, 2 * n);
  C0 = S().MatNew(n + nappend, N);
  C1 = S().MatNew(n, N);
  gRow = S().MatNew(1, N);
  c = S().VecNew(n);
  b = S().VecNew(n);
  solution = S().VecNew(n + 1);
  v = S().VecNew(n);
  adjoint = S().VecNew(n + 1);
  rhs1 = S().VecNew(n + 1);
  nvec = S().VecNew(2 * n);
  for (double **w : {&t1, &t2, &t3, &t4, &t5, &t6, &hopfRe, &hopfIm}) *w = S().VecNew(n);
  contracted = S().VecNew(n + npar);
  spBuffer = static_cast<double *>(gCore->MemAlloc(sizeof(double) * (3 * (size_t)n + 1)));
}

void LeaveRestart(double *out) {
  for (int i = 0; i < nphase; ++i) {
    out[i] = c[i];
    out[nphase + i] = b[i];
  }
}

void LeaveFinishData() {
  for (int i = 0; i < nphase; ++i) stagenData->spData[i] = c[i];
  stagenData->spDataSize = (uint32_t)(8 * nphase);
}

const FinishHooks kHooks = {LeaveRestart, LeaveFinishData, FreeOwnStorage};

// --- small linear algebra -------------------------------------------------------

double Norm(const double *x) { return sqrt(Dot(x, x)); }

void CopyStateBlock(double **from) {
  for (int i = 0; i < nphase; ++i)
    for (int j = 0; j < nphase; ++j) A[i][j] = from[i][j];
}

void FillTranspose() {
  for (int i = 0; i < nphase; ++i)
    for (int j = 0; j < nphase; ++j) AT[i][j] = A[j][i];
}

// Clears the bordered matrix and fills it from A, c and b.
void BuildBordered() {
  int n = nphase;
  S().MatZero(bordered);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) bordered[i][j] = A[i][j];
    bordered[i][n] = b[i];
    bordered[n][i] = c[i];
  }
}

// Solves M x = e_{n+1} for a factored (n+1) x (n+1) M into out.
void SolveLastUnit(double **factoredMatrix, double *out) {
  S().VecZero(out);
  out[nphase] = 1.0;
  S().LUSolve(factoredMatrix, out);
}

// The transposed bordered matrix, factored into `transposed`; nonzero when
// singular.
int FactorTransposed() {
  S().MatTranspose(bordered, transposed);
  return S().LUDecomp(transposed);
}

// Unit null vector of the n x n matrix M (overwritten) with its numerical
// rank; out must hold n values.
int NullOf(double **M, double *out) {
  return S().NullVector(M, staData->rankTol, out);
}

// Solves [[M, border], [row^T, 0]] [x; s] = [rhs; 0] with M n x n; false
// when singular.  x into out.
bool SolveBordered(double **M, const double *border, const double *row, const double *rhs,
                   double *out) {
  int n = nphase;
  S().MatZero(scratch);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) scratch[i][j] = M[i][j];
    scratch[i][n] = border[i];
    scratch[n][i] = row[i];
  }
  if (S().LUDecomp(scratch) != 0) return false;
  for (int i = 0; i < n; ++i) rhs1[i] = rhs[i];
  rhs1[n] = 0;
  S().LUSolve(scratch, rhs1);
  for (int i = 0; i < n; ++i) out[i] = rhs1[i];
  return AllFinite(out, n);
}

// Numerical rank of [[M, 0], [-I, M]] (2n x 2n).
int ChainRank(double **M) {
  int n = nphase;
  S().MatZero(chain);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      chain[i][j] = M[i][j];
      chain[n + i][n + j] = M[i][j];
    }
    chain[n + i][i] = -1.0;
  }
  return S().NullVector(chain, staData->rankTol, nvec);
}

// B(u, w) at the point: from the Hessian when there is one.
void SecondForm(const double *point, const double *u, const double *w, double *out) {
  if (stagenData->hessProc && FetchHessian(point)) {
    HessianForm(u, w, out);
  } else if (u == w) {
    DiffSecondSame(point, u, out);
  } else {
    DiffSecondMixed(point, u, w, out);
  }
}

const char *Say(const char *message) {
  gCore->StrCopy(text, message);
  return text;
}

}  // namespace

// --- the defining system -----------------------------------------------------------

MORV_EXPORT int lp1_DefBord(double *point, double *out) {
  if (JacRHS(point, C1) != 0) return 1;
  CopyStateBlock(C1);
  BuildBordered();
  S().MatCopy(bordered, factored);
  if (S().LUDecomp(factored) != 0) return 1;
  SolveLastUnit(factored, solution);
  for (int i = 0; i < nphase; ++i) v[i] = solution[i];
  S().VecNormalize(v);
  *out = solution[nphase];
  return 0;
}

MORV_EXPORT int lp1_DefFold(double *point, double *out) {
  KIT_EXPORT_NAME(DefRHS)(point, out);
  if (nappend > 0) KIT_EXPORT_NAME(DefUser)(point, out + nphase);
  return lp1_DefBord(point, out + nphase + nappend) != 0 ? 2 : 0;
}

MORV_EXPORT int lp1_JacDefFold(double *point, double **M) {
  int n = nphase;
  S().MatZero(M);
  S().MatZero(C0);
  JacRHS(point, C0);
  if (nappend > 0)
    S().NumJacobian(KIT_EXPORT_NAME(DefUser), nappend, point, staData->Increment, C0 + n);
  for (int i = 0; i < n + nappend; ++i)
    for (int j = 0; j < N; ++j) M[i][j] = C0[i][j];

  S().MatZero(gRow);
  if (stagenData->hessProc) {
    // A Hessian procedure that fails leaves nothing to read: the derivative
    // of g is missing, which is this Jacobian's failure (2).
    if (!FetchHessian(point)) return 2;
    FactorTransposed();
    SolveLastUnit(transposed, adjoint);
    // dg/dz = -w^T (dA/dz) v over the state and the free parameters, the
    // Hessian contracted once along its packed layout.
    HessianContract(adjoint, solution, contracted);
    for (int z = 0; z < N; ++z)
      gRow[0][z] = -contracted[z < n ? z : n + active[z - n]];
  } else {
    if (S().NumJacobian(lp1_DefBord, 1, point, staData->Increment, gRow) != 0) return 2;
    // The differences left the bordered system at a perturbed point; the
    // tests and the adapter read it at this one.
    double g;
    lp1_DefBord(point, &g);
  }
  for (int j = 0; j < N; ++j) M[n + nappend][j] = gRow[0][j];
  return 0;
}

// --- per accepted point ------------------------------------------------------------

MORV_EXPORT int lp1_ProcDefault(int16_t code, double *point) {
  if (code == -1) {
    stagenData->spDataSize = 0;
    return 0;
  }
  lp1_DefFold(point, C0[0]);  // refreshes the bordered system for the adapter and tests
  for (int i = 0; i < N; ++i) x1[i] = point[i];
  lastPointKnown = true;
  if (staData->computeEig) {
    if (JacRHS(point, C1) != 0) return 1;
    S().Eigenvalues(C1, Re, Im);
  }
  return 0;
}

MORV_EXPORT int lp1_Adapter(void) {
  for (int i = 0; i < nphase; ++i) c[i] = v[i];
  if (FactorTransposed() != 0) return 1;
  SolveLastUnit(transposed, adjoint);
  for (int i = 0; i < nphase; ++i) b[i] = adjoint[i];
  S().VecNormalize(b);
  return 0;
}

// --- test functions ----------------------------------------------------------------

MORV_EXPORT int lp1_TestCusp(double *point, void *, double *value) {
  if (FactorTransposed() != 0) return 1;
  SolveLastUnit(transposed, adjoint);
  double result;
  if (stagenData->hessProc) {
    // A failing Hessian procedure leaves no value: the test's failure (1).
    if (!FetchHessian(point)) return 1;
    HessianForm(v, v, t1);
    result = Dot(adjoint, t1);
  } else {
    DiffSecondSame(point, v, t1);
    result = Dot(adjoint, t1);
  }
  *value = result;
  tests[kCusp] = result;
  return 0;
}

MORV_EXPORT int lp1_TestBogdanovTakens(double *point, void *, double *value) {
  *value = 1.0;
  if (nphase < 2) {
    tests[kBogdanovTakens] = 1.0;
    return 0;
  }
  if (JacRHS(point, C1) != 0) {
    tests[kBogdanovTakens] = 1.0;
    return 1;
  }
  CopyStateBlock(C1);
  FillTranspose();
  if (NullOf(AT, t1) != nphase - 1) {
    *value = 0;
    tests[kBogdanovTakens] = 0;
    return 1;
  }
  Normalize(t1);
  // NullVector's sign is arbitrary: orient p with the left bordering vector,
  // which follows the left null vector continuously along the curve.
  if (Dot(t1, b) < 0)
    for (int i = 0; i < nphase; ++i) t1[i] = -t1[i];
  *value = Dot(v, t1);
  tests[kBogdanovTakens] = *value;
  return 0;
}

namespace {

// Bound (as a power of 2) of the product of the pair sums other than the
// smallest, in the Hopf test value.
constexpr int kOtherSumsBound = 400;

// The product of all pair sums lambda_i + lambda_j (i < j) of the n
// eigenvalues re + i im: the determinant of the bialternate product
// 2A (.) I, so it changes sign where a pair with zero sum crosses, from the
// eigenvalues in O(n^2) instead of a determinant of order n(n-1)/2.  Over
// n(n-1)/2 factors the plain product over- or underflows for large n (a
// false zero), so the value is formed from its sign (the phase of the
// complex product, +-1 since the eigenvalues come in conjugate pairs), the
// smallest |pair sum| and the product of the other |pair sums|, the last
// held within 2^-400 .. 2^400 in its logarithm.  Where nothing is held back
// the value is the product itself; everywhere it is continuous, has the
// product's sign and zeros, and near a zero it is linear in the vanishing
// sum, which the zero search relies on.
double PairSumProduct(int n, const double *re, const double *im) {
  double phaseRe = 1, phaseIm = 0;  // product of s / |s|
  double mantissa = 1;              // product of |s| = mantissa 2^exponent
  long exponent = 0;
  double smallest = INFINITY;
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) {
      double sr = re[i] + re[j], si = im[i] + im[j];
      double size = hypot(sr, si);
      if (size == 0) return 0;
      if (!isfinite(size)) return NAN;
      double ur = sr / size, ui = si / size;
      double pr = phaseRe * ur - phaseIm * ui;
      phaseIm = phaseRe * ui + phaseIm * ur;
      phaseRe = pr;
      int e = 0;
      mantissa = frexp(mantissa * size, &e);
      exponent += e;
      if (size < smallest) smallest = size;
    }
  if (!(smallest < INFINITY)) return 1.0;  // no pair
  int e = 0;
  double others = frexp(mantissa / smallest, &e);  // product of the other sums
  long othersExponent = exponent + e;
  double log2Others = log2(others) + (double)othersExponent;
  double rest;
  if (log2Others >= -kOtherSumsBound && log2Others <= kOtherSumsBound)
    rest = ldexp(others, (int)othersExponent);
  else
    rest = exp2(log2Others < 0 ? -kOtherSumsBound : kOtherSumsBound);
  double size = smallest * rest;
  if (!isfinite(size)) size = ldexp(1.0, 1000);
  return phaseRe < 0 ? -size : size;
}

}  // namespace

MORV_EXPORT int lp1_TestHopf(double *point, void *, double *value) {
  *value = 1.0;
  if (nphase < 2) {
    tests[kHopf] = 1.0;
    return 0;
  }
  if (JacRHS(point, C1) != 0) return 1;
  // Eigenvalues that the host could not compute leave no value: the test's
  // failure (1), as for the Jacobian.
  if (S().Eigenvalues(C1, hopfRe, hopfIm) != 0) return 1;
  double product = PairSumProduct(nphase, hopfRe, hopfIm);
  if (!isfinite(product)) return 1;
  *value = product;
  tests[kHopf] = product;
  return 0;
}

// --- special points ------------------------------------------------------------------

MORV_EXPORT int lp1_ProcCusp(int16_t flag, double *point, void *, const char **message) {
  stagenData->spDataSize = 0;
  *message = text;
  if (flag) {
    Say("Cusp (?)");
    return 0;
  }
  int n = nphase;
  double *q = v, *p = t1, *r = t2, *h = t3, *e = t4;
  for (int i = 0; i < n; ++i) stagenData->spData[i] = q[i];
  stagenData->spDataSize = (uint32_t)(8 * n);

  JacRHS(point, C1);
  CopyStateBlock(C1);
  FillTranspose();
  if (NullOf(AT, p) != n - 1) {
    Say("Cusp: adjoint null-vector (?)");
    return 0;
  }
  S().VecScaleToDot(p, q);
  SecondForm(point, q, q, r);
  double pBqq = Dot(p, r);
  for (int i = 0; i < n; ++i) r[i] -= pBqq * q[i];
  // A h + mu q = r, <p, h> = 0.
  if (!AllFinite(p, n) || !SolveBordered(A, q, p, r, h)) {
    Say("Cusp (?)");
    return 0;
  }
  SecondForm(point, q, h, e);
  double c3;
  if (stagenData->d3Proc && FetchThird(point))
    c3 = ThirdFormProjected(p, q);
  else
    c3 = DiffThirdProjected(point, q, p);
  double coefficient = (c3 - 3 * Dot(p, e)) / 6;
  if (!isfinite(coefficient)) {
    Say("Cusp (?)");
    return 0;
  }
  gCore->StrPrintf(text, "Cusp: c=%g", coefficient);
  return 0;
}

MORV_EXPORT int lp1_ProcBogdanovTakens(int16_t flag, double *point, void *,
                                       const char **message) {
  stagenData->spDataSize = 0;
  *message = text;
  if (flag) {
    Say("Bogdanov-Takens (?)");
    return 0;
  }
  int n = nphase;
  double *q0 = t1, *q1 = t2, *p1 = t3, *p0 = t4, *Bq0q0 = t5, *Bq0q1 = t6;
  if (JacRHS(point, C1) != 0) {
    Say("Bogdanov-Takens (?)");
    return 1;
  }
  CopyStateBlock(C1);

  // Jordan chain A q0 = 0, A q1 = q0 with |q0| = 1, q0 oriented with q and
  // q1 orthogonal to q0.  The chain is built from the null vectors of A and
  // A^T and a bordered solve: the null space of [[A, 0], [-I, A]] always
  // holds the useless (0, q0), so its null vector decides only the rank.
  if (ChainRank(A) != 2 * n - 2) {
    Say("Bogdanov-Takens: eigenvectors(?)");
    return 0;
  }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) AT[i][j] = A[i][j];  // scratch: NullVector overwrites it
  bool right = NullOf(AT, q0) >= 0 && Normalize(q0);
  if (right && Dot(q0, v) < 0)
    for (int i = 0; i < n; ++i) q0[i] = -q0[i];
  FillTranspose();
  bool left = NullOf(AT, p1) >= 0 && Normalize(p1);
  FillTranspose();
  // A q1 + s p1 = q0, <q0, q1> = 0.
  if (!right || !left || !SolveBordered(A, p1, q0, q0, q1)) {
    Say("Bogdanov-Takens: eigenvectors(?)");
    return 0;
  }
  double shift = Dot(q0, q1);
  for (int i = 0; i < n; ++i) q1[i] -= shift * q0[i];
  for (int i = 0; i < n; ++i) {
    stagenData->spData[i] = q0[i];
    stagenData->spData[n + i] = q1[i];
  }
  stagenData->spData[2 * n] = 0.0;
  stagenData->spDataSize = (uint32_t)(16 * n + 8);

  // Adjoint chain A^T p1 = 0, A^T p0 = p1, biorthogonal to q0, q1.
  bool adjointOk = ChainRank(AT) == 2 * n - 2;
  FillTranspose();
  // A^T p0 + s q0 = p1, <p1, p0> = 0.
  if (adjointOk) adjointOk = SolveBordered(AT, q0, p1, p1, p0);
  double beta = adjointOk ? Dot(q0, p0) : 0;
  if (!adjointOk || !(fabs(beta) > 0) || !isfinite(1 / beta)) {
    Say("Bogdanov-Takens: adjoint eigenvectors (?)");
    return 0;
  }
  for (int i = 0; i < n; ++i) p1[i] /= beta;
  double p0q1 = Dot(p0, q1);
  for (int i = 0; i < n; ++i) p0[i] = (p0[i] - p0q1 * p1[i]) / beta;

  SecondForm(point, q0, q0, Bq0q0);
  SecondForm(point, q0, q1, Bq0q1);
  double A0 = Dot(p1, Bq0q0);
  double B0 = Dot(p0, Bq0q0) + Dot(p1, Bq0q1);
  if (!isfinite(A0) || !isfinite(B0)) {
    Say("Bogdanov-Takens (?)");
    return 0;
  }
  double a = A0 >= 0 ? A0 / 2 : -A0 / 2;
  double bcoef = A0 >= 0 ? B0 : -B0;
  gCore->StrPrintf(text, "Bogdanov-Takens: a=%g, b=%g", a, bcoef);
  return 0;
}

namespace {

// h, l := cos(theta) h - sin(theta) l, sin(theta) h + cos(theta) l with
// tan(2 theta) = 2K / (M - L): the two parts become orthogonal.  Of the
// angles that do this, 2 theta is taken in the quadrant where cos(2 theta)
// has the sign of K and sin(2 theta) the sign of M - L: from
// atan(|2K / (M - L)|), replaced by pi minus itself when K < 0 and negated
// when M - L < 0 (pi/2 when M = L).  This is not atan2(2K, M - L), which
// differs by pi whenever K (M - L) < 0 and so gives h + i l times +-i.
double DoubleRotationAngle(double K, double ML) {
  double twice = ML == 0 ? M_PI / 2 : atan(fabs(2 * K / ML));
  if (K < 0) twice = M_PI - twice;
  if (ML < 0) twice = -twice;
  return twice;
}

void OrthogonalizePair(double *h, double *l) {
  double L = Dot(h, h), M = Dot(l, l), K = Dot(h, l);
  if (K == 0) return;
  double theta = 0.5 * DoubleRotationAngle(K, M - L);
  double cs = cos(theta), sn = sin(theta);
  for (int i = 0; i < nphase; ++i) {
    double hi = h[i], li = l[i];
    h[i] = cs * hi - sn * li;
    l[i] = sn * hi + cs * li;
  }
}

// Null vector of A + shift I (copied into AT as scratch) and its rank.
int ShiftedNull(double shift, double *out) {
  for (int i = 0; i < nphase; ++i)
    for (int j = 0; j < nphase; ++j) AT[i][j] = A[i][j] + (i == j ? shift : 0.0);
  return NullOf(AT, out);
}

double MaxAbsEntry() {
  double m = 0;
  for (int i = 0; i < nphase; ++i)
    for (int j = 0; j < nphase; ++j) m = fmax(m, fabs(A[i][j]));
  return m;
}

}  // namespace

MORV_EXPORT int lp1_ProcZeroHopf(int16_t flag, double *point, void *, const char **message) {
  stagenData->spDataSize = 0;
  *message = text;
  if (flag) {
    Say("Zero-Hopf (?)");
    return 0;
  }
  int n = nphase;
  if (n < 2) {  // no pair of eigenvalues
    Say("Zero-Hopf (?)");
    return 0;
  }
  double *sp = stagenData->spData;
  for (int i = 0; i < n; ++i) sp[i] = v[i];
  JacRHS(point, C1);
  CopyStateBlock(C1);
  S().Eigenvalues(C1, Re, Im);

  int pi = 0, pj = 1;
  ChooseEigenvaluePair(n, Re, Im, &pi, &pj);
  double omega = fabs(Im[pi]);
  // Both eigenvalues of the pair at zero: a Bogdanov-Takens point, where the
  // test vanishes too, has no zero-Hopf data.  Both marks of it are taken at
  // the rank tolerance, as the Bogdanov-Takens processor takes its own: a
  // Jordan chain of A (the chain matrix loses a second rank), or a pair no
  // larger than sqrt(rankTol) |A|, the size into which a perturbation of
  // rankTol |A| splits a double zero (and below which the chain matrix,
  // whose small singular values go like the square of the pair, has lost
  // its rank too).
  double pairSize = hypot(Re[pi], Im[pi]) + hypot(Re[pj], Im[pj]);
  double zeroPair = sqrt(fmax(staData->rankTol, 0.0)) * MaxAbsEntry();
  if (!(pairSize > zeroPair) || ChainRank(A) <= 2 * n - 2) {
    Say("Zero-Hopf (?)");
    return 0;
  }
  double *h = t1, *l = t2;
  if (fabs(Im[pj]) + omega != 0) {
    double mu = Re[pi];
    S().MatZero(chain);
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        chain[i][j] = A[i][j];
        chain[n + i][n + j] = A[i][j];
      }
      chain[i][i] -= mu;
      chain[n + i][n + i] -= mu;
      chain[i][n + i] = omega;
      chain[n + i][i] = -omega;
    }
    if (S().NullVector(chain, staData->rankTol, nvec) != 2 * n - 2) {
      Say("Zero-Hopf (?)");
      return 0;
    }
    for (int i = 0; i < n; ++i) {
      h[i] = nvec[i];
      l[i] = nvec[n + i];
    }
    OrthogonalizePair(h, l);
    double norm = Norm(h);
    if (!(norm > 0) || !isfinite(norm)) {
      Say("Zero-Hopf (?)");
      return 0;
    }
    for (int i = 0; i < n; ++i) {
      sp[n + i] = h[i] / norm;
      sp[2 * n + i] = l[i] / norm;
    }
    sp[3 * n] = omega * omega;
    stagenData->spDataSize = (uint32_t)(24 * n + 8);
    gCore->StrPrintf(text, "Zero-Hopf: omega=%g", omega);
    return 0;
  }

  double lambda = fabs(Re[pi]);
  bool ok = ShiftedNull(-lambda, h) == n - 1 && Normalize(h);
  ok = ok && ShiftedNull(lambda, l) == n - 1 && Normalize(l);
  if (!ok) {
    Say("Zero eigenvalue + Neutral saddle (?)");
    return 0;
  }
  // Orient l with h so that their sum cannot cancel.
  if (Dot(h, l) < 0)
    for (int i = 0; i < n; ++i) l[i] = -l[i];
  for (int i = 0; i < n; ++i) h[i] += l[i];
  Normalize(h);
  double hl = Dot(h, l);
  if (hl != 0)
    for (int i = 0; i < n; ++i) l[i] = h[i] - l[i] / hl;
  for (int i = 0; i < n; ++i) {
    sp[n + i] = h[i];
    sp[2 * n + i] = l[i];
  }
  sp[3 * n] = -lambda * lambda;
  stagenData->spDataSize = (uint32_t)(24 * n + 8);
  gCore->StrPrintf(text, "Zero eigenvalue + Neutral saddle: lambda=%g", lambda);
  return 0;
}

// --- starting and finishing -----------------------------------------------------------

namespace {

// Initial bordering vectors by Gaussian elimination with complete pivoting
// on A: the row and column left for last give b and c.  False after the
// rank-defect message.
bool PivotBorders(int *lastRow, int *lastCol) {
  int n = nphase;
  double **M = bordered;
  S().MatZero(M);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) M[i][j] = A[i][j];
    M[i][n] = i;  // row numbers
    M[n][i] = i;  // column numbers
  }
  for (int s = 0; s + 1 < n; ++s) {
    int pr = s, pc = s;
    double largest = -1;
    for (int r = s; r < n; ++r)
      for (int k = s; k < n; ++k)
        if (fabs(M[r][k]) > largest) {
          largest = fabs(M[r][k]);
          pr = r;
          pc = k;
        }
    for (int r = 0; r <= n; ++r) {
      double t = M[r][s];
      M[r][s] = M[r][pc];
      M[r][pc] = t;
    }
    double *t = M[s];
    for (int k = 0; k <= n; ++k) {
      double swap = t[k];
      t[k] = M[pr][k];
      M[pr][k] = swap;
    }
    double pivot = M[s][s];
    if (pivot == 0) {
      staUtil->ErrorMessage("Matrix has rank defect at least two");
      return false;
    }
    for (int r = s + 1; r < n; ++r) {
      double factor = M[r][s] / pivot;
      for (int k = s + 1; k < n; ++k) M[r][k] -= factor * M[s][k];
    }
  }
  *lastCol = (int)M[n][n - 1];
  *lastRow = (int)M[n - 1][n];
  return true;
}

// Steps of a fresh start after the work storage exists; false on failure
// (the message, if any, shown).
bool FreshStart(double *defOut, double **jac) {
  int n = nphase;
  StartPointFrom(staData);
  JacRHS(x0, C1);
  CopyStateBlock(C1);

  int lastRow = 0, lastCol = 0;
  if (!PivotBorders(&lastRow, &lastCol)) return false;
  S().VecZero(c);
  S().VecZero(b);
  if (stagenData->startFromSp) {
    for (int i = 0; i < n; ++i) c[i] = stagenData->startSpData[i];
    S().VecNormalize(c);
  } else {
    c[lastCol] = 1.0;
  }
  b[lastRow] = 1.0;

  BuildBordered();
  S().MatCopy(bordered, factored);
  if (S().LUDecomp(factored) != 0) return false;
  SolveLastUnit(factored, solution);
  for (int i = 0; i < n; ++i) c[i] = solution[i];
  S().VecNormalize(c);

  if (FactorTransposed() != 0) return false;  // still built with the previous c
  SolveLastUnit(transposed, adjoint);
  for (int i = 0; i < n; ++i) b[i] = adjoint[i];
  S().VecNormalize(b);

  lp1_DefFold(x0, defOut);
  lp1_JacDefFold(x0, jac);
  if (!TangentSearch(jac, N, tangent)) {
    staUtil->ErrorMessage("Unable to find a tangent vector to the Fold curve");
    return false;
  }
  return true;
}

}  // namespace

namespace {

// A continued run: the bordering vectors from the restart data.
int Resume() {
  if (!TakeRestartVectors(c, b)) {
    Finish(false, kHooks);
    return 1;
  }
  PublishResumedStart(staData);
  return 0;
}

int StartFresh() {
  double *defOut = S().VecNew(N);
  double **jac = S().MatNew(N - 1, N);
  bool started = FreshStart(defOut, jac);
  S().VecFree(defOut);
  S().MatFree(jac);
  if (!started) {
    Finish(false, kHooks);
    return 1;
  }
  PublishFreshStart(staData);
  return 0;
}

}  // namespace

MORV_EXPORT int lp1_Starter(StagenData *record) {
  if (!record) {
    Finish(true, kHooks);
    return 0;
  }
  if (!BeginStart(record, 2)) return 1;
  DerivativeNeeds needs = {true, staData->testFlags[kCusp] != 0};
  if (!CheckDerivatives(needs)) return 1;

  int n = nphase;
  N = n + 2 + nappend;
  if (EnsureStorage(N, FreeOwnStorage, staData->p)) {
    AllocateOwnStorage();
    if (n == 1) staData->testFlags[kBogdanovTakens] = 0;
    if (n <= 2) staData->testFlags[kHopf] = 0;
  }
  testValues = tests;
  AttachSpData();
  SetIncrements(staData->Increment);
  CopyFlags(staData);
  return record->genRestartSize != 0 ? Resume() : StartFresh();
}
