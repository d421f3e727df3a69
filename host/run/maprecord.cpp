// The owner of a map-curve record and its parts.
#include "run/maprecord.h"

#include <utility>

namespace host {

MapRecord::~MapRecord() { PolySystem::Uninstall(); }

namespace {

// Everything but the system's procedures.
void FillMapParts(MapRecord *r, const PolySystem &system, OdeRecordValues values,
                  int32_t superposition) {
  r->x = std::move(values.x);
  r->p = std::move(values.p);
  r->active.indices = std::move(values.freeParams);
  r->testFlags = std::move(values.testFlags);

  r->sta.Superposition = superposition;
  r->sta.x = r->x.data();
  r->sta.p = r->p.data();
  r->sta.activeSpec = &r->active;
  r->sta.rankTol = values.rankTol;
  r->sta.Increment = values.increment;
  r->sta.testFlags = r->testFlags.data();
  r->sta.computeMult = values.computeEig ? 1 : 0;

  r->counts[DIM_NPHASE] = static_cast<int16_t>(system.nphase());
  r->counts[DIM_NPAR] = static_cast<int16_t>(system.npar());
  for (int k = 0; k < MORV_DIM_ENTRIES; ++k) r->dims.count[k] = &r->counts[k];

  r->rec.staData = &r->sta;
  r->rec.contData = &r->cont;
  r->rec.reportProc = values.report;
  r->rec.beginArrayProc = values.beginArray;
  r->rec.endArrayProc = values.endArray;
  r->rec.dims = &r->dims;
  r->rec.forward = values.forward ? 1 : 0;
  r->rec.staFunc = StaTable();
  r->rec.staUtil = StaUtil();
  r->rec.lastPointCode = values.lastPointCode;
  r->rec.finishMode = values.finishMode;
}

}  // namespace

void FillMapRecord(MapRecord *r, const PolySystem &system, Derivatives derivatives,
                   OdeRecordValues values, int32_t superposition) {
  FillMapParts(r, system, std::move(values), superposition);
  system.Install(&r->rec, derivatives);
}

void FillMapRecord(MapRecord *r, const PolySystem &system, const SystemProcedures &procedures,
                   OdeRecordValues values, int32_t superposition) {
  FillMapParts(r, system, std::move(values), superposition);
  SetSystemProcedures(&r->rec, procedures);
}

}  // namespace host
