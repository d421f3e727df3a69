/* The text panel's draw procedure: a topic laid out into lines and pages,
 * measured and drawn line by line straight from the help file, with the
 * page table that lets the reader step forward and back, the re-paging
 * after a size change, aligned groups, description lists and links.
 *
 * Each line is read twice while drawing (pass 0 measures, pass 1 draws) and
 * once while re-paging (pass 0 only). */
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
  long itemStart;
  /* The formulas begun on this pass of the line, and which of them did not
   * fit in the measuring pass (-1: none).  A place in the file does not
   * tell it: a topic included twice in a line holds its formula once. */
  int formulasBegun, unfitFormula;
  IncludedReading itemIncluded; /* what was read through includes at the item's start */
  bool stopReached, ended, verbatimLast;
  bool itemAtStop; /* re-paging: the item is the old page's first */
  int32_t verbatimAtStart; /* the verbatim count when the line began */
  char word[WORD_MAX + 2];
  RenderState lineStart, verbStart, groupStart;
};

static LineState L;

/* ---- small helpers ------------------------------------------------------------- */

static bool VerbatimRunning(void) { return VerbatimCount > 0 || L.verbatimLast; }

static bool Measuring(void) { return L.groupLevel >= 0 || L.descCount > 0; }

static void EndLine(void) { L.goesOn = 0; }

static void BackToItem(void) {
  StreamSeek(L.itemStart);
  cstate.included = L.itemIncluded;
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

static bool IsWordChar(int c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return c > 0 && strchr("+='\"(),.!?;:/|[-]", c) != 0;
}

static void Append(size_t *n, int c) {
  if (*n < WORD_MAX) L.word[(*n)++] = (char)c;
}

/* ---- items ----------------------------------------------------------------------- */

static void Word(int first) {
  StartParagraph();
  size_t n = 0;
  bool joined = L.onLine && strchr(".,:;!?)]}", first);
  if (L.onLine && !joined) Append(&n, ' ');
  if (first == TC_HARD_BLANK) Append(&n, ' ');
  else Append(&n, first);
  for (;;) {
    int c = ReadByte();
    if (c < 0) break;
    if (IsWordChar(c)) Append(&n, c);
    else if (c == TC_HARD_BLANK) Append(&n, ' ');
    else if (c == TC_LITERAL) {
      c = ReadByte();
      if (c < 0) break;
      Append(&n, c);
    } else {
      UnreadByte();
      break;
    }
    if (n >= WORD_MAX) break;
  }
  L.word[n] = 0;
  L.para = 0;
  Place(L.word, 0, joined);
}

static void Formula(void) {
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
  Math(&L.box);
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

static void Verbatim(bool first) {
  if (first) {
    L.itemStart = StreamTell();
    if (pass == 0) {
      CopyState(&L.verbStart, &L.lineStart);
      L.y += state->spaceBefore;
    }
  }
  EndLine();
  L.x = L.r.left + state->firstIndent;
  StreamSeek(L.itemStart);
  setFont(FONT_PROG);
  L.word[0] = 0;
  if (pass == 1) {
    if (VerbatimCount > 0) VerbatimCount--;
    if (file && !ReadBroken && !gCore->FileGets(L.word, WORD_MAX + 1, file)) BrokenTopic();
    L.lineH = lineHeight;
    L.textBase = L.lineH - lineDescent;
    if (VerbatimCount == 0) L.verbatimLast = true;
  } else {
    int32_t n = VerbatimCount;
    char line[WORD_MAX + 1];
    for (int32_t k = 0; k < n && !ReadBroken; k++) {
      if (!file || !gCore->FileGets(k == 0 ? L.word : line, WORD_MAX + 1, file)) BrokenTopic();
    }
    L.lineH = n * lineHeight;
    L.textBase = L.lineH - lineDescent;
  }
  L.word[strcspn(L.word, "\n")] = 0;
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
  int c = ReadNonBlank();
  if (c < 0) return;
  UnreadByte();
  if (c != '{' || Measuring()) return;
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

static void DescStart(void) {
  int32_t n = 0;
  if (!file || ReadBroken) return;
  int got = gCore->FileScanf(file, "%d", &n);
  if (got == EOF) BrokenTopic();
  if (got != 1 || n <= 0 || Measuring()) return;
  SaveState(&L.groupStart);
  L.descPass = pass;
  pass = 0;
  L.descWidest = 0;
  L.para = 0;
  L.x = 0;
  L.descCount = n;
}

/* Steps over the rest of a list item up to and including its paragraph end;
 * a target's offset bytes are never taken for one. */
static void SkipDescription(void) {
  for (;;) {
    int c = ReadByte();
    if (c < 0 || c == TC_PAR) return;
    if (c == TC_END) {
      /* An item never runs past the end of its topic. */
      UnreadByte();
      return;
    }
    if (c == TC_JUMP || c == TC_INCLUDE) {
      int kind = ReadByte();
      if (kind == HELP_TARGET_LOCAL) {
        int32_t skip;
        if (!ReadInt32(&skip)) return;
      }
    }
  }
}

static void DescTermEnd(void) {
  if (L.descWidest < L.x) L.descWidest = L.x;
  SkipDescription();
  L.x = 0;
  L.onLine = 0;
  if (--L.descCount > 0 && !ReadBroken) return;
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

static void SkipTarget(void) {
  int kind = ReadByte();
  if (kind == HELP_TARGET_LOCAL) {
    int32_t skip;
    ReadInt32(&skip);
  } else if (kind >= 0) {
    char name[64];
    ReadTargetName(name, sizeof name);
  }
}

static void Link(void) {
  LinkRecord rec;
  memset(&rec, 0, sizeof rec);
  rec.pos = (uint32_t)StreamTell();
  rec.file = cstate.file;
  SkipTarget();
  size_t n = 0;
  bool blank = L.onLine;
  if (blank) Append(&n, ' ');
  int c = ReadNonBlank();
  if (c == '{') {
    for (c = ReadByte(); c >= 0 && c != '}'; c = ReadByte()) Append(&n, c);
    do c = ReadByte();
    while (c == ' ' || c == '\t' || c == '\n' || c == '\r');
    if (c >= 0) UnreadByte();
  } else if (c >= 0) {
    for (; c >= 0 && c != ' ' && c != '\n' && c != '\t'; c = ReadByte()) Append(&n, c);
    while (c == ' ' || c == '\t' || c == '\n' || c == '\r') c = ReadByte();
    if (c >= 0) UnreadByte();
  }
  L.word[n] = 0;
  if (ReadBroken) return;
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
  if (cstate.styleCount != 1 && !ReadBroken) gCore->MessageShow(MSG_OK, "Unclosed {");
  L.ended = true;
  EndLine();
}

static void Level(void) {
  char word[64];
  size_t n = 0;
  int c = ReadNonBlank();
  while (c >= 0 && c != ' ' && c != '\t' && c != '\n' && c != '\r') {
    if (n + 1 < sizeof word) word[n++] = (char)c;
    c = ReadByte();
  }
  if (c >= 0) UnreadByte();
  word[n] = 0;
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

static void StatementItem(int code) {
  int32_t result = Statement(code);
  switch (result) {
    case TC_LEFT_INDENT:
      if (L.descCount > 0) L.x += state->leftIndent;
      break;
    case TC_PAR:
      if (pass == 0) L.lineH += state->spaceAfter;
      L.para = 1;
      EndLine();
      break;
    case TC_TAB:
      Tab();
      break;
    case TC_FLUSH_RIGHT:
    case TC_CENTRE:
      GroupStart(result);
      break;
    case TC_LEVEL:
      Level();
      break;
    case TC_END:
      EndOfTopic();
      break;
    case TC_JUMP:
      Link();
      break;
    case TC_PICTURE:
      PictureItem();
      break;
    case TC_DESC:
      DescStart();
      break;
    case TC_VERBATIM:
      Verbatim(true);
      break;
    case -1: {
      int c = ReadNonBlank();
      if (c >= 0) Word(c);
      break;
    }
    default:
      break;
  }
}

/* True when the reading stands in the file and inside the includes the old
 * page began in.  A place in a file alone does not tell where the reading
 * is: included topics may stand anywhere in the file. */
static bool InOldPageIncludes(void) {
  if (cstate.file != stopState.file || cstate.returnCount != stopState.returnCount) return false;
  for (int i = 0; i < cstate.returnCount; i++) {
    const IncludeReturn &a = cstate.returns[i], &b = stopState.returns[i];
    if (a.pos != b.pos || a.file != b.file || a.topicPos != b.topicPos) return false;
  }
  return true;
}

/* True when the reading stands where the old page began. */
static bool AtOldPageStart(long at) { return at == (long)stopState.pos && InOldPageIncludes(); }

static void Item(void) {
  L.itemStart = StreamTell();
  L.itemIncluded = cstate.included;
  IncludedWithinBound(L.itemStart);
  /* The line that holds the old page's first item ends the re-paging. */
  L.itemAtStop = maxpass == 1 && AtOldPageStart(L.itemStart);
  if (L.itemAtStop) L.stopReached = true;
  int c = ReadNonBlank();
  if (c < 0) {
    EndOfTopic();
    return;
  }
  if (VerbatimCount > 0 && c != '{' && c != '$') {
    Verbatim(false);
    return;
  }
  if (c == '{') ScopeStart();
  else if (c == '}') {
    ScopeEnd();
    if (L.groupLevel >= 0 && cstate.styleCount <= L.groupLevel) GroupEnd();
  } else if (c == '$') Formula();
  else if (c < TC_TOPIC) {
    Word(c);
  } else StatementItem(c);
  if (ReadBroken && L.goesOn) EndOfTopic();
}

/* ---- lines and pages ------------------------------------------------------------------------ */

static void EndDraw(void) {
  FreeState(&L.lineStart);
  FreeState(&L.verbStart);
  FreeState(&L.groupStart);
  L.ended = true;
}

static void PageFull(void) {
  if (VerbatimRunning() && L.verbStart.styles) {
    FreeState(&L.lineStart);
    RestoreState(&L.verbStart);
  } else {
    RestoreState(&L.lineStart);
  }
  VerbatimCount = 0;
  L.verbatimLast = false;
  if (topic->curPage + 1 == topic->pageCount && topic->pageCount < INT16_MAX) {
    topic->pages = (RenderState *)gCore->MemRealloc(
        topic->pages, sizeof(RenderState) * (size_t)(topic->pageCount + 1));
    RenderState *page = &topic->pages[topic->pageCount];
    memset(page, 0, sizeof *page);
    cstate.pos = (uint32_t)StreamTell();
    state->parStart = L.paraCopy;
    CopyState(page, &cstate);
    topic->pageCount++;
  }
  if (NextButton) gInter->ObjectEnable(NextButton);
  EndDraw();
}

static void StartPass(void) {
  ReadBroken = 0;
  if (pass == 0) {
    SaveState(&L.lineStart);
    L.box.baseline = 0;
    L.unfitFormula = -1;
    L.lineH = 0;
    L.textBase = 0;
    L.deepDesc = 0;
    L.items = 0;
    L.paraCopy = L.para;
    L.verbatimAtStart = VerbatimCount;
  } else {
    /* A block that begins in this line begins again. */
    VerbatimCount = L.verbatimAtStart;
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
      VerbatimCount = 0;
      L.verbatimLast = false;
      FreeState(&L.verbStart);
    }
    if (maxpass == 1) {
      FreeState(&L.lineStart);
      /* The line that holds the old page's first item ends the re-paging;
       * so does one that ends behind it, inside the same includes. */
      if (InOldPageIncludes() && StreamTell() > (long)stopState.pos) L.stopReached = true;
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
    if (cstate.styleCount == 0) InitCState(cstate.pos);
    topic->pages = (RenderState *)gCore->MemAlloc(sizeof(RenderState));
    CopyState(&topic->pages[0], &cstate);
    topic->pageCount = 1;
    topic->curPage = 0;
  } else {
    if (topic->curPage < 0 || topic->curPage >= topic->pageCount) topic->curPage = 0;
    CopyState(&cstate, &topic->pages[topic->curPage]);
  }
  ReadBroken = 0;
  if (cstate.styleCount == 0) InitCState(cstate.pos);
  state = &cstate.styles[cstate.styleCount - 1];
  SelectCurrentStream();
  StreamSeek(cstate.pos);
  StartPageCount();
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
  VerbatimCount = 0;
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
  uint32_t start = topic->pages[0].pos;
  int8_t startFile = topic->pages[0].file;
  if (p + 1 < topic->pageCount && topic->pages[p + 1].returnCount > 0 && topic->pages[p + 1].returns)
    startFile = topic->pages[p + 1].returns[0].file;
  CopyState(&stopState, &topic->pages[p]);
  FreeTopic(topic);
  InitCState(start);
  cstate.file = startFile;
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
