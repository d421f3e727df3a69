/* Integrators for evolution equations u_t = f(u, u_x, u_xx, x, p) in one
 * space dimension, with boundary conditions BC0(u, u_x, p) = 0 at the first
 * and BC1(u, u_x, p) = 0 at the last mesh point.
 *
 * One source, three modules (pdenames.h):
 *   pdeexplicit  eu_OrbitCont   explicit Euler, fixed step
 *   pdeimplicit  ie_OrbitCont   implicit Euler with step-size control
 *   pdetrapez    cn_OrbitCont   Crank-Nicolson with step-size control
 * The implicit modules also export the wrappers they hand to NumJacobianN
 * (ie_BC0u ... for pdeimplicit; cn_BC0u, ss_BC0u_x ... for pdetrapez).
 *
 * A point holds u_k at mesh point i at index i*nphase + k and the time last.
 * One call integrates over one interval: every accepted point is reported,
 * zeros of the user's test functions are located and reported, and restart
 * data let the next call continue.  Every user procedure gets the address of
 * a constant 0.0 as its time: the system is integrated as autonomous.
 *
 * The host supplies the discretised right-hand side D (the same collocation
 * weights as below), vectors, matrices, LU, numerical Jacobians and, for the
 * implicit modules, the block solver. */
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "modentry.h"
#include "pdenames.h"
#include "stagen.h"

MORV_DEFINE_CORE_ENTRY

MORV_EXPORT int32_t PDE_RUN(StagenData *record);
#if PDE_IMPLICIT
MORV_EXPORT int PDE_BC0U(double *v, double *out);
MORV_EXPORT int PDE_BC0UX(double *v, double *out);
MORV_EXPORT int PDE_RHSU(double *v, double *out);
MORV_EXPORT int PDE_RHSUX(double *v, double *out);
MORV_EXPORT int PDE_RHSUXX(double *v, double *out);
MORV_EXPORT int PDE_BC1U(double *v, double *out);
MORV_EXPORT int PDE_BC1UX(double *v, double *out);
#endif

namespace {

// Step status.
enum : uint16_t {
  kStepOk = 0,
  kStepFailed = 1,     // decomposition or numerical Jacobian failed
  kStepRhsFailed = 2,  // rhsProc failed
  kStepNotConverged = 3,  // corrector: no convergence; the step is rejected
  kStepBlowUp = 4,     // the solution or its right-hand side is no longer finite, or too large
  kStepBc0JacNull = 11,
  kStepJacNull = 12,
  kStepBc1JacNull = 13
};

// Run results.
enum : int32_t { kRunOk = 0, kRunFailed = 1, kRunUndefined = 2 };

// Test-function states of a step.
enum : uint8_t { kTestNothing = 1, kTestZero = 0, kTestLost = 0xFF };

const char kNoConvergence[] = "No convergence in Newton iteration";

// A solution value beyond this bound counts as blown up: no model means such
// a value, and cubic right-hand sides still evaluate to finite numbers there,
// so the blow-up is named before f itself overflows.
constexpr double kBlowUpBound = 1e100;
#if PDE_IMPLICIT
const char kLeftBefore[] = "before recomp of u0 : No convergence in Newton iteration";
const char kLeftInside[] = "before u_x in right point : No convergence in Newton iteration";
#else
const char kLeftBefore[] = "No convergence in Newton iteration";
const char kLeftInside[] = "No convergence in Newton iteration";
#endif

// --- the run's state --------------------------------------------------------

StagenData *genData, *stagenData;
const StaFuncTable *sta;
const StaUtilTable *util;
const ContFuncTable *cont;
const RdFuncTable *rd;
const PdeSysFuncTable *sys;
PdeRhsProc rhsProc;
PdeJacProc jacProc;

int32_t nmesh, nphase, npar, dim;
double _h, _hlast, CurTint;
bool LastPoint, NumDer1;
int32_t np, npc;
double zero = 0.0;  // the time argument of every user procedure
double Xi;  // the current collocation point (corrector, stability check)

// Settings of the run (read from EuContData or IeContData).
struct Settings {
  double *initPoint;
  uint8_t *userModes;
  double interval, step, newtonTol, derivIncr, maxNewton;
  double *meshOut;
  double hMin, hMax;
  int32_t outEvery;
  double zeroTol;
  int32_t maxBisect;
};
Settings S;

double *X, *X4, *F, *Fm, *Fp, *Z, *Xp, *Xm;
double *X4p, *X4m, *F4, *F4p, *F4m, *Fn, *Fo, *H4, *Fv;
double *TestValues, *Fs, *XM, *XMT, *U_0, *U_X, *U_Xp, *U_Xm, *U_XX, *P;
double **JAC, **JacW, **JacV;
BlockMatrix *J;
uint8_t *IndTestFuns;
double **SuspiciousPoints;
int32_t *Index, *IndexR;
int16_t nUserFunc;
bool stored;  // storage allocated
double blowUpTime;  // time of the point where a step met the blow-up
#if PDE_IMPLICIT
// The growth of the run's accepted steps (GrowthPushedStepDown).
double largestStep;        // |h| of the largest accepted step of this run
double sizeAtLargestStep;  // SolutionSize at the end of that step
bool lastStepGrew;         // the last accepted step raised the solution's size
#endif
#if !PDE_IMPLICIT
double *EigRe, *EigIm;  // eigenvalues of a u_xx block (stability check)
#endif

char textBuffer[80];

void Message(const char *text) { util->ErrorMessage(text); }

int16_t MsgProc(uint16_t code, double *point, const char *text) {
  return static_cast<int16_t>(genData->reportProc(code, point, text));
}

double Time(const double *point) { return point[dim - 1]; }

void ReadSettings(const void *contData) {
#if PDE_IMPLICIT
  const IeContData *c = static_cast<const IeContData *>(contData);
  S.hMin = c->hMin;
  S.hMax = c->hMax;
#else
  const EuContData *c = static_cast<const EuContData *>(contData);
  S.hMin = S.hMax = 0;
#endif
  S.initPoint = c->initPoint;
  S.userModes = c->userModes;
  S.interval = c->interval;
  S.step = c->step;
  S.newtonTol = c->newtonTol;
  S.derivIncr = c->derivIncr;
  S.maxNewton = c->maxNewton;
  S.meshOut = c->meshOut;
  S.outEvery = c->outEvery;
  S.zeroTol = c->zeroTol;
  S.maxBisect = c->maxBisect;
}

// --- storage ----------------------------------------------------------------

double *NewPoint() { return cont->GenVecNew(dim); }

// The collocation weights of every interior mesh point, worked out once per
// run from the mesh (below).
struct Weights;
Weights *WeightTable;
void FillWeightTable();

void Term() {
  if (!stored) return;
  for (int16_t j = 0; j < nUserFunc; ++j)
    if (SuspiciousPoints[j]) SuspiciousPoints[j] = cont->GenVecFree(SuspiciousPoints[j]);
  IndTestFuns = static_cast<uint8_t *>(gCore->MemFree(IndTestFuns));
  SuspiciousPoints = static_cast<double **>(gCore->MemFree(SuspiciousPoints));
  Index = static_cast<int32_t *>(gCore->MemFree(Index));
  IndexR = static_cast<int32_t *>(gCore->MemFree(IndexR));
  double **points[] = {&X, &X4, &F, &Fm, &Fp, &Z, &Xp, &Xm, &X4p, &X4m, &F4, &F4p, &F4m,
                       &Fn, &Fo, &H4, &Fv, &TestValues};
  for (double **p : points)
    if (*p) *p = cont->GenVecFree(*p);
  double **vectors[] = {&Fs, &XM, &XMT, &U_0, &U_X, &U_Xp, &U_Xm, &U_XX};
  for (double **v : vectors)
    if (*v) *v = cont->GenVecFree(*v);
#if !PDE_IMPLICIT
  if (EigRe) EigRe = sta->VecFree(EigRe);
  if (EigIm) EigIm = sta->VecFree(EigIm);
#endif
  if (P) P = static_cast<double *>(gCore->MemFree(P));
  if (WeightTable) WeightTable = static_cast<Weights *>(gCore->MemFree(WeightTable));
  if (JAC) JAC = sta->MatFree(JAC);
  if (JacW) JacW = sta->MatFree(JacW);
  if (JacV) JacV = sta->MatFree(JacV);
  if (J) J = rd->BlkFree(J);
  stored = false;
}

void Allocate() {
  size_t nf = nUserFunc > 0 ? static_cast<size_t>(nUserFunc) : 1;
  IndTestFuns = static_cast<uint8_t *>(gCore->MemAlloc(nf));
  SuspiciousPoints = static_cast<double **>(gCore->MemAlloc(nf * sizeof(double *)));
  Index = static_cast<int32_t *>(gCore->MemAlloc(nf * sizeof(int32_t)));
  IndexR = static_cast<int32_t *>(gCore->MemAlloc(nf * sizeof(int32_t)));
  X = NewPoint(); X4 = NewPoint(); F = NewPoint(); Fm = NewPoint(); Fp = NewPoint();
  Z = NewPoint(); Xp = NewPoint(); Xm = NewPoint();
#if PDE_IMPLICIT
  X4p = NewPoint(); X4m = NewPoint(); F4 = NewPoint(); F4p = NewPoint(); F4m = NewPoint();
  Fn = NewPoint(); Fo = NewPoint(); H4 = NewPoint();
  Fv = cont->GenVecNew(dim - 1 - 2 * nphase);
  U_XX = sta->VecNew(nphase);
  JacV = sta->MatNew(nphase, nphase);
  J = rd->BlkNew((nmesh + 1) * nphase + 1, (nmesh + 1) * nphase + 1);
#else
  U_XX = sta->VecNew(nphase);  // the stability check evaluates f with it
  EigRe = sta->VecNew(nphase);
  EigIm = sta->VecNew(nphase);
#endif
  TestValues = cont->GenVecNew(nUserFunc > 0 ? nUserFunc : 0);
  Fs = sta->VecNew(nphase);
  XM = sta->VecNew(nmesh);
  XMT = sta->VecNew(nmesh);
  U_0 = sta->VecNew(nmesh * nphase + 1);
  U_X = sta->VecNew(nphase);
  U_Xp = sta->VecNew(nphase);
  U_Xm = sta->VecNew(nphase);
  P = static_cast<double *>(gCore->MemAlloc(sizeof(double) * (npar > 0 ? npar : 1)));
  JAC = sta->MatNew(nphase, nphase);
  JacW = sta->MatNew(nphase, nphase);
  const PdeStaData *pde = static_cast<const PdeStaData *>(genData->staData);
  memcpy(XM, pde->mesh, sizeof(double) * nmesh);
  if (npar > 0) memcpy(P, pde->p, sizeof(double) * npar);
  FillWeightTable();
  stored = true;
}

// --- checks of the record and the settings ------------------------------------

bool Refuse(const char *text) {
  if (util && util->ErrorMessage) Message(text);
  return false;
}

bool Finite(double v) { return isfinite(v) != 0; }

// All n values are finite and within the blow-up bound (NaN is not).
bool Bounded(const double *v, int32_t n) {
  for (int32_t m = 0; m < n; ++m)
    if (!(fabs(v[m]) <= kBlowUpBound)) return false;
  return true;
}

void BlowUpMessage(double t) {
  char text[128];
  gCore->StrPrintf(text, "Blow-up at t = %.10g: the solution grows past %g or is no longer finite",
                   t, kBlowUpBound);
  Message(text);
}

#if PDE_IMPLICIT
// The largest absolute value of the point's solution values (not its time).
double MaxNorm(const double *point) {
  double m = 0;
  for (int32_t k = 0; k < dim - 1; ++k) m = fmax(m, fabs(point[k]));
  return m;
}

// The size of a solution, at least 1 (what the blow-up detection compares).
double SolutionSize(const double *point) { return fmax(1.0, MaxNorm(point)); }

// The unit of entry m of a Newton correction or of the local error of the
// step from X to X4: the larger of the entry's old and new values, at least
// 1.  Up to 1 newtonTol is an absolute tolerance, beyond it a relative one,
// entry by entry, so that a large component does not loosen the tolerance
// of the others.  Measured absolutely, the error of a solution that grows
// pushes the step down by the growth alone (u_t = u would take steps
// shrinking like e^(-t/2) and never reach the blow-up bound), and the
// rounding of a large solution keeps its corrections above any absolute
// tolerance.
double EntryUnit(int32_t m) { return fmax(1.0, fmax(fabs(X[m]), fabs(X4[m]))); }

// The Euclidean norm of the n entries of d, each in its EntryUnit; NaN when
// an entry is NaN.
double WeightedNorm(const double *d, int32_t n) {
  long double sum = 0;
  for (int32_t m = 0; m < n; ++m) {
    long double w = d[m] / EntryUnit(m);
    sum += w * w;
  }
  return static_cast<double>(sqrtl(sum));
}
#endif

// Everything the run relies on, checked before anything is allocated.
bool CheckRecord(StagenData *record) {
  if (!record->staData || !record->contData || !record->staFunc || !record->contFunc ||
      !record->dims || !record->sysFunc || !record->reportProc || !record->pdeRhsProc ||
      !record->defRhsProc || !*record->defRhsProc || !gCore)
    return Refuse("The integration record is incomplete");
#if PDE_IMPLICIT
  if (!record->rdFunc) return Refuse("The integration record has no block-matrix table");
#endif
  const PdeSysFuncTable &bc = record->sysFunc->pde;
  if (!bc.BC0 || !bc.BC1) return Refuse("The system has no boundary conditions");
  if (record->pdeJacProc && (!bc.BC0Jac || !bc.BC1Jac))
    return Refuse("The system has a Jacobian but no Jacobians of its boundary conditions");
  const DimRecord *dims = record->dims;
  if (!dims->count[DIM_PDE_NPHASE] || !dims->count[DIM_PDE_NPAR])
    return Refuse("The integration record has no dimensions");
  nphase = *dims->count[DIM_PDE_NPHASE];
  npar = *dims->count[DIM_PDE_NPAR];
  if (nphase < 1 || npar < 0) return Refuse("Bad number of equations or parameters");
  if (!S.initPoint || !S.meshOut) return Refuse("No initial point or no mesh vector");
  dim = cont->GenVecLength(S.initPoint);
  nmesh = cont->GenVecLength(S.meshOut);
  if (nmesh < 3) return Refuse("The mesh must have at least 3 points");
  if (static_cast<int64_t>(nmesh) * nphase + 1 != dim)
    return Refuse("The initial point does not match the mesh and the number of equations");
  const PdeStaData *pde = static_cast<const PdeStaData *>(record->staData);
  if (!pde->mesh || (npar > 0 && !pde->p)) return Refuse("No mesh or no parameter values");
  for (int32_t i = 0; i < nmesh; ++i)
    if (!Finite(pde->mesh[i]) || (i > 0 && !(pde->mesh[i] > pde->mesh[i - 1])))
      return Refuse("The mesh must be finite and strictly increasing");
  nUserFunc = record->nUserFunc;
  if (nUserFunc < 0) return Refuse("Bad number of user functions");
  if (nUserFunc > 0 && (!record->userFuncProc || !S.userModes))
    return Refuse("User functions without their procedure or modes");
  if (!Finite(S.interval) || S.interval == 0) return Refuse("The interval must be finite and nonzero");
  if (!Finite(S.step) || S.step == 0) return Refuse("The step size must be finite and nonzero");
  if (!Finite(S.newtonTol) || !(S.newtonTol > 0))
    return Refuse("The Newton tolerance must be positive");
  if (!Finite(S.derivIncr) || !(S.derivIncr > 0))
    return Refuse("The derivative increment must be positive");
  if (isnan(S.maxNewton)) return Refuse("Bad Newton iteration limit");
  if (isnan(S.zeroTol)) return Refuse("Bad zero tolerance");
#if PDE_IMPLICIT
  if (!Finite(S.hMin) || !(S.hMin > 0)) return Refuse("The smallest step size must be positive");
  if (!Finite(S.hMax) || !(S.hMax > 0)) return Refuse("The largest step size must be positive");
  if (S.hMin > S.hMax) return Refuse("The smallest step size exceeds the largest");
#endif
  if (record->genRestartSize != 0) {
    if (!record->genRestart ||
        record->genRestartSize != static_cast<int64_t>(8) * dim + 8 * GEN_RESTART_EXTRA)
      return Refuse("The restart data do not match this integration");
    const double *r = record->genRestart;
    if (!Finite(r[dim]) || r[dim] == 0 || !Finite(r[dim + 1]) || !Finite(r[dim + 2]))
      return Refuse("The restart data are damaged");
  }
  return true;
}

// --- discretisation -----------------------------------------------------------

void CallD(double *point, double *out) { (*genData->defRhsProc)(point, out); }

// Value (w), first (a) and second (b) derivative weights at the collocation
// point of interior mesh point i, for the points i-1, i, i+1.
struct Weights {
  double w[3], a[3], b[3];
  double xi;
};

Weights ComputeWeights(int32_t i) {
  double d1 = XM[i] - XM[i - 1], d2 = XM[i + 1] - XM[i], s = d1 + d2;
  Weights W;
  W.w[0] = (d1 - d2) * (d1 + 2 * d2) / (9 * d1 * s);
  W.w[1] = (d1 + 2 * d2) * (2 * d1 + d2) / (9 * d1 * d2);
  W.w[2] = (d2 - d1) * (2 * d1 + d2) / (9 * d2 * s);
  W.a[0] = (2 * d1 + d2) / (-3 * d1 * s);
  W.a[1] = (d2 - d1) / (3 * d1 * d2);
  W.a[2] = (d1 + 2 * d2) / (3 * d2 * s);
  W.b[0] = 2 / (d1 * s);
  W.b[1] = -2 / (d1 * d2);
  W.b[2] = 2 / (d2 * s);
  W.xi = XM[i] + (d2 - d1) / 3;
  return W;
}

// Every step and every Newton iteration reads the weights of every interior
// point: they depend on the mesh alone.
void FillWeightTable() {
  WeightTable = static_cast<Weights *>(gCore->MemAlloc(sizeof(Weights) * static_cast<size_t>(nmesh)));
  for (int32_t i = 1; i <= nmesh - 2; ++i) WeightTable[i] = ComputeWeights(i);
}

const Weights &InteriorWeights(int32_t i) { return WeightTable[i]; }

void Collocate(const Weights &W, const double *point, int32_t i, double *u, double *ux,
               double *uxx) {
  const double *a = point + (i - 1) * nphase, *b = a + nphase, *c = b + nphase;
  for (int32_t k = 0; k < nphase; ++k) {
    u[k] = W.w[0] * a[k] + W.w[1] * b[k] + W.w[2] * c[k];
    if (ux) ux[k] = W.a[0] * a[k] + W.a[1] * b[k] + W.a[2] * c[k];
    if (uxx) uxx[k] = W.b[0] * a[k] + W.b[1] * b[k] + W.b[2] * c[k];
  }
}

void CopyToMatrixU(double **dst, const double *src, int32_t column, int32_t stride) {
  for (int32_t r = 0; r < nphase; ++r)
    gCore->MemCopy(dst[r], src + static_cast<size_t>(r) * stride + column,
                   sizeof(double) * nphase);
}

// --- boundary Newton iterations ---------------------------------------------------

// One boundary: the point solved for, its two neighbours and the weights of
// u_x over the three.
struct Boundary {
  int32_t point, near1, near2;
  double cSelf, c1, c2;
  BoundaryProc bc;
  BoundaryJacProc bcJac;
  uint16_t nullStatus;
  const char *msgBefore, *msgInside;
};

Boundary LeftBoundary() {
  double x0 = XMT[0], x1 = XMT[1], x2 = XMT[2];
  Boundary b;
  b.point = 0;
  b.near1 = 1;
  b.near2 = 2;
  b.cSelf = (2 * x0 - x1 - x2) / ((x1 - x0) * (x2 - x0));
  b.c1 = (x2 - x0) / ((x1 - x0) * (x2 - x1));
  b.c2 = (x0 - x1) / ((x2 - x1) * (x2 - x0));
  b.bc = sys->BC0;
  b.bcJac = sys->BC0Jac;
  b.nullStatus = kStepBc0JacNull;
  b.msgBefore = kLeftBefore;
  b.msgInside = kLeftInside;
  return b;
}

Boundary RightBoundary() {
  double da = XMT[nmesh - 2] - XMT[nmesh - 3], db = XMT[nmesh - 1] - XMT[nmesh - 2];
  Boundary b;
  b.point = nmesh - 1;
  b.near1 = nmesh - 2;
  b.near2 = nmesh - 3;
  b.cSelf = (da + 2 * db) / (db * (da + db));
  b.c1 = -(da + db) / (da * db);
  b.c2 = db / (da * (da + db));
  b.bc = sys->BC1;
  b.bcJac = sys->BC1Jac;
  b.nullStatus = kStepBc1JacNull;
  b.msgBefore = kNoConvergence;
  b.msgInside = kNoConvergence;
  return b;
}

// u_x at the boundary from the boundary values u0 and the neighbours in X4.
void BoundaryUx(const Boundary &b, const double *u0, double *ux) {
  const double *u1 = X4 + b.near1 * nphase, *u2 = X4 + b.near2 * nphase;
  for (int32_t k = 0; k < nphase; ++k) ux[k] = b.cSelf * u0[k] + b.c1 * u1[k] + b.c2 * u2[k];
}

// JAC = dBC/du0 (u_x moving with u0) at u0; 0 or a step status.
uint16_t BoundaryJacobian(const Boundary &b, const double *u0) {
  BoundaryUx(b, u0, U_X);
  if (!NumDer1) {
    double *M = b.bcJac(const_cast<double *>(u0), U_X, P, &zero);
    if (!M) return b.nullStatus;
    int32_t stride = 2 * nphase + npar;
    CopyToMatrixU(JacW, M, 0, stride);
    CopyToMatrixU(JAC, M, nphase, stride);
    sta->MatAddScaled(JacW, JAC, b.cSelf, JAC);
    return kStepOk;
  }
  // Central differences, one pair of evaluations per column.
  double eps = S.derivIncr;
  for (int32_t k = 0; k < nphase; ++k) {
    memcpy(Xp, u0, sizeof(double) * nphase);
    memcpy(Xm, u0, sizeof(double) * nphase);
    Xp[k] += eps;
    Xm[k] -= eps;
    BoundaryUx(b, Xp, U_Xp);
    BoundaryUx(b, Xm, U_Xm);
    b.bc(Xp, U_Xp, P, &zero, Fp);
    b.bc(Xm, U_Xm, P, &zero, Fm);
    for (int32_t r = 0; r < nphase; ++r) JAC[r][k] = (Fp[r] - Fm[r]) / (eps + eps);
  }
  return kStepOk;
}

uint16_t SolveBoundary(const Boundary &b) {
  double *u0 = X4 + b.point * nphase;
  uint16_t status = BoundaryJacobian(b, X + b.point * nphase);
  if (status) return status;
  if (sta->LUDecomp(JAC)) {
    Message(b.msgBefore);
    return kStepFailed;
  }
  memcpy(u0, X + b.point * nphase, sizeof(double) * nphase);
  sta->VecZero(Fs);
  if (!(S.maxNewton > 0)) return kStepOk;
  for (int32_t n = 0;;) {
    BoundaryUx(b, u0, U_X);
    b.bc(u0, U_X, P, &zero, Fs);
    sta->LUSolve(JAC, Fs);
    double e = sta->VecNorm(Fs);
    if (!Finite(e)) {
      Message(b.msgInside);
      return kStepFailed;
    }
    for (int32_t k = 0; k < nphase; ++k) u0[k] -= Fs[k];
    BoundaryUx(b, u0, U_X);
    if (e < S.newtonTol) break;
    status = BoundaryJacobian(b, u0);
    if (status) return status;
    if (sta->LUDecomp(JAC)) {
      Message(b.msgInside);
      return kStepFailed;
    }
    ++n;
    if (!(n < S.maxNewton)) break;
  }
  return kStepOk;
}

#if PDE_IMPLICIT
// --- the implicit corrector ------------------------------------------------------

// Block row of a boundary: L, M, R couple the boundary point and its two
// neighbours (in mesh order), the residual is -BC at the current values.
uint16_t BoundaryRows(const Boundary &b, int32_t row) {
  double *u0 = X4 + b.point * nphase;
  BoundaryUx(b, u0, U_X);
  double **L = rd->BlkLeft(J, row), **M = rd->BlkMid(J, row), **R = rd->BlkRight(J, row);
  double **self = b.point == 0 ? L : R;
  double **near1 = M;
  double **near2 = b.point == 0 ? R : L;
  if (!NumDer1) {
    double *D = b.bcJac(u0, U_X, P, &zero);
    if (!D) return b.nullStatus;
    int32_t stride = 2 * nphase + npar;
    CopyToMatrixU(JacW, D, 0, stride);
    CopyToMatrixU(self, D, nphase, stride);
  } else {
    NumJacFunc fu = b.point == 0 ? PDE_BC0U : PDE_BC1U;
    NumJacFunc fux = b.point == 0 ? PDE_BC0UX : PDE_BC1UX;
    if (sta->NumJacobianN(fu, nphase, u0, S.derivIncr, JacW)) return kStepFailed;
    if (sta->NumJacobianN(fux, nphase, U_X, S.derivIncr, self)) return kStepFailed;
  }
  sta->MatCopy(self, near1);
  sta->MatCopy(self, near2);
  sta->MatAddScaled(JacW, self, b.cSelf, self);
  sta->MatAddScaled(nullptr, near1, b.c1, near1);
  sta->MatAddScaled(nullptr, near2, b.c2, near2);
  // The boundary condition itself as residual: Newton keeps it exactly, not
  // only to first order, when it is nonlinear.
  b.bc(u0, U_X, P, &zero, Fs);
  for (int32_t k = 0; k < nphase; ++k) Fm[b.point * nphase + k] = -Fs[k];
  return kStepOk;
}

uint16_t InteriorRow(int32_t i, double h) {
  const Weights &W = InteriorWeights(i);
  Xi = W.xi;
  double **L = rd->BlkLeft(J, i), **M = rd->BlkMid(J, i), **R = rd->BlkRight(J, i);
  double *res = Fm + i * nphase, *fn = Fn + i * nphase, *fo = Fo + i * nphase;
  Collocate(W, X4, i, U_0, U_X, U_XX);
  for (int32_t k = 0; k < nphase; ++k) res[k] = -U_0[k];
  if (!NumDer1) {
    double *D = jacProc(U_0, U_X, U_XX, &Xi, P, &zero);
    if (!D) return kStepJacNull;
    int32_t stride = 3 * nphase + npar + 1;
    CopyToMatrixU(JacV, D, 0, stride);
    CopyToMatrixU(JacW, D, nphase, stride);
    CopyToMatrixU(L, D, 2 * nphase, stride);
  } else {
    if (sta->NumJacobianN(PDE_RHSU, nphase, U_0, S.derivIncr, JacV)) return kStepFailed;
    if (sta->NumJacobianN(PDE_RHSUX, nphase, U_X, S.derivIncr, JacW)) return kStepFailed;
    if (sta->NumJacobianN(PDE_RHSUXX, nphase, U_XX, S.derivIncr, L)) return kStepFailed;
  }
  if (rhsProc(U_0, U_X, U_XX, &Xi, P, &zero, fn)) return kStepRhsFailed;
  Collocate(W, X, i, U_0, U_X, U_XX);
  for (int32_t k = 0; k < nphase; ++k) res[k] += U_0[k];
  if (rhsProc(U_0, U_X, U_XX, &Xi, P, &zero, fo)) return kStepRhsFailed;
  for (int32_t k = 0; k < nphase; ++k)
    res[k] += PDE_THETA == 1.0 ? h * fn[k] : 0.5 * h * (fn[k] + fo[k]);
  // Block j = w_j I - theta h (w_j df/du + a_j df/du_x + b_j df/du_xx).
  sta->MatAddScaled(nullptr, L, W.b[1], M);
  sta->MatAddScaled(nullptr, L, W.b[2], R);
  sta->MatAddScaled(nullptr, L, W.b[0], L);
  sta->MatAddScaled(L, JacW, W.a[0], L);
  sta->MatAddScaled(L, JacV, W.w[0], L);
  sta->MatAddScaled(M, JacW, W.a[1], M);
  sta->MatAddScaled(M, JacV, W.w[1], M);
  sta->MatAddScaled(R, JacW, W.a[2], R);
  sta->MatAddScaled(R, JacV, W.w[2], R);
  double scale = -PDE_THETA * h;
  double **blocks[3] = {L, M, R};
  for (int j = 0; j < 3; ++j) {
    for (int32_t r = 0; r < nphase; ++r)
      for (int32_t c = 0; c < nphase; ++c) blocks[j][r][c] *= scale;
    for (int32_t r = 0; r < nphase; ++r) blocks[j][r][r] += W.w[j];
  }
  return kStepOk;
}

// Full Newton on the whole discretised step.  A correction that does not
// fall below newtonTol within maxNewton iterations, a singular matrix or a
// non-finite correction reject the step (kStepNotConverged).
uint16_t Corrector(double h, const Boundary &left, const Boundary &right) {
  if (!(S.maxNewton > 0)) return kStepOk;
  int32_t interior = nmesh * nphase;
  for (int32_t n = 0;;) {
    rd->BlkZero(J);
    sta->VecZero(Fm);
    uint16_t status = BoundaryRows(left, 0);
    if (status) return status;
    for (int32_t i = 1; i <= nmesh - 2; ++i) {
      status = InteriorRow(i, h);
      if (status) return status;
    }
    status = BoundaryRows(right, nmesh - 1);
    if (status) return status;
    rd->BlkExtraRow(J)[0][0] = 1.0;
    if (rd->BlkFactor(J)) return kStepNotConverged;
    rd->BlkSolve(J, Fm);
    for (int32_t m = 0; m < interior; ++m) X4[m] += Fm[m];
    double e = WeightedNorm(Fm, dim);
    if (!Finite(e)) return kStepNotConverged;
    if (e < S.newtonTol) return kStepOk;
    ++n;
    if (!(n < S.maxNewton)) return kStepNotConverged;
  }
}

// Local error estimate of the step of size h from X that produced X4, its
// largest entry in that entry's EntryUnit.
double ErrorEstimate(double h) {
  double eps = S.derivIncr;
  int32_t lo = nphase, hi = (nmesh - 1) * nphase;
  auto shift = [&](const double *dir, double scale) {
    memcpy(X4p, X4, sizeof(double) * dim);
    memcpy(X4m, X4, sizeof(double) * dim);
    for (int32_t m = lo; m < hi; ++m) {
      X4p[m] = X4[m] + scale * dir[m];
      X4m[m] = X4[m] - scale * dir[m];
    }
    CallD(X4p, F4p);
    CallD(X4m, F4m);
  };
  CallD(X4, F4);
  shift(F4, eps);
#if defined(PDE_METHOD_IMPLICIT)
  for (int32_t m = lo; m < hi; ++m) Fv[m - lo] = (F4p[m] - F4m[m]) / (eps + eps) / EntryUnit(m);
  return rd->BlkNorm(Fv) * h * h * 0.5;
#else
  for (int32_t m = lo; m < hi; ++m) {
    Fv[m - lo] = (F4p[m] + F4m[m] - 2 * F4[m]) / (eps * eps);
    H4[m] = (F4p[m] - F4m[m]) / (eps + eps);
  }
  shift(H4, eps);
  for (int32_t m = lo; m < hi; ++m)
    Fv[m - lo] = (Fv[m - lo] + (F4p[m] - F4m[m]) / (eps + eps)) / EntryUnit(m);
  return rd->BlkNorm(Fv) * fabs(h * h * h) / 12;
#endif
}
#endif

// --- the step -----------------------------------------------------------------------

uint16_t OneStep(double h) {
  int32_t interior = (nmesh - 2) * nphase;
  CallD(X, F);
  // u_t is no longer finite where the solution is: no step size helps.
  for (int32_t m = nphase; m < nphase + interior; ++m)
    if (!Finite(F[m])) {
      blowUpTime = Time(X);
      return kStepBlowUp;
    }
  memcpy(X4, X, sizeof(double) * dim);
  for (int32_t i = 1; i <= nmesh - 2; ++i) {
    const Weights &W = InteriorWeights(i);
    for (int32_t k = 0; k < nphase; ++k) {
      int32_t m = i * nphase + k;
      X4[m] = W.w[0] * X[m - nphase] + W.w[1] * X[m] + W.w[2] * X[m + nphase] + h * F[m];
    }
  }
  X4[dim - 1] = X[dim - 1] + h;
#if !PDE_IMPLICIT
  // The explicit values are the step's result: a blow-up is named here,
  // before the boundary iterations fail on values they cannot handle.
  if (!Bounded(X4 + nphase, interior)) {
    blowUpTime = X4[dim - 1];
    return kStepBlowUp;
  }
#endif
  XMT[0] = XM[0];
  XMT[nmesh - 1] = XM[nmesh - 1];
  for (int32_t i = 1; i <= nmesh - 2; ++i)
    XMT[i] = XM[i] + ((XM[i + 1] - XM[i]) - (XM[i] - XM[i - 1])) / 3;
  memcpy(S.meshOut, XMT, sizeof(double) * nmesh);

  Boundary left = LeftBoundary();
  uint16_t status = SolveBoundary(left);
  if (status) return status;
  Boundary right = RightBoundary();
  status = SolveBoundary(right);
  if (status) return status;
#if PDE_IMPLICIT
  return Corrector(h, left, right);
#else
  // Back from the collocation points onto the mesh.
  memcpy(Fm, X4, sizeof(double) * dim);
  for (int32_t i = 1; i <= nmesh - 2; ++i) {
    double e1 = XMT[i] - XMT[i - 1], e2 = XMT[i + 1] - XMT[i];
    double Dn = e1 * e2 * (e1 + e2), delta = XM[i] - XMT[i];
    for (int32_t k = 0; k < nphase; ++k) {
      double a = Fm[(i - 1) * nphase + k], b = Fm[i * nphase + k], c = Fm[(i + 1) * nphase + k];
      double B = (e2 * a + e1 * c - (e1 + e2) * b) / Dn;
      double A = ((c - b) * e1 * e1 - (a - b) * e2 * e2) / Dn;
      X4[i * nphase + k] = b + A * delta + B * delta * delta;
    }
  }
  if (!Bounded(X4, dim - 1)) {
    blowUpTime = X4[dim - 1];
    return kStepBlowUp;
  }
  return kStepOk;
#endif
}

// The message of a step that failed with a status that has one.
void StepFailureMessage(uint16_t status) {
  if (status == kStepNotConverged) Message(kNoConvergence);
  if (status == kStepBlowUp) BlowUpMessage(blowUpTime);
}

// --- user test functions ---------------------------------------------------------

enum TestOutcome { kTestContinue, kTestStop, kTestUndefined, kTestStepFailed };

int UserFunc(double *point, int32_t j, double *value) {
  return genData->userFuncProc(point, static_cast<int16_t>(j), value);
}

bool Evaluable(int32_t j) { return S.userModes[j] == 1 || S.userModes[j] == 2; }

// Bisection of g_j over the step size from X; false when a step failed.
bool Bisect(int32_t j, double gOld) {
  double lo = 0, hi = _h, gLo = gOld;
  if (S.maxBisect <= 0) {
    SuspiciousPoints[j] = cont->GenVecCopy(X4, SuspiciousPoints[j]);
    IndTestFuns[j] = kTestLost;
    return true;
  }
  for (int32_t count = 0;;) {
    double mid = (lo + hi) * 0.5;
    uint16_t status = OneStep(mid);
    if (status) {
      StepFailureMessage(status);
      return false;
    }
    double g = 0;
    if (UserFunc(X4, j, &g)) {
      SuspiciousPoints[j] = cont->GenVecCopy(X4, SuspiciousPoints[j]);
      IndTestFuns[j] = kTestLost;
      return true;
    }
    if (fabs(g) < S.zeroTol) {
      SuspiciousPoints[j] = cont->GenVecCopy(X4, SuspiciousPoints[j]);
      IndTestFuns[j] = kTestZero;
      return true;
    }
    if (gLo * g < 0) {
      hi = mid;
    } else {
      lo = mid;
      gLo = g;
    }
    if (++count >= S.maxBisect) {
      SuspiciousPoints[j] = cont->GenVecCopy(X4, SuspiciousPoints[j]);
      IndTestFuns[j] = kTestLost;
      return true;
    }
  }
}

TestOutcome TestPass() {
  if (nUserFunc == 0) return kTestContinue;
  bool found = false;
  for (int32_t j = 0; j < nUserFunc; ++j) {
    Index[j] = j;
    IndTestFuns[j] = kTestNothing;
    if (S.userModes[j] == 2) {
      double ignored;
      UserFunc(Z, j, &ignored);
    } else if (S.userModes[j] == 1) {
      double g;
      if (UserFunc(Z, j, &g)) continue;
      double old = TestValues[j];
      TestValues[j] = g;
      if (old == 0.0) {
        SuspiciousPoints[j] = cont->GenVecCopy(X, SuspiciousPoints[j]);
        IndTestFuns[j] = kTestZero;
      } else if (old * g < 0) {
        if (!Bisect(j, old)) return kTestStepFailed;
      }
    }
    if (IndTestFuns[j] != kTestNothing) found = true;
  }
  if (!found) return kTestContinue;
  // Reporting order: the order in which the integration reaches the zeros
  // (insertion sort, stable in j).
  int32_t count = 0;
  for (int32_t j = 0; j < nUserFunc; ++j)
    if (IndTestFuns[j] == kTestZero) Index[count++] = j;
  for (int32_t a = 1; a < count; ++a) {
    int32_t j = Index[a], b = a;
    double t = Time(SuspiciousPoints[j]);
    while (b > 0) {
      double tb = Time(SuspiciousPoints[Index[b - 1]]);
      bool later = _h > 0 ? tb > t : tb < t;
      if (!later) break;
      Index[b] = Index[b - 1];
      --b;
    }
    Index[b] = j;
  }
  for (int32_t a = 0; a < count; ++a) IndexR[Index[a]] = a;
  for (int32_t a = 0; a < count; ++a) {
    int32_t j = Index[a];
    gCore->StrPrintf(textBuffer, "Zero of user function number %i", static_cast<int>(j + 1));
    for (int32_t m = 0; m < nUserFunc; ++m) {
      double ignored;
      if (Evaluable(m) && UserFunc(SuspiciousPoints[j], m, &ignored)) {
        MsgProc(0, SuspiciousPoints[j], "Undefined user test function");
        return kTestUndefined;
      }
    }
    if (MsgProc(static_cast<uint16_t>(REPORT_USER_ZERO | j), SuspiciousPoints[j], textBuffer))
      return kTestStop;
  }
  for (int32_t m = 0; m < nUserFunc; ++m) {
    double ignored;
    if (Evaluable(m)) UserFunc(Z, m, &ignored);
  }
  return kTestContinue;
}

// --- the run --------------------------------------------------------------------

int32_t Finish(int32_t result) {
  FinishProc *finish = genData->finishProc;
  if (finish && *finish) (*finish)(0, X, nullptr, nullptr);
  int32_t bytes = 8 * dim + 8 * GEN_RESTART_EXTRA;
  double *block = static_cast<double *>(gCore->MemAlloc(static_cast<size_t>(bytes)));
  memcpy(block, X, sizeof(double) * dim);
  block[dim] = _hlast;
  block[dim + 1] = CurTint;
  block[dim + 2] = static_cast<double>(npc);
  genData->genRestart = block;
  genData->genRestartSize = bytes;
  Term();
  return result;
}

int32_t Fail() {
  Term();
  return kRunFailed;
}

#if PDE_IMPLICIT
// Keeps what GrowthPushedStepDown needs of the step from X to Z just
// accepted, of size _h.
void NoteAcceptedStep() {
  lastStepGrew = MaxNorm(Z) > MaxNorm(X);
  if (fabs(_h) >= largestStep) {
    largestStep = fabs(_h);
    sizeAtLargestStep = SolutionSize(Z);
  }
}

// A step pushed down by growth alone: since the run's largest accepted step
// the step size fell a millionfold while the solution grew at least a
// hundredfold, and the last accepted step still made it grow.  With the
// error measured in units of the solution's size, steady growth (u_t = u)
// keeps its step size, while a solution that blows up in finite time needs
// ever shorter steps (u_t = u^2 steps like 1/u): the step size falls below
// hMin before the solution reaches the blow-up bound.
constexpr double kCollapsedStep = 1e-6, kCollapseGrowth = 100;
bool GrowthPushedStepDown() {
  return largestStep > 0 && lastStepGrew && fabs(_h) <= kCollapsedStep * largestStep &&
         SolutionSize(X) >= kCollapseGrowth * sizeAtLargestStep;
}

// The step size control pushed the step below hMin, or to where it no
// longer moves the time.  When growth alone pushed it there the solution
// blows up: named so, at the last accepted point, and the run fails as
// pdeexplicit's does at a blow-up.  Otherwise the run ends at X with
// "Current step size too small".
int32_t StepTooSmall() {
  if (GrowthPushedStepDown()) {
    BlowUpMessage(Time(X));
    return Fail();
  }
  MsgProc(0, X, "Current step size too small");
  return Finish(kRunOk);
}
#endif

void MoveIntervalEnd() {
  double interval = fabs(static_cast<const EuContData *>(genData->contData)->interval);
  CurTint = genData->forward ? CurTint + interval : CurTint - interval;
}

// Shortens _h to end on CurTint when the step would pass it.
void ClampToIntervalEnd(double t) {
  if ((_h > 0 && t + _h > CurTint) || (_h < 0 && t + _h < CurTint)) {
    _h = CurTint - t;
    LastPoint = true;
  }
}

bool AllFinite(const double *point) {
  for (int32_t m = 0; m < dim; ++m)
    if (!Finite(point[m])) return false;
  return true;
}

#if !PDE_IMPLICIT
// The fixed step no longer moves the time of the point (t + h == t).
void StepLostMessage() {
  char text[128];
  gCore->StrPrintf(text, "The step size %.6g is too small to advance the time t = %.10g", fabs(_h),
                   Time(X));
  Message(text);
}
#endif

#if !PDE_IMPLICIT
// --- stability of the explicit step ------------------------------------------------

// The u_xx block of the Jacobian of f at the collocation point of interior
// mesh point i of X, into JAC: from jacProc when it gives one, otherwise by
// central differences in u_xx.  False when f cannot be evaluated there.
bool DiffusionBlock(int32_t i) {
  const Weights &W = InteriorWeights(i);
  Xi = W.xi;
  Collocate(W, X, i, U_0, U_X, U_XX);
  double *M = jacProc ? jacProc(U_0, U_X, U_XX, &Xi, P, &zero) : nullptr;
  if (M) {
    CopyToMatrixU(JAC, M, 2 * nphase, 3 * nphase + npar + 1);
  } else {
    double eps = S.derivIncr;
    for (int32_t k = 0; k < nphase; ++k) {
      memcpy(Xp, U_XX, sizeof(double) * nphase);
      memcpy(Xm, U_XX, sizeof(double) * nphase);
      Xp[k] += eps;
      Xm[k] -= eps;
      if (rhsProc(U_0, U_X, Xp, &Xi, P, &zero, Fp) || rhsProc(U_0, U_X, Xm, &Xi, P, &zero, Fm))
        return false;
      for (int32_t r = 0; r < nphase; ++r) JAC[r][k] = (Fp[r] - Fm[r]) / (eps + eps);
    }
  }
  for (int32_t r = 0; r < nphase; ++r)
    for (int32_t c = 0; c < nphase; ++c)
      if (!Finite(JAC[r][c])) return false;
  return true;
}

// Eigenvalues of the block in JAC into EigRe, EigIm; a diagonal block gives
// its diagonal.  False when the host cannot compute them.
bool DiffusionEigenvalues() {
  bool diagonal = true;
  for (int32_t r = 0; r < nphase; ++r)
    for (int32_t c = 0; c < nphase; ++c)
      if (r != c && JAC[r][c] != 0) diagonal = false;
  if (!diagonal) return sta->Eigenvalues(JAC, EigRe, EigIm) == 0;
  for (int32_t r = 0; r < nphase; ++r) {
    EigRe[r] = JAC[r][r];
    EigIm[r] = 0;
  }
  return true;
}

constexpr double kStabilityEntries = 1e7;

// d1 d2: the product of the intervals on either side of mesh point i, in
// long double: on a mesh of tiny span it underflows in double.
long double IntervalProduct(int32_t i) {
  return static_cast<long double>(XM[i] - XM[i - 1]) * (XM[i + 1] - XM[i]);
}

// Warns when the step h exceeds the stability limit of the explicit scheme
// for the mesh and the diffusion of the equation at the run's start point.
//
// At interior mesh point i the second-difference weights put the eigenvalues
// lambda of the discrete diffusion operator in [-4/(d1 d2), 0] (Gershgorin;
// d1, d2 the neighbouring intervals).  For an eigenvalue mu of the u_xx block
// and nu = sign(h) mu, the Euler factor 1 + h mu lambda stays in the unit disc
// for every such lambda exactly when |h| <= d1 d2 Re(nu) / (2 |nu|^2), i.e.
// |h| <= d1 d2 / (2 D) with the diffusion D = |nu|^2 / Re(nu) (D = mu for a
// real mu): the classical d^2 / (2 D).  With Re(nu) <= 0 and mu != 0
// (diffusion run backward in time, negative or imaginary diffusion) no step
// size is stable.  Lower-order terms and the boundary conditions are left
// out, as in the classical bound; on a uniform mesh with u fixed at both ends
// the sharp limit lies above it by the boundary's share (0.6 % on 20
// intervals), on a nonuniform mesh it may lie further above.
//
// The blocks cost nphase^2 derivatives each: a system with more than
// kStabilityEntries of them in all is checked at evenly spread mesh points
// and at the one between the two shortest intervals.
//
// The limit and the diffusion are worked out in long double, whose range
// holds d1 d2 of any two double intervals and |mu|^2 of any double mu: in
// double a tiny mesh span or a huge diffusion made the limit 0 (printed as
// "exceeds 0").
void CheckExplicitStability(double h) {
  double sign = h < 0 ? -1 : 1;
  long double limit = HUGE_VALL, diffusion = 0;
  double where = 0;
  int32_t interior = nmesh - 2, narrowest = 1;
  for (int32_t i = 2; i <= interior; ++i)
    if (IntervalProduct(i) < IntervalProduct(narrowest)) narrowest = i;
  double entries = static_cast<double>(interior) * nphase * nphase;
  int32_t every = static_cast<int32_t>(ceil(entries / kStabilityEntries));
  for (int32_t i = 1; i <= interior; i += every) {
    // The narrowest point once, in its place among the others.
    int32_t at = i <= narrowest && narrowest < i + every ? narrowest : i;
    if (!DiffusionBlock(at) || !DiffusionEigenvalues()) continue;
    for (int32_t k = 0; k < nphase; ++k) {
      long double re = sign * EigRe[k], im = sign * EigIm[k];
      long double size2 = re * re + im * im;
      if (size2 == 0) continue;
      if (!(re > 0)) {
        char text[200];
        gCore->StrPrintf(text,
                         "The explicit scheme is unstable at every step size here: the u_xx terms "
                         "do not damp the solution in the direction of integration (at x = %.6g)",
                         Xi);
        Message(text);
        return;
      }
      long double D = size2 / re, hMaxHere = IntervalProduct(at) / (2 * D);
      if (hMaxHere < limit * (1 - 1e-9)) {  // the first of equal limits
        limit = hMaxHere;
        diffusion = D;
        where = Xi;
      }
    }
  }
  if (fabs(h) > limit) {
    char text[240];
    gCore->StrPrintf(text,
                     "The step size %.6g exceeds %.6Lg, the explicit scheme's stability limit "
                     "d^2/(2D) for this mesh and the diffusion D = %.6Lg at x = %.6g: the solution "
                     "may oscillate and grow without bound",
                     fabs(h), limit, diffusion, where);
    Message(text);
  }
}
#endif

int32_t Run(StagenData *record) {
  if (!record) return kRunFailed;
  Term();
  genData = stagenData = record;
  sta = record->staFunc;
  util = record->staUtil;
  cont = record->contFunc;
  rd = record->rdFunc;
  if (!util || !util->ErrorMessage || !cont || !sta || !record->contData) return kRunFailed;
  ReadSettings(record->contData);
  if (!CheckRecord(record)) return kRunFailed;
  sys = &record->sysFunc->pde;
  rhsProc = record->pdeRhsProc;
  jacProc = record->pdeJacProc;
  LastPoint = false;
  NumDer1 = jacProc == nullptr;
  Allocate();

  if (record->genRestartSize == 0) {
    npc = 0;
    double t0 = Time(S.initPoint);
    if (record->forward) {
      CurTint = t0 + fabs(S.interval);
      _h = fabs(S.step);
    } else {
      CurTint = t0 - fabs(S.interval);
      _h = -fabs(S.step);
    }
    memcpy(X, S.initPoint, sizeof(double) * dim);
  } else {
    const double *r = record->genRestart;
    memcpy(X, r, sizeof(double) * dim);
    _h = r[dim];
    CurTint = r[dim + 1];
    npc = static_cast<int32_t>(r[dim + 2]);
    record->genRestart = static_cast<double *>(gCore->MemFree(record->genRestart));
    record->genRestartSize = 0;
  }
  _hlast = _h;
  if (!AllFinite(X)) {
    Message("The initial point must be finite");
    return Fail();
  }
  if (!Bounded(X, dim - 1)) {
    char text[128];
    gCore->StrPrintf(text, "The initial point exceeds %g, the bound past which a solution counts "
                           "as blown up", kBlowUpBound);
    Message(text);
    return Fail();
  }
  if (CurTint == Time(X)) {
    Message("The interval is too short for the time of the initial point");
    return Fail();
  }
  ClampToIntervalEnd(Time(X));
#if !PDE_IMPLICIT
  CheckExplicitStability(_h);
#endif

  memcpy(Z, X, sizeof(double) * dim);
  for (int32_t j = 0; j < nUserFunc; ++j)
    if (Evaluable(j) && UserFunc(X, j, &TestValues[j])) {
      MsgProc(0, X, "Undefined user test function in the first point");
      return Finish(kRunUndefined);
    }
  np = 0;
#if PDE_IMPLICIT
  largestStep = 0;
  sizeAtLargestStep = 1;
  lastStepGrew = false;
#endif
  bool stop = false;
  for (;;) {
    memcpy(X, Z, sizeof(double) * dim);
    if (MsgProc(0, X, nullptr)) return Finish(kRunOk);
    [[maybe_unused]] double e = 0;
    for (;;) {
      if (Time(X) + _h == Time(X)) {
#if PDE_IMPLICIT
        return StepTooSmall();
#else
        StepLostMessage();
        return Fail();
#endif
      }
      uint16_t status = OneStep(_h);
#if PDE_IMPLICIT
      // A converged step whose result passes the blow-up bound: the solution
      // of the discrete step has blown up, named with pdeexplicit's message.
      // The time named is that of the last accepted point, the last one
      // within the bound: the implicit schemes grow at least as fast as the
      // solution they follow (1/(1 - h) > e^h), so the solution itself has
      // not passed the bound by then.  (A step too large for the Newton
      // iteration does not converge, and an iterate that is not finite has
      // a correction that is not finite: both are rejected below.)
      if (status == kStepOk && !Bounded(X4, dim - 1)) {
        blowUpTime = Time(X);
        status = kStepBlowUp;
      }
      if (status == kStepNotConverged) {
        e = HUGE_VAL;  // rejected below like a step whose error is too large
        LastPoint = false;
      } else
#endif
      if (status) {
        StepFailureMessage(status);
        return Fail();
      }
      memcpy(Z, X4, sizeof(double) * dim);
#if PDE_IMPLICIT
      if (status == kStepOk && !LastPoint)
        e = ErrorEstimate(_h);
      if (status == kStepOk && (LastPoint || e <= S.newtonTol)) break;
      _h *= 0.5;
      if (fabs(_h) < S.hMin) return StepTooSmall();
#else
      break;
#endif
    }
#if PDE_IMPLICIT
    NoteAcceptedStep();
#endif
    switch (TestPass()) {
      case kTestContinue: break;
      case kTestStop: stop = true; break;
      case kTestUndefined: return Finish(kRunUndefined);
      case kTestStepFailed: return Fail();
    }
    if (LastPoint) {
      MoveIntervalEnd();
      MsgProc(0, Z, nullptr);
      memcpy(X, Z, sizeof(double) * dim);
      return Finish(kRunOk);
    }
    _hlast = _h;
    if (Time(Z) == CurTint) {
      MoveIntervalEnd();
      MsgProc(0, Z, nullptr);
      memcpy(X, Z, sizeof(double) * dim);
      return Finish(kRunOk);
    }
#if PDE_IMPLICIT
    if (e < 0.5 * S.newtonTol) _h = 1.3 * _h;
    if (fabs(_h) > S.hMax) _h = copysign(S.hMax, _h);
#endif
    ClampToIntervalEnd(Time(Z));
    if (S.outEvery > 0 && np % S.outEvery == 0) {
      OutputProc *output = genData->outputProc;
      if (output && *output) (*output)(Z, XM);
    }
    ++np;
    ++npc;
    if (stop) return Finish(kRunOk);
  }
}

}  // namespace

int32_t PDE_RUN(StagenData *record) { return Run(record); }

#if PDE_IMPLICIT
int PDE_BC0U(double *v, double *out) { return sys->BC0(v, U_X, P, &zero, out) != 0; }
int PDE_BC0UX(double *v, double *out) { return sys->BC0(X4, v, P, &zero, out) != 0; }
int PDE_RHSU(double *v, double *out) {
  return rhsProc(v, U_X, U_XX, &Xi, P, &zero, out) != 0;
}
int PDE_RHSUX(double *v, double *out) {
  return rhsProc(U_0, v, U_XX, &Xi, P, &zero, out) != 0;
}
int PDE_RHSUXX(double *v, double *out) {
  return rhsProc(U_0, U_X, v, &Xi, P, &zero, out) != 0;
}
int PDE_BC1U(double *v, double *out) { return sys->BC1(v, U_X, P, &zero, out) != 0; }
int PDE_BC1UX(double *v, double *out) {
  return sys->BC1(X4 + (nmesh - 1) * nphase, v, P, &zero, out) != 0;
}
#endif
