/* The equilibrium layer of the curve-module kit: what the curve modules of
 * equilibria (hopfdegen, flowfold) add to the kit's core (kitcore.h).
 *
 * It keeps the system data of an equilibrium record (OdeStaData), evaluates
 * the right-hand side and its Jacobian over the state and the free
 * parameters, reads the packed derivatives, forms the second and third
 * derivative forms, and decodes points with their eigenvalues and test
 * values.  Its exports DefRHS and Decoder come out with the module's prefix
 * (lp1_DefRHS, lp1_Decoder); the core adds DefUser and _MorvInit.
 * Everything else is hidden inside the module. */
#ifndef MORV_CURVEKIT_H
#define MORV_CURVEKIT_H

#include <stddef.h>
#include <stdint.h>

#include "eigenpair.h"
#include "kitcore.h"

MORV_EXPORT int KIT_EXPORT_NAME(Decoder)(double *point, DecodedPoint *dp, int16_t code);

namespace kit {

extern OdeStaData *staData;

extern double *J, *H, *D3, *D4;  // the arrays last returned by the derivative procedures
extern double *E;                // eigenvalues of the last accepted point for the Decoder
// Test values shown through the DecodedPoint (module storage).
extern double *testValues;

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

// --- starting ------------------------------------------------------------------------

// Steps 2 to 5 of every Starter: keep the record, run the initial-point
// protocol, count appended functions and select the free parameters.
// False when SelectActiveParams refuses (active is freed).
bool BeginStart(StagenData *record, int freeParams);

// What a curve type needs beyond first derivatives.
struct DerivativeNeeds {
  bool hessian;  // second derivatives always
  bool third;    // third derivatives
};
// The checks for missing derivatives; false after showing the message
// (active is freed).
bool CheckDerivatives(const DerivativeNeeds &needs);

}  // namespace kit

#endif
