// The staircase window's interaction: the limit fields' procedures, the
// palette strip, zoom and pick with the mouse, and the window's menu with
// the class's text table.
#include <stdio.h>
#include <string.h>

#include "cobwebwin.h"

namespace cobweb {

// Menu items refer to these entries by index through the t-constants, and BindStandard matches
// entries by their exact text. Reordering or respelling an entry therefore changes which item gets
// which host procedure. The static_assert below checks the count against kTextCount.
const char *const kTexts[] = {  // the declaration fixes the count: 93 and a null
    // The menu texts.
    "Compute{", "Forward", "Extend", "Window{", "Redraw diagram", "Redraw curve", "Clear",
    "Fit diagram", "Fit curve", "Undo scale", "Layout...", "Hardcopy...", "Duplicate", "Hide",
    "Attributes{", "Current...", "Curve...", "Mouse{", "Pick up coordinates?",
    "Immediate forward?", "Help{", "This window", "Search", "-", "}",
    // The dialog texts.
    "Limits of visibility", "Waiting for attributes setting", "Attributes of graphic window",
    "Current drawing attributes", "Drawing attributes of current curve", "4,11,(6,13)",
    "Abscissa", "Ordinate", "Min", "Max", "Tick", "Scale", "Label", "Grid", "Axes", "Graph",
    "Colors", "Change color", "Foreground", "Background", "Palette", "The first point",
    "The last point", "Show in window", "Points", "Traces", "Paths", "Shifts",
    "Graphic attributes", "Set attributes of", "Curve segment", "From point", "To point",
    "Functions along axes", "New functions", "Delete functions", "Attributes set",
    "Add attributes", "Delete attributes", "Join", "Width", "Style", "No", "Solid", "Dotted",
    "Options", "Stairs", "Prev-Next", "Clear before each point", "Hardcopy options",
    "Waiting for hardcopy options", "File", "Browse", "Picture", "Width", "Height", "mm cm in",
    "Font", "Options", "Curve width scale factor", "Line width scale factor",
    "Marker scale factor", "Try to preserve colors", "Show on screen", "Send to printer",
    "Sample of window", "Name chosen: %s", "Window title", nullptr};

// Every control procedure in this file starts here: the control's window carries the class window
// as its extra data.
ClassW ControlWindow(HObj control) {
  return static_cast<ClassW>(gInter->WindowGetExtra(gInter->WindowOfObject(control)));
}

}  // namespace cobweb

namespace {

using namespace cobweb;

// This is the smallest int16_t value. EndGesture stores it, and PanelDrag and PanelRelease do
// nothing while it is there.
constexpr int16_t kNoPress = -32768;  // pressPix.x while no press is in progress
// Both help items pass this topic key, one to ShowHelp and one to SearchHelp.
const char kHelpKey[] = "kh_1DSWin";

// ---- Limit fields ---------------------------------------------------------------

// The description's text that a limit field edits; null for other controls.
char **LimitText(StaircaseDescription *d, HObj field) {
  // Checks the min, max and tick fields of the x axis, then of the y axis. For example, the y tick
  // field yields &d->yAxis.tickText.
  if (!field) return nullptr;
  struct Pair {
    AxisControls *controls;
    AxisTexts *texts;
  } axes[2] = {{&d->xControls, &d->xAxis}, {&d->yControls, &d->yAxis}};
  for (const Pair &a : axes) {
    if (field == a.controls->minField) return &a.texts->minText;
    if (field == a.controls->maxField) return &a.texts->maxText;
    if (field == a.controls->tickField) return &a.texts->tickText;
  }
  return nullptr;
}

// A null field is skipped, and a null text shows as an empty title.
void ShowText(HObj field, const char *text) {
  if (field) gInter->ObjectSetTitle(field, text ? text : "");
}

}  // namespace

namespace cobweb {

// Replaces the description's copy of the field's text with the control's current string, then lets
// GetNumbers reparse every limit. Fields that edit no limit text are ignored.
void LimitFieldAction(HObj field) {
  ClassW w = ControlWindow(field);
  StaircaseDescription *d = D(w);
  if (!d) return;
  char **text = LimitText(d, field);
  if (!text) return;
  // The old string is set aside and the slot cleared, so GetControlString writes a fresh copy into
  // it. The old string is freed only after that call.
  char *old = *text;
  *text = nullptr;
  U->GetControlString(field, text);
  gCore->MemFree(old);  // the host leaves the old copy to its owner
  // A missing result is stored as an owned empty string, so the description's limit texts are not
  // left null.
  if (!*text) *text = Copy("");
  GetNumbers(w);
}

// Places the caret after the last character with an empty selection.
void LimitFieldFocus(HObj field) {
  int32_t end = gInter->TextLength(field);
  gInter->TextSetSelection(field, end, end);
}

// ---- Palette strip -----------------------------------------------------------------

namespace {
// The width of one colour's cell on a strip `width` pixels wide, at least 1.
int16_t CellWidth(int16_t width, int16_t colours) {
  // The division is integer division. A 100-pixel strip with 16 colours gives 6-pixel cells and
  // leaves 4 pixels after the last cell. No colours, or more colours than pixels, gives 1.
  int w = colours > 0 ? width / colours : 0;
  return static_cast<int16_t>(w < 1 ? 1 : w);
}
}  // namespace

// Paints one cell per palette index from the strip's left edge, then frames the whole strip.
// PaletteClick uses the same CellWidth, so clicks map to the cells as drawn.
void DrawPaletteStrip(HObj strip) {
  MorvRect r;
  gInter->ObjectGetRect(strip, &r);
  int16_t n = U->GetPaletteSize();
  int16_t w = CellWidth(static_cast<int16_t>(r.right - r.left), n);
  for (int16_t i = 0; i < n; ++i) {
    // Each cell reaches one pixel past the next cell's start, so neighbouring fills overlap
    // instead of leaving a seam. With w = 6, cell 2 spans left+12 to left+19.
    MorvRect cell = {static_cast<int16_t>(r.left + i * w), r.top, static_cast<int16_t>(r.left + i * w + w + 1),
                     r.bottom};
    U->SelectColor(static_cast<uint16_t>(i));
    gInter->DrawPaintRect(&cell);
  }
  // The default foreground is selected again before the frame is drawn, so the frame does not take
  // the last palette colour.
  U->SelectColor(*U->DefaultForeground);
  gInter->DrawFrameRect(&r);
}

void PaletteClick(HObj strip, PackedPoint where) {
  StaircaseDescription *d = D(ControlWindow(strip));
  int16_t n = U->GetPaletteSize();
  if (!d || n <= 0) return;
  MorvRect r;
  gInter->ObjectGetRect(strip, &r);
  // Clicks left of the strip are dropped. With 6-pixel cells, an offset of 20 gives index 3. An
  // offset of 96 on a 16-colour strip gives 16 and is refused below.
  int offset = PackedPointX(where) - r.left;
  if (offset < 0) return;
  int index = offset / CellWidth(static_cast<int16_t>(r.right - r.left), n);
  if (index >= n) return;  // right of the last colour's cell
  DrawAttr &point = d->draw.pointAttr, &path = d->draw.pathAttr;
  // The path colour follows the point colour only when the path is drawn (style 1 or more) and the
  // two colours were equal. The comparison must come before point.color is overwritten.
  if (path.style >= 1 && path.color == point.color) path.color = static_cast<uint16_t>(index);
  point.color = static_cast<uint16_t>(index);
  // The swatch is redrawn so it shows the new point colour at once.
  if (d->swatch) gInter->ObjectRedraw(d->swatch);
}

// Fills the whole swatch with the current point colour.
void DrawSwatch(HObj swatch) {
  StaircaseDescription *d = D(ControlWindow(swatch));
  if (!d) return;
  MorvRect r;
  gInter->ObjectGetRect(swatch, &r);
  U->SelectColor(d->draw.pointAttr.color);
  gInter->DrawPaintRect(&r);
}

// ---- Mouse in the drawing panel ---------------------------------------------------------

namespace {

// The marquee: the rectangle from the press to the drag point, within the
// frame, outlined in inverting mode (drawn twice it is gone).
void DrawMarquee(ClassW w, const StaircaseDescription *d) {
  // The corners are ordered so r runs from the smaller to the larger coordinate, whichever way the
  // drag went.
  MorvRect r = {d->pressPix.x < d->dragPix.x ? d->pressPix.x : d->dragPix.x,
                d->pressPix.y < d->dragPix.y ? d->pressPix.y : d->dragPix.y,
                d->pressPix.x < d->dragPix.x ? d->dragPix.x : d->pressPix.x,
                d->pressPix.y < d->dragPix.y ? d->dragPix.y : d->pressPix.y};
  MorvRect shown;
  // The outline is clipped to the plot frame, so a drag that leaves the frame still draws inside
  // it.
  gInter->RectIntersect(&r, &d->frame, &shown);
  // Inverting mode makes a second identical draw erase the first. PanelDrag and PanelRelease rely
  // on this to remove the previous outline.
  gInter->DrawInvertMode();
  U->SelectColor(w->fgColor);
  gInter->DrawFrameRect(&shown);
}

// Writes the mathematical coordinates of a pixel into two fields as "%g" text. Only the fields
// change; the stored limit texts stay as they were.
void ShowCoordinates(StaircaseDescription *d, HObj xField, HObj yField, int16_t px, int16_t py) {
  char buf[64];
  snprintf(buf, sizeof buf, "%g", WinToMathX(d, px));
  ShowText(xField, buf);
  snprintf(buf, sizeof buf, "%g", WinToMathY(d, py));
  ShowText(yField, buf);
}

// Ends the gesture: later drags and the release are ignored until the next press.
void EndGesture(StaircaseDescription *d) {
  d->pressPix.x = kNoPress;
  d->marqueeShown = 0;
}

// The new limits from the press point and the release point.
void Zoom(ClassW w, StaircaseDescription *d, int16_t px, int16_t py) {
  // The press and release points can be any two opposite corners, so each axis takes the smaller
  // value as min. The limit texts and fields are set, then the scale is refreshed and the new
  // limits recorded for undo.
  double x1 = WinToMathX(d, d->pressPix.x), x2 = WinToMathX(d, px);
  double y1 = WinToMathY(d, d->pressPix.y), y2 = WinToMathY(d, py);
  d->x.min = x1 < x2 ? x1 : x2;
  d->x.max = x1 < x2 ? x2 : x1;
  d->y.min = y1 < y2 ? y1 : y2;
  d->y.max = y1 < y2 ? y2 : y1;
  SetLimitText(&d->xAxis.minText, d->xControls.minField, d->x.min);
  SetLimitText(&d->xAxis.maxText, d->xControls.maxField, d->x.max);
  SetLimitText(&d->yAxis.minText, d->yControls.minField, d->y.min);
  SetLimitText(&d->yAxis.maxText, d->yControls.maxField, d->y.max);
  RefreshScale(w);
  UndoRecord(w);
}

// A click with "Pick up coordinates?" on: the abscissa of the point becomes
// the plotted function's value in the initial point.  False when refused.
bool Pick(StaircaseDescription *d, int16_t px) {
  // The click is refused when the host's compute status for -1 is off or pick mode is off.
  if (!U->MenuComputeStatus(-1) || !(d->mode & modePick)) return false;
  int16_t globId = 0;
  // A negative funcOffset means there is no value to write. An unknown class also refuses the
  // click.
  if (d->funcOffset < 0 || !U->GetClassInfo(d->funcClass, nullptr, &globId)) return false;
  uint8_t slot = U->GetInitPointSlot(globId);
  // Slot 0 means the class has no initial point to edit.
  if (slot == 0) return false;
  uint8_t *data = static_cast<uint8_t *>(U->GetInitPointData(slot));
  if (!data) return false;
  double x = WinToMathX(d, px);
  // The abscissa is stored as a raw double funcOffset bytes into the initial point's data. The
  // change is then committed and shown.
  memcpy(data + d->funcOffset, &x, sizeof x);
  U->CommitInitPoint();
  U->RefreshInitPoint();
  // With "Immediate forward?" on, one forward step runs at once, with the interface locked around
  // it.
  if (d->mode & modeImmediate) {
    U->LockInterface();
    U->MenuForward(0);
    U->UnlockInterface();
  }
  return true;
}

}  // namespace

void PanelPress(HObj panel, PackedPoint where) {
  StaircaseDescription *d = D(ControlWindow(panel));
  if (!d) return;
  // A press while the host is busy, or outside the frame, cancels any gesture, so the drags and
  // release that follow do nothing.
  if (HostStateBusy(U->HostState) || !gInter->PointInRect(where, &d->frame)) {
    EndGesture(d);
    return;
  }
  d->pressPix = MorvPoint{PackedPointX(where), PackedPointY(where)};
  // No marquee is on screen yet, so the first drag must not erase anything.
  d->marqueeShown = 0;
}

void PanelDrag(HObj panel, PackedPoint where) {
  ClassW w = ControlWindow(panel);
  StaircaseDescription *d = D(w);
  if (!d || d->pressPix.x == kNoPress) return;
  int16_t x = PackedPointX(where), y = PackedPointY(where);
  // Moves back onto the press pixel are ignored, so a click without movement stays a click for
  // PanelRelease.
  if (x == d->pressPix.x && y == d->pressPix.y) return;
  // On the first real move, the press point's coordinates go to the min fields. On later moves the
  // previous outline is erased by drawing it again, and the current point goes to the max fields.
  // Either way, the outline is then drawn at the new drag point.
  if (!d->marqueeShown) {
    d->marqueeShown = 1;
    ShowCoordinates(d, d->xControls.minField, d->yControls.minField, d->pressPix.x, d->pressPix.y);
  } else {
    DrawMarquee(w, d);
    ShowCoordinates(d, d->xControls.maxField, d->yControls.maxField, x, y);
  }
  d->dragPix = MorvPoint{x, y};
  DrawMarquee(w, d);
}

void PanelRelease(HObj panel, PackedPoint where) {
  ClassW w = ControlWindow(panel);
  StaircaseDescription *d = D(w);
  if (!d || d->pressPix.x == kNoPress) return;
  int16_t x = PackedPointX(where), y = PackedPointY(where);
  // After a drag, the outline is erased. A release inside the frame zooms. A release outside
  // restores the limit texts that the drag wrote over the fields.
  if (d->marqueeShown) {
    DrawMarquee(w, d);
    if (gInter->PointInRect(where, &d->frame)) {
      Zoom(w, d, x, y);
    } else {
      ShowText(d->xControls.minField, d->xAxis.minText);
      ShowText(d->xControls.maxField, d->xAxis.maxText);
      ShowText(d->yControls.minField, d->yAxis.minText);
      ShowText(d->yControls.maxField, d->yAxis.maxText);
    }
  } else if (!Pick(d, x)) {
    gCore->Beep();
  }
  EndGesture(d);
}

}  // namespace cobweb

// ---- Menu ---------------------------------------------------------------------------------

namespace {

using namespace cobweb;

// Status procedure that keeps an item enabled at all times.
uint8_t Always(int16_t) { return 1; }

// Makes the menu's window current for the host's redraw and restores the previous current window
// afterwards. lRedrawC does the same for the curve.
void lRedrawD(int16_t) {
  U->PushCurrentWindow(MenuWindow());
  U->MenuRedrawDiagram(0);
  U->PopCurrentWindow();
}

void lRedrawC(int16_t) {
  U->PushCurrentWindow(MenuWindow());
  U->MenuRedrawCurve(0);
  U->PopCurrentWindow();
}

// Turning pick off also turns immediate forward off, since Pick refuses anything without modePick.
void lPickCoord(int16_t) {
  StaircaseDescription *d = D(MenuWindow());
  if (!d) return;
  if (d->mode & modePick)
    d->mode &= static_cast<uint16_t>(~(modePick | modeImmediate));
  else
    d->mode |= modePick;
}

uint8_t lPickCoord_Status(int16_t) {
  StaircaseDescription *d = D(MenuWindow());
  return d && (d->mode & modePick) ? 1 : 0;
}

// Turning immediate forward on also turns pick on. Turning it off leaves pick as it was.
void lImmedFComp(int16_t) {
  StaircaseDescription *d = D(MenuWindow());
  if (!d) return;
  if (d->mode & modeImmediate)
    d->mode &= static_cast<uint16_t>(~modeImmediate);
  else
    d->mode |= modeImmediate | modePick;
}

uint8_t lImmedFComp_Status(int16_t) {
  StaircaseDescription *d = D(MenuWindow());
  return d && (d->mode & modeImmediate) ? 1 : 0;
}

void lHelp(int16_t) { U->ShowHelp(kHelpKey); }
void lHelpSearch(int16_t) { U->SearchHelp(kHelpKey); }

// A new window of this class with a copy of this one's texts, flags,
// attributes and options.
void lDuplicate(int16_t) {
  ClassW w = MenuWindow();
  StaircaseDescription *d = D(w);
  if (!d) return;
  // The copy gets its own strings from Copy, so the two windows never share a text.
  StaircaseDescription *copy = NewDescription();
  if (!copy) return;
  for (int a = 0; a < 2; ++a) {
    const AxisTexts &from = a == 0 ? d->xAxis : d->yAxis;
    AxisTexts &to = a == 0 ? copy->xAxis : copy->yAxis;
    to.minText = Copy(from.minText);
    to.maxText = Copy(from.maxText);
    to.tickText = Copy(from.tickText);
    to.funcName = Copy(from.funcName);
  }
  memcpy(copy->showFlags, d->showFlags, kShowFlags);
  copy->draw = d->draw;
  copy->options = d->options;
  copy->optionsReserved = d->optionsReserved;
  // When DuplicateWindow returns anything other than 0, the copy's texts and the copy itself are
  // freed here.
  if (U->DuplicateWindow(w, copy) == 0) return;  // the host keeps the copy
  ReleaseTexts(copy);
  gCore->MemFree(copy);
}

// One row of the menu: a kTexts index, the item's own action and status procedures, and its flags.
struct TemplateItem {
  uint16_t text;
  MenuActionProc action;
  MenuStatusProc status;
  uint32_t flags;
};

constexpr uint32_t kF = 0x10000;

// The menu; "Forward", "Extend", "Hide" and the statuses of the redraw, fit,
// hardcopy and curve items are the host's, bound by BuildMenu.
const TemplateItem kMenu[] = {
    {tCompute, nullptr, nullptr, 0},
    {tForward, nullptr, nullptr, 0},
    {tDash, nullptr, nullptr, 0},
    {tExtend, nullptr, nullptr, 0},
    {tClose, nullptr, nullptr, 0},
    {tWindow, nullptr, nullptr, 0},
    {tRedrawDiagram, lRedrawD, nullptr, kF},
    {tRedrawCurve, lRedrawC, nullptr, kF},
    {tDash, nullptr, nullptr, 0},
    {tClear, lClear, Always, kF},
    {tDash, nullptr, nullptr, 0},
    {tFitDiagram, lFitDiagram, nullptr, kF},
    {tFitCurve, lFitCurve, nullptr, kF},
    {tDash, nullptr, nullptr, 0},
    {tUndoScale, lUndoScale, lUndoScale_Status, kF},
    {tDash, nullptr, nullptr, 0},
    {tLayout, lLayout, Always, 0},
    {tDash, nullptr, nullptr, 0},
    {tHardcopy, lHardcopy, nullptr, 0},
    {tDash, nullptr, nullptr, 0},
    {tDuplicate, lDuplicate, Always, 0},
    {tDash, nullptr, nullptr, 0},
    {tHide, nullptr, Always, kF},
    {tClose, nullptr, nullptr, 0},
    {tAttributes, nullptr, nullptr, 0},
    {tCurrent, lCurrentAtr, Always, kF},
    {tCurve, lCurveAtr, nullptr, 0x10002},
    {tClose, nullptr, nullptr, 0},
    {tMouse, nullptr, nullptr, 0},
    {tPickCoordinates, lPickCoord, lPickCoord_Status, 0},
    {tImmediateForward, lImmedFComp, lImmedFComp_Status, 0},
    {tClose, nullptr, nullptr, 0},
    {tHelp, nullptr, nullptr, 0},
    {tThisWindow, lHelp, Always, kF},
    {tDash, nullptr, nullptr, 0},
    {tSearch, lHelpSearch, Always, kF},
    {tClose, nullptr, nullptr, 0},
};
// The static_asserts make the build fail when entries are added to either table without updating
// the counts.
constexpr int kMenuCount = sizeof kMenu / sizeof kMenu[0];
static_assert(kMenuCount == 37);
static_assert(kTextCount == 93 && sizeof kTexts / sizeof kTexts[0] == 94);

// The host's procedures for the items whose text asks for them.
void BindStandard(ClassMenuItem &item) {
  // Every binding whose text matches exactly is applied. A null field leaves the item's own
  // procedure in place. The fit items reuse the redraw statuses, and "Curve..." reuses the extend
  // status.
  const char *text = kTexts[item.textIndex];
  struct Binding {
    const char *text;
    MenuActionProc action;  // null: the item keeps its own
    MenuStatusProc status;  // null: the item keeps its own
  } const bindings[] = {
      {"Forward", U->MenuForward, U->MenuComputeStatus},
      {"Extend", U->MenuExtend, U->MenuExtendStatus},
      {"Redraw diagram", nullptr, U->MenuRedrawDiagramStatus},
      {"Redraw curve", nullptr, U->MenuRedrawCurveStatus},
      {"Fit diagram", nullptr, U->MenuRedrawDiagramStatus},
      {"Fit curve", nullptr, U->MenuRedrawCurveStatus},
      {"Hardcopy...", nullptr, U->MenuHardcopyStatus},
      {"Curve...", nullptr, U->MenuExtendStatus},
      {"Hide", U->MenuHide, nullptr},
  };
  for (const Binding &b : bindings) {
    if (strcmp(text, b.text) != 0) continue;
    if (b.action) item.action = b.action;
    if (b.status) item.status = b.status;
  }
}

}  // namespace

namespace cobweb {

// If allocation fails, the window gets a menu count of 0 but still receives the text table and the
// default colours.
void BuildMenu(ClassW w) {
  ClassMenuItem *items = static_cast<ClassMenuItem *>(gCore->MemAlloc(sizeof(ClassMenuItem) * kMenuCount));
  w->menuItems = items;
  w->menuCount = items ? kMenuCount : 0;
  w->menuReserved = 0;
  w->texts = kTexts;
  if (items) {
    for (int i = 0; i < kMenuCount; ++i) {
      // Each item starts as its template row, and then BindStandard may replace its action or
      // status with the host's.
      items[i] = ClassMenuItem{kMenu[i].text, 0, kMenu[i].action, kMenu[i].status, kMenu[i].flags, 0, 0};
      BindStandard(items[i]);
    }
  }
  w->fgColor = *U->DefaultForeground;
  w->bgColor = *U->DefaultBackground;
}

}  // namespace cobweb
