// The record of an integration run of a one-space-dimension system, with the
// system data, run settings, dimensions, boundary table and stored hooks it
// points to.  One owner keeps them all; it is neither copied nor moved.  The
// record's report, output and finish procedures collect what the module
// hands the host, so tests and the driver can read it back.
#ifndef HOST_RUN_PDERECORD_H
#define HOST_RUN_PDERECORD_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "formats/runsettings.h"
#include "services/rdservices.h"
#include "stagen.h"

namespace host {

enum class PdeMethod { Explicit, Implicit, Trapez };

// The module file stem and run export of a method.
const char *PdeModuleName(PdeMethod method);
const char *PdeRunExport(PdeMethod method);

struct PdeProblem {
  int32_t nphase = 1;
  PdeRhsProc rhs = nullptr;
  PdeJacProc jac = nullptr;          // null: numerical derivatives throughout
  BoundaryProc bc0 = nullptr, bc1 = nullptr;
  BoundaryJacProc bc0Jac = nullptr, bc1Jac = nullptr;
  std::vector<double> mesh;          // nmesh points
  std::vector<double> p;             // parameters
  std::vector<double> u0;            // nmesh * nphase start values
  double t0 = 0;
  UserFuncProc userFunc = nullptr;
  std::vector<uint8_t> userModes;    // one per user function
};

struct PdeReport {
  uint16_t code;
  std::vector<double> point;  // nmesh*nphase values and the time
  std::string text;           // empty when the module gave none
};

class PdeRecord {
 public:
  PdeRecord(const PdeProblem &problem, PdeMethod method, const PdeSettings &settings);
  ~PdeRecord();
  PdeRecord(const PdeRecord &) = delete;
  PdeRecord &operator=(const PdeRecord &) = delete;

  // One run through the module's export.
  int32_t Run(OrbitContProc run);

  StagenData rec{};
  PdeStaData sta{};
  EuContData eu{};
  IeContData ie{};
  DimRecord dims{};
  int16_t counts[MORV_DIM_ENTRIES] = {};
  SysFuncTable sys{};
  DiscreteRhsProc defRhs = DiscreteRhs;
  OutputProc output = nullptr;
  FinishProc finish = nullptr;
  PdeProblem problem;
  PdeMethod method;

  // Every report the module made; empty when onReport takes them.
  std::vector<PdeReport> reports;
  // When set, receives each report instead (the point holds nmesh*nphase
  // values and the time) and gives the module its answer: nonzero stops the
  // run.  The driver streams its output this way.
  std::function<int16_t(uint16_t code, const double *point, const char *text)> onReport;
  int outputs = 0, finishes = 0;
  // Answer nonzero to the report with this index (counted over the record's
  // life); -1 = never.
  long stopAtReport = -1;
  // Accepted steps a run may take (PdeSettings::maxSteps); the last run
  // stopped there before the end of its interval.
  long maxSteps = kDefaultMaxSteps;
  bool stoppedAtStepLimit = false;
  double lastPointTime = 0;  // time of the last plain point reported

  // The settings in whichever continuation record the method reads.
  void SetStep(double step);
  void SetInterval(double interval);
  double *MeshOut() const;
  int32_t Nmesh() const { return static_cast<int32_t>(problem.mesh.size()); }
  // Where the next run's interval ends: the restart data's end, or the
  // start time moved by the interval as the module moves it.
  double IntervalEnd() const;

  // Plain points reported in this run; the report procedure answered
  // "stop" for the step limit.
  long pointsThisRun = 0;
  bool limitAnswered = false;
};

// Bytes a run of `method` holds at once for a system of nphase components on
// nmesh mesh points with nUserFunc user functions: the module's work points,
// the host's block matrix (implicit methods), the record's and the file's
// copies of the point.
double PdeRunBytes(int64_t nmesh, int64_t nphase, int64_t nUserFunc, PdeMethod method);
// The memory a run may take: the machine's physical memory, or less when
// AvailableMemory says so.
double PdeMemoryLimit();
// False with *error naming the size when a run of `method` on this system
// needs more than `limit` bytes; nothing is allocated before.
bool PdeRunFits(int64_t nmesh, int64_t nphase, int64_t nUserFunc, PdeMethod method, double limit,
                std::string *error);

}  // namespace host

#endif
