// The core of the curve-module kit, compiled into each curve module with its
// prefix beside the module's layer (curvekit.cpp or mapkit.cpp).
#include "kitcore.h"

#include <math.h>
#include <stddef.h>

#include <initializer_list>

#include "derivarrays.h"
#include "diffstencils.h"

MORV_DEFINE_CORE_ENTRY

namespace kit {

StagenData *stagenData;
const StaFuncTable *staFunc;
const StaUtilTable *staUtil;

int16_t nphase, npar, nappend;
int K;
int16_t *active;
double *P, *X;
double zero = 0.0;

size_t Der2num, Der3num, Der4num;
double dx, ddx, dddx;

int pointLength;
double *x0, *x1, *tangent;
bool lastPointKnown;
double *Re, *Im;
double *spBuffer;

// Shown by DerivativesAvailable through RefuseStart when a start cannot difference.
const char kNoJacobianMessage[] =
    "Analytical Jacoby matrix is undefined.\nRecompile system or set positive 'Increment'";
const char kNoHessianMessage[] =
    "Analytical Hessian matrix is undefined.\nRecompile system or set positive 'Increment'";

namespace {

// Work vectors of the core: the copy of a point's mapped values that
// NumJacobian differences, a perturbed point, the direction it is moved
// along, the values of DefRHS there and their weighted sum.
double *xp, *fdPoint, *fdDir, *fdValues, *fdSum;
// Dimensions the work storage was made for.
int storageNphase, storageNpar, storageMapped;

// DefRHS at the point moved by a * u in its state.
void RhsAlong(const double *point, const double *u, double a, double *out) {
  // Copies all mapped values and moves the state only, so DefRHS sees the free parameters
  // unchanged.
  int size = MappedSize();
  for (int i = 0; i < size; ++i) fdPoint[i] = point[i];
  for (int i = 0; i < nphase; ++i) fdPoint[i] += a * u[i];
  KIT_EXPORT_NAME(DefRHS)(fdPoint, out);
}

// A null P means no storage; any change in point length, nphase, npar or mapped size forces new
// storage.
bool StorageFits(int N) {
  return P && pointLength == N && storageNphase == nphase && storageNpar == npar &&
         storageMapped == MappedSize();
}

void CreateCoreStorage(int N, const double *params) {
  P = static_cast<double *>(Alloc(sizeof(double) * (size_t)npar));
  // P starts as a copy of all parameters; CopyToP later overwrites only the free ones.
  for (int i = 0; i < npar; ++i) P[i] = params[i];
  X = static_cast<double *>(Alloc(sizeof(double) * (size_t)nphase));
  Re = staFunc->VecNew(nphase);
  Im = staFunc->VecNew(nphase);
  x0 = staFunc->VecNew(N);
  x1 = staFunc->VecNew(N);
  tangent = staFunc->VecNew(N);
  xp = staFunc->VecNew(MappedSize());
  fdPoint = staFunc->VecNew(MappedSize());
  for (double **v : {&fdDir, &fdValues, &fdSum}) *v = staFunc->VecNew(nphase);
  pointLength = N;
  storageNphase = nphase;
  storageNpar = npar;
  storageMapped = MappedSize();
  // Fresh storage holds no accepted point, so LeaveLastPoint reports nothing until one is set.
  lastPointKnown = false;
}

void FreeCoreStorage() {
  Free(P);  // first: a null P marks the storage as gone
  Free(X);
  for (double **v : {&Re, &Im, &x0, &x1, &tangent, &xp, &fdPoint, &fdDir, &fdValues, &fdSum})
    FreeVec(*v);
  // The special-point buffer goes with the core storage even though the module allocates it.
  Free(spBuffer);
  // Zeroed dimensions keep StorageFits from matching freed storage.
  pointLength = storageNphase = storageNpar = storageMapped = 0;
}

// Everything of a computation: the module's, the layer's and the core's.
void ReleaseStorage(void (*freeModuleStorage)(void)) {
  // Reverse order of creation: module storage first, then the layer's, then the core's.
  freeModuleStorage();
  FreeLayerStorage();
  FreeCoreStorage();
}

// Restart data and the report of the last point, as the finishing step
// leaves them in the record.
void LeaveLastPoint(StagenData *record, bool finishing, const FinishHooks &hooks) {
  record->spDataSize = 0;
  // Restart data and the last-point report are left only on the finishing call, with storage
  // present and the report-and-restart mode.
  bool asked = finishing && P && record->finishMode == FINISH_REPORT_AND_RESTART;
  if (asked && hooks.leaveRestart) {
    // 16 bytes per component are two n-vectors of doubles, the size TakeRestartVectors checks for.
    int32_t bytes = (int32_t)(16 * nphase);
    record->staRestart = static_cast<double *>(Alloc((size_t)bytes));
    hooks.leaveRestart(record->staRestart);
    record->staRestartSize = bytes;
  } else {
    record->staRestartSize = 0;
  }
  // Without a point of this curve (a continued run that accepted none)
  // there is nothing true to report.
  if (!asked || !lastPointKnown) return;
  // Fills the special-point data before reportProc reads it; spDataSize is reset afterwards.
  hooks.leaveSpecialData();
  record->reportProc(record->lastPointCode, x1, "Last point");
  record->spDataSize = 0;
}

}  // namespace

// --- storage helpers ---------------------------------------------------------------

void *Alloc(size_t bytes) { return gCore->MemAlloc(bytes > 0 ? bytes : sizeof(double)); }

// The vector is replaced by what VecFree returns.
void FreeVec(double *&v) { v = staFunc->VecFree(v); }

void FreeMat(double **&M) { M = staFunc->MatFree(M); }

// --- points ------------------------------------------------------------------------

void CopyToX(const double *point) {
  for (int i = 0; i < nphase; ++i) X[i] = point[i];
}

void CopyToP(const double *point) {
  // Point values after the state go to their parameters by active; for example nphase = 2 and
  // active = {4, 1} send point[2] to P[4] and point[3] to P[1].
  for (int k = 0; k < K + nappend; ++k) P[active[k]] = point[nphase + k];
}

int MappedSize() { return nphase + K + nappend; }

double Dot(const double *a, const double *b) {
  double sum = 0;
  for (int i = 0; i < nphase; ++i) sum += a[i] * b[i];
  return sum;
}

bool AllFinite(const double *x, int count) {
  for (int i = 0; i < count; ++i)
    if (!isfinite(x[i])) return false;
  return true;
}

bool Normalize(double *x) {
  double norm = sqrt(Dot(x, x));
  // !(norm > 0) also rejects a NaN norm.
  if (!(norm > 0) || !isfinite(norm)) return false;
  for (int i = 0; i < nphase; ++i) x[i] /= norm;
  return true;
}

void SelectColumns(const double *rows, double **M) {
  int size = MappedSize();
  size_t width = (size_t)(nphase + npar);
  for (int i = 0; i < nphase; ++i) {
    const double *row = rows + (size_t)i * width;
    for (int j = 0; j < nphase; ++j) M[i][j] = row[j];
    // The remaining K + nappend columns are the free parameters, picked from the full row by
    // active[k].
    for (int k = 0; k < size - nphase; ++k) M[i][nphase + k] = row[nphase + active[k]];
  }
}

int DifferencedJacobian(const double *point, double **M, double increment) {
  staFunc->VecCopyPart(point, 0, xp, 0, MappedSize());
  // A nonzero result of NumJacobian becomes 1.
  return staFunc->NumJacobian(KIT_EXPORT_NAME(DefRHS), nphase, xp, increment, M) ? 1 : 0;
}

namespace {

// DefRHS at point k of the stencil (the state moved along its direction
// by its offset times the step) into out.
void RhsAtStencilPoint(const MorvStencil &s, int k, const double *point, const double *u, const double *v,
                       double step, double *out) {
  MorvStencilDirection(&s, k, u, v, nphase, fdDir);
  RhsAlong(point, fdDir, s.offset[k] * step, out);
}

// The stencil's difference of DefRHS into out (n values).
void DiffStencil(const MorvStencil &s, double step, const double *point, const double *u, const double *v,
                 double *out) {
  // fdSum, fdValues and fdDir are shared by all difference helpers, so one difference must finish
  // before another starts.
  for (int i = 0; i < nphase; ++i) fdSum[i] = 0;
  for (int k = 0; k < s.points; ++k) {
    RhsAtStencilPoint(s, k, point, u, v, step, fdValues);
    for (int i = 0; i < nphase; ++i) fdSum[i] += s.weight[k] * fdValues[i];
  }
  // The divisor depends on the stencil and its step.
  for (int i = 0; i < nphase; ++i) out[i] = fdSum[i] / MorvStencilDivisor(&s, step);
}

}  // namespace

void DiffSecondSame(const double *point, const double *u, double *out) {
  DiffStencil(kMorvSecondSame, ddx, point, u, u, out);
}

void DiffSecondMixed(const double *point, const double *u, const double *v, double *out) {
  DiffStencil(kMorvSecondMixed, ddx, point, u, v, out);
}

double DiffThirdProjected(const double *point, const double *u, const double *w) {
  // The projection onto w is formed at each point of the stencil.
  double sum = 0;
  // Each stencil point contributes a single projected value, so no n-vector sum is kept.
  for (int k = 0; k < kMorvThird.points; ++k) {
    RhsAtStencilPoint(kMorvThird, k, point, u, u, dddx, fdValues);
    sum += kMorvThird.weight[k] * Dot(w, fdValues);
  }
  return sum / MorvStencilDivisor(&kMorvThird, dddx);
}

// --- starting ----------------------------------------------------------------------

void KeepRecord(StagenData *record, int freeParams) {
  stagenData = record;
  staFunc = record->staFunc;
  staUtil = record->staUtil;
  npar = *record->dims->count[DIM_NPAR];
  nphase = *record->dims->count[DIM_NPHASE];
  K = freeParams;
}

bool SelectFree(const uint8_t *userFlags, void *activeSpec) {
  nappend = 0;
  // Flag 3 marks a user function appended to the defining system; each adds a free parameter.
  for (int i = 0; i < stagenData->nUserFunc; ++i)
    if (userFlags[i] == 3) ++nappend;
  // The previous selection is dropped first; with K + nappend = 0, Alloc still returns a block.
  Free(active);
  active = static_cast<int16_t *>(Alloc(sizeof(int16_t) * (K + nappend)));
  // Any nonzero result refuses, and active is freed again.
  if (staUtil->SelectActiveParams(activeSpec, npar, active, K + nappend) != 0) {
    Free(active);
    return false;
  }
  return true;
}

bool RefuseStart(const char *message) {
  staUtil->ErrorMessage(message);
  Free(active);
  return false;
}

bool DerivativesAvailable(double increment, bool higherMissing) {
  // With a positive increment every missing derivative can be differenced, so nothing is checked.
  if (increment > 0) return true;
  // Appended rows are always differenced, so they need a positive increment just as a missing
  // Jacobian does.
  if (!stagenData->jacProc || nappend > 0) return RefuseStart(kNoJacobianMessage);
  if (higherMissing) return RefuseStart(kNoHessianMessage);
  return true;
}

bool EnsureStorage(int N, void (*freeModuleStorage)(void), const double *params) {
  // False tells the module its own storage is still valid.
  if (StorageFits(N)) return false;
  // The dimensions changed since the last start: nothing can be reused.
  if (P) ReleaseStorage(freeModuleStorage);
  CreateCoreStorage(N, params);
  CreateLayerStorage();
  return true;
}

void SetIncrements(double increment) {
  size_t vars = (size_t)(nphase + npar);
  // Block lengths run over all nphase + npar variables, matching the layout HessianElem and
  // friends read.
  Der2num = MorvDerBlockLength(vars, 2);
  Der3num = MorvDerBlockLength(vars, 3);
  Der4num = MorvDerBlockLength(vars, 4);
  dx = increment;
  ddx = MorvSecondOrderStep(increment);
  dddx = MorvThirdOrderStep(increment);
}

void AttachSpData() {
  // Attached on every start, so a second start with a new record finds the same buffer.
  stagenData->spData = spBuffer;
  stagenData->spDataSize = 0;
}

void StartPointFrom(const double *x, const double *p) {
  for (int i = 0; i < nphase; ++i) x0[i] = x[i];
  // x0 is laid out as a point: state, then the free parameters in active order.
  for (int k = 0; k < K + nappend; ++k) x0[nphase + k] = p[active[k]];
}

void StartPointIsLastPoint() {
  staFunc->VecCopy(x0, x1);
  lastPointKnown = true;
}

bool TakeRestartVectors(double *first, double *second) {
  StagenData *record = stagenData;
  // Short or missing data is rejected but still freed below.
  bool complete = record->staRestart && record->staRestartSize >= 16 * nphase;
  if (complete) {
    for (int i = 0; i < nphase; ++i) {
      first[i] = record->staRestart[i];
      second[i] = record->staRestart[nphase + i];
    }
  }
  DropRestartData();
  return complete;
}

void DropRestartData() {
  stagenData->staRestart = static_cast<double *>(gCore->MemFree(stagenData->staRestart));
  stagenData->staRestartSize = 0;
}

bool TangentSearch(double **jac, int N, double *out) {
  double *unit = staFunc->VecNew(N);
  double *rhs = staFunc->VecNew(N);
  double **square = staFunc->MatNew(N, N);
  bool found = false;
  // Tries e_0, e_1, and so on as the last row under the (N-1) x N Jacobian; the first nonsingular
  // square with a finite solution wins.
  for (int i = 0; i < N && !found; ++i) {
    unit[i] = 1.0;
    staFunc->MatAppendRow(jac, unit, square);
    if (staFunc->LUDecomp(square) == 0) {
      staFunc->VecZero(rhs);
      // The last right-hand side is +1 or -1 by the direction, so the solution t has J t = 0 and
      // e_i . t = +-1, which fixes its orientation before normalizing.
      rhs[N - 1] = stagenData->forward ? 1.0 : -1.0;
      staFunc->LUSolve(square, rhs);
      if (AllFinite(rhs, N)) {
        staFunc->VecCopy(rhs, out);
        staFunc->VecNormalize(out);
        found = true;
      }
    }
    // Clears the entry so the next trial row has a single 1.
    unit[i] = 0.0;
  }
  // The temporaries are freed whether or not a tangent was found.
  staFunc->VecFree(unit);
  staFunc->VecFree(rhs);
  staFunc->MatFree(square);
  return found;
}

// --- decoding ----------------------------------------------------------------------

bool DecodeMapped(double *point, DecodedPoint *dp, int16_t code, int *answer) {
  if (code == -3 || code == -2 || code == -1) {
    *answer = code == -3 ? 1 : 0;
    return false;
  }
  // The time, state and parameter entries point into core storage, so the next decode overwrites
  // them.
  dp->entry[DECODED_TIME] = &zero;
  CopyToX(point);
  dp->entry[DECODED_STATE] = X;
  CopyToP(point);
  dp->entry[DECODED_PARAMS] = P;
  return true;
}

// --- finishing ---------------------------------------------------------------------

void Finish(bool finishing, const FinishHooks &hooks) {
  StagenData *record = stagenData;
  // A null record means no start ever kept one, so nothing is left in it.
  if (record) LeaveLastPoint(record, finishing, hooks);
  // staFunc is null before the first start, when there is no table to free vectors with.
  if (staFunc) {
    FreeVec(x0);
    FreeVec(x1);
    FreeVec(tangent);
  }
  if (gCore) Free(active);
  // A non-null P means the work storage exists.
  if (P) {
    ReleaseStorage(hooks.freeModuleStorage);
    if (record) record->spData = nullptr;
  }
  lastPointKnown = false;
  // Only the finishing call forgets the record; after a failed start it stays kept.
  if (finishing) stagenData = nullptr;
}

}  // namespace kit

// --- exports ---------------------------------------------------------------------

MORV_EXPORT int KIT_EXPORT_NAME(DefUser)(double *point, double *out) {
  const uint8_t *flags = kit::SystemUserFlags();
  int m = 0;
  for (int16_t i = 0; i < kit::stagenData->nUserFunc; ++i)
    if (flags[i] == 3) kit::stagenData->userFuncProc(point, i, &out[m++]);
  return 0;
}
