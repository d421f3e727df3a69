/*
 * Number helpers for the staircase window's scales: tick-label printing, automatic step search,
 * limit ordering, clamped pixel mapping, a ten-entry undo ring and fit margins. None of the
 * functions keep state. UndoPush and UndoCycle work on an array and top index owned by the caller.
 */
#include "scales.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

namespace cobweb {

double Dtos(char *buf, size_t n, const char *format, double v) {
  // Residues near zero print as exactly 0. Other values lose whatever lies beyond float precision
  // before printing.
  if (v > -1e-10 && v < 1e-10) v = 0;
  else v = static_cast<double>(static_cast<float>(v));
  snprintf(buf, n, format, v);
  return v;
}

void PrintExact(char *buf, size_t n, double v) {
  // Tries 6 to 17 significant digits and stops at the first that reads back equal. NaN never
  // matches, so it ends with the 17-digit form.
  for (int digits = 6; digits <= 17; ++digits) {
    snprintf(buf, n, "%.*g", digits, v);
    if (strtod(buf, nullptr) == v) return;
  }
}

bool IsInteger(double v) {
  double f = static_cast<double>(static_cast<float>(v));
  if (!(f >= -2147483648.0 && f <= 2147483647.0)) return false;
  return static_cast<double>(static_cast<int32_t>(f)) == f;
}

static bool InIntRange(double v) { return v >= -2147483648.0 && v <= 2147483647.0; }

double AutoStep(double r, int n, LabelFitsProc labelFits, void *context) {
  if (n < 1) n = 1;
  if (!InIntRange(r)) return r / n;  // NaN fails the range test too
  double s = r;
  int e = 0;
  // s is scaled by 10 until s/10 is whole. For r = 0.5 and n = 5: s becomes 50 with e = 2. Then m
  // = 5 divides it, giving 10 / 100 = 0.1.
  while (!IsInteger(s / 10)) {
    if (!InIntRange(s)) return (s / n) / pow(10.0, e);
    s *= 10;
    ++e;
  }
  for (int m = n; m >= 1; --m)
    if (IsInteger(s / m) && (!labelFits || labelFits(context, s, m, e)))
      return (s / m) / pow(10.0, e);
  // Reached only when labelFits refuses every count.
  return r / 2;
}

void NormaliseLimits(double *min, double *max) {
  double d = *max - *min;
  if (d == 0) {
    *max = *min + 1;
  } else if (d < 0) {
    double t = *min;
    *min = *max;
    *max = t;
  }
}

int16_t MapToPixel(double v, double min, double scale, int16_t base, int16_t low,
                   int16_t high) {
  // Out-of-range pixels are replaced by low or high. The rest are rounded half up.
  double p = base + (v - min) * scale;
  if (isnan(p)) return high;
  if (p < -32768) p = low;
  if (p > 32767) p = high;
  return static_cast<int16_t>(floor(p + 0.5));
}

static bool SameEntry(const UndoEntry &a, const UndoEntry &b) {
  return a.xmin == b.xmin && a.ymin == b.ymin && a.xmax == b.xmax && a.ymax == b.ymax;
}

bool UndoPush(UndoEntry *stack, int16_t *top, bool used, const UndoEntry &e) {
  // An entry equal to the newest one is dropped. A full ring shifts the oldest entry out.
  if (used && SameEntry(stack[*top], e)) return false;
  if (!used) {
    *top = 0;
  } else if (*top >= kUndoSize - 1) {
    for (int i = 1; i < kUndoSize; ++i) stack[i - 1] = stack[i];
    *top = kUndoSize - 1;
  } else {
    ++*top;
  }
  stack[*top] = e;
  return true;
}

// With top 2, [A,B,C] becomes [C,A,B] and B is returned.
UndoEntry UndoCycle(UndoEntry *stack, int16_t top) {
  UndoEntry newest = stack[top];
  for (int i = top; i > 0; --i) stack[i] = stack[i - 1];
  stack[0] = newest;
  return stack[top];
}

bool FitLimits(double fitMin, double fitMax, double *min, double *max) {
  if (fitMin == kNoValue || fitMin == fitMax) return false;
  // A fitted extent of 0 to 100 becomes the limits -2.5 to 102.5.
  double margin = (fitMax - fitMin) / 100 * 2.5;
  *min = fitMin - margin;
  *max = fitMax + margin;
  return true;
}

}  // namespace cobweb
