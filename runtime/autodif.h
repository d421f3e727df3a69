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

#include <math.h>
#include <stdio.h>

#include "derivarrays.h"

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

class Gradient {
 public:
  Gradient();                  // the constant 0
  Gradient(double value);      // a constant
  Gradient(int value);         // a constant
  // count variables named src[0] .. src[count-1] (src alone when count is 1),
  // the first with index `index` (counted from 1) among the function's
  // independent or gradient variables.
  Gradient(const char *src, int index, int count, int category);
  // count temporaries, all 0.
  Gradient(GradientTemp, int count);
  Gradient(const Gradient &other);
  ~Gradient();

  Gradient &operator=(const Gradient &other);
  Gradient &operator=(double value);
  Gradient &operator=(int value);
  Gradient &operator+=(const Gradient &other);
  Gradient &operator-=(const Gradient &other);
  Gradient &operator*=(const Gradient &other);
  Gradient &operator/=(const Gradient &other);

  // Element k of a Gradient declared with a count above 1; element 0 of a
  // single one is the Gradient itself.
  Gradient &operator[](int k);
  const Gradient &operator[](int k) const;

  // The value becomes the C expression text, with all derivatives zero until
  // SetDer1..SetDer3 give them (a null text is a zero derivative).
  void SetExpr(const char *text);
  void SetDer1(int i, const char *text);
  void SetDer2(int i, int j, const char *text);
  void SetDer3(int i, int j, int k, const char *text);

  struct Data;
  Data *data_;          // shared, reference counted; null only for arrays
  Gradient *elements_;  // the elements of an array
  int count_;           // number of elements (1 for a single value)
  int output_;          // component + 1 of a gradient variable, else 0

 private:
  void Assign(Data *data);
};

// The result of comparing Gradients: only iff (and && || !) accept it.
class GradientCondition {
 public:
  explicit GradientCondition(unsigned node) : node_(node) {}
  unsigned node_;
};

Gradient operator+(const Gradient &a);
Gradient operator-(const Gradient &a);
Gradient operator+(const Gradient &a, const Gradient &b);
Gradient operator-(const Gradient &a, const Gradient &b);
Gradient operator*(const Gradient &a, const Gradient &b);
Gradient operator/(const Gradient &a, const Gradient &b);
Gradient operator+(const Gradient &a, double b);
Gradient operator-(const Gradient &a, double b);
Gradient operator*(const Gradient &a, double b);
Gradient operator/(const Gradient &a, double b);
Gradient operator+(double a, const Gradient &b);
Gradient operator-(double a, const Gradient &b);
Gradient operator*(double a, const Gradient &b);
Gradient operator/(double a, const Gradient &b);

GradientCondition operator<(const Gradient &a, const Gradient &b);
GradientCondition operator<=(const Gradient &a, const Gradient &b);
GradientCondition operator>(const Gradient &a, const Gradient &b);
GradientCondition operator>=(const Gradient &a, const Gradient &b);
GradientCondition operator==(const Gradient &a, const Gradient &b);
GradientCondition operator!=(const Gradient &a, const Gradient &b);
GradientCondition operator<(const Gradient &a, double b);
GradientCondition operator<=(const Gradient &a, double b);
GradientCondition operator>(const Gradient &a, double b);
GradientCondition operator>=(const Gradient &a, double b);
GradientCondition operator==(const Gradient &a, double b);
GradientCondition operator!=(const Gradient &a, double b);
GradientCondition operator<(double a, const Gradient &b);
GradientCondition operator<=(double a, const Gradient &b);
GradientCondition operator>(double a, const Gradient &b);
GradientCondition operator>=(double a, const Gradient &b);
GradientCondition operator==(double a, const Gradient &b);
GradientCondition operator!=(double a, const Gradient &b);
GradientCondition operator&&(const GradientCondition &a, const GradientCondition &b);
GradientCondition operator||(const GradientCondition &a, const GradientCondition &b);
GradientCondition operator!(const GradientCondition &a);

Gradient sin(const Gradient &a);
Gradient cos(const Gradient &a);
Gradient tan(const Gradient &a);
Gradient exp(const Gradient &a);
Gradient log(const Gradient &a);
Gradient sqrt(const Gradient &a);
Gradient atan(const Gradient &a);
Gradient asin(const Gradient &a);
Gradient acos(const Gradient &a);
Gradient sinh(const Gradient &a);
Gradient cosh(const Gradient &a);
Gradient tanh(const Gradient &a);
Gradient fabs(const Gradient &a);
Gradient sqr(const Gradient &a);
Gradient cube(const Gradient &a);
Gradient pow(const Gradient &a, const Gradient &b);
Gradient pow(const Gradient &a, double b);
Gradient pow(const Gradient &a, int b);
Gradient pow(double a, const Gradient &b);
Gradient iff(const GradientCondition &c, const Gradient &a, const Gradient &b);
Gradient iff(bool c, const Gradient &a, const Gradient &b);

inline double sqr(double a) { return a * a; }
inline double cube(double a) { return a * a * a; }
inline double iff(bool c, double a, double b) { return c ? a : b; }

#define IndepVar(name, first, count) Gradient name(#name, first, count, INDEP)
#define GradVar(name, first, count) Gradient name(#name, first, count, GRAD)
#define TempVar(name, size) Gradient name(TEMP_, size)

/* One order of the generated code: the derivative file and "tmp_fun.c". */
void rtInit_(FILE *derivStream, FILE *funStream);
void rtTerm_(void);
/* begin 1: the code of the function's body goes to the file `name`, the
 * external differentiator's input; begin 0: `name` is its output, which the
 * derivative file includes. */
void rtExtDiff_(const char *name, int begin);
/* The one-time derivation of a local function. */
void rtFuncEntry_(void);
void rtFuncExit_(void);
/* The row of v__, d1__, d2__, d3__ for the next local-function value. */
int rtGetIndex_(void);
int rtGetMaxuf_(void);  // rows used, INDEX_
int rtGetMaxsf_(void);  // SFINDEX_
int ind2_(int i, int j);
int ind3_(int i, int j, int k);

/* Texts of a value and its derivatives (valid until a few more calls). */
const char *GetExpr_(const Gradient &g);
const char *GetDer1_(const Gradient &g, int i);
const char *GetDer2_(const Gradient &g, int i, int j);
const char *GetDer3_(const Gradient &g, int i, int j, int k);
/* The same as terms: null for a zero derivative. */
const char *GetDer1T_(const Gradient &g, int i);
const char *GetDer2T_(const Gradient &g, int i, int j);
const char *GetDer3T_(const Gradient &g, int i, int j, int k);
/* Sum and product texts in new storage, a null text standing for zero.
 * free: 0 keeps both operands, 'l' releases a, 'r' releases b, 'b' both. */
char *Add__(const char *a, const char *b, int free);
char *Mult__(const char *a, const char *b, int free);
void MemFree__(char *text);

#endif
