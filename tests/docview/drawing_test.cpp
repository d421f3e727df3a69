/* Formulas and figures laid out on the panel, against positions worked out
 * by hand from the stub metrics (see layout_test.cpp): the formula fonts
 * have size 18 (advance 12, ascent 18, descent 4, line height 23), the
 * script text font size 12 (advance 8, ascent 12, descent 3, line height
 * 16).  The first line's top is 63 for text (50 + 3 + the space before 10). */
#include <gtest/gtest.h>

#include <filesystem>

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
    InitCState((uint32_t)e->offset);
    cstate.file = 0;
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
  InitCState((uint32_t)topic->topic->offset);
  cstate.file = 0;
  DrawList().clear();
  DrawPanel(reinterpret_cast<HObj>(&panel_));
  for (const Drawn &d : DrawList()) EXPECT_NE(d.op, "frameoval");
  const Drawn *after = FindText("after");
  ASSERT_NE(after, nullptr);
  EXPECT_TRUE(Messages().empty());
}

}  // namespace
