/* Formulas and figures laid out on the panel, against positions worked out
 * by hand from the stub metrics (see layout_test.cpp): the formula fonts
 * have size 18 (advance 12, ascent 18, descent 4, line height 23), the
 * script text font size 12 (advance 8, ascent 12, descent 3, line height
 * 16).  The first line's top is 63 for text (50 + 3 + the space before 10). */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "unitenv.h"

using namespace unitenv;

namespace {

int prevHandle, nextHandle;

class Drawing : public testing::Test {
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
  void ShowBody(const std::string &body) {
    std::string path = Compile(dir_, "t", "\\topic t {T}\n" + body + "\n\\end\n");
    OpenFileList(path.c_str());
    ASSERT_EQ(FileTableNum, 1);
    AllocateTopic();
    TopicEntry *e = SearchIndex(0, "t");
    topic->topic = e;
    InitCState(0, (uint32_t)e->offset);
    DrawList().clear();
    DrawPanel(reinterpret_cast<HObj>(&panel_));
  }
  /* The first drawn text equal to s. */
  const Drawn *FindText(const std::string &s) {
    for (const Drawn &d : DrawList())
      if (d.op == "text" && d.text == s) return &d;
    return nullptr;
  }
  std::string dir_;
  int panel_ = 0;
};

TEST_F(Drawing, ALetterFormulaIsOneTokenOnTheTextBaseline) {
  ShowBody("$x$ y");
  /* Width 12, baseline 18 + 4 + ... = line height 23 - descent 4 = 19;
   * " y" follows at 100 + 12. */
  const Drawn *x = FindText("x");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->x1, 100);
  EXPECT_EQ(x->y1, 82);
  const Drawn *y = FindText(" y");
  ASSERT_NE(y, nullptr);
  EXPECT_EQ(y->x1, 112);
  EXPECT_EQ(y->y1, 82);
  EXPECT_TRUE(Messages().empty());
}

/* A part of a construct that meets a "$" ends the formula there: what
 * follows is text, not read as more of the formula. */
TEST_F(Drawing, AFormulaEndsAtTheDollarAPartMeets) {
  const struct {
    const char *body;
    std::vector<std::string> drawn;
  } cases[] = {
      {"$\\table 3 c 0 0 {a} {b}$ after", {"a", "b"}},
      {"$\\frac{a}$ after", {"a"}},
      {"$x^$ after", {"x"}},
      {"$\\sum{i}$ after", {"i"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.body);
    Release();
    Reset();
    ShowBody(c.body);
    for (const std::string &text : c.drawn) EXPECT_NE(FindText(text), nullptr) << text;
    EXPECT_NE(FindText(" after"), nullptr);
    EXPECT_TRUE(Messages().empty()) << Messages().front();
  }
}

TEST_F(Drawing, ASuperscriptRaisesTheBoxWhereItSticksOut) {
  /* Base "x": baseline 19, top 0.  Script "2" in a fresh box: baseline 13,
   * height 16.  Its bottom edge goes to the smaller of (0 + 19) / 2 + 3 =
   * 12 and 0 + 12 + (16 - 13) = 15: 12, so it sticks out by 16 - 12 = 4 and
   * the box's baseline moves down to 23, its height to 27.  Drawing on
   * baseline 23 (top 4): the script's bottom goes to the smaller of
   * (4 + 23) / 2 + 3 = 16 and 4 + 12 + 3 = 19, so its baseline stays 13:
   * "2" at 63 + 13 = 76, "x" at 63 + 23 = 86, 12 pixels right. */
  ShowBody("$x^2$ next");
  const Drawn *x = FindText("x"), *two = FindText("2");
  ASSERT_NE(x, nullptr);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(x->x1, 100);
  EXPECT_EQ(x->y1, 86);
  EXPECT_EQ(two->x1, 112);
  EXPECT_EQ(two->y1, 76);
  EXPECT_EQ(two->size, 12);
  /* The formula is 12 + 8 = 20 wide; the text goes on on its baseline. */
  const Drawn *next = FindText(" next");
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->x1, 120);
  EXPECT_EQ(next->y1, 86);
}

TEST_F(Drawing, AFractionNarrowerThanItsBarIsOneBarGlyphAndFourPixelsWide) {
  /* Numerator and denominator "a", "b": 12 wide, baseline 19, height 23.
   * The bar glyph is 12 wide, its font's descent 4.  Box: top 19 - 4 - 1 -
   * 23 = -9, so the baseline moves down by 9 to 28; width 2 + 12 + 2 = 16.
   * Drawn on baseline 28: the bar at 100 + 2 on 63 + 28 = 91, the
   * numerator's bottom edge at 28 - 4 - 1 = 23 (its baseline 19: 82), the
   * denominator's top edge at 28 - 4 = 24 (its baseline 24 + 19: 106). */
  ShowBody("$\\frac{a}{b}$ c");
  const Drawn *a = FindText("a"), *b = FindText("b"), *bar = FindText("\xbe");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(a->x1, 102);
  EXPECT_EQ(a->y1, 82);
  EXPECT_EQ(bar->x1, 102);
  EXPECT_EQ(bar->y1, 91);
  EXPECT_EQ(b->x1, 102);
  EXPECT_EQ(b->y1, 106);
  const Drawn *c = FindText(" c");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->x1, 116);
  EXPECT_EQ(c->y1, 91);
}

TEST_F(Drawing, AFigureIsScaledToThePanel) {
  std::filesystem::copy_file(std::string(DOCBUILD_DATA) + "/sample.fig", dir_ + "/sample.fig");
  ShowBody("\\picture 0.5 sample.fig\n\\par after");
  /* The block: resolution 1200, scale 0.5, Dx 471, Dy 350.  The panel is
   * 401 pixels wide: PicW = 200.5, PicH = 200.5 x 350 / 471 = 148.99.  The
   * picture starts at the pen: (100, 53) (a picture takes no space
   * before).
   * Ellipse box 100 159 200 239: x 42.57 -> 43, 85.14 -> 85; y 67.68 -> 68,
   * 101.74 -> 102; painted in fill colour 2 (green) and framed. */
  bool painted = false, framed = false;
  for (const Drawn &d : DrawList()) {
    if (d.op == "paintoval") {
      painted = true;
      EXPECT_EQ(d.x1, 143);
      EXPECT_EQ(d.y1, 121);
      EXPECT_EQ(d.x2, 185);
      EXPECT_EQ(d.y2, 155);
    }
    if (d.op == "frameoval") framed = true;
  }
  EXPECT_TRUE(painted);
  EXPECT_TRUE(framed);
  /* Polyline (0,49) (200,49) (200,249): y 20.86 -> 21, 105.99 -> 106; the
   * vertical stroke includes its last pixel. */
  int found = 0;
  for (const Drawn &d : DrawList()) {
    if (d.op != "line") continue;
    if (d.x1 == 100 && d.y1 == 74 && d.x2 == 185 && d.y2 == 74) found |= 1;
    if (d.x1 == 185 && d.y1 == 74 && d.x2 == 185 && d.y2 == 160) found |= 2;
  }
  EXPECT_EQ(found, 3);
  /* "Hello" (bold, 12 points): PicY(864) = 368, x 2.54 / (1200 / 80) =
   * 62.3 -> a 62-pixel font; anchored "lb" at (20, 299) -> (109, 180). */
  const Drawn *hello = FindText("Hello");
  ASSERT_NE(hello, nullptr);
  EXPECT_EQ(hello->x1, 109);
  EXPECT_EQ(hello->y1, 180);
  EXPECT_EQ(hello->size, 62);
  ASSERT_NE(fontCache, nullptr);
  /* The line holds the figure: 148 high, so the next line begins at
   * 53 + 148 = 201 with its space before: baseline 201 + 10 + 19. */
  const Drawn *after = FindText("after");
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->y1, 230);
  EXPECT_TRUE(Messages().empty());
}

}  // namespace

namespace {

/* The sample figure with its resolution line and the compiled block's
 * header replaced. */
std::string FigureWithResolution(const std::string &dir, const std::string &resolution) {
  std::string fig = ReadFileBytes(std::string(DOCBUILD_DATA) + "/sample.fig");
  size_t at = fig.find("1200 2");
  fig.replace(at, 4, resolution);
  WriteFileBytes(dir + "/sample.fig", fig);
  return fig;
}

TEST_F(Drawing, ASplineOfALowResolutionFigureIsDrawnInFinitelyManyChords) {
  /* Resolution 40: the tolerance formula gives 0 (40 / 80 in integers);
   * at least half a pixel is used. */
  FigureWithResolution(dir_, "40");
  ShowBody("\\picture 0.5 sample.fig\n");
  int lines = 0;
  for (const Drawn &d : DrawList())
    if (d.op == "line") lines++;
  EXPECT_GT(lines, 4);
  EXPECT_LT(lines, 2000);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(Drawing, AFigureWithoutSizeIsSteppedOver) {
  FigureWithResolution(dir_, "1200");
  std::string path = Compile(dir_, "t", "\\topic t {T}\n\\picture 0.5 sample.fig\n\\par after\n\\end\n");
  std::string bytes = ReadFileBytes(path);
  size_t at = bytes.find("1200 0.5 471 350");
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, 16, "1200 0.5 000 350");
  WriteFileBytes(path, bytes);
  OpenFileList(path.c_str());
  AllocateTopic();
  topic->topic = SearchIndex(0, "t");
  InitCState(0, (uint32_t)topic->topic->offset);
  DrawList().clear();
  DrawPanel(reinterpret_cast<HObj>(&panel_));
  for (const Drawn &d : DrawList()) EXPECT_NE(d.op, "frameoval");
  const Drawn *after = FindText("after");
  ASSERT_NE(after, nullptr);
  EXPECT_TRUE(Messages().empty());
}

}  // namespace

namespace {

/* Resolution 1200; every object lies in 0..400 both ways, so Dx = Dy = 401
 * and at scale 0.5 in the 401-pixel panel a figure unit is half a pixel:
 * (x, y) is drawn at (100 + x / 2, 53 + y / 2), halves rounded up.
 * Polylines at y = 0, 100, 200, 300 in line styles 0, 1, 2, 3; an ellipse
 * of radius 4 at (200, 100), not filled; one of radius 50 at (300, 300)
 * with area fill 10, whose fill colour is written as -1; the open spline
 * (0, 400) (400, 0); the formula x anchored "mm" on the text box of height
 * 40 and length 80 at (100, 300). */
const char kFigureEdges[] =
    "#FIG 3.1\nLandscape\nCenter\nInches\n1200 2\n"
    "2 1 0 1 0 7 50 0 -1 0.000 0 0 -1 0 0 2\n\t 0 0 400 0\n"
    "2 1 1 1 0 7 50 0 -1 4.000 0 0 -1 0 0 2\n\t 0 100 400 100\n"
    "2 1 2 1 0 7 50 0 -1 4.000 0 0 -1 0 0 2\n\t 0 200 400 200\n"
    "2 1 3 1 0 7 50 0 -1 4.000 0 0 -1 0 0 2\n\t 0 300 400 300\n"
    "1 3 0 1 0 7 50 0 -1 0.000 1 0.0000 200 100 4 4 200 100 204 104\n"
    "1 3 0 1 0 7 50 0 10 0.000 1 0.0000 300 300 50 50 300 300 350 350\n"
    "3 0 0 1 0 7 50 0 -1 0.000 0 0 0 2\n\t 0 400 400 0\n"
    "4 0 1 40 0 0 10 0.0000 4 40 80 100 300 \\\\mm$x$\\001\n";

TEST_F(Drawing, FigureEdgeCasesDrawAtHandWorkedPixels) {
  WriteFileBytes(dir_ + "/edges.fig", kFigureEdges);
  ShowBody("\\picture 0.5 edges.fig\n");
  const std::vector<Drawn> &list = DrawList();
  /* Line style 3 is drawn solid, like 0; 1 dashed, 2 dotted. */
  const char *pens[4] = {"solid", "dashed", "dotted", "solid"};
  for (int k = 0; k < 4; k++) {
    int y = 53 + 50 * k;
    bool found = false;
    for (const Drawn &d : list)
      if (d.op == "line" && d.x1 == 100 && d.y1 == y && d.y2 == y) {
        EXPECT_EQ(d.pen, pens[k]) << k;
        found = true;
      }
    EXPECT_TRUE(found) << k;
  }
  /* The small ellipse is 4 pixels wide (98 .. 102): a 6-pixel circle round
   * its centre (100, 50), offset to the picture: (197, 100) - (203, 106).
   * The filled one: 125 .. 175 both ways, painted in the background
   * colour (the colours inverted), then framed in the pen colour. */
  std::vector<const Drawn *> ovals;
  for (const Drawn &d : list)
    if (d.op == "frameoval" || d.op == "paintoval") ovals.push_back(&d);
  ASSERT_EQ(ovals.size(), 3u);
  const struct {
    const char *op;
    int x1, y1, x2, y2;
    bool inverted;
  } want[3] = {{"frameoval", 197, 100, 203, 106, false},
               {"paintoval", 225, 178, 275, 228, true},
               {"frameoval", 225, 178, 275, 228, false}};
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(ovals[i]->op, want[i].op) << i;
    EXPECT_EQ(ovals[i]->x1, want[i].x1) << i;
    EXPECT_EQ(ovals[i]->y1, want[i].y1) << i;
    EXPECT_EQ(ovals[i]->x2, want[i].x2) << i;
    EXPECT_EQ(ovals[i]->y2, want[i].y2) << i;
    EXPECT_EQ(ovals[i]->colour == "inverted", want[i].inverted) << i;
  }
  /* The two-point spline, drawn last: chords on the straight line from
   * (100, 253) to (300, 53), where x + y = 353, within a pixel. */
  size_t from = 0;
  for (size_t i = 0; i < list.size(); i++)
    if (list[i].op == "frameoval") from = i + 1;
  std::vector<Drawn> chords;
  for (size_t i = from; i < list.size(); i++)
    if (list[i].op == "line") chords.push_back(list[i]);
  ASSERT_FALSE(chords.empty());
  EXPECT_EQ(chords.front().x1, 100);
  EXPECT_EQ(chords.front().y1, 253);
  EXPECT_EQ(chords.back().x2, 300);
  EXPECT_EQ(chords.back().y2, 53);
  for (const Drawn &c : chords) {
    EXPECT_NEAR(c.x1 + c.y1, 353, 1) << c.x1;
    EXPECT_NEAR(c.x2 + c.y2, 353, 1) << c.x2;
    EXPECT_LE(c.x1, c.x2);
  }
  /* "mm" centres the formula on the middle of its box: (100 + 80 / 2,
   * 300 - 40 / 2) = (140, 280), drawn at (170, 193).  The formula x is 12
   * wide and 22 high (ascent 18, descent 4; 23 with the leading), either
   * way half is 11, so its box starts at (164, 182) and the letter stands
   * on the baseline 19 below (line height 23 less the descent 4). */
  const Drawn *x = FindText("x");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->x1, 164);
  EXPECT_EQ(x->y1, 201);
  EXPECT_TRUE(Messages().empty());
}

}  // namespace

namespace {

/* Formulas nested d deep in each construct that measures its parts before
 * it places them, and in scripts and braces. */
struct Nesting {
  const char *name;
  std::function<std::string(int)> formula;
};

std::string Nested(int d, const std::string &open, const std::string &inner, const std::string &close) {
  std::string f = inner;
  for (int i = 0; i < d; i++) f = open + f + close;
  return f;
}

const Nesting kNestings[] = {
    {"accents", [](int d) { return Nested(d, "\\hat ", "x", ""); }},
    {"fractions", [](int d) { return Nested(d, "\\frac{", "a", "}{b}"); }},
    {"roots", [](int d) { return Nested(d, "\\sqrt{", "x", "}"); }},
    {"limits", [](int d) { return Nested(d, "\\lim{n}{", "x", "}"); }},
    {"sums", [](int d) { return Nested(d, "\\sum{i}{n}{", "x", "}"); }},
    {"tables", [](int d) { return Nested(d, "\\matrix 1 lc 0 0 {", "x", "}{y}"); }},
    {"delimiters", [](int d) { return Nested(d, "\\brackets ( ) {", "x", "}"); }},
    {"scripts", [](int d) { return Nested(d, "x^{", "x", "}"); }},
    {"groups", [](int d) { return Nested(d, "{", "x", "}"); }},
};

/* The work of drawing the first page of topic t of file f: reads from the
 * help file and text measurements. */
uint64_t WorkToDraw(const std::string &f, const std::string &t) {
  Reset();
  OpenFileList(f.c_str());
  AllocateTopic();
  topic->topic = SearchIndex(0, t.c_str());
  if (!topic->topic) return 0;
  InitCState(0, (uint32_t)topic->topic->offset);
  uint64_t before = Work();
  int panel = 0;
  DrawPanel(reinterpret_cast<HObj>(&panel));
  return Work() - before;
}

/* The layout reads and measures each item a bounded number of times: the
 * work grows linearly with the depth (doubling the depth at most doubles it,
 * with room for what every topic costs), where measuring each part before
 * placing it, at every level, once doubled it per level.  Forty levels are
 * laid out without a message. */
TEST_F(Drawing, NestedFormulasTakeWorkLinearInTheirDepth) {
  const int depths[4] = {5, 10, 20, 40};
  std::string source;
  for (const Nesting &n : kNestings)
    for (int d : depths)
      source += "\\topic " + std::string(n.name) + std::to_string(d) + " {T}\n$" + n.formula(d) +
                "$\n\\end\n";
  std::string f = Compile(dir_, "n", source);
  for (const Nesting &n : kNestings) {
    SCOPED_TRACE(n.name);
    uint64_t work[4];
    for (int k = 0; k < 4; k++) {
      work[k] = WorkToDraw(f, n.name + std::to_string(depths[k]));
      EXPECT_GT(work[k], 0u);
      EXPECT_TRUE(Messages().empty()) << depths[k] << ": " << Messages().front();
      if (k > 0) {
        ASSERT_LE(work[k], 5 * work[k - 1] / 2) << "depth " << depths[k];
      }
    }
  }
}

/* One level more than a formula may hold (the compiler refuses it, so the
 * file is made by adding one accent to a compiled formula of 40): the
 * topic ends with a message that says so. */
TEST_F(Drawing, AFormulaNestedTooDeepEndsTheTopicWithAMessageThatSaysSo) {
  std::string path = Compile(dir_, "t", "\\topic t {T}\nbefore $" + kNestings[0].formula(40) +
                                            "$ after\n\\end\n");
  std::string bytes = ReadFileBytes(path);
  size_t at = bytes.find("$#\x85");
  ASSERT_NE(at, std::string::npos);
  bytes.insert(at + 1, "#\x85");
  WriteFileBytes(path, bytes);
  OpenFileList(path.c_str());
  AllocateTopic();
  topic->topic = SearchIndex(0, "t");
  InitCState(0, (uint32_t)topic->topic->offset);
  DrawPanel(reinterpret_cast<HObj>(&panel_));
  EXPECT_EQ(Messages(), std::vector<std::string>{"formula nested more than 40 deep\n" + path});
  EXPECT_EQ(FindText(" after"), nullptr);
  EXPECT_EQ(topic->lastPage, 1);
}

/* Arrays hold any number of rows and columns the file gives.  Twenty
 * columns of one letter (12 wide) with a gap of one character width (7):
 * the cells start 19 pixels apart.  One row is 23 high, made even: 24; the
 * box (top 0, bottom 23) centres it at (0 + 23) / 2 - 24 / 2 = -1, so a
 * cell's baseline would be -1 + 19 = 18, its top -1: the box rule moves it
 * down to 19, the text baseline (82).  Forty rows of 23: 920 high, centred
 * at (0 + 919) / 2 - 460 = -1 below the top of the grown box: row 0 as
 * before on 82, row i > 0 on 63 - 1 + 19 + 23 i. */
TEST_F(Drawing, ArraysOfManyRowsAndColumnsAreLaidOut) {
  std::string letters = "abcdefghijklmnopqrst", cells;
  for (char c : letters) cells += std::string(" ") + c;
  ShowBody("$\\table 1 " + std::string(20, 'l') + " 0 1" + cells + "$");
  for (size_t j = 0; j < letters.size(); j++) {
    const Drawn *cell = FindText(std::string(1, letters[j]));
    ASSERT_NE(cell, nullptr) << j;
    EXPECT_EQ(cell->x1, 100 + 19 * (int)j) << j;
    EXPECT_EQ(cell->y1, 82) << j;
  }
  EXPECT_TRUE(Messages().empty()) << Messages().front();

  Release();
  Reset();
  std::string rows;
  for (int i = 0; i < 40; i++) rows += " {r" + std::to_string(i) + "}";
  ShowBody("$\\table 40 c 0 0" + rows + "$");
  for (int i = 0; i < 40; i++) {
    const Drawn *row = FindText("r" + std::to_string(i));
    ASSERT_NE(row, nullptr) << i;
    EXPECT_EQ(row->y1, i == 0 ? 82 : 81 + 23 * i) << i;
  }
  EXPECT_TRUE(Messages().empty()) << Messages().front();
}

/* A figure of 0 .. 400 both ways (Dx = Dy = 401) at scale 0.5 in the
 * 401-pixel panel: (x, y) is drawn at (100 + x / 2, 53 + y / 2). */
void ShowFigure(const std::string &dir, const std::string &figure,
                const std::function<void(std::string &)> &patch, int *panel) {
  WriteFileBytes(dir + "/f.fig", "#FIG 3.1\nLandscape\nCenter\nInches\n1200 2\n" + figure);
  std::string path = Compile(dir, "t", "\\topic t {T}\n\\picture 0.5 f.fig\n\\par after\n\\end\n");
  std::string bytes = ReadFileBytes(path);
  patch(bytes);
  WriteFileBytes(path, bytes);
  OpenFileList(path.c_str());
  AllocateTopic();
  topic->topic = SearchIndex(0, "t");
  InitCState(0, (uint32_t)topic->topic->offset);
  DrawList().clear();
  DrawPanel(reinterpret_cast<HObj>(panel));
}

/* The lines drawn, but the panel's top edge. */
std::vector<Drawn> FigureLines() {
  std::vector<Drawn> lines;
  for (const Drawn &d : DrawList())
    if (d.op == "line" && !(d.y1 == PanelRect.top && d.y2 == PanelRect.top)) lines.push_back(d);
  return lines;
}

/* A spline whose middle guide point lies a billion units below its box
 * (only a damaged or crafted block holds one): the pieces out of sight are
 * not halved, so it is drawn in three lines, not in chords of every piece
 * a pixel long.  The spline (0, 0), (200, y), (400, 0) runs straight from
 * its first point to the middle (100, y / 2) of its first two, and from the
 * middle (300, y / 2) of its last two to its last point; the curve between
 * lies far below the panel, where the pen only moves. */
TEST_F(Drawing, ASplineReachingFarOutsideItsBoxDrawsInFewLines) {
  ShowFigure(dir_, "3 0 0 1 0 7 50 0 -1 0.000 0 0 0 3\n\t 0 0 200 400 400 0\n",
             [](std::string &bytes) {
               size_t at = bytes.find(" 200 400 400 0");
               ASSERT_NE(at, std::string::npos);
               bytes.replace(at, 14, " 200 999999999 400 0");
             },
             &panel_);
  std::vector<Drawn> lines = FigureLines();
  ASSERT_EQ(lines.size(), 3u);
  /* The first point (100, 53), the pixel rows beyond the panel held at the
   * largest 16-bit value. */
  EXPECT_EQ(lines[0].x1, 100);
  EXPECT_EQ(lines[0].y1, 53);
  EXPECT_EQ(lines[0].x2, 150);
  EXPECT_EQ(lines[0].y2, 32767);
  EXPECT_EQ(lines[2].x1, 250);
  EXPECT_EQ(lines[2].x2, 300);
  EXPECT_EQ(lines[2].y2, 53);
  EXPECT_NE(FindText("after"), nullptr);
  EXPECT_TRUE(Messages().empty());
}

/* A text behind a placement code is drawn without its leading blank, and
 * an empty text (the compiler writes its line with nothing behind the
 * coordinates) leaves the next object's line to that object.  "label",
 * anchored "lb" at (100, 300), starts at (150, 203); the polyline from
 * (0, 0) to (400, 400) is drawn from (100, 53) to (300, 253). */
TEST_F(Drawing, FigureTextsStartAtTheirFirstCharacterAndMayBeEmpty) {
  ShowFigure(dir_,
             "4 0 0 50 0 0 12 0.0000 4 40 80 100 300 \\\\lb label\\001\n"
             "4 0 0 50 0 0 12 0.0000 4 0 0 200 200 \\001\n"
             "2 1 0 1 0 7 50 0 -1 0.000 0 0 -1 0 0 2\n\t 0 0 400 400\n",
             [](std::string &) {}, &panel_);
  const Drawn *label = FindText("label");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->x1, 150);
  EXPECT_EQ(label->y1, 203);
  bool line = false;
  for (const Drawn &d : DrawList()) {
    if (d.op == "line" && d.x1 == 100 && d.y1 == 53 && d.x2 == 300 && d.y2 == 253) line = true;
    if (d.op == "text") {
      EXPECT_EQ(d.text.find("2 0"), std::string::npos) << d.text;
    }
  }
  EXPECT_TRUE(line);
  EXPECT_TRUE(Messages().empty());
}

/* A scale above 100 is never written by the compiler: the block is damaged
 * and says so, as a block with a bad count does. */
TEST_F(Drawing, AFigureScaleAbove100IsADamagedBlock) {
  ShowFigure(dir_, "2 1 0 1 0 7 50 0 -1 0.000 0 0 -1 0 0 2\n\t 0 0 400 400\n",
             [](std::string &bytes) {
               size_t at = bytes.find("1200 0.5 401");
               ASSERT_NE(at, std::string::npos);
               bytes.replace(at, 12, "1200 150 401");
             },
             &panel_);
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].rfind("Help file damaged\n", 0), 0u) << Messages()[0];
  EXPECT_EQ(FindText("after"), nullptr);
  EXPECT_TRUE(FigureLines().empty());
}

/* One formula with a root, a delimiter pair and an operator with limits,
 * worked out by hand.  Metrics: formula text and symbols 18 (width 12,
 * ascent 18, descent 4, height 22, line height 23), script text 12 (width
 * 8, descent 3, line height 16); lcw 12.
 *
 * Measuring: the box starts with baseline 19, top 0, bottom 23.  The root
 * widens by 1, its radicand box (baseline and bottom 18, advance 13) gets
 * "x" (top -1: baseline 19, bottom 23) and 8 pixels of leading (baseline
 * 27, height 31): the box's top 19 - 27 = -8 moves its baseline to 27;
 * advance 25.  The brackets: "y" measured (baseline 19, height 23, width
 * 12) sets top 27 - 19 = 8, bottom 31; "(" adds leading to top 0, ")" to
 * -8: baseline 35, bottom 39; advance 25 + 12 + 12 + 12 = 61.  The sum:
 * limits "i", "n" 8 wide and 16 high, the sign 12 wide, P 22, e 4; the
 * operand "z" has ascent 19; c = 0, s = the larger of (22 - 19) / 2 and 4
 * = 4; above = the larger of 16 + 22 + 4 - 8 = 34 and 19, below = the
 * larger of 4 + 16 and 4 = 20: top 35 - 34 = 1, bottom 55; advance 61 + 12
 * + 12 = 85.  The formula is 85 wide, its baseline 35, its height 55.
 *
 * Drawing on the line top 63 with baseline 35 (top 16, bottom 39): the
 * radicand measured again (baseline 19, height 23) gives t = 16, u = 39;
 * the sign runs (101, 63 + 27) (107, 63 + 38) (113, 63 + 14) (125, 77) and
 * "x" stands at 113 on 98.  The brackets span 16 .. 39: H = 24, h = 12, yc =
 * 63 + 27 = 90, ys = ye = 90; "(" at x0 = 125: the stroke (126, 90) .. 91
 * and the arcs in (126, 78, 138, 102) from (126, 90) to (132, 78) and from
 * (132, 102) to (126, 90); "y" at 137 on 98; ")" at x0 = 149, xr = 159:
 * the stroke (159, 90) .. 91, arcs in (148, 78, 160, 102) from (153, 78) to
 * (159, 90) and from (159, 90) to (153, 102).  The sign at (161, 63 + 35 -
 * 4 + 4 = 98); the lower limit moved down by 35 + 4 to baseline 52 at 161
 * + 0 - (8 - 12) / 2 = 163: (163, 115); the upper moved by 35 - 4 + 8 - 22
 * - 16 = 1 to baseline 14: (163, 77); the operand at 161 + 12 = 173 on 98.
 * The word behind follows at 100 + 85 on the baseline 98. */
TEST_F(Drawing, ARootDelimitersAndLimitsStandWhereWorkedOutByHand) {
  ShowBody("$\\sqrt{x} \\brackets ( ) {y} \\sum{i}{n}{z}$ next");
  struct Want {
    std::string text;
    int x, y, size;
  } texts[] = {{"x", 113, 98, 18},    {"y", 137, 98, 18},  {"\xe5", 161, 98, 18},
               {"i", 163, 115, 12},   {"n", 163, 77, 12},  {"z", 173, 98, 18},
               {" next", 185, 98, 18}};
  for (const Want &w : texts) {
    const Drawn *d = FindText(w.text);
    ASSERT_NE(d, nullptr) << w.text;
    EXPECT_EQ(d->x1, w.x) << w.text;
    EXPECT_EQ(d->y1, w.y) << w.text;
    EXPECT_EQ(d->size, w.size) << w.text;
  }
  std::vector<std::vector<int>> lines, arcs;
  for (const Drawn &d : DrawList()) {
    if (d.op == "line" && d.y1 != PanelRect.top) lines.push_back({d.x1, d.y1, d.x2, d.y2});
    if (d.op == "arc") arcs.push_back({d.size, d.x1, d.y1, d.x2, d.y2});
  }
  EXPECT_EQ(lines, (std::vector<std::vector<int>>{{101, 90, 107, 101},
                                                  {107, 101, 113, 77},
                                                  {113, 77, 125, 77},
                                                  {126, 90, 126, 91},
                                                  {159, 90, 159, 91}}));
  EXPECT_EQ(arcs, (std::vector<std::vector<int>>{{1260078, 126, 90, 132, 78},
                                                 {1260078, 132, 102, 126, 90},
                                                 {1480078, 153, 78, 159, 90},
                                                 {1480078, 159, 90, 153, 102}}));
  EXPECT_TRUE(Messages().empty());
}

/* Labels anchored at the corners and sides of their text boxes (height 40,
 * length 80), in the figure where (x, y) is drawn at (100 + x / 2,
 * 53 + y / 2).  Formula labels a, b, c, d are 12 wide and 23 high (halves
 * 6 and 11) and stand 19 below their box's top:
 *   "lt" at (100, 300): the box at (150, 53 + 130) = (150, 183), "a" on 202;
 *   "rb" at (200, 100): (100 + 140 - 12, 53 + 50 - 23) = (228, 80), on 99;
 *   "lm" at (0, 200): (100, 53 + 90 - 11) = (100, 132), on 151;
 *   "mt" at (300, 400): (100 + 170 - 6, 53 + 180) = (264, 233), on 252.
 * Plain labels in a 1-point font, 6 pixels high (72 x 1 points: 36 pixels,
 * x 2.54 / 15): 4 wide a character, line height 8; "ef" is 8 wide:
 *   "rt" at (100, 100): (100 + 90 - 8, 53 + 30 + 8) = (182, 91);
 *   "lt" at (0, 300): (100, 53 + 130 + 8) = (100, 191);
 *   "rb" at (300, 100): (100 + 190 - 8, 53 + 50) = (282, 103);
 *   "lm" (like every other code) at (200, 200): (192, 161). */
TEST_F(Drawing, LabelsStandAtTheirAnchors) {
  ShowFigure(dir_,
             "2 1 0 1 0 7 50 0 -1 0.000 0 0 -1 0 0 2\n\t 0 0 400 400\n"
             "4 0 0 50 0 0 10 0.0000 4 40 80 100 300 \\\\lt$a$\\001\n"
             "4 0 0 50 0 0 10 0.0000 4 40 80 200 100 \\\\rb$b$\\001\n"
             "4 0 0 50 0 0 10 0.0000 4 40 80 0 200 \\\\lm$c$\\001\n"
             "4 0 0 50 0 0 10 0.0000 4 40 80 300 400 \\\\mt$d$\\001\n"
             "4 0 0 50 0 0 1 0.0000 4 40 80 100 100 \\\\rt ef\\001\n"
             "4 0 0 50 0 0 1 0.0000 4 40 80 0 300 \\\\lt gh\\001\n"
             "4 0 0 50 0 0 1 0.0000 4 40 80 300 100 \\\\rb ij\\001\n"
             "4 0 0 50 0 0 1 0.0000 4 40 80 200 200 \\\\lm kl\\001\n",
             [](std::string &) {}, &panel_);
  struct Want {
    const char *text;
    int x, y;
  } labels[] = {{"a", 150, 202}, {"b", 228, 99},  {"c", 100, 151}, {"d", 264, 252},
                {"ef", 182, 91}, {"gh", 100, 191}, {"ij", 282, 103}, {"kl", 192, 161}};
  for (const Want &w : labels) {
    const Drawn *d = FindText(w.text);
    ASSERT_NE(d, nullptr) << w.text;
    EXPECT_EQ(d->x1, w.x) << w.text;
    EXPECT_EQ(d->y1, w.y) << w.text;
  }
  EXPECT_TRUE(Messages().empty());
}

}  // namespace
