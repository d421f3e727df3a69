/* The core of the curve-module kit: what every continuation module of this
 * directory carries, those of equilibria (with curvekit.h) and those of
 * fixed points of iterated maps (with mapkit.h).
 *
 * It keeps the record and its tables, the dimensions and the free
 * parameters, the parameter copy and the mapped state, the start point, the
 * last accepted point and the tangent; it maps points to the user's state
 * and parameters, differences the module's own DefRHS along the state (the
 * right-hand side f for equilibria, the iterate f^k for maps), searches the
 * start tangent, checks for missing derivatives, reads restart data and runs
 * the finishing step.  It exports the module's DefUser and _MorvInit.
 *
 * The core is compiled into each module with that module's export prefix
 * (MORV_KIT_PREFIX, for example lp1_), beside exactly one layer, which
 * defines the functions listed under "defined by the layer" below.  It may
 * use the host's tables only (common/). */
#ifndef MORV_KITCORE_H
#define MORV_KITCORE_H

#include <stddef.h>
#include <stdint.h>

#include "modentry.h"
#include "stagen.h"

#ifndef MORV_KIT_PREFIX
#error "MORV_KIT_PREFIX must name the module's export prefix"
#endif

#define KIT_PASTE2(a, b) a##b
#define KIT_PASTE(a, b) KIT_PASTE2(a, b)
#define KIT_EXPORT_NAME(name) KIT_PASTE(MORV_KIT_PREFIX, name)

MORV_EXPORT int KIT_EXPORT_NAME(DefRHS)(double *point, double *out);  // defined by the layer
MORV_EXPORT int KIT_EXPORT_NAME(DefUser)(double *point, double *out);

namespace kit {

// The record and its tables, kept by the Starter.
extern StagenData *stagenData;
extern const StaFuncTable *staFunc;
extern const StaUtilTable *staUtil;

extern int16_t nphase, npar, nappend;
extern int K;             // free parameters of the curve type
extern int16_t *active;   // K + nappend indices of the free parameters
extern double *P, *X;     // parameter copy (null = no work storage), mapped state
extern double zero;       // the time argument of every system procedure

extern size_t Der2num, Der3num, Der4num;  // packed block lengths over n + npar variables
extern double dx, ddx, dddx;              // Increment, Increment^0.75, Increment^0.5

extern int pointLength;                   // values of a point of the module's curve
extern double *x0, *x1, *tangent;         // start point, last accepted point, tangent
extern bool lastPointKnown;               // x1 holds a point of this curve
extern double *Re, *Im;                   // eigenvalues (maps: multipliers) of the last accepted point
// The special-point buffer (MemAlloc by the module with its work storage).
// It belongs to the module, not to a record: every start attaches it to
// the record it is given, so a second start with a new record finds it.
extern double *spBuffer;

// --- storage helpers ---------------------------------------------------------------

void *Alloc(size_t bytes);  // zero-filled; never a block of no bytes
template <typename T> void Free(T *&block) { block = static_cast<T *>(gCore->MemFree(block)); }
void FreeVec(double *&v);
void FreeMat(double **&M);

// --- points ------------------------------------------------------------------------

void CopyToX(const double *point);
void CopyToP(const double *point);
// Number of values of a point that are state or free parameters.
int MappedSize();

// <a, b> over the n state components.
double Dot(const double *a, const double *b);
bool AllFinite(const double *x, int count);
// x scaled to unit length over the state; false when it has no finite
// nonzero length.
bool Normalize(double *x);

// Rows 0..n-1 of M from a row-major n x (n + npar) array of derivatives over
// the state and all parameters: the state columns, then the free
// parameters' columns in point order.  Other columns of M are not touched.
void SelectColumns(const double *rows, double **M);
// The same rows by central differences of DefRHS (NumJacobian on a copy of
// the point's mapped values); 0, or 1 when NumJacobian fails.
int DifferencedJacobian(const double *point, double **M, double increment);

// Finite differences of DefRHS, perturbing the state only: the stencils of
// common/diffstencils.h at the steps ddx and dddx (what the host measures
// when it chooses the increment).
// B(u, u) into out (n values).
void DiffSecondSame(const double *point, const double *u, double *out);
// B(u, v) by the mixed stencil into out.
void DiffSecondMixed(const double *point, const double *u, const double *v, double *out);
// <w, T(u, u, u)>.
double DiffThirdProjected(const double *point, const double *u, const double *w);

// --- starting ----------------------------------------------------------------------

// Keeps the record and its tables and reads the dimensions; K := freeParams.
void KeepRecord(StagenData *record, int freeParams);

// The initial-point procedure of the system data, on a fresh start only.
template <typename SystemData> void RunInitPointProc(SystemData *data) {
  const FuncParam &init = data->InitPointProc;
  if (stagenData->genRestartSize != 0 || !init.isSet || !init.proc) return;
  int16_t first = stagenData->beginArrayProc(data, (int32_t)offsetof(SystemData, x));
  int16_t second = stagenData->beginArrayProc(data, (int32_t)offsetof(SystemData, p));
  init.proc(data);
  stagenData->endArrayProc(first);
  stagenData->endArrayProc(second);
}

// Counts the appended user functions (flag 3) and selects the K + nappend
// free parameters; false when SelectActiveParams refuses (active is freed).
bool SelectFree(const uint8_t *userFlags, void *activeSpec);
template <typename SystemData> bool SelectFree(const SystemData *data) {
  return SelectFree(data->userFlags, data->activeSpec);
}

extern const char kNoJacobianMessage[];
extern const char kNoHessianMessage[];
// Shows the message and frees active; false.
bool RefuseStart(const char *message);
// The checks for missing derivatives: without a positive increment, a
// missing Jacobian (appended user functions count as one: their rows are
// always differenced) or missing higher derivatives refuse the start.
bool DerivativesAvailable(double increment, bool higherMissing);

// Creates the work storage for points of N values (the parameter copy from
// `params`) when there is none, or when the dimensions changed since it was
// made; true when it was created now (the module then creates its own).
bool EnsureStorage(int N, void (*freeModuleStorage)(void), const double *params);

// Derivative block lengths and the three increments.
void SetIncrements(double increment);
// Attaches the special-point buffer to the record (spDataSize 0).
void AttachSpData();

// x0 := the state from x, then p[active[k]] for the free parameters.
void StartPointFrom(const double *x, const double *p);
template <typename SystemData> void StartPointFrom(const SystemData *data) {
  StartPointFrom(data->x, data->p);
}
// Until the generator accepts a point, the start point is the last one.
void StartPointIsLastPoint();

// Restart data goes back to the module that resumes, which frees it even
// when it cannot use it.  The two reference vectors of n values; false when
// the data is missing or short.
bool TakeRestartVectors(double *first, double *second);
void DropRestartData();

// Searches the unit tangent from the (N-1) x N Jacobian of the defining
// system; false when no unit row completes a nonsingular matrix with a
// finite solution.
bool TangentSearch(double **jac, int N, double *out);

// The flag pointers into the continuation data; then initPoint and tangent
// too: the start is done.
template <typename SystemData> void CopyFlags(const SystemData *data) {
  CurveContData *cont = static_cast<CurveContData *>(stagenData->contData);
  cont->testFlags = data->testFlags;
  cont->auxFlags1 = data->auxFlags1;
  cont->auxFlags2 = data->auxFlags2;
  cont->userFlags = data->userFlags;
}
template <typename SystemData> void PublishStart(const SystemData *data) {
  CurveContData *cont = static_cast<CurveContData *>(stagenData->contData);
  cont->initPoint = x0;
  cont->tangent = tangent;
  CopyFlags(data);
}
// PublishStart after a fresh start (the start point is the last point) or
// after reading restart data (no point of this curve is known yet).
template <typename SystemData> void PublishFreshStart(const SystemData *data) {
  StartPointIsLastPoint();
  PublishStart(data);
}
template <typename SystemData> void PublishResumedStart(const SystemData *data) {
  lastPointKnown = false;
  PublishStart(data);
}

// --- decoding ----------------------------------------------------------------------

// What every Decoder does first.  Codes -3 (answer 1), -2 and -1 (answer 0)
// ask nothing of the point: false with *answer set, dp untouched.
// Otherwise the time, state and parameter entries of dp are filled: true.
bool DecodeMapped(double *point, DecodedPoint *dp, int16_t code, int *answer);

// --- finishing ---------------------------------------------------------------------

struct FinishHooks {
  void (*leaveRestart)(double *out);   // the two reference vectors (2n doubles); null: none
  void (*leaveSpecialData)(void);      // special-point data of the last point
  void (*freeModuleStorage)(void);     // the module's own work storage
};
// The finishing step (finishing: the Starter's null-argument call) and the
// release after a failed start (not finishing): restart data and the last
// point's report when asked for, then everything is freed.
void Finish(bool finishing, const FinishHooks &hooks);

// --- defined by the layer ------------------------------------------------------------

// The layer's own work storage, made after the core's and freed before it.
void CreateLayerStorage();
void FreeLayerStorage();
// The user flags of the system data (3 = appended to the defining system).
const uint8_t *SystemUserFlags();

}  // namespace kit

#endif
