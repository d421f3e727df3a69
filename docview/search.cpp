/* The topic search dialog: the titles of all topics of all open help files,
 * sorted, without hidden topics and topics whose condition is false.  Typing
 * selects the first title holding the text; Return filters the list by a
 * small language of words, "!", "&", "|" and parentheses; a double click or
 * "Show topic" shows the topic in the help window. */
#include <string.h>

#include "viewer.h"

// Runs the topic search window. SearchProc builds the window once, with a text field, a sorted
// list of all titles and its buttons, and keeps the window's data in Dialog. Each list entry
// records its file, its topic index and whether it is listed now. List positions count listed
// entries only, and ListedEntry maps a selection back to its entry. Return parses the field into
// SearchNode trees and relists only the titles that match; Show topic jumps through FarJump and
// redraws the help window. SearchCloseProc frees Dialog and removes the window.
HObj SearchWindow;

struct SearchListEntry {
  // Index into FileTable[file].index; listed says whether the title is in the list now.
  int16_t topic;
  int8_t file;
  uint8_t listed;
};

struct SearchDialogRecord {
  HObj list;
  HObj field;
  SearchListEntry *entries;
  int16_t count;
};

/* A node of a parsed request: level 0 or-list, 1 and-list, 2 factor (kind
 * 0 group, 1 negation, 2 word). */
struct SearchNode {
  SearchNode *next;
  // For a word factor this is the word's own string. Otherwise it is a SearchNode: an or-list's
  // first term, an and-list's first factor, a group's or-list, or a negation's factor.
  void *child;
  uint8_t kind;
  uint8_t level;
};

enum { KIND_GROUP = 0, KIND_NOT = 1, KIND_WORD = 2 };

#define REQUEST_MAX 499

static SearchDialogRecord *Dialog;
// The text the parser reads from, advanced as it reads. While matching, it is pointed at the title
// being tested instead.
static const char *Request;

static const char *TitleOf(const SearchListEntry *e) { return FileTable[e->file].index[e->topic].title; }

int ExtkeysCmp(const void *a, const void *b) {
  return gCore->StrCmpAlt(TitleOf((const SearchListEntry *)a), TitleOf((const SearchListEntry *)b));
}

/* ---- the search language ---------------------------------------------------- */

static char PeekRequest(void) {
  while (*Request == ' ' || *Request == '\t' || *Request == '\n' || *Request == '\r') Request++;
  // Blanks, tabs and line breaks are skipped; the next character is given without being consumed,
  // or 0 at the end.
  return *Request;
}

static SearchNode *NewNode(uint8_t level, uint8_t kind, void *child) {
  SearchNode *n = (SearchNode *)gCore->MemAlloc(sizeof(SearchNode));
  n->level = level;
  n->kind = kind;
  n->child = child;
  return n;
}

static void FreeSearchRequest(SearchNode *node) {
  while (node) {
    SearchNode *next = node->next;
    // Word factors own their string. Every other child is a subtree, freed before its node, and
    // each chain is walked through next.
    if (node->level == 2 && node->kind == KIND_WORD) gCore->MemFree(node->child);
    else FreeSearchRequest((SearchNode *)node->child);
    gCore->MemFree(node);
    node = next;
  }
}

static SearchNode *ParseSearchExpr(void);

static SearchNode *ParseSearchFactor(void) {
  char c = PeekRequest();
  // Null at the end of the text, and callers take a null factor as the end of their list.
  if (!c) return 0;
  if (c == '!') {
    Request++;
    SearchNode *f = ParseSearchFactor();
    // A "!" with nothing after it yields no node at all.
    return f ? NewNode(2, KIND_NOT, f) : 0;
  }
  if (c == '(') {
    Request++;
    SearchNode *e = ParseSearchExpr();
    // An unclosed group is still accepted, so "(a|b" parses as if it were closed.
    if (PeekRequest() == ')') Request++;
    return NewNode(2, KIND_GROUP, e);
  }
  // A word runs up to the next operator or parenthesis. Leading blanks are already skipped and
  // trailing blanks and tabs are dropped, so "big cat & x" yields "big cat" with its inner blank
  // kept.
  size_t n = strcspn(Request, "|&(!)");
  if (n == 0) return 0;
  size_t end = n;
  while (end > 0 && (Request[end - 1] == ' ' || Request[end - 1] == '\t')) end--;
  char *word = (char *)gCore->MemAlloc(end + 1);
  gCore->MemCopy(word, Request, end);
  Request += n;
  return NewNode(2, KIND_WORD, word);
}

static SearchNode *ParseSearchTerm(void) {
  SearchNode *first = ParseSearchFactor();
  if (!first) return 0;
  SearchNode *term = NewNode(1, 0, first);
  while (PeekRequest() == '&') {
    Request++;
    SearchNode *f = ParseSearchFactor();
    if (!f) break;
    // Further factors are pushed at the front, so the chain is in reverse order; this does not
    // change the result of a conjunction.
    f->next = (SearchNode *)term->child;
    term->child = f;
  }
  return term;
}

static SearchNode *ParseSearchExpr(void) {
  // An empty request still gives an or-list node with no child.
  SearchNode *expr = NewNode(0, 0, 0);
  SearchNode *t = ParseSearchTerm();
  if (!t) return expr;
  expr->child = t;
  while (PeekRequest() == '|') {
    Request++;
    t = ParseSearchTerm();
    if (!t) break;
    t->next = (SearchNode *)expr->child;
    expr->child = t;
  }
  return expr;
}

static bool MatchWithExpr(const SearchNode *node);

static bool MatchWithFactor(const SearchNode *f) {
  // A word matches when StrFind finds it anywhere in the title held in Request.
  if (f->kind == KIND_WORD) return gCore->StrFind(Request, (const char *)f->child) != 0;
  if (f->kind == KIND_NOT) return !MatchWithFactor((const SearchNode *)f->child);
  // A group with nothing parsed inside, such as "()", counts as matching.
  return !f->child || MatchWithExpr((const SearchNode *)f->child);
}

static bool MatchWithTerm(const SearchNode *term) {
  for (const SearchNode *f = (const SearchNode *)term->child; f; f = f->next)
    if (!MatchWithFactor(f)) return false;
  return true;
}

static bool MatchWithExpr(const SearchNode *expr) {
  const SearchNode *t = (const SearchNode *)expr->child;
  // An or-list with no terms matches every title.
  if (!t) return true;
  for (; t; t = t->next)
    if (MatchWithTerm(t)) return true;
  return false;
}

/* ---- the dialog ------------------------------------------------------------------ */

/* The p-th listed entry (from 1), or null. */
static SearchListEntry *ListedEntry(int32_t p) {
  // p counts listed entries only, in list order, which matches the positions ListAddItem gave
  // them.
  if (!Dialog || p <= 0) return 0;
  for (int i = 0; i < Dialog->count; i++) {
    if (Dialog->entries[i].listed && --p == 0) return &Dialog->entries[i];
  }
  return 0;
}

static char *FieldText(void) {
  // A negative length is taken as empty. The buffer holds the text plus its terminator, and the
  // caller frees it.
  int32_t n = gInter->TextLength(Dialog->field);
  if (n < 0) n = 0;
  char *text = (char *)gCore->MemAlloc((size_t)n + 1);
  gInter->ObjectGetTitle(Dialog->field, text, (size_t)n + 1);
  return text;
}

static void SearchTextProc(HObj) {
  if (!Dialog) return;
  char *text = FieldText();
  // Typing only moves the selection to the first listed title containing the text and never
  // changes which titles are listed.
  int32_t p = 0;
  for (int i = 0; i < Dialog->count; i++) {
    if (!Dialog->entries[i].listed) continue;
    p++;
    if (gCore->StrFind(TitleOf(&Dialog->entries[i]), text)) {
      gInter->ObjectSetValue(Dialog->list, p);
      break;
    }
  }
  gCore->MemFree(text);
}

static void SearchEOTProc(HObj) {
  if (!Dialog) return;
  char *text = FieldText();
  gCore->StrTrim(text);
  if (gCore->StrLen(text) > REQUEST_MAX) text[REQUEST_MAX] = 0;
  // The list is hidden and emptied while it is refilled, then shown again with its first item
  // selected.
  gInter->ObjectHide(Dialog->list);
  gInter->ObjectReset(Dialog->list);
  SearchNode *request = 0;
  if (text[0]) {
    Request = text;
    request = ParseSearchExpr();
  }
  for (int i = 0; i < Dialog->count; i++) {
    SearchListEntry *e = &Dialog->entries[i];
    const char *title = TitleOf(e);
    // Titles starting with "-" are never listed. A title must pass the request and then its
    // topic's condition.
    bool passes = title[0] != '-';
    if (passes && request) {
      Request = title;
      passes = MatchWithExpr(request);
    }
    if (passes) passes = Condition(e->file, e->topic);
    e->listed = passes;
    if (passes) gInter->ListAddItem(Dialog->list, title);
  }
  // Request is reset once every title is tested, so it no longer points at a title.
  Request = 0;
  gInter->ObjectShow(Dialog->list);
  FreeSearchRequest(request);
  gCore->MemFree(text);
  gInter->ObjectSetValue(Dialog->list, 1);
  gInter->ObjectSelect(Dialog->list);
}

static void SearchShowProc(HObj) {
  if (!Dialog || !HelpWindow) return;
  SearchListEntry *e = ListedEntry(gInter->ObjectGetValue(Dialog->list));
  if (!e) return;
  const char *name = FileTable[e->file].index[e->topic].name;
  // Nothing happens when the topic asked for is the one already shown.
  if (SameTopic(name)) return;
  AllocateTopic();
  int32_t pos = 0;
  TopicEntry *entry = FarJump(name, &pos);
  // The history entry AllocateTopic made is dropped again when the target cannot be found.
  if (!entry) {
    DropNewestTopic();
    return;
  }
  // FarJump has set cstate.reading.file to the file holding the target, so the new reading starts
  // at pos in that file.
  InitCState(cstate.reading.file, (uint32_t)pos);
  topic->topic = entry;
  setTitle(TopicCur);
  gInter->ObjectSelect(HelpPanel);
  MorvRect r;
  // The whole panel is invalidated and the help window updated, so the new topic is drawn at once.
  gInter->ObjectGetRect(HelpPanel, &r);
  gInter->DrawInvalRect(&r);
  gInter->ObjectSelect(HelpWindow);
  gInter->DrawUpdate();
  UpdateBack();
}

static void SearchListProc(HObj) {
  if (!Dialog) return;
  int32_t p = gInter->ObjectGetValue(Dialog->list);
  if (p == 0) return;
  // A single click copies the title into the field; a double click also shows the topic.
  uint8_t twice = *gInter->DblClick;
  SearchListEntry *e = ListedEntry(p);
  if (!e) return;
  gInter->ObjectSetTitle(Dialog->field, TitleOf(e));
  if (twice) SearchShowProc(Dialog->list);
}

void SearchCloseProc(HObj button) {
  if (!SearchWindow) return;
  if (Dialog) {
    gCore->MemFree(Dialog->entries);
    Dialog = (SearchDialogRecord *)gCore->MemFree(Dialog);
  }
  // The position is saved under W_HELPS, the key SearchProc reads it back from.
  gInter->WindowPosSave("W_HELPS", SearchWindow);
  SearchWindow = gInter->ObjectRemove(SearchWindow);
  // Focus returns to the help window only when a button closed the dialog.
  if (button && HelpWindow) gInter->ObjectSelect(HelpWindow);
}

static void FillEntries(void) {
  int32_t total = 0;
  for (int f = 0; f < FileTableNum; f++) total += FileTable[f].count;
  // Dialog->count is 16 bits, so the total is capped at INT16_MAX and topics past the cap are left
  // out.
  if (total > INT16_MAX) total = INT16_MAX;
  Dialog->count = (int16_t)total;
  // At least one record is allocated, so an empty file table still gets a block.
  Dialog->entries = (SearchListEntry *)gCore->MemAlloc(sizeof(SearchListEntry) * (size_t)(total ? total : 1));
  int i = 0;
  for (int f = 0; f < FileTableNum && i < total; f++) {
    for (int k = 0; k < FileTable[f].count && i < total; k++, i++) {
      Dialog->entries[i].topic = (int16_t)k;
      Dialog->entries[i].file = (int8_t)f;
      Dialog->entries[i].listed = Condition((int16_t)f, (int16_t)k);
    }
  }
  // Sorting moves whole entries, so each keeps its file and topic once the titles are in order.
  gCore->ArraySort(Dialog->entries, (size_t)total, sizeof(SearchListEntry), ExtkeysCmp);
  for (i = 0; i < total; i++) {
    SearchListEntry *e = &Dialog->entries[i];
    // Hidden titles are unlisted after sorting and the rest are added in sorted order, matching
    // the order ListedEntry counts in.
    if (TitleOf(e)[0] == '-' || !e->listed) e->listed = 0;
    else gInter->ListAddItem(Dialog->list, TitleOf(e));
  }
}

void SearchProc(HObj) {
  // Only one search window exists; asking again brings it to the front.
  if (SearchWindow) {
    gInter->ObjectSelect(SearchWindow);
    return;
  }
  if (!HelpWindow) return;
  Dialog = (SearchDialogRecord *)gCore->MemAlloc(sizeof(SearchDialogRecord));
  int16_t left = 0, top = 0;
  gInter->WindowPosGet("W_HELPS", &left, &top);
  SearchWindow = gInter->WindowCreateFixed(left, top, (int16_t)-StdCharWidthValue(),
                                           (int16_t)-StdLineHeightValue(), "Help topic search", 0);
  gInter->WindowSetExtra(SearchWindow, Dialog, 0);
  HObj group = gInter->GroupCreateHidden(SearchWindow, 0, 5, 0);
  gInter->GroupSetSpacing(group, 0, StdLineHeightValue());
  Dialog->field = gInter->TextCreateDialog(group, "", 28, SearchTextProc);
  Dialog->list = gInter->ListCreateSingle(group, 30, 20, SearchListProc);
  FillEntries();
  HObj bar = gInter->GroupCreateHidden(group, 3, 0, 0);
  MorvPoint next;
  gInter->LayoutGetNextPos(bar, &next);
  // The default button, which runs the search on Return, is placed far outside the window, and the
  // saved position is restored for the visible buttons.
  gInter->LayoutSetNextPos(bar, PackPoint(-1000, -1000));
  gInter->ButtonCreateDefault(bar, "", SearchEOTProc);
  gInter->LayoutSetNextPos(bar, PackPoint(next.x, next.y));
  HObj show = gInter->ButtonCreatePush(bar, "Show topic", SearchShowProc);
  HObj close = gInter->ButtonCreatePush(bar, "Close", SearchCloseProc);
  gInter->LayoutAlign(2, Dialog->field, Dialog->list, (HObj)0);
  MorvRect g, s, c;
  gInter->ObjectGetRect(group, &g);
  gInter->ObjectGetRect(show, &s);
  gInter->ObjectGetRect(close, &c);
  // The group's spare width beyond the two buttons is split into thirds: 300 wide with buttons of
  // 60 and 80 gives 53, so Show moves 53 and Close 106.
  int third = ((g.right - g.left) - (c.right - c.left) - (s.right - s.left)) / 3;
  gInter->RectOffset(&s, (int16_t)third, 0);
  gInter->ObjectSetPosition(show, &s);
  gInter->RectOffset(&c, (int16_t)(2 * third), 0);
  gInter->ObjectSetPosition(close, &c);
  gInter->ObjectShow(SearchWindow);
  gInter->ObjectSelect(SearchWindow);
  gInter->TextSetSelection(Dialog->field, 0, 0);
}

int DocviewSearch(void) {
  // Gives 0 in every case, even when no help window exists and nothing opens.
  if (SearchWindow) gInter->ObjectSelect(SearchWindow);
  else SearchProc(0);
  return 0;
}
