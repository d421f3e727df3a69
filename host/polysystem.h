// Polynomial example systems: right-hand sides that are polynomials in the
// state variables and parameters, with the exact Jacobian and exact packed
// derivatives of orders 2 to 4, so a run can use no derivatives, the Hessian
// only, or all of them.
#ifndef HOST_POLYSYSTEM_H
#define HOST_POLYSYSTEM_H

#include <cstddef>
#include <cstdint>
#include <map>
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
  Polynomial operator*(const Polynomial &other) const;
  Polynomial Power(int exponent) const;
  Polynomial Scaled(double c) const;

  double Eval(const double *vars) const;
  // The mixed derivative by the variables listed (any order, repeats allowed).
  double Derivative(const double *vars, const int32_t *indices, int order) const;
  size_t VarCount() const { return nvars_; }
  size_t TermCount() const { return terms_.size(); }
  // The largest total degree of a term (0 for a constant or zero).
  int Degree() const;

 private:
  // A term's exponents: (variable, power > 0) by increasing variable, so a
  // term costs what it holds, not the number of variables.
  using Exponents = std::vector<std::pair<int32_t, int32_t>>;
  size_t nvars_;
  std::map<Exponents, double> terms_;
};

// Parses a polynomial in the named variables: numbers, names, + - * ^ with a
// non-negative integer exponent, and parentheses.  Returns false with *error
// set when the text is not such a polynomial, is nested deeper than
// kMaxPolynomialDepth or multiplies out beyond kMaxPolynomialTerms terms or
// kMaxPolynomialDegree.
inline constexpr int kMaxPolynomialDepth = 200;
inline constexpr size_t kMaxPolynomialTerms = 2000;
inline constexpr int kMaxPolynomialDegree = 100;
bool ParsePolynomial(const std::string &text, const std::vector<std::string> &names,
                     Polynomial *out, std::string *error);
// The same with the names already indexed (name -> variable), so that many
// polynomials in many variables are read in time linear in their text.
bool ParsePolynomial(const std::string &text, const std::unordered_map<std::string, int32_t> &index,
                     size_t nvars, Polynomial *out, std::string *error);

// Which analytic derivatives a run is given.
enum class Derivatives { None, Jacobian, Hessian, All };

// A system x' = f(x, p) with polynomial right-hand sides; variables are the
// nphase state variables followed by the npar parameters.
class PolySystem {
 public:
  PolySystem(std::vector<std::string> states, std::vector<std::string> params,
             std::vector<Polynomial> rhs);

  int nphase() const { return static_cast<int>(states_.size()); }
  int npar() const { return static_cast<int>(params_.size()); }
  const std::vector<std::string> &StateNames() const { return states_; }
  const std::vector<std::string> &ParamNames() const { return params_; }

  void Rhs(const double *x, const double *p, double *out) const;
  // n rows of n + npar entries, row-major.
  void Jacobian(const double *x, const double *p, double *out) const;
  // n blocks of the packed derivatives of the given order (2 to 4).
  void Packed(int order, const double *x, const double *p, double *out) const;

  // Makes this the system that the record's procedures evaluate and fills
  // rhsProc, jacProc, hessProc, d3Proc and d4Proc as `which` asks.  One
  // system is current at a time; the record must not outlive it.
  void Install(StagenData *record, Derivatives which) const;
  static void Uninstall();

  // Evaluations of the right-hand side through the record since Install.
  static long RhsEvaluations();

 private:
  std::vector<double> Vars(const double *x, const double *p) const;

  std::vector<std::string> states_, params_;
  std::vector<Polynomial> rhs_;
};

}  // namespace host

#endif
