// The expressions a window class has the host evaluate: numbers, + - * /
// with the usual precedence, parentheses, unary signs and %Code(NAME), the
// global id of the system's class NAME.  Signs and parentheses nest at most
// kMaxNesting deep, as in the formulas of the files: a text nested deeper is
// refused like any other bad text, so no text can exhaust the stack.
// Uses the class host's state (classstate.h) and the files' nesting bound.
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "formats/polysystem.h"
#include "window/classstate.h"

namespace host::win {
namespace {

// Nested as deep as a formula of the system files may be.
constexpr int kMaxNesting = kMaxPolynomialDepth;

struct Parser {
  const char *p;
  bool ok = true;
  int depth = 0;

  void Skip() {
    while (*p == ' ' || *p == '\t') ++p;
  }
  // Every construct that nests (parentheses, signs) passes here.
  bool Deeper() {
    if (depth >= kMaxNesting) {
      ok = false;
      return false;
    }
    ++depth;
    return true;
  }
  double Parenthesised() {
    ++p;
    if (!Deeper()) return 0;
    double v = Sum();
    --depth;
    Skip();
    if (*p != ')') ok = false;
    else ++p;
    return v;
  }
  double Signed(bool negate) {
    ++p;
    if (!Deeper()) return 0;
    double v = Primary();
    --depth;
    return negate ? -v : v;
  }
  double ClassCode() {
    const char *close = std::strchr(p + 6, ')');
    if (!close) {
      ok = false;
      return 0;
    }
    std::string name(p + 6, close);
    p = close + 1;
    for (const ClassSpec &c : S().classes)
      if (c.name == name) return c.globId;
    ok = false;
    return 0;
  }
  double Number() {
    char *end = nullptr;
    double v = std::strtod(p, &end);
    if (end == p) ok = false;
    p = end;
    return v;
  }
  double Primary() {
    Skip();
    if (*p == '(') return Parenthesised();
    if (*p == '-' || *p == '+') return Signed(*p == '-');
    if (std::strncmp(p, "%Code(", 6) == 0) return ClassCode();
    if (std::isdigit(static_cast<unsigned char>(*p)) || *p == '.') return Number();
    ok = false;
    return 0;
  }
  double Product() {
    double v = Primary();
    while (ok) {
      Skip();
      if (*p == '*') {
        ++p;
        v *= Primary();
      } else if (*p == '/') {
        ++p;
        double d = Primary();
        if (d == 0) ok = false;
        else v /= d;
      } else {
        return v;
      }
    }
    return v;
  }
  double Sum() {
    double v = Product();
    while (ok) {
      Skip();
      if (*p == '+') {
        ++p;
        v += Product();
      } else if (*p == '-') {
        ++p;
        v -= Product();
      } else {
        return v;
      }
    }
    return v;
  }
};

int16_t EvaluateExpression(const char *text, double *value) {
  if (!text || !value) return 1;
  Parser parser{text};
  double v = parser.Sum();
  parser.Skip();
  if (!parser.ok || *parser.p != '\0' || !std::isfinite(v)) return 1;
  *value = v;
  return 0;
}

}  // namespace

void InstallExpressionSlots(UtilityFuncTable &t) { t.EvaluateExpression = EvaluateExpression; }

}  // namespace host::win
