/* The shared part of the map and differential-algebraic orbit modules. */
#include "orbitkit.h"

namespace orbitkit {

StagenData *stagenData = 0;
const StaFuncTable *staFunc = 0;
const StaUtilTable *staUtil = 0;
int16_t nphase = 0, npar = 0;
double *P = 0;
double *lastPoint = 0;
double *work = 0;

namespace {

// Sizes of the storage that exists, so a start without finish can tell
// whether it may use it again.
int16_t storedNphase = 0, storedNpar = 0;

void ReleaseStorage() {
  P = static_cast<double *>(gCore->MemFree(P));
  lastPoint = staFunc->VecFree(lastPoint);
  work = staFunc->VecFree(work);
  storedNphase = storedNpar = 0;
}

}  // namespace

// The starters answer 0 whatever the record holds, except for counts that
// are no sizes: missing counts cannot be read, negative ones would size the
// module's storage and copies, and a system without state variables has no
// orbit, so computing one would report nothing as a success.  These starts
// return 1 with a message.
bool ReadCounts(StagenData *record) {
  const DimRecord *dims = record->dims;
  const StaUtilTable *util = record->staUtil;
  if (!dims || !dims->count[DIM_NPHASE] || !dims->count[DIM_NPAR] ||
      !dims->count[DIM_TIME_VARIABLE]) {
    util->ErrorMessage("The dimensions of the system are not set");
    return false;
  }
  if (*dims->count[DIM_NPHASE] < 1) {
    util->ErrorMessage("The number of state variables must be positive");
    return false;
  }
  if (*dims->count[DIM_NPAR] < 0) {
    util->ErrorMessage("The number of parameters must not be negative");
    return false;
  }
  return true;
}

int Start(StagenData *record, const StartLayout &layout) {
  stagenData = record;
  staFunc = record->staFunc;
  staUtil = record->staUtil;
  void *sta = record->staData;
  nphase = *record->dims->count[DIM_NPHASE];
  npar = *record->dims->count[DIM_NPAR];

  const FuncParam *init = layout.initPointProc(sta);
  if (record->genRestartSize == 0 && init->isSet && init->proc) {
    int16_t handles[4];
    for (int k = 0; k < layout.arrayCount; ++k)
      handles[k] = record->beginArrayProc(sta, layout.arrayOffsets[k]);
    init->proc(sta);
    for (int k = 0; k < layout.arrayCount; ++k) record->endArrayProc(handles[k]);
  }
  StartFields f = layout.fields(sta);

  // A start without finish uses the storage and parameter copy of the
  // earlier start again, unless the sizes have changed.
  if (P && (storedNphase != nphase || storedNpar != npar)) ReleaseStorage();
  if (!P) {
    P = static_cast<double *>(gCore->MemAlloc(8 * static_cast<size_t>(npar)));
    if (npar > 0) gCore->MemCopy(P, f.p, 8 * static_cast<size_t>(npar));
    lastPoint = staFunc->VecNew(nphase + 1);
    if (layout.needsWork) work = staFunc->VecNew(nphase + 1);
    storedNphase = nphase;
    storedNpar = npar;
  }

  record->spDataSize = 0;
  OrbitContData *cont = static_cast<OrbitContData *>(record->contData);
  cont->userModes = f.userModes;
  const int16_t timeVariable = *record->dims->count[DIM_TIME_VARIABLE];
  lastPoint[0] = timeVariable != 0 ? *f.tVar : *f.t;
  gCore->MemCopy(lastPoint + 1, f.x, 8 * static_cast<size_t>(nphase));
  cont->initPoint = lastPoint;
  return 0;
}

int Finish() {
  if (!P) return 0;
  if (stagenData->finishMode == FINISH_REPORT_AND_RESTART)
    stagenData->reportProc(stagenData->lastPointCode, lastPoint, "Last point");
  ReleaseStorage();
  return 0;
}

int ProcDefault(double *point) {
  gCore->MemCopy(lastPoint, point, 8 * (static_cast<size_t>(nphase) + 1));
  return 0;
}

int Decoder(double *point, DecodedPoint *dp, int16_t code) {
  if (code == -3) return 1;
  if (code == -2 || code == -1) return 0;
  dp->entry[DECODED_TIME] = point;
  dp->entry[DECODED_STATE] = point + 1;
  dp->entry[DECODED_PARAMS] = P;
  return 0;
}

}  // namespace orbitkit
