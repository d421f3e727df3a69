/*
 * Formats printf-style settings templates without handing them raw to printf. ParseConversion
 * splits each conversion into its spelling, length and letter, and refuses forms that could reach
 * past the given arguments. TemplateKinds lists the argument kinds a template needs.
 * FormatTemplate matches each conversion with the next TemplateArg and prints it through
 * FormatOne, which rebuilds the format with an "ll" length so that snprintf reads the value at the
 * size it was passed. Output collects in a string and is copied out only once it fits.
 */
#include "msgtemplate.h"

#include <clocale>
#include <cstdio>
#include <cstring>
#include <optional>
#include <locale.h>

#include "clocalescope.h"

namespace hostsupport {
namespace {


// One conversion of a template: "%" flags width precision length conversion.
struct Conversion {
  std::string flagsWidthPrecision;
  std::string length;
  char conversion = 0;
};

// Maps a conversion letter to its argument class: 'i' integer, 'd' floating, 's' text, 'p'
// pointer, or 0 for a refused letter such as 'L'.
char KindLetter(char conversion) {
  switch (conversion) {
    case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': case 'c':
      return 'i';
    case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
      return 'd';
    case 's':
      return 's';
    case 'p':
      return 'p';
    default:
      return 0;
  }
}

const char *KindName(char letter) {
  switch (letter) {
    case 'i': return "a whole number";
    case 'd': return "a number";
    case 's': return "a text";
    default: return "a pointer";
  }
}

TemplateArg::Kind ArgKindOf(char letter) {
  switch (letter) {
    case 'i': return TemplateArg::kInteger;
    case 'd': return TemplateArg::kDouble;
    case 's': return TemplateArg::kString;
    default: return TemplateArg::kPointer;
  }
}

// Parses the conversion behind the "%" at *p; advances *p past it.
bool ParseConversion(const char **p, Conversion *c, std::string *why) {
  const char *s = *p + 1;
  const char *start = s;
  while (*s && std::strchr("-+ #0'", *s)) ++s;
  while (*s >= '0' && *s <= '9') ++s;
  if (*s == '.') {
    ++s;
    while (*s >= '0' && *s <= '9') ++s;
  }
  // Checked after width and precision, so "%*d" and "%.*f" both stop here.
  if (*s == '*') {
    *why = "a '*' width or precision is not allowed";
    return false;
  }
  if (*s == '$') {
    *why = "a numbered argument ('$') is not allowed";
    return false;
  }
  c->flagsWidthPrecision.assign(start, s);
  const char *lengthStart = s;
  while (*s && std::strchr("hljzt", *s)) ++s;
  c->length.assign(lengthStart, s);
  c->conversion = *s;
  // Reached by a template ending in "%" or "%-5"; on every failure *p stays at the '%'.
  if (*s == '\0') {
    *why = "a '%' ends the text";
    return false;
  }
  if (*s == 'n') {
    *why = "the conversion '%n' is not allowed";
    return false;
  }
  char kind = KindLetter(*s);
  // Length letters fit only integers other than %c, and "l" on doubles: "%hd" and "%lf" pass,
  // while "%ls", "%hf" and "%lc" are refused.
  bool lengthFits = c->length.empty() || (kind == 'i' && *s != 'c') ||
                    (kind == 'd' && c->length == "l");
  if (!kind || !lengthFits) {
    *why = std::string("the conversion '%") + c->length + *s + "' is not supported";
    return false;
  }
  *p = s + 1;
  return true;
}

// One conversion printed, or nothing when it would take more than room
// characters (a width from the settings file may ask for gigabytes).
template <typename T>
std::optional<std::string> Printed(const std::string &format, T value, size_t room) {
  // With a null buffer, snprintf returns the length it would write, so a huge width is refused
  // before any memory is taken.
  int n = std::snprintf(nullptr, 0, format.c_str(), value);
  if (n <= 0) return std::string();
  if (static_cast<size_t>(n) > room) return std::nullopt;
  std::string text(static_cast<size_t>(n), '\0');
  std::snprintf(text.data(), text.size() + 1, format.c_str(), value);
  return text;
}

// The whole number as the conversion's own length modifier would see it.
long long SignedAs(const std::string &length, long long v) {
  // Narrows the value as printf would under that length, so "hh" turns 300 into 44; "l", "ll",
  // "j", "z" and "t" keep the whole long long.
  if (length == "hh") return static_cast<signed char>(v);
  if (length == "h") return static_cast<short>(v);
  if (length.empty()) return static_cast<int>(v);
  return v;
}

unsigned long long UnsignedAs(const std::string &length, long long v) {
  if (length == "hh") return static_cast<unsigned char>(v);
  if (length == "h") return static_cast<unsigned short>(v);
  if (length.empty()) return static_cast<unsigned int>(v);
  return static_cast<unsigned long long>(v);
}

std::optional<std::string> FormatOne(const Conversion &c, const TemplateArg &a, size_t room) {
  std::string format = "%" + c.flagsWidthPrecision;
  switch (c.conversion) {
    case 'd': case 'i':
      // "ll" stands in for the template's length because the value always goes in as an already
      // narrowed long long.
      return Printed(format + "ll" + c.conversion, SignedAs(c.length, a.integer), room);
    case 'o': case 'u': case 'x': case 'X':
      return Printed(format + "ll" + c.conversion, UnsignedAs(c.length, a.integer), room);
    case 'c':
      // Only the low byte is kept, so 321 prints as 'A'.
      return Printed(format + "c", static_cast<int>(static_cast<unsigned char>(a.integer)),
                     room);
    case 's':
      return Printed(format + "s", a.text ? a.text : "(null)", room);
    case 'p':
      return Printed(format + "p", a.pointer, room);
    default:
      // The floating conversions; a template's "l" is dropped here, and printf reads a double the
      // same way without it.
      return Printed(format + c.conversion, a.real, room);
  }
}

}  // namespace

bool TemplateKinds(const char *templ, std::string *kinds, std::string *why) {
  kinds->clear();
  for (const char *p = templ; *p;) {
    if (*p != '%') {
      ++p;
    } else if (p[1] == '%') {
      p += 2;
    } else {
      Conversion c;
      if (!ParseConversion(&p, &c, why)) return false;
      char kind = KindLetter(c.conversion);
      // Integer conversions with l, ll, j, z or t report 'l', and those with "h" or "hh" report
      // 'i', matching the va_arg types WarningVarargs reads.
      bool wide = kind == 'i' && !c.length.empty() && c.length[0] != 'h';
      kinds->push_back(wide ? 'l' : kind);
    }
  }
  return true;
}

bool FormatTemplate(char *out, size_t capacity, const char *templ, const TemplateArg *args,
                    size_t argCount, std::string *why) {
  CLocaleScope cLocale;
  std::string text;
  size_t used = 0;
  for (const char *p = templ; *p;) {
    if (*p != '%') {
      text.push_back(*p++);
      continue;
    }
    if (p[1] == '%') {
      text.push_back('%');
      p += 2;
      continue;
    }
    Conversion c;
    if (!ParseConversion(&p, &c, why)) return false;
    // Arguments left over after the last conversion are accepted and ignored.
    if (used == argCount) {
      *why = "it holds more conversions than the " + std::to_string(argCount) +
             " argument(s) given";
      return false;
    }
    char kind = KindLetter(c.conversion);
    const TemplateArg &a = args[used++];
    // For example, "%d" given a double reports "conversion 1 ('%d') needs a whole number".
    if (a.kind != ArgKindOf(kind)) {
      *why = "conversion " + std::to_string(used) + " ('%" + c.length + c.conversion +
             "') needs " + KindName(kind);
      return false;
    }
    // The characters still free before the terminator: with capacity 500 and 495 characters kept,
    // room is 4.
    size_t room = text.size() < capacity ? capacity - 1 - text.size() : 0;
    std::optional<std::string> printed = FormatOne(c, a, room);
    if (!printed) {
      *why = "the result is longer than " + std::to_string(capacity - 1) + " characters";
      return false;
    }
    text += *printed;
  }
  // Catches literal text after the last conversion, which no room check has measured.
  if (text.size() + 1 > capacity) {
    *why = "the result is longer than " + std::to_string(capacity - 1) + " characters";
    return false;
  }
  std::memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace hostsupport
