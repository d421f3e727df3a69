// Filling the integration record.
#include "run/pderecord.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "run/availablememory.h"
#include "services/core.h"
#include "services/numerics.h"

namespace host {
namespace {

PdeRecord *gActive = nullptr;

// Every report is kept, or handed to onReport.  The point after maxSteps
// accepted steps is answered with "stop", so no run takes more steps than
// that (the report at the interval's end is not a question: the module
// ignores its answer).
int16_t Report(uint16_t code, double *point, const char *text) {
  PdeRecord *r = gActive;
  int32_t dim = r->Nmesh() * r->problem.nphase + 1;
  int16_t answer = 0;
  if (r->onReport) {
    answer = r->onReport(code, point, text);
  } else {
    r->reports.push_back({code, std::vector<double>(point, point + dim), text ? text : ""});
    long index = static_cast<long>(r->reports.size()) - 1;
    if (index == r->stopAtReport) return 1;
  }
  bool plainPoint = code == 0 && (!text || !*text);
  if (plainPoint) r->lastPointTime = point[dim - 1];
  if (plainPoint && r->maxSteps > 0 && r->pointsThisRun++ >= r->maxSteps) {
    r->limitAnswered = true;
    return 1;
  }
  return answer;
}

void Output(double *, double *) { ++gActive->outputs; }
void Finish(int32_t, double *, void *, void *) { ++gActive->finishes; }

}  // namespace

const char *PdeModuleName(PdeMethod method) {
  switch (method) {
    case PdeMethod::Explicit: return "pdeexplicit";
    case PdeMethod::Implicit: return "pdeimplicit";
    case PdeMethod::Trapez: return "pdetrapez";
  }
  return "";
}

const char *PdeRunExport(PdeMethod method) {
  switch (method) {
    case PdeMethod::Explicit: return "eu_OrbitCont";
    case PdeMethod::Implicit: return "ie_OrbitCont";
    case PdeMethod::Trapez: return "cn_OrbitCont";
  }
  return "";
}

PdeRecord::PdeRecord(const PdeProblem &p, PdeMethod m, const PdeSettings &s)
    : problem(p), method(m), maxSteps(s.maxSteps) {
  gActive = this;
  output = Output;
  finish = Finish;
  int32_t nmesh = Nmesh();
  DiscreteSystem d;
  d.rhs = problem.rhs;
  d.nphase = problem.nphase;
  d.mesh = problem.mesh;
  d.p = problem.p;
  InstallDiscreteSystem(d);

  const ContFuncTable *cont = ContTable();
  double *initPoint = cont->GenVecNew(nmesh * problem.nphase + 1);
  for (size_t k = 0; k < problem.u0.size() && k < static_cast<size_t>(nmesh * problem.nphase);
       ++k)
    initPoint[k] = problem.u0[k];
  initPoint[nmesh * problem.nphase] = problem.t0;
  double *meshOut = cont->GenVecNew(nmesh);

  sta.mesh = problem.mesh.data();
  sta.p = problem.p.empty() ? nullptr : problem.p.data();
  counts[DIM_PDE_NPHASE] = static_cast<int16_t>(problem.nphase);
  counts[DIM_PDE_NPAR] = static_cast<int16_t>(problem.p.size());
  dims.count[DIM_PDE_NPHASE] = &counts[DIM_PDE_NPHASE];
  dims.count[DIM_PDE_NPAR] = &counts[DIM_PDE_NPAR];
  sys.pde.BC0 = problem.bc0;
  sys.pde.BC0Jac = problem.bc0Jac;
  sys.pde.BC1 = problem.bc1;
  sys.pde.BC1Jac = problem.bc1Jac;
  uint8_t *modes = problem.userModes.empty() ? nullptr : problem.userModes.data();

  eu = EuContData{initPoint, modes, s.interval, s.step, s.newtonTol, s.derivIncr, s.maxNewton,
                  meshOut, s.outEvery, s.zeroTol, s.maxBisect};
  ie = IeContData{initPoint, modes, s.interval, s.step, s.newtonTol, s.derivIncr, s.maxNewton,
                  meshOut, s.hMin, s.hMax, s.outEvery, s.zeroTol, s.maxBisect};

  rec.staData = &sta;
  rec.contData = method == PdeMethod::Explicit ? static_cast<void *>(&eu) : &ie;
  rec.pdeRhsProc = problem.rhs;
  rec.pdeJacProc = problem.jac;
  rec.sysFunc = &sys;
  rec.reportProc = Report;
  rec.dims = &dims;
  rec.forward = s.forward ? 1 : 0;
  rec.defRhsProc = &defRhs;
  rec.rdFunc = RdTable();
  rec.contFunc = cont;
  rec.outputProc = &output;
  rec.finishProc = &finish;
  rec.staFunc = StaTable();
  rec.staUtil = StaUtil();
  rec.nUserFunc = static_cast<int16_t>(problem.userModes.size());
  rec.userFuncProc = problem.userFunc;
}

PdeRecord::~PdeRecord() {
  const ContFuncTable *cont = ContTable();
  cont->GenVecFree(eu.initPoint);
  cont->GenVecFree(eu.meshOut);
  if (rec.genRestart) CoreTable()->MemFree(rec.genRestart);
  if (gActive == this) gActive = nullptr;
  UninstallDiscreteSystem();
}

int32_t PdeRecord::Run(OrbitContProc run) {
  gActive = this;
  pointsThisRun = 0;
  limitAnswered = false;
  double end = IntervalEnd();
  int32_t result = run(&rec);
  // A run that reaches its end moves the interval's end on; one stopped by
  // the step limit leaves it where it was.
  stoppedAtStepLimit = limitAnswered && result == 0 && IntervalEnd() == end;
  return result;
}

double PdeRecord::IntervalEnd() const {
  // Restart data: the last point's dim values, the step, the interval's end
  // and the step count.
  if (rec.genRestartSize != 0) {
    if (!rec.genRestart || rec.genRestartSize < 24 || rec.genRestartSize % 8 != 0) return NAN;
    return rec.genRestart[rec.genRestartSize / 8 - 2];
  }
  const double *start = method == PdeMethod::Explicit ? eu.initPoint : ie.initPoint;
  int32_t dim = start ? ContTable()->GenVecLength(start) : 0;
  if (dim < 1) return NAN;
  double interval = method == PdeMethod::Explicit ? eu.interval : ie.interval;
  double t0 = start[dim - 1];
  return rec.forward ? t0 + std::fabs(interval) : t0 - std::fabs(interval);
}

double PdeRunBytes(int64_t nmesh, int64_t nphase, int64_t nUserFunc, PdeMethod method) {
  double dim = static_cast<double>(nmesh) * static_cast<double>(nphase) + 1;
  double n = static_cast<double>(nphase), mesh = static_cast<double>(nmesh);
  bool implicit = method != PdeMethod::Explicit;
  // The module: its work points (8, the implicit modules 17 more with the
  // error estimate's), U_0, one point per user function for its zeros.
  double points = (implicit ? 17 : 8) + 1 + static_cast<double>(nUserFunc);
  // The host: the file's start profile, the problem's and the record's
  // copies, the start point, and the few points a run's report keeps.
  points += 6;
  double bytes = 8 * points * dim + 8 * (3 * n * n + 14 * mesh);
  if (implicit) {
    // The block matrix: 3 blocks of n x n per mesh point (with their row
    // pointers) and its band LU, 3(3n - 1) + 1 rows by dim, with pivots.
    bytes += 3 * mesh * (8 * n * n + 8 * n + 64);
    bytes += 8 * (9 * n - 2) * dim + 4 * dim;
  }
  return bytes;
}

double PdeMemoryLimit() {
  double pages = static_cast<double>(sysconf(_SC_PHYS_PAGES));
  double pageSize = static_cast<double>(sysconf(_SC_PAGESIZE));
  double physical = pages > 0 && pageSize > 0 ? pages * pageSize : HUGE_VAL;
  return std::min(physical, AvailableMemory());
}

bool PdeRunFits(int64_t nmesh, int64_t nphase, int64_t nUserFunc, PdeMethod method, double limit,
                std::string *error) {
  double bytes = PdeRunBytes(nmesh, nphase, nUserFunc, method);
  if (bytes <= limit) return true;
  char text[320];
  std::snprintf(text, sizeof text,
                "an integration of %lld component(s) on %lld mesh points with %s needs about "
                "%.3g GB of memory, more than the %.3g GB available to it: use fewer mesh points "
                "or components",
                static_cast<long long>(nphase), static_cast<long long>(nmesh),
                PdeModuleName(method), bytes / 1e9, limit / 1e9);
  *error = text;
  return false;
}

void PdeRecord::SetStep(double step) { eu.step = ie.step = step; }
void PdeRecord::SetInterval(double interval) { eu.interval = ie.interval = interval; }
double *PdeRecord::MeshOut() const { return eu.meshOut; }

}  // namespace host
