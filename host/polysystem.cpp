// Polynomial example systems with exact derivatives.
#include "polysystem.h"

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace host {

// --- polynomials ----------------------------------------------------------

Polynomial Polynomial::Constant(size_t nvars, double c) {
  // The constant term is stored under the empty exponent list, and a zero constant has no terms at
  // all.
  Polynomial p(nvars);
  if (c != 0) p.terms_[Exponents{}] = c;
  return p;
}

// A variable is a single term whose exponent list is one pair (index, 1).
Polynomial Polynomial::Variable(size_t nvars, size_t index) {
  Polynomial p(nvars);
  p.terms_[Exponents{{static_cast<int32_t>(index), 1}}] = 1.0;
  return p;
}

// A term whose coefficient sums to exactly zero is erased, so the map never holds a zero
// coefficient; for example x + (-x) gives an empty polynomial.
Polynomial Polynomial::operator+(const Polynomial &other) const {
  Polynomial sum = *this;
  for (const auto &[e, c] : other.terms_) {
    double value = (sum.terms_[e] += c);
    if (value == 0) sum.terms_.erase(e);
  }
  return sum;
}

Polynomial Polynomial::operator-(const Polynomial &other) const {
  return *this + other.Scaled(-1.0);
}

// Scaling by zero gives a polynomial with no terms.
Polynomial Polynomial::Scaled(double c) const {
  Polynomial out(nvars_);
  if (c == 0) return out;
  for (const auto &[e, v] : terms_) out.terms_[e] = v * c;
  return out;
}

// Multiplies every pair of terms. Exponent lists are sorted by variable index, so a merge of the
// two lists adds the powers of shared variables. For example {(0,1),(1,2)} times {(0,1)} gives
// {(0,2),(1,2)}, that is x*y^2 times x equals x^2*y^2.
Polynomial Polynomial::operator*(const Polynomial &other) const {
  Polynomial out(nvars_);
  Exponents e;
  for (const auto &[ea, ca] : terms_) {
    for (const auto &[eb, cb] : other.terms_) {
      // Merge the two sorted exponent lists.
      e.clear();
      size_t i = 0, j = 0;
      while (i < ea.size() || j < eb.size()) {
        if (j == eb.size() || (i < ea.size() && ea[i].first < eb[j].first)) {
          e.push_back(ea[i++]);
        } else if (i == ea.size() || eb[j].first < ea[i].first) {
          e.push_back(eb[j++]);
        } else {
          e.emplace_back(ea[i].first, ea[i].second + eb[j].second);
          ++i;
          ++j;
        }
      }
      // Products that land on the same exponent list add up, and a sum of zero is removed.
      double value = (out.terms_[e] += ca * cb);
      if (value == 0) out.terms_.erase(e);
    }
  }
  return out;
}

// An exponent of zero or less gives the constant 1. Otherwise the result is built by repeated
// multiplication.
Polynomial Polynomial::Power(int exponent) const {
  Polynomial out = Constant(nvars_, 1.0);
  for (int k = 0; k < exponent; ++k) out = out * *this;
  return out;
}

// The largest total power over all terms; 0 for a constant or for a polynomial with no terms.
int Polynomial::Degree() const {
  int degree = 0;
  for (const auto &[e, c] : terms_) {
    int total = 0;
    for (const auto &[v, power] : e) total += power;
    degree = std::max(degree, total);
  }
  return degree;
}

// Evaluation is the derivative of order zero.
double Polynomial::Eval(const double *vars) const {
  return Derivative(vars, nullptr, 0);
}

// First counts how often each variable is differentiated by. Each term is then walked in step with
// those counts: a term that lacks a differentiation variable, or has it to too low a power, gives
// zero. Otherwise the coefficient is multiplied by power*(power-1)*..., one factor per
// differentiation, and by the remaining powers of the variables. For example 3*x^2*y
// differentiated twice by x gives 3*2*1*y = 6y.
double Polynomial::Derivative(const double *vars, const int32_t *indices, int order) const {
  // How often each variable is differentiated by, by increasing variable.
  Exponents times;
  for (int k = 0; k < order; ++k) {
    auto at = std::lower_bound(times.begin(), times.end(), std::make_pair(indices[k], 0));
    if (at != times.end() && at->first == indices[k]) ++at->second;
    else times.insert(at, {indices[k], 1});
  }
  long double sum = 0;
  for (const auto &[e, c] : terms_) {
    long double term = c;
    // Every variable differentiated by must be in the term often enough.
    size_t t = 0;
    for (const auto &[v, power] : e) {
      int by = 0;
      while (t < times.size() && times[t].first < v) {
        term = 0;  // a variable the term lacks
        ++t;
      }
      if (t < times.size() && times[t].first == v) by = times[t++].second;
      if (power < by) term = 0;
      if (term == 0) break;
      for (int m = 0; m < by; ++m) term *= power - m;
      for (int m = by; m < power; ++m) term *= vars[v];
    }
    // Counts left over belong to variables after every variable of the term, so the term does not
    // depend on them and its derivative is zero.
    if (t < times.size()) term = 0;
    sum += term;
  }
  return static_cast<double>(sum);
}

// --- parsing ------------------------------------------------------------------

namespace {

// A recursive-descent parser with four levels. Expression is an optional sign and Terms joined by
// + or -. Term is Factors joined by *. Factor is a Primary with an optional ^exponent. Primary is
// a parenthesis, a unary minus, a number or a name. Parsing continues after an error, but only the
// first message is kept, and any unread text left at the end is an error.
class Parser {
 public:
  Parser(const std::string &text, const std::unordered_map<std::string, int32_t> &index,
         size_t nvars)
      : text_(text), index_(index), nvars_(nvars) {}

  bool Parse(Polynomial *out, std::string *error) {
    Polynomial p = Expression();
    SkipSpace();
    // Leftover text is reported only when no earlier error was recorded.
    if (error_.empty() && pos_ < text_.size()) Fail("unexpected '" + text_.substr(pos_, 1) + "'");
    if (!error_.empty()) {
      if (error) *error = error_;
      return false;
    }
    *out = p;
    return true;
  }

 private:
  void Fail(const std::string &why) {
    if (error_.empty()) error_ = why;
  }
  void SkipSpace() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }
  bool Accept(char c) {
    SkipSpace();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  Polynomial Expression() {
    Polynomial sum(nvars_);
    bool negate = false;
    if (Accept('-')) negate = true;
    else Accept('+');
    Polynomial first = Term();
    sum = negate ? first.Scaled(-1) : first;
    // The loop stops as soon as an error has been recorded, so a failed parse does not keep
    // consuming text.
    while (error_.empty()) {
      if (Accept('+')) sum = sum + Term();
      else if (Accept('-')) sum = sum - Term();
      else break;
    }
    return sum;
  }

  // A product is multiplied out only when its work, size and degree stay
  // bounded.
  bool ProductFits(const Polynomial &a, const Polynomial &b) {
    // The work of a product is the product of the two term counts. The size check applies to each
    // factor, and the degree check to the sum of the two degrees.
    if (a.TermCount() * b.TermCount() > kMaxProductWork || a.TermCount() > kMaxTerms ||
        b.TermCount() > kMaxTerms) {
      Fail("the polynomial has too many terms (more than " + std::to_string(kMaxTerms) +
           " when multiplied out)");
      return false;
    }
    if (a.Degree() + b.Degree() > kMaxPolynomialDegree) {
      Fail("the polynomial's degree is too high (more than " +
           std::to_string(kMaxPolynomialDegree) + ")");
      return false;
    }
    return true;
  }

  Polynomial Term() {
    Polynomial product = Factor();
    while (error_.empty() && Accept('*')) {
      Polynomial factor = Factor();
      if (!ProductFits(product, factor)) break;
      product = product * factor;
    }
    return product;
  }

  Polynomial Factor() {
    Polynomial base = Primary();
    if (error_.empty() && Accept('^')) {
      SkipSpace();
      size_t start = pos_;
      while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
      // An exponent must have one to three digits, so "x^" and "x^1000" are both refused.
      if (start == pos_ || pos_ - start > 3) {
        Fail("an exponent must be a whole number from 0 to 999");
        return base;
      }
      // Multiplied out one factor at a time, so that a power of a sum that
      // would have too many terms is refused before it fills the memory.
      int exponent = std::atoi(text_.substr(start, pos_ - start).c_str());
      // The degree is checked in long before any multiplication, so an exponent of up to 999
      // cannot overflow the product.
      if (static_cast<long>(base.Degree()) * exponent > kMaxPolynomialDegree) {
        Fail("the polynomial's degree is too high (more than " +
             std::to_string(kMaxPolynomialDegree) + ")");
        return base;
      }
      Polynomial power = Polynomial::Constant(nvars_, 1.0);
      // The limits are checked before each multiplication, and the loop stops at the first product
      // that would break them.
      for (int k = 0; k < exponent && error_.empty(); ++k) {
        if (!ProductFits(power, base)) break;
        power = power * base;
      }
      base = power;
    }
    return base;
  }

  Polynomial Primary() {
    size_t nvars = nvars_;
    SkipSpace();
    if (pos_ >= text_.size()) {
      Fail("expression ends too early");
      return Polynomial(nvars);
    }
    char c = text_[pos_];
    // A unary minus applies to the following Factor, so in 2*-x^2 the value negated is x^2. Both
    // parentheses and minus signs add to the nesting depth.
    if (c == '(' || c == '-') {
      // Nesting is bounded, so that no text can exhaust the stack.
      if (depth_ >= kMaxDepth) {
        Fail("the expression is nested too deeply");
        return Polynomial(nvars);
      }
      ++pos_;
      ++depth_;
      Polynomial inner = c == '(' ? Expression() : Factor().Scaled(-1);  // 2*-x
      --depth_;
      if (c == '(' && !Accept(')')) Fail("missing ')'");
      return inner;
    }
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
      // strtod runs under the "C" locale so that '.' is always the decimal point. The locale
      // object is created once, and the thread's previous locale is restored after the call.
      static locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
      locale_t old = uselocale(cLocale);
      const char *begin = text_.c_str() + pos_;
      char *end = nullptr;
      double value = std::strtod(begin, &end);
      uselocale(old);
      // A number that overflows to infinity, such as 1e999, is refused as well as text with no
      // number.
      if (end == begin || !std::isfinite(value)) {
        Fail("bad number");
        return Polynomial(nvars);
      }
      pos_ += static_cast<size_t>(end - begin);
      return Polynomial::Constant(nvars, value);
    }
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t start = pos_;
      while (pos_ < text_.size() &&
             (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_'))
        ++pos_;
      std::string name = text_.substr(start, pos_ - start);
      auto found = index_.find(name);
      if (found != index_.end()) return Polynomial::Variable(nvars, found->second);
      Fail("unknown name '" + name + "'");
      return Polynomial(nvars);
    }
    Fail(std::string("unexpected '") + c + "'");
    return Polynomial(nvars);
  }

  static constexpr int kMaxDepth = kMaxPolynomialDepth;
  static constexpr size_t kMaxProductWork = 100000;
  static constexpr size_t kMaxTerms = kMaxPolynomialTerms;

  const std::string &text_;
  const std::unordered_map<std::string, int32_t> &index_;
  size_t nvars_;
  size_t pos_ = 0;
  int depth_ = 0;
  std::string error_;
};

// The system whose procedures the current record calls.
const PolySystem *gCurrent = nullptr;
// Counts the calls of RhsTrampoline since the last Install.
long gRhsCount = 0;
// The trampolines return the data of these buffers, so a result stays valid only until the next
// call of the same trampoline. gDer is indexed by derivative order 2 to 4.
std::vector<double> gJac, gDer[5];

// The third argument is ignored, and the result is always 0.
int RhsTrampoline(double *x, double *p, double *, double *out) {
  ++gRhsCount;
  gCurrent->Rhs(x, p, out);
  return 0;
}

// Fills an nphase by (nphase + npar) matrix row by row: row i is right-hand side i, and the
// columns are the states followed by the parameters.
double *JacTrampoline(double *x, double *p, double *) {
  gJac.assign(static_cast<size_t>(gCurrent->nphase()) * (gCurrent->nphase() + gCurrent->npar()),
              0.0);
  gCurrent->Jacobian(x, p, gJac.data());
  return gJac.data();
}

template <int Order> double *PackedTrampoline(double *x, double *p, double *) {
  size_t N = static_cast<size_t>(gCurrent->nphase() + gCurrent->npar());
  gDer[Order].assign(gCurrent->nphase() * MorvDerBlockLength(N, Order), 0.0);
  gCurrent->Packed(Order, x, p, gDer[Order].data());
  return gDer[Order].data();
}

// Calls fn with every sorted index tuple of the given order over N variables.
template <typename Fn>
void ForEachSortedTuple(int order, int32_t N, std::vector<int32_t> &tuple, int depth,
                        int32_t from, Fn &&fn) {
  // The tuples are nondecreasing, because each position starts at the value before it. For example
  // order 2 with N = 2 gives (0,0), (0,1) and (1,1).
  if (depth == order) {
    fn(tuple);
    return;
  }
  for (int32_t v = from; v < N; ++v) {
    tuple[depth] = v;
    ForEachSortedTuple(order, N, tuple, depth + 1, v, fn);
  }
}

}  // namespace

// Names are numbered in order, and for a repeated name emplace keeps the first index. The number
// of variables is the number of names.
bool ParsePolynomial(const std::string &text, const std::vector<std::string> &names,
                     Polynomial *out, std::string *error) {
  std::unordered_map<std::string, int32_t> index;
  for (size_t k = 0; k < names.size(); ++k) index.emplace(names[k], static_cast<int32_t>(k));
  return Parser(text, index, names.size()).Parse(out, error);
}

bool ParsePolynomial(const std::string &text, const std::unordered_map<std::string, int32_t> &index,
                     size_t nvars, Polynomial *out, std::string *error) {
  return Parser(text, index, nvars).Parse(out, error);
}

// --- systems --------------------------------------------------------------------

PolySystem::PolySystem(std::vector<std::string> states, std::vector<std::string> params,
                       std::vector<Polynomial> rhs)
    : states_(std::move(states)), params_(std::move(params)), rhs_(std::move(rhs)) {}

// States followed by parameters, which is the variable order that the polynomials index.
std::vector<double> PolySystem::Vars(const double *x, const double *p) const {
  std::vector<double> v(x, x + nphase());
  v.insert(v.end(), p, p + npar());
  return v;
}

void PolySystem::Rhs(const double *x, const double *p, double *out) const {
  std::vector<double> v = Vars(x, p);
  for (int i = 0; i < nphase(); ++i) out[i] = rhs_[i].Eval(v.data());
}

void PolySystem::Jacobian(const double *x, const double *p, double *out) const {
  std::vector<double> v = Vars(x, p);
  int32_t N = nphase() + npar();
  for (int i = 0; i < nphase(); ++i)
    for (int32_t j = 0; j < N; ++j) out[static_cast<size_t>(i) * N + j] = rhs_[i].Derivative(v.data(), &j, 1);
}

void PolySystem::Packed(int order, const double *x, const double *p, double *out) const {
  std::vector<double> v = Vars(x, p);
  int32_t N = nphase() + npar();
  size_t block = MorvDerBlockLength(static_cast<size_t>(N), order);
  std::vector<int32_t> tuple(order);
  for (int i = 0; i < nphase(); ++i) {
    // Each sorted tuple gets one derivative, stored in right-hand side i's block at the tuple's
    // packed index.
    ForEachSortedTuple(order, N, tuple, 0, 0, [&](const std::vector<int32_t> &t) {
      out[i * block + MorvDerPackedIndex(order, t.data())] =
          rhs_[i].Derivative(v.data(), t.data(), order);
    });
  }
}

// Makes this system the one the trampolines call and resets the count. None installs only the
// right-hand side. Hessian adds the Jacobian and second derivatives. All adds up to fourth
// derivatives. Any other value gives the Jacobian alone.
void PolySystem::Install(StagenData *record, Derivatives which) const {
  gCurrent = this;
  gRhsCount = 0;
  record->rhsProc = RhsTrampoline;
  record->jacProc = which != Derivatives::None ? JacTrampoline : nullptr;
  record->hessProc =
      (which == Derivatives::Hessian || which == Derivatives::All) ? PackedTrampoline<2> : nullptr;
  record->d3Proc = which == Derivatives::All ? PackedTrampoline<3> : nullptr;
  record->d4Proc = which == Derivatives::All ? PackedTrampoline<4> : nullptr;
}

// Clears the current system but keeps the count, so RhsEvaluations can still be read after the
// run.
void PolySystem::Uninstall() { gCurrent = nullptr; }

long PolySystem::RhsEvaluations() { return gRhsCount; }

}  // namespace host
