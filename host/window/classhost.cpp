// The window-utility table and the class windows behind it.
#include "classhost.h"

#include <fcntl.h>
#include <fenv.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core.h"
#include "inter.h"
#include "loader.h"
#include "state.h"
#include "traps.h"

// A byte buffer with a read position. Writes append at the end, reads advance pos, and the shown
// reads never move pos past the end of bytes.
struct HostStream {
  std::vector<uint8_t> bytes;
  size_t pos = 0;
};

namespace host::win {
namespace {

// The table name given to HOST_SET_TRAP along with each reserved slot's number.
constexpr char kUtilName[] = "UtilityFuncTable";
// This is the largest finite double. It fills every point slot that the point being drawn does not
// supply.
constexpr double kNoValue = 1.7976931348623157e308;

const CoreFuncTable *Core() { return CoreTable(); }
const InterFuncTable *Inter() { return InterTable(); }

struct HostClassWindow {
  ClassWindowRecord rec{};
  const ClassMemberTable *members = nullptr;
  // The window's titles are the host's: a class replaces rec.title (by a
  // copy of its own or from GetControlString) but never frees the old one.
  // The host keeps every title it has seen until the window closes.
  char *knownTitle = nullptr;
  // Titles replaced while the window was open. CloseClassWindow frees each one with MemFree, along
  // with knownTitle.
  std::vector<char *> oldTitles;
};

// Takes over the title the class has put into the record.
void AdoptTitle(HostClassWindow *h) {
  // If the class left the title unchanged, nothing happens. Otherwise the previous title is kept
  // for freeing and the record's becomes known. Example: with A known and the class setting B,
  // oldTitles gains A and knownTitle becomes B.
  if (h->rec.title == h->knownTitle) return;
  if (h->knownTitle) h->oldTitles.push_back(h->knownTitle);
  h->knownTitle = h->rec.title;
}

// A stored curve: the record the class names it by, its points, its attribute pairs and the
// indices where new paths start.
struct Curve {
  CurveRecord record{};
  std::vector<PointData> points;
  // NewCurve fills this store with one SaveAttr per class window, in window order. Readers seek to
  // 8 times the window's index, so each window's pair is looked for at an 8-byte step.
  ByteStore *attrs = nullptr;   // per class window, its attribute pair
  std::vector<size_t> pathStarts;  // points after the first that start a new path
};

// All mutable host state lives here in one instance reached through S(). ResetClassHost replaces
// it whole.
struct ClassHostState {
  std::vector<ClassSpec> classes;
  // initValues holds, per class, one double per element slot, zero after SetClassModel. initCounts
  // holds one word per class, starting at 1, and GetInitPointData hands it out for count classes.
  std::vector<std::vector<double>> initValues;
  std::vector<uint32_t> initCounts;
  int commits = 0;
  ComputeProc compute;
  SystemRhsProc rhs = nullptr;
  std::vector<std::unique_ptr<Curve>> curves;
  // This is the index into curves of the current curve, or -1 when no curve has been stored.
  int current = -1;
  std::vector<HostClassWindow *> windows;
  // A stack of pushed current windows. CloseClassWindow removes a closed window's record from it.
  std::vector<ClassWindowRecord *> pushed;
  ClassWindowRecord *menuWindow = nullptr;
  int locks = 0;
  std::vector<std::string> dialogKeys;
  std::vector<std::string> helpRequests, prompts, hardcopy;
  // These counters are raised by Begin, Set and Get calls and lowered by End, Reset and Drop
  // calls. Each refuses to go below zero, and BalanceProblems reports any left non-zero.
  int attrEdits = 0, attrEditMode = 0, attrStreams = 0;
  // Set numbers of open SaveAttrState calls. This stack grows and shrinks together with
  // attrSnapshots, so the two tops always belong to the same call.
  std::vector<int16_t> attrStates;
  // Per SaveAttrState: every class window's attribute pair at that moment.
  std::vector<ByteStore *> attrSnapshots;
  // Slot names in call order, as recorded by Called, for checking the order of a dialog's
  // protocol.
  std::vector<std::string> utilityCalls;
  std::vector<uint16_t> chosenColors;
  int16_t paletteSize = 16;
  int updateMenus = 0;
  // Set by DuplicateWindow and cleared when that window closes.
  ClassWindowRecord *lastDuplicate = nullptr;
  // The window whose hardcopy is being written (from BeginHardcopy to the
  // end of the replay that follows) and the special points' markers.
  ClassWindowRecord *hardcopyWindow = nullptr;
  MarkerProc markers;
  // Values of the point being drawn.
  std::vector<double *> arrays;
  std::vector<double **> refs;
  std::vector<std::vector<double>> pointStore;
  // Names lists and selection lists.
  std::vector<std::pair<HObj, NameSelectProc>> nameSelects;
  // Each names list keeps its null-terminated name array alive here, because the list's extra
  // points into it.
  std::vector<std::pair<HObj, std::vector<char *>>> nameArrays;
};

// A function-local static, so the state is built on first use.
ClassHostState &S() {
  static ClassHostState s;
  return s;
}

// Variables that data slots point at.
int32_t gReadStatus = 0;
// The same palette-index defaults that the colour slots publish by address.
uint16_t gDefaultForeground = 0, gDefaultBackground = 1;
// Published through the table's HostState slot. SetHostBusy writes its busy field, and
// ResetClassHost zeroes it.
HostStateRecord gHostState{};
PointValueTable gPointTable = nullptr;
int16_t gCurvePointNumber = 0;
SystemRhsProc gSystemRhs = nullptr;
const char *const kPsFonts[] = {"Times-Roman", "Helvetica", "Courier"};
const char *const *gPsFontNames = kPsFonts;
int16_t gPsFontCount = 3;

// Declared ahead because DrawPoints, NewCurve and AddCurve set its CurrentCurve before MakeTable
// appears.
UtilityFuncTable &Table();

// Every problem the host sees is passed to Report.
void Say(const std::string &text) { Report(text); }

// The calls whose order a dialog's protocol depends on.
void Called(const char *slot) { S().utilityCalls.push_back(slot); }

// A linear search by record address. Any record that is not an open host window's is reported
// under the slot's name and gives null.
HostClassWindow *Host(ClassWindowRecord *w, const char *slot) {
  for (HostClassWindow *h : S().windows)
    if (&h->rec == w) return h;
  Say(std::string(slot) + ": not a window record of the host");
  return nullptr;
}

// The top pushed window wins. Otherwise it is the window whose menu is being shown or chosen,
// which may be null.
ClassWindowRecord *CurrentClassWindow() {
  if (!S().pushed.empty()) return S().pushed.back();
  return S().menuWindow;
}

// The copy is allocated with the core's MemAlloc and includes the terminator, so the host can
// later free it with MemFree.
char *CopyText(const std::string &text) {
  char *copy = static_cast<char *>(Core()->MemAlloc(text.size() + 1));
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// ---- Streams ------------------------------------------------------------------

void PutWord(HostStream *s, uint32_t v) {
  // Stored least significant byte first. Example: 5 is written as 05 00 00 00.
  for (int i = 0; i < 4; ++i) s->bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Reads one length-prefixed block into fresh MemAlloc memory that the caller owns. gReadStatus is
// cleared first and set to the block's length only when a block is returned.
void *ReadBlock(HostStream *s, int32_t) {
  gReadStatus = 0;
  if (!s) {
    Say("ReadBlock: no stream");
    return nullptr;
  }
  // With fewer than four bytes left there is no length to read, so this returns null with the
  // position unchanged.
  if (s->bytes.size() - s->pos < 4) return nullptr;
  uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n |= static_cast<uint32_t>(s->bytes[s->pos + i]) << (8 * i);
  // A length longer than what is left is reported and the position jumps to the end, so later
  // reads find an empty stream. The INT32_MAX bound keeps the length representable in gReadStatus.
  if (n > s->bytes.size() - s->pos - 4 || n > static_cast<uint32_t>(INT32_MAX)) {
    Say("ReadBlock: the stream ends inside a block");
    s->pos = s->bytes.size();
    return nullptr;
  }
  s->pos += 4;
  // A zero-length block consumes its four-byte prefix and gives null, with status 0.
  if (n == 0) return nullptr;
  void *block = Core()->MemAlloc(n);
  std::memcpy(block, s->bytes.data() + s->pos, n);
  s->pos += n;
  gReadStatus = static_cast<int32_t>(n);  // how far the class may read
  return block;
}

// Writes a four-byte length, then the data. Example: 3 bytes make 7 bytes in the stream. Bad input
// still writes a zero-length block, so each call adds exactly one block for ReadBlock to pair
// with.
void WriteBlock(HostStream *s, int32_t, const void *data, int32_t bytes) {
  if (!s) return;
  if (bytes < 0 || (bytes > 0 && !data)) {
    Say("WriteBlock: no data for a block of " + std::to_string(bytes) + " bytes");
    PutWord(s, 0);
    return;
  }
  PutWord(s, static_cast<uint32_t>(bytes));
  const uint8_t *p = static_cast<const uint8_t *>(data);
  s->bytes.insert(s->bytes.end(), p, p + bytes);
}

// Copies up to n bytes, zero-fills the rest of dest and returns the count actually copied.
// Example: with 2 bytes left and n = 5, it copies 2, zeroes 3 and returns 2. Any short read also
// clears gReadStatus.
int32_t ReadBytes(HostStream *s, void *dest, int32_t n) {
  if (!s || !dest || n < 0) {
    Say("ReadBytes: no stream, destination or count");
    return 0;
  }
  size_t avail = s->bytes.size() - s->pos;
  size_t take = std::min(avail, static_cast<size_t>(n));
  if (take > 0) std::memcpy(dest, s->bytes.data() + s->pos, take);
  std::memset(static_cast<uint8_t *>(dest) + take, 0, static_cast<size_t>(n) - take);
  s->pos += take;
  if (take < static_cast<size_t>(n)) gReadStatus = 0;
  return static_cast<int32_t>(take);
}

// Appends raw bytes with no length prefix, so these bytes are read back with ReadBytes, not
// ReadBlock.
void WriteBytes(HostStream *s, const void *source, int32_t n) {
  if (!s) return;
  if (n < 0 || (n > 0 && !source)) {
    Say("WriteBytes: no data");
    return;
  }
  const uint8_t *p = static_cast<const uint8_t *>(source);
  s->bytes.insert(s->bytes.end(), p, p + n);
}

// ---- The point being drawn ---------------------------------------------------------

void SetPointValues(const PointData &point) {
  // Rebuilds the per-class value arrays for one point. Each class gets as many slots as its
  // elements' dimensions add up to, with negative dimensions counted as 0.
  ClassHostState &s = S();
  size_t n = s.classes.size();
  s.pointStore.assign(n, {});
  for (size_t c = 0; c < n; ++c) {
    size_t slots = 0;
    for (const ElementSpec &e : s.classes[c].elements) slots += static_cast<size_t>(std::max<int16_t>(e.dimension, 0));
    // A class gets at least one slot, so its array always has an address. Slots the point does not
    // fill keep kNoValue, and surplus values are dropped. Example: dimensions 2 and 1 give 3
    // slots, and a point giving 2 values leaves the third at kNoValue.
    s.pointStore[c].assign(std::max<size_t>(slots, 1), kNoValue);
    if (c < point.size())
      std::copy_n(point[c].begin(), std::min(point[c].size(), slots), s.pointStore[c].begin());
  }
  // The pointers are set again on every call because assign above may have moved each class's
  // storage.
  s.arrays.resize(n);
  s.refs.resize(n);
  for (size_t c = 0; c < n; ++c) {
    s.arrays[c] = s.pointStore[c].data();
    s.refs[c] = &s.arrays[c];
  }
  // With no classes the table slot reads null.
  gPointTable = s.refs.empty() ? nullptr : s.refs.data();
}

// ---- Replay -----------------------------------------------------------------------

size_t WindowIndex(HostClassWindow *h) {
  // The window's position in the open list, used as its pair's place in an attribute store. A
  // window not in the list gives the list's size.
  auto &w = S().windows;
  return static_cast<size_t>(std::find(w.begin(), w.end(), h) - w.begin());
}

// The curve's position in the store, passed to the markers procedure. A curve not in the store
// gives the store's size.
size_t CurveIndex(const Curve &curve) {
  auto &c = S().curves;
  for (size_t i = 0; i < c.size(); ++i)
    if (c[i].get() == &curve) return i;
  return c.size();
}

// The order is fixed: push the window's attributes and restore this window's pair from the curve,
// name the curve as current, then run GInit, one MInit/MProcess/MTerm per point from `from`, and
// GTerm. The previous current curve and the window's attributes are then restored.
void DrawPoints(HostClassWindow *h, Curve &curve, size_t from, bool newPath) {
  const ClassMemberTable *m = h->members;
  ClassWindowRecord *w = &h->rec;
  // Curves added by AddCurve have no store. They are drawn with the window's own attributes, with
  // no push or pop.
  bool withAttrs = curve.attrs != nullptr;
  if (withAttrs) {
    m->PushAttr(w);
    if (Core()->ByteStoreSeek(curve.attrs, static_cast<int32_t>(8 * WindowIndex(h)), SEEK_SET) == 0)
      m->RestoreAttr(w, nullptr, curve.attrs, nullptr, 0);
  }
  if (newPath) w->flags |= flagNewPath;
  CurveRecord *previous = Table().CurrentCurve;
  Table().CurrentCurve = &curve.record;  // the curve being drawn, for the class to name
  m->GInit(w);
  for (size_t i = from; i < curve.points.size(); ++i) {
    SetPointValues(curve.points[i]);
    // Besides the first point of a fresh draw, each recorded path start begins a new path.
    if (std::find(curve.pathStarts.begin(), curve.pathStarts.end(), i) != curve.pathStarts.end())
      w->flags |= flagNewPath;
    // The point number is 1-based and capped at INT16_MAX.
    gCurvePointNumber = static_cast<int16_t>(std::min<size_t>(i + 1, INT16_MAX));
    m->MInit(w);
    m->MProcess(w);
    m->MTerm(w);
    w->flags &= static_cast<uint16_t>(~flagNewPath);  // only the first point starts the path
    // Markers are drawn only while this window's hardcopy is being written.
    if (S().hardcopyWindow == w && S().markers) S().markers(m, w, CurveIndex(curve), i);
  }
  // Cleared again for the case where no point was drawn, so a requested new path does not stay set
  // on the window.
  w->flags &= static_cast<uint16_t>(~flagNewPath);
  m->GTerm(w);
  Table().CurrentCurve = previous;
  if (withAttrs) m->PopAttr(w);
}

// Panels are redrawn first, then documents.
void ExposeWindow(ClassWindowRecord *w) {
  for (HObj p : FindAll(w->window, Kind::Panel)) Inter()->ObjectRedraw(p);
  for (HObj d : FindAll(w->window, Kind::Document)) Inter()->ObjectRedraw(d);
}

// ---- Menus -------------------------------------------------------------------------

// A new curve: its attributes from every class window, then drawn in each.
void NewCurve(std::vector<PointData> points) {
  // New curves are numbered from the store's size. Example: with two curves stored, the next is
  // named "Curve 3".
  ClassHostState &s = S();
  auto curve = std::make_unique<Curve>();
  std::snprintf(curve->record.name, CURVE_NAME_SIZE, "Curve %zu", s.curves.size() + 1);
  curve->points = std::move(points);
  curve->attrs = Core()->ByteStoreNew(0);
  // Each class window appends its current attribute pair, in window order, which is the layout
  // DrawPoints seeks in.
  for (HostClassWindow *h : s.windows) h->members->SaveAttr(&h->rec, nullptr, nullptr, curve->attrs);
  s.curves.push_back(std::move(curve));
  s.current = static_cast<int>(s.curves.size()) - 1;
  Table().CurrentCurve = &s.curves.back()->record;
  // The loop runs over a copy, so a change to the window list made while a class draws does not
  // disturb it.
  for (HostClassWindow *h : std::vector<HostClassWindow *>(s.windows))
    DrawPoints(h, *s.curves.back(), 0, true);
}

// The computation is given the direction, 1 or -1, and no starting point. Its points become a new
// current curve drawn in every window.
void Compute(int direction) {
  ClassHostState &s = S();
  if (!s.compute) {
    Say("Forward: no computation is set");
    return;
  }
  NewCurve(s.compute(direction, nullptr));
}

void MenuForward(int16_t) { Compute(1); }
void MenuBackward(int16_t) { Compute(-1); }
// Reports 1, enabled, only while a computation is set.
uint8_t MenuComputeStatus(int16_t) { return S().compute ? 1 : 0; }

// Asks the computation to continue from the current curve's last point and appends the result.
// Only the new points are drawn, and no new path is started, so the line continues. Example: a
// 10-point curve given 5 more draws points 10 to 14.
void MenuExtend(int16_t) {
  ClassHostState &s = S();
  if (s.current < 0 || !s.compute) {
    Say("Extend: no current curve");
    return;
  }
  Curve &c = *s.curves[static_cast<size_t>(s.current)];
  // A curve with no points has nothing to continue from.
  if (c.points.empty()) return;
  std::vector<PointData> more = s.compute(1, &c.points.back());
  size_t from = c.points.size();
  c.points.insert(c.points.end(), more.begin(), more.end());
  for (HostClassWindow *h : std::vector<HostClassWindow *>(s.windows)) DrawPoints(h, c, from, false);
}

uint8_t MenuExtendStatus(int16_t) { return S().current >= 0 ? 1 : 0; }

// The target is CurrentClassWindow: the pushed window, else the menu window.
void MenuRedrawDiagram(int16_t) {
  ClassWindowRecord *w = CurrentClassWindow();
  if (!w) {
    Say("MenuRedrawDiagram: no current class window");
    return;
  }
  RedrawDiagram(w);
}

uint8_t MenuRedrawDiagramStatus(int16_t) { return 1; }

void MenuRedrawCurve(int16_t) {
  ClassWindowRecord *w = CurrentClassWindow();
  if (!w) {
    Say("MenuRedrawCurve: no current class window");
    return;
  }
  RedrawCurve(w);
}

uint8_t MenuRedrawCurveStatus(int16_t) { return S().current >= 0 ? 1 : 0; }
uint8_t MenuHardcopyStatus(int16_t) { return 1; }

// The window is only hidden; the class window stays open.
void MenuHide(int16_t) {
  if (ClassWindowRecord *w = CurrentClassWindow()) Inter()->ObjectHide(w->window);
}

// Counts every call. For the window whose menuItems field is at this address, each item's status
// procedure runs with that window current. The previous current object is put back only if it is
// still live.
void UpdateMenu(ClassMenuItem **field) {
  ++S().updateMenus;
  if (!field) return;
  for (HostClassWindow *h : S().windows)
    if (&h->rec.menuItems == field) {
      // Status procedures find their window as the current one.
      HostObject *was = Current();
      Current() = static_cast<HostObject *>(h->rec.window);
      for (int i = 0; i < h->rec.menuCount; ++i)
        if (h->rec.menuItems[i].status) h->rec.menuItems[i].status(static_cast<int16_t>(i));
      Current() = IsLive(was) ? was : nullptr;
    }
}

// ---- Help and dialogs ----------------------------------------------------------------

void ShowHelp(const char *key) {
  // This matches the dialogs file: the innermost open dialog key is used when none is given.
  std::string k = key ? key : (S().dialogKeys.empty() ? "" : S().dialogKeys.back());
  S().helpRequests.push_back("show " + k);
}

void SearchHelp(const char *key) { S().helpRequests.push_back(std::string("search ") + (key ? key : "")); }

// The key is pushed and the prompt is recorded for good.
void SetDialogContext(const char *key, int32_t, const char *prompt) {
  Called("SetDialogContext");
  S().dialogKeys.push_back(key ? key : "");
  S().prompts.push_back(prompt ? prompt : "");
}

void ResetDialogContext() {
  Called("ResetDialogContext");
  if (S().dialogKeys.empty()) {
    Say("ResetDialogContext without SetDialogContext");
    return;
  }
  S().dialogKeys.pop_back();
}

// This is a nesting count that BalanceProblems checks.
void LockInterface() {
  Called("LockInterface");
  ++S().locks;
}
void UnlockInterface() {
  Called("UnlockInterface");
  if (S().locks == 0) {
    Say("UnlockInterface without LockInterface");
    return;
  }
  --S().locks;
}

// Refuses records that are not host windows.
void PushCurrentWindow(ClassWindowRecord *w) {
  if (!Host(w, "PushCurrentWindow")) return;
  S().pushed.push_back(w);
}

void PopCurrentWindow() {
  if (S().pushed.empty()) {
    Say("PopCurrentWindow without PushCurrentWindow");
    return;
  }
  S().pushed.pop_back();
}

// The title is adopted, any chosen function is resolved, then the controls, the window title and a
// full redraw follow.
void RebuildWindow(ClassWindowRecord *w) {
  Called("RebuildWindow");
  HostClassWindow *h = Host(w, "RebuildWindow");
  if (!h) return;
  AdoptTitle(h);
  // A function chosen in a dialog is resolved before the window is drawn.
  if (w->flags & flagFunctionChosen) h->members->SetFunctions(w);
  h->members->CreateControls(w);
  Inter()->ObjectSetTitle(w->window, w->title ? w->title : "");
  RedrawDiagram(w);
}

// The same metric values as GetLayoutMetric in the dialogs file.
int16_t Metric(const char *key) {
  std::string k = key ? key : "";
  if (k == "nsx" || k == "nsy" || k == "nmx" || k == "nmy") return 8;
  if (k == "hsx" || k == "hsy") return 4;
  if (k == "hmx" || k == "hmy") return 0;
  Say("GetLayoutMetric: no metric '" + k + "'");
  return 0;
}

// The group is grown by one Courier line for its title.
HObj CreateTitledGroup(HObj parent, int16_t columns, int16_t rows, const char *title) {
  HObj g = Inter()->GroupCreateHidden(parent, columns, rows, nullptr);
  if (!g) return nullptr;
  HostObject *o = g;
  o->title = title ? title : "";
  o->headerHeight = MetricsOf(FontInfo{"courier", 12, false, false}).lineHeight;
  Inter()->GroupSetMargins(g, Metric("nmx"), Metric("nmy"));
  Inter()->GroupSetSpacing(g, Metric("nsx"), Metric("nsy"));
  // The title line.
  o->rect.bottom = static_cast<int16_t>(o->rect.bottom + o->headerHeight);
  return g;
}

HObj CreatePlainGroup(HObj parent, int16_t columns, int16_t rows, int32_t) {
  HObj g = Inter()->GroupCreateHidden(parent, columns, rows, nullptr);
  if (!g) return nullptr;
  Inter()->GroupSetMargins(g, Metric("hmx"), Metric("hmy"));
  Inter()->GroupSetSpacing(g, Metric("hsx"), Metric("hsy"));
  return g;
}

// OK, Cancel and Help go in a three-column plain group, spaced 8 apart.
void CreateDialogButtons(HObj parent, HObj alignWith, ActionProc ok, ActionProc cancel,
                         ActionProc help) {
  HObj g = CreatePlainGroup(parent, 3, 0, 0);
  if (!g) return;
  Inter()->GroupSetSpacing(g, 8, 0);
  Inter()->ButtonCreateDefault(g, "OK", ok);
  Inter()->ButtonCreatePush(g, "Cancel", cancel);
  Inter()->ButtonCreatePush(g, "Help", help);
  if (alignWith) Inter()->LayoutAlign(2, g, alignWith, nullptr);
}

// Each select procedure for the list gets its current value.
void NameListAction(HObj list) {
  for (auto &p : S().nameSelects)
    if (p.first == list && p.second) p.second(list, static_cast<int16_t>(Inter()->ObjectGetValue(list)));
}

// Components are named as name[k] for dimensions above 1.
std::vector<std::string> FunctionNames() {
  std::vector<std::string> names;
  for (const ClassSpec &c : S().classes) {
    if (c.isCount) continue;
    for (const ElementSpec &e : c.elements) {
      if (e.dimension <= 1) names.push_back(e.name);
      else
        for (int k = 0; k < e.dimension; ++k) names.push_back(e.name + "[" + std::to_string(k) + "]");
    }
  }
  return names;
}

// The strdup copies are freed in ResetClassHost.
HObj CreateNamesList(HObj parent, int16_t width, int16_t height, NameSelectProc select, int32_t) {
  HObj list = Inter()->ListCreateSingle(parent, width, height, NameListAction);
  if (!list) return nullptr;
  std::vector<char *> texts;
  for (const std::string &n : FunctionNames()) {
    Inter()->ListAddItem(list, n.c_str());
    texts.push_back(strdup(n.c_str()));
  }
  texts.push_back(nullptr);
  S().nameSelects.push_back({list, select});
  S().nameArrays.push_back({list, std::move(texts)});
  static_cast<HostObject *>(list)->extra = S().nameArrays.back().second.data();
  return list;
}

// The range lists pointer is kept as the list's extra.
HObj CreateSelectionList(HObj parent, RangeList *lists) {
  if (!parent) return nullptr;  // the dialog is confirmed: the class takes the arrays
  HObj list = Inter()->ListCreateSingle(parent, 20, 6, nullptr);
  if (!list) return nullptr;
  for (const ClassSpec &c : S().classes)
    if (!c.isCount) Inter()->ListAddItem(list, c.name.c_str());
  static_cast<HostObject *>(list)->extra = lists;
  return list;
}

// The caller owns the MemAlloc copy.
void GetControlString(HObj control, char **text) {
  if (!text) {
    Say("GetControlString: no place for the text");
    return;
  }
  HostObject *o = Live(control, "GetControlString");
  *text = CopyText(o ? o->title : "");
}

// ---- Classes and elements --------------------------------------------------------------

const ClassSpec *ClassAt(int16_t position) {
  // Positions are 0-based indices into the class model; anything outside it gives null.
  if (position < 0 || static_cast<size_t>(position) >= S().classes.size()) return nullptr;
  return &S().classes[static_cast<size_t>(position)];
}

int16_t GetClassGlobId(int16_t position) {
  const ClassSpec *c = ClassAt(position);
  // A position without a class gives 0x8000, which converts to -32768 as an int16_t.
  return c ? c->globId : static_cast<int16_t>(0x8000);
}

// Returns 1 and fills whichever outputs are given, or 0 for a bad position with the outputs
// untouched. The name points into the model and lasts until SetClassModel or ResetClassHost
// replaces it.
uint8_t GetClassInfo(int16_t position, const char **name, int16_t *globId) {
  const ClassSpec *c = ClassAt(position);
  if (!c) return 0;
  if (name) *name = c->name.c_str();
  if (globId) *globId = c->globId;
  return 1;
}

// Element counts per class, kept in class order by SetClassModel. GetClassSize hands out pointers
// into this vector.
std::vector<int16_t> &Sizes() {
  static std::vector<int16_t> sizes;
  return sizes;
}

// Looked up by the reference's global id. A missing reference or an unknown id gives a pointer to
// a static 0.
const int16_t *GetClassSize(const ClassRef *ref) {
  static const int16_t none = 0;
  if (!ref) {
    Say("GetClassSize: no class reference");
    return &none;
  }
  int16_t id = ref->globId;
  for (size_t i = 0; i < S().classes.size(); ++i)
    if (S().classes[i].globId == id) return &Sizes()[i];
  return &none;
}

// Elements are numbered from 1. Example: element 1 is elements[0]. The outputs are preset to ""
// and 0, so a failed lookup still leaves them defined.
void GetElementName(int16_t position, int16_t element, const char **name, int16_t *dimension) {
  static const char empty[] = "";
  if (name) *name = empty;
  if (dimension) *dimension = 0;
  const ClassSpec *c = ClassAt(position);
  if (!c || element < 1 || static_cast<size_t>(element) > c->elements.size()) {
    Say("GetElementName: no element " + std::to_string(element) + " in class position " +
        std::to_string(position));
    return;
  }
  const ElementSpec &e = c->elements[static_cast<size_t>(element - 1)];
  if (name) *name = e.name.c_str();
  if (dimension) *dimension = e.dimension;
}

// Gives the element count of the class with this global id, or -1 when there is none.
int16_t GetClassSizeByGlobId(int16_t globId) {
  for (const ClassSpec &c : S().classes)
    if (c.globId == globId) return static_cast<int16_t>(c.elements.size());
  return -1;
}

void ForEachClass(void *, ClassInfoCallback callback) {
  if (!callback) return;
  // The loop runs over a copy of the model, so a callback that changes the classes does not
  // invalidate it. Each callback gets a reference of kind 0 with the global id, and 1 or 0 for
  // default selection.
  for (const ClassSpec &c : std::vector<ClassSpec>(S().classes)) {
    ClassRef ref{};
    ref.kind = 0;
    ref.globId = c.globId;
    callback(nullptr, nullptr, &ref, c.selectedByDefault ? 1 : 0, c.globId);
  }
}

void ForEachElement(void *, int16_t position, ElementCallback callback) {
  const ClassSpec *c = ClassAt(position);
  if (!c) {
    Say("ForEachElement: no class at position " + std::to_string(position));
    return;
  }
  if (!callback) return;
  // Also run over a copy. Each callback gets an element's name and dimension.
  for (const ElementSpec &e : std::vector<ElementSpec>(c->elements))
    callback(nullptr, e.name.c_str(), e.dimension);
}

// Returns 1 for a letter or underscore followed by letters, digits or underscores, and 0
// otherwise. Example: "x1" gives 1, while "1x" and "a[2]" give 0.
uint8_t IsSimpleName(const char *name) {
  if (!name || !*name) return 0;
  if (!std::isalpha(static_cast<unsigned char>(name[0])) && name[0] != '_') return 0;
  for (const char *p = name; *p; ++p)
    if (!std::isalnum(static_cast<unsigned char>(*p)) && *p != '_') return 0;
  return 1;
}

// Resolves "name" or "name[k]" to its class position and the byte offset of its value, at 8 bytes
// per slot. Example: with elements a (dimension 2) then b, "a[1]" gives 8 and "b" gives 16, while
// "a[2]" fails because 2 is not below 2. Returns 1 when resolved and 0 otherwise.
int16_t ResolveFunction(const char *name, int16_t *position, int16_t *byteOffset) {
  if (!name) return 0;
  std::string n = name, base = n;
  long index = 0;
  size_t open = n.find('[');
  if (open != std::string::npos) {
    base = n.substr(0, open);
    char *end = nullptr;
    index = std::strtol(n.c_str() + open + 1, &end, 10);
    // The index must be a non-negative number followed by "]" and the end of the text. Example:
    // "a[1]x" is refused.
    if (!end || *end != ']' || end[1] != '\0' || index < 0) return 0;
  }
  for (size_t c = 0; c < S().classes.size(); ++c) {
    const ClassSpec &cls = S().classes[c];
    if (cls.isCount) continue;
    // slot counts the values of the earlier elements in the class, so slot + index is this value's
    // place in the class's array.
    long slot = 0;
    for (const ElementSpec &e : cls.elements) {
      if (e.name == base && index < std::max<int16_t>(e.dimension, 1)) {
        if (position) *position = static_cast<int16_t>(c);
        if (byteOffset) *byteOffset = static_cast<int16_t>(8 * (slot + index));
        return 1;
      }
      slot += e.dimension;
    }
  }
  return 0;
}

// ---- Expressions -------------------------------------------------------------------------

// Numbers, + - * / with the usual precedence, parentheses, unary signs and
// %Code(NAME), the global id of a class.
struct Parser {
  // The read cursor, which each rule advances past what it consumed. ok turns false at the first
  // error and stays false.
  const char *p;
  bool ok = true;

  void Skip() {
    while (*p == ' ' || *p == '\t') ++p;
  }
  // One operand: a parenthesised sum, a signed operand, %Code(NAME) or a number. Any other
  // character fails.
  double Primary() {
    Skip();
    if (*p == '(') {
      ++p;
      double v = Sum();
      Skip();
      if (*p != ')') ok = false;
      else ++p;
      return v;
    }
    if (*p == '-') {
      ++p;
      // Signs stack by recursion, so "--2" reads as 2.
      return -Primary();
    }
    if (*p == '+') {
      ++p;
      return Primary();
    }
    // NAME runs up to the first ')', and an unknown class fails. Example: under MapClassModel,
    // "%Code(Par)" gives that class's global id.
    if (std::strncmp(p, "%Code(", 6) == 0) {
      const char *close = std::strchr(p + 6, ')');
      if (!close) {
        ok = false;
        return 0;
      }
      std::string name(p + 6, close);
      p = close + 1;
      for (const ClassSpec &c : S().classes)
        if (c.name == name) return c.globId;
      ok = false;
      return 0;
    }
    // strtod also takes exponents, so "1e3" is 1000, and a leading '.' as in ".5".
    if (std::isdigit(static_cast<unsigned char>(*p)) || *p == '.') {
      char *end = nullptr;
      double v = std::strtod(p, &end);
      if (end == p) ok = false;
      p = end;
      return v;
    }
    ok = false;
    return 0;
  }
  // Products are left-associative: "8/2/2" is 2. A zero divisor fails the whole text, even though
  // parsing continues.
  double Product() {
    double v = Primary();
    for (;;) {
      Skip();
      if (*p == '*') {
        ++p;
        v *= Primary();
      } else if (*p == '/') {
        ++p;
        double d = Primary();
        if (d == 0) ok = false;
        else v /= d;
      } else {
        return v;
      }
    }
  }
  // Sums are left-associative: "8-2-1" is 5.
  double Sum() {
    double v = Product();
    for (;;) {
      Skip();
      if (*p == '+') {
        ++p;
        v += Product();
      } else if (*p == '-') {
        ++p;
        v -= Product();
      } else {
        return v;
      }
    }
  }
};

// Returns 0 and writes the value only when the whole text parses to a finite number. Otherwise it
// returns 1 and leaves *value untouched. Example: "2*(3+1)" gives 8, while "2 3" fails on the
// trailing 3.
int16_t EvaluateExpression(const char *text, double *value) {
  if (!text || !value) return 1;
  Parser parser{text};
  double v = parser.Sum();
  parser.Skip();
  if (!parser.ok || *parser.p != '\0' || !std::isfinite(v)) return 1;
  *value = v;
  return 0;
}

// ---- The initial point ----------------------------------------------------------------------

uint8_t GetInitPointSlot(int16_t globId) {
  // A slot is the class position plus one, capped at 255. 0 means the class is not part of the
  // initial point.
  for (size_t c = 0; c < S().classes.size(); ++c)
    if (S().classes[c].globId == globId && S().classes[c].inInitPoint)
      return static_cast<uint8_t>(std::min<size_t>(c + 1, 255));
  return 0;
}

// Turns the slot back into a position. A count class gives its count word, and any other class
// gives its values, or null when it has no slots.
void *GetInitPointData(uint8_t slot) {
  if (slot < 1 || slot > S().classes.size()) return nullptr;
  size_t c = slot - 1u;
  if (!S().classes[c].inInitPoint) return nullptr;
  if (S().classes[c].isCount) return &S().initCounts[c];
  return S().initValues[c].empty() ? nullptr : S().initValues[c].data();
}

// This only counts the commit, for InitPointCommits.
void CommitInitPoint() { ++S().commits; }

void RefreshInitPoint() {
  // Every class window is told of the new initial point, iterating over a copy of the window list.
  for (HostClassWindow *h : std::vector<HostClassWindow *>(S().windows)) h->members->NewInitPoint(&h->rec);
}

// ---- Colours -----------------------------------------------------------------------------------

const uint32_t kPalette[16] = {0x000000, 0xffffff, 0xff0000, 0x00a000, 0x0000ff, 0x00c0c0,
                               0xc000c0, 0xc0a000, 0x808080, 0xc0c0c0, 0x800000, 0x008000,
                               0x000080, 0x008080, 0x800080, 0xff8000};

// The palette size is scripted through SetPaletteSize. The table below always has 16 entries.
int16_t GetPaletteSize() { return S().paletteSize; }

// The index is taken modulo 16.
uint32_t ColorToValue(uint16_t index) { return kPalette[index % 16]; }

// Returns the nearest entry by summed squared byte differences, with the lowest index winning a
// tie.
uint16_t ColorFromValue(uint32_t value) {
  uint16_t best = 0;
  long bestDist = -1;
  for (uint16_t i = 0; i < 16; ++i) {
    long d = 0;
    for (int k = 0; k < 3; ++k) {
      long a = (value >> (8 * k)) & 0xff, b = (kPalette[i] >> (8 * k)) & 0xff;
      d += (a - b) * (a - b);
    }
    if (bestDist < 0 || d < bestDist) bestDist = d, best = i;
  }
  return best;
}

// An out-of-range index is reported but drawn modulo 16.
void SelectColor(uint16_t index) {
  if (index >= 16) Say("SelectColor: no palette entry " + std::to_string(index));
  uint32_t v = ColorToValue(index);
  Inter()->ColorSelect(static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                       static_cast<uint8_t>(v));
}

// Returns the next scripted colour if there is one, else the index offered.
uint16_t ChooseColor(uint16_t index) {
  if (S().chosenColors.empty()) return index;
  uint16_t c = S().chosenColors.front();
  S().chosenColors.erase(S().chosenColors.begin());
  return c;
}

// Sets the colour, the width, then the line style: 2 is dotted, above 2 dashed, and anything else
// solid.
void SetPen(const DrawAttr *attr) {
  if (!attr) {
    Say("SetPen: no attribute");
    return;
  }
  SelectColor(attr->color);
  Inter()->PenSetWidth(attr->width);
  if (attr->style == 2) Inter()->PenDotted();
  else if (attr->style > 2) Inter()->PenDashed();
  else Inter()->PenSolid();
}

// ---- Curve attributes ---------------------------------------------------------------------------

Curve *CurveOf(CurveRecord *record, const char *slot) {
  // Finds the stored curve whose record is at this address, or reports and gives null.
  for (auto &c : S().curves)
    if (&c->record == record) return c.get();
  Say(std::string(slot) + ": not a curve of the host");
  return nullptr;
}

// Counted only for a curve the host stores.
void BeginCurveAttrEdit(CurveRecord *curve) {
  Called("BeginCurveAttrEdit");
  if (CurveOf(curve, "BeginCurveAttrEdit")) ++S().attrEdits;
}
// An unknown curve changes nothing, and an unmatched end is reported.
void EndCurveAttrEdit(CurveRecord *curve) {
  Called("EndCurveAttrEdit");
  if (!CurveOf(curve, "EndCurveAttrEdit")) return;
  if (S().attrEdits == 0) Say("EndCurveAttrEdit without BeginCurveAttrEdit");
  else --S().attrEdits;
}

// The attribute state is every class window's current attribute pair: an
// edit of a curve's attributes shows them in the windows meanwhile, and
// restoring the state gives the windows their own attributes back.
void SaveAttrState(int16_t *setNumber, int32_t *word) {
  Called("SaveAttrState");
  // The set number is the current curve's index, or 0 with no curve. The extra word is always 0.
  int16_t set = static_cast<int16_t>(std::max(S().current, 0));
  if (setNumber) *setNumber = set;
  if (word) *word = 0;
  S().attrStates.push_back(set);
  // A fresh snapshot gets one pair per window, in window order, and stays in attrSnapshots until
  // the matching restore frees it.
  ByteStore *snapshot = Core()->ByteStoreNew(0);
  for (HostClassWindow *h : S().windows) h->members->SaveAttr(&h->rec, nullptr, nullptr, snapshot);
  S().attrSnapshots.push_back(snapshot);
}

void RestoreAttrState(int16_t setNumber, int32_t) {
  Called("RestoreAttrState");
  // Only the most recent save can be restored. A different number leaves both stacks as they were.
  if (S().attrStates.empty() || S().attrStates.back() != setNumber) {
    Say("RestoreAttrState: no matching SaveAttrState");
    return;
  }
  S().attrStates.pop_back();
  ByteStore *snapshot = S().attrSnapshots.back();
  S().attrSnapshots.pop_back();
  // Each window reads its own pair at 8 times its index. The snapshot is freed after every window
  // has read it.
  for (HostClassWindow *h : S().windows)
    if (Core()->ByteStoreSeek(snapshot, static_cast<int32_t>(8 * WindowIndex(h)), SEEK_SET) == 0)
      h->members->RestoreAttr(&h->rec, nullptr, snapshot, nullptr, 0);
  Core()->ByteStoreFree(snapshot);
}

// Maps a 0-based set number to the address of that curve's attribute store variable, or null for
// no such curve.
ByteStore **AttrVariable(int16_t set, const char *slot) {
  if (set < 0 || static_cast<size_t>(set) >= S().curves.size()) {
    Say(std::string(slot) + ": no attribute set " + std::to_string(set));
    return nullptr;
  }
  return &S().curves[static_cast<size_t>(set)]->attrs;
}

// The set is given 1-based: setPlusOne 1 is curve 0. A stream handed out is counted until
// DropAttrStream.
void GetAttrStream(int16_t setPlusOne, ByteStore ***var) {
  Called("GetAttrStream");
  if (!var) return;
  *var = AttrVariable(static_cast<int16_t>(setPlusOne - 1), "GetAttrStream");
  if (*var) ++S().attrStreams;
}

// Only checks that the variable is the one handed out, without changing the count.
void PutAttrStream(int16_t setPlusOne, ByteStore ***var) {
  Called("PutAttrStream");
  if (!var || *var != AttrVariable(static_cast<int16_t>(setPlusOne - 1), "PutAttrStream"))
    Say("PutAttrStream: not the stream handed out");
}

// Unlike Get and Put, this takes the set number itself rather than plus one. A match lowers the
// count of streams handed out.
void DropAttrStream(int16_t setNumber, ByteStore ***var) {
  Called("DropAttrStream");
  if (!var || !*var || *var != AttrVariable(setNumber, "DropAttrStream")) {
    Say("DropAttrStream: not the stream handed out");
    return;
  }
  if (S().attrStreams == 0) Say("DropAttrStream without GetAttrStream");
  else --S().attrStreams;
}

// The mode argument is ignored, and the calls nest as a count.
void SetAttrEditMode(int32_t) {
  Called("SetAttrEditMode");
  ++S().attrEditMode;
}
void ResetAttrEditMode() {
  Called("ResetAttrEditMode");
  if (S().attrEditMode == 0) Say("ResetAttrEditMode without SetAttrEditMode");
  else --S().attrEditMode;
}

// The store is rewound, then each window writes its current pair in window order.
void SaveCurveAttr(CurveRecord *curve, int32_t, ByteStore *store, int32_t) {
  Called("SaveCurveAttr");
  if (!CurveOf(curve, "SaveCurveAttr") || !store) return;
  Core()->ByteStoreSeek(store, 0, SEEK_SET);
  for (HostClassWindow *h : S().windows) h->members->SaveAttr(&h->rec, nullptr, nullptr, store);
}

// Each window restores its pair from 8 times its window index, when the seek succeeds.
void RestoreCurveAttr(CurveRecord *curve, ByteStore *store, int32_t) {
  Called("RestoreCurveAttr");
  if (!CurveOf(curve, "RestoreCurveAttr") || !store) return;
  for (HostClassWindow *h : S().windows)
    if (Core()->ByteStoreSeek(store, static_cast<int32_t>(8 * WindowIndex(h)), SEEK_SET) == 0)
      h->members->RestoreAttr(&h->rec, nullptr, store, nullptr, 0);
}

// Declared here for the table, since it is defined after Open, which it uses.
uint8_t DuplicateWindow(ClassWindowRecord *w, void *description);

// Logs the window title and whether a file was given. Only with a file does the window become the
// hardcopy window, and RedrawDiagram clears it after its replay.
void BeginHardcopy(ClassWindowRecord *w, FILE *file) {
  S().hardcopy.push_back(std::string("begin ") + (w && w->title ? w->title : "") +
                         (file ? " with a file" : " without a file"));
  if (file) S().hardcopyWindow = w;
}

// ---- The maths trap ----------------------------------------------------------------------------

constexpr int kTrapExcepts = FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW;
// Null while the trap is disarmed. Otherwise it points at the caller's jump buffer.
sigjmp_buf *gTrapBuffer = nullptr;
MathTrapExitProc gTrapExit = nullptr;
// These are the handler and enabled exceptions from before the first arming, which ClearMathTrap
// puts back.
struct sigaction gOldAction;
int gOldExcepts = 0;
// gTrapsSet counts armings. gTrapsTaken counts trapped errors, which MathTrapsTaken reports.
int gTrapsSet = 0;
int gTrapsTaken = 0;

// With no buffer armed, the default action is put back and the signal is raised again.
void OnFloatingPointError(int) {
  if (!gTrapBuffer) {
    signal(SIGFPE, SIG_DFL);
    raise(SIGFPE);
    return;
  }
  ++gTrapsTaken;
  // The handler runs with a fresh floating-point environment; what it leaves
  // is what the code after the jump runs with, traps enabled again.
  feclearexcept(FE_ALL_EXCEPT);
  feenableexcept(kTrapExcepts);
  if (gTrapExit) gTrapExit();
  // Jumps to the caller's buffer with 1, after the exit procedure has run.
  siglongjmp(*gTrapBuffer, 1);
}

// Only the first arming installs the handler and saves the previous state. Re-arming just replaces
// the buffer and the exit procedure, so the saved state stays what it was before the first arm.
void SetMathTrap(sigjmp_buf buffer, MathTrapExitProc onExit) {
  if (!buffer) {
    Say("SetMathTrap: no jump buffer");
    return;
  }
  if (!gTrapBuffer) {
    struct sigaction action {};
    action.sa_handler = OnFloatingPointError;
    sigemptyset(&action.sa_mask);
    sigaction(SIGFPE, &action, &gOldAction);
    gOldExcepts = fegetexcept();
    ++gTrapsSet;
  }
  // The sigjmp_buf parameter arrives as a pointer to its first element, and the cast turns it back
  // into a pointer to the whole buffer.
  gTrapBuffer = reinterpret_cast<sigjmp_buf *>(buffer);
  gTrapExit = onExit;
  feclearexcept(FE_ALL_EXCEPT);
  feenableexcept(kTrapExcepts);
}

// Does nothing when disarmed. Otherwise it disarms, clears the flags, re-enables exactly the
// exceptions saved at arming and reinstalls the old handler.
void ClearMathTrap() {
  if (!gTrapBuffer) return;
  gTrapBuffer = nullptr;
  gTrapExit = nullptr;
  fedisableexcept(FE_ALL_EXCEPT);
  feclearexcept(FE_ALL_EXCEPT);
  feenableexcept(gOldExcepts);
  sigaction(SIGFPE, &gOldAction, nullptr);
  --gTrapsSet;
}

// ---- The table ---------------------------------------------------------------------------------

UtilityFuncTable MakeTable() {
  // Slots not set below stay zero. Each reserved slot is set by HOST_SET_TRAP with the table name
  // and its slot number.
  UtilityFuncTable t{};
  // Starts null. AddCurve and NewCurve set it, and DrawPoints swaps it for the curve being drawn.
  t.CurrentCurve = nullptr;
  // Data slots point at file-scope variables, so the class reads updates in place.
  t.ReadStatus = &gReadStatus;
  t.ReadBlock = ReadBlock;
  t.WriteBlock = WriteBlock;
  t.ReadBytes = ReadBytes;
  t.WriteBytes = WriteBytes;
  t.BeginCurveAttrEdit = BeginCurveAttrEdit;
  t.EndCurveAttrEdit = EndCurveAttrEdit;
  HOST_SET_TRAP(t, kUtilName, reserved_8, 8)
  t.MenuForward = MenuForward;
  t.MenuBackward = MenuBackward;
  t.MenuComputeStatus = MenuComputeStatus;
  t.MenuExtend = MenuExtend;
  t.MenuExtendStatus = MenuExtendStatus;
  t.MenuRedrawDiagram = MenuRedrawDiagram;
  t.MenuRedrawDiagramStatus = MenuRedrawDiagramStatus;
  t.MenuRedrawCurve = MenuRedrawCurve;
  t.MenuRedrawCurveStatus = MenuRedrawCurveStatus;
  HOST_SET_TRAP(t, kUtilName, reserved_18, 18)
  t.MenuHardcopyStatus = MenuHardcopyStatus;
  t.MenuHide = MenuHide;
  t.ShowHelp = ShowHelp;
  t.SearchHelp = SearchHelp;
  t.GetClassGlobId = GetClassGlobId;
  t.GetClassInfo = GetClassInfo;
  t.GetClassSize = GetClassSize;
  t.GetElementName = GetElementName;
  t.GetClassSizeByGlobId = GetClassSizeByGlobId;
  t.ForEachClass = ForEachClass;
  t.ForEachElement = ForEachElement;
  t.GetInitPointSlot = GetInitPointSlot;
  t.GetInitPointData = GetInitPointData;
  t.CommitInitPoint = CommitInitPoint;
  t.GetPaletteSize = GetPaletteSize;
  t.SelectColor = SelectColor;
  t.DefaultForeground = &gDefaultForeground;
  t.DefaultBackground = &gDefaultBackground;
  t.ColorFromValue = ColorFromValue;
  t.ColorToValue = ColorToValue;
  t.ChooseColor = ChooseColor;
  t.SetPen = SetPen;
  HOST_SET_TRAP(t, kUtilName, reserved_41, 41)
  HOST_SET_TRAP(t, kUtilName, reserved_42, 42)
  HOST_SET_TRAP(t, kUtilName, reserved_43, 43)
  HOST_SET_TRAP(t, kUtilName, reserved_44, 44)
  HOST_SET_TRAP(t, kUtilName, reserved_45, 45)
  t.SaveAttrState = SaveAttrState;
  t.RestoreAttrState = RestoreAttrState;
  HOST_SET_TRAP(t, kUtilName, reserved_48, 48)
  HOST_SET_TRAP(t, kUtilName, reserved_49, 49)
  t.RebuildWindow = RebuildWindow;
  t.SetDialogContext = SetDialogContext;
  t.ResetDialogContext = ResetDialogContext;
  t.IsSimpleName = IsSimpleName;
  HOST_SET_TRAP(t, kUtilName, reserved_54, 54)
  t.LockInterface = LockInterface;
  t.UnlockInterface = UnlockInterface;
  HOST_SET_TRAP(t, kUtilName, reserved_57, 57)
  t.UpdateMenu = UpdateMenu;
  t.CreateTitledGroup = CreateTitledGroup;
  t.CreatePlainGroup = CreatePlainGroup;
  t.GetLayoutMetric = Metric;
  t.CreateDialogButtons = CreateDialogButtons;
  t.CreateNamesList = CreateNamesList;
  t.CreateSelectionList = CreateSelectionList;
  t.GetControlString = GetControlString;
  HOST_SET_TRAP(t, kUtilName, reserved_66, 66)
  HOST_SET_TRAP(t, kUtilName, reserved_67, 67)
  t.HostState = &gHostState;
  t.PointValues = &gPointTable;
  t.CurvePointNumber = &gCurvePointNumber;
  HOST_SET_TRAP(t, kUtilName, reserved_71, 71)
  t.EvaluateExpression = EvaluateExpression;
  t.ResolveFunction = ResolveFunction;
  t.RefreshInitPoint = RefreshInitPoint;
  t.BeginHardcopy = BeginHardcopy;
  t.PSFontNames = &gPsFontNames;
  t.PSFontCount = &gPsFontCount;
  t.GetAttrStream = GetAttrStream;
  t.PutAttrStream = PutAttrStream;
  t.DropAttrStream = DropAttrStream;
  t.SetAttrEditMode = SetAttrEditMode;
  t.ResetAttrEditMode = ResetAttrEditMode;
  t.SaveCurveAttr = SaveCurveAttr;
  t.RestoreCurveAttr = RestoreCurveAttr;
  t.DuplicateWindow = DuplicateWindow;
  t.SystemRhs = &gSystemRhs;
  t.SetMathTrap = SetMathTrap;
  t.ClearMathTrap = ClearMathTrap;
  t.PushCurrentWindow = PushCurrentWindow;
  t.PopCurrentWindow = PopCurrentWindow;
  return t;
}

// The table is built once, on first use, and lives for the process.
UtilityFuncTable &Table() {
  static UtilityFuncTable t = MakeTable();
  return t;
}

// A class window's close box closes it through CloseClassWindow. Any other window is just removed.
void HostCloseBox(HObj window) {
  for (HostClassWindow *h : S().windows)
    if (h->rec.window == window) {
      CloseClassWindow(&h->rec);
      return;
    }
  Inter()->ObjectRemove(window);
}

HostClassWindow *Open(const ClassMemberTable *m, int16_t width, int16_t height,
                      const std::vector<uint8_t> *stored, void *description,
                      const char *title = nullptr) {
  // A usable table needs BuildMenu and CreateControls and a null terminator.
  if (!m || !m->BuildMenu || !m->CreateControls || m->terminator != nullptr) {
    Say("OpenClassWindow: not a class table");
    return nullptr;
  }
  auto *h = new HostClassWindow;
  h->members = m;
  ClassWindowRecord *w = &h->rec;
  w->hostWindow = h;
  // The window is listed before BuildMenu, so Host finds its record during the class's calls.
  S().windows.push_back(h);
  m->BuildMenu(w);
  // The description comes from stored bytes through ReadDescription, else from the given
  // description and title, else from the class's default.
  if (stored) {
    HostStream *s = NewStream(*stored);
    m->ReadDescription(w, s);
    FreeStream(s);
  } else if (description) {
    w->description = description;
    // The title is copied with CopyText so that it can be freed at close with the other titles.
    if (title) w->title = CopyText(title);
  } else {
    m->BuildDefaultDescription(w);
  }
  AdoptTitle(h);
  w->width = width;
  w->height = height;
  // The system window is created only after the description, so it opens with the class's title.
  w->window = Inter()->WindowCreateDocument(-50, -50, -1, -1, w->title ? w->title : "", HostCloseBox,
                                            nullptr);
  // The window's extra is the record.
  Inter()->WindowSetExtra(w->window, w, nullptr);
  // Controls come first, then SetFunctions, then SimpleFunctions, and the window is shown last.
  m->CreateControls(w);
  m->SetFunctions(w);
  m->SimpleFunctions(w);
  Inter()->ObjectShow(w->window);
  return h;
}

// Returns 0 on success and 1 on failure. The copy opens with the same member table, size and
// title, and the given description.
uint8_t DuplicateWindow(ClassWindowRecord *w, void *description) {
  HostClassWindow *h = Host(w, "DuplicateWindow");
  if (!h || !description) return 1;
  HostClassWindow *copy = Open(h->members, w->width, w->height, nullptr, description, w->title);
  if (!copy) return 1;
  S().lastDuplicate = &copy->rec;
  return 0;
}

}  // namespace

// ---- Public --------------------------------------------------------------------------------------

const UtilityFuncTable *UtilityTable() { return &Table(); }

// Windows close from the back; each close removes its window from the list, so the loop ends. The
// curve stores, snapshots and strdup copies are freed before the state is replaced.
void ResetClassHost() {
  InstallWindowServices();
  while (!S().windows.empty()) CloseClassWindow(&S().windows.back()->rec);
  for (auto &c : S().curves) Core()->ByteStoreFree(c->attrs);
  for (ByteStore *b : S().attrSnapshots) Core()->ByteStoreFree(b);
  for (auto &p : S().nameArrays)
    for (char *t : p.second) std::free(t);
  // The trap is cleared before the state goes, so the saved handler is put back.
  ClearMathTrap();
  S() = ClassHostState{};
  Sizes().clear();
  Table().CurrentCurve = nullptr;
  gPointTable = nullptr;
  gCurvePointNumber = 0;
  gSystemRhs = nullptr;
  gHostState = HostStateRecord{};
  gReadStatus = 0;
  gTrapsTaken = 0;
}

// Each class gets zeroed values, one per slot with negative dimensions counted as 0, a count of 1,
// and its element count in Sizes.
void SetClassModel(std::vector<ClassSpec> classes) {
  ClassHostState &s = S();
  s.classes = std::move(classes);
  s.initValues.assign(s.classes.size(), {});
  s.initCounts.assign(s.classes.size(), 1);
  Sizes().clear();
  for (size_t c = 0; c < s.classes.size(); ++c) {
    size_t slots = 0;
    for (const ElementSpec &e : s.classes[c].elements) slots += static_cast<size_t>(std::max<int16_t>(e.dimension, 0));
    s.initValues[c].assign(slots, 0.0);
    Sizes().push_back(static_cast<int16_t>(s.classes[c].elements.size()));
  }
}

// Positions 0 to 3 are what the map computation reads: the state at 0, the parameters at 1, the
// time at 2 and the iteration count word at 3.
std::vector<ClassSpec> MapClassModel(const std::vector<std::string> &states,
                                     const std::vector<std::string> &params) {
  ClassSpec phase{"Phase", 1, true, true, false, {}}, par{"Par", 2, true, true, false, {}};
  for (const std::string &n : states) phase.elements.push_back({n, 1});
  for (const std::string &n : params) par.elements.push_back({n, 1});
  ClassSpec time{"Time", 3, false, true, false, {{"t", 1}}};
  ClassSpec msup{"SPECCL_MSUP", 4, false, true, true, {}};
  return {phase, par, time, msup};
}

// at() throws std::out_of_range for a position outside the model.
std::vector<double> &InitPointValues(int16_t position) {
  return S().initValues.at(static_cast<size_t>(position));
}
uint32_t &InitPointCount(int16_t position) { return S().initCounts.at(static_cast<size_t>(position)); }
int InitPointCommits() { return S().commits; }

void SetComputation(ComputeProc compute) { S().compute = std::move(compute); }
// The rhs is published through the table's SystemRhs slot and used by the map computation.
void SetSystemRhs(SystemRhsProc rhs) { gSystemRhs = rhs; }

// Without a starting point, the first point is the initial one and points - 1 iterates follow.
// With one, points new iterates follow. Each iterate applies the rhs k times and adds k to t.
// Example: points 3 and k 2 give times t, t+2, t+4. Without 4 classes or an rhs the result is
// empty.
void SetMapComputation(int points) {
  SetComputation([points](int, const PointData *from) {
    std::vector<PointData> out;
    ClassHostState &s = S();
    if (s.classes.size() < 4 || !gSystemRhs) return out;
    std::vector<double> x = from ? (*from)[0] : s.initValues[0];
    std::vector<double> par = s.initValues[1];
    double t = s.initValues[2].empty() ? 0 : s.initValues[2][0];
    uint32_t k = std::max<uint32_t>(s.initCounts[3], 1);
    if (!from) out.push_back({x, par, {t}, {}});
    std::vector<double> y(x.size());
    for (int i = from ? 0 : 1; i < points; ++i) {
      for (uint32_t j = 0; j < k; ++j) {
        gSystemRhs(x.data(), par.data(), &t, y.data());
        // The rhs writes y from x, then x takes y for the next application.
        x = y;
      }
      t += k;
      out.push_back({x, par, {t}, {}});
    }
    return out;
  });
}

// CurveCount and CurveName read the store; CurvePoints returns the stored points themselves by
// reference.
size_t CurveCount() { return S().curves.size(); }
std::string CurveName(size_t index) { return S().curves.at(index)->record.name; }
const std::vector<PointData> &CurvePoints(size_t index) { return S().curves.at(index)->points; }
int CurrentCurveIndex() { return S().current; }

// The curve becomes current but is not drawn here. It has no attribute store, so windows draw it
// with their own attributes.
void AddCurve(const std::string &name, std::vector<PointData> points) {
  auto curve = std::make_unique<Curve>();
  std::snprintf(curve->record.name, CURVE_NAME_SIZE, "%s", name.c_str());
  curve->points = std::move(points);
  S().curves.push_back(std::move(curve));
  S().current = static_cast<int>(S().curves.size()) - 1;
  Table().CurrentCurve = &S().curves.back()->record;
}

// An index past the store is ignored.
void StartPathAt(size_t index, size_t point) {
  if (index < S().curves.size()) S().curves[index]->pathStarts.push_back(point);
}

ClassWindowRecord *OpenClassWindow(const ClassMemberTable *members, int16_t width, int16_t height,
                                   const std::vector<uint8_t> *stored) {
  // Opens from stored bytes, or from the class's default description when stored is null.
  HostClassWindow *h = Open(members, width, height, stored, nullptr);
  return h ? &h->rec : nullptr;
}

// Removes the controls, then writes the description into the bytes returned. After that come the
// frees, the removal of the system window and the removal of every reference to the record.
std::vector<uint8_t> CloseClassWindow(ClassWindowRecord *w) {
  HostClassWindow *h = Host(w, "CloseClassWindow");
  if (!h) return {};
  const ClassMemberTable *m = h->members;
  m->RemoveControls(w);
  HostStream *s = NewStream();
  m->WriteDescription(w, s);
  std::vector<uint8_t> bytes = s->bytes;
  FreeStream(s);
  Core()->MemFree(w->description);
  Core()->MemFree(w->menuItems);
  // Adopted first so that a title the class set last is freed too.
  AdoptTitle(h);
  for (char *title : h->oldTitles) Core()->MemFree(title);
  Core()->MemFree(h->knownTitle);
  if (IsLive(w->window)) {
    // The close hook is cleared before removal so the close box does not run for this window
    // again.
    static_cast<HostObject *>(w->window)->close = nullptr;
    Inter()->ObjectRemove(w->window);
  }
  auto &ws = S().windows;
  // The record is dropped from the window list, the push stack, the menu window and the last
  // duplicate before the object is deleted.
  ws.erase(std::remove(ws.begin(), ws.end(), h), ws.end());
  auto &p = S().pushed;
  p.erase(std::remove(p.begin(), p.end(), w), p.end());
  if (S().menuWindow == w) S().menuWindow = nullptr;
  if (S().lastDuplicate == w) S().lastDuplicate = nullptr;
  delete h;
  return bytes;
}

// Records of the open windows, in window order.
std::vector<ClassWindowRecord *> ClassWindows() {
  std::vector<ClassWindowRecord *> out;
  for (HostClassWindow *h : S().windows) out.push_back(&h->rec);
  return out;
}

// A window form goes to a fresh temporary file beside the target and takes
// the target's place only when the class wrote it: a class that refuses a
// damaged stored form writes nothing, and the user's file stays as it was.
// Only a regular file (or a new one) is replaced.
bool ExportClassWindow(const ClassMemberTable *m, const std::vector<uint8_t> &stored,
                       const std::string &path, std::string *error) {
  // Sets *error when given and returns false.
  auto fail = [&](const std::string &text) {
    if (error) *error = text;
    return false;
  };
  struct stat st;
  bool exists = stat(path.c_str(), &st) == 0;
  // An existing target that is not a regular file is refused before anything is written.
  if (exists && !S_ISREG(st.st_mode)) return fail("'" + path + "' is not a regular file");
  // The temporary file sits beside the target, so the rename that replaces it stays within one
  // directory.
  std::string temp = path + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return fail("cannot write '" + path + "': " + std::strerror(errno));
  // umask has no pure query, so it is set to 0 and then put back to read it.
  mode_t mask = umask(0);
  umask(mask);
  // An existing target keeps its permission bits. A new one gets 0666 less the umask.
  fchmod(fd, exists ? (st.st_mode & 07777) : (0666 & ~mask));
  FILE *f = fdopen(fd, "w");
  if (!f) {
    close(fd);
    unlink(temp.c_str());
    return fail("cannot write '" + path + "'");
  }
  ClassWindowRecord w{};
  HostStream *s = NewStream(stored);
  m->ExportDescription(&w, s, f);
  FreeStream(s);
  // The export counts as done only if something was written, the stream had no error and the close
  // succeeded. Otherwise the temporary file is removed.
  bool written = std::ftell(f) > 0 && !std::ferror(f);
  if (std::fclose(f) != 0) written = false;
  if (!written || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return fail("the window form was not exported to '" + path + "'");
  }
  return true;
}

// Reads a window form from a regular file only (a pipe would block, a
// directory or a device has no form to give).  A class that refuses the text
// writes nothing to the stream: then *stored keeps what it held.
bool ImportClassWindow(const ClassMemberTable *m, const std::string &path,
                       std::vector<uint8_t> *stored, std::string *error) {
  auto fail = [&](const std::string &text) {
    if (error) *error = text;
    return false;
  };
  // O_NONBLOCK keeps a FIFO from blocking the open. The type check then runs on the descriptor
  // actually opened.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail("cannot read '" + path + "': " + std::strerror(errno));
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return fail("'" + path + "' is not a regular file");
  }
  FILE *f = fdopen(fd, "r");
  if (!f) {
    close(fd);
    return fail("cannot read '" + path + "'");
  }
  ClassWindowRecord w{};
  HostStream *s = NewStream();
  m->ImportDescription(&w, s, f);
  // The file is closed before the result is judged, on either outcome.
  std::fclose(f);
  bool imported = !s->bytes.empty();
  if (imported) *stored = s->bytes;
  FreeStream(s);
  if (!imported) return fail("'" + path + "' holds no window form the class takes");
  return true;
}

namespace {
// texts is null-terminated, and items refer to it by textIndex. An index past the end is skipped,
// and the first item whose text matches wins; -1 means no match.
int FindItem(ClassWindowRecord *w, const std::string &text) {
  if (!w->menuItems || !w->texts) return -1;
  size_t ntexts = 0;
  while (w->texts[ntexts]) ++ntexts;
  for (int i = 0; i < w->menuCount; ++i) {
    uint16_t ti = w->menuItems[i].textIndex;
    if (ti < ntexts && text == w->texts[ti]) return i;
  }
  return -1;
}

// Item i's status procedure's answer (1 without one), asked as when the menu
// is shown: w's window is the current one.
int StatusOf(ClassWindowRecord *w, int i) {
  // The status procedure runs as when the menu is shown: the window is both menu window and
  // current object. Both are put back afterwards.
  ClassMenuItem &item = w->menuItems[i];
  if (!item.status) return 1;
  ClassWindowRecord *previousMenu = S().menuWindow;
  S().menuWindow = w;
  HostObject *was = Current();
  Current() = static_cast<HostObject *>(w->window);
  int status = item.status(static_cast<int16_t>(i));
  Current() = IsLive(was) ? was : nullptr;
  S().menuWindow = previousMenu;
  return status;
}
}  // namespace

// A text ending in '?' marks a toggle, whose status is not checked. Otherwise a disabled or
// action-less item is refused. The action runs inside BeginEvent and EndEvent, with the window as
// menu window and current object.
bool ChooseMenuItem(ClassWindowRecord *w, const std::string &text) {
  if (!Host(w, "ChooseMenuItem")) return false;
  int i = FindItem(w, text);
  if (i < 0) {
    Say("ChooseMenuItem: no item '" + text + "'");
    return false;
  }
  ClassMenuItem &item = w->menuItems[i];
  // A toggle item's status is its on/off state, not whether it is enabled.
  bool toggle = !text.empty() && text.back() == '?';
  if (!toggle && !StatusOf(w, i)) {
    Say("ChooseMenuItem: '" + text + "' is disabled");
    return false;
  }
  if (!item.action) {
    Say("ChooseMenuItem: '" + text + "' has no action");
    return false;
  }
  ClassWindowRecord *previousMenu = S().menuWindow;
  S().menuWindow = w;
  HostObject *previous = BeginEvent(nullptr);
  Current() = static_cast<HostObject *>(w->window);
  item.action(static_cast<int16_t>(i));
  EndEvent(previous);
  S().menuWindow = previousMenu;
  LibraryUnlockRequested();
  return true;
}

// Gives the item's status, or -1 for an unknown window or item.
int MenuItemStatus(ClassWindowRecord *w, const std::string &text) {
  if (!Host(w, "MenuItemStatus")) return -1;
  int i = FindItem(w, text);
  if (i < 0) return -1;
  return StatusOf(w, i);
}

// Counts calls to the table's UpdateMenu slot.
int UpdateMenuCount() { return S().updateMenus; }

// Panels and documents are exposed first, then every curve is replayed in store order. A hardcopy
// of this window ends with this replay.
void RedrawDiagram(ClassWindowRecord *w) {
  HostClassWindow *h = Host(w, "RedrawDiagram");
  if (!h) return;
  ExposeWindow(w);
  for (size_t i = 0; i < S().curves.size(); ++i) DrawPoints(h, *S().curves[i], 0, true);
  if (S().hardcopyWindow == w) S().hardcopyWindow = nullptr;
}

// Replays only the current curve. With no curve, nothing is drawn.
void RedrawCurve(ClassWindowRecord *w) {
  HostClassWindow *h = Host(w, "RedrawCurve");
  if (!h || S().current < 0) return;
  DrawPoints(h, *S().curves[static_cast<size_t>(S().current)], 0, true);
}

// The stream gets its own copy of the bytes and starts reading at 0.
HostStream *NewStream(const std::vector<uint8_t> &bytes) {
  HostStream *s = new HostStream;
  s->bytes = bytes;
  return s;
}
// StreamBytes gives the stream's bytes by reference. FreeStream deletes the stream that NewStream
// made.
const std::vector<uint8_t> &StreamBytes(HostStream *s) { return s->bytes; }
void FreeStream(HostStream *s) { delete s; }

const std::vector<std::string> &HelpRequests() { return S().helpRequests; }
const std::vector<std::string> &DialogPrompts() { return S().prompts; }
void ScriptChosenColor(uint16_t index) { S().chosenColors.push_back(index); }
void SetPaletteSize(int16_t size) { S().paletteSize = size; }
// Sets the busy field of the record the HostState slot points at, as 1 or 0.
void SetHostBusy(bool busy) { gHostState.busy = busy ? 1 : 0; }
const std::vector<std::string> &HardcopyLog() { return S().hardcopy; }
void SetHardcopyMarkers(MarkerProc draw) { S().markers = std::move(draw); }
ClassWindowRecord *LastDuplicate() { return S().lastDuplicate; }
int MathTrapsTaken() { return gTrapsTaken; }
// UtilityCalls gives the recorded slot names. ForgetUtilityCalls clears them before the next
// protocol check.
const std::vector<std::string> &UtilityCalls() { return S().utilityCalls; }
void ForgetUtilityCalls() { S().utilityCalls.clear(); }

// Names each bracket left open, with its count, plus an armed maths trap. An empty list means
// every bracket was closed.
std::vector<std::string> BalanceProblems() {
  std::vector<std::string> out;
  ClassHostState &s = S();
  if (s.locks) out.push_back(std::to_string(s.locks) + " interface lock(s) open");
  if (!s.dialogKeys.empty()) out.push_back(std::to_string(s.dialogKeys.size()) + " dialog context(s) open");
  if (!s.pushed.empty()) out.push_back(std::to_string(s.pushed.size()) + " current-window push(es) open");
  if (s.attrEdits) out.push_back(std::to_string(s.attrEdits) + " curve attribute edit(s) open");
  if (s.attrEditMode) out.push_back(std::to_string(s.attrEditMode) + " attribute edit mode(s) open");
  if (!s.attrStates.empty()) out.push_back(std::to_string(s.attrStates.size()) + " attribute state(s) open");
  if (s.attrStreams) out.push_back(std::to_string(s.attrStreams) + " attribute stream(s) handed out");
  if (gTrapBuffer) out.push_back("the maths trap is armed");
  return out;
}

}  // namespace host::win
