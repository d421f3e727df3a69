// The map-iterate layer, compiled into each map curve module with its prefix.
#include "mapkit.h"

#include "derivarrays.h"

#include <math.h>
#include <stddef.h>
#include <string.h>

#include <initializer_list>

MORV_DEFINE_CORE_ENTRY

namespace mapkit {

StagenData *stagenData;
MapStaData *staData;
const StaFuncTable *staFunc;
const StaUtilTable *staUtil;

int32_t k;
int16_t nphase, npar, nappend;
int16_t *active;
double *P, *X;
double zero = 0.0;
size_t Der2num, Der3num;
double dx, ddx, dddx;

int pointLength;
double *initPoint, *tangent, *lastPoint;
bool lastPointKnown;
double *Re, *Im;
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
// Finite differences: a perturbed point, three values of the iterate and a
// direction; the copy of a point's mapped values that NumJacobian differences.
double *fdPoint, *fdPlus, *fdMinus, *fdCenter, *fdDir, *xp;
double **jacWork;  // n x MappedSize()
double **stateA;   // n x n
// Multipliers: moduli and arguments, the records sorted with fp_SortMult
// (later refilled for the Decoder), the norm vector.
double *moduli, *arguments, *multBlock, *normVector;
// The pair test's bialternate product and the processor's matrices.
double **bialternate, **pairChain, **shifted;
double *pairNull, *pairU, *pairV, *pairQ1, *pairQ2;
double *spBuffer;  // the special-point buffer, attached to every record

int storageLength, storageNphase, storageNpar, storageMapped;

const char kNoJacobian[] =
    "Analytical Jacoby matrix is undefined.\nRecompile system or set positive 'Increment'";
const char kNoHessian[] =
    "Analytical Hessian matrix is undefined.\nRecompile system or set positive 'Increment'";

void *Alloc(size_t bytes) { return gCore->MemAlloc(bytes > 0 ? bytes : sizeof(double)); }
template <typename T> void Free(T *&block) { block = static_cast<T *>(gCore->MemFree(block)); }
void FreeVec(double *&v) { v = staFunc->VecFree(v); }
void FreeMat(double **&M) { M = staFunc->MatFree(M); }

size_t Width() { return (size_t)(nphase + npar); }

void FreeLayerStorage() {
  Free(P);  // first: a null P marks the computation as gone
  for (double **b : {&X, &chainY, &dy, &G, &Gnext, &Amap, &Dalong, &Dnext, &dA, &multBlock})
    Free(*b);
  for (double **v : {&d1, &d2, &d3, &e1, &e2, &e3, &fdPoint, &fdPlus, &fdMinus, &fdCenter,
                     &fdDir, &xp, &Re, &Im, &moduli, &arguments, &normVector, &pairNull, &pairU,
                     &pairV, &pairQ1, &pairQ2})
    FreeVec(*v);
  for (double ***M : {&jacWork, &stateA, &bialternate, &pairChain, &shifted}) FreeMat(*M);
  Free(spBuffer);
  storageLength = storageNphase = storageNpar = storageMapped = 0;
}

inline size_t Pair(int a, int b) {  // packed index of an unordered pair
  return a <= b ? (size_t)a + (size_t)b * (b + 1) / 2 : (size_t)b + (size_t)a * (a + 1) / 2;
}

// The iterate at the point moved by t * u in its state.
void IterateAlong(const double *point, const double *u, double t, double *out) {
  int size = MappedSize();
  for (int i = 0; i < size; ++i) fdPoint[i] = point[i];
  for (int i = 0; i < nphase; ++i) fdPoint[i] += t * u[i];
  KIT_EXPORT_NAME(DefRHS)(fdPoint, out);
}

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

}  // namespace

// --- points -------------------------------------------------------------------

void CopyToX(const double *point) {
  for (int i = 0; i < nphase; ++i) X[i] = point[i];
}

void CopyToP(const double *point) {
  for (int j = 0; j < 2 + nappend; ++j) P[active[j]] = point[nphase + j];
}

// --- the iterate and its derivatives ---------------------------------------------

bool AnalyticHessian() {
  return stagenData->hessProc && (k == 1 || stagenData->jacProc);
}

bool AnalyticThird() {
  return stagenData->d3Proc && (k == 1 || (stagenData->hessProc && stagenData->jacProc));
}

int JacIterate(const double *point, double **M) {
  int size = MappedSize();
  staFunc->VecCopyPart(point, 0, xp, 0, size);
  if (!stagenData->jacProc)
    return staFunc->NumJacobian(KIT_EXPORT_NAME(DefRHS), nphase, xp, staData->Increment, M) ? 1
                                                                                            : 0;
  if (!ChainJacobian(xp)) return 1;
  size_t width = Width();
  for (int i = 0; i < nphase; ++i) {
    const double *row = G + i * width;
    for (int j = 0; j < nphase; ++j) M[i][j] = row[j];
    for (int c = 0; c < size - nphase; ++c) M[i][nphase + c] = row[nphase + active[c]];
  }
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
  // With G_j = D f^j over (x, p), y_j = f^j(x) and dy_j = G_j u (state
  // columns), one application of f with A = Df(y_j), F = D^2 f(y_j) gives
  //   dA(i, c) = sum_m F(i; m, c) dy_m,
  //   dG_{j+1}(i, c) = dA(i, c) [c a parameter] + sum_m dA(i, m) G_j(m, c) + sum_m A(i, m) dG_j(m, c),
  //   G_{j+1}(i, c) = A(i, c) [c a parameter] + sum_m A(i, m) G_j(m, c),
  // starting from G_0 = [I | 0], dG_0 = 0, dy_0 = u.
  int n = nphase;
  size_t width = Width();
  size_t block = Der2num;
  CopyToX(point);
  CopyToP(point);
  for (int i = 0; i < n; ++i) {
    chainY[i] = X[i];
    dy[i] = u[i];
  }
  for (int32_t j = 0; j < k; ++j) {
    if (j > 0) {
      for (int i = 0; i < n; ++i) X[i] = chainY[i];
      stagenData->rhsProc(X, P, &zero, chainY);
      for (int i = 0; i < n; ++i) {
        X[i] = chainY[i];
        double sum = 0;
        for (int m = 0; m < n; ++m) sum += G[i * width + m] * u[m];
        dy[i] = sum;
      }
    }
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
      const double *Fi = F + i * block;
      for (size_t c = 0; c < width; ++c) {
        double sum = 0;
        for (int m = 0; m < n; ++m)
          if (dy[m] != 0) sum += Fi[Pair(m, (int)c)] * dy[m];
        dA[i * width + c] = sum;
      }
    }
    if (j == 0) {
      memcpy(Dalong, dA, sizeof(double) * n * width);
      if (k > 1) memcpy(G, Amap, sizeof(double) * n * width);
      continue;
    }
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
  return AllFinite(Dalong, (int)(n * width));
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

}  // namespace

bool SecondForm(const double *point, const double *u, const double *v, double *out) {
  int n = nphase;
  if (AnalyticHessian()) {
    if (!JacobianAlong(point, u)) return false;
    size_t width = Width();
    for (int i = 0; i < n; ++i) {
      double sum = 0;
      for (int b = 0; b < n; ++b) sum += Dalong[i * width + b] * v[b];
      out[i] = sum;
    }
    return AllFinite(out, n);
  }
  if (!(ddx > 0)) return false;
  double h = ddx;
  if (u == v) {
    IterateAlong(point, u, h, fdPlus);
    IterateAlong(point, u, -h, fdMinus);
    IterateAlong(point, u, 0.0, fdCenter);
    for (int i = 0; i < n; ++i) out[i] = (fdPlus[i] - 2 * fdCenter[i] + fdMinus[i]) / (h * h);
  } else {
    for (int i = 0; i < n; ++i) fdDir[i] = u[i] + v[i];
    IterateAlong(point, fdDir, 0.5 * h, fdPlus);
    IterateAlong(point, fdDir, -0.5 * h, fdMinus);
    for (int i = 0; i < n; ++i) out[i] = fdPlus[i] + fdMinus[i];
    for (int i = 0; i < n; ++i) fdDir[i] = u[i] - v[i];
    IterateAlong(point, fdDir, 0.5 * h, fdPlus);
    IterateAlong(point, fdDir, -0.5 * h, fdMinus);
    for (int i = 0; i < n; ++i) out[i] = (out[i] - fdPlus[i] - fdMinus[i]) / (h * h);
  }
  return AllFinite(out, n);
}

bool ThirdProjected(const double *point, const double *u, const double *w, double *out) {
  int n = nphase;
  if (AnalyticThird() && k == 1) {  // the map's own third derivatives
    CopyToX(point);
    CopyToP(point);
    double *D = stagenData->d3Proc(X, P, &zero);
    if (!D) return false;
    CubicOf(D, u, e3);
    *out = Dot(w, e3);
    return isfinite(*out);
  }
  if (AnalyticThird()) {
    // Derivatives of the iterate along u, map application by map
    // application: with J, B, T the map's derivatives at the running state,
    //   d1' = J d1,  d2' = J d2 + B(d1, d1),  d3' = J d3 + 3 B(d1, d2) + T(d1, d1, d1).
    size_t width = Width();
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
      if (j + 1 < k) {
        for (int i = 0; i < n; ++i) X[i] = chainY[i];
        stagenData->rhsProc(X, P, &zero, chainY);
      }
    }
    *out = Dot(w, d3);
    return isfinite(*out);
  }
  if (!(dddx > 0)) return false;
  static const double offsets[4] = {1.5, 0.5, -0.5, -1.5};
  static const double weights[4] = {1, -3, 3, -1};
  double sum = 0;
  for (int s = 0; s < 4; ++s) {
    IterateAlong(point, u, offsets[s] * dddx, fdCenter);
    sum += weights[s] * Dot(w, fdCenter);
  }
  *out = sum / (dddx * dddx * dddx);
  return isfinite(*out);
}

// --- linear algebra --------------------------------------------------------------

double Dot(const double *a, const double *b) {
  double sum = 0;
  for (int i = 0; i < nphase; ++i) sum += a[i] * b[i];
  return sum;
}

bool Normalize(double *x) {
  double norm = sqrt(Dot(x, x));
  if (!(norm > 0) || !isfinite(norm)) return false;
  for (int i = 0; i < nphase; ++i) x[i] /= norm;
  return true;
}

bool ScaleToDotOne(double *p, const double *q) {
  double pq = Dot(p, q);
  double size = sqrt(Dot(p, p) * Dot(q, q));
  if (!(fabs(pq) > 1e-12 * size) || !isfinite(pq)) return false;
  for (int i = 0; i < nphase; ++i) p[i] /= pq;
  return AllFinite(p, nphase);
}

bool AllFinite(const double *x, int count) {
  for (int i = 0; i < count; ++i)
    if (!isfinite(x[i])) return false;
  return true;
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

// --- the multiplier-pair test and processor -------------------------------------------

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

const char *Say(const char *message) {
  gCore->StrCopy(textBuffer, message);
  return textBuffer;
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
  double best = INFINITY;
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) {
      double re = Re[i] * Re[j] - Im[i] * Im[j];
      double im = Re[i] * Im[j] + Re[j] * Im[i];
      double d = fabs(re - 1) + fabs(im);
      if (d < best) {
        best = d;
        pi = i;
        pj = j;
      }
    }
  if (fabs(Im[pi]) + fabs(Im[pj]) != 0) {
    // Neimark-Sacker: A (u + i v) = e^{i theta} (u + i v).
    double theta = Argument(Re[pi], Im[pi]);
    double c = cos(theta), s = sin(theta);
    staFunc->MatZero(pairChain);
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        pairChain[i][j] = stateA[i][j];
        pairChain[n + i][n + j] = stateA[i][j];
      }
      pairChain[i][i] -= c;
      pairChain[n + i][n + i] -= c;
      pairChain[i][n + i] = s;
      pairChain[n + i][i] = -s;
    }
    if (staFunc->NullVector(pairChain, staData->rankTol, pairNull) != 2 * n - 2) {
      Say(texts.singular);
      return 0;
    }
    for (int i = 0; i < n; ++i) {
      pairU[i] = pairNull[i];
      pairV[i] = pairNull[n + i];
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
    double norm = sqrt(Dot(pairU, pairU));
    if (!(norm > 0) || !isfinite(norm) || !AllFinite(pairV, n)) {
      Say(texts.singular);
      return 0;
    }
    for (int i = 0; i < n; ++i) {
      sp[1 + n + i] = pairU[i] / norm;
      sp[1 + 2 * n + i] = pairV[i] / norm;
    }
    sp[1 + 3 * n] = c;
    stagenData->spDataSize = (uint32_t)(24 * n + 16);
    gCore->StrPrintf(textBuffer, texts.ns, theta);
    return 0;
  }
  // Neutral saddle: real multipliers lambda1 lambda2 = 1.
  double lambda1 = Re[pi], lambda2 = Re[pj];
  bool ok = ShiftedNull(lambda1, pairQ1) == n - 1 && Normalize(pairQ1);
  ok = ok && ShiftedNull(lambda2, pairQ2) == n - 1 && Normalize(pairQ2);
  if (ok) {
    double q21 = Dot(pairQ2, pairQ1);
    if (q21 < 0)
      for (int i = 0; i < n; ++i) pairQ2[i] = -pairQ2[i];
    for (int i = 0; i < n; ++i) {
      pairU[i] = pairQ1[i] + pairQ2[i];
      pairV[i] = pairQ1[i] - pairQ2[i];
    }
    // Equal eigenvectors (a double multiplier) leave no difference.
    ok = Normalize(pairU) && Normalize(pairV);
  }
  if (!ok) {
    Say(texts.noSaddle);
    return 0;
  }
  for (int i = 0; i < n; ++i) {
    sp[1 + n + i] = pairU[i];
    sp[1 + 2 * n + i] = pairV[i];
  }
  sp[1 + 3 * n] = (lambda1 + lambda2) / 2;
  stagenData->spDataSize = (uint32_t)(24 * n + 16);
  gCore->StrPrintf(textBuffer, texts.saddle, lambda1);
  return 0;
}

// --- starting and finishing -----------------------------------------------------------

bool BeginStart(StagenData *record) {
  stagenData = record;
  staData = static_cast<MapStaData *>(record->staData);
  staFunc = record->staFunc;
  staUtil = record->staUtil;
  npar = *record->dims->count[DIM_NPAR];
  nphase = *record->dims->count[DIM_NPHASE];
  k = staData->Superposition;
  if (k <= 0) {
    staUtil->ErrorMessage("Superposition must be positive.");
    return false;
  }
  const FuncParam &init = staData->InitPointProc;
  if (record->genRestartSize == 0 && init.isSet && init.proc) {
    int16_t first = record->beginArrayProc(staData, (int32_t)offsetof(MapStaData, x));
    int16_t second = record->beginArrayProc(staData, (int32_t)offsetof(MapStaData, p));
    init.proc(staData);
    record->endArrayProc(first);
    record->endArrayProc(second);
  }
  return true;
}

bool SelectFree() {
  nappend = 0;
  for (int i = 0; i < stagenData->nUserFunc; ++i)
    if (staData->userFlags[i] == 3) ++nappend;
  Free(active);
  active = static_cast<int16_t *>(Alloc(sizeof(int16_t) * (2 + nappend)));
  if (staUtil->SelectActiveParams(staData->activeSpec, npar, active, 2 + nappend) != 0) {
    Free(active);
    return false;
  }
  return true;
}

bool CheckDerivatives(bool needHessian) {
  const char *message = nullptr;
  bool noIncrement = !(staData->Increment > 0);
  // Appended user functions have no analytic derivatives: their rows are
  // always differenced.
  if (noIncrement && (!stagenData->jacProc || nappend > 0))
    message = kNoJacobian;
  else if (noIncrement && needHessian && !AnalyticHessian())
    message = kNoHessian;
  if (!message) return true;
  staUtil->ErrorMessage(message);
  Free(active);
  return false;
}

bool EnsureStorage(int length, void (*freeModule)(void)) {
  if (P && storageLength == length && storageNphase == nphase && storageNpar == npar &&
      storageMapped == MappedSize())
    return false;
  if (P) {
    // The dimensions changed since the last start: nothing can be reused.
    freeModule();
    FreeVec(initPoint);
    FreeVec(tangent);
    FreeVec(lastPoint);
    FreeLayerStorage();
  }
  int n = nphase;
  size_t width = Width();
  P = static_cast<double *>(Alloc(sizeof(double) * (size_t)npar));
  for (int i = 0; i < npar; ++i) P[i] = staData->p[i];
  X = static_cast<double *>(Alloc(sizeof(double) * n));
  chainY = static_cast<double *>(Alloc(sizeof(double) * n));
  dy = static_cast<double *>(Alloc(sizeof(double) * n));
  for (double **b : {&G, &Gnext, &Amap, &Dalong, &Dnext, &dA})
    *b = static_cast<double *>(Alloc(sizeof(double) * n * width));
  multBlock = static_cast<double *>(Alloc(sizeof(double) * 4 * n));
  for (double **v : {&d1, &d2, &d3, &e1, &e2, &e3, &fdPlus, &fdMinus, &fdCenter, &fdDir, &Re,
                     &Im, &moduli, &arguments, &pairU, &pairV, &pairQ1, &pairQ2})
    *v = staFunc->VecNew(n);
  fdPoint = staFunc->VecNew(MappedSize());
  xp = staFunc->VecNew(MappedSize());
  normVector = staFunc->VecNew(2 * n + 1);
  pairNull = staFunc->VecNew(2 * n);
  jacWork = staFunc->MatNew(n, MappedSize());
  stateA = staFunc->MatNew(n, n);
  shifted = staFunc->MatNew(n, n);
  pairChain = staFunc->MatNew(2 * n, 2 * n);
  spBuffer = static_cast<double *>(Alloc(sizeof(double) * (3 * (size_t)n + 2)));
  initPoint = staFunc->VecNew(length);
  tangent = staFunc->VecNew(length);
  lastPoint = staFunc->VecNew(length);
  for (double &t : testValues) t = 0.0;
  pointLength = length;
  storageLength = length;
  storageNphase = nphase;
  storageNpar = npar;
  storageMapped = MappedSize();
  lastPointKnown = false;
  return true;
}

void SetIncrements() {
  size_t vars = Width();
  Der2num = MorvDerBlockLength(vars, 2);
  Der3num = MorvDerBlockLength(vars, 3);
  dx = staData->Increment;
  ddx = pow(staData->Increment, 0.75);
  dddx = pow(staData->Increment, 0.5);
  // The special-point buffer belongs to the module: every record gets it.
  stagenData->spData = spBuffer;
  stagenData->spDataSize = 0;
}

void CopyFlags() {
  CurveContData *cont = static_cast<CurveContData *>(stagenData->contData);
  cont->testFlags = staData->testFlags;
  cont->auxFlags1 = staData->auxFlags1;
  cont->auxFlags2 = staData->auxFlags2;
  cont->userFlags = staData->userFlags;
}

void PublishStart() {
  CurveContData *cont = static_cast<CurveContData *>(stagenData->contData);
  cont->initPoint = initPoint;
  cont->tangent = tangent;
  CopyFlags();
}

namespace {
// Special-point data can name at most this many map applications per point.
constexpr double kMaxSuperposition = 1e6;
}  // namespace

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

bool TangentSearch(double **jac, int N, double *out) {
  double *unit = staFunc->VecNew(N);
  double *rhs = staFunc->VecNew(N);
  double **square = staFunc->MatNew(N, N);
  bool found = false;
  for (int i = 0; i < N && !found; ++i) {
    unit[i] = 1.0;
    staFunc->MatAppendRow(jac, unit, square);
    if (staFunc->LUDecomp(square) == 0) {
      staFunc->VecZero(rhs);
      rhs[N - 1] = stagenData->forward ? 1.0 : -1.0;
      staFunc->LUSolve(square, rhs);
      if (AllFinite(rhs, N)) {
        staFunc->VecCopy(rhs, out);
        staFunc->VecNormalize(out);
        found = true;
      }
    }
    unit[i] = 0.0;
  }
  staFunc->VecFree(unit);
  staFunc->VecFree(rhs);
  staFunc->MatFree(square);
  return found;
}

void ReleaseAll(void (*freeModule)(void)) {
  if (staFunc) {
    FreeVec(initPoint);
    FreeVec(tangent);
    FreeVec(lastPoint);
  }
  if (gCore) Free(active);
  if (P) {
    freeModule();
    FreeLayerStorage();
    if (stagenData) stagenData->spData = nullptr;
  }
  lastPointKnown = false;
}

}  // namespace mapkit

// --- exports ---------------------------------------------------------------------

using namespace mapkit;

MORV_EXPORT int KIT_EXPORT_NAME(DefRHS)(double *point, double *out) {
  CopyToP(point);
  for (int i = 0; i < nphase; ++i) out[i] = point[i];
  for (int32_t j = 0; j < k; ++j) {
    CopyToX(out);
    stagenData->rhsProc(X, P, &zero, out);
  }
  return 0;
}

MORV_EXPORT int KIT_EXPORT_NAME(DefUser)(double *point, double *out) {
  int m = 0;
  for (int16_t i = 0; i < stagenData->nUserFunc; ++i)
    if (staData->userFlags[i] == 3) stagenData->userFuncProc(point, i, &out[m++]);
  return 0;
}

MORV_EXPORT int KIT_EXPORT_NAME(Decoder)(double *point, DecodedPoint *dp, int16_t code) {
  if (code == -3) return 1;
  if (code == -2 || code == -1) return 0;
  int n = nphase;
  dp->entry[DECODED_TIME] = &zero;
  CopyToX(point);
  dp->entry[DECODED_STATE] = X;
  CopyToP(point);
  dp->entry[DECODED_PARAMS] = P;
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
  staFunc->VecCopyPart(point, 0, lastPoint, 0, pointLength);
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
