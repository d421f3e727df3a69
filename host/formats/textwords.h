// Words and numbers of the stand-in's small text files (system, orbit and
// integration files), and the one way such a file is read.
#ifndef HOST_FORMATS_TEXTWORDS_H
#define HOST_FORMATS_TEXTWORDS_H

#include <cstddef>
#include <string>
#include <vector>

namespace host {

// A blank of the files: a space, a tab, a carriage return, a form feed, a
// vertical tab or a line feed; every reader and the formula language take
// each of them wherever one may stand.
bool IsBlank(char c);
// The text without leading and trailing blanks.
std::string Trim(const std::string &s);
// The blank-separated words of a text.
std::vector<std::string> Words(const std::string &s);
// The NAME=VALUE words of "x = 0.6, a=0.8": commas separate like blanks,
// and blanks around '=' go (in one pass, however long the text).
std::vector<std::string> Pairs(std::string text);
// The text as a message shows it: a byte that is not printable ASCII (a
// NUL, a control byte, a byte above 126) as \xNN.
std::string Shown(const std::string &text);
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
