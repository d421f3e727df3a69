// The owner of an equilibrium-curve record and its parts.
#include "run/oderecord.h"

#include <utility>

namespace host {

OdeRecord::~OdeRecord() { PolySystem::Uninstall(); }

namespace {

// Everything but the system's procedures.
void FillOdeParts(OdeRecord *r, const PolySystem &system, OdeRecordValues values) {
  r->x = std::move(values.x);
  r->p = std::move(values.p);
  r->active.indices = std::move(values.freeParams);
  r->testFlags = std::move(values.testFlags);

  r->sta.x = r->x.data();
  r->sta.p = r->p.data();
  r->sta.activeSpec = &r->active;
  r->sta.rankTol = values.rankTol;
  r->sta.Increment = values.increment;
  r->sta.testFlags = r->testFlags.data();
  r->sta.computeEig = values.computeEig ? 1 : 0;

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

void SetSystemProcedures(StagenData *record, const SystemProcedures &procedures) {
  record->rhsProc = procedures.rhs;
  record->jacProc = procedures.jac;
  record->hessProc = procedures.hess;
  record->d3Proc = procedures.d3;
  record->d4Proc = procedures.d4;
}

void FillOdeRecord(OdeRecord *r, const PolySystem &system, Derivatives derivatives,
                   OdeRecordValues values) {
  FillOdeParts(r, system, std::move(values));
  system.Install(&r->rec, derivatives);
}

void FillOdeRecord(OdeRecord *r, const PolySystem &system, const SystemProcedures &procedures,
                   OdeRecordValues values) {
  FillOdeParts(r, system, std::move(values));
  SetSystemProcedures(&r->rec, procedures);
}

}  // namespace host
