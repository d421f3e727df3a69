// The record of a computation along a curve of fixed points of an iterated
// map together with the system data (MapStaData), dimensions and
// continuation data it points to (the owner and the values it is filled
// from: curverecord.h).
#ifndef HOST_RUN_MAPRECORD_H
#define HOST_RUN_MAPRECORD_H

#include <cstdint>

#include "run/curverecord.h"

namespace host {

struct MapRecord : CurveRecord<MapStaData> {};

// Fills the record as FillOdeRecord does, the system being the map x ->
// f(x, p) and `superposition` the number of its applications per point
// (MapStaData's Superposition); values.computeEig says whether the
// multipliers are computed.
void FillMapRecord(MapRecord *record, const PolySystem &system, Derivatives derivatives,
                   OdeRecordValues values, int32_t superposition);
// The same for a map given by its procedures (a compiled system); `system`
// gives only the counts.
void FillMapRecord(MapRecord *record, const PolySystem &system, const SystemProcedures &procedures,
                   OdeRecordValues values, int32_t superposition);

}  // namespace host

#endif
