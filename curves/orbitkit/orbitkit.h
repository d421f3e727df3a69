/* What the orbit modules of maps (maporbit) and of differential-algebraic
 * systems (daeorbit) share: the module state of one orbit computation, the
 * start that writes [t, x] into the record's OrbitContData, the finish, the
 * per-point processing and the decoding of a point.
 *
 * The kit is compiled into each of the two modules; everything in it is
 * hidden.  A point is [t, x0 .. x(nphase-1)]: the time first. */
#ifndef MORV_ORBITKIT_H
#define MORV_ORBITKIT_H

#include <stddef.h>
#include <stdint.h>

#include "modentry.h"
#include "stagen.h"

namespace orbitkit {

// The record and its tables, kept by the start.
extern StagenData *stagenData;
extern const StaFuncTable *staFunc;
extern const StaUtilTable *staUtil;

extern int16_t nphase, npar;
extern double *P;          // parameter copy; non-null while a computation runs
extern double *lastPoint;  // [t, x] of the start point, then of the last accepted one
extern double *work;       // nphase + 1 values, made when the module asks for it

// The fields of a kind of system data, read after its initial-point procedure
// has run (the procedure may replace the arrays).
struct StartFields {
  double *t, *tVar, *x, *p;
  uint8_t *userModes;
};

struct StartLayout {
  // Byte offsets of the array fields announced to the host, in this order,
  // before the initial-point procedure runs.
  const int32_t *arrayOffsets;
  int arrayCount;
  const FuncParam *(*initPointProc)(void *staData);
  StartFields (*fields)(void *staData);
  bool needsWork;  // maporbit: a work vector of nphase + 1
};

// Counts read from the record: false (with a message shown) when they are not
// usable sizes.  Nothing is allocated before this check.
bool ReadCounts(StagenData *record);

// The start after the module's own checks: the initial-point procedure, the
// storage (made again when the sizes differ from those of a start without
// finish), the start point.  Returns 0.
int Start(StagenData *record, const StartLayout &layout);

// The finishing call: "Last point" when finishMode is 2, then release.
int Finish();

int ProcDefault(double *point);
int Decoder(double *point, DecodedPoint *dp, int16_t code);

}  // namespace orbitkit

#endif
