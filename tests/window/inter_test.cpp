// The interface table's window system, called as a module calls it: layout
// by the fixed metrics, display lists of a panel at a non-zero origin, the
// expose cycle, fonts, colours, the document panel, scripting, bad handles
// and the traps of the slots no module calls.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "classtable.h"
#include "services/inter.h"
#include "window/session.h"
#include "testutil.h"
#include "window/winsys.h"

namespace {

using host::win::DisplayList;
using host::win::DrawRecord;
using host::win::Kind;
using host::win::Op;

const InterFuncTable *T() { return host::InterTable(); }

// Compares all four edges at once; EXPECT_RECT wraps it so that a failure prints the actual left,
// top, right and bottom.
bool SameRect(const MorvRect &r, int l, int t, int rr, int b) {
  return r.left == l && r.top == t && r.right == rr && r.bottom == b;
}
#define EXPECT_RECT(r, l, t, rr, b) \
  EXPECT_TRUE(SameRect(r, l, t, rr, b)) << (r).left << "," << (r).top << "," << (r).right << "," << (r).bottom

// Each test gets a session whose Libraries section lists nothing, so only the host's own window
// system is exercised.
class InterTest : public testing::Test {
 protected:
  host::win::Session session{"[Libraries]\n"};
};

// ---- Layout ----------------------------------------------------------------

TEST_F(InterTest, FlowLayoutFollowsTheFixedMetrics) {
  HObj w = T()->WindowCreateFixed(-50, -50, -8, -16, "Layout", nullptr);
  // A group of two columns: two buttons side by side, the third below.
  HObj g = T()->GroupCreateHidden(w, 2, 0, nullptr);
  // Margins are 2 across and 3 down; spacing is 5 between columns and 6 between rows. The group
  // rect below is derived from these.
  T()->GroupSetMargins(g, 2, 3);
  T()->GroupSetSpacing(g, 5, 6);
  HObj ok = T()->ButtonCreatePush(g, "OK", nullptr);          // 2*8 + 16 = 32 wide, 20 high
  HObj cancel = T()->ButtonCreatePush(g, "Cancel", nullptr);  // 6*8 + 16 = 64 wide
  HObj box = T()->CheckBoxCreate(g, "Grid", nullptr);         // 4*8 + 16 = 48 wide, 16 high
  // Worked width: 2 + 32 (OK) + 5 + 64 (Cancel) + 2 = 105, so right = 113. Worked height: 3 + 20
  // (button row) + 6 + 16 (check box row) + 3 = 48, so bottom = 56.
  EXPECT_RECT(host::win::RectOf(g), 8, 8, 8 + 2 + 32 + 5 + 64 + 2, 8 + 3 + 20 + 6 + 16 + 3);
  // OK sits at the margin (8 + 2, 8 + 3). Cancel starts at 42 + 5. The check box wraps to the
  // second row at 31 + 6 = 37.
  EXPECT_RECT(host::win::RectOf(ok), 10, 11, 42, 31);
  EXPECT_RECT(host::win::RectOf(cancel), 47, 11, 111, 31);
  EXPECT_RECT(host::win::RectOf(box), 10, 37, 58, 53);
  // The window stacks vertically: a text field below the group.
  HObj field = T()->TextCreateDialog(w, "0.5", 10, nullptr);  // 10*8 + 8 = 88 wide
  // The window's own spacing of 8 puts the field's top at 56 + 8. It is 20 high and 88 wide from x
  // = 8.
  EXPECT_RECT(host::win::RectOf(field), 8, 56 + 8, 96, 84);
  // LayoutBreak and an explicit position.
  HObj row = T()->GroupCreateHidden(w, 3, 0, nullptr);
  T()->ButtonCreatePush(row, "A", nullptr);
  T()->LayoutBreak(row);
  HObj b = T()->ButtonCreatePush(row, "B", nullptr);
  MorvRect rr = host::win::RectOf(row);
  // The row starts at 84 + 8 = 92 with no margins of its own. After the break, B goes down a row:
  // A spans 92..112, then a gap of 4. B is 1*8 + 16 = 24 wide.
  EXPECT_RECT(host::win::RectOf(b), rr.left, 92 + 20 + 4, rr.left + 24, 92 + 20 + 4 + 20);
  T()->LayoutSetNextPos(w, PackPoint(200, 300));
  MorvPoint next;
  T()->LayoutGetNextPos(w, &next);
  EXPECT_EQ(next.x, 200);
  EXPECT_EQ(next.y, 300);
  HObj prompt = T()->PromptCreate(w, "Name", 0, 0, nullptr, 'l');
  // An explicit next position places the prompt exactly there. Four characters give 32 pixels and
  // one line gives 16, with no padding.
  EXPECT_RECT(host::win::RectOf(prompt), 200, 300, 232, 316);
  // The window grew around everything, plus its margins.
  MorvRect wr;
  T()->ObjectGetRect(w, &wr);
  // The window's extent reaches the farthest child edge, the prompt's 232 by 316, plus the margin
  // of 8.
  EXPECT_EQ(wr.right - wr.left, 232 + 8);
  EXPECT_EQ(wr.bottom - wr.top, 316 + 8);
  // Mode 2 alignment moves right edges to the rightmost one.
  T()->LayoutAlign(2, ok, field, nullptr);
  EXPECT_EQ(host::win::RectOf(ok).right, 96);
  EXPECT_TRUE(host::win::Messages().empty()) << host::win::Messages().front();
}

// ---- Drawing -----------------------------------------------------------------

struct DrawLog {
  // Lets the tests count how often the panel procedure ran, and so which calls draw at once and
  // which defer.
  HObj panel = nullptr;
  int calls = 0;
} gDraw;

// Draws relative to the panel's corner, as a careful class does.
void DrawFixture(HObj panel) {
  ++gDraw.calls;
  MorvRect r;
  T()->ObjectGetRect(panel, &r);
  T()->ColorWhite();
  T()->DrawPaintRect(&r);
  T()->ColorRed();
  T()->PenSetWidth(2);
  // Right and bottom are exclusive, so the diagonal ends at (167, 135).
  T()->DrawLine(r.left, r.top, r.right - 1, r.bottom - 1);
  T()->PenDotted();
  T()->DrawMoveTo(r.left + 10, r.bottom - 10);
  T()->DrawLineTo(r.right - 10, r.bottom - 10);
  T()->PenSolid();
  T()->ColorBlack();
  T()->FontSelect(*T()->ProgramFont);
  MorvRect label;
  T()->RectLoad(&label, r.left, r.top, r.right, r.top + 20);
  T()->DrawStringInRect(&label, "x = 0.25", 'c', 0);
  T()->DrawStringAt(r.left + 4, r.bottom - 2, "y");
  T()->DrawClipRect(&r);
  T()->DrawInvertMode();
  MorvRect box = r;
  // Insetting by 30 each side turns (8, 36)-(168, 136) into (38, 66)-(138, 106). The frame, oval
  // and arc all use this box.
  T()->RectInset(&box, 30, 30);
  T()->DrawFrameRect(&box);
  T()->DrawPaintOval(&box);
  // The arc runs from the box's right-middle (138, 86) to its top-middle (88, 66).
  T()->DrawFrameArc(&box, PackPoint(box.right, (box.top + box.bottom) / 2),
                    PackPoint((box.left + box.right) / 2, box.top));
  T()->DrawPoint(r.left + 1, r.top + 1);
}

TEST_F(InterTest, PanelAtAnOffsetRecordsEveryCallWithItsState) {
  gDraw = DrawLog{};
  HObj w = T()->WindowCreateFixed(-50, -50, -8, -16, "Picture", nullptr);
  // The prompt's height of 20 is given explicitly. The panel follows at 28 + 8 = 36.
  T()->PromptCreate(w, "Top prompt", 0, 20, nullptr, 'l');   // 8..28 high
  HObj panel = T()->PanelCreateSimple(w, 160, 100, DrawFixture);
  gDraw.panel = panel;
  // Panel corner: (8, 8 + 20 + 8) = (8, 36).
  EXPECT_RECT(host::win::RectOf(panel), 8, 36, 168, 136);
  T()->ObjectShow(w);  // showing exposes the panel
  EXPECT_EQ(gDraw.calls, 1);
  const std::vector<DrawRecord> &list = DisplayList(panel);
  ASSERT_EQ(list.size(), 9u);
  EXPECT_EQ(list[0].op, Op::PaintRect);
  EXPECT_RECT(list[0].rect, 8, 36, 168, 136);
  EXPECT_EQ(list[0].state.red, 255);
  EXPECT_EQ(list[1].op, Op::Line);
  EXPECT_EQ(list[1].x1, 8);
  EXPECT_EQ(list[1].y1, 36);
  EXPECT_EQ(list[1].x2, 167);
  EXPECT_EQ(list[1].y2, 135);
  EXPECT_EQ(list[1].state.red, 255);
  EXPECT_EQ(list[1].state.green, 0);
  EXPECT_EQ(list[1].state.penWidth, 2);
  EXPECT_EQ(list[2].op, Op::Line);
  EXPECT_EQ(list[2].x1, 18);
  EXPECT_EQ(list[2].y1, 126);
  EXPECT_EQ(list[2].x2, 158);
  EXPECT_EQ(list[2].state.dash, host::win::DashStyle::Dotted);
  // Centred text: 8 characters of 8 pixels in a 160-pixel box starting at 8:
  // x = 8 + (160 - 64) / 2 = 56; baseline = 36 + (20 - 16) / 2 + 12 = 50.
  EXPECT_EQ(list[3].op, Op::Text);
  EXPECT_EQ(list[3].text, "x = 0.25");
  EXPECT_EQ(list[3].x1, 56);
  EXPECT_EQ(list[3].y1, 50);
  EXPECT_EQ(list[3].state.red, 0);
  EXPECT_EQ(list[3].state.font.size, 12);
  EXPECT_EQ(list[4].text, "y");
  EXPECT_EQ(list[4].x1, 12);
  EXPECT_EQ(list[4].y1, 134);
  // The text's rect covers one 8-pixel character from x = 12. Vertically it spans ascent 12 above
  // the baseline 134 and descent 3 below it: 122..137.
  EXPECT_RECT(list[4].rect, 12, 122, 20, 137);
  // Inverting and clipped from here on.
  EXPECT_EQ(list[5].op, Op::FrameRect);
  EXPECT_RECT(list[5].rect, 38, 66, 138, 106);
  EXPECT_TRUE(list[5].state.invert);
  EXPECT_TRUE(list[5].state.clipOn);
  EXPECT_RECT(list[5].state.clip, 8, 36, 168, 136);
  // Invert and clip apply only to records made after DrawInvertMode and DrawClipRect, so record 4
  // is unaffected.
  EXPECT_FALSE(list[4].state.invert);
  EXPECT_EQ(list[6].op, Op::PaintOval);
  EXPECT_EQ(list[7].op, Op::FrameArc);
  EXPECT_EQ(list[7].x1, 138);
  EXPECT_EQ(list[7].y1, 86);
  EXPECT_EQ(list[7].x2, 88);
  EXPECT_EQ(list[7].y2, 66);
  EXPECT_EQ(list[8].op, Op::Point);
  EXPECT_EQ(list[8].x1, 9);
  EXPECT_EQ(list[8].y1, 37);

  // Marking the panel and updating draws it again at once, from an empty
  // list, in copy mode without clipping.
  T()->ObjectSelect(panel);
  MorvRect r = host::win::RectOf(panel);
  T()->DrawInvalRect(&r);
  // Invalidating alone does not draw; only DrawUpdate runs the procedure.
  EXPECT_EQ(gDraw.calls, 1);
  T()->DrawUpdate();
  EXPECT_EQ(gDraw.calls, 2);
  // Still nine records, not eighteen: each draw replaces the list rather than appending to it.
  EXPECT_EQ(DisplayList(panel).size(), 9u);
  EXPECT_FALSE(DisplayList(panel)[0].state.invert);
  EXPECT_FALSE(DisplayList(panel)[0].state.clipOn);
  // ObjectRedraw draws immediately, without an invalidate and update pair.
  T()->ObjectRedraw(panel);
  EXPECT_EQ(gDraw.calls, 3);
  EXPECT_EQ(DisplayList(panel).size(), 9u);

  // A picture of it.
  std::string png = session.Dir() + "/panel.png";
  std::string error;
  ASSERT_TRUE(host::win::WritePng(panel, png, &error)) << error;
  std::ifstream in(png, std::ios::binary);
  char magic[8] = {};
  in.read(magic, 8);
  // The file must begin with the eight-byte PNG signature.
  EXPECT_EQ(std::memcmp(magic, "\x89PNG\r\n\x1a\n", 8), 0);
  // MORV_KEEP_PNG=file keeps a copy for a person to look at.
  if (const char *keep = std::getenv("MORV_KEEP_PNG")) host::win::WritePng(panel, keep, &error);
  // A path naming a directory fails, and the error text says so.
  EXPECT_FALSE(host::win::WritePng(panel, session.Dir(), &error));
  EXPECT_NE(error.find("directory"), std::string::npos);
  EXPECT_TRUE(host::win::Messages().empty()) << host::win::Messages().front();
}

TEST_F(InterTest, FontsHaveFixedIntegerMetrics) {
  EXPECT_EQ(*T()->StdCharWidth, 8);
  EXPECT_EQ(*T()->StdLineHeight, 16);
  T()->FontSelect(*T()->ProgramFont);
  EXPECT_EQ(T()->FontAscent(), *T()->StdAscent);
  EXPECT_EQ(T()->FontDescent(), *T()->StdDescent);
  EXPECT_EQ(T()->FontLineHeight(), *T()->StdLineHeight);
  EXPECT_EQ(T()->TextStringWidth("abc"), 24);
  EXPECT_EQ(T()->TextPartWidth("abcdef", 2), 16);
  // A count beyond the string's length is limited to its two characters: 2 * 8 = 16.
  EXPECT_EQ(T()->TextPartWidth("ab", 5), 16);
  struct Case { const char *spec; int size, advance, ascent, descent, lineHeight; bool bold; };
  // In every case here, the line height is ascent + descent + 1 and the advance is two thirds of
  // the size. The unreadable size "zz" falls back to the size-12 metrics and leaves one message.
  for (Case c : {Case{"times,18", 18, 12, 18, 4, 23, false}, Case{"times,12,b", 12, 8, 12, 3, 16, true},
                 Case{"helvetica,9,bi", 9, 6, 9, 2, 12, true}, Case{"times,zz", 12, 8, 12, 3, 16, false}}) {
    HFont f = T()->FontParse(c.spec);
    T()->FontSelect(f);
    EXPECT_EQ(T()->FontAscent(), c.ascent) << c.spec;
    EXPECT_EQ(T()->FontDescent(), c.descent) << c.spec;
    EXPECT_EQ(T()->FontHeight(), c.ascent + c.descent) << c.spec;
    EXPECT_EQ(T()->FontLineHeight(), c.lineHeight) << c.spec;
    EXPECT_EQ(T()->TextStringWidth("ab"), 2 * c.advance) << c.spec;
    T()->FontDelete(f);
  }
  // Every parsed font was deleted, so none stay live.
  EXPECT_EQ(host::win::LiveFontCount(), 0u);
  ASSERT_EQ(host::win::Messages().size(), 1u);  // the bad size
  EXPECT_NE(host::win::Messages()[0].find("bad size"), std::string::npos);
}

TEST_F(InterTest, ColoursPensAndRectangles) {
  T()->ColorSelect(10, 20, 30);
  uint32_t c = T()->ColorGet();
  uint8_t r, g, b;
  T()->ColorDecode(c, &r, &g, &b);
  EXPECT_EQ(r, 10);
  EXPECT_EQ(g, 20);
  EXPECT_EQ(b, 30);
  // Inverting swaps foreground and background. The foreground then decodes as white, 3 * 255, and
  // the second call restores red 10, green 20, blue 30.
  T()->ColorInvert();  // foreground and background swap
  T()->ColorDecode(T()->ColorGet(), &r, &g, &b);
  EXPECT_EQ(r + g + b, 3 * 255);
  T()->ColorInvert();
  MorvRect a, bb, out;
  T()->RectLoad(&a, 0, 0, 10, 10);
  T()->RectLoad(&bb, 5, -5, 20, 7);
  // The overlap of (0, 0)-(10, 10) and (5, -5)-(20, 7) is (5, 0)-(10, 7).
  T()->RectIntersect(&a, &bb, &out);
  EXPECT_RECT(out, 5, 0, 10, 7);
  T()->RectOffset(&out, 1, 2);
  EXPECT_RECT(out, 6, 2, 11, 9);
  // A negative inset grows the rect: 6 - 4, 2 - 1, 11 + 4, 9 + 1.
  T()->RectInset(&out, -4, -1);
  EXPECT_RECT(out, 2, 1, 15, 10);
  // RectAdjust adds its four deltas to the edges: right 15 - 4 = 11, bottom 10 - 4 = 6.
  T()->RectAdjust(&out, 0, 0, -4, -4);
  EXPECT_RECT(out, 2, 1, 11, 6);
  EXPECT_TRUE(T()->PointInRect(PackPoint(2, 1), &out));
  // The left and top edges are inside, the right edge is outside.
  EXPECT_FALSE(T()->PointInRect(PackPoint(11, 1), &out));
  EXPECT_TRUE(T()->PointEqual(PackPoint(-3, 7), PackPoint(-3, 7)));
  MorvPoint p;
  T()->PointLoad(&p, -3, 7);
  EXPECT_EQ(PackPoint(p.x, p.y), PackPoint(-3, 7));
}

// ---- Controls and scripting --------------------------------------------------

struct Fired {
  HObj control = nullptr;
  int count = 0;
  std::string text;
  uint32_t point = 0;
  int mouse = 0;
} gFired;

// Also checks that, during a callback, the current window is the control's own window.
void OnAction(HObj control) {
  gFired.control = control;
  ++gFired.count;
  char buf[64];
  T()->ObjectGetTitle(control, buf, sizeof buf);
  gFired.text = buf;
  EXPECT_EQ(T()->WindowCurrent(), T()->WindowOfObject(control));
}
void OnPress(HObj, PackedPoint where) { gFired.point = where; gFired.mouse = 1; }
void OnDrag(HObj, PackedPoint where) { gFired.point = where; gFired.mouse = 2; }
void OnRelease(HObj, PackedPoint where) { gFired.point = where; gFired.mouse = 3; }
int gClosed = 0;
// The close procedure removes the window itself; the test then finds no object left live.
void OnClose(HObj w) { ++gClosed; T()->ObjectRemove(w); }

TEST_F(InterTest, ScriptedEventsReachTheProcedures) {
  gFired = Fired{};
  HObj w = T()->WindowCreateFixed(-50, -50, -8, -16, "Dialog", OnClose);
  int record = 7;
  T()->WindowSetExtra(w, &record, nullptr);
  HObj field = T()->TextCreateDialog(w, "1", 5, OnAction);
  HObj list = T()->ListCreateSingle(w, 10, 4, OnAction);
  T()->ListAddItem(list, "alpha");
  T()->ListAddItem(list, "beta");
  // A radio group with an action procedure. Pressing one of its buttons reports the group, not the
  // button, and sets the group's value to the button's number.
  HObj group = T()->GroupCreateHidden(w, 0, 2, OnAction);
  T()->RadioButtonCreate(group, "one");
  HObj two = T()->RadioButtonCreate(group, "two");
  HObj box = T()->CheckBoxCreate(w, "Grid", OnAction);
  HObj button = T()->ButtonCreateDefault(w, "OK", OnAction);
  HObj panel = T()->PanelCreateSimple(w, 50, 40, nullptr);
  T()->PanelSetClick(panel, OnPress, OnDrag, nullptr, OnRelease);
  // Nothing reaches a window that is not shown.
  EXPECT_FALSE(host::win::PressButton(button));
  T()->ObjectShow(w);

  EXPECT_TRUE(host::win::SetFieldText(field, "0.75"));
  EXPECT_EQ(gFired.control, field);
  EXPECT_EQ(gFired.text, "0.75");
  EXPECT_EQ(T()->TextLength(field), 4);
  // Entries are numbered from 1. Entry 3 is refused with only two entries.
  EXPECT_TRUE(host::win::ChooseListEntry(list, 2));
  EXPECT_EQ(T()->ObjectGetValue(list), 2);
  EXPECT_FALSE(host::win::ChooseListEntry(list, 3));
  EXPECT_TRUE(host::win::PressButton(two));
  EXPECT_EQ(gFired.control, group);
  EXPECT_EQ(T()->ObjectGetValue(group), 2);
  EXPECT_TRUE(host::win::PressButton(box));
  EXPECT_EQ(T()->ObjectGetStatus(box), 1);
  T()->ObjectDisable(button);
  EXPECT_FALSE(host::win::PressButton(button));
  T()->ObjectEnable(button);
  EXPECT_TRUE(host::win::PressButton(button));
  // Five actions fired: field, list, radio, check box and the enabled button. The press on the
  // disabled button fired nothing.
  EXPECT_EQ(gFired.count, 5);
  EXPECT_EQ(T()->WindowGetExtra(T()->WindowOfObject(button)), &record);

  // Points travel packed: x low, y high, both signed.
  EXPECT_TRUE(host::win::MousePress(panel, 12, -3));
  EXPECT_EQ(gFired.mouse, 1);
  EXPECT_EQ(PackedPointX(gFired.point), 12);
  EXPECT_EQ(PackedPointY(gFired.point), -3);
  EXPECT_TRUE(host::win::MouseDrag(panel, 30, 40));
  EXPECT_EQ(gFired.mouse, 2);
  EXPECT_TRUE(host::win::MouseRelease(panel, 31, 41));
  EXPECT_EQ(gFired.mouse, 3);
  EXPECT_EQ(gFired.point, PackPoint(31, 41));

  gClosed = 0;
  EXPECT_TRUE(host::win::CloseWindow(w));
  EXPECT_EQ(gClosed, 1);
  EXPECT_FALSE(host::win::IsLive(w));
  EXPECT_EQ(host::win::LiveObjectCount(), 0u);
}

TEST_F(InterTest, BadHandlesGiveAMessageNotACrash) {
  HObj w = T()->WindowCreateFixed(-50, -50, -8, -16, "Gone", nullptr);
  HObj button = T()->ButtonCreatePush(w, "B", nullptr);
  // Removing the window also destroys its button, so both handles are stale below.
  EXPECT_EQ(T()->ObjectRemove(w), nullptr);
  host::win::ClearMessages();
  // Null is ignored where the classes rely on it.
  T()->ObjectHide(nullptr);
  T()->ObjectEnable(nullptr);
  T()->ObjectDisable(nullptr);
  EXPECT_EQ(T()->ObjectRemove(nullptr), nullptr);
  EXPECT_TRUE(host::win::Messages().empty());
  // A destroyed object and a pointer that was never one.
  int notAnObject = 0;
  HObj stale[] = {button, w, reinterpret_cast<HObj>(&notAnObject)};
  for (HObj h : stale) {
    host::win::ClearMessages();
    T()->ObjectSetTitle(h, "x");
    EXPECT_EQ(T()->ObjectGetValue(h), 0);
    EXPECT_EQ(T()->WindowGetExtra(h), nullptr);
    EXPECT_EQ(T()->ButtonCreatePush(h, "C", nullptr), nullptr);
    MorvRect r{1, 2, 3, 4};
    T()->ObjectGetRect(h, &r);
    // A bad handle zeroes the output rect rather than leaving the caller's values.
    EXPECT_RECT(r, 0, 0, 0, 0);
    T()->ObjectSelect(h);
    // One message for each of the six calls, the first naming ObjectSetTitle.
    EXPECT_EQ(host::win::Messages().size(), 6u);
    EXPECT_NE(host::win::Messages()[0].find("ObjectSetTitle"), std::string::npos);
  }
  host::win::ClearMessages();
  T()->FontSelect(reinterpret_cast<HFont>(&notAnObject));
  T()->FontDelete(reinterpret_cast<HFont>(&notAnObject));
  EXPECT_EQ(host::win::Messages().size(), 2u);
  // Drawing without a target is reported, not recorded anywhere.
  host::win::ClearMessages();
  // No panel is selected as the drawing target, so the line gives one message and no record.
  T()->DrawLine(0, 0, 1, 1);
  EXPECT_EQ(host::win::Messages().size(), 1u);
  EXPECT_EQ(host::win::LiveObjectCount(), 0u);
}

TEST_F(InterTest, SlotsNoModuleCallsStillTrap) {
  std::string out;
  EXPECT_TRUE(host::win::test::Aborts([] { T()->reserved_20(); }, &out));
  EXPECT_NE(out.find("InterFuncTable slot 20"), std::string::npos) << out;
  EXPECT_TRUE(host::win::test::Aborts([] { T()->reserved_94(); }, &out));
  EXPECT_NE(out.find("InterFuncTable slot 94"), std::string::npos) << out;
  EXPECT_TRUE(host::win::test::Aborts([] { T()->reserved_157(); }, &out));
  EXPECT_NE(out.find("InterFuncTable slot 157"), std::string::npos) << out;
  // Slot 8 is null rather than a trapping procedure.
  EXPECT_EQ(T()->reserved_8, nullptr);
}

TEST_F(InterTest, DocumentPanelFormatsColumnsAndScrolls) {
  HObj w = T()->WindowCreateFixed(-50, -50, -8, -16, "Numbers", nullptr);
  HObj doc = T()->DocCreate(w, 200, 40);  // room for two and a half rows of 16
  EXPECT_RECT(host::win::RectOf(doc), 8, 8, 208, 48);
  HObj bar = T()->DocGetScrollBar(doc);
  ASSERT_NE(bar, nullptr);
  DocColFormat cols[2] = {};
  cols[0].pixWidth = 60;
  cols[0].font = *T()->ProgramFont;
  cols[0].just = 'l';
  cols[1].pixWidth = 100;
  cols[1].font = *T()->ProgramFont;
  cols[1].just = 'r';
  DocParaFormat para{};
  para.minHeight = 14;
  // A tab separates the columns. A 16-pixel line height outweighs the paragraph's minimum of 14.
  T()->DocAppendText(doc, "x	0.5", &para, cols, *T()->ProgramFont);
  T()->DocAppendText(doc, "y	-1.25", &para, cols, *T()->ProgramFont);
  T()->DocAppendText(doc, "z	", &para, cols, *T()->ProgramFont);
  T()->DocAppendText(doc, "w	7", &para, cols, *T()->ProgramFont);
  int16_t items = 0;
  int32_t lines = 0;
  T()->DocGetParams(doc, &items, &lines);
  EXPECT_EQ(items, 4);
  int16_t pos = 0, width = 0;
  T()->DocGetColParams(doc, 2, 2, &pos, &width, nullptr, nullptr);
  // Column 2 starts after column 1: 8 + 60 = 68.
  EXPECT_EQ(pos, 68);
  EXPECT_EQ(width, 100);
  int16_t top = 0, bottom = 0;
  // Rows are 16 high from the top at 8, so item 2 spans 24..40. Item 4, at 56..72, lies wholly
  // below the bottom at 48.
  EXPECT_TRUE(T()->DocItemIsVisible(doc, 2, &top, &bottom, nullptr));
  EXPECT_EQ(top, 24);
  EXPECT_EQ(bottom, 40);
  EXPECT_FALSE(T()->DocItemIsVisible(doc, 4, nullptr, nullptr, nullptr));
  T()->DocUpdate(doc, 1, 30000);
  const std::vector<DrawRecord> &list = DisplayList(doc);
  // The erase, then x, 0.5, y, -1.25, z (row 3 partly visible).
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list[2].text, "0.5");
  // "0.5" is 24 wide and ends at the column's right edge, 168.
  EXPECT_EQ(list[2].x1, 68 + 100 - 24);  // right-justified
  // The baseline is the row top plus the ascent of 12.
  EXPECT_EQ(list[2].y1, 8 + 12);
  EXPECT_EQ(list[3].y1, 24 + 12);
  T()->DocReplaceText(doc, 1, "x	0.75", &para, cols, *T()->ProgramFont);
  EXPECT_EQ(host::win::DocumentItems(doc)[0], "x	0.75");
  // Scrolling by 16 lifts item 4 from 56 to 40, within view.
  T()->ObjectSetValue(bar, 16);  // one row down
  int32_t offset = 0;
  T()->DocGetScrollParams(doc, &offset, nullptr, nullptr);
  EXPECT_EQ(offset, 16);
  EXPECT_TRUE(T()->DocItemIsVisible(doc, 4, &top, nullptr, nullptr));
  EXPECT_EQ(top, 8 + 48 - 16);
  T()->ObjectSetValue(bar, 1000);
  T()->DocAdjustScroll(doc);
  T()->DocGetScrollParams(doc, &offset, nullptr, nullptr);
  // An offset past the end is clamped to content 4 * 16 = 64 less the view height of 40.
  EXPECT_EQ(offset, 64 - 40);
  host::win::ClearMessages();
  T()->DocReplaceText(doc, 5, "v", &para, cols, nullptr);
  T()->DocGetColParams(doc, 0, 1, &pos, &width, nullptr, nullptr);
  // Item 5 and column 0 do not exist: one message each.
  EXPECT_EQ(host::win::Messages().size(), 2u);
  T()->ObjectReset(doc);
  T()->DocGetParams(doc, &items, nullptr);
  EXPECT_EQ(items, 0);
}

TEST_F(InterTest, CallLimitStopsALoopingModule) {
  std::string out;
  EXPECT_TRUE(host::win::test::Aborts(
      [] {
        // After 100 interface calls the endless loop is stopped, and the abort text names the call
        // limit.
        host::win::SetCallLimit(100);
        for (;;) T()->TextStringWidth("loop");
      },
      &out));
  EXPECT_NE(out.find("call limit"), std::string::npos) << out;
}

}  // namespace

namespace {

TEST_F(InterTest, WindowPositionsGoThroughTheCurrentsSection) {
  int16_t left = 0, top = 0;
  T()->WindowPosGet("W_HELP", &left, &top);  // nothing stored: the host's placement
  // With nothing stored, the result is the -50, -50 the tests pass to WindowCreateFixed for the
  // host's placement.
  EXPECT_EQ(left, -50);
  EXPECT_EQ(top, -50);
  HObj w = T()->WindowCreateFixed(120, 40, 200, 100, "Help", nullptr);
  T()->WindowPosSave("W_HELP", w);
  EXPECT_EQ(host::win::SavedWindowPos("W_HELP"), "120/0,40/0");
  T()->WindowPosGet("W_HELP", &left, &top);
  EXPECT_EQ(left, 120);
  EXPECT_EQ(top, 40);
  // Formatted text at the pen moves the pen by its width.
  HObj panel = T()->PanelCreateSimple(w, 50, 50, nullptr);
  T()->ObjectSelect(panel);
  T()->DrawMoveTo(10, 30);
  // The text is formatted printf-style into "7:ab". Its four characters move the pen 32 to the
  // right, so "c" starts at 42 on the same baseline.
  T()->DrawPaintText("%d:%s", 7, "ab");
  T()->DrawPaintString("c");
  const std::vector<DrawRecord> &list = DisplayList(panel);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].text, "7:ab");
  EXPECT_EQ(list[1].x1, 10 + 4 * 8);
  EXPECT_EQ(list[1].y1, 30);
}

}  // namespace
