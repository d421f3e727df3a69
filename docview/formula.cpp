/* Formulas: the bytes between two "$" of a topic, read straight from the
 * help file item by item into a box that grows as items are added.  In the
 * measuring pass (pass 0) nothing is drawn; in the drawing pass (pass 1)
 * the same bytes are read again with the box of the measuring pass.  Parts
 * that must be placed relative to each other are measured first, inside the
 * drawing pass, with the reader's state saved and restored. */
#include <math.h>
#include <string.h>

#include <unordered_map>
#include <vector>

#include "viewer.h"

int16_t lcw, lcw_2, lcw2;
int16_t fracchar;
int16_t InScript;
uint8_t InFormula;

/* Nesting: every construct, script and brace group opens a level, except
 * that the braces around a construct's or a script's argument belong to
 * that construct.  Deeper nesting ends the topic with a message (the help
 * compiler refuses it). */
static int Nest;
static int NestPeak; /* the deepest level reached, for the measure memo */

static int MathSimple(MathBox *b, bool argument = false);
static int MathAtom(MathBox *b, bool argument = false);

static bool EnterLevel(void) {
  if (Nest >= MAX_FORMULA_NESTING) {
    BrokenTopicSays(FORMULA_TOO_DEEP);
    return false;
  }
  Nest++;
  if (NestPeak < Nest) NestPeak = Nest;
  return true;
}

static void LeaveLevel(void) { Nest--; }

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
 * pass every part would be read twice, its parts four times, and so on.
 * Within one formula the measuring pass's result of every item and atom is
 * kept, by the place it starts and everything it depends on, and a second
 * measure of it is looked up instead of read: each item is read at most
 * twice per pass, however deep the nesting.  An item that ran a statement
 * (a font, an include) is not kept.  Widths are kept as the advance an item
 * adds, since a part is measured at one place and drawn at another. */
struct MemoKey {
  long pos;
  int8_t file;
  uint8_t atom, argument, styleFont, selectedFont;
  int16_t inScript, top, baseline, bottom, maxBottom;
  bool operator==(const MemoKey &o) const {
    return pos == o.pos && file == o.file && atom == o.atom && argument == o.argument &&
           styleFont == o.styleFont && selectedFont == o.selectedFont && inScript == o.inScript &&
           top == o.top && baseline == o.baseline && bottom == o.bottom && maxBottom == o.maxBottom;
  }
};

struct MemoKeyHash {
  size_t operator()(const MemoKey &k) const {
    size_t h = (size_t)k.pos * 1000003u;
    const int values[] = {k.file,    k.atom,     k.argument, k.styleFont, k.selectedFont, k.inScript,
                          k.top,     k.baseline, k.bottom,   k.maxBottom};
    for (int v : values) h = h * 31u + (size_t)(unsigned)v;
    return h;
  }
};

struct MemoValue {
  int16_t top, baseline, bottom, maxBottom;
  int32_t advance; /* added to the box's advance */
  long end;        /* the stream position behind the item */
  int16_t height;  /* levels opened below the item's own */
  int8_t result;
};

static std::unordered_map<MemoKey, MemoValue, MemoKeyHash> Memo;

static MemoKey KeyOf(const MathBox *b, bool atom, bool argument) {
  MemoKey k;
  memset(&k, 0, sizeof k);
  k.pos = StreamTell();
  k.file = cstate.file;
  k.atom = atom;
  k.argument = argument;
  k.styleFont = state->font;
  k.selectedFont = (uint8_t)SelectedFont;
  k.inScript = InScript;
  k.top = b->top;
  k.baseline = b->baseline;
  k.bottom = b->bottom;
  k.maxBottom = b->maxBottom;
  return k;
}

typedef int (*LayoutBody)(MathBox *b, bool argument);

/* Lays out one item or atom; in the measuring pass through the memo. */
static int Remembered(LayoutBody body, bool atom, MathBox *b, bool argument) {
  /* An item leaves its style's font selected: one laid out with another
   * font selected is not kept. */
  if (pass != 0 || !file || ReadBroken || SelectedFont != state->font) return body(b, argument);
  MemoKey key = KeyOf(b, atom, argument);
  auto hit = Memo.find(key);
  if (hit != Memo.end() && Nest + hit->second.height <= MAX_FORMULA_NESTING) {
    const MemoValue &v = hit->second;
    b->top = v.top;
    b->baseline = v.baseline;
    b->bottom = v.bottom;
    b->maxBottom = v.maxBottom;
    b->advance = Sat16((double)b->advance + v.advance);
    StreamSeek(v.end);
    return v.result;
  }
  uint32_t statements = StatementsRun;
  int peak = NestPeak, start = b->advance;
  NestPeak = Nest;
  int result = body(b, argument);
  int height = NestPeak - Nest;
  if (NestPeak < peak) NestPeak = peak;
  if (!ReadBroken && StatementsRun == statements && file) {
    MemoValue v = {b->top, b->baseline, b->bottom, b->maxBottom, b->advance - start,
                   StreamTell(), (int16_t)height, (int8_t)result};
    Memo[key] = v;
  }
  return result;
}

/* ---- statements and atoms -------------------------------------------------- */

static int MathFormula(MathBox *b) {
  int n = 0;
  while (!ReadBroken && MathSimple(b)) n++;
  return n;
}

static bool IsAlnum(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

/* A brace group: its items up to the matching "}".  The braces around an
 * argument open no level of their own. */
static int Group(MathBox *b, bool argument) {
  if (!argument && !EnterLevel()) return 0;
  ScopeStart();
  ProcessStatements();
  MathFormula(b);
  int c = ReadNonBlank();
  ScopeEnd();
  if (!argument) LeaveLevel();
  if (c == '}') return 1;
  if (c >= 0) UnreadByte();
  return 0;
}

static int MathAtomBody(MathBox *b, bool argument) {
  ProcessStatements();
  int c = ReadNonBlank();
  if (c < 0) return 0;
  if (c == '}') {
    UnreadByte();
    return 0;
  }
  if (c == HELP_GLYPH_MARK || c == '$' || c == 0) return 0;
  if (c == '{') return Group(b, argument);
  if (IsAlnum(c)) {
    char text[100];
    size_t n = 0;
    while (c >= 0 && IsAlnum(c)) {
      if (n + 1 < sizeof text) text[n++] = (char)c;
      c = ReadByte();
    }
    if (c >= 0) UnreadByte();
    text[n] = 0;
    MathToken(b, text);
    return 1;
  }
  char text[2] = {(char)c, 0};
  setFont(InScript ? FONT_SCRM : FONT_MATH);
  MathToken(b, text);
  setFont(state->font);
  return 1;
}

static int MathAtom(MathBox *b, bool argument) {
  if (ReadBroken) return 0;
  return Remembered(MathAtomBody, true, b, argument);
}

/* ---- scripts ---------------------------------------------------------------- */

/* Lays out a script atom into a part box of b; sub selects the subscript
 * placement.  Returns the script's end (advance). */
static int Script(MathBox *b, bool sub) {
  if (!EnterLevel()) return b->advance;
  uint8_t savedFont = state->font;
  state->font = FONT_SCRT;
  setFont(FONT_SCRT);
  InScript++;
  ProcessStatements();
  int a = lineAscent, d = lineDescent, l = gInter->FontLeading();
  MathBox s = PartBox(b), m = s;
  if (pass == 1) {
    Measure meas;
    BeginMeasure(&meas);
    MathAtom(&m, true);
    EndMeasure(&meas);
  }
  if (!sub) {
    if (pass == 1) {
      int v1 = (b->top + b->baseline) / 2 + d, v2 = b->top + a + (m.maxBottom - m.baseline);
      int v = v1 < v2 ? v1 : v2;
      s = m;
      s.advance = b->advance;
      if (v - m.maxBottom > 0) MoveDown(&s, v - m.maxBottom);
      MathAtom(&s, true);
    } else {
      MathAtom(&s, true);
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
      MathAtom(&s, true);
      ref = s;
    }
    int w1 = (b->top + b->baseline) / 2 - l, w2 = b->bottom - ref.maxBottom / 2;
    int w = w1 > w2 ? w1 : w2;
    if (pass == 1) {
      s = m;
      s.advance = b->advance;
      MoveDown(&s, w);
      MathAtom(&s, true);
    }
    if (b->maxBottom < w + ref.maxBottom) b->maxBottom = Sat16(w + ref.maxBottom);
  }
  state->font = savedFont;
  setFont(savedFont);
  InScript--;
  LeaveLevel();
  return s.advance;
}

static void Scripts(MathBox *b) {
  int c = ReadNonBlank();
  int start = b->advance, end = start;
  if (c == '^') {
    int up = Script(b, false);
    end = up;
    c = ReadNonBlank();
    if (c == '_') {
      b->advance = Sat16(start);
      int down = Script(b, true);
      if (down > end) end = down;
    } else if (c >= 0) {
      UnreadByte();
    }
  } else if (c == '_') {
    end = Script(b, true);
  } else if (c >= 0) {
    UnreadByte();
  }
  b->advance = Sat16(end);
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
static void Accent(MathBox *b, int code) {
  int c = ReadNonBlank();
  if (c < 0) return;
  UnreadByte();
  setFont(c == HELP_GLYPH_MARK ? (InScript ? (int)FONT_SCRM : (int)FONT_MATH) : (int)state->font);
  int A = lineAscent, D = lineDescent;
  setFont(state->font);
  bool tall = (c >= 'A' && c <= 'Z') || (c != 0 && strchr("bdfhklt#", c));
  int r = tall ? D + 1 : D / 2 + 2;
  int x0 = b->x + b->advance, ya = b->y + b->baseline - A - r;
  int h = code == FC_HAT || code == FC_TILDE ? D : code == FC_BAR ? 1 : 2;
  int start = b->advance;
  MathSimple(b, true);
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

static void SquareRoot(MathBox *b) {
  b->advance = Sat16(b->advance + 1);
  MathBox r = PartBox(b);
  r.baseline = r.bottom = lineAscent;
  if (pass == 1) {
    MathBox m = r;
    m.advance = Sat16(b->advance + lcw);
    Measure meas;
    BeginMeasure(&meas);
    MathSimple(&m, true);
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
  MathSimple(&r, true);
  if (pass == 0) addLeading(&r);
  b->top = Sat16(b->baseline - r.baseline);
  b->bottom = Sat16(b->baseline + r.maxBottom - r.baseline);
  b->advance = r.advance;
  MathOffsetMs(b);
}

static void Brackets(MathBox *b) {
  int left = ReadNonBlank();
  int right = ReadNonBlank();
  if (left < 0 || right < 0) return;
  MathBox t = PartBox(b);
  bool drawing = pass == 1;
  Measure meas;
  if (drawing) BeginMeasure(&meas);
  MathSimple(&t, true);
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
  MathSimple(b, true);
  b->top = Sat16(b->baseline - t.baseline);
  b->bottom = Sat16(b->baseline + t.maxBottom - t.baseline);
  MathOffsetMs(b);
  b->advance = Sat16(b->advance + LargeChar(b, right));
}

static void Fraction(MathBox *b) {
  b->advance = Sat16(b->advance + 2);
  MathBox n = PartBox(b), d = PartBox(b);
  Measure meas;
  bool drawing = pass == 1;
  if (drawing) BeginMeasure(&meas);
  MathSimple(&n, true);
  MathSimple(&d, true);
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
    MathSimple(&n2, true);
    MathBox d2 = d;
    d2.advance = Sat16(b->advance + (W - wD) / 2);
    MoveDown(&d2, b->baseline - dd);
    MathSimple(&d2, true);
  }
  b->top = Sat16(b->baseline - dd - 1 - n.maxBottom);
  b->bottom = Sat16(b->baseline - dd + d.maxBottom);
  MathOffsetMs(b);
  b->advance = Sat16(b->advance + W + 2);
}

static const char *const kOperatorWords[] = {"lim", "min", "max", "inf", "sup"};

/* A limit or operand laid out into a part box starting at start, in the
 * script text font for limits. */
static MathBox LayOutPart(const MathBox *b, int start, bool limit, const MathBox *placed) {
  MathBox p = placed ? *placed : PartBox(b);
  p.advance = Sat16(start);
  uint8_t savedFont = state->font;
  if (limit) {
    state->font = FONT_SCRT;
    setFont(FONT_SCRT);
    InScript++;
  }
  MathAtom(&p, true);
  if (limit) {
    state->font = savedFont;
    setFont(savedFont);
    InScript--;
  }
  return p;
}

static void Math3(MathBox *b, int code) {
  int symbol = 0;
  if (code >= FC_INT) {
    symbol = ReadByte();
    if (symbol < SPECIAL_FIRST_GLYPH || symbol > SPECIAL_LAST_GLYPH) return;
  }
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
  MathBox lo = LayOutPart(b, start, true, 0);
  MathBox up = PartBox(b);
  up.advance = Sat16(start);
  if (symbol) up = LayOutPart(b, start, true, 0);
  MathBox op = LayOutPart(b, start, false, 0);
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
    LayOutPart(b, start + c - dL, true, &place);
    if (symbol) {
      place = up;
      MoveDown(&place, (b->baseline - e + 2 * s - P) - up.maxBottom);
      LayOutPart(b, start + c - dU, true, &place);
    }
    place = op;
    MoveDown(&place, b->baseline - op.baseline);
    LayOutPart(b, start + p + 2 * c, false, &place);
  }
  b->advance = Sat16(start + p + 2 * c + wO);
  int above = hU + P + e - 2 * s > aO ? hU + P + e - 2 * s : aO;
  int below = s + hL > op.maxBottom - op.baseline ? s + hL : op.maxBottom - op.baseline;
  b->top = Sat16(b->baseline - above);
  b->bottom = Sat16(b->baseline + below);
  MathOffsetMs(b);
}

/* An array's header " %i %[lcr] %f %f": rows, one alignment letter per
 * column, the least height of later rows and the gap between columns.  The
 * letters are read one by one, as many as the file holds.  False (the
 * topic marked damaged) when it does not scan. */
static bool TableHeader(int32_t *rows, std::vector<char> *align, float *least, float *gap) {
  if (!file || ReadBroken) return false;
  int got = gCore->FileScanf(file, " %d", rows);
  if (got == EOF) BrokenTopic();
  if (got != 1) return false;
  int c = ReadNonBlank();
  while (c == 'l' || c == 'c' || c == 'r') {
    align->push_back((char)c);
    c = ReadByte();
  }
  if (c < 0) return false;
  UnreadByte();
  got = gCore->FileScanf(file, " %f %f", least, gap);
  if (got == EOF) BrokenTopic();
  return got == 2 && isfinite(*least) && isfinite(*gap);
}

/* An array of any size the file holds: its cells are read until the first
 * that does not scan (a cell takes at least one byte of the file), and
 * only the cells read take room. */
static void MathTable(MathBox *b, int code) {
  int32_t rows = 0;
  std::vector<char> align;
  float rf = 0, gf = 0;
  if (!TableHeader(&rows, &align, &rf, &gf) || rows < 1 || align.empty()) {
    BrokenTopic();
    return;
  }
  int cols = (int)align.size();
  int r = Sat16((double)rf * StdLineHeightValue()), g = Sat16((double)gf * StdCharWidthValue());
  std::vector<int> asc, dep, colW((size_t)cols, 0), cellW;
  bool drawing = pass == 1;
  Measure meas;
  if (drawing) BeginMeasure(&meas);
  bool complete = true;
  for (int32_t i = 0; i < rows && complete; i++) {
    asc.push_back(0);
    dep.push_back(0);
    for (int j = 0; j < cols; j++) {
      MathBox cell = PartBox(b);
      cell.advance = 0;
      if (!MathSimple(&cell, true) || ReadBroken) {
        complete = false;
        break;
      }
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
  for (size_t i = 0; i < asc.size() && k < cellW.size(); i++) {
    int x = 0;
    for (int j = 0; j < cols && k < cellW.size(); j++, k++) {
      int free = colW[j] - cellW[k];
      int adj = align[j] == 'r' ? free : align[j] == 'c' ? free / 2 : 0;
      MathBox cell = PartBox(b);
      cell.baseline = Sat16(y0 + asc[i]);
      cell.advance = Sat16((double)b->advance + x + adj);
      MathSimple(&cell, true);
      x = Sat16((double)x + colW[j] + g);
    }
    y0 = Sat16((double)y0 + asc[i] + dep[i]);
  }
  /* The right delimiter is drawn at the advance, so the table's width goes
   * in first. */
  b->advance = Sat16(b->advance + tableW);
  b->advance = Sat16(b->advance + LargeChar(b, right));
}

static void Construct(MathBox *b, int code) {
  if (code >= FC_HALF_SPACE) {
    int w = gInter->TextStringWidth(" ");
    int step = code == FC_HALF_SPACE ? w / 2 : code == FC_SPACE ? w : code == FC_WIDE_SPACE ? 3 * w / 2 : -(w / 2);
    b->advance = Sat16(b->advance + step);
    return;
  }
  if (!EnterLevel()) return;
  if (code >= FC_MATRIX && code <= FC_TABLE) MathTable(b, code);
  else if (code >= FC_HAT && code <= FC_BARDOT) Accent(b, code);
  else if (code == FC_SQRT) SquareRoot(b);
  else if (code == FC_BRACKETS) Brackets(b);
  else if (code == FC_FRAC) Fraction(b);
  else Math3(b, code);
  LeaveLevel();
}

/* ---- items ------------------------------------------------------------------------ */

static int MathSimpleBody(MathBox *b, bool argument) {
  ProcessStatements();
  int c = ReadNonBlank();
  if (c < 0) return 0;
  if (c == HELP_GLYPH_MARK) {
    int k = ReadByte();
    if (k >= SPECIAL_FIRST_GLYPH && k <= SPECIAL_LAST_GLYPH) {
      char text[2];
      GlyphText(k, text);
      setFont(SymbolFont(k));
      MathToken(b, text);
      setFont(state->font);
    } else if (k >= FC_MATRIX && k <= FC_BACK_SPACE) {
      Construct(b, k);
      return 1;
    } else {
      return 0;
    }
  } else {
    UnreadByte();
    if (!MathAtom(b, argument)) return 0;
    ProcessStatements();
  }
  Scripts(b);
  return 1;
}

static int MathSimple(MathBox *b, bool argument) {
  if (ReadBroken) return 0;
  return Remembered(MathSimpleBody, false, b, argument);
}

void Math(MathBox *box) {
  uint8_t outer = InFormula;
  InFormula = 1;
  ScopeStart();
  state->font = FONT_MATHT;
  setFont(FONT_MATHT);
  ProcessStatements();
  if (pass == 0 && box->baseline == 0) box->baseline = Sat16(lineHeight - lineDescent);
  box->top = Sat16(box->baseline + lineDescent - lineHeight);
  box->bottom = box->maxBottom = Sat16(box->baseline + lineDescent);
  box->advance = 0;
  Nest = NestPeak = 0;
  InScript = 0;
  Memo.clear();
  MathFormula(box);
  /* The memo belongs to this formula: a formula laid out later starts
   * afresh, and nothing is held between draws. */
  std::unordered_map<MemoKey, MemoValue, MemoKeyHash>().swap(Memo);
  ScopeEnd();
  InFormula = outer;
}
