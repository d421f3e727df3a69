/* Pictures: a figure block (ellipses, polylines, quadratic splines, texts
 * that may be formulas, arcs) scaled to the help panel and drawn relative to
 * the pen position of the page layout.  Like the layout it runs in two
 * passes: pass 0 reads the block and measures formula labels, pass 1 reads
 * it again and draws. */
#include <math.h>
#include <string.h>

#include "viewer.h"

FontCacheNode *fontCache;
FontCacheNode *fontCur;

/* The figure being read. */
static int32_t fig_resolution, Dx, Dy;
static float PicW, PicH;
static int OriginX, OriginY;
static MorvRect Panel; /* what can be seen of the figure */
static float MarginLeft, MarginTop, MarginRight, MarginBottom;

/* Counts read from a block are checked against these. */
#define MAX_FIGURE_OBJECTS 100000
#define MAX_FIGURE_POINTS 100000
#define SPLINE_STACK 20
#define FIGURE_TEXT_MAX 99

static int16_t PicX(double v) { return Sat16(floor(v * PicW / Dx + 0.5)); }
static int16_t PicY(double v) { return Sat16(floor(v * PicH / Dy + 0.5)); }

/* Numbers of the block; a number that does not read damages it. */
static bool ReadInts(int n, int32_t *v) {
  for (int i = 0; i < n; i++) {
    if (!Reader.ReadInt(&v[i])) {
      BrokenTopic();
      return false;
    }
  }
  return true;
}

static bool ReadFloats(int n, double *v) {
  for (int i = 0; i < n; i++) {
    float f;
    if (!Reader.ReadFloat(&f)) {
      BrokenTopic();
      return false;
    }
    v[i] = f;
  }
  return true;
}

static void PicColor(int n) {
  typedef void (*ColourSlot)(void);
  const InterFuncTable *t = gInter;
  ColourSlot slots[8] = {t->ColorBlack, t->ColorBlue, t->ColorGreen, t->ColorCyan,
                         t->ColorRed,   t->ColorMagenta, t->ColorYellow, t->ColorWhite};
  if (!*gInter->HasColor) {
    (n == 7 ? t->ColorWhite : t->ColorBlack)();
    return;
  }
  (n >= 0 && n < 8 ? slots[n] : t->ColorBlack)();
}

/* ---- fonts of figure texts -------------------------------------------------- */

static HFont CachedFont(const char *spec) {
  for (FontCacheNode *n = fontCache; n; n = n->next) {
    if (gCore->StrCmp(n->spec, spec) == 0) {
      fontCur = n;
      return n->font;
    }
  }
  FontCacheNode *n = (FontCacheNode *)gCore->MemAlloc(sizeof(FontCacheNode));
  n->spec = gCore->StrSave(spec);
  n->font = gInter->FontParse(spec);
  n->next = fontCache;
  fontCache = fontCur = n;
  return n->font;
}

void FreeFontCache(void) {
  while (fontCache) {
    FontCacheNode *next = fontCache->next;
    if (fontCache->font) gInter->FontDelete(fontCache->font);
    gCore->MemFree(fontCache->spec);
    gCore->MemFree(fontCache);
    fontCache = next;
  }
  fontCur = 0;
}

/* ---- splines ------------------------------------------------------------------- */

struct Pt {
  double x, y;
};

static Pt Mid(Pt a, Pt b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2}; }

static bool SplineStarted;

static int16_t PixX(double v) { return Sat16(OriginX + PicX(floor(v + 0.5))); }
static int16_t PixY(double v) { return Sat16(OriginY + PicY(floor(v + 0.5))); }

static void SplineLineTo(Pt p, bool closed) {
  if (!SplineStarted && closed) myMoveTo(PixX(p.x), PixY(p.y));
  else myLineTo(PixX(p.x), PixY(p.y));
  SplineStarted = true;
}

/* The panel in figure units, widened by the tolerance: a piece of a spline
 * whose guide points all lie on one side of it cannot be seen. */
struct VisibleBox {
  double left, top, right, bottom;
};

static VisibleBox VisibleInFigure(double t) {
  double ux = Dx / PicW, uy = Dy / PicH;
  VisibleBox v = {(Panel.left - OriginX) * ux - t, (Panel.top - OriginY) * uy - t,
                  (Panel.right - OriginX) * ux + t, (Panel.bottom - OriginY) * uy + t};
  return v;
}

static bool OutOfSight(const Pt p[4], const VisibleBox &v) {
  bool left = true, right = true, above = true, below = true;
  for (int i = 0; i < 4; i++) {
    left = left && p[i].x < v.left;
    right = right && p[i].x > v.right;
    above = above && p[i].y < v.top;
    below = below && p[i].y > v.bottom;
  }
  return left || right || above || below;
}

/* One segment with its guide points, halved until both halves are within
 * the tolerance; when the work stack is full the rest is drawn as chords.
 * A piece out of sight is not halved: the pen goes on to its end.  So the
 * work is bounded by what the panel shows, whatever coordinates the block
 * holds. */
static void Segment(Pt a, Pt b, Pt c, Pt d, double t, bool closed, const VisibleBox &v) {
  Pt stack[SPLINE_STACK][4];
  int top = 0;
  stack[top][0] = a;
  stack[top][1] = b;
  stack[top][2] = c;
  stack[top][3] = d;
  top++;
  while (top > 0) {
    top--;
    Pt p0 = stack[top][0], p1 = stack[top][1], p2 = stack[top][2], p3 = stack[top][3];
    if (OutOfSight(stack[top], v)) {
      SplineLineTo(p0, closed);
      myMoveTo(PixX(p3.x), PixY(p3.y));
      continue;
    }
    Pt e = Mid(p1, p2);
    bool flat = fabs(p0.x - e.x) < t && fabs(p0.y - e.y) < t && fabs(e.x - p3.x) < t &&
                fabs(e.y - p3.y) < t;
    if (flat || top + 2 > SPLINE_STACK) {
      /* Flat enough, or no room left: a chord. */
      SplineLineTo(p0, closed);
      SplineLineTo(flat ? e : p3, closed);
      continue;
    }
    Pt right[4] = {e, Mid(e, p2), Mid(p2, p3), p3};
    Pt left[4] = {p0, Mid(p0, p1), Mid(p1, e), e};
    for (int i = 0; i < 4; i++) stack[top][i] = right[i];
    top++;
    for (int i = 0; i < 4; i++) stack[top][i] = left[i];
    top++;
  }
}

static void Spline(bool closed, int width) {
  int32_t n = 0;
  if (!ReadInts(1, &n)) return;
  if (n < 0 || n > MAX_FIGURE_POINTS) {
    BrokenTopic();
    return;
  }
  Pt *p = (Pt *)gCore->MemAlloc(sizeof(Pt) * (size_t)(n ? n : 1));
  for (int i = 0; i < n; i++) {
    double v[2];
    if (!ReadFloats(2, v)) {
      gCore->MemFree(p);
      return;
    }
    p[i] = {v[0], v[1]};
  }
  if (pass == 1 && n >= 2) {
    int w = width / 2;
    if (w < 1) w = 1;
    double t = (double)Dx / PicW * w * (fig_resolution / 80);
    /* At least half a pixel, whatever the resolution. */
    double half = 0.5 * Dx / PicW;
    if (!(t >= half)) t = half;
    SplineStarted = false;
    if (!closed) {
      myMoveTo(PixX(p[0].x), PixY(p[0].y));
      SplineStarted = true;
    }
    VisibleBox visible = VisibleInFigure(t);
    Pt m = Mid(p[0], p[1]), c = Mid(m, p[1]);
    for (int i = 2; i < n; i++) {
      Pt q = p[i - 1], r = p[i], m2 = Mid(q, r);
      Segment(m, c, Mid(q, m2), m2, t, closed, visible);
      m = m2;
      c = Mid(m2, r);
    }
    if (!closed) {
      SplineLineTo(m, closed);
      SplineLineTo(p[n - 1], closed);
    } else {
      SplineLineTo(m, closed);
    }
  }
  gCore->MemFree(p);
}

/* ---- objects -------------------------------------------------------------------- */

static void Ellipse(int pen, int fill) {
  int32_t v[5];
  if (!ReadInts(5, v) || pass != 1) return;
  MorvRect r;
  if (PicX(v[2]) - PicX(v[0]) > 5) {
    gInter->RectLoad(&r, PicX(v[0]), PicY(v[1]), PicX(v[2]), PicY(v[3]));
  } else {
    int16_t cx = PicX((int32_t)(((int64_t)v[0] + v[2]) >> 1)), cy = PicY((int32_t)(((int64_t)v[1] + v[3]) >> 1));
    gInter->RectLoad(&r, Sat16(cx - 3), Sat16(cy - 3), Sat16(cx + 3), Sat16(cy + 3));
  }
  gInter->RectOffset(&r, Sat16(OriginX), Sat16(OriginY));
  if (v[4]) {
    if (fill < 0) {
      gInter->ColorInvert();
      gInter->DrawPaintOval(&r);
      gInter->ColorInvert();
    } else {
      PicColor(fill);
      gInter->DrawPaintOval(&r);
      PicColor(pen);
    }
  }
  gInter->DrawFrameOval(&r);
}

static void Polyline(void) {
  int32_t n = 0;
  if (!ReadInts(1, &n)) return;
  if (n < 0 || n > MAX_FIGURE_POINTS) {
    BrokenTopic();
    return;
  }
  int32_t prev[2] = {0, 0};
  for (int i = 0; i < n; i++) {
    int32_t pt[2];
    if (!ReadInts(2, pt)) return;
    if (pass == 1 && i > 0)
      myLine(OriginX + PicX(prev[0]), OriginY + PicY(prev[1]), OriginX + PicX(pt[0]),
             OriginY + PicY(pt[1]));
    prev[0] = pt[0];
    prev[1] = pt[1];
  }
}

static void ArcObject(bool reversed) {
  int32_t v[8];
  if (!ReadInts(8, v) || pass != 1) return;
  MorvRect r;
  gInter->RectLoad(&r, PicX(v[0]), PicY(v[1]), Sat16(PicX(v[2]) + 1), Sat16(PicY(v[3]) + 1));
  gInter->RectOffset(&r, Sat16(OriginX), Sat16(OriginY));
  PackedPoint a = PackPoint(Sat16(OriginX + PicX(v[4])), Sat16(OriginY + PicY(v[5])));
  PackedPoint b = PackPoint(Sat16(OriginX + PicX(v[6])), Sat16(OriginY + PicY(v[7])));
  if (reversed) gInter->DrawFrameArc(&r, b, a);
  else gInter->DrawFrameArc(&r, a, b);
}

static int Placement(const char *code) {
  for (int i = 0; i < HELP_PLACEMENT_COUNT; i++) {
    if (strcmp(HelpPlacementCodes[i], code) == 0) return i;
  }
  return 1; /* "lb" */
}

enum { LT = 0, LB = 1, RT = 2, RB = 3, LM = 4, RM = 5, MT = 6, MB = 7, MM = 8 };

/* The next byte that is not a blank or a tab; -1 at the end. */
static int ReadBlankSkipped(void) {
  int c;
  do c = Reader.Get();
  while (c == ' ' || c == '\t');
  return c;
}

static void SkipLine(void) {
  int c;
  do c = Reader.Get();
  while (c >= 0 && c != '\n');
}

static void FormulaLabel(int placement, int32_t height, int32_t length, int32_t x, int32_t y) {
  gInter->PenSetWidth(0);
  gInter->PenSolid();
  HelpFormula label;
  if (!Reader.ReadFormula(&label)) return;
  MathBox m;
  memset(&m, 0, sizeof m);
  uint8_t savedPass = pass;
  pass = 0;
  Math(&m, label);
  pass = savedPass;
  int W = m.advance, H = m.maxBottom;
  double ax = x, ay = y;
  int dx = 0, dy = 0;
  switch (placement) {
    case LT: ay = y - (double)height; break;
    case LB: dy = H; break;
    case RT: ax = x + (double)length; ay = y - (double)height; dx = W; break;
    case RB: ax = x + (double)length; dx = W; dy = H; break;
    case LM: ay = y - height / 2.0; dy = H / 2; break;
    case RM: ax = x + (double)length; ay = y - height / 2.0; dx = W; dy = H / 2; break;
    case MT: ax = x + length / 2.0; ay = y - height; dx = W / 2; break;
    case MB: ax = x + length / 2.0; dx = W / 2; dy = H; break;
    default: ax = x + length / 2.0; ay = y - height / 2.0; dx = W / 2; dy = H / 2; break;
  }
  MathBox box;
  memset(&box, 0, sizeof box);
  box.x = Sat16(OriginX + PicX(ax) - dx);
  box.y = Sat16(OriginY + PicY(ay) - dy);
  if (pass == 1) {
    box.baseline = m.baseline;
    Math(&box, label);
  }
  if (box.x < MarginLeft) MarginLeft = box.x;
  if (box.y < MarginTop) MarginTop = box.y;
  float right = box.x + W - (OriginX + PicW), bottom = box.y + H - (OriginY + PicH);
  if (right > MarginRight) MarginRight = right;
  if (bottom > MarginBottom) MarginBottom = bottom;
  SkipLine();
}

static void Text(int font, int size) {
  int px = (int)Sat16((double)PicY(72.0 * size) * 2.54 / (fig_resolution / 80 > 0 ? fig_resolution / 80 : 1));
  char spec[48];
  const char *style = font == 1 ? ",i" : font == 2 ? ",b" : font == 3 ? ",bi" : "";
  if (font == 32) gCore->StrPrintf(spec, "symbol,%d", px);
  else gCore->StrPrintf(spec, "times,%d%s", px, style);
  HFont handle = CachedFont(spec);
  int32_t v[4];
  if (!ReadInts(4, v)) return;
  int32_t height = v[0], length = v[1], x = v[2], y = v[3];
  /* Blanks are skipped within the object's line only: an empty text must
   * not take the next object's line for its own. */
  int c = ReadBlankSkipped();
  if (c < 0) return;
  int placement = LB;
  if (c == '\\') {
    char code[3] = {0, 0, 0};
    int a = Reader.Get(), b = Reader.Get();
    if (a < 0 || b < 0) return;
    code[0] = (char)a;
    code[1] = (char)b;
    placement = Placement(code);
    c = Reader.Get();
    if (c < 0) return;
  }
  if (c == '$') {
    FormulaLabel(placement, height, length, x, y);
    return;
  }
  Reader.Unget();
  /* The text without its leading blanks, also behind a placement code. */
  c = ReadBlankSkipped();
  if (c < 0) return;
  Reader.Unget();
  char text[FIGURE_TEXT_MAX + 1];
  size_t n = 0;
  for (c = Reader.Get(); c >= 0 && c != '\n'; c = Reader.Get()) {
    if (n < FIGURE_TEXT_MAX) text[n++] = (char)c;
  }
  text[n] = 0;
  if (pass != 1) return;
  gInter->FontSelect(handle);
  int h = gInter->FontLineHeight(), w = gInter->TextStringWidth(text);
  double ax = x, ay = y;
  int dx = w, dy = h;
  switch (placement) {
    case LT: ay = y - (double)height; dx = 0; break;
    case LB: dx = 0; dy = 0; break;
    case RT: ax = x + (double)length; ay = y - (double)height; break;
    case RB: ax = x + (double)length; dy = 0; break;
    default: break;
  }
  gInter->DrawMoveTo(Sat16(OriginX + PicX(ax) - dx), Sat16(OriginY + PicY(ay) + dy));
  gInter->DrawPaintString(text);
  setFont(state->font);
}

void Picture(const MorvRect *panel, int x, int y, int *width, int *height) {
  *width = *height = 0;
  OriginX = x;
  OriginY = y;
  int32_t head[1];
  double scale[1];
  int32_t size[2];
  if (!ReadInts(1, head) || !ReadFloats(1, scale) || !ReadInts(2, size)) return;
  fig_resolution = head[0];
  Dx = size[0];
  Dy = size[1];
  Panel = *panel;
  /* A resolution or a scale the compiler never writes (it refuses scales
   * outside 0 to 100: a figure a hundred panels wide shows nothing) is a
   * damaged block. */
  if (fig_resolution <= 0 || !(scale[0] > 0) || scale[0] > 100) {
    BrokenTopic();
    return;
  }
  /* A figure without size cannot be scaled: its block is stepped over. */
  if (Dx <= 0 || Dy <= 0) {
    Reader.SkipPicture();
    return;
  }
  PicW = (float)((panel->right + 1 - panel->left) * scale[0]);
  PicH = PicW * Dy / Dx;
  float room = (float)(panel->bottom - panel->top) - state->spaceBefore - state->spaceAfter;
  if (room < 1) room = 1;
  if (PicH > room) {
    PicH = room;
    PicW = room * Dx / Dy;
  }
  if (!(PicW >= 1)) PicW = 1;
  if (!(PicH >= 1)) PicH = 1;
  MarginLeft = MarginTop = MarginRight = MarginBottom = 0;
  ScopeStart();
  int32_t count = 0;
  if (ReadInts(1, &count) && count >= 0 && count <= MAX_FIGURE_OBJECTS) {
    for (int32_t k = 0; k < count && !Reader.Stopped(); k++) {
      int32_t f[5];
      if (!ReadInts(5, f)) break;
      int type = f[0], pen = f[1], fill = f[2], style = f[3], w = f[4];
      if (pass == 1) {
        PicColor(pen);
        if (style == 1) gInter->PenDashed();
        else if (style == 2) gInter->PenDotted();
        else gInter->PenSolid();
        gInter->PenSetWidth((int16_t)(w < 0 ? 0 : w > 100 ? 100 : w));
      }
      switch (type) {
        case FIG_ELLIPSE: Ellipse(pen, fill); break;
        case FIG_POLYLINE: Polyline(); break;
        case FIG_OPEN_SPLINE: Spline(false, w); break;
        case FIG_CLOSED_SPLINE: Spline(true, w); break;
        case FIG_TEXT: Text(style, w); break;
        case FIG_ARC: ArcObject(false); break;
        case FIG_ARC_REVERSED: ArcObject(true); break;
        default: break;
      }
    }
  } else if (!Reader.Stopped()) {
    BrokenTopic();
  }
  ScopeEnd();
  gInter->PenSetWidth(0);
  gInter->PenSolid();
  Reader.SkipPicture();
  if (MarginRight != 0) MarginRight += StdCharWidthValue() / 2.0f;
  if (MarginBottom != 0) MarginBottom += StdLineHeightValue() / 2.0f;
  *width = Sat16(PicW - MarginLeft + MarginRight);
  *height = Sat16(PicH - MarginTop + MarginBottom);
}
