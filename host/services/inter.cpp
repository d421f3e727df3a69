// The host stand-in's interface service table.  The host variables of slots
// 0 to 10 are real; every operation holds a trap until a window system serves
// it.
#include "services/inter.h"

#include "services/traps.h"

namespace host {
namespace {

// The table name passed with each slot number to HOST_SET_TRAP, so an unserved slot is reported as
// belonging to the interface table.
constexpr char kInterName[] = "InterFuncTable";

// Slots 0 to 10: the host variables, real from the start.
void FillScreenVariableSlots(InterFuncTable &t) {
  // The slots hold addresses into the single ScreenVariables object from Screen(), so a module
  // reading through them sees any value the host later writes there without the table being
  // rebuilt.
  ScreenVariables &v = Screen();
  t.ScreenRect = &v.screenRect;
  t.DblClick = &v.dblClick;
  t.StdCharWidth = &v.stdCharWidth;
  t.StdLineHeight = &v.stdLineHeight;
  t.StdDescent = &v.stdDescent;
  t.StdAscent = &v.stdAscent;
  t.ScrollBarWidth = &v.scrollBarWidth;
  t.HasColor = &v.hasColor;
  // Slot 8 is set to null: it gets neither a variable address nor a trap.
  t.reserved_8 = nullptr;
  t.ProgramFont = &v.programFont;
  t.DialogTextHeight = &v.dialogTextHeight;
}

// Text widths (slots 11 and 12).
void TrapTextWidthSlots(InterFuncTable &t) {
  // The first slots that hold procedures rather than variable addresses. From here to slot 160,
  // every slot gets a trap.
  HOST_SET_TRAP(t, kInterName, TextStringWidth, 11)
  HOST_SET_TRAP(t, kInterName, TextPartWidth, 12)
}

// Windows (slots 13 to 20).
void TrapWindowSlots(InterFuncTable &t) {
  // The number given with each slot must equal its position in InterFuncTable, because the slot's
  // name and number are all a trap reports. Here they run from 13 to 20 without gaps.
  HOST_SET_TRAP(t, kInterName, WindowCreateDocument, 13)
  HOST_SET_TRAP(t, kInterName, WindowCreateFixed, 14)
  HOST_SET_TRAP(t, kInterName, WindowSetExtra, 15)
  HOST_SET_TRAP(t, kInterName, WindowGetExtra, 16)
  HOST_SET_TRAP(t, kInterName, WindowOfObject, 17)
  HOST_SET_TRAP(t, kInterName, WindowCurrent, 18)
  HOST_SET_TRAP(t, kInterName, WindowUse, 19)
  HOST_SET_TRAP(t, kInterName, reserved_20, 20)
}

// Groups and objects: showing, values, titles, places (slots 21 to 41).
void TrapObjectSlots(InterFuncTable &t) {
  // Reserved slots in this range, such as 28 and 39, are trapped like the named ones, so a call to
  // any of them is reported rather than jumping through null.
  HOST_SET_TRAP(t, kInterName, GroupCreateHidden, 21)
  HOST_SET_TRAP(t, kInterName, GroupSetMargins, 22)
  HOST_SET_TRAP(t, kInterName, GroupSetSpacing, 23)
  HOST_SET_TRAP(t, kInterName, ObjectShow, 24)
  HOST_SET_TRAP(t, kInterName, ObjectHide, 25)
  HOST_SET_TRAP(t, kInterName, ObjectEnable, 26)
  HOST_SET_TRAP(t, kInterName, ObjectDisable, 27)
  HOST_SET_TRAP(t, kInterName, reserved_28, 28)
  HOST_SET_TRAP(t, kInterName, ObjectSelect, 29)
  HOST_SET_TRAP(t, kInterName, ObjectSetValue, 30)
  HOST_SET_TRAP(t, kInterName, ObjectGetValue, 31)
  HOST_SET_TRAP(t, kInterName, ObjectSetTitle, 32)
  HOST_SET_TRAP(t, kInterName, ObjectGetTitle, 33)
  HOST_SET_TRAP(t, kInterName, ObjectSetStatus, 34)
  HOST_SET_TRAP(t, kInterName, ObjectGetStatus, 35)
  HOST_SET_TRAP(t, kInterName, ObjectSetPosition, 36)
  HOST_SET_TRAP(t, kInterName, ObjectGetRect, 37)
  HOST_SET_TRAP(t, kInterName, ObjectSetOffset, 38)
  HOST_SET_TRAP(t, kInterName, reserved_39, 39)
  HOST_SET_TRAP(t, kInterName, ObjectReset, 40)
  HOST_SET_TRAP(t, kInterName, ObjectRemove, 41)
}

// Layout and text fields (slots 42 to 51).
void TrapLayoutAndTextSlots(InterFuncTable &t) {
  // Slots 42 to 51 in order; reserved slots 44 and 50 are trapped as well.
  HOST_SET_TRAP(t, kInterName, LayoutSetNextPos, 42)
  HOST_SET_TRAP(t, kInterName, LayoutGetNextPos, 43)
  HOST_SET_TRAP(t, kInterName, reserved_44, 44)
  HOST_SET_TRAP(t, kInterName, LayoutBreak, 45)
  HOST_SET_TRAP(t, kInterName, TextCreateDialog, 46)
  HOST_SET_TRAP(t, kInterName, TextCreateSpecial, 47)
  HOST_SET_TRAP(t, kInterName, TextLength, 48)
  HOST_SET_TRAP(t, kInterName, TextSetSelection, 49)
  HOST_SET_TRAP(t, kInterName, reserved_50, 50)
  HOST_SET_TRAP(t, kInterName, TextSetSelectProcs, 51)
}

// Lists, pop-ups, buttons, prompts and panels (slots 52 to 72).
void TrapControlSlots(InterFuncTable &t) {
  // Slots 52 to 72. Reserved slots 65 to 69 lie between the panel slots and the object slots 70 to
  // 72 and are trapped like them.
  HOST_SET_TRAP(t, kInterName, ListCreateSingle, 52)
  HOST_SET_TRAP(t, kInterName, ListAddItem, 53)
  HOST_SET_TRAP(t, kInterName, PopupCreate, 54)
  HOST_SET_TRAP(t, kInterName, PopupAddItem, 55)
  HOST_SET_TRAP(t, kInterName, ButtonCreatePush, 56)
  HOST_SET_TRAP(t, kInterName, ButtonCreateDefault, 57)
  HOST_SET_TRAP(t, kInterName, CheckBoxCreate, 58)
  HOST_SET_TRAP(t, kInterName, RadioButtonCreate, 59)
  HOST_SET_TRAP(t, kInterName, PromptCreate, 60)
  HOST_SET_TRAP(t, kInterName, LayoutAlign, 61)
  HOST_SET_TRAP(t, kInterName, PanelCreateSimple, 62)
  HOST_SET_TRAP(t, kInterName, DocGetScrollBar, 63)
  HOST_SET_TRAP(t, kInterName, PanelSetClick, 64)
  HOST_SET_TRAP(t, kInterName, reserved_65, 65)
  HOST_SET_TRAP(t, kInterName, reserved_66, 66)
  HOST_SET_TRAP(t, kInterName, reserved_67, 67)
  HOST_SET_TRAP(t, kInterName, reserved_68, 68)
  HOST_SET_TRAP(t, kInterName, reserved_69, 69)
  HOST_SET_TRAP(t, kInterName, ObjectGetExtra, 70)
  HOST_SET_TRAP(t, kInterName, ObjectParent, 71)
  HOST_SET_TRAP(t, kInterName, ObjectSetAction, 72)
}

// Drawing areas, rectangles and points (slots 73 to 88).
void TrapRectangleSlots(InterFuncTable &t) {
  // Slots 73 to 88; reserved slots 82, 86 and 87 are trapped too.
  HOST_SET_TRAP(t, kInterName, DrawUpdate, 73)
  HOST_SET_TRAP(t, kInterName, DrawInvalRect, 74)
  HOST_SET_TRAP(t, kInterName, DrawPaintRect, 75)
  HOST_SET_TRAP(t, kInterName, DrawClipRect, 76)
  HOST_SET_TRAP(t, kInterName, DrawResetClip, 77)
  HOST_SET_TRAP(t, kInterName, RectOffset, 78)
  HOST_SET_TRAP(t, kInterName, RectLoad, 79)
  HOST_SET_TRAP(t, kInterName, RectInset, 80)
  HOST_SET_TRAP(t, kInterName, RectAdjust, 81)
  HOST_SET_TRAP(t, kInterName, reserved_82, 82)
  HOST_SET_TRAP(t, kInterName, RectIntersect, 83)
  HOST_SET_TRAP(t, kInterName, PointInRect, 84)
  HOST_SET_TRAP(t, kInterName, PointLoad, 85)
  HOST_SET_TRAP(t, kInterName, reserved_86, 86)
  HOST_SET_TRAP(t, kInterName, reserved_87, 87)
  HOST_SET_TRAP(t, kInterName, PointEqual, 88)
}

// Shapes, colours and pens (slots 89 to 112).
void TrapShapeAndColorSlots(InterFuncTable &t) {
  // Slots 89 to 112. Each colour, from black to white, has its own slot and its own trap.
  HOST_SET_TRAP(t, kInterName, DrawFrameOval, 89)
  HOST_SET_TRAP(t, kInterName, DrawPaintOval, 90)
  HOST_SET_TRAP(t, kInterName, DrawFrameArc, 91)
  HOST_SET_TRAP(t, kInterName, DrawMoveTo, 92)
  HOST_SET_TRAP(t, kInterName, DrawLineTo, 93)
  HOST_SET_TRAP(t, kInterName, reserved_94, 94)
  HOST_SET_TRAP(t, kInterName, reserved_95, 95)
  HOST_SET_TRAP(t, kInterName, ColorSelect, 96)
  HOST_SET_TRAP(t, kInterName, ColorGet, 97)
  HOST_SET_TRAP(t, kInterName, ColorInvert, 98)
  HOST_SET_TRAP(t, kInterName, ColorDecode, 99)
  HOST_SET_TRAP(t, kInterName, ColorBlack, 100)
  HOST_SET_TRAP(t, kInterName, ColorRed, 101)
  HOST_SET_TRAP(t, kInterName, ColorGreen, 102)
  HOST_SET_TRAP(t, kInterName, ColorBlue, 103)
  HOST_SET_TRAP(t, kInterName, ColorCyan, 104)
  HOST_SET_TRAP(t, kInterName, ColorMagenta, 105)
  HOST_SET_TRAP(t, kInterName, ColorYellow, 106)
  HOST_SET_TRAP(t, kInterName, ColorWhite, 107)
  HOST_SET_TRAP(t, kInterName, PenSetWidth, 108)
  HOST_SET_TRAP(t, kInterName, PenSetDash, 109)
  HOST_SET_TRAP(t, kInterName, PenSolid, 110)
  HOST_SET_TRAP(t, kInterName, PenDotted, 111)
  HOST_SET_TRAP(t, kInterName, PenDashed, 112)
}

// Fonts and strings (slots 113 to 128).
void TrapFontAndStringSlots(InterFuncTable &t) {
  // Slots 113 to 128, where slot 124 is a window slot set among the font and drawing slots.
  // Reserved slots 126 and 128 are trapped.
  HOST_SET_TRAP(t, kInterName, FontParse, 113)
  HOST_SET_TRAP(t, kInterName, FontSelect, 114)
  HOST_SET_TRAP(t, kInterName, FontDelete, 115)
  HOST_SET_TRAP(t, kInterName, FontAscent, 116)
  HOST_SET_TRAP(t, kInterName, FontDescent, 117)
  HOST_SET_TRAP(t, kInterName, FontLeading, 118)
  HOST_SET_TRAP(t, kInterName, FontHeight, 119)
  HOST_SET_TRAP(t, kInterName, FontLineHeight, 120)
  HOST_SET_TRAP(t, kInterName, DrawPaintString, 121)
  HOST_SET_TRAP(t, kInterName, DrawStringInRect, 122)
  HOST_SET_TRAP(t, kInterName, DrawPaintText, 123)
  HOST_SET_TRAP(t, kInterName, WindowRealize, 124)
  HOST_SET_TRAP(t, kInterName, DrawInvertMode, 125)
  HOST_SET_TRAP(t, kInterName, reserved_126, 126)
  HOST_SET_TRAP(t, kInterName, DrawFrameRect, 127)
  HOST_SET_TRAP(t, kInterName, reserved_128, 128)
}

// Switches and documents (slots 129 to 147).
void TrapSwitchAndDocumentSlots(InterFuncTable &t) {
  // Slots 129 to 147; the reserved slots 132, 133, 139, 141 and 147 are trapped with the rest.
  HOST_SET_TRAP(t, kInterName, SwitchCreate, 129)
  HOST_SET_TRAP(t, kInterName, SwitchSetValue, 130)
  HOST_SET_TRAP(t, kInterName, SwitchGetValue, 131)
  HOST_SET_TRAP(t, kInterName, reserved_132, 132)
  HOST_SET_TRAP(t, kInterName, reserved_133, 133)
  HOST_SET_TRAP(t, kInterName, SwitchHeight, 134)
  HOST_SET_TRAP(t, kInterName, DocCreate, 135)
  HOST_SET_TRAP(t, kInterName, DocUpdate, 136)
  HOST_SET_TRAP(t, kInterName, DocAppendText, 137)
  HOST_SET_TRAP(t, kInterName, DocReplaceText, 138)
  HOST_SET_TRAP(t, kInterName, reserved_139, 139)
  HOST_SET_TRAP(t, kInterName, DocAdjustScroll, 140)
  HOST_SET_TRAP(t, kInterName, reserved_141, 141)
  HOST_SET_TRAP(t, kInterName, DocGetParams, 142)
  HOST_SET_TRAP(t, kInterName, DocGetColParams, 143)
  HOST_SET_TRAP(t, kInterName, DocItemIsVisible, 144)
  HOST_SET_TRAP(t, kInterName, DocGetScrollParams, 145)
  HOST_SET_TRAP(t, kInterName, DrawBeginEnd, 146)
  HOST_SET_TRAP(t, kInterName, reserved_147, 147)
}

// Output files, libraries, window places, dialogs, warnings, points and lines (slots 148 to 160).
void TrapDialogAndMiscSlots(InterFuncTable &t) {
  // The last section, slots 148 to 160, including reserved slots 149 and 157.
  HOST_SET_TRAP(t, kInterName, myGetOutputFileName, 148)
  HOST_SET_TRAP(t, kInterName, reserved_149, 149)
  HOST_SET_TRAP(t, kInterName, LibraryUnlockRequest, 150)
  HOST_SET_TRAP(t, kInterName, WindowPosGet, 151)
  HOST_SET_TRAP(t, kInterName, WindowPosSave, 152)
  HOST_SET_TRAP(t, kInterName, DialogGroupCreate, 153)
  HOST_SET_TRAP(t, kInterName, DialogShow, 154)
  HOST_SET_TRAP(t, kInterName, ObjectRedraw, 155)
  HOST_SET_TRAP(t, kInterName, Warning, 156)
  HOST_SET_TRAP(t, kInterName, reserved_157, 157)
  HOST_SET_TRAP(t, kInterName, DrawPoint, 158)
  HOST_SET_TRAP(t, kInterName, DrawLine, 159)
  HOST_SET_TRAP(t, kInterName, DrawStringAt, 160)
}

InterFuncTable MakeTable() {
  // Value-initialized first. The sections then run in slot order and together set slots 0 to 160:
  // addresses for 0 to 10 (slot 8 null) and traps for 11 to 160.
  InterFuncTable t{};
  FillScreenVariableSlots(t);
  TrapTextWidthSlots(t);
  TrapWindowSlots(t);
  TrapObjectSlots(t);
  TrapLayoutAndTextSlots(t);
  TrapControlSlots(t);
  TrapRectangleSlots(t);
  TrapShapeAndColorSlots(t);
  TrapFontAndStringSlots(t);
  TrapSwitchAndDocumentSlots(t);
  TrapDialogAndMiscSlots(t);
  return t;
}

}  // namespace

// A function-local static, created on first call. FillScreenVariableSlots calls it while the table
// is being built, so the variables exist before their addresses are stored.
ScreenVariables &Screen() {
  static ScreenVariables v;
  return v;
}

// Built once, on first call. The non-const reference lets a caller overwrite slots in the very
// object modules are given.
InterFuncTable &MutableInterTable() {
  static InterFuncTable table = MakeTable();
  return table;
}

// A read-only view of the same object, so slots later overwritten through MutableInterTable reach
// modules already holding this pointer.
const InterFuncTable *InterTable() { return &MutableInterTable(); }

}  // namespace host
