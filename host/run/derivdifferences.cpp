// Derivatives by central differences of the order below.
#include "run/derivdifferences.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "derivarrays.h"

namespace host {
namespace {

// What the procedure of one order works with: the procedure of the order
// below and the system's dimensions, and its buffers.
struct Differenced {
  DerivProc lower = nullptr;
  int order = 0;
  size_t n = 0, npar = 0;
  std::vector<double> x, p, plus, out;
};

// One per order (index = order), since a procedure cannot carry a context.
Differenced gOrders[MORV_DER_MAX_ORDER + 1];

// The increment for a variable of value z: about the cube root of eps
// relative to its scale, rounded so that z + h - z is h exactly.
double Increment(double z) {
  const double h = std::cbrt(std::numeric_limits<double>::epsilon()) * std::max(1.0, std::fabs(z));
  volatile double moved = z + h;
  return moved - z;
}

double *Evaluate(Differenced &d, double *t) {
  const size_t nvars = d.n + d.npar;
  const size_t lowerBlock = MorvDerBlockLength(nvars, d.order - 1);
  const size_t block = MorvDerBlockLength(nvars, d.order);
  d.out.assign(d.n * block, 0.0);
  d.plus.resize(d.n * lowerBlock);
  for (size_t c = 0; c < nvars; ++c) {
    double &z = c < d.n ? d.x[c] : d.p[c - d.n];
    const double saved = z, h = Increment(saved);
    z = saved + h;
    const double *up = d.lower(d.x.data(), d.p.data(), t);
    if (!up) return nullptr;
    std::copy(up, up + d.n * lowerBlock, d.plus.begin());
    z = saved - h;
    const double *down = d.lower(d.x.data(), d.p.data(), t);
    z = saved;
    if (!down) return nullptr;
    // The entries of order k - 1 whose indices are at most c come first in
    // the packed order; with c appended each lies at its own position plus
    // the packed contribution of c as the k-th index.
    const size_t entries = MorvDerBlockLength(c + 1, d.order - 1);
    const size_t shift = MorvBinomial(c + static_cast<size_t>(d.order) - 1, d.order);
    for (size_t i = 0; i < d.n; ++i)
      for (size_t j = 0; j < entries; ++j)
        d.out[i * block + shift + j] =
            (d.plus[i * lowerBlock + j] - down[i * lowerBlock + j]) / (2 * h);
  }
  return d.out.data();
}

template <int kOrder> double *Procedure(double *x, double *p, double *t) {
  Differenced &d = gOrders[kOrder];
  d.x.assign(x, x + d.n);
  d.p.assign(p, p + d.npar);
  return Evaluate(d, t);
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
  switch (order) {
    case 2: return Procedure<2>;
    case 3: return Procedure<3>;
    default: return Procedure<4>;
  }
}

}  // namespace host
