/* Figure conversion: object kinds, box, depth order, and the figure texts
 * that would damage a picture block. */
#include <gtest/gtest.h>

#include "helpfile.h"
#include "helpformat.h"

using namespace docbuild_test;

namespace {

const char kHeader[] = "#FIG 3.1\nLandscape\nCenter\nInches\n1200 2\n";

/* Compiles "\picture <scale> fig.fig" with the given figure; returns the
 * run and the picture block (code 176 to the byte 1, both excluded). */
RunResult CompileFigure(const std::string &name, const std::string &figure,
                        std::string *block, const char *scale = "1") {
  fs::path dir = ScratchDir(name);
  WriteBytes(dir / "fig.fig", figure);
  WriteBytes(dir / "morvald.hel", std::string("\\picture ") + scale + " fig.fig\n");
  RunResult run = RunDocbuild(dir);
  std::string bytes = ReadBytes(dir / "morvald.hlp");
  block->clear();
  if (bytes.size() > 3 && static_cast<uint8_t>(bytes[2]) == TC_PICTURE) {
    size_t end = bytes.find('\x01', 3);
    if (end != std::string::npos) {
      *block = bytes.substr(3, end - 3);
      EXPECT_EQ(bytes.substr(end), "\x01\n");
    }
  }
  return run;
}

TEST(Figure, CompoundsArcsInterpolatedSplinesAndFills) {
  /* All coordinates negative: the box still reaches x = 0 and y = 0, so
   * Dx = 0 - (-500) + 1 = 501 and Dy = 0 - (-400) + 1 = 401. */
  std::string figure = std::string(kHeader) +
                       "6 -500 -400 -100 -100\n"
                       "3 2 0 1 0 -1 50 0 -1 0.000 0 0 0 3\n"
                       "\t -500 -400 -300 -200 -100 -300\n"
                       "\t 0.000 0.000 -450.000 -350.000 -250.000 -250.000\n"
                       "\t 0.000 0.000 0.000 0.000 0.000 0.000\n"
                       "-6\n"
                       "5 1 0 1 0 7 60 0 -1 0.000 0 1 0 0 -300.000 -200.000 -200 -200 -300 -100 "
                       "-400 -200\n"
                       "1 3 0 1 0 5 70 0 0 0.000 1 0.0000 -200 -300 30 30 -200 -300 -170 -300\n"
                       "1 1 0 1 0 0 80 0 0 0.000 1 0.0000 -450 -350 10 20 -450 -350 -440 -330\n";
  std::string block;
  RunResult run = CompileFigure("figure_kinds", figure, &block);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(block,
            "1200 1 501 401 4\n"
            /* depth 80: area fill 0 with fill colour 0 paints the background */
            "1 0 -1 0 0 40 30 60 70 1\n"
            /* depth 70: area fill 0 with another fill colour gives 0 */
            "1 0 0 0 0 270 70 330 130 1\n"
            /* depth 60: arc of direction 1, circle of radius 100 at (200, 200) */
            "-5 0 7 0 0 100 100 300 300 300 200 100 200\n"
            /* depth 50: an interpolated open spline is written as an
             * approximated one; its fill colour -1 becomes 0 */
            "3 0 0 0 0 3 0 0 200 200 400 100\n");
}

TEST(Figure, TextsPlainAndCompiled) {
  std::string figure = std::string(kHeader) +
                       "4 0 0 50 0 0 12 0.0000 4 100 300 1000 1100 plain words\\001\n"
                       "4 0 0 40 0 3 14 0.0000 4 100 300 1000 1200 \\\\mm\\\\Zeta\xb0\\001\n"
                       "4 0 0 30 0 1 10 0.0000 4 100 300 1000 1300 a\\\\\\\\b\\\\int\\001\n";
  std::string block;
  RunResult run = CompileFigure("figure_texts", figure, &block);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Help compiler: morvald.hel ==> morvald.hlp\n");
  /* Box: x 1000..1300, y 1000..1300 (the texts' tops are 1000, 1100, 1200). */
  EXPECT_EQ(block,
            "1200 1 301 301 3\n"
            "4 0 0 0 12  100 300 0 100 plain words\n"
            /* the placement code stays, the rest is compiled; a figure's
             * text is shown as it stands, a byte 176 as a character */
            "4 0 0 3 14  100 300 0 200 \\mm#\x1b\xb0\n"
            /* a doubled backslash in the file is one backslash of the
             * source: "a\\b\int" gives a backslash and the construct */
            "4 0 0 1 10  100 300 0 300 a\\b#\x92.\n");
}

TEST(Figure, ThicknessDepthAndEmptyFigure) {
  std::string figure = std::string(kHeader) +
                       "2 1 0 4 0 7 50 0 -1 0.000 0 0 -1 0 0 2\n\t 100 100 300 100\n"
                       "2 1 2 2 0 7 100 0 -1 0.000 0 0 -1 0 0 2\n\t 100 200 300 200\n";
  std::string block;
  CompileFigure("figure_thickness", figure, &block);
  /* Depth 100 first; the thinnest line gets width 0, one twice as thick 2. */
  EXPECT_EQ(block,
            "1200 1 201 101 2\n"
            "2 0 7 2 0 2 0 100 200 100\n"
            "2 0 7 0 2 2 0 0 200 0\n");

  CompileFigure("figure_empty", kHeader, &block, "0.25");
  EXPECT_EQ(block, "1200 0.25 1 1 0\n");
  /* The largest scale the viewer takes. */
  RunResult run = CompileFigure("figure_scale_100", kHeader, &block, "100");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(block, "1200 100 1 1 0\n");
}

/* A figure text that compiles to bytes which would end the block early or
 * break its line is refused, and the target is not written. */
TEST(Figure, TextsThatWouldDamageTheBlockAreRefused) {
  struct Case {
    const char *text;
  } cases[] = {{"x\\\\Alpha"}, {"x\\\\Kappa"}, {"\\\\lt\\\\Nu"}, {"raw\rbyte"}};
  for (const Case &c : cases) {
    std::string figure = std::string(kHeader) + "4 0 0 50 0 0 12 0.0000 4 100 300 10 110 " +
                         c.text + "\\001\n";
    std::string block;
    RunResult run = CompileFigure("figure_refused", figure, &block);
    EXPECT_EQ(run.status, 1) << c.text;
    EXPECT_EQ(run.err, "[docbuild] The text \"" + std::string(c.text) +
                           "\" of the figure 'fig.fig' cannot stand in a picture (\\Alpha, "
                           "\\Kappa and \\Nu are not allowed in figure texts)\n");
    fs::path dir = fs::path(SCRATCH_ROOT) / "figure_refused";
    EXPECT_FALSE(fs::exists(dir / "morvald.hlp"));
    EXPECT_FALSE(fs::exists(dir / "inentryx.tmp"));
    EXPECT_FALSE(fs::exists(dir / "inentry1.tmp"));
  }
}

TEST(Figure, PictureInsideAFigureTextIsRefused) {
  std::string figure = std::string(kHeader) +
                       "4 0 0 50 0 0 12 0.0000 4 100 300 10 110 a\\\\picture 1 fig.fig\\001\n";
  std::string block;
  RunResult run = CompileFigure("figure_nested", figure, &block);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "[docbuild] A figure text cannot hold a picture\n");
  fs::path dir = fs::path(SCRATCH_ROOT) / "figure_nested";
  EXPECT_FALSE(fs::exists(dir / "morvald.hlp"));
  EXPECT_FALSE(fs::exists(dir / "inentryx.tmp"));
  EXPECT_FALSE(fs::exists(dir / "inentry1.tmp"));
}

} // namespace
