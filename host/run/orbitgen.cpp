// The orbit generators of the host stand-in.
#include "run/orbitgen.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "services/core.h"
#include "services/numerics.h"

namespace host {

// --- orbit types ---------------------------------------------------------------

const std::vector<OrbitType> &KnownOrbitTypes() {
  // FindOrbitType depends on this order, since it takes the first type whose Starter the module
  // exports. An empty export name marks one the type does not bind: maps have no Jacobian or mass
  // matrix, and delay orbits have no mass matrix.
  static const std::vector<OrbitType> types = {
      {OrbitKind::Map, "orbit of a map", "o_o_Starter", "o_Decoder", "o_DefRHS", "", "",
       "o_ProcDefault"},
      {OrbitKind::Dae, "orbit of a differential-algebraic system", "da_o_Starter",
       "da_o_Decoder", "da_o_DefRHS", "da_o_DefJAC", "da_o_DefMAS", "da_o_ProcDefault"},
      {OrbitKind::Delay, "orbit of a delay equation", "o_Starter", "o_Decoder", "o_DefRHS",
       "o_DefJAC", "", "o_ProcDefault"},
  };
  return types;
}

// --- the record -------------------------------------------------------------------

namespace {

// Short access to the host's vector, matrix and LU table, which this file uses for all
// host-allocated work storage.
const StaFuncTable &S() { return *StaTable(); }

// The record whose initial function runs (one computation at a time).
OrbitRecord *currentRecord = nullptr;

// The delay orbits' initial function: the record's history points one by one.
int DeliverHistory(int32_t ip, void *) {
  // The procedure's signature carries no record, so it reads the global that FillDelayData and Run
  // set. With none set it answers 1.
  OrbitRecord *r = currentRecord;
  if (!r) return 1;
  // An ip of -1 or -2 succeeds without writing a point. Any other negative or out-of-range index
  // fails. Example: with 3 history points, ip 2 delivers the last one and ip 3 returns 1.
  if (ip == -1 || ip == -2) return 0;
  if (ip < 0 || static_cast<size_t>(ip) >= r->history.size()) return 1;
  const HistoryPoint &h = r->history[static_cast<size_t>(ip)];
  // The history point's time goes to ipT[0], and its state is copied entry by entry into ipX.
  r->delay.ipT[0] = h.t;
  for (size_t i = 0; i < h.x.size(); ++i) r->delay.ipX[i] = h.x[i];
  return 0;
}

// Array output is not supported: begin always hands out handle 0 and end does nothing.
int16_t NoArrayHandle(void *, int32_t) { return 0; }
void NoArrayClose(int16_t) {}

}  // namespace

// The mesh buffers are the module's allocations left in the delay data and are released through
// the core table. Clearing currentRecord keeps DeliverHistory from reading a destroyed record.
OrbitRecord::~OrbitRecord() {
  CoreTable()->MemFree(delay.meshT);
  CoreTable()->MemFree(delay.meshX);
  if (currentRecord == this) currentRecord = nullptr;
}

namespace {

// The state, parameters, times and dimensions every kind of orbit starts from.
void FillOrbitValues(OrbitRecord *r, const OrbitProblem &problem) {
  const OrbitSystem &sys = problem.system;
  r->x = problem.x;
  // The state is padded with zeros or cut to nphase entries; a negative nphase gives an empty
  // state.
  r->x.resize(static_cast<size_t>(std::max(sys.nphase, 0)), 0.0);
  r->p = problem.p;
  r->p.resize(static_cast<size_t>(std::max(sys.npar, 0)), 0.0);
  r->p.push_back(0.0);  // never empty, so the data pointer is never null
  // Both t and tVar start at t0. The system data points at these members, not at the problem.
  r->t = problem.t0;
  r->tVar = problem.t0;
  r->userModes.assign(1, 0);
  r->counts[DIM_TIME_VARIABLE] = problem.timeVariable ? 1 : 0;
  r->counts[DIM_NPHASE] = static_cast<int16_t>(sys.nphase);
  // Every dimension slot points into this record's counts. Counts that the kind-specific fillers
  // set later (DIM_NPAR, DIM_NDELAYS) are therefore seen through dims as well.
  for (int k = 0; k < MORV_DIM_ENTRIES; ++k) r->dims.count[k] = &r->counts[k];
}

// The record's procedures, tables and settings.
void FillOrbitProcedures(OrbitRecord *r, const OrbitSystem &sys, const OrbitSettings &settings,
                         ReportProc report) {
  // The record points at its own members, which is why OrbitRecord is neither copied nor moved.
  r->rec.contData = &r->cont;
  r->rec.rhsProc = sys.rhs;
  r->rec.jacProc = sys.jac;
  r->rec.hessProc = sys.hess;
  r->rec.d3Proc = sys.d3;
  r->rec.reportProc = report;
  r->rec.beginArrayProc = NoArrayHandle;
  r->rec.endArrayProc = NoArrayClose;
  r->rec.dims = &r->dims;
  // Orbits are always computed forward here.
  r->rec.forward = 1;
  r->rec.staFunc = StaTable();
  r->rec.staUtil = StaUtil();
  r->rec.contFunc = ContTable();
  r->rec.lastPointCode = settings.lastPointCode;
  r->rec.finishMode = settings.finishMode;
}

void FillMapData(OrbitRecord *r, const OrbitProblem &problem) {
  r->counts[DIM_NPAR] = static_cast<int16_t>(problem.system.npar);
  r->map.Superposition = problem.superposition;
  r->map.t = &r->t;
  r->map.tVar = &r->tVar;
  // The data pointers are taken after FillOrbitValues sized x and p. Resizing either vector
  // afterwards would leave these pointers aimed at released storage.
  r->map.x = r->x.data();
  r->map.p = r->p.data();
  r->map.userModes = r->userModes.data();
  r->rec.staData = &r->map;
}

void FillDaeData(OrbitRecord *r, const OrbitProblem &problem) {
  r->counts[DIM_NPAR] = static_cast<int16_t>(problem.system.npar);
  r->dae.t = &r->t;
  r->dae.tVar = &r->tVar;
  r->dae.x = r->x.data();
  r->dae.p = r->p.data();
  r->dae.userModes = r->userModes.data();
  // For differential-algebraic systems only the mass-matrix procedure is set in the system
  // function table, and only this kind hooks sysFunc into the record.
  r->sysFunc.dae.MAS = problem.system.mas;
  r->rec.sysFunc = &r->sysFunc;
  r->rec.staData = &r->dae;
}

// The delays, the mesh and the history the initial function delivers.
void FillDelayData(OrbitRecord *r, const OrbitProblem &problem) {
  const OrbitSystem &sys = problem.system;
  r->counts[DIM_NDELAYS] = static_cast<int16_t>(sys.ndelays);
  r->counts[DIM_DELAY_NPAR] = static_cast<int16_t>(sys.npar);
  // The delays and history are copied into the record so that the pointers handed to the module
  // stay valid for the whole computation.
  r->delays = problem.delays;
  r->history = problem.history;
  r->delay.t = &r->t;
  r->delay.tVar = &r->tVar;
  // An empty delay list gives a null pointer rather than data() of an empty vector.
  r->delay.delays = r->delays.empty() ? nullptr : r->delays.data();
  r->delay.p = r->p.data();
  r->delay.nmesh = problem.nmesh;
  r->delay.Increment = problem.increment;
  r->delay.userModes = r->userModes.data();
  r->delay.splineOrder = problem.splineOrder;
  // Without history points the initial function is left unset.
  if (!r->history.empty()) {
    r->delay.InitPointProc.delayProc = DeliverHistory;
    r->delay.InitPointProc.isSet = 1;
  }
  // Run sets this as well; setting it here lets a record filled on its own still serve
  // DeliverHistory.
  currentRecord = r;
  r->rec.staData = &r->delay;
}

}  // namespace

// The common values and procedures are filled first. Then the kind-specific data fills the counts
// the common part leaves and points rec.staData at the matching member.
void FillOrbitRecord(OrbitRecord *r, OrbitKind kind, const OrbitProblem &problem,
                     const OrbitSettings &settings, ReportProc report) {
  FillOrbitValues(r, problem);
  FillOrbitProcedures(r, problem.system, settings, report);
  switch (kind) {
    case OrbitKind::Map: FillMapData(r, problem); break;
    case OrbitKind::Dae: FillDaeData(r, problem); break;
    case OrbitKind::Delay: FillDelayData(r, problem); break;
  }
}

// --- one computation -----------------------------------------------------------------

namespace {

// One orbit computation. It holds references to the caller's type, exports, problem and settings,
// which must outlive it, and it owns the record and the result.
struct OrbitRun {
  const OrbitType &type;
  const OrbitExports &ex;
  const OrbitProblem &problem;
  const OrbitSettings &set;
  const OrbitSink *sink;
  OrbitResult result;
  OrbitRecord record;
  // The state length. Every point is n + 1 values long, with the time at index 0.
  int n = 0;

  // Report receives no context, so the run it serves is found through this static.
  static OrbitRun *active;

  OrbitRun(const OrbitType &t, const OrbitExports &e, const OrbitProblem &p,
           const OrbitSettings &s, const OrbitSink *k)
      : type(t), ex(e), problem(p), set(s), sink(k) {}
  ~OrbitRun() {
    if (active == this) active = nullptr;
  }

  // The calls are logged for tests; with a sink none, so that nothing grows
  // with the number of points.
  void Log(const char *call) {
    if (!sink) result.calls.push_back(call);
  }

  // Whether the orbit may go on: it is still running and has points left.
  bool PointsLeft() const {
    // Finished also stands for "still running". A maxPoints below 1 counts as 1, so the start
    // point alone uses it up. Example: maxPoints 3 admits the start point and two more.
    return result.status == OrbitResult::Finished &&
           result.pointCount < static_cast<size_t>(std::max(set.maxPoints, 1));
  }

  // Answers 1 when no run is active. A report point is copied as n + 1 values.
  static int16_t Report(uint16_t code, double *point, const char *text) {
    OrbitRun *run = active;
    if (!run) return 1;
    run->Log("reportProc");
    host::Report report;
    report.code = code;
    if (point) report.point.assign(point, point + run->n + 1);
    report.text = text ? text : "";
    run->result.reports.push_back(report);
    return 0;
  }

  // A host vector of n + 1 holding `values`.
  double *NewPoint(const std::vector<double> &values) {
    // `values` must hold at most n + 1 entries; the caller frees the vector with VecFree.
    double *v = S().VecNew(n + 1);
    std::copy(values.begin(), values.end(), v);
    return v;
  }

  // ProcDefault receives a host copy rather than `point` itself. Keep decodes that copy, the
  // vector the module saw, while storing `point`'s values, and the copy is freed afterwards.
  void Accept(const double *point) {
    std::vector<double> values(point, point + n + 1);
    double *copy = NewPoint(values);
    Log("ProcDefault");
    ex.procDefault(0, copy);
    Keep(copy, point);
    S().VecFree(copy);
  }

  // An accepted point (the start point too), decoded from the host vector
  // the module saw, kept or handed over.
  void Keep(double *seen, const double *point) {
    std::vector<double> decoded;
    const bool decodedOk = Decode(seen, &decoded);
    result.lastPoint.assign(point, point + n + 1);
    // The index handed to the sink is the count before the increment, so the start point is 0. The
    // count covers points a sink drops too.
    const size_t index = result.pointCount++;
    if (!sink) {
      result.points.push_back(result.lastPoint);
      // A point whose decoding failed is still kept but adds no decoded entry, so `points` and
      // `decoded` can differ in length.
      if (decodedOk) result.decoded.push_back(std::move(decoded));
    } else if (sink->point && !sink->point(index, point, decoded)) {
      result.status = OrbitResult::Stopped;
    }
  }

  // False when the module's Decoder refuses the point.
  bool Decode(double *point, std::vector<double> *out) {
    // The zero initialisation makes entries the Decoder leaves unset null, so they are skipped.
    DecodedPoint dp{};
    std::vector<double> &values = *out;
    // Any nonzero answer rejects the point, and `out` is left empty.
    if (ex.decoder(point, &dp, 0) != 0) return false;
    if (dp.entry[DECODED_TIME]) values.push_back(*dp.entry[DECODED_TIME]);
    if (dp.entry[DECODED_STATE])
      values.insert(values.end(), dp.entry[DECODED_STATE], dp.entry[DECODED_STATE] + n);
    const OrbitSystem &sys = problem.system;
    if (type.kind == OrbitKind::Delay) {
      // ndelays + 1 delays are copied, following the host's convention of a final delay 0. The
      // decoded order is time, state, delays, then parameters.
      if (dp.entry[DECODED_DELAYS])
        values.insert(values.end(), dp.entry[DECODED_DELAYS],
                      dp.entry[DECODED_DELAYS] + sys.ndelays + 1);
      if (dp.entry[DECODED_DELAY_PARAMS])
        values.insert(values.end(), dp.entry[DECODED_DELAY_PARAMS],
                      dp.entry[DECODED_DELAY_PARAMS] + sys.npar);
    } else if (dp.entry[DECODED_PARAMS]) {
      values.insert(values.end(), dp.entry[DECODED_PARAMS], dp.entry[DECODED_PARAMS] + sys.npar);
    }
    return true;
  }

  // Checks the time and all n state entries.
  bool Finite(const double *point) const {
    for (int i = 0; i <= n; ++i)
      if (!std::isfinite(point[i])) return false;
    return true;
  }

  void StopNotFinite(double t) {
    result.status = OrbitResult::NotFinite;
    char text[120];
    // %.17g prints t with enough digits to reproduce the double exactly.
    std::snprintf(text, sizeof text, "The orbit is not finite after t = %.17g", t);
    result.messages.push_back(text);
  }

  int Rhs(double *point, double *out) {
    // Every right-hand-side call goes through here so that it is counted.
    ++result.rhsEvaluations;
    return ex.defRhs(point, out);
  }

  // --- maps ---
  void IterateMap(double *point) {
    // A single work vector is reused for every iterate.
    double *out = S().VecNew(n + 1);
    while (PointsLeft()) {
      std::copy(point, point + n + 1, out);  // the time slot holds the point's time
      Rhs(point, out);
      // The module's time output is overwritten, so the time advances by exactly 1 per step.
      // Example: from t = 0 the third iterate has t = 3.
      out[0] = point[0] + 1.0;
      // `point` still holds the last finite iterate, so that iterate's time is reported.
      if (!Finite(out)) {
        StopNotFinite(point[0]);
        break;
      }
      // Maps have no end time, so only maxPoints or the sink bounds the orbit.
      std::copy(out, out + n + 1, point);
      Accept(point);
    }
    S().VecFree(out);
  }

  // --- delay equations ---
  void IntegrateDelay(double *point) {
    const OrbitSystem &sys = problem.system;
    double tauMax = 0;
    // tauMax is the largest of the first ndelays + 1 given delays, or 0 when none is positive.
    for (int c = 0; c <= sys.ndelays && c < static_cast<int>(problem.delays.size()); ++c)
      tauMax = std::max(tauMax, problem.delays[static_cast<size_t>(c)]);
    // Example: tauMax 1 with nmesh 11 gives h = 0.1. Without a positive delay the settings' step
    // is used. nmesh 1 gives an infinite step and nmesh 0 a negative one; the check below catches
    // both.
    const double h = tauMax > 0 ? tauMax / (problem.nmesh - 1) : set.step;
    if (!(h > 0) || !std::isfinite(h)) {
      result.status = OrbitResult::StepTooSmall;
      result.messages.push_back("The step of the delay orbit is not positive");
      return;
    }
    const double t0 = point[0];
    // The tolerances make a quotient that rounding leaves just below a whole number still count as
    // that number. Example: 9.9999999999999 becomes 10 steps. An end time before t0 gives no
    // steps.
    double steps = std::floor((set.tEnd - t0) / h * (1 + 1e-12) + 1e-9);
    // The start point uses one of the maxPoints. When the cap cuts the steps, `limited` later
    // yields PointLimit, unless something else stopped the run first.
    const bool limited = steps > static_cast<double>(set.maxPoints - 1);
    steps = std::min(steps, static_cast<double>(set.maxPoints - 1));
    double *stage = S().VecNew(n + 1);
    std::vector<double *> k(4);
    for (double *&v : k) v = S().VecNew(n + 1);
    // These are the classical Runge-Kutta nodes. Stage s advances the state by c[s] h times the
    // previous stage's slope; the first stage uses the point itself.
    const double c[4] = {0, 0.5, 0.5, 1};
    for (long m = 1; m <= static_cast<long>(steps) && result.status == OrbitResult::Finished; ++m) {
      for (int s = 0; s < 4; ++s) {
        stage[0] = point[0] + c[s] * h;
        for (int i = 1; i <= n; ++i) stage[i] = point[i] + (s ? c[s] * h * k[s - 1][i] : 0.0);
        Rhs(stage, k[s]);
      }
      const double lastTime = point[0];
      for (int i = 1; i <= n; ++i)
        point[i] += h / 6 * (k[0][i] + 2 * k[1][i] + 2 * k[2][i] + k[3][i]);
      // The time is recomputed from t0 instead of being accumulated, so rounding does not add up
      // over many steps.
      point[0] = t0 + m * h;
      // `point` already holds the non-finite values at this point. lastTime is the time before
      // this step.
      if (!Finite(point)) {
        StopNotFinite(lastTime);  // the time of the last finite point, as for maps
        break;
      }
      Accept(point);
    }
    if (limited && result.status == OrbitResult::Finished) StopAtPointLimit(point[0]);
    for (double *&v : k) v = S().VecFree(v);
    S().VecFree(stage);
  }

  void StopAtPointLimit(double t) {
    result.status = OrbitResult::PointLimit;
    char text[200];
    std::snprintf(text, sizeof text,
                  "The orbit used up its %d points ('points' line) at t = %.17g, before its "
                  "end time tend = %.17g",
                  set.maxPoints, t, set.tEnd);
    result.messages.push_back(text);
  }

  // Differential-algebraic systems: DaeIntegration below.
  void IntegrateDae(double *point);

  // The order is: fill, adjust, Starter(record), keep the start point, the kind's loop, then
  // Starter(nullptr). The finishing call is made even when the start failed.
  void Run(const std::function<void(OrbitRecord &)> &adjust) {
    active = this;
    const OrbitSystem &sys = problem.system;
    n = sys.nphase;
    FillOrbitRecord(&record, type.kind, problem, set, Report);
    if (adjust) adjust(record);
    // n is reread from the dims, so an adjust that changed the phase count sets the point length
    // from here on.
    n = *record.rec.dims->count[DIM_NPHASE];
    // DeliverHistory is pointed at this run's record until the end of Run, whatever the kind.
    currentRecord = &record;
    // Only the error messages added during the Starter call are copied into the result.
    const size_t errorsBefore = ErrorMessages().size();
    Log("Starter");
    const int started = ex.starter(&record.rec);
    const auto &errors = ErrorMessages();
    result.messages.assign(errors.begin() + static_cast<long>(errorsBefore), errors.end());
    // The start fails on a nonzero answer or when the module left no initial point in cont.
    if (started != 0 || !record.cont.initPoint) {
      result.status = OrbitResult::StartFailed;
    } else {
      double *point = S().VecNew(n + 1);
      std::copy(record.cont.initPoint, record.cont.initPoint + n + 1, point);
      // The start point is kept as point 0 without a ProcDefault call.
      Keep(point, point);
      switch (type.kind) {
        case OrbitKind::Map: IterateMap(point); break;
        case OrbitKind::Dae: IntegrateDae(point); break;
        case OrbitKind::Delay: IntegrateDelay(point); break;
      }
      S().VecFree(point);
    }
    Log("Starter(null)");
    ex.starter(nullptr);
    currentRecord = nullptr;
  }
};

// Set by Run and cleared by the destructor of the run that set it.
OrbitRun *OrbitRun::active = nullptr;

// --- differential-algebraic systems --------------------------------------------------

// The orbit of M y' = f(y, t), M the module's mass matrix: implicit Euler
// start steps, each checked against two half steps, then variable-step BDF2
// to the end time.  The accepted points go to the module through `point`.
struct DaeIntegration {
  OrbitRun &run;
  const OrbitSettings &set;
  int n;
  double *point;
  // M is the mass matrix, A the Newton matrix and J the Jacobian, all n by n. pt and f are n + 1
  // long with the time at 0; r holds the Newton residual and then the update.
  double **M = nullptr, **A = nullptr, **J = nullptr;
  double *pt = nullptr, *f = nullptr, *r = nullptr;
  // The last accepted times and states: at most three, what the next step
  // needs.
  std::vector<double> ts;
  std::vector<std::vector<double>> ys;

  // All work storage is allocated once per integration and freed in the destructor. Copying is
  // deleted so that it is freed exactly once.
  DaeIntegration(OrbitRun &o, double *p) : run(o), set(o.set), n(o.n), point(p) {
    M = S().MatNew(n, n);
    A = S().MatNew(n, n);
    J = S().MatNew(n, n);
    pt = S().VecNew(n + 1);
    f = S().VecNew(n + 1);
    r = S().VecNew(n);
  }
  ~DaeIntegration() {
    M = S().MatFree(M);
    A = S().MatFree(A);
    J = S().MatFree(J);
    pt = S().VecFree(pt);
    f = S().VecFree(f);
    r = S().VecFree(r);
  }
  DaeIntegration(const DaeIntegration &) = delete;
  DaeIntegration &operator=(const DaeIntegration &) = delete;

  // A weighted RMS norm; a value of 1 or less is within tolerance. Example: n = 1, atol 1e-6, rtol
  // 1e-3, y = 1 and e = 5e-4 give w = 1.001e-3 and a norm of about 0.4995.
  double WeightedNorm(const std::vector<double> &e, const std::vector<double> &y0,
                      const std::vector<double> &y1) const {
    double sum = 0;
    for (int i = 0; i < n; ++i) {
      double w = set.atol + set.rtol * std::max(std::fabs(y0[i]), std::fabs(y1[i]));
      sum += (e[i] / w) * (e[i] / w);
    }
    return std::sqrt(sum / n);
  }

  // Solves M (y - psi) = gamma f(y, t) for y by Newton's method from the
  // value y holds.  False when a Jacobian fails, the Newton matrix is
  // singular, or the iteration does not converge.
  bool Solve(double t, double gamma, const std::vector<double> &psi, std::vector<double> &y) {
    // Full Newton: f and J are re-evaluated at every iterate. The residual is gamma f - M(y -
    // psi), and the update solves (M - gamma J) delta = r. A maxNewton of 0 or less always fails.
    for (int it = 0; it < set.maxNewton; ++it) {
      pt[0] = t;
      std::copy(y.begin(), y.end(), pt + 1);
      run.Rhs(pt, f);
      if (run.ex.defJac(pt, J) != 0) return false;
      for (int i = 0; i < n; ++i) {
        double mr = 0;
        for (int j = 0; j < n; ++j) {
          mr += M[i][j] * (y[j] - psi[j]);
          A[i][j] = M[i][j] - gamma * J[i][j];
        }
        r[i] = gamma * f[i + 1] - mr;
      }
      // A nonzero answer means A is singular.
      if (S().LUDecomp(A) != 0) return false;
      S().LUSolve(A, r);
      std::vector<double> delta(r, r + n);
      for (int i = 0; i < n; ++i) y[i] += delta[i];
      bool finite = std::all_of(y.begin(), y.end(), [](double v) { return std::isfinite(v); });
      if (!finite) return false;
      // Converged when the update's weighted norm, with weights from y, is at most 1e-3.
      if (WeightedNorm(delta, y, y) <= 1e-3) return true;
    }
    return false;
  }

  void StopStepTooSmall(double t) {
    run.result.status = OrbitResult::StepTooSmall;
    char text[120];
    std::snprintf(text, sizeof text, "The step size fell below its minimum at t = %.17g", t);
    run.result.messages.push_back(text);
  }

  // Accepts state y at time t: into the history and to the module.
  void Accept(double t, const std::vector<double> &y) {
    ts.push_back(t);
    ys.push_back(y);
    point[0] = t;
    std::copy(y.begin(), y.end(), point + 1);
    run.Accept(point);
    // At most three time-state pairs are kept, so BDF2 always sees the three latest accepted
    // points.
    if (ts.size() > 3) {
      ts.erase(ts.begin());
      ys.erase(ys.begin());
    }
  }

  // One try of the start: two implicit Euler half steps of h, checked
  // against one whole step.  True when accepted; h is the next step to try.
  bool TryStartStep(double &h) {
    const double t0 = ts.back();
    const std::vector<double> &y0 = ys.back();
    std::vector<double> whole = y0, half = y0, twice;
    // Step doubling: a whole step h and a half step, both starting Newton from y0; the second half
    // step starts from the first.
    bool ok = Solve(t0 + h, h, y0, whole) && Solve(t0 + h / 2, h / 2, y0, half);
    if (ok) {
      twice = half;
      ok = Solve(t0 + h, h / 2, half, twice);
    }
    // An error of 2 marks a failed solve, so the step is rejected.
    double err = 2;
    if (ok) {
      std::vector<double> e(n);
      for (int i = 0; i < n; ++i) e[i] = twice[i] - whole[i];
      err = WeightedNorm(e, y0, twice);
    }
    if (ok && err <= 1) {
      // After both half points are accepted, ts holds three entries and BDF2 can begin. If points
      // ran out, the second is skipped and FollowBdf2 does not run.
      Accept(t0 + h / 2, half);
      if (run.PointsLeft()) Accept(t0 + h, twice);
      // A first-order method, hence the square root. Example: err 0.25 gives a factor of 0.9 / 0.5
      // = 1.8, within the clamp of 0.2 to 2.
      h *= std::clamp(0.9 / std::sqrt(std::max(err, 1e-10)), 0.2, 2.0);
      return true;
    }
    ++run.result.rejectedSteps;
    // A rejection shrinks h by a factor between 0.2 and 0.5 (err 4 gives 0.45), or by 0.25 when
    // Newton failed.
    h *= ok ? std::clamp(0.9 / std::sqrt(err), 0.2, 0.5) : 0.25;
    return false;
  }

  // The start steps until one is accepted.  False when the step fell below
  // its minimum (the orbit stops there).
  bool Start(double &h) {
    while (run.PointsLeft() && ts.back() < set.tEnd) {
      h = std::min(h, set.tEnd - ts.back());
      // The test comes after the cut to tEnd, so a remaining distance below minStep also stops
      // with StepTooSmall.
      if (h < set.minStep) {
        StopStepTooSmall(ts.back());
        return false;
      }
      if (TryStartStep(h)) break;
    }
    return true;
  }

  // The BDF2 history term psi and the predictor pred at tn: the quadratic
  // through the three accepted points.
  void PredictBdf2(double tn, double a1, double a2, std::vector<double> &psi,
                   std::vector<double> &pred) const {
    // psi is the BDF2 history term. pred evaluates the Lagrange quadratic through the three
    // accepted points at tn.
    const double t2 = ts[2];
    for (int i = 0; i < n; ++i) {
      psi[i] = a1 * ys[2][i] - a2 * ys[1][i];
      const double l0 = (tn - ts[1]) * (tn - t2) / ((ts[0] - ts[1]) * (ts[0] - t2));
      const double l1 = (tn - ts[0]) * (tn - t2) / ((ts[1] - ts[0]) * (ts[1] - t2));
      const double l2 = (tn - ts[0]) * (tn - ts[1]) / ((t2 - ts[0]) * (t2 - ts[1]));
      pred[i] = l0 * ys[0][i] + l1 * ys[1][i] + l2 * ys[2][i];
    }
  }

  // One try of a variable-step BDF2 step of h; h is the next step to try.
  void TryBdf2Step(double &h) {
    // h1 is the last accepted step, h0 the one before, and w the step ratio. Example: w = 1 gives
    // a1 = 4/3, a2 = 1/3 and beta = 2/3, the constant-step BDF2 coefficients.
    const double t2 = ts[2], h1 = ts[2] - ts[1], h0 = ts[1] - ts[0];
    const double w = h / h1;
    const double a1 = (1 + w) * (1 + w) / (1 + 2 * w), a2 = w * w / (1 + 2 * w);
    const double beta = (1 + w) / (1 + 2 * w);
    const double tn = t2 + h;
    std::vector<double> psi(n), pred(n);
    PredictBdf2(tn, a1, a2, psi, pred);
    std::vector<double> y = pred;
    // Newton starts from the predictor and solves M(y - psi) = beta h f(y, tn).
    const bool ok = Solve(tn, beta * h, psi, y);
    double err = 2;
    if (ok) {
      const double H3 = h + h1 + h0;
      // K turns the corrector-minus-predictor difference into an error estimate. Example: equal
      // steps h give beta h = 2h/3, H3 = 3h and K = 2/11.
      const double K = beta * h / (beta * h + H3);
      std::vector<double> e(n);
      for (int i = 0; i < n; ++i) e[i] = K * (y[i] - pred[i]);
      err = WeightedNorm(e, ys[2], y);
    }
    if (ok && err <= 1) {
      Accept(tn, y);
      // A second-order method, hence the cube root.
      h *= std::clamp(0.9 / std::cbrt(std::max(err, 1e-10)), 0.2, 2.0);
    } else {
      ++run.result.rejectedSteps;
      h *= ok ? std::clamp(0.9 / std::cbrt(err), 0.2, 0.5) : 0.25;
    }
  }

  // Variable-step BDF2 to the end time.  False when the step fell below its
  // minimum (the orbit stops there).
  bool FollowBdf2(double &h) {
    const double tEnd = set.tEnd;
    // BDF2 needs three accepted points, so it runs only after the start has accepted both half
    // steps.
    while (run.PointsLeft() && ts.size() == 3 && ts.back() < tEnd) {
      h = std::min({h, set.maxStep, tEnd - ts.back()});
      // A step that would end within 1e-3 h of tEnd is stretched to land on it exactly. Example:
      // tEnd - t = 1.0005 with h = 1 makes h = 1.0005.
      if (tEnd - (ts.back() + h) < 1e-3 * h) h = tEnd - ts.back();
      if (h < set.minStep) {
        StopStepTooSmall(ts.back());
        return false;
      }
      TryBdf2Step(h);
    }
    return true;
  }

  void Integrate() {
    // The mass matrix is evaluated once and used unchanged for every step.
    if (run.ex.defMas(M) != 0) {
      run.result.status = OrbitResult::ExportFailed;
      run.result.messages.push_back("The mass matrix could not be evaluated");
      return;
    }
    ts.assign(1, point[0]);
    ys.assign(1, std::vector<double>(point + 1, point + 1 + n));
    // The first start step is the settings' step, capped at maxStep.
    double h = std::min(set.step, set.maxStep);
    if (!Start(h) || !FollowBdf2(h)) return;
    // Ending short of tEnd with Finished happens only when the points ran out.
    if (run.result.status == OrbitResult::Finished && ts.back() < set.tEnd)
      run.StopAtPointLimit(ts.back());
  }
};

// The integration's work storage lives only for this call.
void OrbitRun::IntegrateDae(double *point) {
  DaeIntegration dae(*this, point);
  dae.Integrate();
}

}  // namespace

OrbitResult RunOrbit(const OrbitType &type, const OrbitExports &exports,
                     const OrbitProblem &problem, const OrbitSettings &settings,
                     const std::function<void(OrbitRecord &)> &adjust, const OrbitSink *sink) {
  // The run lives on the stack; its result is moved out.
  OrbitRun run(type, exports, problem, settings, sink);
  run.Run(adjust);
  return std::move(run.result);
}

}  // namespace host
