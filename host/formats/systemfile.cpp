// Reading the driver's system files.
#include "formats/systemfile.h"
#include "formats/textwords.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <unordered_map>

namespace host {
namespace {

class Reader {
 public:
  Reader(const std::string &name, SystemFile *out) : name_(name), out_(out) {}

  bool Line(int number, const std::string &raw) {
    line_ = number;
    std::string text = Trim(raw.substr(0, raw.find('#')));
    if (text.empty()) return true;
    std::vector<std::string> words = Words(text);
    const std::string &key = words[0];
    std::string rest = Trim(text.substr(key.size()));
    std::vector<std::string> args(words.begin() + 1, words.end());
    if (key == "state") return Names(args, &states_, &stateIndex_, "state variable");
    if (key == "param") return Names(args, &params_, &paramIndex_, "parameter");
    if (key == "rhs") return Rhs(rest);
    if (key == "user") return User(rest);
    if (key == "start") return Start(rest);
    if (key == "free") return Free(args);
    if (key == "step") return Number(args, &out_->settings.step, true);
    if (key == "minstep") return Number(args, &out_->settings.minStep, true);
    if (key == "maxstep") return Number(args, &out_->settings.maxStep, true);
    if (key == "increment") return Number(args, &out_->settings.increment, true);
    if (key == "points") return Points(args);
    if (key == "derivatives") return Derivs(args);
    if (key == "direction") return Direction(args);
    if (key == "tests") return Tests(args);
    if (key == "map") return Map(args);
    if (key == "iterate") return Iterate(args);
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

  bool Names(const std::vector<std::string> &args, std::vector<std::string> *into,
             std::unordered_map<std::string, int32_t> *index, const char *what) {
    if (!rhsText_.empty() || !startText_.empty() || !userText_.empty())
      return Fail(std::string(what) + "s must come before rhs, user and start lines");
    if (args.empty()) return Fail(std::string("no ") + what + " named");
    for (const std::string &a : args) {
      if (!IsName(a)) return Fail("'" + a + "' is not a name");
      if (Known(a)) return Fail("'" + a + "' is named twice");
      // The records count and index them in 16 bits.
      if (into->size() >= kMaxSystemNames)
        return Fail(std::string("more than ") + std::to_string(kMaxSystemNames) + " " + what +
                    "s: the records hold no more");
      index->emplace(a, static_cast<int32_t>(into->size()));
      into->push_back(a);
    }
    return true;
  }

  bool Known(const std::string &a) const {
    return stateIndex_.count(a) != 0 || paramIndex_.count(a) != 0;
  }

  // The variables of a polynomial: the state variables, then the parameters.
  const std::unordered_map<std::string, int32_t> &Variables() {
    if (variables_.size() != states_.size() + params_.size()) {
      variables_.clear();
      for (size_t k = 0; k < states_.size(); ++k) variables_.emplace(states_[k], int32_t(k));
      for (size_t k = 0; k < params_.size(); ++k)
        variables_.emplace(params_[k], int32_t(states_.size() + k));
    }
    return variables_;
  }

  bool Formula_(const std::string &text, Formula *out) {
    std::string why;
    if (!ParseFormula(text, Variables(), states_.size() + params_.size(), compile_ == kCompileYes,
                      line_, out, &why))
      return Fail(why);
    return true;
  }

  bool Rhs(const std::string &rest) {
    size_t eq = rest.find('=');
    if (eq == std::string::npos) return Fail("expected 'rhs NAME = POLYNOMIAL'");
    std::string name = Trim(rest.substr(0, eq));
    auto it = stateIndex_.find(name);
    if (it == stateIndex_.end()) return Fail("'" + name + "' is not a state variable");
    size_t index = static_cast<size_t>(it->second);
    if (rhsText_.count(index)) return Fail("a second right-hand side for '" + name + "'");
    Formula f;
    if (!Formula_(rest.substr(eq + 1), &f)) return false;
    rhsText_[index] = f;
    return true;
  }

  // A user function appended to the defining system.
  bool User(const std::string &rest) {
    size_t eq = rest.find('=');
    if (eq == std::string::npos) return Fail("expected 'user NAME = POLYNOMIAL'");
    std::string name = Trim(rest.substr(0, eq));
    if (!IsName(name)) return Fail("'" + name + "' is not a name");
    if (std::find(userNames_.begin(), userNames_.end(), name) != userNames_.end())
      return Fail("a second user function '" + name + "'");
    if (userNames_.size() >= kMaxSystemNames)
      return Fail("more than " + std::to_string(kMaxSystemNames) +
                  " user functions: the records hold no more");
    Formula f;
    if (!Formula_(rest.substr(eq + 1), &f)) return false;
    userNames_.push_back(name);
    userText_.push_back(f);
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
      if (!Known(name)) return Fail("unknown name '" + name + "'");
      if (!ToDouble(pair.substr(eq + 1), &value)) return Fail("bad number for '" + name + "'");
      startText_[name] = value;
    }
    return true;
  }

  bool Free(const std::vector<std::string> &args) {
    if (args.empty()) return Fail("no free parameter named");
    for (const std::string &a : args) {
      auto it = paramIndex_.find(a);
      if (it == paramIndex_.end()) return Fail("'" + a + "' is not a parameter");
      int16_t index = static_cast<int16_t>(it->second);
      auto &free = out_->problem.freeParams;
      if (freeSeen_.size() < params_.size()) freeSeen_.resize(params_.size(), false);
      if (freeSeen_[index]) return Fail("'" + a + "' is free twice");
      freeSeen_[index] = true;
      free.push_back(index);
    }
    return true;
  }

  bool Number(const std::vector<std::string> &args, double *into, bool positive) {
    double v = 0;
    if (args.size() != 1 || !ToDouble(args[0], &v)) return Fail("expected one number");
    if (positive && !(v > 0)) return Fail("the number must be positive");
    *into = v;
    return true;
  }

  bool Points(const std::vector<std::string> &args) {
    long v = 0;
    if (args.size() != 1 || !ToLong(args[0], 1, 1000000, &v))
      return Fail("expected a whole number of points from 1 to 1000000");
    out_->settings.maxPoints = static_cast<int>(v);
    return true;
  }

  bool Derivs(const std::vector<std::string> &args) {
    static const std::map<std::string, Derivatives> kinds = {{"none", Derivatives::None},
                                                             {"jacobian", Derivatives::Jacobian},
                                                             {"hessian", Derivatives::Hessian},
                                                             {"all", Derivatives::All}};
    if (args.size() != 1 || !kinds.count(args[0]))
      return Fail("expected derivatives none, jacobian, hessian or all");
    out_->problem.derivatives = kinds.at(args[0]);
    return true;
  }

  bool Direction(const std::vector<std::string> &args) {
    if (args.size() != 1 || (args[0] != "forward" && args[0] != "backward"))
      return Fail("expected direction forward or backward");
    out_->settings.forward = args[0] == "forward";
    return true;
  }

  bool Tests(const std::vector<std::string> &args) {
    out_->problem.testFlags.clear();
    for (const std::string &a : args) {
      if (a != "0" && a != "1") return Fail("test flags are 0 or 1");
      out_->problem.testFlags.push_back(a == "1");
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
    if (args.size() != 1 || !ToLong(args[0], 1, 1000000, &v))
      return Fail("expected a whole number of map applications from 1 to 1000000");
    out_->problem.iterate = static_cast<int32_t>(v);
    iterateLine_ = line_;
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
    for (size_t i = 0; i < states_.size(); ++i) {
      const Formula &f = rhsText_.at(i);
      if (f.IsPolynomial()) continue;
      if (compile_ == kCompileNo) {
        line_ = f.Line();
        return Fail("the right-hand side of '" + states_[i] + "' is not a polynomial (it " +
                    f.NotPolynomialReason() + "), and the file says 'compile no'");
      }
      out_->compiled = true;
    }
    return true;
  }

  bool Complete() {
    if (iterateLine_ > 0 && !out_->map) {
      line_ = iterateLine_;
      return Fail("'iterate' is for map systems ('map' line)");
    }
    if (states_.empty()) return Fail("no state variables ('state' line)");
    if (params_.empty()) return Fail("no parameters ('param' line)");
    for (size_t i = 0; i < states_.size(); ++i)
      if (!rhsText_.count(i)) return Fail("no right-hand side for '" + states_[i] + "'");
    if (out_->problem.freeParams.empty()) return Fail("no free parameter ('free' line)");
    if (out_->settings.minStep > out_->settings.step || out_->settings.step > out_->settings.maxStep)
      return Fail("the step sizes must satisfy minstep <= step <= maxstep");
    if (!ChooseCompile()) return false;
    // A right-hand side that is not a polynomial evaluates to NaN as one, so
    // that nothing could take the polynomial for the system.
    const size_t nvars = states_.size() + params_.size();
    std::vector<Polynomial> rhs;
    for (size_t i = 0; i < states_.size(); ++i) {
      const Formula &f = rhsText_.at(i);
      rhs.push_back(f.IsPolynomial() ? f.Poly() : Polynomial::Constant(nvars, std::nan("")));
      out_->rhs.push_back(f);
    }
    out_->problem.x.assign(states_.size(), 0.0);
    out_->problem.p.assign(params_.size(), 0.0);
    for (size_t i = 0; i < states_.size(); ++i)
      if (startText_.count(states_[i])) out_->problem.x[i] = startText_.at(states_[i]);
    for (size_t i = 0; i < params_.size(); ++i)
      if (startText_.count(params_[i])) out_->problem.p[i] = startText_.at(params_[i]);
    out_->system = std::make_unique<PolySystem>(states_, params_, rhs);
    out_->problem.system = out_->system.get();
    out_->problem.userFunctions = userText_;
    out_->problem.userFlags.assign(userText_.size(), 3);  // appended
    out_->userNames = userNames_;
    return true;
  }

  std::string name_;
  SystemFile *out_;
  int line_ = 0;
  int iterateLine_ = 0;
  std::string error_;
  std::vector<std::string> states_, params_;
  enum CompileChoice { kCompileDefault, kCompileYes, kCompileNo };
  CompileChoice compile_ = kCompileDefault;
  std::map<size_t, Formula> rhsText_;
  std::unordered_map<std::string, int32_t> stateIndex_, paramIndex_;  // name -> position
  std::unordered_map<std::string, int32_t> variables_;  // their variable numbers
  std::vector<std::string> userNames_;
  std::vector<bool> freeSeen_;
  std::vector<Formula> userText_;
  std::map<std::string, double> startText_;
};

}  // namespace

bool ParseSystemFile(const std::string &text, const std::string &name, SystemFile *out,
                     std::string *error) {
  *out = SystemFile{};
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

bool ReadSystemFile(const std::string &path, SystemFile *out, std::string *error) {
  std::string text;
  if (!ReadSmallRegularFile(path, kMaxSystemFileBytes, "a system file", &text, error)) return false;
  return ParseSystemFile(text, path, out, error);
}

}  // namespace host
