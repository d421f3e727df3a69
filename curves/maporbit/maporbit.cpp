// maporbit: orbits of a map x -> f(x, p, t).  One orbit step applies the map
// `Superposition` times; the host's generator advances the time.
//
// Exports: _MorvInit, o_o_Starter, o_Decoder, o_DefRHS, o_ProcDefault.
#include <stddef.h>

#include "orbitkit.h"

MORV_DEFINE_CORE_ENTRY

MORV_EXPORT int o_o_Starter(StagenData *record);
MORV_EXPORT int o_Decoder(double *point, DecodedPoint *dp, int16_t code);
MORV_EXPORT int o_DefRHS(double *point, double *result);
MORV_EXPORT int o_ProcDefault(int16_t code, double *point);

namespace {

MapOrbitStaData *staData = 0;

const int32_t kArrays[] = {offsetof(MapOrbitStaData, x), offsetof(MapOrbitStaData, p)};

const FuncParam *InitPointProc(void *sta) {
  return &static_cast<MapOrbitStaData *>(sta)->InitPointProc;
}

orbitkit::StartFields Fields(void *sta) {
  const MapOrbitStaData *d = static_cast<MapOrbitStaData *>(sta);
  return {d->t, d->tVar, d->x, d->p, d->userModes};
}

const orbitkit::StartLayout kLayout = {kArrays, 2, InitPointProc, Fields, true};

}  // namespace

int o_o_Starter(StagenData *record) {
  if (!record) return orbitkit::Finish();
  if (!orbitkit::ReadCounts(record)) return 1;
  staData = static_cast<MapOrbitStaData *>(record->staData);
  return orbitkit::Start(record, kLayout);
}

// result[1..nphase] = f^k(x) for k = Superposition.  Every application sees
// the point's time; result[0] is left as the caller passed it.  Exactly
// nphase + 1 values are copied, so the host may pass plain arrays.
int o_DefRHS(double *point, double *result) {
  using namespace orbitkit;
  const size_t n = static_cast<size_t>(nphase);
  gCore->MemCopy(work, point, 8 * (n + 1));
  for (int32_t k = 0; k < staData->Superposition; ++k) {
    stagenData->rhsProc(work + 1, P, &work[0], result + 1);
    gCore->MemCopy(work + 1, result + 1, 8 * n);
  }
  return 0;
}

int o_ProcDefault(int16_t, double *point) { return orbitkit::ProcDefault(point); }

int o_Decoder(double *point, DecodedPoint *dp, int16_t code) {
  return orbitkit::Decoder(point, dp, code);
}
