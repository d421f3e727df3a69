// derivgen: the derivative code generator.
//
// Export `autodif` turns the host's records of a user's system into the
// source of a generator program.  Built with the differentiation runtime
// (autodif.h) and run by the compile script, that program writes the
// derivative code of orders 1 to 3 into the derivative file the host names;
// orders 4 and 5 go through the external differentiator, for which autodif
// writes a batch file from the [Compiler] EXTDIFF template.  Local functions
// of the system are handled by the pass in localfuncs.cpp.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <vector>

#include "autodifrec.h"
#include "charclass.h"
#include "derivgen.h"

MORV_DEFINE_CORE_ENTRY

namespace derivgen {

namespace {

// Parentheses count as name characters so that an item such as u(x) is read as one name;
// WriteDeclaration later splits it at the '('.
bool IsListNameChar(char ch) { return IsNameChar(ch) || ch == '(' || ch == ')'; }

}  // namespace

// Items are names starting with a letter or '_', or {texts} taken verbatim up to the next '}',
// each with an optional [count]; commas between items may be left out. A null text gives no items
// and true. Example: "a, b[3], {x y}" gives a, b with count 3 and "x y". The result is false when
// a count is below 2, too large or lacks its ']', and the parse still goes on.
bool ReadList(const char *text, std::vector<ListItem> *items) {
  bool good = true;
  if (!text) return good;
  const char *p = text;
  bool first = true;
  while (true) {
    while (IsSpace(*p)) ++p;
    // A comma is skipped only after an item, so a leading comma falls into the branch that ends
    // the list.
    if (!first && *p == ',') {
      ++p;
      while (IsSpace(*p)) ++p;
    }
    first = false;
    if (*p == '\0') break;
    ListItem item;
    if (morv::IsLetterChar(*p) || *p == '_') {
      const char *start = p;
      while (IsListNameChar(*p)) ++p;
      item.name.assign(start, p);
    } else if (*p == '{') {
      const char *close = p + 1;
      while (*close && *close != '}') ++close;
      item.name.assign(p + 1, close);
      p = *close ? close + 1 : close;
    } else {
      // The item pushed here has an empty name; Generate skips empty names when it walks the
      // function list.
      items->push_back(item);  // any other character ends the list
      return false;
    }
    if (*p == '[') {
      ++p;
      while (IsSpace(*p)) ++p;
      bool digits = false;
      long count = 0;
      while (morv::IsDigitChar(*p)) {
        // Digits are added only while the count is at most kMaxListCount, so a long run of digits
        // stays bounded before the clamp below.
        if (count <= kMaxListCount) count = count * 10 + (*p - '0');
        digits = true;
        ++p;
      }
      if (count > kMaxListCount) {
        good = false;
        count = kMaxListCount;
      }
      while (IsSpace(*p)) ++p;
      if (*p == ']')
        ++p;
      else
        good = false;
      // "[]" with no digits gives count 1, which the next check refuses.
      item.count = digits ? static_cast<int>(count) : 1;
      if (item.count < 2) good = false;
    }
    items->push_back(item);
  }
  return good;
}

// Escapes text for a C string that becomes an fprintf format: '\' and '"' get a backslash, '%' is
// doubled, CR and LF become escape sequences. Example: a"%b becomes a\"%%b.
std::string FormatLiteral(const std::string &text) {
  std::string out;
  for (char ch : text) {
    if (ch == '\n' || ch == '\r') {  // a parameter list may span lines
      out += ch == '\n' ? "\\n" : "\\r";
      continue;
    }
    if (ch == '\\' || ch == '"') out += '\\';
    if (ch == '%') out += '%';
    out += ch;
  }
  return out;
}

// Like FormatLiteral but for a plain string literal, so '%' is kept single; used for the
// derivative file's path in fopen and perror.
std::string StringLiteral(const std::string &text) {
  std::string out;
  for (char ch : text) {
    if (ch == '\n') {
      out += "\\n";
      continue;
    }
    if (ch == '\\' || ch == '"') out += '\\';
    out += ch;
  }
  return out;
}

// Turns the declarations at the start of a body into generator code and returns the offset of the
// first other word, from which the caller copies the body verbatim. Preprocessor lines are copied,
// "int ...;" is copied up to its semicolon, and "double a, b[3];" becomes TempVar(a,1);
// TempVar(b,3);.
size_t WriteDeclarations(const std::string &body, size_t at, const Output &out) {
  size_t n = body.size();
  while (true) {
    size_t q = at;
    while (q < n && IsSpace(body[q])) ++q;
    if (q >= n) return q;
    size_t end = q;
    while (end < n && !IsSpace(body[end])) ++end;
    std::string word = body.substr(q, end - q);
    // word is not empty here, since q < n and body[q] is not a space.
    if (word[0] == '#') {
      size_t eol = body.find('\n', q);
      if (eol == std::string::npos) eol = n;
      std::string line = body.substr(q, eol - q);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      out.Put(line + "\n");
      at = eol;
    } else if (word == "int") {
      // Only the whole word "int" matches, so "intx" ends the declarations; the text after "int"
      // keeps its own spacing.
      size_t semicolon = body.find(';', q + 3);
      if (semicolon == std::string::npos) semicolon = n;
      out.Put("int" + body.substr(q + 3, semicolon - q - 3) + ";\n");
      at = semicolon < n ? semicolon + 1 : n;
    } else if (word == "double") {
      size_t p = q + 6;
      while (true) {
        while (p < n && IsSpace(body[p])) ++p;
        size_t start = p;
        while (p < n && IsNameChar(body[p])) ++p;
        // With no name after "double" (for example "double *q") nothing is written and the next
        // word ends the declarations.
        if (p == start) break;
        std::string name = body.substr(start, p - start);
        long size = 1;
        while (p < n && IsSpace(body[p])) ++p;
        if (p < n && body[p] == '[') {
          ++p;
          while (p < n && IsSpace(body[p])) ++p;
          long value = 0;
          bool digits = false;
          while (p < n && morv::IsDigitChar(body[p])) {
            // As in ReadList, the size stops growing once it reaches 1000000; "[]" without digits
            // leaves size 1.
            if (value < 1000000) value = value * 10 + (body[p] - '0');
            digits = true;
            ++p;
          }
          if (digits) size = value;
          while (p < n && IsSpace(body[p])) ++p;
          if (p < n && body[p] == ']') ++p;
          while (p < n && IsSpace(body[p])) ++p;
        }
        out.Put("  TempVar(" + name + "," + std::to_string(size) + ");\n");
        if (p < n && body[p] == ',') {
          ++p;
          continue;
        }
        break;
      }
      if (p < n && body[p] == ';') ++p;
      at = p;
    } else {
      return q;
    }
  }
}

namespace {

// Fifth and fourth orders' texts lie outside the element: see autodifrec.h.
const char *OrderText(const AutodifRecord &rec, int h, int which) {
  // Orders 1 to 3 have their texts in the record; orders 4 and 5 use AUTODIF_TEXTS entries each in
  // higherTexts, so order 5's T2 is at AUTODIF_TEXTS + AUTODIF_T2. A null result makes WriteLines
  // write nothing.
  if (h <= 3) return rec.texts[h - 1][which];
  if (!rec.higherTexts) return nullptr;
  return rec.higherTexts[(h - 4) * AUTODIF_TEXTS + which];
}

// Each line of a host text: code when it holds "/*==", else a line the
// generated program prints.
void WriteLines(const char *text, const Output &out) {
  // Splitting at both '\r' and '\n' makes CRLF text produce empty lines, which are skipped; the
  // loop ends once at passes the end.
  if (!text) return;
  std::string all = text;
  size_t at = 0;
  while (at <= all.size()) {
    size_t end = all.find_first_of("\r\n", at);
    if (end == std::string::npos) end = all.size();
    std::string line = all.substr(at, end - at);
    if (!line.empty()) {
      if (line.find("/*==") != std::string::npos)
        out.Put(line + "\n");
      else
        out.Put("  fprintf(MStream_,\"" + FormatLiteral(line) + "\\n\");\n");
    }
    at = end + 1;
  }
}

// "#error" text from a path: one line whatever it holds.
std::string OneLine(const std::string &text) {
  std::string line;
  // Control characters become '?', so a name or path holding a newline cannot break the "#error"
  // line.
  for (char ch : text) line += std::iscntrl(static_cast<unsigned char>(ch)) ? '?' : ch;
  return line;
}

// A plain name gives, for example, IndepVar(a,1,1);. A name u(x) becomes a Gradient variable u_x,
// and u is redefined as a macro so that u(x) in the body reads u_x. The name argument is written
// unquoted when u is already a macro from an earlier u(...) item, else as a string.
void WriteDeclaration(const ListItem &item, int index, const char *kind, const char *category,
                      const Output &out) {
  const std::string &name = item.name;
  std::string numbers = std::to_string(index) + "," + std::to_string(item.count);
  size_t open = name.find('(');
  if (open == std::string::npos) {
    out.Put(std::string("  ") + kind + "(" + name + "," + numbers + ");\n");
    return;
  }
  std::string u = name.substr(0, open);
  size_t close = name.find(')', open + 1);
  // Without ')' the part after '(' runs to the end of the name.
  std::string v = name.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
  std::string var = u + "_" + v;
  out.Put("#ifdef " + u + "\n");
  out.Put("  Gradient " + var + "(" + name + "," + numbers + "," + category + ");\n");
  out.Put("#else\n");
  out.Put("  Gradient " + var + "(\"" + name + "\"," + numbers + "," + category + ");\n");
  out.Put("#endif\n");
  out.Put("#undef " + u + "\n");
  out.Put("#define " + u + "(n) " + u + "_##n\n");
}

void WriteUndefs(const std::vector<ListItem> &items, const Output &out) {
  for (const ListItem &item : items) {
    size_t open = item.name.find('(');
    if (open != std::string::npos) out.Put("#undef " + item.name.substr(0, open) + "\n");
  }
}

// The EXTDIFF template with its two "%s" replaced by the input and output
// files; false when it holds another conversion or not exactly two "%s".
bool FillTemplate(const std::string &pattern, const std::string &input, const std::string &output,
                  std::string *line) {
  // "%%" becomes one '%'. Example: "ext %s > %s" with tmp1.mi and tmp1.mo gives "ext tmp1.mi >
  // tmp1.mo"; a third %s, a trailing '%' or "%d" gives false.
  int used = 0;
  line->clear();
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') {
      *line += pattern[i];
      continue;
    }
    char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
    if (next == '%') {
      *line += '%';
    } else if (next == 's' && used < 2) {
      *line += used++ == 0 ? input : output;
    } else {
      return false;
    }
    ++i;
  }
  return used == 2;
}

// An absent setting gives an empty string with found false.
std::string Setting(const char *section, const char *key, bool *found) {
  const char *value = gCore->GetParamString(section, key);
  *found = value != nullptr;
  return value ? value : "";
}

// State shared by every function and order of one Generate call; batchCount numbers the tmp files
// across the whole run, so their names stay distinct.
struct Run {
  const Output *out;
  std::string batchPath;
  bool batchSetting = false;
  FILE *batch = nullptr;
  int batchCount = 0;
  std::string prefixes[5];
};

// Opens the batch file when a function of order 4 or 5 needs it; on failure
// the output gets an "#error" line for this function.
bool OpenBatch(Run &run) {
  // While the batch file stays unopened, each later order 4 or 5 function tries again and gets its
  // own "#error" line.
  if (run.batch) return true;
  if (!run.batchSetting) {
    run.out->Put("#error The setting [Compiler] EXTDIFFB (batch file of the external differentiator) is missing\n");
    return false;
  }
  bool found;
  std::string pattern = Setting("Compiler", "EXTDIFF", &found);
  std::string probe;
  // The template is checked once with probe names before the file is made; WriteBatchEntry runs
  // only after this has passed.
  if (!found || !FillTemplate(pattern, "in", "out", &probe)) {
    run.out->Put("#error The setting [Compiler] EXTDIFF must hold two %s (input and output file) and no other conversion\n");
    return false;
  }
  run.batch = gCore->FileOpen(run.batchPath.c_str(), "wt");
  if (!run.batch) {
    run.out->Put("#error Cannot create file '" + OneLine(run.batchPath) + "'\n");
    return false;
  }
  return true;
}

// One batch line per function of order 4 or 5, e.g. template "ext %s %s" with the second such
// function gives "ext tmp2.mi tmp2.mo".
void WriteBatchEntry(Run &run, const std::string &input, const std::string &output) {
  bool found;
  std::string pattern = Setting("Compiler", "EXTDIFF", &found);
  std::string line;
  FillTemplate(pattern, input, output, &line);
  line += "\n";
  gCore->FilePuts(line.c_str(), run.batch);
}

// A list that ReadList refuses: one "#error" line naming it.
void RefuseList(const char *what, const char *list, const Output &out) {
  // Long lists are cut to 200 characters plus "...".
  std::string text = OneLine(list ? list : "");
  if (text.size() > 200) text = text.substr(0, 200) + "...";
  out.Put(std::string("#error ") + what + " cannot be read: '" + text + "' (items are names or {texts}, each with an optional [count] of 2 to " +
          std::to_string(kMaxListCount) + ")\n");
}

// Writes the C function name_Der<h>. Items are numbered from 1 by their counts: "x, y[3], z" puts
// x at 1, y at 2 and z at 5, and _Niv_ is 5.
void WriteFunction(Run &run, const std::string &name, AutodifRecord &rec, int h) {
  const Output &out = *run.out;
  std::vector<ListItem> indep, grad;
  std::string of = " of function '" + OneLine(name) + "'";
  if (!ReadList(rec.indepVars, &indep))
    RefuseList(("The list of independent variables" + of).c_str(), rec.indepVars, out);
  if (!ReadList(rec.gradVars, &grad))
    RefuseList(("The list of gradient variables" + of).c_str(), rec.gradVars, out);
  // niv sums the counts of the items read, even from a refused list, and is clamped after its
  // "#error" line.
  long niv = 0;
  for (const ListItem &item : indep) niv += item.count;
  if (niv > kMaxListCount) {
    out.Put("#error Function '" + OneLine(name) + "' has more than " + std::to_string(kMaxListCount) +
            " independent variables\n");
    niv = kMaxListCount;
  }

  out.Put("\nvoid " + name + "_Der" + std::to_string(h) + "(void) {\n  _Niv_=" + std::to_string(niv) +
          ";\n  _Hod_=" + std::to_string(h) + ";\n");
  WriteLines(OrderText(rec, h, AUTODIF_T1), out);
  WriteLines(OrderText(rec, h, AUTODIF_T2), out);
  int index = 1;
  for (const ListItem &item : indep) {
    WriteDeclaration(item, index, "IndepVar", "INDEP", out);
    index += item.count;
  }
  index = 1;
  for (const ListItem &item : grad) {
    WriteDeclaration(item, index, "GradVar", "GRAD", out);
    index += item.count;
  }

  // The host's body is changed in place; x' becomes x_, a C name, and later orders see the
  // replaced text.
  if (rec.body)
    for (char *p = rec.body; *p; ++p)
      if (*p == '\'') *p = '_';
  std::string body = rec.body ? rec.body : "";
  std::string rest = body.substr(WriteDeclarations(body, 0, out));
  if (h <= 3) {
    out.Put(rest + "\n");
  } else {
    // The body is placed between rtExtDiff_ calls naming this function's .mi and .mo files, and
    // the derivative file gets an #include of the .mo file. Without a batch file only the body is
    // written, after the "#error" line.
    bool open = OpenBatch(run);
    std::string input, output;
    if (open) {
      int c = ++run.batchCount;
      input = "tmp" + std::to_string(c) + ".mi";
      output = "tmp" + std::to_string(c) + ".mo";
      WriteBatchEntry(run, input, output);
      out.Put("  fprintf(MStream_,\"#include \\\"" + output + "\\\"\\n\");\n");
      out.Put("  rtExtDiff_(\"" + input + "\",1);\n");
    }
    out.Put(rest + "\n");
    if (open) out.Put("  rtExtDiff_(\"" + output + "\",0);\n");
  }
  // The undefs follow the body, so a u(n) macro does not reach the next function.
  WriteUndefs(indep, out);
  WriteUndefs(grad, out);
  WriteLines(OrderText(rec, h, AUTODIF_T3), out);
  WriteLines(OrderText(rec, h, AUTODIF_T4), out);
  out.Put("\n}\n\n");
}

const char kHeader[] =
    "\n#include <stdio.h>\n\n#include \"autodif.h\"\n\nFILE *MStream_;\nFILE *FStream_;\n\n";

// ORDER__ holds one bit per order made, bit h-1 for order h; mask 5 keeps only the blocks of
// orders 1 and 3. The derivative file includes tmp_fun1.h, whose sizes are written at the end;
// D1N_ to D3N_ use _Niv_ as the last function run left it.
std::string MainProgram(int mask, const std::string &derivFile, const std::string calls[5]) {
  std::string file = StringLiteral(derivFile);
  std::string t;
  t += "\nint main(void) {\n";
  t += "#define ORDER__ " + std::to_string(mask) + "\n";
  t += "  MStream_=fopen(\"" + file + "\",\"wt\");\n";
  t += "  if (!MStream_) { perror(\"" + file + "\"); return 1; }\n";
  t += "  FStream_=fopen(\"tmp_fun.c\",\"wt\");\n";
  t += "  if (!FStream_) { perror(\"tmp_fun.c\"); return 1; }\n";
  t += "  fprintf(MStream_,\"#include \\\"tmp_fun1.h\\\"\\n\");\n";
  t += "\n";
  t += "  fprintf(MStream_,\"static double v__[INDEX_];\\n\");\n";
  t += "#if ORDER__&1\n  fprintf(MStream_,\"static double d1__[INDEX_][D1N_];\\n\");\n#endif\n";
  t += "#if ORDER__&2\n  fprintf(MStream_,\"static double d2__[INDEX_][D2N_];\\n\");\n#endif\n";
  t += "#if ORDER__&4\n  fprintf(MStream_,\"static double d3__[INDEX_][D3N_];\\n\");\n#endif\n";
  t += "  fprintf(MStream_,\"double sv__[SFINDEX_], sd__[SFINDEX_];\\n\");\n";
  t += "  fprintf(MStream_,\"#include \\\"tmp_fun.c\\\"\\n\");\n";
  t += "\n";
  for (int h = 1; h <= 5; ++h) {
    t += "#if ORDER__&" + std::to_string(1 << (h - 1)) + "\n";
    t += "  _Hod_=" + std::to_string(h) + "; rtInit_(MStream_,FStream_);\n";
    t += "  " + calls[h - 1] + "\n";
    t += "  rtTerm_();\n#endif\n";
  }
  t += "  fclose(MStream_);\n";
  t += "  fclose(FStream_);\n";
  t += "  FStream_=fopen(\"tmp_fun1.h\",\"wt\");\n";
  t += "  if (!FStream_) { perror(\"tmp_fun1.h\"); return 1; }\n";
  t += "  fprintf(FStream_,\"#define INDEX_   %i\\n\",rtGetMaxuf_());\n";
  t += "  fprintf(FStream_,\"#define SFINDEX_ %i\\n\",rtGetMaxsf_());\n";
  t += "#if ORDER__&1\n  fprintf(FStream_,\"#define D1N_     %i\\n\",_Niv_);\n#endif\n";
  t += "#if ORDER__&2\n  fprintf(FStream_,\"#define D2N_     %i\\n\",ind2_(_Niv_-1,_Niv_-1)+1);\n#endif\n";
  t += "#if ORDER__&4\n  fprintf(FStream_,\"#define D3N_     %i\\n\",ind3_(_Niv_-1,_Niv_-1,_Niv_-1)+1);\n#endif\n";
  t += "  fclose(FStream_);\n";
  t += "  return 0;\n";
  t += "}\n";
  return t;
}

bool IsBlank(const char *text) {
  if (!text) return true;
  for (; *text; ++text)
    if (!IsSpace(*text)) return false;
  return true;
}

// orders[h-1] == 2 asks for order h. The source file is opened before anything else, so with no
// order asked it is left empty and 0 is returned.
int Generate(AutodifRecord *records, const unsigned char *orders) {
  AutodifRecord &head = records[0];
  Run run;
  run.batchPath = Setting("Compiler", "EXTDIFFB", &run.batchSetting);
  // An old batch file is removed so that a run without orders 4 and 5 leaves none behind.
  if (run.batchSetting && !run.batchPath.empty()) unlink(run.batchPath.c_str());

  int highest = 0;
  for (int h = 1; h <= 5; ++h)
    if (orders[h - 1] == 2) highest = h;
  FILE *stream = head.sourceFile ? gCore->FileOpen(head.sourceFile, "wt") : nullptr;
  if (!stream) return 1;
  Output out(stream);
  run.out = &out;
  if (highest == 0) {
    gCore->FileClose(stream);
    return 0;
  }
  out.Put(kHeader);
  for (int h = 1; h <= 5; ++h) run.prefixes[h - 1] = std::string("D") + char('0' + h) + "_";

  std::vector<ListItem> functions;
  if (!ReadList(head.funcList, &functions)) RefuseList("The function list", head.funcList, out);
  int mask = 0;
  for (int h = 1; h <= highest; ++h) {
    if (orders[h - 1] != 2) continue;
    std::string undefs;
    if (head.localFuncs) gCore->StrTrim(head.localFuncs);
    bool locals = !IsBlank(head.localFuncs);
    int missing = 0;
    // missing is the highest lower order not asked for; asking for orders 1 and 3 with local
    // functions gives 2 for order 3.
    for (int g = 1; g < h && locals; ++g)
      if (orders[g - 1] != 2) missing = g;
    // Orders 4 and 5 only get the "#error" line for local functions; the functions themselves are
    // still written.
    if (h >= 4 && locals) {
      out.Put("#error Derivatives of order " + std::to_string(h) +
              " cannot be build in the presence of local functions\n");
    } else if (locals) {
      // The local functions' code of order h calls that of the lower orders.
      std::string refusal;
      if (missing)
        refusal = "#error Derivatives of order " + std::to_string(h) + " need the derivatives of order " +
                  std::to_string(missing) + " in the presence of local functions\n";
      RunLocalFunctions(head.localFuncs, h, run.prefixes, out, &undefs, refusal);
    }
    mask |= 1 << (h - 1);
    size_t k = 0;
    // The k-th record belongs to the k-th non-empty function name, so empty names use no record.
    for (const ListItem &item : functions) {
      if (item.name.empty()) continue;
      WriteFunction(run, item.name, records[k++], h);
    }
    // Undefs collected by the local-function pass for this order follow all of its functions.
    out.Put(undefs);
  }

  // Calls are listed for all five orders; MainProgram's #if blocks drop those of orders not made.
  std::string calls[5];
  for (const ListItem &item : functions) {
    if (item.name.empty()) continue;
    for (int h = 1; h <= 5; ++h) calls[h - 1] += item.name + "_Der" + std::to_string(h) + "(); ";
  }
  out.Put(MainProgram(mask, head.derivFile ? head.derivFile : "", calls));

  if (run.batch) {
    gCore->FileClose(run.batch);
    // Mode 0700 lets the owner run the batch file.
    chmod(run.batchPath.c_str(), 0700);
  }
  gCore->FileClose(stream);
  return 0;
}

}  // namespace
}  // namespace derivgen

MORV_EXPORT int autodif(AutodifRecord *records, const unsigned char *orders) {
  // Missing core or arguments give 1; otherwise Generate's result is returned.
  if (!gCore || !records || !orders) return 1;
  return derivgen::Generate(records, orders);
}
