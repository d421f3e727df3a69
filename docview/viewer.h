/* The help viewer's internal declarations: its records, the module-wide
 * state shared by its parts, and the operations one part offers another.
 *
 * Parts: files.cpp (help file table, index, variables, conditions, named
 * targets), render.cpp (reading a topic: render state, style stack,
 * statements), layout.cpp (the text panel's draw procedure, paging, aligned
 * groups, description lists, links), formula.cpp (formulas), figure.cpp
 * (pictures), window.cpp (exports, window, history, buttons, mouse),
 * search.cpp (the topic search dialog). */
#ifndef DOCVIEW_VIEWER_H
#define DOCVIEW_VIEWER_H

#include <stdint.h>
#include <stdio.h>

#include "helpformat.h"
#include "modentry.h"

/* ---- help files (files.cpp) --------------------------------------------- */

struct HelpFile {
  FILE *stream;      /* open for reading while the window exists */
  char *path;        /* owned */
  TopicEntry *index; /* owned, count records */
  int16_t count;
  long size;         /* bytes in the file, checked when the index is read */
};

struct ViewerVariable {
  char *name;
  char *value;
};

/* At most this many files: other records keep a file index in 8 bits. */
#define MAX_HELP_FILES 127
/* Index lines are at most this long. */
#define INDEX_LINE_MAX 299

extern HelpFile *FileTable;
extern int16_t FileTableNum;
extern ViewerVariable *JumpVarTable;
extern int16_t JumpVarTableNum;

/* Builds the file list from a blank-separated list of names (the caller's
 * text is left as it is). */
void OpenFileList(const char *list);
/* A path for a listed name: kept when it holds "/", else appended to the
 * [Paths] KERNEL setting.  Owned by the caller. */
char *HelpPath(const char *name);
TopicEntry *SearchIndex(int16_t file, const char *name);
uint8_t Condition(int16_t file, int16_t topic);
/* Resolves a named target over all open files; sets cstate's file index and
 * *pos.  Null (after one message) when not even "kh_Empty" can be found. */
TopicEntry *FarJump(const char *target, int32_t *pos);
void CloseFiles(void);
void FreeVariables(void);

/* ---- reading a topic (render.cpp) --------------------------------------- */

struct StyleRecord {
  uint8_t font;
  uint8_t colour;
  int16_t leftIndent;
  int16_t firstIndent;
  int8_t spaceBefore;
  int8_t spaceAfter;
  uint8_t tabs[2];
  uint8_t parStart;
};

struct IncludeReturn {
  uint32_t pos;
  int8_t file;
  /* The included topic: where its body starts, to tell an include cycle. */
  int8_t topicFile;
  int32_t topicPos;
  /* Read in place from a formula, or from a topic so read: what it reads
   * counts toward the formulas' bound. */
  uint8_t fromFormula;
  /* Included from text: the formulas' count at the include, taken up
   * again behind it. */
  int64_t formulaBytesBehind;
};

/* Bytes read in included topics (render.cpp), each counted once however
 * often it is read. */
struct IncludedReading {
  int64_t byFormulas; /* by formulas, over the topic shown */
  int64_t onPage;     /* in topics included from text, since the page began */
  uint32_t from;      /* where the innermost included topic's reading began
                       * or went on; what it read since is not counted yet */
};

struct RenderState {
  uint32_t pos;
  StyleRecord *styles;
  IncludeReturn *returns;
  int16_t styleCount;
  int16_t returnCount;
  int8_t file;
  IncludedReading included;
};

struct FontEntry {
  HFont font;
  const char *name;
};

struct ColorEntry {
  uint8_t red, green, blue;
  const char *name;
};

#define FONT_COUNT 9
enum {
  FONT_TEXT = 0, FONT_MATH = 1, FONT_MATHL = 2, FONT_MATHT = 3, FONT_SCRT = 4,
  FONT_SCRM = 5, FONT_JUMP = 6, FONT_BOLD = 7, FONT_PROG = 8
};
#define COLOR_COUNT 9

/* Includes nested deeper than this end the topic with a message (the help
 * compiler refuses deeper ones); so does an include of a topic that is
 * being read already. */
#define MAX_INCLUDE_DEPTH 16
#define INCLUDES_TOO_DEEP "includes nested more than 16 deep"

extern RenderState cstate;
extern StyleRecord *state;
extern FILE *file;
extern int16_t lineHeight, lineAscent, lineDescent;
extern FontEntry FontTable[FONT_COUNT];
extern const ColorEntry ColorTable[COLOR_COUNT];
extern int32_t VerbatimCount;

/* Set when the topic being read turned out damaged (end of file inside it,
 * an offset outside the file, includes nested too deeply): every reader
 * stops, and the layout treats it as the end of the topic. */
extern uint8_t ReadBroken;
/* Shows "Help file damaged" once per topic shown and sets ReadBroken. */
void BrokenTopic(void);
/* The same with what is wrong in place of "Help file damaged". */
void BrokenTopicSays(const char *what);
/* Statements carried out so far (a layout that ran none can be reused). */
extern uint32_t StatementsRun;
/* The FontTable index setFont selected last. */
extern int SelectedFont;
/* Allows the message again (a new topic is shown). */
void ResetBrokenMessage(void);

int16_t Sat16(double value);
int16_t StdCharWidthValue(void);
int16_t StdLineHeightValue(void);

void setFont(int index);
void SelectColour(int index);
void SelectCurrentStream(void);
/* One byte of the current stream, or -1 at its end (the topic is broken). */
int ReadByte(void);
/* The next byte that is not a blank, tab or line end; -1 at the end. */
int ReadNonBlank(void);
void UnreadByte(void);
long StreamTell(void);
void StreamSeek(long pos);
/* A little-endian 32-bit number; false at the end of the stream. */
bool ReadInt32(int32_t *value);
/* A name of letters, digits, "_" and "*" after optional blanks, at most
 * size - 1 bytes (the rest of a longer name is stepped over). */
void ReadTargetName(char *name, size_t size);

/* Reading more than HELP_MAX_INCLUDED_BYTES through includes, by the
 * formulas of the topic shown (the help compiler refuses such files) or on
 * one page, ends the topic with a message ("formulas read more than N
 * bytes through includes", "includes read more than N bytes on one page").
 * False, after the message, when what was read up to the position at of
 * the current stream is past the bound. */
bool IncludedWithinBound(long at);
/* A draw begins at the current page's start: the page's count starts
 * afresh. */
void StartPageCount(void);

void SaveState(RenderState *snapshot);
void RestoreState(RenderState *snapshot);
void CopyState(RenderState *dest, const RenderState *src);
void FreeState(RenderState *snapshot);
void InitCState(uint32_t offset);
void ScopeStart(void);
void ScopeEnd(void);
int32_t Statement(int code);
void ProcessStatements(void);
void myLine(int x1, int y1, int x2, int y2);
void myMoveTo(int x, int y);
void myLineTo(int x, int y);

/* ---- page layout (layout.cpp) ------------------------------------------- */

struct HistoryEntry {
  RenderState *pages;
  TopicEntry *topic;
  uint8_t flags; /* bit 0: re-page before it is shown again */
  int16_t pageCount;
  int16_t curPage;
  int16_t lastPage;
};

#define REPAGE_FLAG 1
#define MAX_HISTORY 20

struct MathBox {
  int16_t x, y, top, baseline, bottom, maxBottom, advance;
};

/* One link of the page last drawn; 16 bytes in the link store. */
struct LinkRecord {
  uint32_t pos;  /* stream position of the target's kind byte */
  MorvRect rect;
  int8_t file;
  uint8_t spare[3];
};

extern HistoryEntry *TopicStack;
extern int16_t TopicNum, TopicCur;
extern HistoryEntry *topic;
extern uint8_t maxpass;
extern uint8_t pass;
extern ByteStore *jumps;
extern uint8_t InDraw;

/* The text panel's draw procedure. */
void DrawPanel(HObj panel);
void RepageTopic(void);
void FreeTopic(HistoryEntry *entry);

/* ---- formulas (formula.cpp) --------------------------------------------- */

/* Constructs, scripts and brace groups nest at most this deep in one
 * formula (the help compiler refuses deeper ones). */
#define MAX_FORMULA_NESTING 40
#define FORMULA_TOO_DEEP "formula nested more than 40 deep"

extern int16_t lcw, lcw_2, lcw2;
extern int16_t fracchar;
extern int16_t InScript;
/* Set while Math reads a formula. */
extern uint8_t InFormula;
void Math(MathBox *box);

/* ---- figures (figure.cpp) ----------------------------------------------- */

struct FontCacheNode {
  FontCacheNode *next;
  char *spec;
  HFont font;
};

/* Reads a picture block at the stream position (behind its code) and, in
 * pass 1, draws it with its top-left corner at (x, y) inside the panel
 * rectangle; gives back the room it takes. */
void Picture(const MorvRect *panel, int x, int y, int *width, int *height);
void FreeFontCache(void);

/* ---- window (window.cpp) ------------------------------------------------ */

extern HObj HelpWindow, HelpPanel, PrevButton, NextButton, BackButton;
extern MorvRect WinRect, PanRect;
extern int32_t JumpColorR, JumpColorG, JumpColorB;

void setTitle(int16_t k);
bool SameTopic(const char *name);
void DropNewestTopic(void);
void UpdateBack(void);
void AllocateTopic(void);
void SelectJumpColour(void);
void ResizeProc(HObj window);
void ClickProc(HObj panel, PackedPoint where);
void ReleaseProc(HObj panel, PackedPoint where);

/* ---- search dialog (search.cpp) ----------------------------------------- */

void SearchProc(HObj button);
void SearchCloseProc(HObj button);
extern HObj SearchWindow;

/* Exports. */
MORV_EXPORT int DocviewInit(char *list);
MORV_EXPORT void DocviewTerm(void);
MORV_EXPORT int DocviewKey(const char *name);
MORV_EXPORT int DocviewSearch(void);
MORV_EXPORT int DocviewSetVar(const char *name, const char *value);
MORV_EXPORT int DocviewAddFile(const char *name);
MORV_EXPORT int ExtkeysCmp(const void *a, const void *b);
extern "C" __attribute__((visibility("default"))) FontCacheNode *fontCache;
extern "C" __attribute__((visibility("default"))) FontCacheNode *fontCur;

#endif
