// hopfdegen: curves of generalized Hopf points of equilibria x' = f(x, p),
// Hopf points (eigenvalues +-i omega) whose first Lyapunov coefficient
// vanishes, continued in three free parameters.
//
// A point holds, after the state and the free parameters (o = n + 3 +
// nappend values), the eigenvector q = Qr + i Qi, the adjoint vector p = Pr +
// i Pi, the second-order vectors V1 and h20 = V2 + i V3, omega, s1 and s2:
// N = 8n + 6 + nappend values.  The defining system is the right-hand side,
// the appended user functions and the 7n + 5 bordering equations:
//
//   A q = i omega q,  A^T p = (s1 - i s2) p,  <q0, q> = 1,  <p, q> = 1,
//   A V1 = B(q, conj q),  (2 i omega - A) h20 = B(q, q),
//   L = Re(<p, T(q, q, conj q)> + <p, B(conj q, h20)> - 2 <p, B(q, V1)>) = 0,
//
// with <a, b> = conj(a)^T b and q0 the unit eigenvector of the previous
// accepted point.  L is the numerator of the first Lyapunov coefficient.
//
// Derivatives: with the Hessian, third and fourth derivatives of the
// record, the bordering rows and their Jacobian read them all (a cost like
// n^5); with the Hessian alone, the third- and fourth-order parts are
// differences of the Hessian along the eigenvector (a cost like n^3, the
// cubic term extrapolated to about 1e-10); without it, everything above the
// Jacobian is the module's differences of the right-hand side with the
// record's increment, and the Jacobian of the bordering rows NumJacobian's.
#include <math.h>
#include <string.h>

#include <initializer_list>

#include "curvekit.h"

using namespace kit;

MORV_EXPORT int gh1_DefBord(double *point, double *out);
MORV_EXPORT int gh1_DefGeneralizedHopf(double *point, double *out);
MORV_EXPORT int gh1_JacDefGeneralizedHopf(double *point, double **M);

namespace {

constexpr int kCurveParams = 3;

const char kNoEigenvectors[] = "Unable to find eigenvectors at the initial point";
const char kNoPlusEigenvector[] = "Unable to find (+)eigenvector at the initial point";
const char kNoMinusEigenvector[] = "Unable to find (-)eigenvector at the initial point";
const char kNoTangent[] = "Unable to find a tangent vector to the Generalized Hopf curve";
const char kTooFewStates[] =
    "A Generalized Hopf curve needs at least two state variables";
const char kNoImaginaryPair[] =
    "No pair of complex eigenvalues at the initial point: it is not a Hopf point";
const char kNoRestartData[] = "No restart data to continue the Generalized Hopf curve";

// Dimensions of the computation: n state variables, N values per point, the
// own unknowns from o on, nbord bordering equations.
int n, N, o, nbord;

// The one test value shown through the decoded point.
double test = 1.0;

// Work storage of the module (the kit holds the rest).
double **A, **At, **square, **complexMat, **C0, **C1, **C2;
double *Qr, *Qi, *Pr, *Pi, *V1, *V2, *V3, *Q0r, *Q0i;
double *aa, *bb, *cc, *tmpA, *tmpB, *dirA, *dirB, *VV, *defOut;
double omega, s1, s2;

// The Hessian contracted over the state with the point's vectors, by column
// c of the state and the free parameters (point order): B(u, e_c)_i for u =
// Qr, Qi, V1, V2, V3; (d(A^T w)/dz_c)_i = sum_j w_j H_j(i, c) for w = Pr, Pi;
// and three sums over i, psiR[c] = <Pr, B(V2 - 2 V1, e_c)> + <Pi, B(V3, e_c)>,
// psiI[c] = <Pr, B(V3, e_c)> - <Pi, B(V2 + 2 V1, e_c)>, gamma[c] = <Pr, B(Qr,
// e_c)> + <Pi, B(Qi, e_c)>.
struct Columns {
  double **Qr, **Qi, **V1, **V2, **V3, **tPr, **tPi;
  double *psiR, *psiI, *gamma;
};
// At the point, and at the point moved up and down along Qr or Qi.
Columns atPoint, movedUp, movedDown;
// Third- and fourth-order parts of the Jacobian of the bordering rows:
// T(u, v, e_c)_i for (u, v) = (Qr, Qr), (Qi, Qi), (Qr, Qi); the sums over i
// of the Lyapunov row's second-order part differentiated by z_c, and of its
// cubic part (fourth derivatives).
double **tRR, **tII, **tRI;
double *dPsi, *dGamma;

// The steps the differences of the Hessian along Qr and Qi kept (0: none
// yet), the unit vector of the direction, and work vectors of 2n values.
enum Along { kAlongQr, kAlongQi };
double stepAlong[2];
double formsSize;  // the largest form of the last central difference, per unit of Qr or Qi
double *unitAlong, *formsUp, *formsDown, *diffWide, *diffNarrow, *alongQr, *alongQi;

// Positions of the own unknowns in a point.
int PosQr() { return o; }
int PosQi() { return o + n; }
int PosPr() { return o + 2 * n; }
int PosPi() { return o + 3 * n; }
int PosV1() { return o + 4 * n; }
int PosV2() { return o + 5 * n; }
int PosV3() { return o + 6 * n; }
int PosOmega() { return o + 7 * n; }
int PosS1() { return o + 7 * n + 1; }
int PosS2() { return o + 7 * n + 2; }

// Rows of the bordering equations.
int RowQr() { return 0; }
int RowQi() { return n; }
int RowPr() { return 2 * n; }
int RowPi() { return 3 * n; }
int RowNorm() { return 4 * n; }
int RowV1() { return 4 * n + 4; }
int RowV2() { return 5 * n + 4; }
int RowV3() { return 6 * n + 4; }
int RowL() { return 7 * n + 4; }

double *NewVec(int length) { return staFunc->VecNew(length); }

void AllocateModuleStorage() {
  A = staFunc->MatNew(n, n);
  At = staFunc->MatNew(n, n);
  square = staFunc->MatNew(n, n);
  complexMat = staFunc->MatNew(2 * n, 2 * n);
  C0 = staFunc->MatNew(n + nappend, N);
  C1 = staFunc->MatNew(n, N);
  C2 = staFunc->MatNew(nbord, N);
  for (double **v : {&Qr, &Qi, &Pr, &Pi, &V1, &V2, &V3, &Q0r, &Q0i, &aa, &bb, &cc, &tmpA, &tmpB,
                     &dirA, &dirB})
    *v = NewVec(n);
  VV = NewVec(2 * n);
  defOut = NewVec(N);
  for (Columns *c : {&atPoint, &movedUp, &movedDown}) {
    for (double ***M : {&c->Qr, &c->Qi, &c->V1, &c->V2, &c->V3, &c->tPr, &c->tPi})
      *M = staFunc->MatNew(n, o);
    for (double **v : {&c->psiR, &c->psiI, &c->gamma}) *v = NewVec(o);
  }
  for (double ***M : {&tRR, &tII, &tRI}) *M = staFunc->MatNew(n, o);
  for (double **v : {&dPsi, &dGamma}) *v = NewVec(o);
  unitAlong = NewVec(n);
  for (double **v : {&formsUp, &formsDown, &diffWide, &diffNarrow, &alongQr, &alongQi})
    *v = NewVec(2 * n);
  spBuffer = static_cast<double *>(gCore->MemAlloc(32 * (size_t)n + 16));
}

void FreeModuleStorage() {
  for (double ***M : {&A, &At, &square, &complexMat, &C0, &C1, &C2}) FreeMat(*M);
  for (Columns *c : {&atPoint, &movedUp, &movedDown}) {
    for (double ***M : {&c->Qr, &c->Qi, &c->V1, &c->V2, &c->V3, &c->tPr, &c->tPi}) FreeMat(*M);
    for (double **v : {&c->psiR, &c->psiI, &c->gamma}) FreeVec(*v);
  }
  for (double ***M : {&tRR, &tII, &tRI}) FreeMat(*M);
  for (double **v : {&dPsi, &dGamma, &unitAlong, &formsUp, &formsDown, &diffWide, &diffNarrow,
                     &alongQr, &alongQi})
    FreeVec(*v);
  for (double **v : {&Qr, &Qi, &Pr, &Pi, &V1, &V2, &V3, &Q0r, &Q0i, &aa, &bb, &cc, &tmpA, &tmpB,
                     &dirA, &dirB, &VV, &defOut})
    FreeVec(*v);
}

void LeaveRestart(double *out) {
  for (int i = 0; i < n; ++i) {
    out[i] = Q0r[i];
    out[n + i] = Q0i[i];
  }
}

void LeaveNoSpecialData() {}

const FinishHooks kHooks = {LeaveRestart, LeaveNoSpecialData, FreeModuleStorage};

void StateBlock(double **from) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) A[i][j] = from[i][j];
}

void LoadVectors(const double *point) {
  for (int i = 0; i < n; ++i) {
    Qr[i] = point[PosQr() + i];
    Qi[i] = point[PosQi() + i];
    Pr[i] = point[PosPr() + i];
    Pi[i] = point[PosPi() + i];
    V1[i] = point[PosV1() + i];
    V2[i] = point[PosV2() + i];
    V3[i] = point[PosV3() + i];
  }
  omega = point[PosOmega()];
  s1 = point[PosS1()];
  s2 = point[PosS2()];
}

// --- second and third derivatives by the state -----------------------------------

// aa = B(q, conj q), bb + i cc = B(q, q).  False when the Hessian fails.
bool SecondOrderVectors(double *point) {
  if (stagenData->hessProc) {
    if (!FetchHessian(point)) return false;
    HessianForm(Qr, Qr, tmpA);
    HessianForm(Qi, Qi, tmpB);
    HessianForm(Qr, Qi, cc);
  } else {
    DiffSecondSame(point, Qr, tmpA);
    DiffSecondSame(point, Qi, tmpB);
    DiffSecondMixed(point, Qr, Qi, cc);
  }
  for (int i = 0; i < n; ++i) {
    aa[i] = tmpA[i] + tmpB[i];
    bb[i] = tmpA[i] - tmpB[i];
    cc[i] *= 2;
  }
  return true;
}

// --- third derivatives from the Hessian along Qr and Qi ---------------------------
//
// Given the Hessian without the third derivatives, the cubic term is
// c3 = <Pr, tr> + <Pi, ti> with tr + i ti = T(q, q, conj q):
//   tr = d/ds [B(Qr, Qr) + B(Qi, Qi)] at x + s Qr,
//   ti = d/ds B(Qr, Qi) at x + s Qr  +  d/ds B(Qi, Qi) at x + s Qi,
// taken by central differences of the Hessian procedure at the state moved
// along the unit vectors of Qr and Qi, at the steps h and h/2 and
// extrapolated (4 D(h/2) - D(h)) / 3.  The step follows the point and the
// function: it starts at 1e-3 max(1, |x|) or at the step the direction kept
// last, and is halved until D(h) and D(h/2) agree to 1e-6 of their size (it
// then lies well inside the length on which the right-hand side changes,
// whatever the scale of the states), doubled for the next time when they
// agree to 1e-9; differences at the rounding of the forms agree with any,
// and the closest pair is taken when rounding keeps them apart.  The error
// is then about 1e-10 of the term's size.

// The largest magnitude of the values, or infinity when one is not finite.
double MaxAbs(const double *v, int count) {
  double m = 0;
  for (int k = 0; k < count; ++k) {
    if (!isfinite(v[k])) return INFINITY;
    m = fmax(m, fabs(v[k]));
  }
  return m;
}

const double *AlongVector(int along) { return along == kAlongQr ? Qr : Qi; }

// The largest state value of the point, at least 1: the scale of the first
// step.
double StateScale(const double *point) {
  return fmax(1.0, MaxAbs(point, n));
}

// Fetches the Hessian at the point's state moved by t along unitAlong;
// false when the procedure fails.
bool HessianMoved(const double *point, double t) {
  CopyToX(point);
  CopyToP(point);
  for (int i = 0; i < n; ++i) X[i] += t * unitAlong[i];
  H = stagenData->hessProc(X, P, &zero);
  return H != nullptr;
}

// The Hessian forms the cubic term differences along Qr (2n values) or Qi
// (n values), from the Hessian last fetched, into out; their count.
int CubicForms(int along, double *out) {
  if (along == kAlongQi) {
    HessianForm(Qi, Qi, out);
    return n;
  }
  HessianForm(Qr, Qr, out);
  HessianForm(Qi, Qi, tmpB);
  for (int i = 0; i < n; ++i) out[i] += tmpB[i];
  HessianForm(Qr, Qi, out + n);
  return 2 * n;
}

// The central difference of the cubic forms along the direction (per unit
// of Qr or Qi, not of its unit vector) at the step t into out; not a number
// where the Hessian fails at a moved point (a step too large for the
// function), so that a smaller step is tried.
void CentralAlong(const double *point, int along, double t, double *out) {
  const double norm = sqrt(Dot(AlongVector(along), AlongVector(along)));
  const int count = along == kAlongQr ? 2 * n : n;
  if (HessianMoved(point, t)) {
    CubicForms(along, formsUp);
    if (HessianMoved(point, -t)) {
      CubicForms(along, formsDown);
      for (int k = 0; k < count; ++k) out[k] = (formsUp[k] - formsDown[k]) * norm / (2 * t);
      formsSize = fmax(MaxAbs(formsUp, count), MaxAbs(formsDown, count)) * norm;
      return;
    }
  }
  for (int k = 0; k < count; ++k) out[k] = NAN;
}

// The derivative of the cubic forms along Qr or Qi, extrapolated, into out;
// false when no step gives a finite difference.  The Hessian is left at a
// moved point.
bool CubicFormsDerivative(const double *point, int along, double *out) {
  const double *u = AlongVector(along);
  const int count = along == kAlongQr ? 2 * n : n;
  const double norm = sqrt(Dot(u, u));
  if (!(norm > 0) || !isfinite(norm)) {
    for (int k = 0; k < count; ++k) out[k] = 0;
    return isfinite(norm);
  }
  for (int i = 0; i < n; ++i) unitAlong[i] = u[i] / norm;
  const double scale = StateScale(point);
  double &step = stepAlong[along];
  double h = step > 0 ? fmin(step, 0.1 * scale) : 1e-3 * scale;
  CentralAlong(point, along, h, diffWide);
  CentralAlong(point, along, h / 2, diffNarrow);
  double best = INFINITY, previous = INFINITY;
  for (int halving = 0; halving < 60; ++halving) {
    const double size = fmax(MaxAbs(diffWide, count), MaxAbs(diffNarrow, count));
    // Differences at the rounding of the forms show no derivative.
    const double noise = 1e-12 * formsSize / h;
    double distance = 0;
    for (int k = 0; k < count; ++k) distance = fmax(distance, fabs(diffWide[k] - diffNarrow[k]));
    const bool finite = isfinite(size) && isfinite(distance);
    if (finite && distance < best) {
      best = distance;
      for (int k = 0; k < count; ++k) out[k] = diffNarrow[k] + (diffNarrow[k] - diffWide[k]) / 3;
      step = size > noise && distance <= 1e-9 * size ? 2 * h : h;
    }
    if (finite && distance <= fmax(1e-6 * size, noise)) return true;
    if (finite && previous <= 1e-3 * size && distance > previous / 2) return true;  // rounding
    previous = finite ? distance : INFINITY;
    h /= 2;
    double *wider = diffWide;
    diffWide = diffNarrow;
    diffNarrow = wider;
    CentralAlong(point, along, h / 2, diffNarrow);
  }
  return isfinite(best);
}

// c3 = Re <p, T(q, q, conj q)>, from the Hessian along Qr and Qi; false
// when the Hessian fails.  The Hessian is left at a moved point.
bool CubicTermAlongEigenvectors(double *point, double *c3) {
  if (!CubicFormsDerivative(point, kAlongQr, alongQr) ||
      !CubicFormsDerivative(point, kAlongQi, alongQi))
    return false;
  double sum = 0;
  for (int i = 0; i < n; ++i) sum += Pr[i] * alongQr[i] + Pi[i] * (alongQr[n + i] + alongQi[i]);
  *c3 = sum;
  return true;
}

// c3 = Re <p, T(q, q, conj q)>: from the third derivatives when given, else
// from the Hessian along Qr and Qi (which leaves the Hessian at a moved
// point), else by the module's differences of the right-hand side.  False
// when a derivative procedure fails.
bool CubicTerm(double *point, double *c3) {
  if (stagenData->d3Proc) {
    if (!FetchThird(point)) return false;
    double sum = 0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k)
          for (int l = 0; l < n; ++l)
            sum += D3Elem(i, j, k, l) * (Pr[i] * Qr[j] * (Qr[k] * Qr[l] + Qi[k] * Qi[l]) +
                                         Pi[i] * Qi[l] * (Qr[j] * Qr[k] + Qi[j] * Qi[k]));
    *c3 = sum;
    return true;
  }
  if (stagenData->hessProc) return CubicTermAlongEigenvectors(point, c3);
  // <Pr, T(Qr,Qr,Qr) + T(Qr,Qi,Qi)> + <Pi, T(Qr,Qr,Qi) + T(Qi,Qi,Qi)> from
  // four cubes: (2/3)(D(Qr,Pr) + D(Qi,Pi)) + (1/6)(D(Qr+Qi,Pr+Pi) + D(Qr-Qi,Pr-Pi)).
  double sum = (2.0 / 3.0) * (DiffThirdProjected(point, Qr, Pr) + DiffThirdProjected(point, Qi, Pi));
  for (int i = 0; i < n; ++i) {
    dirA[i] = Qr[i] + Qi[i];
    dirB[i] = Pr[i] + Pi[i];
  }
  sum += DiffThirdProjected(point, dirA, dirB) / 6.0;
  for (int i = 0; i < n; ++i) {
    dirA[i] = Qr[i] - Qi[i];
    dirB[i] = Pr[i] - Pi[i];
  }
  sum += DiffThirdProjected(point, dirA, dirB) / 6.0;
  *c3 = sum;
  return true;
}

// <w, B(u, v)>, from H when the Hessian is given (fetched by
// SecondOrderVectors), by the mixed stencil otherwise.
double ProjectedSecond(double *point, const double *w, const double *u, const double *v) {
  if (stagenData->hessProc) HessianForm(u, v, tmpA);
  else DiffSecondMixed(point, u, v, tmpA);
  return Dot(w, tmpA);
}

// c2 = Re(<p, B(conj q, h20)> - 2 <p, B(q, V1)>).
double QuadraticTerm(double *point) {
  return ProjectedSecond(point, Pr, Qr, V2) + ProjectedSecond(point, Pr, Qi, V3) -
         2 * ProjectedSecond(point, Pr, Qr, V1) + ProjectedSecond(point, Pi, Qr, V3) -
         ProjectedSecond(point, Pi, Qi, V2) - 2 * ProjectedSecond(point, Pi, Qi, V1);
}

// --- the analytic Jacobian of the bordering equations ------------------------------
//
// Its rows by the state and the free parameters read the Hessian
// contracted with the point's vectors (Columns) and third- and fourth-order
// parts (tRR, tII, tRI, dPsi, dGamma); its rows by the curve's own unknowns
// the same.  Those parts come from the third and fourth derivative arrays
// when the record has both, else from the Hessian at the point moved along
// Qr and Qi: T(u, v, e_c) = d/ds B(v, e_c) at x + s u, and the fourth
// derivatives of the cubic term by z_c = (d2/ds2 along Qr + d2/ds2 along
// Qi) of gamma[c].  Those differences are plain central ones at the steps
// the cubic term kept: their error only slows Newton's iteration, it does
// not move the point it ends at.

// Variable index in the host's order of point position c (state or free
// parameter).
int Var(int c) { return c < n ? c : n + active[c - n]; }

// The Hessian last fetched contracted with the point's vectors into *into.
void ContractHessian(Columns *into) {
  for (int c = 0; c < o; ++c) {
    into->psiR[c] = into->psiI[c] = into->gamma[c] = 0;
    for (int i = 0; i < n; ++i) into->tPr[i][c] = into->tPi[i][c] = 0;
  }
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < o; ++c) {
      double bQr = 0, bQi = 0, bV1 = 0, bV2 = 0, bV3 = 0;
      for (int k = 0; k < n; ++k) {
        double h = HessianElem(i, k, c);
        bQr += h * Qr[k];
        bQi += h * Qi[k];
        bV1 += h * V1[k];
        bV2 += h * V2[k];
        bV3 += h * V3[k];
        into->tPr[k][c] += Pr[i] * h;
        into->tPi[k][c] += Pi[i] * h;
      }
      into->Qr[i][c] = bQr;
      into->Qi[i][c] = bQi;
      into->V1[i][c] = bV1;
      into->V2[i][c] = bV2;
      into->V3[i][c] = bV3;
      into->psiR[c] += Pr[i] * (bV2 - 2 * bV1) + Pi[i] * bV3;
      into->psiI[c] += Pr[i] * bV3 - Pi[i] * (bV2 + 2 * bV1);
      into->gamma[c] += Pr[i] * bQr + Pi[i] * bQi;
    }
}

// The third- and fourth-order parts from D3 and D4 (fetched), each element
// read once per column.
void HigherOrderFromArrays() {
  for (int c = 0; c < o; ++c) {
    int var = Var(c);
    double psi = 0, gamma = 0;
    for (int i = 0; i < n; ++i) {
      double rr = 0, ii = 0, ri = 0;
      for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k) {
          double t3 = D3Elem(i, j, k, var);
          rr += t3 * Qr[j] * Qr[k];
          ii += t3 * Qi[j] * Qi[k];
          ri += t3 * Qr[j] * Qi[k];
          psi += t3 * (Pr[i] * (Qr[j] * (V2[k] - 2 * V1[k]) + Qi[j] * V3[k]) +
                       Pi[i] * (Qr[j] * V3[k] - Qi[j] * (V2[k] + 2 * V1[k])));
          double qq = Qr[j] * Qr[k] + Qi[j] * Qi[k];
          for (int l = 0; l < n; ++l)
            gamma += D4Elem(i, j, k, l, var) * qq * (Pr[i] * Qr[l] + Pi[i] * Qi[l]);
        }
      tRR[i][c] = rr;
      tII[i][c] = ii;
      tRI[i][c] = ri;
    }
    dPsi[c] = psi;
    dGamma[c] = gamma;
  }
}

// The Hessian contracted at the point moved up and down along Qr or Qi by
// the step the cubic term kept; false when the Hessian fails.
bool ContractMoved(const double *point, int along, double *h, double *norm) {
  const double *u = AlongVector(along);
  *norm = sqrt(Dot(u, u));
  *h = stepAlong[along] > 0 ? stepAlong[along] : 1e-3 * StateScale(point);
  for (int i = 0; i < n; ++i) unitAlong[i] = *norm > 0 ? u[i] / *norm : 0.0;
  if (!HessianMoved(point, *h)) return false;
  ContractHessian(&movedUp);
  if (!HessianMoved(point, -*h)) return false;
  ContractHessian(&movedDown);
  return true;
}

// The third- and fourth-order parts from the Hessian along Qr and Qi, and
// the contraction at the point, whose Hessian is fetched last; false when
// the Hessian fails.
bool HigherOrderAlongEigenvectors(const double *point) {
  double h, norm;
  if (!ContractMoved(point, kAlongQr, &h, &norm)) return false;
  double first = norm / (2 * h), second = norm * norm / (h * h);
  for (int c = 0; c < o; ++c) {
    for (int i = 0; i < n; ++i) {
      tRR[i][c] = (movedUp.Qr[i][c] - movedDown.Qr[i][c]) * first;
      tRI[i][c] = (movedUp.Qi[i][c] - movedDown.Qi[i][c]) * first;
    }
    dPsi[c] = (movedUp.psiR[c] - movedDown.psiR[c]) * first;
    dGamma[c] = (movedUp.gamma[c] + movedDown.gamma[c]) * second;
  }
  double centre = second;
  if (!ContractMoved(point, kAlongQi, &h, &norm)) return false;
  first = norm / (2 * h);
  second = norm * norm / (h * h);
  centre += second;
  for (int c = 0; c < o; ++c) {
    for (int i = 0; i < n; ++i) tII[i][c] = (movedUp.Qi[i][c] - movedDown.Qi[i][c]) * first;
    dPsi[c] += (movedUp.psiI[c] - movedDown.psiI[c]) * first;
    dGamma[c] += (movedUp.gamma[c] + movedDown.gamma[c]) * second;
  }
  if (!FetchHessian(point)) return false;
  ContractHessian(&atPoint);
  for (int c = 0; c < o; ++c) dGamma[c] -= 2 * centre * atPoint.gamma[c];
  return true;
}

// Derivatives of the bordering equations by the state and every free
// parameter: those of appended user functions enter A like the curve's own.
void FillByStateAndParameters() {
  const Columns &b = atPoint;
  for (int c = 0; c < o; ++c) {
    for (int i = 0; i < n; ++i) {
      C2[RowQr() + i][c] = b.Qr[i][c];
      C2[RowQi() + i][c] = b.Qi[i][c];
      C2[RowPr() + i][c] = b.tPr[i][c];
      C2[RowPi() + i][c] = -b.tPi[i][c];
      C2[RowV1() + i][c] = b.V1[i][c] - (tRR[i][c] + tII[i][c]);
      C2[RowV2() + i][c] = -b.V2[i][c] - (tRR[i][c] - tII[i][c]);
      C2[RowV3() + i][c] = -b.V3[i][c] - 2 * tRI[i][c];
    }
    C2[RowL()][c] = dGamma[c] + dPsi[c];
  }
}

// sum_i w_i M[i][m].
double Projected(const double *w, double **M, int m) {
  double sum = 0;
  for (int i = 0; i < n; ++i) sum += w[i] * M[i][m];
  return sum;
}

// sum_j M[m][j] v_j over the state.
double Applied(double **M, int m, const double *v) {
  double sum = 0;
  for (int j = 0; j < n; ++j) sum += M[m][j] * v[j];
  return sum;
}

// Derivatives by the curve's own unknowns.
void FillByOwnUnknowns() {
  const Columns &b = atPoint;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      double a = A[i][j], at = A[j][i];
      C2[RowQr() + i][PosQr() + j] = a;
      C2[RowQi() + i][PosQi() + j] = a;
      C2[RowPr() + i][PosPr() + j] = at;
      C2[RowPi() + i][PosPi() + j] = -at;
      C2[RowV1() + i][PosV1() + j] = a;
      C2[RowV2() + i][PosV2() + j] = -a;
      C2[RowV3() + i][PosV3() + j] = -a;
      double bR = b.Qr[i][j], bI = b.Qi[i][j];
      C2[RowV1() + i][PosQr() + j] = -2 * bR;
      C2[RowV1() + i][PosQi() + j] = -2 * bI;
      C2[RowV2() + i][PosQr() + j] = -2 * bR;
      C2[RowV2() + i][PosQi() + j] = 2 * bI;
      C2[RowV3() + i][PosQr() + j] = -2 * bI;
      C2[RowV3() + i][PosQi() + j] = -2 * bR;
    }
    C2[RowQr() + i][PosQi() + i] = omega;
    C2[RowQr() + i][PosOmega()] = Qi[i];
    C2[RowQi() + i][PosQr() + i] = -omega;
    C2[RowQi() + i][PosOmega()] = -Qr[i];
    C2[RowPr() + i][PosPr() + i] -= s1;
    C2[RowPr() + i][PosPi() + i] = -s2;
    C2[RowPr() + i][PosS1()] = -Pr[i];
    C2[RowPr() + i][PosS2()] = -Pi[i];
    C2[RowPi() + i][PosPr() + i] = -s2;
    C2[RowPi() + i][PosPi() + i] += s1;
    C2[RowPi() + i][PosS1()] = Pi[i];
    C2[RowPi() + i][PosS2()] = -Pr[i];
    C2[RowV2() + i][PosV3() + i] = -2 * omega;
    C2[RowV2() + i][PosOmega()] = -2 * V3[i];
    C2[RowV3() + i][PosV2() + i] = 2 * omega;
    C2[RowV3() + i][PosOmega()] = 2 * V2[i];

    int r = RowNorm();
    C2[r][PosQr() + i] = Q0r[i];
    C2[r][PosQi() + i] = Q0i[i];
    C2[r + 1][PosQr() + i] = -Q0i[i];
    C2[r + 1][PosQi() + i] = Q0r[i];
    C2[r + 2][PosQr() + i] = Pr[i];
    C2[r + 2][PosQi() + i] = Pi[i];
    C2[r + 2][PosPr() + i] = Qr[i];
    C2[r + 2][PosPi() + i] = Qi[i];
    C2[r + 3][PosQr() + i] = -Pi[i];
    C2[r + 3][PosQi() + i] = Pr[i];
    C2[r + 3][PosPr() + i] = Qi[i];
    C2[r + 3][PosPi() + i] = -Qr[i];
  }

  // The Lyapunov numerator L = c3 + c2, with T(u, v, e_m) = tUV[.][m] and
  // T(u, v, w) = tUV w.
  double *row = C2[RowL()];
  for (int m = 0; m < n; ++m) {
    row[PosQr() + m] = 3 * Projected(Pr, tRR, m) + Projected(Pr, tII, m) +
                       2 * Projected(Pi, tRI, m) + b.psiR[m];
    row[PosQi() + m] = 2 * Projected(Pr, tRI, m) + Projected(Pi, tRR, m) +
                       3 * Projected(Pi, tII, m) + b.psiI[m];
    row[PosPr() + m] = Applied(tRR, m, Qr) + Applied(tRI, m, Qi) + Applied(b.Qr, m, V2) +
                       Applied(b.Qi, m, V3) - 2 * Applied(b.Qr, m, V1);
    row[PosPi() + m] = Applied(tRR, m, Qi) + Applied(tII, m, Qi) + Applied(b.Qr, m, V3) -
                       Applied(b.Qi, m, V2) - 2 * Applied(b.Qi, m, V1);
    row[PosV1() + m] = -2 * b.gamma[m];
    row[PosV2() + m] = Projected(Pr, b.Qr, m) - Projected(Pi, b.Qi, m);
    row[PosV3() + m] = Projected(Pr, b.Qi, m) + Projected(Pi, b.Qr, m);
  }
}

// The analytic Jacobian of the bordering rows into C2: from H, D3 and D4
// when the record has them all, else from H along Qr and Qi.  False when a
// derivative procedure fails.
bool AnalyticBordering(const double *point) {
  LoadVectors(point);
  if (stagenData->d3Proc && stagenData->d4Proc) {
    if (!FetchHessian(point) || !FetchThird(point)) return false;
    D4 = stagenData->d4Proc(X, P, &zero);
    if (!D4) return false;
    ContractHessian(&atPoint);
    HigherOrderFromArrays();
  } else if (!HigherOrderAlongEigenvectors(point)) {
    return false;
  }
  FillByStateAndParameters();
  FillByOwnUnknowns();
  return true;
}

// --- the start ---------------------------------------------------------------------

void BuildStartState() { StartPointFrom(staData); }

// [[D, w I], [-w I, D]] with D = M + shift I into complexMat.
void BuildComplexMatrix(double **M, bool transpose, double shift, double w) {
  staFunc->MatZero(complexMat);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      double value = transpose ? M[j][i] : M[i][j];
      complexMat[i][j] = value;
      complexMat[n + i][n + j] = value;
    }
    complexMat[i][i] += shift;
    complexMat[n + i][n + i] += shift;
    complexMat[i][n + i] = w;
    complexMat[n + i][i] = -w;
  }
}

// Rank of M + shift I with the rank tolerance.
int ShiftedRank(double shift) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) square[i][j] = A[i][j] + (i == j ? shift : 0.0);
  return staFunc->NullVector(square, staData->rankTol, tmpA);
}

// Steps of a fresh start after the eigenvalues: 0 started, 1 failed, 3 the
// second-order system is singular.
int ComputeStartPoint(double **jacobian) {
  BuildStartState();
  JacRHS(x0, C1);
  StateBlock(C1);
  staFunc->Eigenvalues(A, Re, Im);

  int first = 0, second = 1;
  ChooseEigenvaluePair(n, Re, Im, &first, &second);
  omega = fabs(Im[first]);
  if (fabs(Im[first]) + fabs(Im[second]) != 0) {
    BuildComplexMatrix(A, false, -Re[first], omega);
    if (staFunc->NullVector(complexMat, staData->rankTol, VV) != 2 * n - 2) {
      staUtil->ErrorMessage(kNoEigenvectors);
      return 1;
    }
    x0[PosOmega()] = omega;
  } else {
    double kappa = fabs(Re[first]);
    if (ShiftedRank(-kappa) != n - 1) {
      staUtil->ErrorMessage(kNoPlusEigenvector);
      return 1;
    }
    if (ShiftedRank(kappa) != n - 1) {
      staUtil->ErrorMessage(kNoMinusEigenvector);
      return 1;
    }
    x0[PosOmega()] = -kappa * kappa;
  }
  // A real pair (or a real eigenvalue paired with a complex one) gives no
  // frequency: there is no Hopf point here to start from.
  if (!(omega > 0)) {
    staUtil->ErrorMessage(kNoImaginaryPair);
    return 1;
  }

  // Eigenvector q and adjoint vector p: A q = i omega q, A^T p = -i omega p.
  double tol = 100 * staData->rankTol;
  BuildComplexMatrix(A, false, 0.0, omega);
  staFunc->VecZero(VV);
  if (staFunc->NullVector(complexMat, tol, VV) < 2 * n - 2) return 1;
  for (int i = 0; i < n; ++i) {
    Qr[i] = VV[i];
    Qi[i] = VV[n + i];
  }
  BuildComplexMatrix(A, true, 0.0, -omega);
  staFunc->VecZero(VV);
  if (staFunc->NullVector(complexMat, tol, VV) < 2 * n - 2) return 1;
  for (int i = 0; i < n; ++i) {
    Pr[i] = VV[i];
    Pi[i] = VV[n + i];
  }

  // |q| = 1; q0 = q.
  double scale = 1 / sqrt(Dot(Qr, Qr) + Dot(Qi, Qi));
  for (int i = 0; i < n; ++i) {
    Qr[i] *= scale;
    Qi[i] *= scale;
    Q0r[i] = Qr[i];
    Q0i[i] = Qi[i];
    x0[PosQr() + i] = Qr[i];
    x0[PosQi() + i] = Qi[i];
  }

  // Rotate and scale p so that <p, q> = 1.
  double a = Dot(Pr, Qr) + Dot(Pi, Qi);
  double b = Dot(Pr, Qi) - Dot(Pi, Qr);
  double theta = atan2(b, a);
  double cs = cos(theta), sn = sin(theta);
  for (int i = 0; i < n; ++i) {
    double re = Pr[i], im = Pi[i];
    Pr[i] = cs * re - sn * im;
    Pi[i] = sn * re + cs * im;
  }
  double d = Dot(Pr, Qr) + Dot(Pi, Qi);
  if (!(d > 0) || !isfinite(1 / d)) return 1;  // <p, q> = 0: not a simple pair
  for (int i = 0; i < n; ++i) {
    Pr[i] /= d;
    Pi[i] /= d;
    x0[PosPr() + i] = Pr[i];
    x0[PosPi() + i] = Pi[i];
  }

  // aa = B(Qr, Qr), bb = B(Qi, Qi), cc = -2 B(Qr, Qi).
  if (stagenData->hessProc) {
    if (!FetchHessian(x0)) return 1;
    HessianForm(Qr, Qr, aa);
    HessianForm(Qi, Qi, bb);
    HessianForm(Qr, Qi, cc);
  } else {
    DiffSecondSame(x0, Qr, aa);
    DiffSecondSame(x0, Qi, bb);
    DiffSecondMixed(x0, Qr, Qi, cc);
  }
  for (int i = 0; i < n; ++i) cc[i] *= -2;

  // V1 = A^-1 B(q, conj q).
  if (JacRHS(x0, C1) != 0) return 1;
  StateBlock(C1);
  for (int i = 0; i < n; ++i) V1[i] = aa[i] + bb[i];
  staFunc->MatCopy(A, square);
  if (staFunc->LUDecomp(square) != 0) return 1;
  staFunc->LUSolve(square, V1);
  for (int i = 0; i < n; ++i) x0[PosV1() + i] = V1[i];

  // (2 i omega - A) h20 = B(q, q): [[A, 2w], [-2w, A]] [V2; V3] = -B(q, q).
  for (int i = 0; i < n; ++i) {
    VV[i] = bb[i] - aa[i];
    VV[n + i] = cc[i];
  }
  BuildComplexMatrix(A, false, 0.0, 2 * omega);
  if (staFunc->LUDecomp(complexMat) != 0) return 3;
  staFunc->LUSolve(complexMat, VV);
  for (int i = 0; i < n; ++i) {
    V2[i] = VV[i];
    V3[i] = VV[n + i];
    x0[PosV2() + i] = V2[i];
    x0[PosV3() + i] = V3[i];
  }
  x0[PosS1()] = 0;
  x0[PosS2()] = omega;

  gh1_DefGeneralizedHopf(x0, defOut);
  gh1_JacDefGeneralizedHopf(x0, jacobian);
  if (!TangentSearch(jacobian, N, tangent)) {
    staUtil->ErrorMessage(kNoTangent);
    return 1;
  }
  return 0;
}

int FreshStart() {
  double **jacobian = staFunc->MatNew(N - 1, N);
  int result = ComputeStartPoint(jacobian);
  staFunc->MatFree(jacobian);
  if (result != 0) return result;
  StartPointIsLastPoint();
  return 0;
}

// The reference eigenvector from the restart data, which is released.
int Resume() {
  if (!TakeRestartVectors(Q0r, Q0i)) {
    staUtil->ErrorMessage(kNoRestartData);
    return 1;
  }
  lastPointKnown = false;
  BuildStartState();
  JacRHS(x0, C1);
  return 0;
}

}  // namespace

// --- exports ---------------------------------------------------------------------------

MORV_EXPORT int gh1_DefBord(double *point, double *out) {
  if (JacRHS(point, C1) != 0) return 1;
  StateBlock(C1);
  LoadVectors(point);
  // A failing derivative procedure (Hessian here, third derivatives below)
  // leaves no array to read: the bordering rows fail (1), like JacRHS.
  if (!SecondOrderVectors(point)) return 1;

  for (int i = 0; i < n; ++i) {
    double AQr = 0, AQi = 0, AtPr = 0, AtPi = 0, AV1 = 0, AV2 = 0, AV3 = 0;
    for (int j = 0; j < n; ++j) {
      AQr += A[i][j] * Qr[j];
      AQi += A[i][j] * Qi[j];
      AV1 += A[i][j] * V1[j];
      AV2 += A[i][j] * V2[j];
      AV3 += A[i][j] * V3[j];
      AtPr += A[j][i] * Pr[j];
      AtPi += A[j][i] * Pi[j];
    }
    out[RowQr() + i] = AQr + omega * Qi[i];
    out[RowQi() + i] = AQi - omega * Qr[i];
    out[RowPr() + i] = AtPr - s1 * Pr[i] - s2 * Pi[i];
    out[RowPi() + i] = -AtPi + s1 * Pi[i] - s2 * Pr[i];
    out[RowV1() + i] = AV1 - aa[i];
    out[RowV2() + i] = -AV2 - 2 * omega * V3[i] - bb[i];
    out[RowV3() + i] = -AV3 + 2 * omega * V2[i] - cc[i];
  }
  int r = RowNorm();
  out[r] = Dot(Q0r, Qr) + Dot(Q0i, Qi) - 1;
  out[r + 1] = Dot(Q0r, Qi) - Dot(Q0i, Qr);
  out[r + 2] = Dot(Pr, Qr) + Dot(Pi, Qi) - 1;
  out[r + 3] = Dot(Pr, Qi) - Dot(Pi, Qr);

  // The cubic term last: from the Hessian it leaves it at a moved point.
  const double c2 = QuadraticTerm(point);
  double c3 = 0;
  if (!CubicTerm(point, &c3)) return 1;
  out[RowL()] = c3 + c2;
  return 0;
}

MORV_EXPORT int gh1_DefGeneralizedHopf(double *point, double *out) {
  gh1_DefRHS(point, out);
  if (nappend > 0) gh1_DefUser(point, out + n);
  return gh1_DefBord(point, out + n + nappend) != 0 ? 2 : 0;
}

MORV_EXPORT int gh1_JacDefGeneralizedHopf(double *point, double **M) {
  staFunc->MatZero(M);
  staFunc->MatZero(C0);
  JacRHS(point, C0);
  if (nappend > 0) staFunc->NumJacobian(gh1_DefUser, nappend, point, staData->Increment, C0 + n);
  staFunc->MatCopyPart(C0, 0, 0, M, 0, 0, n + nappend, n + kCurveParams + nappend);

  JacRHS(point, C1);
  StateBlock(C1);
  staFunc->MatTranspose(A, At);

  staFunc->MatZero(C2);
  if (stagenData->hessProc) {
    // A failing derivative procedure leaves no array to read: the Jacobian
    // of the bordering rows is missing, which is this export's failure (2).
    if (!AnalyticBordering(point)) return 2;
  } else if (staFunc->NumJacobian(gh1_DefBord, nbord, point, staData->Increment, C2) != 0) {
    return 2;
  }
  staFunc->MatCopyPart(C2, 0, 0, M, n + nappend, 0, nbord, N);
  return 0;
}

MORV_EXPORT int gh1_ProcDefault(int16_t code, double *point) {
  (void)code;
  gh1_DefGeneralizedHopf(point, defOut);
  staFunc->VecCopyPart(point, 0, x1, 0, N);
  lastPointKnown = true;
  if (staData->computeEig) {
    if (JacRHS(point, C1) != 0) return 1;
    staFunc->Eigenvalues(C1, Re, Im);
  }
  return 0;
}

MORV_EXPORT int gh1_Adapter(void) {
  double s = Dot(Qr, Qr) + Dot(Qi, Qi);
  // A zero (or non-finite) eigenvector would leave no reference: keep the
  // old one.  The adapter still succeeds: the generator stops on a nonzero
  // result, and the reference of the previous point is a sound one.
  if (!(s > 0) || !isfinite(s)) return 0;
  double scale = 1 / sqrt(s);
  for (int i = 0; i < n; ++i) {
    Q0r[i] = Qr[i] * scale;
    Q0i[i] = Qi[i] * scale;
  }
  return 0;
}

MORV_EXPORT int gh1_TestDummy(double *point, void *ignored, double *value) {
  (void)point;
  (void)ignored;
  test = 1.0;
  *value = 1.0;
  return 0;
}

MORV_EXPORT int gh1_ProcDummy(int16_t flag, double *point, void *ignored, const char **text) {
  (void)flag;
  (void)point;
  (void)ignored;
  (void)text;
  return 0;
}

namespace {

// Every start needs second and third derivatives, given or by differences;
// the Jacobian of the bordering equations needs fourth derivatives too; and
// a Hopf pair needs two states.  False after the message (active freed).
bool StartPossible() {
  if (!CheckDerivatives({true, true})) return false;
  if (!(staData->Increment > 0) && !stagenData->d4Proc) return RefuseStart(kNoHessianMessage);
  if (nphase < 2) return RefuseStart(kTooFewStates);
  return true;
}

}  // namespace

MORV_EXPORT int gh1_Starter(StagenData *record) {
  if (!record) {
    Finish(true, kHooks);
    return 0;
  }
  if (!BeginStart(record, kCurveParams) || !StartPossible()) return 1;

  n = nphase;
  N = 8 * n + 6 + nappend;
  o = n + kCurveParams + nappend;
  nbord = 7 * n + 5;
  if (EnsureStorage(N, FreeModuleStorage, staData->p)) AllocateModuleStorage();
  SetIncrements(staData->Increment);
  stepAlong[kAlongQr] = stepAlong[kAlongQi] = 0;
  AttachSpData();
  CopyFlags(staData);
  testValues = &test;

  int result = record->genRestartSize != 0 ? Resume() : FreshStart();
  if (result != 0) {
    Finish(false, kHooks);
    return result;
  }
  PublishStart(staData);
  return 0;
}
