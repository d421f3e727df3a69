/* The pair of eigenvalues whose sum is closest to zero: the Hopf pair a
 * generalized Hopf curve starts from, and the pair of a zero-Hopf point or a
 * neutral saddle on a fold curve.  Part of the curve-module kit; plain
 * inline code without the kit's export prefix, so tests can include it. */
#ifndef MORV_EIGENPAIR_H
#define MORV_EIGENPAIR_H

#include <math.h>

/* Over all pairs (i, j), i < j, of the n eigenvalues re[k] + i im[k], the pair
 * whose sum is closest to zero in |Re| + |Im|.  The search starts from (0, 1)
 * and a pair replaces the choice only when its value is strictly smaller, so
 * the first minimal pair in the order i = 0, 1, ..., j = i+1, ... wins.
 * Needs n >= 2. */
static inline void ChooseEigenvaluePair(int n, const double *re, const double *im, int *first,
                                        int *second) {
  int bi = 0, bj = 1;
  double best = fabs(re[0] + re[1]) + fabs(im[0] + im[1]);
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) {
      double value = fabs(re[i] + re[j]) + fabs(im[i] + im[j]);
      if (value < best) {
        best = value;
        bi = i;
        bj = j;
      }
    }
  *first = bi;
  *second = bj;
}

#endif
