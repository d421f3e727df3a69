/* The help viewer's internal declarations: its records, the module-wide
 * state shared by its parts, and the operations one part offers another.
 *
 * Parts: files.cpp (help file table, index, variables, conditions, named
 * targets), render.cpp (the render state: style stack, fonts, statements
 * carried out, and the open files as the shared reader of topics
 * (common/helpreader.cpp) reads them), layout.cpp (the text panel's draw procedure, paging, aligned
 * groups, description lists, links), formula.cpp (formulas), figure.cpp
 * (pictures), window.cpp (exports, window, history, buttons, mouse),
 * search.cpp (the topic search dialog). */
#ifndef DOCVIEW_VIEWER_H
#define DOCVIEW_VIEWER_H

#include <stdint.h>
#include <stdio.h>

#include "helpformat.h"
#include "helpreader.h"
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

/* Where the reading of a topic stands (file, position, includes, what was
 * read through them, a verbatim block running) and the style stack.  In
 * cstate the reading is the live one: the shared reader reads through it. */
struct RenderState {
  HelpReading reading;
  StyleRecord *styles;
  int16_t styleCount;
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

extern RenderState cstate;
extern StyleRecord *state;
extern int16_t lineHeight, lineAscent, lineDescent;
extern FontEntry FontTable[FONT_COUNT];
extern const ColorEntry ColorTable[COLOR_COUNT];

/* The one reader of help topics, reading through cstate.reading.  Once it
 * stopped (the end of the file inside a topic, an offset outside the file,
 * a limit passed, a damaged picture) every reader stops, and the layout
 * treats it as the end of the topic; its message is shown once per topic
 * shown. */
extern HelpReader Reader;
/* Stops the reading with "Help file damaged". */
void BrokenTopic(void);
/* The FontTable index setFont selected last. */
extern int SelectedFont;
/* Allows the message again (a new topic is shown). */
void ResetBrokenMessage(void);

int16_t Sat16(double value);
int16_t StdCharWidthValue(void);
int16_t StdLineHeightValue(void);

void setFont(int index);
void SelectColour(int index);

void SaveState(RenderState *snapshot);
void RestoreState(RenderState *snapshot);
void CopyState(RenderState *dest, const RenderState *src);
void FreeState(RenderState *snapshot);
/* A new reading of the topic whose body starts at offset of file. */
void InitCState(int8_t file, uint32_t offset);
void ScopeStart(void);
void ScopeEnd(void);
/* Carries out a statement on the top style record; the result is the code
 * of a statement the page layout acts on (li, par, tab, qr, qc, level,
 * picture, desc, verbatim), else 0. */
int32_t ApplyStatement(const HelpStatement &s);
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
  uint32_t pos;  /* position of the target's kind byte */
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

extern int16_t lcw, lcw_2, lcw2;
extern int16_t fracchar;
extern int16_t InScript;
/* Lays out (pass 0) or draws (pass 1) a formula read by the reader. */
void Math(MathBox *box, const HelpFormula &formula);

/* ---- figures (figure.cpp) ----------------------------------------------- */

struct FontCacheNode {
  FontCacheNode *next;
  char *spec;
  HFont font;
};

/* Reads a picture block at the reading position (behind its code) and, in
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
