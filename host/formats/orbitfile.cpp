// Reading the driver's orbit files, and the system procedures that evaluate
// their polynomials.
#include "formats/orbitfile.h"
#include "formats/textwords.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <locale.h>
#include <map>
#include <sstream>

namespace host {
namespace {

constexpr size_t kMaxFileBytes = 1 << 20;
constexpr long kMaxStates = 200;
constexpr long kMaxPoints = 1000000;
constexpr long kMaxMesh = 100000;
constexpr size_t kMaxHistory = 100000;

// A number as short as it reads back exactly.
std::string NumberText(double v) {
  char text[40];
  for (int digits = 6; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, v);
    if (std::strtod(text, nullptr) == v) break;
  }
  return text;
}

class Reader {
 public:
  Reader(const std::string &name, OrbitFile *out) : name_(name), out_(out) {}

  bool Line(int number, const std::string &raw) {
    line_ = number;
    std::string text = Trim(raw.substr(0, raw.find('#')));
    if (text.empty()) return true;
    std::vector<std::string> words = Words(text);
    const std::string &key = words[0];
    std::string rest = Trim(text.substr(key.size()));
    std::vector<std::string> args(words.begin() + 1, words.end());
    OrbitSettings &set = out_->settings;
    if (key == "orbit") return Kind(args);
    if (key == "state") return Names(args, &out_->states, "state variable");
    if (key == "param") return Names(args, &out_->params, "parameter");
    if (key == "time") return Time(args);
    if (key == "delayed") return Delayed(rest);
    if (key == "rhs") return Rhs(rest);
    if (key == "mass") return Mass(rest);
    if (key == "start") return Start(rest);
    if (key == "t0") return Number(args, &out_->problem.t0, false);
    if (key == "superposition") return Int(key, args, 1, 1000000, &out_->problem.superposition);
    if (key == "points") return Int(key, args, 1, kMaxPoints, &set.maxPoints);
    if (key == "tend") return Number(args, &set.tEnd, false);
    if (key == "step") return Number(args, &set.step, true);
    if (key == "minstep") return Number(args, &set.minStep, true);
    if (key == "maxstep") return Number(args, &set.maxStep, true);
    if (key == "rtol") return Number(args, &set.rtol, true);
    if (key == "atol") return Number(args, &set.atol, true);
    if (key == "history") return History(rest);
    if (key == "nmesh") return Int(key, args, 1, kMaxMesh, &out_->problem.nmesh);
    if (key == "spline") return Spline(args);
    if (key == "increment") return Number(args, &out_->problem.increment, true);
    if (key == "derivatives") return Derivs(args);
    if (key == "rows") return Int(key, args, 2, 100000, &out_->rows);
    if (key == "compile") return Compile(args);
    return Fail("unknown item '" + key + "'");
  }

  bool Finish(std::string *error) {
    line_ = 0;
    bool ok = Complete();
    if (!ok) *error = error_;
    return ok;
  }

  const std::string &Error() const { return error_; }

 private:
  bool Fail(const std::string &why) {
    error_ = name_;
    if (line_ > 0) {
      error_ += ':';
      error_ += std::to_string(line_);
    }
    error_ += ": ";
    error_ += why;
    return false;
  }

  bool Kind(const std::vector<std::string> &args) {
    static const std::map<std::string, OrbitKind> kinds = {
        {"map", OrbitKind::Map}, {"dae", OrbitKind::Dae}, {"delay", OrbitKind::Delay}};
    if (args.size() != 1 || !kinds.count(args[0])) return Fail("expected orbit map, dae or delay");
    out_->kind = kinds.at(args[0]);
    kindGiven_ = true;
    return true;
  }

  bool Known(const std::string &a) const {
    auto names = out_->VariableNames();
    return std::find(names.begin(), names.end(), a) != names.end();
  }

  bool Names(const std::vector<std::string> &args, std::vector<std::string> *into,
             const char *what) {
    if (!rhs_.empty() || !start_.empty() || !out_->delayedNames.empty())
      return Fail(std::string(what) + "s must come before delayed, rhs and start lines");
    if (args.empty()) return Fail(std::string("no ") + what + " named");
    for (const std::string &a : args) {
      if (!IsName(a)) return Fail("'" + a + "' is not a name");
      if (Known(a)) return Fail("'" + a + "' is named twice");
      if (static_cast<long>(into->size()) >= kMaxStates)
        return Fail("more than " + std::to_string(kMaxStates) + " names of one kind");
      into->push_back(a);
    }
    return true;
  }

  bool Time(const std::vector<std::string> &args) {
    if (args.size() != 1 || !IsName(args[0])) return Fail("expected 'time NAME'");
    if (!rhs_.empty()) return Fail("the time must be named before rhs lines");
    if (Known(args[0])) return Fail("'" + args[0] + "' is named twice");
    out_->timeName = args[0];
    return true;
  }

  // delayed NAME = STATE(TIME-NUMBER)
  bool Delayed(const std::string &rest) {
    std::string text;
    for (char c : rest)
      if (c != ' ' && c != '\t') text += c;
    size_t eq = text.find('='), open = text.find('('), minus = text.find('-', open);
    if (eq == std::string::npos || open == std::string::npos || minus == std::string::npos ||
        text.back() != ')' || open < eq)
      return Fail("expected 'delayed NAME = STATE(t-DELAY)'");
    std::string name = text.substr(0, eq), state = text.substr(eq + 1, open - eq - 1);
    std::string time = text.substr(open + 1, minus - open - 1);
    std::string number = text.substr(minus + 1, text.size() - minus - 2);
    if (!IsName(name)) return Fail("'" + name + "' is not a name");
    if (Known(name)) return Fail("'" + name + "' is named twice");
    auto it = std::find(out_->states.begin(), out_->states.end(), state);
    if (it == out_->states.end()) return Fail("'" + state + "' is not a state variable");
    if (time != (out_->timeName.empty() ? "t" : out_->timeName))
      return Fail("the delayed argument must be the time minus a delay");
    // t-1-0.5 is t-1.5: the delay is minus the argument at t = 0.
    Expression argument;
    double delay = -1;
    if (ParseExpression("0-" + number, {}, &argument, nullptr)) delay = -argument.Eval(nullptr);
    if (!(delay >= 0) || !std::isfinite(delay)) return Fail("the delay must be a number >= 0");
    auto &d = out_->delays;
    auto slot = std::find(d.begin(), d.end(), delay);
    if (slot == d.end()) {
      if (d.size() >= 1000) return Fail("too many delays");
      d.push_back(delay);
      slot = d.end() - 1;
    }
    out_->delayedNames.push_back(name);
    out_->delayedState.push_back(static_cast<int>(it - out_->states.begin()));
    out_->delayedSlot.push_back(static_cast<int>(slot - d.begin()));
    return true;
  }

  int StateIndex(const std::string &name) const {
    auto it = std::find(out_->states.begin(), out_->states.end(), name);
    return it == out_->states.end() ? -1 : static_cast<int>(it - out_->states.begin());
  }

  bool Rhs(const std::string &rest) {
    size_t eq = rest.find('=');
    if (eq == std::string::npos) return Fail("expected 'rhs NAME = POLYNOMIAL'");
    std::string name = Trim(rest.substr(0, eq));
    int index = StateIndex(name);
    if (index < 0) return Fail("'" + name + "' is not a state variable");
    if (rhs_.count(index)) return Fail("a second right-hand side for '" + name + "'");
    Formula f;
    std::string why;
    const std::vector<std::string> names = out_->VariableNames();
    if (!ParseFormula(rest.substr(eq + 1), IndexNames(names), names.size(), compile_ == kCompileYes,
                      line_, &f, &why))
      return Fail(why);
    rhs_.emplace(index, f);
    return true;
  }

  bool Mass(const std::string &rest) {
    size_t eq = rest.find('=');
    if (eq == std::string::npos) return Fail("expected 'mass NAME = NUMBER ...'");
    std::string name = Trim(rest.substr(0, eq));
    int index = StateIndex(name);
    if (index < 0) return Fail("'" + name + "' is not a state variable");
    if (mass_.count(index)) return Fail("a second mass row for '" + name + "'");
    std::vector<std::string> numbers = Words(rest.substr(eq + 1));
    if (numbers.size() != out_->states.size())
      return Fail("a mass row has one number per state variable");
    std::vector<Formula> row;
    const FormulaNames params = IndexNames(out_->params);
    for (const std::string &n : numbers) {
      Formula entry;
      std::string why;
      if (!ParseFormula(n, params, out_->params.size(), true, line_, &entry, &why))
        return Fail("bad mass entry '" + n + "': " + why);
      row.push_back(entry);
    }
    mass_[index] = row;
    return true;
  }

  bool Start(const std::string &rest) {
    std::vector<std::string> pairs = Pairs(rest);
    if (pairs.empty()) return Fail("expected 'start NAME=VALUE ...'");
    for (const std::string &pair : pairs) {
      size_t eq = pair.find('=');
      if (eq == std::string::npos) return Fail("expected NAME=VALUE, not '" + pair + "'");
      std::string name = pair.substr(0, eq);
      double value = 0;
      bool known = StateIndex(name) >= 0 ||
                   std::find(out_->params.begin(), out_->params.end(), name) != out_->params.end();
      if (!known) return Fail("unknown name '" + name + "'");
      if (!ToDouble(pair.substr(eq + 1), &value)) return Fail("bad number for '" + name + "'");
      start_[name] = value;
    }
    return true;
  }

  // history t=-1 x=1 y=0: the time under its own name (t unless named).
  bool History(const std::string &rest) {
    if (out_->states.empty()) return Fail("history lines come after the state line");
    if (out_->problem.history.size() >= kMaxHistory) return Fail("too many history points");
    const std::string timeName = out_->timeName.empty() ? "t" : out_->timeName;
    HistoryPoint point;
    point.x.assign(out_->states.size(), 0.0);
    bool timeGiven = false;
    for (const std::string &pair : Pairs(rest)) {
      size_t eq = pair.find('=');
      double value = 0;
      if (eq == std::string::npos || !ToDouble(pair.substr(eq + 1), &value))
        return Fail("expected NAME=NUMBER, not '" + pair + "'");
      std::string name = pair.substr(0, eq);
      if (name == timeName) {
        point.t = value;
        timeGiven = true;
      } else if (StateIndex(name) >= 0) {
        point.x[static_cast<size_t>(StateIndex(name))] = value;
      } else {
        return Fail("unknown name '" + name + "'");
      }
    }
    if (!timeGiven) return Fail("a history point needs its time " + timeName + "=...");
    out_->problem.history.push_back(point);
    return true;
  }

  bool Number(const std::vector<std::string> &args, double *into, bool positive) {
    double v = 0;
    if (args.size() != 1 || !ToDouble(args[0], &v)) return Fail("expected one number");
    if (positive && !(v > 0)) return Fail("the number must be positive");
    *into = v;
    return true;
  }

  bool Int(const std::string &key, const std::vector<std::string> &args, long lo, long hi,
           int *into) {
    long v = 0;
    if (args.size() != 1 || !ToLong(args[0], lo, hi, &v))
      return Fail("expected a whole number from " + std::to_string(lo) + " to " +
                  std::to_string(hi) + " for '" + key + "'");
    *into = static_cast<int>(v);
    return true;
  }

  bool Spline(const std::vector<std::string> &args) {
    if (args.size() != 1 || (args[0] != "linear" && args[0] != "cubic"))
      return Fail("expected spline linear or cubic");
    out_->problem.splineOrder = args[0] == "cubic" ? 1 : 0;
    return true;
  }

  bool Derivs(const std::vector<std::string> &args) {
    if (args.size() != 1 || (args[0] != "none" && args[0] != "jacobian"))
      return Fail("expected derivatives none or jacobian");
    out_->analytic = args[0] == "jacobian";
    return true;
  }

  bool Compile(const std::vector<std::string> &args) {
    if (args.size() != 1 || (args[0] != "yes" && args[0] != "no"))
      return Fail("expected compile yes or compile no");
    if (compile_ != kCompileDefault) return Fail("a second 'compile' line");
    compile_ = args[0] == "yes" ? kCompileYes : kCompileNo;
    return true;
  }

  // Whether the right-hand sides are compiled; false after a failure when
  // the file refuses to compile what is not a polynomial.
  bool ChooseCompile() {
    out_->compiled = compile_ == kCompileYes;
    for (const auto &[i, f] : rhs_) {
      if (f.IsPolynomial()) continue;
      if (compile_ == kCompileNo) {
        line_ = f.Line();
        return Fail("the right-hand side of '" + out_->states[static_cast<size_t>(i)] +
                    "' is not a polynomial (it " + f.NotPolynomialReason() +
                    "), and the file says 'compile no'");
      }
      out_->compiled = true;
    }
    return true;
  }

  bool Complete() {
    OrbitFile &f = *out_;
    if (!kindGiven_) return Fail("no kind of orbit ('orbit map', 'orbit dae' or 'orbit delay')");
    if (f.states.empty()) return Fail("no state variables ('state' line)");
    for (size_t i = 0; i < f.states.size(); ++i)
      if (!rhs_.count(static_cast<int>(i))) return Fail("no right-hand side for '" + f.states[i] + "'");
    if (f.kind != OrbitKind::Delay && !f.delayedNames.empty())
      return Fail("delayed variables belong to delay orbits");
    if (f.kind != OrbitKind::Dae && !mass_.empty()) return Fail("mass rows belong to dae orbits");
    if (f.kind != OrbitKind::Delay && !f.problem.history.empty())
      return Fail("history points belong to delay orbits");
    if (f.kind != OrbitKind::Map && !std::isfinite(f.settings.tEnd))
      return Fail("no end time ('tend' line)");
    if (f.kind != OrbitKind::Map && f.settings.tEnd < f.problem.t0)
      return Fail("the end time tend " + NumberText(f.settings.tEnd) +
                  " lies before the start time t0 " + NumberText(f.problem.t0) +
                  ": orbits are computed forward in time only");
    if (f.kind == OrbitKind::Delay) {
      if (f.problem.history.empty()) return Fail("no history ('history' lines)");
      if (f.problem.nmesh == 0) return Fail("no history mesh ('nmesh' line)");
    }
    if (!ChooseCompile()) return false;
    const size_t n = f.states.size(), np = f.params.size();
    for (size_t i = 0; i < n; ++i) f.rhs.push_back(rhs_.at(static_cast<int>(i)));
    f.mass.assign(n, std::vector<Formula>(n, Polynomial::Constant(np, 0.0)));
    for (size_t i = 0; i < n; ++i) {
      if (mass_.count(static_cast<int>(i))) f.mass[i] = mass_.at(static_cast<int>(i));
      else f.mass[i][i] = Polynomial::Constant(np, 1.0);
    }
    f.delays.push_back(0.0);  // the current state
    f.problem.x.assign(n, 0.0);
    f.problem.p.assign(f.params.size(), 0.0);
    for (size_t i = 0; i < n; ++i)
      if (start_.count(f.states[i])) f.problem.x[i] = start_.at(f.states[i]);
    for (size_t i = 0; i < f.params.size(); ++i)
      if (start_.count(f.params[i])) f.problem.p[i] = start_.at(f.params[i]);
    return true;
  }

  std::string name_;
  OrbitFile *out_;
  int line_ = 0;
  std::string error_;
  bool kindGiven_ = false;
  enum CompileChoice { kCompileDefault, kCompileYes, kCompileNo };
  CompileChoice compile_ = kCompileDefault;
  std::map<int, Formula> rhs_;
  std::map<int, std::vector<Formula>> mass_;
  std::map<std::string, double> start_;
};

// --- the system procedures --------------------------------------------------------

const OrbitFile *current = nullptr;
std::vector<double> vars, jacobian;

// The variables of the polynomials from a state (the current state in block
// `currentBlock` of x), the parameters and the time.
void FillVars(const double *x, const double *p, const double *t) {
  const OrbitFile &f = *current;
  const size_t n = f.states.size(), np = f.params.size();
  const size_t currentBlock = f.kind == OrbitKind::Delay ? f.delays.size() - 1 : 0;
  vars.assign(n + np + (f.timeName.empty() ? 0 : 1) + f.delayedNames.size(), 0.0);
  size_t k = 0;
  for (size_t i = 0; i < n; ++i) vars[k++] = x[currentBlock * n + i];
  for (size_t i = 0; i < np; ++i) vars[k++] = p[i];
  if (!f.timeName.empty()) vars[k++] = *t;
  for (size_t d = 0; d < f.delayedNames.size(); ++d)
    vars[k++] = x[static_cast<size_t>(f.delayedSlot[d]) * n +
                  static_cast<size_t>(f.delayedState[d])];
}

int FileRhs(double *x, double *p, double *t, double *out) {
  FillVars(x, p, t);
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

std::vector<std::string> OrbitFile::VariableNames() const {
  std::vector<std::string> names = states;
  names.insert(names.end(), params.begin(), params.end());
  if (!timeName.empty()) names.push_back(timeName);
  names.insert(names.end(), delayedNames.begin(), delayedNames.end());
  return names;
}

OrbitProblem OrbitFile::MakeProblem() const {
  current = this;
  OrbitProblem p = problem;
  p.system.nphase = static_cast<int>(states.size());
  p.system.npar = static_cast<int>(params.size());
  p.system.ndelays = kind == OrbitKind::Delay ? static_cast<int>(delays.size()) - 1 : 0;
  p.system.rhs = compiled ? compiledRhs : FileRhs;
  p.system.jac = !analytic ? nullptr : compiled ? compiledJac : FileJacobian;
  p.system.mas = FileMass;
  if (kind == OrbitKind::Delay) p.delays = delays;
  return p;
}

bool ParseOrbitFile(const std::string &text, const std::string &name, OrbitFile *out,
                    std::string *error) {
  *out = OrbitFile{};
  out->name = name;
  Reader reader(name, out);
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    if (!reader.Line(++number, line)) {
      *error = reader.Error();
      return false;
    }
  }
  return reader.Finish(error);
}

bool ReadOrbitFile(const std::string &path, OrbitFile *out, std::string *error) {
  std::string text;
  if (!ReadSmallRegularFile(path, kMaxFileBytes, "an orbit file", &text, error)) return false;
  return ParseOrbitFile(text, path, out, error);
}

}  // namespace host
