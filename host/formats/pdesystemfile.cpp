// Reading the driver's integration files.
#include "formats/pdesystemfile.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_set>

#include "formats/filereader.h"
#include "formats/textwords.h"

namespace host {
namespace {

// Bounds the intervals of a mesh of either kind: a uniform mesh takes 2 to this many, and a points
// mesh at most this many plus one points.
constexpr long kMaxIntervals = 1000000;
constexpr size_t kMaxTests = 1000;
// 1 << 20 is 1048576 bytes, the largest file ReadPdeSystemFile passes on for reading.
constexpr size_t kMaxFileBytes = 1 << 20;
// The upper end of the range that 'maxsteps' accepts.
constexpr long kMaxSteps = 100000000;

class PdeReader : public FileReader {
 public:
  // Registers a handler for every item key; each handler writes what it reads into *out_, which
  // must outlive the reader.
  PdeReader(const std::string &name, PdeSystemFile *out) : FileReader(name), out_(out) {
    SystemItems();
    RunItems();
    SettingItems();
  }

 private:
  // An item after the names: the first one closes them.
  void After(const char *key, ItemHandler handler) {
    // CloseNames runs before the handler, so the first item that is neither 'state' nor 'param'
    // fixes both name lists and sizes p, and later name lines are refused.
    On(key, [this, handler](const FileItem &i) {
      CloseNames();
      return handler(i);
    });
  }

  void SystemItems() {
    // 'state' and 'param' are registered with On rather than After, so they are the only items
    // that leave the names open.
    On("state", [this](const FileItem &i) { return Names(i.args, &out_->states, "component"); });
    On("param", [this](const FileItem &i) { return Names(i.args, &out_->params, "parameter"); });
    // Value writes into out_->p, which exists only because After has already called CloseNames.
    After("value", [this](const FileItem &i) { return Value(i.rest); });
    // Right-hand sides see the second derivatives and x; boundary conditions (BcNames) see
    // neither.
    After("rhs", [this](const FileItem &i) { return Equation(i.rest, &rhs_, RhsNames(), "rhs"); });
    After("bc0", [this](const FileItem &i) { return Equation(i.rest, &bc0_, BcNames(), "bc0"); });
    After("bc1", [this](const FileItem &i) { return Equation(i.rest, &bc1_, BcNames(), "bc1"); });
    After("mesh", [this](const FileItem &i) { return Mesh(i.args); });
    After("start", [this](const FileItem &i) { return Start(i.rest); });
    After("derivatives", [this](const FileItem &i) {
      return OneOf<bool>(i.args, {{"jacobian", true}, {"none", false}},
                         "expected 'jacobian' or 'none'", &out_->analytic);
    });
    After("compile", [this](const FileItem &i) { return Compile(i.args); });
  }

  void RunItems() {
    // Passes false where Positive passes true, so the start time is read without Positive's
    // requirement.
    After("time", [this](const FileItem &i) { return Number(i.args, &out_->t0, false); });
    After("test", [this](const FileItem &i) { return Test(i.rest); });
    After("sample", [this](const FileItem &i) { return Samples(i.args); });
    // At least 1 and at most 100000 reported points.
    Count("rows", 1, 100000, [this](long v) { out_->rows = static_cast<int>(v); });
  }

  void SettingItems() {
    // The lambdas below capture this reference into *out_, so they stay valid as long as *out_
    // does.
    PdeSettings &s = out_->settings;
    Positive("interval", &s.interval);
    Positive("step", &s.step);
    Positive("tolerance", &s.newtonTol);
    Positive("increment", &s.derivIncr);
    Positive("minstep", &s.hMin);
    Positive("maxstep", &s.hMax);
    Positive("zerotol", &s.zeroTol);
    Count("newton", 1, 1000, [&s](long v) { s.maxNewton = static_cast<double>(v); });
    // Unlike 'newton', 0 is allowed: no bisection.
    Count("bisections", 0, 1000, [&s](long v) { s.maxBisect = static_cast<int32_t>(v); });
    Count("maxsteps", 1, kMaxSteps, [&s](long v) { s.maxSteps = v; });
    After("direction", [this, &s](const FileItem &i) {
      return OneOf<bool>(i.args, {{"forward", true}, {"backward", false}},
                         "expected 'forward' or 'backward'", &s.forward);
    });
  }

  // KEY NUMBER, a positive one.
  void Positive(const char *key, double *into) {
    After(key, [this, into](const FileItem &i) { return Number(i.args, into, true); });
  }

  // KEY N, a whole number in [lo, hi].
  void Count(const char *key, long lo, long hi, std::function<void(long)> store) {
    // store is captured by value, so each key keeps its own setter after Count returns.
    After(key, [this, lo, hi, store](const FileItem &i) {
      long v = 0;
      if (!Whole(i.args, lo, hi, "expected a whole number " + RangeText(lo, hi), &v)) return false;
      store(v);
      return true;
    });
  }

  // The number of components named so far; 0 until a 'state' line.
  size_t N() const { return out_->states.size(); }

  bool Names(const std::vector<std::string> &args, std::vector<std::string> *into,
             const char *what) {
    // Fails once any item other than 'state' or 'param' has been read.
    if (namesClosed_) return Fail(std::string(what) + "s must come before every other item");
    // Known consults both name sets, so the test covers component and parameter names alike; each
    // name that passes NotDerived is appended by Add.
    if (!NewNames(args, what, [this](const std::string &a) { return Known(a); },
                  [this, into](const std::string &a) { return NotDerived(a) && Add(a, into); }))
      return false;
    // Checked after the whole line is read; the limit is kMaxPdeComponents for each list.
    if (out_->states.size() > kMaxPdeComponents) return Fail("too many components");
    if (out_->params.size() > kMaxPdeComponents) return Fail("too many parameters");
    return true;
  }

  // A name that is not one of the variables made from the others: x, t,
  // and a component's u_x and u_xx.
  bool NotDerived(const std::string &a) {
    if (a == "x" || a == "t") return Fail("'" + a + "' is the space or time variable");
    // For example, 'state u u_x' refuses u_x because u was added just before it on the same line.
    if (DerivativeOfComponent(a, "_x") || DerivativeOfComponent(a, "_xx"))
      return Fail("'" + a + "' names a derivative");
    return true;
  }

  // Whether a is a component's name followed by the suffix.
  bool DerivativeOfComponent(const std::string &a, const std::string &suffix) const {
    // The name must be longer than the suffix, so "_x" alone is never taken for a derivative.
    if (a.size() <= suffix.size() || a.compare(a.size() - suffix.size(), suffix.size(), suffix) != 0)
      return false;
    // For "v_xx" with suffix "_xx" this looks up "v" among the components named so far.
    return states_.count(a.substr(0, a.size() - suffix.size())) != 0;
  }

  // Names are looked up in sets, so that a line of very many names is read
  // in one pass before it is refused for their number.
  bool Add(const std::string &a, std::vector<std::string> *into) {
    into->push_back(a);
    (into == &out_->states ? states_ : params_).insert(a);
    return true;
  }

  bool Known(const std::string &a) const { return states_.count(a) != 0 || params_.count(a) != 0; }

  void CloseNames() {
    if (namesClosed_) return;
    namesClosed_ = true;
    // Every parameter starts at 0, so one without a 'value' line stays 0.
    out_->p.assign(out_->params.size(), 0.0);
  }

  // The list position is the formula's variable index: with states u v and param a it is u v u_x
  // v_x u_xx v_xx x a, indices 0 to 7.
  std::vector<std::string> RhsNames() const {
    std::vector<std::string> names = out_->states;
    for (const auto &s : out_->states) names.push_back(s + "_x");
    for (const auto &s : out_->states) names.push_back(s + "_xx");
    names.push_back("x");
    names.insert(names.end(), out_->params.begin(), out_->params.end());
    return names;
  }

  // With states u v and param a: u v u_x v_x a, indices 0 to 4.
  std::vector<std::string> BcNames() const {
    std::vector<std::string> names = out_->states;
    for (const auto &s : out_->states) names.push_back(s + "_x");
    names.insert(names.end(), out_->params.begin(), out_->params.end());
    return names;
  }

  // "NAME = ...": the component's index, or -1 after a failure.
  int Component(const std::string &rest, const char *key, std::string *right) {
    if (N() == 0) {
      Fail("name the components (state) first");
      return -1;
    }
    std::string name;
    if (!Assignment(rest, std::string(key) + " NAME = ...", &name, right)) return -1;
    auto it = std::find(out_->states.begin(), out_->states.end(), name);
    if (it == out_->states.end()) {
      Fail("'" + name + "' is not a component");
      return -1;
    }
    return static_cast<int>(it - out_->states.begin());
  }

  bool NamedFormula(const std::string &text, const std::vector<std::string> &names, bool keepLarge,
                    Formula *out) {
    // The formula has exactly names.size() variables; an empty name in the list cannot be matched
    // by text.
    return ReadFormula(text, IndexNames(names), names.size(), keepLarge, out);
  }

  bool Equation(const std::string &rest, std::map<int, Formula> *into,
                const std::vector<std::string> &names, const char *key) {
    std::string right;
    int k = Component(rest, key, &right);
    if (k < 0) return false;
    // rhs_, bc0_ and bc1_ are keyed by component, so a second equation of the same key for one
    // component is refused.
    if (into->count(k)) return Fail(std::string("a second ") + key + " for '" + out_->states[k] + "'");
    Formula f;
    // Equations pass CompileYes() as keepLarge; start profiles and test functions always pass
    // true.
    if (!NamedFormula(right, names, CompileYes(), &f)) return false;
    (*into)[k] = f;
    return true;
  }

  bool Value(const std::string &rest) {
    std::string name, right;
    if (!Assignment(rest, "value NAME = NUMBER", &name, &right)) return false;
    auto it = std::find(out_->params.begin(), out_->params.end(), name);
    if (it == out_->params.end()) return Fail("'" + name + "' is not a parameter");
    double v = 0;
    if (!ToDouble(Trim(right), &v)) return Fail("bad number for '" + name + "'");
    // The offset of the name in out_->params is its index in p.
    out_->p[it - out_->params.begin()] = v;
    return true;
  }

  bool Mesh(const std::vector<std::string> &args) {
    if (!out_->mesh.empty()) return Fail("a second mesh");
    bool ok = false;
    // 'uniform' needs exactly four words: the key word, from, to and intervals.
    if (args.size() == 4 && args[0] == "uniform") ok = UniformMesh(args);
    else if (!args.empty() && args[0] == "points") ok = MeshPoints(args);
    else return Fail("expected 'mesh uniform FROM TO INTERVALS' or 'mesh points X0 X1 ...'");
    if (!ok) return false;
    // Rechecked because rounding can merge uniform points: from 1 to 1+1e-15 in 1000 intervals
    // gives equal neighbours, which fail here.
    for (size_t i = 1; i < out_->mesh.size(); ++i)
      if (!(out_->mesh[i] > out_->mesh[i - 1])) return Fail("the mesh intervals are too small");
    return true;
  }

  // mesh uniform FROM TO INTERVALS
  bool UniformMesh(const std::vector<std::string> &args) {
    double a = 0, b = 0;
    long n = 0;
    if (!ToDouble(args[1], &a) || !ToDouble(args[2], &b))
      return Fail("expected 'mesh uniform FROM TO INTERVALS'");
    if (!ToLong(args[3], 2, kMaxIntervals, &n))
      return Fail("the number of intervals must be 2 to " + std::to_string(kMaxIntervals));
    // Written as !(b > a), so equal ends fail too.
    if (!(b > a)) return Fail("the mesh must run from a smaller to a larger x");
    // n intervals give n + 1 points; 0 20 400 gives 401 points spaced 0.05 apart.
    for (long i = 0; i <= n; ++i) out_->mesh.push_back(a + (b - a) * static_cast<double>(i) / n);
    return true;
  }

  // mesh points X0 X1 ...
  bool MeshPoints(const std::vector<std::string> &args) {
    // args[0] is the word 'points', so four words hold the three points required.
    if (args.size() < 4) return Fail("a mesh needs at least 3 points");
    if (args.size() > static_cast<size_t>(kMaxIntervals) + 2) return Fail("too many mesh points");
    for (size_t k = 1; k < args.size(); ++k) {
      double v = 0;
      if (!ToDouble(args[k], &v)) return Fail("bad mesh point '" + args[k] + "'");
      // Strictly increasing: a repeated point is refused.
      if (!out_->mesh.empty() && !(v > out_->mesh.back())) return Fail("mesh points must increase");
      out_->mesh.push_back(v);
    }
    return true;
  }

  bool Start(const std::string &rest) {
    std::string right;
    int k = Component(rest, "start", &right);
    if (k < 0) return false;
    if (out_->start.count(k)) return Fail("a second start for '" + out_->states[k] + "'");
    std::vector<std::string> w = Words(right);
    PdeStartProfile profile;
    // 'step 5 1 0' sets at 5, left 1 and right 0; At then gives 1 for x below 5 and 0 from x = 5
    // on.
    if (!w.empty() && w[0] == "step") {
      if (w.size() != 4 || !ToDouble(w[1], &profile.at) || !ToDouble(w[2], &profile.left) ||
          !ToDouble(w[3], &profile.right))
        return Fail("expected 'start NAME = step POSITION LEFT RIGHT'");
      profile.isStep = true;
    } else {
      // x is the formula's only variable, index 0, matching At's Eval(&x).
      if (!NamedFormula(right, {"x"}, true, &profile.formula)) return false;
    }
    out_->start[k] = profile;
    return true;
  }

  // Where the last word "at" of the text starts (blanks before and after
  // it), or npos.
  static size_t LastAt(const std::string &text) {
    // i is the candidate position of 'a'; starting at size - 3 keeps text[i + 2] in range, and
    // texts shorter than 4 characters skip the loop. In "u - 0.5 at 10" it returns 8; an "at" at
    // position 0 is never found.
    for (size_t i = text.size() < 4 ? 0 : text.size() - 3; i > 0; --i)
      if (IsBlank(text[i - 1]) && text.compare(i, 2, "at") == 0 && IsBlank(text[i + 2])) return i;
    return std::string::npos;
  }

  bool Test(const std::string &rest) {
    if (N() == 0) return Fail("name the components (state) first");
    if (out_->tests.size() >= kMaxTests) return Fail("too many test functions");
    PdeTestFunction t;
    std::string poly = rest;
    size_t at = LastAt(rest);
    if (at != std::string::npos) {
      poly = rest.substr(0, at);
      // The text after "at", here " 10", is trimmed and read as the position 10.
      if (!ToDouble(Trim(rest.substr(at + 2)), &t.x)) return Fail("bad position after 'at'");
      t.atPosition = true;
    }
    // Without a position the function sees only the time (the components
    // are unknown names then); with one, the components there and the time.
    std::vector<std::string> names = out_->states;
    if (!t.atPosition) names.assign(out_->states.size(), "");
    // t is always the last variable, index N, with or without a position.
    names.push_back("t");
    if (!NamedFormula(poly, names, true, &t.g)) return false;
    // The text is kept for messages such as CheckPositions' "test position outside the mesh".
    t.text = Trim(rest);
    out_->tests.push_back(t);
    return true;
  }

  bool Samples(const std::vector<std::string> &args) {
    if (args.empty() || args.size() > 100) return Fail("expected 1 to 100 positions");
    for (const std::string &a : args) {
      double v = 0;
      if (!ToDouble(a, &v)) return Fail("bad position '" + a + "'");
      out_->samples.push_back(v);
    }
    return true;
  }

  bool Complete() override {
    // Formulas are moved into out_ only after every component is known to have all three of them
    // and the positions fit the mesh.
    if (!CheckEquations() || !CheckPositions()) return false;
    if (out_->settings.hMin > out_->settings.hMax) return Fail("minstep exceeds maxstep");
    // Each formula is offered under a label such as "rhs of 'u'".
    if (!ChooseCompile(FormulasToCompile(), &out_->compiled)) return false;
    for (size_t k = 0; k < N(); ++k) {
      // rhs_[k] cannot insert here: CheckEquations found every k in all three maps. The vectors
      // come out in component order, whatever the order of the lines.
      out_->rhs.push_back(rhs_[k]);
      out_->bc0.push_back(bc0_[k]);
      out_->bc1.push_back(bc1_[k]);
    }
    // Start profiles are checked last, at every point of the finished mesh.
    return CheckStartProfiles();
  }

  // Every component has its equation and boundary conditions, and there is
  // a mesh.
  bool CheckEquations() {
    if (N() == 0) return Fail("no components (state) named");
    for (size_t k = 0; k < N(); ++k) {
      const std::string &s = out_->states[k];
      if (!rhs_.count(k)) return Fail("no rhs for '" + s + "'");
      if (!bc0_.count(k)) return Fail("no bc0 for '" + s + "'");
      if (!bc1_.count(k)) return Fail("no bc1 for '" + s + "'");
    }
    if (out_->mesh.empty()) return Fail("no mesh");
    return true;
  }

  // Test and sample positions lie on the mesh; without 'sample', five
  // evenly spaced positions.
  bool CheckPositions() {
    // CheckEquations runs first, so the mesh holds at least three points here.
    const std::vector<double> &mesh = out_->mesh;
    for (const PdeTestFunction &t : out_->tests)
      if (t.atPosition && (t.x < mesh.front() || t.x > mesh.back()))
        return Fail("test position outside the mesh: " + t.text);
    for (double x : out_->samples)
      if (x < mesh.front() || x > mesh.back()) return Fail("sample position outside the mesh");
    // For a mesh from 0 to 20 the defaults are 0, 5, 10, 15 and 20.
    if (out_->samples.empty())
      for (int k = 0; k <= 4; ++k)
        out_->samples.push_back(mesh.front() + (mesh.back() - mesh.front()) * k / 4);
    return true;
  }

  std::vector<std::pair<std::string, const Formula *>> FormulasToCompile() const {
    std::vector<std::pair<std::string, const Formula *>> formulas;
    // The labels run through the rhs, then bc0, then bc1 maps, each in component order.
    for (const auto &[key, equations] :
         {std::pair<const char *, const std::map<int, Formula> *>{"rhs", &rhs_},
          {"bc0", &bc0_},
          {"bc1", &bc1_}})
      for (const auto &[k, f] : *equations)
        formulas.emplace_back(
            std::string(key) + " of '" + out_->states[static_cast<size_t>(k)] + "'", &f);
    return formulas;
  }

  bool CheckStartProfiles() {
    for (const auto &[k, profile] : out_->start)
      for (double x : out_->mesh)
        if (!std::isfinite(profile.At(x)))
          return Fail("the start profile of '" + out_->states[k] + "' is not finite");
    return true;
  }

  PdeSystemFile *out_;
  std::unordered_set<std::string> states_, params_;  // the names of out_->states, out_->params
  bool namesClosed_ = false;
  // Equations per component index, gathered here until Complete copies them into out_ in order.
  std::map<int, Formula> rhs_, bc0_, bc1_;
};

}  // namespace

double PdeStartProfile::At(double x) const {
  // A point exactly at the step's position takes the right value.
  if (isStep) return x < at ? left : right;
  return formula.Eval(&x);
}

std::vector<double> PdeSystemFile::StartValues() const {
  size_t n = states.size();
  // Mesh point by mesh point: with components u v and three points the order is u(x0) v(x0) u(x1)
  // v(x1) u(x2) v(x2); components without a start profile stay 0.
  std::vector<double> u0(mesh.size() * n, 0.0);
  for (const auto &[k, profile] : start)
    for (size_t i = 0; i < mesh.size(); ++i) u0[i * n + k] = profile.At(mesh[i]);
  return u0;
}

bool ParsePdeSystemFile(const std::string &text, const std::string &name, PdeSystemFile *out,
                        std::string *error) {
  // A PdeReader fills *out from the text; failure messages carry the given name.
  return ReadWith<PdeReader>(text, name, out, error);
}

bool ReadPdeSystemFile(const std::string &path, PdeSystemFile *out, std::string *error) {
  // Reads the file at path, with kMaxFileBytes passed as its size limit, and reads it as
  // ParsePdeSystemFile does.
  return ReadFileWith<PdeReader>(path, kMaxFileBytes, "an integration file", out, error);
}

}  // namespace host
