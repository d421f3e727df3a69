// The numeric window ("Numeric window", prefix num_): the values of the
// current point as a two-column table in a document panel, class by class (a
// header row with the class's name, then one row per selected value slot with
// its label and value).  It sizes itself to what it shows, rewrites only the
// values that changed, and offers a layout dialog for the selection, the
// precision and the justification.
#include <stdlib.h>
#include <string.h>

#include "classtable.h"
#include "modentry.h"

MORV_DEFINE_CORE_ENTRY
MORV_DEFINE_INTER_ENTRY

namespace {

// num_GetClassTable sets this pointer. Every host utility call goes through it.
const UtilityFuncTable *U = nullptr;
// The largest double marks a missing value. ShowSlot records it but does not write it into a row.
constexpr double kNoValue = 1.7976931348623157e308;
constexpr int32_t kDefaultPrec = 6;
constexpr int32_t kPrecLimit = 30;  // beyond it "%.*lg" only pads with zeros
// The parameter section and key under which ReadOptions and WriteOptions keep
// "precision,justification".
const char kSection[] = "Window_Numeric";
const char kOptionsKey[] = "OPTIONS";

// The enum below must follow this order entry for entry, since menu items and dialogs index the
// table by it.
const char *const kTexts[] = {"Compute{",
                              "Forward",
                              "Backward",
                              "Extend",
                              "Window{",
                              "Redraw diagram",
                              "Redraw curve",
                              "Clear",
                              "Layout",
                              "Hide",
                              "Help{",
                              "This window",
                              "Search",
                              "-",
                              "}",
                              "Waiting for attributes setting",
                              "Layout of numeric window",
                              "Options",
                              "Precision",
                              "Right-justify numbers",
                              "Sample of window",
                              "Window title",
                              nullptr};
enum {
  tCompute, tForward, tBackward, tExtend, tWindow, tRedrawDiagram, tRedrawCurve, tClear, tLayout,
  tHide, tHelp, tThisWindow, tSearch, tDash, tClose, tWaiting, tLayoutTitle, tOptions, tPrecision,
  tRightJustify, tSample, tWindowTitle
};

// ranges and realIds hold classCount entries each, one per class. positions and lastValues exist
// only between CreateControls and RemoveControls, and are indexed by the same entry.
struct NumericDescription {
  RangeList *ranges;     // per class, null = nothing selected; owned
  int16_t classCount;
  // Kept within -30 to 30 by ClampPrec. A negative value reaches "%.*lg" as a negative precision,
  // which printf treats as omitted.
  int32_t prec;
  // Nonzero right-justifies the value column.
  uint8_t just;
  HObj docPanel;
  HObj scrollBar;
  // The document's scroll offset, saved when controls go or the description is written, and
  // restored when the panel is built.
  int16_t scrollPos;
  // Pixel width of the label column; valueWidth is the width of the value column.
  int16_t nameWidth;
  int16_t valueWidth;
  int16_t *realIds;      // global id per class; owned
  int16_t *positions;    // class position per entry (between Create/RemoveControls)
  double **lastValues;   // per entry the values last shown
};

NumericDescription *D(ClassW w) { return static_cast<NumericDescription *>(w->description); }

char *Copy(const char *text) {
  size_t n = strlen(text) + 1;
  char *c = static_cast<char *>(gCore->MemAlloc(n));
  memcpy(c, text, n);
  return c;
}

int32_t ClampPrec(int32_t prec) {
  if (prec > kPrecLimit) return kPrecLimit;
  if (prec < -kPrecLimit) return -kPrecLimit;
  return prec;
}

// ---- Range lists ------------------------------------------------------------

// Pairs up to and including the last (length 0 or less).
int PairCount(const RangePair *list) {
  if (!list) return 0;
  int n = 1;
  while (list[n - 1].length > 0) ++n;
  return n;
}

// Sums the absolute lengths; the example list has 5 selected slots.
int32_t SelectedSlots(const RangePair *list) {
  int32_t total = 0;
  for (int i = 0, n = PairCount(list); i < n; ++i)
    total += list[i].length < 0 ? -list[i].length : list[i].length;
  return total;
}

// The pairs come back uninitialised; callers fill every one.
RangeList NewList(int pairs) {
  return static_cast<RangeList>(gCore->MemAlloc(sizeof(RangePair) * static_cast<size_t>(pairs)));
}

RangeList CopyList(const RangePair *list) {
  if (!list) return nullptr;
  int n = PairCount(list);
  RangeList c = NewList(n);
  memcpy(c, list, sizeof(RangePair) * static_cast<size_t>(n));
  return c;
}

// One final pair covering the whole class; a size of 4 gives {0,-4}.
RangeList FullList(int16_t size) {
  RangeList l = NewList(1);
  l[0].start = 0;
  l[0].length = static_cast<int16_t>(-size);
  return l;
}

// A list read from outside is sound when its pairs start at 0 or later, do
// not run backwards, stay within 16 bits and end with a length of 0 or less.
bool SoundList(const RangePair *pairs, int n) {
  // Each pair may start where the previous one ends but not earlier. {0,3},{3,-1} passes, while
  // {0,3},{2,-1} fails.
  if (n < 1 || pairs[n - 1].length > 0) return false;
  long end = 0;
  for (int i = 0; i < n; ++i) {
    long len = pairs[i].length < 0 ? -static_cast<long>(pairs[i].length) : pairs[i].length;
    if (i < n - 1 && pairs[i].length <= 0) return false;
    if (pairs[i].start < end) return false;
    end = pairs[i].start + len;
    if (end > INT16_MAX) return false;
  }
  return true;
}

// classCount is left unchanged; callers set it again, through AllocateArrays or directly.
void ReleaseLists(NumericDescription *d) {
  if (d->ranges)
    for (int i = 0; i < d->classCount; ++i) gCore->MemFree(d->ranges[i]);
  d->ranges = static_cast<RangeList *>(gCore->MemFree(d->ranges));
  d->realIds = static_cast<int16_t *>(gCore->MemFree(d->realIds));
}

// At least one element is allocated even for zero classes. The entries are not initialised here.
void AllocateArrays(NumericDescription *d, int16_t count) {
  d->classCount = count;
  size_t n = count > 0 ? static_cast<size_t>(count) : 1;
  d->ranges = static_cast<RangeList *>(gCore->MemAlloc(n * sizeof(RangeList)));
  d->realIds = static_cast<int16_t *>(gCore->MemAlloc(n * sizeof(int16_t)));
}

// The number of value slots of the class at a position: the sum of its
// elements' dimensions.
int16_t gCountSlots;
void CountSlot(void *, const char *, int16_t dimension) {
  if (dimension > 0) gCountSlots = static_cast<int16_t>(gCountSlots + dimension);
}
int16_t SlotCount(int16_t position) {
  gCountSlots = 0;
  U->ForEachElement(nullptr, position, CountSlot);
  return gCountSlots;
}

// Scans positions from 0 until GetClassInfo fails. Returns -1 when no class has the id.
int16_t PositionOf(int16_t globId) {
  for (int16_t p = 0;; ++p) {
    int16_t id = 0;
    if (!U->GetClassInfo(p, nullptr, &id)) return -1;
    if (id == globId) return p;
  }
}

// ---- Settings -----------------------------------------------------------------

void ReadOptions(NumericDescription *d) {
  int prec = kDefaultPrec;
  char c = 't';
  const char *text = gCore->GetParamString(kSection, kOptionsKey);
  // "8,f" gives precision 8, left-justified. Missing text, or text with fewer than two fields,
  // falls back to 6 and right-justified.
  int scanned = text ? gCore->StrScanf(text, "%i,%c", &prec, &c) : 0;
  if (scanned < 2) {
    prec = kDefaultPrec;
    c = 't';
  }
  d->prec = ClampPrec(prec);
  d->just = c == 't';
}

void WriteOptions(const NumericDescription *d) {
  char text[32];
  gCore->StrPrintf(text, "%i,%c", static_cast<int>(d->prec), d->just ? 't' : 'f');
  gCore->SetParam(kSection, kOptionsKey, text);
}

// ---- Display engine -------------------------------------------------------------

enum Mode { mMeasure, mBuild, mClear, mChanged, mAll };

// Formats shared by every row. The header's single column spans both element columns.
DocParaFormat gPara;
DocColFormat gHeaderCol[1];
DocColFormat gElementCols[2];

// The state of one RunEngine pass. ForEachElement passes no context, so VisitElement and ShowSlot
// reach the state through gE.
struct Engine {
  ClassW w;
  int mode;
  // The document row being rewritten. It starts at 1 and advances once per header and once per
  // shown slot.
  int16_t row;
  int16_t entry;
  // The position within the current class's value array; (*ref)[slot] reads the value.
  int16_t slot;          // slot number counted across the class
  int pair;              // current pair of the entry's list
  // Added to the slot's offset within its pair, this gives the index into lastValues.
  int32_t before;        // selected slots in the pairs before it
  // Set once the last pair is passed, so the remaining elements of the class are skipped.
  bool done;
  int16_t widestLabel;
  int16_t widestClass;
};
Engine gE;

// Column widths come from nameWidth and valueWidth, so it must run again whenever either changes,
// as FitWindow does.
void SetColumnFormats(NumericDescription *d) {
  HFont font = *gInter->ProgramFont;
  memset(gHeaderCol, 0, sizeof gHeaderCol);
  memset(gElementCols, 0, sizeof gElementCols);
  gHeaderCol[0].pixWidth = static_cast<int16_t>(d->nameWidth + d->valueWidth);
  gHeaderCol[0].font = font;
  gHeaderCol[0].just = 'c';
  gHeaderCol[0].flags = 0x14;
  gElementCols[0].pixWidth = d->nameWidth;
  gElementCols[0].font = font;
  gElementCols[0].just = 'l';
  gElementCols[1].pixWidth = d->valueWidth;
  gElementCols[1].font = font;
  gElementCols[1].just = d->just ? 'r' : 'l';
  gElementCols[1].flags = 0x10;
}

// Rows are at least one pixel less than the program font's height.
void ParagraphHeight() {
  gInter->FontSelect(*gInter->ProgramFont);
  memset(&gPara, 0, sizeof gPara);
  gPara.minHeight = static_cast<int16_t>(gInter->FontHeight() - 1);
}

// The label is the element name, or name[k] for arrays, cut to 120 characters. index is the slot's
// position among the class's selected slots.
void ShowSlot(NumericDescription *d, const char *name, int16_t dimension, int16_t k,
              int32_t index) {
  char label[160];
  if (dimension < 2) gCore->StrPrintf(label, "%.120s", name);
  else gCore->StrPrintf(label, "%.120s[%i]", name, static_cast<int>(k));
  if (gE.mode == mMeasure) {
    int16_t width = gInter->TextStringWidth(label);
    if (width > gE.widestLabel) gE.widestLabel = width;
    return;
  }
  char text[256];
  gCore->StrPrintf(text, "%s\t", label);
  if (gE.mode == mBuild) {
    gInter->DocAppendText(d->docPanel, text, &gPara, gElementCols, *gInter->ProgramFont);
    return;
  }
  // Rewrite modes advance the row even when the value is skipped, so later slots keep their rows.
  int16_t row = gE.row++;
  if (gE.mode == mChanged || gE.mode == mAll) {
    PointValueTable table = *U->PointValues;
    // No value table, or no values for the class, counts as a missing value.
    ClassValueRef ref = table ? table[d->positions[gE.entry]] : nullptr;
    double v = ref && *ref ? (*ref)[gE.slot] : kNoValue;
    double &last = d->lastValues[gE.entry][index];
    // On the first point of a new path, mChanged rewrites even unchanged values.
    bool firstOfPath = (gE.w->flags & flagNewPath) && *U->CurvePointNumber <= 1;
    if (gE.mode == mChanged && v == last && !firstOfPath) return;
    // A missing value is recorded but the row is not rewritten, so its old text stays.
    if (v == kNoValue) {
      last = v;
      return;
    }
    size_t n = strlen(text);
    // The space flag reserves a sign column, and '#' keeps trailing zeros. With precision 6, 2
    // prints as " 2.00000".
    gCore->StrPrintf(text + n, "% #.*lg", static_cast<int>(d->prec), v);
    last = v;
  }
  gInter->DocReplaceText(d->docPanel, row, text, &gPara, gElementCols, *gInter->ProgramFont);
  int16_t top, bottom, first;
  // Only the value column of a visible row is invalidated; the DrawUpdate at the end of RunEngine
  // repaints it.
  if (gInter->DocItemIsVisible(d->docPanel, row, &top, &bottom, &first)) {
    int16_t pos, width;
    gInter->DocGetColParams(d->docPanel, row, 2, &pos, &width, nullptr, nullptr);
    MorvRect r;
    gInter->RectLoad(&r, pos, top, static_cast<int16_t>(pos + width), bottom);
    gInter->DrawInvalRect(&r);
  }
}

// Walks the class's elements slot by slot, keeping pace with the selection list. Dimension 0 or
// less counts as one slot. With {0,3},{5,-2} and two 4-slot elements: slots 0-2 get indices 0-2,
// slots 3-4 are skipped, slots 5-6 get indices 3-4, and slot 7 ends the pass.
void VisitElement(void *, const char *name, int16_t dimension) {
  NumericDescription *d = D(gE.w);
  const RangePair *list = d->ranges[gE.entry];
  int16_t d1 = dimension < 1 ? 1 : dimension;
  for (int16_t k = 0; k < d1; ++k, ++gE.slot) {
    if (gE.done) return;
    int32_t s = gE.slot;
    // Skip the pairs that end at or before s.
    for (;;) {
      // Reaching the end of a final pair means no later slot is selected, so the pass ends.
      const RangePair &p = list[gE.pair];
      int32_t len = p.length < 0 ? -p.length : p.length;
      if (p.start + len > s) break;
      if (p.length <= 0) {
        gE.done = true;
        return;
      }
      gE.before += len;
      ++gE.pair;
    }
    const RangePair &p = list[gE.pair];
    // A slot before the current pair's start is not selected.
    if (s < p.start) continue;
    ShowSlot(d, name ? name : "", dimension, k, gE.before + (s - p.start));
  }
}

void RunEngine(ClassW w, int mode) {
  NumericDescription *d = D(w);
  // Requires controls, since rows and lastValues exist only then.
  if (!d || !d->docPanel || !d->positions) return;
  gE = Engine{};
  gE.w = w;
  gE.mode = mode;
  if (mode == mMeasure) gInter->FontSelect(*gInter->ProgramFont);
  gE.row = 1;
  gInter->ObjectSelect(d->docPanel);
  for (int16_t i = 0; i < d->classCount; ++i) {
    // Classes with no selection, or no longer present, get neither a header nor rows.
    if (!d->ranges[i] || d->positions[i] < 0) continue;
    int16_t p = d->positions[i];
    const char *className = "";
    int16_t id = 0;
    U->GetClassInfo(p, &className, &id);
    if (mode == mMeasure) {
      // A header's width is its name plus one standard character width.
      int16_t width = static_cast<int16_t>(gInter->TextStringWidth(className) + *gInter->StdCharWidth);
      if (width > gE.widestClass) gE.widestClass = width;
    } else if (mode == mBuild) {
      // Header rows are built 2 pixels taller. The height is restored so slot rows keep the base
      // height.
      gPara.minHeight = static_cast<int16_t>(gPara.minHeight + 2);
      gInter->DocAppendText(d->docPanel, className, &gPara, gHeaderCol, *gInter->ProgramFont);
      gPara.minHeight = static_cast<int16_t>(gPara.minHeight - 2);
    } else {
      // Rewrite modes only step over the header row.
      ++gE.row;
    }
    gE.entry = i;
    gE.slot = 0;
    gE.pair = 0;
    gE.before = 0;
    gE.done = false;
    U->ForEachElement(nullptr, p, VisitElement);
  }
  if (mode >= mClear) gInter->DrawUpdate();
}

// ---- Class operations ---------------------------------------------------------

void EnsureDescription(ClassW w) {
  // Allocated once. Its fields are left as they are; callers fill them.
  if (!w->description) w->description = gCore->MemAlloc(sizeof(NumericDescription));
}

struct DefaultBuild {
  NumericDescription *d;
  int16_t index;
};
DefaultBuild gBuild;

// Classes beyond the counted number are ignored. A class selected by default that has slots gets a
// full list; the others get none.
void DefaultClass(void *, void *, const ClassRef *, uint8_t selectedByDefault, int16_t globId) {
  NumericDescription *d = gBuild.d;
  if (gBuild.index >= d->classCount) return;
  int16_t p = PositionOf(globId);
  int16_t size = p >= 0 ? SlotCount(p) : 0;
  d->ranges[gBuild.index] = selectedByDefault && size > 0 ? FullList(size) : nullptr;
  d->realIds[gBuild.index] = globId;
  ++gBuild.index;
}

// The default selection and options (the title is left alone).
void FillDefault(NumericDescription *d) {
  int16_t count = 0;
  while (!(U->GetClassGlobId(count) & 0x8000)) ++count;
  AllocateArrays(d, count);
  gBuild = DefaultBuild{d, 0};
  U->ForEachClass(nullptr, DefaultClass);
  ReadOptions(d);
}

void BuildDefaultDescription(ClassW w) {
  w->title = Copy("Numeric window");
  EnsureDescription(w);
  FillDefault(D(w));
}

// Little-endian 16-bit values; the bytes 0x34, 0x12 read as 0x1234.
int16_t Get16(const uint8_t *b) { return static_cast<int16_t>(b[0] | b[1] << 8); }
void Put16(uint8_t *b, int16_t v) {
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
}

void Complain(const char *what) {
  char text[200];
  gCore->StrPrintf(text, "Numeric window: %s; the default layout is used.", what);
  gCore->MessageShow(0, "%s", text);
}

// One stored pair list: the host's length-carrying block, read through
// ReadBlock and no further than the byte count the host reports for it
// (ReadStatus), 4 bytes per pair.  False when the block's size is no whole
// number of pairs or the list is not sound; *list is null for an empty block
// or a list whose first length is 0.
bool ReadPairBlock(HostStream *s, RangeList *list) {
  *list = nullptr;
  uint8_t *bytes = static_cast<uint8_t *>(U->ReadBlock(s, 0));
  int32_t n = *U->ReadStatus;
  if (!bytes) return true;
  // An 8-byte block holds the two pairs {0,3} and {5,-2}. Blocks larger than 32768 pairs are
  // refused.
  if (n <= 0 || n % 4 != 0 || n > 4 * 32768) {
    gCore->MemFree(bytes);
    return false;
  }
  int count = n / 4, used = 0;
  RangeList pairs = NewList(count);
  for (int k = 0; k < count; ++k) {
    pairs[k].start = Get16(bytes + 4 * k);
    pairs[k].length = Get16(bytes + 4 * k + 2);
    used = k + 1;
    // Bytes after the first terminating pair are ignored.
    if (pairs[k].length <= 0) break;
  }
  gCore->MemFree(bytes);
  bool ok = pairs[used - 1].length <= 0 && SoundList(pairs, used);  // terminated and sound
  if (!ok || pairs[0].length == 0) {
    gCore->MemFree(pairs);
    return ok;
  }
  *list = pairs;
  return true;
}

// Reads the stored form into d (whose lists are released); the fault, or
// null when the form is sound.
const char *ReadStored(HostStream *s, NumericDescription *d) {
  const char *fault = nullptr;
  uint8_t b[4];
  if (U->ReadBytes(s, b, 4) != 4) fault = "the stored description is cut short";
  d->scrollPos = Get16(b);
  int16_t count = Get16(b + 2);
  if (!fault && (count < 0 || count > 4096)) fault = "the stored class count is out of range";
  // On a fault, the arrays still get their one-element minimum.
  AllocateArrays(d, fault ? 0 : count);
  for (int i = 0; !fault && i < count; ++i)
    if (!ReadPairBlock(s, &d->ranges[i])) fault = "a stored selection is damaged";
  if (!fault) {
    for (int i = 0; i < count; ++i) {
      uint8_t id[2];
      if (U->ReadBytes(s, id, 2) != 2) fault = "the stored description is cut short";
      d->realIds[i] = Get16(id);
    }
    uint8_t p[5];
    if (U->ReadBytes(s, p, 5) != 5) fault = "the stored description is cut short";
    d->prec = static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                   static_cast<uint32_t>(p[2]) << 16 |
                                   static_cast<uint32_t>(p[3]) << 24);
    d->just = p[4];
  }
  // The precision is clamped on every path, including faults.
  d->prec = ClampPrec(d->prec);
  return fault;
}

void ResetToDefaults(NumericDescription *d) {
  ReleaseLists(d);
  d->scrollPos = 0;
  FillDefault(d);
}

// A damaged description is reported, then replaced by the default selection with options from the
// parameters.
void ReadDescription(ClassW w, HostStream *s) {
  EnsureDescription(w);
  NumericDescription *d = D(w);
  ReleaseLists(d);
  if (const char *fault = ReadStored(s, d)) {
    Complain(fault);
    ResetToDefaults(d);
  }
}

// Records the document's scroll offset, writes the layout ReadStored reads, and then releases the
// lists in every case. With a null stream it only releases.
void WriteDescription(ClassW w, HostStream *s) {
  NumericDescription *d = D(w);
  if (!d) return;
  if (d->docPanel) {
    int32_t offset = 0;
    gInter->DocGetScrollParams(d->docPanel, &offset, nullptr, nullptr);
    d->scrollPos = static_cast<int16_t>(offset);
  }
  if (s) {
    uint8_t b[4];
    Put16(b, d->scrollPos);
    Put16(b + 2, d->classCount);
    U->WriteBytes(s, b, 4);
    for (int i = 0; i < d->classCount; ++i) {
      const RangePair *list = d->ranges ? d->ranges[i] : nullptr;
      int n = PairCount(list);
      // The extra byte keeps the allocation non-empty for a null list. A null list is written as
      // an empty block, which ReadPairBlock reads back as null.
      uint8_t *bytes = static_cast<uint8_t *>(gCore->MemAlloc(static_cast<size_t>(4 * n + 1)));
      for (int k = 0; k < n; ++k) {
        Put16(bytes + 4 * k, list[k].start);
        Put16(bytes + 4 * k + 2, list[k].length);
      }
      U->WriteBlock(s, 0, bytes, 4 * n);
      gCore->MemFree(bytes);
    }
    for (int i = 0; i < d->classCount; ++i) {
      uint8_t id[2];
      Put16(id, d->realIds ? d->realIds[i] : 0);
      U->WriteBytes(s, id, 2);
    }
    uint32_t prec = static_cast<uint32_t>(d->prec);
    uint8_t p[5] = {static_cast<uint8_t>(prec), static_cast<uint8_t>(prec >> 8),
                    static_cast<uint8_t>(prec >> 16), static_cast<uint8_t>(prec >> 24),
                    static_cast<uint8_t>(d->just ? 1 : 0)};
    U->WriteBytes(s, p, 5);
  }
  ReleaseLists(d);
}

void RemoveControlsOp(ClassW w);

// ---- Text form --------------------------------------------------------------------

void ExportDescription(ClassW w, HostStream *s, FILE *f) {
  w->description = nullptr;
  EnsureDescription(w);
  NumericDescription *d = D(w);
  if (const char *fault = ReadStored(s, d)) {
    // Nothing is written: the host keeps the file the user had.
    char text[200];
    gCore->StrPrintf(text, "Numeric window: %s; it was not exported.", fault);
    gCore->MessageShow(0, "%s", text);
    ReleaseLists(d);
    w->description = gCore->MemFree(w->description);
    return;
  }
  gCore->FilePrintf(f, "   classnum=%i\n    selection\n", static_cast<int>(d->classCount));
  for (int i = 0; i < d->classCount; ++i) {
    const RangePair *list = d->ranges[i];
    int n = PairCount(list);
    gCore->FilePrintf(f, "     %i", n);
    for (int k = 0; k < n; ++k)
      gCore->FilePrintf(f, " [%i,%i]", static_cast<int>(list[k].start),
                        static_cast<int>(list[k].length));
    gCore->FilePrintf(f, "\n");
  }
  gCore->FilePrintf(f, "    realids=");
  for (int i = 0; i < d->classCount; ++i)
    gCore->FilePrintf(f, "%i ", static_cast<int>(d->realIds[i]));
  gCore->FilePrintf(f, "\n");
  gCore->FilePrintf(f, "   prec=%i, just=%c\n", static_cast<int>(d->prec), d->just ? 't' : 'f');
  // A null stream makes WriteDescription only release the lists.
  WriteDescription(w, nullptr);
  w->description = gCore->MemFree(w->description);
}

// Reads one line of the text form into buf; false at the end of the file.
bool ReadLine(FILE *f, char *buf, int size) {
  if (!gCore->FileGets(buf, size, f)) return false;
  return true;
}

// Parses "     N [a,b] [c,d] ..." into a list; false when malformed.
bool ParsePairs(const char *line, RangeList *list) {
  *list = nullptr;
  int n = 0, used = 0;
  if (gCore->StrScanf(line, "%i%n", &n, &used) < 1 || n < 0 || n > 32768) return false;
  if (n == 0) return true;
  RangeList pairs = NewList(n);
  const char *p = line + used;
  int count = 0;
  bool ended = false;
  for (; count < n; ++count) {
    int a = 0, b = 0, m = 0;
    if (gCore->StrScanf(p, " [%i,%i]%n", &a, &b, &m) < 2 || m == 0 || a < INT16_MIN ||
        a > INT16_MAX || b < -INT16_MAX || b > INT16_MAX) {
      gCore->MemFree(pairs);
      return false;
    }
    p += m;
    pairs[count].start = static_cast<int16_t>(a);
    pairs[count].length = static_cast<int16_t>(b);
    if (b <= 0) {
      ended = true;
      ++count;
      break;
    }
  }
  // A list whose last pair read has a positive length ends there.
  if (!ended) pairs[count - 1].length = static_cast<int16_t>(-pairs[count - 1].length);
  if (!SoundList(pairs, count)) {
    gCore->MemFree(pairs);
    return false;
  }
  if (pairs[0].length == 0) {
    gCore->MemFree(pairs);
    return true;
  }
  *list = pairs;
  return true;
}

// The reverse of ExportDescription: it parses the text form and writes the stored form to s. The
// line after classnum is read and not checked.
void ImportDescription(ClassW w, HostStream *s, FILE *f) {
  w->description = nullptr;
  EnsureDescription(w);
  NumericDescription *d = D(w);
  char line[4096];
  int count = -1;
  const char *fault = nullptr;
  if (!ReadLine(f, line, sizeof line) || gCore->StrScanf(line, "   classnum=%i", &count) < 1 ||
      count < 0 || count > 4096 || !ReadLine(f, line, sizeof line))
    fault = "the class count is missing";
  AllocateArrays(d, fault ? 0 : static_cast<int16_t>(count));
  for (int i = 0; !fault && i < count; ++i)
    if (!ReadLine(f, line, sizeof line) || !ParsePairs(line, &d->ranges[i]))
      fault = "a selection line is damaged";
  if (!fault) {
    if (!ReadLine(f, line, sizeof line) || strncmp(line, "    realids=", 12) != 0) {
      fault = "the class ids are missing";
    } else {
      const char *p = line + 12;
      for (int i = 0; !fault && i < count; ++i) {
        int id = 0, m = 0;
        if (gCore->StrScanf(p, "%i %n", &id, &m) < 1 || m == 0 || id < INT16_MIN || id > INT16_MAX)
          fault = "the class ids are damaged";
        d->realIds[i] = static_cast<int16_t>(id);
        p += m;
      }
    }
  }
  if (!fault) {
    int prec = kDefaultPrec;
    char c = 't';
    if (!ReadLine(f, line, sizeof line) ||
        gCore->StrScanf(line, "   prec=%i, %*[a-z]=%c", &prec, &c) < 2 || (c != 't' && c != 'f'))
      fault = "the precision line is damaged";
    d->prec = ClampPrec(prec);
    d->just = c == 't';
  }
  if (fault) {
    // Refused: nothing goes to the stream, so that the host keeps the window
    // as it was.
    char text[200];
    gCore->StrPrintf(text, "Numeric window: %s; nothing was imported.", fault);
    gCore->MessageShow(0, "%s", text);
    WriteDescription(w, nullptr);
  } else {
    WriteDescription(w, s);
  }
  w->description = gCore->MemFree(w->description);
}

// ---- Functions ----------------------------------------------------------------------

// Cuts a list to a class of `size` slots; returns true when it changed.
bool CutList(RangeList *listVar, int16_t size) {
  RangeList list = *listVar;
  if (!list) return false;
  int n = PairCount(list);
  for (int k = 0; k < n; ++k) {
    int32_t len = list[k].length < 0 ? -list[k].length : list[k].length;
    if (list[k].start + len < size) continue;
    // A last pair that ends exactly at the class end needs no change.
    if (list[k].start + len == size && k == n - 1) return false;
    if (list[k].start < size) {
      int16_t cut = static_cast<int16_t>(-(size - list[k].start));
      bool changed = list[k].length != cut || k != n - 1;
      list[k].length = cut;
      return changed;
    }
    if (k == 0) {
      *listVar = static_cast<RangeList>(gCore->MemFree(list));
      return true;
    }
    if (list[k - 1].length > 0) list[k - 1].length = static_cast<int16_t>(-list[k - 1].length);
    return true;
  }
  return false;
}

int16_t SetFunctions(ClassW w) {
  NumericDescription *d = D(w);
  bool changed = false;
  // First cut the lists and mark the vanished classes (position -1) ...
  int16_t *kept = static_cast<int16_t *>(
      gCore->MemAlloc(static_cast<size_t>(d->classCount > 0 ? d->classCount : 1) * sizeof(int16_t)));
  for (int16_t i = 0; i < d->classCount; ++i) {
    int16_t position = PositionOf(d->realIds[i]);
    // A class is kept only while the host still reports a size for its id and finds its position.
    kept[i] = U->GetClassSizeByGlobId(d->realIds[i]) >= 0 && position >= 0;
    if (!kept[i]) changed = true;
    else if (CutList(&d->ranges[i], SlotCount(position))) changed = true;
  }
  // ... then, with the controls gone, drop them from every array.
  bool rebuild = changed && d->docPanel;
  if (rebuild) RemoveControlsOp(w);
  int16_t out = 0;
  for (int16_t i = 0; i < d->classCount; ++i) {
    if (!kept[i]) {
      gCore->MemFree(d->ranges[i]);
      continue;
    }
    d->ranges[out] = d->ranges[i];
    d->realIds[out] = d->realIds[i];
    ++out;
  }
  // Entries past the new count are cleared, so the moved lists are not referenced twice.
  for (int16_t i = out; i < d->classCount; ++i) d->ranges[i] = nullptr;
  d->classCount = out;
  gCore->MemFree(kept);
  if (rebuild) U->RebuildWindow(w);
  return 1;
}

// Sets the flag, then clears it when any selected class's element 1 fails IsSimpleName. Uses the
// cached position while controls exist.
uint8_t SimpleFunctions(ClassW w) {
  NumericDescription *d = D(w);
  w->flags |= flagSimpleFunctions;
  for (int16_t i = 0; d && i < d->classCount; ++i) {
    if (!d->ranges[i]) continue;
    int16_t position = d->positions ? d->positions[i] : PositionOf(d->realIds[i]);
    const char *name = nullptr;
    int16_t dim = 0;
    U->GetElementName(position, 1, &name, &dim);
    if (!U->IsSimpleName(name)) {
      w->flags &= static_cast<uint16_t>(~flagSimpleFunctions);
      break;
    }
  }
  return 1;
}

// ---- Controls ------------------------------------------------------------------------

// The menu bar's width: its top-level entries (heads without the "{").
int16_t MenuBarWidth(ClassW w) {
  // Only items at depth 0 with hostParent 0 count. "Compute{" counts as the width of "Compute"
  // plus one standard character. One scroll-bar width is added to the total.
  int total = 0, depth = 0;
  for (int i = 0; i < w->menuCount; ++i) {
    const ClassMenuItem &item = w->menuItems[i];
    const char *text = w->texts[item.textIndex];
    size_t n = strlen(text);
    if (depth == 0 && item.hostParent == 0) {
      size_t shown = n > 0 && text[n - 1] == '{' ? n - 1 : n;
      total += *gInter->StdCharWidth + gInter->TextPartWidth(text, static_cast<int32_t>(shown));
    }
    if (n > 0 && text[n - 1] == '{') ++depth;
    else if (!strcmp(text, "}") && depth > 0) --depth;
  }
  return static_cast<int16_t>(total + *gInter->ScrollBarWidth);
}

void FitWindow(ClassW w) {
  NumericDescription *d = D(w);
  int16_t sbw = *gInter->ScrollBarWidth;
  int wanted = d->nameWidth + d->valueWidth + sbw + 8;
  // When the window is wider than the content and the menu bar is wider still, the value column
  // takes the difference and the document is rebuilt with the new formats.
  if (wanted < w->width) {
    int bar = MenuBarWidth(w);
    if (bar > wanted) {
      d->valueWidth = static_cast<int16_t>(d->valueWidth + (bar - wanted));
      wanted = bar;
      SetColumnFormats(d);
      gInter->ObjectReset(d->docPanel);
      RunEngine(w, mBuild);
    }
  }
  MorvRect win, panel;
  gInter->ObjectGetRect(w->window, &win);
  gInter->ObjectGetRect(d->docPanel, &panel);
  // The panel holds the two columns and its scroll bar; the window keeps its
  // margin on the right and reaches down to the screen's bottom.
  panel.right = static_cast<int16_t>(panel.left + d->nameWidth + d->valueWidth + sbw);
  win.right = static_cast<int16_t>(win.left + panel.right + 8);
  int16_t screenBottom = gInter->ScreenRect->bottom;
  // The window first reaches down by the screen's height, so every row can be laid out. It is then
  // shrunk to 8 pixels below the last row, or to 8 pixels when there are no rows.
  win.bottom = static_cast<int16_t>(win.top + screenBottom);
  panel.bottom = static_cast<int16_t>(win.bottom - win.top - 8);
  gInter->ObjectSetPosition(d->docPanel, &panel);
  gInter->DocUpdate(d->docPanel, 1, 30000);
  int16_t items = 0;
  gInter->DocGetParams(d->docPanel, &items, nullptr);
  int16_t top, bottom, first;
  if (items > 0 && gInter->DocItemIsVisible(d->docPanel, items, &top, &bottom, &first)) {
    int16_t shrink = static_cast<int16_t>(panel.bottom - (bottom + 8));
    panel.bottom = static_cast<int16_t>(panel.bottom - shrink);
    win.bottom = static_cast<int16_t>(win.bottom - shrink);
  } else if (items == 0) {
    int16_t shrink = static_cast<int16_t>(panel.bottom - (panel.top + 8));
    panel.bottom = static_cast<int16_t>(panel.bottom - shrink);
    win.bottom = static_cast<int16_t>(win.bottom - shrink);
  }
  gInter->ObjectSetPosition(w->window, &win);
  gInter->ObjectSetPosition(d->docPanel, &panel);
  // The content size is recorded without the window's extra width and height.
  w->width = static_cast<int16_t>(win.right - win.left - w->extraWidth + 1);
  w->height = static_cast<int16_t>(win.bottom - win.top - w->extraHeight + 1);
}

void CreateControls(ClassW w) {
  NumericDescription *d = D(w);
  int16_t sbw = *gInter->ScrollBarWidth;
  // On a resize, the existing panel only takes the new size and is shown again. Nothing is
  // measured or rebuilt.
  if (w->flags & flagResize) {
    MorvRect r;
    gInter->ObjectGetRect(d->docPanel, &r);
    r.right = static_cast<int16_t>(r.left + w->width);
    r.bottom = static_cast<int16_t>(r.top + w->height);
    gInter->ObjectSetPosition(d->docPanel, &r);
    gInter->ObjectSetValue(d->scrollBar, 0);
    gInter->DocAdjustScroll(d->docPanel);
    gInter->DocUpdate(d->docPanel, 1, 30000);
    r.right = static_cast<int16_t>(r.right - 4);
    r.bottom = static_cast<int16_t>(r.bottom - 4);
    gInter->ObjectSetPosition(d->docPanel, &r);
    gInter->ObjectShow(d->docPanel);
    return;
  }
  size_t n = d->classCount > 0 ? static_cast<size_t>(d->classCount) : 1;
  d->positions = static_cast<int16_t *>(gCore->MemAlloc(n * sizeof(int16_t)));
  d->lastValues = static_cast<double **>(gCore->MemAlloc(n * sizeof(double *)));
  for (int16_t i = 0; i < d->classCount; ++i) {
    d->positions[i] = PositionOf(d->realIds[i]);
    // Each selected class gets one lastValues cell per selected slot.
    int32_t slots = SelectedSlots(d->ranges[i]);
    if (d->ranges[i])
      d->lastValues[i] = static_cast<double *>(
          gCore->MemAlloc(static_cast<size_t>(slots > 0 ? slots : 1) * sizeof(double)));
  }
  // The document panel first, so that the engine can measure.
  d->docPanel = gInter->DocCreate(w->window, static_cast<int16_t>(w->width - sbw - 8),
                                  static_cast<int16_t>(w->height - 8));
  d->scrollBar = gInter->DocGetScrollBar(d->docPanel);
  RunEngine(w, mMeasure);
  gInter->FontSelect(*gInter->ProgramFont);
  // The label column is the widest label plus half a standard character.
  d->nameWidth = static_cast<int16_t>(*gInter->StdCharWidth / 2 + gE.widestLabel);
  int16_t digit = 0;
  // The width of one character is the widest among the digits and the number signs.
  for (const char *c = "0123456789.+-e"; *c; ++c) {
    int16_t width = gInter->TextPartWidth(c, 1);
    if (width > digit) digit = width;
  }
  // Precision 6 allows 12 characters, and a negative precision -p allows p characters. With
  // 7-pixel digits, precision 6 gives an 84-pixel value column.
  int32_t chars = d->prec < 0 ? -d->prec : d->prec + 6;
  d->valueWidth = static_cast<int16_t>(chars * digit);
  // A class name wider than both columns widens the value column.
  if (gE.widestClass > d->nameWidth + d->valueWidth)
    d->valueWidth = static_cast<int16_t>(gE.widestClass - d->nameWidth);
  ParagraphHeight();
  SetColumnFormats(d);
  RunEngine(w, mBuild);
  gInter->ObjectSetValue(d->scrollBar, d->scrollPos);
  gInter->WindowRealize(w->window);
  // The panel stays hidden while FitWindow moves it. It is then grown by 2 pixels on each side and
  // shown.
  gInter->ObjectHide(d->docPanel);
  FitWindow(w);
  SimpleFunctions(w);
  MorvRect r;
  gInter->ObjectGetRect(d->docPanel, &r);
  gInter->RectInset(&r, -2, -2);
  gInter->ObjectSetPosition(d->docPanel, &r);
  gInter->ObjectShow(d->docPanel);
}

void RemoveControls(ClassW w) {
  NumericDescription *d = D(w);
  if (!d) return;
  // A resize only hides the panel, so CreateControls can reshape it.
  if (w->flags & flagResize) {
    gInter->ObjectHide(d->docPanel);
    return;
  }
  if (d->docPanel) {
    int32_t offset = 0;
    gInter->DocGetScrollParams(d->docPanel, &offset, nullptr, nullptr);
    d->scrollPos = static_cast<int16_t>(offset);
  }
  // Once docPanel is cleared, RunEngine does nothing until controls are created again.
  d->docPanel = gInter->ObjectRemove(d->docPanel);
  d->scrollBar = nullptr;
  if (d->lastValues)
    for (int16_t i = 0; i < d->classCount; ++i) gCore->MemFree(d->lastValues[i]);
  d->lastValues = static_cast<double **>(gCore->MemFree(d->lastValues));
  d->positions = static_cast<int16_t *>(gCore->MemFree(d->positions));
}
void RemoveControlsOp(ClassW w) { RemoveControls(w); }

// ---- Computation ---------------------------------------------------------------------

void Mode2(ClassW w) { RunEngine(w, mClear); }
// Makes the window current for drawing, then clears the shown values.
void GInit(ClassW w) {
  gInter->WindowUse(w->window);
  RunEngine(w, mClear);
}
void MProcess(ClassW w) { RunEngine(w, mChanged); }
// Codes 0 and 2 clear the values and 1 rewrites them all. Other codes are ignored.
void SpecialAction(ClassW w, int32_t code) {
  if (code == 0 || code == 2) RunEngine(w, mClear);
  else if (code == 1) RunEngine(w, mAll);
}

// ---- Menu ------------------------------------------------------------------------------

ClassW MenuWindow() { return static_cast<ClassW>(gInter->WindowGetExtra(gInter->WindowCurrent())); }

void RedrawDiagramAction(int16_t) {
  U->PushCurrentWindow(MenuWindow());
  U->MenuRedrawDiagram(0);
  U->PopCurrentWindow();
}
void RedrawCurveAction(int16_t) {
  U->PushCurrentWindow(MenuWindow());
  U->MenuRedrawCurve(0);
  U->PopCurrentWindow();
}
void ClearAction(int16_t) { RunEngine(MenuWindow(), mClear); }
void HelpAction(int16_t) { U->ShowHelp("kh_NumWin"); }
void SearchAction(int16_t) { U->SearchHelp("kh_NumWin"); }
uint8_t Always(int16_t) { return 1; }
void LayoutAction(int16_t);

struct TemplateItem {
  uint16_t text;
  MenuActionProc action;
  MenuStatusProc status;
  uint32_t flags;
};
// Items with a null action are submenu heads, separators and closers, or items BuildMenu binds to
// host procedures.
const TemplateItem kTemplate[] = {
    {tCompute, nullptr, nullptr, 0},
    {tForward, nullptr, nullptr, 0},
    {tBackward, nullptr, nullptr, 0},
    {tDash, nullptr, nullptr, 0},
    {tExtend, nullptr, nullptr, 0},
    {tClose, nullptr, nullptr, 0},
    {tWindow, nullptr, nullptr, 0},
    {tRedrawDiagram, RedrawDiagramAction, nullptr, 0x10000},
    {tRedrawCurve, RedrawCurveAction, nullptr, 0x10000},
    {tDash, nullptr, nullptr, 0},
    {tClear, ClearAction, Always, 0x10000},
    {tDash, nullptr, nullptr, 0},
    {tLayout, LayoutAction, Always, 0},
    {tDash, nullptr, nullptr, 0},
    {tHide, nullptr, Always, 0x10000},
    {tClose, nullptr, nullptr, 0},
    {tHelp, nullptr, nullptr, 0},
    {tThisWindow, HelpAction, Always, 0x10000},
    {tDash, nullptr, nullptr, 0},
    {tSearch, SearchAction, Always, 0x10000},
    {tClose, nullptr, nullptr, 0},
};
constexpr int kMenuCount = sizeof kTemplate / sizeof kTemplate[0];

// Host procedures are chosen by the item's text constant, then the table and count are stored in
// the window.
void BuildMenu(ClassW w) {
  ClassMenuItem *items =
      static_cast<ClassMenuItem *>(gCore->MemAlloc(sizeof(ClassMenuItem) * kMenuCount));
  for (int i = 0; i < kMenuCount; ++i) {
    items[i].textIndex = kTemplate[i].text;
    items[i].action = kTemplate[i].action;
    items[i].status = kTemplate[i].status;
    items[i].flags = kTemplate[i].flags;
    switch (kTemplate[i].text) {
      case tForward: items[i].action = U->MenuForward; items[i].status = U->MenuComputeStatus; break;
      case tBackward: items[i].action = U->MenuBackward; items[i].status = U->MenuComputeStatus; break;
      case tExtend: items[i].action = U->MenuExtend; items[i].status = U->MenuExtendStatus; break;
      case tRedrawDiagram: items[i].status = U->MenuRedrawDiagramStatus; break;
      case tRedrawCurve: items[i].status = U->MenuRedrawCurveStatus; break;
      case tHide: items[i].action = U->MenuHide; break;
      default: break;
    }
  }
  w->menuItems = items;
  w->menuCount = kMenuCount;
  w->menuReserved = 0;
  w->texts = kTexts;
}

// ---- Layout dialog -------------------------------------------------------------------

struct LayoutWork {
  ClassW w;
  HObj window, title, precision, justify, sample;
  int16_t count;
  RangeList *lists;
  int16_t *ids;
};

LayoutWork *WorkOf(HObj object) {
  return static_cast<LayoutWork *>(gInter->WindowGetExtra(gInter->WindowOfObject(object)));
}

// Draws ten sample rows with the switch's precision. At precision 3 the first row reads " x
// 0.123". Right-justify is shown by ten leading spaces.
void DrawSample(HObj panel) {
  LayoutWork *work = WorkOf(panel);
  MorvRect r;
  gInter->ObjectGetRect(panel, &r);
  gInter->ColorWhite();
  gInter->DrawPaintRect(&r);
  gInter->ColorBlack();
  gInter->FontSelect(*gInter->ProgramFont);
  int prec = gInter->SwitchGetValue(work->precision);
  bool right = gInter->ObjectGetStatus(work->justify) != 0;
  int16_t lh = *gInter->StdLineHeight;
  const char letters[] = "xyzuvwabcd";
  for (int i = 0; i < 10; ++i) {
    float v = 0.12345679f + static_cast<float>(i) * 0.1111111111111111f;
    gInter->DrawMoveTo(static_cast<int16_t>(r.left + 2),
                       static_cast<int16_t>(r.top + (i + 1) * lh - *gInter->StdDescent));
    gInter->DrawPaintText(" %c %s% #.*g", letters[i], right ? "          " : "", prec,
                          static_cast<double>(v));
  }
}

// Any option change redraws the sample at once.
void OptionChanged(HObj control) {
  LayoutWork *work = WorkOf(control);
  gInter->ObjectSelect(work->sample);
  DrawSample(work->sample);
}

// After LayoutOk the count is 0 and the arrays are null, so nothing handed over is freed.
void ReleaseWork(LayoutWork *work) {
  for (int16_t i = 0; i < work->count; ++i) gCore->MemFree(work->lists[i]);
  gCore->MemFree(work->lists);
  gCore->MemFree(work->ids);
  gCore->MemFree(work);
}

// The controls go first because they are indexed by the old entries. The work's lists and ids then
// become the description's, and the options are saved as the new defaults.
void LayoutOk(HObj button) {
  LayoutWork *work = WorkOf(button);
  ClassW w = work->w;
  NumericDescription *d = D(w);
  RemoveControls(w);
  U->CreateSelectionList(nullptr, nullptr);
  // The new title replaces the old one, which is the host's to release.
  U->GetControlString(work->title, &w->title);
  ReleaseLists(d);
  d->ranges = work->lists;
  d->realIds = work->ids;
  d->classCount = work->count;
  work->lists = nullptr;
  work->ids = nullptr;
  work->count = 0;
  d->prec = ClampPrec(gInter->SwitchGetValue(work->precision));
  d->just = gInter->ObjectGetStatus(work->justify) != 0;
  WriteOptions(d);
  U->RebuildWindow(w);
  // The dialog handle is taken before the work holding it is freed.
  HObj dialog = work->window;
  ReleaseWork(work);
  U->ResetDialogContext();
  gInter->ObjectSelect(w->window);
  gInter->ObjectRemove(dialog);
  // Pairs with the LockInterface in LayoutAction.
  U->UnlockInterface();
}

// Discards the work and closes the dialog, leaving the description untouched.
void LayoutCancelWork(LayoutWork *work) {
  ClassW w = work->w;
  HObj dialog = work->window;
  ReleaseWork(work);
  U->ResetDialogContext();
  gInter->ObjectSelect(w->window);
  gInter->ObjectRemove(dialog);
  U->UnlockInterface();
}
void LayoutCancel(HObj button) { LayoutCancelWork(WorkOf(button)); }
void LayoutClose(HObj window) {
  LayoutCancelWork(static_cast<LayoutWork *>(gInter->WindowGetExtra(window)));
}
void LayoutHelp(HObj) { U->ShowHelp(nullptr); }

LayoutWork *gWork;

// A class the description knows gets a copy of its list, null included. A new class selected by
// default gets a full list.
void WorkingClass(void *, void *, const ClassRef *, uint8_t selectedByDefault, int16_t globId) {
  LayoutWork *work = gWork;
  NumericDescription *d = D(work->w);
  int16_t i = work->count;
  work->ids[i] = globId;
  work->lists[i] = nullptr;
  bool known = false;
  for (int16_t k = 0; k < d->classCount; ++k)
    if (d->realIds[k] == globId) {
      work->lists[i] = CopyList(d->ranges[k]);
      known = true;
      break;
    }
  if (!known && selectedByDefault) {
    int16_t position = PositionOf(globId);
    int16_t size = position >= 0 ? SlotCount(position) : 0;
    if (size > 0) work->lists[i] = FullList(size);
  }
  ++work->count;
}

int16_t gClassTotal;
// Counts the classes so the work arrays can be sized. WorkingClass relies on the second
// ForEachClass pass visiting no more classes than this one.
void CountClass(void *, void *, const ClassRef *, uint8_t, int16_t) { ++gClassTotal; }

void LayoutAction(int16_t) {
  ClassW w = MenuWindow();
  if (!w || !D(w)) return gCore->Beep();
  NumericDescription *d = D(w);
  LayoutWork *work = static_cast<LayoutWork *>(gCore->MemAlloc(sizeof(LayoutWork)));
  work->w = w;
  gClassTotal = 0;
  U->ForEachClass(nullptr, CountClass);
  size_t n = gClassTotal > 0 ? static_cast<size_t>(gClassTotal) : 1;
  work->lists = static_cast<RangeList *>(gCore->MemAlloc(n * sizeof(RangeList)));
  work->ids = static_cast<int16_t *>(gCore->MemAlloc(n * sizeof(int16_t)));
  gWork = work;
  U->ForEachClass(nullptr, WorkingClass);
  gWork = nullptr;

  U->LockInterface();
  U->SetDialogContext("kh_NumWinLayout", 0, w->texts[tWaiting]);
  int16_t lw = *gInter->StdCharWidth, lh = *gInter->StdLineHeight;
  work->window = gInter->WindowCreateFixed(-50, -50, static_cast<int16_t>(-lw),
                                           static_cast<int16_t>(-lh), w->texts[tLayoutTitle],
                                           LayoutClose);
  gInter->WindowSetExtra(work->window, work, nullptr);
  HObj g = gInter->GroupCreateHidden(work->window, 0, 0, nullptr);
  gInter->GroupSetSpacing(g, 0, static_cast<int16_t>(lh / 2));
  gInter->GroupSetMargins(g, 0, 0);
  HObj titleRow = gInter->GroupCreateHidden(g, 2, 0, nullptr);
  gInter->PromptCreate(titleRow, w->texts[tWindowTitle], 0, *gInter->DialogTextHeight,
                       *gInter->ProgramFont, 'l');
  work->title = gInter->TextCreateDialog(titleRow, w->title ? w->title : "", 20, nullptr);
  HObj selection = U->CreatePlainGroup(g, 0, 0, 0);
  U->CreateSelectionList(selection, work->lists);
  HObj options = U->CreateTitledGroup(g, 3, 0, w->texts[tOptions]);
  gInter->PromptCreate(options, w->texts[tPrecision], 0, *gInter->DialogTextHeight,
                       *gInter->ProgramFont, 'l');
  work->precision = gInter->SwitchCreate(options, 15, OptionChanged);
  // The switch shows the precision clamped to 0-15, although the description allows -30 to 30.
  gInter->SwitchSetValue(work->precision, static_cast<int16_t>(d->prec < 0 ? 0 : d->prec > 15 ? 15 : d->prec));
  work->justify = gInter->CheckBoxCreate(options, w->texts[tRightJustify], OptionChanged);
  gInter->ObjectSetStatus(work->justify, d->just);
  HObj sampleGroup = U->CreateTitledGroup(g, 0, 0, w->texts[tSample]);
  MorvRect sel;
  gInter->ObjectGetRect(selection, &sel);
  // The sample panel is half the selection list's height, rounded down to whole lines, with a
  // minimum of one line.
  int16_t height = static_cast<int16_t>((sel.bottom - sel.top) / 2);
  height = static_cast<int16_t>(height / lh * lh);
  if (height < lh) height = lh;
  work->sample = gInter->PanelCreateSimple(sampleGroup, static_cast<int16_t>(sel.right - sel.left),
                                           height, DrawSample);
  U->CreateDialogButtons(g, options, LayoutOk, LayoutCancel, LayoutHelp);
  gInter->ObjectShow(work->window);
}

// The operations this class leaves empty return at once.
void Empty(ClassW) {}
void EmptyManage(ClassW, uint8_t) {}
void EmptySaveAttr(ClassW, HostStream *, ByteStore *, ByteStore *) {}
void EmptyRestoreAttr(ClassW, HostStream *, ByteStore *, ByteStore *, uint8_t) {}
void EmptyAttrText(ClassW, HostStream *, FILE *) {}
void EmptyPen(ClassW, const DrawAttr *) {}
void EmptyString(ClassW, const char *, float, float, float, float, float, float) {}
void EmptyOval(ClassW, const MorvRect *) {}
void EmptyPoly(ClassW, int16_t, const MorvPoint *) {}

// The host binds these entries by position, so moving one binds a function to another operation.
const ClassMemberTable kTable = {
    BuildDefaultDescription, ReadDescription, WriteDescription, CreateControls, RemoveControls,
    EmptyManage, BuildMenu, Mode2, Mode2, SimpleFunctions, Empty, SetFunctions,
    ExportDescription, ImportDescription, EmptySaveAttr, EmptyRestoreAttr, EmptyAttrText,
    EmptyAttrText, Empty, Empty, SpecialAction, Empty, GInit, Empty, Empty, Empty, MProcess,
    EmptyPen, EmptyString, EmptyOval, EmptyOval, EmptyPoly, EmptyPoly, nullptr};

}  // namespace

// Stores the host's utility table before returning the class table; every other function here
// relies on U.
MORV_EXPORT const ClassMemberTable *num_GetClassTable(const UtilityFuncTable *table) {
  U = table;
  return &kTable;
}
