// Tick labels, automatic steps, limits, pixel mapping, the undo ring and fit
// margins of the staircase window, against values worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "scales.h"

namespace {

using namespace cobweb;

TEST(CobwebScales, DtosZeroesTinyValuesAndRoundsThroughFloat) {
  char buf[64];
  EXPECT_EQ(Dtos(buf, sizeof buf, "%g", 1e-11), 0.0);
  EXPECT_STREQ(buf, "0");
  EXPECT_EQ(Dtos(buf, sizeof buf, "%g", -1e-11), 0.0);
  EXPECT_STREQ(buf, "0");
  EXPECT_EQ(Dtos(buf, sizeof buf, "%g", 1e-10), static_cast<double>(1e-10f));
  EXPECT_STREQ(buf, "1e-10");
  // 0.1 + 0.2 differs from 0.3 in double but not in float.
  EXPECT_EQ(Dtos(buf, sizeof buf, "%g", 0.1 + 0.2), Dtos(buf, sizeof buf, "%g", 0.3));
}

TEST(CobwebScales, IsInteger) {
  EXPECT_TRUE(IsInteger(10));
  EXPECT_TRUE(IsInteger(-3));
  EXPECT_FALSE(IsInteger(0.5));
  EXPECT_FALSE(IsInteger(3e10));
  EXPECT_FALSE(IsInteger(NAN));
}

TEST(CobwebScales, AutomaticSteps) {
  struct Case {
    double r;
    int n;
    double step;
  } cases[] = {
      {1, 7, 0.2},     // s = 10, e = 1; 5 is the largest m <= 7 dividing 10
      {0.3, 4, 0.1},   // s = 30, e = 2: m = 4 fails, m = 3 gives 10 / 100
      {10, 4, 5},      // s = 10, e = 0: m = 4, 3 fail, m = 2 gives 5
      {7, 3, 3.5},     // s = 70, e = 1: m = 3 fails, m = 2 gives 35 / 10
  };
  for (const Case &c : cases) EXPECT_NEAR(AutoStep(c.r, c.n, nullptr, nullptr), c.step, 1e-12) << c.r;
  // Not a number, and beyond the 32-bit range: r / n.
  EXPECT_TRUE(std::isnan(AutoStep(NAN, 5, nullptr, nullptr)));
  EXPECT_EQ(AutoStep(1e12, 4, nullptr, nullptr), 2.5e11);
}

TEST(CobwebScales, LabelTestRefusesCandidates) {
  // A label test that accepts only m = 1: range 1 with n = 7 gives 10 / 1 / 10.
  auto onlyOne = [](void *, double, int m, int) { return m == 1; };
  EXPECT_NEAR(AutoStep(1, 7, onlyOne, nullptr), 1.0, 1e-12);
  // No candidate at all: half the range.
  auto none = [](void *, double, int, int) { return false; };
  EXPECT_NEAR(AutoStep(1, 7, none, nullptr), 0.5, 1e-12);
}

TEST(CobwebScales, LimitsAreOrdered) {
  double a = 2, b = 1;
  NormaliseLimits(&a, &b);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  a = 3, b = 3;
  NormaliseLimits(&a, &b);
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, 4);
}

TEST(CobwebScales, PixelMappingClampsFarValues) {
  // Frame 10..210 for 0..1: scale 200.
  EXPECT_EQ(MapToPixel(0.5, 0, 200, 10, -10, 230), 110);
  EXPECT_EQ(MapToPixel(0.0025, 0, 200, 10, -10, 230), 11);  // 10.5 rounds up
  EXPECT_EQ(MapToPixel(1e9, 0, 200, 10, -10, 230), 230);
  EXPECT_EQ(MapToPixel(-1e9, 0, 200, 10, -10, 230), -10);
  EXPECT_EQ(MapToPixel(NAN, 0, 200, 10, -10, 230), 230);
  // y: frame bottom 300, scale -200: y = 1 lies 200 pixels up.
  EXPECT_EQ(MapToPixel(1, 0, -200, 300, 80, 320), 100);
}

TEST(CobwebScales, UndoRingKeepsTenAndCycles) {
  UndoEntry stack[kUndoSize];
  int16_t top = 0;
  bool used = false;
  for (int i = 0; i < 11; ++i) {
    EXPECT_TRUE(UndoPush(stack, &top, used, UndoEntry{double(i), 0, double(i + 1), 1}));
    used = true;
  }
  EXPECT_EQ(top, 9);
  EXPECT_EQ(stack[0].xmin, 1);  // the oldest (0) was dropped
  EXPECT_EQ(stack[9].xmin, 10);
  EXPECT_FALSE(UndoPush(stack, &top, used, UndoEntry{10, 0, 11, 1}));  // same as newest

  // Three entries: three undos come back to the newest.
  UndoEntry ring[kUndoSize];
  int16_t t = 0;
  UndoPush(ring, &t, false, UndoEntry{1, 0, 2, 0});
  UndoPush(ring, &t, true, UndoEntry{3, 0, 4, 0});
  UndoPush(ring, &t, true, UndoEntry{5, 0, 6, 0});
  EXPECT_EQ(UndoCycle(ring, t).xmin, 3);
  EXPECT_EQ(UndoCycle(ring, t).xmin, 1);
  EXPECT_EQ(UndoCycle(ring, t).xmin, 5);
  EXPECT_EQ(t, 2);
}

TEST(CobwebScales, FitMargin) {
  double lo = 0, hi = 0;
  ASSERT_TRUE(FitLimits(0, 10, &lo, &hi));
  EXPECT_DOUBLE_EQ(lo, -0.25);
  EXPECT_DOUBLE_EQ(hi, 10.25);
  EXPECT_FALSE(FitLimits(4, 4, &lo, &hi));
  EXPECT_FALSE(FitLimits(kNoValue, -kNoValue, &lo, &hi));
}

}  // namespace

// Limits written back as texts: "%g" where that is exact, more digits where
// it is not, and always the very value read back.
TEST(CobwebScales, PrintExactKeepsTheValue) {
  const struct {
    double v;
    const char *text;
  } cases[] = {{0, "0"},           {-0.25, "-0.25"},       {10.25, "10.25"},
               {0.1, "0.1"},       {0.5130451, "0.5130451"}, {1.0 / 3, "0.3333333333333333"},
               {1e-300, "1e-300"}, {123456789, "123456789"}};
  for (const auto &c : cases) {
    char buf[64];
    cobweb::PrintExact(buf, sizeof buf, c.v);
    EXPECT_STREQ(buf, c.text);
    EXPECT_EQ(strtod(buf, nullptr), c.v);
  }
}
