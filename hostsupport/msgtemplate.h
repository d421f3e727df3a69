// Settings values used as printf templates ([KernelErrors] messages, paths
// formatted with a word).  A value comes from a file anyone can edit, so it
// is never handed to printf as it stands: each conversion is matched with one
// argument of a fitting kind, "%n", "*" widths and "$" positions are refused,
// and the result must fit the caller's buffer.
#ifndef HOSTSUPPORT_MSGTEMPLATE_H
#define HOSTSUPPORT_MSGTEMPLATE_H

#include <cstddef>
#include <string>
#include <type_traits>

namespace hostsupport {

struct TemplateArg {
  enum Kind { kInteger, kDouble, kString, kPointer } kind;
  long long integer = 0;
  double real = 0;
  const char *text = nullptr;
  const void *pointer = nullptr;
};

template <typename T> TemplateArg MakeTemplateArg(T value) {
  TemplateArg a{};
  if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
    a.kind = TemplateArg::kInteger;
    a.integer = static_cast<long long>(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    a.kind = TemplateArg::kDouble;
    a.real = static_cast<double>(value);
  } else if constexpr (std::is_same_v<std::decay_t<T>, const char *> ||
                       std::is_same_v<std::decay_t<T>, char *>) {
    a.kind = TemplateArg::kString;
    a.text = value;
  } else if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>) {
    a.kind = TemplateArg::kPointer;
    a.pointer = value;
  } else {
    static_assert(std::is_pointer_v<T>, "a template argument is a number, a text or a pointer");
  }
  return a;
}

// Formats templ with the arguments into out (capacity bytes with the
// terminator).  Returns false with *why set, and out untouched, when the
// template does not fit its arguments or the result does not fit out.
bool FormatTemplate(char *out, size_t capacity, const char *templ, const TemplateArg *args,
                    size_t argCount, std::string *why);

// The kinds of arguments templ's conversions take, in order: 'i' int, 'l'
// long, 'd' double, 's' text, 'p' pointer; false with *why set when templ
// holds a conversion that is never allowed.
bool TemplateKinds(const char *templ, std::string *kinds, std::string *why);

}  // namespace hostsupport

#endif
