// A window class driven through the host as the real host would: loaded by
// the loader, its window created, drawn, driven through its menu, a dialog
// and the mouse, replayed, saved and restored.  Positions are computed by
// hand from the fixed metrics and the panel's non-zero corner.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lifecycle.h"
#include "window/classhost.h"
#include "services/core.h"
#include "services/inter.h"
#include "loader.h"
#include "window/session.h"
#include "testutil.h"
#include "winfixclass.h"
#include "window/winsys.h"

namespace {

using host::win::DisplayList;
using host::win::DrawRecord;
using host::win::Kind;
using host::win::Op;

int Affine(double *x, double *, double *, double *out) {
  out[0] = 0.5 * x[0] + 0.25;
  return 0;
}

int Reciprocal(double *x, double *, double *, double *out) {
  out[0] = 1.0 / x[0];
  return 0;
}

class ClassHostTest : public testing::Test {
 protected:
  ClassHostTest() {
    host::win::ResetClassHost();
    baseBlocks = host::LiveBlockCount();
    lib = LibraryLock("WINFIX");
    EXPECT_NE(lib, nullptr);
    auto get = reinterpret_cast<GetClassTableProc>(LibraryFuncAddress(lib, "fxw_GetClassTable"));
    state = reinterpret_cast<FixtureClassStateProc>(LibraryFuncAddress(lib, "fxw_State"))();
    members = get(host::win::UtilityTable());
    host::win::SetClassModel(host::win::MapClassModel({"x"}, {"r"}));
    host::win::InitPointValues(0) = {0.1};
    host::win::SetSystemRhs(Affine);
    host::win::SetMapComputation(5);
  }
  ~ClassHostTest() override { host::win::ResetClassHost(); }

  HObj Panel(ClassWindowRecord *w) {
    std::vector<HObj> panels = host::win::FindAll(w->window, Kind::Panel);
    return panels.empty() ? nullptr : panels[0];
  }

  host::win::Session session{"[Libraries]\nWINFIX=" WINFIX_MODULE "\n"};
  size_t baseBlocks = 0;
  void *lib = nullptr;
  FixtureClassState *state = nullptr;
  const ClassMemberTable *members = nullptr;
};

// The point of value v in the 200-pixel panel at x = 8: 8 + round(v * 199).
int16_t PixelOf(double v) { return static_cast<int16_t>(8 + std::lround(v * 199)); }

TEST_F(ClassHostTest, WindowIsDrawnComputedReplayedAndRestored) {
  ClassWindowRecord *w = host::win::OpenClassWindow(members, 200, 120);
  ASSERT_NE(w, nullptr);
  EXPECT_STREQ(w->title, "Fixture window");
  EXPECT_EQ(state->resolved, 1);
  // Prompt (8, 8)-(64, 28), field (8, 36)-(80, 56), panel at (8, 64).
  HObj panel = Panel(w);
  MorvRect r = host::win::RectOf(panel);
  EXPECT_EQ(r.left, 8);
  EXPECT_EQ(r.top, 64);
  EXPECT_EQ(r.right, 208);
  EXPECT_EQ(r.bottom, 184);
  // Shown: the panel was drawn once: fill, frame, the function's name one
  // character in, baseline one line down less the descent.
  EXPECT_EQ(state->panelDraws, 1);
  const std::vector<DrawRecord> *list = &DisplayList(panel);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].op, Op::PaintRect);
  EXPECT_EQ((*list)[0].state.red, 255);  // background: palette 1, white
  EXPECT_EQ((*list)[1].op, Op::FrameRect);
  EXPECT_EQ((*list)[2].text, "x");
  EXPECT_EQ((*list)[2].x1, 8 + 8);
  EXPECT_EQ((*list)[2].y1, 64 + 16 - 3);

  // Forward: x(n+1) = x(n)/2 + 1/4 from 0.1: 0.1, 0.3, 0.4, 0.45, 0.475.
  ASSERT_TRUE(host::win::ChooseMenuItem(w, "Forward"));
  ASSERT_EQ(host::win::CurveCount(), 1u);
  const double x[] = {0.1, 0.3, 0.4, 0.45, 0.475};
  list = &DisplayList(panel);
  ASSERT_EQ(list->size(), 8u);
  for (int i = 0; i < 5; ++i) {
    const DrawRecord &p = (*list)[3 + i];
    EXPECT_EQ(p.op, Op::Point);
    EXPECT_EQ(p.x1, PixelOf(x[i])) << i;
    EXPECT_EQ(p.y1, 64 + 32 + i + 1) << i;
    EXPECT_EQ(p.state.penWidth, 2);
    EXPECT_EQ(p.state.red + p.state.green + p.state.blue, 0);
  }
  EXPECT_EQ(state->gInit, 1);
  EXPECT_EQ(state->mProcess, 5);
  EXPECT_EQ(state->nesting, 0);

  // Redraw: the panel afresh, then the stored curve replayed synchronously.
  ASSERT_TRUE(host::win::ChooseMenuItem(w, "Redraw diagram"));
  EXPECT_EQ(state->panelDraws, 2);
  EXPECT_EQ(DisplayList(panel).size(), 8u);
  EXPECT_EQ(state->mProcess, 10);
  ASSERT_TRUE(host::win::ChooseMenuItem(w, "Extend"));
  EXPECT_EQ(host::win::CurvePoints(0).size(), 10u);
  EXPECT_EQ(DisplayList(panel).size(), 13u);
  EXPECT_NEAR(host::win::CurvePoints(0)[9][0][0], 0.5 - 0.4 / 512, 1e-15);
  EXPECT_TRUE(host::win::BalanceProblems().empty());

  // Save, restore, save again: the same bytes, assembled here by hand.
  std::vector<uint8_t> saved = host::win::CloseClassWindow(w);
  std::vector<uint8_t> expected = {2, 0, 0, 0, 'x', 0, 0, 0, 2, 1,
                                   0, 0, 0, 0, 0, 0, 0, 0,              // xmin 0
                                   0, 0, 0, 0, 0, 0, 0xf0, 0x3f,        // xmax 1
                                   15, 0, 0, 0};
  for (char c : std::string("Fixture window")) expected.push_back(static_cast<uint8_t>(c));
  expected.push_back(0);
  EXPECT_EQ(saved, expected);
  EXPECT_EQ(host::LiveBlockCount(), baseBlocks);
  w = host::win::OpenClassWindow(members, 200, 120, &saved);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(host::win::CloseClassWindow(w), saved);
  EXPECT_EQ(host::LiveBlockCount(), baseBlocks);
  EXPECT_TRUE(host::win::Messages().empty()) << host::win::Messages().front();
}

TEST_F(ClassHostTest, DialogChangesTheWidthAndEveryContextIsBalanced) {
  ClassWindowRecord *w = host::win::OpenClassWindow(members, 200, 120);
  ASSERT_TRUE(host::win::ChooseMenuItem(w, "Forward"));
  // Cancel first, then Help, then OK with a new width.
  for (const char *button : {"Cancel", "Help", "OK"}) {
    ASSERT_TRUE(host::win::ChooseMenuItem(w, "Width..."));
    ASSERT_EQ(host::win::Windows().size(), 2u);
    HObj dialog = host::win::Windows()[1];
    EXPECT_EQ(host::win::BalanceProblems().size(), 2u);  // lock and dialog context
    HObj field = host::win::FindAll(dialog, Kind::TextField)[0];
    EXPECT_EQ(host::win::TitleOf(field), "2");
    // The titled group "Width": margins 8 below a title line of 16.
    HObj group = host::win::FindByTitle(dialog, "Width", Kind::Group);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(host::win::RectOf(field).left, host::win::RectOf(group).left + 8);
    EXPECT_EQ(host::win::RectOf(field).top, host::win::RectOf(group).top + 16 + 8);
    ASSERT_TRUE(host::win::SetFieldText(field, "4"));
    ASSERT_TRUE(host::win::PressButton(host::win::FindByTitle(dialog, button)));
    if (std::string(button) == "Help") {
      EXPECT_EQ(host::win::HelpRequests().back(), "show kh_FixtureWidth");
      ASSERT_TRUE(host::win::CloseWindow(dialog));  // the close box
    }
    EXPECT_EQ(host::win::Windows().size(), 1u);
    EXPECT_TRUE(host::win::BalanceProblems().empty()) << host::win::BalanceProblems()[0];
  }
  EXPECT_EQ(host::win::DialogPrompts().back(), "Waiting for attributes setting");
  // OK rebuilt the controls and redrew; the stored curve keeps the
  // attributes it was computed with, a new curve takes the new width.
  const std::vector<DrawRecord> &list = DisplayList(Panel(w));
  ASSERT_EQ(list.size(), 8u);
  EXPECT_EQ(list[3].state.penWidth, 2);
  ASSERT_TRUE(host::win::ChooseMenuItem(w, "Forward"));
  ASSERT_EQ(list.size(), 13u);
  EXPECT_EQ(list[12].state.penWidth, 4);
  host::win::CloseClassWindow(w);
  EXPECT_EQ(host::LiveBlockCount(), baseBlocks);
}

TEST_F(ClassHostTest, MouseClickSetsTheInitialPointAndDragDrawsAnInvertedBand) {
  ClassWindowRecord *w = host::win::OpenClassWindow(members, 200, 120);
  HObj panel = Panel(w);
  // A click at x = 48: 0 + (48 - 8) / 199.
  ASSERT_TRUE(host::win::MousePress(panel, 48, 100));
  ASSERT_TRUE(host::win::MouseRelease(panel, 48, 100));
  EXPECT_EQ(host::win::InitPointCommits(), 1);
  EXPECT_DOUBLE_EQ(host::win::InitPointValues(0)[0], 40.0 / 199.0);
  // A drag: a band, then the band erased and the next one drawn, inverting.
  size_t before = DisplayList(panel).size();
  host::win::MousePress(panel, 20, 80);
  host::win::MouseDrag(panel, 60, 110);
  host::win::MouseDrag(panel, 70, 120);
  host::win::MouseRelease(panel, 70, 120);
  const std::vector<DrawRecord> &list = DisplayList(panel);
  ASSERT_EQ(list.size(), before + 3);
  const DrawRecord &first = list[before], &erase = list[before + 1], &second = list[before + 2];
  EXPECT_TRUE(first.state.invert && erase.state.invert && second.state.invert);
  EXPECT_EQ(first.rect.left, 20);
  EXPECT_EQ(first.rect.bottom, 110);
  EXPECT_EQ(erase.rect.right, first.rect.right);
  EXPECT_EQ(second.rect.right, 70);
  EXPECT_EQ(host::win::InitPointCommits(), 1);  // a drag sets nothing
  // While the host is busy, presses are ignored.
  host::win::SetHostBusy(true);
  host::win::MousePress(panel, 100, 100);
  host::win::MouseRelease(panel, 100, 100);
  EXPECT_EQ(host::win::InitPointCommits(), 1);
  host::win::SetHostBusy(false);
  // A picture to look at.
  ASSERT_TRUE(host::win::ChooseMenuItem(w, "Forward"));
  std::string error;
  const char *keep = std::getenv("MORV_KEEP_PNG");
  EXPECT_TRUE(host::win::WritePng(panel, keep ? keep : session.Dir() + "/w.png", &error)) << error;
  host::win::CloseClassWindow(w);
}

TEST_F(ClassHostTest, MathsTrapSurvivesRepeatedFaults) {
  ClassWindowRecord *w = host::win::OpenClassWindow(members, 200, 120);
  host::win::SetSystemRhs(Reciprocal);
  // Samples at 0, 1, 0, 1, 0, 1: every 1/0 faults and is skipped.
  for (int round = 1; round <= 3; ++round) {
    ASSERT_TRUE(host::win::ChooseMenuItem(w, "Sample"));
    EXPECT_EQ(state->faults, 3 * round);
    EXPECT_EQ(state->samples, 3 * round);
    EXPECT_TRUE(host::win::BalanceProblems().empty());
  }
  EXPECT_EQ(host::win::MathTrapsTaken(), 9);
  // Disarmed, a division by zero is quiet again.
  volatile double zero = 0;
  EXPECT_TRUE(std::isinf(1.0 / zero));
  host::win::CloseClassWindow(w);
}

// The maths trap and the program's way out (common/lifecycle.h) share
// SIGFPE: while the trap is armed a fault jumps back into the class; once it
// is released, a SIGFPE ends the program by the way out, with the signal's
// status and the directories it owns removed.
TEST_F(ClassHostTest, AReleasedMathsTrapLeavesSigfpeToTheWayOut) {
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    morv::InstallEndings();
    morv::OwnedDirectory owned(session.Dir() + "/owned-XXXXXX");
    ClassWindowRecord *w = host::win::OpenClassWindow(members, 200, 120);
    host::win::SetSystemRhs(Reciprocal);
    if (owned.Path().empty() || !host::win::ChooseMenuItem(w, "Sample") || state->faults != 3) _exit(2);
    if (write(report[1], owned.Path().data(), owned.Path().size()) < 0) _exit(2);
    raise(SIGFPE);
    _exit(3);
  }
  close(report[1]);
  char path[4096] = {};
  EXPECT_GT(read(report[0], path, sizeof path - 1), 0);
  close(report[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGFPE) << status;
  EXPECT_FALSE(std::filesystem::exists(path)) << path;
}

TEST_F(ClassHostTest, StreamsBlocksAndBadArguments) {
  const UtilityFuncTable *u = host::win::UtilityTable();
  // A null stream writes nothing and does not fail.
  u->WriteBlock(nullptr, 0, "abc", 4);
  u->WriteBytes(nullptr, "abc", 3);
  HostStream *s = host::win::NewStream();
  u->WriteBlock(s, 0, "abc", 4);
  u->WriteBlock(s, 0, nullptr, 0);
  u->WriteBytes(s, "\x01\x02", 2);
  EXPECT_EQ(host::win::StreamBytes(s), (std::vector<uint8_t>{4, 0, 0, 0, 'a', 'b', 'c', 0, 0, 0, 0, 0, 1, 2}));
  HostStream *in = host::win::NewStream(host::win::StreamBytes(s));
  char *block = static_cast<char *>(u->ReadBlock(in, 0));
  EXPECT_STREQ(block, "abc");
  EXPECT_EQ(*u->ReadStatus, 4);  // the block's byte count: as far as a class may read
  host::CoreTable()->MemFree(block);
  EXPECT_EQ(u->ReadBlock(in, 0), nullptr);  // the empty block: nothing to read
  EXPECT_EQ(*u->ReadStatus, 0);
  uint8_t two[2];
  EXPECT_EQ(u->ReadBytes(in, two, 2), 2);
  EXPECT_EQ(two[1], 2);
  EXPECT_EQ(u->ReadBlock(in, 0), nullptr);  // nothing left
  EXPECT_EQ(*u->ReadStatus, 0);
  // A block longer than the stream: null and a message, never a read past.
  HostStream *cut = host::win::NewStream({200, 0, 0, 0, 'x'});
  EXPECT_EQ(u->ReadBlock(cut, 0), nullptr);
  EXPECT_EQ(*u->ReadStatus, 0);
  EXPECT_FALSE(host::win::Messages().empty());
  host::win::FreeStream(s);
  host::win::FreeStream(in);
  host::win::FreeStream(cut);
  // Classes, elements and expressions.
  EXPECT_EQ(u->GetClassGlobId(3), 4);
  EXPECT_TRUE(u->GetClassGlobId(4) & 0x8000);
  ClassRef ref{};
  ref.globId = 1;
  EXPECT_EQ(*u->GetClassSize(&ref), 1);
  double v = 0;
  EXPECT_EQ(u->EvaluateExpression("%Code(SPECCL_MSUP)", &v), 0);
  EXPECT_EQ(v, 4);
  EXPECT_EQ(u->EvaluateExpression("-(1 + 2) * 3 / 4", &v), 0);
  EXPECT_EQ(v, -2.25);
  EXPECT_NE(u->EvaluateExpression("1/0", &v), 0);
  EXPECT_NE(u->EvaluateExpression("2 +", &v), 0);
  EXPECT_NE(u->EvaluateExpression("%Code(Nothing)", &v), 0);
  int16_t pos = -1, off = -1;
  EXPECT_EQ(u->ResolveFunction("r", &pos, &off), 1);
  EXPECT_EQ(pos, 1);
  EXPECT_EQ(off, 0);
  EXPECT_EQ(u->ResolveFunction("nothing", &pos, &off), 0);
  EXPECT_EQ(u->GetInitPointSlot(4), 4);
  EXPECT_EQ(*static_cast<uint32_t *>(u->GetInitPointData(4)), 1u);
  EXPECT_EQ(u->GetInitPointData(9), nullptr);
  // Bad records and positions: a message each, no crash.
  host::win::ClearMessages();
  ClassWindowRecord bogus{};
  u->PushCurrentWindow(&bogus);
  u->PopCurrentWindow();
  u->UnlockInterface();
  u->ResetDialogContext();
  const char *name = nullptr;
  u->GetElementName(7, 1, &name, nullptr);
  EXPECT_STREQ(name, "");
  u->MenuRedrawDiagram(0);
  EXPECT_EQ(host::win::Messages().size(), 6u);
  EXPECT_TRUE(host::win::BalanceProblems().empty());
  // Slots no class calls still trap.
  std::string out;
  EXPECT_TRUE(host::win::test::Aborts([u] { u->reserved_8(); }, &out));
  EXPECT_NE(out.find("UtilityFuncTable slot 8"), std::string::npos) << out;
  EXPECT_TRUE(host::win::test::Aborts([u] { u->reserved_71(); }, &out));
  EXPECT_NE(out.find("UtilityFuncTable slot 71"), std::string::npos) << out;
}

// Signs and parentheses nest up to a bound of 200, as in the formulas of the
// files; a text nested deeper, however deep, is refused like any other bad
// text, never read at the cost of the stack.
TEST_F(ClassHostTest, ExpressionsNestedBeyondTheBoundAreRefused) {
  const UtilityFuncTable *u = host::win::UtilityTable();
  auto nested = [](size_t n) { return std::string(n, '(') + "1+2" + std::string(n, ')'); };
  struct Case {
    std::string text;
    bool read;
    double value;
  } const cases[] = {
      {std::string(150, '-') + "2", true, 2},        // an even number of signs
      {std::string(151, '-') + "2", true, -2},
      {std::string(150, '+') + "-(3)", true, -3},
      {nested(150), true, 3},
      {"-" + nested(100) + "*" + nested(100), true, -9},  // side by side, not nested
      {std::string(1000000, '-') + "1", false, 0},
      {std::string(1000000, '+') + "1", false, 0},
      {nested(100000), false, 0},
      {std::string(100000, '(') + "1", false, 0},
      {std::string(500000, '-') + nested(50000), false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40) + " (" + std::to_string(c.text.size()) + " characters)");
    double v = 12345;
    if (c.read) {
      EXPECT_EQ(u->EvaluateExpression(c.text.c_str(), &v), 0);
      EXPECT_EQ(v, c.value);
    } else {
      EXPECT_NE(u->EvaluateExpression(c.text.c_str(), &v), 0);
      EXPECT_EQ(v, 12345);
    }
  }
}

TEST_F(ClassHostTest, PointsWithoutAValueAreNotDrawnAndTextExportWorks) {
  ClassWindowRecord *w = host::win::OpenClassWindow(members, 200, 120);
  host::win::AddCurve("gaps", {{{0.5}, {0}, {0}, {}}, {{1.7976931348623157e308}, {0}, {0}, {}}});
  host::win::RedrawDiagram(w);
  EXPECT_EQ(state->skipped, 1);
  EXPECT_EQ(DisplayList(Panel(w)).size(), 4u);
  std::vector<uint8_t> saved = host::win::CloseClassWindow(w);
  std::string path = session.Dir() + "/w.txt", error;
  ASSERT_TRUE(host::win::ExportClassWindow(members, saved, path, &error)) << error;
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "   func=x\n   x=(0,1)\n");
  EXPECT_EQ(host::LiveBlockCount(), baseBlocks);
}

}  // namespace

namespace {

TEST_F(ClassHostTest, CurveAttributeProtocolDuplicateAndNamesList) {
  const UtilityFuncTable *u = host::win::UtilityTable();
  ClassWindowRecord *w = host::win::OpenClassWindow(members, 200, 120);
  ASSERT_TRUE(host::win::ChooseMenuItem(w, "Forward"));  // stored with width 2
  FixtureDescription *d = static_cast<FixtureDescription *>(w->description);
  d->pointAttr.width = 7;
  // The curve-attribute dialog's calls, in its order.
  CurveRecord *curve = u->CurrentCurve;
  ASSERT_NE(curve, nullptr);
  EXPECT_STREQ(CurveRecordName(curve), "Curve 1");
  u->SetAttrEditMode(1);
  u->BeginCurveAttrEdit(curve);
  int16_t set = -1;
  int32_t aux = -1;
  u->SaveAttrState(&set, &aux);
  ByteStore **store = nullptr;
  u->GetAttrStream(static_cast<int16_t>(set + 1), &store);
  ASSERT_NE(store, nullptr);
  host::CoreTable()->ByteStoreSeek(*store, 0, SEEK_SET);
  u->RestoreCurveAttr(curve, *store, 0);
  EXPECT_EQ(d->pointAttr.width, 2);  // the curve's own attributes applied
  d->pointAttr.width = 5;            // edited, then OK
  u->SaveCurveAttr(curve, 0, *store, 0);
  u->PutAttrStream(static_cast<int16_t>(set + 1), &store);
  EXPECT_EQ(host::win::BalanceProblems().size(), 4u);
  u->RestoreAttrState(set, aux);
  u->DropAttrStream(set, &store);
  u->ResetAttrEditMode();
  u->EndCurveAttrEdit(curve);
  EXPECT_TRUE(host::win::BalanceProblems().empty()) << host::win::BalanceProblems()[0];
  // The replay draws the curve with its new attributes.
  d->pointAttr.width = 1;
  host::win::RedrawDiagram(w);
  EXPECT_EQ(DisplayList(Panel(w))[3].state.penWidth, 5);
  EXPECT_EQ(d->pointAttr.width, 1);  // PopAttr gave the window its own back

  // A duplicate gets its own window with the description handed over.
  auto *copy = static_cast<FixtureDescription *>(host::CoreTable()->MemAlloc(sizeof(FixtureDescription)));
  *copy = *d;
  copy->funcName = static_cast<char *>(host::CoreTable()->MemAlloc(2));
  copy->funcName[0] = 'x';
  EXPECT_EQ(u->DuplicateWindow(w, copy), 0);
  ClassWindowRecord *dup = host::win::LastDuplicate();
  ASSERT_NE(dup, nullptr);
  EXPECT_EQ(dup->description, copy);
  EXPECT_STREQ(dup->title, "Fixture window");
  EXPECT_EQ(host::win::ClassWindows().size(), 2u);

  // The names list: the function names, its extra data their texts.
  HObj names = u->CreateNamesList(w->window, 10, 4, nullptr, 0);
  EXPECT_EQ(host::win::ItemsOf(names), (std::vector<std::string>{"x", "r", "t"}));
  char **texts = static_cast<char **>(host::InterTable()->ObjectGetExtra(names));
  EXPECT_STREQ(texts[1], "r");
  char *text = nullptr;
  u->GetControlString(names, &text);
  ASSERT_NE(text, nullptr);
  host::CoreTable()->MemFree(text);
  u->UpdateMenu(&w->menuItems);
  EXPECT_EQ(host::win::UpdateMenuCount(), 1);
  host::win::CloseClassWindow(dup);
  host::win::CloseClassWindow(w);
  EXPECT_EQ(host::win::Messages().size(), 0u) << host::win::Messages()[0];
}

}  // namespace
