// Reader of example system files.
#include "examplefile.h"

#include <fstream>
#include <locale>
#include <sstream>

namespace host {

namespace {

// Parses the whole text as one number in the "C" locale; any text left after the number makes it
// fail, so "1.5x" and "1.5 " are both refused.
bool ToDouble(const std::string &text, double *out) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  in >> *out;
  return !in.fail() && in.eof();
}

// Strips spaces, tabs and carriage returns from both ends; a blank string gives "".
std::string Trim(const std::string &s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

}  // namespace

// Reads line by line; the first word picks the form. Right-hand sides are only collected by name
// here and parsed after the last line, so an rhs may come before its state and may use any state
// or parameter declared anywhere in the text.
bool ParseExample(const std::string &text, ExampleSystem *out, std::string *error) {
  std::vector<std::string> states, params;
  std::vector<double> x, p;
  std::vector<int16_t> freeParams;
  std::map<std::string, std::string> rhsText;
  std::istringstream in(text);
  std::string line;
  int lineNo = 0;
  auto fail = [&](const std::string &why) {
    *error = "line " + std::to_string(lineNo) + ": " + why;
    return false;
  };
  while (std::getline(in, line)) {
    ++lineNo;
    // Everything from the first '#' on is a comment, even in the middle of an expression.
    line = Trim(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    std::istringstream words(line);
    std::string key, name, value, extra;
    words >> key;
    if (key == "title") {
      // The line is already trimmed and starts with the exact word "title", so skipping five
      // characters leaves the title itself.
      out->title = Trim(line.substr(5));
    } else if (key == "state" || key == "param") {
      double number = 0;
      if (!(words >> name >> value) || !ToDouble(value, &number))
        return fail("expected '" + key + " NAME VALUE'");
      // A third word is ignored for a state; for a parameter it may only be "free".
      words >> extra;
      if (key == "state") {
        states.push_back(name);
        x.push_back(number);
      } else {
        // A free parameter is recorded by its position among the parameters, e.g. the third
        // "param" line gives 2.
        if (extra == "free") freeParams.push_back(static_cast<int16_t>(params.size()));
        else if (!extra.empty()) return fail("expected 'free' or nothing after the value");
        params.push_back(name);
        p.push_back(number);
      }
    } else if (key == "rhs") {
      size_t eq = line.find('=');
      if (!(words >> name) || eq == std::string::npos) return fail("expected 'rhs NAME = EXPR'");
      // A second rhs for the same name replaces the first; an rhs for a name that is not a state
      // is never used.
      rhsText[name] = Trim(line.substr(eq + 1));
    } else if (key == "set") {
      if (!(words >> name >> value)) return fail("expected 'set NAME VALUE'");
      // Settings stay text here; only Apply checks them.
      out->settings[name] = value;
    } else {
      return fail("unknown keyword '" + key + "'");
    }
  }
  std::vector<std::string> names = states;
  names.insert(names.end(), params.begin(), params.end());
  std::vector<Polynomial> rhs;
  for (const std::string &s : states) {
    auto it = rhsText.find(s);
    if (it == rhsText.end()) {
      *error = "no right-hand side for state '" + s + "'";
      return false;
    }
    Polynomial f;
    std::string why;
    if (!ParsePolynomial(it->second, names, &f, &why)) {
      *error = "right-hand side of '" + s + "': " + why;
      return false;
    }
    rhs.push_back(f);
  }
  // The state loop does nothing when there are no states, so this check still fires after it.
  if (states.empty()) {
    *error = "no state variables";
    return false;
  }
  // The system and start values are stored only on success, though title and settings may already
  // be written.
  out->system = std::make_unique<PolySystem>(states, params, rhs);
  out->x = x;
  out->p = p;
  out->freeParams = freeParams;
  return true;
}

bool ReadExampleFile(const std::string &path, ExampleSystem *out, std::string *error) {
  std::ifstream file(path);
  if (!file) {
    *error = "cannot open " + path;
    return false;
  }
  std::stringstream text;
  text << file.rdbuf();
  if (!ParseExample(text.str(), out, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

Problem ExampleSystem::MakeProblem(Derivatives derivatives) const {
  Problem problem;
  problem.system = system.get();
  problem.derivatives = derivatives;
  problem.x = x;
  problem.p = p;
  problem.freeParams = freeParams;
  return problem;
}

// Settings are applied one at a time, so a failing one leaves the earlier ones already set.
bool ExampleSystem::Apply(GeneratorSettings *set, std::string *error) const {
  for (const auto &[name, value] : settings) {
    double number = 0;
    if (name == "direction") {
      if (value != "forward" && value != "backward") {
        *error = "direction must be forward or backward";
        return false;
      }
      set->forward = value == "forward";
      continue;
    }
    if (!ToDouble(value, &number)) {
      *error = "setting " + name + ": not a number";
      return false;
    }
    if (name == "step") set->step = number;
    else if (name == "maxstep") set->maxStep = number;
    else if (name == "points") set->maxPoints = static_cast<int>(number);
    else if (name == "rank") set->rankTol = number;
    else if (name == "increment") set->increment = number;
    else {
      *error = "unknown setting " + name;
      return false;
    }
  }
  return true;
}

}  // namespace host
