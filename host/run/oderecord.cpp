// The owner of an equilibrium-curve record and its parts.
#include "run/oderecord.h"

#include <utility>

namespace host {

namespace {

// Everything but the system's procedures.
void FillOdeParts(OdeRecord *r, const PolySystem &system, OdeRecordValues values) {
  FillCurveParts(r, system, values);
  r->sta.computeEig = values.computeEig ? 1 : 0;
}

}  // namespace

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
