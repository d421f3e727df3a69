/* Character classes of the texts our programs read (help sources, the host's
 * formulas and lists), fixed to ASCII: they do not change with the locale a
 * toolkit may set, and take any char value safely. */
#ifndef COMMON_CHARCLASS_H
#define COMMON_CHARCLASS_H

namespace morv {

/* Blank, tab, line feed, carriage return, vertical tab, form feed. */
constexpr bool IsSpaceChar(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

/* Blank or tab. */
constexpr bool IsBlankChar(unsigned char c) { return c == ' ' || c == '\t'; }

constexpr bool IsLetterChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr bool IsDigitChar(unsigned char c) { return c >= '0' && c <= '9'; }

constexpr bool IsAlnumChar(unsigned char c) { return IsLetterChar(c) || IsDigitChar(c); }

/* Letters, digits and "_": the characters of names. */
constexpr bool IsWordChar(unsigned char c) {
  return IsLetterChar(c) || IsDigitChar(c) || c == '_';
}

}  // namespace morv

#endif
