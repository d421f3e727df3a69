/*
 * Builds the four source lines of a C function NAME_dORDER that returns a static derivative array.
 * A zero length still declares one element, since C forbids zero-sized arrays.
 */
#include "derivtexts.h"

#include <cstdio>

#include "derivarrays.h"

namespace host {

std::array<std::string, 4> DerivativeTexts(const std::string &name, int order, size_t components,
                                           size_t variables) {
  char array[32];
  std::snprintf(array, sizeof array, MORV_DER_ARRAY_FORMAT, order);
  size_t length = components * MorvDerBlockLength(variables, order);
  std::array<std::string, 4> texts;
  texts[0] = "double *" + name + "_d" + std::to_string(order) + "(double *x, double *p, double *t) {";
  texts[1] = std::string("  static double ") + array + "[" + std::to_string(length ? length : 1) + "];";
  texts[2] = std::string("  return ") + array + ";";
  texts[3] = "}";
  return texts;
}

}  // namespace host
