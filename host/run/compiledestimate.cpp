// The size of a build's generated code, estimated before it starts, and the
// bound it is held to.
//
// derivgen's program differentiates the formulas forward, one graph of
// shared values for each C function <name>_d<h>, and writes a row of C for
// each value an entry needs that is neither a constant nor a multiple of
// another value; the entries of a component go to the packed array, one
// assignment each, or as a table of runs of positions for a value that at
// least six of them hold (with one literal each for constants).  Its
// runtime takes a quotient a/b as a times 1/b, a power u^v of a variable
// v as exp(v log u), a product by Leibniz's rule and a function of u by
// Faa di Bruno's formula.  The estimate follows each formula's tree the
// same way, with bounds on what each node gives at each order h:
//   - entries: how many entries may be nonzero: a variable has one of
//     order 1; a sum what its operands have together; a product what
//     Leibniz's rule can pair; a function of u (and a power) every entry
//     over u's d variables, C(d + h - 1, h), but where its derivatives
//     vanish (fabs beyond the first, u^c beyond the c-th for a whole c);
//   - roles: variables that a node treats alike (the same coefficient in a
//     linear part, the same role in each operand), whose entries hold the
//     same values: with k roles a node has at most C(k + h - 1, h) values of
//     order h, however many variables share them;
//   - constants: entries that may be constants (of a linear part, and
//     products of them);
//   - terms: the products summed in a value's row: for a product the
//     pairs of its operands' entries, for a function of a nonlinear u one
//     per partition of the entry's h positions into blocks.
// A node seen before in the same function (a part that several formulas
// hold) counts once.  The bytes per row, term, assignment, run and
// operation are upper bounds of what derivgen writes, measured on rings,
// mean fields, products of all states, generalized Hopf systems and every
// function, power and quotient nested in itself (the table tests in
// tests/compiled/estimate_test.cpp build them: the estimate lies between
// 2 and 6 times what they write, and 1.5 times where the terms of nested
// functions of 4 to 6 states are most of the code).
#include "run/compiledestimate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "derivarrays.h"
#include "run/compiledprogress.h"
#include "run/compiledsystem.h"
#include "run/compiledtexts.h"

namespace host {
namespace {

// What derivgen writes, in bytes: per operation of the formulas in the
// source, and again per order in the generator program and the values of
// each derivative function; per row of a derivative value and per term
// of the sum it holds; per entry assigned; per run of a table and per
// value that has a table; per derivative function and per variable it
// copies; once per build.
constexpr double kSourcePerOperation = 24;
constexpr double kOrderPerOperation = 24;
constexpr double kPerRow = 48;
constexpr double kPerTerm = 36;
constexpr double kPerAssignment = 40;
constexpr double kPerRun = 16;
constexpr double kPerTable = 5 * kPerAssignment + 120;
constexpr double kPerFunction = 1200;
constexpr double kPerVariable = 40;
constexpr double kPerBuild = 4000;
// Orders 4 and 5 go through the external differentiator: the code of the
// derivative function itself (at most a few hundred statements; the rest
// goes to functions of its own in "tmp_fun.c") is its input and its
// output (a copy, with the settings the tests use): 200 statements of 64
// bytes.
constexpr double kExternalCopy = 200 * 64;

constexpr int kTop = MORV_DER_MAX_ORDER;
using Counts = std::array<double, kTop + 1>;  // by order 0 .. kTop

// The partitions of h positions into m blocks (Stirling numbers of the
// second kind), h, m <= kTop.
constexpr double kStirling[kTop + 1][kTop + 1] = {
    {1, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0},  {0, 1, 1, 0, 0, 0},
    {0, 1, 3, 1, 0, 0}, {0, 1, 7, 6, 1, 0}, {0, 1, 15, 25, 10, 1}};
// The rows of a function's derivative of one order (its powers and
// polynomials).
constexpr double kRuleRows = 3;

// C(n, k) as a double (no overflow).
double Binomial(double n, int k) {
  double c = 1;
  for (int j = 1; j <= k; ++j) c = c * (n - k + j) / j;
  return c;
}

// Tuples of h variables out of d, repetitions allowed: C(d + h - 1, h).
double Dense(size_t d, int h) { return d == 0 ? 0 : Binomial(static_cast<double>(d) + h - 1, h); }

uint64_t Mix(uint64_t h, uint64_t v) {
  return (h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2))) * 0x100000001b3ULL;
}

uint64_t Bits(double v) {
  uint64_t bits = 0;
  if (v == 0) v = 0;  // -0 and 0 alike
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

// What a node of a formula gives, as above.
struct Shape {
  bool linear = true;                                // a constant plus a linear form
  std::unordered_map<int32_t, uint64_t> roles;       // per variable it depends on
  std::unordered_map<int32_t, double> coefficients;  // of the linear form (linear only)
  Counts entries{};    // nonzero entries by order; [0]: the value itself, 1
  Counts constants{};  // of them, those that may be constants ([0] unused)

  size_t Roles() const {
    std::unordered_set<uint64_t> distinct;
    for (const auto &r : roles) distinct.insert(r.second);
    return distinct.size();
  }
  bool Constant() const { return roles.empty(); }
};

// A linear shape from its coefficients (zeros dropped).
Shape LinearShape(const std::unordered_map<int32_t, double> &coefficients) {
  Shape s;
  for (const auto &c : coefficients)
    if (c.second != 0) {
      s.coefficients[c.first] = c.second;
      s.roles[c.first] = Mix(1, Bits(c.second));
    }
  if (!s.Constant()) {
    s.entries[0] = 1;
    s.entries[1] = s.constants[1] = static_cast<double>(s.roles.size());
  }
  return s;
}

Shape Scaled(const Shape &s, double factor) {
  if (!s.linear) return s;
  std::unordered_map<int32_t, double> c;
  for (const auto &k : s.coefficients) c[k.first] = k.second * factor;
  return LinearShape(c);
}

// The roles of a node made of operands: a variable's role is the list of
// its roles in the operands, by position.
std::unordered_map<int32_t, uint64_t> CombinedRoles(const std::vector<const Shape *> &operands) {
  std::unordered_map<int32_t, uint64_t> roles;
  for (size_t k = 0; k < operands.size(); ++k)
    for (const auto &r : operands[k]->roles) {
      uint64_t &role = roles[r.first];
      role = Mix(Mix(role, k + 1), r.second);
    }
  return roles;
}

// Counts the code of one C function's formulas (all orders up to `orders`).
class FunctionCounter {
 public:
  FunctionCounter(int orders, size_t variables) : orders_(orders), variables_(variables) {}

  // The shape of a formula; the code of the values it brings that no
  // formula before it brought is added to code_ (and returned in *newCode).
  const Shape &Count(const Expression::Node &root, Counts *newCode) {
    const Counts before = code_;
    const Shape &s = ShapeOf(root);
    for (int h = 0; h <= kTop; ++h) (*newCode)[h] = code_[h] - before[h];
    return s;
  }

  // The code of values of order j, in every function d<j> .. d<orders>.
  double ValueBytes(const Counts &code) const {
    double bytes = 0;
    for (int j = 1; j <= orders_; ++j) bytes += code[j] * (orders_ - j + 1);
    return bytes;
  }

  // The bytes of the entries of a component of this shape, all orders.
  double EntryBytes(const Shape &s) const {
    double bytes = 0;
    std::vector<uint64_t> sequence(variables_, 0);
    for (const auto &r : s.roles)
      if (r.first >= 0 && static_cast<size_t>(r.first) < variables_)
        sequence[static_cast<size_t>(r.first)] = r.second;
    const double roles = static_cast<double>(s.Roles());
    for (int h = 1; h <= orders_; ++h) {
      const double entries = std::min(s.entries[h], Dense(s.roles.size(), h));
      if (entries <= 0) continue;
      const double values = std::min(entries, Binomial(roles + h - 1, h));
      const double tabled = RunsBound(sequence, h) * kPerRun + values * kPerTable;
      const double constants = std::min(entries, s.constants[h]) * kPerAssignment;
      bytes += std::min(entries * kPerAssignment, tabled) + constants;
    }
    return bytes;
  }

 private:
  // Runs of positions of equal values in the packed array of order h, for
  // the roles of the variables in sequence (0: a variable the component
  // does not depend on, whose entries are zero).  An entry (a1 <= a2 <= ...
  // <= ah), a1 counting fastest, is nonzero only when all its variables
  // are the component's; for fixed a2 .. ah, a1 runs through the stretches
  // of equal roles up to a2, one run each at most.
  static double RunsBound(const std::vector<uint64_t> &sequence, int h) {
    const size_t d = sequence.size();
    std::vector<double> stretches(d, 0), later(d + 1, 0);
    for (size_t t = 0; t < d; ++t) {
      const bool starts = sequence[t] != 0 && (t == 0 || sequence[t] != sequence[t - 1]);
      stretches[t] = (t > 0 ? stretches[t - 1] : 0) + (starts ? 1 : 0);
    }
    for (size_t t = d; t-- > 0;) later[t] = later[t + 1] + (sequence[t] != 0 ? 1 : 0);
    if (h == 1) return d > 0 ? stretches[d - 1] : 0;
    double runs = 0;
    for (size_t t = 0; t < d; ++t)
      if (sequence[t] != 0) runs += Dense(static_cast<size_t>(later[t]), h - 2) * stretches[t];
    return runs;
  }

  // Structure of a node, for nodes of the same tree written twice.
  uint64_t Hash(const Expression::Node &n) {
    auto found = hashes_.find(&n);
    if (found != hashes_.end()) return found->second;
    uint64_t h = Mix(Mix(static_cast<uint64_t>(n.kind) + 1, Bits(n.number)), static_cast<uint64_t>(n.variable));
    h = Mix(h, static_cast<uint64_t>(n.function));
    for (size_t k = 0; k < n.operands.size(); ++k)
      h = Mix(Mix(h, Hash(*n.operands[k])), k < n.inverse.size() && n.inverse[k] ? 2 : 1);
    hashes_[&n] = h;
    return h;
  }

  const Shape &ShapeOf(const Expression::Node &n) {
    const uint64_t key = Hash(n);
    auto found = shapes_.find(key);
    if (found != shapes_.end()) return found->second;
    Shape s = NewShape(n);
    return shapes_.emplace(key, std::move(s)).first->second;
  }

  Shape NewShape(const Expression::Node &n) {
    using Node = Expression::Node;
    switch (n.kind) {
      case Node::kNumber: return LinearShape({});
      case Node::kVariable: return LinearShape({{n.variable, 1.0}});
      case Node::kNegate: return Scaled(ShapeOf(*n.operands[0]), -1);
      case Node::kSum: return Sum(n);
      case Node::kProduct: return Product(n);
      case Node::kPower:
      case Node::kCall: {
        if (n.operands.size() == 1)
          return Function(ShapeOf(*n.operands[0]), std::strcmp(FunctionName(n.function), "fabs") == 0 ? 1 : kTop);
        return Power(n.operands[0], n.operands[1]);
      }
    }
    return LinearShape({});
  }

  // u^v as derivgen's runtime takes it: u^c by the power rule (whose
  // derivatives of orders above c vanish for a whole c >= 0), c^v as
  // exp(v log c), and u^v as exp(v log u).
  Shape Power(const std::shared_ptr<const Expression::Node> &base,
              const std::shared_ptr<const Expression::Node> &exponent) {
    if (!exponent->hasVariables) {
      const double e = Expression(exponent).Eval(nullptr);
      if (e == 1) return ShapeOf(*base);
      const bool whole = e >= 0 && e < kTop && e == std::floor(e);
      return Function(ShapeOf(*base), whole ? static_cast<int>(e) : kTop);
    }
    if (!base->hasVariables) return Function(ShapeOf(*exponent), kTop);
    return Function(Times(ShapeOf(*exponent), Function(ShapeOf(*base), kTop)), kTop);
  }

  Shape Sum(const Expression::Node &n) {
    std::vector<const Shape *> operands;
    for (const auto &o : n.operands) operands.push_back(&ShapeOf(*o));
    const bool linear = std::all_of(operands.begin(), operands.end(), [](const Shape *s) { return s->linear; });
    if (linear) {
      std::unordered_map<int32_t, double> c;
      for (size_t k = 0; k < operands.size(); ++k)
        for (const auto &term : operands[k]->coefficients)
          c[term.first] += k < n.inverse.size() && n.inverse[k] ? -term.second : term.second;
      return LinearShape(c);
    }
    Shape s;
    s.linear = false;
    s.roles = CombinedRoles(operands);
    s.entries[0] = 1;
    // An entry that a nonlinear operand shares with those before it becomes
    // a new value; the others are taken as they are.
    Counts before{};
    for (const Shape *o : operands)
      for (int h = 1; h <= kTop; ++h) {
        s.entries[h] += o->entries[h];
        s.constants[h] += o->constants[h];
        if (o->linear) continue;
        code_[h] += std::min(before[h], o->entries[h]) * kPerRow;
        before[h] += o->entries[h];
      }
    return Capped(std::move(s));
  }

  // A product: its constant factors scale it, its other operands are taken
  // in turn (a divisor as a function of it).
  Shape Product(const Expression::Node &n) {
    double factor = 1;
    std::vector<Shape> factors;
    for (size_t k = 0; k < n.operands.size(); ++k) {
      const bool divisor = k < n.inverse.size() && n.inverse[k];
      if (!n.operands[k]->hasVariables) {
        const double v = Expression(n.operands[k]).Eval(nullptr);
        factor = divisor ? factor / v : factor * v;
      } else {
        factors.push_back(divisor ? Function(ShapeOf(*n.operands[k]), kTop) : ShapeOf(*n.operands[k]));
      }
    }
    if (factors.empty()) return LinearShape({});
    Shape acc = factors[0];
    for (size_t k = 1; k < factors.size(); ++k) acc = Times(acc, factors[k]);
    return Scaled(acc, factor);
  }

  // A product by Leibniz's rule: an entry of order h is a sum of products
  // of an entry of a and one of b whose orders add up to h, each pair at
  // most once (the runtime makes a product of two values once), and at
  // most 2^h of them for each value: a multiplication and an addition each.
  Shape Times(const Shape &a, const Shape &b) {
    Shape s;
    s.linear = false;
    s.roles = CombinedRoles({&a, &b});
    Counts pairs{};
    for (int h = 1; h <= kTop; ++h)
      for (int j = 0; j <= h; ++j) {
        pairs[h] += a.entries[j] * b.entries[h - j];
        s.constants[h] += a.constants[j] * b.constants[h - j];
      }
    s.entries = pairs;
    s.entries[0] = 1;
    s = Capped(std::move(s));
    for (int h = 1; h <= kTop; ++h) {
      const double values = Values(s, h);
      code_[h] += values * kPerRow + std::min(pairs[h], values * std::pow(2.0, h)) * kPerTerm;
    }
    return s;
  }

  // A function f of u (or a power of u) whose derivatives of orders above
  // maxBlocks vanish (1 for fabs, c for u^c with a whole c).  By Faa di
  // Bruno's formula an entry of order h is a sum over the partitions of
  // its h positions into m <= maxBlocks blocks of f^(m) times the entries
  // of u of the blocks, a term each (the product of all but the last
  // block is shared by the entries that differ in that block).  Of a
  // linear u only the partition into single positions remains, a constant
  // times f^(h): every entry a multiple of one value.  The derivatives
  // f^(m) themselves take a few rows each.
  Shape Function(const Shape &u, int maxBlocks) {
    if (u.Constant()) return LinearShape({});
    Shape s;
    s.linear = false;
    s.roles = CombinedRoles({&u});
    s.entries[0] = 1;
    for (int h = 1; h <= kTop; ++h) {
      if (u.linear)
        s.entries[h] = h <= maxBlocks ? Dense(s.roles.size(), h) : 0;
      else
        s.entries[h] = maxBlocks == 1 ? u.entries[h] : Dense(s.roles.size(), h);
    }
    for (int h = 1; h <= kTop; ++h) {
      if (h <= maxBlocks) code_[h] += kRuleRows * kPerRow;
      if (u.linear || s.entries[h] == 0) continue;
      double partitions = 0;
      for (int m = 1; m <= std::min(h, maxBlocks); ++m) partitions += kStirling[h][m];
      const double values = Values(s, h);
      code_[h] += values * (kPerRow + partitions * kPerTerm);
    }
    return s;
  }

  // Entries no more than all of its variables' tuples.
  static Shape Capped(Shape s) {
    for (int h = 1; h <= kTop; ++h) {
      s.entries[h] = std::min(s.entries[h], Dense(s.roles.size(), h));
      s.constants[h] = std::min(s.constants[h], s.entries[h]);
    }
    return s;
  }

  // The values of order h a node's entries may hold: one per entry, and
  // with k roles no more than C(k + h - 1, h).
  static double Values(const Shape &s, int h) {
    return std::min(s.entries[h], Binomial(static_cast<double>(s.Roles()) + h - 1, h));
  }

  int orders_;
  size_t variables_;
  Counts code_{};  // bytes of values by order, in one derivative function
  std::unordered_map<const Expression::Node *, uint64_t> hashes_;
  std::unordered_map<uint64_t, Shape> shapes_;
};

}  // namespace

std::string CodeSizeText(const CompileRequest &request, const CodeEstimate &e, bool refusal) {
  const std::string size = "about " + Megabytes(e.bytes) + " of generated code";
  const std::string orders = request.orders > 0 ? "derivatives of " + Orders(request.orders) : "no derivatives";
  const int line = e.largest ? e.largest->Line() : 0;
  const std::string largest = "the formula of line " + std::to_string(line) + " gives the most";
  const std::string part = "about " + Megabytes(e.largestBytes);
  const std::string beyond = ", more than the " + Megabytes(kMaxCode) + " a build may have";
  if (!refusal)
    return request.sourceName + ": a large system to compile: " + size + " (" + orders + "), " + largest +
           " (" + part + "); the build tells its steps";
  if (request.ordersLine > 0)
    return request.sourceName + ":" + std::to_string(request.ordersLine) + ": the " + orders +
           " this line asks for would make " + size + beyond + " (" + largest + ", " + part +
           "): ask for fewer orders";
  return request.sourceName + ":" + std::to_string(line) + ": the compiled system would be " + size + " (" +
         orders + ")" + beyond + "; " + largest + " (" + part +
         "): shorten it, or compile fewer derivative orders (the 'analytic' or 'derivatives' line)";
}

CodeEstimate EstimateCode(const CompileRequest &request) {
  const int orders = std::clamp(request.orders, 0, kTop);
  const double perOperation = kSourcePerOperation + orders * kOrderPerOperation;
  CodeEstimate e;
  e.bytes = kPerBuild;
  for (const CompiledFunction &f : request.functions) {
    const size_t variables = VariableCount(f);
    FunctionCounter counter(orders, variables);
    CTextSplitter splitter(VariableTexts(f), "tw__");
    for (const Formula *formula : f.components) {
      splitter.Count(formula->Expr());
      double bytes = 0;
      if (orders > 0 && !formula->Expr().Empty()) {
        Counts code{};
        const Shape &s = counter.Count(*formula->Expr().Root(), &code);
        bytes = counter.ValueBytes(code) + counter.EntryBytes(s);
      }
      e.bytes += bytes;
      // A part several formulas share counts once in the total, in full
      // for each formula when the largest is named.
      bytes += static_cast<double>(formula->Expr().Operations()) * perOperation;
      if (bytes > e.largestBytes) {
        e.largestBytes = bytes;
        e.largest = formula;
      }
    }
    const double external =
        std::max(orders - 3, 0) * (kExternalCopy + static_cast<double>(variables) * kPerVariable);
    e.bytes += static_cast<double>(splitter.Operations()) * perOperation + external +
               orders * (kPerFunction + static_cast<double>(variables) * kPerVariable) + kPerFunction;
  }
  return e;
}

}  // namespace host
