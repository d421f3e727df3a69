// The host stand-in's headless window system: what the interface table
// (InterFuncTable) serves behind its window, control, drawing, font and
// document slots, and what tests use to drive and inspect it.
//
// HOW A TEST USES IT
//   1. host::win::InstallWindowServices() once (it also installs the support
//      services: settings, loader, Warning).  It fills the interface table's
//      window slots; slots no module calls keep their traps.
//   2. Load a module through the system's loader with a .morvaldrc holding a
//      [Libraries] key for it (host::win::Session in session.h makes one):
//      LibraryLock("KEY"), or host::LockModuleAt(path) (services/modules.h); then LibraryFuncAddress
//      for its exports (a window class: its GetClassTable, handed to
//      host::win::OpenClassWindow in classhost.h; the help viewer: its
//      Docview* exports, called directly).
//   3. Drive it like a user: ChooseMenuItem (classhost.h), SetFieldText (sets
//      a field's text and fires its action), ChooseListEntry, PressButton,
//      MousePress/MouseDrag/MouseRelease (points are packed as the modules
//      receive them), CloseWindow (runs the window's close procedure, then
//      the queued unloads).
//   4. Inspect: Windows(), Children(), FindByTitle(), RectOf(), TitleOf(),
//      DisplayList(panel): one DrawRecord per drawing call, with the full
//      drawing state at the time of the call.  WritePng(panel, path) draws
//      a panel's display list into a PNG for a person to look at.
//   5. BalanceProblems() (classhost.h) lists every lock, dialog context and
//      current-window push left open; Messages() the window system's own
//      messages (bad handles, refused arguments).  ResetWindowSystem()
//      destroys every window between tests.
//
// FIXED METRICS (so layouts can be computed by hand)
//   Fonts: a font of size s points has ascent s, descent s/4, leading 1,
//   height ascent + descent, line height height + leading and a character
//   advance of (2s + 1) / 3 pixels for every character.  The program font
//   (ProgramFont, and the font selected at start) has size 12: advance 8,
//   ascent 12, descent 3, height 15, line height 16 (the StdCharWidth,
//   StdAscent, StdDescent and StdLineHeight variables).
//   Text widths: TextStringWidth = characters x advance of the current font.
//   DrawStringInRect: baseline = top + (height - line height) / 2 + ascent;
//   'l' starts at left, 'c' at left + (width - text width) / 2, 'r' ends at
//   right.  DrawPaintString and DrawPaintText start at the pen, baseline at
//   the pen's y, and move the pen to the end of the text.
//
// LAYOUT
//   Coordinates are window coordinates: a panel at (px, py) draws in window
//   coordinates, so a class that forgets its panel's corner draws in the
//   wrong place.  A window's content starts at its margins (8, 8); objects
//   follow each other with spacing (8, 8).  A window, and a group created
//   with columns <= 0 and rows <= 0, stack their objects vertically; a group
//   with columns c > 0 places c objects per row, left to right (a row starts
//   below the lowest object of the previous row); a group with rows r > 0
//   and no columns fills columns of r objects, top to bottom.  LayoutBreak
//   starts a new row; LayoutSetNextPos places the next object exactly there.
//   Groups start with margins (0, 0) and spacing (4, 4); a group grows to
//   hold its objects plus its margins, and so does a window created with a
//   negative width or height.  Control sizes (cw = advance, lh = line height
//   of the program font, th = DialogTextHeight = 20):
//     push/default button  text width + 2 cw  x  th
//     check box, radio     text width + 2 cw  x  lh
//     text field           width in chars x cw + 8  x  th
//     prompt               given pixel width (text width when 0)  x  given
//                          height (lh when 0)
//     list                 width in chars x cw + 20  x  lines x lh + 4
//     pop-up list          widest item + 3 cw  x  th
//     switch               4 cw  x  th (SwitchHeight() = th)
//     panel, document      the pixel size given
//
// DRAWING
//   The drawing target is the panel or document chosen by ObjectSelect, or
//   the window chosen by WindowUse (its own display list).  DrawUpdate and
//   ObjectRedraw clear a panel's list and call its draw procedure at once,
//   with the panel as the target, as an expose event does.  Every event the
//   host delivers (a draw, an action, a mouse call) starts in copy mode with
//   no clipping; colour, pen and font stay until changed.
//
// HANDLES
//   Every handle is checked: a handle that is not a live object gives one
//   message in Messages() and the call does nothing (returns 0 or null).
//   A null handle is ignored silently by show, hide, enable, disable and
//   remove, as the classes rely on; other slots report it.
#ifndef HOST_WINDOW_WINSYS_H
#define HOST_WINDOW_WINSYS_H

#include <cstdint>
#include <string>
#include <vector>

#include "intertable.h"

namespace host::win {

enum class Kind {
  Window, Group, PushButton, DefaultButton, CheckBox, RadioButton, TextField,
  Prompt, List, Popup, Panel, Document, ScrollBar, Switch
};
const char *KindName(Kind kind);

struct FontInfo {
  std::string family;
  int16_t size = 12;
  bool bold = false;
  bool italic = false;
};

enum class DashStyle { Solid, Dotted, Dashed, Custom };

// The drawing state that a record was drawn with.
struct DrawState {
  uint8_t red = 0, green = 0, blue = 0;            // current colour
  uint8_t bgRed = 255, bgGreen = 255, bgBlue = 255;  // background colour
  bool invert = false;                             // inverting mode
  int16_t penWidth = 1;
  DashStyle dash = DashStyle::Solid;
  uint8_t dashOffset = 0, dashLength = 0, dashGap = 0;
  FontInfo font;
  bool clipOn = false;
  MorvRect clip{0, 0, 0, 0};
};

enum class Op {
  PaintRect, FrameRect, PaintOval, FrameOval, FrameArc, Line, Point, Text
};
const char *OpName(Op op);

// One drawing call.  Rectangles: the rectangle drawn (for Text the box of
// the text: baseline - ascent to baseline + descent).  Line: (x1, y1) to
// (x2, y2).  Point: (x1, y1).  FrameArc: start (x1, y1), end (x2, y2).
// Text: starts at x1 on baseline y1; justification as given (DrawStringInRect)
// or 0.
struct DrawRecord {
  Op op;
  MorvRect rect{0, 0, 0, 0};
  int16_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  std::string text;
  char just = 0;
  DrawState state;
};

// Installing and resetting.
void InstallWindowServices();
void ResetWindowSystem();                 // destroys every window, clears logs
const std::vector<std::string> &Messages();
void ClearMessages();
size_t LiveFontCount();                   // fonts from FontParse not deleted
size_t LiveObjectCount();                 // windows and what they hold

// A deterministic hang detector: after n further interface calls the host
// reports the limit and aborts (0 = no limit).
void SetCallLimit(uint64_t n);
uint64_t CallCount();

// Inspecting the object tree.
std::vector<HObj> Windows();              // in creation order
std::vector<HObj> Children(HObj parent);
bool IsLive(HObj object);
Kind KindOf(HObj object);
MorvRect RectOf(HObj object);             // window coordinates (windows: 0, 0, w, h)
std::string TitleOf(HObj object);         // field text, button title, window title
int32_t ValueOf(HObj object);
bool IsVisible(HObj object);
bool IsEnabled(HObj object);
std::vector<std::string> ItemsOf(HObj listOrPopup);
// Depth-first search below root (root itself included) for an object of that
// title, optionally of one kind; null when none.
HObj FindByTitle(HObj root, const std::string &title);
HObj FindByTitle(HObj root, const std::string &title, Kind kind);
// All objects of one kind below root, depth first.
std::vector<HObj> FindAll(HObj root, Kind kind);
HObj CurrentWindow();
HObj DrawingTarget();
const std::vector<DrawRecord> &DisplayList(HObj panelOrWindow);
int DrawCount(HObj panel);                // times its draw procedure ran
// The document panel's rows as the host formatted them: one text per item.
std::vector<std::string> DocumentItems(HObj document);
int32_t DocumentScroll(HObj document);

// Scripting, as a user would.  Each returns false (with a message) when the
// object cannot take the event (wrong kind, disabled, hidden window).
bool SetFieldText(HObj field, const std::string &text);  // fires the action
bool ChooseListEntry(HObj listOrGroup, int32_t index);    // from 1; fires it
bool PressButton(HObj buttonOrCheckBox);                  // check boxes toggle
bool SetSwitchValue(HObj sw, int16_t value);              // fires the action
bool MousePress(HObj panel, int16_t x, int16_t y);        // window coordinates
bool MouseDrag(HObj panel, int16_t x, int16_t y);
bool MouseHold(HObj panel, int16_t x, int16_t y);
bool MouseRelease(HObj panel, int16_t x, int16_t y);
void SetDoubleClick(bool on);
bool FocusField(HObj field, bool gained);                 // select/deselect procs
// Calls the window's close procedure (as the close box does), then runs the
// queued unloads.  A window without a close procedure is destroyed.
bool CloseWindow(HObj window);
// The user drags the window's corner: its width and height change by the
// amounts given, then its resize procedure runs (as the window's own event).
bool ResizeWindow(HObj window, int16_t dWidth, int16_t dHeight);
void RunQueuedUnloads();

// Draws the display list of a panel (or document, or window) into a PNG of
// the object's size.  False with *error set when it cannot.
bool WritePng(HObj object, const std::string &path, std::string *error);
// Whether pictures can be drawn: the picture library (cairo) is loaded at
// the first call; false with *error saying why when it cannot be.
bool PicturesAvailable(std::string *error);

// The answers of the host's file dialog (slot 148): the next calls return
// these names in turn; without one the dialog is cancelled.
void ScriptSaveFileName(const std::string &name);
// The [Currents] window positions saved with WindowPosSave.
std::string SavedWindowPos(const std::string &key);

}  // namespace host::win

#endif
