// Formulas: reading, evaluating, C text and multiplying out.
#include "formats/expression.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "formats/textwords.h"

namespace host {

// --- the tree ---------------------------------------------------------------------

namespace {

// --- Taylor arithmetic to the third order ------------------------------------------

using Series = TaylorSeries;
// Each series keeps the coefficients c[0] to c[3] of a value along one direction, and every loop
// below stops at kTerms, so all terms of the fourth order and higher are dropped.
constexpr int kTerms = 4;

Series Constant(double v) {
  Series s;
  s.c[0] = v;
  return s;
}

Series Negated(const Series &a) {
  Series s;
  for (int k = 0; k < kTerms; ++k) s.c[k] = -a.c[k];
  return s;
}

Series Sum(const Series &a, const Series &b, bool subtract) {
  Series s;
  for (int k = 0; k < kTerms; ++k) s.c[k] = subtract ? a.c[k] - b.c[k] : a.c[k] + b.c[k];
  return s;
}

// This is the Cauchy product truncated at the third order, c_k = sum over j of a_j b_(k-j). For
// example, (1 + t)(1 + t) gives the coefficients 1, 2, 1, 0.
Series Product(const Series &a, const Series &b) {
  Series s;
  for (int k = 0; k < kTerms; ++k)
    for (int j = 0; j <= k; ++j) s.c[k] += a.c[j] * b.c[k - j];
  return s;
}

// Solves b q = a one coefficient at a time: q_k = (a_k - sum over j >= 1 of b_j q_(k-j)) / b_0.
// Every step divides by b.c[0]. For example, 1 / (1 - t) gives 1, 1, 1, 1.
Series Quotient(const Series &a, const Series &b) {
  Series q;
  for (int k = 0; k < kTerms; ++k) {
    double rest = a.c[k];
    for (int j = 1; j <= k; ++j) rest -= b.c[j] * q.c[k - j];
    q.c[k] = rest / b.c[0];
  }
  return q;
}

// g(a) from g(a0) and the series w of g' along a: k g_k = sum_j j a_j w_(k-j).
Series Integrated(double value, const Series &w, const Series &a) {
  // Only the zeroth coefficient comes from the library value. The higher ones come from the
  // recurrence, so they use only the derivative series w.
  Series g = Constant(value);
  for (int k = 1; k < kTerms; ++k) {
    double sum = 0;
    for (int j = 1; j <= k; ++j) sum += j * a.c[j] * w.c[k - j];
    g.c[k] = sum / k;
  }
  return g;
}

// The rule e' = a' e gives k e_k = sum over j of j a_j e_(k-j). For example, a = t gives 1, 1,
// 1/2, 1/6.
Series Exp(const Series &a) {
  Series e = Constant(std::exp(a.c[0]));
  for (int k = 1; k < kTerms; ++k) {
    double sum = 0;
    for (int j = 1; j <= k; ++j) sum += j * a.c[j] * e.c[k - j];
    e.c[k] = sum / k;
  }
  return e;
}

// a l' = a': k a0 l_k = k a_k - sum_(j<k) (k - j) a_j l_(k-j).
Series Log(const Series &a) {
  // Each step divides by k a.c[0], so the value must be positive for a finite result. For example,
  // a = 1 + t gives 0, 1, -1/2, 1/3.
  Series l = Constant(std::log(a.c[0]));
  for (int k = 1; k < kTerms; ++k) {
    double rest = k * a.c[k];
    for (int j = 1; j < k; ++j) rest -= (k - j) * a.c[j] * l.c[k - j];
    l.c[k] = rest / (k * a.c[0]);
  }
  return l;
}

// s' = a' c and c' = sign a' s (sign -1 for sin and cos, +1 for sinh and cosh).
void SineAndCosine(const Series &a, bool hyperbolic, Series *s, Series *c) {
  *s = Constant(hyperbolic ? std::sinh(a.c[0]) : std::sin(a.c[0]));
  *c = Constant(hyperbolic ? std::cosh(a.c[0]) : std::cos(a.c[0]));
  // Sine and cosine are built together because each coefficient of one needs the lower
  // coefficients of the other.
  for (int k = 1; k < kTerms; ++k) {
    double ds = 0, dc = 0;
    for (int j = 1; j <= k; ++j) {
      ds += j * a.c[j] * c->c[k - j];
      dc += j * a.c[j] * s->c[k - j];
    }
    s->c[k] = ds / k;
    // Only here do the circular and hyperbolic cases differ: cos' = -a' sin, while cosh' = +a'
    // sinh.
    c->c[k] = (hyperbolic ? dc : -dc) / k;
  }
}

// The rule r r = a gives 2 r0 r_k = a_k - sum over 0 < j < k of r_j r_(k-j), so a.c[0] = 0 divides
// by zero. For example, a = 1 + t gives 1, 1/2, -1/8, 1/16.
Series Sqrt(const Series &a) {
  Series r = Constant(std::sqrt(a.c[0]));
  for (int k = 1; k < kTerms; ++k) {
    double rest = a.c[k];
    for (int j = 1; j < k; ++j) rest -= r.c[j] * r.c[k - j];
    r.c[k] = rest / (2 * r.c[0]);
  }
  return r;
}

// a^c for a constant c: whole exponents by multiplication (exact where a
// vanishes), others by a p' = c a' p.
Series ConstantPower(const Series &a, double c) {
  // This squares and multiplies. For c = 5: e = 5 makes p = a and square = a^2, e = 2 makes square
  // = a^4, and e = 1 makes p = a^5. A negative whole exponent takes the reciprocal of the positive
  // power.
  if (c == std::trunc(c) && std::fabs(c) <= 64) {
    Series p = Constant(1), square = a;
    for (long e = static_cast<long>(std::fabs(c)); e > 0; e /= 2) {
      if (e % 2) p = Product(p, square);
      if (e > 1) square = Product(square, square);
    }
    return c < 0 ? Quotient(Constant(1), p) : p;
  }
  // The other exponents use p_k = sum over j of (c j - (k - j)) a_j p_(k-j) / (k a0), which is
  // undefined where a.c[0] is zero.
  Series p = Constant(std::pow(a.c[0], c));
  for (int k = 1; k < kTerms; ++k) {
    double sum = 0;
    for (int j = 1; j <= k; ++j) sum += (c * j - (k - j)) * a.c[j] * p.c[k - j];
    p.c[k] = sum / (k * a.c[0]);
  }
  return p;
}

Series Power(const Series &a, const Series &b) {
  // The exponent counts as constant when its first- to third-order coefficients are all zero.
  // Otherwise a^b is exp(b log a), which needs a positive base value.
  if (b.c[1] == 0 && b.c[2] == 0 && b.c[3] == 0) return ConstantPower(a, b.c[0]);
  return Exp(Product(b, Log(a)));
}

// The sine, cosine or tangent of a (hyperbolic or not).
enum class Trig { kSine, kCosine, kTangent };
// The tangent is the quotient of the sine and cosine series, so it takes no series of its own.
template <Trig kPart, bool kHyperbolic> Series SeriesTrig(const Series &a) {
  Series s, c;
  SineAndCosine(a, kHyperbolic, &s, &c);
  return kPart == Trig::kSine ? s : kPart == Trig::kCosine ? c : Quotient(s, c);
}
// asin' = 1/sqrt(1 - a^2), acos' = -asin', atan' = 1/(1 + a^2).
Series SeriesAsin(const Series &a) {
  // asin is integrated from its derivative series w along a, starting at the library value of asin
  // at a.c[0]. acos and atan below work the same way.
  const Series w = Quotient(Constant(1), Sqrt(Sum(Constant(1), Product(a, a), true)));
  return Integrated(std::asin(a.c[0]), w, a);
}
Series SeriesAcos(const Series &a) {
  const Series w = Quotient(Constant(-1), Sqrt(Sum(Constant(1), Product(a, a), true)));
  return Integrated(std::acos(a.c[0]), w, a);
}
Series SeriesAtan(const Series &a) {
  const Series w = Quotient(Constant(1), Sum(Constant(1), Product(a, a), false));
  return Integrated(std::atan(a.c[0]), w, a);
}
// The side of the value's sign (at 0, that of increasing arguments).
Series SeriesFabs(const Series &a) { return a.c[0] < 0 ? Negated(a) : a; }

// The position of an entry in kFunctions is the number a call node stores. one evaluates a plain
// double, and series evaluates a Taylor series. pow has neither, and every caller checks for two
// arguments before it uses them.
struct Function {
  const char *name;
  int arguments;
  double (*one)(double);
  Series (*series)(const Series &);  // of one argument
};

double Fabs(double x) { return std::fabs(x); }

// The functions of the language: the C library's, under their C names.
const Function kFunctions[] = {
    {"sin", 1, [](double x) { return std::sin(x); }, SeriesTrig<Trig::kSine, false>},
    {"cos", 1, [](double x) { return std::cos(x); }, SeriesTrig<Trig::kCosine, false>},
    {"tan", 1, [](double x) { return std::tan(x); }, SeriesTrig<Trig::kTangent, false>},
    {"asin", 1, [](double x) { return std::asin(x); }, SeriesAsin},
    {"acos", 1, [](double x) { return std::acos(x); }, SeriesAcos},
    {"atan", 1, [](double x) { return std::atan(x); }, SeriesAtan},
    {"exp", 1, [](double x) { return std::exp(x); }, Exp},
    {"log", 1, [](double x) { return std::log(x); }, Log},
    {"sqrt", 1, [](double x) { return std::sqrt(x); }, Sqrt},
    {"sinh", 1, [](double x) { return std::sinh(x); }, SeriesTrig<Trig::kSine, true>},
    {"cosh", 1, [](double x) { return std::cosh(x); }, SeriesTrig<Trig::kCosine, true>},
    {"tanh", 1, [](double x) { return std::tanh(x); }, SeriesTrig<Trig::kTangent, true>},
    {"fabs", 1, Fabs, SeriesFabs},
    {"pow", 2, nullptr, nullptr},
};

// A linear search by exact name that returns the index into kFunctions, or -1 when the name is not
// a function.
int FindFunction(const std::string &name) {
  for (size_t k = 0; k < std::size(kFunctions); ++k)
    if (name == kFunctions[k].name) return static_cast<int>(k);
  return -1;
}

}  // namespace

using NodePtr = std::shared_ptr<const Expression::Node>;
using Node = Expression::Node;

namespace {

// Walks the tree recursively. inverse[k] turns the k-th operand of a sum into a subtraction or of
// a product into a division. The loops start at 1, so inverse[0] is never read. Evaluation runs
// left to right, so a - b + c is (a - b) + c.
double EvalNode(const Node &n, const double *vars) {
  switch (n.kind) {
    case Node::kNumber: return n.number;
    case Node::kVariable: return vars[n.variable];
    case Node::kNegate: return -EvalNode(*n.operands[0], vars);
    case Node::kSum: {
      double v = EvalNode(*n.operands[0], vars);
      for (size_t k = 1; k < n.operands.size(); ++k) {
        double t = EvalNode(*n.operands[k], vars);
        v = n.inverse[k] ? v - t : v + t;
      }
      return v;
    }
    case Node::kProduct: {
      double v = EvalNode(*n.operands[0], vars);
      for (size_t k = 1; k < n.operands.size(); ++k) {
        double t = EvalNode(*n.operands[k], vars);
        v = n.inverse[k] ? v / t : v * t;
      }
      return v;
    }
    case Node::kPower:
      return std::pow(EvalNode(*n.operands[0], vars), EvalNode(*n.operands[1], vars));
    case Node::kCall: {
      const Function &f = kFunctions[n.function];
      if (f.arguments == 2)
        return std::pow(EvalNode(*n.operands[0], vars), EvalNode(*n.operands[1], vars));
      return f.one(EvalNode(*n.operands[0], vars));
    }
  }
  // Reached only for a kind that the switch does not list.
  return 0;
}

// Has the same shape as EvalNode, but each variable is a whole series taken from vars. Binary pow
// and '^' share the Power series.
Series SeriesOfNode(const Node &n, const Series *vars) {
  switch (n.kind) {
    case Node::kNumber: return Constant(n.number);
    case Node::kVariable: return vars[n.variable];
    case Node::kNegate: return Negated(SeriesOfNode(*n.operands[0], vars));
    case Node::kSum: {
      Series v = SeriesOfNode(*n.operands[0], vars);
      for (size_t k = 1; k < n.operands.size(); ++k) v = Sum(v, SeriesOfNode(*n.operands[k], vars), n.inverse[k]);
      return v;
    }
    case Node::kProduct: {
      Series v = SeriesOfNode(*n.operands[0], vars);
      for (size_t k = 1; k < n.operands.size(); ++k) {
        const Series t = SeriesOfNode(*n.operands[k], vars);
        v = n.inverse[k] ? Quotient(v, t) : Product(v, t);
      }
      return v;
    }
    case Node::kPower: return Power(SeriesOfNode(*n.operands[0], vars), SeriesOfNode(*n.operands[1], vars));
    case Node::kCall: {
      const Function &f = kFunctions[n.function];
      if (f.arguments == 2) return Power(SeriesOfNode(*n.operands[0], vars), SeriesOfNode(*n.operands[1], vars));
      return f.series(SeriesOfNode(*n.operands[0], vars));
    }
  }
  return Series{};
}

// A double constant of C: the shortest text that reads back as the value,
// with a decimal point or an exponent so that it is never an int.
std::string NumberText(double value) {
  // to_chars gives the shortest text that reads back as the value. For example, 3 comes out as
  // "3", and the ".0" makes it "3.0", while 0.5 and 1e+20 stay as they are.
  char text[64];
  auto result = std::to_chars(text, text + sizeof text, value);
  std::string s(text, result.ptr);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

// Every sum, product and negation is fully parenthesized, so C precedence never regroups the
// operands. For example, a1 + a2*x becomes "(a1 + (a2 * x))". vars.at throws when a variable index
// has no name.
void AppendCText(const Node &n, const std::vector<std::string> &vars, std::string *out) {
  switch (n.kind) {
    case Node::kNumber: *out += NumberText(n.number); return;
    case Node::kVariable: *out += vars.at(static_cast<size_t>(n.variable)); return;
    case Node::kNegate:
      *out += "(-";
      AppendCText(*n.operands[0], vars, out);
      *out += ")";
      return;
    case Node::kSum:
    case Node::kProduct: {
      const char *plain = n.kind == Node::kSum ? " + " : " * ";
      const char *inverse = n.kind == Node::kSum ? " - " : " / ";
      *out += "(";
      for (size_t k = 0; k < n.operands.size(); ++k) {
        if (k > 0) *out += n.inverse[k] ? inverse : plain;
        AppendCText(*n.operands[k], vars, out);
      }
      *out += ")";
      return;
    }
    case Node::kPower:
    case Node::kCall:
      *out += n.kind == Node::kPower ? "pow" : kFunctions[n.function].name;
      *out += "(";
      for (size_t k = 0; k < n.operands.size(); ++k) {
        if (k > 0) *out += ", ";
        AppendCText(*n.operands[k], vars, out);
      }
      *out += ")";
      return;
  }
}

// --- reading ----------------------------------------------------------------------

class Parser {
 public:
  // Keeps references to the text and the names, so both must outlive the parser.
  Parser(const std::string &text, const FormulaNames &names) : text_(text), names_(names) {}

  // Writes *out only on success. When a whole expression parses but text remains, as in "x y", the
  // parse fails at the first leftover character.
  bool Parse(Expression *out, std::string *error) {
    NodePtr root = Sum();
    SkipSpace();
    if (error_.empty() && pos_ < text_.size()) Unexpected();
    if (!error_.empty()) {
      if (error) *error = error_;
      return false;
    }
    *out = Expression(root);
    return true;
  }

 private:
  // Only the first failure is kept. After a failure, parsing unwinds by returning placeholder
  // nodes, and the loops stop once error_ is set.
  void Fail(const std::string &why) {
    if (error_.empty()) error_ = why;
  }
  // The character at pos_, shown plainly when it is printable.
  void Unexpected() {
    const std::string c = Shown(text_.substr(pos_, 1));
    Fail(c.size() == 1 ? "unexpected '" + c + "'" : "unexpected character " + c);
  }
  void SkipSpace() {
    while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
  }
  // Skips blanks before it looks, so spaces are allowed around every operator.
  bool Accept(char c) {
    SkipSpace();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // Every construct that nests (parentheses, signs, powers, calls) passes
  // here, so no text can exhaust the stack.
  bool Deeper() {
    // Each successful call must be matched by a decrement of depth_ once the nested part is
    // parsed.
    if (depth_ >= kMaxDepth) {
      Fail("the expression is nested too deeply");
      return false;
    }
    ++depth_;
    return true;
  }

  static NodePtr Leaf(Node n) { return std::make_shared<const Node>(std::move(n)); }
  // A node has variables when any of its operands has them. Multiplier and the splitter rely on
  // this flag to fold constant parts.
  static NodePtr Make(Node::Kind kind, std::vector<NodePtr> operands, std::vector<bool> inverse = {},
                       int function = 0) {
    Node n;
    n.kind = kind;
    n.function = function;
    for (const NodePtr &o : operands) n.hasVariables = n.hasVariables || o->hasVariables;
    n.operands = std::move(operands);
    n.inverse = std::move(inverse);
    return std::make_shared<const Node>(std::move(n));
  }

  // sum := product { ('+' | '-') product }
  NodePtr Sum() {
    // A chain such as a - b + c becomes one kSum with the flags {false, true, false}. A single
    // term is returned as it is, so no sum ever has one operand.
    std::vector<NodePtr> terms{Product()};
    std::vector<bool> minus{false};
    while (error_.empty()) {
      bool sub = false;
      if (Accept('-')) sub = true;
      else if (!Accept('+')) break;
      terms.push_back(Product());
      minus.push_back(sub);
    }
    if (terms.size() == 1) return terms[0];
    return Make(Node::kSum, std::move(terms), std::move(minus));
  }

  // product := unary { ('*' | '/') unary }
  NodePtr Product() {
    // Works like Sum: for example, x / 2 * y gives one kProduct with the flags {false, true,
    // false}.
    std::vector<NodePtr> factors{Unary()};
    std::vector<bool> divide{false};
    while (error_.empty()) {
      bool div = false;
      if (Accept('/')) div = true;
      else if (!Accept('*')) break;
      factors.push_back(Unary());
      divide.push_back(div);
    }
    if (factors.size() == 1) return factors[0];
    return Make(Node::kProduct, std::move(factors), std::move(divide));
  }

  // unary := ('-' | '+') unary | power
  NodePtr Unary() {
    // A sign applies to a whole Unary, and Unary reaches Power only after the sign, so -x^2 reads
    // as -(x^2). A leading '+' leaves no node at all.
    SkipSpace();
    if (pos_ < text_.size() && (text_[pos_] == '-' || text_[pos_] == '+')) {
      bool negate = text_[pos_] == '-';
      ++pos_;
      if (!Deeper()) return Nothing();
      NodePtr inner = Unary();
      --depth_;
      return negate ? Make(Node::kNegate, {inner}) : inner;
    }
    return Power();
  }

  // power := primary [ '^' unary ]   (to the right: 2^3^2 = 2^9)
  NodePtr Power() {
    // The exponent is read by Unary, so 2^-1 is allowed, and a second '^' nests on the right.
    NodePtr base = Primary();
    if (!error_.empty() || !Accept('^')) return base;
    if (!Deeper()) return base;
    NodePtr exponent = Unary();
    --depth_;
    return Make(Node::kPower, {base, exponent});
  }

  // A placeholder returned after a failure. Parse discards the whole tree whenever error_ is set.
  NodePtr Nothing() { return Leaf(Node{}); }

  // An opening parenthesis reads a whole sum inside it. A digit or '.' starts a number, and a
  // letter or '_' starts a name. Anything else, or the end of the text, is an error.
  NodePtr Primary() {
    SkipSpace();
    if (pos_ >= text_.size()) {
      Fail("expression ends too early");
      return Nothing();
    }
    char c = text_[pos_];
    if (c == '(') {
      ++pos_;
      if (!Deeper()) return Nothing();
      NodePtr inner = Sum();
      --depth_;
      if (error_.empty() && !Accept(')')) Fail("missing ')'");
      return inner;
    }
    if (IsDigit(c) || c == '.') return Number();
    if (IsLetter(c) || c == '_') return NameOrCall();
    Unexpected();
    return Nothing();
  }

  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  static bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

  // digits [. digits] or . digits, then [e|E [+|-] digits]
  NodePtr Number() {
    // For example, "." alone has no digits and fails. from_chars must consume exactly the scanned
    // text. An out-of-range value such as 1e999 also fails as "bad number".
    size_t start = pos_;
    auto digits = [&] {
      size_t from = pos_;
      while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
      return pos_ - from;
    };
    size_t count = digits();
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      count += digits();
    }
    if (count > 0 && pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      size_t mark = pos_++;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (digits() == 0) pos_ = mark;  // "2e" is 2 followed by a name
    }
    double value = 0;
    auto result = std::from_chars(text_.data() + start, text_.data() + pos_, value);
    if (count == 0 || result.ec != std::errc() || result.ptr != text_.data() + pos_ ||
        !std::isfinite(value)) {
      Fail("bad number");
      return Nothing();
    }
    Node n;
    n.kind = Node::kNumber;
    n.number = value;
    return Leaf(std::move(n));
  }

  // A name followed by '(', with blanks allowed between, is a call. Otherwise the name is looked
  // up in names_, and the lookup gives the variable index stored in the node.
  NodePtr NameOrCall() {
    size_t start = pos_;
    while (pos_ < text_.size() && (IsLetter(text_[pos_]) || IsDigit(text_[pos_]) || text_[pos_] == '_'))
      ++pos_;
    std::string name = text_.substr(start, pos_ - start);
    SkipSpace();
    if (pos_ < text_.size() && text_[pos_] == '(') return Call(name);
    auto found = names_.find(name);
    if (found == names_.end()) {
      Fail("unknown name '" + name + "'");
      return Nothing();
    }
    Node n;
    n.kind = Node::kVariable;
    n.variable = found->second;
    n.hasVariables = true;
    return Leaf(std::move(n));
  }

  // An unknown function fails before its arguments are read. The argument count is checked only
  // after the closing ')', so sin(x, y) reports the wrong count rather than a syntax error.
  NodePtr Call(const std::string &name) {
    int function = FindFunction(name);
    if (function < 0) {
      Fail("unknown function '" + name + "'");
      return Nothing();
    }
    ++pos_;  // '('
    if (!Deeper()) return Nothing();
    std::vector<NodePtr> arguments{Sum()};
    while (error_.empty() && Accept(',')) arguments.push_back(Sum());
    --depth_;
    if (!error_.empty()) return Nothing();
    if (!Accept(')')) {
      Fail("missing ')'");
      return Nothing();
    }
    const Function &f = kFunctions[function];
    if (static_cast<int>(arguments.size()) != f.arguments) {
      Fail("'" + name + "' takes " + (f.arguments == 1 ? "one argument" : "two arguments"));
      return Nothing();
    }
    return Make(Node::kCall, std::move(arguments), {}, function);
  }

  static constexpr int kMaxDepth = kMaxPolynomialDepth;

  const std::string &text_;
  const FormulaNames &names_;
  size_t pos_ = 0;
  int depth_ = 0;
  std::string error_;
};

// --- multiplying out ----------------------------------------------------------------

class Multiplier {
 public:
  // nvars_ is the number of variables of every polynomial this builds.
  explicit Multiplier(size_t nvars) : nvars_(nvars) {}

  // On failure, form_ tells apart a formula that is not a polynomial from one that is too large,
  // and why_ says why.
  PolynomialForm Convert(const Node &n, Polynomial *out, std::string *why) {
    bool ok = Node_(n, out);
    *why = why_;
    return ok ? PolynomialForm::kPolynomial : form_;
  }

 private:
  bool Not(const std::string &why) {
    form_ = PolynomialForm::kNotPolynomial;
    why_ = why;
    return false;
  }
  bool TooLarge(const std::string &why) {
    form_ = PolynomialForm::kTooLarge;
    why_ = why;
    return false;
  }
  bool DegreeTooHigh() {
    return TooLarge("the polynomial's degree is too high (more than " +
                    std::to_string(kMaxPolynomialDegree) + ")");
  }

  // The bounds of the polynomial parser: a product is multiplied out only
  // when its work, size and degree stay bounded.
  bool Fits(const Polynomial &a, const Polynomial &b) {
    // Checked before every multiplication of a and b. With kMaxProductWork = 100000, factors of
    // 400 and 300 terms (120000 pairs) are refused, even when each stays within
    // kMaxPolynomialTerms.
    if (a.TermCount() * b.TermCount() > kMaxProductWork || a.TermCount() > kMaxPolynomialTerms ||
        b.TermCount() > kMaxPolynomialTerms)
      return TooLarge("the polynomial has too many terms (more than " +
                      std::to_string(kMaxPolynomialTerms) + " when multiplied out)");
    if (a.Degree() + b.Degree() > kMaxPolynomialDegree) return DegreeTooHigh();
    return true;
  }

  // The value of a part without variables; false when it is not finite.
  bool ConstantOf(const Node &n, double *value) {
    *value = EvalNode(n, nullptr);
    if (!std::isfinite(*value)) {
      char text[32];
      std::snprintf(text, sizeof text, "%g", *value);
      return Not(std::string("has a part without variables that is not finite (") + text + ")");
    }
    return true;
  }

  // Any part without variables is first folded to a constant by evaluation, so sin(1)*x is still a
  // polynomial. Only parts with variables are multiplied out.
  bool Node_(const Node &n, Polynomial *out) {
    if (!n.hasVariables) {
      double value = 0;
      if (!ConstantOf(n, &value)) return false;
      *out = Polynomial::Constant(nvars_, value);
      return true;
    }
    switch (n.kind) {
      case Node::kNumber: return false;  // never: a number has no variables
      case Node::kVariable:
        *out = Polynomial::Variable(nvars_, static_cast<size_t>(n.variable));
        return true;
      case Node::kNegate:
        if (!Node_(*n.operands[0], out)) return false;
        out->Scale(-1.0);
        return true;
      case Node::kSum: {
        if (!Node_(*n.operands[0], out)) return false;
        for (size_t k = 1; k < n.operands.size(); ++k) {
          Polynomial term;
          if (!Node_(*n.operands[k], &term)) return false;
          if (n.inverse[k]) *out -= std::move(term);
          else *out += std::move(term);
        }
        return true;
      }
      case Node::kProduct: return Product(n, out);
      case Node::kPower: return Power(n, out);
      case Node::kCall:
        // The call has a variable in it, because calls without variables were already folded
        // above.
        return Not(std::string("uses ") + kFunctions[n.function].name + "() of a variable");
    }
    return false;
  }

  // Division is allowed only by a finite, nonzero constant, which becomes a scale. For example,
  // x/2 scales x by 0.5. Fits is checked before each factor is multiplied into the running result.
  bool Product(const Node &n, Polynomial *out) {
    if (!Node_(*n.operands[0], out)) return false;
    for (size_t k = 1; k < n.operands.size(); ++k) {
      const Node &factor = *n.operands[k];
      if (n.inverse[k]) {
        if (factor.hasVariables) return Not("divides by a variable");
        double divisor = 0;
        if (!ConstantOf(factor, &divisor)) return false;
        if (divisor == 0) return Not("divides by zero");
        out->Scale(1.0 / divisor);
        continue;
      }
      Polynomial p;
      if (!Node_(factor, &p) || !Fits(*out, p)) return false;
      // By a constant: the other factor scaled in place, not copied.
      double c = 0;
      if (p.IsConstant(&c)) {
        out->Scale(c);
      } else if (out->IsConstant(&c)) {
        p.Scale(c);
        *out = std::move(p);
      } else {
        *out = *out * p;
      }
    }
    return true;
  }

  // The exponent must be a constant whole number of 0 or more. For example, x^0 gives the constant
  // 1, because the loop runs no times, while x^2.5 and x^-1 are not polynomials.
  bool Power(const Node &n, Polynomial *out) {
    const Node &exponent = *n.operands[1];
    if (exponent.hasVariables) return Not("has a variable in an exponent");
    double e = 0;
    if (!ConstantOf(exponent, &e)) return false;
    if (e < 0 || e != std::floor(e)) return Not("has a power whose exponent is not a whole number >= 0");
    Polynomial base;
    if (!Node_(*n.operands[0], &base)) return false;
    // The degree is checked before any multiplication. For example, a base of degree 3 raised to e
    // has degree 3e.
    if (e > kMaxExponent || static_cast<double>(base.Degree()) * e > kMaxPolynomialDegree)
      return DegreeTooHigh();
    // One factor at a time, so that a power with too many terms is refused
    // before it fills the memory.
    Polynomial power = Polynomial::Constant(nvars_, 1.0);
    // Fits is tested before each step, so it sees the power grow one factor at a time.
    for (int k = 0; k < static_cast<int>(e); ++k) {
      if (!Fits(power, base)) return false;
      power = power * base;
    }
    *out = std::move(power);
    return true;
  }

  static constexpr size_t kMaxProductWork = 100000;
  static constexpr double kMaxExponent = 999;

  size_t nvars_;
  PolynomialForm form_ = PolynomialForm::kPolynomial;
  std::string why_;
};

}  // namespace

// --- the public side ----------------------------------------------------------------

FormulaNames IndexNames(const std::vector<std::string> &names) {
  // Each non-empty name maps to its position in the vector, which is the variable index the parser
  // stores. Empty names are left out, so they can never be referenced.
  FormulaNames index;
  for (size_t k = 0; k < names.size(); ++k)
    if (!names[k].empty()) index.emplace(names[k], static_cast<int32_t>(k));
  return index;
}

// Returns an empty string for an index outside kFunctions.
const char *FunctionName(int function) {
  return function >= 0 && static_cast<size_t>(function) < std::size(kFunctions) ? kFunctions[function].name : "";
}

// An expression without a tree evaluates to 0. Series and CText below treat it the same way.
double Expression::Eval(const double *vars) const { return root_ ? EvalNode(*root_, vars) : 0.0; }

TaylorSeries Expression::Series(const TaylorSeries *vars) const {
  return root_ ? SeriesOfNode(*root_, vars) : TaylorSeries{};
}

std::string Expression::CText(const std::vector<std::string> &vars) const {
  std::string out;
  if (root_) AppendCText(*root_, vars, &out);
  else out = "0.0";
  return out;
}

bool Expression::HasVariables() const { return root_ && root_->hasVariables; }

// Counts every node, using an explicit stack rather than recursion. A subtree reached twice
// through shared pointers is counted twice.
size_t Expression::Operations() const {
  if (!root_) return 0;
  size_t count = 0;
  std::vector<const Node *> todo = {root_.get()};
  while (!todo.empty()) {
    const Node *n = todo.back();
    todo.pop_back();
    ++count;
    for (const NodePtr &o : n->operands) todo.push_back(o.get());
  }
  return count;
}

// --- formulas as short C statements ----------------------------------------------

struct CTextSplitter::Impl {
  // sizes and hashes are memoized by node address, while counts and shared are keyed by structure
  // through KeyHash and KeyEq. All of them point into trees that must outlive the splitter.
  std::vector<std::string> vars;
  std::string temps;
  size_t used = 0;
  std::unordered_map<const Node *, size_t> sizes;
  std::unordered_map<const Node *, uint64_t> hashes;

  // Nodes of the same tree (the same formula text) are one key.
  struct KeyHash {
    // impl points back to the owning Impl, so that hashing can use its memo.
    Impl *impl;
    size_t operator()(const Node *n) const { return static_cast<size_t>(impl->Hash(*n)); }
  };
  struct KeyEq {
    Impl *impl;
    bool operator()(const Node *a, const Node *b) const { return impl->Same(*a, *b); }
  };
  std::unordered_map<const Node *, int, KeyHash, KeyEq> counts;             // in all formulas
  std::unordered_map<const Node *, std::string, KeyHash, KeyEq> shared;     // its temporary
  std::string *out = nullptr;

  Impl(const std::vector<std::string> &v, const std::string &t)
      : vars(v), temps(t), counts(64, KeyHash{this}, KeyEq{this}), shared(64, KeyHash{this}, KeyEq{this}) {}

  // Operations in the node's tree (every node counts one).
  size_t Size(const Node &n) {
    auto found = sizes.find(&n);
    if (found != sizes.end()) return found->second;
    size_t size = 1;
    for (const NodePtr &o : n.operands) size += Size(*o);
    sizes[&n] = size;
    return size;
  }

  static uint64_t Mix(uint64_t h, uint64_t v) { return (h ^ v) * 0x100000001b3ULL + (h >> 29); }

  // Mixes the kind, the number's bit pattern, the variable, the function, and each operand's hash
  // with its inverse flag, then memoizes the result by address. Using the bit pattern keeps it
  // consistent with the memcmp in Same.
  uint64_t Hash(const Node &n) {
    auto found = hashes.find(&n);
    if (found != hashes.end()) return found->second;
    uint64_t bits = 0;
    std::memcpy(&bits, &n.number, sizeof bits);
    uint64_t h = Mix(Mix(Mix(0xcbf29ce484222325ULL, n.kind), bits),
                     (static_cast<uint64_t>(static_cast<uint32_t>(n.variable)) << 8) ^ static_cast<uint64_t>(n.function));
    for (size_t k = 0; k < n.operands.size(); ++k)
      h = Mix(Mix(h, Hash(*n.operands[k])), k < n.inverse.size() && n.inverse[k]);
    return hashes[&n] = h;
  }

  // Equal addresses are the fast case. The cheap fields and the hashes reject most differing nodes
  // before the recursion compares operand by operand.
  bool Same(const Node &a, const Node &b) {
    if (&a == &b) return true;
    if (a.kind != b.kind || a.variable != b.variable || a.function != b.function || a.inverse != b.inverse ||
        a.operands.size() != b.operands.size() || std::memcmp(&a.number, &b.number, sizeof a.number) != 0 ||
        Hash(a) != Hash(b))
      return false;
    for (size_t k = 0; k < a.operands.size(); ++k)
      if (!Same(*a.operands[k], *b.operands[k])) return false;
    return true;
  }

  std::string Text(const Node &n) {
    std::string text;
    AppendCText(n, vars, &text);
    return text;
  }

  // Numbers and variables are always written in place and never shared or counted.
  bool Leaf(const Node &n) const { return n.kind == Node::kNumber || n.kind == Node::kVariable; }

  // Leaves count at every occurrence, and a shared subtree counts only once.
  size_t operations = 0;  // of the formulas counted, each shared part once

  // Call this for every formula before any Split. The first time a structure is seen, its whole
  // tree is counted. Each later time, it adds nothing. For example, with x*y + 1 and then (x*y)*2,
  // the first formula counts 5 and the second 2, for 7 in all.
  void Count(const Node &n) {
    ++operations;
    if (Leaf(n)) return;
    if (++counts[&n] > 1) {
      --operations;  // its parts are counted once
      return;
    }
    for (const NodePtr &o : n.operands) Count(*o);
  }

  // For example, with temps "t", this gives "t[0]", then "t[1]", and so on.
  std::string NewTemp() { return temps + "[" + std::to_string(used++) + "]"; }

  // The node as an operand: a temporary when the formulas share it (set by
  // the statements before its first use) or when it is a long sum or
  // product, else its C text, composed of its operands' texts.
  std::string Operand(const Node &n) {
    // A shared structure is written once, into a temporary, at its first use, and later uses
    // repeat the temporary's name. Its statement goes into *out before the text that uses it.
    if (Leaf(n)) return Text(n);
    auto held = shared.find(&n);
    if (held != shared.end()) return held->second;
    auto counted = counts.find(&n);
    if (counted == counts.end() || counted->second < 2) return Compose(n);
    const std::string value = Compose(n);
    // Compose already returned Accumulate's temporary, so that name is reused rather than copied
    // into a second one.
    if (value.compare(0, temps.size() + 1, temps + "[") == 0 && value.back() == ']') {
      shared[&n] = value;  // a long sum or product: its temporary already
      return value;
    }
    const std::string t = NewTemp();
    *out += t + "=" + value + ";\n";
    shared[&n] = t;
    return t;
  }

  // The node's C text as AppendCText writes it, its operands as Operand
  // gives them.
  std::string Compose(const Node &n) {
    // Gives the same text as AppendCText, except that shared or long parts are replaced by
    // temporaries.
    switch (n.kind) {
      case Node::kNumber:
      case Node::kVariable: return Text(n);
      case Node::kNegate: return "(-" + Operand(*n.operands[0]) + ")";
      case Node::kSum:
      case Node::kProduct: {
        // Size counts the nodes of the whole tree, so a long sum or product is moved into
        // statements.
        if (Size(n) > Expression::kShortStatement) return Accumulate(n);
        const bool sum = n.kind == Node::kSum;
        std::string text = "(";
        for (size_t k = 0; k < n.operands.size(); ++k) {
          if (k > 0) text += n.inverse[k] ? (sum ? " - " : " / ") : (sum ? " + " : " * ");
          text += Operand(*n.operands[k]);
        }
        return text + ")";
      }
      case Node::kPower:
      case Node::kCall: {
        std::string text = n.kind == Node::kPower ? "pow(" : std::string(kFunctions[n.function].name) + "(";
        for (size_t k = 0; k < n.operands.size(); ++k) text += (k ? ", " : "") + Operand(*n.operands[k]);
        return text + ")";
      }
    }
    return Text(n);
  }

  // A long sum or product into a temporary: its first operands in one
  // statement, the others one by one (t += o, t -= o, t *= o, t /= o), so
  // that the operations are those of the whole expression in the same
  // order, and give the same value.
  std::string Accumulate(const Node &n) {
    // The first statement takes operands until one is subtracted or divided, or until their capped
    // sizes reach kShortStatement. The rest follow one at a time. For example, a + b - c + d
    // becomes t=a + b; t-=c; t+=d;, the same left-to-right order as (a + b - c + d).
    const bool sum = n.kind == Node::kSum;
    std::string first;
    size_t firstSize = 0, k = 0;
    for (; k < n.operands.size(); ++k) {
      // Operand 0 is never inverse, so the first statement always has at least one operand.
      if (k > 0 && (n.inverse[k] || firstSize >= Expression::kShortStatement)) break;
      first += (k ? (sum ? " + " : " * ") : "") + Operand(*n.operands[k]);
      firstSize += std::min(Size(*n.operands[k]), Expression::kShortStatement);
    }
    const std::string t = NewTemp();
    *out += t + "=" + first + ";\n";
    for (; k < n.operands.size(); ++k) {
      const char *op = sum ? (n.inverse[k] ? "-=" : "+=") : (n.inverse[k] ? "/=" : "*=");
      const std::string operand = Operand(*n.operands[k]);
      *out += t + op + operand + ";\n";
    }
    return t;
  }
};

// vars names each variable index in the C text, and temps is the name of the array that holds the
// temporaries.
CTextSplitter::CTextSplitter(const std::vector<std::string> &vars, const std::string &temps)
    : impl_(std::make_unique<Impl>(vars, temps)) {}
CTextSplitter::~CTextSplitter() = default;

void CTextSplitter::Count(const Expression &e) {
  if (e.Root()) impl_->Count(*e.Root());
}

// Statements are appended to *statements, and the returned text uses them. out stays set for the
// later Operand calls that this one makes.
std::string CTextSplitter::Split(const Expression &e, std::string *statements) {
  if (!e.Root()) return "0.0";
  impl_->out = statements;
  return impl_->Operand(*e.Root());
}

// The number of temporaries used so far, which is the length the temps array needs.
size_t CTextSplitter::Temps() const { return impl_->used; }

size_t CTextSplitter::Operations() const { return impl_->operations; }

bool ParseExpression(const std::string &text, const FormulaNames &names, Expression *out,
                     std::string *error) {
  return Parser(text, names).Parse(out, error);
}

// An expression without a tree is the polynomial over nvars variables that Polynomial(nvars)
// builds.
PolynomialForm ToPolynomial(const Expression &e, size_t nvars, Polynomial *out, std::string *why) {
  if (e.Empty()) {
    *out = Polynomial(nvars);
    return PolynomialForm::kPolynomial;
  }
  return Multiplier(nvars).Convert(*e.Root(), out, why);
}

Formula::Formula(Polynomial polynomial) : polynomial_(std::move(polynomial)) {}

// The multiplied-out polynomial is used when there is one. Otherwise the tree is evaluated
// directly.
double Formula::Eval(const double *vars) const {
  return polynomial_ ? polynomial_->Eval(vars) : expression_.Eval(vars);
}

// A syntax error always fails. A formula that is not a polynomial is kept, and why_ says why. A
// polynomial too large to multiply out fails unless keepLarge is set, in which case it is kept as
// a tree. *out is written only on success.
bool ParseFormula(const std::string &text, const FormulaNames &names, size_t nvars, bool keepLarge,
                  int line, Formula *out, std::string *error) {
  Formula f;
  f.line_ = line;
  if (!ParseExpression(text, names, &f.expression_, error)) return false;
  Polynomial p;
  std::string why;
  switch (ToPolynomial(f.expression_, nvars, &p, &why)) {
    case PolynomialForm::kPolynomial: f.polynomial_ = std::move(p); break;
    case PolynomialForm::kNotPolynomial: f.why_ = why; break;
    case PolynomialForm::kTooLarge:
      if (!keepLarge) {
        *error = why;
        return false;
      }
      f.why_ = "is a polynomial too large to multiply out";
      break;
  }
  *out = std::move(f);
  return true;
}

}  // namespace host
