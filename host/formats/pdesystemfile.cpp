// Reading the driver's integration files, and the system procedures that
// evaluate their polynomials.
#include "formats/pdesystemfile.h"
#include "formats/textwords.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <locale.h>
#include <map>
#include <sstream>

namespace host {
namespace {

constexpr long kMaxIntervals = 1000000;
constexpr size_t kMaxComponents = 64;
constexpr size_t kMaxTests = 1000;
constexpr size_t kMaxFileBytes = 1 << 20;
constexpr long kMaxSteps = 100000000;

class Reader {
 public:
  Reader(const std::string &name, PdeSystemFile *out) : name_(name), out_(out) {}

  bool Line(int number, const std::string &raw) {
    line_ = number;
    std::string text = Trim(raw.substr(0, raw.find('#')));
    if (text.empty()) return true;
    std::vector<std::string> words = Words(text);
    const std::string &key = words[0];
    std::string rest = Trim(text.substr(key.size()));
    std::vector<std::string> args(words.begin() + 1, words.end());
    PdeSettings &s = out_->settings;
    if (key == "state") return Names(args, &out_->states, "component");
    if (key == "param") return Names(args, &out_->params, "parameter");
    if (key == "value") return Value(rest);
    if (key == "rhs") return Equation(rest, &rhs_, RhsNames(), "rhs");
    if (key == "bc0") return Equation(rest, &bc0_, BcNames(), "bc0");
    if (key == "bc1") return Equation(rest, &bc1_, BcNames(), "bc1");
    if (key == "mesh") return Mesh(args);
    if (key == "start") return Start(rest);
    if (key == "time") return Number(args, &out_->t0, false);
    if (key == "interval") return Number(args, &s.interval, true);
    if (key == "step") return Number(args, &s.step, true);
    if (key == "tolerance") return Number(args, &s.newtonTol, true);
    if (key == "increment") return Number(args, &s.derivIncr, true);
    if (key == "newton") return Count(args, 1, 1000, &s.maxNewton);
    if (key == "minstep") return Number(args, &s.hMin, true);
    if (key == "maxstep") return Number(args, &s.hMax, true);
    if (key == "zerotol") return Number(args, &s.zeroTol, true);
    if (key == "bisections") {
      double v = 0;
      if (!Count(args, 0, 1000, &v)) return false;
      s.maxBisect = static_cast<int32_t>(v);
      return true;
    }
    if (key == "maxsteps") {
      double v = 0;
      if (!Count(args, 1, kMaxSteps, &v)) return false;
      s.maxSteps = static_cast<long>(v);
      return true;
    }
    if (key == "derivatives") return Choice(args, "jacobian", "none", &out_->analytic);
    if (key == "direction") return Choice(args, "forward", "backward", &s.forward);
    if (key == "test") return Test(rest);
    if (key == "sample") return Samples(args);
    if (key == "compile") return Compile(args);
    if (key == "rows") {
      double v = 0;
      if (!Count(args, 1, 100000, &v)) return false;
      out_->rows = static_cast<int>(v);
      return true;
    }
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
    if (line_ > 0) error_ += ':' + std::to_string(line_);
    error_ += ": " + why;
    return false;
  }

  size_t N() const { return out_->states.size(); }

  bool Names(const std::vector<std::string> &args, std::vector<std::string> *into,
             const char *what) {
    if (namesClosed_) return Fail(std::string(what) + "s must come before every other item");
    if (args.empty()) return Fail(std::string("no ") + what + " named");
    for (const std::string &a : args) {
      if (!IsName(a)) return Fail("'" + a + "' is not a name");
      if (Known(a)) return Fail("'" + a + "' is named twice");
      if (a == "x" || a == "t") return Fail("'" + a + "' is the space or time variable");
      for (const std::string &s : out_->states)
        if (a == s + "_x" || a == s + "_xx") return Fail("'" + a + "' names a derivative");
      into->push_back(a);
    }
    if (out_->states.size() > kMaxComponents) return Fail("too many components");
    if (out_->params.size() > kMaxComponents) return Fail("too many parameters");
    return true;
  }

  bool Known(const std::string &a) const {
    auto in = [&](const std::vector<std::string> &v) {
      return std::find(v.begin(), v.end(), a) != v.end();
    };
    return in(out_->states) || in(out_->params);
  }

  void CloseNames() {
    if (namesClosed_) return;
    namesClosed_ = true;
    out_->p.assign(out_->params.size(), 0.0);
  }

  std::vector<std::string> RhsNames() const {
    std::vector<std::string> names = out_->states;
    for (const auto &s : out_->states) names.push_back(s + "_x");
    for (const auto &s : out_->states) names.push_back(s + "_xx");
    names.push_back("x");
    names.insert(names.end(), out_->params.begin(), out_->params.end());
    return names;
  }

  std::vector<std::string> BcNames() const {
    std::vector<std::string> names = out_->states;
    for (const auto &s : out_->states) names.push_back(s + "_x");
    names.insert(names.end(), out_->params.begin(), out_->params.end());
    return names;
  }

  // "NAME = POLYNOMIAL": the component's index, or -1 after a failure.
  int Component(const std::string &rest, const char *key, std::string *right) {
    if (N() == 0) {
      Fail("name the components (state) first");
      return -1;
    }
    size_t eq = rest.find('=');
    if (eq == std::string::npos) {
      Fail(std::string("expected '") + key + " NAME = ...'");
      return -1;
    }
    std::string name = Trim(rest.substr(0, eq));
    auto it = std::find(out_->states.begin(), out_->states.end(), name);
    if (it == out_->states.end()) {
      Fail("'" + name + "' is not a component");
      return -1;
    }
    *right = rest.substr(eq + 1);
    return static_cast<int>(it - out_->states.begin());
  }

  bool Formula_(const std::string &text, const std::vector<std::string> &names, bool keepLarge,
                Formula *out) {
    std::string why;
    if (!ParseFormula(text, IndexNames(names), names.size(), keepLarge, line_, out, &why))
      return Fail(why);
    return true;
  }

  bool Equation(const std::string &rest, std::map<int, Formula> *into,
                const std::vector<std::string> &names, const char *key) {
    CloseNames();
    std::string right;
    int k = Component(rest, key, &right);
    if (k < 0) return false;
    if (into->count(k)) return Fail(std::string("a second ") + key + " for '" + out_->states[k] + "'");
    Formula f;
    if (!Formula_(right, names, compile_ == kCompileYes, &f)) return false;
    (*into)[k] = f;
    return true;
  }

  bool Compile(const std::vector<std::string> &args) {
    CloseNames();
    if (args.size() != 1 || (args[0] != "yes" && args[0] != "no"))
      return Fail("expected compile yes or compile no");
    if (compile_ != kCompileDefault) return Fail("a second 'compile' line");
    compile_ = args[0] == "yes" ? kCompileYes : kCompileNo;
    return true;
  }

  // Whether the right-hand sides and boundary conditions are compiled;
  // false after a failure when the file refuses to compile what is not a
  // polynomial.
  bool ChooseCompile() {
    out_->compiled = compile_ == kCompileYes;
    for (const auto &[key, formulas] : {std::pair<const char *, const std::map<int, Formula> *>{"rhs", &rhs_},
                                        {"bc0", &bc0_},
                                        {"bc1", &bc1_}})
      for (const auto &[k, f] : *formulas) {
        if (f.IsPolynomial()) continue;
        if (compile_ == kCompileNo) {
          line_ = f.Line();
          return Fail(std::string("the ") + key + " of '" + out_->states[static_cast<size_t>(k)] +
                      "' is not a polynomial (it " + f.NotPolynomialReason() +
                      "), and the file says 'compile no'");
        }
        out_->compiled = true;
      }
    return true;
  }

  bool Value(const std::string &rest) {
    CloseNames();
    size_t eq = rest.find('=');
    if (eq == std::string::npos) return Fail("expected 'value NAME = NUMBER'");
    std::string name = Trim(rest.substr(0, eq));
    auto it = std::find(out_->params.begin(), out_->params.end(), name);
    if (it == out_->params.end()) return Fail("'" + name + "' is not a parameter");
    double v = 0;
    if (!ToDouble(Trim(rest.substr(eq + 1)), &v)) return Fail("bad number for '" + name + "'");
    out_->p[it - out_->params.begin()] = v;
    return true;
  }

  bool Mesh(const std::vector<std::string> &args) {
    CloseNames();
    if (!out_->mesh.empty()) return Fail("a second mesh");
    if (args.size() == 4 && args[0] == "uniform") {
      double a = 0, b = 0;
      long n = 0;
      if (!ToDouble(args[1], &a) || !ToDouble(args[2], &b))
        return Fail("expected 'mesh uniform FROM TO INTERVALS'");
      if (!ToLong(args[3], 2, kMaxIntervals, &n))
        return Fail("the number of intervals must be 2 to " + std::to_string(kMaxIntervals));
      if (!(b > a)) return Fail("the mesh must run from a smaller to a larger x");
      for (long i = 0; i <= n; ++i) out_->mesh.push_back(a + (b - a) * static_cast<double>(i) / n);
    } else if (!args.empty() && args[0] == "points") {
      if (args.size() < 4) return Fail("a mesh needs at least 3 points");
      if (args.size() > static_cast<size_t>(kMaxIntervals) + 2) return Fail("too many mesh points");
      for (size_t k = 1; k < args.size(); ++k) {
        double v = 0;
        if (!ToDouble(args[k], &v)) return Fail("bad mesh point '" + args[k] + "'");
        if (!out_->mesh.empty() && !(v > out_->mesh.back()))
          return Fail("mesh points must increase");
        out_->mesh.push_back(v);
      }
    } else {
      return Fail("expected 'mesh uniform FROM TO INTERVALS' or 'mesh points X0 X1 ...'");
    }
    for (size_t i = 1; i < out_->mesh.size(); ++i)
      if (!(out_->mesh[i] > out_->mesh[i - 1])) return Fail("the mesh intervals are too small");
    return true;
  }

  bool Start(const std::string &rest) {
    CloseNames();
    std::string right;
    int k = Component(rest, "start", &right);
    if (k < 0) return false;
    if (out_->start.count(k)) return Fail("a second start for '" + out_->states[k] + "'");
    std::vector<std::string> w = Words(right);
    PdeStartProfile profile;
    if (!w.empty() && w[0] == "step") {
      if (w.size() != 4 || !ToDouble(w[1], &profile.at) || !ToDouble(w[2], &profile.left) ||
          !ToDouble(w[3], &profile.right))
        return Fail("expected 'start NAME = step POSITION LEFT RIGHT'");
      profile.isStep = true;
    } else {
      if (!Formula_(right, {"x"}, true, &profile.formula)) return false;
    }
    out_->start[k] = profile;
    return true;
  }

  bool Number(const std::vector<std::string> &args, double *into, bool positive) {
    CloseNames();
    double v = 0;
    if (args.size() != 1 || !ToDouble(args[0], &v)) return Fail("expected one number");
    if (positive && !(v > 0)) return Fail("the number must be positive");
    *into = v;
    return true;
  }

  bool Count(const std::vector<std::string> &args, long lo, long hi, double *into) {
    CloseNames();
    long v = 0;
    if (args.size() != 1 || !ToLong(args[0], lo, hi, &v))
      return Fail("expected a whole number from " + std::to_string(lo) + " to " +
                  std::to_string(hi));
    *into = static_cast<double>(v);
    return true;
  }

  bool Choice(const std::vector<std::string> &args, const char *yes, const char *no, bool *into) {
    CloseNames();
    if (args.size() == 1 && args[0] == yes) *into = true;
    else if (args.size() == 1 && args[0] == no) *into = false;
    else return Fail(std::string("expected '") + yes + "' or '" + no + "'");
    return true;
  }

  bool Test(const std::string &rest) {
    CloseNames();
    if (N() == 0) return Fail("name the components (state) first");
    if (out_->tests.size() >= kMaxTests) return Fail("too many test functions");
    PdeTestFunction t;
    std::string poly = rest;
    size_t at = rest.rfind(" at ");
    if (at != std::string::npos) {
      poly = rest.substr(0, at);
      if (!ToDouble(Trim(rest.substr(at + 4)), &t.x)) return Fail("bad position after 'at'");
      t.atPosition = true;
    }
    // Without a position the function sees only the time (the components
    // are unknown names then); with one, the components there and the time.
    std::vector<std::string> names = out_->states;
    if (!t.atPosition) names.assign(out_->states.size(), "");
    names.push_back("t");
    if (!Formula_(poly, names, true, &t.g)) return false;
    t.text = Trim(rest);
    out_->tests.push_back(t);
    return true;
  }

  bool Samples(const std::vector<std::string> &args) {
    CloseNames();
    if (args.empty() || args.size() > 100) return Fail("expected 1 to 100 positions");
    for (const std::string &a : args) {
      double v = 0;
      if (!ToDouble(a, &v)) return Fail("bad position '" + a + "'");
      out_->samples.push_back(v);
    }
    return true;
  }

  bool Complete() {
    if (N() == 0) return Fail("no components (state) named");
    for (size_t k = 0; k < N(); ++k) {
      const std::string &s = out_->states[k];
      if (!rhs_.count(k)) return Fail("no rhs for '" + s + "'");
      if (!bc0_.count(k)) return Fail("no bc0 for '" + s + "'");
      if (!bc1_.count(k)) return Fail("no bc1 for '" + s + "'");
    }
    if (out_->mesh.empty()) return Fail("no mesh");
    const std::vector<double> &mesh = out_->mesh;
    for (const PdeTestFunction &t : out_->tests)
      if (t.atPosition && (t.x < mesh.front() || t.x > mesh.back()))
        return Fail("test position outside the mesh: " + t.text);
    for (double x : out_->samples)
      if (x < mesh.front() || x > mesh.back()) return Fail("sample position outside the mesh");
    if (out_->samples.empty())
      for (int k = 0; k <= 4; ++k) out_->samples.push_back(mesh.front() + (mesh.back() - mesh.front()) * k / 4);
    PdeSettings &s = out_->settings;
    if (s.hMin > s.hMax) return Fail("minstep exceeds maxstep");
    if (!ChooseCompile()) return false;
    for (size_t k = 0; k < N(); ++k) {
      out_->rhs.push_back(rhs_[k]);
      out_->bc0.push_back(bc0_[k]);
      out_->bc1.push_back(bc1_[k]);
    }
    for (const auto &[k, profile] : out_->start)
      for (double x : mesh)
        if (!std::isfinite(profile.At(x)))
          return Fail("the start profile of '" + out_->states[k] + "' is not finite");
    return true;
  }

  std::string name_;
  PdeSystemFile *out_;
  int line_ = 0;
  bool namesClosed_ = false;
  enum CompileChoice { kCompileDefault, kCompileYes, kCompileNo };
  CompileChoice compile_ = kCompileDefault;
  std::map<int, Formula> rhs_, bc0_, bc1_;
  std::string error_;
};

// --- the system procedures -------------------------------------------------------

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
  size_t n = f.states.size(), width = 3 * n + f.params.size() + 1;
  double scratch[kMaxComponents];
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
  double scratch[kMaxComponents];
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
  if (j < 0 || static_cast<size_t>(j) >= f.tests.size()) return 1;
  const PdeTestFunction &t = f.tests[j];
  size_t n = f.states.size(), nmesh = f.mesh.size();
  std::vector<double> vars(n + 1, 0.0);
  if (t.atPosition) {
    size_t i = static_cast<size_t>(std::upper_bound(f.mesh.begin(), f.mesh.end(), t.x) -
                                   f.mesh.begin());
    i = std::clamp<size_t>(i, 1, nmesh - 1);
    double w = (t.x - f.mesh[i - 1]) / (f.mesh[i] - f.mesh[i - 1]);
    for (size_t k = 0; k < n; ++k)
      vars[k] = (1 - w) * point[(i - 1) * n + k] + w * point[i * n + k];
  }
  vars[n] = point[nmesh * n];
  *value = t.g.Eval(vars.data());
  return std::isfinite(*value) ? 0 : 1;
}

}  // namespace

double PdeStartProfile::At(double x) const {
  if (isStep) return x < at ? left : right;
  return formula.Eval(&x);
}

std::vector<double> PdeSystemFile::StartValues() const {
  size_t n = states.size();
  std::vector<double> u0(mesh.size() * n, 0.0);
  for (const auto &[k, profile] : start)
    for (size_t i = 0; i < mesh.size(); ++i) u0[i * n + k] = profile.At(mesh[i]);
  return u0;
}

PdeProblem PdeSystemFile::MakeProblem() const {
  gFile = this;
  PdeProblem p;
  p.nphase = static_cast<int32_t>(states.size());
  if (compiled) {
    p.rhs = procedures.rhs;
    p.jac = analytic ? procedures.jac : nullptr;
    p.bc0 = procedures.bc0;
    p.bc1 = procedures.bc1;
    p.bc0Jac = procedures.bc0Jac;
    p.bc1Jac = procedures.bc1Jac;
  } else {
    p.rhs = FileRhs;
    p.jac = analytic ? FileJac : nullptr;
    p.bc0 = FileBc0;
    p.bc1 = FileBc1;
    p.bc0Jac = FileBc0Jac;
    p.bc1Jac = FileBc1Jac;
  }
  p.mesh = mesh;
  p.p = this->p;
  p.u0 = StartValues();
  p.t0 = t0;
  if (!tests.empty()) {
    p.userFunc = FileTest;
    p.userModes.assign(tests.size(), 1);
  }
  return p;
}

bool ParsePdeSystemFile(const std::string &text, const std::string &name, PdeSystemFile *out,
                        std::string *error) {
  *out = PdeSystemFile{};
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

bool ReadPdeSystemFile(const std::string &path, PdeSystemFile *out, std::string *error) {
  std::string text;
  if (!ReadSmallRegularFile(path, kMaxFileBytes, "an integration file", &text, error)) return false;
  return ParsePdeSystemFile(text, path, out, error);
}

}  // namespace host
