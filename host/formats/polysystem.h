// Polynomial example systems: right-hand sides that are polynomials in the
// state variables and parameters, with the exact Jacobian and exact packed
// derivatives of orders 2 to 4, so a run can use no derivatives, the Hessian
// only, or all of them.
#ifndef HOST_FORMATS_POLYSYSTEM_H
#define HOST_FORMATS_POLYSYSTEM_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <string>
#include <vector>

#include "stagen.h"

namespace host {

// A polynomial in N variables: exponent vector -> coefficient.
class Polynomial {
 public:
  explicit Polynomial(size_t nvars = 0) : nvars_(nvars) {}
  static Polynomial Constant(size_t nvars, double c);
  static Polynomial Variable(size_t nvars, size_t index);

  Polynomial operator+(const Polynomial &other) const;
  Polynomial operator-(const Polynomial &other) const;
  // The same in place: no copy of this polynomial's terms when no other
  // polynomial shares them.
  Polynomial &operator+=(const Polynomial &other);
  Polynomial &operator-=(const Polynomial &other);
  // A polynomial given away: its terms may become this one's.
  Polynomial &operator+=(Polynomial &&other);
  Polynomial &operator-=(Polynomial &&other);
  Polynomial &Scale(double c);
  Polynomial operator*(const Polynomial &other) const;
  Polynomial Power(int exponent) const;
  Polynomial Scaled(double c) const;

  double Eval(const double *vars) const;
  // The mixed derivative by the variables listed (any order, repeats allowed).
  double Derivative(const double *vars, const int32_t *indices, int order) const;
  // out[j] = the derivative by variable j, for j < count: what Derivative
  // gives entry by entry, in one walk over the terms.
  void Gradient(const double *vars, double *out, size_t count) const;
  size_t VarCount() const { return nvars_; }
  // True, with *value set, when the polynomial is a constant (zero included).
  bool IsConstant(double *value) const;
  size_t TermCount() const { return terms_->size(); }
  // The largest total degree of a term (0 for a constant or zero).
  int Degree() const;

 private:
  // A term's exponents: (variable, power > 0) by increasing variable, so a
  // term costs what it holds, not the number of variables.  Up to kInPlace
  // of them are held in place, so that a term of few factors costs one
  // allocation (the map's node) rather than two; they compare as a vector of
  // pairs does.
  class Exponents {
   public:
    using Factor = std::pair<int32_t, int32_t>;
    Exponents() = default;
    Exponents(std::initializer_list<Factor> factors) {
      for (const Factor &f : factors) push_back(f);
    }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const Factor *begin() const { return size_ <= kInPlace ? inPlace_.data() : more_.data(); }
    const Factor *end() const { return begin() + size_; }
    const Factor &operator[](size_t k) const { return begin()[k]; }
    void clear() {
      size_ = 0;
      more_.clear();
    }
    void push_back(const Factor &f);
    void emplace_back(int32_t variable, int32_t power) { push_back(Factor(variable, power)); }
    friend bool operator<(const Exponents &a, const Exponents &b) {
      return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
    }

   private:
    static constexpr size_t kInPlace = 4;
    std::array<Factor, kInPlace> inPlace_{};
    std::vector<Factor> more_;  // all of them, when there are more than kInPlace
    size_t size_ = 0;
  };
  // The terms in flat arrays, in the order of terms_: term t is coef[t]
  // times the product of vars[var[f]]^power[f], f from first[t] to first[t+1].
  struct Flat {
    std::vector<double> coef;
    std::vector<size_t> first;
    std::vector<int32_t> var, power;
  };
  friend class PolySystem;
  // Built at the first evaluation.
  const Flat &Terms() const { return flat_ ? *flat_ : BuildTerms(); }
  const Flat &BuildTerms() const;

  using TermMap = std::map<Exponents, double>;
  // The terms to change: copied first when another polynomial shares them.
  TermMap &OwnTerms();
  // Adds c times the term e, dropping a term that cancels.
  static void AddTerm(TermMap *terms, const Exponents &e, double c);

  size_t nvars_;
  // Copies share their terms until one of them changes, so that passing a
  // large polynomial around costs nothing.
  std::shared_ptr<TermMap> terms_ = std::make_shared<TermMap>();
  mutable std::shared_ptr<const Flat> flat_;
};

// Parses a polynomial in the named variables: numbers, names, + - * ^ with a
// non-negative integer exponent, and parentheses.  Returns false with *error
// set when the text is not such a polynomial, is nested deeper than
// kMaxPolynomialDepth or multiplies out beyond kMaxPolynomialTerms terms or
// kMaxPolynomialDegree.
inline constexpr int kMaxPolynomialDepth = 200;
// Room for a dense quadratic in 200 variables (20,301 terms) and a little
// more; what a whole system may hold is bounded by the run's memory plan.
inline constexpr size_t kMaxPolynomialTerms = 25000;
inline constexpr int kMaxPolynomialDegree = 100;
bool ParsePolynomial(const std::string &text, const std::vector<std::string> &names,
                     Polynomial *out, std::string *error);
// The same with the names already indexed (name -> variable), so that many
// polynomials in many variables are read in time linear in their text.
bool ParsePolynomial(const std::string &text, const std::unordered_map<std::string, int32_t> &index,
                     size_t nvars, Polynomial *out, std::string *error);

// Which analytic derivatives a run is given.
enum class Derivatives { None, Jacobian, Hessian, All };

// The highest order they hold (All: 4, the highest a curve module reads).
inline int DerivativeOrders(Derivatives d) {
  switch (d) {
    case Derivatives::None: return 0;
    case Derivatives::Jacobian: return 1;
    case Derivatives::Hessian: return 2;
    case Derivatives::All: return 4;
  }
  return 0;
}

// One derivative order of a system in flat arrays: every nonzero entry of
// the output (the right-hand side, the Jacobian or a packed array) with the
// terms that sum to it.  Entry e is written at target[e] as the sum of the
// terms firstTerm[e] .. firstTerm[e+1]-1.  Term t is coef[t] multiplied, in
// turn, by the operands operands[firstOperand[t]] .. of firstOperand[t+1]-1:
// an operand k < N (the system's variables) stands for the variable k, an
// operand N + j for the whole number wholeNumbers[j] (from differentiating a
// power).  Terms keep the polynomial's order and operands the order of
// Polynomial::Derivative's operations, so every entry is computed exactly as
// it computes it.
struct DerivativeTable {
  std::vector<size_t> target, firstTerm;
  std::vector<double> coef;
  std::vector<size_t> firstOperand;
  std::vector<uint32_t> operands;
  std::vector<int32_t> wholeNumbers;
};

// A system x' = f(x, p) with polynomial right-hand sides; variables are the
// nphase state variables followed by the npar parameters.
//
// Each order (0 for f itself, 1 for the Jacobian, 2 to 4 packed) is
// evaluated from its DerivativeTable, built once at the order's first use,
// so the cost is that of the derivative's nonzero terms, never the number of
// entries times the number of terms.  An order whose table would hold more
// than `tableLimit` terms and multipliers together is evaluated by the same
// walk over the terms without keeping it.
//
// Each order keeps its last output (up to kRememberedValues values) with the
// variables it was computed at: asked again at the very same variables (bit
// for bit), it gives that output again instead of walking the terms, as the
// modules ask for one point's Jacobian many times over.
class PolySystem {
 public:
  static constexpr size_t kDefaultTableLimit = size_t{1} << 24;
  PolySystem(std::vector<std::string> states, std::vector<std::string> params,
             std::vector<Polynomial> rhs, size_t tableLimit = kDefaultTableLimit);

  int nphase() const { return static_cast<int>(states_.size()); }
  int npar() const { return static_cast<int>(params_.size()); }
  const std::vector<std::string> &StateNames() const { return states_; }
  const std::vector<std::string> &ParamNames() const { return params_; }

  void Rhs(const double *x, const double *p, double *out) const;
  // n rows of n + npar entries, row-major.
  void Jacobian(const double *x, const double *p, double *out) const;
  // n blocks of the packed derivatives of the given order (2 to 4).
  void Packed(int order, const double *x, const double *p, double *out) const;
  // Whether the order's table was built (false before its first use, and
  // when it would exceed the limit).
  bool HasTable(int order) const;
  // How often the order's terms were walked (evaluations not given again
  // from the last output).
  long Walks(int order) const;
  static constexpr size_t kRememberedValues = size_t{1} << 17;

  // Makes this the system that the record's procedures evaluate and fills
  // rhsProc, jacProc, hessProc, d3Proc and d4Proc as `which` asks.  One
  // system is current at a time; the record must not outlive it.
  void Install(StagenData *record, Derivatives which) const;
  static void Uninstall();

  // Evaluations of the right-hand side through the record since Install.
  static long RhsEvaluations();

 private:
  static constexpr int kMaxOrder = 4;
  // The variables x then p in vars_.
  const double *Vars(const double *x, const double *p) const;
  // Entries per component of an order's output.
  size_t Stride(int order) const;
  // The order's output, all entries written: the last one again at the
  // same variables, else from the walk.
  void Evaluate(int order, const double *x, const double *p, double *out) const;
  void Walk(int order, const double *x, const double *p, double *out) const;
  void WalkTable(const DerivativeTable &table, const double *x, const double *p,
                 double *out) const;
  const DerivativeTable *Table(int order) const;
  // The steps of building a table: whether its terms and multiplications
  // stay within the limit (and how many multiplications it holds), and the
  // entries of component i appended in the order of their targets.
  bool TableFits(int order, size_t *termCount, size_t *multiplierCount) const;
  struct TableScratch;
  void AppendComponent(int order, size_t i, TableScratch *scratch, DerivativeTable *table) const;
  uint32_t OperandOf(int32_t multiplier, DerivativeTable *table) const;

  std::vector<std::string> states_, params_;
  std::vector<Polynomial> rhs_;
  size_t tableLimit_;
  mutable std::array<std::shared_ptr<const DerivativeTable>, kMaxOrder + 1> tables_;
  mutable std::array<bool, kMaxOrder + 1> tooLarge_{};
  mutable std::vector<double> vars_;
  // The operands of a table's terms (the variables, then its whole
  // numbers), converted once per evaluation.
  mutable std::vector<long double> operands_;
  // Each order's last output and the variables x then p it was computed at.
  struct LastOutput {
    bool valid = false;
    std::vector<double> vars, values;
  };
  mutable std::array<LastOutput, kMaxOrder + 1> last_;
  mutable std::array<long, kMaxOrder + 1> walks_{};
};

}  // namespace host

#endif
