/* The map-iterate layer: what the curve modules of fixed points of iterated
 * maps (mapflip, mapfold) share.
 *
 * Those modules continue curves of fixed points of f^k, the k-th iterate of a
 * map x -> f(x, p), k being the record's Superposition.  The layer keeps the
 * module statics filled from the record (MapStaData), maps points to the
 * user's state and parameters, forms the iterate and its first, second and
 * (along one direction) third derivatives by the chain rule or by finite
 * differences, computes and sorts the multipliers of every accepted point,
 * decodes points for display, and holds the test and processor of a pair of
 * multipliers with product one.
 *
 * Like the curve-module kit, it is compiled into each map module with that
 * module's export prefix (MORV_KIT_PREFIX, for example mpd1_): its exports
 * DefRHS, DefUser, Decoder and ProcDefault come out as mpd1_DefRHS ...;
 * fp_SortMult and _MorvInit keep their names.  Everything else is hidden. */
#ifndef MORV_MAPKIT_H
#define MORV_MAPKIT_H

#include <stddef.h>
#include <stdint.h>

#include "modentry.h"
#include "stagen.h"

#ifndef MORV_KIT_PREFIX
#error "MORV_KIT_PREFIX must name the module's export prefix"
#endif

#define KIT_PASTE2(a, b) a##b
#define KIT_PASTE(a, b) KIT_PASTE2(a, b)
#define KIT_EXPORT_NAME(name) KIT_PASTE(MORV_KIT_PREFIX, name)

MORV_EXPORT int KIT_EXPORT_NAME(DefRHS)(double *point, double *out);
MORV_EXPORT int KIT_EXPORT_NAME(DefUser)(double *point, double *out);
MORV_EXPORT int KIT_EXPORT_NAME(Decoder)(double *point, DecodedPoint *dp, int16_t code);
MORV_EXPORT int KIT_EXPORT_NAME(ProcDefault)(int16_t code, double *point);
MORV_EXPORT int fp_SortMult(const void *a, const void *b);

namespace mapkit {

// The record, its system data and tables, kept by the Starter.
extern StagenData *stagenData;
extern MapStaData *staData;
extern const StaFuncTable *staFunc;
extern const StaUtilTable *staUtil;

extern int32_t k;                    // applications of the map per point
extern int16_t nphase, npar, nappend;
extern int16_t *active;              // 2 + nappend indices of the free parameters
extern double *P, *X;                // parameter copy (null = no computation), state
extern double zero;
extern size_t Der2num, Der3num;      // over n + npar variables
extern double dx, ddx, dddx;         // Increment, Increment^0.75, Increment^0.5

extern int pointLength;              // values of a point of the module's curve
extern double *initPoint, *tangent, *lastPoint;
extern bool lastPointKnown;
extern double *Re, *Im;              // sorted multipliers of the last ProcDefault
extern double testValues[4];
extern char textBuffer[120];

// The message into textBuffer; textBuffer.
const char *Say(const char *message);

// Number of values of a point that are state or free parameters.
inline int MappedSize() { return nphase + 2 + nappend; }

void CopyToX(const double *point);
void CopyToP(const double *point);

// --- the iterate and its derivatives ---------------------------------------------

// Whether the chain rule may use analytic derivatives up to the order: every
// lower order must be there too, except for k = 1, where the system's own
// array of that order is the answer.
bool AnalyticHessian();
bool AnalyticThird();

// Rows 0..n-1 of M: [d f^k/dx | d f^k/d(free parameters)]; 0, or 1 when
// the derivatives cannot be formed.
int JacIterate(const double *point, double **M);
// The state block of JacIterate into A (n x n); 0 or 1.
int StateJacobian(const double *point, double **A);
// The second derivatives of f^k contracted with a state direction u: the
// derivative along u of the Jacobian of f^k over the state and all
// parameters, by the chain rule from the analytic derivatives; false when
// they cannot be formed.
bool JacobianAlong(const double *point, const double *u);
// Its entry of component i in column `column` of a point (the state, then
// the free parameters), as left by the last JacobianAlong:
// sum_m d^2 f^k_i / dx_m dz_column u_m.
double AlongElem(int i, int column);
// B(u, v) of f^k by the state: analytic from JacobianAlong when there is one,
// else by finite differences of the iterate; false when neither works.
bool SecondForm(const double *point, const double *u, const double *v, double *out);
// <w, T(u, u, u)> of f^k by the state: the analytic chain along u, else
// third differences; false when neither works (no d3Proc and no positive
// increment, or a procedure failed).
bool ThirdProjected(const double *point, const double *u, const double *w, double *out);

// --- linear algebra --------------------------------------------------------------

double Dot(const double *a, const double *b);
// x scaled to unit length; false when it has no finite nonzero length.
bool Normalize(double *x);
bool AllFinite(const double *x, int count);
// p scaled so that <p, q> = 1; false when <p, q> vanishes to rounding
// (relative to |p| |q|) or nothing is finite.
bool ScaleToDotOne(double *p, const double *q);
// Null vector of the n x n matrix M (overwritten) with the returned rank;
// for n = 1 the vector [1] with rank 0.
int NullOf(double **M, double *out);

// --- the multiplier-pair test and processor -------------------------------------------

// Zero where two multipliers have product one (determinant of the shifted
// bialternate product); stored in testValues[2].
int PairTest(const double *point, double *value);

struct PairTexts {
  const char *flagged;    // name followed by "(?)"
  const char *singular;   // no Neimark-Sacker eigenvectors
  const char *ns;         // with theta
  const char *noSaddle;   // no neutral-saddle eigenvectors
  const char *saddle;     // with lambda
};
// The processor: data [k, own vector, ...]; always 0.
int PairProc(int16_t flag, const double *point, const double *ownVector, const char **text,
             const PairTexts &texts);

// --- starting and finishing -----------------------------------------------------------

// Keeps the record and reads the counts and k; false after "Superposition
// must be positive.".  Then the initial-point protocol, the appended user
// functions and the free parameters; false when the selection fails.
bool BeginStart(StagenData *record);
bool SelectFree();
// The derivative checks; needHessian: a test enabled that needs second
// derivatives.  False after the message (active freed).
bool CheckDerivatives(bool needHessian);
// Creates the layer's storage for points of `length` values when there is
// none or the dimensions changed; true when created now (the module then
// creates its own).  freeModule releases the module's own storage.
bool EnsureStorage(int length, void (*freeModule)(void));
void SetIncrements();
void CopyFlags();
void PublishStart();
// k from special-point data; false after a message when it is no count.
bool TakeSuperpositionFrom(const double *spData);

// The tangent from the (N-1) x N Jacobian of the defining system.
bool TangentSearch(double **jac, int N, double *out);

// Releases everything (the layer's and, through freeModule, the module's);
// clears spData of the record.
void ReleaseAll(void (*freeModule)(void));

}  // namespace mapkit

#endif
