// The owner of a map-curve record and its parts.
#include "run/maprecord.h"

#include <utility>

namespace host {

namespace {

// Everything but the system's procedures.
void FillMapParts(MapRecord *r, const PolySystem &system, OdeRecordValues values,
                  int32_t superposition) {
  // The parts shared with the other curve records come first; only the two map fields below are
  // set here.
  FillCurveParts(r, system, values);
  r->sta.Superposition = superposition;
  // For a map, the computeEig flag decides whether the multipliers are computed, stored as 1 or 0.
  r->sta.computeMult = values.computeEig ? 1 : 0;
}

}  // namespace

void FillMapRecord(MapRecord *r, const PolySystem &system, Derivatives derivatives,
                   OdeRecordValues values, int32_t superposition) {
  FillMapParts(r, system, std::move(values), superposition);
  // The system's polynomials supply the procedures, with the derivative orders `derivatives` asks
  // for.
  system.Install(&r->rec, derivatives);
}

void FillMapRecord(MapRecord *r, const PolySystem &system, const SystemProcedures &procedures,
                   OdeRecordValues values, int32_t superposition) {
  FillMapParts(r, system, std::move(values), superposition);
  // The compiled procedures take the polynomials' place, so `system` gives only the counts.
  SetSystemProcedures(&r->rec, procedures);
}

}  // namespace host
