/* What the viewer refuses to read, found in a compiled help file before it
 * is written: a formula nested deeper than the viewer lays out, a table
 * whose header the viewer cannot read (its rows, columns, row height and
 * column gap), a topic that includes itself through other topics, and
 * includes nested deeper than the viewer follows.
 *
 * The compiled text is walked once, item by item, the way the viewer reads
 * it: words, statements with their arguments, links, pictures, verbatim
 * lines and formulas (whose nesting is counted as the viewer counts it:
 * every construct, script and brace group opens a level, except the braces
 * around a construct's or script's argument).  A formula that includes a
 * topic goes on in that topic's body, at the depth it has reached, up to
 * the topic's end statement, and then behind the include, as the viewer
 * reads it; so does everything read inside an included body.  The walk
 * notes every include of a topic of the file that it reads in its own
 * place, and every end statement there; a topic's body runs from its
 * offset to the first end statement behind it.
 *
 * What formulas read inside included topics is counted for each topic, from
 * the end statement before it.  The viewer counts it for the topic shown,
 * and on in the topics that one includes from text, while each is read:
 * what the walk noted at those includes and ends adds that up afterwards.
 * It adds up, too, what the text of a topic reads in the topics it
 * includes. */
#include <ctype.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "charclass.h"
#include "clocalescope.h"
#include "docbuild.h"
#include "helpformat.h"

namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

/* Bytes read inside included topics, at most, by the formulas of a topic
 * shown and by its text: includes within includes can make a topic read
 * its topics over and over, far beyond what the viewer could lay out.  The
 * viewer stops at the same counts. */
constexpr size_t kMaxIncludedBytes = HELP_MAX_INCLUDED_BYTES;

const char kDamaged[] = "help file damaged: an included topic runs to the end of the file";

struct IncludeAt {
  size_t position; /* of the statement code */
  int32_t target;  /* body offset of a topic of the file */
  bool fromText;   /* not from a formula */
  size_t formulaBytesBefore; /* read through includes by formulas since the last end */
};

struct Walk {
  std::vector<IncludeAt> includes; /* local ones, in the order of the file */
  std::vector<size_t> ends;        /* end statements outside formulas */
  std::vector<size_t> formulaBytesAtEnds; /* read by formulas since the end before */
  size_t formulaBytesAtFileEnd = 0;       /* since the last end */
  std::string problem;             /* the first thing the viewer refuses */
  size_t problemAt = kNone;        /* where, in the file's own order */
};

bool IsWordByte(int c) {
  return morv::IsAlnumChar(static_cast<unsigned char>(c)) ||
         (c > 0 && c < 128 && strchr("+='\"(),.!?;:/|[-]", c) != nullptr);
}

bool IsBlankByte(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

class BodyWalker {
 public:
  BodyWalker(const std::string &bytes, size_t from) : bytes_(bytes), pos_(from) {
    /* The bytes as a stream, so that numbers are read with the viewer's
     * own scanf reading. */
    if (!bytes_.empty())
      stream_ = fmemopen(const_cast<char *>(bytes_.data()), bytes_.size(), "r");
  }
  ~BodyWalker() {
    if (stream_) fclose(stream_);
  }
  BodyWalker(const BodyWalker &) = delete;
  BodyWalker &operator=(const BodyWalker &) = delete;

  Walk Run() {
    while (!stopped_) {
      if (verbatim_ > 0) {
        VerbatimItem();
        continue;
      }
      int c = NonBlank();
      if (c < 0) break;
      TextItem(c);
    }
    walk_.formulaBytesAtFileEnd = includedBytes_;
    return walk_;
  }

 private:
  /* ---- bytes ---- */

  int Get() {
    /* The end of the file inside an included topic: the viewer finds the
     * topic damaged. */
    if (pos_ >= bytes_.size() && Following()) Refuse(kDamaged);
    if (pos_ >= bytes_.size() || stopped_ || !WithinBound(pos_ + 1)) return -1;
    return static_cast<uint8_t>(bytes_[pos_++]);
  }
  void Unget(int c) {
    if (c >= 0) pos_--;
  }
  int NonBlank() {
    int c;
    do c = Get();
    while (IsBlankByte(c));
    return c;
  }
  /* A line as the viewer's line reader takes it: up to limit - 1 bytes,
   * through its line end. */
  void SkipLine(size_t limit) {
    for (size_t n = 0; n + 1 < limit; n++) {
      int c = Get();
      if (c < 0 || c == '\n') return;
    }
  }
  void SkipName(bool targetName) {
    int c = NonBlank();
    while (c >= 0 && (morv::IsAlnumChar(static_cast<unsigned char>(c)) || c == '*' ||
                      (targetName && c == '_')))
      c = Get();
    Unget(c);
  }
  /* A " %d" or " %f %f" argument as the viewer's scanf reads it; false
   * when it does not scan. */
  bool ScanInt(int *value) {
    CLocaleScope c;
    if (!stream_ || fseek(stream_, static_cast<long>(pos_), SEEK_SET) != 0) return false;
    int got = fscanf(stream_, " %d", value);
    TakeStreamPosition();
    return got == 1;
  }
  bool ScanTwoFloats(float *a, float *b) {
    CLocaleScope c;
    if (!stream_ || fseek(stream_, static_cast<long>(pos_), SEEK_SET) != 0) return false;
    int got = fscanf(stream_, " %f %f", a, b);
    TakeStreamPosition();
    return got == 2;
  }
  void TakeStreamPosition() {
    long at = ftell(stream_);
    if (at < 0) return;
    pos_ = static_cast<size_t>(at);
    WithinBound(pos_);
  }

  /* ---- bytes read inside included topics ---- */

  /* Counted as the viewer counts them: the bytes an included topic's
   * reading went over, from where it began (or went on behind an include)
   * up to the position reached, so that a byte looked at again after it
   * was put back counts once. */
  size_t ReadInInnermost(size_t upTo) const { return upTo > levelStart_ ? upTo - levelStart_ : 0; }
  /* The innermost included topic's reading so far into the count. */
  void Settle() {
    if (!Following()) return;
    includedBytes_ += ReadInInnermost(pos_);
    levelStart_ = pos_;
  }
  /* False, after refusing the file, when reading up to upTo takes more
   * than the bound. */
  bool WithinBound(size_t upTo) {
    if (!Following() || includedBytes_ + ReadInInnermost(upTo) <= kMaxIncludedBytes) return true;
    Refuse("formulas read more than " + std::to_string(kMaxIncludedBytes) +
           " bytes through includes");
    return false;
  }

  /* ---- includes read in place ---- */

  bool Following() const { return !returns_.empty(); }
  /* The position in the file's own order: the outermost include while an
   * included topic is read. */
  size_t OwnPosition() const { return Following() ? returns_.front() : pos_; }

  /* Reads the topic at target in place, unless it is being read already
   * (a cycle, refused on its own) or includes are nested as deep as the
   * viewer follows them. */
  void Follow(int32_t target) {
    if (target < 0 || static_cast<size_t>(target) >= bytes_.size()) return;
    if (std::find(reading_.begin(), reading_.end(), target) != reading_.end()) return;
    if (reading_.size() >= static_cast<size_t>(kMaxIncludeDepth)) return;
    Settle();
    returns_.push_back(pos_);
    reading_.push_back(target);
    pos_ = static_cast<size_t>(target);
    levelStart_ = pos_;
  }
  /* The end statement of an included topic: back behind its include. */
  void Return() {
    Settle();
    pos_ = returns_.back();
    returns_.pop_back();
    reading_.pop_back();
    levelStart_ = pos_;
  }
  void Refuse(const std::string &problem) {
    if (walk_.problem.empty()) {
      walk_.problem = problem;
      walk_.problemAt = OwnPosition();
    }
    stopped_ = true;
  }

  /* A number as "%f" or "%d" reads it, roughly: sign, digits, point and
   * exponent. */
  long Number() {
    int c = NonBlank();
    std::string text;
    while (c >= 0 && (isdigit(c) || strchr("+-.eE", c) != nullptr) && text.size() < 64) {
      text += static_cast<char>(c);
      c = Get();
    }
    Unget(c);
    return strtol(text.c_str(), nullptr, 10);
  }

  /* ---- text ---- */

  void TextItem(int c) {
    if (c == '$') {
      Formula(0);
    } else if (c < TC_TOPIC) {
      Word(c);
    } else {
      TextStatement(c);
    }
  }

  /* A word goes on over word characters, joined blanks and literal bytes. */
  void Word(int first) {
    (void)first;
    for (;;) {
      int c = Get();
      if (c < 0) return;
      if (c == TC_LITERAL) {
        if (Get() < 0) return;
      } else if (!IsWordByte(c) && c != TC_HARD_BLANK) {
        Unget(c);
        return;
      }
    }
  }

  void TextStatement(int code) {
    switch (code) {
      case TC_FONT:
      case TC_COLOR: SkipName(false); break;
      case TC_LEFT_INDENT:
      case TC_FIRST_INDENT:
      case TC_SPACE_BEFORE:
      case TC_SPACE_AFTER: Number(); break;
      case TC_TABS: Number(); Number(); break;
      case TC_LEVEL: {
        int c = NonBlank();
        while (c >= 0 && !IsBlankByte(c)) c = Get();
        Unget(c);
        break;
      }
      case TC_END:
        if (Following()) {
          Return();
        } else {
          walk_.ends.push_back(pos_ - 1);
          walk_.formulaBytesAtEnds.push_back(includedBytes_);
          includedBytes_ = 0;
        }
        break;
      case TC_JUMP: Target(code, false); LinkText(); break;
      case TC_INCLUDE: Target(code, false); break;
      case TC_PICTURE: {
        /* Figure texts were checked when they were compiled. */
        int c;
        do c = Get();
        while (c >= 0 && c != HELP_PICTURE_END);
        break;
      }
      case TC_DESC: Number(); break;
      case TC_VERBATIM: {
        long n = Number();
        SkipLine(100);
        SkipLine(500); /* the block's first line */
        verbatim_ = n > 1 ? n - 1 : 0;
        break;
      }
      case TC_PAR:
      case TC_TAB:
      case TC_FLUSH_RIGHT:
      case TC_CENTRE:
      case TC_BOLD: break;
      default: {
        /* A joined blank, a literal byte, or a byte no statement has: the
         * next byte starts a word. */
        int c = NonBlank();
        if (c >= 0) Word(c);
        break;
      }
    }
  }

  /* A jump's or an include's target; an include in a formula, or in a
   * topic included in place, is read in place. */
  void Target(int code, bool inFormula) {
    size_t at = pos_ - 1;
    int kind = Get();
    if (kind == HELP_TARGET_LOCAL) {
      uint8_t offset[4];
      for (uint8_t &b : offset) {
        int c = Get();
        if (c < 0) return;
        b = static_cast<uint8_t>(c);
      }
      if (code != TC_INCLUDE) return;
      int32_t target = HelpGetInt32(offset);
      if (!Following()) walk_.includes.push_back({at, target, !inFormula, includedBytes_});
      if (inFormula || Following()) Follow(target);
    } else if (kind >= 0) {
      SkipName(true);
    }
  }

  void LinkText() {
    int c = NonBlank();
    if (c == '{') {
      do c = Get();
      while (c >= 0 && c != '}');
    } else {
      while (c >= 0 && c != ' ' && c != '\n' && c != '\t') c = Get();
    }
    do c = Get();
    while (IsBlankByte(c));
    Unget(c);
  }

  /* A line of a running verbatim block; a "{" or "$" at its start keeps its
   * meaning. */
  void VerbatimItem() {
    size_t start = pos_;
    int c = NonBlank();
    if (c < 0) {
      stopped_ = true;
      return;
    }
    if (c == '{') return;
    if (c == '$') {
      Formula(0);
      return;
    }
    pos_ = start;
    SkipLine(500);
    verbatim_--;
  }

  /* ---- formulas ---- */

  bool Enter(int level) {
    if (level < kMaxFormulaNesting) return true;
    Refuse("formula nested more than " + std::to_string(kMaxFormulaNesting) + " deep");
    return false;
  }

  /* Statement codes inside a formula: only their own arguments are read. */
  void FormulaStatements() {
    for (;;) {
      int c = NonBlank();
      if (c < TC_TOPIC) {
        Unget(c);
        return;
      }
      switch (c) {
        case TC_FONT:
        case TC_COLOR: SkipName(false); break;
        case TC_LEFT_INDENT:
        case TC_FIRST_INDENT:
        case TC_SPACE_BEFORE:
        case TC_SPACE_AFTER: Number(); break;
        case TC_TABS: Number(); Number(); break;
        case TC_INCLUDE: Target(c, true); break;
        case TC_END:
          if (Following()) Return();
          break;
        case TC_VERBATIM: verbatim_ = std::max(Number(), 0L); SkipLine(100); break;
        default: break;
      }
    }
  }

  void Formula(int level) {
    while (!stopped_ && Item(level, false)) {
    }
  }

  bool Item(int level, bool argument) {
    FormulaStatements();
    int c = NonBlank();
    if (c < 0 || stopped_) return false;
    if (c == HELP_GLYPH_MARK) {
      int k = Get();
      if (k >= SPECIAL_FIRST_GLYPH && k <= SPECIAL_LAST_GLYPH) {
        Scripts(level);
        return true;
      }
      if (k >= FC_MATRIX && k <= FC_BACK_SPACE) {
        Construct(k, level);
        return true;
      }
      return false;
    }
    Unget(c);
    if (!Atom(level, argument)) return false;
    FormulaStatements();
    Scripts(level);
    return true;
  }

  bool Atom(int level, bool argument) {
    FormulaStatements();
    int c = NonBlank();
    if (c < 0 || stopped_) return false;
    if (c == '}') {
      Unget(c);
      return false;
    }
    if (c == HELP_GLYPH_MARK || c == '$' || c == 0) return false;
    if (c == '{') {
      int inner = level;
      if (!argument) {
        if (!Enter(level)) return false;
        inner = level + 1;
      }
      FormulaStatements();
      Formula(inner);
      c = NonBlank();
      if (c == '}') return true;
      Unget(c);
      return false;
    }
    if (morv::IsAlnumChar(static_cast<unsigned char>(c))) {
      do c = Get();
      while (c >= 0 && morv::IsAlnumChar(static_cast<unsigned char>(c)));
      Unget(c);
    }
    return true;
  }

  void Scripts(int level) {
    int c = NonBlank();
    if (c == '^') {
      Script(level);
      c = NonBlank();
      if (c == '_') Script(level);
      else Unget(c);
    } else if (c == '_') {
      Script(level);
    } else {
      Unget(c);
    }
  }

  void Script(int level) {
    if (!Enter(level)) return;
    FormulaStatements();
    Atom(level + 1, true);
  }

  void Construct(int code, int level) {
    if (code >= FC_HALF_SPACE) return;
    if (!Enter(level)) return;
    int inner = level + 1;
    if (code <= FC_TABLE) {
      Table(inner);
    } else if (code <= FC_SQRT) {
      Item(inner, true);
    } else if (code == FC_BRACKETS) {
      if (NonBlank() < 0 || NonBlank() < 0) return;
      Item(inner, true);
    } else if (code == FC_FRAC) {
      if (Item(inner, true)) Item(inner, true);
    } else {
      int atoms = 2;
      if (code >= FC_INT) {
        int symbol = Get();
        if (symbol < SPECIAL_FIRST_GLYPH || symbol > SPECIAL_LAST_GLYPH) return;
        atoms = 3;
      }
      for (int i = 0; i < atoms && !stopped_; i++) Atom(inner, true);
    }
  }

  /* The header " %i %[lcr] %f %f", read as the viewer reads it, then rows
   * x columns cells, up to the first that does not scan.  A header the
   * viewer cannot read, or one of less than one row or no column, is
   * refused. */
  void Table(int level) {
    int rows = 0;
    if (!ScanInt(&rows)) return Refuse("table without its number of rows");
    int c = NonBlank();
    long columns = 0;
    while (c == 'l' || c == 'c' || c == 'r') {
      columns++;
      c = Get();
    }
    Unget(c);
    float least = 0, gap = 0;
    if (c < 0 || !ScanTwoFloats(&least, &gap) || !std::isfinite(least) || !std::isfinite(gap))
      return Refuse("table without its row height and column gap");
    if (rows < 1) return Refuse("table of " + std::to_string(rows) + " rows");
    if (columns < 1) return Refuse("table without column letters");
    for (long i = 0; i < rows; i++)
      for (long j = 0; j < columns; j++)
        if (stopped_ || !Item(level, true)) return;
  }

  const std::string &bytes_;
  size_t pos_;
  FILE *stream_ = nullptr;
  long verbatim_ = 0;
  bool stopped_ = false;
  std::vector<size_t> returns_;   /* behind each include being read in place */
  std::vector<int32_t> reading_;  /* the topics being read in place */
  /* Read inside included topics since the last end statement, up to levelStart_. */
  size_t includedBytes_ = 0;
  size_t levelStart_ = 0;        /* where the innermost one's reading began or went on */
  Walk walk_;
};

/* ---- includes ---- */

/* The graph of the file's includes: from each include the reading goes on
 * to the next include of the same body ("next"), and into the included
 * topic, to the first include of its body ("enter").  A cycle through an
 * enter is an include cycle; the enters along the longest path are the
 * deepest nesting. */
struct IncludeGraph {
  std::vector<long> next, enter;
  std::vector<int32_t> target;
};

/* The first end statement at or behind a position. */
size_t EndBehind(const std::vector<size_t> &ends, size_t position) {
  auto it = std::lower_bound(ends.begin(), ends.end(), position);
  return it == ends.end() ? kNone : *it;
}

/* The first include of the body starting at offset, or -1. */
long FirstInclude(const Walk &walk, int32_t offset) {
  if (offset < 0) return -1;
  size_t start = static_cast<size_t>(offset);
  auto it = std::lower_bound(walk.includes.begin(), walk.includes.end(), start,
                             [](const IncludeAt &a, size_t p) { return a.position < p; });
  if (it == walk.includes.end() || it->position >= EndBehind(walk.ends, start)) return -1;
  return it - walk.includes.begin();
}

IncludeGraph BuildGraph(const Walk &walk) {
  IncludeGraph g;
  size_t m = walk.includes.size();
  g.next.assign(m, -1);
  g.enter.assign(m, -1);
  for (size_t i = 0; i < m; i++) {
    const IncludeAt &inc = walk.includes[i];
    if (i + 1 < m && walk.includes[i + 1].position < EndBehind(walk.ends, inc.position))
      g.next[i] = static_cast<long>(i + 1);
    g.enter[i] = FirstInclude(walk, inc.target);
    g.target.push_back(inc.target);
  }
  return g;
}

std::string NameAt(const std::vector<CheckedTopic> &topics, int32_t offset) {
  for (const CheckedTopic &t : topics)
    if (t.offset == offset) return t.name;
  return "?";
}

/* Depth-first search without recursion.  Finds a cycle (its enters'
 * targets in order) or the deepest nesting of every include. */
struct Search {
  const IncludeGraph &g;
  std::vector<int> colour; /* 0 new, 1 on the path, 2 done */
  std::vector<int> depth;
  std::vector<int32_t> cycle;

  explicit Search(const IncludeGraph &graph)
      : g(graph), colour(graph.next.size(), 0), depth(graph.next.size(), 0) {}

  struct Frame {
    long node;
    int edge; /* 0: next to try, 1: enter to try, 2: done */
  };

  bool Run() {
    for (size_t start = 0; start < colour.size(); start++)
      if (colour[start] == 0 && !From(static_cast<long>(start))) return false;
    return true;
  }

  bool From(long start) {
    std::vector<Frame> path = {{start, 0}};
    colour[start] = 1;
    while (!path.empty()) {
      Frame &f = path.back();
      if (f.edge == 2) {
        long u = f.node;
        int d = 0;
        if (g.next[u] >= 0) d = depth[g.next[u]];
        if (g.enter[u] >= 0) d = std::max(d, 1 + depth[g.enter[u]]);
        else d = std::max(d, 1);
        depth[u] = d;
        colour[u] = 2;
        path.pop_back();
        continue;
      }
      long v = f.edge == 0 ? g.next[f.node] : g.enter[f.node];
      f.edge++;
      if (v < 0 || colour[v] == 2) continue;
      if (colour[v] == 1) {
        NoteCycle(path, v);
        return false;
      }
      colour[v] = 1;
      path.push_back({v, 0});
    }
    return true;
  }

  /* The cycle runs along the path from v to its end and back to v; each
   * enter on it includes its target.  The frame of a node that went on by
   * its enter has edge 2 (both tried) behind it; by its next, edge 1. */
  void NoteCycle(const std::vector<Frame> &path, long v) {
    size_t from = 0;
    while (path[from].node != v) from++;
    for (size_t k = from; k < path.size(); k++)
      if (path[k].edge == 2) cycle.push_back(g.target[path[k].node]);
  }
};

/* ---- what topics read through includes ---- */

/* What reading a topic takes through its includes, as the viewer counts
 * it, up to one byte beyond the bound.  The includes hold no cycle and are
 * nested no deeper than the viewer follows them, so the recursion is
 * shallow; each topic is added up once. */
class IncludedReading {
 public:
  IncludedReading(const Walk &walk, const IncludeGraph &graph, size_t fileSize)
      : walk_(walk), graph_(graph), fileSize_(fileSize) {}

  /* True when the topic includes from text one that has no end statement
   * behind it: the viewer reads on to the end of the file. */
  bool IncludesEndless(int32_t offset) const {
    for (long i = FirstInclude(walk_, offset); i >= 0; i = graph_.next[i]) {
      const IncludeAt &inc = walk_.includes[i];
      if (inc.fromText && EndBehind(walk_.ends, static_cast<size_t>(inc.target)) == kNone)
        return true;
    }
    return false;
  }

  /* The most that formulas have read through includes at any time while
   * the topic is shown: its own formulas' reading so far, and, while a
   * topic it includes from text is read, that one's (which it takes back
   * when it ends). */
  size_t ByFormulas(int32_t offset) {
    auto known = byFormulas_.find(offset);
    if (known != byFormulas_.end()) return known->second;
    size_t most = OwnFormulaBytes(offset);
    for (long i = FirstInclude(walk_, offset); i >= 0; i = graph_.next[i]) {
      const IncludeAt &inc = walk_.includes[i];
      if (inc.fromText) most = std::max(most, inc.formulaBytesBefore + ByFormulas(inc.target));
    }
    most = std::min(most, kBeyond);
    byFormulas_[offset] = most;
    return most;
  }

  /* What the topic's text reads in the topics it includes from text: each
   * from its start up to its end statement, and on in the topics that one
   * includes from text, as often as it is read.  A page reads no more. */
  size_t ByText(int32_t offset) {
    auto known = byText_.find(offset);
    if (known != byText_.end()) return known->second;
    size_t total = 0;
    for (long i = FirstInclude(walk_, offset); i >= 0; i = graph_.next[i]) {
      const IncludeAt &inc = walk_.includes[i];
      if (inc.fromText)
        total = std::min(total + BodyBytes(inc.target) + ByText(inc.target), kBeyond);
    }
    byText_[offset] = total;
    return total;
  }

 private:
  static constexpr size_t kBeyond = kMaxIncludedBytes + 1;

  /* What the formulas of the topic's own text read through includes. */
  size_t OwnFormulaBytes(int32_t offset) const {
    auto end = std::lower_bound(walk_.ends.begin(), walk_.ends.end(), static_cast<size_t>(offset));
    if (end == walk_.ends.end()) return walk_.formulaBytesAtFileEnd;
    return walk_.formulaBytesAtEnds[static_cast<size_t>(end - walk_.ends.begin())];
  }
  /* The topic's body with its end statement, as far as bounded. */
  size_t BodyBytes(int32_t offset) const {
    size_t start = static_cast<size_t>(offset);
    size_t end = EndBehind(walk_.ends, start);
    size_t behind = end == kNone ? fileSize_ : end + 1;
    return std::min(behind > start ? behind - start : 0, kBeyond);
  }

  const Walk &walk_;
  const IncludeGraph &graph_;
  size_t fileSize_;
  std::map<int32_t, size_t> byFormulas_, byText_;
};

}  // namespace

bool CheckCompiledText(const std::string &bytes, size_t bodyStart,
                       const std::vector<CheckedTopic> &topics, std::string *problem) {
  Walk walk = BodyWalker(bytes, bodyStart).Run();
  if (!walk.problem.empty()) {
    *problem = walk.problem;
    const CheckedTopic *in = nullptr;
    for (const CheckedTopic &t : topics)
      if (t.offset >= 0 && static_cast<size_t>(t.offset) <= walk.problemAt &&
          (!in || t.offset > in->offset))
        in = &t;
    if (in) problem->append(" in topic ").append(in->name);
    return false;
  }
  IncludeGraph graph = BuildGraph(walk);
  Search search(graph);
  if (!search.Run()) {
    std::vector<int32_t> &cycle = search.cycle;
    /* Named from the topic that stands first in the file. */
    std::rotate(cycle.begin(), std::min_element(cycle.begin(), cycle.end()), cycle.end());
    *problem = "include cycle:";
    for (int32_t t : cycle) problem->append(" ").append(NameAt(topics, t)).append(" ->");
    problem->append(" ").append(NameAt(topics, cycle.front()));
    return false;
  }
  for (const CheckedTopic &t : topics) {
    long first = FirstInclude(walk, t.offset);
    if (first >= 0 && search.depth[first] > kMaxIncludeDepth) {
      *problem = "includes nested more than " + std::to_string(kMaxIncludeDepth) + " deep";
      problem->append(" in topic ").append(t.name);
      return false;
    }
  }
  IncludedReading reading(walk, graph, bytes.size());
  std::string bound = std::to_string(kMaxIncludedBytes);
  for (const CheckedTopic &t : topics) {
    if (reading.IncludesEndless(t.offset))
      *problem = kDamaged;
    else if (reading.ByFormulas(t.offset) > kMaxIncludedBytes)
      *problem = "formulas read more than " + bound + " bytes through includes";
    else if (reading.ByText(t.offset) > kMaxIncludedBytes)
      *problem = "text reads more than " + bound + " bytes through includes";
    else
      continue;
    problem->append(" in topic ").append(t.name);
    return false;
  }
  return true;
}
