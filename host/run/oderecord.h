// The record of a computation along a curve of equilibria together with the
// system data, dimensions and continuation data it points to.  One owner
// keeps them all, so the pointers between them stay valid; it is neither
// copied nor moved.
#ifndef HOST_RUN_ODERECORD_H
#define HOST_RUN_ODERECORD_H

#include <cstdint>
#include <vector>

#include "formats/polysystem.h"
#include "run/systemprocs.h"
#include "services/numerics.h"
#include "stagen.h"

namespace host {

struct OdeRecord {
  OdeStaData sta{};
  CurveContData cont{};
  DimRecord dims{};
  int16_t counts[MORV_DIM_ENTRIES] = {};
  ActiveSpec active;
  std::vector<double> x, p;
  std::vector<uint8_t> testFlags;
  StagenData rec{};

  OdeRecord() = default;
  OdeRecord(const OdeRecord &) = delete;
  OdeRecord &operator=(const OdeRecord &) = delete;
  // Leaves no system installed.
  ~OdeRecord();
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

// Fills the record from the values: the system data, the counts of state
// variables and parameters, the host tables and procedures, and the system's
// procedures with the derivatives chosen (the system becomes the installed
// one).  The procedures of the continuation table, user functions, restart
// and special-point data are left to the caller.
void FillOdeRecord(OdeRecord *record, const PolySystem &system, Derivatives derivatives,
                   OdeRecordValues values);
// The same for a system given by its procedures (a compiled system): the
// record gets them as they are; `system` gives only the counts.
void FillOdeRecord(OdeRecord *record, const PolySystem &system, const SystemProcedures &procedures,
                   OdeRecordValues values);

// Puts the procedures into the record's rhsProc ... d4Proc.
void SetSystemProcedures(StagenData *record, const SystemProcedures &procedures);

}  // namespace host

#endif
