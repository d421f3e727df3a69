// The expressions a window class has the host evaluate: numbers, + - * /
// with the usual precedence, parentheses, unary signs and %Code(NAME), the
// global id of the system's class NAME.
// Uses the class host's state (classstate.h) only.
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "window/classstate.h"

namespace host::win {
namespace {

struct Parser {
  const char *p;
  bool ok = true;

  void Skip() {
    while (*p == ' ' || *p == '\t') ++p;
  }
  double Parenthesised() {
    ++p;
    double v = Sum();
    Skip();
    if (*p != ')') ok = false;
    else ++p;
    return v;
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
    if (*p == '-') {
      ++p;
      return -Primary();
    }
    if (*p == '+') {
      ++p;
      return Primary();
    }
    if (std::strncmp(p, "%Code(", 6) == 0) return ClassCode();
    if (std::isdigit(static_cast<unsigned char>(*p)) || *p == '.') return Number();
    ok = false;
    return 0;
  }
  double Product() {
    double v = Primary();
    for (;;) {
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
  }
  double Sum() {
    double v = Product();
    for (;;) {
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
