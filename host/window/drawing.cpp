// Drawing into display lists: the drawing state (colour, pen, font, invert
// mode, clipping), rectangles and points, fonts with fixed integer metrics,
// and the expose cycle that runs a panel's draw procedure.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "services/core.h"
#include "services/inter.h"
#include "services/support.h"
#include "window/state.h"

namespace host::win {
namespace {

// Saturates to the int16 range so edge and coordinate sums cannot wrap.
int16_t Clamp16(long v) {
  if (v > INT16_MAX) return INT16_MAX;
  if (v < INT16_MIN) return INT16_MIN;
  return static_cast<int16_t>(v);
}

// Every font FontParse made that FontDelete has not freed. LiveFont and FontDelete look a handle
// up here, so a stale or foreign handle is reported instead of used.
std::set<HostFont *> &FontSet() {
  static std::set<HostFont *> s;
  return s;
}

// The texts passed to Report, read by Messages and emptied by ClearMessages.
std::vector<std::string> &MessageLog() {
  static std::vector<std::string> m;
  return m;
}

// gCalls counts every Tick. gCallLimit is the absolute count past which Tick aborts; 0 means no
// limit.
uint64_t gCalls = 0, gCallLimit = 0;

// One static font that is never in FontSet. LiveFont accepts it by identity, and FontDelete
// refuses it.
HostFont *ProgramFontObject() {
  static HostFont f{kFontMagic, FontInfo{"courier", 12, false, false}};
  return &f;
}

// Recomputed into one static object on every call, so the returned reference reflects the font of
// the latest call only.
const FontMetrics &CurrentMetrics() {
  static FontMetrics m;
  m = MetricsOf(State().font);
  return m;
}

// ---- Text --------------------------------------------------------------

int16_t TextStringWidth(const char *text) {
  // Width depends only on the character count: "abc" in courier 12 is 3 × 8 = 24.
  Tick();
  if (!text) return 0;
  return TextWidth(State().font, text, std::strlen(text));
}

int16_t TextPartWidth(const char *text, int32_t n) {
  Tick();
  if (!text || n <= 0) return 0;
  // A terminator within the first n bytes shortens the count, so at most n characters are
  // measured.
  size_t len = strnlen(text, static_cast<size_t>(n));
  return TextWidth(State().font, text, len);
}

// ---- Drawing -------------------------------------------------------------

DrawRecord Rec(Op op) {
  DrawRecord r;
  r.op = op;
  return r;
}

// The pen moved by DrawMoveTo, DrawLineTo, DrawLine and pen text. Text drawn at the pen uses its y
// as the baseline.
MorvPoint gPen{0, 0};

// Also counts the call, so slots that start with RectArg need no Tick of their own.
bool RectArg(const MorvRect *r, const char *slot) {
  Tick();
  if (!r) Report(std::string(slot) + ": no rectangle");
  return r != nullptr;
}

void DrawUpdate() {
  Tick();
  // Every panel marked for redrawing, in every window, is drawn now.
  for (HostObject *w : std::vector<HostObject *>(WindowList())) {
    if (!IsLive(w)) continue;
    for (HObj p : FindAll(w, Kind::Panel)) {
      HostObject *panel = p;
      if (IsLive(panel) && panel->invalid) Expose(panel);
    }
    for (HObj d : FindAll(w, Kind::Document)) {
      HostObject *doc = d;
      if (IsLive(doc) && doc->invalid) DocRender(doc);
    }
  }
}

// Half-open test: rectangles that only share an edge do not intersect.
bool Intersects(const MorvRect &a, const MorvRect &b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Only marks the panels and documents of the target's window that meet r; they are redrawn by the
// next DrawUpdate.
void DrawInvalRect(const MorvRect *r) {
  if (!RectArg(r, "DrawInvalRect")) return;
  HostObject *w = WindowOf(Target());
  if (!w) {
    Report("DrawInvalRect: no drawing target");
    return;
  }
  for (HObj p : FindAll(w, Kind::Panel))
    if (Intersects(RectOf(p), *r)) static_cast<HostObject *>(p)->invalid = true;
  for (HObj d : FindAll(w, Kind::Document))
    if (Intersects(RectOf(d), *r)) static_cast<HostObject *>(d)->invalid = true;
}

// The drawing state is attached later, in Record.
void Shape(Op op, const MorvRect *r, const char *slot) {
  if (!RectArg(r, slot)) return;
  DrawRecord rec = Rec(op);
  rec.rect = *r;
  Record(rec);
}

void DrawPaintRect(const MorvRect *r) { Shape(Op::PaintRect, r, "DrawPaintRect"); }
void DrawFrameRect(const MorvRect *r) { Shape(Op::FrameRect, r, "DrawFrameRect"); }
void DrawPaintOval(const MorvRect *r) { Shape(Op::PaintOval, r, "DrawPaintOval"); }
void DrawFrameOval(const MorvRect *r) { Shape(Op::FrameOval, r, "DrawFrameOval"); }

// The arc's start and end arrive packed and are unpacked into the record's two points.
void DrawFrameArc(const MorvRect *r, PackedPoint start, PackedPoint end) {
  if (!RectArg(r, "DrawFrameArc")) return;
  DrawRecord rec = Rec(Op::FrameArc);
  rec.rect = *r;
  rec.x1 = PackedPointX(start);
  rec.y1 = PackedPointY(start);
  rec.x2 = PackedPointX(end);
  rec.y2 = PackedPointY(end);
  Record(rec);
}

// Record copies the state into each record, so the clip affects only what is drawn after this
// call.
void DrawClipRect(const MorvRect *r) {
  if (!RectArg(r, "DrawClipRect")) return;
  State().clipOn = true;
  State().clip = *r;
}

void DrawResetClip() {
  Tick();
  State().clipOn = false;
  State().clip = MorvRect{0, 0, 0, 0};
}

// Each edge saturates on its own, so a rectangle moved past the int16 limit shrinks instead of
// wrapping.
void RectOffset(MorvRect *r, int16_t dx, int16_t dy) {
  if (!RectArg(r, "RectOffset")) return;
  r->left = Clamp16(r->left + dx);
  r->right = Clamp16(r->right + dx);
  r->top = Clamp16(r->top + dy);
  r->bottom = Clamp16(r->bottom + dy);
}

void RectLoad(MorvRect *r, int16_t left, int16_t top, int16_t right, int16_t bottom) {
  if (!RectArg(r, "RectLoad")) return;
  *r = MorvRect{left, top, right, bottom};
}

// Positive values shrink and negative values grow: {0,0,10,10} inset by 2, 3 becomes {2,3,8,7}.
void RectInset(MorvRect *r, int16_t dx, int16_t dy) {
  if (!RectArg(r, "RectInset")) return;
  r->left = Clamp16(r->left + dx);
  r->right = Clamp16(r->right - dx);
  r->top = Clamp16(r->top + dy);
  r->bottom = Clamp16(r->bottom - dy);
}

// Each value is added to its edge.
void RectAdjust(MorvRect *r, int16_t left, int16_t top, int16_t right, int16_t bottom) {
  if (!RectArg(r, "RectAdjust")) return;
  r->left = Clamp16(r->left + left);
  r->top = Clamp16(r->top + top);
  r->right = Clamp16(r->right + right);
  r->bottom = Clamp16(r->bottom + bottom);
}

// {0,0,10,10} and {5,5,20,20} give {5,5,10,10} and 1. Disjoint or edge-touching rectangles give an
// all-zero rectangle and 0.
int RectIntersect(const MorvRect *a, const MorvRect *b, MorvRect *out) {
  Tick();
  if (!a || !b || !out) {
    Report("RectIntersect: no rectangle");
    return 0;
  }
  MorvRect r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
             std::min(a->bottom, b->bottom)};
  bool empty = r.left >= r.right || r.top >= r.bottom;
  *out = empty ? MorvRect{0, 0, 0, 0} : r;
  return empty ? 0 : 1;
}

// Half-open: points on the right or bottom edge are outside.
uint8_t PointInRect(PackedPoint p, const MorvRect *r) {
  if (!RectArg(r, "PointInRect")) return 0;
  int16_t x = PackedPointX(p), y = PackedPointY(p);
  return x >= r->left && x < r->right && y >= r->top && y < r->bottom;
}

void PointLoad(MorvPoint *p, int16_t x, int16_t y) {
  Tick();
  if (!p) {
    Report("PointLoad: no point");
    return;
  }
  *p = MorvPoint{x, y};
}

// Comparing the packed values checks both coordinates at once.
uint8_t PointEqual(PackedPoint a, PackedPoint b) {
  Tick();
  return a == b;
}

void DrawMoveTo(int16_t x, int16_t y) {
  Tick();
  gPen = {x, y};
}

// The record's rectangle is the bounding box of the two endpoints, whichever order they come in.
void Line(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
  DrawRecord rec = Rec(Op::Line);
  rec.x1 = x1;
  rec.y1 = y1;
  rec.x2 = x2;
  rec.y2 = y2;
  rec.rect = {std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
  Record(rec);
}

// Draws from the pen to (x, y) and leaves the pen there, so successive calls draw a connected
// path.
void DrawLineTo(int16_t x, int16_t y) {
  Tick();
  Line(gPen.x, gPen.y, x, y);
  gPen = {x, y};
}

void DrawLine(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
  Tick();
  Line(x1, y1, x2, y2);
  gPen = {x2, y2};
}

// A point covers a one-pixel rectangle.
void DrawPoint(int16_t x, int16_t y) {
  Tick();
  DrawRecord rec = Rec(Op::Point);
  rec.x1 = x;
  rec.y1 = y;
  rec.rect = {x, y, Clamp16(x + 1), Clamp16(y + 1)};
  Record(rec);
}

// The rectangle reaches ascent above and descent below the baseline and is TextWidth wide from x.
// The justification is stored, but the rectangle is not shifted by it.
void Text(int16_t x, int16_t baseline, const char *text, char just) {
  const FontMetrics &m = CurrentMetrics();
  DrawRecord rec = Rec(Op::Text);
  rec.text = text;
  rec.just = just;
  rec.x1 = x;
  rec.y1 = baseline;
  int16_t w = TextWidth(State().font, text, std::strlen(text));
  rec.rect = {x, Clamp16(baseline - m.ascent), Clamp16(x + w), Clamp16(baseline + m.descent)};
  Record(rec);
}

// Draws at the pen, with the pen's y as the baseline, then moves the pen right by the text's
// width.
void PenText(const char *text) {
  Text(gPen.x, gPen.y, text, 0);
  gPen.x = Clamp16(gPen.x + TextWidth(State().font, text, std::strlen(text)));
}

void DrawPaintString(const char *text) {
  Tick();
  if (!text) {
    Report("DrawPaintString: no text");
    return;
  }
  PenText(text);
}

void DrawPaintText(const char *format, ...) {
  Tick();
  if (!format) {
    Report("DrawPaintText: no format");
    return;
  }
  // vsnprintf cuts longer output to 1023 characters plus the terminator.
  char buffer[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buffer, sizeof buffer, format, ap);
  va_end(ap);
  PenText(buffer);
}

void DrawStringAt(int16_t x, int16_t baseline, const char *text) {
  Tick();
  if (!text) {
    Report("DrawStringAt: no text");
    return;
  }
  Text(x, baseline, text, 0);
  // The pen ends after the text on the same baseline.
  gPen = {Clamp16(x + TextWidth(State().font, text, std::strlen(text))), baseline};
}

// The last argument is ignored and the pen does not move. For rectangle {0,0,100,20} and "abc" in
// courier 12, 'c' gives x = 38 and baseline 0 + 2 + 12 = 14; the record's rectangle is the whole
// given rectangle.
void DrawStringInRect(const MorvRect *r, const char *text, char just, uint8_t) {
  if (!RectArg(r, "DrawStringInRect")) return;
  if (!text) {
    Report("DrawStringInRect: no text");
    return;
  }
  const FontMetrics &m = CurrentMetrics();
  int16_t w = TextWidth(State().font, text, std::strlen(text));
  int16_t x = r->left;
  if (just == 'c') x = Clamp16(r->left + (r->right - r->left - w) / 2);
  else if (just == 'r') x = Clamp16(r->right - w);
  int16_t baseline = Clamp16(r->top + (r->bottom - r->top - m.lineHeight) / 2 + m.ascent);
  DrawRecord rec = Rec(Op::Text);
  rec.text = text;
  rec.just = just;
  rec.x1 = x;
  rec.y1 = baseline;
  rec.rect = *r;
  Record(rec);
}

void DrawInvertMode() {
  Tick();
  // Invert mode stays on until the next BeginEvent or EndEvent clears it.
  State().invert = true;
}

// The argument is ignored; the call is only counted.
void DrawBeginEnd(uint8_t) { Tick(); }

// Panels run their draw procedure and documents are rebuilt; other kinds only count the redraw.
void ObjectRedraw(HObj object) {
  Tick();
  HostObject *o = Live(object, "ObjectRedraw");
  if (!o) return;
  if (o->kind == Kind::Panel) Expose(o);
  else if (o->kind == Kind::Document) DocRender(o);
  else ++o->drawCount;
}

// ---- Colours and pens -----------------------------------------------------

void SetColour(uint8_t r, uint8_t g, uint8_t b) {
  Tick();
  State().red = r;
  State().green = g;
  State().blue = b;
}

void ColorSelect(uint8_t r, uint8_t g, uint8_t b) { SetColour(r, g, b); }

// Packs the colour as 0xRRGGBB, the form ColorDecode unpacks: pure red is 0xFF0000.
uint32_t ColorGet() {
  Tick();
  return static_cast<uint32_t>(State().red) << 16 | static_cast<uint32_t>(State().green) << 8 |
         State().blue;
}

// Swaps the foreground and background colours, so a second call restores both.
void ColorInvert() {
  Tick();
  DrawState &s = State();
  std::swap(s.red, s.bgRed);
  std::swap(s.green, s.bgGreen);
  std::swap(s.blue, s.bgBlue);
}

void ColorDecode(uint32_t colour, uint8_t *r, uint8_t *g, uint8_t *b) {
  Tick();
  if (r) *r = static_cast<uint8_t>(colour >> 16);
  if (g) *g = static_cast<uint8_t>(colour >> 8);
  if (b) *b = static_cast<uint8_t>(colour);
}

void ColorBlack() { SetColour(0, 0, 0); }
void ColorRed() { SetColour(255, 0, 0); }
void ColorGreen() { SetColour(0, 255, 0); }
void ColorBlue() { SetColour(0, 0, 255); }
void ColorCyan() { SetColour(0, 255, 255); }
void ColorMagenta() { SetColour(255, 0, 255); }
void ColorYellow() { SetColour(255, 255, 0); }
void ColorWhite() { SetColour(255, 255, 255); }

void PenSetWidth(int16_t width) {
  Tick();
  // Widths outside 1..100 are clamped to the nearer bound.
  State().penWidth = std::clamp<int16_t>(width, 1, 100);
}

void PenSetDash(uint8_t offset, uint8_t dash, uint8_t gap) {
  Tick();
  DrawState &s = State();
  s.dash = DashStyle::Custom;
  s.dashOffset = offset;
  s.dashLength = dash;
  s.dashGap = gap;
}

void PenSolid() {
  Tick();
  State().dash = DashStyle::Solid;
}
void PenDotted() {
  Tick();
  State().dash = DashStyle::Dotted;
}
void PenDashed() {
  Tick();
  State().dash = DashStyle::Dashed;
}

// ---- Fonts ------------------------------------------------------------------

// "family,size" optionally followed by ",style" with b and i.
HFont FontParse(const char *spec) {
  // The family is the text before the first comma, and a missing or bad size keeps 12. Style
  // letters other than b and i are ignored. "times,14,bi" gives bold italic times 14, and
  // "helvetica" gives helvetica 12. Even a null description yields a new courier 12 font.
  Tick();
  FontInfo info{"courier", 12, false, false};
  if (!spec) {
    Report("FontParse: no font description");
  } else {
    std::string s = spec;
    size_t c1 = s.find(',');
    info.family = s.substr(0, c1);
    if (c1 != std::string::npos) {
      size_t c2 = s.find(',', c1 + 1);
      std::string size = s.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1);
      char *end = nullptr;
      long n = std::strtol(size.c_str(), &end, 10);
      // The size must be a whole number from 1 to 200 with nothing after it.
      if (end == size.c_str() || *end != '\0' || n < 1 || n > 200)
        Report("FontParse: bad size in font description '" + s + "'; size 12 used");
      else
        info.size = static_cast<int16_t>(n);
      if (c2 != std::string::npos)
        for (char ch : s.substr(c2 + 1)) {
          if (ch == 'b') info.bold = true;
          if (ch == 'i') info.italic = true;
        }
    }
  }
  // Each call makes a new handle, which stays in FontSet until FontDelete removes it.
  HostFont *f = new HostFont{kFontMagic, info};
  FontSet().insert(f);
  return f;
}

void FontSelect(HFont font) {
  Tick();
  if (HostFont *f = LiveFont(font, "FontSelect")) State().font = f->info;
}

void FontDelete(HFont font) {
  Tick();
  // A null handle is ignored without a report.
  if (!font) return;
  if (font == ProgramFontObject()) {
    Report("FontDelete: the program font is the host's");
    return;
  }
  HostFont *f = static_cast<HostFont *>(font);
  if (!FontSet().count(f)) {
    Report("FontDelete: not a live font");
    return;
  }
  FontSet().erase(f);
  f->magic = 0;
  delete f;
}

// The metric functions all read CurrentMetrics, that is, the font selected in the drawing state.
int16_t FontAscent() { Tick(); return CurrentMetrics().ascent; }
int16_t FontDescent() { Tick(); return CurrentMetrics().descent; }
int16_t FontLeading() { Tick(); return CurrentMetrics().leading; }
int16_t FontHeight() { Tick(); return CurrentMetrics().height; }
int16_t FontLineHeight() { Tick(); return CurrentMetrics().lineHeight; }

}  // namespace

// ---- Shared ---------------------------------------------------------------

FontMetrics MetricsOf(const FontInfo &font) {
  // Metrics depend on the size alone, clamped to 1..200. Size 12 gives ascent 12, descent 3,
  // leading 1, height 15, line height 16 and advance (24 + 1) / 3 = 8.
  int16_t s = std::clamp<int16_t>(font.size, 1, 200);
  FontMetrics m;
  m.ascent = s;
  m.descent = static_cast<int16_t>(s / 4);
  m.leading = 1;
  m.height = static_cast<int16_t>(m.ascent + m.descent);
  m.lineHeight = static_cast<int16_t>(m.height + m.leading);
  m.advance = static_cast<int16_t>((2 * s + 1) / 3);
  return m;
}

int16_t TextWidth(const FontInfo &font, const char *, size_t n) {
  // The characters themselves are ignored: the width is count × advance, saturating at INT16_MAX.
  long w = static_cast<long>(n) * MetricsOf(font).advance;
  return w > INT16_MAX ? INT16_MAX : static_cast<int16_t>(w);
}

// The single drawing state that every slot changes and Record copies into each record.
DrawState &State() {
  static DrawState s;
  return s;
}

// The object receiving records; BeginEvent sets it and EndEvent restores it.
HostObject *&Target() {
  static HostObject *t = nullptr;
  return t;
}

HostObject *&Current() {
  static HostObject *c = nullptr;
  return c;
}

// Called by each interface slot. Once the count passes a set limit, the process stops after a
// message on stderr.
void Tick() {
  ++gCalls;
  if (gCallLimit && gCalls > gCallLimit) {
    std::fprintf(stderr, "host: the interface call limit (%llu calls) was reached: a module "
                         "seems to loop\n", static_cast<unsigned long long>(gCallLimit));
    std::abort();
  }
}

void Report(const std::string &text) { MessageLog().push_back(text); }

HostFont *LiveFont(HFont font, const char *slot) {
  if (!font) {
    Report(std::string(slot) + ": null font");
    return nullptr;
  }
  // The program font is accepted by identity; any other handle must be in FontSet.
  if (font == ProgramFontObject()) return ProgramFontObject();
  HostFont *f = static_cast<HostFont *>(font);
  if (!FontSet().count(f)) {
    Report(std::string(slot) + ": not a live font");
    return nullptr;
  }
  return f;
}

HFont ProgramFontHandle() { return ProgramFontObject(); }

// The record gets a copy of the current state, so later colour, font or clip changes do not alter
// it. Without a live target the record is dropped after a report.
void Record(DrawRecord record) {
  HostObject *t = Target();
  if (!t || !IsLive(t)) {
    Report(std::string("drawing without a target: ") + OpName(record.op));
    return;
  }
  record.state = State();
  t->displayList.push_back(std::move(record));
}

// A null target keeps the current one. Invert and clip are switched off for the event, and the
// previous target is returned for EndEvent.
HostObject *BeginEvent(HostObject *target) {
  HostObject *previous = Target();
  if (target) Target() = target;
  State().invert = false;
  State().clipOn = false;
  return previous;
}

void EndEvent(HostObject *previous) {
  // The previous target comes back only if it is still live.
  Target() = IsLive(previous) ? previous : nullptr;
  State().invert = false;
  State().clipOn = false;
}

// The display list is emptied before drawing, so a panel without a draw procedure ends with an
// empty list.
void Expose(HostObject *panel) {
  panel->invalid = false;
  if (panel->inDraw) return;  // a redraw asked for while drawing: this draw shows it
  panel->displayList.clear();
  if (!panel->draw) return;
  HostObject *previous = BeginEvent(panel);
  panel->inDraw = true;
  ++panel->drawCount;
  panel->draw(panel);
  // The draw procedure may remove its own panel, so the flag is reset only when the panel is still
  // live.
  if (IsLive(panel)) panel->inDraw = false;
  EndEvent(previous);
}

const char *KindName(Kind kind) {
  switch (kind) {
    case Kind::Window: return "window";
    case Kind::Group: return "group";
    case Kind::PushButton: return "button";
    case Kind::DefaultButton: return "default button";
    case Kind::CheckBox: return "check box";
    case Kind::RadioButton: return "radio button";
    case Kind::TextField: return "text field";
    case Kind::Prompt: return "prompt";
    case Kind::List: return "list";
    case Kind::Popup: return "pop-up list";
    case Kind::Panel: return "panel";
    case Kind::Document: return "document";
    case Kind::ScrollBar: return "scroll bar";
    case Kind::Switch: return "switch";
  }
  // The fallback for values outside the enumeration.
  return "object";
}

const char *OpName(Op op) {
  switch (op) {
    case Op::PaintRect: return "PaintRect";
    case Op::FrameRect: return "FrameRect";
    case Op::PaintOval: return "PaintOval";
    case Op::FrameOval: return "FrameOval";
    case Op::FrameArc: return "FrameArc";
    case Op::Line: return "Line";
    case Op::Point: return "Point";
    case Op::Text: return "Text";
  }
  return "?";
}

const std::vector<std::string> &Messages() { return MessageLog(); }
void ClearMessages() { MessageLog().clear(); }
size_t LiveFontCount() { return FontSet().size(); }
void SetCallLimit(uint64_t n) {
  // The limit is relative to calls already made. After 1000 calls, n = 50 sets 1050, so the 1051st
  // call aborts; n = 0 removes the limit.
  gCallLimit = n ? gCalls + n : 0;
}
uint64_t CallCount() { return gCalls; }

void InstallDrawingSlots(InterFuncTable &t) {
  t.TextStringWidth = TextStringWidth;
  t.TextPartWidth = TextPartWidth;
  t.DrawUpdate = DrawUpdate;
  t.DrawInvalRect = DrawInvalRect;
  t.DrawPaintRect = DrawPaintRect;
  t.DrawClipRect = DrawClipRect;
  t.DrawResetClip = DrawResetClip;
  t.RectOffset = RectOffset;
  t.RectLoad = RectLoad;
  t.RectInset = RectInset;
  t.RectAdjust = RectAdjust;
  t.RectIntersect = RectIntersect;
  t.PointInRect = PointInRect;
  t.PointLoad = PointLoad;
  t.PointEqual = PointEqual;
  t.DrawFrameOval = DrawFrameOval;
  t.DrawPaintOval = DrawPaintOval;
  t.DrawFrameArc = DrawFrameArc;
  t.DrawMoveTo = DrawMoveTo;
  t.DrawLineTo = DrawLineTo;
  t.ColorSelect = ColorSelect;
  t.ColorGet = ColorGet;
  t.ColorInvert = ColorInvert;
  t.ColorDecode = ColorDecode;
  t.ColorBlack = ColorBlack;
  t.ColorRed = ColorRed;
  t.ColorGreen = ColorGreen;
  t.ColorBlue = ColorBlue;
  t.ColorCyan = ColorCyan;
  t.ColorMagenta = ColorMagenta;
  t.ColorYellow = ColorYellow;
  t.ColorWhite = ColorWhite;
  t.PenSetWidth = PenSetWidth;
  t.PenSetDash = PenSetDash;
  t.PenSolid = PenSolid;
  t.PenDotted = PenDotted;
  t.PenDashed = PenDashed;
  t.FontParse = FontParse;
  t.FontSelect = FontSelect;
  t.FontDelete = FontDelete;
  t.FontAscent = FontAscent;
  t.FontDescent = FontDescent;
  t.FontLeading = FontLeading;
  t.FontHeight = FontHeight;
  t.FontLineHeight = FontLineHeight;
  t.DrawPaintString = DrawPaintString;
  t.DrawStringInRect = DrawStringInRect;
  t.DrawPaintText = DrawPaintText;
  t.DrawInvertMode = DrawInvertMode;
  t.DrawFrameRect = DrawFrameRect;
  t.DrawBeginEnd = DrawBeginEnd;
  t.ObjectRedraw = ObjectRedraw;
  t.DrawPoint = DrawPoint;
  t.DrawLine = DrawLine;
  t.DrawStringAt = DrawStringAt;
}

void ResetDrawState() {
  // Drawing starts again in the program font with the pen at the origin; the call count is not
  // reset.
  State() = DrawState{};
  State().font = ProgramFontObject()->info;
  gPen = {0, 0};
}

}  // namespace host::win
