// The record of a computation along a curve of fixed points of an iterated
// map together with the system data (MapStaData), dimensions and
// continuation data it points to.  One owner keeps them all, so the pointers
// between them stay valid; it is neither copied nor moved.
#ifndef HOST_RUN_MAPRECORD_H
#define HOST_RUN_MAPRECORD_H

#include <cstdint>
#include <vector>

#include "formats/polysystem.h"
#include "run/oderecord.h"
#include "services/numerics.h"
#include "stagen.h"

namespace host {

struct MapRecord {
  MapStaData sta{};
  CurveContData cont{};
  DimRecord dims{};
  int16_t counts[MORV_DIM_ENTRIES] = {};
  ActiveSpec active;
  std::vector<double> x, p;
  std::vector<uint8_t> testFlags;
  StagenData rec{};

  MapRecord() = default;
  MapRecord(const MapRecord &) = delete;
  MapRecord &operator=(const MapRecord &) = delete;
  // Leaves no system installed.
  ~MapRecord();
};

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
