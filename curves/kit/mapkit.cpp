// The map-iterate layer of the curve-module kit, compiled into each map curve
// module with its prefix, beside the kit's core.
#include "mapkit.h"

#include "derivarrays.h"

#include <math.h>
#include <stddef.h>
#include <string.h>

#include <initializer_list>

namespace mapkit {

MapStaData *staData;
int32_t k;
double testValues[4];
char textBuffer[120];

namespace {

// --- storage ---------------------------------------------------------------------

// Chain rule: the running state, the Jacobian of the iterate and its next
// value, a copy of the map's Jacobian at the running state (n x (n+npar)
// each, row-major); the derivative of the iterate's Jacobian along a state
// direction, its next value, that of the map's Jacobian (n x (n+npar)) and
// of the running state (n).
double *chainY, *G, *Gnext, *Amap;
double *Dalong, *Dnext, *dA, *dy;
// Third derivatives along a direction: the iterate's first, second and third
// derivatives along it and scratch.
double *d1, *d2, *d3, *e1, *e2, *e3;
double **jacWork;  // n x MappedSize()
double **stateA;   // n x n
double **shifted;  // n x n
// Multipliers: moduli and arguments, the records sorted with fp_SortMult
// (later refilled for the Decoder), the norm vector.
double *moduli, *arguments, *multBlock, *normVector;
// The pair test's bialternate product (made at its first use); a 2n x 2n
// scratch with a null vector of 2n for the Neimark-Sacker eigenvectors and
// the Jordan chains; the processor's vectors of n.
double **bialternate, **chain, *chainNull;
double *pairU, *pairV, *pairQ1, *pairQ2;

size_t Width() { return (size_t)(nphase + npar); }

inline size_t Pair(int a, int b) {  // packed index of an unordered pair
  return a <= b ? (size_t)a + (size_t)b * (b + 1) / 2 : (size_t)b + (size_t)a * (a + 1) / 2;
}

double *AllocDoubles(size_t count) { return static_cast<double *>(Alloc(sizeof(double) * count)); }

// Special-point data can name at most this many map applications per point.
constexpr double kMaxSuperposition = 1e6;

}  // namespace

// --- the iterate and its derivatives ---------------------------------------------

namespace {

// Runs the chain of Jacobians from the point's state: G = d f^k / d(x, p).
// False when the Jacobian procedure fails.
bool ChainJacobian(const double *point) {
  size_t width = Width();
  int n = nphase;
  CopyToX(point);
  CopyToP(point);
  double *J = stagenData->jacProc(X, P, &zero);
  if (!J) return false;
  memcpy(G, J, sizeof(double) * n * width);
  for (int i = 0; i < n; ++i) chainY[i] = X[i];
  for (int32_t j = 1; j < k; ++j) {
    for (int i = 0; i < n; ++i) X[i] = chainY[i];
    stagenData->rhsProc(X, P, &zero, chainY);
    for (int i = 0; i < n; ++i) X[i] = chainY[i];
    double *A = stagenData->jacProc(X, P, &zero);
    if (!A) return false;
    for (int i = 0; i < n; ++i)
      for (size_t c = 0; c < width; ++c) {
        double sum = c >= (size_t)n ? A[i * width + c] : 0.0;
        for (int m = 0; m < n; ++m) sum += A[i * width + m] * G[m * width + c];
        Gnext[i * width + c] = sum;
      }
    double *t = G;
    G = Gnext;
    Gnext = t;
  }
  return true;
}

// The steps of JacobianAlong.  With G_j = D f^j over (x, p), y_j = f^j(x)
// and dy_j = G_j u (state columns), one application of f with A = Df(y_j),
// F = D^2 f(y_j) gives
//   dA(i, c) = sum_m F(i; m, c) dy_m,
//   dG_{j+1}(i, c) = dA(i, c) [c a parameter] + sum_m dA(i, m) G_j(m, c) + sum_m A(i, m) dG_j(m, c),
//   G_{j+1}(i, c) = A(i, c) [c a parameter] + sum_m A(i, m) G_j(m, c),
// starting from G_0 = [I | 0], dG_0 = 0, dy_0 = u.

void StartChainAlong(const double *point, const double *u) {
  CopyToX(point);
  CopyToP(point);
  for (int i = 0; i < nphase; ++i) {
    chainY[i] = X[i];
    dy[i] = u[i];
  }
}

// y_{j+1} = f(y_j) becomes the running state X; dy = G u.
void StepStateAlong(const double *u) {
  int n = nphase;
  size_t width = Width();
  for (int i = 0; i < n; ++i) X[i] = chainY[i];
  stagenData->rhsProc(X, P, &zero, chainY);
  for (int i = 0; i < n; ++i) {
    X[i] = chainY[i];
    double sum = 0;
    for (int m = 0; m < n; ++m) sum += G[i * width + m] * u[m];
    dy[i] = sum;
  }
}

// A (into Amap) and dA at the running state; false when a procedure fails.
bool MapDerivativesAlong() {
  int n = nphase;
  size_t width = Width();
  // The map's Jacobian only carries the chain on to the next application:
  // with k = 1 the second derivatives are the answer, and the record may
  // have no Jacobian procedure.
  if (k > 1) {
    double *J = stagenData->jacProc(X, P, &zero);
    if (!J) return false;
    memcpy(Amap, J, sizeof(double) * n * width);
  }
  double *F = stagenData->hessProc(X, P, &zero);
  if (!F) return false;
  for (int i = 0; i < n; ++i) {
    const double *Fi = F + i * Der2num;
    for (size_t c = 0; c < width; ++c) {
      double sum = 0;
      for (int m = 0; m < n; ++m)
        if (dy[m] != 0) sum += Fi[Pair(m, (int)c)] * dy[m];
      dA[i * width + c] = sum;
    }
  }
  return true;
}

// dG_1 = dA and G_1 = A.
void FirstChainLink() {
  size_t bytes = sizeof(double) * nphase * Width();
  memcpy(Dalong, dA, bytes);
  if (k > 1) memcpy(G, Amap, bytes);
}

// dG_{j+1} and G_{j+1} from dA, A, G_j and dG_j.
void NextChainLink() {
  int n = nphase;
  size_t width = Width();
  for (int i = 0; i < n; ++i)
    for (size_t c = 0; c < width; ++c) {
      double dsum = c >= (size_t)n ? dA[i * width + c] : 0.0;
      double gsum = c >= (size_t)n ? Amap[i * width + c] : 0.0;
      for (int m = 0; m < n; ++m) {
        dsum += dA[i * width + m] * G[m * width + c] + Amap[i * width + m] * Dalong[m * width + c];
        gsum += Amap[i * width + m] * G[m * width + c];
      }
      Dnext[i * width + c] = dsum;
      Gnext[i * width + c] = gsum;
    }
  double *t = Dalong;
  Dalong = Dnext;
  Dnext = t;
  t = G;
  G = Gnext;
  Gnext = t;
}

}  // namespace

bool AnalyticHessian() {
  return stagenData->hessProc && (k == 1 || stagenData->jacProc);
}

bool AnalyticThird() {
  return stagenData->d3Proc && (k == 1 || (stagenData->hessProc && stagenData->jacProc));
}

int JacIterate(const double *point, double **M) {
  if (!stagenData->jacProc) return DifferencedJacobian(point, M, staData->Increment);
  if (!ChainJacobian(point)) return 1;
  SelectColumns(G, M);
  return 0;
}

int StateJacobian(const double *point, double **A) {
  if (JacIterate(point, jacWork) != 0) return 1;
  for (int i = 0; i < nphase; ++i)
    for (int j = 0; j < nphase; ++j) A[i][j] = jacWork[i][j];
  return 0;
}

bool JacobianAlong(const double *point, const double *u) {
  if (!AnalyticHessian()) return false;
  StartChainAlong(point, u);
  for (int32_t j = 0; j < k; ++j) {
    if (j > 0) StepStateAlong(u);
    if (!MapDerivativesAlong()) return false;
    if (j == 0)
      FirstChainLink();
    else
      NextChainLink();
  }
  return AllFinite(Dalong, (int)(nphase * Width()));
}

double AlongElem(int i, int column) {
  if (column >= nphase) column = nphase + active[column - nphase];
  return Dalong[(size_t)i * Width() + column];
}

namespace {

// B(u, v) from the packed array F of the map (not the iterate) into out.
void FormOf(const double *F, const double *u, const double *v, double *out) {
  for (int i = 0; i < nphase; ++i) {
    const double *Fi = F + (size_t)i * Der2num;
    double sum = 0;
    for (int a = 0; a < nphase; ++a) {
      if (u[a] == 0) continue;
      for (int b = 0; b < nphase; ++b) sum += Fi[Pair(a, b)] * u[a] * v[b];
    }
    out[i] = sum;
  }
}

// T(u, u, u) from the packed third derivatives D of the map into out.
void CubicOf(const double *D, const double *u, double *out) {
  for (int i = 0; i < nphase; ++i) {
    const double *Di = D + (size_t)i * Der3num;
    double sum = 0;
    for (int c = 0; c < nphase; ++c)
      for (int b = 0; b <= c; ++b)
        for (int a = 0; a <= b; ++a) {
          // Permutations of the sorted triple (a, b, c).
          double count = (a == b && b == c) ? 1 : (a == b || b == c) ? 3 : 6;
          size_t at = (size_t)a + (size_t)b * (b + 1) / 2 + (size_t)c * (c + 1) * (c + 2) / 6;
          sum += count * Di[at] * u[a] * u[b] * u[c];
        }
    out[i] = sum;
  }
}

// B(u, v) of f^k from the last JacobianAlong (along u).
void SecondFromAlong(const double *v, double *out) {
  size_t width = Width();
  for (int i = 0; i < nphase; ++i) {
    double sum = 0;
    for (int b = 0; b < nphase; ++b) sum += Dalong[i * width + b] * v[b];
    out[i] = sum;
  }
}

// <w, T(u, u, u)> from the map's own third derivatives (k = 1).
bool ThirdOfMap(const double *point, const double *u, const double *w, double *out) {
  CopyToX(point);
  CopyToP(point);
  double *D = stagenData->d3Proc(X, P, &zero);
  if (!D) return false;
  CubicOf(D, u, e3);
  *out = Dot(w, e3);
  return isfinite(*out);
}

// One application of f at the running state X: with J, B, T the map's
// derivatives there,
//   d1' = J d1,  d2' = J d2 + B(d1, d1),  d3' = J d3 + 3 B(d1, d2) + T(d1, d1, d1).
bool ThirdChainStep() {
  int n = nphase;
  size_t width = Width();
  double *J = stagenData->jacProc(X, P, &zero);
  if (!J) return false;
  memcpy(Amap, J, sizeof(double) * n * width);
  double *D = stagenData->d3Proc(X, P, &zero);
  if (!D) return false;
  CubicOf(D, d1, e3);
  double *F = stagenData->hessProc(X, P, &zero);
  if (!F) return false;
  FormOf(F, d1, d2, e2);
  for (int i = 0; i < n; ++i) e3[i] += 3 * e2[i];
  FormOf(F, d1, d1, e2);
  for (int i = 0; i < n; ++i) {
    const double *Ai = Amap + i * width;
    double s1 = 0, s2 = 0, s3 = 0;
    for (int m = 0; m < n; ++m) {
      s1 += Ai[m] * d1[m];
      s2 += Ai[m] * d2[m];
      s3 += Ai[m] * d3[m];
    }
    e1[i] = s1;
    e2[i] += s2;
    e3[i] += s3;
  }
  for (int i = 0; i < n; ++i) {
    d1[i] = e1[i];
    d2[i] = e2[i];
    d3[i] = e3[i];
  }
  return true;
}

// <w, T(u, u, u)> of f^k: the derivatives of the iterate along u, map
// application by map application.
bool ThirdAlongChain(const double *point, const double *u, const double *w, double *out) {
  int n = nphase;
  CopyToX(point);
  CopyToP(point);
  for (int i = 0; i < n; ++i) {
    d1[i] = u[i];
    d2[i] = 0;
    d3[i] = 0;
    chainY[i] = X[i];
  }
  for (int32_t j = 0; j < k; ++j) {
    for (int i = 0; i < n; ++i) X[i] = chainY[i];
    if (!ThirdChainStep()) return false;
    if (j + 1 < k) {
      for (int i = 0; i < n; ++i) X[i] = chainY[i];
      stagenData->rhsProc(X, P, &zero, chainY);
    }
  }
  *out = Dot(w, d3);
  return isfinite(*out);
}

}  // namespace

bool SecondForm(const double *point, const double *u, const double *v, double *out) {
  if (AnalyticHessian()) {
    if (!JacobianAlong(point, u)) return false;
    SecondFromAlong(v, out);
  } else if (!(ddx > 0)) {
    return false;
  } else if (u == v) {
    DiffSecondSame(point, u, out);
  } else {
    DiffSecondMixed(point, u, v, out);
  }
  return AllFinite(out, nphase);
}

bool ThirdProjected(const double *point, const double *u, const double *w, double *out) {
  if (AnalyticThird() && k == 1) return ThirdOfMap(point, u, w, out);
  if (AnalyticThird()) return ThirdAlongChain(point, u, w, out);
  if (!(dddx > 0)) return false;
  *out = DiffThirdProjected(point, u, w);
  return isfinite(*out);
}

// --- linear algebra --------------------------------------------------------------

bool ScaleToDotOne(double *p, const double *q) {
  double pq = Dot(p, q);
  double size = sqrt(Dot(p, p) * Dot(q, q));
  if (!(fabs(pq) > 1e-12 * size) || !isfinite(pq)) return false;
  for (int i = 0; i < nphase; ++i) p[i] /= pq;
  return AllFinite(p, nphase);
}

int NullOf(double **M, double *out) {
  // A 1 x 1 matrix near a curve of the module is numerically zero: its null
  // vector is the one direction there is (a rank test relative to the
  // matrix's own size would call every such matrix regular).
  if (nphase == 1) {
    out[0] = 1.0;
    return 0;
  }
  return staFunc->NullVector(M, staData->rankTol, out);
}

bool UnitNullVector(double **M, double *out) {
  return NullOf(M, out) == nphase - 1 && Normalize(out);
}

void ShiftInto(double **out, double **A, double shift, bool transpose) {
  for (int i = 0; i < nphase; ++i)
    for (int j = 0; j < nphase; ++j)
      out[i][j] = (transpose ? A[j][i] : A[i][j]) + (i == j ? shift : 0.0);
}

int JordanChainRank(double **A, double shift, bool transpose) {
  int n = nphase;
  staFunc->MatZero(chain);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      double m = (transpose ? A[j][i] : A[i][j]) + (i == j ? shift : 0.0);
      chain[i][j] = m;
      chain[n + i][n + j] = m;
    }
    chain[n + i][i] = -1.0;
  }
  return staFunc->NullVector(chain, staData->rankTol, chainNull);
}

// --- multipliers ---------------------------------------------------------------------

namespace {

// Argument in radians, in (-pi, pi]; 0 for 0.
double Argument(double re, double im) {
  double a = atan2(fabs(im), fabs(re));
  if (re < 0) a = M_PI - a;
  if (im < 0) a = -a;
  return a;
}

// Multipliers of the state block in stateA into Re, Im, sorted.
void SortedMultipliers() {
  int n = nphase;
  staFunc->Eigenvalues(stateA, Re, Im);
  for (int i = 0; i < n; ++i) {
    multBlock[2 * i] = Re[i];
    multBlock[2 * i + 1] = Im[i];
  }
  gCore->ArraySort(multBlock, (size_t)n, 2 * sizeof(double), fp_SortMult);
  for (int i = 0; i < n; ++i) {
    Re[i] = multBlock[2 * i];
    Im[i] = multBlock[2 * i + 1];
  }
}

}  // namespace

// --- tests and processors ----------------------------------------------------------

const char *Say(const char *message) {
  gCore->StrCopy(textBuffer, message);
  return textBuffer;
}

int OpenTest(const double *point, int slot, double **A, double *value) {
  *value = 1.0;
  testValues[slot] = 1.0;
  if (nphase < 2) return 0;
  if (StateJacobian(point, A) != 0) return 1;
  return -1;
}

int TestResult(int slot, double result, double *value) {
  if (!isfinite(result)) return 1;
  *value = result;
  testValues[slot] = result;
  return 0;
}

int ShiftedDeterminantTest(const double *point, double shift, int slot, double *value) {
  int opened = OpenTest(point, slot, stateA, value);
  if (opened >= 0) return opened;
  ShiftInto(shifted, stateA, shift);
  double det = 0.0;
  if (staFunc->LUDecomp(shifted) == 0) staFunc->LUDet(shifted, &det, nullptr);
  *value = det;
  testValues[slot] = det;
  return 0;
}

int OpenProcessor(int16_t flag, const double *point, double **A, const char *flagged,
                  const char **text) {
  stagenData->spDataSize = 0;
  if (flag || nphase < 2) {
    *text = Say(flagged);
    return 0;
  }
  if (StateJacobian(point, A) != 0) return 1;  // no text
  *text = textBuffer;
  return -1;
}

void WriteSpecialData(std::initializer_list<const double *> vectors) {
  int n = nphase;
  double *sp = stagenData->spData;
  sp[0] = k;
  int at = 1;
  for (const double *v : vectors) {
    for (int i = 0; i < n; ++i) sp[at + i] = v[i];
    at += n;
  }
  stagenData->spDataSize = (uint32_t)(8 * at);
}

void WriteSpecialData(std::initializer_list<const double *> vectors, double last) {
  WriteSpecialData(vectors);
  double *sp = stagenData->spData;
  sp[stagenData->spDataSize / 8] = last;
  stagenData->spDataSize += 8;
}

int PairTest(const double *point, double *value) {
  *value = 1.0;
  int n = nphase;
  if (n < 2) {
    testValues[2] = 1.0;
    return 0;
  }
  if (StateJacobian(point, stateA) != 0) return 1;
  int m = n * (n - 1) / 2;
  if (!bialternate) bialternate = staFunc->MatNew(m, m);
  double **A = stateA;
  for (int p = 1; p < n; ++p)
    for (int q = 0; q < p; ++q) {
      double *row = bialternate[p * (p - 1) / 2 + q];
      for (int s = 1; s < n; ++s)
        for (int t = 0; t < s; ++t)
          row[s * (s - 1) / 2 + t] = A[p][s] * A[q][t] - A[q][s] * A[p][t];
      row[p * (p - 1) / 2 + q] -= 1.0;
    }
  double det = 0.0;
  if (staFunc->LUDecomp(bialternate) == 0) staFunc->LUDet(bialternate, &det, nullptr);
  *value = det;
  testValues[2] = det;
  return 0;
}

namespace {

// The angle 2 phi that makes u and v orthogonal when u + i v is turned by
// phi, for d = <u, v> (nonzero) and x = |v|^2 - |u|^2: tan(2 phi) = 2d / x,
// taken in the quadrant where cos(2 phi) has the sign of d and sin(2 phi)
// that of x, from atan(|2d / x|) (by its complement where |x| is the
// smaller), replaced by pi minus itself when d < 0 and negated when x < 0.
// This is not atan2(2d, x): that differs by pi wherever d and x have
// opposite signs and then stores the other orthogonal pair, (-v, u).
double DoubleRotationAngle(double d, double x) {
  double y = 2 * d;
  double rho = sqrt(x * x + y * y);
  double angle = 2 * fabs(y) <= rho ? atan(fabs(y / x)) : M_PI / 2 - atan(fabs(x / y));
  if (d < 0) angle = M_PI - angle;
  if (x < 0) angle = -angle;
  return angle;
}

// Null vector of A - shift I (A in stateA) with its rank.
int ShiftedNull(double shift, double *out) {
  for (int i = 0; i < nphase; ++i)
    for (int j = 0; j < nphase; ++j) shifted[i][j] = stateA[i][j] - (i == j ? shift : 0.0);
  return NullOf(shifted, out);
}

// The pair (pi, pj) of the sorted multipliers whose product is closest to one.
void PairNearProductOne(int *pi, int *pj) {
  int n = nphase;
  *pi = 0;
  *pj = 1;
  double best = INFINITY;
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) {
      double re = Re[i] * Re[j] - Im[i] * Im[j];
      double im = Re[i] * Im[j] + Re[j] * Im[i];
      double d = fabs(re - 1) + fabs(im);
      if (d < best) {
        best = d;
        *pi = i;
        *pj = j;
      }
    }
}

// u + i v with A (u + i v) = e^{i theta} (u + i v) into pairU, pairV, turned
// so that u and v are orthogonal; false when there is no such vector.
bool NeimarkSackerVectors(double c, double s) {
  int n = nphase;
  staFunc->MatZero(chain);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      chain[i][j] = stateA[i][j];
      chain[n + i][n + j] = stateA[i][j];
    }
    chain[i][i] -= c;
    chain[n + i][n + i] -= c;
    chain[i][n + i] = s;
    chain[n + i][i] = -s;
  }
  if (staFunc->NullVector(chain, staData->rankTol, chainNull) != 2 * n - 2) return false;
  for (int i = 0; i < n; ++i) {
    pairU[i] = chainNull[i];
    pairV[i] = chainNull[n + i];
  }
  double a = Dot(pairU, pairU), b = Dot(pairV, pairV), d = Dot(pairU, pairV);
  if (d != 0) {
    double phi = 0.5 * DoubleRotationAngle(d, b - a);
    double cs = cos(phi), sn = sin(phi);
    for (int i = 0; i < n; ++i) {
      double ui = pairU[i], vi = pairV[i];
      pairU[i] = cs * ui - sn * vi;
      pairV[i] = sn * ui + cs * vi;
    }
  }
  return true;
}

// The data of a Neimark-Sacker point of multiplier pair `pi` after [k, own
// vector]: [Re q, Im q, cos theta], and its text.
void NeimarkSackerData(int pi, const PairTexts &texts) {
  int n = nphase;
  double theta = Argument(Re[pi], Im[pi]);
  double c = cos(theta), s = sin(theta);
  if (!NeimarkSackerVectors(c, s)) {
    Say(texts.singular);
    return;
  }
  double norm = sqrt(Dot(pairU, pairU));
  if (!(norm > 0) || !isfinite(norm) || !AllFinite(pairV, n)) {
    Say(texts.singular);
    return;
  }
  double *sp = stagenData->spData;
  for (int i = 0; i < n; ++i) {
    sp[1 + n + i] = pairU[i] / norm;
    sp[1 + 2 * n + i] = pairV[i] / norm;
  }
  sp[1 + 3 * n] = c;
  stagenData->spDataSize = (uint32_t)(24 * n + 16);
  gCore->StrPrintf(textBuffer, texts.ns, theta);
}

// The sum and difference of the unit eigenvectors of real multipliers
// lambda1 lambda2 = 1 into pairU, pairV; false when there are none.
bool NeutralSaddleVectors(double lambda1, double lambda2) {
  int n = nphase;
  bool ok = ShiftedNull(lambda1, pairQ1) == n - 1 && Normalize(pairQ1);
  ok = ok && ShiftedNull(lambda2, pairQ2) == n - 1 && Normalize(pairQ2);
  if (!ok) return false;
  double q21 = Dot(pairQ2, pairQ1);
  if (q21 < 0)
    for (int i = 0; i < n; ++i) pairQ2[i] = -pairQ2[i];
  for (int i = 0; i < n; ++i) {
    pairU[i] = pairQ1[i] + pairQ2[i];
    pairV[i] = pairQ1[i] - pairQ2[i];
  }
  // Equal eigenvectors (a double multiplier) leave no difference.
  return Normalize(pairU) && Normalize(pairV);
}

// The data of a neutral saddle of multipliers pi, pj after [k, own vector]:
// [(a + b)/norm, (a - b)/norm, (mu1 + mu2)/2], and its text.
void NeutralSaddleData(int pi, int pj, const PairTexts &texts) {
  int n = nphase;
  double lambda1 = Re[pi], lambda2 = Re[pj];
  if (!NeutralSaddleVectors(lambda1, lambda2)) {
    Say(texts.noSaddle);
    return;
  }
  double *sp = stagenData->spData;
  for (int i = 0; i < n; ++i) {
    sp[1 + n + i] = pairU[i];
    sp[1 + 2 * n + i] = pairV[i];
  }
  sp[1 + 3 * n] = (lambda1 + lambda2) / 2;
  stagenData->spDataSize = (uint32_t)(24 * n + 16);
  gCore->StrPrintf(textBuffer, texts.saddle, lambda1);
}

}  // namespace

int PairProc(int16_t flag, const double *point, const double *ownVector, const char **text,
             const PairTexts &texts) {
  int n = nphase;
  stagenData->spDataSize = 0;
  if (flag || n < 2) {
    *text = Say(texts.flagged);
    return 0;
  }
  double *sp = stagenData->spData;
  sp[0] = k;
  for (int i = 0; i < n; ++i) sp[1 + i] = ownVector[i];
  // A processor whose Jacobian fails gives no text.
  if (StateJacobian(point, stateA) != 0) return 1;
  SortedMultipliers();
  // StateJacobian again: Eigenvalues may have used stateA as scratch.
  if (StateJacobian(point, stateA) != 0) return 1;
  *text = textBuffer;
  int pi = 0, pj = 1;
  PairNearProductOne(&pi, &pj);
  if (fabs(Im[pi]) + fabs(Im[pj]) != 0)
    NeimarkSackerData(pi, texts);
  else
    NeutralSaddleData(pi, pj, texts);
  return 0;
}

// --- starting and finishing -----------------------------------------------------------

namespace {

// k from special-point data; false after a message when it is no count.
bool TakeSuperpositionFrom(const double *spData) {
  double value = spData ? spData[0] : NAN;
  if (!isfinite(value) || !(value < kMaxSuperposition + 1)) {
    staUtil->ErrorMessage("Special-point data holds no valid superposition.");
    return false;
  }
  if (value < 1) {  // truncated towards zero: no positive count
    staUtil->ErrorMessage("Superposition must be positive.");
    return false;
  }
  return true;
}

}  // namespace

bool BeginStart(StagenData *record) {
  KeepRecord(record, 2);
  staData = static_cast<MapStaData *>(record->staData);
  k = staData->Superposition;
  if (k <= 0) {
    staUtil->ErrorMessage("Superposition must be positive.");
    return false;
  }
  RunInitPointProc(staData);
  if (record->startFromSp && !TakeSuperpositionFrom(record->startSpData)) return false;
  if (!SelectFree(staData)) return false;
  return DerivativesAvailable(staData->Increment, !AnalyticHessian());
}

void PrepareStart(int N, void (*freeModule)(void), void (*createModule)(void)) {
  if (EnsureStorage(N, freeModule, staData->p)) createModule();
  SetIncrements(staData->Increment);
  AttachSpData();
  CopyFlags(staData);
  if (stagenData->startFromSp) {
    staData->Superposition = (int32_t)stagenData->startSpData[0];
    k = staData->Superposition;
  }
}

void EndComputation(bool finishing, const FinishHooks &hooks) {
  Finish(finishing, hooks);
  // The record is the host's: after a finish or a failed start it is not
  // touched again.
  stagenData = nullptr;
}

int ConcludeFreshStart(bool started, const FinishHooks &hooks) {
  if (!started) {
    EndComputation(false, hooks);
    return 1;
  }
  PublishFreshStart(staData);
  return 0;
}

}  // namespace mapkit

// --- exports ---------------------------------------------------------------------

using namespace mapkit;

// --- what the core asks of its layer -----------------------------------------------

void kit::CreateLayerStorage() {
  int n = nphase;
  size_t width = Width();
  chainY = AllocDoubles((size_t)n);
  dy = AllocDoubles((size_t)n);
  for (double **b : {&G, &Gnext, &Amap, &Dalong, &Dnext, &dA}) *b = AllocDoubles(n * width);
  multBlock = AllocDoubles(4 * (size_t)n);
  for (double **v : {&d1, &d2, &d3, &e1, &e2, &e3, &moduli, &arguments, &pairU, &pairV, &pairQ1,
                     &pairQ2})
    *v = staFunc->VecNew(n);
  normVector = staFunc->VecNew(2 * n + 1);
  chainNull = staFunc->VecNew(2 * n);
  jacWork = staFunc->MatNew(n, MappedSize());
  stateA = staFunc->MatNew(n, n);
  shifted = staFunc->MatNew(n, n);
  chain = staFunc->MatNew(2 * n, 2 * n);
  spBuffer = AllocDoubles(3 * (size_t)n + 2);
  for (double &t : testValues) t = 0.0;
}

void kit::FreeLayerStorage() {
  for (double **b : {&chainY, &dy, &G, &Gnext, &Amap, &Dalong, &Dnext, &dA, &multBlock}) Free(*b);
  for (double **v : {&d1, &d2, &d3, &e1, &e2, &e3, &moduli, &arguments, &normVector, &chainNull,
                     &pairU, &pairV, &pairQ1, &pairQ2})
    FreeVec(*v);
  for (double ***M : {&jacWork, &stateA, &bialternate, &chain, &shifted}) FreeMat(*M);
}

const uint8_t *kit::SystemUserFlags() { return staData->userFlags; }

MORV_EXPORT int KIT_EXPORT_NAME(DefRHS)(double *point, double *out) {
  CopyToP(point);
  for (int i = 0; i < nphase; ++i) out[i] = point[i];
  for (int32_t j = 0; j < k; ++j) {
    CopyToX(out);
    stagenData->rhsProc(X, P, &zero, out);
  }
  return 0;
}

MORV_EXPORT int KIT_EXPORT_NAME(Decoder)(double *point, DecodedPoint *dp, int16_t code) {
  int answer = 0;
  if (!DecodeMapped(point, dp, code, &answer)) return answer;
  int n = nphase;
  dp->entry[4] = testValues;
  dp->entry[6] = normVector;
  for (int i = 0; i < n; ++i) {
    multBlock[i] = moduli[i];
    multBlock[n + i] = arguments[i];
    multBlock[2 * n + i] = Re[i];
    multBlock[3 * n + i] = Im[i];
  }
  dp->entry[7] = multBlock;
  return 0;
}

MORV_EXPORT int KIT_EXPORT_NAME(ProcDefault)(int16_t code, double *point) {
  if (code == -1) {
    stagenData->spData[0] = staData->Superposition;
    stagenData->spDataSize = 8;
    return 0;
  }
  int n = nphase;
  staFunc->VecCopyPart(point, 0, x1, 0, pointLength);
  lastPointKnown = true;
  double sum = 0;
  for (int i = 0; i < n; ++i) {
    sum += point[i] * point[i];
    normVector[1 + i] = point[i];
    normVector[1 + n + i] = point[i];
  }
  normVector[0] = sqrt(sum);
  if (!staData->computeMult) return 0;
  if (StateJacobian(point, stateA) != 0) return 1;
  SortedMultipliers();
  for (int i = 0; i < n; ++i) {
    moduli[i] = sqrt(Re[i] * Re[i] + Im[i] * Im[i]);
    arguments[i] = Argument(Re[i], Im[i]) * 57.29577951308232;
  }
  return 0;
}

MORV_EXPORT int fp_SortMult(const void *a, const void *b) {
  const double *x = static_cast<const double *>(a);
  const double *y = static_cast<const double *>(b);
  double ma = x[0] * x[0] + x[1] * x[1];
  double mb = y[0] * y[0] + y[1] * y[1];
  // Decreasing modulus; a multiplier that is not a number goes last.
  bool na = isnan(ma), nb = isnan(mb);
  if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
  if (ma == mb) return 0;
  return ma < mb ? 1 : -1;
}
