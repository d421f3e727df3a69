// Words and numbers of the stand-in's small text files.
#include "formats/textwords.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

#include "charclass.h"

namespace host {

// The cast to unsigned char keeps a byte above 127 from reaching the class test as a negative
// value.
bool IsBlank(char c) { return morv::IsSpaceChar(static_cast<unsigned char>(c)); }

std::string Trim(const std::string &s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  // All-blank text leaves b == e and gives an empty result.
  return s.substr(b, e - b);
}

std::vector<std::string> Words(const std::string &s) {
  std::vector<std::string> words;
  const char *at = s.data(), *end = at + s.size();
  while (true) {
    while (at != end && IsBlank(*at)) ++at;
    // Each pass skips a run of blanks and then takes the next run of non-blanks, so "  a  b "
    // gives {"a", "b"} and blank text gives no words.
    if (at == end) return words;
    const char *word = at;
    while (at != end && !IsBlank(*at)) ++at;
    words.emplace_back(word, at);
  }
}

std::vector<std::string> Pairs(std::string text) {
  for (char &c : text)
    if (c == ',' || IsBlank(c)) c = ' ';
  std::string compact;
  compact.reserve(text.size());
  // Each run of spaces is dropped when it touches '=' and kept as one space otherwise. For
  // example, "x = 0.6, a=0.8" becomes "x=0.6 a=0.8", and then the words {"x=0.6", "a=0.8"}.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ') {
      size_t next = text.find_first_not_of(' ', i);
      if (next == std::string::npos) break;
      bool beforeEq = text[next] == '=';
      bool afterEq = !compact.empty() && compact.back() == '=';
      if (!beforeEq && !afterEq) compact += ' ';
      i = next - 1;  // the whole run of blanks at once
      continue;
    }
    compact += text[i];
  }
  return Words(compact);
}

std::string Shown(const std::string &text) {
  std::string shown;
  shown.reserve(text.size());
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f) {
      shown += c;
    } else {
      char code[8];
      // Four characters and a NUL fit in code; a line feed, for example, is shown as \x0a.
      std::snprintf(code, sizeof code, "\\x%02x", byte);
      shown += code;
    }
  }
  return shown;
}

bool IsName(const std::string &s) {
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}

bool ToDouble(const std::string &s, double *out) {
  // Built once. uselocale switches only the calling thread, so '.' is read as the decimal point
  // whatever the process's locale, and the old locale is put back before the result is checked.
  static locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  locale_t old = uselocale(cLocale);
  char *end = nullptr;
  errno = 0;
  double v = std::strtod(s.c_str(), &end);
  uselocale(old);
  // The whole text: a NUL inside it is no end of the number.
  if (s.empty() || end != s.c_str() + s.size() || errno == ERANGE || !std::isfinite(v))
    return false;
  *out = v;
  return true;
}

bool ToLong(const std::string &s, long lo, long hi, long *out) {
  char *end = nullptr;
  errno = 0;
  // strtol accepts a sign. Text left after the digits, an overflowing long, or a value outside
  // [lo, hi] fails, and *out is then left as it was.
  long v = std::strtol(s.c_str(), &end, 10);
  if (s.empty() || end != s.c_str() + s.size() || errno == ERANGE || v < lo || v > hi)
    return false;
  *out = v;
  return true;
}

bool ReadSmallRegularFile(const std::string &path, size_t maxBytes, const std::string &what,
                          std::string *text, std::string *error) {
  // Opened without blocking, so that a pipe does not wait for a writer.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = path + ": cannot open the file";
    return false;
  }
  struct stat st {};
  std::string why;
  // The tests run on the opened descriptor, so the file tested is the file read. A file that is
  // not regular, or is already too large, is refused before any byte is read.
  if (fstat(fd, &st) != 0) why = "cannot open the file";
  else if (!S_ISREG(st.st_mode)) why = "not a regular file";
  else if (static_cast<unsigned long long>(st.st_size) > maxBytes) why = "too large for " + what;
  std::string bytes;
  char buffer[65536];
  while (why.empty()) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) why = "cannot read the file";
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
    // Checked again while reading, because the file may have grown since fstat.
    if (bytes.size() > maxBytes) why = "too large for " + what;
  }
  close(fd);
  if (!why.empty()) {
    *error = path + ": " + why;
    return false;
  }
  *text = std::move(bytes);
  return true;
}

}  // namespace host
