// The one way the driver's small text files (system, orbit and integration
// files) are read.  A file is read line by line; '#' starts a comment; the
// first word of a line names its item, and the item gets the words after it
// and the text after it.  Words are separated by blanks (IsBlank: spaces,
// tabs, carriage returns, form feeds and vertical tabs), here and in the
// formulas alike.  A fault reads "NAME:LINE: what is wrong" (LINE left
// out when something is missing from the whole file).
//
// A format is a FileReader that names its keywords (On) and what each one
// fills, and checks the whole file once every line is read (Complete).  The
// steps the formats share (numbers with their limits, one word of a few,
// new names, "NAME = ..." items, NAME=VALUE lists, formulas and the
// 'compile' line) are here once.
#ifndef HOST_FORMATS_FILEREADER_H
#define HOST_FORMATS_FILEREADER_H

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "formats/expression.h"
#include "formats/textwords.h"

namespace host {

// One line's item.
struct FileItem {
  const std::string &key;                 // its keyword
  const std::vector<std::string> &args;   // the words after the keyword
  const std::string &rest;                // the text after the keyword
};

class FileReader {
 public:
  explicit FileReader(const std::string &name) : name_(name) {}
  virtual ~FileReader() = default;
  FileReader(const FileReader &) = delete;
  FileReader &operator=(const FileReader &) = delete;

  // Reads every line of the text, then checks the whole; false with
  // *error on the first fault.
  bool Read(const std::string &text, std::string *error);

 protected:
  using ItemHandler = std::function<bool(const FileItem &)>;
  // Names a keyword and what its item does.
  void On(const std::string &key, ItemHandler handler);
  // Called once every line is read; false after a Fail.
  virtual bool Complete() = 0;

  // Records "NAME:LINE: why" and returns false.
  bool Fail(const std::string &why);
  int Line() const { return line_; }
  // Faults found later are told against this line (0: the whole file).
  void SetLine(int line) { line_ = line; }

  // One number: "expected one number"; a positive one when asked.
  bool Number(const std::vector<std::string> &args, double *into, bool positive);
  // One whole number in [lo, hi]; `failure` is the whole message otherwise.
  bool Whole(const std::vector<std::string> &args, long lo, long hi, const std::string &failure,
             long *into);
  // "from LO to HI".
  static std::string RangeText(long lo, long hi);
  // One word of the choices, the value it stands for into *into.
  template <typename T>
  bool OneOf(const std::vector<std::string> &args,
             const std::vector<std::pair<const char *, T>> &choices, const std::string &failure,
             T *into) {
    if (args.size() == 1)
      for (const auto &[word, value] : choices)
        if (args[0] == word) {
          *into = value;
          return true;
        }
    return Fail(failure);
  }

  // The names of a 'state' or 'param' line: at least one, each a name the
  // file has not named yet (`known`), then `accept` (which adds it, or
  // fails).  `what` is "state variable", "parameter", ...
  bool NewNames(const std::vector<std::string> &args, const char *what,
                const std::function<bool(const std::string &)> &known,
                const std::function<bool(const std::string &)> &accept);
  // A name for something new: "'A' is not a name", "'A' is named twice".
  bool NewName(const std::string &a, bool known);

  // "NAME = TEXT": the trimmed name and the text right of '='; without '='
  // the fault "expected 'EXPECTED'".
  bool Assignment(const std::string &rest, const std::string &expected, std::string *name,
                  std::string *right);
  // "NAME=VALUE ..." start values of known names into *values.
  bool StartValues(const std::string &rest, const std::function<bool(const std::string &)> &known,
                   std::map<std::string, double> *values);
  // The start values of the names, 0 where the file gives none.
  static std::vector<double> ValuesOf(const std::vector<std::string> &names,
                                      const std::map<std::string, double> &values);
  // A formula of this line in the named variables.
  bool ReadFormula(const std::string &text, const FormulaNames &names, size_t nvars,
                   bool keepLarge, Formula *out);

  // The 'compile yes|no' line.
  bool Compile(const std::vector<std::string> &args);
  // Whether 'compile yes' was read (polynomials too large to multiply out
  // are then kept as formulas).
  bool CompileYes() const { return compile_ == kCompileYes; }
  // Whether the formulas are compiled: 'compile yes', or one of them is not
  // a polynomial.  A file that says 'compile no' fails on the first that is
  // not, told as "the WHAT is not a polynomial ..." against its line.
  bool ChooseCompile(const std::vector<std::pair<std::string, const Formula *>> &formulas,
                     bool *compiled);

 private:
  bool Item(int number, const std::string &raw);

  enum CompileChoice { kCompileDefault, kCompileYes, kCompileNo };
  std::string name_;
  int line_ = 0;
  std::string error_;
  CompileChoice compile_ = kCompileDefault;
  std::map<std::string, ItemHandler> handlers_;
};

// Reads the text into a new *out named `name` with the format's reader.
template <typename Reader, typename File>
bool ReadWith(const std::string &text, const std::string &name, File *out, std::string *error) {
  *out = File{};
  out->name = name;
  return Reader(name, out).Read(text, error);
}

// The same from a regular file of at most maxBytes (ReadSmallRegularFile),
// named by its path.
template <typename Reader, typename File>
bool ReadFileWith(const std::string &path, size_t maxBytes, const std::string &what, File *out,
                  std::string *error) {
  std::string text;
  if (!ReadSmallRegularFile(path, maxBytes, what, &text, error)) return false;
  return ReadWith<Reader>(text, path, out, error);
}

}  // namespace host

#endif
