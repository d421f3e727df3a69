// The staircase window class ("1D staircase"): what its source files share.
// cobwebwin.cpp holds the class table, the description with its stored and
// text forms and the attributes; draw.cpp the limits, scales, undo, fit and
// drawing; controls.cpp the window's controls; mouse.cpp the procedures of
// the limit fields, the palette strip, the mouse and the menu; dialogs.cpp
// the attribute dialogs; hardcopy.cpp the PostScript hardcopy.
#ifndef WINCLASS_COBWEBWIN_COBWEBWIN_H
#define WINCLASS_COBWEBWIN_COBWEBWIN_H

#include <stdint.h>
#include <stdio.h>

#include "classtable.h"
#include "modentry.h"
#include "scales.h"

namespace cobweb {

constexpr int kShowFlags = 6;  // Min..Max, Tick, Scale, Label, Grid, Axes
enum ShowFlag { showMinMax, showTick, showScale, showLabel, showGrid, showAxes };

// options bits
constexpr uint8_t optPalette = 0x01, optStairs = 0x02, optGraph = 0x04, optClearEach = 0x08;
// mode bits
constexpr uint16_t modeNoRescale = 0x01, modePick = 0x02, modeImmediate = 0x08, modeFit = 0x10,
                   modeSample = 0x20;
// drawFlags bits
constexpr uint16_t drawNewPath = 0x01;

struct AxisTexts {
  char *minText, *maxText, *tickText, *funcName;
};

struct DrawState {
  DrawAttr pointAttr, pathAttr;
  MorvPoint prevPix, curPix;
  float prevPoint[2], curPoint[2];
  uint16_t drawFlags;
};

struct AxisScale {
  double min, max, step, tick, fitMin, fitMax;
};

// The limit fields of one axis (null when not created) and its prompt.
struct AxisControls {
  HObj minField, maxField, tickField, prompt;
};

struct StaircaseDescription {
  AxisTexts xAxis;
  int16_t funcClass, funcOffset;
  uint8_t showFlags[kShowFlags];
  AxisTexts yAxis;
  DrawState draw;  // pointAttr through drawFlags
  DrawState savedAttr;
  uint8_t options, optionsReserved;
  uint16_t mode;
  MorvRect frame;
  double xScale, yScale;
  int16_t plotBox[4];  // pixels of x min, x max, y min, y max
  int16_t nesting;
  AxisScale x, y;
  UndoEntry *undoStack;
  int16_t undoTop;

  // Controls (none while the window has no controls).
  HObj limitsGroup;
  AxisControls xControls, yControls;
  HObj paletteGroup, paletteStrip, swatch;
  HObj panel;
  HObj defaultButton, focusField;
  // Mouse state: pressPix.x == 0x8000 (as int16_t: -32768) means no press.
  MorvPoint pressPix, dragPix;
  uint8_t marqueeShown;
};

// ---- cobwebwin.cpp ----------------------------------------------------------
extern const UtilityFuncTable *U;
StaircaseDescription *D(ClassW w);
char *Copy(const char *text);  // a copy in the core's memory ("" for null)
StaircaseDescription *NewDescription();
// Releases the eight axis texts and the undo stack (the block stays).
void ReleaseTexts(StaircaseDescription *d);
void Complain(const char *text);
// The class window of the current host window (menu actions get no window).
ClassW MenuWindow();

// ---- draw.cpp: limits, scales, undo, fit, drawing -------------------------------
void GetNumbers(ClassW w);
void Rescale(ClassW w);       // the two-pass rescale with the panel's rectangle
void RescaleWith(ClassW w, const MorvRect &rect);  // the same with a given rectangle
void RefreshScale(ClassW w);  // lRefreshScale
void UndoRecord(ClassW w);
void SetLimitText(char **text, HObj field, double v);
void DrawPanel(ClassW w);     // the panel's draw procedure's work
int16_t MathToWinX(const StaircaseDescription *d, double v);
int16_t MathToWinY(const StaircaseDescription *d, double v);
double WinToMathX(const StaircaseDescription *d, int16_t p);
double WinToMathY(const StaircaseDescription *d, int16_t p);
void ClearWindow(ClassW w);
void NewInitPoint(ClassW w);
void GInit(ClassW w);
void GTerm(ClassW w);
void MInit(ClassW w);
void MProcess(ClassW w);
void MTerm(ClassW w);
void lUndoScale(int16_t item);
uint8_t lUndoScale_Status(int16_t item);
void lClear(int16_t item);
void lFitDiagram(int16_t item);
void lFitCurve(int16_t item);

// ---- controls.cpp: the window's controls ------------------------------------------
void CreateControls(ClassW w);
void RemoveControls(ClassW w);
void ManageControls(ClassW w, uint8_t enable);
// The drawing panel's draw procedure: DrawPanel of the window whose extra
// data is the record (a dialog's sample points its window at a scratch one).
void PanelDraw(HObj panel);

// ---- mouse.cpp: the procedures the controls are created with, and the menu
// The class's text table (W.texts): the menu texts, then the dialog texts.
enum TextIndex {
  tCompute, tForward, tExtend, tWindow, tRedrawDiagram, tRedrawCurve, tClear, tFitDiagram,
  tFitCurve, tUndoScale, tLayout, tHardcopy, tDuplicate, tHide, tAttributes, tCurrent, tCurve,
  tMouse, tPickCoordinates, tImmediateForward, tHelp, tThisWindow, tSearch, tDash, tClose,
  tLimitsOfVisibility, tWaitingForAttributes, tAttributesOfWindow, tCurrentAttributes,
  tCurveAttributes, tDialogFont, tAbscissa, tOrdinate, tMin, tMax, tTick, tScale, tLabel, tGrid,
  tAxes, tGraph, tColors, tChangeColor, tForeground, tBackground, tPalette, tFirstPoint,
  tLastPoint, tShowInWindow, tPoints, tTraces, tPaths, tShifts, tGraphicAttributes,
  tSetAttributesOf, tCurveSegment, tFromPoint, tToPoint, tFunctionsAlongAxes, tNewFunctions,
  tDeleteFunctions, tAttributesSet, tAddAttributes, tDeleteAttributes, tJoin, tWidth, tStyle, tNo,
  tSolid, tDotted, tOptions, tStairs, tPrevNext, tClearEach, tHardcopyOptions,
  tWaitingForHardcopy, tFile, tBrowse, tPicture, tPictureWidth, tPictureHeight, tUnits, tFont,
  tHardcopyFlags, tCurveWidthScale, tLineWidthScale, tMarkerScale, tPreserveColors, tShowOnScreen,
  tSendToPrinter, tSampleOfWindow, tNameChosen, tWindowTitle,
  kTextCount  // 93
};
extern const char *const kTexts[kTextCount + 1];  // null-terminated
ClassW ControlWindow(HObj control);    // the class window a control lies in
void BuildMenu(ClassW w);
void LimitFieldAction(HObj field);     // a limit field's text changed
void LimitFieldFocus(HObj field);      // caret to the end of the text
void DrawPaletteStrip(HObj strip);
void PaletteClick(HObj strip, PackedPoint where);
void DrawSwatch(HObj swatch);
void PanelPress(HObj panel, PackedPoint where);
void PanelDrag(HObj panel, PackedPoint where);
void PanelRelease(HObj panel, PackedPoint where);

// ---- dialogs.cpp: the attribute dialogs -------------------------------------------
void lLayout(int16_t item);
void lCurrentAtr(int16_t item);
void lCurveAtr(int16_t item);

// ---- hardcopy.cpp: PostScript hardcopy --------------------------------------------
extern int hcActive;            // a hardcopy file is being written
// Writes to the open file (nothing without one); a text whose numbers are
// not finite or beyond what PostScript reals hold is left out.
void HcPrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Writes text as a PostScript string: "(" text ")" with \ ( ) escaped.
void HcPrintString(const char *text);
// The markers' anchor in mathematical coordinates: the point of the last
// staircase step written, (v, v) on the diagonal.  The host draws a point's
// markers after its MTerm, which has made that point the previous point
// (prevPoint): the anchor is the previous point then, the very point the
// markers belong to.
extern double mpt[2];
void lHardcopy(int16_t item);
void HcPen(ClassW w, const DrawAttr *attr);
void HcString(ClassW w, const char *text, float ow, float oh, float mw, float mh, float ox, float oy);
void HcPaintOval(ClassW w, const MorvRect *r);
void HcFrameOval(ClassW w, const MorvRect *r);
void HcPaintPoly(ClassW w, int16_t n, const MorvPoint *points);
void HcFramePoly(ClassW w, int16_t n, const MorvPoint *points);

}  // namespace cobweb

#endif
