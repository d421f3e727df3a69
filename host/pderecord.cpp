// Filling the integration record.
#include "pderecord.h"

#include <cstring>

#include "core.h"
#include "numerics.h"

namespace host {
namespace {

// The record that Report, Output and Finish act on, since the module calls them through plain
// function pointers that carry no record. The constructor and Run set it, and the destructor
// clears it only while it still points at that record.
PdeRecord *gActive = nullptr;

// With onReport set, the report is passed on and its answer is returned. Otherwise nmesh * nphase
// + 1 values, which are the states and then t, are copied with the text, and 1 is returned to stop
// when this report's index equals stopAtReport. For example stopAtReport = 2 stops at the third
// report.
int16_t Report(uint16_t code, double *point, const char *text) {
  PdeRecord *r = gActive;
  if (r->onReport) return r->onReport(code, point, text);
  int32_t dim = r->Nmesh() * r->problem.nphase + 1;
  r->reports.push_back({code, std::vector<double>(point, point + dim), text ? text : ""});
  long index = static_cast<long>(r->reports.size()) - 1;
  return index == r->stopAtReport ? 1 : 0;
}

// These callbacks only count their calls.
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

// The export name that RunIntegration looks for in the module for each method.
const char *PdeRunExport(PdeMethod method) {
  switch (method) {
    case PdeMethod::Explicit: return "eu_OrbitCont";
    case PdeMethod::Implicit: return "ie_OrbitCont";
    case PdeMethod::Trapez: return "cn_OrbitCont";
  }
  return "";
}

PdeRecord::PdeRecord(const PdeProblem &p, PdeMethod m, const PdeSettings &s)
    : problem(p), method(m) {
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
  // Holds nphase values per mesh point and then the time. u0 is copied only up to the state
  // length, so a longer u0 is cut and a shorter one leaves the rest as GenVecNew made it.
  double *initPoint = cont->GenVecNew(nmesh * problem.nphase + 1);
  for (size_t k = 0; k < problem.u0.size() && k < static_cast<size_t>(nmesh * problem.nphase);
       ++k)
    initPoint[k] = problem.u0[k];
  initPoint[nmesh * problem.nphase] = problem.t0;
  double *meshOut = cont->GenVecNew(nmesh);

  sta.mesh = problem.mesh.data();
  // Parameters are passed as a null pointer when the problem has none.
  sta.p = problem.p.empty() ? nullptr : problem.p.data();
  counts[DIM_PDE_NPHASE] = static_cast<int16_t>(problem.nphase);
  counts[DIM_PDE_NPAR] = static_cast<int16_t>(problem.p.size());
  // rec and dims store addresses of this record's own members (sta, counts, sys, eu or ie, defRhs,
  // output and finish). A copy or move of the record would leave them pointing at the original.
  dims.count[DIM_PDE_NPHASE] = &counts[DIM_PDE_NPHASE];
  dims.count[DIM_PDE_NPAR] = &counts[DIM_PDE_NPAR];
  sys.pde.BC0 = problem.bc0;
  sys.pde.BC0Jac = problem.bc0Jac;
  sys.pde.BC1 = problem.bc1;
  sys.pde.BC1Jac = problem.bc1Jac;
  uint8_t *modes = problem.userModes.empty() ? nullptr : problem.userModes.data();

  // eu and ie share initPoint and meshOut, and the destructor frees them once, through eu.
  eu = EuContData{initPoint, modes, s.interval, s.step, s.newtonTol, s.derivIncr, s.maxNewton,
                  meshOut, s.outEvery, s.zeroTol, s.maxBisect};
  ie = IeContData{initPoint, modes, s.interval, s.step, s.newtonTol, s.derivIncr, s.maxNewton,
                  meshOut, s.hMin, s.hMax, s.outEvery, s.zeroTol, s.maxBisect};

  rec.staData = &sta;
  // Only the explicit method reads eu; the implicit and trapezoidal methods read ie.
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
  // A restart block the module left in rec.genRestart is freed through the core table.
  if (rec.genRestart) CoreTable()->MemFree(rec.genRestart);
  if (gActive == this) gActive = nullptr;
  UninstallDiscreteSystem();
}

// Sets gActive again, so the callbacks reach this record even if another record was built after
// it.
int32_t PdeRecord::Run(OrbitContProc run) {
  gActive = this;
  return run(&rec);
}

// Both parameter sets are updated, so the setters work whichever method the record uses.
void PdeRecord::SetStep(double step) { eu.step = ie.step = step; }
void PdeRecord::SetInterval(double interval) { eu.interval = ie.interval = interval; }
double *PdeRecord::MeshOut() const { return eu.meshOut; }

}  // namespace host
