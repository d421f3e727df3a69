/* The help viewer in the host stand-in's headless window system, loaded and
 * driven as the host does.  Positions are worked out by hand from the
 * window system's fixed metrics: the text fonts have size 18, so every
 * character is 12 pixels wide, the line height is 23 (ascent 18, descent 4,
 * leading 1) and the text baseline 19 below a line's top; the standard line
 * height is 16, so a topic's space before paragraphs is 8.  The panel sits
 * wherever the window's layout puts it (not at the origin): positions are
 * given relative to its corner (L, T) and its right edge R = L + 320. */
#include <algorithm>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

#include "services/core.h"
#include "loader.h"
#include "settings.h"
#include "viewerenv.h"

using namespace viewerenv;
namespace win = host::win;

namespace {

class HelpWindow : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = helpset::ScratchDir(testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  std::string dir_;
};

std::string Topic(const std::string &name, const std::string &title, const std::string &body) {
  return "\\topic " + name + " {" + title + "}\n" + body + "\n\\end\n";
}

const std::string kEmpty = Topic("kh_Empty", "-No help", "No help.");

TEST_F(HelpWindow, WordsAreJustifiedInAPanelAwayFromTheOrigin) {
  std::string f = helpset::Compile(dir_, "j", kEmpty + Topic("j", "Justify", "aaaaaa bbbbbb cccccc dddd eeeeeeee"));
  Viewer v(f);
  ASSERT_EQ(v.initResult, 0);
  ASSERT_EQ(v.ex.Key("j"), 0);
  MorvRect p = v.PanelRect();
  int L = p.left, T = p.top;
  ASSERT_NE(L, 0);
  ASSERT_NE(T, 0);
  ASSERT_EQ(p.right - p.left, 320);
  /* Widths 72, 84, 84, 60 end at L + 300; " eeeeeeee" (108) does not fit.
   * Gap total 320 - 300 - 1 = 19 over three gaps: 6, 6, 7.  First top
   * T + 3 + 8, baseline + 19. */
  int b = T + 11 + 19;
  EXPECT_EQ(v.Texts(), (std::vector<Text>{{L, b, "aaaaaa"}, {L + 78, b, " bbbbbb"}, {L + 168, b, " cccccc"},
                                          {L + 259, b, " dddd"}, {L, b + 23, "eeeeeeee"}}));
  EXPECT_EQ(v.Title(), "Help - Justify");
  EXPECT_TRUE(v.Messages().empty());
  EXPECT_TRUE(win::Messages().empty()) << win::Messages().front();
}

TEST_F(HelpWindow, PagesStepForwardAndBackWithTheButtons) {
  /* Words of 13 letters (156 pixels; with a blank the second would need
   * 168 more): one per line.  Page 0: tops T + 11 +
   * 23k while T + 11 + 23k + 23 < T + 204, so k = 0 to 7; later pages start
   * at T + 3: k = 0 to 7 as well (3 + 23 x 8 + 23 = 210 reaches 204). */
  std::string body;
  for (int i = 1; i <= 20; i++) body += "word" + std::string(i < 10 ? "0000000" : "000000") + std::to_string(i) + "x ";
  std::string f = helpset::Compile(dir_, "p", kEmpty + Topic("p", "Pages", body));
  Viewer v(f);
  ASSERT_EQ(v.ex.Key("p"), 0);
  MorvRect p = v.PanelRect();
  auto texts = v.Texts();
  ASSERT_EQ(texts.size(), 8u);
  EXPECT_EQ(texts.front(), (Text{p.left, p.top + 30, "word00000001x"}));
  EXPECT_EQ(texts.back(), (Text{p.left, p.top + 30 + 7 * 23, "word00000008x"}));
  EXPECT_FALSE(win::IsEnabled(v.Button("Previous")));
  EXPECT_TRUE(win::IsEnabled(v.Button(" Next ")));

  ASSERT_TRUE(win::PressButton(v.Button(" Next ")));
  texts = v.Texts();
  ASSERT_EQ(texts.size(), 8u);
  EXPECT_EQ(texts.front(), (Text{p.left, p.top + 3 + 19, "word00000009x"}));
  EXPECT_TRUE(win::IsEnabled(v.Button("Previous")));
  ASSERT_TRUE(win::PressButton(v.Button(" Next ")));
  texts = v.Texts();
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts.back().text, "word00000020x");
  EXPECT_FALSE(win::IsEnabled(v.Button(" Next ")));
  ASSERT_TRUE(win::PressButton(v.Button("Previous")));
  EXPECT_EQ(v.Texts().front().text, "word00000009x");
  ASSERT_TRUE(win::PressButton(v.Button("Previous")));
  EXPECT_EQ(v.Texts().front().text, "word00000001x");
  EXPECT_FALSE(win::IsEnabled(v.Button("Previous")));
  EXPECT_TRUE(v.Messages().empty());
}

TEST_F(HelpWindow, AResizeKeepsTheFirstItemOfThePageOnDisplay) {
  std::string body;
  for (int i = 1; i <= 30; i++) body += "word" + std::string(i < 10 ? "0000000" : "000000") + std::to_string(i) + "x ";
  std::string f = helpset::Compile(dir_, "r", kEmpty + Topic("r", "Resize", body) + Topic("other", "Other", "x"));
  Viewer v(f);
  ASSERT_EQ(v.ex.Key("r"), 0);
  ASSERT_EQ(v.ex.Key("other"), 0);
  ASSERT_EQ(v.ex.Key("r"), 0);
  ASSERT_TRUE(win::PressButton(v.Button(" Next ")));
  ASSERT_TRUE(win::PressButton(v.Button(" Next ")));
  /* Page 2 begins with word 17. */
  ASSERT_EQ(v.Texts().front().text, "word00000017x");
  MorvRect w;
  win::ResizeWindow(v.window, 0, -100);
  (void)w;
  /* The panel is 100 pixels lower: 104 high.  Page 0: tops T + 11 + 23k with
   * 11 + 23k + 23 < 104: k = 0 to 3 (words 1 to 4); later pages: 3 + 23k + 23
   * < 104: k = 0 to 3 as well.  Word 17 is the first of page 4. */
  MorvRect p = v.PanelRect();
  EXPECT_EQ(p.bottom - p.top, 104);
  auto texts = v.Texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.front(), (Text{p.left, p.top + 3 + 19, "word00000017x"}));
  EXPECT_EQ(texts.size(), 4u);
  ASSERT_TRUE(win::PressButton(v.Button("Previous")));
  EXPECT_EQ(v.Texts().front().text, "word00000013x");
  /* The entries below were flagged: going back re-pages "other" too. */
  ASSERT_TRUE(win::PressButton(v.Button(" Back ")));
  EXPECT_EQ(v.Title(), "Help - Other");
  EXPECT_EQ(v.Texts().front().text, "x");
  EXPECT_TRUE(v.Messages().empty());
}

TEST_F(HelpWindow, TheHistoryKeepsTwentyTopics) {
  std::string source = kEmpty;
  for (int i = 1; i <= 25; i++) source += Topic("t" + std::to_string(i), "Topic " + std::to_string(i), "x");
  source += Topic("hidden", "-Hidden", "x") + Topic("long", std::string(100, 'L'), "x");
  std::string f = helpset::Compile(dir_, "h", source);
  Viewer v(f);
  HObj back = v.Button(" Back ");
  EXPECT_FALSE(win::IsEnabled(back));
  for (int i = 1; i <= 25; i++) ASSERT_EQ(v.ex.Key(("t" + std::to_string(i)).c_str()), 0);
  EXPECT_EQ(v.Title(), "Help - Topic 25");
  EXPECT_EQ(v.ex.Key("t25"), 0);   /* on display already */
  EXPECT_EQ(v.ex.Key("nosuch"), 1);
  EXPECT_EQ(v.ex.Key(nullptr), 0);
  EXPECT_EQ(v.Title(), "Help - Topic 25");
  for (int i = 24; i >= 6; i--) {
    ASSERT_TRUE(win::IsEnabled(back)) << i;
    ASSERT_TRUE(win::PressButton(back));
    EXPECT_EQ(v.Title(), "Help - Topic " + std::to_string(i));
  }
  EXPECT_FALSE(win::IsEnabled(back));
  EXPECT_EQ(v.ex.Key("hidden"), 0);
  EXPECT_EQ(v.Title(), "Help");
  EXPECT_EQ(v.ex.Key("long"), 0);
  EXPECT_EQ(v.Title(), "Help - " + std::string(90, 'L'));
  EXPECT_TRUE(v.Messages().empty());
}

bool Mapped(const char *path) {
  void *h = dlopen(path, RTLD_LAZY | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

TEST_F(HelpWindow, CloseSavesTheGeometryQueuesTheUnloadAndReleasesEverything) {
  std::string f = helpset::Compile(dir_, "c", kEmpty + Topic("a", "A", "see \\jump b {bee} $x^2$") + Topic("b", "B", "x"));
  size_t blocks = host::LiveBlockCount(), streams = host::LiveStreamCount(), stores = host::LiveStoreCount();
  size_t fonts = win::LiveFontCount();
  {
    Viewer v(f);
    ASSERT_EQ(v.initResult, 0);
    EXPECT_EQ(v.ex.Init(nullptr), 1);
    EXPECT_EQ(win::Windows().size(), 1u);
    ASSERT_EQ(v.ex.Key("a"), 0);
    ASSERT_EQ(v.ex.Key("b"), 0);
    EXPECT_EQ(host::LiveStreamCount(), streams + 1);
    ASSERT_TRUE(win::PressButton(v.Button("Close ")));
    EXPECT_FALSE(win::IsLive(v.window));
    EXPECT_EQ(host::LiveBlockCount(), blocks);
    EXPECT_EQ(host::LiveStreamCount(), streams);
    EXPECT_EQ(host::LiveStoreCount(), stores);
    EXPECT_EQ(win::LiveFontCount(), fonts);
    EXPECT_FALSE(win::SavedWindowPos("W_HELP").empty());
    /* The panel's inclusive size over the screen's: 321 / 1280, 205 / 1024. */
    char *saved = GetParamString("Currents", "S_HELP");
    ASSERT_NE(saved, nullptr);
    EXPECT_STREQ(saved, "0.250781,0.200195");
    /* The host ran the queued unload after the button's event. */
    EXPECT_FALSE(Mapped(DOCVIEW_MODULE));
    EXPECT_TRUE(v.Messages().empty());
  }
}

TEST_F(HelpWindow, TermClosesWithoutAnUnloadAndTheWindowOpensAgain) {
  std::string f = helpset::Compile(dir_, "c", kEmpty + Topic("a", "A", "x"));
  Viewer v(f);
  ASSERT_EQ(v.ex.Key("a"), 0);
  v.ex.Term();
  EXPECT_TRUE(win::Windows().empty());
  win::RunQueuedUnloads();
  EXPECT_TRUE(Mapped(DOCVIEW_MODULE));
  /* Within the same load the window opens again, with its files. */
  char list[512];
  snprintf(list, sizeof list, "%s", f.c_str());
  EXPECT_EQ(v.ex.Init(list), 0);
  ASSERT_EQ(win::Windows().size(), 1u);
  EXPECT_EQ(v.ex.Key("a"), 0);
  EXPECT_EQ(win::TitleOf(win::Windows().front()), "Help - A");
}

TEST_F(HelpWindow, TheProductHelpIsShownTopicByTopicWithoutAMessage) {
  Viewer v(PRODUCT_HELP);
  ASSERT_EQ(v.initResult, 0);
  const char *topics[] = {"kh_Empty", "kh_HelpWin"};
  for (const char *name : topics) {
    EXPECT_EQ(v.ex.Key(name), 0) << name;
    EXPECT_FALSE(v.Texts().empty()) << name;
  }
  ASSERT_TRUE(win::PressButton(v.Button(" Back ")));
  EXPECT_EQ(v.Title(), "Help");
  ASSERT_TRUE(win::PressButton(v.Button(" Help ")));
  EXPECT_EQ(v.Title(), "Help - Help window");
  std::string error;
  EXPECT_TRUE(win::WritePng(v.panel, std::string(PNG_DIR) + "/help-window.png", &error)) << error;
  EXPECT_TRUE(v.Messages().empty()) << v.Messages().front();
  EXPECT_TRUE(win::Messages().empty()) << win::Messages().front();
}

/* The text of every page of the topic shown, pages and lines joined by a
 * blank, runs of blanks made one. */
std::string TopicText(const Viewer &v) {
  std::string text;
  for (int page = 0; page < 50; page++) {
    int y = -1;
    for (const Text &t : v.Texts()) {
      if (t.y != y) text += ' ';
      y = t.y;
      text += t.text;
    }
    HObj next = v.Button(" Next ");
    if (!next || !win::IsEnabled(next) || !win::PressButton(next)) break;
  }
  std::string single;
  for (char c : text)
    if (c != ' ' || (!single.empty() && single.back() != ' ')) single += c;
  return single;
}

/* The topic of the hardcopy dialog says the rules for the file name in the
 * previewer and printer commands: a relative name gets "./" in front, a
 * command of plain words runs without a shell and takes any name as one
 * word, any other runs through the shell for a name without a character a
 * shell reads specially, and a program that reads its argument as code
 * reads the name so.  The list of those characters is shown as it is
 * typed, its "$" no formula. */
TEST_F(HelpWindow, TheHardcopyTopicSaysWhatHoldsForTheNameInACommand) {
  Viewer v(PRODUCT_HELP);
  ASSERT_EQ(v.initResult, 0);
  ASSERT_EQ(v.ex.Key("kh_1DSWinHardcopy"), 0);
  const std::string text = TopicText(v);
  EXPECT_EQ(text.find("second shell"), std::string::npos) << text;
  for (const char *said :
       {"A shell reads specially the quotes ' and \", $, the backquote `, the backslash \\, the characters "
        ";|&<>()[]{}*?~!#=, blanks and control characters such as the line break.",
        "A command of plain words, holding none of these but blanks between the words and = after the first "
        "word, is run without a shell",
        "a name that does not begin with / gets \"./\" in front, so that no program takes it for an option (a "
        "name beginning with -), for a command of its own (+ to vim) or for a pipe (| to perl).",
        "the name is one word of it, whatever it holds, also where %s is part of a longer word, as in --file=%s.",
        "What a program does with the name is its own: a program that reads an argument as code reads the name "
        "so, whatever it holds. A template such as sh -c %s asks for that, and so does perl -ne print %s for a "
        "name ending in |, which perl runs as a command.",
        "Any other command is run by the shell /bin/sh with the name written in place of %s, and only for a name "
        "holding none of these characters",
        "For a name holding one, the command is not run, and a message names the character.",
        "reads ~ as a line break and $(Section.Key) as the value of another setting"})
    EXPECT_NE(text.find(said), std::string::npos) << said << "\nin\n" << text;
  EXPECT_TRUE(v.Messages().empty());
}

/* The middle of the drawn text t. */
bool Where(const Viewer &v, const std::string &t, int *x, int *y) {
  for (const Text &text : v.Texts())
    if (text.text == t) {
      *x = text.x + 12 * (int)t.size() / 2;
      *y = text.y - 5;
      return true;
    }
  return false;
}

int Frames(const Viewer &v) {
  int n = 0;
  for (const win::DrawRecord &d : win::DisplayList(v.panel))
    if (d.op == win::Op::FrameRect && d.state.invert) n++;
  return n;
}

TEST_F(HelpWindow, LinksAreFramedOnPressAndFollowedOnRelease) {
  std::string g = helpset::Compile(dir_, "g", Topic("far", "Far away", "far text"));
  std::string f = helpset::Compile(dir_, "l", kEmpty + Topic("a", "A", "go \\jump b {to bee} or \\jump far {away}") +
                                                  Topic("b", "B", "bee text"));
  Viewer v(f + " " + g);
  ASSERT_EQ(v.ex.Key("a"), 0);
  int x = 0, y = 0, fx = 0, fy = 0;
  ASSERT_TRUE(Where(v, " to bee", &x, &y));
  ASSERT_TRUE(Where(v, " away", &fx, &fy));
  /* The link is drawn in the jump colour and underlined. */
  for (const win::DrawRecord &d : win::DisplayList(v.panel))
    if (d.op == win::Op::Text && d.text == " to bee") {
      EXPECT_EQ(d.state.blue, 255);
      EXPECT_TRUE(d.state.font.bold);
    }
  /* Press and release away from every link: the frame comes and goes. */
  ASSERT_TRUE(win::MousePress(v.panel, (int16_t)x, (int16_t)y));
  EXPECT_EQ(Frames(v), 1);
  MorvRect p = v.PanelRect();
  ASSERT_TRUE(win::MouseRelease(v.panel, (int16_t)(p.right - 2), (int16_t)(p.bottom - 2)));
  EXPECT_EQ(Frames(v), 2);
  EXPECT_EQ(v.Title(), "Help - A");
  /* Press on one link, release on the other: the other is followed. */
  ASSERT_TRUE(win::MousePress(v.panel, (int16_t)x, (int16_t)y));
  ASSERT_TRUE(win::MouseRelease(v.panel, (int16_t)fx, (int16_t)fy));
  EXPECT_EQ(v.Title(), "Help - Far away");
  EXPECT_TRUE(win::IsEnabled(v.Button(" Back ")));
  ASSERT_TRUE(win::PressButton(v.Button(" Back ")));
  ASSERT_TRUE(win::MousePress(v.panel, (int16_t)x, (int16_t)y));
  ASSERT_TRUE(win::MouseRelease(v.panel, (int16_t)x, (int16_t)y));
  EXPECT_EQ(v.Title(), "Help - B");
  EXPECT_EQ(v.Texts().front().text, "bee");
  EXPECT_TRUE(v.Messages().empty());
}

/* A press frames the link with a dotted pen; the pen is solid again for
 * what is drawn next: the panel's top line, root signs and underlines. */
TEST_F(HelpWindow, APressLeavesThePenSolidForTheNextPage) {
  std::string f = helpset::Compile(dir_, "pen", kEmpty + Topic("a", "A", "go \\jump b {to bee}") +
                                                    Topic("b", "B", "bee \\jump a {back} $\\sqrt{x}$"));
  Viewer v(f);
  ASSERT_EQ(v.ex.Key("a"), 0);
  int x = 0, y = 0;
  ASSERT_TRUE(Where(v, " to bee", &x, &y));
  ASSERT_TRUE(win::MousePress(v.panel, (int16_t)x, (int16_t)y));
  MorvRect p = v.PanelRect();
  ASSERT_TRUE(win::MouseRelease(v.panel, (int16_t)(p.right - 2), (int16_t)(p.bottom - 2)));
  EXPECT_EQ(Frames(v), 2);
  ASSERT_EQ(v.ex.Key("b"), 0);
  int lines = 0;
  for (const win::DrawRecord &d : win::DisplayList(v.panel)) {
    if (d.op != win::Op::Line) continue;
    lines++;
    EXPECT_EQ(d.state.dash, win::DashStyle::Solid) << d.x1 << "," << d.y1 << " " << d.x2 << "," << d.y2;
  }
  /* The top line, the underline and the root sign's three strokes. */
  EXPECT_EQ(lines, 5);
  EXPECT_TRUE(v.Messages().empty());
}

/* A local link whose offset is not the start of an indexed topic (only a
 * damaged or crafted file holds one) is followed all the same: the page is
 * read from that offset, and with no topic entry the title is "Help". */
TEST_F(HelpWindow, ALinkIntoTheMiddleOfATopicShowsItUnderTheTitleHelp) {
  std::string f = helpset::Compile(dir_, "mid", kEmpty + Topic("a", "A", "go \\jump b {to bee}") +
                                                    Topic("b", "B", "first second"));
  std::string bytes = helpset::ReadFileBytes(f);
  size_t link = bytes.find("\xael"), second = bytes.find("second");
  ASSERT_NE(link, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  std::string offset;
  for (int k = 0; k < 4; k++) offset += static_cast<char>((second >> (8 * k)) & 0xff);
  bytes.replace(link + 2, 4, offset);
  helpset::WriteFileBytes(f, bytes);
  Viewer v(f);
  ASSERT_EQ(v.ex.Key("a"), 0);
  int x = 0, y = 0;
  ASSERT_TRUE(Where(v, " to bee", &x, &y));
  ASSERT_TRUE(win::MousePress(v.panel, (int16_t)x, (int16_t)y));
  ASSERT_TRUE(win::MouseRelease(v.panel, (int16_t)x, (int16_t)y));
  EXPECT_EQ(v.Title(), "Help");
  ASSERT_FALSE(v.Texts().empty());
  EXPECT_EQ(v.Texts().front().text, "second");
  EXPECT_TRUE(win::IsEnabled(v.Button(" Back ")));
  ASSERT_TRUE(win::PressButton(v.Button(" Back ")));
  EXPECT_EQ(v.Title(), "Help - A");
  EXPECT_TRUE(v.Messages().empty());
}

TEST_F(HelpWindow, TheSearchLanguageFiltersTheTitles) {
  std::string source = kEmpty + Topic("a", "Fold curves", "x") + Topic("b", "Flip curves", "x") +
                       Topic("c", "Flip points", "x") + Topic("d", "-Hidden curves", "x") +
                       "\\cond{mode=expert}\n" + Topic("e", "Expert curves", "x");
  std::string f = helpset::Compile(dir_, "s", source);
  Viewer v(f);
  v.ex.SetVar("mode", "novice");
  ASSERT_EQ(v.ex.Search(), 0);
  ASSERT_EQ(win::Windows().size(), 2u);
  HObj dialog = win::Windows().back();
  EXPECT_EQ(win::TitleOf(dialog), "Help topic search");
  HObj list = win::FindAll(dialog, win::Kind::List).at(0);
  HObj field = win::FindAll(dialog, win::Kind::TextField).at(0);
  HObj ret = win::FindAll(dialog, win::Kind::DefaultButton).at(0);
  /* Sorted, without hidden titles and false conditions. */
  EXPECT_EQ(win::ItemsOf(list), (std::vector<std::string>{"Flip curves", "Flip points", "Fold curves"}));
  ASSERT_TRUE(win::SetFieldText(field, "Fold"));
  EXPECT_EQ(win::ValueOf(list), 3);

  struct Case {
    const char *request;
    std::vector<std::string> titles;
  } cases[] = {
      {"curves & !Flip", {"Fold curves"}},
      {"curves | Flip", {"Flip curves", "Flip points", "Fold curves"}},
      {"(Fold | points) & F", {"Flip points", "Fold curves"}},
      {"Flip curves", {"Flip curves"}},
      {"Flip) curves", {"Flip curves", "Flip points"}},
      {"&|", {"Flip curves", "Flip points", "Fold curves"}},
      {"", {"Flip curves", "Flip points", "Fold curves"}},
  };
  for (const Case &c : cases) {
    ASSERT_TRUE(win::SetFieldText(field, c.request));
    ASSERT_TRUE(win::PressButton(ret));
    EXPECT_EQ(win::ItemsOf(list), c.titles) << c.request;
  }
  v.ex.SetVar("mode", "expert");
  ASSERT_TRUE(win::SetFieldText(field, "curves"));
  ASSERT_TRUE(win::PressButton(ret));
  EXPECT_EQ(win::ItemsOf(list), (std::vector<std::string>{"Expert curves", "Flip curves", "Fold curves"}));
  /* A double click shows the topic in the help window. */
  win::SetDoubleClick(true);
  ASSERT_TRUE(win::ChooseListEntry(list, 2));
  win::SetDoubleClick(false);
  EXPECT_EQ(v.Title(), "Help - Flip curves");
  ASSERT_TRUE(win::PressButton(win::FindByTitle(dialog, "Close", win::Kind::PushButton)));
  EXPECT_EQ(win::Windows().size(), 1u);
  EXPECT_FALSE(win::SavedWindowPos("W_HELPS").empty());
  EXPECT_TRUE(v.Messages().empty());
}

TEST_F(HelpWindow, AFormulaAndAFigureArePictured) {
  std::string src = helpset::ReadFileBytes(std::string(DOCBUILD_DATA) + "/sample.fig");
  helpset::WriteFileBytes(dir_ + "/sample.fig", src);
  std::string f = helpset::Compile(
      dir_, "fig",
      kEmpty + Topic("fig", "Formula and figure",
                     "The fold condition $\\frac{\\partial f}{\\partial x} = 0$ and "
                     "$\\sqrt{x^2 + y^2_1}$, $\\sum{i=1}{n}{a_i}$, "
                     "$\\matrix 2 lc 0 1 {a}{b}{c}{d}$.\\par\n"
                     "\\picture 0.5 sample.fig\n\\par A figure."));
  Viewer v(f, "/", "0.4,0.5");
  ASSERT_EQ(v.ex.Key("fig"), 0);
  std::string error;
  EXPECT_TRUE(win::WritePng(v.panel, std::string(PNG_DIR) + "/formula-figure.png", &error)) << error;
  bool oval = false, arcs = false;
  int cellsRight = -1, arcsRight = -1;  // the matrix cells "b", "d" and its arcs
  for (const win::DrawRecord &d : win::DisplayList(v.panel)) {
    if (d.op == win::Op::FrameOval) oval = true;
    if (d.op == win::Op::FrameArc) {
      arcs = true;
      arcsRight = std::max<int>(arcsRight, d.rect.right);
    }
    if (d.op == win::Op::Text && (d.text == "b" || d.text == "d"))
      cellsRight = std::max<int>(cellsRight, d.rect.right);
  }
  EXPECT_TRUE(oval);
  EXPECT_TRUE(arcs);
  // The closing parenthesis stands right of the last column, not over it.
  EXPECT_GE(arcsRight, cellsRight);
  EXPECT_TRUE(v.Messages().empty()) << v.Messages().front();
  EXPECT_TRUE(win::Messages().empty()) << win::Messages().front();
}

/* morvhost help FILE TOPIC: the driver prints each page's lines as the
 * page shows them, and takes a path with blanks as one file. */
struct DriverRun {
  int status = -1;
  std::string out;
};

/* Standard error goes to the file errFile. */
DriverRun RunDriver(const std::string &arguments, const std::string &errFile = "/dev/null") {
  std::string command = "'" MORVHOST_PROGRAM "' help " + arguments + " 2>'" + errFile + "'";
  DriverRun run;
  FILE *pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
  int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST_F(HelpWindow, TheDriverPrintsEachPageOnceFromAPathWithBlanks) {
  /* The driver's panel is 640 x 614 pixels.  Words of 30 letters (360
   * pixels) stand one per line; a first page holds the tops 11 + 23k with
   * 11 + 23k + 23 < 614 (k = 0 to 25), a later page the tops 3 + 23k (k = 0
   * to 25 as well): 60 words make pages of 26, 26 and 8 lines. */
  std::string dir = helpset::ScratchDir("driver pages") + "/my dir";
  std::filesystem::create_directories(dir);
  std::string body, expected = "Help - Pages\n";
  for (int i = 1; i <= 60; i++) {
    std::string word = "w" + std::to_string(100 + i) + std::string(26, 'x');
    body += word + " ";
    if (i == 1 || i == 27 || i == 53) expected += "--- page " + std::to_string(i / 26 + 1) + "\n";
    expected += word + "\n";
  }
  std::string f = helpset::Compile(dir, "x", kEmpty + Topic("pages", "Pages", body));
  DriverRun run = RunDriver("'" + f + "' pages");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, expected);
  /* The same file under a path without blanks: pages 2 and 3 show only
   * their own lines. */
  std::string plain = helpset::ScratchDir("driver_pages") + "/x.hlp";
  std::filesystem::copy_file(f, plain);
  run = RunDriver(plain + " pages");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, expected);
}
/* The driver shows at most 1000 pages of a topic: a topic of exactly 1000
 * pages is shown whole, one of 1001 is shown to page 1000 and the driver
 * says that it stopped there, with exit status 1.  Pages of 26 words, one
 * word a line, as above. */
TEST_F(HelpWindow, TheDriverSaysWhenATopicGoesOnAfterAThousandPages) {
  struct Case {
    int words;
    int status;
    const char *message;
  } cases[] = {
      {26 * 1000, 0, ""},
      {26 * 1000 + 1, 1,
       "morvhost: the topic pages goes on after page 1000: the pages after it are not shown\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.words);
    std::string body;
    for (int i = 1; i <= c.words; i++) body += "w" + std::to_string(100000 + i) + std::string(23, 'x') + " ";
    std::string f = helpset::Compile(dir_, "x", kEmpty + Topic("pages", "Pages", body));
    const std::string err = dir_ + "/driver.err";
    DriverRun run = RunDriver(f + " pages", err);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(helpset::ReadFileBytes(err), c.message);
    /* Page 1000 ends with word 26000, the last one shown. */
    const std::string last = "--- page 1000\n";
    const size_t page = run.out.find(last);
    ASSERT_NE(page, std::string::npos);
    EXPECT_EQ(run.out.find("--- page 1001"), std::string::npos);
    EXPECT_EQ(run.out.substr(run.out.size() - 31), "w126000" + std::string(23, 'x') + "\n");
  }
}
}  // namespace
