/*
 * Builds the four texts that wrap one order's generated derivative code into a C function
 * returning its static packed array, sized components times the order's block length.
 */
#include "run/derivtexts.h"

#include <cstdio>

#include "derivarrays.h"

namespace host {

std::array<std::string, 4> DerivativeTexts(const std::string &name, int order, size_t components,
                                           size_t variables) {
  char array[32];
  std::snprintf(array, sizeof array, MORV_DER_ARRAY_FORMAT, order);
  size_t length = components * MorvDerBlockLength(variables, order);
  std::array<std::string, 4> texts;
  std::string &head = texts[0];
  head = "double *";
  head += name;
  head += "_d";
  head += std::to_string(order);
  head += "(double *x, double *p, double *t) {";
  texts[1] = "  static double ";
  texts[1] += array;
  texts[1] += "[";
  // A zero length still declares one element, since C allows no empty array.
  texts[1] += std::to_string(length ? length : 1);
  texts[1] += "];";
  texts[2] = "  return ";
  texts[2] += array;
  texts[2] += ";";
  texts[3].assign(1, '}');
  return texts;
}

}  // namespace host
