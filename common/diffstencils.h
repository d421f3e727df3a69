/* The finite differences the curve modules take of the function they
 * continue (an equilibrium's right-hand side f, a map's iterate f^k) for
 * the derivative orders the host does not give them, all from one
 * increment h:
 *
 *   order 1  central differences at the step h, column by column (the
 *            host's NumJacobian);
 *   order 2  the stencils below at the step h^0.75;
 *   order 3  the stencil below at the step h^0.5.
 *
 * A stencil evaluates the function at the points x + (offset step) d, d one
 * of the directions u, u + v, u - v of the derivative asked for (second
 * derivatives B(u, u) and B(u, v), third T(u, u, u); the directions move the
 * state only), and sums the values times their weights, in the order
 * listed, over step^order.
 *
 * Shared by the modules (curves/kit) and the host, which takes the same
 * differences to measure them against its own derivatives and so chooses
 * the increment (host/run/incrementchoice.h).  Plain C. */
#ifndef MORV_DIFFSTENCILS_H
#define MORV_DIFFSTENCILS_H

#include <math.h>

/* The steps of the second- and third-order stencils. */
static inline double MorvSecondOrderStep(double increment) { return pow(increment, 0.75); }
static inline double MorvThirdOrderStep(double increment) { return pow(increment, 0.5); }

/* The directions of a stencil's points. */
enum { MORV_ALONG_U = 0, MORV_ALONG_SUM = 1, MORV_ALONG_DIFFERENCE = 2 };

#define MORV_STENCIL_POINTS 4

typedef struct MorvStencil {
  int order;                             /* of the derivative: the power of the step divided by */
  int points;
  int along[MORV_STENCIL_POINTS];        /* MORV_ALONG_... */
  double offset[MORV_STENCIL_POINTS];    /* in steps */
  double weight[MORV_STENCIL_POINTS];
} MorvStencil;

/* B(u, u) = (f(x + h u) - 2 f(x) + f(x - h u)) / h^2. */
static const MorvStencil kMorvSecondSame = {
    2, 3, {MORV_ALONG_U, MORV_ALONG_U, MORV_ALONG_U}, {1, 0, -1}, {1, -2, 1}};
/* B(u, v) = (S(u + v) - S(u - v)) / h^2 with S(d) = f(x + h/2 d) + f(x - h/2 d). */
static const MorvStencil kMorvSecondMixed = {
    2, 4, {MORV_ALONG_SUM, MORV_ALONG_SUM, MORV_ALONG_DIFFERENCE, MORV_ALONG_DIFFERENCE},
    {0.5, -0.5, 0.5, -0.5}, {1, 1, -1, -1}};
/* T(u, u, u) = (f(x + 1.5 h u) - 3 f(x + 0.5 h u) + 3 f(x - 0.5 h u) - f(x - 1.5 h u)) / h^3. */
static const MorvStencil kMorvThird = {
    3, 4, {MORV_ALONG_U, MORV_ALONG_U, MORV_ALONG_U, MORV_ALONG_U}, {1.5, 0.5, -0.5, -1.5}, {1, -3, 3, -1}};

/* The direction of point k of the stencil, n values into out. */
static inline void MorvStencilDirection(const MorvStencil *s, int k, const double *u, const double *v, int n,
                                        double *out) {
  int i;
  for (i = 0; i < n; ++i)
    out[i] = s->along[k] == MORV_ALONG_SUM ? u[i] + v[i] : s->along[k] == MORV_ALONG_DIFFERENCE ? u[i] - v[i] : u[i];
}

/* What the weighted sum is divided by. */
static inline double MorvStencilDivisor(const MorvStencil *s, double step) {
  return s->order == 3 ? step * step * step : step * step;
}

#endif
