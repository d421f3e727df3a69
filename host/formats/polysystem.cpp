// Polynomial example systems with exact derivatives.
#include "formats/polysystem.h"

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <locale.h>

#include "formats/textwords.h"

namespace host {

// --- polynomials ----------------------------------------------------------

Polynomial Polynomial::Constant(size_t nvars, double c) {
  Polynomial p(nvars);
  if (c != 0) (*p.terms_)[Exponents{}] = c;
  return p;
}

Polynomial Polynomial::Variable(size_t nvars, size_t index) {
  Polynomial p(nvars);
  (*p.terms_)[Exponents{{static_cast<int32_t>(index), 1}}] = 1.0;
  return p;
}

void Polynomial::Exponents::push_back(const Factor &f) {
  if (size_ < kInPlace) {
    inPlace_[size_++] = f;
    return;
  }
  if (size_ == kInPlace) more_.assign(inPlace_.begin(), inPlace_.end());
  more_.push_back(f);
  ++size_;
}

Polynomial::TermMap &Polynomial::OwnTerms() {
  if (terms_.use_count() > 1) terms_ = std::make_shared<TermMap>(*terms_);
  flat_.reset();
  return *terms_;
}

void Polynomial::AddTerm(TermMap *terms, const Exponents &e, double c) {
  auto [at, added] = terms->try_emplace(e, c);
  if (!added && (at->second += c) == 0) terms->erase(at);
}

Polynomial &Polynomial::operator+=(const Polynomial &other) {
  // The smaller into the larger: a short sum added to a long one costs the
  // short one's terms.
  if (other.TermCount() > TermCount()) {
    Polynomial sum = other;
    sum += *this;
    terms_ = std::move(sum.terms_);
    flat_.reset();
    return *this;
  }
  TermMap &mine = OwnTerms();
  for (const auto &[e, c] : *other.terms_) AddTerm(&mine, e, c);
  return *this;
}

Polynomial &Polynomial::operator-=(const Polynomial &other) {
  if (other.TermCount() > TermCount()) {
    Polynomial difference = other;
    difference.Scale(-1.0);
    difference += *this;
    terms_ = std::move(difference.terms_);
    flat_.reset();
    return *this;
  }
  TermMap &mine = OwnTerms();
  for (const auto &[e, c] : *other.terms_) AddTerm(&mine, e, -c);
  return *this;
}

Polynomial &Polynomial::operator+=(Polynomial &&other) {
  if (other.TermCount() > TermCount()) {
    std::swap(terms_, other.terms_);
    flat_.reset();
  }
  return *this += static_cast<const Polynomial &>(other);
}

Polynomial &Polynomial::operator-=(Polynomial &&other) {
  if (other.TermCount() > TermCount()) {
    other.Scale(-1.0);
    std::swap(terms_, other.terms_);
    flat_.reset();
    return *this += static_cast<const Polynomial &>(other);
  }
  return *this -= static_cast<const Polynomial &>(other);
}

Polynomial &Polynomial::Scale(double c) {
  // Term by term as a product with a constant has it: 0 times an infinite
  // coefficient stays not a number.
  TermMap &mine = OwnTerms();
  for (auto at = mine.begin(); at != mine.end();) {
    at->second *= c;
    at = at->second == 0 ? mine.erase(at) : std::next(at);  // underflow
  }
  return *this;
}

Polynomial Polynomial::operator+(const Polynomial &other) const {
  Polynomial sum = *this;
  sum += other;
  return sum;
}

Polynomial Polynomial::operator-(const Polynomial &other) const {
  Polynomial difference = *this;
  difference -= other;
  return difference;
}

Polynomial Polynomial::Scaled(double c) const {
  Polynomial out = *this;
  out.Scale(c);
  return out;
}

bool Polynomial::IsConstant(double *value) const {
  if (terms_->empty()) *value = 0;
  else if (terms_->size() == 1 && terms_->begin()->first.empty()) *value = terms_->begin()->second;
  else return false;
  return true;
}

Polynomial Polynomial::operator*(const Polynomial &other) const {
  // By a constant: a multiple, without merging exponent lists.
  double c = 0;
  if (other.IsConstant(&c)) return Scaled(c);
  if (IsConstant(&c)) return other.Scaled(c);
  Polynomial out(nvars_);
  TermMap &terms = *out.terms_;
  Exponents e;
  for (const auto &[ea, ca] : *terms_) {
    for (const auto &[eb, cb] : *other.terms_) {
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
      AddTerm(&terms, e, ca * cb);
    }
  }
  return out;
}

Polynomial Polynomial::Power(int exponent) const {
  Polynomial out = Constant(nvars_, 1.0);
  for (int k = 0; k < exponent; ++k) out = out * *this;
  return out;
}

int Polynomial::Degree() const {
  int degree = 0;
  for (const auto &[e, c] : *terms_) {
    int total = 0;
    for (const auto &[v, power] : e) total += power;
    degree = std::max(degree, total);
  }
  return degree;
}

const Polynomial::Flat &Polynomial::BuildTerms() const {
  auto flat = std::make_shared<Flat>();
  flat->coef.reserve(terms_->size());
  flat->first.reserve(terms_->size() + 1);
  flat->first.push_back(0);
  for (const auto &[e, c] : *terms_) {
    flat->coef.push_back(c);
    for (const auto &[v, power] : e) {
      flat->var.push_back(v);
      flat->power.push_back(power);
    }
    flat->first.push_back(flat->var.size());
  }
  flat_ = std::move(flat);
  return *flat_;
}

double Polynomial::Eval(const double *vars) const {
  const Flat &f = Terms();
  long double sum = 0;
  for (size_t t = 0; t < f.coef.size(); ++t) {
    long double term = f.coef[t];
    for (size_t k = f.first[t]; k < f.first[t + 1]; ++k)
      for (int32_t m = 0; m < f.power[k]; ++m) term *= vars[f.var[k]];
    if (std::isnan(term)) {  // as Derivative has it: a zero product hides later factors
      term = f.coef[t];
      for (size_t k = f.first[t]; k < f.first[t + 1]; ++k) {
        if (term == 0) break;
        for (int32_t m = 0; m < f.power[k]; ++m) term *= vars[f.var[k]];
      }
    }
    sum += term;
  }
  return static_cast<double>(sum);
}

// Every term is multiplied out factor by factor in the order of its
// variables and stops at a zero product, so that a zero factor hides a
// factor that is not finite; Eval, Gradient and the systems' derivative
// tables repeat exactly these operations and so give the same numbers (they
// test for the zero only when a product comes out not a number, the one
// case where stopping makes a difference to a sum).
double Polynomial::Derivative(const double *vars, const int32_t *indices, int order) const {
  // How often each variable is differentiated by, by increasing variable.
  std::vector<std::pair<int32_t, int32_t>> times;
  for (int k = 0; k < order; ++k) {
    auto at = std::lower_bound(times.begin(), times.end(), std::make_pair(indices[k], 0));
    if (at != times.end() && at->first == indices[k]) ++at->second;
    else times.insert(at, {indices[k], 1});
  }
  const Flat &f = Terms();
  long double sum = 0;
  for (size_t n = 0; n < f.coef.size(); ++n) {
    long double term = f.coef[n];
    // Every variable differentiated by must be in the term often enough.
    size_t t = 0;
    for (size_t k = f.first[n]; k < f.first[n + 1]; ++k) {
      const int32_t v = f.var[k], power = f.power[k];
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
    if (t < times.size()) term = 0;
    sum += term;
  }
  return static_cast<double>(sum);
}

void Polynomial::Gradient(const double *vars, double *out, size_t count) const {
  const Flat &f = Terms();
  static thread_local std::vector<long double> sums;
  sums.assign(count, 0.0L);
  for (size_t n = 0; n < f.coef.size(); ++n) {
    for (size_t by = f.first[n]; by < f.first[n + 1]; ++by) {
      if (static_cast<size_t>(f.var[by]) >= count) continue;
      long double term = f.coef[n];
      for (size_t k = f.first[n]; k < f.first[n + 1]; ++k) {
        if (term == 0) break;
        int32_t m = 0;
        if (k == by) term *= f.power[k] - m++;
        for (; m < f.power[k]; ++m) term *= vars[f.var[k]];
      }
      sums[f.var[by]] += term;
    }
  }
  for (size_t j = 0; j < count; ++j) out[j] = static_cast<double>(sums[j]);
}

// --- parsing ------------------------------------------------------------------

namespace {

class Parser {
 public:
  Parser(const std::string &text, const std::unordered_map<std::string, int32_t> &index,
         size_t nvars)
      : text_(text), index_(index), nvars_(nvars) {}

  bool Parse(Polynomial *out, std::string *error) {
    Polynomial p = Expression();
    SkipSpace();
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
    while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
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
      int exponent = 0;
      if (!Exponent(&exponent)) return base;
      base = Power(base, exponent);
    }
    return base;
  }

  // The whole number after '^'.
  bool Exponent(int *exponent) {
    SkipSpace();
    size_t start = pos_;
    while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    if (start == pos_ || pos_ - start > 3) {
      Fail("an exponent must be a whole number from 0 to 999");
      return false;
    }
    *exponent = std::atoi(text_.substr(start, pos_ - start).c_str());
    return true;
  }

  // Multiplied out one factor at a time, so that a power of a sum that
  // would have too many terms is refused before it fills the memory.
  Polynomial Power(const Polynomial &base, int exponent) {
    if (static_cast<long>(base.Degree()) * exponent > kMaxPolynomialDegree) {
      Fail("the polynomial's degree is too high (more than " +
           std::to_string(kMaxPolynomialDegree) + ")");
      return base;
    }
    Polynomial power = Polynomial::Constant(nvars_, 1.0);
    for (int k = 0; k < exponent && error_.empty(); ++k) {
      if (!ProductFits(power, base)) break;
      power = power * base;
    }
    return power;
  }

  Polynomial Primary() {
    SkipSpace();
    if (pos_ >= text_.size()) {
      Fail("expression ends too early");
      return Polynomial(nvars_);
    }
    char c = text_[pos_];
    if (c == '(' || c == '-') return Nested(c);
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') return Number();
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') return Variable();
    Fail(std::string("unexpected '") + c + "'");
    return Polynomial(nvars_);
  }

  // "(SUM)", or "-FACTOR" where a factor stands (2*-x).
  Polynomial Nested(char c) {
    // Nesting is bounded, so that no text can exhaust the stack.
    if (depth_ >= kMaxDepth) {
      Fail("the expression is nested too deeply");
      return Polynomial(nvars_);
    }
    ++pos_;
    ++depth_;
    Polynomial inner = c == '(' ? Expression() : Factor().Scaled(-1);
    --depth_;
    if (c == '(' && !Accept(')')) Fail("missing ')'");
    return inner;
  }

  // A number in the "C" locale.
  Polynomial Number() {
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    locale_t old = uselocale(cLocale);
    const char *begin = text_.c_str() + pos_;
    char *end = nullptr;
    double value = std::strtod(begin, &end);
    uselocale(old);
    if (end == begin || !std::isfinite(value)) {
      Fail("bad number");
      return Polynomial(nvars_);
    }
    pos_ += static_cast<size_t>(end - begin);
    return Polynomial::Constant(nvars_, value);
  }

  // A name of the index.
  Polynomial Variable() {
    size_t start = pos_;
    while (pos_ < text_.size() &&
           (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_'))
      ++pos_;
    std::string name = text_.substr(start, pos_ - start);
    auto found = index_.find(name);
    if (found != index_.end()) return Polynomial::Variable(nvars_, found->second);
    Fail("unknown name '" + name + "'");
    return Polynomial(nvars_);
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
long gRhsCount = 0;
std::vector<double> gJac, gDer[5];

int RhsTrampoline(double *x, double *p, double *, double *out) {
  ++gRhsCount;
  gCurrent->Rhs(x, p, out);
  return 0;
}

double *JacTrampoline(double *x, double *p, double *) {
  gJac.resize(static_cast<size_t>(gCurrent->nphase()) * (gCurrent->nphase() + gCurrent->npar()));
  gCurrent->Jacobian(x, p, gJac.data());
  return gJac.data();
}

template <int Order> double *PackedTrampoline(double *x, double *p, double *) {
  size_t N = static_cast<size_t>(gCurrent->nphase() + gCurrent->npar());
  gDer[Order].resize(gCurrent->nphase() * MorvDerBlockLength(N, Order));
  gCurrent->Packed(Order, x, p, gDer[Order].data());
  return gDer[Order].data();
}

// A term multiplied out, multiplier by multiplier, stopping at a zero
// product (the operations of Polynomial::Derivative, in its order).
long double TermValueStoppingAtZero(double coef, const int32_t *multipliers, size_t count,
                                    const double *vars) {
  long double term = coef;
  for (size_t k = 0; k < count && term != 0; ++k) {
    const int32_t m = multipliers[k];
    term *= m >= 0 ? static_cast<long double>(vars[m]) : static_cast<long double>(-m);
  }
  return term;
}

// The same without a test per multiplier: a product that reached zero stays
// a zero (whose sign no sum sees) unless a later variable is not finite, and
// then the product is not a number, which is multiplied again with the stops.
// (Within one factor the zero can only come from the factor's own variable,
// which is then finite, so stopping at a multiplier is stopping at a factor.)
inline long double TermValue(double coef, const int32_t *multipliers, size_t count,
                             const double *vars) {
  long double term = coef;
  for (size_t k = 0; k < count; ++k) {
    const int32_t m = multipliers[k];
    term *= m >= 0 ? static_cast<long double>(vars[m]) : static_cast<long double>(-m);
  }
  if (std::isnan(term)) return TermValueStoppingAtZero(coef, multipliers, count, vars);
  return term;
}

// Every way of differentiating one term `order` times, as the multipliers
// of the derivative's term: per factor of the term, in the order of its
// variables, the falling factorial of its power over the times it is
// differentiated (factors 1 left out: they change nothing), then the
// variable for each power left.  Cost: the number of ways, about
// degree^order/order!, times the degree.
class Differentiations {
 public:
  explicit Differentiations(int order) : order_(order) {}

  // emit(multipliers, count, tuple) for each way; tuple = the sorted
  // variables differentiated by.
  template <typename Emit>
  void ForEach(const int32_t *var, const int32_t *power, size_t count, Emit &&emit) {
    var_ = var;
    power_ = power;
    count_ = count;
    by_.assign(count, 0);
    Choose(0, 0, emit);
  }

  // How many ways ForEach gives and how many multipliers they hold, without
  // making them: a way holds the term's degree in multipliers, less one for
  // each factor differentiated as often as its power (its last falling
  // factor is 1).
  void Count(const int32_t *power, size_t count, size_t *ways, size_t *multipliers) {
    power_ = power;
    count_ = count;
    int degree = 0, ones = 0;
    for (size_t k = 0; k < count; ++k) {
      degree += power[k];
      ones += power[k] == 1;
    }
    if (order_ == 0) {  // the term itself
      ++*ways;
      *multipliers += static_cast<size_t>(degree);
    } else if (order_ == 1) {  // once by each factor
      *ways += count;
      *multipliers += count * static_cast<size_t>(degree) - static_cast<size_t>(ones);
    } else {
      CountFrom(0, 0, degree, ways, multipliers);
    }
  }

 private:
  void CountFrom(size_t k, int used, int multipliersLeft, size_t *ways, size_t *multipliers) {
    if (used == order_) {
      ++*ways;
      *multipliers += static_cast<size_t>(multipliersLeft);
      return;
    }
    if (k == count_) return;
    const int most = std::min<int32_t>(power_[k], order_ - used);
    for (int by = 0; by <= most; ++by)
      CountFrom(k + 1, used + by, multipliersLeft - (by == power_[k]), ways, multipliers);
  }

  template <typename Emit> void Choose(size_t k, int used, Emit &emit) {
    if (used == order_) {
      Multipliers();
      emit(static_cast<const int32_t *>(multipliers_.data()), multipliers_.size(),
           static_cast<const int32_t *>(tuple_));
      return;
    }
    if (k == count_) return;
    const int most = std::min<int32_t>(power_[k], order_ - used);
    for (int by = 0; by <= most; ++by) {
      by_[k] = by;
      for (int m = 0; m < by; ++m) tuple_[used + m] = var_[k];
      Choose(k + 1, used + by, emit);
    }
    by_[k] = 0;
  }

  void Multipliers() {
    multipliers_.clear();
    for (size_t k = 0; k < count_; ++k) {
      for (int32_t m = 0; m < by_[k]; ++m)
        if (power_[k] - m != 1) multipliers_.push_back(-(power_[k] - m));
      for (int32_t m = by_[k]; m < power_[k]; ++m) multipliers_.push_back(var_[k]);
    }
  }

  int order_;
  const int32_t *var_ = nullptr, *power_ = nullptr;
  size_t count_ = 0;
  std::vector<int32_t> by_, multipliers_;
  int32_t tuple_[8] = {};
};

}  // namespace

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
                       std::vector<Polynomial> rhs, size_t tableLimit)
    : states_(std::move(states)),
      params_(std::move(params)),
      rhs_(std::move(rhs)),
      tableLimit_(tableLimit) {}

const double *PolySystem::Vars(const double *x, const double *p) const {
  vars_.resize(states_.size() + params_.size());
  std::copy(x, x + nphase(), vars_.begin());
  if (npar() > 0) std::copy(p, p + npar(), vars_.begin() + nphase());
  return vars_.data();
}

size_t PolySystem::Stride(int order) const {
  size_t N = states_.size() + params_.size();
  return order == 0 ? 1 : order == 1 ? N : MorvDerBlockLength(N, order);
}

// Where a derivative of component i by the sorted variables `tuple` goes.
static size_t TargetOf(int order, size_t stride, size_t i, const int32_t *tuple) {
  size_t index = order == 0 ? 0 : order == 1 ? static_cast<size_t>(tuple[0])
                                             : MorvDerPackedIndex(order, tuple);
  return i * stride + index;
}

// Its size first (terms and multipliers), so that a table too large for
// the memory is never begun.
bool PolySystem::TableFits(int order, size_t *termCount, size_t *multiplierCount) const {
  Differentiations ways(order);
  size_t terms = 0, multipliers = 0;
  for (const Polynomial &f : rhs_) {
    const Polynomial::Flat &flat = f.Terms();
    for (size_t t = 0; t < flat.coef.size(); ++t) {
      size_t first = flat.first[t], count = flat.first[t + 1] - first;
      ways.Count(flat.power.data() + first, count, &terms, &multipliers);
      if (terms + multipliers > tableLimit_) return false;
    }
  }
  *termCount = terms;
  *multiplierCount = multipliers;
  return true;
}

// What the building of a table reuses from one component to the next: the
// terms of the component's entries before they are sorted by entry.
struct PolySystem::TableScratch {
  struct Pending {
    size_t target;
    double coef;
    size_t first, count;  // in multipliers
  };
  std::vector<Pending> pending, sorted;
  std::vector<int32_t> multipliers;
  std::vector<size_t> placed;

  // The pending terms by entry, the terms of one entry in the polynomial's
  // order: placed by counting where the component's entries (stride of them
  // from first) are few beside its terms, else by a stable sort.
  void SortByTarget(size_t first, size_t stride) {
    auto byTarget = [](const Pending &a, const Pending &b) { return a.target < b.target; };
    if (std::is_sorted(pending.begin(), pending.end(), byTarget)) return;
    if (stride > 4 * pending.size() + 64) {
      std::stable_sort(pending.begin(), pending.end(), byTarget);
      return;
    }
    placed.assign(stride + 1, 0);
    for (const Pending &d : pending) ++placed[d.target - first + 1];
    for (size_t k = 1; k <= stride; ++k) placed[k] += placed[k - 1];
    sorted.resize(pending.size());
    for (const Pending &d : pending) sorted[placed[d.target - first]++] = d;
    pending.swap(sorted);
  }
};

void PolySystem::AppendComponent(int order, size_t i, TableScratch *scratch,
                                 DerivativeTable *table) const {
  using Pending = TableScratch::Pending;
  Differentiations ways(order);
  const size_t stride = Stride(order);
  std::vector<Pending> &pending = scratch->pending;
  std::vector<int32_t> &multipliers = scratch->multipliers;
  pending.clear();
  multipliers.clear();
  const Polynomial::Flat &terms = rhs_[i].Terms();
  for (size_t t = 0; t < terms.coef.size(); ++t) {
    size_t first = terms.first[t], count = terms.first[t + 1] - first;
    ways.ForEach(terms.var.data() + first, terms.power.data() + first, count,
                 [&](const int32_t *m, size_t n, const int32_t *tuple) {
                   pending.push_back({TargetOf(order, stride, i, tuple), terms.coef[t],
                                      multipliers.size(), n});
                   multipliers.insert(multipliers.end(), m, m + n);
                 });
  }
  scratch->SortByTarget(i * stride, stride);
  for (const Pending &d : pending) {
    if (table->target.empty() || table->target.back() != d.target) {
      table->target.push_back(d.target);
      table->firstTerm.push_back(table->coef.size());
    }
    table->coef.push_back(d.coef);
    table->firstOperand.push_back(table->operands.size());
    for (size_t k = d.first; k < d.first + d.count; ++k)
      table->operands.push_back(OperandOf(multipliers[k], table));
  }
}

// A multiplier as an operand of the table: the variable k as k, the whole
// number m (multiplier -m) as the variables' count plus its place among the
// table's whole numbers.
uint32_t PolySystem::OperandOf(int32_t multiplier, DerivativeTable *table) const {
  if (multiplier >= 0) return static_cast<uint32_t>(multiplier);
  std::vector<int32_t> &numbers = table->wholeNumbers;
  size_t at = std::find(numbers.begin(), numbers.end(), -multiplier) - numbers.begin();
  if (at == numbers.size()) numbers.push_back(-multiplier);
  return static_cast<uint32_t>(states_.size() + params_.size() + at);
}

const DerivativeTable *PolySystem::Table(int order) const {
  if (tables_[order] || tooLarge_[order]) return tables_[order].get();
  size_t termCount = 0, multiplierCount = 0;
  if (!TableFits(order, &termCount, &multiplierCount)) {
    tooLarge_[order] = true;
    return nullptr;
  }
  auto table = std::make_shared<DerivativeTable>();
  table->coef.reserve(termCount);
  table->firstOperand.reserve(termCount + 1);
  table->operands.reserve(multiplierCount);
  TableScratch scratch;
  for (size_t i = 0; i < rhs_.size(); ++i) AppendComponent(order, i, &scratch, table.get());
  table->firstTerm.push_back(table->coef.size());
  table->firstOperand.push_back(table->operands.size());
  tables_[order] = std::move(table);
  return tables_[order].get();
}

bool PolySystem::HasTable(int order) const {
  return order >= 0 && order <= kMaxOrder && tables_[order] != nullptr;
}

long PolySystem::Walks(int order) const {
  return order >= 0 && order <= kMaxOrder ? walks_[order] : 0;
}

// The same variables to the last bit (a NaN is the same NaN).
static bool SameVariables(const std::vector<double> &vars, const double *x, size_t n,
                          const double *p, size_t npar) {
  return std::memcmp(vars.data(), x, n * sizeof(double)) == 0 &&
         (npar == 0 || std::memcmp(vars.data() + n, p, npar * sizeof(double)) == 0);
}

void PolySystem::Evaluate(int order, const double *x, const double *p, double *out) const {
  const size_t size = rhs_.size() * Stride(order);
  const size_t n = states_.size(), npar = params_.size();
  LastOutput &last = last_[order];
  if (last.valid && SameVariables(last.vars, x, n, p, npar)) {
    std::copy(last.values.begin(), last.values.end(), out);
    return;
  }
  Walk(order, x, p, out);
  ++walks_[order];
  last.valid = size <= kRememberedValues;
  if (!last.valid) return;
  last.vars.assign(x, x + n);
  if (npar > 0) last.vars.insert(last.vars.end(), p, p + npar);
  last.values.assign(out, out + size);
}

// A table's terms multiplied out from the operands converted once: the
// products and sums of TermValue's, without a test per multiplier or a
// conversion per operand.
void PolySystem::WalkTable(const DerivativeTable &d, const double *x, const double *p,
                           double *out) const {
  const size_t n = states_.size(), npar = params_.size();
  operands_.resize(n + npar + d.wholeNumbers.size());
  long double *operand = operands_.data();
  for (size_t k = 0; k < n; ++k) operand[k] = x[k];
  for (size_t k = 0; k < npar; ++k) operand[n + k] = p[k];
  for (size_t j = 0; j < d.wholeNumbers.size(); ++j) operand[n + npar + j] = d.wholeNumbers[j];
  const uint32_t *operands = d.operands.data();
  for (size_t e = 0; e < d.target.size(); ++e) {
    long double sum = 0;
    for (size_t t = d.firstTerm[e]; t < d.firstTerm[e + 1]; ++t) {
      const uint32_t *first = operands + d.firstOperand[t], *end = operands + d.firstOperand[t + 1];
      long double term = d.coef[t];
      for (const uint32_t *m = first; m != end; ++m) term *= operand[*m];
      // As TermValue: a product that is not a number is multiplied again,
      // stopping at a zero.
      if (std::isnan(term)) {
        term = d.coef[t];
        for (const uint32_t *m = first; m != end && term != 0; ++m) term *= operand[*m];
      }
      sum += term;
    }
    out[d.target[e]] = static_cast<double>(sum);
  }
}

void PolySystem::Walk(int order, const double *x, const double *p, double *out) const {
  const size_t stride = Stride(order), size = rhs_.size() * stride;
  std::fill(out, out + size, 0.0);
  if (const DerivativeTable *table = Table(order)) {
    WalkTable(*table, x, p, out);
    return;
  }
  // Too large to keep: the same walk, summed in place.
  const double *vars = Vars(x, p);
  std::vector<long double> sums(size, 0.0L);
  Differentiations ways(order);
  for (size_t i = 0; i < rhs_.size(); ++i) {
    const Polynomial::Flat &terms = rhs_[i].Terms();
    for (size_t t = 0; t < terms.coef.size(); ++t) {
      size_t first = terms.first[t], count = terms.first[t + 1] - first;
      ways.ForEach(terms.var.data() + first, terms.power.data() + first, count,
                   [&](const int32_t *m, size_t n, const int32_t *tuple) {
                     sums[TargetOf(order, stride, i, tuple)] +=
                         TermValue(terms.coef[t], m, n, vars);
                   });
    }
  }
  for (size_t e = 0; e < size; ++e) out[e] = static_cast<double>(sums[e]);
}

void PolySystem::Rhs(const double *x, const double *p, double *out) const {
  Evaluate(0, x, p, out);
}

void PolySystem::Jacobian(const double *x, const double *p, double *out) const {
  Evaluate(1, x, p, out);
}

void PolySystem::Packed(int order, const double *x, const double *p, double *out) const {
  if (order < 2 || order > kMaxOrder) return;
  Evaluate(order, x, p, out);
}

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

void PolySystem::Uninstall() { gCurrent = nullptr; }

long PolySystem::RhsEvaluations() { return gRhsCount; }

}  // namespace host
