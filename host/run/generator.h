// The host stand-in's continuation generator: it continues a curve from what
// a curve-type module supplies, calling the module's exports in the order the
// modules rely on.
//
//   Starter(record)                         start point and unit tangent
//   correct the start point                 Def, JacDef, ... at each Newton step
//   at every accepted point z:              Def(z), ProcDefault(0, z), Adapter(),
//                                           Def(z), JacDef(z), new tangent,
//                                           every enabled Test, Decoder
//   at a located zero of test i:            Def(z*), Proc_i(0, z*), copy spData
//   Starter(null)                           finishing call (finishMode 2:
//                                           "Last point" and restart data)
//
// Steps are Keller pseudo-arclength steps: predictor z + h t, Newton on
// [Def(z); t.(z - zp)] with [JacDef(z); t], new tangent from [J; t_old] tau =
// e_N oriented with t_old.  Zeros of test functions are located by an
// Illinois search in the arclength, each trial corrected onto the curve.
#ifndef HOST_RUN_GENERATOR_H
#define HOST_RUN_GENERATOR_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/expression.h"
#include "formats/polysystem.h"
#include "formats/runsettings.h"
#include "run/systemprocs.h"
#include "services/numerics.h"
#include "stagen.h"

namespace host {

// What the host knows about a curve type: its export names and the size of
// its points.
struct CurveType {
  std::string name;
  std::string starter, decoder, def, jacDef, procDefault, adapter;
  struct TestPair {
    std::string test, proc;
  };
  std::vector<TestPair> tests;
  // The free parameters a curve needs; each appended user function needs
  // one more.
  int freeParams = 0;
  // N from the number of state variables and of appended user functions.
  std::function<int(int nphase, int nappend)> pointSize;
  // The system is a map x -> f(x, p) (MapStaData), not an equilibrium
  // problem x' = f(x, p) (OdeStaData).
  bool mapSystem = false;
  // The test that forms the bialternate product of the state Jacobian, a
  // matrix of order n(n-1)/2 (-1: none).
  int pairTest = -1;
};

// A test's short name: its export name without prefix and "Test".
std::string TestLabel(const CurveType &type, int test);

// The curve types the driver knows, found by their Starter export in a
// module locked through the loader (services/modules.h; the lookup and
// BindCurve are in run/curvebind.cpp, part of morv_host_support).
const std::vector<CurveType> &KnownCurveTypes();
const CurveType *FindCurveType(void *module);

// Exports of one curve module bound by name.
struct CurveExports {
  StarterProc starter = nullptr;
  DecoderProc decoder = nullptr;
  DefProc def = nullptr;
  JacDefProc jacDef = nullptr;
  ProcDefaultProc procDefault = nullptr;
  AdapterProc adapter = nullptr;
  std::vector<TestProc> tests;
  std::vector<SpecialProc> procs;
};
// False with *error naming the first missing export.
bool BindCurve(void *module, const CurveType &type, CurveExports *out, std::string *error);

// One computation: the system data, the record and what the generator saw.
struct SpecialPoint {
  int test = -1;                 // index into the curve type's tests
  std::vector<double> point;
  std::string text;
  std::vector<double> data;      // spData copied right after the processor
};

struct Report {
  uint16_t code = 0;
  std::vector<double> point;
  std::string text;
  std::vector<double> spData;    // spData as it was during the report
};

struct RunResult {
  // Stopped: the sink asked for it.
  enum Status { Finished = 0, StartFailed, StepTooSmall, ExportFailed, Stopped };
  Status status = Finished;
  size_t pointCount = 0;                      // accepted points, kept or not
  // Every accepted point and what belongs to it; empty when a RunSink took
  // the points instead.
  std::vector<std::vector<double>> points;    // accepted points
  std::vector<std::vector<double>> tangents;  // unit tangent at each point
  std::vector<std::vector<double>> decoded;   // [state, parameters] per point
  std::vector<std::vector<double>> tests;     // test values per point (NaN = failed)
  std::vector<SpecialPoint> specials;
  std::vector<Report> reports;
  // Every export call, in order (none with a sink).
  std::vector<std::string> calls;
  std::vector<std::string> messages;          // ErrorMessage texts and the generator's own
  long rhsEvaluations = 0;
  // For continuing the computation.
  std::vector<double> lastPoint, lastTangent;
  double lastStep = 0;
};

// Everything a computation on an equilibrium-type system needs.
struct Problem {
  const PolySystem *system = nullptr;
  Derivatives derivatives = Derivatives::All;
  // The system's procedures when they are not the polynomials of `system`
  // (a compiled system): the record gets them, `derivatives` is not read,
  // and `system` gives only the counts.
  std::optional<SystemProcedures> procedures;
  std::vector<double> x, p;            // start state and parameter values
  std::vector<int16_t> freeParams;     // indices into p
  std::vector<uint8_t> testFlags;      // one per test; missing = enabled
  // Map curves: applications of the map per point (MapStaData's
  // Superposition).
  int32_t iterate = 1;
  // Start from a special point's data.
  bool startFromSp = false;
  std::vector<double> startSpData;
  // Called with the record once it is built, before the Starter: a caller
  // may put procedures of its own in place of the system's (a benchmark's
  // hand-written sparse ones, say).
  std::function<void(StagenData *)> adjustRecord;
  // User functions: formulas (polynomials or expressions) in the state
  // variables and parameters (the system's names), evaluated by the
  // record's user-function procedure at a whole point.  One flag each; a
  // missing flag is 3 (appended to the defining system, with one more free
  // parameter each).
  std::vector<Formula> userFunctions;
  std::vector<uint8_t> userFlags;
};

// Takes the points of a run as they are accepted, so that nothing grows
// with their number: the run then keeps no points and logs no calls (only
// the special points, the reports and the last point stay in the result).
struct RunSink {
  // Point index (from 0), the whole point and its decoded values [state,
  // parameters]; false stops the run after this point (status Stopped).
  std::function<bool(size_t index, const double *point, const std::vector<double> &decoded)>
      point;
};

class Generator {
 public:
  Generator(const CurveType &type, const CurveExports &exports)
      : type_(type), ex_(exports) {}

  // Starts a new curve and continues it; with a sink, the points go to it.
  RunResult Run(const Problem &problem, const GeneratorSettings &settings,
                const RunSink *sink = nullptr);
  // Continues a computation from the result of an earlier Run with the
  // module's restart data: the record says genRestartSize nonzero.
  RunResult Continue(const Problem &problem, const GeneratorSettings &settings,
                     const RunResult &previous);

  // Restart data the module left at the last finishing call (owned by this
  // generator until handed to the next computation or released).
  ~Generator();

 private:
  struct Run_;
  RunResult Compute(const Problem &problem, const GeneratorSettings &settings,
                    const RunResult *previous, const RunSink *sink);

  const CurveType &type_;
  CurveExports ex_;
  StaRestartData *staRestart_ = nullptr;
  int32_t staRestartSize_ = 0;
};

}  // namespace host

#endif
