// daeorbit: orbits of differential-algebraic systems M y' = f(y, p, t), the
// mass matrix M coming from the system's MAS procedure.  The host's generator
// integrates with an implicit method; this module supplies the start point,
// f, its state Jacobian and M.
//
// Exports: _MorvInit, da_o_Starter, da_o_Decoder, da_o_DefRHS, da_o_DefJAC,
// da_o_DefMAS, da_o_ProcDefault.
#include <stddef.h>

#include "orbitkit.h"

MORV_DEFINE_CORE_ENTRY

MORV_EXPORT int da_o_Starter(StagenData *record);
MORV_EXPORT int da_o_Decoder(double *point, DecodedPoint *dp, int16_t code);
MORV_EXPORT int da_o_DefRHS(double *point, double *result);
MORV_EXPORT int da_o_DefJAC(double *point, double **rows);
MORV_EXPORT int da_o_DefMAS(double **out);
MORV_EXPORT int da_o_ProcDefault(int16_t code, double *point);

namespace {

const int32_t kArrays[] = {offsetof(DaeStaData, x), offsetof(DaeStaData, p),
                           offsetof(DaeStaData, tVar)};

const FuncParam *InitPointProc(void *sta) { return &static_cast<DaeStaData *>(sta)->InitPointProc; }

orbitkit::StartFields Fields(void *sta) {
  const DaeStaData *d = static_cast<DaeStaData *>(sta);
  return {d->t, d->tVar, d->x, d->p, d->userModes};
}

const orbitkit::StartLayout kLayout = {kArrays, 3, InitPointProc, Fields, false};

double *J = 0;  // the last Jacobian array the system returned

}  // namespace

// The generator needs the Jacobian and the mass matrix at every step: a
// system without them is refused before anything is allocated.
int da_o_Starter(StagenData *record) {
  if (!record) return orbitkit::Finish();
  if (!orbitkit::ReadCounts(record)) return 1;
  if (!record->jacProc) {
    record->staUtil->ErrorMessage(
        "Analytical Jacoby matrix is undefined.\nRecompile system with derivatives");
    return 1;
  }
  if (!record->sysFunc || !record->sysFunc->dae.MAS) {
    record->staUtil->ErrorMessage("Mass matrix is undefined.\nRecompile system with MAS");
    return 1;
  }
  return orbitkit::Start(record, kLayout);
}

int da_o_DefRHS(double *point, double *result) {
  orbitkit::stagenData->rhsProc(point + 1, orbitkit::P, &point[0], result + 1);
  result[0] = 0.0;
  return 0;
}

// Rows i < nphase get the state columns of the system's Jacobian.  0 as the
// generator expects, except when the system's procedure gives no array at
// this point: there is nothing to copy, and answering 0 with the rows left
// as they were would hand the generator a matrix that is not the Jacobian.
int da_o_DefJAC(double *point, double **rows) {
  using namespace orbitkit;
  J = stagenData->jacProc(point + 1, P, &point[0]);
  if (!J) return 1;
  const size_t n = static_cast<size_t>(nphase), width = n + static_cast<size_t>(npar);
  for (size_t i = 0; i < n; ++i) gCore->MemCopy(rows[i], J + i * width, 8 * n);
  return 0;
}

int da_o_DefMAS(double **out) {
  orbitkit::stagenData->sysFunc->dae.MAS(orbitkit::P, out);
  return 0;
}

int da_o_ProcDefault(int16_t, double *point) { return orbitkit::ProcDefault(point); }

int da_o_Decoder(double *point, DecodedPoint *dp, int16_t code) {
  return orbitkit::Decoder(point, dp, code);
}
