/* Figure conversion: an xfig 3.1 drawing becomes a picture block.
 *
 * The objects of the figure are collected with their depth, sorted deepest
 * first, and written one per line with coordinates relative to the top-left
 * corner of the figure's box.  A figure text that holds a backslash command
 * is compiled as a help source of its own, so that a label can carry
 * symbols and formulas. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "charclass.h"
#include "docbuild.h"
#include "helpformat.h"

namespace {

constexpr size_t kFigureTextLimit = 299; /* bytes of a compiled figure text */

struct Point {
  int64_t x, y;
};

struct FigureObject {
  int type = 0;
  int32_t depth = 0;
  int32_t penColor = 0;
  int32_t fillColor = 0;
  int32_t areaFill = 0;
  int32_t lineStyle = 0; /* a text's font */
  int32_t thickness = 0; /* a text's font size */
  int32_t subType = 0;   /* of a spline */
  std::vector<Point> points;    /* polyline, spline; arc: first, last */
  int64_t cx = 0, cy = 0, rx = 0, ry = 0; /* ellipse */
  float centreX = 0, centreY = 0;         /* arc */
  float height = 0, length = 0;           /* text */
  std::string text;
};

/* Saturating conversion of a real to a signed 32-bit integer. */
int32_t Saturate32(double v) {
  if (v != v) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

/* The half-up integer of a real, as a signed 16-bit value. */
int HalfUp(double v) {
  int32_t rounded = Saturate32(floor(v + 0.5));
  return std::clamp<int32_t>(rounded, INT16_MIN, INT16_MAX);
}

/* A cursor over the figure file, reading numbers as scanf's "%i" and "%g"
 * would, with every number range-checked. */
class FigureReader {
 public:
  explicit FigureReader(const std::string &data) : data_(data) {}

  bool AtEnd() {
    SkipSpace();
    return pos_ >= data_.size();
  }

  bool Int(int32_t &value) {
    SkipSpace();
    size_t p = pos_;
    bool negative = false;
    if (p < data_.size() && (data_[p] == '-' || data_[p] == '+')) negative = data_[p++] == '-';
    size_t digits = p;
    int64_t v = 0;
    while (p < data_.size() && data_[p] >= '0' && data_[p] <= '9') {
      v = v * 10 + (data_[p++] - '0');
      if (v > int64_t(INT32_MAX) + 1) return false;
    }
    if (p == digits) return false;
    if (negative) v = -v;
    if (v > INT32_MAX || v < INT32_MIN) return false;
    value = static_cast<int32_t>(v);
    pos_ = p;
    return true;
  }

  bool Real(float &value) {
    SkipSpace();
    size_t p = pos_;
    while (p < data_.size() && p - pos_ < 64 && strchr("+-.0123456789eE", data_[p]) && data_[p])
      p++;
    std::string token = data_.substr(pos_, p - pos_);
    char *end = nullptr;
    double v = strtod(token.c_str(), &end);
    if (token.empty() || end != token.c_str() + token.size() || !isfinite(v)) return false;
    value = static_cast<float>(v);
    pos_ = p;
    return true;
  }

  bool SkipInts(int count) {
    int32_t ignored;
    for (int i = 0; i < count; i++) {
      if (!Int(ignored)) return false;
    }
    return true;
  }

  bool SkipReals(int count) {
    float ignored;
    for (int i = 0; i < count; i++) {
      if (!Real(ignored)) return false;
    }
    return true;
  }

  bool Literal(const char *text) {
    SkipSpace();
    size_t length = strlen(text);
    if (data_.compare(pos_, length, text) != 0) return false;
    pos_ += length;
    return true;
  }

  bool Char(char c) {
    if (pos_ >= data_.size() || data_[pos_] != c) return false;
    pos_++;
    return true;
  }

  /* The rest of the current line without its leading blanks; the line end
   * is consumed. */
  std::string RestOfLine() {
    while (pos_ < data_.size() && morv::IsBlankChar(data_[pos_])) pos_++;
    size_t end = data_.find('\n', pos_);
    if (end == std::string::npos) end = data_.size();
    std::string text = data_.substr(pos_, end - pos_);
    pos_ = end < data_.size() ? end + 1 : end;
    return text;
  }

  void SkipLines(int count) {
    for (int i = 0; i < count; i++) RestOfLine();
  }

  void Rewind() { pos_ = 0; }

 private:
  void SkipSpace() {
    while (pos_ < data_.size() && morv::IsSpaceChar(data_[pos_])) pos_++;
  }

  const std::string &data_;
  size_t pos_ = 0;
};

/* A figure's objects and box.  The maxima start at 0, so the box always
 * reaches x = 0 and y = 0. */
struct Figure {
  std::string path;
  int32_t fig_resolution = 0;
  std::vector<FigureObject> objects;
  int64_t Xmin = INT32_MAX, Ymin = INT32_MAX, Xmax = 0, Ymax = 0;
  int32_t Wmin = INT32_MAX; /* thinnest line of the non-text objects */

  void MinMax(int64_t x, int64_t y) {
    Xmin = std::min(Xmin, x);
    Ymin = std::min(Ymin, y);
    Xmax = std::max(Xmax, x);
    Ymax = std::max(Ymax, y);
  }
};

/* Reads a whole regular file; false when it cannot be read or is not a
 * regular file (*notRegular then tells which). */
bool ReadFile(const std::string &path, std::string *data, bool *notRegular) {
  FILE *file = OpenRegularFile(path.c_str(), notRegular);
  if (!file) return false;
  char buffer[65536];
  size_t count;
  while ((count = fread(buffer, 1, sizeof buffer, file)) > 0) data->append(buffer, count);
  bool ok = !ferror(file);
  fclose(file);
  return ok;
}

bool ReadPoints(FigureReader &in, int32_t count, FigureObject &object) {
  if (count < 0) return false;
  for (int32_t i = 0; i < count; i++) {
    int32_t x, y;
    if (!in.Int(x) || !in.Int(y)) return false;
    object.points.push_back({x, y});
  }
  return true;
}

/* Common fields "line style, thickness, pen colour, fill colour, depth". */
bool ReadLineFields(FigureReader &in, FigureObject &o) {
  return in.Int(o.lineStyle) && in.Int(o.thickness) && in.Int(o.penColor) &&
         in.Int(o.fillColor) && in.Int(o.depth);
}

bool ReadEllipse(FigureReader &in, FigureObject &o) {
  int32_t cx, cy, rx, ry;
  if (!(in.SkipInts(1) && ReadLineFields(in, o) && in.SkipInts(1) && in.Int(o.areaFill) &&
        in.SkipReals(1) && in.SkipInts(1) && in.SkipReals(1) && in.Int(cx) && in.Int(cy) &&
        in.Int(rx) && in.Int(ry) && in.SkipInts(4)))
    return false;
  o.cx = cx, o.cy = cy, o.rx = rx, o.ry = ry;
  return true;
}

bool ReadPolyline(FigureReader &in, FigureObject &o) {
  int32_t count;
  return in.SkipInts(1) && ReadLineFields(in, o) && in.SkipInts(2) && in.SkipReals(1) &&
         in.SkipInts(5) && in.Int(count) && ReadPoints(in, count, o);
}

bool ReadSpline(FigureReader &in, FigureObject &o) {
  int32_t count;
  if (!(in.Int(o.subType) && ReadLineFields(in, o) && in.SkipInts(2) && in.SkipReals(1) &&
        in.SkipInts(3) && in.Int(count) && ReadPoints(in, count, o)))
    return false;
  if (o.subType % 2 != 0) o.type = FIG_CLOSED_SPLINE;
  /* Interpolated splines carry four control values per point. */
  if (o.subType > 1 && !in.SkipReals(4 * count)) return false;
  return true;
}

bool ReadText(FigureReader &in, FigureObject &o) {
  float size;
  int32_t x, y;
  if (!(in.SkipInts(1) && in.Int(o.penColor) && in.Int(o.depth) && in.SkipInts(1) &&
        in.Int(o.lineStyle) && in.Real(size) && in.SkipReals(1) && in.SkipInts(1) &&
        in.Real(o.height) && in.Real(o.length) && in.Int(x) && in.Int(y)))
    return false;
  o.thickness = Saturate32(size);
  o.fillColor = 0;
  o.points.push_back({x, y});
  o.text = in.RestOfLine();
  return true;
}

bool ReadArc(FigureReader &in, FigureObject &o) {
  int32_t direction, x1, y1, x3, y3;
  if (!(in.SkipInts(1) && ReadLineFields(in, o) && in.SkipInts(1) && in.Int(o.areaFill) &&
        in.SkipReals(1) && in.SkipInts(1) && in.Int(direction) && in.SkipInts(2) &&
        in.Real(o.centreX) && in.Real(o.centreY) && in.Int(x1) && in.Int(y1) &&
        in.SkipInts(2) && in.Int(x3) && in.Int(y3)))
    return false;
  o.type = direction == 1 ? FIG_ARC_REVERSED : FIG_ARC;
  o.points = {{x1, y1}, {x3, y3}};
  return true;
}

double ArcRadius(double cx, double cy, const Point &first) {
  return hypot(static_cast<double>(first.x) - cx, static_cast<double>(first.y) - cy);
}

void WidenBox(Figure &f, const FigureObject &o) {
  switch (o.type) {
    case FIG_ELLIPSE:
      f.MinMax(o.cx - o.rx, o.cy - o.ry);
      f.MinMax(o.cx + o.rx, o.cy + o.ry);
      break;
    case FIG_TEXT: {
      const Point &p = o.points[0];
      f.MinMax(p.x, p.y - Saturate32(o.height));
      f.MinMax(p.x + Saturate32(o.length), p.y);
      break;
    }
    case FIG_ARC:
    case FIG_ARC_REVERSED: {
      double r = ArcRadius(o.centreX, o.centreY, o.points[0]);
      f.MinMax(HalfUp(o.centreX - r), HalfUp(o.centreY - r));
      f.MinMax(HalfUp(o.centreX + r), HalfUp(o.centreY + r));
      break;
    }
    default:
      for (const Point &p : o.points) f.MinMax(p.x, p.y);
  }
  if (o.type != FIG_TEXT) f.Wmin = std::min(f.Wmin, o.thickness);
}

/* Reads the header and every object.  False after a message. */
bool ReadFigure(const std::string &data, Figure &f) {
  FigureReader in(data);
  int32_t major, minor;
  if (!(in.Literal("#FIG") && in.Int(major) && in.Char('.') && in.Int(minor))) {
    ShowMessage("This is not an xfig file");
    return false;
  }
  if (major != 3 || minor != 1) {
    ShowMessage("The version of xfig file is %i.%i. Must be 3.1", major, minor);
    return false;
  }
  in.Rewind();
  in.SkipLines(4);
  if (!in.Int(f.fig_resolution)) {
    ShowMessage("This is not an xfig file");
    return false;
  }
  if (f.fig_resolution <= 0) {
    ShowMessage("The xfig file '%s' is damaged", f.path.c_str());
    return false;
  }
  in.RestOfLine();

  int32_t code;
  while (!in.AtEnd() && in.Int(code)) {
    FigureObject o;
    o.type = code;
    bool read;
    switch (code) {
      case 1: read = ReadEllipse(in, o); break;
      case 2: read = ReadPolyline(in, o); break;
      case 3: read = ReadSpline(in, o); break;
      case 4: read = ReadText(in, o); break;
      case 5: read = ReadArc(in, o); break;
      case 6: read = in.SkipInts(4); break; /* a compound's frame */
      case -6: read = true; break;          /* end of a compound */
      default:
        ShowMessage("Unknown object_code %i", code);
        return false;
    }
    if (!read) {
      ShowMessage("The xfig file '%s' is damaged", f.path.c_str());
      return false;
    }
    if (code == 6 || code == -6) continue;
    WidenBox(f, o);
    f.objects.push_back(std::move(o));
  }
  return true;
}

/* Deeper objects first; objects of equal depth keep their order. */
bool CmpObj(const FigureObject &a, const FigureObject &b) { return a.depth > b.depth; }

/* The fill colour written: never negative; an ellipse's area fill decides
 * whether it is filled with the background (-1) or its colour. */
int32_t WrittenFillColor(const FigureObject &o) {
  int32_t fill = std::max(o.fillColor, 0);
  if (o.type != FIG_ELLIPSE) return fill;
  if (o.areaFill == 0) return fill == 0 ? -1 : 0;
  if (o.areaFill == 20) return fill;
  return -1;
}

void WriteRelative(FILE *out, const Figure &f, const Point &p) {
  fprintf(out, " %lld %lld", static_cast<long long>(p.x - f.Xmin),
          static_cast<long long>(p.y - f.Ymin));
}

/* Bytes that would break the picture block: its end mark, line ends, and
 * the end of a text. */
bool DamagesPicture(const std::string &text) {
  return text.find_first_of(std::string("\x01\n\r\0", 4)) != std::string::npos;
}

void RemoveFigureTextFiles() {
  unlink(FIGURE_TEXT_SOURCE);
  unlink(FIGURE_TEXT_TARGET);
}

/* The compiled body of the figure-text file, behind its index. */
bool ReadCompiledBody(std::string *body) {
  std::string data;
  bool notRegular;
  if (!ReadFile(FIGURE_TEXT_TARGET, &data, &notRegular)) return false;
  HelpCursor cursor = {reinterpret_cast<const uint8_t *>(data.data()), data.size(), 0};
  int16_t count;
  if (!HelpReadInt16(&cursor, &count)) return false;
  HelpIndexLines lines;
  for (int i = 0; i < count; i++) {
    if (HelpReadIndexEntryAt(&cursor, &lines) != HELP_INDEX_WHOLE) return false;
  }
  *body = data.substr(cursor.pos);
  return true;
}

enum class TextResult { kOk, kFailed, kDamaging };

/* Compiles a figure text that holds backslash commands: its placement code
 * stays in front, the rest becomes compiled help text. */
TextResult CompileFigureText(std::string &text) {
  std::string plain;
  for (size_t i = 0; i < text.size(); i++) {
    plain += text[i];
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') i++;
  }
  size_t prefixLength = plain[0] == '\\' ? std::min<size_t>(3, plain.size()) : 0;
  std::string prefix = plain.substr(0, prefixLength);

  FILE *file = fopen(FIGURE_TEXT_SOURCE, "w");
  if (!file) return TextResult::kOk; /* written as it stands */
  fputs(plain.c_str() + prefixLength, file);
  bool written = fclose(file) == 0;
  unlink(FIGURE_TEXT_TARGET);
  if (!written || Docbuildile(FIGURE_TEXT_SOURCE, FIGURE_TEXT_TARGET) != COMPILE_OK) {
    RemoveFigureTextFiles();
    return TextResult::kFailed;
  }
  std::string body;
  bool read = ReadCompiledBody(&body);
  RemoveFigureTextFiles();
  if (!read) {
    ShowMessage("Cannot read the compiled figure text '%s'", FIGURE_TEXT_TARGET);
    return TextResult::kFailed;
  }
  if (DamagesPicture(body)) return TextResult::kDamaging;
  text = prefix + body.substr(0, kFigureTextLimit - prefixLength);
  return TextResult::kOk;
}

/* Cuts the text at xfig's end mark and compiles it when it holds a command
 * after its first character.  A text whose bytes would break the picture
 * block is refused. */
bool PrepareText(const Figure &f, FigureObject &o) {
  size_t end = o.text.find("\\001");
  if (end != std::string::npos) o.text.resize(end);
  std::string original = o.text;
  TextResult result = TextResult::kOk;
  if (o.text.find('\\', 1) != std::string::npos) result = CompileFigureText(o.text);
  if (result == TextResult::kFailed) return false;
  if (result == TextResult::kDamaging || DamagesPicture(o.text)) {
    ShowMessage("The text \"%s\" of the figure '%s' cannot stand in a picture "
                "(\\Alpha, \\Kappa and \\Nu are not allowed in figure texts)",
                original.c_str(), f.path.c_str());
    return false;
  }
  std::string problem;
  if (!CheckFigureText(o.text, &problem)) {
    ShowMessage("A figure text cannot be shown: %s", problem.c_str());
    return false;
  }
  return true;
}

bool WriteObject(FILE *out, const Figure &f, FigureObject &o) {
  if (o.type == FIG_TEXT && !PrepareText(f, o)) return false;
  /* The block holds a signed 32-bit width: thicknesses far apart do not
   * fit. */
  int64_t width = o.type == FIG_TEXT ? o.thickness : int64_t(o.thickness) - f.Wmin;
  if (width > INT32_MAX) {
    ShowMessage("The line thickness %d of the figure '%s' is too far from its thinnest line "
                "(%d)", o.thickness, f.path.c_str(), f.Wmin);
    return false;
  }
  fprintf(out, "%d %d %d %d %lld ", o.type, o.penColor, WrittenFillColor(o), o.lineStyle,
          static_cast<long long>(width));
  switch (o.type) {
    case FIG_ELLIPSE: {
      long long cx = o.cx - f.Xmin, cy = o.cy - f.Ymin;
      fprintf(out, "%lld %lld %lld %lld %d", cx - o.rx, cy - o.ry, cx + o.rx, cy + o.ry,
              o.areaFill >= 0 ? 1 : 0);
      break;
    }
    case FIG_POLYLINE:
    case FIG_OPEN_SPLINE:
      fprintf(out, "%zu", o.points.size());
      for (const Point &p : o.points) WriteRelative(out, f, p);
      break;
    case FIG_CLOSED_SPLINE:
      /* The second point again, so that the drawn curve closes. */
      if (o.points.empty()) {
        fprintf(out, "0");
        break;
      }
      fprintf(out, "%zu", o.points.size() + 1);
      for (const Point &p : o.points) WriteRelative(out, f, p);
      WriteRelative(out, f, o.points[std::min<size_t>(1, o.points.size() - 1)]);
      break;
    case FIG_ARC:
    case FIG_ARC_REVERSED: {
      double cx = o.centreX - static_cast<double>(f.Xmin);
      double cy = o.centreY - static_cast<double>(f.Ymin);
      Point first = {o.points[0].x - f.Xmin, o.points[0].y - f.Ymin};
      double r = ArcRadius(cx, cy, first);
      fprintf(out, "%d %d %d %d", HalfUp(cx - r), HalfUp(cy - r), HalfUp(cx + r), HalfUp(cy + r));
      WriteRelative(out, f, o.points[0]);
      WriteRelative(out, f, o.points[1]);
      break;
    }
    case FIG_TEXT:
      fprintf(out, " %d %d", HalfUp(o.height), HalfUp(o.length));
      WriteRelative(out, f, o.points[0]);
      fprintf(out, " %s", o.text.c_str());
      break;
  }
  fputc('\n', out);
  return true;
}

} // namespace

bool ConvertFigure(FILE *out, const char *text, size_t *consumed) {
  float scale;
  char name[800];
  int length = 0;
  if (sscanf(text, "%f %799[^ \n\t{}\\]%n", &scale, name, &length) < 2 || !isfinite(scale)) {
    ShowMessage("A picture needs a scale and the name of its figure file");
    return false;
  }
  *consumed = static_cast<size_t>(length);
  /* The viewer takes a block of another scale for a damaged one. */
  if (!(scale > 0) || scale > 100) {
    ShowMessage("The scale %g of a picture must be above 0 and at most 100",
                static_cast<double>(scale));
    return false;
  }

  Figure f;
  f.path = name;
  std::string data;
  bool notRegular = false;
  if (!ReadFile(f.path, &data, &notRegular)) {
    if (notRegular)
      ShowMessage("The figure file '%s' is not a regular file", name);
    else
      ShowMessage("Cannot open the figure file '%s'", name);
    return false;
  }
  if (!ReadFigure(data, f)) return false;
  if (f.objects.empty()) f.Xmin = f.Ymin = 0;
  std::stable_sort(f.objects.begin(), f.objects.end(), CmpObj);

  long long Dx = f.Xmax - f.Xmin + 1, Dy = f.Ymax - f.Ymin + 1;
  fprintf(out, "%d %g %lld %lld", f.fig_resolution, static_cast<double>(scale), Dx, Dy);
  fprintf(out, " %zu\n", f.objects.size());
  for (FigureObject &o : f.objects) {
    if (!WriteObject(out, f, o)) return false;
  }
  fputc(HELP_PICTURE_END, out);
  return true;
}
