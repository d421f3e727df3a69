/* The map-iterate layer of the curve-module kit: what the curve modules of
 * fixed points of iterated maps (mapflip, mapfold) add to the kit's core
 * (kitcore.h).
 *
 * Those modules continue curves of fixed points of f^k, the k-th iterate of a
 * map x -> f(x, p), k being the record's Superposition.  The layer keeps the
 * system data of a map record (MapStaData) and k, forms the iterate and its
 * first, second and (along one direction) third derivatives by the chain
 * rule or by finite differences, computes and sorts the multipliers of every
 * accepted point, decodes points for display, holds the test and processor
 * of a pair of multipliers with product one, and the steps the two modules'
 * starters, tests and processors share.
 *
 * Its exports DefRHS, Decoder and ProcDefault come out with the module's
 * prefix (mpd1_DefRHS ...); fp_SortMult keeps its name; the core adds DefUser
 * and _MorvInit.  Everything else is hidden inside the module. */
#ifndef MORV_MAPKIT_H
#define MORV_MAPKIT_H

#include <stddef.h>
#include <stdint.h>

#include <initializer_list>

#include "kitcore.h"

MORV_EXPORT int KIT_EXPORT_NAME(Decoder)(double *point, DecodedPoint *dp, int16_t code);
MORV_EXPORT int KIT_EXPORT_NAME(ProcDefault)(int16_t code, double *point);
MORV_EXPORT int fp_SortMult(const void *a, const void *b);

namespace mapkit {

using namespace kit;

extern MapStaData *staData;
extern int32_t k;                    // applications of the map per point
extern double testValues[4];
extern char textBuffer[120];

// The message into textBuffer; textBuffer.
const char *Say(const char *message);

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

// p scaled so that <p, q> = 1; false when <p, q> vanishes to rounding
// (relative to |p| |q|) or nothing is finite.
bool ScaleToDotOne(double *p, const double *q);
// Null vector of the n x n matrix M (overwritten) with the returned rank;
// for n = 1 the vector [1] with rank 0.
int NullOf(double **M, double *out);
// The null vector of M (overwritten) when M has rank n - 1, normalised;
// false otherwise.
bool UnitNullVector(double **M, double *out);
// out := A + shift I, or A^T + shift I.
void ShiftInto(double **out, double **A, double shift, bool transpose = false);
// Numerical rank of [[M, 0], [-I, M]] with M = A + shift I (or its
// transpose): 2n - 2 where the multiplier -shift has a Jordan chain.
int JordanChainRank(double **A, double shift, bool transpose);

// --- tests and processors ----------------------------------------------------------

// The opening of a test that needs a second multiplier: the value and the
// stored test value of `slot` are 1.0 until computed.  0 for a
// one-dimensional map, 1 when the Jacobian of f^k fails; otherwise -1 (go
// on) with A the state block.
int OpenTest(const double *point, int slot, double **A, double *value);
// A computed test value: stored as the value of `slot` and handed out (0);
// a value that is not finite is none (1, nothing stored).
int TestResult(int slot, double result, double *value);
// det(A + shift I) of the state block A as the test value of `slot`.
int ShiftedDeterminantTest(const double *point, double shift, int slot, double *value);

// The opening of a processor that needs a second multiplier: spDataSize 0;
// a flagged call or a one-dimensional map gets the name flagged "(?)" (0), a
// failing Jacobian of f^k no text (1); otherwise -1 (go on) with A the
// state block and the text textBuffer.
int OpenProcessor(int16_t flag, const double *point, double **A, const char *flagged,
                  const char **text);
// Special-point data [k, the vectors of n values in turn (, last)];
// spDataSize set.
void WriteSpecialData(std::initializer_list<const double *> vectors);
void WriteSpecialData(std::initializer_list<const double *> vectors, double last);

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

// The steps of every map Starter before its own: keeps the record and k
// ("Superposition must be positive."), runs the initial-point procedure,
// takes k from special-point data when started from one, selects the free
// parameters and checks the derivatives (second derivatives are needed
// whatever tests are on).  False on failure (a message shown where there
// is one).
bool BeginStart(StagenData *record);
// Makes the work storage for points of N values (the module's own through
// createModule when it is made now), sets the increments, attaches the
// special-point buffer, copies the flags and, on a start from a special
// point, makes its k the record's Superposition.
void PrepareStart(int N, void (*freeModule)(void), void (*createModule)(void));
// The kit's finishing step; a map module forgets the record after it, even
// after a failed start.
void EndComputation(bool finishing, const FinishHooks &hooks);
// The Starter's answer after a fresh start: published (0), or everything
// released after a failure (1).
int ConcludeFreshStart(bool started, const FinishHooks &hooks);

}  // namespace mapkit

#endif
