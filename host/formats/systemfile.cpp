// Reading the driver's system files.
#include "formats/systemfile.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include "formats/filereader.h"
#include "formats/textwords.h"

namespace host {
namespace {

// Reads a system file into *out_: name lines fill states_ and params_, formula and start lines are
// read against those names, and setting lines write into *out_ directly. Complete then checks the
// file as a whole and copies the collected names, formulas and start values into *out_.
class SystemReader : public FileReader {
 public:
  SystemReader(const std::string &name, SystemFile *out) : FileReader(name), out_(out) {
    NameItems();
    SettingItems();
  }

 private:
  // These items name things or give formulas in them; the names stay in this reader until Fill
  // copies them out.
  void NameItems() {
    On("state", [this](const FileItem &i) {
      return Names(i.args, &states_, &stateIndex_, "state variable");
    });
    On("param", [this](const FileItem &i) {
      return Names(i.args, &params_, &paramIndex_, "parameter");
    });
    On("rhs", [this](const FileItem &i) { return Rhs(i.rest); });
    On("user", [this](const FileItem &i) { return User(i.rest); });
    // A start value may name only a state variable or a parameter already declared, as Known
    // decides.
    On("start", [this](const FileItem &i) {
      return StartValues(i.rest, [this](const std::string &a) { return Known(a); }, &start_);
    });
    On("free", [this](const FileItem &i) { return Free(i.args); });
    On("compile", [this](const FileItem &i) { return Compile(i.args); });
  }

  void SettingItems() {
    // set names out_->settings, so these handlers write the generator settings straight into the
    // result.
    GeneratorSettings &set = out_->settings;
    On("step", [this, &set](const FileItem &i) { return Number(i.args, &set.step, true); });
    On("minstep", [this, &set](const FileItem &i) { return Number(i.args, &set.minStep, true); });
    On("maxstep", [this, &set](const FileItem &i) { return Number(i.args, &set.maxStep, true); });
    On("increment", [this, &set](const FileItem &i) {
      out_->incrementGiven = true;
      return Number(i.args, &set.increment, true);
    });
    On("points", [this, &set](const FileItem &i) {
      long v = 0;
      if (!Whole(i.args, 1, 1000000, "expected a whole number of points from 1 to 1000000", &v))
        return false;
      set.maxPoints = static_cast<int>(v);
      return true;
    });
    On("derivatives", [this](const FileItem &i) {
      return OneOf<Derivatives>(i.args,
                                {{"none", Derivatives::None},
                                 {"jacobian", Derivatives::Jacobian},
                                 {"hessian", Derivatives::Hessian},
                                 {"all", Derivatives::All}},
                                "expected derivatives none, jacobian, hessian or all",
                                &out_->derivatives);
    });
    On("analytic", [this](const FileItem &i) {
      long v = 0;
      if (!Whole(i.args, 1, 4, "expected analytic 1, 2, 3 or 4 (the highest order compiled)", &v))
        return false;
      out_->analytic = static_cast<int>(v);
      // Kept so that CheckWhole can point its message at the 'analytic' line rather than at the
      // line being read when it runs.
      out_->analyticLine = Line();
      return true;
    });
    On("direction", [this, &set](const FileItem &i) {
      return OneOf<bool>(i.args, {{"forward", true}, {"backward", false}},
                         "expected direction forward or backward", &set.forward);
    });
    On("tests", [this](const FileItem &i) { return Tests(i.args); });
    On("map", [this](const FileItem &i) { return Map(i.args); });
    On("iterate", [this](const FileItem &i) { return Iterate(i.args); });
  }

  bool Names(const std::vector<std::string> &args, std::vector<std::string> *into,
             std::unordered_map<std::string, int32_t> *index, const char *what) {
    // All names must be known before any formula or start value is read. Those are resolved
    // against the names present at that moment. A state added later would also shift the variable
    // numbers that Variables() gives the parameters, which are numbered after the states.
    if (!rhs_.empty() || !start_.empty() || !userFunctions_.empty())
      return Fail(std::string(what) + "s must come before rhs, user and start lines");
    return NewNames(args, what, [this](const std::string &a) { return Known(a); },
                    [&](const std::string &a) {
                      // The records count and index them in 16 bits.
                      if (into->size() >= kMaxSystemNames)
                        return Fail(std::string("more than ") + std::to_string(kMaxSystemNames) +
                                    " " + what + "s: the records hold no more");
                      // The position is the count before the push: with 'state x y', x gets 0 and
                      // y gets 1.
                      index->emplace(a, static_cast<int32_t>(into->size()));
                      into->push_back(a);
                      return true;
                    });
  }

  bool Known(const std::string &a) const {
    return stateIndex_.count(a) != 0 || paramIndex_.count(a) != 0;
  }

  // The variables of a polynomial: the state variables, then the parameters.
  const FormulaNames &Variables() {
    // Rebuilt only when the number of names has changed since the last build. With states x y and
    // params a b, the numbers are x 0, y 1, a 2 and b 3.
    if (variables_.size() != states_.size() + params_.size()) {
      variables_.clear();
      for (size_t k = 0; k < states_.size(); ++k) variables_.emplace(states_[k], int32_t(k));
      for (size_t k = 0; k < params_.size(); ++k)
        variables_.emplace(params_[k], int32_t(states_.size() + k));
    }
    return variables_;
  }

  bool SystemFormula(const std::string &text, Formula *out) {
    return ReadFormula(text, Variables(), states_.size() + params_.size(), CompileYes(), out);
  }

  bool Rhs(const std::string &rest) {
    std::string name, right;
    if (!Assignment(rest, "rhs NAME = POLYNOMIAL", &name, &right)) return false;
    auto it = stateIndex_.find(name);
    if (it == stateIndex_.end()) return Fail("'" + name + "' is not a state variable");
    size_t index = static_cast<size_t>(it->second);
    // A duplicate is refused before its formula is parsed. rhs_ is keyed by the state's position,
    // so Fill sees the right-hand sides in 'state' order whatever order the lines come in.
    if (rhs_.count(index)) return Fail("a second right-hand side for '" + name + "'");
    Formula f;
    if (!SystemFormula(right, &f)) return false;
    rhs_[index] = f;
    return true;
  }

  // A user function appended to the defining system.
  bool User(const std::string &rest) {
    std::string name, right;
    if (!Assignment(rest, "user NAME = POLYNOMIAL", &name, &right)) return false;
    // The name, a repeat and the count limit are all checked before the formula is read. Name and
    // formula are then pushed together, so userNames_ and userFunctions_ keep the same length.
    if (!IsName(name)) return Fail("'" + name + "' is not a name");
    if (std::find(userNames_.begin(), userNames_.end(), name) != userNames_.end())
      return Fail("a second user function '" + name + "'");
    if (userNames_.size() >= kMaxSystemNames)
      return Fail("more than " + std::to_string(kMaxSystemNames) +
                  " user functions: the records hold no more");
    Formula f;
    if (!SystemFormula(right, &f)) return false;
    userNames_.push_back(name);
    userFunctions_.push_back(f);
    return true;
  }

  bool Free(const std::vector<std::string> &args) {
    if (args.empty()) return Fail("no free parameter named");
    for (const std::string &a : args) {
      auto it = paramIndex_.find(a);
      if (it == paramIndex_.end()) return Fail("'" + a + "' is not a parameter");
      // The cast keeps the value: Names allows at most kMaxSystemNames parameters, so every
      // position is below 32767.
      int16_t index = static_cast<int16_t>(it->second);
      // Grown to the current parameter count when needed, since 'param' lines may still come after
      // a 'free' line.
      if (freeSeen_.size() < params_.size()) freeSeen_.resize(params_.size(), false);
      if (freeSeen_[index]) return Fail("'" + a + "' is free twice");
      freeSeen_[index] = true;
      // Free parameters keep the order in which they are named, across all 'free' lines.
      out_->freeParams.push_back(index);
    }
    return true;
  }

  bool Tests(const std::vector<std::string> &args) {
    // Each 'tests' line replaces the flags of any earlier one, and a 'tests' line with no words
    // leaves no flags.
    out_->testFlags.clear();
    for (const std::string &a : args) {
      if (a != "0" && a != "1") return Fail("test flags are 0 or 1");
      out_->testFlags.push_back(a == "1");
    }
    return true;
  }

  bool Map(const std::vector<std::string> &args) {
    if (!args.empty()) return Fail("'map' takes nothing after it");
    out_->map = true;
    return true;
  }

  bool Iterate(const std::vector<std::string> &args) {
    long v = 0;
    if (!Whole(args, 1, 1000000,
               "expected a whole number of map applications from 1 to 1000000", &v))
      return false;
    out_->iterate = static_cast<int32_t>(v);
    // Kept so that CheckWhole can point at the 'iterate' line; it stays 0 while no such line has
    // been read.
    iterateLine_ = Line();
    return true;
  }

  bool Complete() override {
    // The && stops before RhsToCompile when the checks fail. This matters because rhs_.at inside
    // RhsToCompile would throw for a state without a right-hand side.
    if (!CheckWhole() || !ChooseCompile(RhsToCompile(), &out_->compiled)) return false;
    Fill();
    return true;
  }

  // What the whole file must have, in the order it is told.
  bool CheckWhole() {
    // The checks run in the order written, and the first one that fails gives the message. A check
    // tied to a particular line sets that line first so the message names it.
    if (iterateLine_ > 0 && !out_->map) {
      SetLine(iterateLine_);
      return Fail("'iterate' is for map systems ('map' line)");
    }
    if (states_.empty()) return Fail("no state variables ('state' line)");
    if (params_.empty()) return Fail("no parameters ('param' line)");
    for (size_t i = 0; i < states_.size(); ++i)
      if (!rhs_.count(i)) return Fail("no right-hand side for '" + states_[i] + "'");
    if (out_->freeParams.empty()) return Fail("no free parameter ('free' line)");
    if (out_->analytic > DerivativeOrders(out_->derivatives)) {
      SetLine(out_->analyticLine);
      return Fail("'analytic " + std::to_string(out_->analytic) +
                  "' asks for more orders than the 'derivatives' line gives the run");
    }
    const GeneratorSettings &set = out_->settings;
    // With the defaults, minstep 1e-8 <= step 0.05 <= maxstep 0.2 passes, but 'maxstep 0.02' alone
    // fails here.
    if (set.minStep > set.step || set.step > set.maxStep)
      return Fail("the step sizes must satisfy minstep <= step <= maxstep");
    return true;
  }

  std::vector<std::pair<std::string, const Formula *>> RhsToCompile() const {
    std::vector<std::pair<std::string, const Formula *>> formulas;
    // The pointers point into rhs_ and stay valid as long as rhs_ is left unchanged. Each label
    // names its state for messages.
    for (size_t i = 0; i < states_.size(); ++i)
      formulas.emplace_back("right-hand side of '" + states_[i] + "'", &rhs_.at(i));
    return formulas;
  }

  void Fill() {
    // A right-hand side that is not a polynomial evaluates to NaN as one, so
    // that nothing could take the polynomial for the system.
    const size_t nvars = states_.size() + params_.size();
    std::vector<Polynomial> polynomials;
    for (size_t i = 0; i < states_.size(); ++i) {
      const Formula &f = rhs_.at(i);
      polynomials.push_back(f.IsPolynomial() ? f.Poly() : Polynomial::Constant(nvars, std::nan("")));
      out_->rhs.push_back(f);
    }
    // Start values from start_ are laid out in the order of the state names, then in the order of
    // the parameter names.
    out_->x = ValuesOf(states_, start_);
    out_->p = ValuesOf(params_, start_);
    out_->system = std::make_unique<PolySystem>(states_, params_, polynomials);
    out_->userFunctions = userFunctions_;
    out_->userNames = userNames_;
  }

  SystemFile *out_;
  int iterateLine_ = 0;
  std::vector<std::string> states_, params_;
  // Keyed by state position; CheckWhole looks up each position to find a missing right-hand side.
  std::map<size_t, Formula> rhs_;
  std::unordered_map<std::string, int32_t> stateIndex_, paramIndex_;  // name -> position
  // Built lazily by Variables(), and rebuilt when the name counts change.
  FormulaNames variables_;  // their variable numbers
  std::vector<std::string> userNames_;
  // Marks, by parameter position, the parameters already named on a 'free' line.
  std::vector<bool> freeSeen_;
  std::vector<Formula> userFunctions_;
  std::map<std::string, double> start_;
};

}  // namespace

bool ParseSystemFile(const std::string &text, const std::string &name, SystemFile *out,
                     std::string *error) {
  return ReadWith<SystemReader>(text, name, out, error);
}

bool ReadSystemFile(const std::string &path, SystemFile *out, std::string *error) {
  return ReadFileWith<SystemReader>(path, kMaxSystemFileBytes, "a system file", out, error);
}

}  // namespace host
