// The continuation generator of the host stand-in.
#include "run/generator.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "run/maprecord.h"
#include "run/oderecord.h"
#include "services/core.h"

namespace host {

// --- curve types ------------------------------------------------------------

const std::vector<CurveType> &KnownCurveTypes() {
  static const std::vector<CurveType> types = {
      // The test fixture: curves of equilibria in one free parameter.
      {"equilibrium (fixture)",
       "fxc_Starter",
       "fxc_Decoder",
       "fxc_DefEquil",
       "fxc_JacDefEquil",
       "fxc_ProcDefault",
       "fxc_Adapter",
       {{"fxc_TestFold", "fxc_ProcFold"},
        {"fxc_TestLevel", "fxc_ProcLevel"},
        {"fxc_TestPole", "fxc_ProcPole"}},
       1,
       [](int nphase, int nappend) { return nphase + 1 + nappend; }},
      // flowfold: fold curves of equilibria in two free parameters.
      {"fold of equilibria",
       "lp1_Starter",
       "lp1_Decoder",
       "lp1_DefFold",
       "lp1_JacDefFold",
       "lp1_ProcDefault",
       "lp1_Adapter",
       {{"lp1_TestCusp", "lp1_ProcCusp"},
        {"lp1_TestBogdanovTakens", "lp1_ProcBogdanovTakens"},
        {"lp1_TestHopf", "lp1_ProcZeroHopf"}},
       2,
       [](int nphase, int nappend) { return nphase + 2 + nappend; }},
      // hopfdegen: generalized Hopf curves of equilibria in three free
      // parameters; its only test is a constant.
      {"generalized Hopf",
       "gh1_Starter",
       "gh1_Decoder",
       "gh1_DefGeneralizedHopf",
       "gh1_JacDefGeneralizedHopf",
       "gh1_ProcDefault",
       "gh1_Adapter",
       {{"gh1_TestDummy", "gh1_ProcDummy"}},
       3,
       [](int nphase, int nappend) { return 8 * nphase + 6 + nappend; }},
      // mapflip: flip curves of fixed points of f^k in two free parameters.
      {"flip of map fixed points",
       "mpd1_Starter",
       "mpd1_Decoder",
       "mpd1_DefFlip",
       "mpd1_JacDefFlip",
       "mpd1_ProcDefault",
       "mpd1_Adapter",
       {{"mpd1_TestDegen", "mpd1_ProcDegen"},
        {"mpd1_TestRes12", "mpd1_ProcRes12"},
        {"mpd1_TestFlipNS", "mpd1_ProcFlipNS"},
        {"mpd1_TestFlipFold", "mpd1_ProcFlipFold"}},
       2,
       [](int nphase, int nappend) { return nphase + 2 + nappend; },
       true,
       2},
      // mapfold: fold curves of fixed points of f^k, the fold eigenvector
      // carried in the point.
      {"fold of map fixed points",
       "mlp_Starter",
       "mlp_Decoder",
       "mlp_DefFold",
       "mlp_JacDefFold",
       "mlp_ProcDefault",
       "mlp_Adapter",
       {{"mlp_TestCusp", "mlp_ProcCusp"},
        {"mlp_TestRes11", "mlp_ProcRes11"},
        {"mlp_TestFoldNS", "mlp_ProcFoldNS"},
        {"mlp_TestFoldFlip", "mlp_ProcFoldFlip"}},
       2,
       [](int nphase, int nappend) { return 2 * nphase + 2 + nappend; },
       true,
       2},
  };
  return types;
}

std::string TestLabel(const CurveType &type, int test) {
  if (test < 0 || static_cast<size_t>(test) >= type.tests.size()) return "?";
  std::string name = type.tests[static_cast<size_t>(test)].test;
  size_t at = name.find("Test");
  return at == std::string::npos ? name : name.substr(at + 4);
}

// --- one computation ------------------------------------------------------------

namespace {
const StaFuncTable &S() { return *StaTable(); }
// The user-function flag of a function appended to the defining system.
constexpr uint8_t kAppendedUserFunction = 3;
}  // namespace

struct Generator::Run_ {
  Generator &gen;
  const Problem &problem;
  const GeneratorSettings &set;
  const RunSink *sink;
  RunResult result;
  int N = 0;
  int n = 0;

  // Record and the system data it points to: one kind of system data for
  // curves of equilibria, another for curves of maps.
  OdeRecord record;
  MapRecord mapRecord;
  StagenData &rec;
  CurveContData &cont;
  std::vector<uint8_t> &testFlags;
  std::vector<double> genRestartData;
  std::vector<uint8_t> userFlags;
  int16_t nextHandle = 0;

  // Host vectors and matrices of N.
  double *z = nullptr, *zPrev = nullptr, *zp = nullptr, *t = nullptr, *tPrev = nullptr;
  double *r = nullptr, *b = nullptr, *trial = nullptr;
  double **J = nullptr, **A = nullptr;

  static Run_ *active_;

  Run_(Generator &g, const Problem &pr, const GeneratorSettings &s, const RunSink *k)
      : gen(g),
        problem(pr),
        set(s),
        sink(k),
        rec(g.type_.mapSystem ? mapRecord.rec : record.rec),
        cont(g.type_.mapSystem ? mapRecord.cont : record.cont),
        testFlags(g.type_.mapSystem ? mapRecord.testFlags : record.testFlags) {}

  ~Run_() {
    for (double **v : {&z, &zPrev, &zp, &t, &tPrev, &r, &b, &trial}) *v = S().VecFree(*v);
    J = S().MatFree(J);
    A = S().MatFree(A);
    if (active_ == this) active_ = nullptr;
  }

  // The calls are logged for tests; a run with a sink logs none, so that
  // nothing grows with the number of points.
  void Log(const std::string &name) {
    if (!sink) result.calls.push_back(name);
  }
  void Message(const std::string &text) { result.messages.push_back(text); }

  // --- the record's host procedures ---
  static int16_t ReportTrampoline(uint16_t code, double *point, const char *text) {
    Run_ *run = active_;
    if (!run) return 1;
    run->Log("reportProc");
    Report report;
    report.code = code;
    if (point) report.point.assign(point, point + run->N);
    report.text = text ? text : "";
    if (run->rec.spData && run->rec.spDataSize > 0)
      report.spData.assign(run->rec.spData, run->rec.spData + run->rec.spDataSize / sizeof(double));
    run->result.reports.push_back(report);
    return 0;
  }
  static int16_t BeginArray(void *, int32_t byteOffset) {
    if (!active_) return -1;
    active_->Log("beginArrayProc(" + std::to_string(byteOffset) + ")");
    return ++active_->nextHandle;
  }
  static void EndArray(int16_t handle) {
    if (active_) active_->Log("endArrayProc(" + std::to_string(handle) + ")");
  }
  // User function index at a whole point: the state, then the free
  // parameters the module selected, the others from the problem.
  static int UserFunction(double *point, int16_t index, double *value) {
    Run_ *run = active_;
    if (!run || !point || !value || index < 0 ||
        static_cast<size_t>(index) >= run->problem.userFunctions.size())
      return 1;
    const PolySystem &sys = *run->problem.system;
    std::vector<double> vars(point, point + run->n);
    // The system data of the record the module was started with.
    bool map = run->gen.type_.mapSystem;
    std::vector<double> p = map ? run->mapRecord.p : run->record.p;
    const ActiveSpec &spec = map ? run->mapRecord.active : run->record.active;
    for (int32_t k = 0; k < spec.selected && k < static_cast<int32_t>(spec.indices.size()); ++k)
      p[spec.indices[k]] = point[run->n + k];
    vars.insert(vars.end(), p.begin(), p.begin() + sys.npar());
    *value = run->problem.userFunctions[index].Eval(vars.data());
    return std::isfinite(*value) ? 0 : 1;
  }

  // The user functions' flags and how many are appended.
  static std::vector<uint8_t> UserFlags(const Problem &problem) {
    std::vector<uint8_t> flags(problem.userFunctions.size(), kAppendedUserFunction);
    for (size_t i = 0; i < flags.size() && i < problem.userFlags.size(); ++i)
      flags[i] = problem.userFlags[i];
    return flags;
  }
  static int Appended(const Problem &problem) {
    int count = 0;
    for (uint8_t flag : UserFlags(problem)) count += flag == kAppendedUserFunction;
    return count;
  }

  // The values the record is filled from: the problem's and the settings'.
  OdeRecordValues RecordValues() const {
    OdeRecordValues values;
    values.x = problem.x;
    values.p = problem.p;
    values.x.resize(n, 0.0);
    values.p.resize(problem.system->npar(), 0.0);
    values.freeParams = problem.freeParams;
    size_t ntests = std::max<size_t>(gen.type_.tests.size(), 3);
    values.testFlags.assign(ntests, 1);
    for (size_t i = 0; i < problem.testFlags.size() && i < ntests; ++i)
      values.testFlags[i] = problem.testFlags[i];
    values.rankTol = set.rankTol;
    values.increment = set.increment;
    values.computeEig = set.computeEig;
    values.forward = set.forward;
    values.lastPointCode = set.lastPointCode;
    values.finishMode = set.finishMode;
    values.report = ReportTrampoline;
    values.beginArray = BeginArray;
    values.endArray = EndArray;
    return values;
  }

  // The record of the curve type's kind of system, from the compiled
  // procedures when the problem has them, else from the polynomials.
  void FillSystemRecord(OdeRecordValues values) {
    if (gen.type_.mapSystem && problem.procedures)
      FillMapRecord(&mapRecord, *problem.system, *problem.procedures, std::move(values),
                    problem.iterate);
    else if (gen.type_.mapSystem)
      FillMapRecord(&mapRecord, *problem.system, problem.derivatives, std::move(values),
                    problem.iterate);
    else if (problem.procedures)
      FillOdeRecord(&record, *problem.system, *problem.procedures, std::move(values));
    else
      FillOdeRecord(&record, *problem.system, problem.derivatives, std::move(values));
  }

  void AttachUserFunctions() {
    rec.userFuncProc = UserFunction;
    userFlags = UserFlags(problem);
    rec.nUserFunc = static_cast<int16_t>(userFlags.size());
    uint8_t *flags = userFlags.empty() ? nullptr : userFlags.data();
    if (gen.type_.mapSystem)
      mapRecord.sta.userFlags = flags;
    else
      record.sta.userFlags = flags;
  }

  // A continued computation: the host's own restart data (the last point,
  // its tangent and step) and the module's, which goes back to it to free.
  void AttachRestart(const RunResult &previous) {
    genRestartData = previous.lastPoint;
    genRestartData.insert(genRestartData.end(), previous.lastTangent.begin(),
                          previous.lastTangent.end());
    genRestartData.push_back(previous.lastStep);
    rec.genRestart = genRestartData.data();
    rec.genRestartSize = static_cast<int32_t>(genRestartData.size() * sizeof(double));
    rec.staRestart = gen.staRestart_;
    rec.staRestartSize = gen.staRestartSize_;
    gen.staRestart_ = nullptr;
    gen.staRestartSize_ = 0;
  }

  void BuildRecord(const RunResult *previous) {
    n = problem.system->nphase();
    FillSystemRecord(RecordValues());
    rec.contFunc = ContTable();
    AttachUserFunctions();
    if (problem.startFromSp) {
      rec.startFromSp = 1;
      rec.startSpData = const_cast<double *>(problem.startSpData.data());
    }
    if (previous) AttachRestart(*previous);
    if (problem.adjustRecord) problem.adjustRecord(&rec);
  }

  void Allocate() {
    for (double **v : {&z, &zPrev, &zp, &t, &tPrev, &r, &b, &trial}) *v = S().VecNew(N);
    J = S().MatNew(N - 1, N);
    A = S().MatNew(N, N);
  }

  // --- module calls, each logged ---
  int Def(double *point) {
    Log(gen.type_.def);
    return gen.ex_.def(point, r);
  }
  int JacDef(double *point) {
    Log(gen.type_.jacDef);
    return gen.ex_.jacDef(point, J);
  }

  static double MaxAbs(const double *v, int len) {
    double m = 0;
    for (int i = 0; i < len; ++i) m = std::max(m, std::fabs(v[i]));
    return std::isfinite(m) ? m : std::numeric_limits<double>::infinity();
  }

  // Newton on [Def(z); tan.(z - pred)] = 0 from pred into out.  On success
  // the module's last evaluation of the defining system is at out.  Returns
  // the number of iterations, or -1.
  //
  // Converged: the residual is within newtonTol; or the iteration has
  // stagnated below sqrt(newtonTol), an iteration no longer halving the
  // residual, and then the iterate with the smallest residual is taken.  The
  // second form is for defining systems whose higher-order rows are
  // differenced: their rounding noise (about eps/h^2 and eps/h^3 for second
  // and third differences, 1e-8 to 1e-7 with an increment of 1e-6) lies
  // above newtonTol, no iteration removes it, and a residual test alone
  // would halve the step until the run stops.  Newton with a sound Jacobian
  // more than halves the residual at every iteration above that noise.
  int Correct(const double *pred, const double *tan, double *out) {
    std::memmove(out, pred, sizeof(double) * N);
    const double noiseFloor = std::sqrt(set.newtonTol);
    double previous = std::numeric_limits<double>::infinity();
    double bestResidual = previous;
    std::vector<double> best(N);
    for (int it = 0; it <= set.maxNewton; ++it) {
      if (Def(out) != 0) return -1;
      long double g = 0;
      for (int i = 0; i < N; ++i) g += static_cast<long double>(tan[i]) * (out[i] - pred[i]);
      double res = std::max(MaxAbs(r, N - 1), std::fabs(static_cast<double>(g)));
      if (!std::isfinite(res)) return -1;
      if (res <= set.newtonTol) return it;
      if (res <= noiseFloor && res > 0.5 * previous) {
        if (bestResidual < res) {
          std::memmove(out, best.data(), sizeof(double) * N);
          if (Def(out) != 0) return -1;
        }
        return it;
      }
      if (res < bestResidual) {
        bestResidual = res;
        std::memmove(best.data(), out, sizeof(double) * N);
      }
      previous = res;
      if (it == set.maxNewton) break;
      if (JacDef(out) != 0) return -1;
      S().MatAppendRow(J, tan, A);
      if (S().LUDecomp(A) != 0) return -1;
      for (int i = 0; i < N - 1; ++i) b[i] = -r[i];
      b[N - 1] = -static_cast<double>(g);
      S().LUSolve(A, b);
      for (int i = 0; i < N; ++i) out[i] += b[i];
      if (!std::isfinite(MaxAbs(out, N))) return -1;
    }
    return -1;
  }

  // New unit tangent at the point whose Jacobian is in J, oriented with old.
  bool Tangent(const double *old, double *out) {
    S().MatAppendRow(J, old, A);
    if (S().LUDecomp(A) != 0) return false;
    for (int i = 0; i < N; ++i) out[i] = 0;
    out[N - 1] = 1;
    S().LUSolve(A, out);
    S().VecNormalize(out);
    if (S().VecDot(out, old) < 0) S().VecScale(out, -1.0, out);
    return std::isfinite(MaxAbs(out, N));
  }

  bool Failed(const std::string &exportName) {
    Message("The curve module's export " + exportName + " reported a failure");
    result.status = RunResult::ExportFailed;
    return false;
  }

  // The calling order at an accepted point; tangent t_old in tPrev on entry.
  bool AcceptPoint(double *point, const double *tOld, double *tNew,
                   std::vector<double> *testValues) {
    if (Def(point) != 0) return Failed(gen.type_.def);
    Log(gen.type_.procDefault);
    if (gen.ex_.procDefault(0, point) != 0) return Failed(gen.type_.procDefault);
    Log(gen.type_.adapter);
    if (gen.ex_.adapter() != 0) return Failed(gen.type_.adapter);
    if (Def(point) != 0) return Failed(gen.type_.def);
    if (JacDef(point) != 0) return Failed(gen.type_.jacDef);
    if (!Tangent(tOld, tNew)) {
      Message("No tangent at the point: the Jacobian of the defining system is singular");
      result.status = RunResult::ExportFailed;
      return false;
    }
    testValues->assign(gen.ex_.tests.size(), std::numeric_limits<double>::quiet_NaN());
    for (size_t i = 0; i < gen.ex_.tests.size(); ++i) {
      if (!testFlags[i]) continue;
      double value = 0;
      Log(gen.type_.tests[i].test);
      if (gen.ex_.tests[i](point, nullptr, &value) == 0 && std::isfinite(value))
        (*testValues)[i] = value;
    }
    return true;
  }

  void Record(const double *point, const double *tan, const std::vector<double> &values) {
    result.lastPoint.assign(point, point + N);
    result.lastTangent.assign(tan, tan + N);
    const size_t index = result.pointCount++;
    if (!sink) {
      result.points.emplace_back(point, point + N);
      result.tangents.emplace_back(tan, tan + N);
      result.tests.push_back(values);
    }
    DecodedPoint dp{};
    Log(gen.type_.decoder);
    std::vector<double> row;
    if (gen.ex_.decoder(const_cast<double *>(point), &dp, 0) == 0) {
      if (dp.entry[DECODED_STATE]) row.assign(dp.entry[DECODED_STATE], dp.entry[DECODED_STATE] + n);
      if (dp.entry[DECODED_PARAMS])
        row.insert(row.end(), dp.entry[DECODED_PARAMS],
                   dp.entry[DECODED_PARAMS] + problem.system->npar());
    }
    if (!sink) {
      result.decoded.push_back(std::move(row));
    } else if (sink->point && !sink->point(index, point, row)) {
      result.status = RunResult::Stopped;
    }
  }

  // Test value at arclength s from from along tan, corrected onto the curve.
  bool TestAt(int test, const double *from, const double *tan, double s, double *value) {
    S().VecAddScaled(from, tan, s, zp);
    if (Correct(zp, tan, trial) < 0) return false;
    Log(gen.type_.tests[test].test);
    return gen.ex_.tests[test](trial, nullptr, value) == 0 && std::isfinite(*value);
  }

  // Illinois search for the zero of test `test` between the accepted points
  // zPrev (value f0) and z (value f1), h apart along tPrev.  On success the
  // zero is in trial and the module's last evaluation is there.
  bool LocateZero(int test, double h, double f0, double f1) {
    double a = 0, fa = f0, bs = h, fb = f1;
    double s = bs, fs = f1;
    bool found = false;
    for (int k = 0; k < set.maxSecant; ++k) {
      s = bs - fb * (bs - a) / (fb - fa);
      if (!(std::isfinite(s)) || (s - a) * (s - bs) > 0) s = 0.5 * (a + bs);
      if (!TestAt(test, zPrev, tPrev, s, &fs)) {
        Message("The zero of the test " + TestLabel(gen.type_, test) +
                " was not located: a trial point could not be corrected onto the curve");
        return false;
      }
      if (fs == 0) {
        found = true;
        break;
      }
      if ((fs < 0) != (fb < 0)) {
        a = bs;
        fa = fb;
      } else {
        fa *= 0.5;
      }
      bs = s;
      fb = fs;
      if (std::fabs(bs - a) <= set.zeroTol) {
        found = true;
        break;
      }
    }
    if (!found) {
      Message("The zero of the test " + TestLabel(gen.type_, test) + " was not located in " +
              std::to_string(set.maxSecant) + " steps");
      return false;
    }
    // A sign change where the value grows is a pole, not a zero.
    if (!(std::fabs(fs) < std::min(std::fabs(f0), std::fabs(f1)))) {
      Message("The sign change of the test " + TestLabel(gen.type_, test) +
              " is a pole, not a zero");
      return false;
    }
    return true;
  }

  void ProcessSpecialPoint(int test) {
    if (Def(trial) != 0) {
      Failed(gen.type_.def);
      return;
    }
    const char *text = nullptr;
    Log(gen.type_.tests[test].proc);
    int status = gen.ex_.procs[test](0, trial, nullptr, &text);
    SpecialPoint sp;
    sp.test = test;
    sp.point.assign(trial, trial + N);
    sp.text = text ? text : "";
    if (status != 0) sp.text += " (processing failed)";
    // spData is valid only until the next call into the module: copy it now.
    if (rec.spData && rec.spDataSize > 0)
      sp.data.assign(rec.spData, rec.spData + rec.spDataSize / sizeof(double));
    result.specials.push_back(sp);
  }

  void Finish() {
    Log(gen.type_.starter + "(null)");
    gen.ex_.starter(nullptr);
    if (gen.staRestart_) gen.staRestart_ = static_cast<StaRestartData *>(
                             CoreTable()->MemFree(gen.staRestart_));
    gen.staRestart_ = rec.staRestart;
    gen.staRestartSize_ = rec.staRestartSize;
  }

  // Whether the earlier computation ended on a point of this curve type.
  bool CanContinue(const RunResult *previous) {
    if (!previous || (static_cast<int>(previous->lastPoint.size()) == N &&
                      static_cast<int>(previous->lastTangent.size()) == N))
      return true;
    Message("Nothing to continue: the earlier computation has no last point of this curve type");
    result.status = RunResult::StartFailed;
    return false;
  }

  // The module's Starter on the record; false when it did not start.
  bool StartModule(const RunResult *previous) {
    Log(gen.type_.starter);
    int started = gen.ex_.starter(&rec);
    if (started == 0 && (previous || (cont.initPoint && cont.tangent))) return true;
    Message("The curve module did not start (its Starter returned " + std::to_string(started) +
            ")");
    result.status = RunResult::StartFailed;
    return false;
  }

  // The first predicted point and its tangent into zp and tPrev; returns the
  // first step.
  double LoadStart(const RunResult *previous) {
    double h = set.step;
    if (previous) {
      std::memmove(zp, previous->lastPoint.data(), sizeof(double) * N);
      std::memmove(tPrev, previous->lastTangent.data(), sizeof(double) * N);
      if (previous->lastStep > 0) h = previous->lastStep;
    } else {
      std::memmove(zp, cont.initPoint, sizeof(double) * N);
      std::memmove(tPrev, cont.tangent, sizeof(double) * N);
    }
    return h;
  }

  RunResult Go(const RunResult *previous) {
    size_t errorsBefore = ErrorMessages().size();
    active_ = this;
    n = problem.system->nphase();
    N = gen.type_.pointSize(n, Appended(problem));
    if (!CanContinue(previous)) return std::move(result);
    BuildRecord(previous);
    const long evaluationsBefore = Evaluations();
    if (!StartModule(previous)) {
      Finish();
      CollectErrors(errorsBefore);
      return std::move(result);
    }
    Allocate();
    Run(LoadStart(previous));
    Finish();
    CollectErrors(errorsBefore);
    result.rhsEvaluations = Evaluations() - evaluationsBefore;
    return std::move(result);
  }

  // The running count of right-hand-side evaluations of the system.
  long Evaluations() const {
    if (problem.procedures) return problem.procedures->evaluations ? problem.procedures->evaluations() : 0;
    return PolySystem::RhsEvaluations();
  }

  void CollectErrors(size_t before) {
    const auto &errors = ErrorMessages();
    result.messages.insert(result.messages.begin(), errors.begin() + before, errors.end());
  }

  // Predicts from the last accepted point (zPrev, tPrev) and corrects into
  // z, halving h until the corrector converges.  Returns the corrector's
  // iterations, or -1 when the step fell below its minimum (the run stops
  // there, at the last accepted point).
  int Advance(double &h) {
    while (true) {
      S().VecAddScaled(zPrev, tPrev, h, zp);
      int iterations = Correct(zp, tPrev, z);
      if (iterations >= 0) return iterations;
      h *= 0.5;
      if (h < set.minStep || h == 0) {
        Message("The step size fell below its minimum ('minstep')");
        result.status = RunResult::StepTooSmall;
        S().VecCopy(zPrev, z);
        S().VecCopy(tPrev, t);
        return -1;
      }
    }
  }

  // The start point from the Starter is approximate: correct it first.
  bool AcceptStart(std::vector<double> *values) {
    if (Correct(zp, tPrev, z) < 0) {
      Message("The start point could not be corrected onto the curve");
      result.status = RunResult::StepTooSmall;
      return false;
    }
    if (!AcceptPoint(z, tPrev, t, values)) return false;
    Record(z, t, *values);
    return true;
  }

  void Run(double h) {
    std::vector<double> values, prevValues;
    if (!AcceptStart(&values)) return;
    while (result.status == RunResult::Finished &&
           result.pointCount < static_cast<size_t>(set.maxPoints)) {
      // z, t, values: the last accepted point.
      S().VecCopy(z, zPrev);
      S().VecCopy(t, tPrev);
      prevValues = values;
      const int iterations = Advance(h);
      if (iterations < 0) return;
      double stepTaken = h;
      if (!AcceptPoint(z, tPrev, t, &values)) return;
      Record(z, t, values);
      // A run stopped at this point still gets the special points up to it.
      LocateZeros(stepTaken, prevValues, values);
      if (result.status != RunResult::Finished) return;
      if (iterations <= 3) h = std::min(h * 1.3, set.maxStep);
      else if (iterations >= 7) h *= 0.7;
      result.lastStep = h;
    }
  }

  void LocateZeros(double h, const std::vector<double> &f0, const std::vector<double> &f1) {
    for (size_t i = 0; i < f1.size(); ++i) {
      if (!std::isfinite(f0[i]) || !std::isfinite(f1[i])) continue;
      // A zero at the earlier point was handled there (or is the start).
      if (f0[i] == 0) continue;
      if (f1[i] != 0 && (f0[i] < 0) == (f1[i] < 0)) continue;
      if (f1[i] == 0) {
        S().VecCopy(z, trial);
      } else if (!LocateZero(static_cast<int>(i), h, f0[i], f1[i])) {
        continue;
      }
      ProcessSpecialPoint(static_cast<int>(i));
      if (result.status == RunResult::ExportFailed) return;
    }
  }
};

Generator::Run_ *Generator::Run_::active_ = nullptr;

RunResult Generator::Compute(const Problem &problem, const GeneratorSettings &settings,
                             const RunResult *previous, const RunSink *sink) {
  Run_ run(*this, problem, settings, sink);
  RunResult result = run.Go(previous);
  if (result.pointCount > 0 && result.lastStep <= 0) result.lastStep = settings.step;
  return result;
}

RunResult Generator::Run(const Problem &problem, const GeneratorSettings &settings,
                         const RunSink *sink) {
  return Compute(problem, settings, nullptr, sink);
}

RunResult Generator::Continue(const Problem &problem, const GeneratorSettings &settings,
                              const RunResult &previous) {
  return Compute(problem, settings, &previous, nullptr);
}

Generator::~Generator() {
  if (staRestart_) CoreTable()->MemFree(staRestart_);
}

}  // namespace host
