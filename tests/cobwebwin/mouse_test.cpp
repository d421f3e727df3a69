// The staircase window's interaction through the loaded module: the menu and
// its text table, the mouse toggles, help and duplication, the limit fields,
// the palette strip, zoom by dragging and picking the initial value.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "classhost.h"
#include "cobwebwin.h"
#include "core.h"
#include "loader.h"
#include "session.h"
#include "winsys.h"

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

}  // namespace
