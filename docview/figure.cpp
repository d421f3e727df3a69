/* Pictures: a figure block (ellipses, polylines, quadratic splines, texts
 * that may be formulas, arcs) scaled to the help panel and drawn relative to
 * the pen position of the page layout.  Like the layout it runs in two
 * passes: pass 0 reads the block and measures formula labels, pass 1 reads
 * it again and draws. */
#include <math.h>
#include <string.h>

#include <vector>

#include "viewer.h"

FontCacheNode *fontCache;
FontCacheNode *fontCur;

/* The figure being read. */
static int32_t fig_resolution, Dx, Dy;
static float PicW, PicH;
static int OriginX, OriginY;
static MorvRect Panel; /* what can be seen of the figure */
static float MarginLeft, MarginTop, MarginRight, MarginBottom;

#define SPLINE_STACK 20

static int16_t PicX(double v) { return Sat16(floor(v * PicW / Dx + 0.5)); }
static int16_t PicY(double v) { return Sat16(floor(v * PicH / Dy + 0.5)); }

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

/* The guide points of an open or closed spline, x and y in turn. */
static void Spline(const std::vector<double> &xy, bool closed, int width) {
  size_t n = xy.size() / 2;
  if (pass != 1 || n < 2) return;
  std::vector<Pt> p(n);
  for (size_t i = 0; i < n; i++) p[i] = {xy[2 * i], xy[2 * i + 1]};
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
  for (size_t i = 2; i < n; i++) {
    Pt q = p[i - 1], r = p[i], m2 = Mid(q, r);
    Segment(m, c, Mid(q, m2), m2, t, closed, visible);
    m = m2;
    c = Mid(m2, r);
  }
  SplineLineTo(m, closed);
  if (!closed) SplineLineTo(p[n - 1], closed);
}

/* ---- objects -------------------------------------------------------------------- */

/* v: the box and the fill flag. */
static void Ellipse(const int32_t *v, int pen, int fill) {
  if (pass != 1) return;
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

static void Polyline(const std::vector<double> &xy) {
  if (pass != 1) return;
  for (size_t i = 2; i + 1 < xy.size(); i += 2)
    myLine(OriginX + PicX(xy[i - 2]), OriginY + PicY(xy[i - 1]), OriginX + PicX(xy[i]),
           OriginY + PicY(xy[i + 1]));
}

/* v: the box of the circle, the first and the last point. */
static void ArcObject(const int32_t *v, bool reversed) {
  if (pass != 1) return;
  MorvRect r;
  gInter->RectLoad(&r, PicX(v[0]), PicY(v[1]), Sat16(PicX(v[2]) + 1), Sat16(PicY(v[3]) + 1));
  gInter->RectOffset(&r, Sat16(OriginX), Sat16(OriginY));
  PackedPoint a = PackPoint(Sat16(OriginX + PicX(v[4])), Sat16(OriginY + PicY(v[5])));
  PackedPoint b = PackPoint(Sat16(OriginX + PicX(v[6])), Sat16(OriginY + PicY(v[7])));
  if (reversed) gInter->DrawFrameArc(&r, b, a);
  else gInter->DrawFrameArc(&r, a, b);
}

enum { LT = 0, LB = 1, RT = 2, RB = 3, LM = 4, RM = 5, MT = 6, MB = 7, MM = 8 };

/* A label that is a formula: measured, then placed by its anchor and, in
 * pass 1, drawn; the figure's room grows by what sticks out of it. */
static void FormulaLabel(const HelpFigureObject &o) {
  gInter->PenSetWidth(0);
  gInter->PenSolid();
  int32_t height = o.values[0], length = o.values[1], x = o.values[2], y = o.values[3];
  MathBox m;
  memset(&m, 0, sizeof m);
  uint8_t savedPass = pass;
  pass = 0;
  Math(&m, o.label);
  pass = savedPass;
  int W = m.advance, H = m.maxBottom;
  double ax = x, ay = y;
  int dx = 0, dy = 0;
  switch (o.placement) {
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
    Math(&box, o.label);
  }
  if (box.x < MarginLeft) MarginLeft = box.x;
  if (box.y < MarginTop) MarginTop = box.y;
  float right = box.x + W - (OriginX + PicW), bottom = box.y + H - (OriginY + PicH);
  if (right > MarginRight) MarginRight = right;
  if (bottom > MarginBottom) MarginBottom = bottom;
}

static void Text(const HelpFigureObject &o) {
  int font = o.style, size = o.width;
  int px = (int)Sat16((double)PicY(72.0 * size) * 2.54 / (fig_resolution / 80 > 0 ? fig_resolution / 80 : 1));
  char spec[48];
  const char *style = font == 1 ? ",i" : font == 2 ? ",b" : font == 3 ? ",bi" : "";
  if (font == 32) gCore->StrPrintf(spec, "symbol,%d", px);
  else gCore->StrPrintf(spec, "times,%d%s", px, style);
  HFont handle = CachedFont(spec);
  if (o.isFormula) {
    FormulaLabel(o);
    return;
  }
  if (pass != 1) return;
  int32_t height = o.values[0], length = o.values[1], x = o.values[2], y = o.values[3];
  const char *text = o.text.c_str();
  gInter->FontSelect(handle);
  int h = gInter->FontLineHeight(), w = gInter->TextStringWidth(text);
  double ax = x, ay = y;
  int dx = w, dy = h;
  switch (o.placement) {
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

static void DrawObject(const HelpFigureObject &o) {
  if (pass == 1) {
    PicColor(o.pen);
    if (o.style == 1) gInter->PenDashed();
    else if (o.style == 2) gInter->PenDotted();
    else gInter->PenSolid();
    gInter->PenSetWidth((int16_t)(o.width < 0 ? 0 : o.width > 100 ? 100 : o.width));
  }
  switch (o.type) {
    case FIG_ELLIPSE: Ellipse(o.values, o.pen, o.fill); break;
    case FIG_POLYLINE: Polyline(o.points); break;
    case FIG_OPEN_SPLINE: Spline(o.points, false, o.width); break;
    case FIG_CLOSED_SPLINE: Spline(o.points, true, o.width); break;
    case FIG_TEXT: Text(o); break;
    case FIG_ARC: ArcObject(o.values, false); break;
    case FIG_ARC_REVERSED: ArcObject(o.values, true); break;
    default: break;
  }
}

void Picture(const MorvRect *panel, int x, int y, int *width, int *height) {
  *width = *height = 0;
  OriginX = x;
  OriginY = y;
  HelpPictureHeader header;
  if (!Reader.ReadPictureHeader(&header)) return;
  fig_resolution = header.resolution;
  Dx = header.width;
  Dy = header.height;
  Panel = *panel;
  /* A figure without size cannot be scaled: its block is stepped over. */
  if (Dx <= 0 || Dy <= 0) {
    Reader.SkipPicture();
    return;
  }
  PicW = (float)((panel->right + 1 - panel->left) * (double)header.scale);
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
  HelpFigureObject object;
  for (int32_t k = 0; k < header.count && Reader.ReadFigureObject(&object); k++) DrawObject(object);
  ScopeEnd();
  gInter->PenSetWidth(0);
  gInter->PenSolid();
  Reader.SkipPicture();
  if (MarginRight != 0) MarginRight += StdCharWidthValue() / 2.0f;
  if (MarginBottom != 0) MarginBottom += StdLineHeightValue() / 2.0f;
  *width = Sat16(PicW - MarginLeft + MarginRight);
  *height = Sat16(PicH - MarginTop + MarginBottom);
}
