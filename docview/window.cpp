/* docview: the help viewer, a module the host loads by [Libraries] HELPLIB.
 *
 * It shows topics of the compiled help files that docbuild writes (format:
 * common/helpformat.h) in a window with a text panel and the buttons
 * "Previous", "Next", "Back", "Search", "Help" and "Close", keeps a history
 * of the last 20 topics, and follows links.
 *
 * Exports: _MorvInit, _MorvIInit, _MorvITerm (entry points); DocviewInit,
 * DocviewKey, DocviewSearch, DocviewSetVar, DocviewAddFile, DocviewTerm (for
 * the host and the window classes); ExtkeysCmp, fontCache, fontCur.
 *
 * This file holds the exports that open and close the window, the history,
 * the paging buttons, the resize and the mouse procedures of the panel. */
#include <string.h>

#include "viewer.h"

MORV_DEFINE_CORE_ENTRY
MORV_DEFINE_INTER_ENTRY

HObj HelpWindow, HelpPanel, PrevButton, NextButton, BackButton;
MorvRect WinRect, PanRect;
int32_t JumpColorR, JumpColorG, JumpColorB;
static uint8_t Initialised;
static LinkRecord jdclick;
static uint8_t Pressed;

struct FontSetting {
  const char *key;
  const char *fallback;
};

/* The [Help] font settings in FontTable order, with the lines the setup
 * program writes, used when a setting is missing. */
static const FontSetting kFontSettings[FONT_COUNT] = {
    {"TEXT_FONT", "times,18"},  {"FORMM_FONT", "symbol,18"}, {"FORMML_FONT", "symbol,24"},
    {"FORMT_FONT", "times,18"}, {"SCRT_FONT", "times,12,b"}, {"SCRM_FONT", "symbol,12"},
    {"JUMP_FONT", "times,18,b"}, {"BOLD_FONT", "times,18,b"}, {"PROG_FONT", "helvetica,18,b"}};

static const char *const kFontStyleNames[FONT_COUNT] = {"*",    "math", "mathl", "matht", "scrt",
                                                        "scrm", "b*",   "b*",    "prog"};

void SelectJumpColour(void) {
  gInter->ColorSelect((uint8_t)(JumpColorR & 0xff), (uint8_t)(JumpColorG & 0xff),
                      (uint8_t)(JumpColorB & 0xff));
}

/* A setting's value copied out of the shared settings buffer; null when it
 * is missing or empty.  Owned by the caller. */
static char *SettingCopy(const char *section, const char *key) {
  const char *value = gCore->GetParamString(section, key);
  if (!value || !value[0]) return 0;
  return gCore->StrSave(value);
}

static void MakeFonts(void) {
  for (int i = 0; i < FONT_COUNT; i++) {
    char *spec = SettingCopy("Help", kFontSettings[i].key);
    FontTable[i].font = gInter->FontParse(spec ? spec : kFontSettings[i].fallback);
    FontTable[i].name = kFontStyleNames[i];
    gCore->MemFree(spec);
  }
}

static void ReadJumpColour(void) {
  JumpColorR = 0;
  JumpColorG = 0;
  JumpColorB = 255;
  char *text = SettingCopy("Help", "JUMP_COLOR");
  int r, g, b;
  if (text && gCore->StrScanf(text, "%i %i %i", &r, &g, &b) == 3) {
    JumpColorR = r;
    JumpColorG = g;
    JumpColorB = b;
  }
  gCore->MemFree(text);
  if (!*gInter->HasColor) JumpColorR = JumpColorG = JumpColorB = 0;
}

/* The panel's size from [Currents] S_HELP, fractions of the screen. */
static void PanelSize(int16_t *width, int16_t *height) {
  double fx = 0.65, fy = 0.85;
  char *text = SettingCopy("Currents", "S_HELP");
  double a, b;
  /* A panel larger than the screen cannot be seen whole: fractions above 1
   * (an edited setting, or a panel the user made as large as the screen,
   * whose saved size counts both its edges) give the sizes the setup
   * program writes, as unreadable fractions and a missing setting do.  No
   * message: the window opens all the same, and the close saves its size
   * again. */
  if (text && gCore->StrScanf(text, "%lg,%lg", &a, &b) == 2 && a > 0 && b > 0 && a <= 1 && b <= 1) {
    fx = a;
    fy = b;
  }
  gCore->MemFree(text);
  *width = Sat16(fx * gInter->ScreenRect->right);
  *height = Sat16(fy * gInter->ScreenRect->bottom);
}

static void PgUpProc(HObj);
static void PgDnProc(HObj);
static void BackProc(HObj);
static void HelpProc(HObj);
static void CloseProc(HObj);

static void MeasureFormulaUnits(void) {
  setFont(FONT_MATH);
  char glyph[2] = {(char)0xE6, 0};
  lcw = gInter->TextStringWidth(glyph);
  if (lcw % 2) lcw++;
  lcw_2 = (int16_t)(lcw / 2);
  lcw2 = (int16_t)(2 * lcw);
  fracchar = (int16_t)SpecialIndex("arrowhorizex");
}

int DocviewInit(char *list) {
  /* Within one load the window opens once; after a close (the tables are
   * empty then) it opens again. */
  if (Initialised && HelpWindow) return 1;
  if (!gCore || !gInter) return 1;
  Initialised = 1;
  OpenFileList(list);
  MakeFonts();
  ReadJumpColour();
  TopicNum = TopicCur = 0;
  topic = 0;
  TopicStack = (HistoryEntry *)gCore->MemFree(TopicStack);
  TopicStack = (HistoryEntry *)gCore->MemAlloc(sizeof(HistoryEntry));
  MeasureFormulaUnits();
  FreeVariables();
  FreeFontCache();

  int16_t left = 0, top = 0;
  gInter->WindowPosGet("W_HELP", &left, &top);
  HelpWindow = gInter->WindowCreateDocument(left, top, -4, -4, " ", 0, ResizeProc);
  setTitle(-1);
  HObj main = gInter->GroupCreateHidden(HelpWindow, 0, 2, 0);
  gInter->GroupSetMargins(main, 0, 0);
  HObj bar = gInter->GroupCreateHidden(main, 6, 0, 0);
  gInter->GroupSetMargins(bar, 0, 0);
  PrevButton = gInter->ButtonCreatePush(bar, "Previous", PgUpProc);
  NextButton = gInter->ButtonCreatePush(bar, " Next ", PgDnProc);
  BackButton = gInter->ButtonCreatePush(bar, " Back ", BackProc);
  gInter->ButtonCreatePush(bar, "Search", SearchProc);
  gInter->ButtonCreatePush(bar, " Help ", HelpProc);
  gInter->ButtonCreatePush(bar, "Close ", CloseProc);
  gInter->ObjectDisable(PrevButton);
  gInter->ObjectDisable(NextButton);
  gInter->ObjectDisable(BackButton);
  int16_t width, height;
  PanelSize(&width, &height);
  HelpPanel = gInter->PanelCreateSimple(main, width, height, DrawPanel);
  gInter->PanelSetClick(HelpPanel, ClickProc, 0, 0, ReleaseProc);
  gInter->WindowRealize(HelpWindow);
  gInter->ObjectGetRect(HelpWindow, &WinRect);
  gInter->ObjectGetRect(HelpPanel, &PanRect);
  gInter->ObjectShow(HelpWindow);
  gInter->ObjectGetRect(HelpWindow, &WinRect);
  gInter->ObjectGetRect(HelpPanel, &PanRect);
  return 0;
}

/* ---- history ---------------------------------------------------------------------- */

void setTitle(int16_t k) {
  if (!HelpWindow) return;
  char text[100];
  const TopicEntry *e = k >= 0 && k < TopicNum ? TopicStack[k].topic : 0;
  if (e && e->title && e->title[0] != '-') gCore->StrPrintf(text, "Help - %.90s", e->title);
  else gCore->StrCopy(text, "Help");
  gInter->ObjectSetTitle(HelpWindow, text);
}

void AllocateTopic(void) {
  if (TopicNum < MAX_HISTORY) {
    TopicStack = (HistoryEntry *)gCore->MemRealloc(TopicStack,
                                                   sizeof(HistoryEntry) * (size_t)(TopicNum + 1));
    TopicNum++;
  } else {
    FreeTopic(&TopicStack[0]);
    for (int i = 0; i + 1 < MAX_HISTORY; i++) TopicStack[i] = TopicStack[i + 1];
  }
  TopicCur = (int16_t)(TopicNum - 1);
  topic = &TopicStack[TopicCur];
  memset(topic, 0, sizeof *topic);
  InitCState(cstate.reading.file, 0);
  ResetBrokenMessage();
}

/* Drops the newest history entry, made for a topic that cannot be shown. */
void DropNewestTopic(void) {
  FreeTopic(topic);
  TopicNum--;
  TopicCur = (int16_t)(TopicNum - 1);
  topic = TopicNum > 0 ? &TopicStack[TopicCur] : 0;
}

bool SameTopic(const char *name) {
  return TopicNum > 0 && topic && topic->topic && gCore->StrCmp(topic->topic->name, name) == 0;
}

void UpdateBack(void) {
  if (TopicNum > 1) gInter->ObjectEnable(BackButton);
  else gInter->ObjectDisable(BackButton);
}

static void ShowPanel(void) {
  gInter->ObjectSelect(HelpPanel);
  MorvRect r;
  gInter->ObjectGetRect(HelpPanel, &r);
  gInter->DrawInvalRect(&r);
  gInter->DrawUpdate();
}

int DocviewKey(const char *name) {
  if (!name) return 0;
  if (!HelpWindow) return 1;
  if (SameTopic(name)) return 0;
  TopicEntry *hit = 0;
  int f = 0;
  for (; f < FileTableNum && !hit; f++) hit = SearchIndex((int16_t)f, name);
  if (!hit) return 1;
  AllocateTopic();
  topic->topic = hit;
  setTitle(TopicCur);
  InitCState((int8_t)(f - 1), (uint32_t)hit->offset);
  if (gInter->WindowCurrent() != HelpWindow) gInter->ObjectSelect(HelpWindow);
  ShowPanel();
  UpdateBack();
  return 0;
}

static void HelpProc(HObj) { DocviewKey(HELP_WINDOW_TOPIC); }

static void BackProc(HObj) {
  if (!HelpWindow || TopicNum == 0) return;
  if (TopicCur == 0) {
    gInter->ObjectDisable(BackButton);
    return;
  }
  gInter->ObjectSelect(HelpWindow);
  FreeTopic(topic);
  FreeState(&cstate);
  TopicNum--;
  TopicCur--;
  topic = &TopicStack[TopicCur];
  if (topic->flags & REPAGE_FLAG) RepageTopic();
  setTitle(TopicCur);
  DrawPanel(HelpPanel);
  UpdateBack();
}

static void PgUpProc(HObj) {
  if (!topic || topic->curPage <= 0) return;
  gInter->ObjectSelect(HelpWindow);
  topic->curPage--;
  DrawPanel(HelpPanel);
}

static void PgDnProc(HObj) {
  if (!topic) return;
  if (topic->lastPage && topic->curPage >= topic->lastPage - 1) return;
  if (topic->curPage + 1 >= topic->pageCount) return;
  gInter->ObjectSelect(HelpWindow);
  topic->curPage++;
  DrawPanel(HelpPanel);
}

void ResizeProc(HObj) {
  if (!HelpPanel) return;
  gInter->ObjectSelect(HelpPanel);
  MorvRect w;
  gInter->ObjectGetRect(HelpWindow, &w);
  PanRect.right = Sat16((double)PanRect.right + (w.right - w.left) - (WinRect.right - WinRect.left));
  PanRect.bottom =
      Sat16((double)PanRect.bottom + (w.bottom - w.top) - (WinRect.bottom - WinRect.top));
  WinRect = w;
  gInter->ObjectHide(HelpPanel);
  gInter->ObjectSetPosition(HelpPanel, &PanRect);
  if (TopicNum > 0 && PanRect.right > PanRect.left && PanRect.bottom > PanRect.top) {
    for (int k = 0; k < TopicCur; k++) TopicStack[k].flags |= REPAGE_FLAG;
    if (topic && topic->pages) RepageTopic();
  }
  gInter->ObjectShow(HelpPanel);
}

/* ---- close ---------------------------------------------------------------------------- */

static int UnloadCallback(void) {
  DocviewTerm();
  return 0;
}

static void CloseWindow(bool byButton) {
  if (!HelpWindow) return;
  if (SearchWindow) SearchCloseProc(0);
  gInter->WindowPosSave("W_HELP", HelpWindow);
  MorvRect r;
  gInter->ObjectGetRect(HelpPanel, &r);
  const MorvRect *screen = gInter->ScreenRect;
  if (screen->right > 0 && screen->bottom > 0) {
    char text[80];
    gCore->StrPrintf(text, "%g,%g", (double)(r.right + 1 - r.left) / screen->right,
                     (double)(r.bottom + 1 - r.top) / screen->bottom);
    gCore->SetParam("Currents", "S_HELP", text);
  }
  HelpWindow = gInter->ObjectRemove(HelpWindow);
  HelpPanel = PrevButton = NextButton = BackButton = 0;
  for (int k = 0; k < TopicNum; k++) FreeTopic(&TopicStack[k]);
  TopicStack = (HistoryEntry *)gCore->MemFree(TopicStack);
  TopicNum = TopicCur = 0;
  topic = 0;
  FreeState(&cstate);
  state = 0;
  jumps = gCore->ByteStoreFree(jumps);
  CloseFiles();
  FreeFontCache();
  for (int i = 0; i < FONT_COUNT; i++) {
    if (FontTable[i].font) gInter->FontDelete(FontTable[i].font);
    FontTable[i].font = 0;
  }
  FreeVariables();
  Pressed = 0;
  if (byButton) gInter->LibraryUnlockRequest(gLibHandle, UnloadCallback);
}

static void CloseProc(HObj) { CloseWindow(true); }

void DocviewTerm(void) {
  if (HelpWindow) CloseWindow(false);
}

void _MorvITerm(void) { DocviewTerm(); }

/* ---- links under the mouse ------------------------------------------------------------- */

static bool FindLink(PackedPoint where, LinkRecord *found) {
  if (!jumps) return false;
  gCore->ByteStoreSeek(jumps, 0, 0);
  LinkRecord rec;
  while (gCore->ByteStoreRead(jumps, &rec, sizeof rec) == sizeof rec) {
    if (gInter->PointInRect(where, &rec.rect)) {
      *found = rec;
      return true;
    }
  }
  return false;
}

/* Frames a link with a dotted pen in the inverting mode (drawn twice, the
 * frame goes); the pen is solid again afterwards, for the lines of the
 * next page. */
static void FrameLink(const LinkRecord *rec) {
  gInter->DrawInvertMode();
  gInter->PenDotted();
  SelectJumpColour();
  gInter->DrawFrameRect(&rec->rect);
  gInter->PenSolid();
}

void ClickProc(HObj panel, PackedPoint where) {
  LinkRecord rec;
  if (!FindLink(where, &rec)) {
    Pressed = 0;
    return;
  }
  jdclick = rec;
  gInter->ObjectSelect(panel);
  FrameLink(&jdclick);
  Pressed = 1;
}

/* The topic a link names: for a local target the first index entry at its
 * offset (or none), for a named one whatever FarJump resolves. */
static bool ResolveLink(const LinkRecord *rec, TopicEntry **entry, int32_t *pos) {
  if (rec->file < 0 || rec->file >= FileTableNum) return false;
  cstate.reading = HelpTopicReading(rec->file, (int32_t)rec->pos);
  Reader.Resume();
  HelpTarget target;
  if (!Reader.ReadTarget(&target)) return false;
  if (target.local) {
    *pos = target.offset;
    if (*pos < 0 || *pos >= FileTable[rec->file].size) {
      BrokenTopic();
      return false;
    }
    *entry = 0;
    HelpFile *f = &FileTable[rec->file];
    for (int i = 0; i < f->count; i++) {
      if (f->index[i].offset == *pos) {
        *entry = &f->index[i];
        break;
      }
    }
    return true;
  }
  *entry = FarJump(target.name, pos);
  return *entry != 0;
}

void ReleaseProc(HObj panel, PackedPoint where) {
  LinkRecord rec;
  if (!FindLink(where, &rec)) {
    if (Pressed) {
      gInter->ObjectSelect(panel);
      FrameLink(&jdclick);
      Pressed = 0;
    }
    return;
  }
  Pressed = 0;
  AllocateTopic();
  TopicEntry *entry = 0;
  int32_t pos = 0;
  if (!ResolveLink(&rec, &entry, &pos)) {
    DropNewestTopic();
    if (topic) DrawPanel(HelpPanel);
    return;
  }
  InitCState(cstate.reading.file, (uint32_t)pos);
  topic->topic = entry;
  setTitle(TopicCur);
  DrawPanel(HelpPanel);
  UpdateBack();
}
