/* Reading a topic: the render state (stream position, style stack, include
 * returns, file index), its snapshots, the font and colour tables, and the
 * execution of one statement of the compiled topic language.
 *
 * Every read goes through ReadByte and friends: the end of the file inside
 * a topic, or a target outside the file, marks the topic broken (one
 * message), and every loop of the layout stops on that mark. */
#include <math.h>
#include <string.h>

#include <string>

#include "viewer.h"

RenderState cstate;
StyleRecord *state;
FILE *file;
int16_t lineHeight, lineAscent, lineDescent;
FontEntry FontTable[FONT_COUNT];
int32_t VerbatimCount;
uint8_t ReadBroken;
uint32_t StatementsRun;
int SelectedFont;
static uint8_t BrokenShown;

const ColorEntry ColorTable[COLOR_COUNT] = {
    {0, 0, 0, "black"},     {255, 0, 0, "red"},     {0, 255, 0, "green"},
    {0, 0, 255, "blue"},    {0, 255, 255, "cyan"},  {255, 0, 255, "magenta"},
    {255, 255, 0, "yellow"}, {127, 127, 127, "gray"}, {255, 255, 255, "white"}};

static const char *const kFontNames[FONT_COUNT] = {"*",  "math", "mathl", "matht", "scrt",
                                                   "scrm", "b*",  "b*",    "prog"};

void BrokenTopicSays(const char *what) {
  ReadBroken = 1;
  if (BrokenShown) return;
  BrokenShown = 1;
  const char *path = "";
  if (cstate.file >= 0 && cstate.file < FileTableNum) path = FileTable[cstate.file].path;
  gCore->MessageShow(MSG_OK, "%s\n%s", what, path);
}

void BrokenTopic(void) { BrokenTopicSays("Help file damaged"); }

void ResetBrokenMessage(void) { BrokenShown = 0; }

int16_t Sat16(double value) {
  if (!(value == value)) return 0;
  if (value >= 32767.0) return 32767;
  if (value <= -32768.0) return -32768;
  return (int16_t)value;
}

int16_t StdCharWidthValue(void) { return *gInter->StdCharWidth; }
int16_t StdLineHeightValue(void) { return *gInter->StdLineHeight; }

/* ---- fonts, colours and the current stream -------------------------------- */

void setFont(int index) {
  index &= 0xff;
  if (index >= FONT_COUNT) index = FONT_TEXT;
  SelectedFont = index;
  if (FontTable[index].font) gInter->FontSelect(FontTable[index].font);
  lineHeight = gInter->FontLineHeight();
  lineAscent = gInter->FontAscent();
  lineDescent = gInter->FontDescent();
}

void SelectColour(int index) {
  if (index < 0 || index >= COLOR_COUNT) index = 0;
  gInter->ColorSelect(ColorTable[index].red, ColorTable[index].green, ColorTable[index].blue);
}

void SelectCurrentStream(void) {
  if (cstate.file >= 0 && cstate.file < FileTableNum) file = FileTable[cstate.file].stream;
  else file = 0;
}

int ReadByte(void) {
  if (ReadBroken) return -1;
  int c = file ? gCore->FileGetc(file) : EOF;
  if (c == EOF) {
    BrokenTopic();
    return -1;
  }
  return c;
}

int ReadNonBlank(void) {
  int c;
  do c = ReadByte();
  while (c == ' ' || c == '\t' || c == '\n' || c == '\r');
  return c;
}

void UnreadByte(void) {
  if (file && !ReadBroken) gCore->FileSeek(file, -1, SEEK_CUR);
}

long StreamTell(void) { return file ? gCore->FileTell(file) : 0; }

void StreamSeek(long pos) {
  if (file) gCore->FileSeek(file, pos, SEEK_SET);
}

bool ReadInt32(int32_t *value) {
  uint8_t bytes[4];
  for (int i = 0; i < 4; i++) {
    int c = ReadByte();
    if (c < 0) return false;
    bytes[i] = (uint8_t)c;
  }
  *value = HelpGetInt32(bytes);
  return true;
}

static bool IsNameChar(int c) {
  return c == '_' || c == '*' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9');
}

void ReadTargetName(char *name, size_t size) {
  size_t n = 0;
  int c = ReadNonBlank();
  while (c >= 0 && IsNameChar(c)) {
    if (n + 1 < size) name[n++] = (char)c;
    c = ReadByte();
  }
  if (c >= 0) UnreadByte();
  name[n] = 0;
}

/* A word of the style-name class after optional blanks, as statement
 * arguments give font and colour names. */
static void ReadStyleName(char *name, size_t size) {
  size_t n = 0;
  int c = ReadNonBlank();
  while (c >= 0 && (c == '*' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    (c >= '0' && c <= '9'))) {
    if (n + 1 < size) name[n++] = (char)c;
    c = ReadByte();
  }
  if (c >= 0) UnreadByte();
  name[n] = 0;
}

/* A "%f" argument; false (the stream left behind what was tried) when none
 * can be read. */
static bool ReadFloat(float *value) {
  if (!file || ReadBroken) return false;
  int n = gCore->FileScanf(file, "%f", value);
  if (n == EOF) BrokenTopic();
  return n == 1 && isfinite(*value);
}

static bool ReadInt(int32_t *value) {
  if (!file || ReadBroken) return false;
  int n = gCore->FileScanf(file, "%d", value);
  if (n == EOF) BrokenTopic();
  return n == 1;
}

/* ---- render states ---------------------------------------------------------- */

static void *Duplicate(const void *block, size_t size) {
  if (!block || size == 0) return 0;
  void *copy = gCore->MemAlloc(size);
  gCore->MemCopy(copy, block, size);
  return copy;
}

void FreeState(RenderState *s) {
  s->styles = (StyleRecord *)gCore->MemFree(s->styles);
  s->returns = (IncludeReturn *)gCore->MemFree(s->returns);
  s->styleCount = 0;
  s->returnCount = 0;
}

void CopyState(RenderState *dest, const RenderState *src) {
  if (dest == src) return;
  FreeState(dest);
  *dest = *src;
  dest->styles = (StyleRecord *)Duplicate(src->styles, sizeof(StyleRecord) * (size_t)src->styleCount);
  dest->returns =
      (IncludeReturn *)Duplicate(src->returns, sizeof(IncludeReturn) * (size_t)src->returnCount);
  if (!dest->styles) dest->styleCount = 0;
  if (!dest->returns) dest->returnCount = 0;
}

void SaveState(RenderState *s) {
  FreeState(s);
  uint32_t pos = (uint32_t)StreamTell();
  CopyState(s, &cstate);
  s->pos = pos;
}

static StyleRecord NewStyle(void) {
  StyleRecord r;
  memset(&r, 0, sizeof r);
  r.spaceBefore = (int8_t)(uint8_t)((StdLineHeightValue() / 2) & 0xff);
  r.parStart = 1;
  return r;
}

/* The style stack is never empty while a topic is read. */
static void EnsureStyle(void) {
  if (cstate.styleCount > 0 && cstate.styles) return;
  cstate.styles = (StyleRecord *)gCore->MemFree(cstate.styles);
  cstate.styles = (StyleRecord *)gCore->MemAlloc(sizeof(StyleRecord));
  cstate.styles[0] = NewStyle();
  cstate.styleCount = 1;
}

void RestoreState(RenderState *s) {
  uint32_t pos = cstate.pos;
  FreeState(&cstate);
  cstate = *s;
  cstate.pos = pos;
  s->styles = 0;
  s->returns = 0;
  s->styleCount = 0;
  s->returnCount = 0;
  EnsureStyle();
  state = &cstate.styles[cstate.styleCount - 1];
  setFont(state->font);
  SelectColour(state->colour);
  SelectCurrentStream();
  StreamSeek((long)s->pos);
}

void InitCState(uint32_t offset) {
  FreeState(&cstate);
  cstate.pos = offset;
  memset(&cstate.included, 0, sizeof cstate.included);
  EnsureStyle();
  state = &cstate.styles[0];
}

void ScopeStart(void) {
  EnsureStyle();
  if (cstate.styleCount == INT16_MAX) return;
  cstate.styles = (StyleRecord *)gCore->MemRealloc(
      cstate.styles, sizeof(StyleRecord) * (size_t)(cstate.styleCount + 1));
  cstate.styles[cstate.styleCount] = cstate.styles[cstate.styleCount - 1];
  cstate.styleCount++;
  state = &cstate.styles[cstate.styleCount - 1];
}

void ScopeEnd(void) {
  EnsureStyle();
  if (cstate.styleCount <= 1) {
    gCore->MessageShow(MSG_OK, "Unbalanced }");
    state = &cstate.styles[0];
    return;
  }
  cstate.styleCount--;
  cstate.styles = (StyleRecord *)gCore->MemRealloc(cstate.styles,
                                                   sizeof(StyleRecord) * (size_t)cstate.styleCount);
  state = &cstate.styles[cstate.styleCount - 1];
  setFont(state->font);
  SelectColour(state->colour);
}

/* ---- includes ------------------------------------------------------------------- */

/* The name of the topic whose body starts at pos in file f, or "?". */
static const char *TopicNameAt(int8_t f, int32_t pos) {
  if (topic && topic->topic && topic->pages && topic->pageCount > 0 &&
      topic->pages[0].file == f && (int32_t)topic->pages[0].pos == pos)
    return topic->topic->name;
  if (f < 0 || f >= FileTableNum) return "?";
  for (int i = 0; i < FileTable[f].count; i++) {
    if (FileTable[f].index[i].offset == pos) return FileTable[f].index[i].name;
  }
  return "?";
}

/* The topics being read, outermost first: the topic shown (when the page
 * table tells where it starts) and each included one. */
struct ReadTopic {
  int8_t file;
  int32_t pos;
};

static int TopicsBeingRead(ReadTopic *chain) {
  int n = 0;
  if (topic && topic->pages && topic->pageCount > 0)
    chain[n++] = {topic->pages[0].file, (int32_t)topic->pages[0].pos};
  for (int i = 0; i < cstate.returnCount && cstate.returns; i++)
    chain[n++] = {cstate.returns[i].topicFile, cstate.returns[i].topicPos};
  return n;
}

/* True, after the message "include cycle: A -> B -> A", when the target is
 * one of the topics being read. */
static bool IncludeCycle(int8_t targetFile, int32_t target) {
  ReadTopic chain[MAX_INCLUDE_DEPTH + 1];
  int n = TopicsBeingRead(chain);
  for (int i = 0; i < n; i++) {
    if (chain[i].file != targetFile || chain[i].pos != target) continue;
    std::string text = "include cycle:";
    for (int k = i; k < n; k++) text.append(" ").append(TopicNameAt(chain[k].file, chain[k].pos)).append(" ->");
    text.append(" ").append(TopicNameAt(targetFile, target));
    BrokenTopicSays(text.c_str());
    return true;
  }
  return false;
}

/* ---- bytes read through includes ------------------------------------------------ */

/* Includes within includes can make a topic read the same topics over and
 * over, exponentially often.  What is read in included topics is counted as
 * the help compiler counts it: every byte a reading goes over, once, however
 * often it is looked at (a snapshot restored, an item put back or a part
 * measured before it is drawn takes its count back with it).  Two counts:
 * what formulas read in the topics they include, and on in the topics those
 * include, over the topic shown and the topics it includes from text; and
 * what a page reads in topics included from text.  The compiler reads a
 * topic's text once, in its own place: a topic included from text takes
 * what its formulas read back with it when it ends, so that one included
 * twice is counted once.  The innermost included topic's reading goes into
 * its count when it includes another topic or ends, and up to where it
 * stands whenever the bound is checked. */

static bool InnermostFromFormula(void) {
  return cstate.returnCount > 0 && cstate.returns && cstate.returns[cstate.returnCount - 1].fromFormula;
}

static int64_t ReadInInnermost(long at) {
  if (cstate.returnCount <= 0 || !cstate.returns) return 0;
  return at > (long)cstate.included.from ? at - (long)cstate.included.from : 0;
}

/* The innermost included topic's reading, up to at, into its count. */
static void Settle(long at) {
  if (cstate.returnCount <= 0 || !cstate.returns) return;
  int64_t n = ReadInInnermost(at);
  if (InnermostFromFormula()) cstate.included.byFormulas += n;
  else cstate.included.onPage += n;
  cstate.included.from = (uint32_t)at;
}

bool IncludedWithinBound(long at) {
  IncludedReading r = cstate.included;
  if (InnermostFromFormula()) r.byFormulas += ReadInInnermost(at);
  else r.onPage += ReadInInnermost(at);
  if (r.byFormulas <= HELP_MAX_INCLUDED_BYTES && r.onPage <= HELP_MAX_INCLUDED_BYTES) return true;
  std::string bound = std::to_string(HELP_MAX_INCLUDED_BYTES);
  if (r.byFormulas > HELP_MAX_INCLUDED_BYTES)
    BrokenTopicSays(("formulas read more than " + bound + " bytes through includes").c_str());
  else
    BrokenTopicSays(("includes read more than " + bound + " bytes on one page").c_str());
  return false;
}

void StartPageCount(void) {
  Settle((long)cstate.pos);
  cstate.included.onPage = 0;
}

static void Include(void) {
  if (cstate.returnCount >= MAX_INCLUDE_DEPTH) {
    BrokenTopicSays(INCLUDES_TOO_DEEP);
    return;
  }
  int kind = ReadByte();
  if (kind < 0) return;
  int32_t target = 0;
  int8_t targetFile = cstate.file;
  int8_t ownFile = cstate.file;
  if (kind == HELP_TARGET_LOCAL) {
    if (!ReadInt32(&target)) return;
  } else {
    char name[64];
    ReadTargetName(name, sizeof name);
    if (ReadBroken) return;
    if (!FarJump(name, &target)) {
      cstate.file = ownFile;
      return;
    }
    targetFile = cstate.file;
    cstate.file = ownFile;
  }
  if (targetFile < 0 || targetFile >= FileTableNum || target < 0 ||
      target >= FileTable[targetFile].size) {
    BrokenTopic();
    return;
  }
  if (IncludeCycle(targetFile, target)) return;
  uint32_t back = (uint32_t)StreamTell();
  Settle((long)back);
  if (!IncludedWithinBound((long)back)) return;
  uint8_t fromFormula = InFormula || InnermostFromFormula();
  cstate.returns = (IncludeReturn *)gCore->MemRealloc(
      cstate.returns, sizeof(IncludeReturn) * (size_t)(cstate.returnCount + 1));
  IncludeReturn *r = &cstate.returns[cstate.returnCount];
  r->pos = back;
  r->file = ownFile;
  r->topicFile = targetFile;
  r->topicPos = target;
  r->fromFormula = fromFormula;
  r->formulaBytesBehind = cstate.included.byFormulas;
  cstate.included.from = (uint32_t)target;
  cstate.returnCount++;
  cstate.file = targetFile;
  SelectCurrentStream();
  StreamSeek(target);
}

static void EndInclude(void) {
  long at = StreamTell();
  Settle(at);
  IncludedWithinBound(at);
  IncludeReturn r = cstate.returns[cstate.returnCount - 1];
  cstate.returnCount--;
  if (cstate.returnCount == 0) cstate.returns = (IncludeReturn *)gCore->MemFree(cstate.returns);
  if (!r.fromFormula) cstate.included.byFormulas = r.formulaBytesBehind;
  cstate.included.from = r.pos;
  cstate.file = r.file;
  SelectCurrentStream();
  StreamSeek((long)r.pos);
}

/* ---- statements ------------------------------------------------------------------ */

int32_t Statement(int code) {
  if (code < TC_FONT || code > TC_VERBATIM) return -1;
  StatementsRun++;
  EnsureStyle();
  state = &cstate.styles[cstate.styleCount - 1];
  char name[32];
  float a, b;
  switch (code) {
    case TC_FONT:
      ReadStyleName(name, sizeof name);
      for (int i = 0; i < FONT_COUNT; i++) {
        if (strcmp(kFontNames[i], name) == 0) {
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
      ReadStyleName(name, sizeof name);
      for (int i = 0; i < COLOR_COUNT; i++) {
        if (strcmp(ColorTable[i].name, name) == 0) {
          state->colour = (uint8_t)i;
          SelectColour(i);
          break;
        }
      }
      return 0;
    case TC_LEFT_INDENT:
      if (ReadFloat(&a)) state->leftIndent = state->firstIndent = Sat16((double)a * StdCharWidthValue());
      return TC_LEFT_INDENT;
    case TC_FIRST_INDENT:
      if (ReadFloat(&a))
        state->firstIndent = Sat16((double)Sat16((double)a * StdCharWidthValue()) + state->leftIndent);
      return 0;
    case TC_PAR:
      return TC_PAR;
    case TC_SPACE_BEFORE:
      if (ReadFloat(&a))
        state->spaceBefore = (int8_t)(uint8_t)(Sat16((double)a * StdLineHeightValue()) & 0xff);
      return 0;
    case TC_SPACE_AFTER:
      if (ReadFloat(&a))
        state->spaceAfter = (int8_t)(uint8_t)(Sat16((double)a * StdLineHeightValue()) & 0xff);
      return 0;
    case TC_TABS:
      if (ReadFloat(&a) && ReadFloat(&b)) {
        state->tabs[0] = (uint8_t)(Sat16((double)a * StdCharWidthValue()) & 0xff);
        state->tabs[1] = (uint8_t)(Sat16((double)b * StdCharWidthValue()) & 0xff);
      }
      return 0;
    case TC_TAB:
      return TC_TAB;
    case TC_HARD_BLANK:
    case TC_LITERAL:
      return -1;
    case TC_FLUSH_RIGHT:
    case TC_CENTRE:
    case TC_LEVEL:
      return code;
    case TC_END:
      if (cstate.returnCount > 0 && cstate.returns) {
        EndInclude();
        return 0;
      }
      return TC_END;
    case TC_JUMP:
      return TC_JUMP;
    case TC_INCLUDE:
      Include();
      return 0;
    case TC_PICTURE:
    case TC_DESC:
      return code;
    case TC_VERBATIM: {
      int32_t n = 0;
      if (!ReadInt(&n) || n < 0) n = 0;
      if (n > 32767) n = 32767;
      VerbatimCount = n;
      char rest[100];
      if (file && !ReadBroken && !gCore->FileGets(rest, sizeof rest, file)) BrokenTopic();
      return TC_VERBATIM;
    }
  }
  return -1;
}

void ProcessStatements(void) {
  for (;;) {
    int c = ReadNonBlank();
    if (c < 0) return;
    if (c < TC_TOPIC) {
      UnreadByte();
      return;
    }
    Statement(c);
  }
}

/* ---- lines --------------------------------------------------------------------------- */

static int PenX, PenY;

void myLine(int x1, int y1, int x2, int y2) {
  if (x1 == x2) {
    if (y2 >= y1) y2++;
    else y1++;
  }
  gInter->DrawMoveTo(Sat16(x1), Sat16(y1));
  gInter->DrawLineTo(Sat16(x2), Sat16(y2));
}

void myMoveTo(int x, int y) {
  PenX = x;
  PenY = y;
}

void myLineTo(int x, int y) {
  myLine(PenX, PenY, x, y);
  PenX = x;
  PenY = y;
}
