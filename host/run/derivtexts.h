// The host's texts around the derivative functions of a compiled system,
// handed to derivgen's autodif as T1..T4 of each order: one C function per
// order that returns the packed derivative array (derivarrays.h), the form in
// which jacProc, hessProc, d3Proc and d4Proc return their derivatives.
#ifndef HOST_RUN_DERIVTEXTS_H
#define HOST_RUN_DERIVTEXTS_H

#include <array>
#include <cstddef>
#include <string>

namespace host {

// T1..T4 for the derivatives of order `order` of function `name`, whose
// gradient list holds `components` values and whose independent list is
// "x[n] p[npar]" with variables = n + npar:
//
//   double *<name>_d<order>(double *x, double *p, double *t) {
//     static double dout<order>__[components * block length];
//     ... the derivative code ...
//     return dout<order>__;
//   }
//
// The array is static, so the entries the code never assigns (structural
// zeros) read as 0.0.
std::array<std::string, 4> DerivativeTexts(const std::string &name, int order, size_t components,
                                           size_t variables);

}  // namespace host

#endif
