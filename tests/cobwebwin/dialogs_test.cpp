// The staircase window's attribute dialogs through the loaded module, driven
// as a user would through the host's menus and the dialogs' controls: what
// each dialog shows, OK and Cancel, the curve-attribute protocol, and the
// live sample (its layout, limits row and orbit pixels).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "window/classhost.h"
#include "services/core.h"
#include "loader.h"
#include "window/session.h"

namespace {

using host::win::DrawRecord;
using host::win::Kind;
using host::win::Op;

// Raw bytes of a window's stored form, as returned when the class window closes.
typedef std::vector<uint8_t> Bytes;

// The fixed metrics of the window system's program font.
constexpr int kLw = 8, kLh = 16;

// The stored form of a window, read field by field.
struct Stored {
  // Four text blocks per axis, in the order minimum, maximum, tick and function name; the defaults
  // are "0", "1", "0", "x", and an empty tick field is stored as "".
  std::string x[4], y[4];
  // One byte per "Show in window" box, in dialog order: Min..Max, Tick, Scale, Label, Grid, Axes.
  // Palette and Graph are kept in options instead.
  uint8_t flags[6] = {};
  // Point and path attributes. Byte 0 is the colour, byte 2 the width (the Width list entry minus
  // one: entry 7 stores 6) and byte 3 the join (the Join list entry minus one: Solid, entry 2,
  // stores 1).
  uint8_t point[4] = {}, path[4] = {};
  // Option bits: 0x01 Palette, 0x02 Stairs, 0x04 Graph, 0x08 clear before each point. The default
  // 6 is Stairs and Graph; reserved is expected to stay 0.
  uint8_t options = 0, reserved = 0;
};

// Walks the buffer from pos. Each byte is read through at(), so a description shorter than
// expected throws and fails the test instead of reading on.
struct Reader {
  const Bytes &b;
  size_t pos = 0;
  // A block is a 4-byte little-endian length n that counts a terminating byte, followed by n
  // bytes. For example, "x" is 02 00 00 00 'x' 00: the call returns "x" and advances pos by 6. A
  // length of 0 gives "" and advances only 4.
  std::string Block() {
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= static_cast<uint32_t>(b.at(pos + i)) << (8 * i);
    pos += 4;
    std::string s(reinterpret_cast<const char *>(b.data() + pos), n ? n - 1 : 0);
    pos += n;
    return s;
  }
  // Copies the next n bytes into out, one bounds-checked byte at a time.
  void Take(uint8_t *out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = b.at(pos++);
  }
};

// Reads the fields in stored order. The x blocks come first, then 6 flags, 4 point bytes, 4 path
// bytes, options, reserved and a 2-byte count of 32-byte entries, which are skipped. The y blocks
// come last, so the count must be read correctly or the y texts come out wrong.
Stored Parse(const Bytes &bytes) {
  Stored s;
  Reader r{bytes};
  for (std::string &t : s.x) t = r.Block();
  r.Take(s.flags, 6);
  r.Take(s.point, 4);
  r.Take(s.path, 4);
  r.Take(&s.options, 1);
  r.Take(&s.reserved, 1);
  uint8_t n[2];
  r.Take(n, 2);
  // The count is little-endian; for example n = {2, 0} skips 64 bytes.
  r.pos += 32u * static_cast<size_t>(n[0] | n[1] << 8);
  for (std::string &t : s.y) t = r.Block();
  return s;
}

// The map 4x(1 - x), reading only x[0] and returning 0. The hand-worked kOrbit values further down
// are its iterates from 0.2.
int LogisticRhs(double *x, double *, double *, double *out) {
  out[0] = 4 * x[0] * (1 - x[0]);
  return 0;
}

// Returns the first open window whose title matches exactly, or null. It finds dialogs after they
// open and checks that they are gone after OK, Cancel or close.
HObj WindowTitled(const std::string &title) {
  for (HObj w : host::win::Windows())
    if (host::win::TitleOf(w) == title) return w;
  return nullptr;
}

// The group directly holding child, below root.
HObj ParentOf(HObj root, HObj child) {
  // Searches every group below root and returns the first one whose direct children include child.
  // Returns null when child sits directly under root or is not found.
  for (HObj g : host::win::FindAll(root, Kind::Group))
    for (HObj c : host::win::Children(g))
      if (c == child) return g;
  return nullptr;
}

// Keeps only the Text records, in draw order, so tests can compare labels without depending on the
// lines and rectangles between them.
std::vector<std::string> Texts(const std::vector<DrawRecord> &list) {
  std::vector<std::string> out;
  for (const DrawRecord &r : list)
    if (r.op == Op::Text) out.push_back(r.text);
  return out;
}

// Each test starts from a reset host and loads the module through the session's library entry. The
// class table comes from the module's exported getter, which receives the host's utility table.
// The model has one state x and one parameter r, with the logistic right-hand side, start 0.2 and
// five map steps, and the window is 300 x 220.
class CobwebDialogTest : public testing::Test {
 protected:
  CobwebDialogTest() {
    host::win::ResetClassHost();
    lib = LibraryLock("COBWEB");
    // The check is non-fatal, so a failed load shows up here but setup continues.
    EXPECT_NE(lib, nullptr);
    auto get = reinterpret_cast<GetClassTableProc>(LibraryFuncAddress(lib, "s1d_GetClassTable"));
    // This table is what OpenClassWindow is given below, so the window's behaviour is the
    // module's.
    members = get(host::win::UtilityTable());
    host::win::SetClassModel(host::win::MapClassModel({"x"}, {"r"}));
    host::win::SetSystemRhs(LogisticRhs);
    // The orbit's starting value, which is kOrbit[0] in the sample tests.
    host::win::InitPointValues(0) = {0.2};
    // Five map steps; the sample orbit test expects five staircase steps from 0.2.
    host::win::SetMapComputation(5);
    w = host::win::OpenClassWindow(members, 300, 220);
  }
  ~CobwebDialogTest() override {
    // Every test must leave the host's paired calls (lock and unlock, set and reset) balanced,
    // including tests that close dialogs with Cancel or the close box.
    EXPECT_TRUE(host::win::BalanceProblems().empty());
    host::win::ResetClassHost();
  }

  // Opens a dialog through the window's menu.
  HObj Open(const std::string &item, const std::string &title) {
    // Both the menu choice and the new window are only EXPECTed, so a failure returns null and
    // later Find calls on it report their own failures.
    EXPECT_TRUE(host::win::ChooseMenuItem(w, item));
    HObj dialog = WindowTitled(title);
    EXPECT_NE(dialog, nullptr) << title;
    return dialog;
  }
  // Finds a control by title and kind below dialog and reports the missing title when there is
  // none.
  HObj Find(HObj dialog, const std::string &title, Kind kind) {
    HObj o = host::win::FindByTitle(dialog, title, kind);
    EXPECT_NE(o, nullptr) << title;
    return o;
  }
  // Used for check boxes as well as buttons. PressButton returns false on a disabled control, as
  // with the Tick box when Min..Max is off.
  void Press(HObj dialog, const std::string &title, Kind kind) {
    EXPECT_TRUE(host::win::PressButton(Find(dialog, title, kind))) << title;
  }
  // The sample's panels: container, limits row, palette strip, diagram.
  std::vector<HObj> SamplePanels(HObj dialog) {
    // The tests index the panels by position: 0 container, 1 limits row, 2 palette strip, 3
    // diagram.
    return host::win::FindAll(Find(dialog, "Sample of window", Kind::Group), Kind::Panel);
  }
  // Closing the window yields its stored form. w is cleared because the record is no longer valid,
  // so this must be the last use of the window in a test.
  Stored Description() {
    Bytes saved = host::win::CloseClassWindow(w);
    w = nullptr;
    return Parse(saved);
  }

  // Declared before the other members, so the session, which maps library name COBWEB to the built
  // module, already exists when the constructor body calls LibraryLock("COBWEB").
  host::win::Session session{"[Libraries]\nCOBWEB=" COBWEBWIN_MODULE "\n"};
  void *lib = nullptr;
  const ClassMemberTable *members = nullptr;
  // The class window record; tests read and set its title, colours, flags and host window
  // directly.
  ClassWindowRecord *w = nullptr;
};

// Both axes 0..1 with tick 0 and function "x". The Show boxes are as the dialog shows them by
// default. Points and paths are both {fg, 0, 2, 1}: width 2, solid. Options are 6 (Stairs and
// Graph).
void ExpectDefaultDescription(const Stored &s, uint8_t fg) {
  const std::string x[4] = {"0", "1", "0", "x"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(s.x[i], x[i]);
    EXPECT_EQ(s.y[i], x[i]);
  }
  const uint8_t flags[6] = {1, 0, 1, 1, 1, 1};
  EXPECT_EQ(0, std::memcmp(s.flags, flags, 6));
  const uint8_t attr[4] = {fg, 0, 2, 1};
  EXPECT_EQ(0, std::memcmp(s.point, attr, 4));
  EXPECT_EQ(0, std::memcmp(s.path, attr, 4));
  EXPECT_EQ(s.options, 6);
  EXPECT_EQ(s.reserved, 0);
}

// The Layout dialog shows the window's current settings, and Cancel after changing every kind of
// control leaves the window and its stored form untouched.
TEST_F(CobwebDialogTest, LayoutDialogShowsTheWindowAndCancelChangesNothing) {
  // Colours are read before the dialog so the test can check that the colour pickers used under
  // Cancel changed nothing.
  uint16_t fg = w->fgColor, bg = w->bgColor;
  HObj dialog = Open("Layout...", "Attributes of graphic window");
  EXPECT_EQ(host::win::DialogPrompts().back(), "Waiting for attributes setting");
  std::vector<HObj> fields = host::win::FindAll(dialog, Kind::TextField);
  // The title field comes first, then x min, max and tick, then y min, max and tick, matching the
  // order of the Stored texts.
  ASSERT_EQ(fields.size(), 7u);
  const char *shown[7] = {"1D staircase", "0", "1", "0", "0", "1", "0"};
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(host::win::TitleOf(fields[i]), shown[i]);
  // The limit fields are 4 characters wide (the class text "4,11,(6,13)").
  for (size_t i = 1; i < 7; ++i) {
    MorvRect r = host::win::RectOf(fields[i]);
    // 4 characters of 8 pixels plus 8, which is 40 pixels.
    EXPECT_EQ(r.right - r.left, 4 * kLw + 8);
  }
  Find(dialog, "Window title", Kind::Prompt);
  for (const char *group : {"Limits of visibility", "Show in window", "Colors", "Sample of window"})
    Find(dialog, group, Kind::Group);
  for (const char *heading : {"Min", "Max", "Tick"}) Find(dialog, heading, Kind::Prompt);
  struct Box {
    const char *title;
    int on;
  } boxes[] = {{"Min..Max", 1}, {"Tick", 0}, {"Scale", 1}, {"Label", 1},
               {"Grid", 1},     {"Axes", 1}, {"Palette", 0}, {"Graph", 1}};
  for (const Box &b : boxes) {
    HObj box = Find(dialog, b.title, Kind::CheckBox);
    EXPECT_EQ(host::win::ValueOf(box), b.on) << b.title;
    EXPECT_TRUE(host::win::IsEnabled(box)) << b.title;
  }
  // Help does not close the dialog; it only records a help request with the dialog's topic.
  EXPECT_TRUE(host::win::PressButton(Find(dialog, "Help", Kind::PushButton)));
  EXPECT_EQ(host::win::HelpRequests().back(), "show kh_1DSWinLayout");

  // Everything changed, then cancelled.
  EXPECT_TRUE(host::win::SetFieldText(fields[0], "Another title"));
  EXPECT_TRUE(host::win::SetFieldText(fields[1], "-5"));
  Press(dialog, "Min..Max", Kind::CheckBox);
  Press(dialog, "Palette", Kind::CheckBox);
  Press(dialog, "Graph", Kind::CheckBox);
  host::win::ScriptChosenColor(5);
  Press(dialog, "Foreground", Kind::PushButton);
  host::win::ScriptChosenColor(7);
  Press(dialog, "Background", Kind::PushButton);
  // The log is cleared so only Cancel's own calls are compared. Cancel makes no RebuildWindow
  // call, only the context reset and the unlock.
  host::win::ForgetUtilityCalls();
  Press(dialog, "Cancel", Kind::PushButton);
  std::vector<std::string> calls = {"ResetDialogContext", "UnlockInterface"};
  EXPECT_EQ(host::win::UtilityCalls(), calls);
  EXPECT_EQ(WindowTitled("Attributes of graphic window"), nullptr);
  EXPECT_STREQ(w->title, "1D staircase");
  EXPECT_EQ(host::win::TitleOf(w->window), "1D staircase");
  EXPECT_EQ(w->fgColor, fg);
  EXPECT_EQ(w->bgColor, bg);
  // The default point and path colour byte is the window's foreground, truncated to one byte.
  ExpectDefaultDescription(Description(), static_cast<uint8_t>(fg));
}

TEST_F(CobwebDialogTest, LayoutOkTakesTitleLimitsFlagsAndColours) {
  // Set beforehand so the test can show that OK in the Layout dialog clears it.
  w->flags |= flagFunctionChosen;
  HObj dialog = Open("Layout...", "Attributes of graphic window");
  std::vector<HObj> fields = host::win::FindAll(dialog, Kind::TextField);
  ASSERT_EQ(fields.size(), 7u);
  // The empty y tick is stored as an empty block, as the y texts checked after OK show.
  const char *typed[7] = {"Logistic map", "-1", "2", "0.5", "0.1", "0.9", ""};
  for (size_t i = 0; i < 7; ++i) EXPECT_TRUE(host::win::SetFieldText(fields[i], typed[i]));
  Press(dialog, "Scale", Kind::CheckBox);
  Press(dialog, "Tick", Kind::CheckBox);
  Press(dialog, "Palette", Kind::CheckBox);
  Press(dialog, "Graph", Kind::CheckBox);
  host::win::ScriptChosenColor(4);
  Press(dialog, "Foreground", Kind::PushButton);
  host::win::ScriptChosenColor(9);
  Press(dialog, "Background", Kind::PushButton);
  host::win::ForgetUtilityCalls();
  // The pointer is kept so the test can check afterwards that the old title block is still
  // allocated.
  const char *oldTitle = w->title;
  Press(dialog, "OK", Kind::DefaultButton);

  EXPECT_EQ(WindowTitled("Attributes of graphic window"), nullptr);
  // OK rebuilds the window before the same two closing calls that Cancel makes.
  std::vector<std::string> calls = {"RebuildWindow", "ResetDialogContext", "UnlockInterface"};
  EXPECT_EQ(host::win::UtilityCalls(), calls);
  // The old title is the host's: the class replaced it without freeing it.
  EXPECT_TRUE(host::IsLiveBlock(oldTitle));
  EXPECT_STREQ(w->title, "Logistic map");
  EXPECT_EQ(host::win::TitleOf(w->window), "Logistic map");
  EXPECT_EQ(w->fgColor, 4);
  EXPECT_EQ(w->bgColor, 9);
  EXPECT_EQ(w->flags & flagFunctionChosen, 0);
  Stored s = Description();
  const std::string x[4] = {"-1", "2", "0.5", "x"}, y[4] = {"0.1", "0.9", "", "x"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(s.x[i], x[i]);
    EXPECT_EQ(s.y[i], y[i]);
  }
  // Tick went from 0 to 1 and Scale from 1 to 0; the other boxes are unchanged.
  const uint8_t flags[6] = {1, 1, 0, 1, 1, 1};
  EXPECT_EQ(0, std::memcmp(s.flags, flags, 6));
  EXPECT_EQ(s.options, 0x01 | 0x02);  // Palette on, Stairs kept, Graph off
}

// Counts the objects below root.
size_t ObjectCount(HObj root) {
  size_t n = 0;
  for (HObj c : host::win::Children(root)) n += 1 + ObjectCount(c);
  return n;
}

// After OK in the Current dialog the window holds exactly as many objects as before, so the
// rebuild replaced the controls rather than adding a second set.
TEST_F(CobwebDialogTest, OkRebuildsTheWindowsControlsOnce) {
  size_t objects = ObjectCount(w->window);
  ASSERT_NE(host::win::FindByTitle(w->window, "Abscissa", Kind::Prompt), nullptr);
  Press(Open("Current...", "Current drawing attributes"), "OK", Kind::DefaultButton);
  EXPECT_EQ(ObjectCount(w->window), objects);

  // Without Min..Max the window has no limit fields; with Palette a strip.
  HObj dialog = Open("Layout...", "Attributes of graphic window");
  Press(dialog, "Min..Max", Kind::CheckBox);
  Press(dialog, "Palette", Kind::CheckBox);
  Press(dialog, "OK", Kind::DefaultButton);
  EXPECT_EQ(host::win::FindByTitle(w->window, "Abscissa", Kind::Prompt), nullptr);
  // The six limit fields are gone; only the hidden focus field remains.
  EXPECT_EQ(host::win::FindAll(w->window, Kind::TextField).size(), 1u);  // the hidden focus field
  // With Palette on, the window has a strip and a swatch besides the diagram panel.
  EXPECT_EQ(host::win::FindAll(w->window, Kind::Panel).size(), 3u);      // strip, swatch, diagram
}

TEST_F(CobwebDialogTest, MinMaxBoxRulesTheTickBoxAndTheLimitsRow) {
  HObj dialog = Open("Layout...", "Attributes of graphic window");
  std::vector<HObj> panels = SamplePanels(dialog);
  // Container, limits row, palette strip and diagram, in that order.
  ASSERT_EQ(panels.size(), 4u);
  HObj container = panels[0], row = panels[1], strip = panels[2], diagram = panels[3];
  MorvRect c = host::win::RectOf(container);

  // Min..Max on, Tick off: two boxed values per axis, the diagram below the row.
  EXPECT_TRUE(host::win::IsVisible(row));
  EXPECT_FALSE(host::win::IsVisible(strip));
  // The sample shows its own limits, -0.1 and 1.1, not the window's 0..1. With Tick off, each axis
  // shows only its prompt and two values.
  std::vector<std::string> texts = {"Abscissa", "-0.1", "1.1", "Ordinate", "-0.1", "1.1"};
  EXPECT_EQ(Texts(host::win::DisplayList(row)), texts);
  EXPECT_EQ(host::win::RectOf(row).top, c.top);
  EXPECT_EQ(host::win::RectOf(diagram).top, host::win::RectOf(row).bottom);

  Press(dialog, "Tick", Kind::CheckBox);
  // With Tick on, each axis gains its tick value ".3".
  texts = {"Abscissa", "-0.1", "1.1", ".3", "Ordinate", "-0.1", "1.1", ".3"};
  EXPECT_EQ(Texts(host::win::DisplayList(row)), texts);
  // Each value in a frame lw / 4 wider than its text, 2 pixels apart,
  // after the prompt and 2 pixels from the row's left.
  std::vector<MorvRect> frames;
  for (const DrawRecord &r : host::win::DisplayList(row))
    if (r.op == Op::FrameRect) frames.push_back(r.rect);
  ASSERT_EQ(frames.size(), 6u);
  MorvRect rr = host::win::RectOf(row);
  // The first frame starts 2 pixels in from the row, after the 8-character prompt "Abscissa" (64
  // pixels) and a 2-pixel gap.
  int16_t left = static_cast<int16_t>(rr.left + 2 + 8 * kLw + 2);
  // Each frame is its text plus lw / 4: "-0.1" is 32 + 2 = 34, "1.1" is 24 + 2 = 26 and ".3" is 16
  // + 2 = 18.
  const int widths[3] = {4 * kLw + kLw / 4, 3 * kLw + kLw / 4, 2 * kLw + kLw / 4};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(frames[static_cast<size_t>(i)].left, left);
    EXPECT_EQ(frames[static_cast<size_t>(i)].right - frames[static_cast<size_t>(i)].left, widths[i]);
    // The next frame starts 2 pixels after the right edge of this one.
    left = static_cast<int16_t>(frames[static_cast<size_t>(i)].right + 2);
  }

  // Min..Max off: the Tick box is disabled and the row leaves the sample.
  Press(dialog, "Min..Max", Kind::CheckBox);
  HObj tick = Find(dialog, "Tick", Kind::CheckBox);
  EXPECT_FALSE(host::win::IsEnabled(tick));
  // A disabled box refuses the press, so its value cannot change while Min..Max is off.
  EXPECT_FALSE(host::win::PressButton(tick));
  EXPECT_FALSE(host::win::IsVisible(row));
  // With no row, the diagram moves up to the container's top.
  EXPECT_EQ(host::win::RectOf(diagram).top, c.top);

  // The palette strip takes the top, the diagram the rest down to the same bottom.
  int16_t bottom = host::win::RectOf(diagram).bottom;
  Press(dialog, "Palette", Kind::CheckBox);
  EXPECT_TRUE(host::win::IsVisible(strip));
  EXPECT_EQ(host::win::RectOf(strip).top, c.top);
  // The strip is one text line (16 pixels) high, and the diagram keeps its bottom edge.
  EXPECT_EQ(host::win::RectOf(strip).bottom - c.top, kLh);
  EXPECT_EQ(host::win::RectOf(diagram).top, c.top + kLh);
  EXPECT_EQ(host::win::RectOf(diagram).bottom, bottom);

  Press(dialog, "Min..Max", Kind::CheckBox);
  EXPECT_TRUE(host::win::IsEnabled(tick));
  // With both shown, the order from the top is row, strip, diagram, each starting where the
  // previous one ends.
  EXPECT_EQ(host::win::RectOf(strip).top, host::win::RectOf(row).bottom);
  EXPECT_EQ(host::win::RectOf(diagram).top, host::win::RectOf(strip).bottom);
  EXPECT_EQ(host::win::RectOf(diagram).bottom, bottom);
  Press(dialog, "Cancel", Kind::PushButton);
}

// The sample diagram is drawn from the dialog's working copy of the settings, so changes show
// before OK and never reach the window.
TEST_F(CobwebDialogTest, TheSampleIsTheWindowsDrawingOfTheWorkRecord) {
  HObj dialog = Open("Layout...", "Attributes of graphic window");
  HObj diagram = SamplePanels(dialog).at(3);
  // Ticks every .3 from -0.1 to 1.1 on both axes, then the function's name
  // at each axis.
  std::vector<std::string> texts = {"-0.1", "0.2", "0.5", "0.8", "1.1", "-0.1", "0.2",
                                    "0.5",  "0.8", "1.1", "x",   "x"};
  // Ticks at -0.1, 0.2, 0.5, 0.8, 1.1 on the x axis, then the same on the y axis, then the
  // function name "x" for each axis.
  EXPECT_EQ(Texts(host::win::DisplayList(diagram)), texts);
  // The orbit is clipped to the diagram's frame.
  std::vector<MorvRect> frames;
  for (const DrawRecord &r : host::win::DisplayList(diagram))
    if (r.op == Op::FrameRect) frames.push_back(r.rect);
  ASSERT_EQ(frames.size(), 1u);
  // The clip of the last record must equal the single frame rectangle byte for byte.
  MorvRect clip = host::win::DisplayList(diagram).back().state.clip;
  EXPECT_EQ(std::memcmp(&clip, &frames[0], sizeof clip), 0);

  // The work record's background (palette 2 is red) and flags, not the window's.
  Press(dialog, "Label", Kind::CheckBox);
  host::win::ScriptChosenColor(2);
  Press(dialog, "Background", Kind::PushButton);
  texts.resize(10);
  EXPECT_EQ(Texts(host::win::DisplayList(diagram)), texts);
  // The first record paints the background in the colour just chosen, palette entry 2, which the
  // host renders as pure red.
  const DrawRecord &fill = host::win::DisplayList(diagram).front();
  EXPECT_EQ(fill.op, Op::PaintRect);
  EXPECT_EQ(fill.state.red, 255);
  EXPECT_EQ(fill.state.green, 0);
  EXPECT_EQ(fill.state.blue, 0);
  // The window's own background is untouched by the dialog's colour choice.
  EXPECT_NE(w->bgColor, 2);
  Press(dialog, "Cancel", Kind::PushButton);
}

// The "Set attributes of", "Join", "Width" and Stairs/Prev-Next groups.
struct AttributeGroups {
  // The stairs group holds the Stairs and Prev-Next radio buttons; it is null in dialogs without
  // them.
  HObj attrOf, join, width, stairs;
};

class CobwebAttributeTest : public CobwebDialogTest {
 protected:
  // The Stairs/Prev-Next group has no title of its own, so it is found as the parent of the Stairs
  // radio button.
  AttributeGroups Groups(HObj dialog) {
    AttributeGroups g;
    g.attrOf = Find(dialog, "Set attributes of", Kind::Group);
    g.join = Find(dialog, "Join", Kind::Group);
    g.width = Find(dialog, "Width", Kind::Group);
    // A plain lookup rather than Find, because the curve dialog has no Stairs button and that is
    // not a failure.
    HObj stairs = host::win::FindByTitle(dialog, "Stairs", Kind::RadioButton);
    g.stairs = stairs ? ParentOf(dialog, stairs) : nullptr;
    return g;
  }
};

// The Join and Width controls show whichever of the point or path attributes is being edited, and
// Prev-Next without joining disables Width.
TEST_F(CobwebAttributeTest, JoinWidthAndModeFollowTheWorkRecord) {
  w->flags |= flagFunctionChosen;
  HObj dialog = Open("Current...", "Current drawing attributes");
  AttributeGroups g = Groups(dialog);
  ASSERT_NE(g.stairs, nullptr);
  // The prompt names the current function, "x".
  EXPECT_EQ(host::win::TitleOf(Find(dialog, "Name chosen: x", Kind::Prompt)), "Name chosen: x");
  EXPECT_EQ(host::win::ValueOf(g.stairs), 1);
  EXPECT_EQ(host::win::ValueOf(g.attrOf), 1);

  // Points: Join shows the point style (solid) and takes nothing.
  EXPECT_EQ(host::win::ValueOf(g.join), 2);
  EXPECT_FALSE(host::win::IsEnabled(g.join));
  EXPECT_FALSE(host::win::ChooseListEntry(g.join, 3));
  EXPECT_EQ(host::win::ValueOf(g.join), 2);
  // Width entry 3 is the stored width 2.
  EXPECT_EQ(host::win::ValueOf(g.width), 3);

  // Paths, then Prev-Next: not joined, so Join shows "No" and Width is off.
  EXPECT_TRUE(host::win::ChooseListEntry(g.attrOf, 2));
  EXPECT_TRUE(host::win::IsEnabled(g.join));
  EXPECT_EQ(host::win::ValueOf(g.join), 2);
  // Choosing Prev-Next switches Join to entry 1 ("No"), and Width is disabled while paths are not
  // joined.
  EXPECT_TRUE(host::win::ChooseListEntry(g.stairs, 2));
  EXPECT_EQ(host::win::ValueOf(g.join), 1);
  EXPECT_EQ(host::win::ValueOf(Find(dialog, "No", Kind::RadioButton)), 1);
  EXPECT_FALSE(host::win::IsEnabled(g.width));
  // Stairs again: solid.
  EXPECT_TRUE(host::win::ChooseListEntry(g.stairs, 1));
  EXPECT_EQ(host::win::ValueOf(g.join), 2);
  EXPECT_EQ(host::win::ValueOf(Find(dialog, "Solid", Kind::RadioButton)), 1);
  EXPECT_TRUE(host::win::IsEnabled(g.width));

  // Dotted paths of width 4; points of width 6 in colour 2.
  EXPECT_TRUE(host::win::ChooseListEntry(g.join, 3));
  EXPECT_TRUE(host::win::ChooseListEntry(g.width, 5));
  // Switching back to points shows the point values again, Join 2 and Width 3, independent of the
  // path edits.
  EXPECT_TRUE(host::win::ChooseListEntry(g.attrOf, 1));
  EXPECT_EQ(host::win::ValueOf(g.join), 2);
  EXPECT_EQ(host::win::ValueOf(g.width), 3);
  // Width entry 7 gives points a stored width of 6.
  EXPECT_TRUE(host::win::ChooseListEntry(g.width, 7));
  host::win::ScriptChosenColor(2);
  Press(dialog, "Change color", Kind::PushButton);
  Press(dialog, "Clear before each point", Kind::CheckBox);
  Press(dialog, "OK", Kind::DefaultButton);

  // No name was picked: the function stays and the flag is cleared.
  EXPECT_EQ(w->flags & flagFunctionChosen, 0);
  Stored s = Description();
  EXPECT_EQ(s.x[3], "x");
  // Points take colour 2 and width 6; paths take dotted (2) and width 4.
  const uint8_t point[4] = {2, 0, 6, 1}, path[4] = {0, 0, 4, 2};
  EXPECT_EQ(0, std::memcmp(s.point, point, 4));
  EXPECT_EQ(0, std::memcmp(s.path, path, 4));
  // Stairs and Graph are kept, and "Clear before each point" adds 0x08.
  EXPECT_EQ(s.options, 0x02 | 0x04 | 0x08);
}

TEST_F(CobwebAttributeTest, PickingANameChoosesTheFunction) {
  HObj dialog = Open("Current...", "Current drawing attributes");
  for (const char *group : {"Axes", "Graphic attributes", "Options", "Sample of window"})
    Find(dialog, group, Kind::Group);
  Find(dialog, "Prev-Next", Kind::RadioButton);
  std::vector<HObj> lists = host::win::FindAll(dialog, Kind::List);
  // The only list is the list of names to choose the function from.
  ASSERT_EQ(lists.size(), 1u);
  // 13 characters wide, 6 lines high (the class text "4,11,(6,13)").
  MorvRect list = host::win::RectOf(lists[0]);
  // 13 characters of 8 pixels plus 20 wide (124), and 6 lines of 16 pixels plus 4 high (100).
  EXPECT_EQ(list.right - list.left, 13 * kLw + 20);
  EXPECT_EQ(list.bottom - list.top, 6 * kLh + 4);
  // The model's state x and parameter r, followed by "t".
  std::vector<std::string> names = {"x", "r", "t"};
  EXPECT_EQ(host::win::ItemsOf(lists[0]), names);
  // Entries are 1-based: entry 2 is "r", and the prompt follows the choice at once.
  EXPECT_TRUE(host::win::ChooseListEntry(lists[0], 2));
  EXPECT_NE(host::win::FindByTitle(dialog, "Name chosen: r", Kind::Prompt), nullptr);
  Press(dialog, "OK", Kind::DefaultButton);
  // OK with a picked name sets the flag and stores the name for the x axis only; the y axis keeps
  // "x".
  EXPECT_NE(w->flags & flagFunctionChosen, 0);
  Stored s = Description();
  EXPECT_EQ(s.x[3], "r");
  EXPECT_EQ(s.y[3], "x");
}

TEST_F(CobwebAttributeTest, CancelKeepsTheCurrentAttributes) {
  uint16_t fg = w->fgColor;
  w->flags |= flagFunctionChosen;
  HObj dialog = Open("Current...", "Current drawing attributes");
  // No help request was made before the Help button is pressed.
  EXPECT_EQ(host::win::HelpRequests().size(), 0u);
  Press(dialog, "Help", Kind::PushButton);
  EXPECT_EQ(host::win::HelpRequests().back(), "show kh_1DSWinCurrentAttr");
  AttributeGroups g = Groups(dialog);
  // Entry 3 of the names list, later discarded with the other changes by Cancel.
  EXPECT_TRUE(host::win::ChooseListEntry(host::win::FindAll(dialog, Kind::List)[0], 3));
  EXPECT_TRUE(host::win::ChooseListEntry(g.stairs, 2));
  EXPECT_TRUE(host::win::ChooseListEntry(g.width, 9));
  host::win::ScriptChosenColor(6);
  Press(dialog, "Change color", Kind::PushButton);
  Press(dialog, "Clear before each point", Kind::CheckBox);
  Press(dialog, "Cancel", Kind::PushButton);
  EXPECT_EQ(WindowTitled("Current drawing attributes"), nullptr);
  EXPECT_NE(w->flags & flagFunctionChosen, 0);
  EXPECT_STREQ(w->title, "1D staircase");
  ExpectDefaultDescription(Description(), static_cast<uint8_t>(fg));
}

TEST_F(CobwebAttributeTest, CurveDialogFollowsTheCurveAttributeProtocol) {
  // Forward is run first so that the Curve dialog has a current curve to edit.
  ASSERT_TRUE(host::win::ChooseMenuItem(w, "Forward"));
  host::win::ForgetUtilityCalls();
  HObj dialog = Open("Curve...", "Drawing attributes of current curve");
  // Opening locks the interface and sets up the dialog context and attribute editing before the
  // current curve's attributes are restored into the dialog.
  std::vector<std::string> opening = {"LockInterface",   "SetDialogContext", "SetAttrEditMode",
                                      "BeginCurveAttrEdit", "SaveAttrState", "GetAttrStream",
                                      "RestoreCurveAttr"};
  EXPECT_EQ(host::win::UtilityCalls(), opening);
  // The curve dialog has no name list and no Stairs/Prev-Next choice.
  EXPECT_TRUE(host::win::FindAll(dialog, Kind::List).empty());
  EXPECT_EQ(host::win::FindByTitle(dialog, "Stairs"), nullptr);
  Press(dialog, "Help", Kind::PushButton);
  EXPECT_EQ(host::win::HelpRequests().back(), "show kh_1DSWinCurveAttr");

  AttributeGroups g = Groups(dialog);
  EXPECT_TRUE(host::win::ChooseListEntry(g.attrOf, 2));
  EXPECT_TRUE(host::win::ChooseListEntry(g.join, 3));
  EXPECT_TRUE(host::win::ChooseListEntry(g.width, 6));
  host::win::ForgetUtilityCalls();
  Press(dialog, "OK", Kind::DefaultButton);
  // OK saves the curve's attributes, writes the stream and rebuilds. It then undoes the opening
  // calls in reverse order: state, stream, edit mode, curve edit, dialog context and lock.
  std::vector<std::string> ok = {"SaveCurveAttr",    "PutAttrStream",   "RebuildWindow",
                                 "RestoreAttrState", "DropAttrStream",  "ResetAttrEditMode",
                                 "EndCurveAttrEdit", "ResetDialogContext", "UnlockInterface"};
  EXPECT_EQ(host::win::UtilityCalls(), ok);
  EXPECT_TRUE(host::win::BalanceProblems().empty());

  // The curve keeps the edited path; the window's own attributes stay.
  dialog = Open("Curve...", "Drawing attributes of current curve");
  g = Groups(dialog);
  EXPECT_TRUE(host::win::ChooseListEntry(g.attrOf, 2));
  EXPECT_EQ(host::win::ValueOf(g.join), 3);
  EXPECT_EQ(host::win::ValueOf(g.width), 6);
  EXPECT_TRUE(host::win::ChooseListEntry(g.width, 10));
  host::win::ForgetUtilityCalls();
  Press(dialog, "Cancel", Kind::PushButton);
  // Cancel runs the same unwinding as OK, without saving, writing or rebuilding.
  std::vector<std::string> cancel = {"RestoreAttrState", "DropAttrStream", "ResetAttrEditMode",
                                     "EndCurveAttrEdit", "ResetDialogContext", "UnlockInterface"};
  EXPECT_EQ(host::win::UtilityCalls(), cancel);

  // The width 10 chosen before Cancel was not kept; the curve still has 6.
  dialog = Open("Curve...", "Drawing attributes of current curve");
  g = Groups(dialog);
  EXPECT_TRUE(host::win::ChooseListEntry(g.attrOf, 2));
  EXPECT_EQ(host::win::ValueOf(g.width), 6);
  Press(dialog, "Cancel", Kind::PushButton);
  Stored s = Description();
  // The window's own point and path attributes are still the defaults in the host's default
  // foreground, because the edits went only to the curve.
  const uint8_t attr[4] = {static_cast<uint8_t>(*host::win::UtilityTable()->DefaultForeground), 0, 2, 1};
  EXPECT_EQ(0, std::memcmp(s.point, attr, 4));
  EXPECT_EQ(0, std::memcmp(s.path, attr, 4));
}

// For each dialog, closing its window behaves like Cancel: the window count returns to its earlier
// value, the last call is the unlock, and nothing is left unbalanced.
TEST_F(CobwebAttributeTest, TheCloseBoxCancels) {
  ASSERT_TRUE(host::win::ChooseMenuItem(w, "Forward"));
  for (const char *item : {"Layout...", "Current...", "Curve..."}) {
    // The count before opening; each dialog must add exactly one window, and it is the last one
    // listed.
    size_t windows = host::win::Windows().size();
    ASSERT_TRUE(host::win::ChooseMenuItem(w, item));
    ASSERT_EQ(host::win::Windows().size(), windows + 1) << item;
    host::win::ForgetUtilityCalls();
    EXPECT_TRUE(host::win::CloseWindow(host::win::Windows().back()));
    EXPECT_EQ(host::win::Windows().size(), windows) << item;
    EXPECT_EQ(host::win::UtilityCalls().back(), "UnlockInterface") << item;
    EXPECT_TRUE(host::win::BalanceProblems().empty()) << item;
  }
}

// ---- The sample's orbit ---------------------------------------------------------

// The logistic map y = 4x(1 - x) from 0.2, worked by hand:
// 0.2 -> 0.64 -> 0.9216 -> 0.28901376 -> 0.82193922612265... -> 0.58542053873419...
// and one more step for Prev-Next's last point: 0.97081332624943...
const double kOrbit[7] = {0.2, 0.64, 0.9216, 0.28901376, 0.8219392261226504, 0.585420538734196,
                          0.970813326249439};

// v in -0.1 .. 1.1 over length pixels from `from`, rounded to the nearest.
// Where the exact value lies half-way between two pixels (0.2 is a quarter
// of the range), either neighbour is right: the pixel is marked with
// kHalf added, meaning "this one or the next".
constexpr int kHalf = 1 << 20;

// Maps v to a pixel, with p = (v + 0.1) * length / 1.2. With length -242 and v = 0.2, p = -60.5:
// floor gives -61 and the fraction is 0.5, so the result is from - 61 + kHalf, meaning -61 or -60.
int Pixel(double v, int from, int length) {
  double p = (v + 0.1) * length / 1.2;
  double lower = std::floor(p);
  if (std::fabs(p - lower - 0.5) < 1e-9) return from + static_cast<int>(lower) + kHalf;
  // Not a half-way case, so p is rounded to the nearest whole pixel.
  return from + static_cast<int>(std::floor(p + 0.5));
}

// Expected values at or above kHalf / 2 carry the half-way mark and accept either neighbour. Real
// pixel coordinates stay far below that threshold.
bool PixelIs(int16_t got, int expected) {
  if (expected >= kHalf / 2) return got == expected - kHalf || got == expected - kHalf + 1;
  return got == expected;
}

// x2 and y2 are compared only for Line records; points use just x1 and y1.
struct Expected {
  Op op;
  int x1, y1, x2, y2;
};

// The orbit is drawn last, so the expected records are compared against the tail of the list, and
// every one of them must be clipped.
void ExpectOrbit(const std::vector<DrawRecord> &list, const std::vector<Expected> &expected) {
  ASSERT_GE(list.size(), expected.size());
  // The index where the orbit's records start; the records before it (background, frame, ticks)
  // are not checked.
  size_t first = list.size() - expected.size();
  for (size_t i = 0; i < expected.size(); ++i) {
    const DrawRecord &r = list[first + i];
    const Expected &e = expected[i];
    SCOPED_TRACE("orbit record " + std::to_string(i));
    EXPECT_EQ(r.op, e.op);
    EXPECT_TRUE(PixelIs(r.x1, e.x1)) << r.x1;
    EXPECT_TRUE(PixelIs(r.y1, e.y1)) << r.y1;
    if (e.op == Op::Line) {
      EXPECT_TRUE(PixelIs(r.x2, e.x2)) << r.x2;
      EXPECT_TRUE(PixelIs(r.y2, e.y2)) << r.y2;
    }
    EXPECT_TRUE(r.state.clipOn);
  }
}

// The sample's orbit in staircase mode, in Prev-Next mode joined and in Prev-Next mode without
// joining, at pixels computed from the clip frame.
TEST_F(CobwebAttributeTest, SampleOrbitPixelsInBothModes) {
  HObj dialog = Open("Current...", "Current drawing attributes");
  HObj diagram = SamplePanels(dialog).at(3);
  const std::vector<DrawRecord> &list = host::win::DisplayList(diagram);
  ASSERT_FALSE(list.empty());
  // The frame the orbit is clipped to.
  MorvRect f = list.back().state.clip;
  ASSERT_LT(f.left, f.right);
  ASSERT_LT(f.top, f.bottom);
  MorvRect panel = host::win::RectOf(diagram);
  EXPECT_GE(f.left, panel.left);
  EXPECT_LE(f.right, panel.right);
  auto X = [&](double v) { return Pixel(v, f.left, f.right - f.left); };
  // y is measured from the bottom with a negative length, so larger values land higher up.
  auto Y = [&](double v) { return Pixel(v, f.bottom, f.top - f.bottom); };

  // Stairs: the first point, then per step the vertical and horizontal
  // lines, the previous point and the new point.
  std::vector<Expected> stairs = {{Op::Point, X(kOrbit[0]), Y(kOrbit[0]), 0, 0}};
  for (int i = 1; i < 6; ++i) {
    double p = kOrbit[i - 1], v = kOrbit[i];
    // A vertical from (p, p) on the diagonal to (p, v) on the graph.
    stairs.push_back({Op::Line, X(p), Y(p), X(p), Y(v)});
    // A horizontal from (p, v) across to (v, v) on the diagonal.
    stairs.push_back({Op::Line, X(p), Y(v), X(v), Y(v)});
    stairs.push_back({Op::Point, X(p), Y(p), 0, 0});
    stairs.push_back({Op::Point, X(v), Y(v), 0, 0});
  }
  ExpectOrbit(list, stairs);
  // The path pen draws the lines, the point pen the points (both width 2).
  EXPECT_EQ(list.back().state.penWidth, 2);

  // Prev-Next: the points (x_n, x_n+1) joined by lines.
  AttributeGroups g = Groups(dialog);
  // Prev-Next, then paths, then Join 2 (solid), so the pairs are joined by lines.
  EXPECT_TRUE(host::win::ChooseListEntry(g.stairs, 2));
  EXPECT_TRUE(host::win::ChooseListEntry(g.attrOf, 2));
  EXPECT_TRUE(host::win::ChooseListEntry(g.join, 2));
  const std::vector<DrawRecord> &next = host::win::DisplayList(diagram);
  // Points are (x_n, x_n+1), so five steps need x6, the seventh kOrbit value.
  std::vector<Expected> prevNext = {{Op::Point, X(kOrbit[0]), Y(kOrbit[1]), 0, 0}};
  for (int i = 1; i < 6; ++i) {
    prevNext.push_back({Op::Line, X(kOrbit[i - 1]), Y(kOrbit[i]), X(kOrbit[i]), Y(kOrbit[i + 1])});
    prevNext.push_back({Op::Point, X(kOrbit[i - 1]), Y(kOrbit[i]), 0, 0});
    prevNext.push_back({Op::Point, X(kOrbit[i]), Y(kOrbit[i + 1]), 0, 0});
  }
  ExpectOrbit(next, prevNext);

  // Not joined: only the points.
  EXPECT_TRUE(host::win::ChooseListEntry(g.join, 1));
  const std::vector<DrawRecord> &points = host::win::DisplayList(diagram);
  std::vector<Expected> alone;
  for (int i = 0; i < 6; ++i) alone.push_back({Op::Point, X(kOrbit[i]), Y(kOrbit[i + 1]), 0, 0});
  ExpectOrbit(points, alone);
  size_t lines = 0;
  for (const DrawRecord &r : points)
    if (r.op == Op::Line && r.state.penWidth == 2) ++lines;
  EXPECT_EQ(lines, 0u);
  Press(dialog, "Cancel", Kind::PushButton);
}

}  // namespace
