// The three file formats as compiled systems.
#include "run/compiledformats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "derivarrays.h"
#include "run/derivdifferences.h"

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

// The orders a compiled system holds when the file does not say: those the
// module reads at every point, at least two (the others it reads only
// where it processes a special point).
int DefaultOrders(const SystemFile &file, const CurveType &type) {
  if (type.starter == "gh1_Starter") {
    const size_t n = static_cast<size_t>(file.system->nphase());
    const size_t nvars = n + static_cast<size_t>(file.system->npar());
    const double fourth = static_cast<double>(n) * static_cast<double>(MorvDerBlockLength(nvars, 4));
    return fourth <= kSmallFourthOrder ? 4 : 2;
  }
  if (type.starter == "mpd1_Starter") {
    // Its degenerate-flip test, the first, forms third derivatives.
    const bool degenerateFlip = file.testFlags.empty() || file.testFlags[0] != 0;
    return degenerateFlip ? 3 : 2;
  }
  return std::min(2, CurveModuleOrders(type));
}

}  // namespace

std::string DerivativePlan::OrderRange(int from, int to) {
  return from == to ? "order " + std::to_string(from)
                    : "orders " + std::to_string(from) + "-" + std::to_string(to);
}

namespace {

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

std::string DerivativePlan::Describe() const {
  std::vector<std::string> parts;
  if (built > 0) parts.push_back(OrderRange(1, built) + (polynomial ? " of the polynomials" : " compiled"));
  if (differenced > built)
    parts.push_back(OrderRange(built + 1, differenced) + " by differences of order " +
                    std::to_string(built));
  const int given = std::max(Given(), alongEigenvectors);
  if (alongEigenvectors > Given())
    parts.push_back(OrderRange(Given() + 1, alongEigenvectors) +
                    " by the module's differences of order 2");
  if (highest > given) {
    char step[80];
    if (incrementGiven)
      std::snprintf(step, sizeof step, "%g", increment);
    else if (std::isnan(incrementError))
      std::snprintf(step, sizeof step, "chosen at the start point");
    else
      std::snprintf(step, sizeof step, "%g chosen at the start point, off by %.2g", increment, incrementError);
    parts.push_back(OrderRange(given + 1, highest) + " by the module's finite differences (increment " +
                    step + ")");
  }
  if (parts.empty()) return "none";
  std::string text = parts[0];
  for (size_t k = 1; k < parts.size(); ++k) text += ", " + parts[k];
  return text;
}

DerivativePlan PlanCurveDerivatives(const SystemFile &file, const CurveType &type, int compiled) {
  DerivativePlan plan;
  plan.highest = CurveModuleOrders(type);
  plan.polynomial = !file.compiled;
  plan.increment = file.settings.increment;
  plan.incrementGiven = file.incrementGiven;
  const int limit = std::min(DerivativeOrders(file.derivatives), plan.highest);
  const int wanted = plan.polynomial ? limit
                     : std::min(compiled, file.analytic > 0 ? file.analytic : DefaultOrders(file, type));
  plan.built = plan.differenced = std::min(wanted, limit);
  const bool hopfdegen = type.starter == "gh1_Starter";
  // Orders above the compiled ones by differences of the highest, but for
  // hopfdegen: it reads its second to fourth orders at every point, takes
  // the third and fourth along its eigenvector from the second, and would
  // difference a differenced second order again.
  if (!plan.polynomial && plan.built >= 1 && !hopfdegen) plan.differenced = limit;
  plan.alongEigenvectors = hopfdegen && plan.Given() >= 2 && plan.Given() < 4 ? 4 : plan.Given();
  return plan;
}

bool CompileCurveSystem(const SystemFile &file, const CurveType &type, CompiledSystem *system,
                        SystemProcedures *procedures, std::string *note, std::string *error) {
  const PolySystem &names = *file.system;
  const DerivativePlan plan = PlanCurveDerivatives(file, type);
  CompileRequest request;
  request.sourceName = file.name;
  request.orders = plan.built;
  if (file.analytic > 0) request.ordersLine = file.analyticLine;
  if (file.analytic > 0 && plan.built >= 3) {
    // What the highest order the line asks for costs, told before a build.
    const size_t nvars = static_cast<size_t>(names.nphase() + names.npar());
    const double entries = static_cast<double>(names.nphase()) *
                           static_cast<double>(MorvDerBlockLength(nvars, plan.built));
    char text[200];
    std::snprintf(text, sizeof text,
                  "%s:%d: 'analytic %d': the derivatives of order %d hold %.3g million entries "
                  "(%.3g MB), computed wherever the module reads them",
                  file.name.c_str(), file.analyticLine, file.analytic, plan.built, entries / 1e6,
                  entries * 8 / 1e6);
    request.buildNote = text;
  }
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
  // What was built (none when the settings switch differentiation off),
  // and the orders above the compiled ones by differences of the highest,
  // each from the one below.
  const DerivativePlan actual = PlanCurveDerivatives(file, type, system->orders);
  const size_t n = static_cast<size_t>(names.nphase()), npar = static_cast<size_t>(names.npar());
  DerivProc *slots[] = {nullptr, &procedures->jac, &procedures->hess, &procedures->d3, &procedures->d4};
  for (int order = actual.built + 1; order <= actual.differenced; ++order)
    *slots[order] = DifferencedDerivatives(*slots[order - 1], order, n, npar);
  procedures->evaluations = CurveRhsCalls;
  procedures->orders = system->orders;
  procedures->derivatives = actual.Describe();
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
