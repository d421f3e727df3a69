/* Page layout of compiled topics, checked against positions worked out by
 * hand from the stub metrics: the text fonts have size 18, so a character
 * is 12 pixels wide ((2 x 18 + 1) / 3), the line height is 23 (18 + 4 + 1),
 * the descent 4 and the text baseline 19 below the line top; the standard
 * character width is 7 and line height 20, so a topic's space before is 10.
 *
 * The panel runs from x 100 to 500 (unless a test narrows it) and from
 * y 50; the first line's top is 50 + 3 + 10 = 63 (the space before a first
 * paragraph), its baseline 82. */
#include <gtest/gtest.h>

#include <algorithm>

#include "services/core.h"
#include "unitenv.h"

using namespace unitenv;

namespace {

struct Text {
  int x, y;
  std::string text;
  bool operator==(const Text &o) const { return x == o.x && y == o.y && text == o.text; }
};

std::ostream &operator<<(std::ostream &out, const Text &t) {
  return out << "(" << t.x << ", " << t.y << ", \"" << t.text << "\")";
}

std::vector<Text> Texts() {
  std::vector<Text> texts;
  for (const Drawn &d : DrawList())
    if (d.op == "text") texts.push_back({d.x1, d.y1, d.text});
  return texts;
}

int prevHandle, nextHandle;

class PageLayout : public testing::Test {
 protected:
  void SetUp() override {
    Reset();
    PrevButton = reinterpret_cast<HObj>(&prevHandle);
    NextButton = reinterpret_cast<HObj>(&nextHandle);
    dir_ = ScratchDir(testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override {
    Release();
    PrevButton = NextButton = nullptr;
  }

  /* Compiles one topic "t" with the body and shows it. */
  void ShowBody(const std::string &body) {
    std::string path = Compile(dir_, "t", "\\topic t {T}\n" + body + "\n\\end\n");
    OpenFileList(path.c_str());
    ASSERT_EQ(FileTableNum, 1);
    Show("t");
  }
  void Show(const char *name) {
    AllocateTopic();
    TopicEntry *e = SearchIndex(0, name);
    ASSERT_NE(e, nullptr);
    topic->topic = e;
    InitCState(0, (uint32_t)e->offset);
    Redraw();
  }
  void Redraw() {
    DrawList().clear();
    DrawPanel(reinterpret_cast<HObj>(&panel_));
  }
  void ExpectReadingUpToTheBound(const std::string &head, const std::string &leaf,
                                 const std::string &shownAtTheEnd, const std::string &message);

  std::string dir_;
  int panel_ = 0;
};

TEST_F(PageLayout, AFullLineIsJustifiedAndTheLastLineOfAParagraphIsNot) {
  /* Four words take 36 + 3 x 48 = 180 pixels; with the right edge at 292
   * the gap total is 292 - 280 - 1 = 11, spread over three gaps as 3, 4, 4
   * (quotient 3, remainder 2 accumulated); the fifth word (48 more) does
   * not fit and starts the second line, whose top is 63 + 23 = 86. */
  PanelRect = {100, 50, 292, 600};
  ShowBody("aaa bbb ccc ddd eee");
  EXPECT_EQ(Texts(), (std::vector<Text>{{100, 82, "aaa"}, {139, 82, " bbb"}, {191, 82, " ccc"},
                                        {243, 82, " ddd"}, {100, 105, "eee"}}));
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(topic->lastPage, 1);
  EXPECT_FALSE(Enabled(NextButton));
  EXPECT_FALSE(Enabled(PrevButton));
}

TEST_F(PageLayout, PunctuationTakesNoBlankAndAWideWordIsDrawnAnyway) {
  PanelRect = {100, 50, 200, 600};
  ShowBody("aaa ,bb (cc\\par abcdefghijklmnop x");
  /* ",bb" joins "aaa" without a blank, and so without a justification gap:
   * the line has no blank to spread, although " (cc" (it would end at
   * 172 + 48 = 220, beyond 200) starts the next line.  After the
   * paragraph end the next top is 109 + 10 = 119; its 16-letter word (192
   * pixels) is drawn though it is wider than the panel. */
  EXPECT_EQ(Texts(), (std::vector<Text>{{100, 82, "aaa"}, {136, 82, ",bb"}, {100, 105, "(cc"},
                                        {100, 138, "abcdefghijklmnop"}, {100, 161, "x"}}));
}

TEST_F(PageLayout, PagesEndWhenTheNextLineWouldReachTheBottom) {
  /* One 36-pixel word per line (a second one would end at 184 > 160).
   * Page 0: tops 63 and 86; the third line (109 + 23 = 132) reaches the
   * bottom at 130.  Later pages start at 53 without the space before:
   * tops 53, 76, 99; 122 + 23 reaches 130. */
  PanelRect = {100, 50, 160, 130};
  ShowBody("w01 w02 w03 w04 w05 w06 w07 w08 w09");
  EXPECT_EQ(Texts(), (std::vector<Text>{{100, 82, "w01"}, {100, 105, "w02"}}));
  EXPECT_EQ(topic->pageCount, 2);
  EXPECT_TRUE(Enabled(NextButton));
  topic->curPage++;
  Redraw();
  EXPECT_EQ(Texts(), (std::vector<Text>{{100, 72, "w03"}, {100, 95, "w04"}, {100, 118, "w05"}}));
  EXPECT_TRUE(Enabled(PrevButton));
  topic->curPage++;
  Redraw();
  topic->curPage++;
  Redraw();
  EXPECT_EQ(Texts(), (std::vector<Text>{{100, 72, "w09"}}));
  EXPECT_EQ(topic->lastPage, 4);
  EXPECT_FALSE(Enabled(NextButton));
  /* Back to page 1 from its snapshot. */
  topic->curPage = 1;
  Redraw();
  EXPECT_EQ(Texts()[0], (Text{100, 72, "w03"}));

  /* A taller panel: page 0 holds w01 to w05 (tops 63 to 155), page 1
   * w06 to w09.  Re-paging from page 2 (which began at w06) shows the page
   * that holds w06. */
  topic->curPage = 2;
  PanelRect = {100, 50, 160, 180};
  RepageTopic();
  EXPECT_EQ(topic->curPage, 1);
  EXPECT_EQ(maxpass, 2);
  Redraw();
  EXPECT_EQ(Texts(), (std::vector<Text>{{100, 72, "w06"}, {100, 95, "w07"}, {100, 118, "w08"},
                                        {100, 141, "w09"}}));
  topic->curPage = 0;
  Redraw();
  EXPECT_EQ(Texts().size(), 5u);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(PageLayout, DescriptionListsHangAtTheWidestTerm) {
  /* Terms of 24, 84 and 48 pixels: the new left indent is 0 + 7 + 84 = 91,
   * so every description starts at 191.  Tops: 63, then 86 + 10 and
   * 109 + 20 for the following paragraphs. */
  ShowBody("\\desc 3\nab\\> one\\par abcdefg\\> two\\par abcd\\> three\\par");
  EXPECT_EQ(Texts(), (std::vector<Text>{{100, 82, "ab"}, {191, 82, "one"}, {100, 115, "abcdefg"},
                                        {191, 115, "two"}, {100, 148, "abcd"}, {191, 148, "three"}}));
  EXPECT_TRUE(Messages().empty());
}

/* A justified line with a tab: only the column behind the last tab, whose
 * items the gap count covers, is spread; the words before the tab keep
 * single blanks and never reach into the column.  Panel right edge 498.
 *
 * Description list: the term "ab cd" (24 + 36 = 60 pixels, bold of the
 * same size) sets the left indent to 7 + 60 = 67, so the description
 * starts at 167.  "aaaa" to " eeee" end at 167 + 48 + 4 x 60 = 455;
 * " ffff" would end at 515 and starts the next line at the new indent.
 * Gap total 498 - 455 - 1 = 42 over four gaps: 10, 11, 10, 11 (quotient
 * 10, remainder 2 accumulated).
 *
 * Tab stop 9 x 7 = 63: the column starts at 163 and ends at 451 before
 * spreading; gap total 46 over four gaps: 11, 12, 11, 12. */
TEST_F(PageLayout, OnlyTheColumnBehindTheLastTabIsJustified) {
  struct Case {
    const char *body;
    std::vector<Text> texts;
  };
  const std::string words = "\\> aaaa bbbb cccc dddd eeee ffff\\par";
  const Case cases[] = {
      {"\\desc 1\n{\\bf ab cd}",
       {{100, 82, "ab"}, {124, 82, " cd"}, {167, 82, "aaaa"}, {225, 82, " bbbb"}, {296, 82, " cccc"},
        {366, 82, " dddd"}, {437, 82, " eeee"}, {167, 105, "ffff"}}},
      {"\\tabs 9 0\nab cd",
       {{100, 82, "ab"}, {124, 82, " cd"}, {163, 82, "aaaa"}, {222, 82, " bbbb"}, {294, 82, " cccc"},
        {365, 82, " dddd"}, {437, 82, " eeee"}, {100, 105, "ffff"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.body);
    Release();
    Reset();
    PanelRect = {100, 50, 498, 600};
    ShowBody(c.body + words);
    EXPECT_EQ(Texts(), c.texts);
    EXPECT_TRUE(Messages().empty());
  }
}

/* Punctuation takes no blank behind a bold group, a link or a formula, and
 * on a justified line no gap either: the line is spread only where blanks
 * stand.  Items (12 pixels a character): "aaa" 100-136, " bbb" -184, ","
 * -196, " ccc" -244, link " ddd" -292, ";" -304, " eee" -352, the formula
 * "x" behind a blank -376, "." -388, " fff" -436; " ggg" would end at 484,
 * beyond the edge at 460.  Gap total 460 - 436 - 1 = 23 over the six gaps
 * before bbb, ccc, ddd, eee, x and fff: 3, 4, 4, 4, 4, 4 (quotient 3,
 * remainder 5 accumulated). */
TEST_F(PageLayout, PunctuationBehindAGroupALinkOrAFormulaTakesNoJustificationGap) {
  PanelRect = {100, 50, 460, 600};
  ShowBody("aaa {\\bf bbb}, ccc \\jump t {ddd}; eee $x$. fff ggg");
  EXPECT_EQ(Texts(), (std::vector<Text>{{100, 82, "aaa"},
                                        {139, 82, " bbb"},
                                        {187, 82, ","},
                                        {203, 82, " ccc"},
                                        {255, 82, " ddd"},
                                        {303, 82, ";"},
                                        {319, 82, " eee"},
                                        {383, 82, "x"},
                                        {395, 82, "."},
                                        {411, 82, " fff"},
                                        {100, 105, "ggg"}}));
  EXPECT_TRUE(Messages().empty());
}

/* "_" is no word character of running text: it starts a word of its own,
 * with a blank; the literal escape keeps it inside the word, as the product
 * help writes its section names.  "a" 100-112, " _b" -148, " c_d". */
TEST_F(PageLayout, AnUnderscoreStartsAWordUnlessItIsWrittenLiterally) {
  ShowBody("a_b c\\|_d");
  EXPECT_EQ(Texts(), (std::vector<Text>{{100, 82, "a"}, {112, 82, " _b"}, {148, 82, " c_d"}}));
}

TEST_F(PageLayout, AlignedGroupsAreCentredOrEndAtTheRightEdge) {
  /* "aaa bbb" measures 36 + 48 = 84: centred at (100 + 500 - 84) / 2 = 258;
   * flush right it ends one pixel left of the edge, at 415. */
  ShowBody("\\qc {aaa bbb}\\par \\qr {aaa bbb}\\par");
  EXPECT_EQ(Texts(), (std::vector<Text>{{258, 82, "aaa"}, {294, 82, " bbb"}, {415, 115, "aaa"},
                                        {451, 115, " bbb"}}));
  EXPECT_TRUE(Messages().empty());
}

TEST_F(PageLayout, ALinkIsUnderlinedAndRecorded) {
  JumpColorB = 255;
  std::string path = Compile(dir_, "t",
                             "\\topic t {T}\nsee \\jump other {the link} here\n\\end\n"
                             "\\topic other {O}\nx\n\\end\n");
  OpenFileList(path.c_str());
  Show("t");
  /* " the link" (9 characters, 108 pixels) starts after "see" at 136. */
  EXPECT_EQ(Texts(), (std::vector<Text>{{100, 82, "see"}, {136, 82, " the link"}, {244, 82, " here"}}));
  bool underlined = false;
  for (const Drawn &d : DrawList())
    if (d.op == "line" && d.x1 == 148 && d.y1 == 83 && d.x2 == 244 && d.y2 == 83) {
      underlined = true;
      EXPECT_EQ(d.colour, "0 0 255");
    }
  EXPECT_TRUE(underlined);
  gCore->ByteStoreSeek(jumps, 0, 0);
  LinkRecord rec;
  ASSERT_EQ(gCore->ByteStoreRead(jumps, &rec, sizeof rec), sizeof rec);
  EXPECT_EQ(rec.rect.left, 136);
  EXPECT_EQ(rec.rect.top, 82 - 18);
  EXPECT_EQ(rec.rect.right, 244);
  EXPECT_EQ(rec.rect.bottom, 82 + 4);
  EXPECT_EQ(rec.file, 0);
  EXPECT_EQ(gCore->ByteStoreRead(jumps, &rec, sizeof rec), 0u);
  /* The text after the link is back in the text colour. */
  EXPECT_EQ(DrawList().back().colour, "0 0 0");
}

TEST_F(PageLayout, VerbatimLinesStandAsTheyAre) {
  ShowBody("before\\par\n\\verbatim 2\n  a  b\n c\nafter");
  /* "before" at 82; the block's first line top is 86 + 10 = 96. */
  EXPECT_EQ(Texts(), (std::vector<Text>{{100, 82, "before"}, {100, 115, "  a  b"}, {100, 138, " c"},
                                        {100, 171, "after"}}));
}

TEST_F(PageLayout, StyleLevelsOpenAtTheEndAreReported) {
  ShowBody("} aaa {bbb");
  EXPECT_EQ(Texts(), (std::vector<Text>{{100, 82, "aaa"}, {136, 82, " bbb"}}));
  /* The brace is read once in each pass of its line. */
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Unbalanced }", "Unbalanced }", "Unclosed {"}));
}

TEST_F(PageLayout, AnIncludedTopicIsReadInPlace) {
  std::string path = Compile(dir_, "t",
                             "\\topic t {T}\naaa \\include part ccc\n\\end\n"
                             "\\topic part {P}\nbbb\n\\end\n");
  OpenFileList(path.c_str());
  Show("t");
  EXPECT_EQ(Texts(), (std::vector<Text>{{100, 82, "aaa"}, {136, 82, " bbb"}, {184, 82, " ccc"}}));
}

/* A topic included twice on one line: its formula (20 letters, 240 pixels)
 * does not fit behind itself (100 + 240 + a blank of 12 + 240 reaches the
 * edge at 500) and goes to the next line (top 86, baseline 105).  The one
 * that did not fit is told from the one before it by its place in the
 * line, not by its file position, which both share. */
TEST_F(PageLayout, AFormulaIncludedTwiceGoesToTheNextLineWhenItDoesNotFit) {
  std::string x(20, 'x');
  std::string path = Compile(dir_, "t",
                             "\\topic t {T}\n\\include f \\include f\n\\end\n"
                             "\\topic f {F}\n$" + x + "$\n\\end\n");
  OpenFileList(path.c_str());
  Show("t");
  EXPECT_EQ(Texts(), (std::vector<Text>{{100, 82, x}, {100, 105, x}}));
  EXPECT_EQ(topic->lastPage, 1);
  EXPECT_TRUE(Messages().empty()) << Messages().front();
}

TEST_F(PageLayout, ATruncatedTopicEndsWithOneMessage) {
  std::string path = Compile(dir_, "t", "\\topic t {T}\naaa {bbb ccc ddd\n\\end\n");
  std::string bytes = ReadFileBytes(path);
  WriteFileBytes(path, bytes.substr(0, bytes.size() - 6));
  OpenFileList(path.c_str());
  PanelRect = {100, 50, 180, 600};
  Show("t");
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Help file damaged\n" + path}));
  EXPECT_EQ(topic->lastPage, 1);
}

/* A cycle the compiler would refuse, made by pointing topic b's include
 * of c at a: showing a reads a, then b, and the include of a, the topic
 * shown, ends it with a message that names the cycle. */
TEST_F(PageLayout, AnIncludeCycleIsNamedAndEndsTheTopic) {
  std::string path = Compile(dir_, "t",
                             "\\topic a {A}\naaa \\include b\n\\end\n"
                             "\\topic b {B}\nbbb \\include c\n\\end\n"
                             "\\topic c {C}\nccc\n\\end\n");
  OpenFileList(path.c_str());
  int32_t a = SearchIndex(0, "a")->offset, c = SearchIndex(0, "c")->offset;
  CloseFiles();
  std::string bytes = ReadFileBytes(path);
  uint8_t offsetA[4], offsetC[4];
  HelpPutInt32(offsetA, a);
  HelpPutInt32(offsetC, c);
  size_t at = bytes.find(std::string("\xafl") + std::string(reinterpret_cast<char *>(offsetC), 4));
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at + 2, 4, std::string(reinterpret_cast<char *>(offsetA), 4));
  WriteFileBytes(path, bytes);
  OpenFileList(path.c_str());
  Show("a");
  EXPECT_EQ(Texts(), (std::vector<Text>{{100, 82, "aaa"}, {136, 82, " bbb"}}));
  EXPECT_EQ(Messages(), std::vector<std::string>{"include cycle: a -> b -> a\n" + path});
  EXPECT_EQ(topic->lastPage, 1);
}

/* Seventeen includes nested (through viewer variables, which the compiler
 * cannot follow): the sixteenth included topic is read, its include is not. */
TEST_F(PageLayout, IncludesNestedTooDeepEndTheTopicWithAMessage) {
  std::string source;
  for (int i = 0; i <= 17; i++) {
    source += "\\topic t" + std::to_string(i) + " {T}\nw" + std::to_string(i) + " \\include *n" +
              std::to_string(i + 1) + "\n\\end\n";
    DocviewSetVar(("*n" + std::to_string(i + 1)).c_str(), ("t" + std::to_string(i + 1)).c_str());
  }
  std::string path = Compile(dir_, "t", source);
  OpenFileList(path.c_str());
  Show("t0");
  std::string shown;
  for (const Text &t : Texts()) shown += t.text;
  EXPECT_EQ(shown.find("w16"), shown.size() - 3) << shown;
  EXPECT_EQ(Messages(), std::vector<std::string>{"includes nested more than 16 deep\n" + path});
}

/* ---- reading through includes, bounded ---------------------------------------------------- */

/* A fan of includes: each of the topics t0 to t{levels - 1} but the last
 * includes the next one `wide` times; the last holds the leaf, t0 the
 * padding in front of its includes.  The includes name their topics
 * directly, or through the viewer variables *t1 to *t{levels - 1}, which
 * the help compiler does not follow (it refuses text that reads more than
 * the bound through includes). */
std::string Fan(int wide, int levels, const std::string &leaf, const std::string &padding = "",
                bool byVariables = false) {
  std::string source;
  for (int i = 0; i < levels; i++) {
    std::string body = i == 0 ? padding : "";
    std::string next = "t" + std::to_string(i + 1);
    if (byVariables) DocviewSetVar(("*" + next).c_str(), next.c_str());
    if (i + 1 < levels)
      for (int k = 0; k < wide; k++) body += (byVariables ? " \\include *" : " \\include ") + next;
    else
      body += leaf;
    source += "\\topic t" + std::to_string(i) + " {-T}\n" + body + "\n\\end\n";
  }
  return source;
}

/* Where the end statement of topic t{i} stands in the compiled file. */
size_t FanTopicEnd(const std::string &path, const std::string &bytes, int i, size_t *start) {
  OpenFileList(path.c_str());
  TopicEntry *e = SearchIndex(0, ("t" + std::to_string(i)).c_str());
  size_t at = e ? (size_t)e->offset : bytes.size();
  CloseFiles();
  *start = at;
  while (at < bytes.size() && (uint8_t)bytes[at] != TC_END) at += (uint8_t)bytes[at] == TC_INCLUDE ? 6 : 1;
  return at;
}

/* The bytes reading t0 in place goes over, as the help compiler counts
 * them: each topic of the fan from its start up to its end statement, as
 * often as it is read. */
int64_t FanBytes(const std::string &path, int wide, int levels) {
  std::string bytes = ReadFileBytes(path);
  int64_t total = 0, times = 1;
  for (int i = 0; i < levels; i++, times *= wide) {
    size_t start, end = FanTopicEnd(path, bytes, i, &start);
    total += times * (int64_t)(end + 1 - start);
  }
  return total;
}

/* A help file whose topic "shown" (of the body head, which includes t0)
 * reads exactly `bytes` through the fan: t0's padding makes up what the
 * rest of the fan leaves. */
std::string FanReading(const std::string &dir, const std::string &head, int wide, int levels,
                       const std::string &leaf, int64_t bytes) {
  std::string shown = "\\topic shown {Shown}\n" + head + "\n\\end\n";
  std::string path = Compile(dir, "t", shown + Fan(wide, levels, leaf));
  int64_t missing = bytes - FanBytes(path, wide, levels);
  EXPECT_GE(missing, 0);
  path = Compile(dir, "t", shown + Fan(wide, levels, leaf, std::string((size_t)missing, ' ')));
  EXPECT_EQ(FanBytes(path, wide, levels), bytes);
  return path;
}

/* One byte more: t0's end statement moves on by one byte, over the line
 * end behind it. */
void MoveEndOfT0(const std::string &path) {
  std::string bytes = ReadFileBytes(path);
  size_t start, end = FanTopicEnd(path, bytes, 0, &start);
  ASSERT_LT(end + 1, bytes.size());
  ASSERT_EQ(bytes[end + 1], '\n');
  std::swap(bytes[end], bytes[end + 1]);
  WriteFileBytes(path, bytes);
}

std::string Shown() {
  std::string shown;
  for (const Text &t : Texts()) shown += t.text;
  return shown;
}

/* A topic may read 4194304 bytes through includes, counted as the help
 * compiler counts them: what reads exactly that much, which the compiler
 * writes, is shown; one byte more ends the topic with a message, after
 * reading about as much (twice: the line is measured and drawn).  The fan
 * has 6 topics, each including the next 4 times, with leaves of 4000
 * blanks. */
void PageLayout::ExpectReadingUpToTheBound(const std::string &head, const std::string &leaf,
                                           const std::string &shownAtTheEnd,
                                           const std::string &message) {
  std::string path = FanReading(dir_, head, 4, 6, leaf + std::string(4000, ' '), HELP_MAX_INCLUDED_BYTES);
  OpenFileList(path.c_str());
  Show("shown");
  EXPECT_TRUE(Messages().empty()) << Messages().front();
  std::string shown = Shown();
  EXPECT_EQ(shown.substr(shown.size() - std::min(shown.size(), shownAtTheEnd.size())), shownAtTheEnd);
  Release();
  Reset();
  MoveEndOfT0(path);
  OpenFileList(path.c_str());
  uint64_t before = Work();
  Show("shown");
  EXPECT_LT(Work() - before, 3 * (uint64_t)HELP_MAX_INCLUDED_BYTES);
  EXPECT_EQ(Messages(), std::vector<std::string>{message + "\n" + path});
  EXPECT_EQ(Shown().find("after"), std::string::npos);
}

/* In formulas. */
TEST_F(PageLayout, FormulasReadUpToTheBoundThroughIncludes) {
  ExpectReadingUpToTheBound("$\\include t0 $ after", "x", "after",
                            "includes read more than 4194304 bytes");
}

/* In text. */
TEST_F(PageLayout, TextReadsUpToTheBoundThroughIncludes) {
  ExpectReadingUpToTheBound("before \\include t0 after", "", "before after",
                            "includes read more than 4194304 bytes");
}

/* What a topic reads through includes counts over its whole reading, as
 * often as it is read: a topic that includes twice, from text, one whose
 * formula reads a thousand bytes less than half the bound through includes
 * is shown.  The second formula, read once on the first line, does not fit
 * there and is read again on the next: that counts once (three readings
 * would pass the bound). */
TEST_F(PageLayout, ATopicIncludedTwiceCountsTwiceAndAFormulaPutBackOnce) {
  std::string path = FanReading(dir_, "$\\include t0 $", 4, 6, "x" + std::string(2000, ' '),
                                HELP_MAX_INCLUDED_BYTES / 2 - 1000);
  path = Compile(dir_, "t", "\\topic twice {Twice}\n\\include shown \\include shown\n\\end\n" +
                                ReadFileBytes(dir_ + "/t.hel"));
  OpenFileList(path.c_str());
  Show("twice");
  EXPECT_TRUE(Messages().empty()) << Messages().front();
  EXPECT_EQ(Texts().size(), 2048u);
  EXPECT_GT(Texts()[1024].y, Texts()[1023].y);
}

/* A formula label of a figure is measured before it is drawn: what it
 * reads through includes counts once.  The compiler writes its includes by
 * name; a label that reads half the bound and a byte is shown. */
TEST_F(PageLayout, AFigureLabelCountsWhatItReadsOnce) {
  WriteFileBytes(dir_ + "/f.fig",
                 "#FIG 3.1\nLandscape\nCenter\nInches\n1200 2\n"
                 "2 1 0 1 0 7 50 0 -1 0.000 0 0 -1 0 0 2\n\t 0 0 400 400\n"
                 "4 0 0 50 0 0 10 0.0000 4 40 80 100 300 \\\\mm$\\\\include t0 $\\001\n");
  std::string path = FanReading(dir_, "\\picture 0.5 f.fig\n\\par after", 4, 6,
                                "x" + std::string(2000, ' '), HELP_MAX_INCLUDED_BYTES / 2 + 1);
  OpenFileList(path.c_str());
  Show("shown");
  EXPECT_TRUE(Messages().empty()) << Messages().front();
  EXPECT_EQ(Shown(), std::string(1024, 'x') + "after");
}

/* A formula that does not fit behind a word is read, put back and read
 * again on the next line: what it reads through includes counts once, also
 * when re-paging measures each line once only.  Each page holds one line:
 * the second page starts with the formula and has read nothing through
 * includes, the third with "end" and has read the fan once. */
TEST_F(PageLayout, WhatAFormulaPutBackReadThroughIncludesCountsOnce) {
  std::string path = Compile(dir_, "t", "\\topic shown {Shown}\nword $\\include t0 $\\par end\\par more\n\\end\n" +
                                            Fan(4, 3, "xxxx"));
  int64_t fan = FanBytes(path, 4, 3);
  OpenFileList(path.c_str());
  PanelRect = {100, 50, 500, 100};
  Show("shown");
  for (int page = 1; page <= 2; page++) {
    topic->curPage = (int16_t)page;
    Redraw();
  }
  EXPECT_EQ(Texts(), (std::vector<Text>{{100, 82, "end"}}));
  for (bool repaged : {false, true}) {
    SCOPED_TRACE(repaged);
    if (repaged) RepageTopic();
    EXPECT_EQ(topic->curPage, 2);
    ASSERT_GE(topic->pageCount, 3);
    EXPECT_EQ(topic->pages[1].reading.included, 0);
    EXPECT_EQ(topic->pages[2].reading.included, fan);
  }
  EXPECT_TRUE(Messages().empty()) << Messages().front();
}

/* Re-paging stops at the line that holds the old page's first item, known
 * by its place in the file and the includes it stands in.  The old fourth
 * page begins with an include of a fan (of 1024 words) whose topics stand in
 * front of the topic shown: no line read inside them ends behind that
 * place, and the re-paging must not read on through the whole fan. */
TEST_F(PageLayout, RepagingStopsAtTheOldPagesFirstItemBeforeAnInclude) {
  std::string path = Compile(dir_, "t", Fan(4, 6, "x") +
                                            "\\topic shown {Shown}\nw1\\par w2\\par w3\\par \\include t0 after\n\\end\n");
  OpenFileList(path.c_str());
  PanelRect = {100, 50, 500, 100};
  Show("shown");
  for (int page = 1; page <= 3; page++) {
    topic->curPage = (int16_t)page;
    Redraw();
  }
  EXPECT_EQ(Texts()[0], (Text{100, 82, "x"}));
  uint64_t before = Work();
  RepageTopic();
  EXPECT_LT(Work() - before, 5000u);
  EXPECT_EQ(topic->curPage, 3);
  Redraw();
  EXPECT_EQ(Texts()[0], (Text{100, 82, "x"}));
  EXPECT_TRUE(Messages().empty()) << Messages().front();
}

/* The topic shown begins with an include of a topic that stands behind it
 * in the file: the lines read inside that topic end behind the old page's
 * place in the file, but in other includes, and must not end the
 * re-paging.  One line a page: x, y, a1, a2, a3, a4. */
TEST_F(PageLayout, RepagingReadsOnThroughATopicIncludedFromBehind) {
  std::string path = Compile(dir_, "t",
                             "\\topic shown {Shown}\n\\include t0 \\par a1\\par a2\\par a3\\par a4\n\\end\n"
                             "\\topic t0 {-T}\nx\\par y\n\\end\n");
  OpenFileList(path.c_str());
  PanelRect = {100, 50, 500, 100};
  Show("shown");
  EXPECT_EQ(Texts(), (std::vector<Text>{{100, 82, "x"}}));
  for (int page = 1; page <= 4; page++) {
    topic->curPage = (int16_t)page;
    Redraw();
  }
  EXPECT_EQ(Texts(), (std::vector<Text>{{100, 82, "a3"}}));
  RepageTopic();
  EXPECT_EQ(topic->curPage, 4);
  EXPECT_EQ(maxpass, 2);
  Redraw();
  EXPECT_EQ(Texts(), (std::vector<Text>{{100, 82, "a3"}}));
  EXPECT_TRUE(Messages().empty()) << Messages().front();
}

/* The formulas of one topic count on over its pages (a page starts with
 * what the pages before it read): two formulas on the first and third
 * page, each reading half the bound and a byte through includes, end the
 * topic when the second page is drawn (it measures the third page's first
 * line to find it full), and the first page is shown again as before.  The
 * second formula's include of the fan's last topic is pointed at its
 * first: the compiler refuses to write that. */
TEST_F(PageLayout, FormulasCountOnOverTheirTopicsPages) {
  std::string path = FanReading(dir_, "$\\include t0 $\\par middle\\par $\\include t5 $", 4, 6,
                                "x" + std::string(2000, ' '), HELP_MAX_INCLUDED_BYTES / 2 + 1);
  OpenFileList(path.c_str());
  uint8_t t0[4], t5[4];
  HelpPutInt32(t0, SearchIndex(0, "t0")->offset);
  HelpPutInt32(t5, SearchIndex(0, "t5")->offset);
  CloseFiles();
  std::string bytes = ReadFileBytes(path);
  /* The topic shown stands first: its include is the first of t5. */
  size_t at = bytes.find(std::string("\xafl") + std::string(reinterpret_cast<char *>(t5), 4));
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at + 2, 4, std::string(reinterpret_cast<char *>(t0), 4));
  WriteFileBytes(path, bytes);
  OpenFileList(path.c_str());
  PanelRect = {100, 50, 500, 100};
  Show("shown");
  EXPECT_TRUE(Messages().empty()) << Messages().front();
  EXPECT_EQ(Texts().size(), 1024u);
  EXPECT_TRUE(Enabled(NextButton));
  topic->curPage++;
  Redraw();
  EXPECT_EQ(Messages(), std::vector<std::string>{"includes read more than 4194304 bytes\n" + path});
  EXPECT_EQ(Texts(), (std::vector<Text>{{100, 82, "middle"}}));
  host::ClearLog();
  topic->curPage--;
  Redraw();
  EXPECT_TRUE(Messages().empty()) << Messages().front();
  EXPECT_EQ(Texts().size(), 1024u);
}

/* Fans of 9 topics, each including the next 8 times, would be read for
 * ever (8 to the 8th leaves).  From a formula (made by pointing the include
 * of the last topic at the first: the compiler refuses to write it) and
 * from text with leaves of blanks, the topic ends with a message after
 * bounded work; with leaves of words, the text fills its pages and each is
 * shown after little work. */
TEST_F(PageLayout, FansOfIncludesEndAfterBoundedWork) {
  const struct {
    const char *head, *leaf, *message;
    bool pointAtT0;
  } cases[] = {
      {"$\\include t8 $ after", "x", "includes read more than 4194304 bytes", true},
      {"before \\include t0 after", "", "includes read more than 4194304 bytes", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.head);
    std::string path = Compile(dir_, "t", "\\topic shown {Shown}\n" + std::string(c.head) + "\n\\end\n" +
                                              Fan(8, 9, c.leaf + std::string(1000, ' '), "", true));
    if (c.pointAtT0) {
      OpenFileList(path.c_str());
      uint8_t t0[4], t8[4];
      HelpPutInt32(t0, SearchIndex(0, "t0")->offset);
      HelpPutInt32(t8, SearchIndex(0, "t8")->offset);
      CloseFiles();
      std::string bytes = ReadFileBytes(path);
      size_t at = bytes.find(std::string("\xafl") + std::string(reinterpret_cast<char *>(t8), 4));
      ASSERT_NE(at, std::string::npos);
      bytes.replace(at + 2, 4, std::string(reinterpret_cast<char *>(t0), 4));
      WriteFileBytes(path, bytes);
    }
    OpenFileList(path.c_str());
    uint64_t before = Work();
    Show("shown");
    EXPECT_LT(Work() - before, 3 * (uint64_t)HELP_MAX_INCLUDED_BYTES);
    EXPECT_EQ(Messages(), std::vector<std::string>{c.message + ("\n" + path)});
    Release();
    Reset();
  }
  std::string path = Compile(dir_, "t", "\\topic shown {Shown}\nbefore \\include t0 after\n\\end\n" +
                                            Fan(8, 9, "x", "", true));
  OpenFileList(path.c_str());
  for (int page = 0; page < 3; page++) {
    uint64_t before = Work();
    if (page == 0) Show("shown");
    else {
      topic->curPage++;
      Redraw();
    }
    EXPECT_LT(Work() - before, 100000u);
    ASSERT_FALSE(Texts().empty());
    EXPECT_EQ(Texts()[0].text, page == 0 ? "before" : "x");
    EXPECT_TRUE(Enabled(NextButton));
  }
  EXPECT_TRUE(Messages().empty()) << Messages().front();
}

/* A verbatim block of ten lines (23 each, 230 in all) below a first line
 * ("before", top 63) starts at 86 + 10 = 96 and does not fit above the
 * bottom: it moves to the next page whole, where it starts at 53 + 10 = 63,
 * its lines on 82 + 23 k.  Whether the panel ends at 300 (the block fits)
 * or at 200 (it runs over the bottom, clipped), the block's last line is a
 * finished line of its page: "after" (293 + 10 + 23 reaches either
 * bottom) goes to the next page, where it is seen, instead of being drawn
 * below the bottom of this one. */
TEST_F(PageLayout, AVerbatimBlockMovesToTheNextPageWholeAndTheTextGoesOnAfterIt) {
  std::string lines;
  std::vector<Text> block;
  for (int k = 0; k < 10; k++) {
    lines += "v" + std::to_string(k) + "\n";
    block.push_back({100, 82 + 23 * k, "v" + std::to_string(k)});
  }
  for (int16_t bottom : {300, 200}) {
    SCOPED_TRACE(bottom);
    Release();
    Reset();
    PanelRect = {100, 50, 500, bottom};
    ShowBody("before\\par\n\\verbatim 10\n" + lines + "after");
    EXPECT_EQ(Texts(), (std::vector<Text>{{100, 82, "before"}}));
    topic->curPage++;
    Redraw();
    EXPECT_EQ(Texts(), block);
    topic->curPage++;
    Redraw();
    EXPECT_EQ(Texts(), (std::vector<Text>{{100, 82, "after"}}));
    EXPECT_EQ(topic->lastPage, 3);
    EXPECT_TRUE(Messages().empty());
  }
}

/* The diagnostic statement shows its word, the depth of the style stack
 * and the pass, once in each pass of its line. */
TEST_F(PageLayout, TheLevelStatementShowsTheStyleDepthInEachPass) {
  ShowBody("a {\\level inner b} \\level outer c");
  EXPECT_EQ(Messages(), (std::vector<std::string>{"\\level inner: 2 (pass=0)\n",
                                                  "\\level outer: 1 (pass=0)\n",
                                                  "\\level inner: 2 (pass=1)\n",
                                                  "\\level outer: 1 (pass=1)\n"}));
  EXPECT_EQ(Texts(), (std::vector<Text>{{100, 82, "a"}, {112, 82, " b"}, {136, 82, " c"}}));
}

}  // namespace
