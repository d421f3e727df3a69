// Pictures of a panel: its display list replayed through cairo into a PNG
// of the panel's size.  Text is set in DejaVu Sans Mono at the pixel size
// whose advance equals the fixed metrics' advance, so that the picture shows
// what the layout computed.  The picture replaces its file whole
// (wholefile.h), so a failure leaves no partial file.
//
// Cairo (with fontconfig, freetype and the X libraries beneath it) is opened
// at the first picture, not linked: loading that chain costs a program about
// as much as a short computation, and only pictures need it.  Its functions
// are resolved once into typed pointers, typed by cairo's own declarations.
#include <cairo.h>
#include <dlfcn.h>
#include <fontconfig/fontconfig.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "wholefile.h"
#include "window/state.h"

namespace host::win {
namespace {

// The cairo functions the pictures use, as members without the prefix.
#define MORV_CAIRO_FUNCTIONS(X)                                                              \
  X(arc) X(clip) X(create) X(debug_reset_static_data) X(destroy) X(fill)                      \
  X(image_surface_create) X(line_to) X(move_to) X(new_path) X(new_sub_path) X(paint)          \
  X(rectangle) X(restore) X(save) X(scale) X(select_font_face) X(set_antialias) X(set_dash)   \
  X(set_font_size) X(set_line_cap) X(set_line_width) X(set_operator) X(set_source_rgb)        \
  X(show_text) X(status_to_string) X(stroke) X(surface_destroy) X(surface_write_to_png_stream)\
  X(translate)

struct CairoLibrary {
#define MORV_CAIRO_MEMBER(name) decltype(&::cairo_##name) name = nullptr;
  MORV_CAIRO_FUNCTIONS(MORV_CAIRO_MEMBER)
#undef MORV_CAIRO_MEMBER
  decltype(&::FcFini) fcFini = nullptr;
};

constexpr const char *kCairoLibrary = "libcairo.so.2";
constexpr const char *kFontconfigLibrary = "libfontconfig.so.1";

// Set by OpenCairo; the libraries stay loaded until the program ends.
CairoLibrary gCairo;

template <typename Function>
bool Resolve(void *library, const char *name, Function *out, std::string *missing) {
  *out = reinterpret_cast<Function>(dlsym(library, name));
  if (!*out && missing->empty()) *missing = name;
  return *out != nullptr;
}

// Opens cairo and fontconfig and resolves every function; false with why
// (the text of the loader) when a library or a function is missing.
bool OpenCairo(CairoLibrary *cairo, std::string *why) {
  void *library = dlopen(kCairoLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char *text = dlerror();
    *why = text ? text : kCairoLibrary;
    return false;
  }
  void *fontconfig = dlopen(kFontconfigLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!fontconfig) {
    const char *text = dlerror();
    *why = text ? text : kFontconfigLibrary;
    return false;
  }
  std::string missing;
#define MORV_CAIRO_RESOLVE(name) Resolve(library, "cairo_" #name, &cairo->name, &missing);
  MORV_CAIRO_FUNCTIONS(MORV_CAIRO_RESOLVE)
#undef MORV_CAIRO_RESOLVE
  Resolve(fontconfig, "FcFini", &cairo->fcFini, &missing);
  if (!missing.empty()) *why = std::string(kCairoLibrary) + " lacks " + missing;
  return missing.empty();
}

// DejaVu Sans Mono advances 1233/2048 of its em.
constexpr double kMonoAdvancePerEm = 1233.0 / 2048.0;

void PutUtf8(std::string &out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The character a byte of the Symbol font encoding stands for.
unsigned SymbolCharacter(unsigned char c) {
  static const char16_t upper[26] = {
      u'Α', u'Β', u'Χ', u'Δ', u'Ε', u'Φ', u'Γ', u'Η', u'Ι', u'ϑ', u'Κ', u'Λ', u'Μ',
      u'Ν', u'Ο', u'Π', u'Θ', u'Ρ', u'Σ', u'Τ', u'Υ', u'ς', u'Ω', u'Ξ', u'Ψ', u'Ζ'};
  static const char16_t lower[26] = {
      u'α', u'β', u'χ', u'δ', u'ε', u'φ', u'γ', u'η', u'ι', u'ϕ', u'κ', u'λ', u'μ',
      u'ν', u'ο', u'π', u'θ', u'ρ', u'σ', u'τ', u'υ', u'ϖ', u'ω', u'ξ', u'ψ', u'ζ'};
  static const struct {
    unsigned char code;
    char16_t character;
  } others[] = {{0xA1, u'ϒ'}, {0xA2, u'′'}, {0xA3, u'≤'}, {0xA5, u'∞'}, {0xAE, u'→'},
                {0xB1, u'±'}, {0xB3, u'≥'}, {0xB4, u'×'}, {0xB6, u'∂'}, {0xB7, u'•'},
                {0xB9, u'≠'}, {0xBA, u'≡'}, {0xBB, u'≈'}, {0xBC, u'…'}, {0xBE, u'─'},
                {0xC4, u'⊗'}, {0xC5, u'⊕'}, {0xC6, u'∅'}, {0xC9, u'⊃'}, {0xCC, u'⊂'},
                {0xCE, u'∈'}, {0xD1, u'∇'}, {0xD3, u'©'}, {0xD5, u'∏'}, {0xD7, u'⋅'},
                {0xD9, u'∧'}, {0xDA, u'∨'}, {0xE1, u'⟨'}, {0xE5, u'∑'}, {0xE6, u'⎛'},
                {0xF1, u'⟩'}, {0xF2, u'∫'}};
  if (c >= 'A' && c <= 'Z') return upper[c - 'A'];
  if (c >= 'a' && c <= 'z') return lower[c - 'a'];
  if (c < 0x80) return c;
  for (const auto &o : others)
    if (o.code == c) return o.character;
  return '?';
}

// A drawn text as UTF-8 for cairo, which refuses (and stops drawing at)
// anything else: bytes of the Symbol font by what they stand for, other
// bytes above 127 as Latin-1.
std::string PictureText(const std::string &text, const FontInfo &font) {
  bool symbol = font.family == "symbol";
  std::string out;
  for (unsigned char c : text) PutUtf8(out, symbol ? SymbolCharacter(c) : c);
  return out;
}

void SetColour(cairo_t *cr, const DrawState &s) {
  if (s.invert) {
    gCairo.set_operator(cr, CAIRO_OPERATOR_DIFFERENCE);
    gCairo.set_source_rgb(cr, 1, 1, 1);
    return;
  }
  gCairo.set_operator(cr, CAIRO_OPERATOR_OVER);
  gCairo.set_source_rgb(cr, s.red / 255.0, s.green / 255.0, s.blue / 255.0);
}

void SetPen(cairo_t *cr, const DrawState &s) {
  double w = s.penWidth < 1 ? 1 : s.penWidth;
  gCairo.set_line_width(cr, w);
  gCairo.set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
  switch (s.dash) {
    case DashStyle::Solid:
      gCairo.set_dash(cr, nullptr, 0, 0);
      break;
    case DashStyle::Dotted: {
      double d[] = {1, 2};
      gCairo.set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
      gCairo.set_dash(cr, d, 2, 0);
      break;
    }
    case DashStyle::Dashed: {
      double d[] = {4, 4};
      gCairo.set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
      gCairo.set_dash(cr, d, 2, 0);
      break;
    }
    case DashStyle::Custom: {
      double d[] = {static_cast<double>(s.dashLength ? s.dashLength : 1),
                    static_cast<double>(s.dashGap)};
      gCairo.set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
      gCairo.set_dash(cr, d, s.dashGap ? 2 : 0, s.dashOffset);
      break;
    }
  }
}

void OvalPath(cairo_t *cr, const MorvRect &r, double inset) {
  double w = r.right - r.left - 2 * inset, h = r.bottom - r.top - 2 * inset;
  if (w <= 0 || h <= 0) return;
  gCairo.save(cr);
  gCairo.translate(cr, r.left + inset + w / 2, r.top + inset + h / 2);
  gCairo.scale(cr, w / 2, h / 2);
  gCairo.new_sub_path(cr);
  gCairo.arc(cr, 0, 0, 1, 0, 2 * M_PI);
  gCairo.restore(cr);
}

// An arc of the ellipse in r from (x1, y1) to (x2, y2), inset by half the
// pen's width.
void ReplayArc(cairo_t *cr, const DrawRecord &rec, double half) {
  const MorvRect &r = rec.rect;
  double cx = (r.left + r.right) / 2.0, cy = (r.top + r.bottom) / 2.0;
  double rx = (r.right - r.left) / 2.0 - half, ry = (r.bottom - r.top) / 2.0 - half;
  if (!(rx > 0 && ry > 0)) return;
  // Angles of the start and end points on the unit circle of the ellipse;
  // the arc runs clockwise on the screen (y grows downwards, so that is the
  // direction of growing angles).
  double a0 = std::atan2((rec.y1 - cy) / ry, (rec.x1 - cx) / rx);
  double a1 = std::atan2((rec.y2 - cy) / ry, (rec.x2 - cx) / rx);
  gCairo.save(cr);
  gCairo.translate(cr, cx, cy);
  gCairo.scale(cr, rx, ry);
  gCairo.new_sub_path(cr);
  gCairo.arc(cr, 0, 0, 1, a0, a1);
  gCairo.restore(cr);
  gCairo.stroke(cr);
}

// A line through pixel centres; a line of one point is that pixel.
void ReplayLine(cairo_t *cr, const DrawRecord &rec) {
  gCairo.move_to(cr, rec.x1 + 0.5, rec.y1 + 0.5);
  gCairo.line_to(cr, rec.x2 + 0.5, rec.y2 + 0.5);
  if (rec.x1 == rec.x2 && rec.y1 == rec.y2) {
    gCairo.new_path(cr);
    gCairo.rectangle(cr, rec.x1, rec.y1, 1, 1);
    gCairo.fill(cr);
  } else {
    gCairo.stroke(cr);
  }
}

void ReplayText(cairo_t *cr, const DrawRecord &rec) {
  const DrawState &s = rec.state;
  FontMetrics m = MetricsOf(s.font);
  gCairo.select_font_face(cr, "DejaVu Sans Mono",
                         s.font.italic ? CAIRO_FONT_SLANT_OBLIQUE : CAIRO_FONT_SLANT_NORMAL,
                         s.font.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  gCairo.set_font_size(cr, m.advance / kMonoAdvancePerEm);
  gCairo.move_to(cr, rec.x1, rec.y1);
  gCairo.show_text(cr, PictureText(rec.text, s.font).c_str());
}

// The record's operation, in the clip, colour and pen already set.
void ReplayOp(cairo_t *cr, const DrawRecord &rec) {
  const DrawState &s = rec.state;
  const MorvRect &r = rec.rect;
  double half = (s.penWidth < 1 ? 1 : s.penWidth) / 2.0;
  switch (rec.op) {
    case Op::PaintRect:
      gCairo.rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
      gCairo.fill(cr);
      break;
    case Op::FrameRect:
      gCairo.rectangle(cr, r.left + half, r.top + half, r.right - r.left - 2 * half,
                      r.bottom - r.top - 2 * half);
      gCairo.stroke(cr);
      break;
    case Op::PaintOval:
      OvalPath(cr, r, 0);
      gCairo.fill(cr);
      break;
    case Op::FrameOval:
      OvalPath(cr, r, half);
      gCairo.stroke(cr);
      break;
    case Op::FrameArc: ReplayArc(cr, rec, half); break;
    case Op::Line: ReplayLine(cr, rec); break;
    case Op::Point:
      gCairo.rectangle(cr, rec.x1, rec.y1, s.penWidth < 1 ? 1 : s.penWidth,
                      s.penWidth < 1 ? 1 : s.penWidth);
      gCairo.fill(cr);
      break;
    case Op::Text: ReplayText(cr, rec); break;
  }
}

void Replay(cairo_t *cr, const DrawRecord &rec) {
  const DrawState &s = rec.state;
  gCairo.save(cr);
  if (s.clipOn) {
    gCairo.rectangle(cr, s.clip.left, s.clip.top, s.clip.right - s.clip.left,
                    s.clip.bottom - s.clip.top);
    gCairo.clip(cr);
  }
  SetColour(cr, s);
  SetPen(cr, s);
  ReplayOp(cr, rec);
  gCairo.restore(cr);
}

// The font caches live until the program ends; released then, so that leak
// checkers see nothing of them.
void ReleaseFontCaches() {
  gCairo.debug_reset_static_data();
  gCairo.fcFini();
}

}  // namespace

bool PicturesAvailable(std::string *error) {
  static std::string why;
  static const bool opened = [] {
    if (!OpenCairo(&gCairo, &why)) return false;
    std::atexit(ReleaseFontCaches);
    return true;
  }();
  if (!opened && error)
    *error = "pictures need the cairo library (Debian package libcairo2), which cannot be "
             "loaded: " + why;
  return opened;
}

namespace {

// Cairo's writer: the picture's bytes onto the stream.
cairo_status_t PutBytes(void *stream, const unsigned char *data, unsigned int length) {
  return std::fwrite(data, 1, length, static_cast<FILE *>(stream)) == length ? CAIRO_STATUS_SUCCESS
                                                                             : CAIRO_STATUS_WRITE_ERROR;
}

}  // namespace

bool WritePng(HObj object, const std::string &path, std::string *error) {
  auto fail = [&](const std::string &text) {
    if (error) *error = text;
    return false;
  };
  if (!IsLive(object)) return fail("not a live panel");
  HostObject *o = static_cast<HostObject *>(object);
  MorvRect r = o->kind == Kind::Window ? o->rect : o->rect;
  int width = r.right - r.left, height = r.bottom - r.top;
  if (width <= 0 || height <= 0 || width > 8192 || height > 8192)
    return fail("the panel has no drawable size (" + std::to_string(width) + " x " +
                std::to_string(height) + ")");
  morv::WholeFile file;
  if (!file.Begin(path.c_str(), 0666)) return fail("cannot write '" + path + "': " + file.Why());
  std::string why;
  if (!PicturesAvailable(&why)) return fail(why);
  cairo_surface_t *surface = gCairo.image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t *cr = gCairo.create(surface);
  gCairo.set_source_rgb(cr, 1, 1, 1);
  gCairo.paint(cr);
  gCairo.translate(cr, -r.left, -r.top);
  gCairo.rectangle(cr, r.left, r.top, width, height);
  gCairo.clip(cr);
  gCairo.set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  for (const DrawRecord &rec : o->displayList) Replay(cr, rec);
  gCairo.destroy(cr);
  FILE *stream = file.Stream();
  cairo_status_t status = stream ? gCairo.surface_write_to_png_stream(surface, PutBytes, stream)
                                 : CAIRO_STATUS_WRITE_ERROR;
  gCairo.surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS)
    return fail("cannot write '" + path + "': " + gCairo.status_to_string(status));
  if (!file.Commit()) return fail("cannot write '" + path + "': " + file.Why());
  return true;
}

}  // namespace host::win
