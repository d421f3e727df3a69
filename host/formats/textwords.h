// Words and numbers of the stand-in's small text files (system, orbit and
// integration files), and the one way such a file is read.
#ifndef HOST_FORMATS_TEXTWORDS_H
#define HOST_FORMATS_TEXTWORDS_H

#include <cstddef>
#include <string>
#include <vector>

namespace host {

// The text without leading and trailing blanks, tabs and carriage returns.
std::string Trim(const std::string &s);
// The blank-separated words of a text.
std::vector<std::string> Words(const std::string &s);
// The NAME=VALUE words of "x = 0.6, a=0.8": commas and tabs separate like
// blanks, and blanks around '=' go (in one pass, however long the text).
std::vector<std::string> Pairs(std::string text);
// A letter or "_", then letters, digits and "_".
bool IsName(const std::string &s);
// A finite double in the "C" locale, the whole text.
bool ToDouble(const std::string &s, double *out);
// A whole number in [lo, hi], the whole text.
bool ToLong(const std::string &s, long lo, long hi, long *out);

// Reads a regular file of at most maxBytes into *text; a directory, a device
// or a pipe is refused without being read ("PATH: not a regular file"), and
// so is a larger file ("PATH: too large for WHAT").
bool ReadSmallRegularFile(const std::string &path, size_t maxBytes, const std::string &what,
                          std::string *text, std::string *error);

}  // namespace host

#endif
