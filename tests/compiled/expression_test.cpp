// Formulas of the driver's files: what they read, what they refuse before
// any compiler sees them, their values, the C text made of them, and when
// they are polynomials.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "formats/expression.h"
#include "run/sha256.h"

namespace {

const host::FormulaNames kNames = host::IndexNames({"x", "y", "a"});

host::Expression Parse(const std::string &text) {
  host::Expression e;
  std::string error;
  EXPECT_TRUE(host::ParseExpression(text, kNames, &e, &error)) << text << ": " << error;
  return e;
}

// Values at x = 0.7, y = -1.3, a = 2.5 against the same formula in C++.
TEST(Expression, ValuesFollowTheUsualRules) {
  const double x = 0.7, y = -1.3, a = 2.5, vars[] = {x, y, a};
  struct Case {
    const char *text;
    double value;
  } cases[] = {
      {"2 + 3*4", 14},
      {"-x^2", -(x * x)},
      {"2^3^2", 512},
      {"x^-1", 1 / x},
      {"2*-x", -2 * x},
      {"+x - -y", x + y},
      {"x - y - a", (x - y) - a},
      {"x / y / a", (x / y) / a},
      {"(x + 1)/(x - 1)", (x + 1) / (x - 1)},
      {"sin(x)^2 + cos(x)^2", std::pow(std::sin(x), 2) + std::pow(std::cos(x), 2)},
      {"tan(x) + asin(x) + acos(x) + atan(y)", std::tan(x) + std::asin(x) + std::acos(x) + std::atan(y)},
      {"exp(y) * log(a) * sqrt(a)", std::exp(y) * std::log(a) * std::sqrt(a)},
      {"sinh(x) - cosh(y) + tanh(a)", std::sinh(x) - std::cosh(y) + std::tanh(a)},
      {"fabs(y) + pow(a, 0.5)", std::fabs(y) + std::pow(a, 0.5)},
      {".5e1 * 1E-1 + 2.", 0.5 + 2},
      {" sin ( x ) ", std::sin(x)},
  };
  for (const Case &c : cases) EXPECT_DOUBLE_EQ(Parse(c.text).Eval(vars), c.value) << c.text;
}

// Everything outside the language is refused with a message, so no text of
// a file reaches a compiler beyond an expression.
TEST(Expression, RefusesWhatIsNoFormula) {
  struct Case {
    const char *text, *message;
  } cases[] = {
      {"x +* a", "unexpected '*'"},
      {"", "expression ends too early"},
      {"x +", "expression ends too early"},
      {"(x", "missing ')'"},
      {"sin(x", "missing ')'"},
      {"z", "unknown name 'z'"},
      {"exp", "unknown name 'exp'"},
      {"foo(x)", "unknown function 'foo'"},
      {"system(x)", "unknown function 'system'"},
      {"sin(x, y)", "'sin' takes one argument"},
      {"pow(x)", "'pow' takes two arguments"},
      {"1e999", "bad number"},
      {".", "bad number"},
      {"2x", "unexpected 'x'"},
      {"x); system(\"touch pwned\"", "unexpected ')'"},
      {"x; y", "unexpected ';'"},
      {"x /* note */", "unexpected '*'"},
      {"x // note", "unexpected '/'"},
      {"\"x\"", "unexpected '\"'"},
      {"x # y", "unexpected '#'"},
      {"x \\", "unexpected '\\'"},
      {"x[0]", "unexpected '['"},
      {"x ? y : a", "unexpected '?'"},
      {"x == y", "unexpected '='"},
      {"x, y", "unexpected ','"},
      {"{x}", "unexpected '{'"},
      {"x\x01", "unexpected character \\x01"},
      {"0x1p3", "unexpected 'x'"},
  };
  for (const Case &c : cases) {
    host::Expression e;
    std::string error;
    EXPECT_FALSE(host::ParseExpression(c.text, kNames, &e, &error)) << c.text;
    EXPECT_EQ(error, c.message) << c.text;
  }
}

// Nesting is bounded (the stack), long flat sums are not (they are lists).
TEST(Expression, NestingIsBoundedAndLongSumsAreRead) {
  auto repeat = [](const std::string &s, int n) {
    std::string out;
    for (int k = 0; k < n; ++k) out += s;
    return out;
  };
  for (const std::string &deep : {repeat("(", 300) + "x" + repeat(")", 300), repeat("-", 100000) + "x",
                                  repeat("x^", 300) + "x", repeat("sin(", 300) + "x" + repeat(")", 300)}) {
    host::Expression e;
    std::string error;
    EXPECT_FALSE(host::ParseExpression(deep, kNames, &e, &error));
    EXPECT_EQ(error, "the expression is nested too deeply");
  }
  host::Expression nested = Parse(repeat("(", 150) + "x" + repeat(")", 150));
  const double vars[] = {0.25, 0, 0};
  EXPECT_EQ(nested.Eval(vars), 0.25);
  host::Expression sum = Parse(std::string("x") + repeat("+x", 99999));
  EXPECT_EQ(sum.Eval(vars), 25000);
  EXPECT_EQ(sum.CText({"v", "w", "u"}).size(), 3u + 4u * 99999u);  // "(v + v ... + v)"
}

// The C text: every variable as the caller names it, double constants that
// read back exactly, every operation in parentheses.
TEST(Expression, CTextNamesOnlyWhatTheCallerGives) {
  struct Case {
    const char *text, *c;
  } cases[] = {
      {"2*x", "(2.0 * x0)"},
      {"x/3 - y", "((x0 / 3.0) - y1)"},
      {"x - y*a/x", "(x0 - (y1 * a2 / x0))"},
      {"-x^2", "(-pow(x0, 2.0))"},
      {"sin(a)*pow(x, .5)", "(sin(a2) * pow(x0, 0.5))"},
      {"0.1 + 1e300 + 1e-3", "(0.1 + 1e+300 + 0.001)"},
      {"2^3^2", "pow(2.0, pow(3.0, 2.0))"},
  };
  for (const Case &c : cases) EXPECT_EQ(Parse(c.text).CText({"x0", "y1", "a2"}), c.c) << c.text;
}

// The statements and the value a CTextSplitter gives, put back into one
// formula: each temporary replaced by what its statements assign to it.
std::string Inlined(const std::string &statements, const std::string &value) {
  std::vector<std::string> held;
  auto substitute = [&](std::string text) {
    for (size_t at; (at = text.find("tw__[")) != std::string::npos;) {
      size_t end = text.find(']', at);
      size_t k = std::stoul(text.substr(at + 5, end - at - 5));
      text.replace(at, end + 1 - at, held.at(k));
    }
    return text;
  };
  std::istringstream in(statements);
  for (std::string line; std::getline(in, line);) {
    size_t close = line.find(']');
    size_t k = std::stoul(line.substr(5, close - 5));
    char op = line[close + 1];
    std::string right = substitute(line.substr(line.find('=') + 1, line.size() - line.find('=') - 2));
    if (held.size() <= k) held.resize(k + 1);
    held[k] = op == '=' ? "(" + right + ")" : "(" + held[k] + " " + op + " " + right + ")";
  }
  return substitute(value);
}

// Formulas of a C function in short statements: a short one as its C text,
// a long sum in statements of a few operations, a part two formulas hold
// computed once; the operations and their order stay those of the formula,
// so its value does too (the same double, not a nearby one).
TEST(Expression, CTextSplitIntoShortStatements) {
  std::string terms;
  for (int k = 1; k <= 60; ++k) {
    const std::string n = std::to_string(k);
    terms += " + " + n + "e-3*sin(x*" + n + ") - y/" + n;
  }
  const std::vector<std::string> texts = {"a + x*sin(y)", "x" + terms, "exp(x*y - a)^2 + 1", "x/exp(x*y - a)"};
  std::vector<host::Expression> formulas;
  for (const std::string &text : texts) formulas.push_back(Parse(text));
  const std::vector<std::string> vars = {"x", "y", "a"};
  host::CTextSplitter splitter(vars, "tw__");
  for (const host::Expression &e : formulas) splitter.Count(e);
  std::vector<std::string> statements(formulas.size()), values(formulas.size());
  for (size_t k = 0; k < formulas.size(); ++k) values[k] = splitter.Split(formulas[k], &statements[k]);
  EXPECT_EQ(statements[0], "");
  EXPECT_EQ(values[0], formulas[0].CText(vars));
  EXPECT_EQ(statements[2], "tw__[" + std::to_string(splitter.Temps() - 1) + "]=exp(((x * y) - a));\n");
  EXPECT_EQ(statements[3], "");  // the shared part is computed already
  EXPECT_EQ(values[3], "(x / tw__[" + std::to_string(splitter.Temps() - 1) + "])");
  std::istringstream lines(statements[1]);
  size_t count = 0;
  for (std::string line; std::getline(lines, line); ++count)
    EXPECT_LT(line.size(), 400u) << line;
  EXPECT_GT(count, 60u);
  const double vars3[] = {0.7, -1.3, 2.5};
  std::string all;
  for (size_t k = 0; k < formulas.size(); ++k) {
    all += statements[k];
    host::Expression back = Parse(Inlined(all, values[k]));
    EXPECT_EQ(back.Eval(vars3), formulas[k].Eval(vars3)) << texts[k];
  }
}

TEST(Expression, PolynomialsAreMultipliedOut) {
  const double vars[] = {0.7, -1.3, 2.5};
  struct Case {
    const char *text;
    host::PolynomialForm form;
    const char *why;
  } cases[] = {
      {"(x + y)^3 - a*x/2", host::PolynomialForm::kPolynomial, ""},
      {"x*exp(1) + sqrt(2)*y", host::PolynomialForm::kPolynomial, ""},
      {"(x - 1)^0 + 2^3", host::PolynomialForm::kPolynomial, ""},
      {"sin(x)", host::PolynomialForm::kNotPolynomial, "uses sin() of a variable"},
      {"x/y", host::PolynomialForm::kNotPolynomial, "divides by a variable"},
      {"x/(a - a)", host::PolynomialForm::kNotPolynomial, "divides by a variable"},
      {"x/(2 - 2)", host::PolynomialForm::kNotPolynomial, "divides by zero"},
      {"x^y", host::PolynomialForm::kNotPolynomial, "has a variable in an exponent"},
      {"x^0.5", host::PolynomialForm::kNotPolynomial,
       "has a power whose exponent is not a whole number >= 0"},
      {"x^-1", host::PolynomialForm::kNotPolynomial,
       "has a power whose exponent is not a whole number >= 0"},
      {"x + log(0)", host::PolynomialForm::kNotPolynomial,
       "has a part without variables that is not finite (-inf)"},
      {"(x + y)^999", host::PolynomialForm::kTooLarge, "the polynomial's degree is too high (more than 100)"},
      {"(x - x)^5000", host::PolynomialForm::kTooLarge, "the polynomial's degree is too high (more than 100)"},
      {"(x + y + a)^50 * (x - y + a)^50", host::PolynomialForm::kTooLarge,
       "the polynomial has too many terms (more than 25000 when multiplied out)"},
  };
  for (const Case &c : cases) {
    host::Expression e = Parse(c.text);
    host::Polynomial p;
    std::string why;
    EXPECT_EQ(host::ToPolynomial(e, 3, &p, &why), c.form) << c.text;
    EXPECT_EQ(why, c.why) << c.text;
    if (c.form == host::PolynomialForm::kPolynomial) {
      EXPECT_NEAR(p.Eval(vars), e.Eval(vars), 1e-14 * std::max(1.0, std::fabs(e.Eval(vars)))) << c.text;
    }
  }
}

// A formula is its polynomial where it has one (evaluated as the
// polynomial systems evaluate), else its expression; a polynomial too large
// to multiply out is refused unless kept.
TEST(Expression, FormulasOfAFile) {
  host::Formula f;
  std::string error;
  ASSERT_TRUE(host::ParseFormula("a*x - y^2", kNames, 3, false, 7, &f, &error)) << error;
  EXPECT_TRUE(f.IsPolynomial());
  EXPECT_EQ(f.Line(), 7);
  const double vars[] = {2, 3, 5};
  EXPECT_EQ(f.Eval(vars), 1);
  ASSERT_TRUE(host::ParseFormula("x*exp(-y)", kNames, 3, false, 8, &f, &error)) << error;
  EXPECT_FALSE(f.IsPolynomial());
  EXPECT_EQ(f.NotPolynomialReason(), "uses exp() of a variable");
  EXPECT_EQ(f.Eval(vars), 2 * std::exp(-3.0));
  EXPECT_FALSE(host::ParseFormula("(x+y)^200", kNames, 3, false, 9, &f, &error));
  EXPECT_EQ(error, "the polynomial's degree is too high (more than 100)");
  ASSERT_TRUE(host::ParseFormula("(x+y)^200", kNames, 3, true, 9, &f, &error)) << error;
  EXPECT_FALSE(f.IsPolynomial());
  EXPECT_EQ(f.Eval(vars), std::pow(5.0, 200));
}

// Known digests of FIPS 180-4's examples.
TEST(Sha256, KnownDigests) {
  struct Case {
    std::string text;
    const char *digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case &c : cases) {
    host::Sha256 hash;
    // In uneven pieces, so that buffering across blocks is used.
    for (size_t at = 0; at < c.text.size(); at += 7) hash.Add(c.text.substr(at, 7));
    EXPECT_EQ(hash.HexDigest(), c.digest) << c.text.substr(0, 20);
  }
}

}  // namespace
