// What the records of computations along curves share, whatever their kind
// of system (equilibria in oderecord.h, fixed points of maps in
// maprecord.h): the owner of a record and the system data, dimensions and
// continuation data it points to, the values a record is filled from, and
// the filling of the parts every kind has.  One owner keeps them all, so the
// pointers between them stay valid; it is neither copied nor moved.
#ifndef HOST_RUN_CURVERECORD_H
#define HOST_RUN_CURVERECORD_H

#include <cstdint>
#include <utility>
#include <vector>

#include "formats/polysystem.h"
#include "run/systemprocs.h"
#include "services/numerics.h"
#include "stagen.h"

namespace host {

// StaData: the kind's system data (OdeStaData, MapStaData).
template <typename StaData> struct CurveRecord {
  StaData sta{};
  CurveContData cont{};
  DimRecord dims{};
  int16_t counts[MORV_DIM_ENTRIES] = {};
  ActiveSpec active;
  std::vector<double> x, p;
  std::vector<uint8_t> testFlags;
  StagenData rec{};

  CurveRecord() = default;
  CurveRecord(const CurveRecord &) = delete;
  CurveRecord &operator=(const CurveRecord &) = delete;
  // Leaves no system installed.
  ~CurveRecord() { PolySystem::Uninstall(); }
};

// What one record differs in from another.
struct OdeRecordValues {
  std::vector<double> x, p;         // the start state and parameter values
  std::vector<int16_t> freeParams;  // indices into p
  std::vector<uint8_t> testFlags;
  double rankTol = 1e-10;
  double increment = 1e-6;
  bool computeEig = true;
  bool forward = true;
  uint16_t lastPointCode = 1;
  uint16_t finishMode = FINISH_REPORT_AND_RESTART;
  ReportProc report = nullptr;
  BeginArrayProc beginArray = nullptr;
  EndArrayProc endArray = nullptr;
};

// Puts the procedures into the record's rhsProc ... d4Proc.
inline void SetSystemProcedures(StagenData *record, const SystemProcedures &procedures) {
  record->rhsProc = procedures.rhs;
  record->jacProc = procedures.jac;
  record->hessProc = procedures.hess;
  record->d3Proc = procedures.d3;
  record->d4Proc = procedures.d4;
}

// Fills the parts every kind of record has from the values (whose vectors
// it takes): the system data both kinds name alike, the counts of state
// variables and parameters, and the record's host tables and procedures.
// The kind's own system data and the system's procedures are the caller's.
template <typename StaData>
void FillCurveParts(CurveRecord<StaData> *r, const PolySystem &system, OdeRecordValues &values) {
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

}  // namespace host

#endif
