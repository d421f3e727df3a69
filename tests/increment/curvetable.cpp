// The systems of the increment tests and their closed forms.
//
// Each system has a core in the coordinates X (and Y); the file's states
// are s0 + S X and s0 + S Y, a flow's right-hand side S times the core's, a
// map's s0 + S times the core's (the parameters are not scaled).  So the
// curves are the core's, the states scaled, and a normal-form coefficient
// with the dimension of 1/state^2 is the core's over S^2.
//
// 1. Cusp of equilibria (flowfold): X' = a1 + a2 X + X Y/2 + X^3,
//    Y' = -Y + X^2.  Fold curve Y = X^2, a2 = -4.5 X^2, a1 = 3 X^3; one cusp,
//    at X = 0, with c = 1.5.
// 2. Cusp of a map's fixed points (mapfold): X -> b1 + (1 + b2) X + X^3.
//    Fold curve b1 = 2 X^3, b2 = -3 X^2; one cusp, at X = 0, with c = 1.
// 3. Generalized Hopf points (hopfdegen), U = X - g, w = 1 + g:
//    X' = a U - w Y + U^2 + b U^3,  Y' = w U + a Y + U Y + Y^2.  The
//    equilibrium (g, 0) has the eigenvalues a +- i w, and the first
//    Lyapunov coefficient vanishes where a = 0, b = 1 / (3 w): the curve is
//    X = g, Y = 0, a = 0, b = 1 / (3 (1 + g)).
// 4. Flip curve of the Henon map's 2-cycle (mapflip, 'iterate 2'):
//    (X, Y) -> (1 - a X^2 + Y, b X).  Its 2-cycle is X = (1 - b +- r) / (2a),
//    r = sqrt(4a - 3 (1 - b)^2), Y = b times the other X; the trace of the
//    product of the two Jacobians is 4 b^2 - 6 b + 4 - 4a, so the cycle has
//    the multiplier -1 where a = (5 b^2 - 6 b + 5) / 4 (r = sqrt(2 b^2 + 2)),
//    and a double one (1:2 resonance) where also b^2 = 1: at (a, b) = (4, -1).
//    Started at b = 0, X = (1 - sqrt 2) / 2.5 = -0.1657; a shift c of the
//    first state (x = c + s0 + S X) places that start at the value asked for.
#include "curvetable.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "loader.h"
#include "run/compiledformats.h"
#include "run/fileproblems.h"
#include "run/incrementchoice.h"
#include "services/modules.h"

namespace incrementtest {
namespace {

std::string Number(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

// The core's start: the value that places it (X for the cusps, g for the
// generalized Hopf curve) for the largest start value v.
double CoreStart(System system, double v) {
  return system == System::kCusp && v > 1 ? std::sqrt(v) : v;  // the cusp's Y = X^2 is the largest above 1
}

// The Henon cycle's a and its two points on the flip curve at b.
struct HenonCycle {
  double a, plus, minus;
};
HenonCycle HenonAt(double b) {
  const double a = (5 * b * b - 6 * b + 5) / 4, r = std::sqrt(2 * b * b + 2);
  return {a, (1 - b + r) / (2 * a), (1 - b - r) / (2 * a)};
}

// The shift of the Henon map's first state that puts its start at `start`
// (S = 1, s0 = 0 only: the scaled cores start where theirs does).
double HenonShift(const Placement &p) {
  return p.S == 1 && p.s0 == 0 ? p.start - HenonAt(0).minus : 0;
}

// What the file writes for S, s0 and the shift: their names (parameters of a
// compiled system) or their values (a polynomial).
struct Scaling {
  std::string S, s0, c;
};
Scaling ScalingOf(const Placement &p, double shift, bool parametric) {
  if (parametric) return {"S", "s0", "c"};
  return {'(' + Number(p.S) + ')', '(' + Number(p.s0) + ')', '(' + Number(shift) + ')'};
}

bool Parametric(Mode mode) { return mode == Mode::kCompiledNone || mode == Mode::kCompiledFirst; }

std::string ModeLines(Mode mode) {
  switch (mode) {
    case Mode::kPolynomialNone: return "derivatives none\n";
    case Mode::kPolynomialAll: return "derivatives all\n";
    case Mode::kCompiledNone: return "derivatives none\n";
    case Mode::kCompiledFirst: return "analytic 1\n";
  }
  return "";
}

// The scaling parameters' names and values for a compiled system's lines.
std::string ScalingParams(bool parametric, bool shifted) {
  return parametric ? (shifted ? " S s0 c" : " S s0") : "";
}
std::string ScalingValues(const Placement &p, double shift, bool parametric, bool shifted) {
  if (!parametric) return "";
  return " S=" + Number(p.S) + " s0=" + Number(p.s0) + (shifted ? " c=" + Number(shift) : "");
}

// Steps in the file's units: the core's, times `units` where the states
// move more than the parameters.
std::string Steps(double step, double maxStep, double units, int points, bool forward) {
  return "step " + Number(step * units) + "\nmaxstep " + Number(maxStep * units) + "\npoints " +
         std::to_string(points) + "\ndirection " + (forward ? "forward" : "backward") + "\n";
}

std::string CuspText(const Placement &p, Mode mode) {
  const bool par = Parametric(mode);
  const Scaling k = ScalingOf(p, 0, par);
  const std::string X = "((x - " + k.s0 + ")/" + k.S + ")", Y = "((y - " + k.s0 + ")/" + k.S + ")";
  const double x0 = CoreStart(System::kCusp, p.start), L = std::max(1.0, 3 * x0 * x0 * x0);
  return "state x y\nparam a1 a2" + ScalingParams(par, false) + "\n" +
         "rhs x = " + k.S + "*(a1 + a2*" + X + " + 0.5*" + X + "*" + Y + " + " + X + "^3)\n" +
         "rhs y = " + k.S + "*(-" + Y + " + " + X + "^2)\n" +
         "start x=" + Number(p.s0 + p.S * x0) + " y=" + Number(p.s0 + p.S * x0 * x0) +
         " a1=" + Number(3 * x0 * x0 * x0) + " a2=" + Number(-4.5 * x0 * x0) + ScalingValues(p, 0, par, false) +
         "\nfree a1 a2\n" + Steps(0.02 * L, 0.1 * L, std::max(1.0, p.S), 150, false) + ModeLines(mode);
}

std::string MapCuspText(const Placement &p, Mode mode) {
  const bool par = Parametric(mode);
  const Scaling k = ScalingOf(p, 0, par);
  const std::string X = "((x - " + k.s0 + ")/" + k.S + ")";
  const double x0 = CoreStart(System::kMapCusp, p.start), L = std::max(1.0, 2 * x0 * x0 * x0);
  return "map\nstate x\nparam b1 b2" + ScalingParams(par, false) + "\n" +
         "rhs x = " + k.s0 + " + " + k.S + "*(b1 + (1 + b2)*" + X + " + " + X + "^3)\n" +
         "start x=" + Number(p.s0 + p.S * x0) + " b1=" + Number(2 * x0 * x0 * x0) + " b2=" +
         Number(-3 * x0 * x0) + ScalingValues(p, 0, par, false) + "\nfree b1 b2\n" +
         Steps(0.02 * L, 0.02 * L, std::max(1.0, p.S), 300, false) + ModeLines(mode);
}

std::string GeneralizedHopfText(const Placement &p, Mode mode) {
  const bool par = Parametric(mode);
  const Scaling k = ScalingOf(p, 0, par);
  const std::string U = "(((x - " + k.s0 + ")/" + k.S + ") - g)", Y = "((y - " + k.s0 + ")/" + k.S + ")";
  const double g = CoreStart(System::kGeneralizedHopf, p.start), L = std::max(1.0, g);
  return "state x y\nparam a b g" + ScalingParams(par, false) + "\n" +
         "rhs x = " + k.S + "*(a*" + U + " - (1 + g)*" + Y + " + " + U + "^2 + b*" + U + "^3)\n" +
         "rhs y = " + k.S + "*((1 + g)*" + U + " + a*" + Y + " + " + U + "*" + Y + " + " + Y + "^2)\n" +
         "start x=" + Number(p.s0 + p.S * g) + " y=" + Number(p.s0) + " a=0 b=" + Number(1 / (3 * (1 + g))) +
         " g=" + Number(g) + ScalingValues(p, 0, par, false) + "\nfree a b g\n" +
         Steps(0.02 * L, 0.02 * L, std::max(1.0, p.S), 30, true) + ModeLines(mode);
}

// The cycle's curve from b = 0 to b = -2.2 is 9.7 long in the file's units
// at S = 1 and 722 at S = 1e3: its steps grow with S^0.66, so that 100
// points cover about that part.
std::string HenonCycleText(const Placement &p, Mode mode) {
  const bool par = Parametric(mode);
  const double shift = HenonShift(p);
  const Scaling k = ScalingOf(p, shift, par);
  const std::string X = "((x - " + k.c + " - " + k.s0 + ")/" + k.S + ")", Y = "((y - " + k.s0 + ")/" + k.S + ")";
  const HenonCycle start = HenonAt(0);
  return "map\niterate 2\nstate x y\nparam a b" + ScalingParams(par, true) + "\n" +
         "rhs x = " + k.c + " + " + k.s0 + " + " + k.S + "*(1 - a*" + X + "^2 + " + Y + ")\n" +
         "rhs y = " + k.s0 + " + " + k.S + "*(b*" + X + ")\n" +
         "start x=" + Number(shift + p.s0 + p.S * start.minus) + " y=" + Number(p.s0) + " a=" + Number(start.a) +
         " b=0" + ScalingValues(p, shift, par, true) + "\nfree a b\ntests 0 1 0 1\n" +
         Steps(0.05, 0.1, std::pow(std::max(1.0, p.S), 0.66), 100, true) + ModeLines(mode);
}

// The core's coordinates of a decoded point's states.
double CoreX(System system, const Placement &p, double x) {
  return (x - p.s0 - (system == System::kHenonCycle ? HenonShift(p) : 0)) / p.S;
}
double CoreY(const Placement &p, double y) { return (y - p.s0) / p.S; }

// How far a decoded point [states, parameters] lies from the curve,
// relative to the size of the values.
double OffTheCurve(System system, const Placement &p, const std::vector<double> &d) {
  const double X = CoreX(system, p, d[0]);
  switch (system) {
    case System::kCusp: {
      const double Y = CoreY(p, d[1]), X2 = X * X, X3 = X2 * std::fabs(X);
      return std::max({std::fabs(Y - X2) / std::max(1.0, X2), std::fabs(d[2] - 3 * X * X2) / std::max(1.0, X3),
                       std::fabs(d[3] + 4.5 * X2) / std::max(1.0, X2)});
    }
    case System::kMapCusp: {
      const double X2 = X * X, X3 = X2 * std::fabs(X);
      return std::max(std::fabs(d[1] - 2 * X * X2) / std::max(1.0, X3), std::fabs(d[2] + 3 * X2) / std::max(1.0, X2));
    }
    case System::kGeneralizedHopf: {
      const double Y = CoreY(p, d[1]), a = d[2], b = d[3], g = d[4];
      return std::max({std::fabs(X - g) / std::max(1.0, std::fabs(g)), std::fabs(Y), std::fabs(a),
                       std::fabs(3 * b * (1 + g) - 1)});
    }
    case System::kHenonCycle: {
      const double Y = CoreY(p, d[1]), a = d[2], b = d[3];
      const HenonCycle c = HenonAt(b);
      const bool plus = std::fabs(X - c.plus) < std::fabs(X - c.minus);
      const double own = plus ? c.plus : c.minus, other = plus ? c.minus : c.plus;
      return std::max({std::fabs(a - c.a) / c.a, std::fabs(X - own), std::fabs(Y - b * other)});
    }
  }
  return INFINITY;
}

// A special point's state and its first two free parameters, which for
// these systems are their first two parameters: the decoded layout.
std::vector<double> Decoded(const host::SpecialPoint &sp, size_t nphase) {
  return std::vector<double>(sp.point.begin(), sp.point.begin() + static_cast<long>(nphase) + 2);
}

struct SpecialKind {
  const char *text;    // the beginning of its text
  const char *whole;   // the beginning of its text when its coefficients are computed
};
SpecialKind KindOf(System system) {
  if (system == System::kHenonCycle) return {"1:2 Resonance", "1:2 Resonance"};
  return {"Cusp", "Cusp: c="};
}

// Where a special point lies from its closed form (in the core), and its
// coefficient's relative error (NaN where it has none).
void PlaceSpecial(System system, const Placement &p, const std::vector<double> &d, const std::string &text,
                  double *off, double *coefficient) {
  *coefficient = NAN;
  if (system == System::kHenonCycle) {
    *off = std::max(std::fabs(d[2] - 4), std::fabs(d[3] + 1));
    return;
  }
  *off = std::fabs(CoreX(system, p, d[0]));
  if (text.rfind("Cusp: c=", 0) == 0) {
    const double core = system == System::kCusp ? 1.5 : 1.0;
    *coefficient = std::fabs(std::atof(text.c_str() + 8) * p.S * p.S / core - 1);
  }
}

// Where a decoded point lies along the curve: X (the cusps), g (the
// generalized Hopf curve), b (the Henon cycle).
double CurveParameter(System system, const Placement &p, const std::vector<double> &d) {
  if (system == System::kGeneralizedHopf) return d[4];
  if (system == System::kHenonCycle) return d[3];
  return CoreX(system, p, d[0]);
}

// Whether the run passed the special point: X through 0 (the cusps), b
// below -1 (the Henon cycle).
bool Passes(System system, const Verdict &v) {
  if (system == System::kGeneralizedHopf) return false;
  const double at = system == System::kHenonCycle ? -1 : 0;
  return v.low < at && v.high > at;
}

}  // namespace

const char *Name(System system) {
  switch (system) {
    case System::kCusp: return "cusp";
    case System::kMapCusp: return "map cusp";
    case System::kGeneralizedHopf: return "generalized Hopf";
    case System::kHenonCycle: return "Henon 2-cycle flip";
  }
  return "";
}

std::string TestName(const testing::TestParamInfo<System> &info) {
  const char *names[] = {"Cusp", "MapCusp", "GeneralizedHopf", "HenonCycle"};
  return names[static_cast<int>(info.param)];
}

const char *Name(Mode mode) {
  switch (mode) {
    case Mode::kPolynomialNone: return "derivatives none";
    case Mode::kPolynomialAll: return "derivatives all";
    case Mode::kCompiledNone: return "compiled, derivatives none";
    case Mode::kCompiledFirst: return "compiled, analytic 1";
  }
  return "";
}

std::vector<Placement> Placements() {
  std::vector<Placement> out;
  for (double v : {1e-8, 1e-5, 1e-2, 1.0, 30.0}) out.push_back({"start " + Number(v), v, 1, 0});
  out.push_back({"scaled by 1e3", 1, 1e3, 0});
  out.push_back({"scaled by 1e-3", 1, 1e-3, 0});
  out.push_back({"shifted by 1000", 1, 1, 1000});
  return out;
}

std::string SystemText(System system, const Placement &placement, Mode mode) {
  switch (system) {
    case System::kCusp: return CuspText(placement, mode);
    case System::kMapCusp: return MapCuspText(placement, mode);
    case System::kGeneralizedHopf: return GeneralizedHopfText(placement, mode);
    case System::kHenonCycle: return HenonCycleText(placement, mode);
  }
  return "";
}

const char *ModulePath(System system) {
  switch (system) {
    case System::kCusp: return FLOWFOLD_MODULE;
    case System::kMapCusp: return MAPFOLD_MODULE;
    case System::kGeneralizedHopf: return HOPFDEGEN_MODULE;
    case System::kHenonCycle: return MAPFLIP_MODULE;
  }
  return "";
}

CurveRun Continue(System system, const Placement &placement, Mode mode) {
  CurveRun out;
  host::SystemFile file;
  std::string error;
  if (!host::ParseSystemFile(SystemText(system, placement, mode), "table.sys", &file, &error)) {
    out.message = error;
    return out;
  }
  void *module = host::LockModuleAt(ModulePath(system), &error);
  const host::CurveType *type = module ? host::FindCurveType(module) : nullptr;
  host::CurveExports exports;
  if (!type || !host::BindCurve(module, *type, &exports, &error)) {
    out.message = "the module: " + error;
    return out;
  }
  host::CompiledSystem compiled;
  std::optional<host::SystemProcedures> procedures;
  if (file.compiled) {
    procedures.emplace();
    std::string note;
    if (!host::CompileCurveSystem(file, *type, &compiled, &*procedures, &note, &error)) {
      out.message = "the build: " + error;
      return out;
    }
  }
  host::DerivativePlan plan;
  if (!host::ChooseCurveIncrement(&file, *type, procedures ? &*procedures : nullptr, &plan, &error)) {
    out.refused = true;
    out.message = error;
    return out;
  }
  out.derivatives = plan.Describe();
  // Residual tolerances in the file's units: the rows of f scale with S
  // (below 1, so that the corrector's acceptance of a stalled residual,
  // below the square root of the tolerance, stays 1e-6 of the core), the
  // Lyapunov numerator with 1/S^2.
  if (placement.S < 1) file.settings.newtonTol = 1e-12 * placement.S * placement.S;
  if (system == System::kGeneralizedHopf && placement.S > 1) file.settings.newtonTol /= placement.S * placement.S;
  host::Generator generator(*type, exports);
  out.result = generator.Run(host::MakeProblem(file, procedures), file.settings);
  return out;
}

Verdict Judge(System system, const Placement &placement, const CurveRun &run, const CurveRun &reference) {
  Verdict v;
  const host::RunResult &r = run.result;
  const bool referenceRan = !reference.refused && reference.message.empty() && !reference.result.decoded.empty();
  if (run.refused || !run.message.empty()) {
    if (!run.refused) v.wrong.push_back(run.message);
    return v;
  }
  if (r.status != host::RunResult::Finished) {
    // A run that stops is not wrong where exact derivatives stop too.
    if (referenceRan && reference.result.status == host::RunResult::Finished)
      v.wrong.push_back("stopped (" + (r.messages.empty() ? std::string("no message") : r.messages.back()) +
                        ") after " + std::to_string(r.decoded.size()) + " points");
  }
  for (const auto &d : r.decoded) {
    v.off = std::max(v.off, OffTheCurve(system, placement, d));
    const double along = CurveParameter(system, placement, d);
    v.low = std::min(v.low, along);
    v.high = std::max(v.high, along);
  }
  if (!(v.off <= 1e-5)) v.wrong.push_back("a point lies " + Number(v.off) + " off the curve");
  if (system == System::kGeneralizedHopf) return v;
  const size_t nphase = system == System::kMapCusp ? 1 : 2;
  const SpecialKind kind = KindOf(system);
  int whole = 0;
  for (const host::SpecialPoint &sp : r.specials) {
    if (sp.text.rfind(kind.text, 0) != 0) continue;
    double off = 0, coefficient = 0;
    PlaceSpecial(system, placement, Decoded(sp, nphase), sp.text, &off, &coefficient);
    if (!(off <= 1e-5)) v.wrong.push_back("'" + sp.text + "' lies " + Number(off) + " off its place");
    if (sp.text.rfind(kind.whole, 0) != 0 || sp.text.find("(?)") != std::string::npos) {
      ++v.flagged;
      continue;
    }
    ++whole;
    // Within 1e-5 as far as the six digits printed tell (half a unit of the
    // sixth is up to 5e-6 of the value).
    if (!std::isnan(coefficient) && !(coefficient <= 1.5e-5))
      v.wrong.push_back("'" + sp.text + "' is off by " + Number(coefficient));
    else
      ++v.specials;
  }
  // Where exact derivatives reach the special point with its coefficients,
  // a run that passes it reaches it too.
  int reachable = 0;
  for (const host::SpecialPoint &sp : reference.result.specials)
    reachable += sp.text.rfind(kind.whole, 0) == 0 && sp.text.find("(?)") == std::string::npos;
  if (reachable > 0 && Passes(system, v) && whole + v.flagged == 0) v.wrong.push_back("the special point missed");
  return v;
}

std::string Row(System system, const Placement &placement, Mode mode, const CurveRun &run, const Verdict &v) {
  char text[800];
  if (run.refused || !run.message.empty()) {
    std::snprintf(text, sizeof text, "%-18s | %-15s | %-26s | %s", Name(system), placement.label.c_str(), Name(mode),
                  run.message.c_str());
    return text;
  }
  std::snprintf(text, sizeof text,
                "%-18s | %-15s | %-26s | %s | %zu points, %.3g to %.3g, off by %.2g; special points: %d with "
                "coefficients, %d (?)",
                Name(system), placement.label.c_str(), Name(mode), run.derivatives.c_str(), run.result.decoded.size(),
                v.low, v.high, v.off, v.specials, v.flagged);
  return text;
}

void ExpectRightOrRefused(System system, const Placement &placement, Mode mode, const CurveRun &reference) {
  SCOPED_TRACE(std::string(Name(system)) + ", " + placement.label + ", " + Name(mode));
  const CurveRun run = Continue(system, placement, mode);
  ASSERT_TRUE(run.refused || run.message.empty()) << run.message;
  const Verdict v = Judge(system, placement, run, reference);
  std::string wrong;
  for (const std::string &w : v.wrong) wrong += w + "; ";
  EXPECT_TRUE(v.wrong.empty()) << wrong << run.derivatives;
  if (run.refused) {
    EXPECT_NE(run.message.find("the best increment, "), std::string::npos) << run.message;
  }
  std::printf("%s\n", Row(system, placement, mode, run, v).c_str());
}

}  // namespace incrementtest
