// Building, caching and loading compiled systems.
#include "run/compiledsystem.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "autodifrec.h"
#include "derivarrays.h"
#include "loader.h"
#include "run/compiledcache.h"
#include "run/sha256.h"
#include "services/childgroup.h"
#include "services/tempdirectories.h"
#include "services/core.h"
#include "services/modules.h"
#include "settings.h"
#include "toolkit.h"

namespace host {
namespace {

// Names of the files of a build, all in its own directory.  Fixed plain
// words: they reach the shell as the compile command's arguments.
constexpr char kSource[] = "tmp_sys";
constexpr char kTarget[] = "system";
constexpr char kGenerator[] = "tmp_der";
constexpr char kDerivFile[] = "tmp_drv.c";
constexpr char kScriptLog[] = "script.log";
// Changes whenever what this file writes changes, so that older objects in
// the cache are never taken for new ones.
constexpr char kFormatVersion[] = "morvald compiled system 1";
// The most of a log shown in a message.
constexpr size_t kMaxLogShown = 16000;

// --- settings -------------------------------------------------------------------------

// A setting with its references expanded ("~" a line break, backquotes
// removed); `given` answers some references first.  False when it is
// missing, empty or does not expand.
bool Setting(const char *section, const char *key, std::string *value,
             const std::vector<std::pair<std::string, std::string>> &given = {}) {
  auto read = [](const std::string &s, const std::string &k, std::string *v) {
    char raw[kParBufSize];
    size_t n = hostsupport::ReadSetting(s.c_str(), k.c_str(), raw, sizeof raw);
    v->assign(raw, n);
    return n > 0;
  };
  std::string text;
  if (!read(section, key, &text)) return false;
  auto lookup = [&](const std::string &s, const std::string &k, std::string *v) {
    for (const auto &[name, answer] : given)
      if (name == s + "." + k) {
        *v = answer;
        return true;
      }
    return read(s, k, v);
  };
  if (hostsupport::ExpandReferences(&text, lookup) != hostsupport::Expansion::kDone) return false;
  std::replace(text.begin(), text.end(), '~', '\n');
  std::erase(text, '`');
  if (text.empty()) return false;
  *value = text;
  return true;
}

// What the build needs of the user's installation.
struct Installation {
  std::string command;     // the compile command, expanded
  std::string script;      // the compile script ([Compiler] BATCH)
  std::string header;      // the header for compiled systems
  std::string headerText;  // the source's first lines ([Compiler] HEADER)
  std::string runtime;     // the runtime object the script links
  std::string derivgen;    // the derivative code generator module
  std::string logFile;     // the compile script's log, in the build directory
  std::string cExt, cppExt, libExt;
  std::string extDiff, extDiffBatch;
  bool symbolic = true;    // [Libraries] AUTODIFOPT is not "-"
};

bool PlainExtension(const std::string &ext) {
  if (ext.empty()) return true;
  if (ext[0] != '.' || ext.size() > 16) return false;
  for (size_t k = 1; k < ext.size(); ++k)
    if (!std::isalnum(static_cast<unsigned char>(ext[k]))) return false;
  return true;
}

bool FindInstallation(bool derivatives, Installation *in, std::string *error) {
  hostsupport::ForgetSettings();  // read the settings of the current directory afresh
  std::string kernel;
  if (!Setting("Paths", "KERNEL", &kernel)) {
    *error =
        "no installation: the settings (.morvaldrc in the current directory, the home directory "
        "or $NCBI) name no product directory ([Paths] KERNEL); run the setup program (or "
        "setup-install --user --kernel DIR) in this directory first";
    return false;
  }
  if (!Setting("Extensions", "C", &in->cExt)) in->cExt = ".c";
  if (!Setting("Extensions", "CPP", &in->cppExt)) in->cppExt = ".cc";
  if (!Setting("Extensions", "LIB", &in->libExt)) in->libExt = ".so";
  std::string obj = ".o";
  Setting("Extensions", "OBJ", &obj);
  for (const std::string *ext : {&in->cExt, &in->cppExt, &in->libExt, &obj})
    if (!PlainExtension(*ext)) {
      *error = "the settings give a file extension that is not plain ('" + *ext + "')";
      return false;
    }
  const std::vector<std::pair<std::string, std::string>> arguments = {
      {"Compiler.SOURCE", kSource}, {"Compiler.TARGET", kTarget},
      {"Compiler.DIFF", derivatives ? "y" : "n"}};
  if (!Setting("Compiler", "MAKERHS", &in->command, arguments)) {
    *error = "the settings give no compile command ([Compiler] MAKERHS)";
    return false;
  }
  if (!Setting("Compiler", "BATCH", &in->script)) in->script.clear();
  if (in->script.empty() || access(in->script.c_str(), R_OK) != 0) {
    *error = "the compile script " + (in->script.empty() ? "([Compiler] BATCH)" : in->script) +
             " is missing: run a full installation in the product directory " + kernel;
    return false;
  }
  std::string include, headerName;
  if (Setting("Paths", "INCLUDE", &include) && Setting("Compiler", "HEADERF", &headerName))
    in->header = include + headerName;
  if (!Setting("Compiler", "HEADER", &in->headerText))
    in->headerText = "#include \"" + (headerName.empty() ? "mdc_sys.h" : headerName) + "\"\n";
  if (in->headerText.back() != '\n') in->headerText += '\n';
  in->runtime = kernel + "autodif" + obj;
  Setting("Libraries", "AUTODIF", &in->derivgen);
  if (!Setting("Compiler", "LOGFILE", &in->logFile)) in->logFile = "ErrLog";
  std::string option;
  in->symbolic = !(Setting("Libraries", "AUTODIFOPT", &option) && option == "-");
  Setting("Compiler", "EXTDIFF", &in->extDiff);
  Setting("Compiler", "EXTDIFFB", &in->extDiffBatch);
  return true;
}

// --- the C texts ----------------------------------------------------------------------

// The text as the body of a C string literal: it reads back as the text,
// and nothing in it ends the literal or the line.
std::string CStringBody(const std::string &text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f || c == '?') {  // '?': no trigraph can form
      char code[8];
      std::snprintf(code, sizeof code, "\\%03o", c);
      out += code;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

size_t VariableCount(const CompiledFunction &f) {
  size_t n = 0;
  for (const VariableGroup &g : f.groups) n += g.elements.size();
  return n;
}

// Variable k of the formulas as the C code names it.
std::vector<std::string> VariableTexts(const CompiledFunction &f) {
  std::vector<std::string> texts;
  for (const VariableGroup &g : f.groups)
    for (size_t k = 0; k < g.elements.size(); ++k)
      texts.push_back(g.elements.size() == 1 ? g.name : g.name + "[" + std::to_string(k) + "]");
  return texts;
}

std::string ParameterList(const CompiledFunction &f) {
  std::string list;
  for (const std::string &p : f.parameters) list += (list.empty() ? "double *" : ", double *") + p;
  return list;
}

// The groups read from the parameters, as declarations at the head of a
// function.
std::string GroupDeclarations(const CompiledFunction &f) {
  std::string text;
  for (const VariableGroup &g : f.groups) {
    const auto &e = g.elements;
    if (e.empty()) continue;
    auto element = [](const VariableGroup::Element &x) {
      return x.parameter + "[" + std::to_string(x.index) + "]";
    };
    bool contiguous = true;
    for (size_t k = 1; k < e.size(); ++k)
      contiguous = contiguous && e[k].parameter == e[0].parameter && e[k].index == e[0].index + k;
    if (e.size() == 1) {
      text += "  double " + g.name + " = " + element(e[0]) + ";\n";
    } else if (contiguous) {
      text += "  double *" + g.name + " = " + e[0].parameter + " + " + std::to_string(e[0].index) + ";\n";
    } else {
      text += "  double " + g.name + "[" + std::to_string(e.size()) + "] = {";
      for (size_t k = 0; k < e.size(); ++k) text += (k ? ", " : "") + element(e[k]);
      text += "};\n";
    }
    text += "  (void)" + g.name + ";\n";
  }
  for (const std::string &p : f.parameters) text += "  (void)" + p + ";\n";
  return text;
}

std::string LineDirective(int line, const std::string &file) {
  return "#line " + std::to_string(line) + " \"" + CStringBody(file) + "\"\n";
}

// Statements of a function beyond which the compiled text of the
// right-hand side and derivgen's body are cut into functions of this many.
constexpr size_t kBodyChunk = 256;

// The statements of a function, each with the line of the user's file that
// holds its formula: a long formula gives many.
struct CodeLines {
  struct Statement {
    int line;
    std::string text;  // without a line break
  };
  std::vector<Statement> statements;
  void Add(int line, const std::string &text) {
    std::istringstream in(text);
    for (std::string statement; std::getline(in, statement);) statements.push_back({line, statement});
  }
};

// The statements [from, to) as lines of C, those of one formula side by side
// on one line, which a "#line" directive (when `lines`) names as the
// formula's line: a compiler's message about any of them names that line.
// `open` goes before the first statement, `close` after the last.
std::string StatementLines(const CodeLines &code, size_t from, size_t to, const std::string &sourceName,
                           bool lines, const std::string &open = "", const std::string &close = "") {
  std::string text;
  for (size_t k = from; k < to; ++k) {
    const CodeLines::Statement &s = code.statements[k];
    if (k == from || code.statements[k - 1].line != s.line) {
      if (k > from) text += "\n";
      if (lines) text += LineDirective(s.line, sourceName);
    } else {
      text += " ";
    }
    text += (k == from ? open : "") + s.text;
  }
  return to > from ? text + close + "\n" : text;
}

// The C source: the header's text, the right-hand-side functions, and the
// derivative file once the generator program has written it.
//
// With derivatives the compile script compiles the source twice, before the
// derivative file exists (an object it throws away once the generator
// program has run) and with it: the first time only the header is compiled.
// The derivative code is compiled at -O1, which takes a half to two thirds
// of -O2's time for code that runs as fast: straight-line assignments of
// values, most of them used once.
std::string SourceText(const CompileRequest &request, const std::string &header,
                       const std::string &sourceFile, const std::string &derivFile, bool lines) {
  std::vector<std::string> out;  // whole lines, each ending in "\n"
  auto add = [&](const std::string &text) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line + "\n");
  };
  add("/* A user's system, written by the host: its right-hand sides and the derivative\n"
      "   code of the derivative code generator. */");
  add(header);
  if (request.orders > 0)
    add("#ifdef __has_include\n#if !__has_include(\"" + derivFile +
        "\")\n#define MORV_BEFORE_DERIVATIVES__ 1\n#endif\n#endif\n#ifndef MORV_BEFORE_DERIVATIVES__");
  for (const CompiledFunction &f : request.functions) {
    std::vector<std::string> vars = VariableTexts(f);
    // Long formulas in short statements, and the parts the formulas share
    // once, through the temporaries tw__ (CTextSplitter).
    CodeLines code;
    CTextSplitter splitter(vars, "tw__");
    for (const Formula *formula : f.components) splitter.Count(formula->Expr());
    for (size_t k = 0; k < f.components.size(); ++k) {
      const Formula &formula = *f.components[k];
      std::string before;
      const std::string value = splitter.Split(formula.Expr(), &before);
      code.Add(formula.Line(), before + "  out__[" + std::to_string(k) + "] = " + value + ";");
    }
    // The statements on lines of the user's file (StatementLines); what the
    // host writes around them on lines of the C file again.
    bool usersLines = false;
    auto statements = [&](size_t from, size_t to) {
      add(StatementLines(code, from, to, request.sourceName, lines));
      usersLines = usersLines || to > from;
    };
    auto generated = [&](const std::string &text) {
      if (lines && usersLines) add(LineDirective(static_cast<int>(out.size()) + 2, sourceFile));
      usersLines = false;
      add(text);
    };
    const size_t count = code.statements.size();
    const std::string head = "(" + ParameterList(f) + ", double *out__)";
    if (count <= kBodyChunk) {
      // The temporaries are volatile: held in memory, each read where a
      // statement uses it, where a compiler would follow each value in
      // registers across many statements and calls, at a cost that grows
      // with the square of the function's length.
      generated("int " + f.name + "_rhs" + head + " {");
      generated(GroupDeclarations(f));
      if (splitter.Temps() > 0) generated("  volatile double tw__[" + std::to_string(splitter.Temps()) + "];");
      statements(0, count);
    } else {
      // A long one in functions of kBodyChunk statements each, which the
      // right-hand side calls in turn (noinline: a compiler would fold
      // them, each called once, back into one), the temporaries held in a
      // static array: each function is short for the compiler.
      generated("static double tw__" + f.name + "__[" + std::to_string(std::max<size_t>(splitter.Temps(), 1)) + "];");
      generated("#define tw__ tw__" + f.name + "__");
      std::vector<std::string> chunks;
      for (size_t from = 0; from < count; from += kBodyChunk) {
        chunks.push_back(f.name + "_rhs" + std::to_string(chunks.size() + 1) + "__");
        generated("#if defined(__GNUC__)\n__attribute__((noinline))\n#endif");
        generated("static void " + chunks.back() + head + " {");
        generated(GroupDeclarations(f));
        statements(from, std::min(from + kBodyChunk, count));
        generated("}");
      }
      generated("#undef tw__");
      generated("int " + f.name + "_rhs" + head + " {");
      std::string arguments;
      for (const std::string &p : f.parameters) arguments += p + ", ";
      for (const std::string &chunk : chunks) generated("  " + chunk + "(" + arguments + "out__);");
    }
    generated("  return 0;\n}\n");
  }
  if (request.orders > 0)
    add("#if defined(__GNUC__) && !defined(__clang__)\n#pragma GCC optimize(\"O1\")\n#endif\n"
        "#include \"" + derivFile + "\"\n#endif");
  std::string text;
  for (const std::string &line : out) text += line;
  return text;
}

// The body derivgen differentiates: one assignment per component, long
// formulas and the parts they share in statements of their own through
// temporaries (the array tw__, declared first; CTextSplitter).
//
// A long body is cut into lambdas of kBodyChunk statements each, called at
// once ([&]{ ... }();): each a function of its own for the compiler, which
// otherwise holds one function of tens of thousands of statements, each
// with its temporaries, at once (half the memory and three quarters of the
// time for a formula of 10,000 terms).

std::string GeneratorBody(const CompiledFunction &f, const std::string &sourceName, bool lines) {
  std::vector<std::string> vars = VariableTexts(f);
  CodeLines code;
  CTextSplitter splitter(vars, "tw__");
  for (const Formula *formula : f.components) splitter.Count(formula->Expr());
  for (size_t k = 0; k < f.components.size(); ++k) {
    const Formula &formula = *f.components[k];
    const std::string target = f.components.size() == 1 ? "f" : "f[" + std::to_string(k) + "]";
    std::string before;
    const std::string value = splitter.Split(formula.Expr(), &before);
    code.Add(formula.Line(), before + target + "=" + value + ";");
  }
  std::string body;
  if (splitter.Temps() > 0) body = "double tw__[" + std::to_string(splitter.Temps()) + "];\n";
  // A piece's "[&]{" and "}();" on the lines of its first and last
  // statements.
  const size_t count = code.statements.size();
  if (count <= kBodyChunk) {
    body += StatementLines(code, 0, count, sourceName, lines);
  } else {
    for (size_t from = 0; from < count; from += kBodyChunk)
      body += StatementLines(code, from, std::min(from + kBodyChunk, count), sourceName, lines, "[&]{ ", " }();");
  }
  if (lines) body += LineDirective(1, "generated code");
  return body;
}

// derivgen's list of the function's variables: "x[2] p t".
std::string VariableList(const CompiledFunction &f) {
  std::string list;
  for (const VariableGroup &g : f.groups) {
    if (g.elements.empty()) continue;
    if (!list.empty()) list += " ";
    list += g.name;
    if (g.elements.size() > 1) list += "[" + std::to_string(g.elements.size()) + "]";
  }
  return list;
}

// T1..T4 around the derivative code of order h: a function that returns
// the packed array (static, so the entries the code never assigns, the
// structural zeros, read as 0.0).
std::array<std::string, 4> DerivativeFunctionTexts(const CompiledFunction &f, int h) {
  char array[32];
  std::snprintf(array, sizeof array, MORV_DER_ARRAY_FORMAT, h);
  const size_t nvars = VariableCount(f), rows = f.components.size();
  const size_t length = rows * MorvDerBlockLength(nvars, h);
  std::array<std::string, 4> t;
  t[0] = "double *" + f.name + "_d" + std::to_string(h) + "(" + ParameterList(f) + ") {";
  t[1] = "  static double " + std::string(array) + "[" + std::to_string(std::max<size_t>(length, 1)) +
         "];\n" + GroupDeclarations(f);
  const size_t width = f.jacobianColumns;
  if (h == 1 && width > 0 && width < nvars) {
    // The Jacobian by the first `width` variables only.
    const std::string w = std::to_string(width), v = std::to_string(nvars);
    t[2] = "  static double jac__[" + std::to_string(std::max<size_t>(rows * width, 1)) + "];\n"
           "  { int i__, j__; for (i__ = 0; i__ < " + std::to_string(rows) + "; i__++) "
           "for (j__ = 0; j__ < " + w + "; j__++) jac__[i__ * " + w + " + j__] = " + array +
           "[i__ * " + v + " + j__]; }\n"
           "  return jac__;";
  } else {
    t[2] = "  return " + std::string(array) + ";";
  }
  t[3] = "}";
  return t;
}

// The records handed to autodif, with texts it may edit in place.
class GeneratorRecords {
 public:
  GeneratorRecords(const CompileRequest &request, const std::vector<std::string> &bodies,
                   const std::string &sourcePath) {
    std::string list;
    for (const CompiledFunction &f : request.functions) list += f.name + " ";
    for (size_t k = 0; k < request.functions.size(); ++k) {
      const CompiledFunction &f = request.functions[k];
      AutodifRecord r{};
      if (k == 0) {
        r.derivFile = Keep(kDerivFile);
        r.sourceFile = Keep(sourcePath);
        r.unused8 = Keep("");
        r.funcList = Keep(list);
        r.localFuncs = Keep("");
      }
      r.unused16 = Keep("");
      r.gradVars = Keep(f.components.size() == 1 ? "f" : "f[" + std::to_string(f.components.size()) + "]");
      r.indepVars = Keep(VariableList(f));
      r.body = Keep(bodies[k]);
      auto higher = std::make_unique<std::array<char *, 8>>();
      for (int h = 1; h <= 5; ++h) {
        std::array<std::string, 4> t;
        if (h <= request.orders) t = DerivativeFunctionTexts(f, h);
        for (int j = 0; j < 4; ++j) {
          char *text = Keep(t[j]);
          if (h <= 3) r.texts[h - 1][j] = text;
          else (*higher)[(h - 4) * 4 + j] = text;
        }
      }
      r.higherTexts = higher->data();
      higher_.push_back(std::move(higher));
      records_.push_back(r);
    }
  }
  AutodifRecord *Data() { return records_.data(); }

 private:
  char *Keep(const std::string &text) {
    texts_.push_back(std::make_unique<std::vector<char>>(text.begin(), text.end()));
    texts_.back()->push_back('\0');
    return texts_.back()->data();
  }
  std::vector<std::unique_ptr<std::vector<char>>> texts_;
  std::vector<std::unique_ptr<std::array<char *, 8>>> higher_;
  std::vector<AutodifRecord> records_;
};

// --- the settings derivgen reads while the host runs it ------------------------------------

// derivgen reads [Compiler] EXTDIFFB (where it writes the external
// differentiator's batch file) and EXTDIFF.  The batch file belongs in the
// build directory, where the compile script runs it: while autodif runs,
// the settings slot answers these two from here.
struct ServedSettings {
  std::string batch, extDiff;
  char *(*real)(const char *, const char *) = nullptr;
  char buffer[kParBufSize] = {};
} gServed;

char *ServedGetParamString(const char *section, const char *key) {
  if (section && key && std::strcmp(section, "Compiler") == 0) {
    const std::string *value = std::strcmp(key, "EXTDIFFB") == 0  ? &gServed.batch
                               : std::strcmp(key, "EXTDIFF") == 0 ? &gServed.extDiff
                                                                  : nullptr;
    if (value) {
      if (value->empty() || value->size() >= sizeof gServed.buffer) return nullptr;
      std::memcpy(gServed.buffer, value->c_str(), value->size() + 1);
      return gServed.buffer;
    }
  }
  return gServed.real ? gServed.real(section, key) : nullptr;
}

// Runs autodif of the module [Libraries] AUTODIF on the records.
bool RunDerivativeGenerator(AutodifRecord *records, int orders, const Installation &in,
                            const std::string &dir, std::string *error) {
  void *module = LibraryLock("AUTODIF");
  if (!module) {
    *error = "cannot load the derivative code generator ([Libraries] AUTODIF " + in.derivgen + ")";
    return false;
  }
  auto autodif = reinterpret_cast<AutodifProc>(LibraryFuncAddress(module, "autodif"));
  int result = 1;
  if (autodif) {
    const CoreFuncTable *core = CoreTable();
    auto trim = core->StrTrim;
    auto set = core->SetParam;
    gServed.real = core->GetParamString;
    gServed.batch = in.extDiffBatch.empty() || in.extDiffBatch[0] == '/'
                        ? in.extDiffBatch
                        : dir + "/" + in.extDiffBatch;
    gServed.extDiff = in.extDiff;
    SetSettingsServices(trim, ServedGetParamString, set);
    unsigned char orderBytes[5] = {};
    for (int h = 1; h <= orders && h <= 5; ++h) orderBytes[h - 1] = 2;
    result = autodif(records, orderBytes);
    SetSettingsServices(trim, gServed.real, set);
  }
  LibraryUnlock(module);
  if (result != 0) {
    *error = autodif ? "the derivative code generator could not write its program"
                     : "the derivative code generator has no export 'autodif'";
    return false;
  }
  return true;
}

// --- processes and files -------------------------------------------------------------

// Runs the command through /bin/sh in dir, its output into the file log;
// the exit status, or -1 when it did not run or did not end normally.  The
// shell and what it starts form a process group that a signal ending the
// driver stops (services/childgroup.h).
int RunInDirectory(const std::string &command, const std::string &dir, const std::string &log) {
  std::fflush(nullptr);
  pid_t child = ForkChildGroup();
  if (child < 0) return -1;
  if (child == 0) {
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out < 0 || in < 0 || chdir(dir.c_str()) != 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
        dup2(out, 2) < 0)
      _exit(127);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (!WaitChildGroup(child, &status)) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The file `cc` names on PATH, as the shell running the compile script
// finds it ("" when there is none).
std::string CompilerPath() {
  const char *path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::stringstream split(dirs);
  for (std::string dir; std::getline(split, dir, ':');) {
    const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/cc";
    struct stat info;
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return "";
}

// What `cc --version` prints, or "" when it does not run.  It runs as a
// process group that a signal ending the driver stops.
std::string RunCompilerVersion(const std::string &compiler) {
  int fds[2];
  if (pipe(fds) != 0) return std::string();
  std::fflush(nullptr);
  pid_t child = ForkChildGroup();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    return std::string();
  }
  if (child == 0) {
    int null = open("/dev/null", O_RDWR);
    if (null < 0 || dup2(null, 0) < 0 || dup2(fds[1], 1) < 0 || dup2(null, 2) < 0) _exit(127);
    close(fds[0]);
    execl(compiler.c_str(), "cc", "--version", static_cast<char *>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0 && text.size() < 65536) text.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  WaitChildGroup(child, &status);
  return text;
}

// Whether the compiler's file may run another compiler while it keeps its
// stamp: a script, or a wrapper that runs the compiler it finds (ccache,
// distcc, icecc).  Also when it cannot be read: nothing is remembered of it.
bool IsCompilerWrapper(const std::string &file) {
  const std::string name = std::filesystem::path(file).filename().string();
  if (name == "ccache" || name == "distcc" || name == "icecc") return true;
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return true;
  char head[2] = {};
  const bool script = read(fd, head, sizeof head) == 2 && head[0] == '#' && head[1] == '!';
  close(fd);
  return script;
}

}  // namespace

// By the memo while the compiler's file keeps its stamp (a wrapper's
// never), else by running `cc --version`.
std::string CompilerVersionDigest(StampMemo *memo) {
  const std::string compiler = CompilerPath();
  if (compiler.empty()) return "no compiler";
  char *resolved = realpath(compiler.c_str(), nullptr);
  const std::string file = resolved ? resolved : compiler;
  std::free(resolved);
  const std::string what = "compiler " + compiler + " -> " + file;
  struct stat info;
  const bool stamped = !IsCompilerWrapper(file) && stat(file.c_str(), &info) == 0;
  if (stamped) {
    const std::string known = memo->Find(what, info);
    if (!known.empty()) return known;
  }
  const std::string version = RunCompilerVersion(compiler);
  Sha256 hash;
  hash.Add(version);
  const std::string digest = hash.HexDigest();
  if (stamped && !version.empty()) memo->Remember(what, info, digest);
  return digest;
}

namespace {

bool WriteTextFile(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return !out.fail();
}

// The first `limit` bytes of a file ("" when it cannot be read).
std::string ReadHead(const std::string &path, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  std::string text(limit, '\0');
  in.read(text.data(), static_cast<std::streamsize>(limit));
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

// Adds a piece to the key, its length first so no two lists of pieces give
// the same bytes.
void AddPiece(Sha256 *hash, const std::string &piece) {
  hash->Add(std::to_string(piece.size()) + ":");
  hash->Add(piece);
}

// A file of the installation by its digest (by the memo while the file
// keeps its stamp).
void AddFile(Sha256 *hash, const std::string &path, StampMemo *memo) {
  const std::string digest = FileDigest(memo, path);
  AddPiece(hash, digest.empty() ? "missing " + path : "sha256 " + digest);
}

std::string CacheKey(const CompiledTexts &texts, const CompileRequest &request,
                     const Installation &in, StampMemo *memo) {
  Sha256 hash;
  AddPiece(&hash, kFormatVersion);
  AddPiece(&hash, texts.source);
  for (size_t k = 0; k < texts.bodies.size(); ++k) {
    const CompiledFunction &f = request.functions[k];
    AddPiece(&hash, f.name + "(" + ParameterList(f) + ") " + VariableList(f) + " / " +
                        std::to_string(f.components.size()) + " / " + std::to_string(f.jacobianColumns));
    AddPiece(&hash, texts.bodies[k]);
  }
  AddPiece(&hash, "orders " + std::to_string(request.orders));
  AddPiece(&hash, in.command);
  AddPiece(&hash, in.headerText);
  AddPiece(&hash, in.extDiff);
  AddPiece(&hash, in.extDiffBatch);
  for (const std::string *file : {&in.script, &in.header, &in.runtime, &in.derivgen})
    AddFile(&hash, *file, memo);
  AddPiece(&hash, "cc --version " + CompilerVersionDigest(memo));
  return hash.HexDigest();
}

// A directory made in the cache for one build, removed with it, also when
// a signal ends the driver (services/tempdirectories.h).
class BuildDirectory {
 public:
  explicit BuildDirectory(const std::string &cache) {
    path_ = MakeTempDirectory(cache + "/build-XXXXXX");
  }
  ~BuildDirectory() {
    std::error_code ignored;
    if (path_.empty()) return;
    std::filesystem::remove_all(path_, ignored);
    ForgetTempDirectory(path_);
  }
  BuildDirectory(const BuildDirectory &) = delete;
  BuildDirectory &operator=(const BuildDirectory &) = delete;
  const std::string &Path() const { return path_; }

 private:
  std::string path_;
};

// --- loading --------------------------------------------------------------------------

// The exports a system of the request must have.
std::vector<std::string> ExpectedExports(const CompileRequest &request, int orders) {
  std::vector<std::string> names;
  for (const CompiledFunction &f : request.functions) {
    names.push_back(f.name + "_rhs");
    for (int h = 1; h <= orders; ++h) names.push_back(f.name + "_d" + std::to_string(h));
  }
  return names;
}

// The logs of a failed build, as the user reads them.
std::string BuildMessages(const std::string &dir, const Installation &in,
                          const std::string &sourceName) {
  std::string text;
  for (const std::string &name : {in.logFile, in.logFile + "1", std::string(kScriptLog)}) {
    std::string log = CompilerMessagesForUser(ReadHead(dir + "/" + name, kMaxLogShown + 1), sourceName);
    if (log.size() > kMaxLogShown) log = log.substr(0, kMaxLogShown) + "\n[...]";
    if (!log.empty()) text += (log.back() == '\n' ? log : log + "\n");
  }
  return text.empty() ? "(the compile command wrote no messages)\n" : text;
}

// --- what a build tells while it runs ---------------------------------------------------

std::function<void(const std::string &)> gProgress;

void Tell(const std::string &text) {
  if (gProgress && !text.empty()) gProgress(text);
}

std::string Megabytes(double bytes) {
  char text[32];
  std::snprintf(text, sizeof text, bytes < 10e6 ? "%.1f MB" : "%.0f MB", bytes / 1e6);
  return text;
}

std::string Orders(int orders) {
  return orders == 1 ? "order 1" : "orders 1-" + std::to_string(orders);
}

// Where a build stands, by the files of its directory: the script
// compiles derivgen's program (tmp_der), runs it (it writes "tmp_fun1.h"
// last), then compiles the system with the derivative code.
std::string BuildStep(const std::string &dir, int orders) {
  struct stat info;
  auto exists = [&](const std::string &name) { return stat((dir + "/" + name).c_str(), &info) == 0; };
  if (orders == 0) return "compiling the system";
  if (exists("tmp_fun1.h")) {
    // The derivative file, the code it includes and the external
    // differentiator's outputs.
    double bytes = 0;
    std::error_code ignored;
    for (const auto &e : std::filesystem::directory_iterator(dir, ignored)) {
      const std::string name = e.path().filename().string();
      const bool mo = name.size() > 3 && name.compare(name.size() - 3, 3, ".mo") == 0;
      if (name == kDerivFile || name == "tmp_fun.c" || mo) bytes += static_cast<double>(e.file_size(ignored));
    }
    return "compiling the system with its derivative code (" + Megabytes(bytes) + ")";
  }
  if (exists(kGenerator)) return "running the derivative code generator's program";
  return "compiling the derivative code generator's program";
}

// Tells the steps of a build that runs for more than a few seconds, from a
// thread of its own that only reads the build directory; the signals stay
// with the thread that runs the build.
class BuildWatch {
 public:
  BuildWatch(const std::string &dir, const std::string &name, int orders)
      : dir_(dir), name_(name), orders_(orders) {
    if (!gProgress) return;
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    thread_ = std::thread([this] { Watch(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  ~BuildWatch() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  BuildWatch(const BuildWatch &) = delete;
  BuildWatch &operator=(const BuildWatch &) = delete;

 private:
  void Watch() {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    std::string told;
    auto lastTold = start;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, std::chrono::milliseconds(250), [this] { return done_; })) {
      const auto now = Clock::now();
      const long seconds = static_cast<long>(std::chrono::duration<double>(now - start).count());
      if (seconds < kQuietSeconds) continue;
      const std::string step = BuildStep(dir_, orders_);
      if (step == told && now - lastTold < std::chrono::seconds(kRepeatSeconds)) continue;
      Tell("building the system of " + name_ + ": " + step + " (" + std::to_string(seconds) + " s)");
      told = step;
      lastTold = now;
    }
  }

  static constexpr long kQuietSeconds = 3;   // a build this short tells nothing
  static constexpr long kRepeatSeconds = 30;
  std::string dir_, name_;
  int orders_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
};

// The refusal of a build beyond kMaxCode, or the note before one beyond
// kLargeCode ("" for a small one).
std::string CodeSizeText(const CompileRequest &request, const CodeEstimate &e, bool refusal) {
  std::string where = request.sourceName;
  if (e.largest) where += ":" + std::to_string(e.largest->Line());
  const std::string size = "about " + Megabytes(e.bytes) + " of generated code (" +
                           std::to_string(e.operations) + " operations" +
                           (request.orders > 0 ? ", derivatives of " + Orders(request.orders) : "") + ")";
  if (refusal)
    return where + ": the compiled system would be " + size + ", more than the " + Megabytes(kMaxCode) +
           " a build may have; this formula holds the most (" + std::to_string(e.largestOperations) +
           " operations): shorten it, or compile fewer derivative orders (the 'analytic' or "
           "'derivatives' line)";
  return request.sourceName + ": a large system to compile: " + size + ", the formula of line " +
         std::to_string(e.largest ? e.largest->Line() : 0) + " the largest (" +
         std::to_string(e.largestOperations) + " operations); the build tells its steps";
}

bool Build(const CompileRequest &request, const CodeEstimate &estimate, const Installation &in,
           const std::string &cache, const std::string &entry, const std::vector<std::string> &exports,
           std::string *error) {
  Tell(request.buildNote);
  if (estimate.bytes > kLargeCode) Tell(CodeSizeText(request, estimate, false));
  BuildDirectory dir(cache);
  if (dir.Path().empty()) {
    *error = "cannot make a build directory in " + cache + ": " + std::strerror(errno);
    return false;
  }
  const std::string sourceFile = std::string(kSource) + in.cExt;
  CompiledTexts texts = MakeCompiledTexts(request, in.headerText, sourceFile, kDerivFile, true);
  if (!WriteTextFile(dir.Path() + "/" + sourceFile, texts.source)) {
    *error = "cannot write the system's source in " + dir.Path();
    return false;
  }
  if (request.orders > 0) {
    const std::string generator = dir.Path() + "/" + kGenerator + in.cppExt;
    GeneratorRecords records(request, texts.bodies, generator);
    if (!RunDerivativeGenerator(records.Data(), request.orders, in, dir.Path(), error)) return false;
  }
  int status = 0;
  {
    BuildWatch watch(dir.Path(), request.sourceName, request.orders);
    status = RunInDirectory(in.command, dir.Path(), dir.Path() + "/" + kScriptLog);
  }
  const std::string object = dir.Path() + "/" + kTarget + in.libExt;
  if (status != 0 || access(object.c_str(), R_OK) != 0) {
    *error = "compiling the system of " + request.sourceName + " failed:\n" +
             BuildMessages(dir.Path(), in, request.sourceName);
    return false;
  }
  // A generator program that failed leaves the system without derivative
  // code: the compile script still links it.
  void *probe = dlopen(object.c_str(), RTLD_LAZY | RTLD_LOCAL);
  std::string missing = probe ? "" : "the shared object";
  for (const std::string &name : exports)
    if (probe && missing.empty() && !dlsym(probe, name.c_str())) missing = "the procedure " + name;
  if (probe) dlclose(probe);
  if (!missing.empty()) {
    *error = "compiling the system of " + request.sourceName + " did not give " + missing + ":\n" +
             BuildMessages(dir.Path(), in, request.sourceName);
    return false;
  }
  // Sealed and whole on the disk before it gets its name in the cache.
  if (!AppendSeal(object)) {
    *error = "cannot seal the compiled system " + object;
    return false;
  }
  int fd = open(object.c_str(), O_RDONLY | O_CLOEXEC);
  bool synced = fd >= 0 && fsync(fd) == 0;
  if (fd >= 0) close(fd);
  if (!synced || std::rename(object.c_str(), entry.c_str()) != 0) {
    *error = "cannot put the compiled system into the cache " + entry + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

// --- the public side ----------------------------------------------------------------------

CodeEstimate EstimateCode(const CompileRequest &request) {
  CodeEstimate e;
  for (const CompiledFunction &f : request.functions) {
    CTextSplitter splitter(VariableTexts(f), "tw__");
    for (const Formula *formula : f.components) {
      const size_t operations = formula->Expr().Operations();
      if (operations > e.largestOperations) {
        e.largestOperations = operations;
        e.largest = formula;
      }
      splitter.Count(formula->Expr());
    }
    e.operations += splitter.Operations();
  }
  e.bytes = static_cast<double>(e.operations) *
            (kCodeBytesPerOperation + kCodeBytesPerOrder * std::max(request.orders, 0));
  return e;
}

bool CodeSizeAllowed(const CompileRequest &request, std::string *error) {
  const CodeEstimate estimate = EstimateCode(request);
  if (estimate.bytes <= kMaxCode) return true;
  *error = CodeSizeText(request, estimate, true);
  return false;
}

void SetBuildProgress(std::function<void(const std::string &)> progress) {
  gProgress = std::move(progress);
}

std::string CompilerMessagesForUser(const std::string &log, const std::string &sourceName) {
  // "NAME:LINE:COLUMN: ", the column dropped; and the excerpt lines after
  // it ("  5 | text", "    |   ^~~"), whose caret is placed by the C text.
  const std::string head = sourceName + ":";
  auto excerpt = [](const std::string &line) {
    size_t k = line.find_first_not_of(' ');
    if (k == std::string::npos) return false;
    if (line.compare(k, 3, "+++") == 0) k += 3;
    while (k < line.size() && std::isdigit(static_cast<unsigned char>(line[k]))) ++k;
    while (k < line.size() && line[k] == ' ') ++k;
    return k < line.size() && line[k] == '|';
  };
  std::string out;
  bool inExcerpt = false;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, head.size(), head) == 0) {
      size_t lineEnd = line.find_first_not_of("0123456789", head.size());
      if (lineEnd != std::string::npos && lineEnd > head.size() && line[lineEnd] == ':') {
        size_t columnEnd = line.find_first_not_of("0123456789", lineEnd + 1);
        if (columnEnd != std::string::npos && columnEnd > lineEnd + 1 && line[columnEnd] == ':')
          line.erase(lineEnd, columnEnd - lineEnd);
      }
      inExcerpt = true;
    } else if (inExcerpt && excerpt(line)) {
      continue;
    } else {
      inExcerpt = false;
    }
    out += line + "\n";
  }
  if (!log.empty() && log.back() != '\n' && !out.empty()) out.pop_back();
  return out;
}

void *CompiledSystem::Procedure(const std::string &name) const {
  return module ? LibraryFuncAddressCond(module, name.c_str()) : nullptr;
}

CompiledTexts MakeCompiledTexts(const CompileRequest &request, const std::string &header,
                                const std::string &sourceFile, const std::string &derivFile,
                                bool lines) {
  CompiledTexts texts;
  texts.source = SourceText(request, header, sourceFile, derivFile, lines);
  for (const CompiledFunction &f : request.functions)
    texts.bodies.push_back(GeneratorBody(f, request.sourceName, lines));
  return texts;
}

bool BuildCompiledSystem(const CompileRequest &request, CompiledSystem *out, std::string *note,
                         std::string *error) {
  CompileRequest req = request;
  req.orders = std::clamp(req.orders, 0, MORV_DER_MAX_ORDER);
  Installation in;
  if (!FindInstallation(req.orders > 0, &in, error)) return false;
  if (req.orders > 0 && !in.symbolic) {
    if (note)
      *note = "symbolic differentiation is switched off in the settings ([Libraries] AUTODIFOPT): "
              "the system is compiled without derivatives";
    req.orders = 0;
    if (!FindInstallation(false, &in, error)) return false;
  }
  // Refused before anything is compiled, by the orders it would have.
  const CodeEstimate estimate = EstimateCode(req);
  if (estimate.bytes > kMaxCode) {
    *error = CodeSizeText(req, estimate, true);
    return false;
  }
  CompiledCache cache;
  if (!OpenCompiledCache(&cache, error)) return false;
  CompiledTexts keyTexts =
      MakeCompiledTexts(req, in.headerText, std::string(kSource) + in.cExt, kDerivFile, false);
  StampMemo memo(cache);
  const std::string name = CacheKey(keyTexts, req, in, &memo) + in.libExt;
  const std::string entry = cache.Path() + "/" + name;
  const std::vector<std::string> exports = ExpectedExports(req, req.orders);

  *out = CompiledSystem{};
  out->orders = req.orders;
  out->path = entry;
  // Missing, or removed when it fails: built (again).
  std::string why;
  out->module = LoadCacheEntry(cache, name, exports, &why, &memo);
  if (!out->module) {
    if (!Build(req, estimate, in, cache.Path(), entry, exports, error)) return false;
    out->module = LoadCacheEntry(cache, name, exports, error, &memo);
    out->built = out->module != nullptr;
  }
  memo.Save();
  return out->module != nullptr;
}

}  // namespace host
