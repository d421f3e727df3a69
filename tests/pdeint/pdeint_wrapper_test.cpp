// The implicit integrators' exported wrappers, evaluated against the user
// procedures they freeze: the host's numerical Jacobian is replaced by one
// that first calls each wrapper it is handed, as the host would, and checks
// what reached the user's procedure.
#include <cstring>
#include <string>
#include <vector>

#include "services/numerics.h"
#include "pdeint_fixture.h"

namespace pdetest {
namespace {

using host::PdeMethod;

constexpr int kN = 2;
const double kP[kN] = {0.3, 0.7};

// The arguments of a user procedure's last call.
struct Call {
  int count = 0;
  double *args[3] = {};  // u, u_x, u_xx (the boundary conditions: u, u_x)
  double values[3][kN] = {};
  double x = 0, t = -1;
  double p[kN] = {};
  double *out = nullptr;
};
Call gRhsCall, gBcCall[2];
int gFail = 0;  // what the user procedures return

void Note(Call &c, double *u, double *ux, double *uxx, const double *x, const double *p, const double *t,
          double *out) {
  ++c.count;
  double *args[3] = {u, ux, uxx};
  for (int a = 0; a < 3; ++a) {
    c.args[a] = args[a];
    if (args[a]) std::memcpy(c.values[a], args[a], sizeof c.values[a]);
  }
  c.x = x ? *x : 0;
  c.t = t ? *t : -1;
  std::memcpy(c.p, p, sizeof c.p);
  c.out = out;
}

int Rhs(double *u, double *ux, double *uxx, double *x, double *p, double *t, double *out) {
  Note(gRhsCall, u, ux, uxx, x, p, t, out);
  out[0] = uxx[0] + p[0] * u[1] + 0.1 * *x * ux[0];
  out[1] = uxx[1] - p[1] * u[0] + 0.1 * u[1] * ux[1];
  return gFail;
}

int Bc0(double *u, double *ux, double *p, double *t, double *out) {
  Note(gBcCall[0], u, ux, nullptr, nullptr, p, t, out);
  out[0] = u[0] - p[0];
  out[1] = u[1] - 0.1 * ux[0] - p[1];
  return gFail;
}

int Bc1(double *u, double *ux, double *p, double *t, double *out) {
  Note(gBcCall[1], u, ux, nullptr, nullptr, p, t, out);
  out[0] = ux[0] + 0.5 * u[0];
  out[1] = ux[1] + u[1] * u[1] - p[0] * ux[0];
  return gFail;
}

// Each wrapper: the argument it varies and the procedure it calls (-1 the
// right-hand side, 0 and 1 the boundary conditions).
struct Wrapper {
  const char *implicitName, *trapezName;
  int arg, proc;
};
const Wrapper kWrappers[] = {
    {"ie_RHSu", "ss_RHSu", 0, -1},     {"ie_RHSu_x", "ss_RHSu_x", 1, -1}, {"ie_RHSu_xx", "ss_RHSu_xx", 2, -1},
    {"ie_BC0u", "cn_BC0u", 0, 0},      {"ie_BC0u_x", "ss_BC0u_x", 1, 0},  {"ie_BC1u", "ss_BC1u", 0, 1},
    {"ie_BC1u_x", "ss_BC1u_x", 1, 1},
};

PdeMethod gMethod = PdeMethod::Implicit;
int16_t (*gHostJacobian)(NumJacFunc, int32_t, double *, double, double **) = nullptr;
std::vector<int> gEvaluated(std::size(kWrappers), 0);

// The values the module's current row holds: what one wrapper of the row
// hands as v, the others of the row must hold frozen.  Set by the first
// wrapper of a row (RHSu, BC0u, BC1u).
struct Row {
  double values[3][kN];
  double x;
};
Row gRow[3];  // per procedure: right-hand side, BC0, BC1

const char *NameOf(const Wrapper &w) { return gMethod == PdeMethod::Implicit ? w.implicitName : w.trapezName; }

bool Same(const double *a, const double *b) { return std::memcmp(a, b, sizeof(double) * kN) == 0; }

void Evaluate(size_t index, NumJacFunc fn, const double *v) {
  const Wrapper &w = kWrappers[index];
  SCOPED_TRACE(NameOf(w));
  Call &call = w.proc < 0 ? gRhsCall : gBcCall[w.proc];
  Row &row = gRow[w.proc + 1];
  double in[kN], out[kN] = {};
  std::memcpy(in, v, sizeof in);
  int before = call.count;
  EXPECT_EQ(fn(in, out), 0);
  ASSERT_EQ(call.count, before + 1);
  // The varied argument is the array given; time is 0.0; the parameters are
  // the system's; the result goes where the caller said.
  EXPECT_EQ(call.args[w.arg], in);
  EXPECT_EQ(call.t, 0.0);
  EXPECT_TRUE(Same(call.p, kP));
  EXPECT_EQ(call.out, out);
  // The other arguments are frozen at the row's values: the first wrapper of
  // the row sets them, the others of the row must agree.
  if (w.arg == 0) {
    std::memcpy(row.values, call.values, sizeof row.values);
    row.x = call.x;
  } else {
    // (the varied argument too: the module hands the row's own values)
    for (int a = 0; a < (w.proc < 0 ? 3 : 2); ++a) {
      EXPECT_TRUE(Same(call.values[a], row.values[a])) << a;
    }
    if (w.proc < 0) {
      EXPECT_EQ(call.x, row.x);
    }
  }
  // The procedure called directly at those arguments gives what the wrapper
  // gave.
  double direct[kN] = {}, t = 0, x = call.x, p[kN];
  double a[3][kN];
  std::memcpy(a, call.values, sizeof a);
  std::memcpy(p, kP, sizeof p);
  if (w.proc < 0) Rhs(a[0], a[1], a[2], &x, p, &t, direct);
  else (w.proc == 0 ? Bc0 : Bc1)(a[0], a[1], p, &t, direct);
  EXPECT_TRUE(Same(direct, out));
  // A procedure that fails makes the wrapper return 1.
  gFail = 7;
  EXPECT_EQ(fn(in, out), 1);
  gFail = 0;
  ++gEvaluated[index];
}

int16_t EvaluatingJacobian(NumJacFunc fn, int32_t n, double *v, double h, double **M) {
  EXPECT_EQ(n, kN);
  size_t index = std::size(kWrappers);
  for (size_t i = 0; i < std::size(kWrappers); ++i)
    if (reinterpret_cast<void *>(fn) == ModuleExport(gMethod, NameOf(kWrappers[i]))) index = i;
  EXPECT_LT(index, std::size(kWrappers)) << "a function that is no exported wrapper";
  if (index < std::size(kWrappers)) Evaluate(index, fn, v);
  return gHostJacobian(fn, n, v, h, M);
}

TEST(Exports, WrappersEvaluateTheProceduresTheyFreeze) {
  for (PdeMethod method : {PdeMethod::Implicit, PdeMethod::Trapez}) {
    SCOPED_TRACE(MethodName(method));
    gMethod = method;
    std::fill(gEvaluated.begin(), gEvaluated.end(), 0);
    host::PdeProblem problem;
    problem.nphase = kN;
    problem.rhs = Rhs;
    problem.bc0 = Bc0;
    problem.bc1 = Bc1;  // no Jacobians: the wrappers give them numerically
    problem.mesh = UniformMesh(6);
    problem.p.assign(kP, kP + kN);
    for (double x : problem.mesh) {
      problem.u0.push_back(kP[0] * (1 - 0.2 * x));
      problem.u0.push_back(kP[1]);
    }
    host::PdeSettings settings;
    settings.interval = 0.02;
    settings.step = settings.hMax = 0.01;
    host::PdeRecord record(problem, method, settings);
    StaFuncTable table = *record.rec.staFunc;
    gHostJacobian = table.NumJacobianN;
    table.NumJacobianN = EvaluatingJacobian;
    record.rec.staFunc = &table;
    EXPECT_EQ(record.Run(RunExport(method)), 0);
    for (size_t i = 0; i < std::size(kWrappers); ++i) EXPECT_GT(gEvaluated[i], 0) << NameOf(kWrappers[i]);
  }
}

}  // namespace
}  // namespace pdetest
