// Polynomial example systems with exact derivatives.
#include "polysystem.h"

#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace host {

// --- polynomials ----------------------------------------------------------

Polynomial Polynomial::Constant(size_t nvars, double c) {
  Polynomial p(nvars);
  if (c != 0) p.terms_[std::vector<int>(nvars, 0)] = c;
  return p;
}

Polynomial Polynomial::Variable(size_t nvars, size_t index) {
  Polynomial p(nvars);
  std::vector<int> e(nvars, 0);
  e[index] = 1;
  p.terms_[e] = 1.0;
  return p;
}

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

Polynomial Polynomial::Scaled(double c) const {
  Polynomial out(nvars_);
  if (c == 0) return out;
  for (const auto &[e, v] : terms_) out.terms_[e] = v * c;
  return out;
}

Polynomial Polynomial::operator*(const Polynomial &other) const {
  Polynomial out(nvars_);
  for (const auto &[ea, ca] : terms_) {
    for (const auto &[eb, cb] : other.terms_) {
      std::vector<int> e(nvars_);
      for (size_t k = 0; k < nvars_; ++k) e[k] = ea[k] + eb[k];
      double value = (out.terms_[e] += ca * cb);
      if (value == 0) out.terms_.erase(e);
    }
  }
  return out;
}

Polynomial Polynomial::Power(int exponent) const {
  Polynomial out = Constant(nvars_, 1.0);
  for (int k = 0; k < exponent; ++k) out = out * *this;
  return out;
}

double Polynomial::Eval(const double *vars) const {
  return Derivative(vars, nullptr, 0);
}

double Polynomial::Derivative(const double *vars, const int32_t *indices, int order) const {
  std::vector<int> times(nvars_, 0);
  for (int k = 0; k < order; ++k) ++times[indices[k]];
  long double sum = 0;
  for (const auto &[e, c] : terms_) {
    long double term = c;
    for (size_t v = 0; v < nvars_ && term != 0; ++v) {
      if (e[v] < times[v]) {
        term = 0;
        break;
      }
      for (int m = 0; m < times[v]; ++m) term *= e[v] - m;
      for (int m = times[v]; m < e[v]; ++m) term *= vars[v];
    }
    sum += term;
  }
  return static_cast<double>(sum);
}

// --- parsing ------------------------------------------------------------------

namespace {

class Parser {
 public:
  Parser(const std::string &text, const std::vector<std::string> &names)
      : text_(text), names_(names) {}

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
    Polynomial sum(names_.size());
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

  // A product is multiplied out only when its work and size stay bounded.
  bool ProductFits(const Polynomial &a, const Polynomial &b) {
    if (a.TermCount() * b.TermCount() <= kMaxProductWork && a.TermCount() <= kMaxTerms)
      return true;
    Fail("the polynomial has too many terms");
    return false;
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
      if (start == pos_ || pos_ - start > 3) {
        Fail("an exponent must be a whole number from 0 to 999");
        return base;
      }
      // Multiplied out one factor at a time, so that a power of a sum that
      // would have too many terms is refused before it fills the memory.
      int exponent = std::atoi(text_.substr(start, pos_ - start).c_str());
      Polynomial power = Polynomial::Constant(names_.size(), 1.0);
      for (int k = 0; k < exponent && error_.empty(); ++k) {
        if (!ProductFits(power, base)) break;
        power = power * base;
      }
      base = power;
    }
    return base;
  }

  Polynomial Primary() {
    size_t nvars = names_.size();
    SkipSpace();
    if (pos_ >= text_.size()) {
      Fail("expression ends too early");
      return Polynomial(nvars);
    }
    char c = text_[pos_];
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
      static locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
      locale_t old = uselocale(cLocale);
      const char *begin = text_.c_str() + pos_;
      char *end = nullptr;
      double value = std::strtod(begin, &end);
      uselocale(old);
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
      for (size_t k = 0; k < nvars; ++k)
        if (names_[k] == name) return Polynomial::Variable(nvars, k);
      Fail("unknown name '" + name + "'");
      return Polynomial(nvars);
    }
    Fail(std::string("unexpected '") + c + "'");
    return Polynomial(nvars);
  }

  static constexpr int kMaxDepth = 200;
  static constexpr size_t kMaxProductWork = 100000;
  static constexpr size_t kMaxTerms = 2000;

  const std::string &text_;
  const std::vector<std::string> &names_;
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

bool ParsePolynomial(const std::string &text, const std::vector<std::string> &names,
                     Polynomial *out, std::string *error) {
  return Parser(text, names).Parse(out, error);
}

// --- systems --------------------------------------------------------------------

PolySystem::PolySystem(std::vector<std::string> states, std::vector<std::string> params,
                       std::vector<Polynomial> rhs)
    : states_(std::move(states)), params_(std::move(params)), rhs_(std::move(rhs)) {}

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
    ForEachSortedTuple(order, N, tuple, 0, 0, [&](const std::vector<int32_t> &t) {
      out[i * block + MorvDerPackedIndex(order, t.data())] =
          rhs_[i].Derivative(v.data(), t.data(), order);
    });
  }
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
