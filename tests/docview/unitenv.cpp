/*
 * Stands in for the host around the viewer's own sources in unit tests. On its first call, Reset
 * copies the host core table and replaces its settings, trim and file-read entries with the
 * map-backed and counting stubs here. It also builds an interface table from the font, drawing and
 * rectangle stubs and hands both tables to the viewer. The drawing stubs append Drawn records to
 * DrawList, stamped with the current colour, pen and inversion, and every font metric is derived
 * from the size of a heap StubFont. Each Reset then calls Release and clears the recorded state,
 * so a test starts from an empty viewer.
 */
#include "unitenv.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdarg>

#include "clocalescope.h"
#include "services/core.h"
#include "helpset.h"

namespace unitenv {
namespace fs = std::filesystem;

namespace {

// GetParam copies each answer here, so the returned pointer stays valid after the map lookup. Each
// call overwrites the previous answer, and snprintf cuts values longer than 499 characters.
char paramBuffer[500];

// These counters sum to Work(). Reset leaves them as they are, so Work() only grows during a
// process.
uint64_t streamReads = 0, widthCalls = 0;

int CountedGetc(FILE *f) {
  streamReads++;
  return host::CoreTable()->FileGetc(f);
}
int CountedScanf(FILE *f, const char *format, ...) {
  // Each call counts as one read, however many items the format matches.
  streamReads++;
  CLocaleScope c;
  va_list args;
  va_start(args, format);
  int n = std::vfscanf(f, format, args);
  va_end(args);
  return n;
}
char *CountedGets(char *buffer, int size, FILE *f) {
  streamReads++;
  return host::CoreTable()->FileGets(buffer, size, f);
}

char *GetParam(const char *section, const char *key) {
  // Keys are "Section/KEY", as SetParamStub stores them; a key not in Settings() yields nullptr.
  auto it = Settings().find(std::string(section) + "/" + key);
  if (it == Settings().end()) return nullptr;
  std::snprintf(paramBuffer, sizeof paramBuffer, "%s", it->second.c_str());
  return paramBuffer;
}

// Replaces any earlier value under the same key and always reports 1.
int SetParamStub(const char *section, const char *key, char *value) {
  Settings()[std::string(section) + "/" + key] = value;
  return 1;
}

void TrimStub(char *) {}

std::string colourNow = "0 0 0", penNow = "solid";
bool inverted = false;
/* The drawing state on the record just made. */
void Stamp() {
  // Every caller pushes a record first, so back() is the record just made; inversion overrides its
  // colour with "inverted".
  if (inverted) DrawList().back().colour = "inverted";
  DrawList().back().pen = penNow;
}
// Toggles, so two ColorInvert calls restore normal colours; Reset clears it.
void Invert() { inverted = !inverted; }
void Dashed() { penNow = "dashed"; }
void Dotted() { penNow = "dotted"; }
void Solid() { penNow = "solid"; }

struct StubFont {
  int size;
};
// current is null until the first Select, and Size then answers 12. Delete points current at
// programFont (size 12) instead of leaving it at a freed font.
StubFont *current = nullptr;
StubFont programFont{12};

MorvRect screen{0, 0, 1000, 1000};
uint8_t dblClick = 0, hasColor = 1;
int16_t charWidth = kCharWidth, stdLineHeight = kLineHeight, stdDescent = 3, stdAscent = 12;

int Size() { return current ? current->size : 12; }
int16_t Width(const char *text) {
  widthCalls++;
  // Advance per character is (2 * size + 1) / 3: size 18 gives 37 / 3 = 12, so "aaaaaa" is 72;
  // size 12 gives 25 / 3 = 8.
  return (int16_t)(std::strlen(text) * ((2 * Size() + 1) / 3));
}
// The size is the number after the first comma: "times,18" gives 18, "times,12,b" gives 12 because
// atoi stops at the second comma, and a spec with no comma gives 12. Each call allocates a font
// that Delete frees.
HFont Parse(const char *spec) {
  const char *comma = std::strchr(spec, ',');
  return reinterpret_cast<HFont>(new StubFont{comma ? std::atoi(comma + 1) : 12});
}
void Select(HFont font) { current = reinterpret_cast<StubFont *>(font); }
void Delete(HFont font) {
  if (current == reinterpret_cast<StubFont *>(font)) current = &programFont;
  delete reinterpret_cast<StubFont *>(font);
}
int16_t Ascent() { return (int16_t)Size(); }
int16_t Descent() { return (int16_t)(Size() / 4); }
int16_t Leading() { return 1; }
// For size 18: Height 18 + 4 = 22 and LineHeight 23.
int16_t Height() { return (int16_t)(Size() + Size() / 4); }
int16_t LineHeight() { return (int16_t)(Size() + Size() / 4 + 1); }
// Sets the colour later records carry and logs it, e.g. (0, 0, 255) becomes "0 0 255".
void Colour(uint8_t r, uint8_t g, uint8_t b) {
  colourNow = std::to_string(r) + " " + std::to_string(g) + " " + std::to_string(b);
  ColoursSelected().push_back(colourNow);
}
int penX = 0, penY = 0;
// MoveTo only places the pen; LineTo and PaintString record from it and move it on. Consecutive
// strings therefore follow each other: "abc" at size 18 advances penX by 36.
void MoveTo(int16_t x, int16_t y) {
  penX = x;
  penY = y;
}
void LineTo(int16_t x, int16_t y) {
  DrawList().push_back({"line", penX, penY, x, y, "", 0, colourNow});
  Stamp();
  penX = x;
  penY = y;
}
void PaintString(const char *text) {
  DrawList().push_back({"text", penX, penY, 0, 0, text, Size(), colourNow});
  Stamp();
  penX += Width(text);
}
// Shape operations store the rectangle's corners as (x1, y1)-(x2, y2), with no text and size 0.
void Record(const char *op, const MorvRect *r) {
  DrawList().push_back({op, r->left, r->top, r->right, r->bottom, "", 0, colourNow});
  Stamp();
}
void PaintRect(const MorvRect *r) { Record("paintrect", r); }
void FrameRect(const MorvRect *r) { Record("framerect", r); }
void FrameOval(const MorvRect *r) { Record("frameoval", r); }
void PaintOval(const MorvRect *r) { Record("paintoval", r); }
// The arc's two points go into x1..y2, and the rectangle's left and top are packed into size as
// left * 10000 + top, e.g. left 3 and top 40 give 30040.
void FrameArc(const MorvRect *r, PackedPoint a, PackedPoint b) {
  DrawList().push_back({"arc", PackedPointX(a), PackedPointY(a), PackedPointX(b), PackedPointY(b), "",
                        r->left * 10000 + r->top, colourNow});
  Stamp();
}
void Clip(const MorvRect *) {}
void Nothing() {}
void Select(HObj) {}
// Answers PanelRect for every object, so a test chooses the layout's panel by assigning PanelRect.
void GetRect(HObj, MorvRect *r) { *r = PanelRect; }
// Positive dx and dy shrink both sides: {0, 0, 100, 50} inset by (5, 2) becomes {5, 2, 95, 48}.
void Inset(MorvRect *r, int16_t dx, int16_t dy) {
  r->left += dx;
  r->right -= dx;
  r->top += dy;
  r->bottom -= dy;
}
void Load(MorvRect *r, int16_t l, int16_t t, int16_t rr, int16_t b) { *r = {l, t, rr, b}; }
void Offset(MorvRect *r, int16_t dx, int16_t dy) {
  r->left += dx;
  r->right += dx;
  r->top += dy;
  r->bottom += dy;
}
void LoadPoint(MorvPoint *p, int16_t x, int16_t y) { *p = {x, y}; }
// Half-open test: the right and bottom edges are outside, so (100, 10) is not in {0, 0, 100, 50}.
uint8_t InRect(PackedPoint p, const MorvRect *r) {
  int x = PackedPointX(p), y = PackedPointY(p);
  return x >= r->left && x < r->right && y >= r->top && y < r->bottom;
}
std::map<HObj, bool> enabled;
void Enable(HObj o) { enabled[o] = true; }
void Disable(HObj o) { enabled[o] = false; }
void Width0(int16_t) {}

CoreFuncTable coreTable;
InterFuncTable interTable;
bool handed = false;

}  // namespace

std::map<std::string, std::string> &Settings() {
  static std::map<std::string, std::string> s;
  return s;
}

MorvRect PanelRect{100, 50, 500, 1000};

std::vector<Drawn> &DrawList() {
  static std::vector<Drawn> d;
  return d;
}

// operator[] inserts false for an unknown button, so a button never enabled reads as disabled.
bool Enabled(HObj button) { return enabled[button]; }

uint64_t Work() { return streamReads + widthCalls; }

std::vector<std::string> &ColoursSelected() {
  static std::vector<std::string> c;
  return c;
}

const std::vector<std::string> &Messages() { return host::Messages(); }

void Reset() {
  if (!handed) {
    // Starting from a copy keeps every host entry not replaced below.
    coreTable = *host::CoreTable();
    coreTable.GetParamString = GetParam;
    coreTable.SetParam = SetParamStub;
    coreTable.StrTrim = TrimStub;
    coreTable.FileGetc = CountedGetc;
    coreTable.FileScanf = CountedScanf;
    coreTable.FileGets = CountedGets;
    // Zeroing leaves each interface entry not assigned below null.
    std::memset(&interTable, 0, sizeof interTable);
    interTable.ScreenRect = &screen;
    interTable.DblClick = &dblClick;
    interTable.StdCharWidth = &charWidth;
    interTable.StdLineHeight = &stdLineHeight;
    interTable.StdDescent = &stdDescent;
    interTable.StdAscent = &stdAscent;
    interTable.HasColor = &hasColor;
    interTable.TextStringWidth = Width;
    interTable.FontParse = Parse;
    interTable.FontSelect = Select;
    interTable.FontDelete = Delete;
    interTable.FontAscent = Ascent;
    interTable.FontDescent = Descent;
    interTable.FontLeading = Leading;
    interTable.FontHeight = Height;
    interTable.FontLineHeight = LineHeight;
    interTable.ColorSelect = Colour;
    interTable.DrawMoveTo = MoveTo;
    interTable.DrawLineTo = LineTo;
    interTable.DrawPaintString = PaintString;
    interTable.DrawPaintRect = PaintRect;
    interTable.DrawFrameRect = FrameRect;
    interTable.DrawFrameOval = FrameOval;
    interTable.DrawPaintOval = PaintOval;
    interTable.DrawFrameArc = FrameArc;
    interTable.DrawClipRect = Clip;
    interTable.ColorInvert = Invert;
    interTable.DrawInvertMode = Nothing;
    interTable.PenDotted = Dotted;
    interTable.PenDashed = Dashed;
    interTable.PenSolid = Solid;
    interTable.PenSetWidth = Width0;
    interTable.ColorBlack = Nothing;
    interTable.ColorRed = Nothing;
    interTable.ColorGreen = Nothing;
    interTable.ColorBlue = Nothing;
    interTable.ColorCyan = Nothing;
    interTable.ColorMagenta = Nothing;
    interTable.ColorYellow = Nothing;
    interTable.ColorWhite = Nothing;
    interTable.ObjectSelect = Select;
    interTable.ObjectGetRect = GetRect;
    interTable.ObjectEnable = Enable;
    interTable.ObjectDisable = Disable;
    interTable.RectInset = Inset;
    interTable.RectLoad = Load;
    interTable.RectOffset = Offset;
    interTable.PointLoad = LoadPoint;
    interTable.PointInRect = InRect;
    _MorvInit(&coreTable);
    _MorvIInit(&interTable, nullptr);
    // Set only after both tables are handed over, so later Resets skip straight to clearing state.
    handed = true;
  }
  // Release comes first, so the viewer's previous fonts go through Delete before FontTable is
  // refilled and the logs are cleared.
  Release();
  Settings().clear();
  ColoursSelected().clear();
  DrawList().clear();
  enabled.clear();
  penNow = "solid";
  inverted = false;
  PanelRect = {100, 50, 500, 1000};
  host::ClearLog();
  // A fresh stub font for each slot, all 18-point except slot 2 (24) and slots 4 and 5 (12).
  for (int i = 0; i < FONT_COUNT; i++) {
    static const int sizes[FONT_COUNT] = {18, 18, 24, 18, 12, 12, 18, 18, 18};
    FontTable[i].font = Parse(("times," + std::to_string(sizes[i])).c_str());
  }
  /* As DocviewInit measures them: the glyph 0xE6 in the 18-point symbol
   * font is 12 wide. */
  lcw = 12;
  lcw_2 = 6;
  lcw2 = 24;
  fracchar = (int16_t)SpecialIndex("arrowhorizex");
}

void Release() {
  // TopicNum is zeroed after the loop, so a further Release frees no topic again.
  for (int k = 0; k < TopicNum; k++) FreeTopic(&TopicStack[k]);
  TopicStack = (HistoryEntry *)gCore->MemFree(TopicStack);
  TopicNum = TopicCur = 0;
  topic = nullptr;
  jumps = gCore->ByteStoreFree(jumps);
  FreeFontCache();
  CloseFiles();
  FreeVariables();
  FreeState(&cstate);
  state = nullptr;
  for (int i = 0; i < FONT_COUNT; i++) {
    // Delete also moves the selection to programFont when the deleted font is the selected one.
    if (FontTable[i].font) Delete(FontTable[i].font);
    FontTable[i].font = nullptr;
  }
  Reader.Resume();
  ResetBrokenMessage();
}

std::string ScratchDir(const std::string &name) { return helpset::ScratchDir(name); }
void WriteFileBytes(const std::string &path, const std::string &bytes) {
  helpset::WriteFileBytes(path, bytes);
}
std::string ReadFileBytes(const std::string &path) { return helpset::ReadFileBytes(path); }
std::string Compile(const std::string &dir, const std::string &name, const std::string &source) {
  return helpset::Compile(dir, name, source);
}

}  // namespace unitenv
