// The C texts of a compiled system: its source (the right-hand sides with
// "#line" directives naming the user's lines) and, per function, the body
// the derivative code generator differentiates and the texts around each
// order's derivative code.
#include "run/compiledtexts.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sstream>

#include "derivarrays.h"

namespace host {
namespace {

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

// The function's components as statements "TARGET(k)VALUE;", each on the
// line of its formula: long formulas and the parts the formulas share
// split into statements of their own through splitter's temporaries.
CodeLines ComponentStatements(const CompiledFunction &f, CTextSplitter *splitter,
                              const std::function<std::string(size_t)> &target) {
  for (const Formula *formula : f.components) splitter->Count(formula->Expr());
  CodeLines code;
  for (size_t k = 0; k < f.components.size(); ++k) {
    const Formula &formula = *f.components[k];
    std::string before;
    const std::string value = splitter->Split(formula.Expr(), &before);
    code.Add(formula.Line(), before + target(k) + value + ";");
  }
  return code;
}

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
    // Long formulas in short statements, and the parts the formulas share
    // once, through the temporaries tw__ (CTextSplitter).
    CTextSplitter splitter(VariableTexts(f), "tw__");
    const CodeLines code = ComponentStatements(
        f, &splitter, [](size_t k) { return "  out__[" + std::to_string(k) + "] = "; });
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
  CTextSplitter splitter(VariableTexts(f), "tw__");
  const bool one = f.components.size() == 1;
  const CodeLines code = ComponentStatements(
      f, &splitter, [one](size_t k) { return one ? std::string("f=") : "f[" + std::to_string(k) + "]="; });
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

}  // namespace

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

// derivgen's list of the function's variables: "x[2] p t".
std::string VariableList(const CompiledFunction &f) {
  std::string list;
  for (const VariableGroup &g : f.groups) {
    if (g.elements.empty()) continue;
    if (!list.empty()) list += " ";
    list += g.name;
    if (g.elements.size() > 1) list += '[' + std::to_string(g.elements.size()) + ']';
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


CompiledTexts MakeCompiledTexts(const CompileRequest &request, const std::string &header,
                                const std::string &sourceFile, const std::string &derivFile,
                                bool lines) {
  CompiledTexts texts;
  texts.source = SourceText(request, header, sourceFile, derivFile, lines);
  for (const CompiledFunction &f : request.functions)
    texts.bodies.push_back(GeneratorBody(f, request.sourceName, lines));
  return texts;
}

}  // namespace host
