// Derivatives by central differences of the order below, extrapolated.
#include "run/derivdifferences.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "derivarrays.h"

namespace host {
namespace {

// The step control (derivdifferences.h): the first step relative to
// max(1, |z|); D(h) and D(h/2) agree to kAgree of their size.
constexpr double kFirst = 1e-3;
constexpr double kAgree = 1e-6;
// Differences that agree to kFlat try a doubled step, at most kDoublings
// times.
constexpr double kFlat = 1e-9;
constexpr int kDoublings = 30;
// Once they agree to kNear, a halving that does not halve their distance
// shows rounding, not truncation.
constexpr double kNear = 1e-3;
constexpr int kHalvings = 60;
// Differences of the order below smaller than this part of its values (a
// compiled order; one differenced itself is as exact as kNoiseDifferenced)
// are its rounding: they show no derivative, and agree with any other.
constexpr double kNoiseCompiled = 1e-12;
constexpr double kNoiseDifferenced = 1e-9;

// What the procedure of one order works with: the procedure of the order
// below and the system's dimensions, and its buffers.
struct Differenced {
  DerivProc lower = nullptr;
  int order = 0;
  size_t n = 0, npar = 0;
  double noise = kNoiseCompiled;
  double lowerSize = 0;  // the largest value at the point of the entries differenced
  std::vector<double> x, p, centre, plus, wide, narrow, best, out;
};

// One per order (index = order), since a procedure cannot carry a context.
Differenced gOrders[MORV_DER_MAX_ORDER + 1];

// The largest magnitude of v, or infinity when a value is not finite.
double MaxAbs(const std::vector<double> &v) {
  double m = 0;
  for (double value : v) {
    if (!std::isfinite(value)) return std::numeric_limits<double>::infinity();
    m = std::max(m, std::fabs(value));
  }
  return m;
}

// The entries of order k - 1 whose indices are at most c come first in the
// packed order: so many per component.
size_t LowerEntries(const Differenced &d, size_t c) { return MorvDerBlockLength(c + 1, d.order - 1); }

// The central difference in variable c at the step h into `into` (the
// entries of LowerEntries, component by component); not a number where the
// order below fails at a moved point (a step too large for the function,
// like a scale moved to zero), so that a smaller step is tried.
void Central(Differenced &d, size_t c, double h, double *t, std::vector<double> &into) {
  const size_t lowerBlock = MorvDerBlockLength(d.n + d.npar, d.order - 1);
  const size_t entries = LowerEntries(d, c);
  into.resize(d.n * entries);
  double &z = c < d.n ? d.x[c] : d.p[c - d.n];
  const double saved = z;
  // The step as it lands on z: z + h - z is h exactly.
  volatile double moved = saved + h;
  h = moved - saved;
  z = saved + h;
  const double *up = d.lower(d.x.data(), d.p.data(), t);
  if (up) {
    for (size_t i = 0; i < d.n; ++i)
      std::copy(up + i * lowerBlock, up + i * lowerBlock + entries, d.plus.begin() + i * entries);
    z = saved - h;
    const double *down = d.lower(d.x.data(), d.p.data(), t);
    for (size_t i = 0; down && i < d.n; ++i)
      for (size_t j = 0; j < entries; ++j)
        into[i * entries + j] = (d.plus[i * entries + j] - down[i * lowerBlock + j]) / (2 * h);
    up = down;
  }
  z = saved;
  if (!up) std::fill(into.begin(), into.end(), std::numeric_limits<double>::quiet_NaN());
}

// What rounding of the order below leaves in a difference at the step h.
double Noise(const Differenced &d, double h) { return d.noise * d.lowerSize / h; }

// The distance of the two differences, and whether it shows that they agree
// (to kAgree of their size, or within the rounding of the order below);
// their size into *size (infinity when one is not finite).
double Distance(const Differenced &d, double h, double *size, bool *agree) {
  *size = std::max(MaxAbs(d.wide), MaxAbs(d.narrow));
  double distance = 0;
  for (size_t k = 0; k < d.wide.size(); ++k) distance = std::max(distance, std::fabs(d.wide[k] - d.narrow[k]));
  *agree = std::isfinite(*size) && distance <= std::max(kAgree * *size, Noise(d, h));
  return std::isfinite(*size) ? distance : std::numeric_limits<double>::infinity();
}

// The extrapolated derivative in variable c into d.best; false when no step
// gives a finite difference.
bool Extrapolated(Differenced &d, size_t c, double *t) {
  double h = kFirst * std::max(1.0, std::fabs(c < d.n ? d.x[c] : d.p[c - d.n]));
  Central(d, c, h, t, d.wide);
  Central(d, c, h / 2, t, d.narrow);
  double size = 0;
  bool agree = false;
  double distance = Distance(d, h, &size, &agree);
  // Differences well above the rounding that agree to kFlat, or within
  // rounding, lose more to rounding than to the function's change: doubled
  // steps, while they still agree.
  for (int doubling = 0;
       doubling < kDoublings && size > 1e3 * Noise(d, h) && distance <= std::max(kFlat * size, Noise(d, h));
       ++doubling) {
    std::swap(d.wide, d.narrow);
    Central(d, c, 2 * h, t, d.wide);
    distance = Distance(d, 2 * h, &size, &agree);
    if (!agree) {
      std::swap(d.wide, d.narrow);
      Central(d, c, h / 2, t, d.narrow);
      distance = Distance(d, h, &size, &agree);
      break;
    }
    h *= 2;
  }
  double best = std::numeric_limits<double>::infinity(), previous = best;
  for (int halving = 0; halving < kHalvings; ++halving) {
    if (distance < best) {
      best = distance;
      d.best.resize(d.wide.size());
      for (size_t k = 0; k < d.wide.size(); ++k) d.best[k] = d.narrow[k] + (d.narrow[k] - d.wide[k]) / 3;
    }
    if (agree) return true;
    if (previous <= kNear * size && distance > previous / 2) return true;  // rounding
    previous = distance;
    h /= 2;
    std::swap(d.wide, d.narrow);
    Central(d, c, h / 2, t, d.narrow);
    distance = Distance(d, h, &size, &agree);
  }
  return std::isfinite(best);
}

double *Evaluate(Differenced &d, double *t) {
  const size_t nvars = d.n + d.npar;
  const size_t block = MorvDerBlockLength(nvars, d.order);
  const size_t lowerBlock = MorvDerBlockLength(nvars, d.order - 1);
  const double *centre = d.lower(d.x.data(), d.p.data(), t);
  if (!centre) return nullptr;
  d.centre.assign(centre, centre + d.n * lowerBlock);
  d.out.assign(d.n * block, 0.0);
  d.plus.resize(d.n * LowerEntries(d, nvars - 1));
  for (size_t c = 0; c < nvars; ++c) {
    d.lowerSize = 0;
    for (size_t i = 0; i < d.n; ++i)
      for (size_t j = 0; j < LowerEntries(d, c); ++j)
        d.lowerSize = std::max(d.lowerSize, std::fabs(d.centre[i * lowerBlock + j]));
    if (!Extrapolated(d, c, t)) return nullptr;
    // With c appended as the k-th index, each entry lies at its own position
    // plus the packed contribution of c.
    const size_t entries = LowerEntries(d, c);
    const size_t shift = MorvBinomial(c + static_cast<size_t>(d.order) - 1, d.order);
    for (size_t i = 0; i < d.n; ++i)
      std::copy(d.best.begin() + i * entries, d.best.begin() + (i + 1) * entries,
                d.out.begin() + i * block + shift);
  }
  return d.out.data();
}

// A module may hold the array the order below returned last (until it
// calls that procedure again, as derivarrays.h has it): the order below is
// evaluated at the point last, so that its array holds what it held.
template <int kOrder> double *Procedure(double *x, double *p, double *t) {
  Differenced &d = gOrders[kOrder];
  d.x.assign(x, x + d.n);
  d.p.assign(p, p + d.npar);
  double *out = Evaluate(d, t);
  return d.lower(x, p, t) ? out : nullptr;
}

DerivProc ProcedureOf(int order) {
  switch (order) {
    case 2: return Procedure<2>;
    case 3: return Procedure<3>;
    default: return Procedure<4>;
  }
}

}  // namespace

DerivProc DifferencedDerivatives(DerivProc lower, int order, size_t n, size_t npar) {
  if (!lower || order < 2 || order > 4) return nullptr;
  Differenced &d = gOrders[order];
  d = Differenced{};
  d.lower = lower;
  d.order = order;
  d.n = n;
  d.npar = npar;
  if (order > 2 && lower == ProcedureOf(order - 1)) d.noise = kNoiseDifferenced;
  return ProcedureOf(order);
}

}  // namespace host
