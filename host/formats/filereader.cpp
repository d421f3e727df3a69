// The reader core of the driver's text files.
#include "formats/filereader.h"

#include "formats/textwords.h"

namespace host {

bool FileReader::Read(const std::string &text, std::string *error) {
  // Line by line, as getline splits them: a last line without its line end
  // counts, an empty text has none.
  int number = 0;
  for (size_t begin = 0; begin < text.size();) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    if (!Item(++number, text.substr(begin, end - begin))) {
      *error = error_;
      return false;
    }
    begin = end + 1;
  }
  // With the line reset, faults found by Complete read "NAME: why" with no line, unless Complete
  // calls SetLine first.
  line_ = 0;
  if (Complete()) return true;
  *error = error_;
  return false;
}

bool FileReader::Item(int number, const std::string &raw) {
  line_ = number;
  // The comment is cut at the first '#' anywhere in the line, a formula's text included.
  std::string text = Trim(raw.substr(0, raw.find('#')));
  std::vector<std::string> words = Words(text);
  // Form feeds and vertical tabs are blanks: alone they make no item.
  if (words.empty()) return true;
  const std::string &key = words[0];
  // The key is the first word of the trimmed text, so dropping key.size() characters leaves the
  // item's rest, which is trimmed again.
  std::string rest = Trim(text.substr(key.size()));
  std::vector<std::string> args(words.begin() + 1, words.end());
  auto handler = handlers_.find(key);
  // Keywords are matched exactly, so case matters.
  if (handler == handlers_.end()) return Fail("unknown item '" + key + "'");
  return handler->second(FileItem{key, args, rest});
}

void FileReader::On(const std::string &key, ItemHandler handler) {
  // A second On for the same key replaces the first handler.
  handlers_[key] = std::move(handler);
}

bool FileReader::Fail(const std::string &why) {
  // The message always starts with the reader's name, as in "sys.txt:4: unknown item 'x'", and the
  // line number is added only when line_ is above 0.
  error_ = name_;
  if (line_ > 0) error_ += ':' + std::to_string(line_);
  // The file's own text in the message (a name, a word) shows its
  // control bytes as escapes, so that a NUL does not cut the message short.
  error_ += ": " + Shown(why);
  return false;
}

bool FileReader::Number(const std::vector<std::string> &args, double *into, bool positive) {
  double v = 0;
  if (args.size() != 1 || !ToDouble(args[0], &v)) return Fail("expected one number");
  // Because the test is !(v > 0), zero, negatives and NaN all fail.
  if (positive && !(v > 0)) return Fail("the number must be positive");
  *into = v;
  return true;
}

bool FileReader::Whole(const std::vector<std::string> &args, long lo, long hi,
                       const std::string &failure, long *into) {
  // A wrong word count and a number out of range both give the caller's whole failure text.
  if (args.size() != 1 || !ToLong(args[0], lo, hi, into)) return Fail(failure);
  return true;
}

std::string FileReader::RangeText(long lo, long hi) {
  return "from " + std::to_string(lo) + " to " + std::to_string(hi);
}

bool FileReader::NewNames(const std::vector<std::string> &args, const char *what,
                          const std::function<bool(const std::string &)> &known,
                          const std::function<bool(const std::string &)> &accept) {
  // Names are checked in order, and the first failure stops the line. Names already accepted stay
  // added.
  if (args.empty()) return Fail(std::string("no ") + what + " named");
  for (const std::string &a : args)
    if (!NewName(a, known(a)) || !accept(a)) return false;
  return true;
}

bool FileReader::NewName(const std::string &a, bool known) {
  if (!IsName(a)) return Fail("'" + a + "' is not a name");
  if (known) return Fail("'" + a + "' is named twice");
  return true;
}

bool FileReader::Assignment(const std::string &rest, const std::string &expected,
                            std::string *name, std::string *right) {
  // The split is at the first '='. The name is trimmed, but the right side is passed on as it
  // stands.
  size_t eq = rest.find('=');
  if (eq == std::string::npos) return Fail("expected '" + expected + "'");
  *name = Trim(rest.substr(0, eq));
  *right = rest.substr(eq + 1);
  return true;
}

bool FileReader::StartValues(const std::string &rest,
                             const std::function<bool(const std::string &)> &known,
                             std::map<std::string, double> *values) {
  std::vector<std::string> pairs = Pairs(rest);
  if (pairs.empty()) return Fail("expected 'start NAME=VALUE ...'");
  // Each pair is split at its first '='. A name given twice keeps its last value.
  for (const std::string &pair : pairs) {
    size_t eq = pair.find('=');
    if (eq == std::string::npos) return Fail("expected NAME=VALUE, not '" + pair + "'");
    std::string name = pair.substr(0, eq);
    double value = 0;
    if (!known(name)) return Fail("unknown name '" + name + "'");
    if (!ToDouble(pair.substr(eq + 1), &value)) return Fail("bad number for '" + name + "'");
    (*values)[name] = value;
  }
  return true;
}

std::vector<double> FileReader::ValuesOf(const std::vector<std::string> &names,
                                         const std::map<std::string, double> &values) {
  // Names the file gave no value default to 0.0, so the result always has one value per name.
  std::vector<double> out(names.size(), 0.0);
  for (size_t i = 0; i < names.size(); ++i) {
    auto it = values.find(names[i]);
    if (it != values.end()) out[i] = it->second;
  }
  return out;
}

bool FileReader::ReadFormula(const std::string &text, const FormulaNames &names, size_t nvars,
                             bool keepLarge, Formula *out) {
  std::string why;
  // line_ goes into the Formula, so ChooseCompile can later blame this line.
  if (!ParseFormula(text, names, nvars, keepLarge, line_, out, &why)) return Fail(why);
  return true;
}

bool FileReader::Compile(const std::vector<std::string> &args) {
  if (args.size() != 1 || (args[0] != "yes" && args[0] != "no"))
    return Fail("expected compile yes or compile no");
  // A repeated 'compile' line fails even when it gives the same answer.
  if (compile_ != kCompileDefault) return Fail("a second 'compile' line");
  compile_ = args[0] == "yes" ? kCompileYes : kCompileNo;
  return true;
}

bool FileReader::ChooseCompile(
    const std::vector<std::pair<std::string, const Formula *>> &formulas, bool *compiled) {
  *compiled = compile_ == kCompileYes;
  for (const auto &[what, f] : formulas) {
    if (f->IsPolynomial()) continue;
    if (compile_ == kCompileNo) {
      line_ = f->Line();
      return Fail("the " + what + " is not a polynomial (it " + f->NotPolynomialReason() +
                  "), and the file says 'compile no'");
    }
    *compiled = true;
  }
  return true;
}

}  // namespace host
