// The increment of the modules' own differences, measured at the start point.
#include "run/incrementchoice.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "diffstencils.h"
#include "services/numerics.h"

namespace host {
namespace {

constexpr int kHighestMeasured = 3;

// Without second derivatives the modules also difference their own
// defining systems at the increment, over every value of a point, for the
// Jacobians they give the generator (g of a bordered system, the rows of a
// generalized Hopf point).  Those rows are built from f's first
// derivatives, which change by their own size over the length A/B: an
// increment above this part of it leaves the Jacobians too coarse for
// Newton's iteration (a quadratic map's flip curve, A/B = 1, runs past its
// 1:2 resonance with the increment 1, finds it with 0.5 and below).
constexpr double kMostOfLength = 1e-2;
// And the rows hold the modules' differences, off by the error e of their
// size: differenced again at the step h along a value that changes them on
// the length l, that comes out as e l / h of the derivative's size, l up to
// the larger of A/B and 1 (the modules' own unknowns, eigenvectors of
// length 1).  An increment for which that passes 1 leaves the Jacobians
// noise (hopfdegen with its states scaled by 1e-2: at the increment 2e-11,
// which its third differences would take, its start is not corrected).
constexpr double kMostNested = 1;

using Vector = std::vector<double>;
using Rows = std::vector<Vector>;

// 1, 2 and 5 times the powers of ten from 1e-12 to 1, ascending.
Vector Candidates() {
  Vector out;
  for (int e = -12; e <= 0; ++e)
    for (int m : {1, 2, 5})
      if (e < 0 || m == 1) out.push_back(std::stod(std::to_string(m) + "e" + std::to_string(e)));
  return out;
}

// A point of the state and the parameters.
struct Point {
  Vector x, p;
};

// The function the module differences: f^k of the state (k = 1 for a
// flow), as the run's record evaluates it, and the file's formulas of f.
struct Function {
  const SystemFile *file = nullptr;
  const SystemProcedures *compiled = nullptr;  // null: the polynomials
  size_t n = 0, npar = 0;
  int32_t applications = 1;
  Vector scratchX, scratchP, out;
};

// f^k of `state` (n values, replaced) at the parameters p, through the
// procedure the record gets.
void Apply(Function &f, const Vector &p, double *state) {
  double t = 0;
  f.scratchP = p;
  for (int32_t k = 0; k < f.applications; ++k) {
    f.scratchX.assign(state, state + f.n);
    if (f.compiled)
      f.compiled->rhs(f.scratchX.data(), f.scratchP.data(), &t, f.out.data());
    else
      f.file->system->Rhs(f.scratchX.data(), f.scratchP.data(), f.out.data());
    std::copy(f.out.begin(), f.out.begin() + static_cast<long>(f.n), state);
  }
}

// --- the module's differences ---------------------------------------------------------

// NumJacobian calls a function of the state alone.
Function *gFunction = nullptr;
const Vector *gParameters = nullptr;

int StateFunction(double *state, double *out) {
  std::copy(state, state + gFunction->n, out);
  Apply(*gFunction, *gParameters, out);
  return 0;
}

// The host's first differences by the state at the point with the increment
// h, as the module takes them (each column on its own, so that those by the
// state come out alike whatever other columns are taken with them): n x n.
Rows FirstDifferences(Function &f, const Point &at, double h) {
  const StaFuncTable &t = *StaTable();
  const int32_t n = static_cast<int32_t>(f.n);
  double *state = t.VecNew(n);
  std::copy(at.x.begin(), at.x.end(), state);
  double **M = t.MatNew(n, n);
  gFunction = &f;
  gParameters = &at.p;
  const bool ok = t.NumJacobian(StateFunction, n, state, h, M) == 0;
  gFunction = nullptr;
  gParameters = nullptr;
  Rows out(f.n, Vector(f.n, std::numeric_limits<double>::quiet_NaN()));
  for (size_t i = 0; ok && i < f.n; ++i) out[i].assign(M[i], M[i] + f.n);
  t.MatFree(M);
  t.VecFree(state);
  return out;
}

// The stencil's difference of f^k at the point along u (and v), as the
// module's kit takes it.
Vector StencilDifference(Function &f, const Point &at, const MorvStencil &stencil, double step, const Vector &u,
                         const Vector &v) {
  Vector sum(f.n, 0.0), direction(f.n), state(f.n);
  for (int k = 0; k < stencil.points; ++k) {
    MorvStencilDirection(&stencil, k, u.data(), v.data(), static_cast<int>(f.n), direction.data());
    const double a = stencil.offset[k] * step;
    for (size_t i = 0; i < f.n; ++i) state[i] = at.x[i] + a * direction[i];
    Apply(f, at.p, state.data());
    for (size_t i = 0; i < f.n; ++i) sum[i] += stencil.weight[k] * state[i];
  }
  for (double &value : sum) value /= MorvStencilDivisor(&stencil, step);
  return sum;
}

// --- the derivatives of the formulas --------------------------------------------------

// The derivatives of orders 1 to 3 of f^k along the line x + t d of the
// state: the file's formulas in Taylor arithmetic, applied k times.
struct AlongLine {
  Vector first, second, third;
};

AlongLine Along(const Function &f, const Point &at, const Vector &d) {
  std::vector<TaylorSeries> vars(f.n + f.npar), next(f.n);
  for (size_t j = 0; j < f.n + f.npar; ++j) vars[j].c[0] = j < f.n ? at.x[j] : at.p[j - f.n];
  for (size_t j = 0; j < f.n; ++j) vars[j].c[1] = d[j];
  for (int32_t k = 0; k < f.applications; ++k) {
    for (size_t i = 0; i < f.n; ++i) next[i] = f.file->rhs[i].Expr().Series(vars.data());
    std::copy(next.begin(), next.end(), vars.begin());
  }
  AlongLine out;
  for (size_t i = 0; i < f.n; ++i) {
    out.first.push_back(vars[i].c[1]);
    out.second.push_back(2 * vars[i].c[2]);
    out.third.push_back(6 * vars[i].c[3]);
  }
  return out;
}

// --- what is compared -----------------------------------------------------------------

// The state directions of the second and third derivatives: each state
// variable, and kMixing unit vectors that mix them all (their components
// spread over [-1, 1] without pattern).
constexpr int kMixing = 6;
Rows StateDirections(size_t n) {
  Rows out;
  for (size_t i = 0; i < n; ++i) {
    out.emplace_back(n, 0.0);
    out.back()[i] = 1;
  }
  for (int r = 0; n > 1 && r < kMixing; ++r) {
    Vector v(n);
    double norm = 0;
    for (size_t i = 0; i < n; ++i) {
      const double hash = std::sin(12.9898 * static_cast<double>(i + 1) + 78.233 * (r + 1)) * 43758.5453;
      v[i] = 2 * (hash - std::floor(hash)) - 1;
      norm += v[i] * v[i];
    }
    for (double &value : v) value /= std::sqrt(norm);
    out.push_back(v);
  }
  return out;
}

Vector Combined(const Vector &u, const Vector &v, double sign) {
  Vector out(u.size());
  for (size_t i = 0; i < u.size(); ++i) out[i] = u[i] + sign * v[i];
  return out;
}

double MaxAbs(const Rows &rows) {
  double m = 0;
  for (const Vector &row : rows)
    for (double value : row) m = std::max(m, std::fabs(value));
  return m;
}

// The largest difference of the module's values from the reference over
// the scale; infinity where one is not a number.
double Error(const Rows &taken, const Rows &reference, double scale) {
  double worst = 0;
  for (size_t r = 0; r < taken.size(); ++r)
    for (size_t c = 0; c < taken[r].size(); ++c) {
      const double off = std::fabs(taken[r][c] - reference[r][c]);
      if (!std::isfinite(off)) return std::numeric_limits<double>::infinity();
      worst = std::max(worst, off / scale);
    }
  return worst;
}

// The derivatives of the formulas at a point, along the directions
// compared.
struct Reference {
  Point at;
  Rows first, same, mixed, third;
};

// What the module's differences are compared with, and the sizes their
// errors are measured against.
struct Measure {
  int from = 0, to = 0;  // the orders measured
  Rows states, pairsU, pairsV;
  std::vector<Reference> points;
  double scale1 = 1, scale2 = 1, scale3 = 1;
  double length = 1;  // B/A: of the second direction of the mixed pairs, and 1 over f's length
};

bool Measures(const Measure &m, int order) { return m.from <= order && order <= m.to; }

// A size of derivatives to measure against: `size`, or `fallback` where it
// vanishes.
double ScaleOr(double size, double fallback) { return size > 0 && std::isfinite(size) ? size : fallback; }

// The first, second and third derivatives along each state direction;
// false where one is not a number.
bool AlongStates(const Function &f, const Measure &m, Reference *r) {
  r->first.assign(f.n, Vector(f.n));
  for (size_t k = 0; k < m.states.size(); ++k) {
    const AlongLine line = Along(f, r->at, m.states[k]);
    for (size_t i = 0; k < f.n && i < f.n; ++i) r->first[i][k] = line.first[i];
    r->same.push_back(line.second);
    r->third.push_back(line.third);
  }
  return std::isfinite(MaxAbs(r->first)) && std::isfinite(MaxAbs(r->same)) && std::isfinite(MaxAbs(r->third));
}

// The mixed pairs: B(u, v) = (B(u + v, u + v) - B(u - v, u - v)) / 4.
bool MixedPairs(const Function &f, const Measure &m, Reference *r) {
  for (size_t k = 0; k < m.pairsU.size(); ++k) {
    const Vector plus = Along(f, r->at, Combined(m.pairsU[k], m.pairsV[k], 1)).second;
    const Vector minus = Along(f, r->at, Combined(m.pairsU[k], m.pairsV[k], -1)).second;
    r->mixed.push_back(Combined(plus, minus, -1));
    for (double &value : r->mixed.back()) value /= 4;
  }
  return std::isfinite(MaxAbs(r->mixed));
}

// The directions, the scales (from the start) and the references at the
// start and at two points beside it; false where a derivative is not a
// number.
//
// The rounding of the differences changes from point to point, and at a
// point of round numbers (a start typed as x = 1000, g = 1) much of it can
// cancel, for some steps more than for others: the module meets the
// rounding of the points along the curve.  So the differences are taken at
// two points beside the start too, every state moved by about 1e-6 of the
// larger of its size and the length A/B on which f varies (the parameters:
// of the larger of their size and 1), each against its own reference.
bool Prepare(const Function &f, const Point &start, Measure *m) {
  m->states = StateDirections(f.n);
  Reference at{start, {}, {}, {}, {}};
  if (!AlongStates(f, *m, &at)) return false;
  // Beside its neighbours' sizes: B near sqrt(A T), T near B^2 / A.
  const double first = MaxAbs(at.first), second = MaxAbs(at.same), third = MaxAbs(at.third);
  m->scale1 = ScaleOr(first, 1);
  m->scale2 = ScaleOr(std::max(second, std::sqrt(first * third)), m->scale1);
  m->scale3 = ScaleOr(std::max(third, first > 0 ? second * second / first : 0.0), m->scale2);
  // Mixed second derivatives of neighbouring state variables and of the two
  // mixing directions, the second of length B/A, as the modules take them
  // (B(q, h), h = A^-1 B(q, q) and the like), measured against the scale
  // times that length.
  m->length = ScaleOr(m->scale2 / m->scale1, 1);
  for (size_t k = 0; k + 1 < m->states.size(); ++k) {
    if (k + 1 == f.n) continue;
    m->pairsU.push_back(m->states[k]);
    m->pairsV.push_back(m->states[k + 1]);
    for (double &value : m->pairsV.back()) value *= m->length;
  }
  if (!MixedPairs(f, *m, &at)) return false;
  m->points.push_back(at);
  for (double shake : {1e-6, -2.3e-6}) {
    Reference beside{start, {}, {}, {}, {}};
    for (size_t i = 0; i < f.n; ++i)
      beside.at.x[i] += (i % 2 ? -shake : shake) * (1 + 0.3 * static_cast<double>(i % 3)) *
                        std::max(std::fabs(start.x[i]), 1 / m->length);
    for (size_t j = 0; j < f.npar; ++j)
      beside.at.p[j] += (j % 2 ? shake : -shake) * std::max(std::fabs(start.p[j]), 1.0);
    if (!AlongStates(f, *m, &beside) || !MixedPairs(f, *m, &beside)) return false;
    m->points.push_back(beside);
  }
  return true;
}

// The error of the module's differences at the increment h: that of the
// worst order, at the worst of the points.
double ErrorAt(Function &f, const Measure &m, double h) {
  double worst = 0;
  for (const Reference &r : m.points) {
    if (Measures(m, 1)) worst = std::max(worst, Error(FirstDifferences(f, r.at, h), r.first, m.scale1));
    if (Measures(m, 2)) {
      const double step = MorvSecondOrderStep(h);
      Rows same, mixed;
      for (const Vector &u : m.states) same.push_back(StencilDifference(f, r.at, kMorvSecondSame, step, u, u));
      for (size_t k = 0; k < m.pairsU.size(); ++k)
        mixed.push_back(StencilDifference(f, r.at, kMorvSecondMixed, step, m.pairsU[k], m.pairsV[k]));
      worst = std::max({worst, Error(same, r.same, m.scale2), Error(mixed, r.mixed, m.scale2 * m.length)});
    }
    if (Measures(m, 3)) {
      const double step = MorvThirdOrderStep(h);
      Rows third;
      for (const Vector &u : m.states) third.push_back(StencilDifference(f, r.at, kMorvThird, step, u, u));
      worst = std::max(worst, Error(third, r.third, m.scale3));
    }
  }
  return worst;
}

// The refusal, naming the best increment and its error; `noise`: at every
// increment the differences the module takes of its own defining system
// would be noise, and the best is the one whose differences of f are off by
// least.
std::string Refusal(const SystemFile &file, const DerivativePlan &plan, double best, double error, bool noise) {
  const std::string own = DerivativePlan::OrderRange(plan.OwnFrom(), plan.highest);
  const std::string subject =
      file.analytic > 0 ? file.name + ":" + std::to_string(file.analyticLine) + ": 'analytic " +
                              std::to_string(file.analytic) + "' leaves " + own +
                              " to the module's own finite differences, which"
                        : file.name + ": the module's own finite differences (" + own + ")";
  const char *advice =
      file.analytic > 0 ? "leave out the line" : "give the run more orders (the 'derivatives' line)";
  char text[700];
  if (noise)
    std::snprintf(text, sizeof text,
                  "%s cannot be taken at one increment here: at the best increment, %g, where they are off by %.2g of "
                  "their size at the start point, the differences the module takes of its own defining system "
                  "from them would be noise; %s, or set an 'increment' to run with them as they are",
                  subject.c_str(), best, error, advice);
  else
    std::snprintf(text, sizeof text,
                  "%s would be off by %.2g of their size at the start point even with the best increment, %g "
                  "(more than %g): %s, or set an 'increment' to run with them as they are",
                  subject.c_str(), error, best, kIncrementErrorLimit, advice);
  return text;
}

bool HasExpressions(const std::vector<Formula> &formulas) {
  for (const Formula &f : formulas)
    if (f.Expr().Empty()) return false;
  return true;
}

}  // namespace

bool ChooseCurveIncrement(SystemFile *file, const CurveType &type, SystemProcedures *compiled,
                          DerivativePlan *plan, std::string *error) {
  *plan = PlanCurveDerivatives(*file, type, compiled ? compiled->orders : 4);
  Measure m;
  m.from = plan->OwnFrom();
  m.to = std::min(plan->highest, kHighestMeasured);
  if (!file->incrementGiven && m.from <= m.to) {
    Function f;
    f.file = file;
    f.compiled = compiled;
    f.n = static_cast<size_t>(file->system->nphase());
    f.npar = static_cast<size_t>(file->system->npar());
    f.applications = type.mapSystem ? file->iterate : 1;
    f.out.assign(f.n, 0.0);
    if (!HasExpressions(file->rhs) || !Prepare(f, {file->x, file->p}, &m)) {
      *error = file->name +
               ": the derivatives of the right-hand side are not numbers at the start point, so the increment of "
               "the module's own finite differences cannot be chosen there; set an 'increment'";
      return false;
    }
    const bool nested = plan->Given() < 2;
    const double longest = std::max(1.0, 1 / m.length);
    // The best increment, and the best where the module's own Jacobians
    // would be noise too.
    double best = 0, least = std::numeric_limits<double>::infinity();
    double bestNoisy = 0, leastNoisy = least;
    for (double h : Candidates()) {
      if (nested && h > kMostOfLength / m.length) break;
      const double e = ErrorAt(f, m, h);
      const bool noisy = nested && e * longest / h > kMostNested;
      double &to = noisy ? leastNoisy : least;
      if (e < to) {
        to = e;
        (noisy ? bestNoisy : best) = h;
      }
    }
    if (!(least <= kIncrementErrorLimit)) {
      const bool noise = !(least < std::numeric_limits<double>::infinity());
      *error = noise ? Refusal(*file, *plan, bestNoisy, leastNoisy, true) : Refusal(*file, *plan, best, least, false);
      return false;
    }
    file->settings.increment = plan->increment = best;
    plan->incrementError = least;
  }
  if (compiled) compiled->derivatives = plan->Describe();
  return true;
}

}  // namespace host
