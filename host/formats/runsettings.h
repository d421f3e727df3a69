// The settings of a run that the driver's files set, and the plain values
// they describe beside the formulas: the generators and records take them as
// they stand (run/generator.h, run/orbitgen.h, run/pderecord.h), each field
// with the default a run has when its file does not set it.
#ifndef HOST_FORMATS_RUNSETTINGS_H
#define HOST_FORMATS_RUNSETTINGS_H

#include <cstdint>
#include <limits>
#include <vector>

#include "stagen.h"

namespace host {

// A curve continuation.
struct GeneratorSettings {
  double step = 0.05;       // first step size
  double minStep = 1e-8;
  double maxStep = 0.2;
  int maxPoints = 100;      // accepted points, the start point included
  double newtonTol = 1e-10; // residual and last Newton step
  int maxNewton = 10;
  double zeroTol = 1e-10;   // arclength width of a located zero
  int maxSecant = 80;
  bool forward = true;
  uint16_t finishMode = FINISH_REPORT_AND_RESTART;
  uint16_t lastPointCode = 1;
  // The finite-difference increment of the system data (a system file
  // without an 'increment' line: the driver's choice, run/incrementchoice.h).
  double increment = 1e-6;
  double rankTol = 1e-10;
  bool computeEig = true;
};

enum class OrbitKind { Map, Dae, Delay };

// A point of a delay equation's initial function.
struct HistoryPoint {
  double t = 0;
  std::vector<double> x;
};

// An orbit computation.
struct OrbitSettings {
  int maxPoints = 1000;       // accepted points, the start point included
  double tEnd = std::numeric_limits<double>::infinity();  // DAE and delay orbits
  double step = 0.01;         // DAE: first step; delay without delays: the step
  double minStep = 1e-12;     // DAE
  double maxStep = std::numeric_limits<double>::infinity();
  double rtol = 1e-6, atol = 1e-9;  // DAE local error per step
  int maxNewton = 10;
  uint16_t finishMode = FINISH_REPORT_AND_RESTART;
  uint16_t lastPointCode = 1;
};

// The number of accepted steps an integration run takes at most unless told
// otherwise.
constexpr long kDefaultMaxSteps = 100000;

// An integration run.
struct PdeSettings {
  double interval = 1, step = 0.01;
  double newtonTol = 1e-9, derivIncr = 1e-6, maxNewton = 10;
  double hMin = 1e-12, hMax = 1;
  int32_t outEvery = 0;
  double zeroTol = 1e-10;
  int32_t maxBisect = 60;
  bool forward = true;
  // The host answers the report of the point after this many accepted steps
  // with "stop" (counted per run); <= 0: no limit.
  long maxSteps = kDefaultMaxSteps;
};

}  // namespace host

#endif
