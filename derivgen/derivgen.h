// Inner parts of derivgen shared by the driver and the local-functions pass.
#ifndef DERIVGEN_DERIVGEN_H
#define DERIVGEN_DERIVGEN_H

#include <cstdio>
#include <string>
#include <vector>

#include "charclass.h"
#include "modentry.h"

namespace derivgen {

// Writes texts to a stream of the host.
class Output {
 public:
  explicit Output(FILE *stream) : stream_(stream) {}
  void Put(const std::string &text) const {
    if (!text.empty()) gCore->FilePuts(text.c_str(), stream_);
  }
  FILE *Stream() const { return stream_; }

 private:
  FILE *stream_;
};

// One item of a function or variable list.
struct ListItem {
  std::string name;
  int count = 1;
};

// The largest count of a list item (and of a function's independent
// variables in all).
inline constexpr long kMaxListCount = 1000000;

// Reads a list: items separated by white space and at most one comma, each
// a name or a text in braces, optionally followed by "[count]".  Returns
// false when the list is bad: a bracket without "]", a count below 2 or
// above kMaxListCount, or an item that begins with any other character
// (which ends the list).
bool ReadList(const char *text, std::vector<ListItem> *items);

// The largest number of parameters of a local function: its derivative
// code grows with the cube of the number at order 3.
inline constexpr long kMaxLocalParameters = 32;

// Identifier characters of the names the passes read, and white space.
constexpr auto IsNameChar = morv::IsWordChar;
constexpr auto IsSpace = morv::IsSpaceChar;

// The text as the body of a C string literal used as a printf format: it
// prints exactly the text.
std::string FormatLiteral(const std::string &text);
// The text as the body of a plain C string literal.
std::string StringLiteral(const std::string &text);

// Reads the declarations at the start of a body from `at`: "#" lines,
// "int" and "double" declarations, written as code of the generator program
// (doubles as TempVar lines).  Returns the position of the first statement.
size_t WriteDeclarations(const std::string &body, size_t at, const Output &out);

// The local-functions pass for order h; the "#undef" lines of the functions
// it defines are appended to undefs.  A non-empty refusal is written once in
// place of the functions, when the text defines any.
void RunLocalFunctions(char *text, int h, const std::string prefixes[], const Output &out,
                       std::string *undefs, const std::string &refusal);

}  // namespace derivgen

#endif
