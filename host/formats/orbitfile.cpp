// Reading the driver's orbit files.
#include "formats/orbitfile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <unordered_set>

#include "formats/filereader.h"
#include "formats/textwords.h"

namespace host {
namespace {

// Orbit files over 1 << 20 bytes, that is 1048576, are refused before parsing.
constexpr size_t kMaxFileBytes = 1 << 20;
// Names checks this count separately for states and for parameters.
constexpr long kMaxStates = 200;
constexpr long kMaxPoints = 1000000;
constexpr long kMaxMesh = 100000;
constexpr size_t kMaxHistory = 100000;

// A number as short as it reads back exactly.
std::string NumberText(double v) {
  char text[40];
  // Precision is tried from 6 up to 17 significant digits, and the loop stops at the first text
  // that reads back equal. For example, 0.1 stops at 6 digits as "0.1". Seventeen digits read back
  // any finite double exactly.
  for (int digits = 6; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, v);
    if (std::strtod(text, nullptr) == v) break;
  }
  return text;
}

// Handlers write simple settings straight into *out_. Right-hand sides, mass rows and start values
// are gathered in rhs_, mass_ and start_, and Fill copies them into *out_ only once Complete's
// checks have passed.
class OrbitReader : public FileReader {
 public:
  OrbitReader(const std::string &name, OrbitFile *out) : FileReader(name), out_(out) {
    SystemItems();
    StartItems();
    SettingItems();
  }

 private:
  void SystemItems() {
    On("orbit", [this](const FileItem &i) {
      // A later 'orbit' line overwrites the kind. kindGiven_ is what CheckWhole tests.
      kindGiven_ = OneOf<OrbitKind>(
          i.args, {{"map", OrbitKind::Map}, {"dae", OrbitKind::Dae}, {"delay", OrbitKind::Delay}},
          "expected orbit map, dae or delay", &out_->kind);
      return kindGiven_;
    });
    On("state", [this](const FileItem &i) { return Names(i.args, &out_->states, "state variable"); });
    On("param", [this](const FileItem &i) { return Names(i.args, &out_->params, "parameter"); });
    On("time", [this](const FileItem &i) { return Time(i.args); });
    On("delayed", [this](const FileItem &i) { return Delayed(i.rest); });
    On("rhs", [this](const FileItem &i) { return Rhs(i.rest); });
    On("mass", [this](const FileItem &i) { return Mass(i.rest); });
    On("derivatives", [this](const FileItem &i) {
      return OneOf<bool>(i.args, {{"none", false}, {"jacobian", true}},
                         "expected derivatives none or jacobian", &out_->analytic);
    });
    On("compile", [this](const FileItem &i) { return Compile(i.args); });
  }

  void StartItems() {
    On("start", [this](const FileItem &i) {
      return StartValues(i.rest, [this](const std::string &a) { return IsStartName(a); }, &start_);
    });
    On("t0", [this](const FileItem &i) { return Number(i.args, &out_->t0, false); });
    // The last argument is the range's upper end, so 'superposition' takes a whole number from 1
    // to 1000000.
    Count("superposition", 1, 1000000, &out_->superposition);
    On("history", [this](const FileItem &i) { return History(i.rest); });
    Count("nmesh", 1, kMaxMesh, &out_->nmesh);
    On("spline", [this](const FileItem &i) {
      return OneOf<int>(i.args, {{"linear", 0}, {"cubic", 1}}, "expected spline linear or cubic",
                        &out_->splineOrder);
    });
    On("increment", [this](const FileItem &i) { return Number(i.args, &out_->increment, true); });
    // 'rows' takes a whole number from 2 to 100000.
    Count("rows", 2, 100000, &out_->rows);
  }

  void SettingItems() {
    OrbitSettings &set = out_->settings;
    Count("points", 1, kMaxPoints, &set.maxPoints);
    Positive("step", &set.step);
    Positive("minstep", &set.minStep);
    Positive("maxstep", &set.maxStep);
    Positive("rtol", &set.rtol);
    Positive("atol", &set.atol);
    On("tend", [this, &set](const FileItem &i) { return Number(i.args, &set.tEnd, false); });
  }

  // KEY NUMBER, a positive one.
  void Positive(const char *key, double *into) {
    On(key, [this, into](const FileItem &i) { return Number(i.args, into, true); });
  }

  // KEY N, a whole number in [lo, hi].
  void Count(const char *key, long lo, long hi, int *into) {
    On(key, [this, lo, hi, into](const FileItem &i) {
      long v = 0;
      // Every bound given to Count is at most 1000000, so the long always fits the int field.
      if (!Whole(i.args, lo, hi,
                 "expected a whole number " + RangeText(lo, hi) + " for '" + i.key + "'", &v))
        return false;
      *into = static_cast<int>(v);
      return true;
    });
  }

  // A name already taken by a state, parameter, the time or a delayed
  // variable (a set, so that a file of many names reads in linear time).
  bool Known(const std::string &a) const { return known_.count(a) != 0; }

  bool Names(const std::vector<std::string> &args, std::vector<std::string> *into,
             const char *what) {
    // States and parameters must come first. Formula variables are numbered by VariableNames,
    // states then parameters, so a state named after an rhs line would shift the numbers of the
    // parameters already used in it.
    if (!rhs_.empty() || !start_.empty() || !out_->delayedNames.empty() || !out_->history.empty())
      return Fail(std::string(what) + "s must come before delayed, history, rhs and start lines");
    return NewNames(args, what, [this](const std::string &a) { return Known(a); },
                    [this, into](const std::string &a) {
                      // The limit applies per list, so a file can have up to 200 states and up to
                      // 200 parameters.
                      if (static_cast<long>(into->size()) >= kMaxStates)
                        return Fail("more than " + std::to_string(kMaxStates) +
                                    " names of one kind");
                      into->push_back(a);
                      // known_ is shared by states, parameters, the time and delayed names, so any
                      // two of them clash.
                      known_.insert(a);
                      return true;
                    });
  }

  bool Time(const std::vector<std::string> &args) {
    if (args.size() != 1 || !IsName(args[0])) return Fail("expected 'time NAME'");
    // The time must be named before delayed, history and rhs lines, because those lines read
    // TimeName or VariableNames when they are parsed.
    if (!rhs_.empty() || !out_->delayedNames.empty() || !out_->history.empty())
      return Fail("the time must be named before delayed, history and rhs lines");
    if (!out_->timeName.empty()) return Fail("a second 'time' line");
    if (Known(args[0])) return Fail("'" + args[0] + "' is named twice");
    out_->timeName = args[0];
    known_.insert(args[0]);
    return true;
  }

  // Without a 'time' line, delayed arguments and history points use "t", but VariableNames then
  // holds no time.
  std::string TimeName() const { return out_->timeName.empty() ? "t" : out_->timeName; }

  // delayed NAME = STATE(TIME-NUMBER)
  bool Delayed(const std::string &rest) {
    std::string text;
    // Blanks are dropped, so "y = x(t - 1)" reads the same as "y=x(t-1)".
    for (char c : rest)
      if (!IsBlank(c)) text += c;
    // The '-' is searched for only from '(' on, so the first minus inside the parentheses splits
    // the time from the delay. For example, "y=x(t-1-0.5)" gives the name "y", the state "x", the
    // time "t" and the number text "1-0.5", with the last ')' dropped.
    size_t eq = text.find('='), open = text.find('('), minus = text.find('-', open);
    if (eq == std::string::npos || open == std::string::npos || minus == std::string::npos ||
        text.back() != ')' || open < eq)
      return Fail("expected 'delayed NAME = STATE(t-DELAY)'");
    std::string name = text.substr(0, eq), state = text.substr(eq + 1, open - eq - 1);
    std::string time = text.substr(open + 1, minus - open - 1);
    std::string number = text.substr(minus + 1, text.size() - minus - 2);
    if (!NewName(name, Known(name))) return false;
    int index = StateIndex(state);
    if (index < 0) return Fail("'" + state + "' is not a state variable");
    if (time != TimeName()) return Fail("the delayed argument must be the time minus a delay");
    double delay = 0;
    int slot = 0;
    if (!DelayValue(number, &delay) || !DelaySlot(delay, &slot)) return false;
    out_->delayedNames.push_back(name);
    known_.insert(name);
    out_->delayedState.push_back(index);
    out_->delayedSlot.push_back(slot);
    return true;
  }

  // The delay of "t-NUMBER": t-1-0.5 is t-1.5, the delay is minus the
  // argument at t = 0, taken as 0 - argument so that a zero delay is +0
  // (negating the argument 0 gave -0, printed as "-0").
  bool DelayValue(const std::string &number, double *delay) {
    Expression argument;
    *delay = -1;
    // The argument is parsed with no names, so the delay may hold only numbers, operators and
    // functions. A parse failure leaves the sentinel -1, which the check below rejects.
    if (ParseExpression("0-" + number, {}, &argument, nullptr))
      *delay = 0.0 - argument.Eval(nullptr);
    // The test !(*delay >= 0) also rejects NaN. For example, "0-1-0.5" evaluates to -1.5, which
    // gives a delay of 1.5.
    if (!(*delay >= 0) || !std::isfinite(*delay)) return Fail("the delay must be a number >= 0");
    return true;
  }

  // The index of the delay among the distinct delays, a new one added.
  bool DelaySlot(double delay, int *slot) {
    auto &d = out_->delays;
    // Equal delays share a slot. A slot is the delay's position in out_->delays, in the order
    // delays first appear.
    auto at = std::find(d.begin(), d.end(), delay);
    if (at == d.end()) {
      // At most 1000 distinct delays are read from the file. Fill appends one more 0.0 after them.
      if (d.size() >= 1000) return Fail("too many delays");
      d.push_back(delay);
      at = d.end() - 1;
    }
    *slot = static_cast<int>(at - d.begin());
    return true;
  }

  int StateIndex(const std::string &name) const {
    // This is a linear search over the states. It gives the first match, or -1.
    auto it = std::find(out_->states.begin(), out_->states.end(), name);
    return it == out_->states.end() ? -1 : static_cast<int>(it - out_->states.begin());
  }

  bool IsStartName(const std::string &name) const {
    return StateIndex(name) >= 0 ||
           std::find(out_->params.begin(), out_->params.end(), name) != out_->params.end();
  }

  // "NAME = ...": the index of the state NAME, or -1 after a failure.
  int StateAssignment(const std::string &rest, const std::string &expected, std::string *right) {
    std::string name;
    if (!Assignment(rest, expected, &name, right)) return -1;
    int index = StateIndex(name);
    // The Fail is recorded and -1 is returned anyway, so every caller only tests for a negative
    // index.
    if (index < 0) Fail("'" + name + "' is not a state variable");
    return index;
  }

  bool Rhs(const std::string &rest) {
    std::string right;
    int index = StateAssignment(rest, "rhs NAME = POLYNOMIAL", &right);
    if (index < 0) return false;
    // Each state takes one right-hand side.
    if (rhs_.count(index)) return Fail("a second right-hand side for '" + out_->states[index] + "'");
    Formula f;
    // The names are those known at this line: states, parameters, the time when named, and delayed
    // names given so far. A delayed variable named on a later line is therefore an unknown name
    // here. keepLarge depends on whether 'compile yes' came earlier.
    const std::vector<std::string> names = out_->VariableNames();
    if (!ReadFormula(right, IndexNames(names), names.size(), CompileYes(), &f)) return false;
    rhs_.emplace(index, f);
    return true;
  }

  bool Mass(const std::string &rest) {
    std::string right;
    int index = StateAssignment(rest, "mass NAME = NUMBER ...", &right);
    if (index < 0) return false;
    if (mass_.count(index)) return Fail("a second mass row for '" + out_->states[index] + "'");
    // Entries are split at blanks, so each entry is one word: "2*a" reads, "2 * a" does not.
    // Entries are formulas of the parameters only, and polynomials too large to multiply out stay
    // expressions.
    std::vector<std::string> numbers = Words(right);
    if (numbers.size() != out_->states.size())
      return Fail("a mass row has one number per state variable");
    std::vector<Formula> row;
    const FormulaNames params = IndexNames(out_->params);
    for (const std::string &n : numbers) {
      Formula entry;
      std::string why;
      if (!ParseFormula(n, params, out_->params.size(), true, Line(), &entry, &why))
        return Fail("bad mass entry '" + n + "': " + why);
      row.push_back(entry);
    }
    mass_[index] = row;
    return true;
  }

  // history t=-1 x=1 y=0: the time under its own name (t unless named).
  bool History(const std::string &rest) {
    if (out_->states.empty()) return Fail("history lines come after the state line");
    // At most kMaxHistory, which is 100000, history points are read.
    if (out_->history.size() >= kMaxHistory) return Fail("too many history points");
    HistoryPoint point;
    // States a point does not mention are 0. A name given twice in one point keeps its last value.
    point.x.assign(out_->states.size(), 0.0);
    bool timeGiven = false;
    for (const std::string &pair : Pairs(rest)) {
      size_t eq = pair.find('=');
      double value = 0;
      if (eq == std::string::npos || !ToDouble(pair.substr(eq + 1), &value))
        return Fail("expected NAME=NUMBER, not '" + pair + "'");
      std::string name = pair.substr(0, eq);
      if (name == TimeName()) {
        point.t = value;
        timeGiven = true;
      } else if (StateIndex(name) >= 0) {
        point.x[static_cast<size_t>(StateIndex(name))] = value;
      } else {
        return Fail("unknown name '" + name + "'");
      }
    }
    // Each point needs its time. Points are kept in file order and are not sorted here.
    if (!timeGiven) return Fail("a history point needs its time " + TimeName() + "=...");
    out_->history.push_back(point);
    return true;
  }

  bool Complete() override {
    // The checks run first, then the compile choice, and Fill runs only when all have passed.
    if (!CheckWhole() || !CheckKind() || !CheckTimes()) return false;
    if (!ChooseCompile(RhsToCompile(), &out_->compiled)) return false;
    Fill();
    return true;
  }

  bool CheckWhole() {
    const OrbitFile &f = *out_;
    if (!kindGiven_) return Fail("no kind of orbit ('orbit map', 'orbit dae' or 'orbit delay')");
    if (f.states.empty()) return Fail("no state variables ('state' line)");
    for (size_t i = 0; i < f.states.size(); ++i)
      if (!rhs_.count(static_cast<int>(i))) return Fail("no right-hand side for '" + f.states[i] + "'");
    return true;
  }

  // Items that belong to one kind of orbit only.
  bool CheckKind() {
    const OrbitFile &f = *out_;
    if (f.kind != OrbitKind::Delay && !f.delayedNames.empty())
      return Fail("delayed variables belong to delay orbits");
    if (f.kind != OrbitKind::Dae && !mass_.empty()) return Fail("mass rows belong to dae orbits");
    if (f.kind != OrbitKind::Delay && !f.history.empty())
      return Fail("history points belong to delay orbits");
    return true;
  }

  // The end time of orbits in time, and the history of delay orbits.
  bool CheckTimes() {
    const OrbitFile &f = *out_;
    // Map orbits need no end time. Other kinds need a finite tend that is not before t0.
    if (f.kind != OrbitKind::Map && !std::isfinite(f.settings.tEnd))
      return Fail("no end time ('tend' line)");
    if (f.kind != OrbitKind::Map && f.settings.tEnd < f.t0)
      return Fail("the end time tend " + NumberText(f.settings.tEnd) +
                  " lies before the start time t0 " + NumberText(f.t0) +
                  ": orbits are computed forward in time only");
    if (f.kind == OrbitKind::Delay) {
      if (f.history.empty()) return Fail("no history ('history' lines)");
      // An 'nmesh' line gives at least 1, so 0 here means the line is missing.
      if (f.nmesh == 0) return Fail("no history mesh ('nmesh' line)");
    }
    return true;
  }

  std::vector<std::pair<std::string, const Formula *>> RhsToCompile() const {
    std::vector<std::pair<std::string, const Formula *>> formulas;
    // rhs_ is ordered by state index, so ChooseCompile reports the first formula that is not a
    // polynomial in state order.
    for (const auto &[i, f] : rhs_)
      formulas.emplace_back("right-hand side of '" + out_->states[static_cast<size_t>(i)] + "'", &f);
    return formulas;
  }

  void Fill() {
    OrbitFile &f = *out_;
    const size_t n = f.states.size(), np = f.params.size();
    // CheckWhole has already found a right-hand side for each state index.
    for (size_t i = 0; i < n; ++i) f.rhs.push_back(rhs_.at(static_cast<int>(i)));
    // The mass matrix starts as the identity, with constants over the np parameters: 0 off the
    // diagonal and 1 on it. A file row for a state replaces that row whole.
    f.mass.assign(n, std::vector<Formula>(n, Polynomial::Constant(np, 0.0)));
    for (size_t i = 0; i < n; ++i) {
      if (mass_.count(static_cast<int>(i))) f.mass[i] = mass_.at(static_cast<int>(i));
      else f.mass[i][i] = Polynomial::Constant(np, 1.0);
    }
    // 0.0 is appended after every delay the file gave, so it takes the last slot, even when the
    // file also named a zero delay.
    f.delays.push_back(0.0);  // the current state
    f.x = ValuesOf(f.states, start_);
    f.p = ValuesOf(f.params, start_);
  }

  OrbitFile *out_;
  bool kindGiven_ = false;
  // The right-hand sides, keyed by state index.
  std::map<int, Formula> rhs_;
  std::unordered_set<std::string> known_;
  // The mass rows, keyed by state index. Each row has one Formula per state.
  std::map<int, std::vector<Formula>> mass_;
  std::map<std::string, double> start_;
};

}  // namespace

// Variable k of every rhs formula is names[k]: first the states, then the parameters, then the
// time when it is named, then the delayed names.
std::vector<std::string> OrbitFile::VariableNames() const {
  std::vector<std::string> names = states;
  names.insert(names.end(), params.begin(), params.end());
  if (!timeName.empty()) names.push_back(timeName);
  names.insert(names.end(), delayedNames.begin(), delayedNames.end());
  return names;
}

bool ParseOrbitFile(const std::string &text, const std::string &name, OrbitFile *out,
                    std::string *error) {
  return ReadWith<OrbitReader>(text, name, out, error);
}

bool ReadOrbitFile(const std::string &path, OrbitFile *out, std::string *error) {
  return ReadFileWith<OrbitReader>(path, kMaxFileBytes, "an orbit file", out, error);
}

}  // namespace host
