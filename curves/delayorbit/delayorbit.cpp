// delayorbit: orbits of delay equations x'(t) = f(x(t - tau_0), ...,
// x(t - tau_ndelays), p, t).  The module keeps a history of the orbit on
// [t - tau_max, t] at nmesh equally spaced times, evaluates the right-hand
// side on states interpolated from it (piecewise linear or cubic spline), and
// slides the history along after every accepted point.
//
// The host's delay array holds ndelays + 1 values; block c of the delayed
// state handed to the system is the state at t - delays[c].
//
// Exports: _MorvInit, o_Starter, o_Decoder, o_DefRHS, o_DefJAC,
// o_ProcDefault, o_SortCmp, and the data Tnew, Xnew, imax, i, j.
//
// The module writes its diagnostic traces through the core table's console
// slot (directly and through VecPrint), so a host can discard them.
#include <math.h>
#include <stddef.h>
#include <stdint.h>

#include <initializer_list>

#include "modentry.h"
#include "stagen.h"

MORV_DEFINE_CORE_ENTRY

MORV_EXPORT int o_Starter(StagenData *record);
MORV_EXPORT int o_Decoder(double *point, DecodedPoint *dp, int16_t code);
MORV_EXPORT int o_DefRHS(double *point, double *result);
MORV_EXPORT int o_DefJAC(double *point, double **rows);
MORV_EXPORT int o_ProcDefault(int16_t code, double *point);
MORV_EXPORT int o_SortCmp(const void *a, const void *b);

// The work arrays of a new history, the index of the first largest delay and
// the module's loop counters (kept for the host; the loops themselves count
// in 32 bits, which 16-bit counters would not cover for large meshes).
#define DELAY_DATA __attribute__((visibility("default")))
extern "C" {
DELAY_DATA double *Tnew = 0;
DELAY_DATA double *Xnew = 0;
DELAY_DATA int16_t imax = 0;
DELAY_DATA int16_t i = 0;
DELAY_DATA int16_t j = 0;
}

namespace {

StagenData *stagenData = 0;
DelayStaData *staData = 0;
const StaFuncTable *staFunc = 0;
const StaUtilTable *staUtil = 0;

int32_t nphase = 0, ndelays = 0, npar = 0;
int32_t nmesh = 0;      // history points the module works with (1 when tau_max is 0)
int32_t splineOrder = 0;
double tauMax = 0;
double *P = 0;          // parameter copy; non-null while a computation runs
int32_t storedNphase = 0, storedNpar = 0;  // the sizes P and lastPoint were made for
double *lastPoint = 0;
double *Xdel = 0;       // nphase (ndelays + 1): the delayed states

// Knots, values and the coefficients b, c, d of one interpolant.
struct Interpolant {
  double *x, *y, *b, *c, *d;
};
Interpolant rhsSet = {0, 0, 0, 0, 0};     // nmesh knots, for the right-hand side
Interpolant slideSet = {0, 0, 0, 0, 0};   // nmesh + 1 knots, for the history update

// Largest sizes accepted: the byte counts of the history fit the record's
// 32-bit fields with room to spare, and a runaway initial function stops.
const double kMaxHistoryBytes = 268435456.0;
const int32_t kMaxDeliveredPoints = 1000000;

const StaFuncTable &S() { return *staFunc; }

void Message(const char *text) { staUtil->ErrorMessage(text); }

// --- interpolation --------------------------------------------------------------

// Builds the interpolant of (x[k], y[k]), k < n = VecLength(x), into b, c, d:
// piecewise linear for order 0, otherwise the cubic spline whose third
// derivative at each end matches the third divided difference of the four
// points there.  With fewer than four knots the spline falls back to the
// linear interpolant.
void Build(const Interpolant &s, int32_t order) {
  S().VecPrint(s.x, "Spline:\n x=");
  S().VecPrint(s.y, "Spline:\n f=");
  const double *x = s.x, *y = s.y;
  double *b = s.b, *c = s.c, *d = s.d;
  const int32_t n = S().VecLength(s.x);
  if (n < 2) return;
  const int32_t m = n - 1;
  if (order == 0 || n < 4) {
    for (int32_t k = 0; k < m; ++k) {
      b[k] = (y[k + 1] - y[k]) / (x[k + 1] - x[k]);
      c[k] = d[k] = 0.0;
    }
    return;
  }
  d[0] = x[1] - x[0];
  c[1] = (y[1] - y[0]) / d[0];
  for (int32_t k = 1; k < m; ++k) {
    d[k] = x[k + 1] - x[k];
    b[k] = 2.0 * (x[k + 1] - x[k - 1]);
    c[k + 1] = (y[k + 1] - y[k]) / d[k];
    c[k] = c[k + 1] - c[k];
  }
  b[0] = -d[0];
  b[m] = -d[m - 1];
  c[0] = c[2] / (x[3] - x[1]) - c[1] / (x[2] - x[0]);
  c[m] = c[m - 1] / (x[m] - x[m - 2]) - c[m - 2] / (x[m - 1] - x[m - 3]);
  c[0] = c[0] * d[0] * d[0] / (x[3] - x[0]);
  c[m] = -c[m] * d[m - 1] * d[m - 1] / (x[m] - x[m - 3]);
  for (int32_t k = 1; k <= m; ++k) {
    const double r = d[k - 1] / b[k - 1];
    b[k] = b[k] - r * d[k - 1];
    c[k] = c[k] - r * c[k - 1];
  }
  c[m] = c[m] / b[m];
  for (int32_t k = m - 1; k >= 0; --k) c[k] = (c[k] - d[k] * c[k + 1]) / b[k];
  b[m] = (y[m] - y[m - 1]) / d[m - 1] + d[m - 1] * (c[m - 1] + 2.0 * c[m]);
  for (int32_t k = 0; k < m; ++k) {
    b[k] = (y[k + 1] - y[k]) / d[k] - d[k] * (c[k + 1] + 2.0 * c[k]);
    d[k] = (c[k + 1] - c[k]) / d[k];
    c[k] = 3.0 * c[k];
  }
  c[m] = 3.0 * c[m];
  d[m] = d[m - 1];
}

// The interpolant's value at `at` on segment k (of n knots).
double OnSegment(const Interpolant &s, int32_t order, int32_t n, int32_t k, double at) {
  const double u = at - s.x[k];
  if (order == 0 || n < 4) return s.y[k] + u * s.b[k];
  return s.y[k] + u * (s.b[k] + u * (s.c[k] + u * s.d[k]));
}

// The value at s: the segment of the largest knot at or below s, at most the
// last but one, and the first segment below the first knot.
double Eval(const Interpolant &s, int32_t order, double at) {
  const int32_t n = S().VecLength(s.x);
  if (n < 2) return s.y[0];
  int32_t lo = 0, hi = n - 2;
  if (at <= s.x[0]) {
    hi = 0;
  } else {
    while (lo < hi) {  // largest k <= n-2 with x[k] <= at
      const int32_t mid = lo + (hi - lo + 1) / 2;
      if (s.x[mid] <= at) lo = mid;
      else hi = mid - 1;
    }
  }
  return OnSegment(s, order, n, lo, at);
}

bool Ascending(const double *x, int32_t n) {
  for (int32_t k = 0; k + 1 < n; ++k)
    if (!(x[k] <= x[k + 1])) return false;
  return true;
}

// Eval at the points at[0 .. count-1] into out[c * stride], for ascending
// knots and ascending points: the same values, the segment found by walking
// on from the previous point's instead of searching from the first knot.
void EvalAscending(const Interpolant &s, int32_t order, const double *at, int32_t count,
                   double *out, size_t stride) {
  const int32_t n = S().VecLength(s.x);
  int32_t k = 0;
  for (int32_t c = 0; c < count; ++c) {
    if (n < 2) {
      out[c * stride] = s.y[0];
      continue;
    }
    if (at[c] > s.x[0])
      while (k < n - 2 && s.x[k + 1] <= at[c]) ++k;
    out[c * stride] = OnSegment(s, order, n, k, at[c]);
  }
}

void FreeInterpolant(Interpolant *s) {
  for (double **v : {&s->x, &s->y, &s->b, &s->c, &s->d}) *v = S().VecFree(*v);
}

void NewInterpolant(Interpolant *s, int32_t n) {
  for (double **v : {&s->x, &s->y, &s->b, &s->c, &s->d}) *v = S().VecNew(n);
}

// Values of component `comp` of the history states (`count` points, nphase
// values each) into y.
void Column(const double *states, int32_t count, int32_t comp, double *y) {
  for (int32_t k = 0; k < count; ++k) y[k] = states[static_cast<size_t>(k) * nphase + comp];
}

// --- the record's history -------------------------------------------------------

void DropHistory() {
  staData->meshT = static_cast<double *>(gCore->MemFree(staData->meshT));
  staData->meshX = static_cast<double *>(gCore->MemFree(staData->meshX));
  staData->meshTBytes = 0;
  staData->meshXBytes = 0;
}

// Makes the record's history a copy of `count` times and states (which may
// lie in the old history).
void SetHistory(const double *times, const double *states, int32_t count) {
  const size_t tBytes = 8 * static_cast<size_t>(count);
  const size_t xBytes = tBytes * static_cast<size_t>(nphase);
  double *newT = static_cast<double *>(gCore->MemAllocEx(tBytes, 0));
  double *newX = static_cast<double *>(gCore->MemAllocEx(xBytes, 0));
  gCore->MemCopy(newT, times, tBytes);
  gCore->MemCopy(newX, states, xBytes);
  DropHistory();
  staData->meshT = newT;
  staData->meshX = newX;
  staData->meshTBytes = static_cast<uint32_t>(tBytes);
  staData->meshXBytes = static_cast<uint32_t>(xBytes);
  staData->npoints = count;
}

// Collects the history from the initial-function procedure into the record.
// False when the procedure failed for ip = -1 (its message shown) or when it
// delivered more points than the record can hold.
bool CollectHistory(DelayInitPointProc proc) {
  const size_t record = static_cast<size_t>(nphase) + 1;
  staData->npoints = 0;
  staData->ipT = static_cast<double *>(gCore->MemAllocEx(8, 0));
  staData->ipX = static_cast<double *>(gCore->MemAllocEx(8 * static_cast<size_t>(nphase), 0));
  double *block = 0;
  size_t capacity = 0;
  bool ok = true;
  if (proc(-1, staData) != 0) {
    Message("Nonzero return code from function SetInitPoint (when ip=-1)");
    ok = false;
  } else {
    while (proc(staData->npoints, staData) == 0) {
      if (staData->npoints >= kMaxDeliveredPoints ||
          8.0 * record * (staData->npoints + 1.0) > kMaxHistoryBytes) {
        Message("The initial function delivers more points than a history can hold");
        ok = false;
        break;
      }
      const size_t count = static_cast<size_t>(staData->npoints) + 1;
      if (count > capacity) {  // the block grows geometrically
        capacity = capacity ? 2 * capacity : 16;
        block = static_cast<double *>(block ? gCore->MemRealloc(block, 8 * record * capacity)
                                            : gCore->MemAllocEx(8 * record * capacity, 0));
      }
      double *slot = block + (count - 1) * record;
      slot[0] = staData->ipT[0];
      gCore->MemCopy(slot + 1, staData->ipX, 8 * static_cast<size_t>(nphase));
      staData->npoints = static_cast<int32_t>(count);
    }
    proc(-2, staData);
  }
  staData->ipX = static_cast<double *>(gCore->MemFree(staData->ipX));
  staData->ipT = static_cast<double *>(gCore->MemFree(staData->ipT));

  const int32_t count = staData->npoints;
  bool finite = true;
  for (int32_t k = 0; k < count; ++k) finite = finite && isfinite(block[k * record]);
  if (ok && count > 0 && finite) {
    gCore->ArraySort(block, static_cast<size_t>(count), 8 * record, o_SortCmp);
    double *times = static_cast<double *>(gCore->MemAllocEx(8 * static_cast<size_t>(count), 0));
    double *states =
        static_cast<double *>(gCore->MemAllocEx(8 * static_cast<size_t>(count) * nphase, 0));
    for (int32_t k = 0; k < count; ++k) {
      times[k] = block[k * record];
      gCore->MemCopy(states + static_cast<size_t>(k) * nphase, block + k * record + 1,
                     8 * static_cast<size_t>(nphase));
    }
    SetHistory(times, states, count);
    gCore->MemFree(times);
    gCore->MemFree(states);
  } else {
    DropHistory();
  }
  gCore->MemFree(block);
  if (ok && !finite) {
    Message("The mesh points must be finite numbers");
    ok = false;
  }
  return ok;
}

// The checks of a history from the initial function: it must cover
// [-tau_max, 0] exactly, with distinct times.
bool CheckNewHistory(bool collected) {
  bool ok = collected;
  if (staData->npoints < 1) {
    Message("Nmesh must be positive");
    return false;
  }
  if (!ok) return false;
  const double *T = staData->meshT;
  const int32_t last = staData->npoints - 1;
  if (T[0] != -tauMax) {
    // With no delay the history is the state at time 0 alone: one that
    // reaches back is not too short for a delay but given where none is.
    Message(tauMax == 0.0 ? "The largest delay is 0: the history must be the one point at time 0"
                          : "The left mesh point must correspond to the maximal delay");
    return false;
  }
  if (T[last] != 0.0) {
    Message("The right mesh point must be zero");
    return false;
  }
  for (int32_t k = 0; k < last; ++k) {
    if (T[k] == T[k + 1]) {
      Message("Two identical mesh points");
      return false;
    }
  }
  return true;
}

// The checks of a history the record already holds (a picked-up point or a
// continued computation): its arrays hold `npoints` points, its times are
// finite and ascending and span the largest delay.
bool CheckRecordHistory() {
  const int32_t count = staData->npoints;
  if (count < 1) {
    Message("Nmesh must be positive");
    return false;
  }
  const double tBytes = 8.0 * count, xBytes = tBytes * nphase;
  if (!staData->meshX || staData->meshTBytes < tBytes || staData->meshXBytes < xBytes) {
    Message("The history arrays are shorter than 'npoints' says");
    return false;
  }
  const double *T = staData->meshT;
  for (int32_t k = 0; k < count; ++k) {
    if (!isfinite(T[k])) {
      Message("The mesh points must be finite numbers");
      return false;
    }
  }
  for (int32_t k = 0; k + 1 < count; ++k) {
    if (T[k] == T[k + 1]) {
      Message("Two identical mesh points");
      return false;
    }
    if (T[k] > T[k + 1]) {
      Message("The mesh points must be in ascending order");
      return false;
    }
  }
  const double span = T[count - 1] - T[0];
  const double scale = fmax(1.0, fmax(fabs(T[0]), fabs(T[count - 1])));
  if (fabs(span - tauMax) > 1e-9 * scale && !(tauMax == 0.0)) {
    Message("The left mesh point must correspond to the maximal delay");
    return false;
  }
  return true;
}

// Brings the record's history onto nmesh equally spaced times over its own
// interval; a history of nmesh points is kept as it is.  With tau_max 0 the
// history is its last point.
void Remesh() {
  const int32_t count = staData->npoints;
  const double *T = staData->meshT;
  const double *X = staData->meshX;
  if (tauMax == 0.0) {
    if (count != 1) SetHistory(T + (count - 1), X + static_cast<size_t>(count - 1) * nphase, 1);
    Tnew[0] = staData->meshT[0];
    gCore->MemCopy(Xnew, staData->meshX, 8 * static_cast<size_t>(nphase));
    return;
  }
  if (count == nmesh) return;
  Interpolant s;
  NewInterpolant(&s, count);
  gCore->MemCopy(s.x, T, 8 * static_cast<size_t>(count));
  const double first = T[0], last = T[count - 1];
  for (int32_t c = 0; c < nmesh; ++c) Tnew[c] = first + (last - first) * c / (nmesh - 1);
  Tnew[0] = first;
  Tnew[nmesh - 1] = last;
  for (int32_t comp = 0; comp < nphase; ++comp) {
    Column(X, count, comp, s.y);
    Build(s, splineOrder);
    for (int32_t c = 0; c < nmesh; ++c)
      Xnew[static_cast<size_t>(c) * nphase + comp] = Eval(s, splineOrder, Tnew[c]);
  }
  FreeInterpolant(&s);
  SetHistory(Tnew, Xnew, nmesh);
}

// --- storage ---------------------------------------------------------------------

void ReleaseWork() {
  FreeInterpolant(&rhsSet);
  FreeInterpolant(&slideSet);
  Xdel = S().VecFree(Xdel);
  Tnew = static_cast<double *>(gCore->MemFree(Tnew));
  Xnew = static_cast<double *>(gCore->MemFree(Xnew));
}

void ReleaseAll() {
  ReleaseWork();
  P = static_cast<double *>(gCore->MemFree(P));
  lastPoint = S().VecFree(lastPoint);
}

// --- checks before anything is allocated -------------------------------------------

bool CheckSizes(StagenData *record) {
  const DimRecord *dims = record->dims;
  if (!dims || !dims->count[DIM_NPHASE] || !dims->count[DIM_NDELAYS] ||
      !dims->count[DIM_DELAY_NPAR] || !dims->count[DIM_TIME_VARIABLE]) {
    record->staUtil->ErrorMessage("The dimensions of the system are not set");
    return false;
  }
  if (*dims->count[DIM_NPHASE] < 1) {
    record->staUtil->ErrorMessage("The number of state variables must be positive");
    return false;
  }
  if (*dims->count[DIM_NDELAYS] < 0) {
    record->staUtil->ErrorMessage("The number of delays must not be negative");
    return false;
  }
  if (*dims->count[DIM_DELAY_NPAR] < 0) {
    record->staUtil->ErrorMessage("The number of parameters must not be negative");
    return false;
  }
  return true;
}

// Every one of the ndelays + 1 delays the right-hand side reads is checked;
// tau_max and imax are computed anew at every start.
bool CheckDelays() {
  tauMax = 0.0;
  imax = 0;
  const double *delays = staData->delays;
  if (!delays) return true;
  for (int32_t k = 0; k <= ndelays; ++k) {
    if (!(delays[k] >= 0.0)) {
      Message("All delays must be nonnegative");
      return false;
    }
    if (isinf(delays[k])) {
      Message("All delays must be finite");
      return false;
    }
  }
  tauMax = delays[0];
  for (int32_t k = 1; k <= ndelays; ++k) {
    if (delays[k] > tauMax) {
      tauMax = delays[k];
      imax = static_cast<int16_t>(k);
    }
  }
  return true;
}

bool CheckMesh() {
  splineOrder = staData->splineOrder;
  if (splineOrder != 0 && splineOrder != 1) {
    Message("Set 'splineOrder' to 0 (linear) or 1 (cubic spline)");
    return false;
  }
  if (staData->nmesh < 1) {
    Message("Set positive 'nmesh'");
    return false;
  }
  if (tauMax > 0.0) {
    if (splineOrder == 0 && staData->nmesh < 2) {
      Message("Set 'nmesh' to at least 2 for linear interpolation");
      return false;
    }
    if (splineOrder == 1 && staData->nmesh < 4) {
      Message("Set 'nmesh' to at least 4 for spline interpolation");
      return false;
    }
  }
  const double perPoint = 8.0 * (nphase > 1 ? nphase : 1);
  if ((staData->nmesh + 1.0) * perPoint > kMaxHistoryBytes ||
      8.0 * nphase * (ndelays + 1.0) > kMaxHistoryBytes) {
    Message("The history mesh is too large");
    return false;
  }
  nmesh = tauMax > 0.0 ? staData->nmesh : 1;
  return true;
}

bool CheckDerivatives(const StagenData *record) {
  if (staData->Increment > 0.0) return true;
  if (!record->jacProc) {
    Message("Analytical Jacoby matrix is undefined.\nRecompile system or set positive 'Increment'");
    return false;
  }
  if (!record->hessProc) {
    Message("Analytical Hessian matrix is undefined.\nRecompile system or set positive 'Increment'");
    return false;
  }
  if (!record->d3Proc) {
    Message(
        "Analytical matrix of third derivatives is undefined.\nRecompile system or set positive "
        "'Increment'");
    return false;
  }
  return true;
}

int Start(StagenData *record) {
  if (!CheckSizes(record)) return 1;
  stagenData = record;
  staData = static_cast<DelayStaData *>(record->staData);
  staFunc = record->staFunc;
  staUtil = record->staUtil;
  nphase = *record->dims->count[DIM_NPHASE];
  ndelays = *record->dims->count[DIM_NDELAYS];
  npar = *record->dims->count[DIM_DELAY_NPAR];
  // The delays and the mesh are checked before the initial function runs,
  // not after it has delivered the history: the history is checked against
  // the largest delay, and a start refused for its delays or mesh leaves the
  // record's history and the initial function untouched.
  if (!CheckDelays() || !CheckMesh()) return 1;

  const FuncParam &init = staData->InitPointProc;
  if (record->genRestartSize == 0 && init.isSet && init.delayProc) {
    const int16_t h = record->beginArrayProc(staData, offsetof(DelayStaData, p));
    const bool collected = CollectHistory(init.delayProc);
    const bool ok = CheckNewHistory(collected);
    if (!ok) DropHistory();
    record->endArrayProc(h);
    if (!ok) return 1;
  } else {
    if (!staData->meshT) {
      Message("The initial point was not selected.\nSpecify InitPointProc or pickup a computed point.");
      return 1;
    }
    if (!CheckRecordHistory()) return 1;
  }
  if (!CheckDerivatives(record)) return 1;

  // The work storage of a start without finish is made again at the new
  // sizes; its parameter copy is used again unless the sizes changed.
  ReleaseWork();
  if (P && (storedNphase != nphase || storedNpar != npar)) {
    P = static_cast<double *>(gCore->MemFree(P));
    lastPoint = S().VecFree(lastPoint);
  }
  Tnew = static_cast<double *>(gCore->MemAllocEx(8 * static_cast<size_t>(nmesh), 0));
  Xnew = static_cast<double *>(gCore->MemAllocEx(8 * static_cast<size_t>(nmesh) * nphase, 0));
  Remesh();
  NewInterpolant(&rhsSet, nmesh);
  NewInterpolant(&slideSet, nmesh + 1);
  Xdel = S().VecNew(nphase * (ndelays + 1));
  if (!P) {
    P = static_cast<double *>(gCore->MemAlloc(8 * static_cast<size_t>(npar)));
    if (npar > 0) gCore->MemCopy(P, staData->p, 8 * static_cast<size_t>(npar));
    lastPoint = S().VecNew(nphase + 1);
    storedNphase = nphase;
    storedNpar = npar;
  }

  record->spDataSize = 0;
  OrbitContData *cont = static_cast<OrbitContData *>(record->contData);
  cont->userModes = staData->userModes;
  const bool timeVariable = *record->dims->count[DIM_TIME_VARIABLE] != 0;
  lastPoint[0] = timeVariable ? *staData->tVar : *staData->t;
  gCore->MemCopy(lastPoint + 1, staData->meshX + static_cast<size_t>(nmesh - 1) * nphase,
                 8 * static_cast<size_t>(nphase));
  cont->initPoint = lastPoint;
  return 0;
}

int Finish() {
  if (!P) return 0;
  if (stagenData->finishMode == FINISH_REPORT_AND_RESTART)
    stagenData->reportProc(stagenData->lastPointCode, lastPoint, "Last point");
  ReleaseAll();
  return 0;
}

}  // namespace

int o_Starter(StagenData *record) {
  if (!record) return Finish();
  return Start(record);
}

// The right-hand side at the point's time, on delayed states interpolated
// from the history; the point's own state is not used.
int o_DefRHS(double *point, double *result) {
  const double t = point[0];
  const size_t n = static_cast<size_t>(nphase);
  if (tauMax == 0.0) {
    for (int32_t c = 0; c <= ndelays; ++c) gCore->MemCopy(Xdel + c * n, staData->meshX, 8 * n);
  } else {
    gCore->MemCopy(rhsSet.x, staData->meshT, 8 * static_cast<size_t>(nmesh));
    for (int32_t comp = 0; comp < nphase; ++comp) {
      Column(staData->meshX, nmesh, comp, rhsSet.y);
      Build(rhsSet, splineOrder);
      gCore->ConsolePrintf("tdel=%g\n", t - staData->delays[0]);
      for (int32_t c = 0; c <= ndelays; ++c)
        Xdel[c * n + comp] = Eval(rhsSet, splineOrder, t - staData->delays[c]);
    }
  }
  S().VecPrint(Xdel, "Xdel=");
  stagenData->rhsProc(Xdel, P, &point[0], result + 1);
  return 0;
}

// The state columns of the system's Jacobian at the point.  The system reads
// a delayed state of every block: each block holds the point's state.
//
// 0 as the generator expects, except when there is no Jacobian to copy: the
// system has no Jacobian procedure (a start with a positive increment
// accepts that) or gives no array at this point.  The module cannot form it
// by differences, since which block holds the current state is the system's
// convention; leaving the rows as they were and answering 0 would hand the
// generator a matrix that is not the Jacobian.
int o_DefJAC(double *point, double **rows) {
  if (!stagenData->jacProc) return 1;
  const size_t n = static_cast<size_t>(nphase), width = n + static_cast<size_t>(npar);
  for (int32_t c = 0; c <= ndelays; ++c) gCore->MemCopy(Xdel + c * n, point + 1, 8 * n);
  const double *J = stagenData->jacProc(Xdel, P, &point[0]);
  if (!J) return 1;
  for (size_t r = 0; r < n; ++r) gCore->MemCopy(rows[r], J + r * width, 8 * n);
  return 0;
}

// The sliding history: after an accepted point at time t the history covers
// [t - tau_max, t] at nmesh equally spaced times, interpolated from the old
// history and the point.
int o_ProcDefault(int16_t, double *point) {
  const size_t n = static_cast<size_t>(nphase);
  gCore->MemCopy(lastPoint, point, 8 * (n + 1));
  S().VecPrint(lastPoint, "DefaultProc: x=");
  const double t = point[0];
  double *T = staData->meshT;
  double *X = staData->meshX;
  if (tauMax == 0.0) {
    T[0] = t;
    gCore->MemCopy(X, point + 1, 8 * n);
    return 0;
  }
  if (T[nmesh - 1] == t) return 0;
  for (int32_t c = 0; c < nmesh; ++c) Tnew[c] = (t - tauMax) + c * tauMax / (nmesh - 1);
  Tnew[nmesh - 1] = t;
  gCore->MemCopy(slideSet.x, T, 8 * static_cast<size_t>(nmesh));
  slideSet.x[nmesh] = t;
  S().VecPrint(slideSet.x, "X=");
  // Every step re-interpolates the whole history: with ascending knots and
  // times (the module's own history always has them) the segments are found
  // in one walk along the knots.
  const bool walk = Ascending(slideSet.x, nmesh + 1) && Ascending(Tnew, nmesh);
  for (int32_t comp = 0; comp < nphase; ++comp) {
    Column(X, nmesh, comp, slideSet.y);
    slideSet.y[nmesh] = point[1 + comp];
    Build(slideSet, splineOrder);
    if (walk) {
      EvalAscending(slideSet, splineOrder, Tnew, nmesh, Xnew + comp, n);
      continue;
    }
    for (int32_t c = 0; c < nmesh; ++c)
      Xnew[static_cast<size_t>(c) * n + comp] = Eval(slideSet, splineOrder, Tnew[c]);
  }
  gCore->MemCopy(T, Tnew, 8 * static_cast<size_t>(nmesh));
  gCore->MemCopy(X, Xnew, 8 * static_cast<size_t>(nmesh) * n);
  return 0;
}

int o_Decoder(double *point, DecodedPoint *dp, int16_t code) {
  gCore->ConsolePrintf("Decoder...\n");
  if (code == -3) return 1;
  if (code == -2 || code == -1) return 0;
  dp->entry[DECODED_TIME] = point;
  dp->entry[DECODED_STATE] = point + 1;
  dp->entry[DECODED_DELAYS] = staData->delays;
  dp->entry[DECODED_DELAY_PARAMS] = P;
  return 0;
}

int o_SortCmp(const void *a, const void *b) {
  const double x = *static_cast<const double *>(a), y = *static_cast<const double *>(b);
  if (x < y) return -1;
  if (x == y) return 0;
  return 1;
}
