/* The table of open help files with their topic indexes, the viewer
 * variables the host sets, topic conditions, and named jump targets.
 *
 * A file whose index does not fit the file (a count or offset outside it, a
 * line that is missing, empty or too long) is dropped with a message: the
 * viewer never reads a topic from an index it could not check. */
#include <string.h>

#include "viewer.h"

HelpFile *FileTable;
int16_t FileTableNum;
ViewerVariable *JumpVarTable;
int16_t JumpVarTableNum;

static const char kDamagedFile[] = "Help file damaged\n%s";

/* ---- paths and the file list -------------------------------------------- */

char *HelpPath(const char *name) {
  const char *kernel = "";
  char *kernelCopy = 0;
  if (!gCore->StrRChr(name, '/')) {
    /* The settings buffer is shared: copy the value before anything else
     * reads a setting. */
    const char *value = gCore->GetParamString("Paths", "KERNEL");
    if (value) kernel = kernelCopy = gCore->StrSave(value);
  }
  size_t a = gCore->StrLen(kernel), b = gCore->StrLen(name);
  char *path = (char *)gCore->MemAlloc(a + b + 1);
  gCore->MemCopy(path, kernel, a);
  gCore->MemCopy(path + a, name, b);
  gCore->MemFree(kernelCopy);
  return path;
}

static void FreeIndex(HelpFile *f) {
  for (int i = 0; f->index && i < f->count; i++) {
    gCore->MemFree(f->index[i].name);
    gCore->MemFree(f->index[i].title);
    gCore->MemFree(f->index[i].condition);
  }
  f->index = (TopicEntry *)gCore->MemFree(f->index);
  f->count = 0;
}

static int NextFileByte(void *stream) {
  int c = gCore->FileGetc((FILE *)stream);
  return c == EOF ? -1 : c;
}

/* Reads and checks the index of entry i, its lines as HelpReadIndexEntry
 * reads them; false when it does not fit the file (the entry then holds no
 * index). */
static bool ReadIndex(int16_t i) {
  HelpFile *f = &FileTable[i];
  Reader.Reposition();
  f->index = 0;
  f->count = 0;
  if (gCore->FileSeek(f->stream, 0, SEEK_END) != 0) return false;
  f->size = gCore->FileTell(f->stream);
  if (f->size < 2 || f->size > HELP_MAX_FILE_SIZE) return false;
  gCore->FileRewind(f->stream);
  uint8_t bytes[2];
  if (gCore->FileRead(bytes, 1, 2, f->stream) != 2) return false;
  int16_t count = HelpGetInt16(bytes);
  if (count <= 0) return true;
  /* Every entry takes at least 10 bytes. */
  if ((long)count * 10 > f->size - 2) return false;
  f->index = (TopicEntry *)gCore->MemAlloc(sizeof(TopicEntry) * (size_t)count);
  HelpIndexLines lines;
  for (int k = 0; k < count; k++) {
    if (HelpReadIndexEntry(NextFileByte, f->stream, &lines) != HELP_INDEX_WHOLE) return false;
    TopicEntry *e = &f->index[k];
    e->offset = lines.offset;
    e->name = gCore->StrSave(lines.name);
    e->title = gCore->StrSave(lines.title);
    e->condition = lines.condition[0] == '-' ? 0 : gCore->StrSave(lines.condition);
    f->count = (int16_t)(k + 1);
  }
  long indexEnd = gCore->FileTell(f->stream);
  for (int k = 0; k < count; k++) {
    if (f->index[k].offset < indexEnd || f->index[k].offset >= f->size) return false;
  }
  return true;
}

/* Opens entry i (its path set) and reads its index; false, with the entry's
 * stream closed and its index freed, after a message. */
static bool OpenEntry(int16_t i) {
  HelpFile *f = &FileTable[i];
  f->stream = gCore->FileOpen(f->path, "rb");
  if (!f->stream) {
    gCore->MessageShow(MSG_OK, "Cannot find help file\n%s", f->path);
    return false;
  }
  if (!ReadIndex(i)) {
    FreeIndex(f);
    gCore->FileClose(f->stream);
    f->stream = 0;
    gCore->MessageShow(MSG_OK, kDamagedFile, f->path);
    return false;
  }
  return true;
}

static void RemoveEntry(int16_t i) {
  gCore->MemFree(FileTable[i].path);
  for (int k = i; k + 1 < FileTableNum; k++) FileTable[k] = FileTable[k + 1];
  FileTableNum--;
}

static bool AddEntry(char *path) {
  if (FileTableNum >= MAX_HELP_FILES) {
    gCore->MessageShow(MSG_OK, "Too many help files: %s is not opened", path);
    gCore->MemFree(path);
    return false;
  }
  FileTable = (HelpFile *)gCore->MemRealloc(FileTable, sizeof(HelpFile) * (size_t)(FileTableNum + 1));
  HelpFile *f = &FileTable[FileTableNum];
  gCore->MemFill(f, 0, sizeof *f);
  f->path = path;
  FileTableNum++;
  return true;
}

void OpenFileList(const char *list) {
  if (!list) return;
  /* The caller's text and the settings buffer stay as they are: the list is
   * split in a copy of its own. */
  char *words = gCore->StrSave(list);
  for (char *word = gCore->StrTok(words, " "); word; word = gCore->StrTok(0, " ")) {
    /* HelpPath reads a setting, but StrTok keeps its place in words. */
    if (!AddEntry(HelpPath(word))) break;
  }
  gCore->MemFree(words);
  for (int16_t i = 0; i < FileTableNum;) {
    if (OpenEntry(i)) i++;
    else RemoveEntry(i);
  }
}

int DocviewAddFile(const char *name) {
  if (!name || !name[0]) return 1;
  char *path = HelpPath(name);
  for (int i = 0; i < FileTableNum; i++) {
    if (gCore->StrCmp(FileTable[i].path, path) == 0) {
      gCore->MemFree(path);
      return 1;
    }
  }
  if (!AddEntry(path)) return 1;
  int16_t i = (int16_t)(FileTableNum - 1);
  if (!OpenEntry(i)) {
    RemoveEntry(i);
    return 1;
  }
  return 0;
}

void CloseFiles(void) {
  for (int i = 0; i < FileTableNum; i++) {
    FreeIndex(&FileTable[i]);
    if (FileTable[i].stream) gCore->FileClose(FileTable[i].stream);
    gCore->MemFree(FileTable[i].path);
  }
  FileTable = (HelpFile *)gCore->MemFree(FileTable);
  FileTableNum = 0;
  Reader.Reposition();
}

/* ---- index search --------------------------------------------------------- */

static int CmpEntries(const void *key, const void *entry) {
  return gCore->StrCmp(*(const char *const *)key, ((const TopicEntry *)entry)->name);
}

TopicEntry *SearchIndex(int16_t f, const char *name) {
  if (f < 0 || f >= FileTableNum || !FileTable[f].stream || !name) return 0;
  int lo = 0, hi = FileTable[f].count - 1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    int order = CmpEntries(&name, &FileTable[f].index[mid]);
    if (order == 0) return &FileTable[f].index[mid];
    if (order < 0) hi = mid - 1;
    else lo = mid + 1;
  }
  return 0;
}

/* ---- viewer variables ------------------------------------------------------ */

int DocviewSetVar(const char *name, const char *value) {
  if (!name) return 0;
  if (!value) value = "";
  for (int i = 0; i < JumpVarTableNum; i++) {
    if (gCore->StrCmp(JumpVarTable[i].name, name) == 0) {
      gCore->MemFree(JumpVarTable[i].value);
      JumpVarTable[i].value = gCore->StrSave(value);
      return 0;
    }
  }
  if (JumpVarTableNum == INT16_MAX) return 0;
  JumpVarTable = (ViewerVariable *)gCore->MemRealloc(
      JumpVarTable, sizeof(ViewerVariable) * (size_t)(JumpVarTableNum + 1));
  JumpVarTable[JumpVarTableNum].name = gCore->StrSave(name);
  JumpVarTable[JumpVarTableNum].value = gCore->StrSave(value);
  JumpVarTableNum++;
  return 0;
}

static ViewerVariable *FindVariable(const char *name) {
  for (int i = 0; i < JumpVarTableNum; i++) {
    if (gCore->StrCmp(JumpVarTable[i].name, name) == 0) return &JumpVarTable[i];
  }
  return 0;
}

void FreeVariables(void) {
  for (int i = 0; i < JumpVarTableNum; i++) {
    gCore->MemFree(JumpVarTable[i].name);
    gCore->MemFree(JumpVarTable[i].value);
  }
  JumpVarTable = (ViewerVariable *)gCore->MemFree(JumpVarTable);
  JumpVarTableNum = 0;
}

/* ---- conditions ------------------------------------------------------------ */

/* The condition being evaluated and the cursor in it. */
static const char *CondText;
static size_t CondPos;

static bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

static char PeekNonBlank(void) {
  while (CondText[CondPos] && IsBlank(CondText[CondPos])) CondPos++;
  return CondText[CondPos];
}

static bool IsValueChar(char c) {
  return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

static uint8_t CondExpr(void);

/* A test "name=value": true when no variable has the name, or when its value
 * equals the text; a factor without "=" is true and consumes nothing. */
static uint8_t CondTest(void) {
  const char *start = CondText + CondPos;
  const char *eq = strchr(start, '=');
  if (!eq) return 1;
  char name[HELP_MAX_INDEX_LINE + 1], value[HELP_MAX_INDEX_LINE + 1];
  size_t n = (size_t)(eq - start);
  memcpy(name, start, n);
  name[n] = 0;
  CondPos += n + 1;
  size_t save = CondPos;
  PeekNonBlank();
  size_t v = 0;
  while (IsValueChar(CondText[CondPos])) value[v++] = CondText[CondPos++];
  value[v] = 0;
  if (v == 0) CondPos = save;
  ViewerVariable *var = FindVariable(name);
  if (!var) return 1;
  return gCore->StrCmp(var->value, value) == 0;
}

static uint8_t CondFactor(void) {
  char c = PeekNonBlank();
  if (!c) return 1;
  if (c == '(') {
    CondPos++;
    uint8_t result = CondExpr();
    if (PeekNonBlank()) CondPos++; /* the closing parenthesis, whatever it is */
    return result;
  }
  return CondTest();
}

static uint8_t CondTerm(void) {
  uint8_t result = CondFactor();
  while (PeekNonBlank() == '&') {
    CondPos++;
    if (!CondFactor()) result = 0;
  }
  return result;
}

static uint8_t CondExpr(void) {
  uint8_t result = CondTerm();
  while (PeekNonBlank() == '|') {
    CondPos++;
    if (CondTerm()) result = 1;
  }
  return result;
}

uint8_t Condition(int16_t f, int16_t k) {
  if (f < 0 || f >= FileTableNum || k < 0 || k >= FileTable[f].count) return 0;
  const char *text = FileTable[f].index[k].condition;
  if (!text) return 1;
  CondText = text;
  CondPos = 0;
  uint8_t result = CondExpr();
  CondText = 0;
  return result;
}

/* ---- named targets ----------------------------------------------------------- */

/* The file holding the name, searched from the one after the current file
 * onward, the current one last; -1 when none does. */
static int FindInFiles(const char *name, TopicEntry **entry) {
  int n = FileTableNum;
  if (n <= 0) return -1;
  int current = cstate.reading.file;
  if (current < 0 || current >= n) current = n - 1;
  for (int step = 1; step <= n; step++) {
    int f = (current + step) % n;
    if (!FileTable[f].stream) continue;
    TopicEntry *e = SearchIndex((int16_t)f, name);
    if (e) {
      *entry = e;
      return f;
    }
  }
  return -1;
}

TopicEntry *FarJump(const char *target, int32_t *pos) {
  if (!target || !target[0]) target = HELP_EMPTY_TOPIC;
  if (target[0] == '*') {
    ViewerVariable *var = FindVariable(target);
    if (var && var->value && var->value[0] && var->value[0] != '*') target = var->value;
    else target = HELP_EMPTY_TOPIC;
  }
  TopicEntry *entry = 0;
  int f = FindInFiles(target, &entry);
  if (f < 0) f = FindInFiles(HELP_EMPTY_TOPIC, &entry);
  if (f < 0) {
    gCore->MessageShow(MSG_OK, "No help file holds the topic %s", HELP_EMPTY_TOPIC);
    return 0;
  }
  cstate.reading.file = (int8_t)f;
  *pos = entry->offset;
  return entry;
}
