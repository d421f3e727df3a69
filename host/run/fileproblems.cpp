// The problems of the driver's files, and the procedures that evaluate the
// files' formulas.
#include "run/fileproblems.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace host {
namespace orbitfile {
namespace {

// The file whose formulas the orbit procedures evaluate, set by MakeProblem; every procedure reads
// the last file passed there. vars and jacobian are buffers reused on each call.
const OrbitFile *current = nullptr;
std::vector<double> vars, jacobian;

// The variables of the polynomials from a state (the current state in block
// `currentBlock` of x), the parameters and the time.
void FillVars(const double *x, const double *p, const double *t) {
  const OrbitFile &f = *current;
  const size_t n = f.states.size(), np = f.params.size();
  // For a delay system x holds delays.size() blocks of n states, and the current state is the last
  // block: with three delays entries and n = 2 it is x[4] and x[5].
  const size_t currentBlock = f.kind == OrbitKind::Delay ? f.delays.size() - 1 : 0;
  // The formulas index their variables in this order: states, parameters, the time when the file
  // names one, then one value per delayed name.
  vars.assign(n + np + (f.timeName.empty() ? 0 : 1) + f.delayedNames.size(), 0.0);
  size_t k = 0;
  for (size_t i = 0; i < n; ++i) vars[k++] = x[currentBlock * n + i];
  for (size_t i = 0; i < np; ++i) vars[k++] = p[i];
  if (!f.timeName.empty()) vars[k++] = *t;
  // Delayed name d reads state delayedState[d] from block delayedSlot[d] of x.
  for (size_t d = 0; d < f.delayedNames.size(); ++d)
    vars[k++] = x[static_cast<size_t>(f.delayedSlot[d]) * n +
                  static_cast<size_t>(f.delayedState[d])];
}

int FileRhs(double *x, double *p, double *t, double *out) {
  FillVars(x, p, t);
  // Returns 0 whatever the formulas give; a non-finite value reaches the caller only through out.
  for (size_t i = 0; i < current->rhs.size(); ++i) out[i] = current->rhs[i].Eval(vars.data());
  return 0;
}

// n rows of n + npar: by the current state and the parameters.
double *FileJacobian(double *x, double *p, double *t) {
  FillVars(x, p, t);
  const size_t n = current->states.size(), np = current->params.size();
  jacobian.assign(n * (n + np), 0.0);
  for (size_t i = 0; i < n; ++i) {
    const Formula &f = current->rhs[i];
    double *row = &jacobian[i * (n + np)];
    // The gradient covers only the first n + np variables, so the time and delayed values get no
    // columns. A formula that is not a polynomial gives a row of NaN.
    if (f.IsPolynomial()) f.Poly().Gradient(vars.data(), row, n + np);
    else std::fill(row, row + n + np, std::nan(""));
  }
  return jacobian.data();
}

int FileMass(double *p, double **out) {
  const size_t n = current->states.size();
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) out[i][j] = current->mass[i][j].Eval(p);
  return 0;
}

}  // namespace
}  // namespace orbitfile

namespace pdefile {
namespace {

// The PDE file set by MakeProblem; gVars holds the point the last right-hand side or boundary call
// evaluated.
const PdeSystemFile *gFile = nullptr;
std::vector<double> gVars, gJac, gBcJac;

// Copies count values to *at and moves it on (a plain loop: these run once
// per mesh point and the counts are small).
void Put(double *&at, const double *from, size_t count) {
  for (size_t k = 0; k < count; ++k) *at++ = from[k];
}

int FileRhs(double *u, double *ux, double *uxx, double *x, double *p, double *, double *out) {
  const PdeSystemFile &f = *gFile;
  size_t n = f.states.size();
  // The variables are laid out as u, ux, uxx (n each), the position x, then the parameters: 3n + 1
  // + npar values.
  gVars.resize(3 * n + 1 + f.params.size());
  double *at = gVars.data();
  Put(at, u, n);
  Put(at, ux, n);
  Put(at, uxx, n);
  Put(at, x, 1);
  Put(at, p, f.params.size());
  for (size_t k = 0; k < n; ++k) out[k] = f.rhs[k].Eval(gVars.data());
  return 0;
}

double *FileJac(double *u, double *ux, double *uxx, double *x, double *p, double *t) {
  const PdeSystemFile &f = *gFile;
  // Rows are width wide, but only the first 3n columns (by u, ux and uxx) are filled; the position
  // and parameter columns keep the 0 from assign.
  size_t n = f.states.size(), width = 3 * n + f.params.size() + 1;
  double scratch[kMaxPdeComponents];
  // Called for its side effect: it fills gVars with the point the gradients are taken at. The
  // values go to scratch and are dropped, so n must not exceed kMaxPdeComponents.
  FileRhs(u, ux, uxx, x, p, t, scratch);
  gJac.assign(n * width, 0.0);
  for (size_t k = 0; k < n; ++k) {
    double *row = &gJac[k * width];
    if (f.rhs[k].IsPolynomial()) f.rhs[k].Poly().Gradient(gVars.data(), row, 3 * n);
    else std::fill(row, row + 3 * n, std::nan(""));
  }
  return gJac.data();
}

int Bc(const std::vector<Formula> &bc, double *u, double *ux, double *p, double *out) {
  const PdeSystemFile &f = *gFile;
  size_t n = f.states.size();
  // Boundary formulas see u, ux and the parameters, 2n + npar values, with no position.
  gVars.resize(2 * n + f.params.size());
  double *at = gVars.data();
  Put(at, u, n);
  Put(at, ux, n);
  Put(at, p, f.params.size());
  for (size_t k = 0; k < n; ++k) out[k] = bc[k].Eval(gVars.data());
  return 0;
}

double *BcJac(const std::vector<Formula> &bc, double *u, double *ux, double *p) {
  const PdeSystemFile &f = *gFile;
  size_t n = f.states.size(), width = 2 * n + f.params.size();
  double scratch[kMaxPdeComponents];
  // Fills gVars, as in FileJac, so the gradients below are taken at this point.
  Bc(bc, u, ux, p, scratch);
  gBcJac.assign(n * width, 0.0);
  for (size_t k = 0; k < n; ++k) {
    double *row = &gBcJac[k * width];
    if (bc[k].IsPolynomial()) bc[k].Poly().Gradient(gVars.data(), row, 2 * n);
    else std::fill(row, row + 2 * n, std::nan(""));
  }
  return gBcJac.data();
}

int FileBc0(double *u, double *ux, double *p, double *, double *out) {
  return Bc(gFile->bc0, u, ux, p, out);
}
int FileBc1(double *u, double *ux, double *p, double *, double *out) {
  return Bc(gFile->bc1, u, ux, p, out);
}
double *FileBc0Jac(double *u, double *ux, double *p, double *) {
  return BcJac(gFile->bc0, u, ux, p);
}
double *FileBc1Jac(double *u, double *ux, double *p, double *) {
  return BcJac(gFile->bc1, u, ux, p);
}

// g_j at a point: the components interpolated linearly at the test's
// position, and the time.
int FileTest(double *point, int16_t j, double *value) {
  const PdeSystemFile &f = *gFile;
  // A test index outside the file's tests is reported as failure 1.
  if (j < 0 || static_cast<size_t>(j) >= f.tests.size()) return 1;
  const PdeTestFunction &t = f.tests[j];
  size_t n = f.states.size(), nmesh = f.mesh.size();
  std::vector<double> vars(n + 1, 0.0);
  if (t.atPosition) {
    // upper_bound finds the first mesh point beyond t.x. Clamping keeps [i-1, i] a real interval,
    // so at least two mesh points are needed. For the mesh 0, 0.5, 1 and x = 0.75, i = 2 and w =
    // 0.5; for x = 1.2, i is clamped to 2 and w = 1.4 extrapolates.
    size_t i = static_cast<size_t>(std::upper_bound(f.mesh.begin(), f.mesh.end(), t.x) -
                                   f.mesh.begin());
    i = std::clamp<size_t>(i, 1, nmesh - 1);
    double w = (t.x - f.mesh[i - 1]) / (f.mesh[i] - f.mesh[i - 1]);
    for (size_t k = 0; k < n; ++k)
      vars[k] = (1 - w) * point[(i - 1) * n + k] + w * point[i * n + k];
  }
  // The point holds nmesh * n component values followed by the time; a test without a position
  // sees its components as 0.
  vars[n] = point[nmesh * n];
  *value = t.g.Eval(vars.data());
  return std::isfinite(*value) ? 0 : 1;
}

}  // namespace
}  // namespace pdefile

Problem MakeProblem(const SystemFile &file, const std::optional<SystemProcedures> &compiled) {
  Problem p;
  p.system = file.system.get();
  p.derivatives = file.derivatives;
  p.procedures = compiled;
  p.x = file.x;
  p.p = file.p;
  p.freeParams = file.freeParams;
  p.testFlags = file.testFlags;
  p.iterate = file.iterate;
  p.userFunctions = file.userFunctions;
  p.userFlags.assign(file.userFunctions.size(), 3);  // appended
  return p;
}

std::string FreeParameterShortfall(const CurveType &type, const SystemFile &file) {
  const size_t users = file.userFunctions.size();
  // A type needing 2 free parameters with one user function needs 3, so a 'free' line naming 2
  // gives the text with the user-line remark; an empty string means enough are named.
  const size_t needed = static_cast<size_t>(type.freeParams) + users;
  const size_t named = file.freeParams.size();
  if (named >= needed) return "";
  std::string text = "the 'free' line names " + std::to_string(named) + " free parameter" +
                     (named == 1 ? "" : "s") + ", but a curve of type '" + type.name + "' needs " +
                     std::to_string(needed);
  if (users > 0)
    text += ": " + std::to_string(type.freeParams) +
            " of its own and one more for each user function (" + std::to_string(users) +
            " 'user' line" + (users == 1 ? "" : "s") + ")";
  return text;
}

OrbitProblem MakeProblem(const OrbitFile &file, const OrbitProcedures &compiled) {
  // Points the orbit procedures at this file, which must stay alive while they run; the next orbit
  // MakeProblem redirects them.
  orbitfile::current = &file;
  OrbitProblem p;
  p.system.nphase = static_cast<int>(file.states.size());
  p.system.npar = static_cast<int>(file.params.size());
  // One less than the delays listed, matching the last block of x that FillVars reads as the
  // current state.
  p.system.ndelays = file.kind == OrbitKind::Delay ? static_cast<int>(file.delays.size()) - 1 : 0;
  p.system.rhs = file.compiled ? compiled.rhs : orbitfile::FileRhs;
  // No Jacobian unless the file asks for an analytic one; the compiled one or the formula
  // gradients otherwise.
  p.system.jac = !file.analytic ? nullptr : file.compiled ? compiled.jac : orbitfile::FileJacobian;
  // The mass matrix always comes from the file's formulas, even for a compiled system.
  p.system.mas = orbitfile::FileMass;
  p.x = file.x;
  p.p = file.p;
  p.t0 = file.t0;
  p.superposition = file.superposition;
  if (file.kind == OrbitKind::Delay) p.delays = file.delays;
  p.history = file.history;
  p.nmesh = file.nmesh;
  p.splineOrder = file.splineOrder;
  p.increment = file.increment;
  return p;
}

PdeProblem MakeProblem(const PdeSystemFile &file, const PdeProcedures &compiled) {
  pdefile::gFile = &file;
  PdeProblem p;
  p.nphase = static_cast<int32_t>(file.states.size());
  PdeProcedures procs = compiled;
  // An uncompiled file replaces all six procedures with the ones evaluating its formulas, which
  // read gFile set just above.
  if (!file.compiled)
    procs = {pdefile::FileRhs, pdefile::FileJac,    pdefile::FileBc0,
             pdefile::FileBc1, pdefile::FileBc0Jac, pdefile::FileBc1Jac};
  p.rhs = procs.rhs;
  // Only the interior Jacobian depends on analytic; the boundary Jacobians are passed either way.
  p.jac = file.analytic ? procs.jac : nullptr;
  p.bc0 = procs.bc0;
  p.bc1 = procs.bc1;
  p.bc0Jac = procs.bc0Jac;
  p.bc1Jac = procs.bc1Jac;
  p.mesh = file.mesh;
  p.p = file.p;
  p.u0 = file.StartValues();
  p.t0 = file.t0;
  if (!file.tests.empty()) {
    p.userFunc = pdefile::FileTest;
    p.userModes.assign(file.tests.size(), 1);
  }
  return p;
}

}  // namespace host
