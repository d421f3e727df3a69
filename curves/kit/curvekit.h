/* The curve-module kit: what every curve module of equilibria (and in part
 * the map curve modules) shares.
 *
 * The kit is compiled into each module that uses it, with that module's
 * export prefix: the module's build defines MORV_KIT_PREFIX (for example
 * lp1_), and the kit's exports DefRHS, DefUser and Decoder come out as
 * lp1_DefRHS, lp1_DefUser and lp1_Decoder.  Everything else of the kit is
 * hidden inside the module.
 *
 * The kit keeps the module statics the Starter fills from the record, maps
 * points to the user's state and parameters, evaluates the right-hand side,
 * the appended user functions and their Jacobian, reads packed derivatives,
 * forms finite differences of second and third order, searches the start
 * tangent, checks for missing derivatives and runs the finishing step. */
#ifndef MORV_CURVEKIT_H
#define MORV_CURVEKIT_H

#include <stddef.h>
#include <stdint.h>

#include "eigenpair.h"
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

namespace kit {

// The record, its system data and tables, kept by the Starter.
extern StagenData *stagenData;
extern OdeStaData *staData;
extern const StaFuncTable *staFunc;
extern const StaUtilTable *staUtil;

extern int16_t nphase, npar, nappend;
extern int K;             // free parameters of the curve type
extern int16_t *active;   // K + nappend indices of the free parameters
extern double *P, *X;     // parameter copy (null = no work storage), mapped state
extern double zero;       // the time argument of every system procedure

extern size_t Der2num, Der3num, Der4num;
extern double dx, ddx, dddx;  // Increment, Increment^0.75, Increment^0.5
extern double *J, *H, *D3, *D4;

extern double *E, *Re, *Im;        // eigenvalues of the last accepted point
extern double *x0, *x1, *tangent;  // start point, last accepted point, tangent
extern bool lastPointKnown;        // x1 holds a point of this curve

// Test values shown through the DecodedPoint (module storage).
extern double *testValues;
// The special-point buffer (MemAlloc by the module with its work storage).
// It belongs to the module, not to a record: every start attaches it to
// the record it is given, so a second start with a new record finds it.
extern double *spBuffer;

// --- points -------------------------------------------------------------------

void CopyToX(const double *point);
void CopyToP(const double *point);
// Number of values of a point that are state or free parameters.
int MappedSize();

// <a, b> over the n state components.
double Dot(const double *a, const double *b);

// Rows 0..n-1, columns 0..n+K+nappend-1 of M: derivatives of the right-hand
// side by the state and the free parameters.  0, or 1 when the numerical
// Jacobian fails.
int JacRHS(const double *point, double **M);

// Packed derivatives (H, D3, D4 as last fetched).
double HessianElem(int i, int a, int b);
double D3Elem(int i, int a, int b, int c);
double D4Elem(int i, int a, int b, int c, int d);

// Fetches H (or D3) at the point; false when the procedure fails.
bool FetchHessian(const double *point);
bool FetchThird(const double *point);

// Second derivative by the state as a bilinear form, from H: out = B(u, v).
void HessianForm(const double *u, const double *v, double *out);
// out[z] = sum_i w_i sum_k H_i(z, k) v_k, k over the state, for every
// variable z of the host's order (the state, then all npar parameters):
// out holds nphase + npar values.  H is read once, in its packed order.
void HessianContract(const double *w, const double *v, double *out);
// <w, T(u, u, u)> from D3.
double ThirdFormProjected(const double *w, const double *u);

// Finite differences of the right-hand side, perturbing the state only.
// B(u, u) into out (n values).
void DiffSecondSame(const double *point, const double *u, double *out);
// B(u, v) by the mixed stencil into out.
void DiffSecondMixed(const double *point, const double *u, const double *v, double *out);
// <w, T(u, u, u)>.
double DiffThirdProjected(const double *point, const double *u, const double *w);

// --- starting and finishing ------------------------------------------------------

// Steps 2 to 5 of every Starter: keep the record, run the initial-point
// protocol, count appended functions and select the free parameters.
// False when SelectActiveParams refuses (active is freed).
bool BeginStart(StagenData *record, int freeParams);

// What a curve type needs beyond first derivatives.
struct DerivativeNeeds {
  bool hessian;  // second derivatives always
  bool third;    // third derivatives
};
// The checks for missing derivatives, appended user functions counting as a
// missing Jacobian; false after showing the message (active is freed).
bool CheckDerivatives(const DerivativeNeeds &needs);

// Creates the kit's work storage for points of N values when there is none,
// or when the dimensions changed since it was made; true when it was created
// now (the module then creates its own).
bool EnsureStorage(int N, void (*freeModuleStorage)(void));

// Derivative block lengths and increments; flag pointers into the
// continuation data.
void SetIncrements();
void CopyFlags();
// Attaches the special-point buffer to the record (spDataSize 0).
void AttachSpData();
// initPoint, tangent and the flag pointers; the start is done.
void PublishStart();

// Searches the unit tangent from the (N-1) x N Jacobian of the defining
// system; false when no unit row completes a nonsingular matrix.
bool TangentSearch(double **jac, int N, double *out);

// The finishing step.
struct FinishHooks {
  void (*leaveRestart)(double *out);   // the two reference vectors (2n doubles)
  void (*leaveSpecialData)(void);      // special-point data of the last point
  void (*freeModuleStorage)(void);     // the module's own work storage
};
void Finish(bool finishing, const FinishHooks &hooks);

}  // namespace kit

#endif
