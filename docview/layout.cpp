/* The text panel's draw procedure: a topic laid out into lines and pages,
 * measured and drawn line by line straight from the help file, with the
 * page table that lets the reader step forward and back, the re-paging
 * after a size change, aligned groups, description lists and links.
 *
 * Each line is read twice while drawing (pass 0 measures, pass 1 draws) and
 * once while re-paging (pass 0 only); the items come from the shared reader
 * of topics, whose reading is saved and restored with the line. */
#include <string.h>

#include "viewer.h"

HistoryEntry *TopicStack;
int16_t TopicNum, TopicCur;
HistoryEntry *topic;
uint8_t maxpass = 2;
uint8_t pass;
ByteStore *jumps;
uint8_t InDraw;
/* The old page's start, with the includes it stands in. */
static RenderState stopState;

#define WORD_MAX 499

/* The state of one draw. */
struct LineState {
  MorvRect r;
  int x, y;
  int lineH, textBase, deepDesc;
  MathBox box, fitBox;
  int items, gaps, gapTotal, gapQ, gapR, gapAcc;
  int tab;
  int tabsSeen;  /* tabs passed on this pass of the line */
  int tabsInLine; /* tabs of the whole line, counted while measuring it */
  int groupLevel, groupCode, groupPass;
  int32_t descCount;
  int descWidest, descPass;
  int linesDone;
  uint8_t para, paraCopy, onLine, goesOn;
  HelpReading itemStart;
  /* The formulas begun on this pass of the line, and which of them did not
   * fit in the measuring pass (-1: none).  A place in the file does not
   * tell it: a topic included twice in a line holds its formula once. */
  int formulasBegun, unfitFormula;
  bool stopReached, ended, verbatimLast;
  bool verbatimOnLine; /* a line of a verbatim block is on this line */
  bool itemAtStop; /* re-paging: the item is the old page's first */
  char word[WORD_MAX + 2];
  RenderState lineStart, verbStart, groupStart;
};

static LineState L;
/* The item being laid out, and those read ahead (a verbatim block's lines
 * while it is measured, the rest of a description list's item); emptied
 * when a draw ends, so that nothing is held between draws. */
static HelpItem Current, Ahead;

/* ---- small helpers ------------------------------------------------------------- */

static bool VerbatimRunning(void) { return cstate.reading.verbatim > 0 || L.verbatimLast || L.verbatimOnLine; }

static bool Measuring(void) { return L.groupLevel >= 0 || L.descCount > 0; }

static void EndLine(void) { L.goesOn = 0; }

static void BackToItem(void) {
  cstate.reading = L.itemStart;
  if (L.itemAtStop) L.stopReached = false;
  EndLine();
}

/* The justification gap before an item that is not the first of its line
 * or tab column (pass 1).  The gaps were counted behind the line's last tab
 * only, so the columns before it keep their single blanks: spread, a term
 * of a description list would run into its description. */
static int Gap(void) {
  if (!L.onLine || L.gaps <= 0 || L.tabsSeen < L.tabsInLine) return 0;
  int g = L.gapQ;
  L.gapAcc += L.gapR;
  if (L.gapAcc >= L.gaps) {
    L.gapAcc -= L.gaps;
    g++;
  }
  return g;
}

static void StartParagraph(void) {
  if (!L.para) return;
  if (pass == 0 && !VerbatimRunning()) L.y += state->spaceBefore;
  L.x = L.r.left + state->firstIndent;
}

/* Places a word, a link text or a verbatim line; false when it does not
 * fit and was put back (the line ends).  A joined item (punctuation that
 * took no blank) follows the item before it directly: it is no place for a
 * justification gap, so it is not counted for one either. */
static bool Place(const char *text, int *drawnAt, bool joined) {
  int w = gInter->TextStringWidth(text);
  if (L.onLine && L.x + w >= L.r.right && !Measuring()) {
    BackToItem();
    return false;
  }
  if (pass == 0) {
    if (!joined) L.items++;
    if (L.lineH < lineHeight) {
      L.textBase = lineHeight - lineDescent;
      if (L.box.baseline < L.textBase) L.box.baseline = (int16_t)L.textBase;
      L.lineH = lineHeight;
    }
  } else {
    if (!joined) L.x += Gap();
    gInter->DrawMoveTo(Sat16(L.x), Sat16(L.y + L.textBase));
    gInter->DrawPaintString(text);
  }
  if (drawnAt) *drawnAt = L.x;
  L.x += w;
  L.onLine = 1;
  return true;
}

static void Append(size_t *n, int c) {
  if (*n < WORD_MAX) L.word[(*n)++] = (char)c;
}

/* ---- items ----------------------------------------------------------------------- */

static void Word(const std::string &text) {
  StartParagraph();
  size_t n = 0;
  int first = (uint8_t)text[0];
  bool joined = L.onLine && strchr(".,:;!?)]}", first);
  if (L.onLine && !joined) Append(&n, ' ');
  for (char c : text) Append(&n, c);
  L.word[n] = 0;
  L.para = 0;
  Place(L.word, 0, joined);
}

static void Formula(const HelpFormula &tree) {
  StartParagraph();
  int formula = L.formulasBegun++;
  if (pass == 1 && formula == L.unfitFormula) {
    BackToItem();
    L.para = 0;
    return;
  }
  if (pass == 1) {
    L.box.x = Sat16(L.x);
    L.box.y = Sat16(L.y);
    L.box.baseline = Sat16(L.textBase);
  }
  int b = 0;
  if (L.onLine) {
    b = gInter->TextStringWidth(" ");
    if (pass == 1) {
      b += Gap();
      L.box.x = Sat16(L.box.x + b);
      L.x += b;
    }
  }
  MathBox before = L.box;
  Math(&L.box, tree);
  if (pass == 0) {
    L.box.advance = Sat16(L.box.advance + b);
    if (L.onLine && L.x + L.box.advance >= L.r.right && !Measuring()) {
      L.box = before;
      L.unfitFormula = formula;
      BackToItem();
      L.para = 0;
      return;
    }
    L.items++;
    L.fitBox = L.box;
    if (L.deepDesc < L.box.maxBottom - L.box.baseline) L.deepDesc = L.box.maxBottom - L.box.baseline;
    if (L.textBase < L.box.baseline) L.textBase = L.box.baseline;
    if (L.lineH < L.deepDesc + L.textBase) L.lineH = L.deepDesc + L.textBase;
  }
  L.x += L.box.advance;
  L.onLine = 1;
  L.para = 0;
}

static void PictureItem(void) {
  int w = 0, h = 0;
  Picture(&L.r, L.x, L.y, &w, &h);
  L.x += w;
  L.lineH = h;
  if (L.onLine && L.x >= L.r.right && !Measuring()) BackToItem();
}

/* The lines of the running verbatim block that follow, read through (re-
 * paging goes on behind them); a line that starts with "{" or "$" is left
 * to be read. */
static int32_t VerbatimLinesAhead(void) {
  int32_t lines = 0;
  while (cstate.reading.verbatim > 0 && !Reader.Stopped()) {
    HelpReading before = cstate.reading;
    if (!Reader.NextItem(&Ahead) || Ahead.kind != HELP_ITEM_VERBATIM_LINE) {
      cstate.reading = before;
      break;
    }
    lines++;
  }
  return lines;
}

/* A line of a verbatim block, the first with its statement.  Measuring,
 * the line is as high as the rest of the block, so that the block moves to
 * the next page whole when it does not fit. */
static void Verbatim(const HelpItem &item, bool first) {
  if (first && pass == 0) {
    CopyState(&L.verbStart, &L.lineStart);
    L.y += state->spaceBefore;
  }
  EndLine();
  L.x = L.r.left + state->firstIndent;
  setFont(FONT_PROG);
  L.verbatimOnLine = true;
  size_t n = 0;
  for (char c : item.text) Append(&n, c);
  L.word[n] = 0;
  if (pass == 1) {
    L.lineH = lineHeight;
    if (cstate.reading.verbatim == 0) L.verbatimLast = true;
  } else {
    L.lineH = (1 + VerbatimLinesAhead()) * lineHeight;
  }
  L.textBase = L.lineH - lineDescent;
  L.onLine = 0;
  L.para = 1;
  L.gaps = 0;
  if (pass == 0) L.items++;
  else {
    gInter->DrawMoveTo(Sat16(L.x), Sat16(L.y + L.textBase));
    gInter->DrawPaintString(L.word);
  }
  L.x += gInter->TextStringWidth(L.word);
  L.onLine = 1;
  setFont(state->font);
}

/* ---- aligned groups and description lists ------------------------------------------- */

static void GroupStart(int code) {
  if (Reader.Peek() != '{' || Measuring()) return;
  if (L.para) {
    L.para = 0;
    if (pass == 0) L.y += state->spaceBefore;
  }
  if (maxpass == 2) SaveState(&L.groupStart);
  L.groupPass = pass;
  pass = 0;
  L.groupLevel = cstate.styleCount;
  L.groupCode = code;
  L.x = 0;
}

static void GroupEnd(void) {
  pass = (uint8_t)L.groupPass;
  if (maxpass == 2) RestoreState(&L.groupStart);
  int width = L.x;
  /* A right-aligned group ends one pixel left of the edge, where the last
   * item of a line may end. */
  int nx = L.groupCode == TC_FLUSH_RIGHT ? L.r.right - width - 1 : (L.r.left + L.r.right - width) / 2;
  L.x = nx > L.r.left ? nx : L.r.left;
  L.groupLevel = -1;
  L.onLine = 0;
}

/* A group or list still being measured when its line or topic ends: the
 * measuring stops and the text goes on as ordinary items. */
static void AbandonMeasuring(void) {
  if (L.groupLevel >= 0) {
    pass = (uint8_t)L.groupPass;
    L.groupLevel = -1;
  }
  if (L.descCount > 0) {
    pass = (uint8_t)L.descPass;
    L.descCount = 0;
  }
  FreeState(&L.groupStart);
}

static void DescStart(const HelpStatement &s) {
  int32_t n = s.count;
  if (!s.counted || n <= 0 || Measuring()) return;
  SaveState(&L.groupStart);
  L.descPass = pass;
  pass = 0;
  L.descWidest = 0;
  L.para = 0;
  L.x = 0;
  L.descCount = n;
}

/* Reads over the rest of a list item, item by item, up to and including
 * its paragraph end: a formula, a link or a picture is read whole, so
 * that nothing in them is taken for one.  An item never runs past the end
 * of its topic, which is left to be read. */
static void SkipDescription(void) {
  for (;;) {
    HelpReading before = cstate.reading;
    if (!Reader.NextItem(&Ahead)) return;
    if (Ahead.kind == HELP_ITEM_TOPIC_END) {
      cstate.reading = before;
      return;
    }
    if (Ahead.kind == HELP_ITEM_PICTURE) Reader.ReadPicture();
    if (Ahead.kind == HELP_ITEM_STATEMENT && Ahead.statement.code == TC_PAR) return;
  }
}

static void DescTermEnd(void) {
  if (L.descWidest < L.x) L.descWidest = L.x;
  SkipDescription();
  L.x = 0;
  L.onLine = 0;
  if (--L.descCount > 0 && !Reader.Stopped()) return;
  L.descCount = 0;
  pass = (uint8_t)L.descPass;
  RestoreState(&L.groupStart);
  state->firstIndent = state->leftIndent;
  state->leftIndent = Sat16((double)state->leftIndent + StdCharWidthValue() + L.descWidest);
  state->tabs[0] = 0;
  L.onLine = 0;
  L.para = 1;
  L.x = L.r.left + state->firstIndent;
}

/* ---- links ------------------------------------------------------------------------------- */

static void Link(const HelpItem &item) {
  LinkRecord rec;
  memset(&rec, 0, sizeof rec);
  rec.pos = (uint32_t)item.targetPos;
  rec.file = item.targetFile;
  size_t n = 0;
  bool blank = L.onLine;
  if (blank) Append(&n, ' ');
  for (char c : item.text) Append(&n, c);
  L.word[n] = 0;
  StartParagraph();
  ScopeStart();
  state->font = FONT_JUMP;
  setFont(FONT_JUMP);
  SelectJumpColour();
  L.para = 0;
  int left = 0;
  if (Place(L.word, &left, false) && pass == 1) {
    int base = L.y + L.textBase;
    gInter->RectLoad(&rec.rect, Sat16(left), Sat16(base - lineAscent), Sat16(L.x),
                     Sat16(base + lineDescent));
    if (jumps) gCore->ByteStoreWrite(jumps, &rec, sizeof rec);
    int from = left + (blank ? gInter->TextStringWidth(" ") : 0);
    gInter->DrawMoveTo(Sat16(from), Sat16(base + 1));
    gInter->DrawLineTo(Sat16(L.x), Sat16(base + 1));
  }
  ScopeEnd();
}

/* ---- statements of the item loop ------------------------------------------------------------ */

static void EndOfTopic(void) {
  if (Measuring()) AbandonMeasuring();
  if (pass == 0 && maxpass == 2) {
    L.para = 1;
    EndLine();
    return;
  }
  topic->lastPage = topic->pageCount;
  if (NextButton) gInter->ObjectDisable(NextButton);
  if (cstate.styleCount != 1 && !Reader.Stopped()) gCore->MessageShow(MSG_OK, "Unclosed {");
  L.ended = true;
  EndLine();
}

static void Level(const char *word) {
  if (cstate.styleCount != 0)
    gCore->MessageShow(MSG_OK, "\\level %s: %i (pass=%i)\n", word, cstate.styleCount, pass);
}

static void Tab(void) {
  if (L.descCount > 0) {
    DescTermEnd();
    return;
  }
  if (L.para) {
    if (pass == 0) L.y += state->spaceBefore;
    L.para = 0;
  }
  L.x = L.r.left + state->leftIndent + state->tabs[L.tab];
  L.tab ^= 1;
  if (!Measuring()) L.tabsSeen++;
  L.onLine = 0;
  if (pass == 0) L.items = 0;
}

static void StatementItem(const HelpItem &item) {
  switch (ApplyStatement(item.statement)) {
    case TC_LEFT_INDENT:
      if (L.descCount > 0) L.x += state->leftIndent;
      break;
    case TC_PAR:
      if (pass == 0) L.lineH += state->spaceAfter;
      L.para = 1;
      EndLine();
      break;
    case TC_TAB: Tab(); break;
    case TC_FLUSH_RIGHT: GroupStart(TC_FLUSH_RIGHT); break;
    case TC_CENTRE: GroupStart(TC_CENTRE); break;
    case TC_LEVEL: Level(item.statement.name); break;
    case TC_DESC: DescStart(item.statement); break;
    case TC_VERBATIM: Verbatim(item, true); break;
    default: break;
  }
}

/* True when the reading stands in the file and inside the includes the old
 * page began in.  A place in a file alone does not tell where the reading
 * is: included topics may stand anywhere in the file. */
static bool InOldPageIncludes(void) {
  const HelpReading &now = cstate.reading, &old = stopState.reading;
  if (now.file != old.file || now.returnCount != old.returnCount) return false;
  for (int i = 0; i < now.returnCount; i++) {
    const HelpIncludeReturn &a = now.returns[i], &b = old.returns[i];
    if (a.pos != b.pos || a.file != b.file || a.topicPos != b.topicPos) return false;
  }
  return true;
}

/* True when the reading stands where the old page began. */
static bool AtOldPageStart(void) { return cstate.reading.pos == stopState.reading.pos && InOldPageIncludes(); }

static void Item(void) {
  HelpItem &item = Current;
  L.itemStart = cstate.reading;
  /* The line that holds the old page's first item ends the re-paging. */
  L.itemAtStop = maxpass == 1 && AtOldPageStart();
  if (L.itemAtStop) L.stopReached = true;
  Reader.NextItem(&item);
  switch (item.kind) {
    case HELP_ITEM_STOPPED:
    case HELP_ITEM_TOPIC_END: EndOfTopic(); return;
    case HELP_ITEM_GROUP_OPEN: ScopeStart(); break;
    case HELP_ITEM_GROUP_CLOSE:
      ScopeEnd();
      if (L.groupLevel >= 0 && cstate.styleCount <= L.groupLevel) GroupEnd();
      break;
    case HELP_ITEM_FORMULA: Formula(item.formula); break;
    case HELP_ITEM_WORD: Word(item.text); break;
    case HELP_ITEM_LINK: Link(item); break;
    case HELP_ITEM_PICTURE: PictureItem(); break;
    case HELP_ITEM_VERBATIM_LINE: Verbatim(item, false); break;
    case HELP_ITEM_STATEMENT: StatementItem(item); break;
  }
  if (Reader.Stopped() && L.goesOn) EndOfTopic();
}

/* ---- lines and pages ------------------------------------------------------------------------ */

static void EndDraw(void) {
  FreeState(&L.lineStart);
  FreeState(&L.verbStart);
  FreeState(&L.groupStart);
  Current = HelpItem();
  Ahead = HelpItem();
  L.ended = true;
}

static void PageFull(void) {
  if (VerbatimRunning() && L.verbStart.styles) {
    FreeState(&L.lineStart);
    RestoreState(&L.verbStart);
  } else {
    RestoreState(&L.lineStart);
  }
  L.verbatimLast = false;
  if (topic->curPage + 1 == topic->pageCount && topic->pageCount < INT16_MAX) {
    topic->pages = (RenderState *)gCore->MemRealloc(
        topic->pages, sizeof(RenderState) * (size_t)(topic->pageCount + 1));
    RenderState *page = &topic->pages[topic->pageCount];
    memset(page, 0, sizeof *page);
    state->parStart = L.paraCopy;
    CopyState(page, &cstate);
    topic->pageCount++;
  }
  if (NextButton) gInter->ObjectEnable(NextButton);
  EndDraw();
}

static void StartPass(void) {
  Reader.Resume();
  if (pass == 0) {
    SaveState(&L.lineStart);
    L.box.baseline = 0;
    L.unfitFormula = -1;
    L.lineH = 0;
    L.textBase = 0;
    L.deepDesc = 0;
    L.items = 0;
    L.paraCopy = L.para;
  } else {
    RenderState copy;
    memset(&copy, 0, sizeof copy);
    CopyState(&copy, &L.lineStart);
    RestoreState(&copy);
    L.gaps = L.items - 1;
    if (L.gaps > 0) {
      L.gapQ = L.gapTotal / L.gaps;
      L.gapR = L.gapTotal % L.gaps;
    } else {
      L.gapQ = L.gapR = 0;
    }
    L.gapAcc = 0;
    L.para = L.paraCopy;
  }
  L.tab = 0;
  L.tabsSeen = 0;
  L.verbatimOnLine = false;
  L.formulasBegun = 0;
  L.goesOn = 1;
  L.onLine = 0;
}

/* Ends a pass of a line; false when the draw is over. */
static bool FinishPass(void) {
  if (Measuring()) AbandonMeasuring();
  if (L.ended) {
    EndDraw();
    return false;
  }
  if (pass == 0) {
    if (L.para) L.items = 1;
    else L.gapTotal = L.r.right - L.x - 1;
    L.tabsInLine = L.tabsSeen;
  }
  if (L.y + L.lineH >= L.r.bottom && L.linesDone >= 1) {
    PageFull();
    return false;
  }
  if (pass == 1 || maxpass == 1) {
    L.y += L.lineH;
    /* A verbatim block counts as one finished line, at its last line (and
     * in re-paging, where it is measured as one line): the lines of a block
     * that begins a page are all drawn, however tall it is, but the line
     * behind it must find the page full when it does not fit.  Were no
     * verbatim line counted, that line would be drawn below the bottom of
     * the page and never shown. */
    bool inBlock = VerbatimRunning();
    if (!inBlock || L.verbatimLast || maxpass == 1) L.linesDone++;
    if (L.verbatimLast || maxpass == 1) {
      L.verbatimLast = false;
      FreeState(&L.verbStart);
    }
    if (maxpass == 1) {
      FreeState(&L.lineStart);
      /* The line that holds the old page's first item ends the re-paging;
       * so does one that ends behind it, inside the same includes. */
      if (InOldPageIncludes() && cstate.reading.pos > stopState.reading.pos) L.stopReached = true;
      if (L.stopReached) {
        maxpass = 2;
        EndDraw();
        return false;
      }
    }
  }
  L.x = L.r.left + state->leftIndent;
  return true;
}

static void LayOutPage(void) {
  for (;;) {
    for (int p = 0; p < maxpass; p++) {
      pass = (uint8_t)p;
      StartPass();
      while (L.goesOn && !L.ended) Item();
      if (!FinishPass()) return;
    }
  }
}

void DrawPanel(HObj panel) {
  if (InDraw || TopicNum == 0 || !topic) return;
  InDraw = 1;
  memset(&L.box, 0, sizeof L.box);
  L.stopReached = L.ended = L.verbatimLast = false;
  if (HelpWindow) gInter->ObjectSelect(HelpWindow);
  gInter->ObjectSelect(panel);
  gInter->ObjectGetRect(panel, &L.r);
  if (maxpass == 2) {
    gInter->ColorInvert();
    gInter->RectInset(&L.r, -4, -1);
    gInter->DrawPaintRect(&L.r);
    gInter->RectInset(&L.r, 4, 1);
    gInter->ColorInvert();
    gInter->DrawMoveTo(L.r.left, L.r.top);
    gInter->DrawLineTo(L.r.right, L.r.top);
    gInter->DrawClipRect(&L.r);
  }
  if (topic->pageCount == 0 || !topic->pages) {
    if (cstate.styleCount == 0) InitCState(cstate.reading.file, (uint32_t)cstate.reading.pos);
    topic->pages = (RenderState *)gCore->MemAlloc(sizeof(RenderState));
    CopyState(&topic->pages[0], &cstate);
    topic->pageCount = 1;
    topic->curPage = 0;
  } else {
    if (topic->curPage < 0 || topic->curPage >= topic->pageCount) topic->curPage = 0;
    CopyState(&cstate, &topic->pages[topic->curPage]);
  }
  Reader.Resume();
  if (cstate.styleCount == 0) InitCState(cstate.reading.file, (uint32_t)cstate.reading.pos);
  state = &cstate.styles[cstate.styleCount - 1];
  if (PrevButton) {
    if (topic->curPage == 0) gInter->ObjectDisable(PrevButton);
    else gInter->ObjectEnable(PrevButton);
  }
  setFont(state->font);
  SelectColour(state->colour);
  jumps = gCore->ByteStoreFree(jumps);
  jumps = gCore->ByteStoreNew(80);
  L.para = state->parStart;
  L.descCount = 0;
  L.x = L.r.left + state->leftIndent;
  L.y = L.r.top + 3;
  L.groupLevel = -1;
  L.linesDone = 0;
  LayOutPage();
  InDraw = 0;
}

/* ---- history pages and re-paging ------------------------------------------------------------- */

void FreeTopic(HistoryEntry *entry) {
  for (int i = 0; entry->pages && i < entry->pageCount; i++) FreeState(&entry->pages[i]);
  entry->pages = (RenderState *)gCore->MemFree(entry->pages);
  entry->pageCount = 0;
  entry->curPage = 0;
  entry->lastPage = 0;
}

void RepageTopic(void) {
  if (!topic) return;
  if (InDraw || !topic->pages || topic->pageCount == 0) {
    /* Not now: the entry is re-paged before it is drawn next. */
    if (InDraw) topic->flags |= REPAGE_FLAG;
    return;
  }
  int p = topic->curPage;
  if (p < 0 || p >= topic->pageCount) p = 0;
  HelpReading start = topic->pages[0].reading;
  CopyState(&stopState, &topic->pages[p]);
  FreeTopic(topic);
  InitCState(start.topicFile, (uint32_t)start.topicPos);
  if (p == 0) {
    topic->flags &= (uint8_t)~REPAGE_FLAG;
    FreeState(&stopState);
    return;
  }
  maxpass = 1;
  int runs = 0;
  while (maxpass == 1 && topic->lastPage == 0) {
    int16_t pagesBefore = topic->pageCount;
    DrawPanel(HelpPanel);
    topic->curPage++;
    runs++;
    if (topic->pageCount == pagesBefore && maxpass == 1 && topic->lastPage == 0) break;
  }
  topic->curPage = (int16_t)(topic->curPage - 1);
  if (topic->curPage < 0) topic->curPage = 0;
  if (topic->curPage >= topic->pageCount) topic->curPage = (int16_t)(topic->pageCount - 1);
  maxpass = 2;
  topic->flags &= (uint8_t)~REPAGE_FLAG;
  FreeState(&stopState);
  (void)runs;
}
