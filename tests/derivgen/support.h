// Test support for derivgen: a settings fake for the host stand-in, the
// host's records of a user's system, the compile steps of the compile script,
// and nested dual numbers for reference derivatives.
#ifndef TESTS_DERIVGEN_SUPPORT_H
#define TESTS_DERIVGEN_SUPPORT_H

#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "autodifrec.h"
#include "derivarrays.h"
#include "services/modules.h"

namespace dgtest {

// Settings served through the host's settings slots; the keys are
// "Section.KEY".  A missing key reads as null, as the real settings do.
void SetSettings(const std::map<std::string, std::string> &values);

// The derivgen module, loaded and given the host's core table.
AutodifProc LoadAutodif();

// One function of a user's system as the host describes it.
struct Function {
  std::string name, indep, grad, body;
  std::array<std::array<std::string, 4>, 5> texts;  // T1..T4 of orders 1..5
};

struct System {
  std::string derivFile = "tmp_drv.c";
  std::string source = "tmp_der.cc";
  std::string locals;
  std::vector<Function> functions;
};

// The records handed to autodif, with texts the module may edit in place.
class Records {
 public:
  explicit Records(const System &system);
  AutodifRecord *Data() { return elements_.data(); }
  const char *Body(size_t k) const { return elements_[k].body; }
  const char *Locals() const { return elements_[0].localFuncs; }

 private:
  char *Keep(const std::string &text);
  std::vector<std::unique_ptr<std::vector<char>>> texts_;
  std::vector<std::array<char *, 8>> higher_;
  std::vector<AutodifRecord> elements_;
};

// Runs autodif on the system in the current directory.
int Generate(const System &system, const std::array<unsigned char, 5> &orders);

// A fresh working directory for one test, removed afterwards; the current
// directory while it lives.
class WorkDir {
 public:
  WorkDir();
  ~WorkDir();
  const std::filesystem::path &Path() const { return path_; }

 private:
  std::filesystem::path path_, old_;
};

std::string ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::string &text);

// Runs a shell command in the current directory; the exit status and the
// combined output.
int Shell(const std::string &command, std::string *output = nullptr);

// The compile script's steps: build the generator program against the
// runtime object, run it, run the external differentiator's batch file.
// Returns "" or the failing step with its messages.
std::string BuildAndRunGenerator();
// Compiles a system source that includes the header for compiled systems
// and the derivative file into a shared object; "" or the messages.
std::string CompileSystem(const std::string &derivFile, const std::string &object);

// A loaded shared object of a compiled system.
class SharedObject {
 public:
  explicit SharedObject(const std::string &path);
  ~SharedObject();
  void *Find(const char *name) const;
  bool Loaded() const { return handle_ != nullptr; }

 private:
  void *handle_;
};

// The texts of a derivative function of order h in the form the tests use:
// void <name>_d<h>(const double *x, const double *p, double *dout<h>__).
std::array<std::array<std::string, 4>, 5> PointerTexts(const std::string &name,
                                                      const std::string &params);

// ---------------------------------------------------------------------------
// Nested dual numbers: a Dual<T> is v + d eps with eps^2 = 0.

template <typename T> struct Dual {
  T v, d;
  Dual() : v(0.0), d(0.0) {}
  Dual(double c) : v(c), d(0.0) {}
  Dual(const T &value, const T &der) : v(value), d(der) {}
};

inline double Value(double x) { return x; }
template <typename T> double Value(const Dual<T> &x) { return Value(x.v); }

template <typename T> Dual<T> operator+(const Dual<T> &a, const Dual<T> &b) { return {a.v + b.v, a.d + b.d}; }
template <typename T> Dual<T> operator-(const Dual<T> &a, const Dual<T> &b) { return {a.v - b.v, a.d - b.d}; }
template <typename T> Dual<T> operator*(const Dual<T> &a, const Dual<T> &b) {
  return {a.v * b.v, a.v * b.d + a.d * b.v};
}
template <typename T> Dual<T> operator/(const Dual<T> &a, const Dual<T> &b) {
  T q = a.v / b.v;
  return {q, (a.d - q * b.d) / b.v};
}
template <typename T> Dual<T> operator-(const Dual<T> &a) { return {-a.v, -a.d}; }
#define DG_MIXED(op)                                                                           \
  template <typename T> Dual<T> operator op(const Dual<T> &a, double b) { return a op Dual<T>(b); } \
  template <typename T> Dual<T> operator op(double a, const Dual<T> &b) { return Dual<T>(a) op b; }
DG_MIXED(+)
DG_MIXED(-)
DG_MIXED(*)
DG_MIXED(/)
#undef DG_MIXED

using std::acos;
using std::asin;
using std::atan;
using std::cos;
using std::cosh;
using std::exp;
using std::fabs;
using std::log;
using std::pow;
using std::sin;
using std::sinh;
using std::sqrt;
using std::tan;
using std::tanh;

template <typename T> Dual<T> sin(const Dual<T> &a) { return {sin(a.v), cos(a.v) * a.d}; }
template <typename T> Dual<T> cos(const Dual<T> &a) { return {cos(a.v), -(sin(a.v) * a.d)}; }
template <typename T> Dual<T> tan(const Dual<T> &a) {
  T t = tan(a.v);
  return {t, (1.0 + t * t) * a.d};
}
template <typename T> Dual<T> exp(const Dual<T> &a) {
  T e = exp(a.v);
  return {e, e * a.d};
}
template <typename T> Dual<T> log(const Dual<T> &a) { return {log(a.v), a.d / a.v}; }
template <typename T> Dual<T> sqrt(const Dual<T> &a) {
  T s = sqrt(a.v);
  return {s, a.d / (2.0 * s)};
}
template <typename T> Dual<T> atan(const Dual<T> &a) { return {atan(a.v), a.d / (1.0 + a.v * a.v)}; }
template <typename T> Dual<T> asin(const Dual<T> &a) { return {asin(a.v), a.d / sqrt(1.0 - a.v * a.v)}; }
template <typename T> Dual<T> acos(const Dual<T> &a) { return {acos(a.v), -(a.d / sqrt(1.0 - a.v * a.v))}; }
template <typename T> Dual<T> sinh(const Dual<T> &a) { return {sinh(a.v), cosh(a.v) * a.d}; }
template <typename T> Dual<T> cosh(const Dual<T> &a) { return {cosh(a.v), sinh(a.v) * a.d}; }
template <typename T> Dual<T> tanh(const Dual<T> &a) {
  T t = tanh(a.v);
  return {t, (1.0 - t * t) * a.d};
}
template <typename T> Dual<T> fabs(const Dual<T> &a) { return Value(a) >= 0 ? a : -a; }
template <typename T> Dual<T> pow(const Dual<T> &a, double e) {
  return {pow(a.v, e), e * pow(a.v, e - 1) * a.d};
}
template <typename T> Dual<T> pow(const Dual<T> &a, const Dual<T> &b) { return exp(b * log(a)); }
template <typename T> Dual<T> pow(double c, const Dual<T> &b) { return exp(b * std::log(c)); }

template <int K> struct Nest { using type = Dual<typename Nest<K - 1>::type>; };
template <> struct Nest<0> { using type = double; };

// The value v plus eps_r for every level r (1..K) whose bit is set in mask.
template <int K> typename Nest<K>::type Seed(double v, unsigned mask) {
  if constexpr (K == 0) {
    return v;
  } else {
    using Lower = typename Nest<K - 1>::type;
    return typename Nest<K>::type(Seed<K - 1>(v, mask), Lower((mask >> (K - 1)) & 1u ? 1.0 : 0.0));
  }
}

// The coefficient of eps_1 ... eps_K.
template <int K> double Top(const typename Nest<K>::type &x) {
  if constexpr (K == 0)
    return x;
  else
    return Top<K - 1>(x.d);
}

// A system evaluated on nested duals of every depth used: vars in, out out.
struct Reference {
  std::function<void(const Nest<1>::type *, Nest<1>::type *)> f1;
  std::function<void(const Nest<2>::type *, Nest<2>::type *)> f2;
  std::function<void(const Nest<3>::type *, Nest<3>::type *)> f3;
  std::function<void(const Nest<4>::type *, Nest<4>::type *)> f4;
  std::function<void(const Nest<5>::type *, Nest<5>::type *)> f5;
};

#define DG_REFERENCE(fn)                                                                \
  ::dgtest::Reference {                                                                 \
    [](const ::dgtest::Nest<1>::type *v, ::dgtest::Nest<1>::type *o) { fn(v, o); },     \
        [](const ::dgtest::Nest<2>::type *v, ::dgtest::Nest<2>::type *o) { fn(v, o); }, \
        [](const ::dgtest::Nest<3>::type *v, ::dgtest::Nest<3>::type *o) { fn(v, o); }, \
        [](const ::dgtest::Nest<4>::type *v, ::dgtest::Nest<4>::type *o) { fn(v, o); }, \
        [](const ::dgtest::Nest<5>::type *v, ::dgtest::Nest<5>::type *o) { fn(v, o); }  \
  }

// The packed derivatives of order k of every component (component-major, the
// layout of derivarrays.h) at the point.
std::vector<double> ReferenceDerivatives(const Reference &ref, int order, const std::vector<double> &point,
                                         int components);

// Calls a compiled derivative function and checks every packed entry against
// the reference: within tol * max(|ref|, 1), and where the reference is 0
// exactly 0 or never assigned.  Returns the failures as text; counts the
// entries never assigned in *untouched.
using DerivativeFn = void (*)(const double *x, const double *p, double *out);
std::string CompareDerivatives(DerivativeFn fn, const std::vector<double> &x, const std::vector<double> &p,
                               const std::vector<double> &expected, double tol,
                               std::vector<bool> *untouched);

}  // namespace dgtest

#endif
