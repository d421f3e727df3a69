// The local-functions pass of derivgen.
//
// For every local function of the system and order h it writes a Gradient
// version of the function into the generator program, which on its first call
// writes the plain C function D<h>_name into "tmp_fun.c" (its h-th derivatives
// in the packed array d<h>__name), and at each call writes the chain rule that
// combines them with the derivatives of the arguments.  A "#define" maps the
// function's name to its Gradient version for the rest of the order.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "derivgen.h"

namespace derivgen {
namespace {

std::string Int(long v) { return std::to_string(v); }

// "//" comments up to the line end, then "/* */" comments, become blanks.
void BlankComments(char *text) {
  for (char *p = std::strstr(text, "//"); p; p = std::strstr(p, "//"))
    while (*p && *p != '\n') *p++ = ' ';
  for (char *p = std::strstr(text, "/*"); p; p = std::strstr(p, "/*")) {
    char *end = std::strstr(p + 2, "*/");
    char *stop = end ? end + 2 : p + std::strlen(p);
    while (p < stop) *p++ = ' ';
  }
}

// SkipSpace, WordEnd and NameEnd never go past s.size(), so callers can compare their result with
// s.size() to detect the end.
size_t SkipSpace(const std::string &s, size_t p) {
  while (p < s.size() && IsSpace(s[p])) ++p;
  return p;
}

size_t WordEnd(const std::string &s, size_t p) {
  while (p < s.size() && !IsSpace(s[p])) ++p;
  return p;
}

size_t NameEnd(const std::string &s, size_t p) {
  while (p < s.size() && IsNameChar(s[p])) ++p;
  return p;
}

// The position after the "}" that closes the first "{" at or after p, or
// npos when there is none.
size_t BlockEnd(const std::string &s, size_t p) {
  // Braces are counted from the first "{" on. For example, "f(x){a{b}c}" gives 11, just past the
  // last "}". When the braces never balance, the result is npos.
  size_t open = s.find('{', p);
  if (open == std::string::npos) return std::string::npos;
  int depth = 0;
  for (size_t i = open; i < s.size(); ++i) {
    if (s[i] == '{') ++depth;
    if (s[i] == '}' && --depth == 0) return i + 1;
  }
  return std::string::npos;
}

// Whole-word occurrences of "return" in [from, to).
std::vector<size_t> Returns(const std::string &s, size_t from, size_t to) {
  // The whole word must lie before `to` (p + 6 <= to). A neighbouring name character such as
  // "_return" or "returned" rejects the match.
  std::vector<size_t> at;
  for (size_t p = s.find("return", from); p != std::string::npos && p + 6 <= to;
       p = s.find("return", p + 1)) {
    bool before = p > 0 && IsNameChar(s[p - 1]);
    bool after = p + 6 < s.size() && IsNameChar(s[p + 6]);
    if (!before && !after) at.push_back(p);
  }
  return at;
}

// For example, "double sq(double x) { return x*x; }" gives name "sq", params "sq(double x)", p
// {"x"} and body " return x*x; ".
struct LocalFunction {
  std::string name;
  std::string params;               // from the name through ")"
  std::vector<std::string> p;       // parameter names
  std::string body;                 // between "{" and the closing "}"
};

// Parameters: type word, name, then "," or ")".
std::vector<std::string> ReadParameters(const std::string &params) {
  std::vector<std::string> names;
  size_t p = params.find('(');
  if (p == std::string::npos) return names;
  ++p;
  while (true) {
    p = SkipSpace(params, p);
    size_t typeEnd = NameEnd(params, p);
    if (typeEnd == p) break;
    size_t q = SkipSpace(params, typeEnd);
    size_t nameEnd = NameEnd(params, q);
    if (nameEnd == q) break;
    size_t r = SkipSpace(params, nameEnd);
    if (r >= params.size() || (params[r] != ',' && params[r] != ')')) break;
    names.push_back(params.substr(q, nameEnd - q));
    if (params[r] == ')') break;
    p = r + 1;
  }
  return names;
}

// Why a body cannot become a local function, or "" when it can: the chain
// rule needs the value of one return statement that ends the body.
std::string Unsupported(const std::string &body) {
  // Brace depth before the return must be 0, or the return sits in a nested block. The last
  // non-blank character before it must be ";", "}", "{" or the body start, which rejects forms
  // like "if (c) return x;". After its first ";" only white space may follow.
  std::vector<size_t> returns = Returns(body, 0, body.size());
  if (returns.empty()) return "has no return statement";
  if (returns.size() > 1) return "has more than one return statement";
  size_t at = returns[0];
  int depth = 0;
  for (size_t i = 0; i < at; ++i) {
    if (body[i] == '{') ++depth;
    if (body[i] == '}') --depth;
  }
  if (depth != 0) return "returns from inside a block";
  size_t before = at;
  while (before > 0 && IsSpace(body[before - 1])) --before;
  if (before > 0 && body[before - 1] != ';' && body[before - 1] != '}' && body[before - 1] != '{')
    return "returns under control flow";
  size_t semicolon = body.find(';', at);
  if (semicolon == std::string::npos) return "has a return statement without ';'";
  if (SkipSpace(body, semicolon + 1) != body.size()) return "has statements after its return";
  return "";
}

// The packed index of sorted parameter positions.
long Packed2(long a, long b) { return a + b * (b + 1) / 2; }
// The indices a <= b (<= c) are packed in order of the largest index. With 3 parameters, Packed2
// maps (0,0),(0,1),(1,1),(0,2),(1,2),(2,2) to 0..5. Packed3(0,1,2) = Packed2(0,1) + 2*3*4/6 = 1 +
// 4 = 5, and (2,2,2) gives 9, the last of 10 entries.
long Packed3(long a, long b, long c) { return Packed2(a, b) + c * (c + 1) * (c + 2) / 6; }

void WriteFunction(const LocalFunction &f, int h, const std::string prefixes[], const Output &out,
                   std::string *undefs) {
  const std::string &n = f.name;
  // The same prefixed name b names the Gradient version here and the plain function the generator
  // writes.
  const std::string b = prefixes[h - 1] + n;
  const std::vector<std::string> &p = f.p;
  long count = static_cast<long>(p.size());
  std::string hs = Int(h);

  // The "#undef" gathered in undefs lets the caller end this mapping when the order is done.
  out.Put("#define " + n + " " + b + "\n");
  *undefs += "#undef " + n + "\n";
  // The generated flag starts at 1 and is cleared on the first call, so the plain function is
  // written only once.
  out.Put("int f" + hs + "_" + n + "=1;\n\n");
  std::string head = "static Gradient " + b + "(";
  for (long m = 0; m < count; ++m) head += "Gradient _" + p[m] + (m + 1 < count ? ", " : "");
  // _b_ holds "d3__[%i][%i]" with any two int values.
  out.Put(head + ") {\n  Gradient _t_;\n  char _b_[64],*_p_;\n  int _indx_,_i_;\n");
  if (h == 2) out.Put("  int _j_; char *_q_;\n");
  if (h == 3) out.Put("  int _k_; char *_r_,*_w_;\n  int _j_; char *_q_;\n");
  // _Niv_ is set to the parameter count while the body is differentiated, so IndepVar numbers the
  // parameters 1..count. It is restored before the chain-rule loops, which run over the caller's
  // independent variables.
  out.Put("  int s_Niv_=_Niv_;\n  _Niv_=" + Int(count) + ";\n  if (f" + hs + "_" + n +
          ") {\n    Gradient _t_;\n    f" + hs + "_" + n + "=0;\n    rtFuncEntry_();\n");

  // This is the number of distinct symmetric derivatives. At the limit of 32 parameters and order
  // 3 it is 32*33*34/6 = 5984.
  long entries = h == 1 ? count : h == 2 ? count * (count + 1) / 2 : count * (count + 1) * (count + 2) / 6;
  out.Put("    fprintf(MStream_,\"static double d" + hs + "__" + FormatLiteral(n) + "[" + Int(entries) +
          "];\\n\");\n");
  out.Put("    fprintf(MStream_,\"static double " + FormatLiteral(prefixes[h - 1] + f.params) +
          " {\\n\");\n");
  for (long j = 0; j < count; ++j) out.Put("    IndepVar(" + p[j] + "," + Int(j + 1) + ",1);\n");

  // The declarations and the statements before the return are copied as generator code. The return
  // expression, without "return" (6 characters) and its ";", is assigned to _t_ so its derivatives
  // can be printed.
  size_t first = WriteDeclarations(f.body, 0, out);
  size_t ret = Returns(f.body, first, f.body.size())[0];
  size_t semicolon = f.body.find(';', ret);
  out.Put(f.body.substr(first, ret - first) + "\n\n");
  out.Put("    _t_=" + f.body.substr(ret + 6, semicolon - ret - 6) + ";\n");

  const std::string dn = "__" + n;
  if (h == 1) {
    for (long i = 0; i < count; ++i)
      out.Put("    fprintf(MStream_,\"  d1" + dn + "[" + Int(i) + "]=%s;\\n\",GetDer1_(_t_," + Int(i) +
              "));\n");
    out.Put("    fprintf(MStream_,\"  return %s;\\n}\\n\\n\",GetExpr_(_t_));\n");
  } else {
    // Indices run a <= c (<= e), so each symmetric derivative is printed once, at its packed
    // index.
    for (long a = 0; a < count; ++a)
      for (long c = a; c < count; ++c) {
        if (h == 2) {
          out.Put("    fprintf(MStream_,\"  d2" + dn + "[" + Int(Packed2(a, c)) +
                  "]=%s;\\n\",GetDer2_(_t_," + Int(a) + "," + Int(c) + "));\n");
          continue;
        }
        for (long e = c; e < count; ++e)
          out.Put("    fprintf(MStream_,\"  d3" + dn + "[" + Int(Packed3(a, c, e)) +
                  "]=%s;\\n\",GetDer3_(_t_," + Int(a) + "," + Int(c) + "," + Int(e) + "));\n");
      }
    // The order-h plain function gets its value by calling the name with prefix h-1 on the same
    // parameters.
    out.Put("    fprintf(MStream_,\"  return " + prefixes[h - 2] + n + "(\");\n");
    for (long m = 0; m < count; ++m)
      out.Put("    fprintf(MStream_,\"" + p[m] + (m + 1 < count ? "," : ")") + "\");\n");
    out.Put("    fprintf(MStream_,\";\\n}\\n\\n\");\n");
  }

  out.Put("    rtFuncExit_();\n  }\n  _Niv_=s_Niv_;\n  _indx_=rtGetIndex_();\n");
  // At every call, the generated code calls the plain function into v__[index]. This call also
  // fills d<h>__name, whose entries the chain-rule lines below multiply.
  out.Put("  sprintf(_b_,\"v__[%i]\",_indx_);\n");
  out.Put("  fprintf(MStream_,\"  %s=" + b + "(\",_b_);\n");
  for (long m = 0; m < count; ++m)
    out.Put(std::string("  fprintf(MStream_,\"%s") + (m + 1 < count ? "," : "") + "\",GetExpr_(_" + p[m] +
            "));\n");
  out.Put("  fprintf(MStream_,\");\\n\");\n  _t_.SetExpr(_b_);\n");

  // first derivatives
  out.Put("  for (_i_=0; _i_<_Niv_; _i_++) {\n    _p_=0;\n");
  // d/dx_i = sum over m of d1[m] * d(arg m)/dx_i. When the sum stays 0 (no term), the derivative
  // is set to 0 instead of a variable.
  for (long m = 0; m < count; ++m)
    out.Put("    _p_=Add__(_p_,Mult__(\"d1" + dn + "[" + Int(m) + "]\",GetDer1T_(_" + p[m] +
            ",_i_),0),'b');\n");
  out.Put("    if (_p_) {\n      sprintf(_b_,\"d1__[%i][%i]\",_indx_,_i_);\n"
          "      fprintf(MStream_,\"  %s=%s;\\n\",_b_,_p_);\n      MemFree__(_p_);\n"
          "      _t_.SetDer1(_i_,_b_);\n    } else _t_.SetDer1(_i_,0);\n");

  if (h >= 2) {
    // d2/dx_i dx_j = sum over m of d1[m] * d2(arg m)/dx_i dx_j, plus sum over m,l of d2[m,l] *
    // d(arg l)/dx_j * d(arg m)/dx_i. The packed index takes the smaller of m and l first.
    out.Put("    for (_j_=_i_; _j_<_Niv_; _j_++) {\n      _p_=0;\n");
    for (long m = 0; m < count; ++m) {
      out.Put("      _p_=Add__(_p_,Mult__(\"d1" + dn + "[" + Int(m) + "]\",GetDer2T_(_" + p[m] +
              ",_i_,_j_),0),'b');\n");
      out.Put("      _q_=0;\n");
      for (long l = 0; l < count; ++l)
        out.Put("      _q_=Add__(_q_,Mult__(\"d2" + dn + "[" + Int(m < l ? Packed2(m, l) : Packed2(l, m)) +
                "]\",GetDer1T_(_" + p[l] + ",_j_),0),'b');\n");
      out.Put("      _p_=Add__(_p_,Mult__(_q_,GetDer1T_(_" + p[m] + ",_i_),0),'b');\n");
    }
    out.Put("      if (_p_) {\n        sprintf(_b_,\"d2__[%i][%i]\",_indx_,ind2_(_i_,_j_));\n"
            "        fprintf(MStream_,\"  %s=%s;\\n\",_b_,_p_);\n        MemFree__(_p_);\n"
            "        _t_.SetDer2(_i_,_j_,_b_);\n      } else _t_.SetDer2(_i_,_j_,0);\n");
  }

  if (h == 3) {
    auto d1 = [&](long x, const char *i) { return "GetDer1T_(_" + p[x] + "," + i + ")"; };
    auto d2 = [&](long x, const char *i, const char *j) {
      return "GetDer2T_(_" + p[x] + "," + i + "," + j + ")";
    };
    auto triple = [&](long x, const char *i, long y, const char *j, long z, const char *k) {
      return "Mult__(Mult__(" + d1(x, i) + "," + d1(y, j) + ",0)," + d1(z, k) + ",'l')";
    };
    // Three sums are built: _p_ with first derivatives of the function, _q_ with its second and
    // _r_ with its third.
    out.Put("    for (_k_=_j_; _k_<_Niv_; _k_++) {\n      _p_=_q_=_r_=0;\n");
    for (long m = 0; m < count; ++m) {
      out.Put("      _p_=Add__(_p_,Mult__(\"d1" + dn + "[" + Int(m) + "]\",GetDer3T_(_" + p[m] +
              ",_i_,_j_,_k_),0),'b');\n");
      // For m < l, six products stand for both orders of the symmetric pair (m,l). For m == l,
      // three products suffice.
      for (long l = m; l < count; ++l) {
        out.Put("      _w_=Mult__(" + d1(m, "_i_") + "," + d2(l, "_j_", "_k_") + ",0);\n");
        if (l != m) out.Put("      _w_=Add__(_w_,Mult__(" + d1(l, "_i_") + "," + d2(m, "_j_", "_k_") + ",0),'b');\n");
        out.Put("      _w_=Add__(_w_,Mult__(" + d1(m, "_j_") + "," + d2(l, "_i_", "_k_") + ",0),'b');\n");
        if (l != m) out.Put("      _w_=Add__(_w_,Mult__(" + d1(l, "_j_") + "," + d2(m, "_i_", "_k_") + ",0),'b');\n");
        out.Put("      _w_=Add__(_w_,Mult__(" + d1(m, "_k_") + "," + d2(l, "_i_", "_j_") + ",0),'b');\n");
        if (l != m) out.Put("      _w_=Add__(_w_,Mult__(" + d1(l, "_k_") + "," + d2(m, "_i_", "_j_") + ",0),'b');\n");
        out.Put("      _q_=Add__(_q_,Mult__(\"d2" + dn + "[" + Int(Packed2(m, l)) + "]\",_w_,0),'b');\n");
        // The number of index assignments counted follows the distinct orderings of (m,l,s). There
        // are 6 when all differ, 3 when two are equal (the odd one takes i, j or k), and 1 when
        // all are equal.
        for (long s = l; s < count; ++s) {
          bool distinct = m != l && l != s && m != s;
          out.Put("      _w_=" + triple(m, "_i_", l, "_j_", s, "_k_") + ";\n");
          if (distinct) {
            out.Put("      _w_=Add__(_w_," + triple(m, "_i_", l, "_k_", s, "_j_") + ",'b');\n");
            out.Put("      _w_=Add__(_w_," + triple(m, "_j_", l, "_i_", s, "_k_") + ",'b');\n");
          }
          if (m != s) {
            out.Put("      _w_=Add__(_w_," + triple(m, "_j_", l, "_k_", s, "_i_") + ",'b');\n");
            out.Put("      _w_=Add__(_w_," + triple(m, "_k_", l, "_i_", s, "_j_") + ",'b');\n");
          }
          if (distinct) out.Put("      _w_=Add__(_w_," + triple(m, "_k_", l, "_j_", s, "_i_") + ",'b');\n");
          out.Put("      _r_=Add__(_r_,Mult__(\"d3" + dn + "[" + Int(Packed3(m, l, s)) + "]\",_w_,0),'b');\n");
        }
      }
    }
    // Non-null sums are shifted down so _p_ always holds one. It is printed with "=" and the rest
    // with "+=". For example, when only _r_ is non-null, it moves to _q_ and then to _p_.
    out.Put("      if (_p_||_q_||_r_) {\n"
            "        if (!_q_) {_q_=_r_; _r_=0;}\n"
            "        if (!_p_) {_p_=_q_; _q_=0;}\n"
            "        sprintf(_b_,\"d3__[%i][%i]\",_indx_,ind3_(_i_,_j_,_k_));\n"
            "        fprintf(MStream_,\"  %s=%s;\\n\",_b_,_p_);\n"
            "        MemFree__(_p_);\n"
            "        if (_q_) {\n"
            "          fprintf(MStream_,\"  %s+=%s;\\n\",_b_,_q_);\n"
            "          MemFree__(_q_);\n"
            "        }\n"
            "        if (_r_) {\n"
            "          fprintf(MStream_,\"  %s+=%s;\\n\",_b_,_r_);\n"
            "          MemFree__(_r_);\n"
            "        }\n"
            "        _t_.SetDer3(_i_,_j_,_k_,_b_);\n"
            "      } else _t_.SetDer3(_i_,_j_,_k_,0);\n"
            "    }\n");
  }
  if (h >= 2) out.Put("    }\n");
  out.Put("  }\n  return _t_;\n}\n");
}

}  // namespace

void RunLocalFunctions(char *text, int h, const std::string prefixes[], const Output &out,
                       std::string *undefs, const std::string &refusal) {
  // The caller's text is changed in place before it is copied and parsed.
  BlankComments(text);
  const std::string s = text;
  size_t at = 0;
  while (true) {
    size_t word = SkipSpace(s, at);
    if (word >= s.size()) return;
    size_t wordEnd = WordEnd(s, word);
    // A "#" line is copied with the white space around it. The positions from `at` on are kept.
    if (s[word] == '#') {
      size_t eol = s.find('\n', word);
      size_t next = SkipSpace(s, eol == std::string::npos ? s.size() : eol);
      out.Put(s.substr(at, next - at) + "\n");
      at = next;
      continue;
    }
    // The name is the word after the first one (the return type), or after two when the first is
    // "static". For example, "static double sq(double x)" gives "sq".
    size_t nameStart = SkipSpace(s, wordEnd);
    if (s.compare(word, wordEnd - word, "static") == 0) nameStart = SkipSpace(s, WordEnd(s, nameStart));
    size_t nameEnd = NameEnd(s, nameStart);
    std::string name = s.substr(nameStart, nameEnd - nameStart);
    size_t end = BlockEnd(s, nameEnd);
    // An unreadable item stops the whole pass. The error quotes at most 40 characters of its first
    // word.
    if (name.empty() || end == std::string::npos) {
      out.Put("#error The local functions cannot be read from '" +
              s.substr(word, std::min<size_t>(wordEnd - word, 40)) + "' on\n");
      return;
    }
    // These functions are passed over entirely, with no output.
    if (name == "UserDer1" || name == "UserDer2" || name == "UserDer3") {
      at = end;
      continue;
    }
    // The refusal replaces everything from the first function that would be written. Later
    // functions are not read.
    if (!refusal.empty()) {
      out.Put(refusal);
      return;
    }
    LocalFunction f;
    f.name = name;
    size_t close = s.find(')', nameEnd);
    size_t open = s.find('{', nameEnd);
    // The first ")" after the name must come before the body's "{".
    if (close == std::string::npos || close > open) {
      out.Put("#error Local function '" + name + "' has no parameter list\n");
      at = end;
      continue;
    }
    f.params = s.substr(nameStart, close + 1 - nameStart);
    f.p = ReadParameters(f.params);
    f.body = s.substr(open + 1, end - 1 - (open + 1));
    std::string why = Unsupported(f.body);
    // A rejected function gets an "#error" and no "#define", so its name stays unmapped. The
    // parameter count is reported before the body's form.
    if (static_cast<long>(f.p.size()) > kMaxLocalParameters)
      out.Put("#error Local function '" + name + "' has " + std::to_string(f.p.size()) +
              " parameters: at most " + std::to_string(kMaxLocalParameters) + " are supported\n");
    else if (!why.empty())
      out.Put("#error Local function '" + name + "' " + why +
              ": it must end with its only return statement\n");
    else
      WriteFunction(f, h, prefixes, out, undefs);
    at = end;
  }
}

}  // namespace derivgen
