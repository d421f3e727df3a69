// The staircase window's controls: the limit fields, the palette strip, the
// drawing panel, the hidden default button and focus field.
#include <string.h>

#include <initializer_list>

#include "cobwebwin.h"

namespace cobweb {

namespace {

// Used by NumWidth whenever the NUMWIDTH setting is missing, does not scan as one integer, or lies
// outside 1..kMaxNumWidth; a setting of 0 or 41 gives 5 characters.
constexpr int kDefaultNumWidth = 5;
constexpr int kMaxNumWidth = 40;

// Return presses the hidden default button: the diagram is refreshed.
void RefreshAction(HObj button) {
  // Return reaches this through the hidden default button; without a description there are no
  // scales to refresh.
  ClassW w = ControlWindow(button);
  if (!D(w)) return;
  // UndoRecord runs after RefreshScale, so what it records follows the refreshed limits.
  RefreshScale(w);
  UndoRecord(w);
}

// What is typed while curves are drawn goes to the hidden focus field.
void EmptyField(HObj field) { gInter->ObjectSetTitle(field, ""); }

// The width of the limit fields in characters: the NUMWIDTH setting.
int NumWidth() {
  const char *text = gCore->GetParamString("Window_2DGraphic", "NUMWIDTH");
  int n = 0;
  if (!text || gCore->StrScanf(text, "%i", &n) != 1 || n < 1 || n > kMaxNumWidth) return kDefaultNumWidth;
  return n;
}

HObj Prompt(HObj parent, const char *text) {
  // Prompts are left-justified, in the program font, with the dialog text height.
  return gInter->PromptCreate(parent, text, 0, *gInter->DialogTextHeight, *gInter->ProgramFont, 'l');
}

HObj LimitField(HObj parent, const char *text, int width) {
  // A null text gives an empty field; LimitFieldAction runs on each change, and LimitFieldFocus
  // runs when the field is selected.
  HObj f = gInter->TextCreateDialog(parent, text ? text : "", static_cast<int16_t>(width), LimitFieldAction);
  gInter->TextSetSelectProcs(f, LimitFieldFocus, nullptr);
  return f;
}

// The ".." and ":" separators are unnamed prompts and are not stored. The tick field is created
// only when ticks are shown, so otherwise tickField keeps the null that CreateControls set.
void AxisFields(HObj group, const AxisTexts &t, AxisControls &c, const char *name, int n, bool tick) {
  c.prompt = Prompt(group, name);
  c.minField = LimitField(group, t.minText, n);
  Prompt(group, "..");
  c.maxField = LimitField(group, t.maxText, n);
  if (tick) {
    Prompt(group, ":");
    c.tickField = LimitField(group, t.tickText, n);
  }
}

int16_t Height(HObj object) {
  MorvRect r{0, 0, 0, 0};
  gInter->ObjectGetRect(object, &r);
  return static_cast<int16_t>(r.bottom - r.top);
}

void CreateLimitFields(ClassW w, StaircaseDescription *d, int16_t lw) {
  // The group's left margin is half a character; its fields are three pixels apart.
  HObj g = U->CreatePlainGroup(w->window, 20, 0, 0);
  d->limitsGroup = g;
  gInter->GroupSetMargins(g, static_cast<int16_t>(lw / 2), 0);
  gInter->GroupSetSpacing(g, 3, 0);
  int n = NumWidth();
  bool tick = d->showFlags[showTick] != 0;
  AxisFields(g, d->xAxis, d->xControls, "Abscissa", n, tick);
  MorvPoint pos{0, 0};
  gInter->LayoutGetNextPos(g, &pos);
  // Half a character of extra gap separates the ordinate's fields from the abscissa's when both
  // share one row.
  pos.x = static_cast<int16_t>(pos.x + lw / 2);
  // This estimates the right edge the ordinate's fields would reach on this row. With n = 5, lw =
  // 7 and pos.x = 150 it is 70 + 150 + 12 + 14 = 246 pixels, plus the widths of "Ordinate" and
  // "..". Past the window's width, the ordinate moves to the next line.
  int need = 2 * n * lw + pos.x + 12 + 2 * lw + gInter->TextStringWidth("Ordinate") + gInter->TextStringWidth("..");
  if (tick) need += gInter->TextStringWidth(":") + lw * n;
  if (need > w->width) gInter->LayoutBreak(g);
  else gInter->LayoutSetNextPos(g, PackPoint(pos.x, pos.y));
  AxisFields(g, d->yAxis, d->yControls, "Ordinate", n, tick);
}

void CreatePalette(ClassW w, StaircaseDescription *d, int16_t lw, int16_t lh) {
  HObj g = U->CreatePlainGroup(w->window, 20, 0, 0);
  d->paletteGroup = g;
  gInter->GroupSetMargins(g, static_cast<int16_t>(lw / 2), 0);
  gInter->GroupSetSpacing(g, static_cast<int16_t>(lw / 2), 0);
  // The strip takes the window's width less two characters; the swatch beside it is one character
  // wide and one line high.
  d->paletteStrip = gInter->PanelCreateSimple(g, static_cast<int16_t>(w->width - 2 * lw), lh, DrawPaletteStrip);
  gInter->PanelSetClick(d->paletteStrip, PaletteClick, nullptr, nullptr, nullptr);
  d->swatch = gInter->PanelCreateSimple(g, lw, lh, DrawSwatch);
}

void SetPanelMouse(StaircaseDescription *d, bool on) {
  // With no panel this does nothing. Off clears all four click procedures, so the panel ignores
  // the mouse.
  if (!d->panel) return;
  if (on) gInter->PanelSetClick(d->panel, PanelPress, PanelDrag, nullptr, PanelRelease);
  else gInter->PanelSetClick(d->panel, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

void PanelDraw(HObj panel) { DrawPanel(ControlWindow(panel)); }

void CreateControls(ClassW w) {
  StaircaseDescription *d = D(w);
  if (!d) return;
  gInter->FontSelect(*gInter->ProgramFont);
  int16_t lw = *gInter->StdCharWidth, lh = *gInter->StdLineHeight;

  // The default button and focus field are put at (-100, -100), outside the window's area. The
  // saved next position is then restored, so the visible controls start where the layout would
  // have put them.
  MorvPoint next{0, 0};
  gInter->LayoutGetNextPos(w->window, &next);
  gInter->LayoutSetNextPos(w->window, PackPoint(-100, -100));
  d->defaultButton = gInter->ButtonCreateDefault(w->window, "", RefreshAction);
  gInter->LayoutSetNextPos(w->window, PackPoint(-100, -100));
  d->focusField = gInter->TextCreateDialog(w->window, "", 1, EmptyField);
  gInter->ObjectHide(d->focusField);
  gInter->LayoutSetNextPos(w->window, PackPoint(next.x, next.y));

  // All control handles are cleared first, so groups and fields that are not created stay null for
  // RemoveControls and ManageControls.
  d->xControls = AxisControls{};
  d->yControls = AxisControls{};
  d->limitsGroup = d->paletteGroup = d->paletteStrip = d->swatch = nullptr;
  // The panel gets the window's height less the visible groups; the palette takes one extra pixel.
  // A window 300 high with a 24-pixel limits row and a 16-pixel palette leaves 300 - 24 - 17 =
  // 259.
  int h = w->height;
  if (d->showFlags[showMinMax]) {
    CreateLimitFields(w, d, lw);
    h -= Height(d->limitsGroup);
  }
  if (d->options & optPalette) {
    CreatePalette(w, d, lw, lh);
    h -= Height(d->paletteGroup) + 1;
  }
  if (h < 0) h = 0;

  // The panel's frame is the rectangle the layout will give it next. Scales are computed for it
  // before the panel exists, so they are ready when it is first drawn.
  gInter->LayoutGetNextPos(w->window, &next);
  MorvRect frame{next.x, next.y, static_cast<int16_t>(next.x + w->width), static_cast<int16_t>(next.y + h)};
  RescaleWith(w, frame);

  d->panel = gInter->PanelCreateSimple(w->window, w->width, static_cast<int16_t>(h), PanelDraw);
  SetPanelMouse(d, true);
  // The mouse state starts with no press and no marquee shown.
  d->pressPix = MorvPoint{INT16_MIN, 0};
  d->dragPix = MorvPoint{0, 0};
  d->marqueeShown = 0;
  MorvRect r{0, 0, 0, 0};
  gInter->ObjectGetRect(d->panel, &r);
  gInter->ObjectSelect(d->panel);
  gInter->DrawInvalRect(&r);
  d->nesting = 0;
  // UndoRecord runs last, after RescaleWith has set the limits for the new frame.
  UndoRecord(w);
}

void RemoveControls(ClassW w) {
  StaircaseDescription *d = D(w);
  if (!d) return;
  // Only the five objects created directly in the window are removed. The limit fields, prompts,
  // strip and swatch were created inside the two groups, so their handles are just cleared.
  gInter->ObjectHide(d->limitsGroup);
  gInter->ObjectHide(d->paletteGroup);
  for (HObj *o : {&d->defaultButton, &d->focusField, &d->limitsGroup, &d->paletteGroup, &d->panel}) {
    gInter->ObjectRemove(*o);
    *o = nullptr;
  }
  d->xControls = AxisControls{};
  d->yControls = AxisControls{};
  d->paletteStrip = d->swatch = nullptr;
}

void ManageControls(ClassW w, uint8_t enable) {
  StaircaseDescription *d = D(w);
  if (!d) return;
  // The panel's mouse procedures follow the same switch. A window without controls has a null
  // panel, so SetPanelMouse changes nothing there.
  if (enable) {
    gInter->ObjectEnable(d->limitsGroup);
    gInter->ObjectEnable(d->paletteGroup);
  } else {
    gInter->ObjectDisable(d->limitsGroup);
    gInter->ObjectDisable(d->paletteGroup);
  }
  SetPanelMouse(d, enable != 0);
}

}  // namespace cobweb
