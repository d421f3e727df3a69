// The staircase window class ("1D staircase", prefix s1d_): the staircase
// diagram of a one-dimensional map.  This file holds the class table, the
// window's description with its stored and text forms, and the per-curve
// drawing attributes.
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "cobwebwin.h"

MORV_DEFINE_CORE_ENTRY
MORV_DEFINE_INTER_ENTRY

namespace cobweb {

const UtilityFuncTable *U = nullptr;

StaircaseDescription *D(ClassW w) { return w ? static_cast<StaircaseDescription *>(w->description) : nullptr; }

char *Copy(const char *text) {
  if (!text) text = "";
  size_t n = strlen(text) + 1;
  char *c = static_cast<char *>(gCore->MemAlloc(n));
  if (c) memcpy(c, text, n);
  return c;
}

StaircaseDescription *NewDescription() {
  void *block = gCore->MemAlloc(sizeof(StaircaseDescription));
  if (block) memset(block, 0, sizeof(StaircaseDescription));
  return static_cast<StaircaseDescription *>(block);
}

void Complain(const char *text) { gCore->MessageShow(MSG_OK, "%s", text); }

ClassW MenuWindow() { return static_cast<ClassW>(gInter->WindowGetExtra(gInter->WindowCurrent())); }

void ReleaseTexts(StaircaseDescription *d) {
  for (AxisTexts *a : {&d->xAxis, &d->yAxis})
    for (char **t : {&a->minText, &a->maxText, &a->tickText, &a->funcName})
      *t = static_cast<char *>(gCore->MemFree(*t));
  d->undoStack = static_cast<UndoEntry *>(gCore->MemFree(d->undoStack));
  d->undoTop = 0;
}

}  // namespace cobweb

namespace {

using namespace cobweb;

const char kTitle[] = "1D staircase";
constexpr size_t kLineMax = 4096;  // longest line the text-form reader takes

char **AxisText(AxisTexts &a, int i) {
  char **texts[4] = {&a.minText, &a.maxText, &a.tickText, &a.funcName};
  return texts[i];
}

// ---- Little-endian fields ---------------------------------------------------

void PutAttr(uint8_t *b, const DrawAttr &a) {
  b[0] = static_cast<uint8_t>(a.color);
  b[1] = static_cast<uint8_t>(a.color >> 8);
  b[2] = a.width;
  b[3] = static_cast<uint8_t>(a.style);
}

DrawAttr GetAttr(const uint8_t *b) {
  DrawAttr a;
  a.color = static_cast<uint16_t>(b[0] | b[1] << 8);
  a.width = b[2];
  a.style = static_cast<int8_t>(b[3]);
  return a;
}

void PutDouble(uint8_t *b, double v) {
  uint64_t bits;
  memcpy(&bits, &v, 8);
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(bits >> (8 * i));
}

double GetDouble(const uint8_t *b) {
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(b[i]) << (8 * i);
  double v;
  memcpy(&v, &bits, 8);
  return v;
}

void WriteText(HostStream *s, char **text) {
  const char *t = *text ? *text : "";
  U->WriteBlock(s, 0, t, static_cast<int32_t>(strlen(t) + 1));
  *text = static_cast<char *>(gCore->MemFree(*text));
}

// A block of the stored form taken as a text.  The block is read no further
// than the byte count the host reports for it (ReadStatus): a block that
// holds no terminator within it is damaged.  False (and *text "") for a
// missing or damaged block.
bool TakeText(char *block, char **text) {
  int32_t n = *U->ReadStatus;
  if (block && n > 0 && memchr(block, 0, static_cast<size_t>(n))) {
    *text = block;
    return true;
  }
  gCore->MemFree(block);
  *text = Copy("");
  return false;
}

bool ReadText(HostStream *s, char **text) { return TakeText(static_cast<char *>(U->ReadBlock(s, 0)), text); }

bool ReadExactly(HostStream *s, void *dest, int32_t n) { return U->ReadBytes(s, dest, n) == n; }

bool ValidFlags(const uint8_t flags[kShowFlags]) {
  for (int i = 0; i < kShowFlags; ++i)
    if (flags[i] > 1) return false;
  return true;
}

bool ValidOptions(int options) { return options >= 0 && options <= (optPalette | optStairs | optGraph | optClearEach); }

// An undo entry sets the limits when it is taken back: its abscissa limits
// must be finite and increasing (the text form carries no ordinate limits,
// which are 0 and 0 after an import), its ordinate limits finite.
bool ValidEntry(const UndoEntry &e) {
  for (double v : {e.xmin, e.ymin, e.xmax, e.ymax})
    if (!isfinite(v)) return false;
  return e.xmin < e.xmax;
}

// The default description (the title is left alone).
void FillDefault(ClassW w, StaircaseDescription *d) {
  const char *name = "";
  int16_t dim = 1;
  U->GetElementName(0, 1, &name, &dim);
  char func[300];
  snprintf(func, sizeof func, dim > 1 ? "%s[0]" : "%s", name ? name : "");
  for (AxisTexts *a : {&d->xAxis, &d->yAxis}) {
    a->minText = Copy("0");
    a->maxText = Copy("1");
    a->tickText = Copy("0");
    a->funcName = Copy(func);
  }
  static const uint8_t flags[kShowFlags] = {1, 0, 1, 1, 1, 1};
  memcpy(d->showFlags, flags, kShowFlags);
  d->draw.pointAttr = DrawAttr{w->fgColor, 2, 1};
  d->draw.pathAttr = DrawAttr{w->fgColor, 2, 1};
  d->options = 6;
  d->optionsReserved = 0;
}

// ---- Descriptions -------------------------------------------------------------

void BuildDefaultDescription(ClassW w) {
  if (!w->description) w->description = NewDescription();
  w->title = Copy(kTitle);
  if (StaircaseDescription *d = D(w)) FillDefault(w, d);
}

// Reads the undo entries of the stored form: every entry is read, the newest
// ten are kept; false when the stream is cut short or an entry is unsound.
bool ReadUndo(HostStream *s, StaircaseDescription *d, int16_t n) {
  d->undoStack = nullptr;
  d->undoTop = 0;
  if (n <= 0) return true;  // a negative count reads as none
  d->undoStack = static_cast<UndoEntry *>(gCore->MemAlloc(kUndoSize * sizeof(UndoEntry)));
  if (!d->undoStack) return false;
  int skip = n > kUndoSize ? n - kUndoSize : 0;
  for (int i = 0; i < n; ++i) {
    uint8_t e[32];
    if (!ReadExactly(s, e, 32)) return false;
    UndoEntry entry{GetDouble(e), GetDouble(e + 8), GetDouble(e + 16), GetDouble(e + 24)};
    if (!ValidEntry(entry)) return false;
    if (i >= skip) d->undoStack[i - skip] = entry;
  }
  d->undoTop = static_cast<int16_t>(n - skip - 1);
  return true;
}

// Reads the stored form into d, whose texts and undo stack are null; every
// text is set even when the form is damaged.  False for a damaged form: a
// text block missing or without its terminator, the stream cut short, a
// flag or option out of range, an unsound undo entry.
bool ReadStored(HostStream *s, StaircaseDescription *d) {
  bool ok = true;
  for (int i = 0; i < 4; ++i) ok = ReadText(s, AxisText(d->xAxis, i)) && ok;
  uint8_t b[8];
  ok = ok && ReadExactly(s, d->showFlags, kShowFlags) && ValidFlags(d->showFlags);
  ok = ok && ReadExactly(s, b, 8);
  d->draw.pointAttr = GetAttr(b);
  d->draw.pathAttr = GetAttr(b + 4);
  ok = ok && ReadExactly(s, b, 2) && ValidOptions(b[0]);
  d->options = b[0];
  d->optionsReserved = b[1];
  ok = ok && ReadExactly(s, b, 2) && ReadUndo(s, d, static_cast<int16_t>(b[0] | b[1] << 8));
  // An older form ends before the ordinate texts: the stream has nothing
  // left (no block, ReadStatus 0) and the abscissa's texts stand in.
  for (int i = 0; i < 4; ++i) {
    char **text = AxisText(d->yAxis, i);
    char *block = ok ? static_cast<char *>(U->ReadBlock(s, 0)) : nullptr;
    if (!block) *text = Copy(*AxisText(d->xAxis, i));
    else ok = TakeText(block, text) && ok;
  }
  return ok;
}

void ReadDescription(ClassW w, HostStream *s) {
  if (!w->description) w->description = NewDescription();
  StaircaseDescription *d = D(w);
  if (!d) return;
  ReleaseTexts(d);
  if (ReadStored(s, d)) return;
  Complain("The staircase window's stored description is damaged; the window starts with the default "
           "description.");
  ReleaseTexts(d);
  FillDefault(w, d);
}

void WriteDescription(ClassW w, HostStream *s) {
  StaircaseDescription *d = D(w);
  if (!d) return;
  for (int i = 0; i < 4; ++i) WriteText(s, AxisText(d->xAxis, i));
  uint8_t b[8];
  U->WriteBytes(s, d->showFlags, kShowFlags);
  PutAttr(b, d->draw.pointAttr);
  PutAttr(b + 4, d->draw.pathAttr);
  U->WriteBytes(s, b, 8);
  b[0] = d->options;
  b[1] = d->optionsReserved;
  U->WriteBytes(s, b, 2);
  int16_t n = d->undoStack ? static_cast<int16_t>(d->undoTop + 1) : 0;
  b[0] = static_cast<uint8_t>(n);
  b[1] = static_cast<uint8_t>(n >> 8);
  U->WriteBytes(s, b, 2);
  for (int i = 0; i < n; ++i) {
    uint8_t e[32];
    const UndoEntry &u = d->undoStack[i];
    PutDouble(e, u.xmin);
    PutDouble(e + 8, u.ymin);
    PutDouble(e + 16, u.xmax);
    PutDouble(e + 24, u.ymax);
    U->WriteBytes(s, e, 32);
  }
  d->undoStack = static_cast<UndoEntry *>(gCore->MemFree(d->undoStack));
  d->undoTop = 0;
  for (int i = 0; i < 4; ++i) WriteText(s, AxisText(d->yAxis, i));
}

// ---- Text form -------------------------------------------------------------------

// Reads one line (without its line break); false at the end of the file,
// when the line is longer than the reader takes or holds a NUL.
bool ReadLine(FILE *f, char *buf, size_t n) {
  if (!fgets(buf, static_cast<int>(n), f)) return false;
  size_t len = strlen(buf);
  if (len > 0 && buf[len - 1] == '\n') {
    buf[len - 1] = 0;
    return true;
  }
  return feof(f) != 0;  // a last line without a break, never a cut one
}

// The text of a "   %s" line: the rest of the line after the leading blanks.
const char *LineText(const char *line) {
  while (*line == ' ') ++line;
  return line;
}

void ExportDescription(ClassW w, HostStream *s, FILE *f) {
  w->description = nullptr;
  StaircaseDescription *d = NewDescription();
  if (!d) return;
  if (!ReadStored(s, d)) {
    // Nothing is written: the host keeps the file the user had.
    Complain("The staircase window's stored description is damaged; it was not exported.");
  } else {
    for (AxisTexts *a : {&d->xAxis, &d->yAxis})
      for (int i = 0; i < 4; ++i) gCore->FilePrintf(f, "   %s\n", *AxisText(*a, i));
    gCore->FilePrintf(f, "   ");
    for (int i = 0; i < kShowFlags; ++i) gCore->FilePrintf(f, "%i ", d->showFlags[i]);
    gCore->FilePrintf(f, "\n");
    const DrawAttr &p = d->draw.pointAttr, &q = d->draw.pathAttr;
    gCore->FilePrintf(f, "   point=(%li,%i,%i) path=(%li,%i,%i)\n", static_cast<long>(U->ColorToValue(p.color)),
                      p.width, p.style, static_cast<long>(U->ColorToValue(q.color)), q.width, q.style);
    gCore->FilePrintf(f, "   options=(%i,%i)\n", d->options, d->optionsReserved);
    int n = d->undoStack ? d->undoTop + 1 : 0;
    gCore->FilePrintf(f, "   undo=%i\n", n);
    for (int i = 0; i < n; ++i) gCore->FilePrintf(f, "     %g %g\n", d->undoStack[i].xmin, d->undoStack[i].xmax);
  }
  ReleaseTexts(d);
  gCore->MemFree(d);
}

// "(colour,width,style)" with every value within its field.
bool ParseAttr(const char *text, DrawAttr *a) {
  long color;
  int width, style;
  if (sscanf(text, "(%li,%i,%i)", &color, &width, &style) != 3) return false;
  if (color < 0 || color > static_cast<long>(UINT32_MAX) || width < 0 || width > UINT8_MAX || style < INT8_MIN ||
      style > INT8_MAX)
    return false;
  a->color = U->ColorFromValue(static_cast<uint32_t>(color));
  a->width = static_cast<uint8_t>(width);
  a->style = static_cast<int8_t>(style);
  return true;
}

// Reads the text form into d (zeroed); false when it is malformed or holds a
// value the window cannot take: a flag other than 0 or 1, an option or
// attribute beyond its field, an undo entry whose limits are not finite and
// increasing.
bool ReadTextForm(FILE *f, StaircaseDescription *d) {
  static char line[kLineMax];
  for (AxisTexts *a : {&d->xAxis, &d->yAxis})
    for (int i = 0; i < 4; ++i) {
      if (!ReadLine(f, line, sizeof line)) return false;
      *AxisText(*a, i) = Copy(LineText(line));
    }
  int flags[kShowFlags];
  if (!ReadLine(f, line, sizeof line) ||
      sscanf(line, "%i %i %i %i %i %i", &flags[0], &flags[1], &flags[2], &flags[3], &flags[4], &flags[5]) != 6)
    return false;
  for (int i = 0; i < kShowFlags; ++i) {
    if (flags[i] != 0 && flags[i] != 1) return false;
    d->showFlags[i] = static_cast<uint8_t>(flags[i]);
  }
  if (!ReadLine(f, line, sizeof line)) return false;
  const char *point = strstr(line, "point="), *path = strstr(line, "path=");
  if (!point || !path || !ParseAttr(point + 6, &d->draw.pointAttr) || !ParseAttr(path + 5, &d->draw.pathAttr))
    return false;
  int o1, o2, n;
  if (!ReadLine(f, line, sizeof line) || sscanf(line, " options=(%i,%i)", &o1, &o2) != 2 || !ValidOptions(o1) ||
      o2 < 0 || o2 > UINT8_MAX)
    return false;
  d->options = static_cast<uint8_t>(o1);
  d->optionsReserved = static_cast<uint8_t>(o2);
  if (!ReadLine(f, line, sizeof line) || sscanf(line, " undo=%i", &n) != 1 || n < 0) return false;
  if (n > 0) {
    d->undoStack = static_cast<UndoEntry *>(gCore->MemAlloc(kUndoSize * sizeof(UndoEntry)));
    if (!d->undoStack) return false;
    memset(d->undoStack, 0, kUndoSize * sizeof(UndoEntry));
  }
  int skip = n > kUndoSize ? n - kUndoSize : 0;
  for (int i = 0; i < n; ++i) {
    double lo, hi;
    if (!ReadLine(f, line, sizeof line) || sscanf(line, " %lg %lg", &lo, &hi) != 2) return false;
    UndoEntry entry{lo, 0, hi, 0};
    if (!ValidEntry(entry)) return false;
    if (i >= skip) d->undoStack[i - skip] = entry;
  }
  if (n > 0) d->undoTop = static_cast<int16_t>(n - skip - 1);
  return true;
}

// A text form that cannot be read whole, or holds what the window cannot
// take, is refused: nothing is written to the stream, so that the host
// keeps the window as it was.
void ImportDescription(ClassW w, HostStream *s, FILE *f) {
  w->description = nullptr;
  StaircaseDescription *d = NewDescription();
  if (!d) return;
  if (ReadTextForm(f, d)) {
    w->description = d;
    WriteDescription(w, s);
    w->description = nullptr;
  } else {
    Complain("The staircase window's text form is malformed or holds values the window cannot take; "
             "nothing was imported.");
  }
  ReleaseTexts(d);
  gCore->MemFree(d);
}

// ---- Attributes ------------------------------------------------------------------

void ReadPair(HostStream *s, ByteStore *source, DrawAttr *point, DrawAttr *path) {
  uint8_t b[8] = {0};
  if (source) {
    gCore->ByteStoreRead(source, b, 4);
    gCore->ByteStoreRead(source, b + 4, 4);
  } else {
    U->ReadBytes(s, b, 8);
  }
  *point = GetAttr(b);
  *path = GetAttr(b + 4);
}

void SaveAttr(ClassW w, HostStream *s, ByteStore *source, ByteStore *target) {
  StaircaseDescription *d = D(w);
  DrawAttr point = d->draw.pointAttr, path = d->draw.pathAttr;
  if (source) ReadPair(s, source, &point, &path);
  uint8_t b[8];
  PutAttr(b, point);
  PutAttr(b + 4, path);
  if (target) {
    gCore->ByteStoreWrite(target, b, 4);
    gCore->ByteStoreWrite(target, b + 4, 4);
  } else {
    U->WriteBytes(s, b, 8);
  }
}

void RestoreAttr(ClassW w, HostStream *s, ByteStore *source, ByteStore *target, uint8_t readOnly) {
  DrawAttr point, path;
  ReadPair(s, source, &point, &path);
  if (readOnly) return;
  if (target) {
    uint8_t b[8];
    PutAttr(b, point);
    PutAttr(b + 4, path);
    gCore->ByteStoreWrite(target, b, 4);
    gCore->ByteStoreWrite(target, b + 4, 4);
    return;
  }
  StaircaseDescription *d = D(w);
  d->draw.pointAttr = point;
  if (d->draw.pathAttr.style <= 0 && path.style > 0) d->draw.drawFlags |= 0x01;
  d->draw.pathAttr = path;
}

void ExportAttr(ClassW, HostStream *s, FILE *f) {
  uint8_t b[12];
  U->ReadBytes(s, b, 2);
  int16_t n = static_cast<int16_t>(b[0] | b[1] << 8);
  gCore->FilePrintf(f, "    %i:\n", n);
  for (int i = 0; i < n; ++i) {
    U->ReadBytes(s, b, 12);
    DrawAttr a[3] = {GetAttr(b), GetAttr(b + 4), GetAttr(b + 8)};
    gCore->FilePrintf(f, "    (%li,%i,%i) (%li,%i,%i) (%li,%i,%i)\n", static_cast<long>(U->ColorToValue(a[0].color)),
                      a[0].width, a[0].style, static_cast<long>(U->ColorToValue(a[1].color)), a[1].width,
                      a[1].style, static_cast<long>(U->ColorToValue(a[2].color)), a[2].width, a[2].style);
  }
}

// A missing or malformed entry is written as zeros; one message tells of
// any such entry.
void ImportAttr(ClassW, HostStream *s, FILE *f) {
  char line[kLineMax];
  int n = 0;
  bool malformed = false;
  if (!ReadLine(f, line, sizeof line) || sscanf(line, " %i:", &n) != 1 || n < 0 || n > 32767) {
    malformed = true;
    n = 0;
  }
  uint8_t b[12];
  b[0] = static_cast<uint8_t>(n);
  b[1] = static_cast<uint8_t>(n >> 8);
  U->WriteBytes(s, b, 2);
  for (int i = 0; i < n; ++i) {
    DrawAttr a[3] = {};
    const char *p = ReadLine(f, line, sizeof line) ? line : nullptr;
    for (int k = 0; k < 3; ++k) {
      p = p ? strchr(p, '(') : nullptr;
      if (!p || !ParseAttr(p, &a[k])) {
        malformed = true;
        p = nullptr;
        a[k] = DrawAttr{0, 0, 0};
        continue;
      }
      ++p;
    }
    for (int k = 0; k < 3; ++k) PutAttr(b + 4 * k, a[k]);
    U->WriteBytes(s, b, 12);
  }
  if (malformed) Complain("The staircase window's attribute text is malformed");
}

void PushAttr(ClassW w) { D(w)->savedAttr = D(w)->draw; }
void PopAttr(ClassW w) { D(w)->draw = D(w)->savedAttr; }

int16_t SetFunctions(ClassW w) {
  StaircaseDescription *d = D(w);
  return U->ResolveFunction(d->xAxis.funcName, &d->funcClass, &d->funcOffset);
}

uint8_t SimpleFunctions(ClassW w) {
  w->flags |= flagSimpleFunctions;
  return 1;
}

void Empty(ClassW) {}
void SpecialAction(ClassW, int32_t) {}

const ClassMemberTable kMembers = {
    BuildDefaultDescription, ReadDescription, WriteDescription, CreateControls,
    RemoveControls, ManageControls, BuildMenu, NewInitPoint,
    ClearWindow, SimpleFunctions, Empty /* PutFunctions */, SetFunctions,
    ExportDescription, ImportDescription, SaveAttr, RestoreAttr, ExportAttr, ImportAttr,
    PushAttr, PopAttr, SpecialAction, Empty /* FreeCurveData */, GInit,
    GTerm, MInit, MTerm, MProcess,
    HcPen, HcString, HcPaintOval, HcFrameOval, HcPaintPoly, HcFramePoly, nullptr};

}  // namespace

MORV_EXPORT const ClassMemberTable *s1d_GetClassTable(
    const UtilityFuncTable *table) {
  U = table;
  return &kMembers;
}
