// Number helpers of the staircase window: tick labels, automatic tick
// steps, limit normalisation, pixel mapping, the undo ring and fit margins.
#ifndef WINCLASS_COBWEBWIN_SCALES_H
#define WINCLASS_COBWEBWIN_SCALES_H

#include <stddef.h>
#include <stdint.h>

namespace cobweb {

constexpr double kNoValue = 1.7976931348623157e308;
constexpr int kUndoSize = 10;

// Prints v with format into buf (size n): values within 1e-10 of zero are
// printed as 0, others after a round trip through float.  Returns the value
// printed.
double Dtos(char *buf, size_t n, const char *format, double v);

// Prints v as "%g" does when that reads back as v, otherwise with as many
// more significant digits (up to 17) as it takes to read back exactly.
void PrintExact(char *buf, size_t n, double v);

// v as a float has no fractional part and lies in the 32-bit range.
bool IsInteger(double v);

// The automatic tick step for range r and at most n labels; labelFits (may
// be null) is asked for each candidate count m.
typedef bool (*LabelFitsProc)(void *context, double s, int m, int e);
double AutoStep(double r, int n, LabelFitsProc labelFits, void *context);

// Orders a pair of limits: equal limits become min, min + 1; reversed swap.
void NormaliseLimits(double *min, double *max);

// Maps v to a pixel from the origin pixel `base` with scale `scale`; values
// beyond the 16-bit range land at `low` or `high`.  NaN has no pixel: it
// gives `high`.
int16_t MapToPixel(double v, double min, double scale, int16_t base, int16_t low,
                   int16_t high);

struct UndoEntry {
  double xmin, ymin, xmax, ymax;
};

// Records (x min, y min, x max, y max) on the ring `stack` (room for 10)
// with newest index *top; *used tells whether the stack holds anything.
// Returns false when the newest entry already equals it.
bool UndoPush(UndoEntry *stack, int16_t *top, bool used, const UndoEntry &e);

// Takes the newest entry out, moves the others up and puts it at index 0;
// returns the new newest entry.
UndoEntry UndoCycle(UndoEntry *stack, int16_t top);

// The fitted limits of an axis from its extent, with a margin of 2.5 %;
// false when the extent is empty or a single value.
bool FitLimits(double fitMin, double fitMax, double *min, double *max);

}  // namespace cobweb

#endif
