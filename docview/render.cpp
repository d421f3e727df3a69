/* The render state (the reading of a topic and its style stack), its
 * snapshots, the font and colour tables, and the statements of the
 * compiled topic language carried out on the style.
 *
 * Topics are read by the shared reader (common/helpreader.cpp) through
 * cstate.reading; this file gives it the open help files. */
#include <math.h>
#include <string.h>

#include <string>

#include "viewer.h"

// Keeps the live render state cstate, whose reading the shared reader advances and whose style
// stack the topic statements change, with state pointing at the top style record after every
// change. ViewerFiles gives the reader the open help files: it seeks and reads bytes through gCore
// and resolves named targets through FarJump. SaveState takes a deep copy of cstate, and
// RestoreState moves a snapshot's style block back into cstate and reselects its font and colour.
// ScopeStart and ScopeEnd push and pop style records around braces. setFont and SelectColour
// select table entries, and setFont also refreshes the line metrics kept here.
RenderState cstate;
StyleRecord *state;
int16_t lineHeight, lineAscent, lineDescent;
FontEntry FontTable[FONT_COUNT];
int SelectedFont;
// Set once a stop message has been shown and cleared by ResetBrokenMessage, so later stops stay
// silent until then.
static uint8_t BrokenShown;

const ColorEntry ColorTable[COLOR_COUNT] = {
    {0, 0, 0, "black"},     {255, 0, 0, "red"},     {0, 255, 0, "green"},
    {0, 0, 255, "blue"},    {0, 255, 255, "cyan"},  {255, 0, 255, "magenta"},
    {255, 255, 0, "yellow"}, {127, 127, 127, "gray"}, {255, 255, 255, "white"}};

// Names the font statement is matched against, in FontTable order; "b*" stands at both the jump
// and bold positions, and because ApplyStatement stops at the first match, the font statement "b*"
// selects index 6.
static const char *const kFontNames[FONT_COUNT] = {"*",  "math", "mathl", "matht", "scrt",
                                                   "scrm", "b*",  "b*",    "prog"};

/* ---- the open files as the reader reads them ------------------------------------ */

/* The name of the topic whose body starts at pos in file f, or "?". */
static const char *TopicNameAt(int f, int32_t pos) {
  // The newest history entry is checked first, by the place its first page starts reading; only
  // after that is the file's index scanned for an entry at that offset.
  if (topic && topic->topic && topic->pages && topic->pageCount > 0 &&
      topic->pages[0].reading.topicFile == f && topic->pages[0].reading.topicPos == pos)
    return topic->topic->name;
  // A file index outside the table gives "?" instead of reading FileTable out of range.
  if (f < 0 || f >= FileTableNum) return "?";
  for (int i = 0; i < FileTable[f].count; i++) {
    if (FileTable[f].index[i].offset == pos) return FileTable[f].index[i].name;
  }
  return "?";
}

class ViewerFiles : public HelpFiles {
 public:
  bool Seek(int f, long pos) override {
    // An unknown file index leaves stream_ null and reports the seek as failed.
    stream_ = f >= 0 && f < FileTableNum ? FileTable[f].stream : 0;
    return stream_ && gCore->FileSeek(stream_, pos, SEEK_SET) == 0;
  }
  int Get() override {
    int c = gCore->FileGetc(stream_);
    return c == EOF ? -1 : c;
  }
  long Size(int f) override { return f >= 0 && f < FileTableNum ? FileTable[f].size : 0; }
  /* As FarJump resolves it, from the file being read. */
  bool Resolve(const char *name, int *f, int32_t *offset) override {
    // FarJump sets cstate.reading.file to the file holding the target. That file is handed out
    // through *f and the reading's own file is put back, so resolving a name does not move the
    // live reading.
    int8_t own = cstate.reading.file;
    TopicEntry *entry = FarJump(name, offset);
    *f = cstate.reading.file;
    cstate.reading.file = own;
    return entry != 0;
  }
  std::string TopicName(int f, int32_t offset) override { return TopicNameAt(f, offset); }
  float ToFloat(const char *text) override {
    float value = 0;
    gCore->StrScanf(text, "%f", &value);
    return value;
  }
  /* Shows what is wrong once per topic shown. */
  void Stopped(const char *reason) override {
    if (BrokenShown) return;
    BrokenShown = 1;
    // The path stays empty when the reading's file index is outside the table.
    const char *path = "";
    int f = cstate.reading.file;
    if (f >= 0 && f < FileTableNum) path = FileTable[f].path;
    gCore->MessageShow(MSG_OK, "%s\n%s", reason, path);
  }

 private:
  FILE *stream_ = 0;
};

static ViewerFiles Files;
// Bound to Files and to cstate.reading, so InitCState and RestoreState, which replace that
// reading, decide where the reader reads next.
HelpReader Reader(&Files, &cstate.reading);

void BrokenTopic(void) { Reader.Stop(HELP_DAMAGED); }

void ResetBrokenMessage(void) { BrokenShown = 0; }

int16_t Sat16(double value) {
  // NaN is the only value unequal to itself and gives 0. Out-of-range values clamp, so 40000.7
  // gives 32767. In-range values truncate toward zero, so -2.9 gives -2.
  if (!(value == value)) return 0;
  if (value >= 32767.0) return 32767;
  if (value <= -32768.0) return -32768;
  return (int16_t)value;
}

int16_t StdCharWidthValue(void) { return *gInter->StdCharWidth; }
int16_t StdLineHeightValue(void) { return *gInter->StdLineHeight; }

/* ---- fonts and colours ------------------------------------------------------------ */

void setFont(int index) {
  // Only the low byte counts and anything past the table falls back to the text font: 0x107 keeps
  // 7 (bold), while 9 and -1 (which masks to 255) both become FONT_TEXT.
  index &= 0xff;
  if (index >= FONT_COUNT) index = FONT_TEXT;
  SelectedFont = index;
  // An entry with no font leaves the previous font selected, yet the line metrics are still read
  // back from whatever font is selected.
  if (FontTable[index].font) gInter->FontSelect(FontTable[index].font);
  lineHeight = gInter->FontLineHeight();
  lineAscent = gInter->FontAscent();
  lineDescent = gInter->FontDescent();
}

void SelectColour(int index) {
  // An out-of-range index selects the first table entry, black.
  if (index < 0 || index >= COLOR_COUNT) index = 0;
  gInter->ColorSelect(ColorTable[index].red, ColorTable[index].green, ColorTable[index].blue);
}

/* ---- render states ---------------------------------------------------------- */

static void *Duplicate(const void *block, size_t size) {
  // A null block or a zero size gives null instead of an allocation, and CopyState then records an
  // empty style stack.
  if (!block || size == 0) return 0;
  void *copy = gCore->MemAlloc(size);
  gCore->MemCopy(copy, block, size);
  return copy;
}

void FreeState(RenderState *s) {
  s->styles = (StyleRecord *)gCore->MemFree(s->styles);
  s->styleCount = 0;
}

void CopyState(RenderState *dest, const RenderState *src) {
  if (dest == src) return;
  // dest's own block is released before the struct copy overwrites its pointer. dest then gets its
  // own duplicate of src's styles, so either record can be freed without touching the other.
  FreeState(dest);
  *dest = *src;
  dest->styles = (StyleRecord *)Duplicate(src->styles, sizeof(StyleRecord) * (size_t)src->styleCount);
  if (!dest->styles) dest->styleCount = 0;
}

void SaveState(RenderState *s) { CopyState(s, &cstate); }

static StyleRecord NewStyle(void) {
  StyleRecord r;
  memset(&r, 0, sizeof r);
  // This is half a standard line height kept in 8 bits. A 20-pixel line gives 10, while a
  // 300-pixel line gives 150, which the signed field reads back as -106.
  r.spaceBefore = (int8_t)(uint8_t)((StdLineHeightValue() / 2) & 0xff);
  r.parStart = 1;
  return r;
}

/* The style stack is never empty while a topic is read. */
static void EnsureStyle(void) {
  // A positive count with a block is kept as it is; anything else is replaced by a single fresh
  // default style.
  if (cstate.styleCount > 0 && cstate.styles) return;
  cstate.styles = (StyleRecord *)gCore->MemFree(cstate.styles);
  cstate.styles = (StyleRecord *)gCore->MemAlloc(sizeof(StyleRecord));
  cstate.styles[0] = NewStyle();
  cstate.styleCount = 1;
}

void RestoreState(RenderState *s) {
  FreeState(&cstate);
  // This takes over the snapshot's style block. The snapshot is emptied so that freeing it later
  // cannot free cstate's styles.
  cstate = *s;
  s->styles = 0;
  s->styleCount = 0;
  // A snapshot without styles still yields a one-record stack, so state has a record to point at
  // before font and colour are reselected.
  EnsureStyle();
  state = &cstate.styles[cstate.styleCount - 1];
  setFont(state->font);
  SelectColour(state->colour);
}

void InitCState(int8_t file, uint32_t offset) {
  // The previous topic's style stack is dropped, and a single default style starts the new
  // reading.
  FreeState(&cstate);
  cstate.reading = HelpTopicReading(file, (int32_t)offset);
  EnsureStyle();
  state = &cstate.styles[0];
}

void ScopeStart(void) {
  EnsureStyle();
  // The stack stops growing at INT16_MAX records; a scope opened beyond that shares the top
  // record.
  if (cstate.styleCount == INT16_MAX) return;
  cstate.styles = (StyleRecord *)gCore->MemRealloc(
      cstate.styles, sizeof(StyleRecord) * (size_t)(cstate.styleCount + 1));
  // The new record starts as a copy of the one below it, so a scope inherits its font, colour,
  // indents and tabs; nothing is reselected because nothing changed.
  cstate.styles[cstate.styleCount] = cstate.styles[cstate.styleCount - 1];
  cstate.styleCount++;
  state = &cstate.styles[cstate.styleCount - 1];
}

void ScopeEnd(void) {
  EnsureStyle();
  // A close brace with only the base record left shows a message and keeps that record, so the
  // stack never becomes empty.
  if (cstate.styleCount <= 1) {
    gCore->MessageShow(MSG_OK, "Unbalanced }");
    state = &cstate.styles[0];
    return;
  }
  cstate.styleCount--;
  cstate.styles = (StyleRecord *)gCore->MemRealloc(cstate.styles,
                                                   sizeof(StyleRecord) * (size_t)cstate.styleCount);
  state = &cstate.styles[cstate.styleCount - 1];
  // The outer scope's font and colour are selected again, since the inner scope may have changed
  // them.
  setFont(state->font);
  SelectColour(state->colour);
}

/* ---- statements ------------------------------------------------------------------ */

/* A number of standard character widths or line heights, in pixels. */
static int16_t Scaled(float value, int16_t unit) { return Sat16((double)value * unit); }

/* The low 8 bits of a pixel size, as a signed or unsigned field keeps them. */
static uint8_t Low8(int16_t value) { return (uint8_t)(value & 0xff); }

int32_t ApplyStatement(const HelpStatement &s) {
  EnsureStyle();
  // state is taken from the stack again here, because ScopeStart's realloc may have moved the
  // block.
  state = &cstate.styles[cstate.styleCount - 1];
  const float *n = s.numbers;
  bool given = s.numberCount > 0;
  switch (s.code) {
    case TC_FONT:
      // An unknown font name leaves the style unchanged; a known one stores its table index, so
      // "prog" gives 8.
      for (int i = 0; i < FONT_COUNT; i++) {
        if (strcmp(kFontNames[i], s.name) == 0) {
          state->font = (uint8_t)i;
          setFont(i);
          break;
        }
      }
      return 0;
    case TC_BOLD:
      state->font = FONT_BOLD;
      setFont(FONT_BOLD);
      return 0;
    case TC_COLOR:
      for (int i = 0; i < COLOR_COUNT; i++) {
        if (strcmp(ColorTable[i].name, s.name) == 0) {
          state->colour = (uint8_t)i;
          SelectColour(i);
          break;
        }
      }
      return 0;
    case TC_LEFT_INDENT:
      // Setting the left indent also resets the first-line indent to the same value; 4 at an
      // 8-pixel character width gives 32 for both.
      if (given) state->leftIndent = state->firstIndent = Scaled(n[0], StdCharWidthValue());
      return TC_LEFT_INDENT;
    case TC_FIRST_INDENT:
      // The first-line indent counts from the current left indent: with a left indent of 32, a
      // value of -2 at width 8 gives 16.
      if (given) state->firstIndent = Sat16((double)Scaled(n[0], StdCharWidthValue()) + state->leftIndent);
      return 0;
    case TC_SPACE_BEFORE:
      // Only the low 8 bits are kept. 1.5 lines of 12 pixels gives 18, but 20 such lines (240)
      // reads back as -16.
      if (given) state->spaceBefore = (int8_t)Low8(Scaled(n[0], StdLineHeightValue()));
      return 0;
    case TC_SPACE_AFTER:
      if (given) state->spaceAfter = (int8_t)Low8(Scaled(n[0], StdLineHeightValue()));
      return 0;
    case TC_TABS:
      if (given) {
        // Both tab stops keep the unsigned low byte, so 40 characters of 8 pixels (320) is stored
        // as 64.
        state->tabs[0] = Low8(Scaled(n[0], StdCharWidthValue()));
        state->tabs[1] = Low8(Scaled(n[1], StdCharWidthValue()));
      }
      return 0;
    case TC_PAR:
    case TC_TAB:
    case TC_FLUSH_RIGHT:
    case TC_CENTRE:
    case TC_LEVEL:
    case TC_DESC:
    case TC_VERBATIM:
      // These statements change no style; their code is handed back for the page layout to act on.
      return s.code;
    default:
      return 0;
  }
}

/* ---- lines --------------------------------------------------------------------------- */

static int PenX, PenY;

void myLine(int x1, int y1, int x2, int y2) {
  // A vertical line is lengthened by one pixel at its larger-y end, whichever way it runs:
  // (5,10)-(5,20) draws to y 21, and (5,20)-(5,10) starts at y 21.
  if (x1 == x2) {
    if (y2 >= y1) y2++;
    else y1++;
  }
  gInter->DrawMoveTo(Sat16(x1), Sat16(y1));
  gInter->DrawLineTo(Sat16(x2), Sat16(y2));
}

void myMoveTo(int x, int y) {
  // Only the pen is recorded here; myLineTo draws from it and then moves it to its end point.
  PenX = x;
  PenY = y;
}

void myLineTo(int x, int y) {
  myLine(PenX, PenY, x, y);
  PenX = x;
  PenY = y;
}
