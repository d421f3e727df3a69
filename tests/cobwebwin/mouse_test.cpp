// The staircase window's interaction through the loaded module: the menu and
// its text table, the mouse toggles, help and duplication, the limit fields,
// the palette strip, zoom by dragging and picking the initial value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <cstring>
#include <string>
#include <vector>

#include "window/classhost.h"
#include "cobwebwin.h"
#include "services/core.h"
#include "loader.h"
#include "window/session.h"
#include "window/winsys.h"

namespace {

using host::win::Kind;
using cobweb::StaircaseDescription;

StaircaseDescription *Desc(ClassWindowRecord *w) { return static_cast<StaircaseDescription *>(w->description); }

class CobwebMouseTest : public testing::Test {
 protected:
  CobwebMouseTest() {
    host::win::ResetClassHost();
    host::ClearLog();
    lib = LibraryLock("COBWEB");
    EXPECT_NE(lib, nullptr);
    auto get = reinterpret_cast<GetClassTableProc>(LibraryFuncAddress(lib, "s1d_GetClassTable"));
    members = get(host::win::UtilityTable());
    U = host::win::UtilityTable();
    host::win::SetClassModel(host::win::MapClassModel({"x"}, {"r"}));
  }
  ~CobwebMouseTest() override {
    EXPECT_TRUE(host::win::BalanceProblems().empty());
    host::win::ResetClassHost();
  }

  host::win::Session session{"[Libraries]\nCOBWEB=" COBWEBWIN_MODULE "\n"};
  void *lib = nullptr;
  const ClassMemberTable *members = nullptr;
  const UtilityFuncTable *U = nullptr;
};

// ---- The menu ---------------------------------------------------------------------

const char *const kMenuTexts[] = {
    "Compute{", "Forward", "Extend", "Window{", "Redraw diagram", "Redraw curve", "Clear",
    "Fit diagram", "Fit curve", "Undo scale", "Layout...", "Hardcopy...", "Duplicate", "Hide",
    "Attributes{", "Current...", "Curve...", "Mouse{", "Pick up coordinates?",
    "Immediate forward?", "Help{", "This window", "Search", "-", "}"};

const char *const kDialogTexts[] = {
    "Limits of visibility", "Waiting for attributes setting", "Attributes of graphic window",
    "Current drawing attributes", "Drawing attributes of current curve", "4,11,(6,13)", "Abscissa",
    "Ordinate", "Min", "Max", "Tick", "Scale", "Label", "Grid", "Axes", "Graph", "Colors",
    "Change color", "Foreground", "Background", "Palette", "The first point", "The last point",
    "Show in window", "Points", "Traces", "Paths", "Shifts", "Graphic attributes",
    "Set attributes of", "Curve segment", "From point", "To point", "Functions along axes",
    "New functions", "Delete functions", "Attributes set", "Add attributes", "Delete attributes",
    "Join", "Width", "Style", "No", "Solid", "Dotted", "Options", "Stairs", "Prev-Next",
    "Clear before each point", "Hardcopy options", "Waiting for hardcopy options", "File",
    "Browse", "Picture", "Width", "Height", "mm cm in", "Font", "Options",
    "Curve width scale factor", "Line width scale factor", "Marker scale factor",
    "Try to preserve colors", "Show on screen", "Send to printer", "Sample of window",
    "Name chosen: %s", "Window title"};

// What an item's procedures must be: none, the class's own, or a host slot.
enum Proc { kNone, kOwn, kAlways, kForward, kComputeSt, kExtend, kExtendSt, kDiagramSt, kCurveSt,
            kHardcopySt, kHide };

struct ItemSpec {
  const char *text;
  Proc action, status;
  uint32_t flags;
};

const ItemSpec kItems[37] = {
    {"Compute{", kNone, kNone, 0},
    {"Forward", kForward, kComputeSt, 0},
    {"-", kNone, kNone, 0},
    {"Extend", kExtend, kExtendSt, 0},
    {"}", kNone, kNone, 0},
    {"Window{", kNone, kNone, 0},
    {"Redraw diagram", kOwn, kDiagramSt, 0x10000},
    {"Redraw curve", kOwn, kCurveSt, 0x10000},
    {"-", kNone, kNone, 0},
    {"Clear", kOwn, kAlways, 0x10000},
    {"-", kNone, kNone, 0},
    {"Fit diagram", kOwn, kDiagramSt, 0x10000},
    {"Fit curve", kOwn, kCurveSt, 0x10000},
    {"-", kNone, kNone, 0},
    {"Undo scale", kOwn, kOwn, 0x10000},
    {"-", kNone, kNone, 0},
    {"Layout...", kOwn, kAlways, 0},
    {"-", kNone, kNone, 0},
    {"Hardcopy...", kOwn, kHardcopySt, 0},
    {"-", kNone, kNone, 0},
    {"Duplicate", kOwn, kAlways, 0},
    {"-", kNone, kNone, 0},
    {"Hide", kHide, kAlways, 0x10000},
    {"}", kNone, kNone, 0},
    {"Attributes{", kNone, kNone, 0},
    {"Current...", kOwn, kAlways, 0x10000},
    {"Curve...", kOwn, kExtendSt, 0x10002},
    {"}", kNone, kNone, 0},
    {"Mouse{", kNone, kNone, 0},
    {"Pick up coordinates?", kOwn, kOwn, 0},
    {"Immediate forward?", kOwn, kOwn, 0},
    {"}", kNone, kNone, 0},
    {"Help{", kNone, kNone, 0},
    {"This window", kOwn, kAlways, 0x10000},
    {"-", kNone, kNone, 0},
    {"Search", kOwn, kAlways, 0x10000},
    {"}", kNone, kNone, 0},
};

TEST_F(CobwebMouseTest, MenuHasThirtySevenItemsWithTheTableOfTexts) {
  ClassWindowRecord w{};
  w.fgColor = 7;
  w.bgColor = 9;
  members->BuildMenu(&w);
  ASSERT_EQ(w.menuCount, 37);
  EXPECT_EQ(w.menuReserved, 0);
  EXPECT_EQ(w.fgColor, *U->DefaultForeground);
  EXPECT_EQ(w.bgColor, *U->DefaultBackground);

  // The text table: 25 menu texts, 68 dialog texts, a null.
  ASSERT_NE(w.texts, nullptr);
  std::vector<std::string> expected(std::begin(kMenuTexts), std::end(kMenuTexts));
  expected.insert(expected.end(), std::begin(kDialogTexts), std::end(kDialogTexts));
  ASSERT_EQ(expected.size(), 93u);
  std::vector<std::string> texts;
  for (int i = 0; w.texts[i] && i < 200; ++i) texts.push_back(w.texts[i]);
  EXPECT_EQ(texts, expected);

  // The always-enabled status is one procedure of the class.
  MenuStatusProc always = w.menuItems[9].status;
  ASSERT_NE(always, nullptr);
  EXPECT_EQ(always(9), 1);
  const void *hostProcs[] = {
      reinterpret_cast<void *>(U->MenuForward), reinterpret_cast<void *>(U->MenuComputeStatus),
      reinterpret_cast<void *>(U->MenuExtend), reinterpret_cast<void *>(U->MenuExtendStatus),
      reinterpret_cast<void *>(U->MenuRedrawDiagramStatus), reinterpret_cast<void *>(U->MenuRedrawCurveStatus),
      reinterpret_cast<void *>(U->MenuHardcopyStatus), reinterpret_cast<void *>(U->MenuHide),
      reinterpret_cast<void *>(U->MenuRedrawDiagram), reinterpret_cast<void *>(U->MenuRedrawCurve)};
  auto matches = [&](Proc p, void *proc) -> bool {
    switch (p) {
      case kNone: return proc == nullptr;
      case kAlways: return proc == reinterpret_cast<void *>(always);
      case kForward: return proc == reinterpret_cast<void *>(U->MenuForward);
      case kComputeSt: return proc == reinterpret_cast<void *>(U->MenuComputeStatus);
      case kExtend: return proc == reinterpret_cast<void *>(U->MenuExtend);
      case kExtendSt: return proc == reinterpret_cast<void *>(U->MenuExtendStatus);
      case kDiagramSt: return proc == reinterpret_cast<void *>(U->MenuRedrawDiagramStatus);
      case kCurveSt: return proc == reinterpret_cast<void *>(U->MenuRedrawCurveStatus);
      case kHardcopySt: return proc == reinterpret_cast<void *>(U->MenuHardcopyStatus);
      case kHide: return proc == reinterpret_cast<void *>(U->MenuHide);
      case kOwn:
        if (!proc || proc == reinterpret_cast<void *>(always)) return false;
        for (const void *h : hostProcs)
          if (proc == h) return false;
        return true;
    }
    return false;
  };
  for (int i = 0; i < 37; ++i) {
    const ClassMenuItem &item = w.menuItems[i];
    SCOPED_TRACE("item " + std::to_string(i));
    ASSERT_LT(item.textIndex, 93);
    EXPECT_STREQ(w.texts[item.textIndex], kItems[i].text);
    EXPECT_EQ(item.reserved, 0);
    EXPECT_EQ(item.flags, kItems[i].flags);
    EXPECT_EQ(item.hostData, 0u);
    EXPECT_EQ(item.hostParent, 0u);
    EXPECT_TRUE(matches(kItems[i].action, reinterpret_cast<void *>(item.action)));
    EXPECT_TRUE(matches(kItems[i].status, reinterpret_cast<void *>(item.status)));
  }
  host::CoreTable()->MemFree(w.menuItems);
}

// Picking on and off, with immediate forward tied to it both ways.
TEST_F(CobwebMouseTest, PickAndImmediateForwardToggleTogether) {
  ClassWindowRecord *w = host::win::OpenClassWindow(members, 300, 200);
  ASSERT_NE(w, nullptr);
  const std::string pick = "Pick up coordinates?", immediate = "Immediate forward?";
  struct Step {
    const std::string *choose;
    int pickAfter, immediateAfter;
  } const steps[] = {
      {&pick, 1, 0},       // on
      {&pick, 0, 0},       // off
      {&immediate, 1, 1},  // immediate on switches picking on
      {&immediate, 1, 0},  // immediate off leaves picking on
      {&immediate, 1, 1},
      {&pick, 0, 0},       // picking off switches immediate off
  };
  EXPECT_EQ(host::win::MenuItemStatus(w, pick), 0);
  EXPECT_EQ(host::win::MenuItemStatus(w, immediate), 0);
  for (const Step &s : steps) {
    ASSERT_TRUE(host::win::ChooseMenuItem(w, *s.choose));
    EXPECT_EQ(host::win::MenuItemStatus(w, pick), s.pickAfter);
    EXPECT_EQ(host::win::MenuItemStatus(w, immediate), s.immediateAfter);
  }
  // The toggles belong to the window: a second window starts with both off,
  // and they are not stored with the window.
  ASSERT_TRUE(host::win::ChooseMenuItem(w, immediate));
  ClassWindowRecord *other = host::win::OpenClassWindow(members, 300, 200);
  EXPECT_EQ(host::win::MenuItemStatus(other, pick), 0);
  EXPECT_EQ(host::win::MenuItemStatus(w, pick), 1);
  std::vector<uint8_t> stored = host::win::CloseClassWindow(w);
  w = host::win::OpenClassWindow(members, 300, 200, &stored);
  EXPECT_EQ(host::win::MenuItemStatus(w, pick), 0);
  EXPECT_EQ(host::win::MenuItemStatus(w, immediate), 0);
}

TEST_F(CobwebMouseTest, HelpItemsAskForTheWindowsTopic) {
  ClassWindowRecord *w = host::win::OpenClassWindow(members, 300, 200);
  ASSERT_TRUE(host::win::ChooseMenuItem(w, "This window"));
  ASSERT_TRUE(host::win::ChooseMenuItem(w, "Search"));
  EXPECT_EQ(host::win::HelpRequests(), (std::vector<std::string>{"show kh_1DSWin", "search kh_1DSWin"}));
}

// The copy carries texts, flags, attributes and options; nothing else (the
// mouse mode, the undo stack) goes with it.
TEST_F(CobwebMouseTest, DuplicateOpensAWindowWithACopyOfTheLayout) {
  ClassWindowRecord *w = host::win::OpenClassWindow(members, 300, 200);
  StaircaseDescription *d = Desc(w);
  const char *texts[8] = {"-1", "2.5", "0.5", "x", "-3", "4", "0", "x"};
  char **slots[8] = {&d->xAxis.minText, &d->xAxis.maxText, &d->xAxis.tickText, &d->xAxis.funcName,
                     &d->yAxis.minText, &d->yAxis.maxText, &d->yAxis.tickText, &d->yAxis.funcName};
  for (int i = 0; i < 8; ++i) {
    host::CoreTable()->MemFree(*slots[i]);
    *slots[i] = static_cast<char *>(host::CoreTable()->MemAlloc(std::strlen(texts[i]) + 1));
    std::strcpy(*slots[i], texts[i]);
  }
  const uint8_t flags[6] = {0, 1, 0, 1, 0, 1};
  std::memcpy(d->showFlags, flags, 6);
  d->draw.pointAttr = DrawAttr{5, 3, 0};
  d->draw.pathAttr = DrawAttr{6, 1, 2};
  d->options = 0x0b;
  d->optionsReserved = 7;
  ASSERT_TRUE(host::win::ChooseMenuItem(w, "Pick up coordinates?"));
  size_t windows = host::win::ClassWindows().size();

  ASSERT_TRUE(host::win::ChooseMenuItem(w, "Duplicate"));
  ClassWindowRecord *copy = host::win::LastDuplicate();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(host::win::ClassWindows().size(), windows + 1);
  StaircaseDescription *c = Desc(copy);
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c, d);
  char **copies[8] = {&c->xAxis.minText, &c->xAxis.maxText, &c->xAxis.tickText, &c->xAxis.funcName,
                      &c->yAxis.minText, &c->yAxis.maxText, &c->yAxis.tickText, &c->yAxis.funcName};
  for (int i = 0; i < 8; ++i) {
    EXPECT_STREQ(*copies[i], texts[i]);
    EXPECT_NE(*copies[i], *slots[i]);  // a copy of its own
  }
  EXPECT_EQ(std::memcmp(c->showFlags, flags, 6), 0);
  EXPECT_EQ(c->draw.pointAttr.color, 5);
  EXPECT_EQ(c->draw.pointAttr.width, 3);
  EXPECT_EQ(c->draw.pathAttr.style, 2);
  EXPECT_EQ(c->options, 0x0b);
  EXPECT_EQ(c->optionsReserved, 7);
  EXPECT_EQ(host::win::MenuItemStatus(copy, "Pick up coordinates?"), 0);
  EXPECT_EQ(host::win::MenuItemStatus(copy, "Undo scale"), 0);

  // Both windows close and release what they hold.
  host::win::CloseClassWindow(copy);
  host::win::CloseClassWindow(w);
}

// ---- Controls: limit fields, palette strip, mouse ----------------------------------------

typedef std::vector<uint8_t> Bytes;

// The stored form of a default window ("0", "1", "0", "x" on both axes) with
// the flags and options given.
Bytes StoredWindow(uint8_t showMinMax, uint8_t options) {
  Bytes b;
  auto block = [&b](const std::string &t) {
    uint32_t n = static_cast<uint32_t>(t.size() + 1);
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(n >> (8 * i)));
    b.insert(b.end(), t.begin(), t.end());
    b.push_back(0);
  };
  for (const char *t : {"0", "1", "0", "x"}) block(t);
  Bytes middle = {showMinMax, 0, 1, 1, 1, 1, 0, 0, 2, 1, 0, 0, 2, 1, options, 0, 0, 0};
  b.insert(b.end(), middle.begin(), middle.end());
  for (const char *t : {"0", "1", "0", "x"}) block(t);
  return b;
}

std::string G(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// Limit texts written back by a zoom read back as the corner values (to
// rounding), not as six-digit approximations of them.
void ExpectTextsAreValues(const std::vector<std::string> &texts, const std::vector<double> &values) {
  ASSERT_EQ(texts.size(), values.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    char *end = nullptr;
    double v = std::strtod(texts[i].c_str(), &end);
    EXPECT_EQ(*end, 0) << texts[i];
    EXPECT_NEAR(v, values[i], 1e-13 * std::max(1.0, std::fabs(values[i]))) << texts[i];
  }
}

// Pixels of the frame and the values they stand for, worked out from the
// frame and the limits alone: x grows from the left edge, y from the bottom.
struct Mapping {
  MorvRect f;
  double xmin, xmax, ymin, ymax;
  double X(int p) const { return xmin + (p - f.left) * (xmax - xmin) / (f.right - f.left); }
  double Y(int p) const { return ymin + (f.bottom - p) * (ymax - ymin) / (f.bottom - f.top); }
};

Mapping MappingOf(ClassWindowRecord *w) {
  StaircaseDescription *d = Desc(w);
  return Mapping{d->frame, d->x.min, d->x.max, d->y.min, d->y.max};
}

std::vector<host::win::DrawRecord> InvertedFrames(HObj panel) {
  std::vector<host::win::DrawRecord> out;
  for (const host::win::DrawRecord &r : host::win::DisplayList(panel))
    if (r.op == host::win::Op::FrameRect && r.state.invert) out.push_back(r);
  return out;
}

bool SameRect(const MorvRect &a, const MorvRect &b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

class CobwebControlsTest : public CobwebMouseTest {
 protected:
  ClassWindowRecord *Open(uint8_t showMinMax = 1, uint8_t options = 6, int16_t width = 300) {
    Bytes stored = StoredWindow(showMinMax, options);
    ClassWindowRecord *w = host::win::OpenClassWindow(members, width, 240, &stored);
    EXPECT_NE(w, nullptr);
    EXPECT_NE(Desc(w)->panel, nullptr);
    return w;
  }
  std::vector<std::string> LimitTexts(ClassWindowRecord *w) {
    StaircaseDescription *d = Desc(w);
    return {d->xAxis.minText, d->xAxis.maxText, d->yAxis.minText, d->yAxis.maxText};
  }
  std::vector<std::string> FieldTexts(ClassWindowRecord *w) {
    StaircaseDescription *d = Desc(w);
    return {host::win::TitleOf(d->xControls.minField), host::win::TitleOf(d->xControls.maxField),
            host::win::TitleOf(d->yControls.minField), host::win::TitleOf(d->yControls.maxField)};
  }
  // Press, two drags and a release.
  void Drag(ClassWindowRecord *w, int x1, int y1, int x2, int y2, int rx, int ry) {
    HObj panel = Desc(w)->panel;
    ASSERT_TRUE(host::win::MousePress(panel, static_cast<int16_t>(x1), static_cast<int16_t>(y1)));
    ASSERT_TRUE(host::win::MouseDrag(panel, static_cast<int16_t>((x1 + x2) / 2), static_cast<int16_t>((y1 + y2) / 2)));
    ASSERT_TRUE(host::win::MouseDrag(panel, static_cast<int16_t>(x2), static_cast<int16_t>(y2)));
    ASSERT_TRUE(host::win::MouseRelease(panel, static_cast<int16_t>(rx), static_cast<int16_t>(ry)));
  }
  void Click(ClassWindowRecord *w, int x, int y) {
    HObj panel = Desc(w)->panel;
    ASSERT_TRUE(host::win::MousePress(panel, static_cast<int16_t>(x), static_cast<int16_t>(y)));
    ASSERT_TRUE(host::win::MouseRelease(panel, static_cast<int16_t>(x), static_cast<int16_t>(y)));
  }
};

// A rectangle dragged in any of the four directions gives the same limits:
// the values of its corners, each axis from the smaller to the larger.
TEST_F(CobwebControlsTest, ZoomGivesTheSameLimitsInEveryDragDirection) {
  std::vector<std::string> first;
  for (int direction = 0; direction < 4; ++direction) {
    SCOPED_TRACE("direction " + std::to_string(direction));
    ClassWindowRecord *w = Open();
    Mapping m = MappingOf(w);
    ASSERT_EQ(m.xmin, 0);
    ASSERT_EQ(m.xmax, 1);
    int xs[2] = {m.f.left + (m.f.right - m.f.left) / 4, m.f.left + 3 * (m.f.right - m.f.left) / 4};
    int ys[2] = {m.f.top + (m.f.bottom - m.f.top) / 5, m.f.top + 4 * (m.f.bottom - m.f.top) / 5};
    int from = direction, to = 3 - direction;  // corners (x index, y index) = (bit 0, bit 1)
    Drag(w, xs[from & 1], ys[from >> 1], xs[to & 1], ys[to >> 1], xs[to & 1], ys[to >> 1]);
    std::vector<std::string> expected = LimitTexts(w);
    ExpectTextsAreValues(expected, {m.X(xs[0]), m.X(xs[1]), m.Y(ys[1]), m.Y(ys[0])});
    EXPECT_EQ(FieldTexts(w), expected);
    StaircaseDescription *d = Desc(w);
    EXPECT_NEAR(d->x.min, m.X(xs[0]), 1e-13);
    EXPECT_NEAR(d->x.max, m.X(xs[1]), 1e-13);
    EXPECT_NEAR(d->y.min, m.Y(ys[1]), 1e-13);
    EXPECT_NEAR(d->y.max, m.Y(ys[0]), 1e-13);
    // The zoom is one more step to undo.
    EXPECT_EQ(d->undoTop, 1);
    EXPECT_EQ(host::win::MenuItemStatus(w, "Undo scale"), 1);
    if (direction == 0) first = expected;
    EXPECT_EQ(expected, first);
    // Undoing it gives the limits back.
    ASSERT_TRUE(host::win::ChooseMenuItem(w, "Undo scale"));
    EXPECT_EQ(LimitTexts(w), (std::vector<std::string>{"0", "1", "0", "1"}));
    host::win::CloseClassWindow(w);
  }
}

// While dragging, the min fields show the press point and the max fields
// the current point; the marquee is drawn inverted within the frame and
// erased again.  Released outside the frame nothing changes and the fields
// show the limit texts again.
TEST_F(CobwebControlsTest, ReleaseOutsideTheFrameCancelsTheZoom) {
  ClassWindowRecord *w = Open();
  StaircaseDescription *d = Desc(w);
  Mapping m = MappingOf(w);
  HObj panel = d->panel;
  int draws = host::win::DrawCount(panel);
  int px = m.f.left + 10, py = m.f.bottom - 10, qx = m.f.left + 30, qy = m.f.bottom - 40;
  int ox = m.f.right + 5, oy = m.f.top + 20;  // right of the frame, still in the panel
  ASSERT_TRUE(host::win::MousePress(panel, static_cast<int16_t>(px), static_cast<int16_t>(py)));
  ASSERT_TRUE(host::win::MouseDrag(panel, static_cast<int16_t>(qx), static_cast<int16_t>(qy)));
  EXPECT_EQ(host::win::TitleOf(d->xControls.minField), G(m.X(px)));
  EXPECT_EQ(host::win::TitleOf(d->yControls.minField), G(m.Y(py)));
  EXPECT_EQ(host::win::TitleOf(d->xControls.maxField), "1");
  ASSERT_TRUE(host::win::MouseDrag(panel, static_cast<int16_t>(ox), static_cast<int16_t>(oy)));
  EXPECT_EQ(host::win::TitleOf(d->xControls.maxField), G(m.X(ox)));
  EXPECT_EQ(host::win::TitleOf(d->yControls.maxField), G(m.Y(oy)));
  EXPECT_EQ(LimitTexts(w), (std::vector<std::string>{"0", "1", "0", "1"}));  // not yet changed
  ASSERT_TRUE(host::win::MouseRelease(panel, static_cast<int16_t>(ox), static_cast<int16_t>(oy)));

  EXPECT_EQ(LimitTexts(w), (std::vector<std::string>{"0", "1", "0", "1"}));
  EXPECT_EQ(FieldTexts(w), (std::vector<std::string>{"0", "1", "0", "1"}));
  EXPECT_EQ(d->x.min, 0);
  EXPECT_EQ(d->x.max, 1);
  EXPECT_EQ(d->undoTop, 0);
  EXPECT_EQ(host::win::DrawCount(panel), draws);  // not redrawn
  // Drawn, erased, drawn, erased: the second clipped at the frame's right.
  std::vector<host::win::DrawRecord> frames = InvertedFrames(panel);
  ASSERT_EQ(frames.size(), 4u);
  MorvRect first = {static_cast<int16_t>(px), static_cast<int16_t>(qy), static_cast<int16_t>(qx),
                    static_cast<int16_t>(py)};
  MorvRect second = {static_cast<int16_t>(px), static_cast<int16_t>(oy), m.f.right, static_cast<int16_t>(py)};
  EXPECT_TRUE(SameRect(frames[0].rect, first));
  EXPECT_TRUE(SameRect(frames[1].rect, first));
  EXPECT_TRUE(SameRect(frames[2].rect, second));
  EXPECT_TRUE(SameRect(frames[3].rect, second));
  for (const host::win::DrawRecord &r : frames) {  // W.fgColor: black
    EXPECT_EQ(r.state.red + r.state.green + r.state.blue, 0);
  }

  // The gesture is over: a further drag or release does nothing.
  ASSERT_TRUE(host::win::MouseDrag(panel, static_cast<int16_t>(qx), static_cast<int16_t>(qy)));
  ASSERT_TRUE(host::win::MouseRelease(panel, static_cast<int16_t>(qx), static_cast<int16_t>(qy)));
  EXPECT_EQ(InvertedFrames(panel).size(), 4u);
  EXPECT_EQ(LimitTexts(w), (std::vector<std::string>{"0", "1", "0", "1"}));
  EXPECT_EQ(host::BeepCount(), 0);
}

// Without Min..Max there are no limit fields; a zoom still sets the texts.
TEST_F(CobwebControlsTest, ZoomWithoutLimitFieldsChangesTheTexts) {
  ClassWindowRecord *w = Open(0);
  StaircaseDescription *d = Desc(w);
  EXPECT_EQ(d->xControls.minField, nullptr);
  EXPECT_EQ(d->xControls.maxField, nullptr);
  EXPECT_EQ(d->yControls.minField, nullptr);
  EXPECT_EQ(d->yControls.maxField, nullptr);
  Mapping m = MappingOf(w);
  int x1 = m.f.left + 20, y1 = m.f.top + 20, x2 = m.f.right - 20, y2 = m.f.bottom - 20;
  Drag(w, x2, y2, x1, y1, x1, y1);
  ExpectTextsAreValues(LimitTexts(w), {m.X(x1), m.X(x2), m.Y(y2), m.Y(y1)});
  EXPECT_NEAR(d->x.min, m.X(x1), 1e-13);
  EXPECT_NEAR(d->y.max, m.Y(y1), 1e-13);
}

// Zooming deep into the period-2 point 0.513045 of the logistic map at
// r = 3.2: the new limits are exactly the values of the corner pixels, as
// the window maps them, not six-digit texts (after the second zoom both x
// limits would print as "0.513045", which reads as 0.513045 to 1.513045).
TEST_F(CobwebControlsTest, DeepZoomKeepsTheCornerValues) {
  ClassWindowRecord *w = Open();
  StaircaseDescription *d = Desc(w);
  const double c = 0.5130451;  // near the period-2 point ((r+1) - sqrt((r-3)(r+1)))/(2r)
  for (int zoom = 0; zoom < 5; ++zoom) {
    SCOPED_TRACE("zoom " + std::to_string(zoom));
    Mapping m = MappingOf(w);
    // A rectangle three pixels wide and high around c, well inside the frame.
    int px = m.f.left + static_cast<int>((c - m.xmin) / (m.xmax - m.xmin) * (m.f.right - m.f.left));
    int py = m.f.bottom - static_cast<int>((c - m.ymin) / (m.ymax - m.ymin) * (m.f.bottom - m.f.top));
    ASSERT_GT(px - 1, m.f.left);
    ASSERT_LT(px + 2, m.f.right);
    ASSERT_GT(py - 2, m.f.top);
    ASSERT_LT(py + 1, m.f.bottom);
    int x1 = px - 1, x2 = px + 2, y1 = py + 1, y2 = py - 2;
    // The values the window gives the corner pixels, from its frame and scales.
    auto valueX = [&](int p) { return (p - d->frame.left) / d->xScale + d->x.min; };
    auto valueY = [&](int p) { return (p - d->frame.bottom) / d->yScale + d->y.min; };
    const double xmin = valueX(x1), xmax = valueX(x2), ymin = valueY(y1), ymax = valueY(y2);
    Drag(w, x1, y1, x2, y2, x2, y2);
    EXPECT_EQ(d->x.min, xmin);
    EXPECT_EQ(d->x.max, xmax);
    EXPECT_EQ(d->y.min, ymin);
    EXPECT_EQ(d->y.max, ymax);
    EXPECT_EQ(FieldTexts(w), LimitTexts(w));
  }
  // After five zooms the window shows a range around the point far below
  // the six digits "%g" keeps.
  EXPECT_LT(d->x.max - d->x.min, 1e-8);
  EXPECT_LE(d->x.min, c);
  EXPECT_GE(d->x.max, c);
}

// A typed limit is the window's new text (the old one released) and is
// evaluated at once; the diagram waits for Return.
TEST_F(CobwebControlsTest, LimitFieldsStoreAndEvaluateTheirTexts) {
  ClassWindowRecord *w = Open();
  StaircaseDescription *d = Desc(w);
  int draws = host::win::DrawCount(d->panel);
  ASSERT_TRUE(host::win::SetFieldText(d->xControls.minField, "0.5"));
  size_t blocks = host::LiveBlockCount();
  ASSERT_TRUE(host::win::SetFieldText(d->yControls.maxField, "2.5"));
  ASSERT_TRUE(host::win::SetFieldText(d->yControls.maxField, "4"));
  EXPECT_EQ(host::LiveBlockCount(), blocks);  // each old text released
  EXPECT_EQ(LimitTexts(w), (std::vector<std::string>{"0.5", "1", "0", "4"}));
  EXPECT_EQ(d->x.min, 0.5);
  EXPECT_EQ(d->y.max, 4);
  EXPECT_EQ(host::win::DrawCount(d->panel), draws);
  EXPECT_TRUE(host::win::FocusField(d->xControls.maxField, true));
}

double Halve(double x) { return 0.5 * x + 0.25; }
int HalfMap(double *x, double *, double *, double *out) {
  out[0] = x[0];
  out[1] = Halve(x[1]);
  return 0;
}

// A click sets the plotted function's value in the initial point (here the
// second state, 8 bytes in), or beeps and changes nothing.
TEST_F(CobwebControlsTest, PickSetsTheInitialValueOrBeeps) {
  host::win::SetClassModel(host::win::MapClassModel({"u", "v"}, {"r"}));
  host::win::SetSystemRhs(HalfMap);
  struct Case {
    const char *name;
    bool pick, immediate, computable, busy, outside;
    bool picked, beep;
  } const cases[] = {
      {"picking off", false, false, true, false, false, false, true},
      {"nothing to compute", true, false, false, false, false, false, true},
      {"host busy", true, false, true, true, false, false, false},
      {"press outside the frame", true, false, true, false, true, false, false},
      {"picked", true, false, true, false, false, true, false},
      {"picked and computed", true, true, true, false, false, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    host::win::SetMapComputation(3);
    if (!c.computable) host::win::SetComputation(nullptr);
    ClassWindowRecord *w = Open();
    StaircaseDescription *d = Desc(w);
    host::CoreTable()->MemFree(d->xAxis.funcName);
    d->xAxis.funcName = static_cast<char *>(host::CoreTable()->MemAlloc(2));
    std::strcpy(d->xAxis.funcName, "v");
    ASSERT_EQ(members->SetFunctions(w), 1);
    ASSERT_EQ(d->funcOffset, 8);
    if (c.pick) {
      ASSERT_TRUE(host::win::ChooseMenuItem(w, "Pick up coordinates?"));
    }
    if (c.immediate) {
      ASSERT_TRUE(host::win::ChooseMenuItem(w, "Immediate forward?"));
    }
    host::win::InitPointValues(0) = {0.125, 0.375};
    host::win::SetHostBusy(c.busy);
    host::ClearLog();
    int commits = host::win::InitPointCommits();
    size_t curves = host::win::CurveCount();
    Mapping m = MappingOf(w);
    int x = m.f.left + (m.f.right - m.f.left) * 3 / 4, y = (m.f.top + m.f.bottom) / 2;
    Click(w, c.outside ? m.f.left - 3 : x, y);
    host::win::SetHostBusy(false);
    double expected = c.picked ? m.X(x) : 0.375;
    EXPECT_EQ(host::win::InitPointValues(0)[0], 0.125);
    EXPECT_DOUBLE_EQ(host::win::InitPointValues(0)[1], expected);
    EXPECT_EQ(host::win::InitPointCommits(), commits + (c.picked ? 1 : 0));
    EXPECT_EQ(host::BeepCount(), c.beep ? 1 : 0);
    EXPECT_EQ(LimitTexts(w), (std::vector<std::string>{"0", "1", "0", "1"}));
    if (c.immediate) {
      ASSERT_EQ(host::win::CurveCount(), curves + 1);
      const std::vector<host::win::PointData> &points = host::win::CurvePoints(curves);
      ASSERT_EQ(points.size(), 3u);
      EXPECT_DOUBLE_EQ(points[0][0][1], expected);
      EXPECT_DOUBLE_EQ(points[1][0][1], Halve(expected));
    } else {
      EXPECT_EQ(host::win::CurveCount(), curves);
    }
    host::win::CloseClassWindow(w);
  }
}

// 16 colours on a 100-pixel strip: cells 6 pixels wide (each painted one
// pixel into the next), colour i from left + 6 i.
TEST_F(CobwebControlsTest, PaletteStripCellsAndClicks) {
  ClassWindowRecord *w = Open(1, 6 | 0x01, 116);
  StaircaseDescription *d = Desc(w);
  HObj strip = d->paletteStrip;
  ASSERT_NE(strip, nullptr);
  ASSERT_NE(d->swatch, nullptr);
  MorvRect r = host::win::RectOf(strip);
  ASSERT_EQ(r.right - r.left, 100);
  const std::vector<host::win::DrawRecord> &list = host::win::DisplayList(strip);
  ASSERT_EQ(list.size(), 17u);
  const host::win::DrawRecord *black = nullptr;
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE("cell " + std::to_string(i));
    EXPECT_EQ(list[i].op, host::win::Op::PaintRect);
    MorvRect cell = {static_cast<int16_t>(r.left + 6 * i), r.top, static_cast<int16_t>(r.left + 6 * i + 7), r.bottom};
    EXPECT_TRUE(SameRect(list[i].rect, cell));
    if (i == 0) black = &list[i];
  }
  EXPECT_EQ(list[16].op, host::win::Op::FrameRect);
  EXPECT_TRUE(SameRect(list[16].rect, r));
  // Colour 0 is the default foreground, black; the outline is black too.
  EXPECT_EQ(black->state.red + black->state.green + black->state.blue, 0);
  EXPECT_EQ(list[16].state.red + list[16].state.green + list[16].state.blue, 0);
  EXPECT_NE(list[1].state.red + list[1].state.green + list[1].state.blue, 0);

  struct Click {
    int offset;
    int16_t pathStyle;
    uint16_t pathColor;
    uint16_t point, path;  // afterwards
  } const clicks[] = {
      {95, 1, 0, 15, 15},  // joined path of the point's colour follows
      {96, 1, 15, 15, 15}, // right of the last cell: ignored
      {0, 0, 15, 0, 15},   // points not joined: the path keeps its colour
      {6, 2, 4, 1, 4},     // a path of another colour keeps it
      {5, 2, 1, 0, 0},
  };
  for (const Click &c : clicks) {
    SCOPED_TRACE("offset " + std::to_string(c.offset));
    d->draw.pathAttr.style = static_cast<int8_t>(c.pathStyle);
    d->draw.pathAttr.color = c.pathColor;
    int swatchDraws = host::win::DrawCount(d->swatch);
    ASSERT_TRUE(host::win::MousePress(strip, static_cast<int16_t>(r.left + c.offset), r.top + 2));
    EXPECT_EQ(d->draw.pointAttr.color, c.point);
    EXPECT_EQ(d->draw.pathAttr.color, c.path);
    if (c.offset < 96) {
      EXPECT_GT(host::win::DrawCount(d->swatch), swatchDraws);
    }
  }
  // The swatch shows the point colour: colour 0, black.
  const std::vector<host::win::DrawRecord> &swatch = host::win::DisplayList(d->swatch);
  ASSERT_FALSE(swatch.empty());
  EXPECT_EQ(swatch.back().op, host::win::Op::PaintRect);
  EXPECT_EQ(swatch.back().state.red + swatch.back().state.green + swatch.back().state.blue, 0);
}

// A palette without colours draws only the strip's outline and ignores clicks.
TEST_F(CobwebControlsTest, EmptyPaletteDrawsAnOutlineOnly) {
  host::win::SetPaletteSize(0);
  ClassWindowRecord *w = Open(1, 6 | 0x01, 116);
  StaircaseDescription *d = Desc(w);
  const std::vector<host::win::DrawRecord> &list = host::win::DisplayList(d->paletteStrip);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].op, host::win::Op::FrameRect);
  uint16_t before = d->draw.pointAttr.color;
  MorvRect r = host::win::RectOf(d->paletteStrip);
  ASSERT_TRUE(host::win::MousePress(d->paletteStrip, static_cast<int16_t>(r.left + 50), r.top + 2));
  EXPECT_EQ(d->draw.pointAttr.color, before);
}

// "Redraw diagram" redraws the window whose menu it is, not another.
TEST_F(CobwebControlsTest, RedrawItemsActOnTheirOwnWindow) {
  ClassWindowRecord *a = Open(), *b = Open();
  host::win::AddCurve("c", {{{0.5}, {3.2}, {0}, {}}});
  int drawsA = host::win::DrawCount(Desc(a)->panel), drawsB = host::win::DrawCount(Desc(b)->panel);
  ASSERT_TRUE(host::win::ChooseMenuItem(b, "Redraw diagram"));
  EXPECT_EQ(host::win::DrawCount(Desc(a)->panel), drawsA);
  EXPECT_GT(host::win::DrawCount(Desc(b)->panel), drawsB);
  ASSERT_TRUE(host::win::ChooseMenuItem(a, "Redraw curve"));
  EXPECT_TRUE(host::win::BalanceProblems().empty());
}

}  // namespace
