// The host stand-in's orbit generators: they compute an orbit from what an
// orbit module supplies, calling the module's exports in the order the
// modules rely on.
//
//   Starter(record)                   start point [t, x] in OrbitContData
//   per evaluation                    DefRHS (and DefJAC, DefMAS)
//   per accepted point                ProcDefault(0, point), Decoder
//   Starter(null)                     finishing call ("Last point" when
//                                     finishMode is 2)
//
// Maps (maporbit): one orbit step is the module's right-hand side, f^k of the
// point; the host advances the time by 1.
// Differential-algebraic systems (daeorbit): variable-step BDF2, started by
// two implicit Euler half steps, Newton on M - h beta J at every step, local
// error estimated against the quadratic predictor.
// Delay equations (delayorbit): the classical fourth-order Runge-Kutta method
// with the history mesh step tau_max / (nmesh - 1) as its fixed step.
#ifndef HOST_RUN_ORBITGEN_H
#define HOST_RUN_ORBITGEN_H

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "formats/runsettings.h"
#include "run/generator.h"
#include "stagen.h"

namespace host {

// What the host knows about an orbit type: its export names.
struct OrbitType {
  OrbitKind kind;
  std::string name;
  std::string starter, decoder, defRhs, defJac, defMas, procDefault;  // "" = none
};

const std::vector<OrbitType> &KnownOrbitTypes();
// Of a module locked through the loader (services/modules.h; these two live in
// morv_host_support, with the loader).
const OrbitType *FindOrbitType(void *module);

struct OrbitExports {
  StarterProc starter = nullptr;
  DecoderProc decoder = nullptr;
  DefRHSProc defRhs = nullptr;
  DefJACProc defJac = nullptr;
  DefMASProc defMas = nullptr;
  ProcDefaultProc procDefault = nullptr;
};
// False with *error naming the first missing export.
bool BindOrbit(void *module, const OrbitType &type, OrbitExports *out, std::string *error);

// The user's system: its counts and the procedures the record hands out.
// Delay systems receive the delayed state, nphase values per delay (block c
// at t - delays[c]).
struct OrbitSystem {
  int nphase = 0, npar = 0, ndelays = 0;
  RhsProc rhs = nullptr;
  JacProc jac = nullptr;
  DerivProc hess = nullptr, d3 = nullptr;
  MassMatrixProc mas = nullptr;
};

struct OrbitProblem {
  OrbitSystem system;
  std::vector<double> x, p;  // start state (maps, DAE) and parameter values
  double t0 = 0;             // start time
  bool timeVariable = false; // the start time comes from tVar
  int superposition = 1;     // maps
  // Delay equations: ndelays + 1 delays (the host's convention: the last
  // one is 0, the current state); the history points the initial function
  // delivers, in this order; the mesh and the interpolation.
  std::vector<double> delays;
  std::vector<HistoryPoint> history;
  int nmesh = 0;
  int splineOrder = 0;
  double increment = 1e-6;
};

// The record of an orbit computation with the system data, dimensions and
// continuation data it points to; one owner keeps them so the pointers stay
// valid.  Not copied or moved.
struct OrbitRecord {
  StagenData rec{};
  OrbitContData cont{};
  DimRecord dims{};
  int16_t counts[MORV_DIM_ENTRIES] = {};
  MapOrbitStaData map{};
  DaeStaData dae{};
  DelayStaData delay{};
  SysFuncTable sysFunc{};
  double t = 0, tVar = 0;
  std::vector<double> x, p, delays;
  std::vector<uint8_t> userModes;
  std::vector<HistoryPoint> history;  // what the initial function delivers

  OrbitRecord() = default;
  OrbitRecord(const OrbitRecord &) = delete;
  OrbitRecord &operator=(const OrbitRecord &) = delete;
  ~OrbitRecord();  // releases a history the module left in the record
};

// Fills the record for a computation of the given kind.  Delay records get
// the initial function that delivers `history` (none when it is empty).
void FillOrbitRecord(OrbitRecord *record, OrbitKind kind, const OrbitProblem &problem,
                     const OrbitSettings &settings, ReportProc report);

struct OrbitResult {
  // PointLimit: a differential-algebraic or delay orbit used up its points
  // before its end time.  Stopped: the sink asked for it.
  enum Status {
    Finished = 0,
    StartFailed,
    StepTooSmall,
    ExportFailed,
    NotFinite,
    PointLimit,
    Stopped
  };
  Status status = Finished;
  size_t pointCount = 0;                     // accepted points, kept or not
  std::vector<double> lastPoint;             // [t, x] of the last of them
  // Every accepted point and its decoded values; empty with an OrbitSink.
  std::vector<std::vector<double>> points;   // [t, x] of every accepted point
  std::vector<std::vector<double>> decoded;  // time, state, (delays,) parameters
  std::vector<Report> reports;
  std::vector<std::string> messages;         // ErrorMessage texts and the generator's own
  // Starter, ProcDefault and finishing calls (none with a sink).
  std::vector<std::string> calls;
  long rhsEvaluations = 0;                   // DefRHS calls
  int rejectedSteps = 0;                     // DAE
};

// Takes the points of an orbit as they are accepted, so that nothing grows
// with their number: the result then keeps no points and logs no calls.
struct OrbitSink {
  // Point index (from 0, the start point first), [t, x] and the decoded
  // values; false stops the orbit after this point (status Stopped).
  std::function<bool(size_t index, const double *point, const std::vector<double> &decoded)>
      point;
};

// Runs one orbit.  `adjust`, when given, may change the record after it is
// filled and before the Starter sees it.
OrbitResult RunOrbit(const OrbitType &type, const OrbitExports &exports,
                     const OrbitProblem &problem, const OrbitSettings &settings,
                     const std::function<void(OrbitRecord &)> &adjust = nullptr,
                     const OrbitSink *sink = nullptr);

}  // namespace host

#endif
