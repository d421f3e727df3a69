// The staircase window's attribute dialogs: "Layout...", "Current..." and
// "Curve...".  Each edits a work record (DialogWork) that starts as a copy of
// the window's description; OK copies it back and rebuilds the window,
// Cancel drops it.  A live sample of the window ("Sample of window") shows
// the work record: the limits row, the palette strip and a small diagram of
// the logistic map with six orbit steps.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "cobwebwin.h"

namespace cobweb {
namespace {

// Positions of the dialogs' texts in the class's text table (the 25 menu
// texts come first).
enum DialogText {
  // Each value is the position of the matching TextIndex name in cobwebwin.h, so the two tables
  // must change together. txSizes reads the entry that table names tDialogFont.
  txLimits = 25, txWaiting = 26, txLayoutTitle = 27, txCurrentTitle = 28, txCurveTitle = 29,
  txSizes = 30, txAbscissa = 31, txOrdinate = 32, txMin = 33, txMax = 34, txTick = 35,
  txScale = 36, txLabel = 37, txGrid = 38, txAxes = 39, txGraph = 40, txColors = 41,
  txChangeColor = 42, txForeground = 43, txBackground = 44, txPalette = 45, txShowInWindow = 48,
  txPoints = 49, txPaths = 51, txGraphicAttributes = 53, txSetAttributesOf = 54, txJoin = 64,
  txWidth = 65, txNo = 67, txSolid = 68, txDotted = 69, txOptions = 70, txStairs = 71,
  txPrevNext = 72, txClearEach = 73, txSample = 90, txNameChosen = 91, txWindowTitle = 92
};

enum DialogKind { kindCurrent = 0, kindLayout = 1, kindCurve = 2 };

// Values of the "Set attributes of" group.
constexpr int32_t setPoints = 1, setPaths = 2;

// The sample's fixed limits and its orbit.
constexpr double kSampleMin = -0.1, kSampleMax = 1.1, kSampleTick = 0.3;
// These are the text forms of the sample's three limits. They are drawn in the sample's limits row
// and copied as the scratch description's axis texts.
const char *const kSampleTexts[3] = {"-0.1", "1.1", ".3"};
constexpr double kOrbitStart = 0.2;
constexpr int kOrbitSteps = 6;

// OpenDialog allocates and zeroes this record, and CloseDialog frees it. It is the dialog window's
// extra data. attrSet, attrAux and attrStore are used only by the curve dialog. inLayout blocks a
// nested LayoutSample, and nameChosen becomes flagFunctionChosen on OK.
struct DialogWork {
  ClassW w;                       // the staircase window
  HObj window, group;             // the dialog window and its dialog group
  uint16_t fgColor, bgColor;
  char *funcName;
  uint8_t showFlags[kShowFlags];
  HObj minField[2], maxField[2], tickField[2];  // per axis (layout dialog)
  HObj flagBox[kShowFlags];
  HObj titleField;
  HObj attrOf, join, width, changeColor, clearBox, stairs, paletteBox, graphBox;
  HObj sampleContainer, limitsRow, paletteStrip, sampleDiagram;
  int16_t sampleWidth, sampleHeight;
  HObj namePrompt;
  int16_t attrSet;
  int32_t attrAux;
  ByteStore **attrStore;
  DrawState draw;                 // pointAttr through drawFlags
  uint8_t options, optionsReserved;
  int16_t dialogKind;
  uint8_t inLayout, nameChosen;
};

int16_t Lw() { return *gInter->StdCharWidth; }
int16_t Lh() { return *gInter->StdLineHeight; }

// A null window, text table or entry gives "", so callers can pass the result straight to prompts
// and formats.
const char *T(ClassW w, int index) { return w && w->texts && w->texts[index] ? w->texts[index] : ""; }
const char *T(const DialogWork *work, int index) { return T(work->w, index); }

DialogWork *WorkOf(HObj control) {
  // DrawSampleDiagram briefly replaces the dialog window's extra data with its scratch window
  // record, so this holds a DialogWork only outside that call.
  return static_cast<DialogWork *>(gInter->WindowGetExtra(gInter->WindowOfObject(control)));
}

// The class text "4,11,(6,13)": the width of the limit fields, and the
// height and width of the names list.
struct DialogSizes {
  // These defaults stand unless the text scans as all four numbers and the field width and both
  // list sizes lie in 1..99. "8,11,(10,20)" gives width 8 and a list 10 high and 20 wide;
  // "8,11,(0,20)" keeps every default. The second number is scanned but never checked.
  int fieldWidth = 4, unused = 11, listHeight = 6, listWidth = 13;
};

DialogSizes Sizes(ClassW w) {
  DialogSizes s, read;
  if (sscanf(T(w, txSizes), "%i,%i,(%i,%i)", &read.fieldWidth, &read.unused, &read.listHeight,
             &read.listWidth) == 4 &&
      read.fieldWidth > 0 && read.fieldWidth < 100 && read.listHeight > 0 && read.listHeight < 100 &&
      read.listWidth > 0 && read.listWidth < 100)
    s = read;
  return s;
}

HObj Prompt(HObj parent, const char *text, HFont font) {
  return gInter->PromptCreate(parent, text, 0, *gInter->DialogTextHeight, font, 'l');
}

int16_t Height(HObj object) {
  MorvRect r;
  gInter->ObjectGetRect(object, &r);
  return static_cast<int16_t>(r.bottom - r.top);
}


DrawAttr &SelectedAttr(DialogWork *work) {
  // Value 2 (Paths) selects the path attribute; any other value selects the point attribute.
  return gInter->ObjectGetValue(work->attrOf) == setPaths ? work->draw.pathAttr : work->draw.pointAttr;
}

// ---- The work record and the description --------------------------------------

void CopyDescriptionToWork(DialogWork *work) {
  ClassW w = work->w;
  StaircaseDescription *d = D(w);
  // For the curve dialog this enters attribute editing of the current curve. It saves the edit
  // state, fetches stream attrSet + 1, rewinds it and restores the curve's attributes from it.
  // CloseDialog undoes these steps in reverse order.
  if (work->dialogKind == kindCurve) {
    CurveRecord *curve = U->CurrentCurve;
    U->SetAttrEditMode(1);
    U->BeginCurveAttrEdit(curve);
    U->SaveAttrState(&work->attrSet, &work->attrAux);
    U->GetAttrStream(static_cast<int16_t>(work->attrSet + 1), &work->attrStore);
    ByteStore *store = work->attrStore ? *work->attrStore : nullptr;
    if (store) gCore->ByteStoreSeek(store, 0, SEEK_SET);
    U->RestoreCurveAttr(curve, store, 0);
  }
  // The drawing attributes come from the window's description in every dialog kind, the curve
  // dialog included.
  work->draw = d->draw;
  gCore->MemFree(work->funcName);
  work->funcName = Copy(d->xAxis.funcName);
  memcpy(work->showFlags, d->showFlags, kShowFlags);
  work->fgColor = w->fgColor;
  work->bgColor = w->bgColor;
  work->options = d->options;
  work->optionsReserved = d->optionsReserved;
}

// What OK copies for the current-attributes and layout dialogs; the sample
// uses it for its scratch description too.
void CopyWorkToDescription(const DialogWork *work, StaircaseDescription *d) {
  // Only the abscissa's function name is copied, and the colours are not. DialogOk and the
  // sample's scratch description set those themselves.
  gCore->MemFree(d->xAxis.funcName);
  d->xAxis.funcName = Copy(work->funcName);
  d->draw = work->draw;
  memcpy(d->showFlags, work->showFlags, kShowFlags);
  d->options = work->options;
  d->optionsReserved = work->optionsReserved;
}

// A field's text replaces *text (the old text released).
void TakeFieldText(HObj field, char **text) {
  // A missing field, or a control that yields no string, leaves the old text in place.
  if (!field) return;
  char *fresh = nullptr;
  U->GetControlString(field, &fresh);
  if (!fresh) return;
  gCore->MemFree(*text);
  *text = fresh;
}

// ---- Bringing the dialog in line with the work record --------------------------

void ShowName(DialogWork *work) {
  if (!work->namePrompt) return;
  char text[300];
  // The class text serves as the format, with the function name as its single argument; the result
  // is cut to 299 characters.
  snprintf(text, sizeof text, T(work, txNameChosen), work->funcName ? work->funcName : "");
  gInter->ObjectSetTitle(work->namePrompt, text);
}

void BringInLine(DialogWork *work) {
  // The layout dialog has no attribute controls, so it returns after its check boxes. The tick box
  // is enabled only while Min..Max is shown.
  if (work->dialogKind == kindLayout) {
    for (int i = 0; i < kShowFlags; ++i) gInter->ObjectSetStatus(work->flagBox[i], work->showFlags[i] != 0);
    if (work->showFlags[showMinMax]) gInter->ObjectEnable(work->flagBox[showTick]);
    else gInter->ObjectDisable(work->flagBox[showTick]);
    gInter->ObjectSetStatus(work->paletteBox, (work->options & optPalette) != 0);
    gInter->ObjectSetStatus(work->graphBox, (work->options & optGraph) != 0);
    return;
  }
  if (work->dialogKind == kindCurrent) {
    // Button 1 is Stairs and button 2 is Prev-Next.
    gInter->ObjectSetValue(work->stairs, (work->options & optStairs) ? 1 : 2);
    ShowName(work);
    gInter->ObjectSetStatus(work->clearBox, (work->options & optClearEach) != 0);
  }
  bool paths = gInter->ObjectGetValue(work->attrOf) == setPaths;
  const DrawAttr &a = paths ? work->draw.pathAttr : work->draw.pointAttr;
  // Join buttons are style + 1, so style 0, 1, 2 shows No, Solid, Dotted; a negative style also
  // shows No. Join is editable only for paths.
  gInter->ObjectSetValue(work->join, a.style < 0 ? 1 : a.style + 1);
  if (paths) gInter->ObjectEnable(work->join);
  else gInter->ObjectDisable(work->join);
  // Width buttons are 1..10 for widths 0..9. Width is disabled while paths are selected and the
  // path style draws no line (0 or less).
  gInter->ObjectSetValue(work->width, a.width + 1);
  if (paths && work->draw.pathAttr.style <= 0) gInter->ObjectDisable(work->width);
  else gInter->ObjectEnable(work->width);
}

// ---- The sample ---------------------------------------------------------------------

void RedrawSample(DialogWork *work) { gInter->ObjectRedraw(work->sampleContainer); }

// Control procedures end here.
void Changed(DialogWork *work, bool redraw = true) {
  // Every control procedure ends here. AttrOfAction passes false, since switching between points
  // and paths changes no value.
  BringInLine(work);
  if (redraw) RedrawSample(work);
}

int16_t LimitsRowHeight() { return static_cast<int16_t>(Lh() + 2); }

// The container's draw procedure: stacks the limits row and the palette
// strip from the top as the work record shows them; the diagram takes the
// rest of the sample's height.
void LayoutSample(HObj container) {
  DialogWork *work = WorkOf(container);
  // inLayout stops a nested call while the panels are hidden and moved.
  if (!work || work->inLayout) return;
  work->inLayout = 1;
  gInter->ObjectHide(work->limitsRow);
  gInter->ObjectHide(work->paletteStrip);
  gInter->ObjectHide(work->sampleDiagram);
  MorvRect c;
  gInter->ObjectGetRect(container, &c);
  int16_t left = c.left, right = static_cast<int16_t>(c.left + work->sampleWidth);
  int16_t top = c.top, bottom = static_cast<int16_t>(c.top + work->sampleHeight);
  MorvRect r;
  // Visible parts stack from the top, and the diagram takes what is left. With a sample height of
  // 120 and Lh = 14, the limits row is 16 and the strip 14, so the diagram is 90 high. If the
  // parts pass the bottom, the diagram gets zero height.
  if (work->showFlags[showMinMax]) {
    r = MorvRect{left, top, right, static_cast<int16_t>(top + LimitsRowHeight())};
    gInter->ObjectSetPosition(work->limitsRow, &r);
    gInter->ObjectShow(work->limitsRow);
    top = r.bottom;
  }
  if (work->options & optPalette) {
    r = MorvRect{left, top, right, static_cast<int16_t>(top + Lh())};
    gInter->ObjectSetPosition(work->paletteStrip, &r);
    gInter->ObjectShow(work->paletteStrip);
    top = r.bottom;
  }
  if (top > bottom) top = bottom;
  r = MorvRect{left, top, right, bottom};
  gInter->ObjectSetPosition(work->sampleDiagram, &r);
  gInter->ObjectShow(work->sampleDiagram);
  work->inLayout = 0;
}

// A text centred in a framed box lw / 4 wider than the text; the box's
// right edge.
int16_t BoxedText(int16_t x, const MorvRect &row, const char *text) {
  // The box is one pixel inside the row at top and bottom. Callers add two pixels after the
  // returned right edge.
  MorvRect box{x, static_cast<int16_t>(row.top + 1),
               static_cast<int16_t>(x + gInter->TextStringWidth(text) + Lw() / 4),
               static_cast<int16_t>(row.bottom - 1)};
  gInter->DrawFrameRect(&box);
  gInter->DrawStringInRect(&box, text, JUST_CENTER, 0);
  return box.right;
}

void DrawLimitsRow(HObj row) {
  DialogWork *work = WorkOf(row);
  if (!work) return;
  MorvRect r;
  gInter->ObjectGetRect(row, &r);
  gInter->ColorWhite();
  gInter->DrawPaintRect(&r);
  gInter->ColorBlack();
  gInter->FontSelect(*gInter->ProgramFont);
  int16_t x = static_cast<int16_t>(r.left + 2);
  // The row shows the sample's fixed texts, not the window's limits. It shows three values per
  // axis with ticks on and two without, and the ordinate starts half a character after the
  // abscissa.
  int values = work->showFlags[showTick] ? 3 : 2;
  for (int axis = 0; axis < 2; ++axis) {
    if (axis == 1) x = static_cast<int16_t>(x + Lw() / 2);
    const char *prompt = T(work, axis == 0 ? txAbscissa : txOrdinate);
    MorvRect p{x, r.top, static_cast<int16_t>(x + gInter->TextStringWidth(prompt)), r.bottom};
    gInter->DrawStringInRect(&p, prompt, JUST_LEFT, 0);
    x = static_cast<int16_t>(p.right + 2);
    for (int i = 0; i < values; ++i) x = static_cast<int16_t>(BoxedText(x, r, kSampleTexts[i]) + 2);
  }
}

void DrawSampleStrip(HObj strip) { DrawPaletteStrip(strip); }

// The logistic map with parameter 4: 0.2 gives 0.64, then 0.9216.
double SampleMap(double x) { return (1 - x) * 4 * x; }

// v over the sample's limits to a pixel between lo and hi (hi - lo pixels
// for the whole range), in 32-bit integers.
int16_t SamplePixel(double v, int16_t from, int32_t length) {
  // The range -0.1..1.1 is spread over length pixels, rounded half up and clamped to int16_t. With
  // from = 10 and length = 120, v = 0.2 gives (0.3 * 120 / 1.2) = 30, so pixel 40.
  double p = (v - kSampleMin) * length / (kSampleMax - kSampleMin);
  int32_t offset = static_cast<int32_t>(floor(p + 0.5));
  int32_t pixel = from + offset;
  if (pixel > INT16_MAX) pixel = INT16_MAX;
  if (pixel < INT16_MIN) pixel = INT16_MIN;
  return static_cast<int16_t>(pixel);
}

struct SampleMapping {
  MorvRect frame;
  int16_t X(double v) const { return SamplePixel(v, frame.left, frame.right - frame.left); }
  // Y starts at the bottom with a negative length, so larger values go up. With bottom 130 and top
  // 10, v = 0.2 gives 130 - 30 = 100.
  int16_t Y(double v) const { return SamplePixel(v, frame.bottom, frame.top - frame.bottom); }
};

// Six steps of the logistic map from 0.2, drawn as the window draws an
// orbit: a staircase between the diagonal points, or the points
// (x_n, x_n+1) joined in Prev-Next mode.
void DrawSampleOrbit(StaircaseDescription *d) {
  SampleMapping m{d->frame};
  const DrawAttr &pointPen = d->draw.pointAttr, &pathPen = d->draw.pathAttr;
  // Path segments are drawn only for path styles of 1 or more; a style of 0 draws points alone.
  bool stairs = (d->options & optStairs) != 0, joined = pathPen.style >= 1;
  gInter->DrawClipRect(&d->frame);
  double xp = 0, x = kOrbitStart;
  for (int step = 0; step < kOrbitSteps; ++step) {
    // Step 0 uses the start value 0.2; each later step maps the previous value, giving six values.
    if (step > 0) x = SampleMap(xp);
    if (stairs) {
      // Stairs mode draws a vertical segment from (xp, xp) to (xp, x), then a horizontal one to
      // (x, x). It redraws the previous point over the path and marks the new diagonal point.
      if (step > 0 && joined) {
        U->SetPen(&pathPen);
        gInter->DrawLine(m.X(xp), m.Y(xp), m.X(xp), m.Y(x));
        gInter->DrawLine(m.X(xp), m.Y(x), m.X(x), m.Y(x));
        U->SetPen(&pointPen);
        gInter->DrawPoint(m.X(xp), m.Y(xp));
      }
      U->SetPen(&pointPen);
      gInter->DrawPoint(m.X(x), m.Y(x));
    } else {
      // Prev-Next mode marks (x, f(x)) and joins it to the previous mark (xp, x), which it redraws
      // over the line.
      double fx = SampleMap(x);
      if (step > 0 && joined) {
        U->SetPen(&pathPen);
        gInter->DrawLine(m.X(xp), m.Y(x), m.X(x), m.Y(fx));
        U->SetPen(&pointPen);
        gInter->DrawPoint(m.X(xp), m.Y(x));
      }
      U->SetPen(&pointPen);
      gInter->DrawPoint(m.X(x), m.Y(fx));
    }
    xp = x;
  }
  gInter->DrawResetClip();
}

// Unlike ReleaseTexts, this also frees the record itself.
void ReleaseScratch(StaircaseDescription *d) {
  for (AxisTexts *a : {&d->xAxis, &d->yAxis}) {
    gCore->MemFree(a->minText);
    gCore->MemFree(a->maxText);
    gCore->MemFree(a->tickText);
    gCore->MemFree(a->funcName);
  }
  gCore->MemFree(d->undoStack);
  gCore->MemFree(d);
}

// The sample diagram: a scratch window with the work record's description
// and the sample's fixed limits, drawn by the window's own drawing while the
// dialog window's extra data is the scratch record.
void DrawSampleDiagram(HObj panel) {
  DialogWork *work = WorkOf(panel);
  if (!work) return;
  // If no description can be made, nothing is drawn.
  StaircaseDescription *d = NewDescription();
  if (!d) return;
  ClassWindowRecord scratch;
  memset(&scratch, 0, sizeof scratch);
  scratch.window = work->window;
  scratch.texts = work->w->texts;
  scratch.title = work->w->title;
  scratch.fgColor = work->fgColor;
  scratch.bgColor = work->bgColor;
  scratch.description = d;
  CopyWorkToDescription(work, d);
  // CopyWorkToDescription sets only the abscissa's name, so the ordinate gets its own copy here.
  d->yAxis.funcName = Copy(work->funcName);
  d->mode = modeSample;
  for (AxisTexts *a : {&d->xAxis, &d->yAxis}) {
    a->minText = Copy(kSampleTexts[0]);
    a->maxText = Copy(kSampleTexts[1]);
    a->tickText = Copy(kSampleTexts[2]);
  }
  // Both axes get the fixed limits -0.1..1.1 with ticks every 0.3, whatever the window's limits
  // are.
  for (AxisScale *s : {&d->x, &d->y}) {
    s->min = kSampleMin;
    s->max = kSampleMax;
    s->tick = kSampleTick;
  }
  d->panel = panel;
  gInter->ObjectGetRect(panel, &d->frame);
  scratch.width = static_cast<int16_t>(d->frame.right - d->frame.left);
  scratch.height = static_cast<int16_t>(d->frame.bottom - d->frame.top);
  // The swap is needed because the window's own drawing finds its window through the dialog
  // window's extra data. The dialog's record is put back only after the scratch is released.
  gInter->WindowSetExtra(work->window, &scratch, nullptr);
  DrawPanel(&scratch);
  gInter->ObjectSelect(panel);
  DrawSampleOrbit(d);
  ReleaseScratch(d);
  gInter->WindowSetExtra(work->window, work, nullptr);
}

// The "Sample of window" group of the given size.
void CreateSample(DialogWork *work, HObj parent, int16_t width, int16_t height) {
  // Sizes below 1 become 1.
  if (width < 1) width = 1;
  if (height < 1) height = 1;
  work->sampleWidth = width;
  work->sampleHeight = height;
  HObj g = U->CreateTitledGroup(parent, 0, 0, T(work, txSample));
  MorvPoint origin;
  gInter->LayoutGetNextPos(g, &origin);
  PackedPoint at = PackPoint(origin.x, origin.y);
  // The container is a 1×1 panel whose draw procedure is LayoutSample. The three panels are all
  // created at the same origin, and LayoutSample later stacks and sizes them.
  work->sampleContainer = gInter->PanelCreateSimple(g, 1, 1, LayoutSample);
  gInter->LayoutSetNextPos(g, at);
  work->limitsRow = gInter->PanelCreateSimple(g, width, LimitsRowHeight(), DrawLimitsRow);
  gInter->LayoutSetNextPos(g, at);
  work->paletteStrip = gInter->PanelCreateSimple(g, width, Lh(), DrawSampleStrip);
  gInter->LayoutSetNextPos(g, at);
  work->sampleDiagram = gInter->PanelCreateSimple(g, width, height, DrawSampleDiagram);
}

// The sample panels (and the name prompt, when there is one) are stretched
// to one right edge.
void AlignSample(DialogWork *work) {
  // A null name prompt ends the list there.
  gInter->LayoutAlign(2, work->limitsRow, work->paletteStrip, work->sampleDiagram,
                      work->namePrompt ? work->namePrompt : nullptr, nullptr);
  MorvRect c, d;
  gInter->ObjectGetRect(work->sampleContainer, &c);
  gInter->ObjectGetRect(work->sampleDiagram, &d);
  // The width is measured again after stretching, so LayoutSample uses the aligned width.
  work->sampleWidth = static_cast<int16_t>(d.right - c.left);
}

// ---- OK, Cancel and Help ---------------------------------------------------------

void CloseDialog(DialogWork *work) {
  // The window and dialog handles are read first, because the work record is freed before the
  // dialog is removed.
  ClassW w = work->w;
  HObj dialog = work->window;
  if (work->dialogKind == kindCurve) {
    U->RestoreAttrState(work->attrSet, work->attrAux);
    U->DropAttrStream(work->attrSet, &work->attrStore);
    U->ResetAttrEditMode();
    U->EndCurveAttrEdit(U->CurrentCurve);
  }
  gCore->MemFree(work->funcName);
  gCore->MemFree(work);
  // UnlockInterface matches the LockInterface in OpenDialog.
  U->ResetDialogContext();
  gInter->ObjectSelect(w->window);
  gInter->ObjectRemove(dialog);
  U->UnlockInterface();
}

void TakeCurveAttributes(DialogWork *work) {
  StaircaseDescription *d = D(work->w);
  d->draw = work->draw;
  // The old stream's store is replaced by a new one holding the current curve's attributes, then
  // put back as stream attrSet + 1. Without a stream, only the drawing attributes are taken.
  if (!work->attrStore) return;
  gCore->ByteStoreFree(*work->attrStore);
  *work->attrStore = gCore->ByteStoreNew(0);
  U->SaveCurveAttr(U->CurrentCurve, 0, *work->attrStore, 0);
  U->PutAttrStream(static_cast<int16_t>(work->attrSet + 1), &work->attrStore);
}

void TakeLayout(DialogWork *work) {
  ClassW w = work->w;
  StaircaseDescription *d = D(w);
  // The new title replaces the old one, which is the host's to release.
  if (work->titleField) U->GetControlString(work->titleField, &w->title);
  for (int axis = 0; axis < 2; ++axis) {
    AxisTexts &a = axis == 0 ? d->xAxis : d->yAxis;
    // All three fields exist in the layout dialog; a field that yields no string keeps its old
    // text.
    TakeFieldText(work->minField[axis], &a.minText);
    TakeFieldText(work->maxField[axis], &a.maxText);
    TakeFieldText(work->tickField[axis], &a.tickText);
  }
}

void DialogOk(HObj button) {
  DialogWork *work = WorkOf(button);
  if (!work) return;
  ClassW w = work->w;
  // The controls are removed first, then the description changes and RebuildWindow rebuilds the
  // window. CloseDialog comes last because it frees the work record.
  RemoveControls(w);
  if (work->dialogKind == kindCurve) {
    TakeCurveAttributes(work);
  } else {
    CopyWorkToDescription(work, D(w));
    w->fgColor = work->fgColor;
    w->bgColor = work->bgColor;
    if (work->dialogKind == kindLayout) TakeLayout(work);
  }
  // nameChosen is set only by NameSelected. OK in any dialog where no name was picked therefore
  // clears flagFunctionChosen.
  if (work->nameChosen) w->flags |= flagFunctionChosen;
  else w->flags &= static_cast<uint16_t>(~flagFunctionChosen);
  U->RebuildWindow(w);
  CloseDialog(work);
}

void DialogCancel(HObj button) {
  // Cancel and the close box leave the description unchanged; CloseDialog still ends the curve
  // dialog's attribute editing.
  if (DialogWork *work = WorkOf(button)) CloseDialog(work);
}

void DialogCloseBox(HObj window) {
  if (DialogWork *work = static_cast<DialogWork *>(gInter->WindowGetExtra(window))) CloseDialog(work);
}

void DialogHelp(HObj) { U->ShowHelp(nullptr); }

// ---- Control procedures ------------------------------------------------------------

void FlagBoxAction(HObj box) {
  DialogWork *work = WorkOf(box);
  // The box's index is found by searching the six flag boxes.
  for (int i = 0; i < kShowFlags; ++i)
    if (work->flagBox[i] == box) work->showFlags[i] = gInter->ObjectGetStatus(box) ? 1 : 0;
  Changed(work);
}

void SetOption(DialogWork *work, uint8_t bit, bool on) {
  if (on) work->options = static_cast<uint8_t>(work->options | bit);
  else work->options = static_cast<uint8_t>(work->options & ~bit);
  Changed(work);
}

void PaletteBoxAction(HObj box) { SetOption(WorkOf(box), optPalette, gInter->ObjectGetStatus(box) != 0); }
void GraphBoxAction(HObj box) { SetOption(WorkOf(box), optGraph, gInter->ObjectGetStatus(box) != 0); }
void ClearBoxAction(HObj box) { SetOption(WorkOf(box), optClearEach, gInter->ObjectGetStatus(box) != 0); }

void StairsAction(HObj group) {
  DialogWork *work = WorkOf(group);
  int32_t v = gInter->ObjectGetValue(group);
  // Stairs also sets the path style to Solid (1), and Prev-Next sets it to No (0). Any other value
  // changes nothing but still updates the dialog.
  if (v == 1) {
    work->options = static_cast<uint8_t>(work->options | optStairs);
    work->draw.pathAttr.style = 1;
  } else if (v == 2) {
    work->options = static_cast<uint8_t>(work->options & ~optStairs);
    work->draw.pathAttr.style = 0;
  }
  Changed(work);
}

void AttrOfAction(HObj group) { Changed(WorkOf(group), false); }

void JoinAction(HObj group) {
  DialogWork *work = WorkOf(group);
  int32_t v = gInter->ObjectGetValue(group);
  // Only path attributes take a join. Buttons 1..3 map to styles 0..2.
  if (gInter->ObjectGetValue(work->attrOf) == setPaths && v >= 1 && v <= 3)
    work->draw.pathAttr.style = static_cast<int8_t>(v - 1);
  Changed(work);
}

void WidthAction(HObj group) {
  DialogWork *work = WorkOf(group);
  int32_t v = gInter->ObjectGetValue(group);
  // Buttons 1..10 set width 0..9 of the attribute selected in "Set attributes of".
  if (v >= 1 && v <= 10) SelectedAttr(work).width = static_cast<uint8_t>(v - 1);
  Changed(work);
}

void ChangeColorAction(HObj button) {
  DialogWork *work = WorkOf(button);
  DrawAttr &a = SelectedAttr(work);
  a.color = U->ChooseColor(a.color);
  Changed(work);
}

void ForegroundAction(HObj button) {
  DialogWork *work = WorkOf(button);
  work->fgColor = U->ChooseColor(work->fgColor);
  Changed(work);
}

void BackgroundAction(HObj button) {
  DialogWork *work = WorkOf(button);
  work->bgColor = U->ChooseColor(work->bgColor);
  Changed(work);
}

void NameSelected(HObj list, int16_t index) {
  DialogWork *work = WorkOf(list);
  // The list's extra data is its array of names; the index starts at 1, so index 1 takes names[0].
  char **names = static_cast<char **>(gInter->ObjectGetExtra(list));
  if (!work || !names || index < 1 || !names[index - 1]) return;
  gCore->MemFree(work->funcName);
  work->funcName = Copy(names[index - 1]);
  work->nameChosen = 1;
  Changed(work);
}

// ---- Building the dialogs ---------------------------------------------------------------

DialogWork *OpenDialog(ClassW w, DialogKind kind, const char *helpKey, int title) {
  // The record is zeroed, so every handle is null until created. If allocation fails, nothing has
  // been locked yet.
  DialogWork *work = static_cast<DialogWork *>(gCore->MemAlloc(sizeof(DialogWork)));
  if (!work) return nullptr;
  memset(work, 0, sizeof *work);
  work->w = w;
  work->dialogKind = kind;
  U->LockInterface();
  U->SetDialogContext(helpKey, 0, T(w, txWaiting));
  work->window = gInter->WindowCreateFixed(-50, -50, static_cast<int16_t>(-Lw()), static_cast<int16_t>(-Lh()),
                                           T(w, title), DialogCloseBox);
  gInter->WindowSetExtra(work->window, work, nullptr);
  work->group = gInter->DialogGroupCreate(work->window);
  gInter->GroupSetSpacing(work->group, 0, static_cast<int16_t>(Lh() / 2));
  gInter->GroupSetMargins(work->group, 0, 0);
  return work;
}

void FinishDialog(DialogWork *work, HObj alignWith) {
  // The description is copied into the work record before BringInLine, which shows the work values
  // in the controls. For the curve dialog, this copy is also where attribute editing starts.
  U->CreateDialogButtons(work->group, alignWith, DialogOk, DialogCancel, DialogHelp);
  CopyDescriptionToWork(work);
  BringInLine(work);
  RedrawSample(work);
  gInter->DialogShow(work->group);
}

HObj RadioGroup(HObj parent, int16_t columns, const char *title, ActionProc action) {
  HObj g = U->CreateTitledGroup(parent, columns, 0, title);
  gInter->ObjectSetAction(g, action);
  return g;
}

void BuildLayout(DialogWork *work) {
  ClassW w = work->w;
  StaircaseDescription *d = D(w);
  HObj g = work->group;
  int16_t nsx = U->GetLayoutMetric("nsx"), hmx = U->GetLayoutMetric("hmx");
  int16_t hmy = U->GetLayoutMetric("hmy"), hsy = U->GetLayoutMetric("hsy");
  HObj titleRow = U->CreatePlainGroup(g, 2, 0, 0);
  Prompt(titleRow, T(w, txWindowTitle), *gInter->ProgramFont);
  work->titleField = gInter->TextCreateDialog(titleRow, w->title ? w->title : "", 10, nullptr);

  HObj body = U->CreatePlainGroup(g, 2, 0, 0);
  HObj column = U->CreatePlainGroup(body, 0, 0, 0);
  HObj limits = U->CreateTitledGroup(column, 3, 0, T(w, txLimits));
  gInter->GroupSetSpacing(limits, nsx, nsx);
  // The limits table has three columns: headings, then Min, Max and Tick fields for each axis.
  // Tick fields are created even when ticks are hidden.
  for (int heading : {txMin, txMax, txTick}) Prompt(limits, T(w, heading), nullptr);
  int16_t fieldWidth = static_cast<int16_t>(Sizes(w).fieldWidth);
  for (int axis = 0; axis < 2; ++axis) {
    const AxisTexts &a = axis == 0 ? d->xAxis : d->yAxis;
    work->minField[axis] = gInter->TextCreateDialog(limits, a.minText ? a.minText : "", fieldWidth, nullptr);
    work->maxField[axis] = gInter->TextCreateDialog(limits, a.maxText ? a.maxText : "", fieldWidth, nullptr);
    work->tickField[axis] = gInter->TextCreateDialog(limits, a.tickText ? a.tickText : "", fieldWidth, nullptr);
  }

  HObj show = U->CreateTitledGroup(column, 3, 0, T(w, txShowInWindow));
  char minMax[100];
  snprintf(minMax, sizeof minMax, "%s..%s", T(w, txMin), T(w, txMax));
  const char *flagTexts[kShowFlags] = {minMax, T(w, txTick), T(w, txScale), T(w, txLabel), T(w, txGrid), T(w, txAxes)};
  for (int i = 0; i < kShowFlags; ++i) work->flagBox[i] = gInter->CheckBoxCreate(show, flagTexts[i], FlagBoxAction);
  work->paletteBox = gInter->CheckBoxCreate(show, T(w, txPalette), PaletteBoxAction);
  work->graphBox = gInter->CheckBoxCreate(show, T(w, txGraph), GraphBoxAction);

  HObj colors = U->CreateTitledGroup(column, 2, 0, T(w, txColors));
  gInter->ButtonCreatePush(colors, T(w, txForeground), ForegroundAction);
  gInter->ButtonCreatePush(colors, T(w, txBackground), BackgroundAction);

  MorvRect c;
  gInter->ObjectGetRect(column, &c);
  // The sample is sized from the column beside it, less its margins, spacing and one line.
  CreateSample(work, body, static_cast<int16_t>(c.right - c.left - 2 * hmx),
               static_cast<int16_t>(c.bottom - c.top - 2 * (hmy + hsy) - Lh()));
  // The title field's right edge is aligned with the sample's group.
  gInter->LayoutAlign(2, work->titleField, gInter->ObjectParent(work->sampleContainer), nullptr);
  FinishDialog(work, body);
}

void BuildAttributes(DialogWork *work) {
  ClassW w = work->w;
  HObj g = work->group;
  int16_t nmy = U->GetLayoutMetric("nmy"), hsx = U->GetLayoutMetric("hsx");
  int16_t hsy = U->GetLayoutMetric("hsy"), hmx = U->GetLayoutMetric("hmx"), hmy = U->GetLayoutMetric("hmy");
  if (work->dialogKind == kindCurrent) {
    DialogSizes sizes = Sizes(w);
    HObj axes = U->CreateTitledGroup(g, 0, 0, T(w, txAxes));
    U->CreateNamesList(axes, static_cast<int16_t>(sizes.listWidth), static_cast<int16_t>(sizes.listHeight),
                       NameSelected, 0);
    work->namePrompt = Prompt(axes, "", *gInter->ProgramFont);
  }

  HObj body = U->CreatePlainGroup(g, 2, 0, 0);
  HObj attrs = U->CreateTitledGroup(body, 0, 0, T(w, txGraphicAttributes));
  work->attrOf = RadioGroup(attrs, 2, T(w, txSetAttributesOf), AttrOfAction);
  gInter->RadioButtonCreate(work->attrOf, T(w, txPoints));
  gInter->RadioButtonCreate(work->attrOf, T(w, txPaths));
  // Points is selected at first, so the controls start on the point attribute.
  gInter->ObjectSetValue(work->attrOf, setPoints);
  work->join = RadioGroup(attrs, 3, T(w, txJoin), JoinAction);
  for (int text : {txNo, txSolid, txDotted}) gInter->RadioButtonCreate(work->join, T(w, text));
  work->width = RadioGroup(attrs, 5, T(w, txWidth), WidthAction);
  // The labels 0..9 give button values 1..10, which WidthAction turns back into widths 0..9.
  for (char digit = '0'; digit <= '9'; ++digit) {
    char label[2] = {digit, 0};
    gInter->RadioButtonCreate(work->width, label);
  }
  work->changeColor = gInter->ButtonCreatePush(attrs, T(w, txChangeColor), ChangeColorAction);

  // The sample is a square, as tall as the body less its margins and one line.
  int16_t side = static_cast<int16_t>(Height(body) - 2 * nmy - Lh());
  CreateSample(work, body, side, side);

  HObj last = body;
  if (work->dialogKind == kindCurrent) {
    HObj options = U->CreateTitledGroup(g, 2, 0, T(w, txOptions));
    work->stairs = gInter->GroupCreateHidden(options, 2, 0, StairsAction);
    gInter->GroupSetSpacing(work->stairs, static_cast<int16_t>(2 * hsx), hsy);
    gInter->GroupSetMargins(work->stairs, hmx, hmy);
    gInter->RadioButtonCreate(work->stairs, T(w, txStairs));
    gInter->RadioButtonCreate(work->stairs, T(w, txPrevNext));
    work->clearBox = gInter->CheckBoxCreate(options, T(w, txClearEach), ClearBoxAction);
    last = options;
  }
  AlignSample(work);
  FinishDialog(work, last);
}

void OpenAttributeDialog(DialogKind kind, const char *helpKey, int title) {
  ClassW w = MenuWindow();
  // The dialog opens only with a window that has a description, and the curve dialog also needs a
  // current curve; otherwise it beeps.
  if (!w || !D(w) || (kind == kindCurve && !U->CurrentCurve)) {
    gCore->Beep();
    return;
  }
  DialogWork *work = OpenDialog(w, kind, helpKey, title);
  if (!work) return;
  if (kind == kindLayout) BuildLayout(work);
  else BuildAttributes(work);
}

}  // namespace

// The menu item is ignored; each entry passes its help key and the index of its title text.
void lLayout(int16_t) { OpenAttributeDialog(kindLayout, "kh_1DSWinLayout", txLayoutTitle); }
void lCurrentAtr(int16_t) { OpenAttributeDialog(kindCurrent, "kh_1DSWinCurrentAttr", txCurrentTitle); }
void lCurveAtr(int16_t) { OpenAttributeDialog(kindCurve, "kh_1DSWinCurveAttr", txCurveTitle); }

}  // namespace cobweb
