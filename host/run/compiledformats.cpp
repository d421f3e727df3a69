// The three file formats as compiled systems.
#include "run/compiledformats.h"

#include <algorithm>
#include <cstdio>

namespace host {
namespace {

// A group of `count` consecutive elements of a parameter from `first` on.
VariableGroup Consecutive(const std::string &name, const std::string &parameter, size_t count,
                          size_t first = 0) {
  VariableGroup g;
  g.name = name;
  for (size_t k = 0; k < count; ++k) g.elements.push_back({parameter, first + k});
  return g;
}

std::vector<const Formula *> Pointers(const std::vector<Formula> &formulas) {
  std::vector<const Formula *> out;
  for (const Formula &f : formulas) out.push_back(&f);
  return out;
}

template <typename Proc> Proc Bind(const CompiledSystem &system, const std::string &name) {
  return reinterpret_cast<Proc>(system.Procedure(name));
}

template <typename Proc> Proc BindOrder(const CompiledSystem &system, const std::string &function,
                                        int order) {
  return system.orders >= order ? Bind<Proc>(system, function + "_d" + std::to_string(order))
                                : nullptr;
}

int DerivativeLevel(Derivatives d) {
  switch (d) {
    case Derivatives::None: return 0;
    case Derivatives::Jacobian: return 1;
    case Derivatives::Hessian: return 2;
    case Derivatives::All: return 4;
  }
  return 0;
}

// The compiled right-hand side of the curve being computed, counted.
RhsProc gCurveRhs = nullptr;
long gCurveRhsCalls = 0;
int CountedCurveRhs(double *x, double *p, double *t, double *out) {
  ++gCurveRhsCalls;
  return gCurveRhs(x, p, t, out);
}
long CurveRhsCalls() { return gCurveRhsCalls; }

}  // namespace

int CurveModuleOrders(const CurveType &type) {
  if (type.starter == "gh1_Starter") return 4;  // hopfdegen: second Lyapunov coefficient
  if (type.starter == "fxc_Starter") return 1;  // the test fixture: its Jacobian only
  return 3;                                     // flowfold, mapfold, mapflip
}

bool CompileCurveSystem(const SystemFile &file, const CurveType &type, CompiledSystem *system,
                        SystemProcedures *procedures, std::string *note, std::string *error) {
  const PolySystem &names = *file.system;
  CompileRequest request;
  request.sourceName = file.name;
  request.orders = std::min(DerivativeLevel(file.derivatives), CurveModuleOrders(type));
  CompiledFunction f;
  f.name = "F";
  f.parameters = {"x_", "p_", "t_"};
  f.groups = {Consecutive("x", "x_", static_cast<size_t>(names.nphase())),
              Consecutive("p", "p_", static_cast<size_t>(names.npar()))};
  f.components = Pointers(file.rhs);
  request.functions = {f};
  if (!BuildCompiledSystem(request, system, note, error)) return false;
  gCurveRhs = Bind<RhsProc>(*system, "F_rhs");
  *procedures = SystemProcedures{};
  procedures->rhs = CountedCurveRhs;
  procedures->jac = BindOrder<JacProc>(*system, "F", 1);
  procedures->hess = BindOrder<DerivProc>(*system, "F", 2);
  procedures->d3 = BindOrder<DerivProc>(*system, "F", 3);
  procedures->d4 = BindOrder<DerivProc>(*system, "F", 4);
  procedures->evaluations = CurveRhsCalls;
  return true;
}

bool CompileOrbitSystem(const OrbitFile &file, CompiledSystem *system,
                        OrbitProcedures *procedures, std::string *note, std::string *error) {
  const size_t n = file.states.size(), np = file.params.size();
  // Delay systems receive every delayed state, block c at t - delays[c]; the
  // current state is the last block.
  const size_t current = file.kind == OrbitKind::Delay ? file.delays.size() - 1 : 0;
  CompileRequest request;
  request.sourceName = file.name;
  request.orders = file.analytic && file.kind != OrbitKind::Map ? 1 : 0;
  CompiledFunction f;
  f.name = "F";
  f.parameters = {"x_", "p_", "t_"};
  // The variables in the file's order: states, parameters, the time,
  // delayed names (OrbitFile::VariableNames).
  f.groups = {Consecutive("x", "x_", n, current * n), Consecutive("p", "p_", np)};
  if (!file.timeName.empty()) f.groups.push_back(Consecutive("t", "t_", 1));
  VariableGroup delayed;
  delayed.name = "xd";
  for (size_t d = 0; d < file.delayedNames.size(); ++d)
    delayed.elements.push_back(
        {"x_", static_cast<size_t>(file.delayedSlot[d]) * n + static_cast<size_t>(file.delayedState[d])});
  f.groups.push_back(delayed);
  f.components = Pointers(file.rhs);
  f.jacobianColumns = n + np;  // the Jacobian by the current state and the parameters
  request.functions = {f};
  if (!BuildCompiledSystem(request, system, note, error)) return false;
  procedures->rhs = Bind<RhsProc>(*system, "F_rhs");
  procedures->jac = BindOrder<JacProc>(*system, "F", 1);
  return true;
}

bool CompilePdeSystem(const PdeSystemFile &file, CompiledSystem *system,
                      PdeProcedures *procedures, std::string *note, std::string *error) {
  const size_t n = file.states.size(), np = file.params.size();
  CompileRequest request;
  request.sourceName = file.name;
  request.orders = file.analytic ? 1 : 0;
  // f(u, u_x, u_xx, x, p): its Jacobian's columns by u, u_x and u_xx come
  // first, as the integrators read them.
  CompiledFunction f;
  f.name = "F";
  f.parameters = {"u_", "ux_", "uxx_", "xs_", "p_", "t_"};
  f.groups = {Consecutive("u", "u_", n), Consecutive("ux", "ux_", n), Consecutive("uxx", "uxx_", n),
              Consecutive("xs", "xs_", 1), Consecutive("p", "p_", np)};
  f.components = Pointers(file.rhs);
  // BC(u, u_x, p): columns by u, then u_x.
  CompiledFunction b0;
  b0.name = "B0";
  b0.parameters = {"u_", "ux_", "p_", "t_"};
  b0.groups = {Consecutive("u", "u_", n), Consecutive("ux", "ux_", n), Consecutive("p", "p_", np)};
  b0.components = Pointers(file.bc0);
  CompiledFunction b1 = b0;
  b1.name = "B1";
  b1.components = Pointers(file.bc1);
  request.functions = {f, b0, b1};
  if (!BuildCompiledSystem(request, system, note, error)) return false;
  PdeProcedures &procs = *procedures;
  procs.rhs = Bind<PdeRhsProc>(*system, "F_rhs");
  procs.jac = BindOrder<PdeJacProc>(*system, "F", 1);
  procs.bc0 = Bind<BoundaryProc>(*system, "B0_rhs");
  procs.bc1 = Bind<BoundaryProc>(*system, "B1_rhs");
  procs.bc0Jac = BindOrder<BoundaryJacProc>(*system, "B0", 1);
  procs.bc1Jac = BindOrder<BoundaryJacProc>(*system, "B1", 1);
  return true;
}

void ReportCompiledSystem(const std::string &fileName, const CompiledSystem &system,
                          const std::string &note) {
  if (!note.empty()) std::fprintf(stderr, "morvhost: %s\n", note.c_str());
  if (system.built)
    std::fprintf(stderr, "morvhost: compiled the system of %s into %s\n", fileName.c_str(),
                 system.path.c_str());
}

}  // namespace host
