/* The differentiation runtime: what the generator programs written by
 * derivgen are built against.
 *
 * A generator program evaluates a user's formulas with the Gradient type.
 * Every Gradient carries an expression and its derivatives of orders 1 to
 * _Hod_ with respect to the _Niv_ independent variables of the function being
 * generated.  Expressions form one graph of shared nodes (equal
 * subexpressions are one node, constants are folded, structural zeros are
 * never built); the runtime writes C code for the nodes an output needs, each
 * once per C function, in the order they are needed.
 *
 * Assigning a gradient variable (declared with GradVar) writes the assignments
 * of its derivatives of order _Hod_ to the array of derivarrays.h.  Between
 * rtExtDiff_(input, 1) and rtExtDiff_(output, 0) that code goes to the input
 * file of the external differentiator, which the derivative file includes as
 * the output file; a guard after the include stops the compile when the output
 * file is missing or incomplete.
 *
 * Local functions: between rtFuncEntry_() and rtFuncExit_() everything written
 * to MStream_ goes to a C function of its own, which is appended to the
 * "tmp_fun.c" stream when it is complete; the text API below (GetExpr_,
 * GetDer1T_, Add__, Mult__ ...) serves the chain rule that derivgen writes for
 * their calls.
 *
 * Errors in a generator program (an index out of range, a file that cannot be
 * written) end it with status 1 after writing an "#error" line into the
 * derivative file, so that the system's compile stops with the reason. */
#ifndef AUTODIF_H
#define AUTODIF_H

#include <stdio.h>

#include "derivarrays.h"

/* The maths of plain doubles.  In C++ <math.h> brings most of the C++
 * library's templates along, whose parsing costs several times what a
 * generator program's own text does: the functions are declared here as
 * the C library has them (a program that includes <math.h> itself gets the
 * same declarations again). */
extern "C" {
double sin(double) noexcept;
double cos(double) noexcept;
double tan(double) noexcept;
double asin(double) noexcept;
double acos(double) noexcept;
double atan(double) noexcept;
double atan2(double, double) noexcept;
double sinh(double) noexcept;
double cosh(double) noexcept;
double tanh(double) noexcept;
double exp(double) noexcept;
double log(double) noexcept;
double log10(double) noexcept;
double sqrt(double) noexcept;
double pow(double, double) noexcept;
double fabs(double) noexcept;
double floor(double) noexcept;
double ceil(double) noexcept;
double fmod(double, double) noexcept;
}
#ifndef HUGE_VAL
#define HUGE_VAL (__builtin_huge_val ())
#endif
#ifndef NAN
#define NAN (__builtin_nanf (""))
#endif
#ifndef M_PI
#define M_PI 3.14159265358979323846
#endif

/* Streams of the generator program: the derivative file and "tmp_fun.c". */
extern FILE *MStream_;
extern FILE *FStream_;

/* Independent variables of the function being generated, and the order. */
extern int _Niv_;
extern int _Hod_;

enum GradientCategory { INDEP = 1, GRAD = 2 };

/* Tag of the temporaries that TempVar declares. */
enum GradientTemp { TEMP_ = 3 };

class GradientCondition;

/* Nothing of the runtime throws (a failure ends the program with its
 * reason), and the declarations say so: the compiler then writes no
 * clean-up code around each of the many temporaries of a generated
 * program. */
class Gradient {
 public:
  Gradient() noexcept;                  // the constant 0
  Gradient(double value) noexcept;      // a constant
  Gradient(int value) noexcept;         // a constant
  // count variables named src[0] .. src[count-1] (src alone when count is 1),
  // the first with index `index` (counted from 1) among the function's
  // independent or gradient variables.
  Gradient(const char *src, int index, int count, int category) noexcept;
  // count temporaries, all 0.
  Gradient(GradientTemp, int count) noexcept;
  Gradient(const Gradient &other) noexcept;
  ~Gradient() noexcept;

  Gradient &operator=(const Gradient &other) noexcept;
  Gradient &operator=(double value) noexcept;
  Gradient &operator=(int value) noexcept;
  Gradient &operator+=(const Gradient &other) noexcept;
  Gradient &operator-=(const Gradient &other) noexcept;
  Gradient &operator*=(const Gradient &other) noexcept;
  Gradient &operator/=(const Gradient &other) noexcept;

  // Element k of a Gradient declared with a count above 1; element 0 of a
  // single one is the Gradient itself.
  Gradient &operator[](int k) noexcept;
  const Gradient &operator[](int k) const noexcept;

  // The value becomes the C expression text, with all derivatives zero until
  // SetDer1..SetDer3 give them (a null text is a zero derivative).
  void SetExpr(const char *text) noexcept;
  void SetDer1(int i, const char *text) noexcept;
  void SetDer2(int i, int j, const char *text) noexcept;
  void SetDer3(int i, int j, int k, const char *text) noexcept;

  struct Data;
  Data *data_;          // shared, reference counted; null only for arrays
  Gradient *elements_;  // the elements of an array
  int count_;           // number of elements (1 for a single value)
  int output_;          // component + 1 of a gradient variable, else 0

 private:
  void Assign(Data *data) noexcept;
};

// The result of comparing Gradients: only iff (and && || !) accept it.
class GradientCondition {
 public:
  explicit GradientCondition(unsigned node) : node_(node) {}
  unsigned node_;
};

Gradient operator+(const Gradient &a) noexcept;
Gradient operator-(const Gradient &a) noexcept;
Gradient operator+(const Gradient &a, const Gradient &b) noexcept;
Gradient operator-(const Gradient &a, const Gradient &b) noexcept;
Gradient operator*(const Gradient &a, const Gradient &b) noexcept;
Gradient operator/(const Gradient &a, const Gradient &b) noexcept;
Gradient operator+(const Gradient &a, double b) noexcept;
Gradient operator-(const Gradient &a, double b) noexcept;
Gradient operator*(const Gradient &a, double b) noexcept;
Gradient operator/(const Gradient &a, double b) noexcept;
Gradient operator+(double a, const Gradient &b) noexcept;
Gradient operator-(double a, const Gradient &b) noexcept;
Gradient operator*(double a, const Gradient &b) noexcept;
Gradient operator/(double a, const Gradient &b) noexcept;

GradientCondition operator<(const Gradient &a, const Gradient &b) noexcept;
GradientCondition operator<=(const Gradient &a, const Gradient &b) noexcept;
GradientCondition operator>(const Gradient &a, const Gradient &b) noexcept;
GradientCondition operator>=(const Gradient &a, const Gradient &b) noexcept;
GradientCondition operator==(const Gradient &a, const Gradient &b) noexcept;
GradientCondition operator!=(const Gradient &a, const Gradient &b) noexcept;
GradientCondition operator<(const Gradient &a, double b) noexcept;
GradientCondition operator<=(const Gradient &a, double b) noexcept;
GradientCondition operator>(const Gradient &a, double b) noexcept;
GradientCondition operator>=(const Gradient &a, double b) noexcept;
GradientCondition operator==(const Gradient &a, double b) noexcept;
GradientCondition operator!=(const Gradient &a, double b) noexcept;
GradientCondition operator<(double a, const Gradient &b) noexcept;
GradientCondition operator<=(double a, const Gradient &b) noexcept;
GradientCondition operator>(double a, const Gradient &b) noexcept;
GradientCondition operator>=(double a, const Gradient &b) noexcept;
GradientCondition operator==(double a, const Gradient &b) noexcept;
GradientCondition operator!=(double a, const Gradient &b) noexcept;
GradientCondition operator&&(const GradientCondition &a, const GradientCondition &b) noexcept;
GradientCondition operator||(const GradientCondition &a, const GradientCondition &b) noexcept;
GradientCondition operator!(const GradientCondition &a) noexcept;

Gradient sin(const Gradient &a) noexcept;
Gradient cos(const Gradient &a) noexcept;
Gradient tan(const Gradient &a) noexcept;
Gradient exp(const Gradient &a) noexcept;
Gradient log(const Gradient &a) noexcept;
Gradient sqrt(const Gradient &a) noexcept;
Gradient atan(const Gradient &a) noexcept;
Gradient asin(const Gradient &a) noexcept;
Gradient acos(const Gradient &a) noexcept;
Gradient sinh(const Gradient &a) noexcept;
Gradient cosh(const Gradient &a) noexcept;
Gradient tanh(const Gradient &a) noexcept;
Gradient fabs(const Gradient &a) noexcept;
Gradient sqr(const Gradient &a) noexcept;
Gradient cube(const Gradient &a) noexcept;
Gradient pow(const Gradient &a, const Gradient &b) noexcept;
Gradient pow(const Gradient &a, double b) noexcept;
Gradient pow(const Gradient &a, int b) noexcept;
Gradient pow(double a, const Gradient &b) noexcept;
Gradient iff(const GradientCondition &c, const Gradient &a, const Gradient &b) noexcept;
Gradient iff(bool c, const Gradient &a, const Gradient &b) noexcept;

inline double sqr(double a) { return a * a; }
inline double cube(double a) { return a * a * a; }
inline double iff(bool c, double a, double b) { return c ? a : b; }

#define IndepVar(name, first, count) Gradient name(#name, first, count, INDEP)
#define GradVar(name, first, count) Gradient name(#name, first, count, GRAD)
#define TempVar(name, size) Gradient name(TEMP_, size)

/* One order of the generated code: the derivative file and "tmp_fun.c". */
void rtInit_(FILE *derivStream, FILE *funStream) noexcept;
void rtTerm_(void) noexcept;
/* begin 1: the code of the function's body goes to the file `name`, the
 * external differentiator's input; begin 0: `name` is its output, which the
 * derivative file includes. */
void rtExtDiff_(const char *name, int begin) noexcept;
/* The one-time derivation of a local function. */
void rtFuncEntry_(void) noexcept;
void rtFuncExit_(void) noexcept;
/* The row of v__, d1__, d2__, d3__ for the next local-function value. */
int rtGetIndex_(void) noexcept;
int rtGetMaxuf_(void) noexcept;  // rows used, INDEX_
int rtGetMaxsf_(void) noexcept;  // SFINDEX_
int ind2_(int i, int j) noexcept;
int ind3_(int i, int j, int k) noexcept;

/* Texts of a value and its derivatives (valid until a few more calls). */
const char *GetExpr_(const Gradient &g) noexcept;
const char *GetDer1_(const Gradient &g, int i) noexcept;
const char *GetDer2_(const Gradient &g, int i, int j) noexcept;
const char *GetDer3_(const Gradient &g, int i, int j, int k) noexcept;
/* The same as terms: null for a zero derivative. */
const char *GetDer1T_(const Gradient &g, int i) noexcept;
const char *GetDer2T_(const Gradient &g, int i, int j) noexcept;
const char *GetDer3T_(const Gradient &g, int i, int j, int k) noexcept;
/* Sum and product texts in new storage, a null text standing for zero.
 * free: 0 keeps both operands, 'l' releases a, 'r' releases b, 'b' both. */
char *Add__(const char *a, const char *b, int free) noexcept;
char *Mult__(const char *a, const char *b, int free) noexcept;
void MemFree__(char *text) noexcept;

/* A generator program runs once, for milliseconds: what follows this header
 * (the program's own text) is compiled without optimisation, in a fraction
 * of the time.  The runtime's source defines AUTODIF_OPTIMIZED. */
#if defined(__GNUC__) && !defined(__clang__) && !defined(AUTODIF_OPTIMIZED)
#pragma GCC optimize("O0")
#endif

#endif
