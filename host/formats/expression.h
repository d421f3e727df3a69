// Formulas of the driver's text files: right-hand sides, boundary
// conditions, user and test functions, start profiles, mass matrices and
// delays, written as a user writes them in C:
//
//   numbers               2, 0.5, .25, 1e-3 (decimal, finite)
//   names                 the file's variables (which, each item says)
//   + - * /               with the usual precedence, unary + and -
//   a ^ b                 power, binds tighter than unary minus and to the
//                         right: -x^2 = -(x^2), 2^3^2 = 2^9, x^-1 = 1/x
//   sin cos tan asin acos atan exp log sqrt sinh cosh tanh fabs (one
//   argument), pow (two)
//   ( )
//
// Nothing else is read: a formula can hold no C beyond an expression, and
// the C text made of it (CText) names variables only as its caller says.
//
// A formula that is a polynomial (no variable inside a function, a divisor
// or an exponent, and whole non-negative exponents) is also multiplied out
// into a Polynomial, the form the polynomial systems evaluate and
// differentiate exactly.
#ifndef HOST_FORMATS_EXPRESSION_H
#define HOST_FORMATS_EXPRESSION_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "formats/polysystem.h"

namespace host {

// The names a formula may use, each with its variable number.
using FormulaNames = std::unordered_map<std::string, int32_t>;
// From a list of names (variable k is names[k]; empty names are skipped).
FormulaNames IndexNames(const std::vector<std::string> &names);

// A quantity along a line t -> z + t d, to the third order: its value and
// the Taylor coefficients of t, t^2 and t^3 (the first, second and third
// derivatives along d are c[1], 2 c[2] and 6 c[3]).
struct TaylorSeries {
  double c[4] = {0, 0, 0, 0};
};

// A parsed formula: an expression tree, shared and never changed.
class Expression {
 public:
  struct Node;

  Expression() = default;
  bool Empty() const { return !root_; }

  // The value at the variables (vars[k] is variable k), evaluated as the
  // C text computes it: same operations, same order.
  double Eval(const double *vars) const;
  // The value along a line (vars[k] is variable k along it): the formula's
  // derivatives along the line to the third order, exact but for rounding
  // (Taylor arithmetic on the tree: sums, products and quotients of the
  // series, whole powers by multiplication, the functions by the
  // recurrences of their derivatives).
  TaylorSeries Series(const TaylorSeries *vars) const;
  // A C expression: variable k written as vars[k] (which must cover every
  // variable the formula uses), numbers as double constants, every
  // operation parenthesised, powers as pow().
  std::string CText(const std::vector<std::string> &vars) const;
  // Whether the formula holds any variable.
  bool HasVariables() const;
  // The operations of its tree: every number, variable, operation and call.
  size_t Operations() const;
  // Long formulas become several statements (CTextSplitter below).
  static constexpr size_t kShortStatement = 32;

  explicit Expression(std::shared_ptr<const Node> root) : root_(std::move(root)) {}
  const Node *Root() const { return root_.get(); }

 private:
  std::shared_ptr<const Node> root_;
};

// A node of a formula's tree.
struct Expression::Node {
  enum Kind { kNumber, kVariable, kNegate, kSum, kProduct, kPower, kCall };
  Kind kind = kNumber;
  double number = 0;      // kNumber
  int32_t variable = 0;   // kVariable
  int function = 0;       // kCall: which function (pow, of two arguments, or one of one)
  bool hasVariables = false;
  // kSum, kProduct: the operands in order; inverse[k] says that operand k
  // (k >= 1) is subtracted or divided by.  kNegate: one operand; kPower:
  // base and exponent; kCall: the arguments.
  std::vector<std::shared_ptr<const Node>> operands;
  std::vector<bool> inverse;
};

// The name of a kCall node's function ("sin" ... "fabs", "pow"); "" for
// another number.
const char *FunctionName(int function);

// The formulas of one C function as short statements and expressions of
// the same values.  Statements (each "NAME[K]=...;\n") assign to elements
// of the array `temps` (Temps() of them):
//   - a part that the formulas hold more than once (the mean of a mean
//     field, a sine two components take), computed once, before its first
//     use: a C compiler may not do so itself across the stores of the
//     components, and derivgen's program differentiates it once;
//   - the operands of a sum or product of more than
//     Expression::kShortStatement operations, a few at a time: compilers
//     spend time that grows faster than an expression's length on one of
//     thousands of operations.
// The operations and their order are those of CText, so every value is the
// same; a formula of at most kShortStatement operations that shares no part
// is its CText.  Count every formula first, then Split them in their order.
class CTextSplitter {
 public:
  CTextSplitter(const std::vector<std::string> &vars, const std::string &temps);
  ~CTextSplitter();
  CTextSplitter(const CTextSplitter &) = delete;
  CTextSplitter &operator=(const CTextSplitter &) = delete;
  void Count(const Expression &e);
  // The formula's value as a C expression; the statements it needs first
  // are appended to *statements.
  std::string Split(const Expression &e, std::string *statements);
  size_t Temps() const;
  // The operations of the formulas counted (every node of their trees
  // counts one), a part they share once.
  size_t Operations() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Reads a formula.  False with *error set ("unknown name 'b'", "unexpected
// ';'", "the expression is nested too deeply" ...) when the text is not a
// formula of the language above over these names.
bool ParseExpression(const std::string &text, const FormulaNames &names, Expression *out,
                     std::string *error);

// What multiplying out gave.
enum class PolynomialForm {
  kPolynomial,     // *out holds the polynomial
  kNotPolynomial,  // *why says what is not polynomial ("uses sin")
  kTooLarge,       // a polynomial beyond the bounds of polysystem.h; *why says which
};
PolynomialForm ToPolynomial(const Expression &e, size_t nvars, Polynomial *out, std::string *why);

// A formula of a file: its expression, its polynomial when it is one (and
// fits the bounds), and the line it came from.
class Formula {
 public:
  Formula() = default;
  // A polynomial formula (for callers that build systems in code).
  Formula(Polynomial polynomial);  // NOLINT: a polynomial is a formula

  // The value at the variables: the polynomial's when there is one, else
  // the expression's.
  double Eval(const double *vars) const;

  bool IsPolynomial() const { return polynomial_.has_value(); }
  const Polynomial &Poly() const { return *polynomial_; }
  const Expression &Expr() const { return expression_; }
  // Why it is not a polynomial (empty when it is one).
  const std::string &NotPolynomialReason() const { return why_; }
  int Line() const { return line_; }

 private:
  friend bool ParseFormula(const std::string &, const FormulaNames &, size_t, bool, int, Formula *,
                           std::string *);
  Expression expression_;
  std::optional<Polynomial> polynomial_;
  std::string why_;
  int line_ = 0;
};

// Reads a formula of line `line` over names numbered below nvars, and
// multiplies it out when it is a polynomial.  A polynomial beyond the
// bounds is refused (the message of polysystem.h's parser) unless
// keepLarge, when it stays an expression.
bool ParseFormula(const std::string &text, const FormulaNames &names, size_t nvars, bool keepLarge,
                  int line, Formula *out, std::string *error);

}  // namespace host

#endif
