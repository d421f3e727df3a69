// The differentiation runtime (see autodif.h).
//
// Engine: every scalar expression is a node of one graph; equal nodes are one
// node (hash-consing), constants are folded, and a zero is the node 0, so a
// structural zero is never built.  A Gradient holds its value node and, for
// each order k up to _Hod_, the nodes of its k-th derivatives with respect to
// the variables it depends on (its dependency list), in the packed symmetric
// order over that list.  Sums are formed entry by entry, products by the
// Leibniz rule, functions of one argument by the formula of Faa di Bruno, all
// for any order up to 5.
//
// Code: a node becomes "double w__N=...;" the first time an output of the
// current C function needs it, right before the line that uses it.
#define AUTODIF_OPTIMIZED 1
#include "autodif.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

int _Niv_ = 0;
int _Hod_ = 1;

namespace {

constexpr int kMaxOrder = MORV_DER_MAX_ORDER;

// ---------------------------------------------------------------------------
// Failures

[[noreturn]] void Fatal(const std::string &message);

// ---------------------------------------------------------------------------
// The expression graph

using NodeId = uint32_t;
constexpr NodeId kZero = 0;
constexpr NodeId kOne = 1;

enum class Op : uint8_t { Const, Var, Sum, Mul, Div, Pow, Fn, Select, Cmp, And, Or, Not };
enum Fn : uint8_t { kSin, kCos, kTan, kExp, kLog, kSqrt, kAtan, kAsin, kAcos, kSinh, kCosh, kTanh, kFabs };
const char *const kFnName[] = {"sin",  "cos",  "tan",  "exp",  "log",  "sqrt", "atan",
                               "asin", "acos", "sinh", "cosh", "tanh", "fabs"};
enum Cmp : uint8_t { kLt, kLe, kGt, kGe, kEq, kNe };
const char *const kCmpText[] = {"<", "<=", ">", ">=", "==", "!="};

struct Node {
  Op op = Op::Const;
  uint8_t kind = 0;           // Fn or Cmp
  NodeId a = 0, b = 0, c = 0; // operands (Select: c ? a : b)
  double k = 0;               // Const: the value; Sum: the constant term
  uint32_t first = 0;         // Sum: first term; Var: index of the text
  uint32_t count = 0;         // Sum: number of terms
};

struct Term {
  double coef;
  NodeId node;
};

std::vector<Node> gNodes;
std::vector<Term> gTerms;
std::vector<std::string> gVarTexts;

uint64_t Bits(double v) {
  uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  return u;
}

size_t Mix(size_t h, uint64_t v) { return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)); }

struct NodeHash {
  size_t operator()(NodeId id) const {
    const Node &n = gNodes[id];
    size_t h = static_cast<size_t>(n.op) * 31 + n.kind;
    h = Mix(h, n.a);
    h = Mix(h, n.b);
    h = Mix(h, n.c);
    h = Mix(h, Bits(n.k));
    if (n.op == Op::Var) h = Mix(h, std::hash<std::string>()(gVarTexts[n.first]));
    if (n.op == Op::Sum)
      for (uint32_t t = 0; t < n.count; ++t) {
        h = Mix(h, Bits(gTerms[n.first + t].coef));
        h = Mix(h, gTerms[n.first + t].node);
      }
    return h;
  }
};

struct NodeEq {
  bool operator()(NodeId x, NodeId y) const {
    const Node &p = gNodes[x], &q = gNodes[y];
    if (p.op != q.op || p.kind != q.kind || p.a != q.a || p.b != q.b || p.c != q.c ||
        Bits(p.k) != Bits(q.k) || p.count != q.count)
      return false;
    if (p.op == Op::Var) return gVarTexts[p.first] == gVarTexts[q.first];
    if (p.op == Op::Sum)
      for (uint32_t t = 0; t < p.count; ++t) {
        const Term &s = gTerms[p.first + t], &u = gTerms[q.first + t];
        if (Bits(s.coef) != Bits(u.coef) || s.node != u.node) return false;
      }
    return true;
  }
};

std::unordered_set<NodeId, NodeHash, NodeEq> gIndex;

// Adds the node last pushed onto gNodes, or drops it for its equal.
NodeId Intern() {
  NodeId id = static_cast<NodeId>(gNodes.size() - 1);
  auto found = gIndex.find(id);
  if (found != gIndex.end()) {
    const Node &n = gNodes.back();
    if (n.op == Op::Sum) gTerms.resize(n.first);
    if (n.op == Op::Var) gVarTexts.pop_back();
    gNodes.pop_back();
    return *found;
  }
  gIndex.insert(id);
  return id;
}

NodeId Const(double v) {
  if (v == 0) v = 0.0;  // one zero, whatever its sign
  Node n;
  n.op = Op::Const;
  n.k = v;
  gNodes.push_back(n);
  return Intern();
}

void ResetGraph() {
  gIndex.clear();
  gNodes.clear();
  gTerms.clear();
  gVarTexts.clear();
  Const(0.0);
  Const(1.0);
}

bool IsConst(NodeId id, double *value = nullptr) {
  if (gNodes[id].op != Op::Const) return false;
  if (value) *value = gNodes[id].k;
  return true;
}

NodeId Var(const std::string &text) {
  Node n;
  n.op = Op::Var;
  n.first = static_cast<uint32_t>(gVarTexts.size());
  gVarTexts.push_back(text);
  gNodes.push_back(n);
  return Intern();
}

// c * base + constant, for a node that is a scaled node or a constant.
void Decompose(NodeId id, double coef, std::vector<Term> *out, double *constant) {
  const Node &n = gNodes[id];
  if (n.op == Op::Const) {
    *constant += coef * n.k;
  } else if (n.op == Op::Sum && n.count == 1 && n.k == 0) {
    out->push_back({coef * gTerms[n.first].coef, gTerms[n.first].node});
  } else {
    out->push_back({coef, id});
  }
}

// The sum of coef * node over the terms, plus constant.
NodeId SumOf(const Term *terms, size_t count, double constant) {
  std::vector<Term> list;
  list.reserve(count);
  for (size_t t = 0; t < count; ++t)
    if (terms[t].coef != 0 && terms[t].node != kZero)
      Decompose(terms[t].node, terms[t].coef, &list, &constant);
  std::sort(list.begin(), list.end(), [](const Term &x, const Term &y) { return x.node < y.node; });
  size_t kept = 0;
  for (size_t t = 0; t < list.size(); ++t) {
    if (kept > 0 && list[kept - 1].node == list[t].node)
      list[kept - 1].coef += list[t].coef;
    else
      list[kept++] = list[t];
  }
  list.resize(kept);
  list.erase(std::remove_if(list.begin(), list.end(), [](const Term &x) { return x.coef == 0; }),
             list.end());
  if (list.empty()) return Const(constant);
  if (list.size() == 1 && list[0].coef == 1 && constant == 0) return list[0].node;
  Node n;
  n.op = Op::Sum;
  n.k = constant == 0 ? 0.0 : constant;
  n.first = static_cast<uint32_t>(gTerms.size());
  n.count = static_cast<uint32_t>(list.size());
  gTerms.insert(gTerms.end(), list.begin(), list.end());
  gNodes.push_back(n);
  return Intern();
}

NodeId Scale(double c, NodeId a) {
  Term t{c, a};
  return SumOf(&t, 1, 0);
}
NodeId Add(NodeId a, NodeId b) {
  Term t[2] = {{1, a}, {1, b}};
  return SumOf(t, 2, 0);
}
NodeId Sub(NodeId a, NodeId b) {
  Term t[2] = {{1, a}, {-1, b}};
  return SumOf(t, 2, 0);
}

NodeId Raw(Op op, NodeId a, NodeId b, uint8_t kind = 0, NodeId c = 0) {
  Node n;
  n.op = op;
  n.a = a;
  n.b = b;
  n.c = c;
  n.kind = kind;
  gNodes.push_back(n);
  return Intern();
}

// A scaled node: the factor and the node scaled.
double SplitScale(NodeId id, NodeId *base) {
  const Node &n = gNodes[id];
  if (n.op == Op::Sum && n.count == 1 && n.k == 0) {
    *base = gTerms[n.first].node;
    return gTerms[n.first].coef;
  }
  *base = id;
  return 1;
}

NodeId Mul(NodeId a, NodeId b) {
  double ka, kb;
  if (IsConst(a, &ka)) return Scale(ka, b);
  if (IsConst(b, &kb)) return Scale(kb, a);
  NodeId x, y;
  double c = SplitScale(a, &x) * SplitScale(b, &y);
  if (x > y) std::swap(x, y);
  return Scale(c, Raw(Op::Mul, x, y));
}

NodeId Div(NodeId a, NodeId b) {
  double ka, kb;
  if (a == kZero) return kZero;
  if (IsConst(b, &kb)) {
    if (IsConst(a, &ka)) return Const(ka / kb);
    if (kb == 1) return a;
    if (kb == -1) return Scale(-1, a);
  }
  return Raw(Op::Div, a, b);
}

NodeId Pow(NodeId a, NodeId b) {
  double ka, kb;
  if (IsConst(a, &ka) && IsConst(b, &kb)) return Const(std::pow(ka, kb));
  return Raw(Op::Pow, a, b);
}

double Apply(Fn f, double x) {
  switch (f) {
    case kSin: return std::sin(x);
    case kCos: return std::cos(x);
    case kTan: return std::tan(x);
    case kExp: return std::exp(x);
    case kLog: return std::log(x);
    case kSqrt: return std::sqrt(x);
    case kAtan: return std::atan(x);
    case kAsin: return std::asin(x);
    case kAcos: return std::acos(x);
    case kSinh: return std::sinh(x);
    case kCosh: return std::cosh(x);
    case kTanh: return std::tanh(x);
    case kFabs: return std::fabs(x);
  }
  return x;
}

NodeId Call(Fn f, NodeId a) {
  double ka;
  if (IsConst(a, &ka)) return Const(Apply(f, ka));
  return Raw(Op::Fn, a, 0, f);
}

// a raised to a constant power; small integer powers become products.
NodeId PowConst(NodeId a, double e) {
  if (e == 0) return kOne;
  if (e == 1) return a;
  if (e == std::floor(e) && std::fabs(e) <= 8) {
    int n = static_cast<int>(std::fabs(e));
    NodeId result = kOne, square = a;
    for (; n > 0; n >>= 1) {
      if (n & 1) result = Mul(result, square);
      if (n > 1) square = Mul(square, square);
    }
    return e > 0 ? result : Div(kOne, result);
  }
  return Pow(a, Const(e));
}

bool IsCondition(Op op) { return op == Op::Cmp || op == Op::And || op == Op::Or || op == Op::Not; }

// A node c * n: written where it is used, never as a statement of its own.
bool IsScaled(const Node &n) { return n.op == Op::Sum && n.count == 1 && n.k == 0; }

bool IsInline(const Node &n) { return IsCondition(n.op) || IsScaled(n); }

NodeId Compare(Cmp kind, NodeId a, NodeId b) {
  double ka, kb;
  if (IsConst(a, &ka) && IsConst(b, &kb)) {
    bool r = kind == kLt ? ka < kb : kind == kLe ? ka <= kb : kind == kGt ? ka > kb
           : kind == kGe ? ka >= kb : kind == kEq ? ka == kb : ka != kb;
    return r ? kOne : kZero;
  }
  return Raw(Op::Cmp, a, b, kind);
}

NodeId Logic(Op op, NodeId a, NodeId b) {
  double ka, kb;
  bool ca = IsConst(a, &ka), cb = IsConst(b, &kb);
  if (op == Op::Not) return ca ? (ka == 0 ? kOne : kZero) : Raw(Op::Not, a, 0);
  if (op == Op::And) {
    if ((ca && ka == 0) || (cb && kb == 0)) return kZero;
    if (ca) return b;
    if (cb) return a;
  } else {
    if ((ca && ka != 0) || (cb && kb != 0)) return kOne;
    if (ca) return b;
    if (cb) return a;
  }
  return Raw(op, a, b);
}

NodeId Select(NodeId cond, NodeId a, NodeId b) {
  double kc;
  if (a == b) return a;
  if (IsConst(cond, &kc)) return kc != 0 ? a : b;
  return Raw(Op::Select, a, b, 0, cond);
}

// Polynomial sum c[j] t^j.
NodeId Polynomial(const std::vector<double> &c, NodeId t) {
  std::vector<Term> terms;
  for (size_t j = 1; j < c.size(); ++j)
    if (c[j] != 0) terms.push_back({c[j], PowConst(t, static_cast<double>(j))});
  return SumOf(terms.data(), terms.size(), c.empty() ? 0 : c[0]);
}

std::vector<double> PolyDerivative(const std::vector<double> &p) {
  std::vector<double> d;
  for (size_t j = 1; j < p.size(); ++j) d.push_back(p[j] * static_cast<double>(j));
  if (d.empty()) d.push_back(0);
  return d;
}

std::vector<double> PolyAdd(std::vector<double> a, const std::vector<double> &b) {
  if (a.size() < b.size()) a.resize(b.size(), 0);
  for (size_t j = 0; j < b.size(); ++j) a[j] += b[j];
  return a;
}

// p times (c0 + c1 t + c2 t^2).
std::vector<double> PolyTimes(const std::vector<double> &p, double c0, double c1, double c2) {
  std::vector<double> r(p.size() + 2, 0);
  for (size_t j = 0; j < p.size(); ++j) {
    r[j] += c0 * p[j];
    r[j + 1] += c1 * p[j];
    r[j + 2] += c2 * p[j];
  }
  return r;
}

// ---------------------------------------------------------------------------
// Writing code

std::string Literal(double v) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v > 0 ? "HUGE_VAL" : "(-HUGE_VAL)";
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
  std::string text(buffer, result.ptr);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return v < 0 ? "(" + text + ")" : text;
}

bool PlainName(const std::string &text) {
  if (text.empty()) return false;
  for (char ch : text)
    if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '[' || ch == ']' ||
          ch == '.'))
      return false;
  return true;
}

// Where code goes: one scope per C function being written.
struct Scope {
  FILE *stream = nullptr;  // installed as MStream_ while the scope is open
  FILE *saved = nullptr;   // MStream_ before
  FILE *sink = nullptr;    // where the finished text goes
  bool local = false;      // a local function: its text goes to sink when complete
  std::string text;        // written, not yet passed to the sink
  std::unordered_map<NodeId, std::string> names;  // values the function's code may use
  uint32_t next = 0;
};

std::vector<std::unique_ptr<Scope>> gScopes;
FILE *gExt = nullptr;  // input file of the external differentiator, when open
std::string gExtName;

// The derivative file's scope passes every complete line on at once, so
// that only the line being written stays in memory.
void PassCompleteLines(Scope *s) {
  if (s->local || !s->sink) return;
  size_t cut = s->text.rfind('\n');
  if (cut == std::string::npos) return;
  std::fwrite(s->text.data(), 1, cut + 1, s->sink);
  s->text.erase(0, cut + 1);
}

// The code held back for the host function (defined below).
bool IsHostScope(const Scope *s);
void FlushHostCode(const NodeId *needed, size_t count, bool inWrite);
void DropHostCode();

ssize_t ScopeWrite(void *cookie, const char *data, size_t size) {
  auto *s = static_cast<Scope *>(cookie);
  // What the generator program writes comes after the code of the values it
  // has used so far.
  if (IsHostScope(s)) FlushHostCode(nullptr, 0, true);
  s->text.append(data, size);
  if (s->text.size() > (1u << 16)) PassCompleteLines(s);
  return static_cast<ssize_t>(size);
}

FILE *OpenScopeStream(Scope *s) {
  cookie_io_functions_t io = {nullptr, ScopeWrite, nullptr, nullptr};
  FILE *f = fopencookie(s, "w", io);
  if (!f) Fatal("cannot open a stream in memory");
  return f;
}

void PushScope(FILE *sink, bool local) {
  auto s = std::make_unique<Scope>();
  s->sink = sink;
  s->local = local;
  s->saved = MStream_;
  s->stream = OpenScopeStream(s.get());
  // Unbuffered, so that each text the program writes reaches ScopeWrite at
  // once, in order with the code the runtime writes.
  if (!local) std::setvbuf(s->stream, nullptr, _IONBF, 0);
  MStream_ = s->stream;
  gScopes.push_back(std::move(s));
}

void PopScope() {
  Scope *s = gScopes.back().get();
  std::fflush(s->stream);
  std::fclose(s->stream);
  if (s->sink) std::fwrite(s->text.data(), 1, s->text.size(), s->sink);
  MStream_ = s->saved;
  gScopes.pop_back();
}

// Writes code lines before the line the generated program is writing;
// inWrite: called while the program's text is being written.
void EmitLines(const std::string &lines, bool inWrite = false) {
  if (gExt) {
    std::fputs(lines.c_str(), gExt);
    return;
  }
  if (gScopes.empty()) Fatal("code written outside rtInit_ and rtTerm_");
  Scope *s = gScopes.back().get();
  if (!inWrite) std::fflush(s->stream);
  size_t cut = s->text.rfind('\n');
  cut = cut == std::string::npos ? 0 : cut + 1;
  s->text.insert(cut, lines);
}

Scope &Current() {
  if (gScopes.empty()) Fatal("code written outside rtInit_ and rtTerm_");
  return *gScopes.back();
}

std::string Operand(NodeId id);
std::string Coefficient(double c);

// While a part of a host function's code is written: the names of the
// values it uses (see PartName below); null elsewhere.
struct PartNames;
const PartNames *gPart = nullptr;
std::string PartName(NodeId id);

// c * n as text: "-n", "2.0*n".
std::string ScaledText(const Node &n) {
  const Term &term = gTerms[n.first];
  double c = term.coef;
  std::string text = c < 0 ? "-" : "";
  if (std::fabs(c) != 1) text += Coefficient(std::fabs(c)) + "*";
  return text + Operand(term.node);
}

std::string ConditionText(NodeId id) {
  const Node &n = gNodes[id];
  switch (n.op) {
    case Op::Cmp: return "(" + Operand(n.a) + kCmpText[n.kind] + Operand(n.b) + ")";
    case Op::And: return "(" + ConditionText(n.a) + "&&" + ConditionText(n.b) + ")";
    case Op::Or: return "(" + ConditionText(n.a) + "||" + ConditionText(n.b) + ")";
    case Op::Not: return "(!" + ConditionText(n.a) + ")";
    default: return "(" + Operand(id) + "!=0)";
  }
}

std::string Operand(NodeId id) {
  const Node &n = gNodes[id];
  switch (n.op) {
    case Op::Const: return Literal(n.k);
    case Op::Var: {
      if (gPart) return PartName(id);
      const std::string &text = gVarTexts[n.first];
      return PlainName(text) ? text : "(" + text + ")";
    }
    case Op::Cmp:
    case Op::And:
    case Op::Or:
    case Op::Not: return ConditionText(id);
    case Op::Sum:
      if (IsScaled(n)) return "(" + ScaledText(n) + ")";
      [[fallthrough]];
    default: {
      if (gPart) return PartName(id);
      auto found = Current().names.find(id);
      if (found == Current().names.end()) Fatal("internal: a value is used before it is written");
      return found->second;
    }
  }
}

// A factor written before "*": a nonnegative coefficient (the sign is
// written apart), or one past the double range (a constant of the formula
// near the top of the range, multiplied out) as C names it, as Literal does.
std::string Coefficient(double c) {
  if (!std::isfinite(c)) return Literal(c);
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, c);
  std::string text(buffer, result.ptr);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string Expression(NodeId id) {
  const Node &n = gNodes[id];
  switch (n.op) {
    case Op::Sum: {
      if (IsScaled(n)) return ScaledText(n);
      std::string text;
      for (uint32_t t = 0; t < n.count; ++t) {
        const Term &term = gTerms[n.first + t];
        double c = term.coef;
        if (c < 0) {
          text += "-";
          c = -c;
        } else if (t > 0) {
          text += "+";
        }
        if (c != 1) text += Coefficient(c) + "*";
        text += Operand(term.node);
      }
      if (n.k != 0) text += (n.k < 0 ? "-" : "+") + Coefficient(std::fabs(n.k));
      return text;
    }
    case Op::Mul: return Operand(n.a) + "*" + Operand(n.b);
    case Op::Div: return Operand(n.a) + "/" + Operand(n.b);
    case Op::Pow: return "pow(" + Operand(n.a) + "," + Operand(n.b) + ")";
    case Op::Fn: return std::string(kFnName[n.kind]) + "(" + Operand(n.a) + ")";
    case Op::Select:
      return "(" + ConditionText(n.c) + "?" + Operand(n.a) + ":" + Operand(n.b) + ")";
    default: return Operand(id);
  }
}

void Children(const Node &n, std::vector<NodeId> *out) {
  switch (n.op) {
    case Op::Const:
    case Op::Var: return;
    case Op::Sum:
      for (uint32_t t = 0; t < n.count; ++t) out->push_back(gTerms[n.first + t].node);
      return;
    case Op::Fn:
    case Op::Not: out->push_back(n.a); return;
    case Op::Select: out->push_back(n.c); [[fallthrough]];
    default:
      out->push_back(n.a);
      out->push_back(n.b);
  }
}

bool AtHostLevel();
void EnsureHost(NodeId root);

// Walks, operands first, the nodes `root` needs that `known` does not hold;
// `define` gets each of them that is not written in place.
template <typename Known, typename Define>
void ForNeeded(NodeId root, Known known, Define define) {
  std::vector<std::pair<NodeId, bool>> stack{{root, false}};
  std::vector<NodeId> children;
  while (!stack.empty()) {
    auto [id, expanded] = stack.back();
    stack.pop_back();
    const Node &n = gNodes[id];
    if (n.op == Op::Const || n.op == Op::Var) continue;
    bool inlined = IsInline(n);
    if (!inlined && known(id)) continue;
    if (expanded) {
      if (!inlined) define(id);
      continue;
    }
    stack.push_back({id, true});
    children.clear();
    Children(n, &children);
    for (auto c = children.rbegin(); c != children.rend(); ++c) stack.push_back({*c, false});
  }
}

// Writes every node that `root` needs and the current function has not
// written yet, operands first.
void Ensure(NodeId root) {
  if (AtHostLevel()) {
    EnsureHost(root);
    return;
  }
  Scope &scope = Current();
  std::string code;
  ForNeeded(
      root, [&](NodeId id) { return scope.names.count(id) != 0; },
      [&](NodeId id) {
        std::string rhs = Expression(id);
        std::string name = "w__" + std::to_string(++scope.next);
        scope.names[id] = name;
        code += "  double " + name + "=" + rhs + ";\n";
      });
  if (!code.empty()) EmitLines(code);
}

// ---------------------------------------------------------------------------
// Failures

[[noreturn]] void Fatal(const std::string &message) {
  std::fprintf(stderr, "autodif: %s\n", message.c_str());
  DropHostCode();
  // Everything written so far reaches the derivative file, then the reason.
  FILE *file = nullptr;
  if (gExt) {
    std::fprintf(gExt, "\n#error autodif: %s\n", message.c_str());
    std::fclose(gExt);
    gExt = nullptr;
  }
  while (!gScopes.empty()) {
    Scope *s = gScopes.back().get();
    std::fflush(s->stream);
    if (gScopes.size() == 1) {
      file = s->sink;
      if (file) std::fwrite(s->text.data(), 1, s->text.size(), file);
      s->text.clear();
      s->sink = nullptr;
    }
    s->local = false;
    s->sink = nullptr;
    PopScope();
  }
  if (!file) file = MStream_;
  if (file) {
    std::fprintf(file, "\n#error autodif: %s\n", message.c_str());
    std::fflush(file);
  }
  // The derivative file includes "tmp_fun1.h" first, which the program
  // writes last: a compile of what was written stops there, with the reason.
  if (FILE *sizes = std::fopen("tmp_fun1.h", "w")) {
    std::fprintf(sizes, "#error autodif: %s\n", message.c_str());
    std::fclose(sizes);
  }
  std::exit(1);
}

// ---------------------------------------------------------------------------
// Multi-indices in packed order

size_t Entries(size_t nvars, int order) { return MorvDerBlockLength(nvars, order); }

size_t Packed(int order, const int *t) { return MorvDerPackedIndex(order, t); }

// The next sorted tuple t[0] <= ... <= t[k-1] < m in packed order.
bool NextTuple(int *t, int k, int m) {
  for (int r = 0; r < k; ++r) {
    int limit = r + 1 < k ? t[r + 1] : m - 1;
    if (t[r] < limit) {
      ++t[r];
      for (int q = 0; q < r; ++q) t[q] = 0;
      return true;
    }
  }
  return false;
}

// Set partitions of {0, .., k-1}: each a list of blocks, a block a bit mask.
const std::vector<std::vector<unsigned>> &Partitions(int k) {
  static std::array<std::vector<std::vector<unsigned>>, kMaxOrder + 1> all;
  auto &list = all[k];
  if (!list.empty() || k == 0) return list;
  std::vector<int> block(k, 0);
  while (true) {
    int blocks = *std::max_element(block.begin(), block.end()) + 1;
    std::vector<unsigned> masks(blocks, 0);
    for (int i = 0; i < k; ++i) masks[block[i]] |= 1u << i;
    list.push_back(masks);
    // next restricted growth string
    int i = k - 1;
    for (; i > 0; --i) {
      int limit = *std::max_element(block.begin(), block.begin() + i) + 1;
      if (block[i] < limit) break;
    }
    if (i == 0) break;
    ++block[i];
    for (int j = i + 1; j < k; ++j) block[j] = 0;
  }
  return list;
}

double Binomial(int n, int k) { return static_cast<double>(MorvBinomial(n, k)); }

}  // namespace

// ---------------------------------------------------------------------------
// Values with derivatives

struct Gradient::Data {
  int refs = 1;
  NodeId value = kZero;
  int order = 0;
  std::vector<int> deps;                        // sorted variable indices
  std::vector<NodeId> der[kMaxOrder + 1];       // der[k]: packed over deps
  bool full = false;                            // built by SetDer: deps are all variables
};

namespace {

using Data = Gradient::Data;

int CurrentOrder() {
  if (_Hod_ < 1 || _Hod_ > kMaxOrder) Fatal("the order _Hod_ must lie between 1 and 5");
  return _Hod_;
}

Data *NewData(NodeId value, std::vector<int> deps) {
  auto *d = new Data;
  d->value = value;
  d->order = CurrentOrder();
  d->deps = std::move(deps);
  for (int k = 1; k <= d->order; ++k) d->der[k].assign(Entries(d->deps.size(), k), kZero);
  return d;
}

Data *Retain(Data *d) {
  if (d) ++d->refs;
  return d;
}

void Release(Data *d) {
  if (d && --d->refs == 0) delete d;
}

Data *ConstData(double v) { return NewData(Const(v), {}); }

// Drops the variables that no derivative of a Gradient built by SetDer
// depends on.
void Compact(Data *d) {
  if (!d->full) return;
  d->full = false;
  int m = static_cast<int>(d->deps.size());
  if (m == 0) return;
  std::vector<char> used(m, 0);
  int t[kMaxOrder];
  for (int k = 1; k <= d->order; ++k) {
    std::fill(t, t + k, 0);
    size_t at = 0;
    do {
      if (d->der[k][at] != kZero)
        for (int r = 0; r < k; ++r) used[t[r]] = 1;
      ++at;
    } while (NextTuple(t, k, m));
  }
  if (std::count(used.begin(), used.end(), 1) == m) return;
  std::vector<int> keep, local;
  for (int i = 0; i < m; ++i)
    if (used[i]) {
      keep.push_back(i);
      local.push_back(d->deps[i]);
    }
  int n = static_cast<int>(keep.size());
  for (int k = 1; k <= d->order; ++k) {
    std::vector<NodeId> packed(Entries(n, k), kZero);
    if (n > 0) {
      std::fill(t, t + k, 0);
      int g[kMaxOrder];
      size_t at = 0;
      do {
        for (int r = 0; r < k; ++r) g[r] = keep[t[r]];
        packed[at++] = d->der[k][Packed(k, g)];
      } while (NextTuple(t, k, n));
    }
    d->der[k] = std::move(packed);
  }
  d->deps = std::move(local);
}

const Data &Read(const Gradient &g) {
  if (!g.data_) Fatal("an array is used where a single value is needed");
  Compact(g.data_);
  if (!g.data_->deps.empty() && g.data_->order != CurrentOrder())
    Fatal("a Gradient of one order is used while generating another");
  return *g.data_;
}

// The union of two dependency lists, with the position of each variable of
// the union in a and in b (-1 when absent).
std::vector<int> Union(const std::vector<int> &a, const std::vector<int> &b, std::vector<int> *inA,
                       std::vector<int> *inB) {
  std::vector<int> u;
  size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    int va = i < a.size() ? a[i] : INT32_MAX, vb = j < b.size() ? b[j] : INT32_MAX;
    int v = std::min(va, vb);
    inA->push_back(va == v ? static_cast<int>(i++) : -1);
    inB->push_back(vb == v ? static_cast<int>(j++) : -1);
    u.push_back(v);
  }
  return u;
}

// The entry of order k of d at the tuple t of positions in the union, whose
// positions in d are `map`; the value for k = 0.
NodeId Entry(const Data &d, const std::vector<int> &map, const int *t, int k) {
  if (k == 0) return d.value;
  int local[kMaxOrder];
  for (int r = 0; r < k; ++r) {
    local[r] = map[t[r]];
    if (local[r] < 0) return kZero;
  }
  return d.der[k][Packed(k, local)];
}

// Applies fn(tuple, k) -> node to every entry of a new Data over deps.
template <typename F> Data *Build(NodeId value, std::vector<int> deps, F fn) {
  Data *d = NewData(value, std::move(deps));
  int m = static_cast<int>(d->deps.size());
  if (m == 0) return d;
  int t[kMaxOrder];
  for (int k = 1; k <= d->order; ++k) {
    std::fill(t, t + k, 0);
    size_t at = 0;
    do d->der[k][at++] = fn(t, k);
    while (NextTuple(t, k, m));
  }
  return d;
}

Data *Linear(double ca, const Data &a, double cb, const Data &b, double constant) {
  std::vector<int> inA, inB;
  std::vector<int> deps = Union(a.deps, b.deps, &inA, &inB);
  Term v[2] = {{ca, a.value}, {cb, b.value}};
  NodeId value = SumOf(v, 2, constant);
  return Build(value, deps, [&](const int *t, int k) {
    Term terms[2] = {{ca, Entry(a, inA, t, k)}, {cb, Entry(b, inB, t, k)}};
    return SumOf(terms, 2, 0);
  });
}

Data *Scaled(double c, const Data &a, double constant) {
  return Linear(c, a, 0, a, constant);
}

// Leibniz rule: the derivatives of a * b, whose value is `value`.
Data *Product(const Data &a, const Data &b, NodeId value) {
  std::vector<int> inA, inB;
  std::vector<int> deps = Union(a.deps, b.deps, &inA, &inB);
  std::vector<Term> terms;
  return Build(value, deps, [&](const int *t, int k) {
    // distinct variables of t with their multiplicities
    int vals[kMaxOrder], mult[kMaxOrder], n = 0;
    for (int r = 0; r < k; ++r) {
      if (n > 0 && vals[n - 1] == t[r])
        ++mult[n - 1];
      else {
        vals[n] = t[r];
        mult[n++] = 1;
      }
    }
    terms.clear();
    int take[kMaxOrder] = {0};
    while (true) {
      int s[kMaxOrder], rest[kMaxOrder], ks = 0, kr = 0;
      double coef = 1;
      for (int j = 0; j < n; ++j) {
        for (int q = 0; q < take[j]; ++q) s[ks++] = vals[j];
        for (int q = take[j]; q < mult[j]; ++q) rest[kr++] = vals[j];
        coef *= Binomial(mult[j], take[j]);
      }
      NodeId x = Entry(a, inA, s, ks);
      if (x != kZero) {
        NodeId y = Entry(b, inB, rest, kr);
        if (y != kZero) terms.push_back({coef, Mul(x, y)});
      }
      int j = 0;
      while (j < n && take[j] == mult[j]) take[j++] = 0;
      if (j == n) break;
      ++take[j];
    }
    return SumOf(terms.data(), terms.size(), 0);
  });
}

// count * fd * the factors, multiplied in their order.  The constant
// factors are gathered into one coefficient, which goes with the product of
// all factors but the last: entries that differ only in the last factor
// then share that product, coefficient included, and cost one
// multiplication each.
Term FaaDiBrunoTerm(double count, NodeId fd, const std::vector<NodeId> &factors) {
  double coef = count, k;
  std::vector<NodeId> bases;
  NodeId base;
  auto gather = [&](NodeId f) {
    coef *= SplitScale(f, &base);
    if (IsConst(base, &k))
      coef *= k;
    else
      bases.push_back(base);
  };
  gather(fd);
  for (NodeId f : factors) gather(f);
  if (bases.empty()) return {coef, kOne};
  NodeId head = bases[0];
  for (size_t i = 1; i + 1 < bases.size(); ++i) head = Mul(head, bases[i]);
  if (bases.size() == 1) return {coef, head};
  if (std::fabs(coef) != 1) {
    head = Raw(Op::Mul, Const(coef), head);
    coef = 1;
  }
  return {coef, Mul(head, bases.back())};
}

// Faa di Bruno: the derivatives of f(a), whose value is `value`, given the
// derivatives f^(m)(a) as nodes fd[m], m = 1 .. order.
Data *Unary(const Data &a, NodeId value, const std::array<NodeId, kMaxOrder + 1> &fd) {
  std::vector<int> same(a.deps.size());
  for (size_t i = 0; i < same.size(); ++i) same[i] = static_cast<int>(i);
  struct Product {
    int m;
    std::vector<NodeId> factors;  // sorted, to find equal products
    std::vector<NodeId> order;    // as multiplied
    double count;
  };
  std::vector<Product> products;
  std::vector<Term> terms;
  return Build(value, a.deps, [&](const int *t, int k) {
    products.clear();
    for (const auto &partition : Partitions(k)) {
      int m = static_cast<int>(partition.size());
      if (fd[m] == kZero) continue;
      std::vector<NodeId> factors;
      bool zero = false;
      for (unsigned mask : partition) {
        int sub[kMaxOrder], ks = 0;
        for (int i = 0; i < k; ++i)
          if (mask & (1u << i)) sub[ks++] = t[i];
        NodeId f = Entry(a, same, sub, ks);
        if (f == kZero) {
          zero = true;
          break;
        }
        factors.push_back(f);
      }
      if (zero) continue;
      // The blocks come in the order of their first position; the product
      // takes f^(m) first and the block of the first position last, so that
      // entries which differ only in their first (smallest) variable share
      // everything but the last multiplication.
      std::vector<NodeId> order(factors.rbegin(), factors.rend());
      std::sort(factors.begin(), factors.end());
      auto found = std::find_if(products.begin(), products.end(), [&](const Product &p) {
        return p.m == m && p.factors == factors;
      });
      if (found != products.end())
        found->count += 1;
      else
        products.push_back({m, factors, order, 1});
    }
    terms.clear();
    for (const auto &p : products) terms.push_back(FaaDiBrunoTerm(p.count, fd[p.m], p.order));
    return SumOf(terms.data(), terms.size(), 0);
  });
}

Data *Choose(NodeId cond, const Data &a, const Data &b) {
  std::vector<int> inA, inB;
  std::vector<int> deps = Union(a.deps, b.deps, &inA, &inB);
  return Build(Select(cond, a.value, b.value), deps, [&](const int *t, int k) {
    return Select(cond, Entry(a, inA, t, k), Entry(b, inB, t, k));
  });
}

using Derivatives = std::array<NodeId, kMaxOrder + 1>;

Derivatives Same(NodeId node) {
  Derivatives fd;
  fd.fill(node);
  return fd;
}

// 1/u: (-1)^m m! r^(m+1), r = 1/u.
Derivatives Reciprocal(NodeId r) {
  Derivatives fd{};
  double factorial = 1;
  for (int m = 1; m <= kMaxOrder; ++m) {
    factorial *= m;
    fd[m] = Scale((m % 2 ? -1 : 1) * factorial, PowConst(r, m + 1));
  }
  return fd;
}

// u^e for a constant e.
Derivatives PowerRule(NodeId u, double e) {
  Derivatives fd{};
  double falling = 1;
  for (int m = 1; m <= kMaxOrder; ++m) {
    falling *= e - (m - 1);
    fd[m] = falling == 0 ? kZero : Scale(falling, PowConst(u, e - m));
  }
  return fd;
}

Derivatives FunctionRule(Fn f, NodeId u, NodeId value) {
  Derivatives fd{};
  switch (f) {
    case kSin:
    case kCos: {
      NodeId s = f == kSin ? value : Call(kSin, u), c = f == kCos ? value : Call(kCos, u);
      // derivatives of sin: cos, -sin, -cos, sin; of cos: -sin, -cos, sin, cos
      NodeId cycle[4] = {s, c, Scale(-1, s), Scale(-1, c)};
      int start = f == kSin ? 0 : 1;
      for (int m = 1; m <= kMaxOrder; ++m) fd[m] = cycle[(start + m) % 4];
      break;
    }
    case kSinh:
    case kCosh: {
      NodeId s = f == kSinh ? value : Call(kSinh, u), c = f == kCosh ? value : Call(kCosh, u);
      for (int m = 1; m <= kMaxOrder; ++m) fd[m] = ((m % 2 == 1) == (f == kSinh)) ? c : s;
      break;
    }
    case kExp: fd = Same(value); break;
    case kLog: {
      NodeId r = Div(kOne, u);
      double factorial = 1;
      for (int m = 1; m <= kMaxOrder; ++m) {
        if (m > 1) factorial *= m - 1;
        fd[m] = Scale((m % 2 ? 1 : -1) * factorial, PowConst(r, m));
      }
      break;
    }
    case kSqrt: {
      NodeId r = Div(kOne, u);
      double c = 1;
      for (int m = 1; m <= kMaxOrder; ++m) {
        c *= 0.5 - (m - 1);
        fd[m] = Scale(c, Mul(value, PowConst(r, m)));
      }
      break;
    }
    case kTan:
    case kTanh: {
      double sign = f == kTan ? 1 : -1;  // t' = 1 + t^2, or 1 - t^2
      std::vector<double> p = {0, 1};
      for (int m = 1; m <= kMaxOrder; ++m) {
        p = PolyTimes(PolyDerivative(p), 1, 0, sign);
        fd[m] = Polynomial(p, value);
      }
      break;
    }
    case kAtan: {
      NodeId q = Div(kOne, Add(kOne, Mul(u, u)));
      std::vector<double> p = {1};
      for (int m = 1; m <= kMaxOrder; ++m) {
        fd[m] = Mul(Polynomial(p, u), PowConst(q, m));
        p = PolyAdd(PolyTimes(PolyDerivative(p), 1, 0, 1), PolyTimes(p, 0, -2.0 * m, 0));
      }
      break;
    }
    case kAsin:
    case kAcos: {
      NodeId r = Div(kOne, Call(kSqrt, Sub(kOne, Mul(u, u))));
      double sign = f == kAsin ? 1 : -1;
      std::vector<double> p = {1};
      for (int m = 1; m <= kMaxOrder; ++m) {
        fd[m] = Scale(sign, Mul(Polynomial(p, u), PowConst(r, 2 * m - 1)));
        p = PolyAdd(PolyTimes(PolyDerivative(p), 1, 0, -1), PolyTimes(p, 0, 2.0 * m - 1, 0));
      }
      break;
    }
    case kFabs:
      fd[1] = Select(Compare(kGe, u, kZero), kOne, Const(-1));
      break;
  }
  return fd;
}

Gradient Wrap(Data *d) {
  Gradient g;
  Release(g.data_);
  g.data_ = d;
  return g;
}

Gradient ApplyFn(Fn f, const Gradient &x) {
  const Data &a = Read(x);
  NodeId value = Call(f, a.value);
  return Wrap(Unary(a, value, FunctionRule(f, a.value, value)));
}

Gradient PowerOf(const Gradient &x, double e) {
  const Data &a = Read(x);
  return Wrap(Unary(a, PowConst(a.value, e), PowerRule(a.value, e)));
}

Data *Quotient(const Data &a, const Data &b) {
  NodeId r = Div(kOne, b.value);
  Data *reciprocal = Unary(b, r, Reciprocal(r));
  Data *q = Product(a, *reciprocal, Div(a.value, b.value));
  Release(reciprocal);
  return q;
}

// ---------------------------------------------------------------------------
// Per-order and per-function state

struct Run {
  bool started = false;      // the first rtInit_ wrote the includes
  // Rows of v__ .. d3__ handed out so far.  Never reused: a local function's
  // code, written once, keeps the rows it was given and may run inside any
  // later function of any order.
  int rows = 0;
  int maxRows = 0;
  int maxNiv = 0;
  // Entries of the derivative array assigned by the current function, per
  // component, so that a gradient variable assigned again clears the rest.
  std::unordered_map<int, std::vector<size_t>> written;
  std::unordered_set<char *> texts;  // from Add__ and Mult__
  int maxSlots = 0;          // entries of sv__ the longest function uses
  int parts = 0;             // parts written so far (their names count on)
  int tables = 0;            // tables written so far (their names count on)
  bool tableHelpers = false; // "tmp_fun.c" holds the tables' helpers
  bool partMacro = false;    // "tmp_fun.c" holds the parts' macro
};

Run gRun;

bool InLocalFunction() { return gScopes.size() > 1; }

// ---------------------------------------------------------------------------
// The code of a host function, in parts of bounded length
//
// The code of a host function (the function of a user's system whose
// derivatives are written) is held back until the generator program writes
// text of its own, needs the text of a value, or the function ends.  Then it
// is written into the host function as it stands while the function stays
// short; beyond that it is cut into parts of at most kPartStatements
// statements, each a C function of its own in "tmp_fun.c" that the host
// function calls.  A compiler builds such parts in time linear in their
// number, where one long function costs it time and memory that grow faster
// than its length.  Values that a part takes from the host function (its
// variables and the values it computed itself) or from an earlier part, and
// values the host function needs from a part, pass through the array sv__
// (SFINDEX_ entries, declared before "tmp_fun.c" is included); the other
// values of a part are its own locals.

constexpr size_t kPartStatements = 200;
constexpr size_t kHostStatements = 200;  // written into the host function itself

// Entries of a derivative array that one statement sets, by runs of
// consecutive positions: many entries of a dense system hold one value (a
// value shared by a whole block, or the same constant), and a table of
// positions costs the compiler a small part of what as many assignments do.
// A component whose entries hold at least kTableEntries of one value, or
// as many constants, gets such a statement for them.
constexpr size_t kTableEntries = 6;

struct Pending {
  enum Kind : uint8_t { kDefine, kOutput, kClear, kShared, kConstants } kind;
  NodeId node;    // kDefine: the value computed; kOutput, kShared: the value stored
  size_t offset;  // kOutput, kClear: entry of the derivative array;
                  // kShared, kConstants: the table (HostCode::tables)
};

bool StoresValue(const Pending &p) { return p.kind == Pending::kOutput || p.kind == Pending::kShared; }

struct EntryTable {
  std::vector<size_t> offsets;     // ascending
  std::vector<double> constants;   // kConstants: the value of each entry
};

struct HostCode {
  std::vector<Pending> items;              // held back, in order
  std::vector<EntryTable> tables;          // of the kShared and kConstants items
  std::unordered_set<NodeId> pending;      // the values items define
  std::unordered_map<NodeId, uint32_t> slots;  // values held in sv__
  size_t inHost = 0;                       // statements written into the host function
};

HostCode gHost;

void DropHostCode() {
  gPart = nullptr;
  gHost.items.clear();
  gHost.pending.clear();
}

struct PartNames {
  std::unordered_map<NodeId, std::string> locals;
};

std::string SlotName(uint32_t slot) { return "sv__[" + std::to_string(slot) + "]"; }

std::string PartName(NodeId id) {
  auto local = gPart->locals.find(id);
  if (local != gPart->locals.end()) return local->second;
  auto slot = gHost.slots.find(id);
  if (slot == gHost.slots.end()) Fatal("internal: a part uses a value it is not given");
  return SlotName(slot->second);
}

uint32_t NewSlot(NodeId id) {
  uint32_t slot = static_cast<uint32_t>(gHost.slots.size());
  gHost.slots[id] = slot;
  gRun.maxSlots = std::max(gRun.maxSlots, static_cast<int>(gHost.slots.size()));
  return slot;
}

bool IsHostScope(const Scope *s) { return !gScopes.empty() && gScopes.front().get() == s; }

bool AtHostLevel() { return gScopes.size() == 1; }

std::string ArrayName() {
  char name[32];
  std::snprintf(name, sizeof name, MORV_DER_ARRAY_FORMAT, CurrentOrder());
  return name;
}

// The values an expression's text names: its operands, through the ones
// written in place.
void NamedOperands(NodeId id, std::vector<NodeId> *out) {
  std::vector<NodeId> children;
  Children(gNodes[id], &children);
  for (NodeId c : children) {
    const Node &n = gNodes[c];
    if (n.op == Op::Const) continue;
    if (IsInline(n))
      NamedOperands(c, out);
    else
      out->push_back(c);
  }
}

// The values the text of `id` as an operand names.
void NamedValues(NodeId id, std::vector<NodeId> *out) {
  const Node &n = gNodes[id];
  if (n.op == Op::Const) return;
  if (IsInline(n))
    NamedOperands(id, out);
  else
    out->push_back(id);
}

void EnsureHost(NodeId root) {
  Scope &scope = *gScopes.front();
  ForNeeded(
      root, [&](NodeId id) { return scope.names.count(id) != 0 || gHost.pending.count(id) != 0; },
      [&](NodeId id) {
        gHost.items.push_back({Pending::kDefine, id, 0});
        gHost.pending.insert(id);
      });
}

// Values defined by the items whose only use is one later statement of the
// same part (or of the host function's own code, `partOf` null): their
// expression is written into that statement, in parentheses, nested at
// most kFoldDepth deep, so that statements stay short.
constexpr int kFoldDepth = 3;

std::unordered_set<NodeId> FoldedValues(const std::vector<Pending> &items, const std::vector<NodeId> &needed,
                                        const std::unordered_map<NodeId, size_t> *partOf) {
  struct Uses {
    int count = 0;
    size_t user = 0;
  };
  std::unordered_map<NodeId, Uses> uses;
  for (const Pending &p : items)
    if (p.kind == Pending::kDefine) uses[p.node] = Uses();
  std::vector<NodeId> used;
  for (size_t i = 0; i < items.size(); ++i) {
    used.clear();
    if (items[i].kind == Pending::kDefine)
      NamedOperands(items[i].node, &used);
    else if (StoresValue(items[i]))
      NamedValues(items[i].node, &used);
    for (NodeId id : used) {
      auto found = uses.find(id);
      if (found == uses.end()) continue;
      ++found->second.count;
      found->second.user = i;
    }
  }
  for (NodeId id : needed) {
    auto found = uses.find(id);
    if (found != uses.end()) found->second.count += 2;
  }
  std::unordered_map<NodeId, int> depth;  // of the folded values
  std::unordered_set<NodeId> folded;
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].kind != Pending::kDefine) continue;
    NodeId id = items[i].node;
    const Uses &u = uses[id];
    if (u.count != 1) continue;
    if (partOf && u.user / kPartStatements != i / kPartStatements) continue;
    used.clear();
    NamedOperands(id, &used);
    int d = 1;
    for (NodeId o : used) {
      auto found = depth.find(o);
      if (found != depth.end()) d = std::max(d, found->second + 1);
    }
    if (d > kFoldDepth) continue;
    depth[id] = d;
    folded.insert(id);
  }
  return folded;
}

// The table's positions as pairs (first position, length of the run).
std::string RunsText(const EntryTable &table, size_t *runs) {
  std::string text;
  *runs = 0;
  const std::vector<size_t> &at = table.offsets;
  for (size_t k = 0; k < at.size();) {
    size_t length = 1;
    while (k + length < at.size() && at[k + length] == at[k] + length) ++length;
    text += (text.empty() ? "" : ",") + std::to_string(at[k]) + "," + std::to_string(length);
    ++*runs;
    k += length;
  }
  return text;
}

// The statements of a table: its positions (and constants) as static
// arrays, and the call of the helper that stores them (WriteTableHelpers).
std::string TableText(const Pending &p, const std::string &array, const std::string &rhs) {
  const EntryTable &table = gHost.tables[p.offset];
  size_t runs = 0;
  std::string id = std::to_string(++gRun.tables);
  std::string text = "  static const int r" + id + "__[]={" + RunsText(table, &runs) + "};\n";
  if (p.kind == Pending::kShared)
    return text + "  set_runs__(" + array + ",r" + id + "__," + std::to_string(runs) + "," + rhs + ");\n";
  text += "  static const double c" + id + "__[]={";
  for (size_t k = 0; k < table.constants.size(); ++k) text += (k ? "," : "") + Literal(table.constants[k]);
  return text + "};\n  copy_runs__(" + array + ",r" + id + "__," + std::to_string(runs) + ",c" + id + "__);\n";
}

std::string OutputText(const Pending &p, const std::string &array) {
  std::string rhs = "0.0";
  if (StoresValue(p)) {
    const Node &n = gNodes[p.node];
    rhs = IsScaled(n) ? ScaledText(n) : Operand(p.node);
  }
  if (p.kind == Pending::kShared || p.kind == Pending::kConstants) return TableText(p, array, rhs);
  return "  " + array + "[" + std::to_string(p.offset) + "]=" + rhs + ";\n";
}

// The helpers that store a table's entries, once per program, in
// "tmp_fun.c" before the code that calls them.
void WriteTableHelpers() {
  if (gRun.tableHelpers) return;
  gRun.tableHelpers = true;
  std::fputs("static void set_runs__(double *a, const int *r, int n, double v) {\n"
             "  int i, k;\n"
             "  for (i = 0; i < n; i++) for (k = 0; k < r[2*i+1]; k++) a[r[2*i]+k] = v;\n"
             "}\n\n"
             "static void copy_runs__(double *a, const int *r, int n, const double *v) {\n"
             "  int i, k;\n"
             "  for (i = 0; i < n; i++) for (k = 0; k < r[2*i+1]; k++) a[r[2*i]+k] = *v++;\n"
             "}\n\n",
             FStream_);
}

void WritePartMacro() {
  if (gRun.partMacro) return;
  gRun.partMacro = true;
  // noinline: the compiler would otherwise fold the parts, each called once,
  // back into one long function.
  std::fputs("#if defined(__GNUC__)\n#define PART__ static __attribute__((noinline))\n#else\n"
             "#define PART__ static\n#endif\n\n",
             FStream_);
}

// Writes the items into parts; returns the host function's code that calls
// them.  The needed values stay in sv__ for the host function.
std::string WriteParts(const std::vector<Pending> &items, const std::vector<NodeId> &needed) {
  Scope &scope = *gScopes.front();
  std::unordered_map<NodeId, size_t> partOf;
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i].kind == Pending::kDefine) partOf[items[i].node] = i / kPartStatements;
  std::unordered_set<NodeId> folded = FoldedValues(items, needed, &partOf);
  std::string host;
  std::vector<NodeId> used;
  // A value defined in another part, or needed by the host function, goes
  // through sv__; so does a value of the host function a part uses.
  auto share = [&](NodeId id, size_t part) {
    if (gHost.slots.count(id)) return;
    auto defined = partOf.find(id);
    if (defined != partOf.end()) {
      if (defined->second != part) NewSlot(id);
      return;
    }
    std::string value = Operand(id);  // as the host function names it
    host += "  " + SlotName(NewSlot(id)) + "=" + value + ";\n";
  };
  for (size_t i = 0; i < items.size(); ++i) {
    used.clear();
    if (items[i].kind == Pending::kDefine)
      NamedOperands(items[i].node, &used);
    else if (StoresValue(items[i]))
      NamedValues(items[i].node, &used);
    for (NodeId id : used) share(id, i / kPartStatements);
  }
  for (NodeId id : needed)
    if (partOf.count(id) && !gHost.slots.count(id)) NewSlot(id);
  WritePartMacro();
  std::string array = ArrayName();
  PartNames names;
  gPart = &names;
  for (size_t first = 0; first < items.size(); first += kPartStatements) {
    size_t last = std::min(items.size(), first + kPartStatements);
    names.locals.clear();
    std::string body;
    bool outputs = false;
    uint32_t next = 0;
    for (size_t i = first; i < last; ++i) {
      const Pending &p = items[i];
      if (p.kind != Pending::kDefine) {
        body += OutputText(p, array);
        outputs = true;
        continue;
      }
      std::string rhs = Expression(p.node);
      if (folded.count(p.node)) {
        names.locals[p.node] = "(" + rhs + ")";
        continue;
      }
      auto slot = gHost.slots.find(p.node);
      if (slot != gHost.slots.end()) {
        body += "  " + SlotName(slot->second) + "=" + rhs + ";\n";
      } else {
        std::string name = "w__" + std::to_string(++next);
        names.locals[p.node] = name;
        body += "  double " + name + "=" + rhs + ";\n";
      }
    }
    std::string part = "part" + std::to_string(++gRun.parts) + "__";
    std::string text = "PART__ void " + part + "(" + (outputs ? "double *" + array : "void") + ") {\n" +
                       body + "}\n\n";
    std::fputs(text.c_str(), FStream_);
    host += "  " + part + "(" + (outputs ? array : "") + ");\n";
  }
  gPart = nullptr;
  for (const Pending &p : items)
    if (p.kind == Pending::kDefine) {
      auto slot = gHost.slots.find(p.node);
      if (slot != gHost.slots.end()) scope.names[p.node] = SlotName(slot->second);
    }
  return host;
}

// Writes the code held back: into the host function while it stays short,
// else into parts.  `needed` values stay available to the host function.
void FlushHostCode(const NodeId *needed, size_t count, bool inWrite) {
  if (gHost.items.empty() || !AtHostLevel()) return;
  std::vector<Pending> items;
  items.swap(gHost.items);
  gHost.pending.clear();
  Scope &scope = *gScopes.front();
  std::string code;
  std::vector<NodeId> values;
  for (size_t i = 0; i < count; ++i) NamedValues(needed[i], &values);
  if (gHost.inHost + items.size() <= kHostStatements) {
    gHost.inHost += items.size();
    std::unordered_set<NodeId> folded = FoldedValues(items, values, nullptr);
    std::string array;
    for (const Pending &p : items) {
      if (p.kind != Pending::kDefine) {
        if (array.empty()) array = ArrayName();
        code += OutputText(p, array);
        continue;
      }
      std::string rhs = Expression(p.node);
      if (folded.count(p.node)) {
        scope.names[p.node] = "(" + rhs + ")";
        continue;
      }
      std::string name = "w__" + std::to_string(++scope.next);
      scope.names[p.node] = name;
      code += "  double " + name + "=" + rhs + ";\n";
    }
  } else {
    code = WriteParts(items, values);
  }
  EmitLines(code, inWrite);
}

// A new host function begins with its first variable declaration.
void BeginFunction() {
  if (gScopes.empty() || InLocalFunction()) return;
  FlushHostCode(nullptr, 0, false);
  Scope &s = *gScopes.front();
  s.names.clear();
  s.next = 0;
  gHost = HostCode();
  gRun.written.clear();
  gRun.maxNiv = std::max(gRun.maxNiv, _Niv_);
}

struct OutputEntry {
  NodeId node;
  size_t offset;
};

// The host function's statements that store the entries of one component:
// a table for each value that many entries share and one for the
// constants when there are many, one assignment for each other entry.
void QueueOutputs(const std::vector<OutputEntry> &entries) {
  std::unordered_map<NodeId, size_t> uses;
  size_t constants = 0;
  for (const OutputEntry &e : entries) {
    ++uses[e.node];
    constants += IsConst(e.node);
  }
  std::unordered_map<NodeId, size_t> tableOf;  // value -> its table
  const size_t none = SIZE_MAX;
  size_t constantTable = none;
  for (const OutputEntry &e : entries) {
    bool constant = IsConst(e.node);
    if (constant ? constants < kTableEntries : uses[e.node] < kTableEntries) {
      Ensure(e.node);
      gHost.items.push_back({Pending::kOutput, e.node, e.offset});
      continue;
    }
    size_t *table = constant ? &constantTable : &tableOf.emplace(e.node, none).first->second;
    if (*table == none) {
      WriteTableHelpers();
      *table = gHost.tables.size();
      gHost.tables.emplace_back();
      if (!constant) Ensure(e.node);
      gHost.items.push_back({constant ? Pending::kConstants : Pending::kShared, e.node, *table});
    }
    gHost.tables[*table].offsets.push_back(e.offset);
    if (constant) gHost.tables[*table].constants.push_back(gNodes[e.node].k);
  }
}

// Writes the derivatives of order _Hod_ of gradient variable `component`.
void WriteOutput(int component, const Data &d) {
  if (gScopes.empty()) Fatal("a gradient variable is assigned outside rtInit_ and rtTerm_");
  int order = CurrentOrder();
  size_t block = Entries(_Niv_, order);
  int m = static_cast<int>(d.deps.size());
  std::vector<size_t> &before = gRun.written[component];
  std::vector<size_t> now;
  std::vector<OutputEntry> entries;  // at host level: written by QueueOutputs
  std::string lines;
  char name[32];
  std::snprintf(name, sizeof name, MORV_DER_ARRAY_FORMAT, order);
  if (m > 0) {
    int t[kMaxOrder], g[kMaxOrder];
    std::fill(t, t + order, 0);
    size_t at = 0;
    do {
      NodeId node = d.der[order][at++];
      if (node == kZero) continue;
      for (int r = 0; r < order; ++r) g[r] = d.deps[t[r]];
      if (g[order - 1] >= _Niv_) Fatal("a derivative refers to a variable beyond _Niv_");
      size_t offset = static_cast<size_t>(component) * block + Packed(order, g);
      now.push_back(offset);
      if (AtHostLevel()) {
        entries.push_back({node, offset});
        continue;
      }
      Ensure(node);
      const Node &n = gNodes[node];
      std::string rhs = IsScaled(n) ? ScaledText(n) : Operand(node);
      lines += "  " + std::string(name) + "[" + std::to_string(offset) + "]=" + rhs + ";\n";
      EmitLines(lines);
      lines.clear();
    } while (NextTuple(t, order, m));
  }
  QueueOutputs(entries);
  std::sort(now.begin(), now.end());
  for (size_t offset : before)
    if (!std::binary_search(now.begin(), now.end(), offset)) {
      if (AtHostLevel())
        gHost.items.push_back({Pending::kClear, kZero, offset});
      else
        lines += "  " + std::string(name) + "[" + std::to_string(offset) + "]=0.0;\n";
    }
  if (!lines.empty()) EmitLines(lines);
  before = std::move(now);
}

std::string ElementText(const char *src, int count, int k) {
  std::string text = src ? src : "";
  if (count > 1) text += "[" + std::to_string(k) + "]";
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// Gradient

Gradient::Gradient() noexcept : data_(ConstData(0)), elements_(nullptr), count_(1), output_(0) {}
Gradient::Gradient(double value) noexcept : data_(ConstData(value)), elements_(nullptr), count_(1), output_(0) {}
Gradient::Gradient(int value) noexcept
    : data_(ConstData(static_cast<double>(value))), elements_(nullptr), count_(1), output_(0) {}

Gradient::Gradient(const char *src, int index, int count, int category) noexcept
    : data_(nullptr), elements_(nullptr), count_(count), output_(0) {
  if (count < 1) Fatal("variable '" + std::string(src ? src : "") + "' has no elements");
  if (index < 1) Fatal("variable '" + std::string(src ? src : "") + "' has an index below 1");
  if (index == 1) BeginFunction();
  if (category == INDEP && index - 1 + count > _Niv_)
    Fatal("independent variable '" + std::string(src ? src : "") + "' lies beyond _Niv_");
  Gradient *target = this;
  if (count > 1) {
    data_ = nullptr;
    elements_ = new Gradient[count];
    target = elements_;
  }
  for (int k = 0; k < count; ++k) {
    Gradient &e = target[k];
    if (&e == this) data_ = nullptr;
    Release(e.data_);
    int variable = index - 1 + k;
    if (category == INDEP) {
      e.data_ = NewData(Var(ElementText(src, count, k)), {variable});
      e.data_->der[1][0] = kOne;
    } else if (category == GRAD) {
      e.data_ = ConstData(0);
      e.output_ = variable + 1;
    } else {
      Fatal("unknown category of variable '" + std::string(src ? src : "") + "'");
    }
  }
}

Gradient::Gradient(GradientTemp, int count) noexcept : data_(nullptr), elements_(nullptr), count_(count), output_(0) {
  if (count < 1) Fatal("a temporary array has no elements");
  if (count > 1)
    elements_ = new Gradient[count];
  else
    data_ = ConstData(0);
}

Gradient::Gradient(const Gradient &other) noexcept
    : data_(Retain(other.data_)), elements_(nullptr), count_(other.count_), output_(0) {
  if (other.elements_) {
    elements_ = new Gradient[count_];
    for (int k = 0; k < count_; ++k) elements_[k].Assign(Retain(other.elements_[k].data_));
  }
}

Gradient::~Gradient() {
  Release(data_);
  delete[] elements_;
}

void Gradient::Assign(Data *data) noexcept {
  Release(data_);
  data_ = data;
  if (output_ && data_) WriteOutput(output_ - 1, Read(*this));
}

Gradient &Gradient::operator=(const Gradient &other) noexcept {
  if (this == &other) {
    if (output_ && data_) WriteOutput(output_ - 1, Read(*this));
    return *this;
  }
  if (elements_ || other.elements_) {
    if (!elements_ || !other.elements_ || count_ != other.count_)
      Fatal("an array is assigned to or from a single value");
    for (int k = 0; k < count_; ++k) elements_[k] = other.elements_[k];
    return *this;
  }
  Assign(Retain(other.data_));
  return *this;
}

Gradient &Gradient::operator=(double value) noexcept { return *this = Gradient(value); }
Gradient &Gradient::operator=(int value) noexcept { return *this = Gradient(value); }
Gradient &Gradient::operator+=(const Gradient &other) noexcept { return *this = *this + other; }
Gradient &Gradient::operator-=(const Gradient &other) noexcept { return *this = *this - other; }
Gradient &Gradient::operator*=(const Gradient &other) noexcept { return *this = *this * other; }
Gradient &Gradient::operator/=(const Gradient &other) noexcept { return *this = *this / other; }

Gradient &Gradient::operator[](int k) noexcept {
  if (!elements_) {
    if (k == 0) return *this;
    Fatal("index " + std::to_string(k) + " of a single value");
  }
  if (k < 0 || k >= count_)
    Fatal("index " + std::to_string(k) + " outside an array of " + std::to_string(count_));
  return elements_[k];
}

const Gradient &Gradient::operator[](int k) const noexcept { return const_cast<Gradient &>(*this)[k]; }

namespace {

// A Gradient of its own whose entries SetDer may change: all variables.
Data *Writable(Gradient &g) {
  if (!g.data_) Fatal("SetExpr or SetDer on an array");
  Data *d = g.data_;
  if (d->full && d->refs == 1) return d;
  std::vector<int> all(_Niv_);
  for (int i = 0; i < _Niv_; ++i) all[i] = i;
  std::vector<int> inOld, inAll;
  std::vector<int> deps = Union(d->deps, all, &inOld, &inAll);
  Data *copy = Build(d->value, deps, [&](const int *t, int k) { return Entry(*d, inOld, t, k); });
  copy->full = true;
  Release(d);
  g.data_ = copy;
  return copy;
}

void SetEntry(Gradient &g, int k, int *idx, const char *text) {
  Data *d = Writable(g);
  std::sort(idx, idx + k);
  for (int r = 0; r < k; ++r)
    if (idx[r] < 0 || idx[r] >= static_cast<int>(d->deps.size()))
      Fatal("SetDer: variable " + std::to_string(idx[r]) + " outside 0.._Niv_-1");
  if (k > d->order) Fatal("SetDer beyond the order _Hod_");
  d->der[k][Packed(k, idx)] = text ? Var(text) : kZero;
}

}  // namespace

void Gradient::SetExpr(const char *text) noexcept {
  if (elements_) Fatal("SetExpr on an array");
  Release(data_);
  data_ = ConstData(0);
  Data *d = Writable(*this);
  d->value = Var(text ? text : "0.0");
}

void Gradient::SetDer1(int i, const char *text) noexcept {
  int idx[1] = {i};
  SetEntry(*this, 1, idx, text);
}
void Gradient::SetDer2(int i, int j, const char *text) noexcept {
  int idx[2] = {i, j};
  SetEntry(*this, 2, idx, text);
}
void Gradient::SetDer3(int i, int j, int k, const char *text) noexcept {
  int idx[3] = {i, j, k};
  SetEntry(*this, 3, idx, text);
}

// ---------------------------------------------------------------------------
// Arithmetic and functions

Gradient operator+(const Gradient &a) noexcept { return Wrap(Scaled(1, Read(a), 0)); }
Gradient operator-(const Gradient &a) noexcept { return Wrap(Scaled(-1, Read(a), 0)); }
Gradient operator+(const Gradient &a, const Gradient &b) noexcept { return Wrap(Linear(1, Read(a), 1, Read(b), 0)); }
Gradient operator-(const Gradient &a, const Gradient &b) noexcept { return Wrap(Linear(1, Read(a), -1, Read(b), 0)); }
Gradient operator*(const Gradient &a, const Gradient &b) noexcept {
  const Data &x = Read(a), &y = Read(b);
  return Wrap(Product(x, y, Mul(x.value, y.value)));
}
Gradient operator/(const Gradient &a, const Gradient &b) noexcept { return Wrap(Quotient(Read(a), Read(b))); }
Gradient operator+(const Gradient &a, double b) noexcept { return Wrap(Scaled(1, Read(a), b)); }
Gradient operator-(const Gradient &a, double b) noexcept { return Wrap(Scaled(1, Read(a), -b)); }
Gradient operator*(const Gradient &a, double b) noexcept { return Wrap(Scaled(b, Read(a), 0)); }
Gradient operator/(const Gradient &a, double b) noexcept { return a / Gradient(b); }
Gradient operator+(double a, const Gradient &b) noexcept { return Wrap(Scaled(1, Read(b), a)); }
Gradient operator-(double a, const Gradient &b) noexcept { return Wrap(Scaled(-1, Read(b), a)); }
Gradient operator*(double a, const Gradient &b) noexcept { return Wrap(Scaled(a, Read(b), 0)); }
Gradient operator/(double a, const Gradient &b) noexcept { return Gradient(a) / b; }

namespace {
GradientCondition Compared(Cmp kind, const Gradient &a, const Gradient &b) {
  return GradientCondition(Compare(kind, Read(a).value, Read(b).value));
}
}  // namespace

#define MORV_COMPARISON(op, kind)                                                             \
  GradientCondition operator op(const Gradient &a, const Gradient &b) noexcept { return Compared(kind, a, b); } \
  GradientCondition operator op(const Gradient &a, double b) noexcept { return Compared(kind, a, Gradient(b)); } \
  GradientCondition operator op(double a, const Gradient &b) noexcept { return Compared(kind, Gradient(a), b); }
MORV_COMPARISON(<, kLt)
MORV_COMPARISON(<=, kLe)
MORV_COMPARISON(>, kGt)
MORV_COMPARISON(>=, kGe)
MORV_COMPARISON(==, kEq)
MORV_COMPARISON(!=, kNe)
#undef MORV_COMPARISON

GradientCondition operator&&(const GradientCondition &a, const GradientCondition &b) noexcept {
  return GradientCondition(Logic(Op::And, a.node_, b.node_));
}
GradientCondition operator||(const GradientCondition &a, const GradientCondition &b) noexcept {
  return GradientCondition(Logic(Op::Or, a.node_, b.node_));
}
GradientCondition operator!(const GradientCondition &a) noexcept {
  return GradientCondition(Logic(Op::Not, a.node_, 0));
}

Gradient sin(const Gradient &a) noexcept { return ApplyFn(kSin, a); }
Gradient cos(const Gradient &a) noexcept { return ApplyFn(kCos, a); }
Gradient tan(const Gradient &a) noexcept { return ApplyFn(kTan, a); }
Gradient exp(const Gradient &a) noexcept { return ApplyFn(kExp, a); }
Gradient log(const Gradient &a) noexcept { return ApplyFn(kLog, a); }
Gradient sqrt(const Gradient &a) noexcept { return ApplyFn(kSqrt, a); }
Gradient atan(const Gradient &a) noexcept { return ApplyFn(kAtan, a); }
Gradient asin(const Gradient &a) noexcept { return ApplyFn(kAsin, a); }
Gradient acos(const Gradient &a) noexcept { return ApplyFn(kAcos, a); }
Gradient sinh(const Gradient &a) noexcept { return ApplyFn(kSinh, a); }
Gradient cosh(const Gradient &a) noexcept { return ApplyFn(kCosh, a); }
Gradient tanh(const Gradient &a) noexcept { return ApplyFn(kTanh, a); }
Gradient fabs(const Gradient &a) noexcept { return ApplyFn(kFabs, a); }
Gradient sqr(const Gradient &a) noexcept { return PowerOf(a, 2); }
Gradient cube(const Gradient &a) noexcept { return PowerOf(a, 3); }
Gradient pow(const Gradient &a, double b) noexcept { return PowerOf(a, b); }
Gradient pow(const Gradient &a, int b) noexcept { return PowerOf(a, b); }

// a^b = exp(b log a), with the value and every derivative of exp written as pow(a, b).
Gradient pow(const Gradient &a, const Gradient &b) noexcept {
  const Data &x = Read(a), &y = Read(b);
  if (y.deps.empty()) {
    double e;
    if (IsConst(y.value, &e)) return PowerOf(a, e);
  }
  NodeId value = Pow(x.value, y.value);
  Gradient exponent = b * log(a);
  return Wrap(Unary(Read(exponent), value, Same(value)));
}

Gradient pow(double a, const Gradient &b) noexcept {
  const Data &y = Read(b);
  NodeId value = Pow(Const(a), y.value);
  Data *exponent = Scaled(std::log(a), y, 0);
  Data *result = Unary(*exponent, value, Same(value));
  Release(exponent);
  return Wrap(result);
}

Gradient iff(const GradientCondition &c, const Gradient &a, const Gradient &b) noexcept {
  return Wrap(Choose(c.node_, Read(a), Read(b)));
}
Gradient iff(bool c, const Gradient &a, const Gradient &b) noexcept { return c ? a : b; }

// ---------------------------------------------------------------------------
// The generated program's calls

void rtInit_(FILE *derivStream, FILE *funStream) noexcept {
  CurrentOrder();
  if (!derivStream || !funStream) {
    std::fprintf(stderr, "autodif: rtInit_ without open streams\n");
    std::exit(1);
  }
  while (!gScopes.empty()) PopScope();
  gHost = HostCode();
  ResetGraph();
  if (!gRun.started) {
    gRun.started = true;
    std::fputs("#include <math.h>\n\n", funStream);
  }
  gRun.written.clear();
  MStream_ = derivStream;
  FStream_ = funStream;
  PushScope(derivStream, false);
}

void rtTerm_(void) noexcept {
  if (AtHostLevel()) FlushHostCode(nullptr, 0, false);
  gHost = HostCode();
  while (!gScopes.empty()) PopScope();
  if (gExt) Fatal("rtExtDiff_ for the output file is missing");
  for (char *text : gRun.texts) std::free(text);
  gRun.texts.clear();
  ResetGraph();
  _Niv_ = std::max(gRun.maxNiv, 1);
}

namespace {
std::string GuardName(const char *file) {
  std::string guard = "MORV_EXTDIFF_DONE_";
  for (const char *p = file; *p; ++p)
    guard += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return guard;
}
}  // namespace

void rtExtDiff_(const char *name, int begin) noexcept {
  if (!name || !*name) Fatal("rtExtDiff_ without a file name");
  if (begin) {
    if (gExt) Fatal("rtExtDiff_: the input file '" + gExtName + "' is still open");
    Current();
    if (AtHostLevel()) FlushHostCode(nullptr, 0, false);
    gExt = std::fopen(name, "w");
    if (!gExt) Fatal("cannot create the external differentiator's input '" + std::string(name) + "'");
    gExtName = name;
    return;
  }
  if (!gExt) Fatal("rtExtDiff_ for the output file without its input file");
  if (AtHostLevel()) FlushHostCode(nullptr, 0, false);
  // The output ends with a mark; the derivative file stops the compile when
  // it is missing, so a differentiator that failed halfway cannot give a
  // system with missing derivatives.
  std::string guard = GuardName(name);
  std::fprintf(gExt, "#define %s 1\n", guard.c_str());
  bool failed = std::ferror(gExt) != 0;
  failed |= std::fclose(gExt) != 0;
  gExt = nullptr;
  if (failed) Fatal("cannot write the external differentiator's input '" + gExtName + "'");
  unlink(name);  // a stale output of an earlier run must not be taken for this one
  std::string check = "#ifndef " + guard + "\n#error \"The external differentiator did not complete " +
                      std::string(name) + "\"\n#endif\n";
  EmitLines(check);
}

void rtFuncEntry_(void) noexcept {
  if (gScopes.empty()) Fatal("rtFuncEntry_ outside rtInit_ and rtTerm_");
  PushScope(FStream_, true);
}

void rtFuncExit_(void) noexcept {
  if (!InLocalFunction()) Fatal("rtFuncExit_ without rtFuncEntry_");
  PopScope();
}

int rtGetIndex_(void) noexcept {
  gRun.maxNiv = std::max(gRun.maxNiv, _Niv_);
  int row = gRun.rows++;
  gRun.maxRows = std::max(gRun.maxRows, gRun.rows);
  return row;
}

int rtGetMaxuf_(void) noexcept { return std::max(gRun.maxRows, 1); }
int rtGetMaxsf_(void) noexcept { return std::max(gRun.maxSlots, 1); }

int ind2_(int i, int j) noexcept {
  int t[2] = {std::min(i, j), std::max(i, j)};
  return static_cast<int>(Packed(2, t));
}

int ind3_(int i, int j, int k) noexcept {
  int t[3] = {i, j, k};
  std::sort(t, t + 3);
  return static_cast<int>(Packed(3, t));
}

// ---------------------------------------------------------------------------
// Text API of the local-functions pass

namespace {

// Texts handed out by GetExpr_ and GetDer*: a few stay valid at once.
const char *Hold(const std::string &text) {
  static std::array<std::string, 32> ring;
  static size_t next = 0;
  std::string &slot = ring[next++ % ring.size()];
  slot = text;
  return slot.c_str();
}

NodeId EntryOf(const Gradient &g, int k, int *idx) {
  const Data &d = Read(g);
  if (k > d.order && !d.deps.empty()) Fatal("a derivative beyond the order _Hod_ is asked for");
  std::sort(idx, idx + k);
  int local[kMaxOrder];
  for (int r = 0; r < k; ++r) {
    auto at = std::lower_bound(d.deps.begin(), d.deps.end(), idx[r]);
    if (at == d.deps.end() || *at != idx[r]) return kZero;
    local[r] = static_cast<int>(at - d.deps.begin());
  }
  return d.der[k][Packed(k, local)];
}

const char *TextOf(NodeId node, bool nullForZero) {
  if (node == kZero && nullForZero) return nullptr;
  Ensure(node);
  if (AtHostLevel()) FlushHostCode(&node, 1, false);
  return Hold(Operand(node));
}

char *NewText(const std::string &text) {
  char *p = static_cast<char *>(std::malloc(text.size() + 1));
  if (!p) Fatal("out of memory");
  std::memcpy(p, text.c_str(), text.size() + 1);
  gRun.texts.insert(p);
  return p;
}

void FreeText(const char *text) {
  auto found = gRun.texts.find(const_cast<char *>(text));
  if (found == gRun.texts.end()) return;
  std::free(*found);
  gRun.texts.erase(found);
}

void FreeOperands(const char *a, const char *b, int free) {
  if (free == 'l' || free == 'b') FreeText(a);
  if ((free == 'r' || free == 'b') && b != a) FreeText(b);
}

std::string Factor(const char *text) {
  std::string s = text;
  return s.find_first_of("+-") == std::string::npos ? s : "(" + s + ")";
}

}  // namespace

const char *GetExpr_(const Gradient &g) noexcept { return TextOf(Read(g).value, false); }

const char *GetDer1_(const Gradient &g, int i) noexcept {
  int idx[1] = {i};
  return TextOf(EntryOf(g, 1, idx), false);
}
const char *GetDer2_(const Gradient &g, int i, int j) noexcept {
  int idx[2] = {i, j};
  return TextOf(EntryOf(g, 2, idx), false);
}
const char *GetDer3_(const Gradient &g, int i, int j, int k) noexcept {
  int idx[3] = {i, j, k};
  return TextOf(EntryOf(g, 3, idx), false);
}
const char *GetDer1T_(const Gradient &g, int i) noexcept {
  int idx[1] = {i};
  return TextOf(EntryOf(g, 1, idx), true);
}
const char *GetDer2T_(const Gradient &g, int i, int j) noexcept {
  int idx[2] = {i, j};
  return TextOf(EntryOf(g, 2, idx), true);
}
const char *GetDer3T_(const Gradient &g, int i, int j, int k) noexcept {
  int idx[3] = {i, j, k};
  return TextOf(EntryOf(g, 3, idx), true);
}

char *Add__(const char *a, const char *b, int free) noexcept {
  char *sum = nullptr;
  if (a && b)
    sum = NewText(std::string(a) + "+" + b);
  else if (a || b)
    sum = NewText(a ? a : b);
  FreeOperands(a, b, free);
  return sum;
}

char *Mult__(const char *a, const char *b, int free) noexcept {
  char *product = nullptr;
  if (a && b) {
    if (std::strcmp(a, "1.0") == 0)
      product = NewText(b);
    else if (std::strcmp(b, "1.0") == 0)
      product = NewText(a);
    else
      product = NewText(Factor(a) + "*" + Factor(b));
  }
  FreeOperands(a, b, free);
  return product;
}

void MemFree__(char *text) noexcept {
  if (text) FreeText(text);
}
