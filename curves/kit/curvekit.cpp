// The curve-module kit, compiled into each curve module with its prefix.
#include "curvekit.h"

#include <math.h>
#include <stddef.h>
#include <string.h>

#include <initializer_list>

MORV_DEFINE_CORE_ENTRY

namespace kit {

StagenData *stagenData;
OdeStaData *staData;
const StaFuncTable *staFunc;
const StaUtilTable *staUtil;

int16_t nphase, npar, nappend;
int K;
int16_t *active;
double *P, *X;
double zero = 0.0;

size_t Der2num, Der3num, Der4num;
double dx, ddx, dddx;
double *J, *H, *D3, *D4;

double *E, *Re, *Im;
double *x0, *x1, *tangent;
bool lastPointKnown;
double *testValues;
double *spBuffer;

namespace {

// Work vectors of the kit: the JacRHS copy of a point, a perturbed point and
// three right-hand-side values for the finite differences, the direction of
// a mixed stencil.
double *xp, *fdPoint, *fdPlus, *fdMinus, *fdCenter, *fdDir;
// Dimensions the work storage was made for.
int storageN, storageNphase, storageNpar;

const char kNoJacobian[] =
    "Analytical Jacoby matrix is undefined.\nRecompile system or set positive 'Increment'";
const char kNoHessian[] =
    "Analytical Hessian matrix is undefined.\nRecompile system or set positive 'Increment'";

void *Alloc(size_t bytes) { return gCore->MemAlloc(bytes); }

template <typename T> void Free(T *&block) { block = static_cast<T *>(gCore->MemFree(block)); }

void FreeVec(double *&v) { v = staFunc->VecFree(v); }

bool AllFinite(const double *x, int count) {
  for (int i = 0; i < count; ++i)
    if (!isfinite(x[i])) return false;
  return true;
}

// f at the point moved by a * u in its state.
void RhsAlong(const double *point, const double *u, double a, double *out) {
  for (int i = 0; i < storageN; ++i) fdPoint[i] = point[i];
  for (int i = 0; i < nphase; ++i) fdPoint[i] += a * u[i];
  KIT_EXPORT_NAME(DefRHS)(fdPoint, out);
}

void FreeKitStorage() {
  Free(P);  // first: a null P marks the storage as gone
  Free(X);
  Free(E);
  for (double **v : {&Re, &Im, &x0, &x1, &tangent, &xp, &fdPoint, &fdPlus, &fdMinus, &fdCenter,
                     &fdDir})
    FreeVec(*v);
  storageN = storageNphase = storageNpar = 0;
}

}  // namespace

// --- points -------------------------------------------------------------------

void CopyToX(const double *point) {
  for (int i = 0; i < nphase; ++i) X[i] = point[i];
}

void CopyToP(const double *point) {
  for (int k = 0; k < K + nappend; ++k) P[active[k]] = point[nphase + k];
}

int MappedSize() { return nphase + K + nappend; }

double Dot(const double *a, const double *b) {
  double sum = 0;
  for (int i = 0; i < nphase; ++i) sum += a[i] * b[i];
  return sum;
}

int JacRHS(const double *point, double **M) {
  int size = MappedSize();
  staFunc->VecCopyPart(point, 0, xp, 0, size);
  if (!stagenData->jacProc)
    return staFunc->NumJacobian(KIT_EXPORT_NAME(DefRHS), nphase, xp, staData->Increment, M) ? 1
                                                                                           : 0;
  CopyToX(xp);
  CopyToP(xp);
  J = stagenData->jacProc(X, P, &zero);
  if (!J) return 1;
  int width = nphase + npar;
  for (int i = 0; i < nphase; ++i) {
    const double *row = J + (size_t)i * width;
    for (int j = 0; j < nphase; ++j) M[i][j] = row[j];
    for (int k = 0; k < size - nphase; ++k) M[i][nphase + k] = row[nphase + active[k]];
  }
  return 0;
}

double HessianElem(int i, int a, int b) {
  int low = a < b ? a : b;
  int high = a < b ? b : a;
  if (high >= nphase) high = nphase + active[high - nphase];
  int32_t idx[2] = {low, high};
  return H[(size_t)i * Der2num + MorvDerPackedIndex(2, idx)];
}

namespace {
void SortAscending(int32_t *idx, int count) {
  for (int i = 1; i < count; ++i)
    for (int j = i; j > 0 && idx[j - 1] > idx[j]; --j) {
      int32_t t = idx[j];
      idx[j] = idx[j - 1];
      idx[j - 1] = t;
    }
}
}  // namespace

double D3Elem(int i, int a, int b, int c) {
  int32_t idx[3] = {a, b, c};
  SortAscending(idx, 3);
  return D3[(size_t)i * Der3num + MorvDerPackedIndex(3, idx)];
}

double D4Elem(int i, int a, int b, int c, int d) {
  int32_t idx[4] = {a, b, c, d};
  SortAscending(idx, 4);
  return D4[(size_t)i * Der4num + MorvDerPackedIndex(4, idx)];
}

bool FetchHessian(const double *point) {
  CopyToX(point);
  CopyToP(point);
  H = stagenData->hessProc(X, P, &zero);
  return H != nullptr;
}

bool FetchThird(const double *point) {
  CopyToX(point);
  CopyToP(point);
  D3 = stagenData->d3Proc(X, P, &zero);
  return D3 != nullptr;
}

// The packed block of a component lists the entries (a, b), a <= b, by b
// and then a: those of two state variables come first, b < nphase.
void HessianForm(const double *u, const double *v, double *out) {
  for (int i = 0; i < nphase; ++i) {
    const double *block = H + (size_t)i * Der2num;
    double sum = 0;
    for (int b = 0; b < nphase; ++b) {
      const double *row = block + (size_t)b * (b + 1) / 2;
      double ub = u[b], vb = v[b], part = 0;
      for (int a = 0; a < b; ++a) part += row[a] * (u[a] * vb + ub * v[a]);
      sum += part + row[b] * ub * vb;
    }
    out[i] = sum;
  }
}

void HessianContract(const double *w, const double *v, double *out) {
  int vars = nphase + npar;
  for (int z = 0; z < vars; ++z) out[z] = 0;
  for (int i = 0; i < nphase; ++i) {
    double wi = w[i];
    if (wi == 0) continue;
    const double *block = H + (size_t)i * Der2num;
    for (int b = 0; b < vars; ++b) {
      const double *row = block + (size_t)b * (b + 1) / 2;
      double acc = 0;
      if (b < nphase) {
        // (a, b) with a < b: z = a with k = b, and z = b with k = a.
        double wvb = wi * v[b];
        for (int a = 0; a < b; ++a) {
          out[a] += row[a] * wvb;
          acc += row[a] * v[a];
        }
        acc += row[b] * v[b];
      } else {
        // b a parameter: only z = b with k = a over the state.
        for (int a = 0; a < nphase; ++a) acc += row[a] * v[a];
      }
      out[b] += wi * acc;
    }
  }
}

double ThirdFormProjected(const double *w, const double *u) {
  double total = 0;
  for (int i = 0; i < nphase; ++i) {
    if (w[i] == 0) continue;
    double sum = 0;
    for (int j = 0; j < nphase; ++j)
      for (int k = 0; k < nphase; ++k)
        for (int l = 0; l < nphase; ++l) sum += D3Elem(i, j, k, l) * u[j] * u[k] * u[l];
    total += w[i] * sum;
  }
  return total;
}

void DiffSecondSame(const double *point, const double *u, double *out) {
  RhsAlong(point, u, ddx, fdPlus);
  RhsAlong(point, u, -ddx, fdMinus);
  RhsAlong(point, u, 0.0, fdCenter);
  for (int i = 0; i < nphase; ++i)
    out[i] = (fdPlus[i] - 2 * fdCenter[i] + fdMinus[i]) / (ddx * ddx);
}

void DiffSecondMixed(const double *point, const double *u, const double *v, double *out) {
  // S(d) = f(x + h/2 d) + f(x - h/2 d); B(u, v) = (S(u + v) - S(u - v)) / h^2.
  for (int i = 0; i < nphase; ++i) fdDir[i] = u[i] + v[i];
  RhsAlong(point, fdDir, 0.5 * ddx, fdPlus);
  RhsAlong(point, fdDir, -0.5 * ddx, fdMinus);
  for (int i = 0; i < nphase; ++i) out[i] = fdPlus[i] + fdMinus[i];
  for (int i = 0; i < nphase; ++i) fdDir[i] = u[i] - v[i];
  RhsAlong(point, fdDir, 0.5 * ddx, fdPlus);
  RhsAlong(point, fdDir, -0.5 * ddx, fdMinus);
  for (int i = 0; i < nphase; ++i) out[i] = (out[i] - fdPlus[i] - fdMinus[i]) / (ddx * ddx);
}

double DiffThirdProjected(const double *point, const double *u, const double *w) {
  static const double offsets[4] = {1.5, 0.5, -0.5, -1.5};
  static const double weights[4] = {1, -3, 3, -1};
  double sum = 0;
  for (int s = 0; s < 4; ++s) {
    RhsAlong(point, u, offsets[s] * dddx, fdCenter);
    sum += weights[s] * Dot(w, fdCenter);
  }
  return sum / (dddx * dddx * dddx);
}

// --- starting ------------------------------------------------------------------

bool BeginStart(StagenData *record, int freeParams) {
  stagenData = record;
  staData = static_cast<OdeStaData *>(record->staData);
  staFunc = record->staFunc;
  staUtil = record->staUtil;
  npar = *record->dims->count[DIM_NPAR];
  nphase = *record->dims->count[DIM_NPHASE];
  K = freeParams;

  const FuncParam &init = staData->InitPointProc;
  if (record->genRestartSize == 0 && init.isSet && init.proc) {
    int16_t first = record->beginArrayProc(staData, (int32_t)offsetof(OdeStaData, x));
    int16_t second = record->beginArrayProc(staData, (int32_t)offsetof(OdeStaData, p));
    init.proc(staData);
    record->endArrayProc(first);
    record->endArrayProc(second);
  }

  nappend = 0;
  for (int i = 0; i < record->nUserFunc; ++i)
    if (staData->userFlags[i] == 3) ++nappend;

  Free(active);
  active = static_cast<int16_t *>(Alloc(sizeof(int16_t) * (K + nappend)));
  if (staUtil->SelectActiveParams(staData->activeSpec, npar, active, K + nappend) != 0) {
    Free(active);
    return false;
  }
  return true;
}

bool CheckDerivatives(const DerivativeNeeds &needs) {
  const char *message = nullptr;
  bool noIncrement = !(staData->Increment > 0);
  // The rows of appended user functions have no analytic derivatives: they
  // are always differenced.
  if (noIncrement && (!stagenData->jacProc || nappend > 0))
    message = kNoJacobian;
  else if (noIncrement && ((needs.hessian && !stagenData->hessProc) ||
                           (needs.third && !stagenData->d3Proc)))
    message = kNoHessian;
  if (!message) return true;
  staUtil->ErrorMessage(message);
  Free(active);
  return false;
}

bool EnsureStorage(int N, void (*freeModuleStorage)(void)) {
  if (P && storageN == N && storageNphase == nphase && storageNpar == npar) return false;
  if (P) {
    // The dimensions changed since the last start: nothing can be reused.
    freeModuleStorage();
    FreeKitStorage();
    Free(spBuffer);
  }
  P = static_cast<double *>(Alloc(sizeof(double) * (npar > 0 ? npar : 1)));
  for (int i = 0; i < npar; ++i) P[i] = staData->p[i];
  X = static_cast<double *>(Alloc(sizeof(double) * nphase));
  E = static_cast<double *>(Alloc(2 * sizeof(double) * nphase));
  Re = staFunc->VecNew(nphase);
  Im = staFunc->VecNew(nphase);
  x0 = staFunc->VecNew(N);
  x1 = staFunc->VecNew(N);
  tangent = staFunc->VecNew(N);
  xp = staFunc->VecNew(MappedSize());
  fdPoint = staFunc->VecNew(N);
  for (double **v : {&fdPlus, &fdMinus, &fdCenter, &fdDir}) *v = staFunc->VecNew(nphase);
  storageN = N;
  storageNphase = nphase;
  storageNpar = npar;
  lastPointKnown = false;
  return true;
}

void SetIncrements() {
  size_t vars = (size_t)(nphase + npar);
  Der2num = MorvDerBlockLength(vars, 2);
  Der3num = MorvDerBlockLength(vars, 3);
  Der4num = MorvDerBlockLength(vars, 4);
  dx = staData->Increment;
  ddx = pow(staData->Increment, 0.75);
  dddx = pow(staData->Increment, 0.5);
}

void CopyFlags() {
  CurveContData *cont = static_cast<CurveContData *>(stagenData->contData);
  cont->testFlags = staData->testFlags;
  cont->auxFlags1 = staData->auxFlags1;
  cont->auxFlags2 = staData->auxFlags2;
  cont->userFlags = staData->userFlags;
}

void AttachSpData() {
  stagenData->spData = spBuffer;
  stagenData->spDataSize = 0;
}

void PublishStart() {
  CurveContData *cont = static_cast<CurveContData *>(stagenData->contData);
  cont->initPoint = x0;
  cont->tangent = tangent;
  CopyFlags();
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
      // A solution that is not finite is no tangent: try the next unit row.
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

// --- finishing -------------------------------------------------------------------

void Finish(bool finishing, const FinishHooks &hooks) {
  StagenData *record = stagenData;
  if (record) {
    record->spDataSize = 0;
    if (finishing && P && record->finishMode == FINISH_REPORT_AND_RESTART) {
      int32_t bytes = (int32_t)(16 * nphase);
      record->staRestart = static_cast<double *>(Alloc((size_t)bytes));
      hooks.leaveRestart(record->staRestart);
      record->staRestartSize = bytes;
      // Without a point of this curve (a continued run that accepted none)
      // there is nothing true to report.
      if (lastPointKnown) {
        hooks.leaveSpecialData();
        record->reportProc(record->lastPointCode, x1, "Last point");
      }
      record->spDataSize = 0;
    } else {
      record->staRestartSize = 0;
    }
  }
  if (staFunc) {
    FreeVec(x0);
    FreeVec(x1);
    FreeVec(tangent);
  }
  if (gCore) Free(active);
  if (P) {
    hooks.freeModuleStorage();
    FreeKitStorage();
    Free(spBuffer);
    if (record) record->spData = nullptr;
  }
  if (finishing) stagenData = nullptr;
}

}  // namespace kit

// --- exports ---------------------------------------------------------------------

using namespace kit;

MORV_EXPORT int KIT_EXPORT_NAME(DefRHS)(double *point, double *out) {
  CopyToX(point);
  CopyToP(point);
  stagenData->rhsProc(X, P, &zero, out);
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
  dp->entry[DECODED_TIME] = &zero;
  CopyToX(point);
  dp->entry[DECODED_STATE] = X;
  CopyToP(point);
  dp->entry[DECODED_PARAMS] = P;
  for (int i = 0; i < nphase; ++i) {
    E[i] = Re[i];
    E[nphase + i] = Im[i];
  }
  dp->entry[DECODED_EIGEN] = E;
  dp->entry[DECODED_TESTS] = testValues;
  return 0;
}
