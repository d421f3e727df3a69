// The record of a computation along a curve of equilibria together with the
// system data (OdeStaData), dimensions and continuation data it points to
// (the owner and the values it is filled from: curverecord.h).
#ifndef HOST_RUN_ODERECORD_H
#define HOST_RUN_ODERECORD_H

#include "run/curverecord.h"

namespace host {

struct OdeRecord : CurveRecord<OdeStaData> {};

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

}  // namespace host

#endif
