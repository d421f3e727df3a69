/* Formulas: the tree of items the reader makes of the bytes between two
 * "$" (common/helpreader.h), laid out into a box that grows as items are
 * added.  In the measuring pass (pass 0) nothing is drawn; in the drawing
 * pass (pass 1) the same tree is laid out again with the box of the
 * measuring pass.  Parts that must be placed relative to each other are
 * measured first, inside the drawing pass, with the style stack saved and
 * restored.  Statements stand in the tree where they were read and are
 * carried out there. */
#include <math.h>
#include <string.h>

#include <unordered_map>
#include <vector>

#include "viewer.h"

int16_t lcw, lcw_2, lcw2;
int16_t fracchar;
int16_t InScript;

/* The formula being laid out. */
static const HelpFormula *F;
/* No node: a part the reading did not reach. */
static const uint32_t kNone = UINT32_MAX;

static const HelpNode &Node(uint32_t n) { return F->nodes[n]; }

/* The i-th child of node n, or kNone. */
static uint32_t Child(uint32_t n, int i) {
  uint32_t c = n + 1;
  for (; c < Node(n).end && i > 0; i--) c = Node(c).end;
  return c < Node(n).end ? c : kNone;
}

/* Carries out the statements node n begins with; the child behind them. */
static uint32_t Statements(uint32_t n) {
  uint32_t c = n + 1;
  for (; c < Node(n).end && Node(c).kind == HELP_NODE_STATEMENT; c = Node(c).end)
    ApplyStatement(F->statements[Node(c).value]);
  return c;
}

static int MathItem(MathBox *b, uint32_t n);

/* ---- boxes --------------------------------------------------------------- */

static void MathOffsetMs(MathBox *b) {
  if (b->top < 0) {
    int d = -b->top;
    b->baseline = Sat16(b->baseline + d);
    b->bottom = Sat16(b->bottom + d);
    b->top = 0;
  }
  if (b->bottom > b->maxBottom) b->maxBottom = b->bottom;
}

static void MathInitMs(MathBox *b) { b->top = b->baseline = b->bottom = b->maxBottom = 0; }

static void addLeading(MathBox *b) {
  b->top = Sat16(b->top - 8);
  MathOffsetMs(b);
}

/* A fresh box for a part of a construct: same x, y and advance. */
static MathBox PartBox(const MathBox *b) {
  MathBox p = *b;
  MathInitMs(&p);
  return p;
}

/* Moves a measured box down by d (its top, baseline and bottom). */
static void MoveDown(MathBox *b, int d) {
  b->top = Sat16(b->top + d);
  b->baseline = Sat16(b->baseline + d);
  b->bottom = Sat16(b->bottom + d);
  if (b->maxBottom < b->bottom) b->maxBottom = b->bottom;
}

static void MathToken(MathBox *b, const char *text) {
  b->bottom = Sat16(b->baseline + lineDescent);
  b->top = Sat16(b->bottom - lineHeight);
  MathOffsetMs(b);
  if (pass == 1) {
    gInter->DrawMoveTo(Sat16(b->x + b->advance), Sat16(b->y + b->baseline));
    gInter->DrawPaintString(text);
  }
  b->advance = Sat16(b->advance + gInter->TextStringWidth(text));
}

static int SymbolFont(int index) {
  const SpecialEntry *e = &SpecialTable[index];
  return InScript && e->scriptFont ? e->scriptFont : e->font;
}

static void GlyphText(int index, char *text) {
  text[0] = (char)SpecialTable[index].glyph;
  text[1] = 0;
}

/* ---- measuring inside the drawing pass ------------------------------------ */

struct Measure {
  RenderState saved;
  uint8_t pass;
  int16_t inScript;
};

static void BeginMeasure(Measure *m) {
  memset(&m->saved, 0, sizeof m->saved);
  SaveState(&m->saved);
  m->pass = pass;
  m->inScript = InScript;
  pass = 0;
}

static void EndMeasure(Measure *m) {
  RestoreState(&m->saved);
  FreeState(&m->saved);
  pass = m->pass;
  InScript = m->inScript;
}

/* ---- the measure memo ------------------------------------------------------ */

/* A construct places its parts after measuring them, so in the drawing
 * pass every part would be measured again at every level above it.
 * Within one formula the measuring pass's result of every item is kept, by
 * its node and everything it depends on, and a second measure of it is
 * looked up instead: each item is laid out at most twice per pass, however
 * deep the nesting.  An item that holds a statement (a font) is not kept.
 * Widths are kept as the advance an item adds, since a part is measured at
 * one place and drawn at another. */
struct MemoKey {
  uint32_t node;
  uint8_t styleFont, selectedFont;
  int16_t inScript, top, baseline, bottom, maxBottom;
  bool operator==(const MemoKey &o) const {
    return node == o.node && styleFont == o.styleFont && selectedFont == o.selectedFont &&
           inScript == o.inScript && top == o.top && baseline == o.baseline && bottom == o.bottom &&
           maxBottom == o.maxBottom;
  }
};

struct MemoKeyHash {
  size_t operator()(const MemoKey &k) const {
    size_t h = (size_t)k.node * 1000003u;
    const int values[] = {k.styleFont, k.selectedFont, k.inScript, k.top, k.baseline, k.bottom, k.maxBottom};
    for (int v : values) h = h * 31u + (size_t)(unsigned)v;
    return h;
  }
};

struct MemoValue {
  int16_t top, baseline, bottom, maxBottom;
  int32_t advance; /* added to the box's advance */
  int8_t result;
};

static std::unordered_map<MemoKey, MemoValue, MemoKeyHash> Memo;

static MemoKey KeyOf(const MathBox *b, uint32_t n) {
  MemoKey k;
  memset(&k, 0, sizeof k);
  k.node = n;
  k.styleFont = state->font;
  k.selectedFont = (uint8_t)SelectedFont;
  k.inScript = InScript;
  k.top = b->top;
  k.baseline = b->baseline;
  k.bottom = b->bottom;
  k.maxBottom = b->maxBottom;
  return k;
}

static int ItemBody(MathBox *b, uint32_t n);

/* Lays out one item; in the measuring pass through the memo.  An item
 * leaves its style's font selected: one laid out with another font
 * selected is not kept. */
static int MathItem(MathBox *b, uint32_t n) {
  if (n == kNone) return 0;
  if (pass != 0 || SelectedFont != state->font || (Node(n).flags & HELP_NODE_STATEMENTS))
    return ItemBody(b, n);
  MemoKey key = KeyOf(b, n);
  auto hit = Memo.find(key);
  if (hit != Memo.end()) {
    const MemoValue &v = hit->second;
    b->top = v.top;
    b->baseline = v.baseline;
    b->bottom = v.bottom;
    b->maxBottom = v.maxBottom;
    b->advance = Sat16((double)b->advance + v.advance);
    return v.result;
  }
  int start = b->advance;
  int result = ItemBody(b, n);
  Memo[key] = {b->top, b->baseline, b->bottom, b->maxBottom, b->advance - start, (int8_t)result};
  return result;
}

/* ---- atoms ------------------------------------------------------------------ */

/* The items of a group or of the formula, up to the first that fails. */
static void MathFormula(MathBox *b, uint32_t n) {
  for (uint32_t c = Statements(n); c < Node(n).end; c = Node(c).end) {
    if (!MathItem(b, c)) return;
  }
}

static int Group(MathBox *b, uint32_t n) {
  ScopeStart();
  MathFormula(b, n);
  ScopeEnd();
  return Node(n).flags & HELP_NODE_OK ? 1 : 0;
}

/* A run of letters and digits in the current font, or one other character
 * in the formula symbol font. */
static void Token(MathBox *b, uint32_t n) {
  if (Node(n).kind == HELP_NODE_RUN) {
    std::string text = F->text.substr(Node(n).value, Node(n).length);
    MathToken(b, text.c_str());
    return;
  }
  char text[2] = {(char)Node(n).code, 0};
  setFont(InScript ? FONT_SCRM : FONT_MATH);
  MathToken(b, text);
  setFont(state->font);
}

/* ---- scripts ---------------------------------------------------------------- */

/* Lays out a script's atom into a part box of b; sub selects the subscript
 * placement.  Returns the script's end (advance). */
static int Script(MathBox *b, uint32_t script) {
  bool sub = Node(script).code == '_';
  uint8_t savedFont = state->font;
  state->font = FONT_SCRT;
  setFont(FONT_SCRT);
  InScript++;
  uint32_t atom = Statements(script);
  if (atom >= Node(script).end) atom = kNone;
  int a = lineAscent, d = lineDescent, l = gInter->FontLeading();
  MathBox s = PartBox(b), m = s;
  if (pass == 1) {
    Measure meas;
    BeginMeasure(&meas);
    MathItem(&m, atom);
    EndMeasure(&meas);
  }
  if (!sub) {
    if (pass == 1) {
      int v1 = (b->top + b->baseline) / 2 + d, v2 = b->top + a + (m.maxBottom - m.baseline);
      int v = v1 < v2 ? v1 : v2;
      s = m;
      s.advance = b->advance;
      if (v - m.maxBottom > 0) MoveDown(&s, v - m.maxBottom);
      MathItem(&s, atom);
    } else {
      MathItem(&s, atom);
    }
    int v1 = (b->top + b->baseline) / 2 + d, v2 = b->top + a + (s.maxBottom - s.baseline);
    int v = v1 < v2 ? v1 : v2;
    if (s.maxBottom - v > 0) {
      int g = s.maxBottom - v;
      b->top = Sat16(b->top + g);
      b->baseline = Sat16(b->baseline + g);
      b->bottom = Sat16(b->bottom + g);
      if (b->maxBottom < b->bottom) b->maxBottom = b->bottom;
    }
  } else {
    MathBox ref = pass == 1 ? m : s;
    if (pass == 0) {
      MathItem(&s, atom);
      ref = s;
    }
    int w1 = (b->top + b->baseline) / 2 - l, w2 = b->bottom - ref.maxBottom / 2;
    int w = w1 > w2 ? w1 : w2;
    if (pass == 1) {
      s = m;
      s.advance = b->advance;
      MoveDown(&s, w);
      MathItem(&s, atom);
    }
    if (b->maxBottom < w + ref.maxBottom) b->maxBottom = Sat16(w + ref.maxBottom);
  }
  state->font = savedFont;
  setFont(savedFont);
  InScript--;
  return s.advance;
}

/* The scripts from node c on: a superscript, a subscript, or both. */
static void Scripts(MathBox *b, uint32_t c, uint32_t end) {
  int start = b->advance, last = start;
  bool raised = false;
  for (; c < end; c = Node(c).end) {
    if (Node(c).code == '^') {
      last = Script(b, c);
      raised = true;
    } else {
      b->advance = Sat16(start);
      int lowered = Script(b, c);
      if (!raised || lowered > last) last = lowered;
    }
  }
  b->advance = Sat16(last);
}

/* ---- large delimiters -------------------------------------------------------- */

static void Arc(int l, int t, int r, int bt, int x1, int y1, int x2, int y2) {
  MorvRect rect;
  gInter->RectLoad(&rect, Sat16(l), Sat16(t), Sat16(r), Sat16(bt));
  gInter->DrawFrameArc(&rect, PackPoint(Sat16(x1), Sat16(y1)), PackPoint(Sat16(x2), Sat16(y2)));
}

/* The curly brace with its spine at xm; dir 1 opens to the right ("{"),
 * -1 to the left ("}"). */
static void CurlyBrace(int xm, int ya, int h, int dir) {
  int yb = ya + h - lcw;
  myLine(xm, ya, xm, ya + h - lcw - 1);
  myLine(xm, yb + lcw, xm, yb + h);
  int q = lcw_2;
  if (dir > 0) {
    Arc(xm, ya - q, xm + lcw, ya + q, xm, ya, xm + q, ya - q);
    Arc(xm - lcw, yb - q, xm, yb + q, xm, yb, xm - q, yb + q);
    Arc(xm - lcw, yb + q, xm, yb + lcw + q, xm - q, yb + q, xm, yb + lcw);
    Arc(xm, yb + h - q, xm + lcw, yb + h + q, xm + q, yb + h + q, xm, yb + h);
  } else {
    Arc(xm - lcw, ya - q, xm, ya + q, xm - q, ya - q, xm, ya);
    Arc(xm, yb - q, xm + lcw, yb + q, xm + q, yb + q, xm, yb);
    Arc(xm, yb + q, xm + lcw, yb + lcw + q, xm, yb + lcw, xm + q, yb + q);
    Arc(xm - lcw, yb + h - q, xm, yb + h + q, xm, yb + h, xm - q, yb + h + q);
  }
}

static int LargeChar(MathBox *b, int c) {
  int width;
  if (c == '{' || c == '}') width = 2 * lcw;
  else if (c == '(' || c == ')' || c == '[' || c == ']' || c == '|') width = lcw;
  else return 0;
  if (pass == 0) {
    addLeading(b);
    return width;
  }
  int H = b->bottom + 1 - b->top;
  if (H % 2) H++;
  int h = H / 2;
  int yc = b->y + (b->top + b->bottom) / 2;
  int x0 = b->x + b->advance;
  int top = yc - h;
  switch (c) {
    case '(': {
      int ys = top + lcw, ye = ys + H - 2 * lcw;
      myLine(x0 + 1, ys, x0 + 1, ye);
      Arc(x0 + 1, ys - lcw, x0 + 1 + lcw, ys + lcw, x0 + 1, ys, x0 + 1 + lcw_2, ys - lcw);
      Arc(x0 + 1, ye - lcw, x0 + 1 + lcw, ye + lcw, x0 + 1 + lcw_2, ye + lcw, x0 + 1, ye);
      break;
    }
    case ')': {
      int ys = top + lcw, ye = ys + H - 2 * lcw, xr = x0 + lcw - 2;
      myLine(xr, ys, xr, ye);
      Arc(xr - lcw + 1, ys - lcw, xr + 1, ys + lcw, xr - lcw_2, ys - lcw, xr, ys);
      Arc(xr - lcw + 1, ye - lcw, xr + 1, ye + lcw, xr, ye, xr - lcw_2, ye + lcw);
      break;
    }
    case '[':
      myLine(x0 + 1, top, x0 + 1, top + H);
      myLine(x0 + 1, top, x0 + lcw, top);
      myLine(x0 + 1, top + H, x0 + lcw, top + H);
      break;
    case ']':
      myLine(x0 + lcw - 1, top, x0 + lcw - 1, top + H);
      myLine(x0 + lcw - 1, top, x0, top);
      myLine(x0 + lcw - 1, top + H, x0, top + H);
      break;
    case '|':
      myLine(x0 + lcw_2, top + 1, x0 + lcw_2, top + H);
      break;
    case '{':
      CurlyBrace(x0 + lcw, top + lcw_2, h, 1);
      break;
    case '}':
      CurlyBrace(x0 + lcw, top + lcw_2, h, -1);
      break;
  }
  return width;
}

/* ---- constructs ------------------------------------------------------------------ */

/* The accent is drawn once the item is laid out: its width is then known
 * without measuring it apart. */
static void Accent(MathBox *b, uint32_t n) {
  int code = Node(n).code, c = Node(n).extra;
  setFont(c == HELP_GLYPH_MARK ? (InScript ? (int)FONT_SCRM : (int)FONT_MATH) : (int)state->font);
  int A = lineAscent, D = lineDescent;
  setFont(state->font);
  bool tall = (c >= 'A' && c <= 'Z') || (c != 0 && strchr("bdfhklt#", c));
  int r = tall ? D + 1 : D / 2 + 2;
  int x0 = b->x + b->advance, ya = b->y + b->baseline - A - r;
  int h = code == FC_HAT || code == FC_TILDE ? D : code == FC_BAR ? 1 : 2;
  int start = b->advance;
  MathItem(b, Child(n, 0));
  int w = b->advance - start;
  if (pass == 1) {
    if (code == FC_HAT) {
      myLine(x0 + w / 2, ya + 1, x0 + w / 2 - D + 1, ya + D);
      myLine(x0 + w / 2, ya + 1, x0 + w / 2 + D - 1, ya + D);
    } else if (code == FC_TILDE) {
      if (w < 3 * D - 3) {
        x0 -= (3 * D - 3 - w) / 2;
        w = 3 * D - 3;
      }
      myMoveTo(x0, ya + D);
      myLineTo(x0 + D - 2, ya + 2);
      myLineTo(x0 + w - D + 1, ya + D);
      myLineTo(x0 + w, ya + 1);
    } else {
      if (code == FC_BAR || code == FC_BARDOT) myLine(x0, ya + D, x0 + w, ya + D);
      if (code == FC_DOT || code == FC_BARDOT) {
        int cx = x0 + w / 2, cy = ya + D - (code == FC_BARDOT ? 2 : 0);
        myLine(cx - 1, cy, cx + 1, cy);
        myLine(cx - 1, cy - 1, cx + 1, cy - 1);
      }
    }
  }
  b->top = Sat16(b->top - h);
  b->maxBottom = Sat16(b->maxBottom + h);
  MathOffsetMs(b);
}

static void SquareRoot(MathBox *b, uint32_t n) {
  uint32_t radicand = Child(n, 0);
  b->advance = Sat16(b->advance + 1);
  MathBox r = PartBox(b);
  r.baseline = r.bottom = lineAscent;
  if (pass == 1) {
    MathBox m = r;
    m.advance = Sat16(b->advance + lcw);
    Measure meas;
    BeginMeasure(&meas);
    MathItem(&m, radicand);
    EndMeasure(&meas);
    int t = b->baseline - m.baseline, u = t + m.maxBottom;
    int x0 = b->x + b->advance, wR = m.advance - (b->advance + lcw);
    int y = b->y;
    myMoveTo(x0, y + (t + u) / 2);
    myLineTo(x0 + lcw / 2, y + u - 1);
    myLineTo(x0 + lcw, y + t - 2);
    myLineTo(x0 + lcw + wR, y + t - 2);
    r = m;
    MoveDown(&r, b->baseline - m.baseline);
  }
  r.advance = Sat16(b->advance + lcw);
  MathItem(&r, radicand);
  if (pass == 0) addLeading(&r);
  b->top = Sat16(b->baseline - r.baseline);
  b->bottom = Sat16(b->baseline + r.maxBottom - r.baseline);
  b->advance = r.advance;
  MathOffsetMs(b);
}

static void Brackets(MathBox *b, uint32_t n) {
  int left = (int)Node(n).value, right = Node(n).extra;
  uint32_t item = Child(n, 0);
  MathBox t = PartBox(b);
  bool drawing = pass == 1;
  Measure meas;
  if (drawing) BeginMeasure(&meas);
  MathItem(&t, item);
  if (drawing) EndMeasure(&meas);
  int width = t.advance - b->advance;
  b->top = Sat16(b->baseline - t.baseline);
  b->bottom = Sat16(b->baseline + t.maxBottom - t.baseline);
  MathOffsetMs(b);
  if (pass == 0) {
    int l = LargeChar(b, left), r = LargeChar(b, right);
    b->advance = Sat16(b->advance + l + r + width);
    return;
  }
  b->advance = Sat16(b->advance + LargeChar(b, left));
  MathItem(b, item);
  b->top = Sat16(b->baseline - t.baseline);
  b->bottom = Sat16(b->baseline + t.maxBottom - t.baseline);
  MathOffsetMs(b);
  b->advance = Sat16(b->advance + LargeChar(b, right));
}

static void Fraction(MathBox *b, uint32_t f) {
  uint32_t numerator = Child(f, 0), denominator = Child(f, 1);
  b->advance = Sat16(b->advance + 2);
  MathBox n = PartBox(b), d = PartBox(b);
  Measure meas;
  bool drawing = pass == 1;
  if (drawing) BeginMeasure(&meas);
  MathItem(&n, numerator);
  MathItem(&d, denominator);
  if (drawing) EndMeasure(&meas);
  setFont(SymbolFont(fracchar));
  char bar[2];
  GlyphText(fracchar, bar);
  int g = gInter->TextStringWidth(bar), dd = lineDescent;
  int wN = n.advance - b->advance, wD = d.advance - b->advance;
  int W = wN > wD ? wN : wD;
  if (g > W) W = g;
  if (drawing && g > 0) {
    for (int cx = 0; cx < W; cx += g) {
      int px = cx + g > W ? W - g : cx;
      gInter->DrawMoveTo(Sat16(b->x + b->advance + px), Sat16(b->y + b->baseline));
      gInter->DrawPaintString(bar);
    }
  }
  setFont(state->font);
  if (drawing) {
    MathBox n2 = n;
    n2.advance = Sat16(b->advance + (W - wN) / 2);
    MoveDown(&n2, (b->baseline - dd - 1) - n.maxBottom);
    MathItem(&n2, numerator);
    MathBox d2 = d;
    d2.advance = Sat16(b->advance + (W - wD) / 2);
    MoveDown(&d2, b->baseline - dd);
    MathItem(&d2, denominator);
  }
  b->top = Sat16(b->baseline - dd - 1 - n.maxBottom);
  b->bottom = Sat16(b->baseline - dd + d.maxBottom);
  MathOffsetMs(b);
  b->advance = Sat16(b->advance + W + 2);
}

static const char *const kOperatorWords[] = {"lim", "min", "max", "inf", "sup"};

/* A limit or operand laid out into a part box starting at start, in the
 * script text font for limits. */
static MathBox LayOutPart(const MathBox *b, uint32_t part, int start, bool limit, const MathBox *placed) {
  MathBox p = placed ? *placed : PartBox(b);
  p.advance = Sat16(start);
  uint8_t savedFont = state->font;
  if (limit) {
    state->font = FONT_SCRT;
    setFont(FONT_SCRT);
    InScript++;
  }
  MathItem(&p, part);
  if (limit) {
    state->font = savedFont;
    setFont(savedFont);
    InScript--;
  }
  return p;
}

static void Math3(MathBox *b, uint32_t n) {
  int code = Node(n).code, symbol = code >= FC_INT ? (int)Node(n).value : 0;
  if (code >= FC_INT && symbol == 0) return;
  uint32_t lower = Child(n, 0), upper = symbol ? Child(n, 1) : kNone, operand = Child(n, symbol ? 2 : 1);
  char text[4];
  int font = symbol ? SymbolFont(symbol) : (InScript ? SpecialTable[0].scriptFont : SpecialTable[0].font);
  if (symbol) GlyphText(symbol, text);
  else strcpy(text, kOperatorWords[code - FC_LIM]);
  setFont(font);
  int p = gInter->TextStringWidth(text), P = gInter->FontHeight(), e = lineDescent;
  setFont(state->font);

  /* Measure: lower limit, upper limit (operators with signs only), operand. */
  bool drawing = pass == 1;
  Measure meas;
  if (drawing) BeginMeasure(&meas);
  int start = b->advance;
  MathBox lo = LayOutPart(b, lower, start, true, 0);
  MathBox up = PartBox(b);
  up.advance = Sat16(start);
  if (symbol) up = LayOutPart(b, upper, start, true, 0);
  MathBox op = LayOutPart(b, operand, start, false, 0);
  if (drawing) EndMeasure(&meas);

  int wL = lo.advance - start, wU = up.advance - start;
  int hL = wL ? lo.maxBottom : 0, hU = wU ? up.maxBottom : 0;
  int dL = (wL - p) / 2, dU = (wU - p) / 2;
  int c = dL > dU ? dL : dU;
  if (c < 0) c = 0;
  int aO = op.baseline - op.top, wO = op.advance - start;
  int s = (P - aO) / 2 > e ? (P - aO) / 2 : e;

  if (drawing) {
    setFont(font);
    gInter->DrawMoveTo(Sat16(b->x + start + c), Sat16(b->y + b->baseline - e + s));
    gInter->DrawPaintString(text);
    setFont(state->font);
    MathBox place = lo;
    MoveDown(&place, (b->baseline + s) - lo.top);
    LayOutPart(b, lower, start + c - dL, true, &place);
    if (symbol) {
      place = up;
      MoveDown(&place, (b->baseline - e + 2 * s - P) - up.maxBottom);
      LayOutPart(b, upper, start + c - dU, true, &place);
    }
    place = op;
    MoveDown(&place, b->baseline - op.baseline);
    LayOutPart(b, operand, start + p + 2 * c, false, &place);
  }
  b->advance = Sat16(start + p + 2 * c + wO);
  int above = hU + P + e - 2 * s > aO ? hU + P + e - 2 * s : aO;
  int below = s + hL > op.maxBottom - op.baseline ? s + hL : op.maxBottom - op.baseline;
  b->top = Sat16(b->baseline - above);
  b->bottom = Sat16(b->baseline + below);
  MathOffsetMs(b);
}

/* An array of any size the file holds: its cells were read until the
 * first that did not read (a cell takes at least one byte of the file),
 * and only the cells read take room. */
static void MathTable(MathBox *b, uint32_t n) {
  int code = Node(n).code;
  const HelpTableHeader &header = F->tables[Node(n).value];
  int32_t rows = header.rows;
  const std::string &align = header.align;
  float rf = header.least, gf = header.gap;
  int cols = (int)align.size();
  int r = Sat16((double)rf * StdLineHeightValue()), g = Sat16((double)gf * StdCharWidthValue());
  std::vector<int> asc, dep, colW((size_t)cols, 0), cellW;
  bool drawing = pass == 1;
  Measure meas;
  if (drawing) BeginMeasure(&meas);
  bool complete = true;
  uint32_t part = n + 1;
  for (int32_t i = 0; i < rows && complete; i++) {
    asc.push_back(0);
    dep.push_back(0);
    for (int j = 0; j < cols; j++) {
      MathBox cell = PartBox(b);
      cell.advance = 0;
      if (part >= Node(n).end || !MathItem(&cell, part)) {
        complete = false;
        break;
      }
      part = Node(part).end;
      int a = cell.baseline;
      if (i > 0 && a < r) a = r;
      if (asc[i] < a) asc[i] = a;
      if (dep[i] < cell.maxBottom - cell.baseline) dep[i] = cell.maxBottom - cell.baseline;
      cellW.push_back(cell.advance);
      if (colW[j] < cell.advance) colW[j] = cell.advance;
    }
  }
  if (drawing) EndMeasure(&meas);
  double tableW = 0, Ht = 0;
  for (int j = 0; j < cols; j++) tableW += colW[j] + (j + 1 < cols ? g : 0);
  for (size_t i = 0; i < asc.size(); i++) Ht += asc[i] + dep[i];
  int H = Sat16(Ht);
  if (H % 2) H++;
  int E = (H - (b->bottom - b->top + 1)) / 2;
  if (E < 0) {
    int top = b->baseline - (H + 2 * b->baseline - b->top - b->bottom) / 2;
    int bottom = b->baseline + (H - 2 * b->baseline + b->top + b->bottom) / 2;
    b->top = Sat16(top);
    b->bottom = Sat16(bottom);
  } else {
    b->top = Sat16(b->top - E);
    b->bottom = Sat16(b->bottom + E);
  }
  MathOffsetMs(b);
  if (b->maxBottom < H) b->maxBottom = Sat16(H);
  int left = code == FC_MATRIX ? '(' : code == FC_DETERMINANT ? '|' : code == FC_SYSTEM ? '{' : 0;
  int right = code == FC_MATRIX ? ')' : code == FC_DETERMINANT ? '|' : 0;
  if (!drawing) {
    int l = LargeChar(b, left), rr = LargeChar(b, right);
    b->advance = Sat16(b->advance + tableW + l + rr);
    return;
  }
  b->advance = Sat16(b->advance + LargeChar(b, left));
  int y0 = (b->top + b->bottom) / 2 - H / 2;
  size_t k = 0;
  part = n + 1;
  for (size_t i = 0; i < asc.size() && k < cellW.size(); i++) {
    int x = 0;
    for (int j = 0; j < cols && k < cellW.size(); j++, k++) {
      int free = colW[j] - cellW[k];
      int adj = align[j] == 'r' ? free : align[j] == 'c' ? free / 2 : 0;
      MathBox cell = PartBox(b);
      cell.baseline = Sat16(y0 + asc[i]);
      cell.advance = Sat16((double)b->advance + x + adj);
      MathItem(&cell, part);
      part = Node(part).end;
      x = Sat16((double)x + colW[j] + g);
    }
    y0 = Sat16((double)y0 + asc[i] + dep[i]);
  }
  /* The right delimiter is drawn at the advance, so the table's width goes
   * in first. */
  b->advance = Sat16(b->advance + tableW);
  b->advance = Sat16(b->advance + LargeChar(b, right));
}

static void Construct(MathBox *b, uint32_t n) {
  int code = Node(n).code;
  if (code >= FC_HALF_SPACE) {
    int w = gInter->TextStringWidth(" ");
    int step = code == FC_HALF_SPACE ? w / 2 : code == FC_SPACE ? w : code == FC_WIDE_SPACE ? 3 * w / 2 : -(w / 2);
    b->advance = Sat16(b->advance + step);
    return;
  }
  if (code >= FC_MATRIX && code <= FC_TABLE) MathTable(b, n);
  else if (code >= FC_HAT && code <= FC_BARDOT) Accent(b, n);
  else if (code == FC_SQRT) SquareRoot(b, n);
  else if (code == FC_BRACKETS) Brackets(b, n);
  else if (code == FC_FRAC) Fraction(b, n);
  else Math3(b, n);
}

/* ---- items ------------------------------------------------------------------------ */

/* An item as it was read: statements, its glyph, construct or atom,
 * statements, its scripts. */
static int ItemBody(MathBox *b, uint32_t n) {
  uint32_t end = Node(n).end;
  for (uint32_t c = n + 1; c < end; c = Node(c).end) {
    const HelpNode &child = Node(c);
    switch (child.kind) {
      case HELP_NODE_STATEMENT: ApplyStatement(F->statements[child.value]); break;
      case HELP_NODE_GLYPH: {
        char text[2];
        GlyphText(child.code, text);
        setFont(SymbolFont(child.code));
        MathToken(b, text);
        setFont(state->font);
        break;
      }
      case HELP_NODE_CONSTRUCT: Construct(b, c); break;
      case HELP_NODE_GROUP: Group(b, c); break;
      case HELP_NODE_RUN:
      case HELP_NODE_SYMBOL: Token(b, c); break;
      case HELP_NODE_SCRIPT: Scripts(b, c, end); return Node(n).flags & HELP_NODE_OK ? 1 : 0;
      default: break;
    }
  }
  return Node(n).flags & HELP_NODE_OK ? 1 : 0;
}

void Math(MathBox *box, const HelpFormula &formula) {
  if (formula.nodes.empty()) return;
  const HelpFormula *outer = F;
  F = &formula;
  ScopeStart();
  state->font = FONT_MATHT;
  setFont(FONT_MATHT);
  uint32_t first = Statements(0);
  if (pass == 0 && box->baseline == 0) box->baseline = Sat16(lineHeight - lineDescent);
  box->top = Sat16(box->baseline + lineDescent - lineHeight);
  box->bottom = box->maxBottom = Sat16(box->baseline + lineDescent);
  box->advance = 0;
  InScript = 0;
  Memo.clear();
  for (uint32_t c = first; c < Node(0).end; c = Node(c).end) {
    if (!MathItem(box, c)) break;
  }
  /* The memo belongs to this formula: a formula laid out later starts
   * afresh, and nothing is held between draws. */
  std::unordered_map<MemoKey, MemoValue, MemoKeyHash>().swap(Memo);
  ScopeEnd();
  F = outer;
}
