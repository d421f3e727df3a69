// The staircase window's scales and drawing through the loaded module: the
// frame and tick steps worked out by hand from the fixed font metrics, the
// cobweb of an affine map and the period-2 square of the logistic map at
// pixels computed from the frame, the graph of f and f o f, the diagonal,
// Prev-Next mode, points without a value, the maths trap, and the controls.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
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
typedef std::vector<uint8_t> Bytes;

void Block(Bytes &b, const std::string &text) {
  uint32_t n = static_cast<uint32_t>(text.size() + 1);
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(n >> (8 * i)));
  b.insert(b.end(), text.begin(), text.end());
  b.push_back(0);
}

double LeDouble(const uint8_t *b) {
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(b[i]) << (8 * i);
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}

struct Layout {
  std::vector<std::string> x = {"0", "1", "0", "x"}, y = {"0", "1", "0", "x"};
  std::vector<uint8_t> flags = {1, 0, 1, 1, 1, 1};
  int8_t pathStyle = 1;
  uint8_t options = 6;
};

// A stored description, field by field: black points and paths of width 2.
Bytes Stored(const Layout &l) {
  Bytes b;
  for (const std::string &t : l.x) Block(b, t);
  b.insert(b.end(), l.flags.begin(), l.flags.end());
  Bytes attrs = {0, 0, 2, 1, 0, 0, 2, static_cast<uint8_t>(l.pathStyle), l.options, 0, 0, 0};
  b.insert(b.end(), attrs.begin(), attrs.end());
  for (const std::string &t : l.y) Block(b, t);
  return b;
}

struct MapState {
  double r = 0;
  int calls = 0;
};
MapState gMap;

int Affine(double *x, double *, double *, double *out) {
  ++gMap.calls;
  out[0] = 0.5 * x[0] + 0.25;
  return 0;
}

int Logistic(double *x, double *par, double *, double *out) {
  out[0] = par[0] * x[0] * (1 - x[0]);
  return 0;
}

// 1 / (x - 1/2) faults (division by zero) on 0.4 < x < 0.6; beyond 0.9 the
// map gives values that are not finite without any fault.
int Faulty(double *x, double *, double *, double *out) {
  volatile double zero = 0;
  if (x[0] > 0.4 && x[0] < 0.6) out[0] = 1 / zero;
  else if (x[0] > 0.9) out[0] = x[0] > 0.95 ? std::numeric_limits<double>::quiet_NaN() : HUGE_VAL;
  else out[0] = x[0];
  return 0;
}

class CobwebDrawTest : public testing::Test {
 protected:
  explicit CobwebDrawTest(const std::string &settings = "") : session("[Libraries]\nCOBWEB=" COBWEBWIN_MODULE "\n" + settings) {
    host::win::ResetClassHost();
    lib = LibraryLock("COBWEB");
    EXPECT_NE(lib, nullptr);
    auto get = reinterpret_cast<GetClassTableProc>(LibraryFuncAddress(lib, "s1d_GetClassTable"));
    members = get(host::win::UtilityTable());
    host::win::SetClassModel(host::win::MapClassModel({"x"}, {"r"}));
    gMap = MapState{};
  }
  ~CobwebDrawTest() override {
    for (ClassWindowRecord *w : host::win::ClassWindows()) host::win::CloseClassWindow(w);
    EXPECT_TRUE(host::win::BalanceProblems().empty());
    host::win::ResetClassHost();
  }

  // A 400 x 300 window (limit fields 20 pixels high above a 400 x 280
  // panel), the map iterated `points` times from x0.
  ClassWindowRecord *Open(SystemRhsProc rhs, double x0, double r, int points, const Layout &layout = {},
                          uint32_t k = 1) {
    host::win::SetSystemRhs(rhs);
    host::win::InitPointValues(0) = {x0};
    host::win::InitPointValues(1) = {r};
    host::win::InitPointCount(3) = k;
    host::win::SetMapComputation(points);
    Bytes stored = Stored(layout);
    ClassWindowRecord *w = host::win::OpenClassWindow(members, 400, 300, &stored);
    if (w) {
      w->fgColor = 0;
      w->bgColor = 1;
    }
    return w;
  }
  HObj Panel(ClassWindowRecord *w) {
    HObj best = nullptr;
    for (HObj p : host::win::FindAll(w->window, Kind::Panel))
      if (!best || host::win::RectOf(p).bottom - host::win::RectOf(p).top > 100) best = p;
    return best;
  }
  // Runs Forward as the menu does and returns what it drew.
  std::vector<DrawRecord> Forward(ClassWindowRecord *w) {
    HObj panel = Panel(w);
    size_t before = host::win::DisplayList(panel).size();
    const UtilityFuncTable *u = host::win::UtilityTable();
    u->PushCurrentWindow(w);
    u->MenuForward(0);
    u->PopCurrentWindow();
    const std::vector<DrawRecord> &list = host::win::DisplayList(panel);
    return std::vector<DrawRecord>(list.begin() + static_cast<long>(before), list.end());
  }
  std::vector<DrawRecord> Redraw(ClassWindowRecord *w) {
    host::win::RedrawDiagram(w);
    return host::win::DisplayList(Panel(w));
  }

  host::win::Session session;
  void *lib = nullptr;
  const ClassMemberTable *members = nullptr;
};

// The frame of the 400 x 280 panel at (8, 36) with limits 0..1, Scale shown:
// bottom 316 - (16 + 3) - (8 - 3) = 292; top 36 + 8 = 44; the y step is 0.2
// (n = ((297 + 1 - 44) + 16) / 40 = 6, and 5 is the largest m <= 6 dividing
// 10), its widest label "0.2" is 24 pixels, so left = 8 + 4 + 24 = 36;
// right = 408 - (8 / 4 + 8 / 2) = 402.
constexpr int kLeft = 36, kTop = 44, kRight = 402, kBottom = 292;
int PixX(double v) { return static_cast<int>(std::floor(kLeft + v * (kRight - kLeft) + 0.5)); }
int PixY(double v) { return static_cast<int>(std::floor(kBottom - v * (kBottom - kTop) + 0.5)); }

bool IsLine(const DrawRecord &r, int x1, int y1, int x2, int y2) {
  return r.op == Op::Line && r.x1 == x1 && r.y1 == y1 && r.x2 == x2 && r.y2 == y2;
}

std::vector<DrawRecord> OfOp(const std::vector<DrawRecord> &list, Op op) {
  std::vector<DrawRecord> out;
  for (const DrawRecord &r : list)
    if (r.op == op) out.push_back(r);
  return out;
}

// Records drawn clipped to the frame itself: the diagonal and the graph.
std::vector<DrawRecord> GraphRecords(const std::vector<DrawRecord> &list) {
  std::vector<DrawRecord> out;
  for (const DrawRecord &r : list)
    if (r.state.clipOn && r.state.clip.left == kLeft && r.state.clip.top == kTop && r.state.clip.right == kRight &&
        r.state.clip.bottom == kBottom)
      out.push_back(r);
  return out;
}

TEST_F(CobwebDrawTest, FrameTicksAndLabelsFollowTheFontMetrics) {
  ClassWindowRecord *w = Open(Affine, 0.1, 0, 5);
  ASSERT_NE(w, nullptr);
  HObj panel = Panel(w);
  MorvRect p = host::win::RectOf(panel);
  // Window margins 8; the limits row is one text field high (20) plus spacing 8.
  EXPECT_EQ(p.left, 8);
  EXPECT_EQ(p.top, 36);
  EXPECT_EQ(p.right, 408);
  EXPECT_EQ(p.bottom, 316);
  std::vector<DrawRecord> list = Redraw(w);
  ASSERT_FALSE(list.empty());
  // The background first, over the whole panel, in the background colour.
  EXPECT_EQ(list[0].op, Op::PaintRect);
  EXPECT_EQ(list[0].rect.left, 8);
  EXPECT_EQ(list[0].rect.bottom, 316);
  EXPECT_EQ(list[0].state.red, 255);
  std::vector<DrawRecord> frames = OfOp(list, Op::FrameRect);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].rect.left, kLeft);
  EXPECT_EQ(frames[0].rect.top, kTop);
  EXPECT_EQ(frames[0].rect.right, kRight);
  EXPECT_EQ(frames[0].rect.bottom, kBottom);
  // Steps: y 0.2 (above); x: W = 366 + 4 + 4 = 374,
  // n = 374 / 24 = 15; m = 10 fails the label test (168 + 9 x 24 = 384 > 374),
  // m = 5 passes: 0.2.
  std::vector<std::string> texts;
  for (const DrawRecord &r : OfOp(list, Op::Text)) texts.push_back(r.text);
  std::vector<std::string> expected = {"0", "0.2", "0.4", "0.6", "0.8", "1", "0", "0.2", "0.4", "0.6", "0.8", "1",
                                       "x", "x"};
  EXPECT_EQ(texts, expected);
  std::vector<DrawRecord> text = OfOp(list, Op::Text);
  // x label "0.2" centred under x = 109, baseline 292 + 24 - 3.
  EXPECT_EQ(text[1].x1, PixX(0.2) - 12);
  EXPECT_EQ(text[1].y1, 313);
  // y label "0.4" right-aligned at left - 2, baseline y + 6.
  EXPECT_EQ(text[8].x1, kLeft - 24 - 2);
  EXPECT_EQ(text[8].y1, PixY(0.4) + 6);
  // Axis labels: x at (402 - 8 - 4, 292 - 16 + 3 - 8 + 16 - 3), y at (36 + 4, 44 + 3 + 16 - 3).
  EXPECT_EQ(text[12].x1, kRight - 8 - 4);
  EXPECT_EQ(text[12].y1, kBottom - 8 + 3 - 3);
  EXPECT_EQ(text[13].x1, kLeft + 4);
  EXPECT_EQ(text[13].y1, kTop + 3 + 16 - 3);
  // Grid lines, dashed, at k >= 1 only: 5 vertical, 5 horizontal.
  int dashed = 0;
  for (const DrawRecord &r : OfOp(list, Op::Line))
    if (r.state.dash == host::win::DashStyle::Custom) {
      ++dashed;
      EXPECT_TRUE(r.x1 == r.x2 || r.y1 == r.y2);
    }
  EXPECT_EQ(dashed, 10);
  // The diagonal runs corner to corner.
  std::vector<DrawRecord> graph = GraphRecords(list);
  ASSERT_FALSE(graph.empty());
  EXPECT_TRUE(IsLine(graph[0], kLeft, kBottom, kRight, kTop));
}

TEST_F(CobwebDrawTest, AffineCobwebAtPixelsComputedFromTheFrame) {
  ClassWindowRecord *w = Open(Affine, 0.1, 0, 5);
  ASSERT_NE(w, nullptr);
  std::vector<DrawRecord> drawn = Forward(w);
  // 0.1, 0.3, 0.4, 0.45, 0.475: the first point alone, then per step a
  // vertical to the graph, a horizontal to the diagonal and the two points.
  const double v[5] = {0.1, 0.3, 0.4, 0.45, 0.475};
  ASSERT_EQ(drawn.size(), 1u + 4 * 4);
  EXPECT_EQ(drawn[0].op, Op::Point);
  EXPECT_EQ(drawn[0].x1, PixX(0.1));
  EXPECT_EQ(drawn[0].y1, PixY(0.1));
  for (int n = 1; n < 5; ++n) {
    const DrawRecord *r = &drawn[1 + 4 * (n - 1)];
    int xp = PixX(v[n - 1]), yp = PixY(v[n - 1]), x = PixX(v[n]), y = PixY(v[n]);
    EXPECT_TRUE(IsLine(r[0], xp, yp, xp, y)) << n;
    EXPECT_TRUE(IsLine(r[1], xp, y, x, y)) << n;
    EXPECT_EQ(r[2].op, Op::Point);
    EXPECT_EQ(r[2].x1, xp);
    EXPECT_EQ(r[2].y1, yp);
    EXPECT_EQ(r[3].op, Op::Point);
    EXPECT_EQ(r[3].x1, x);
    EXPECT_EQ(r[3].y1, y);
    EXPECT_EQ(r[0].state.penWidth, 2);
    // Clipped to the frame inset by one pixel.
    EXPECT_TRUE(r[0].state.clipOn);
    EXPECT_EQ(r[0].state.clip.left, kLeft + 1);
    EXPECT_EQ(r[0].state.clip.bottom, kBottom - 1);
  }
  // Hand values: 0.1 -> (73, 267), 0.3 -> (146, 218).
  EXPECT_EQ(PixX(0.1), 73);
  EXPECT_EQ(PixY(0.1), 267);
  EXPECT_EQ(PixX(0.3), 146);
  EXPECT_EQ(PixY(0.3), 218);
  Redraw(w);  // the panel again in the colours set after opening, and the curve
  std::string error;
  const char *keep = std::getenv("MORV_KEEP_PNG");
  std::string path = keep ? std::string(keep) + "/cobweb-affine.png" : session.Dir() + "/affine.png";
  EXPECT_TRUE(host::win::WritePng(Panel(w), path, &error)) << error;
}

// The graph of f^k sampled once per pixel column lies on f^k: every line's
// ends are within a pixel of the map's values at their columns.
void ExpectGraphOf(const std::vector<DrawRecord> &graph, double (*fk)(double)) {
  ASSERT_GT(graph.size(), 300u);
  EXPECT_EQ(graph[1].op, Op::Point);
  EXPECT_EQ(graph[1].x1, kLeft);
  EXPECT_EQ(graph[1].y1, PixY(fk(0)));
  int lines = 0;
  for (size_t i = 2; i < graph.size(); ++i) {
    const DrawRecord &r = graph[i];
    ASSERT_EQ(r.op, Op::Line);
    for (auto [px, py] : {std::pair<int, int>{r.x1, r.y1}, {r.x2, r.y2}}) {
      double x = static_cast<double>(px - kLeft) / (kRight - kLeft);
      EXPECT_NEAR(py, kBottom - fk(x) * (kBottom - kTop), 1.0) << px;
    }
    EXPECT_TRUE(r.x2 - r.x1 == 0 || r.x2 - r.x1 == 1) << r.x1;  // 367 samples over 366 pixels
    ++lines;
  }
  EXPECT_EQ(graph.back().x2, kRight);
  EXPECT_GE(lines, kRight - kLeft - 1);
}

TEST_F(CobwebDrawTest, GraphOfTheMapAndOfItsSecondIterate) {
  ClassWindowRecord *w = Open(Affine, 0.1, 0, 5);
  ASSERT_NE(w, nullptr);
  ExpectGraphOf(GraphRecords(Redraw(w)), [](double x) { return 0.5 * x + 0.25; });
  host::win::CloseClassWindow(w);
  w = Open(Affine, 0.1, 0, 5, {}, 2);
  ASSERT_NE(w, nullptr);
  // f(f(x)) = 0.25 x + 0.375.
  ExpectGraphOf(GraphRecords(Redraw(w)), [](double x) { return 0.25 * x + 0.375; });
}

TEST_F(CobwebDrawTest, LogisticMapClosesItsPeriodTwoSquare) {
  const double r = 3.2;
  ClassWindowRecord *w = Open(Logistic, 0.3, r, 60);
  ASSERT_NE(w, nullptr);
  std::vector<DrawRecord> lines = OfOp(Forward(w), Op::Line);
  ASSERT_GE(lines.size(), 4u);
  double root = std::sqrt((r - 3) * (r + 1));
  double p1 = ((r + 1) - root) / (2 * r), p2 = ((r + 1) + root) / (2 * r);
  // p1 = 0.513045, p2 = 0.799455: pixels 224 / 165 and 329 / 94.
  int x1 = PixX(p1), y1 = PixY(p1), x2 = PixX(p2), y2 = PixY(p2);
  EXPECT_EQ(x1, 224);
  EXPECT_EQ(y1, 165);
  EXPECT_EQ(x2, 329);
  EXPECT_EQ(y2, 94);
  // The last two steps go round the square: up or down to the graph at one
  // corner, across to the diagonal, and back.
  const DrawRecord *t = &lines[lines.size() - 4];
  bool fromP1 = t[0].x1 == x1;
  int xa = fromP1 ? x1 : x2, ya = fromP1 ? y1 : y2, xb = fromP1 ? x2 : x1, yb = fromP1 ? y2 : y1;
  EXPECT_TRUE(IsLine(t[0], xa, ya, xa, yb));
  EXPECT_TRUE(IsLine(t[1], xa, yb, xb, yb));
  EXPECT_TRUE(IsLine(t[2], xb, yb, xb, ya));
  EXPECT_TRUE(IsLine(t[3], xb, ya, xa, ya));
  Redraw(w);  // the panel again in the colours set after opening, and the curve
  std::string error;
  const char *keep = std::getenv("MORV_KEEP_PNG");
  std::string path = keep ? std::string(keep) + "/cobweb-logistic.png" : session.Dir() + "/logistic.png";
  EXPECT_TRUE(host::win::WritePng(Panel(w), path, &error)) << error;
}

TEST_F(CobwebDrawTest, DiagonalRunsWhereBothLimitsOverlap) {
  Layout l;
  l.x = {"0", "2", "0", "x"};
  l.y = {"1", "3", "0", "x"};
  l.flags = {1, 0, 0, 0, 0, 0};  // no scale: the frame is the panel
  ClassWindowRecord *w = Open(Affine, 0.1, 0, 5, l);
  ASSERT_NE(w, nullptr);
  std::vector<DrawRecord> list = Redraw(w);
  // Panel (8, 36)-(408, 316): x pixel 8 + 200 v, y pixel 316 - 140 (v - 1).
  bool found = false;
  for (const DrawRecord &r : list)
    if (r.op == Op::Line && r.state.clipOn) {
      EXPECT_TRUE(IsLine(r, 8 + 200, 316, 8 + 400, 316 - 140));
      found = true;
      break;
    }
  EXPECT_TRUE(found);
}

TEST_F(CobwebDrawTest, IterateCountAbove256BeepsAndDrawsOnlyTheDiagonal) {
  struct Case {
    uint32_t k;
    bool graph;
  } cases[] = {{256, true}, {257, false}, {0, false}};
  for (const Case &c : cases) {
    ClassWindowRecord *w = Open(Affine, 0.1, 0, 2, {}, c.k);
    ASSERT_NE(w, nullptr);
    int beeps = host::BeepCount();
    std::vector<DrawRecord> graph = GraphRecords(Redraw(w));
    ASSERT_FALSE(graph.empty());
    EXPECT_TRUE(IsLine(graph[0], kLeft, kBottom, kRight, kTop)) << c.k;
    EXPECT_EQ(graph.size() > 300, c.graph) << c.k;
    EXPECT_EQ(host::BeepCount() - beeps, c.k == 257 ? 1 : 0) << c.k;
    if (c.graph) {  // f^256 is the fixed point 1/2 to double precision.
      for (size_t i = 1; i < graph.size(); ++i) EXPECT_EQ(graph[i].y1, PixY(0.5));
    }
    host::win::CloseClassWindow(w);
  }
}

TEST_F(CobwebDrawTest, PrevNextModeDrawsThePointsOfTheGraphOnly) {
  Layout l;
  l.options = 4;     // Graph, Prev-Next
  l.pathStyle = 0;   // not joined
  ClassWindowRecord *w = Open(Affine, 0.1, 0, 3, l);
  ASSERT_NE(w, nullptr);
  // Only the diagonal: no graph of the map in Prev-Next mode.
  EXPECT_EQ(GraphRecords(Redraw(w)).size(), 1u);
  std::vector<DrawRecord> drawn = Forward(w);
  // 0.1, 0.3, 0.4: the first point draws nothing; then (0.1, 0.3), (0.3, 0.4).
  ASSERT_EQ(drawn.size(), 2u);
  EXPECT_EQ(drawn[0].op, Op::Point);
  EXPECT_EQ(drawn[0].x1, PixX(0.1));
  EXPECT_EQ(drawn[0].y1, PixY(0.3));
  EXPECT_EQ(drawn[1].x1, PixX(0.3));
  EXPECT_EQ(drawn[1].y1, PixY(0.4));
}

TEST_F(CobwebDrawTest, PointsWithoutAValueAreNotDrawn) {
  ClassWindowRecord *w = Open(Affine, 0.1, 0, 1);
  ASSERT_NE(w, nullptr);
  const double none = 1.7976931348623157e308, nan = std::numeric_limits<double>::quiet_NaN();
  host::win::AddCurve("gaps", {{{0.1}, {0}, {0}, {}}, {{none}, {0}, {1}, {}}, {{nan}, {0}, {2}, {}},
                               {{0.3}, {0}, {3}, {}}});
  host::win::RedrawCurve(w);
  std::vector<DrawRecord> list = host::win::DisplayList(Panel(w));
  // The step from 0.1 goes straight to 0.3: the gaps left the previous point.
  std::vector<DrawRecord> lines;
  for (const DrawRecord &r : list)
    if (r.op == Op::Line && r.state.clipOn && r.state.clip.left == kLeft + 1) lines.push_back(r);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(IsLine(lines[0], PixX(0.1), PixY(0.1), PixX(0.1), PixY(0.3)));
  EXPECT_TRUE(IsLine(lines[1], PixX(0.1), PixY(0.3), PixX(0.3), PixY(0.3)));
}

TEST_F(CobwebDrawTest, MathsTrapSkipsFaultingSamplesAndSurvivesRepeatedFaults) {
  ClassWindowRecord *w = Open(Faulty, 0.1, 0, 2);
  ASSERT_NE(w, nullptr);
  for (int round = 0; round < 3; ++round) {
    int taken = host::win::MathTrapsTaken();
    std::vector<DrawRecord> graph = GraphRecords(Redraw(w));
    EXPECT_GT(host::win::MathTrapsTaken(), taken + 50);
    EXPECT_TRUE(host::win::BalanceProblems().empty());
    ASSERT_GT(graph.size(), 2u);
    for (size_t i = 1; i < graph.size(); ++i) {
      const DrawRecord &r = graph[i];
      for (int px : {static_cast<int>(r.x1), static_cast<int>(r.x2)}) {
        double x = static_cast<double>(px - kLeft) / (kRight - kLeft);
        // No sample where the map faults or is not finite.
        EXPECT_FALSE(x > 0.401 && x < 0.599) << px;
        EXPECT_LE(x, 0.901) << px;
      }
    }
    // The line bridges the skipped interval: one line from 0.4 to 0.6.
    bool bridge = false;
    for (const DrawRecord &r : graph)
      if (r.op == Op::Line && r.x1 <= PixX(0.4) && r.x2 >= PixX(0.6)) bridge = true;
    EXPECT_TRUE(bridge);
  }
  // Disarmed: a division by zero is quiet again.
  volatile double zero = 0;
  EXPECT_TRUE(std::isinf(1.0 / zero));
}

TEST_F(CobwebDrawTest, LongFunctionNamesAreLabelledWithTheirFirst50Characters) {
  std::string name(60, 'q');
  host::win::SetClassModel(host::win::MapClassModel({name}, {"r"}));
  Layout l;
  l.x[3] = l.y[3] = name;
  ClassWindowRecord *w = Open(Affine, 0.1, 0, 2, l);
  ASSERT_NE(w, nullptr);
  std::vector<DrawRecord> labels;
  for (const DrawRecord &r : OfOp(Redraw(w), Op::Text))
    if (r.text[0] == 'q') labels.push_back(r);
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_EQ(labels[0].text, std::string(50, 'q'));
  EXPECT_EQ(labels[0].x1, kRight - 50 * 8 - 4);
}

TEST_F(CobwebDrawTest, ControlsFollowTheLayoutAndCurvesLockTheLimitFields) {
  Layout l;
  l.x = {"abc", "1", "0.5", "x"};
  l.flags = {1, 1, 1, 1, 1, 1};
  ClassWindowRecord *w = Open(Affine, 0.1, 0, 2, l);
  ASSERT_NE(w, nullptr);
  std::vector<HObj> fields = host::win::FindAll(w->window, Kind::TextField);
  // The hidden focus field and the six limit fields.
  ASSERT_EQ(fields.size(), 7u);
  EXPECT_FALSE(host::win::IsVisible(fields[0]));
  std::vector<std::string> texts;
  for (size_t i = 1; i < fields.size(); ++i) texts.push_back(host::win::TitleOf(fields[i]));
  EXPECT_EQ(texts, (std::vector<std::string>{"abc", "1", "0.5", "0", "1", "0"}));
  // The abscissa's minimum does not evaluate: its prompt is disabled.
  HObj abscissa = host::win::FindByTitle(w->window, "Abscissa", Kind::Prompt);
  HObj ordinate = host::win::FindByTitle(w->window, "Ordinate", Kind::Prompt);
  ASSERT_NE(abscissa, nullptr);
  ASSERT_NE(ordinate, nullptr);
  EXPECT_FALSE(host::win::IsEnabled(abscissa));
  EXPECT_TRUE(host::win::IsEnabled(ordinate));
  // The ordinate does not fit beside the abscissa in 400 pixels
  // (2 x 5 x 8 + 266 + 12 + 16 + 64 + 16 + 8 + 40 > 400): a new row.
  EXPECT_GT(host::win::RectOf(ordinate).top, host::win::RectOf(abscissa).top);
  // Curves drawn (nested) keep the limit fields disabled and the focus field shown.
  members->GInit(w);
  members->GInit(w);
  members->GTerm(w);
  EXPECT_FALSE(host::win::IsEnabled(fields[1]));
  EXPECT_TRUE(host::win::IsVisible(fields[0]));
  members->GTerm(w);
  EXPECT_TRUE(host::win::IsEnabled(fields[1]));
  EXPECT_FALSE(host::win::IsVisible(fields[0]));
  // ManageControls switches the limits and the panel's mouse off and on.
  members->ManageControls(w, 0);
  std::vector<HObj> groups = host::win::FindAll(w->window, Kind::Group);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_FALSE(host::win::IsEnabled(groups[0]));
  members->ManageControls(w, 1);
  EXPECT_TRUE(host::win::IsEnabled(groups[0]));
  members->RemoveControls(w);
  EXPECT_TRUE(host::win::Children(w->window).empty());
}

}  // namespace

namespace {

TEST_F(CobwebDrawTest, PaletteStripTakesItsRowAboveThePanel) {
  Layout l;
  l.options = 7;  // Palette, Stairs, Graph
  ClassWindowRecord *w = Open(Affine, 0.1, 0, 2, l);
  ASSERT_NE(w, nullptr);
  std::vector<HObj> panels = host::win::FindAll(w->window, Kind::Panel);
  ASSERT_EQ(panels.size(), 3u);
  // The strip: 400 - 2 x 8 wide, one line high; the swatch 8 x 16; the
  // drawing panel loses the limits row (20), the palette row (16) and 1.
  MorvRect strip = host::win::RectOf(panels[0]), swatch = host::win::RectOf(panels[1]);
  MorvRect panel = host::win::RectOf(panels[2]);
  EXPECT_EQ(strip.right - strip.left, 384);
  EXPECT_EQ(strip.bottom - strip.top, 16);
  EXPECT_EQ(swatch.right - swatch.left, 8);
  EXPECT_EQ(swatch.bottom - swatch.top, 16);
  EXPECT_EQ(panel.right - panel.left, 400);
  EXPECT_EQ(panel.bottom - panel.top, 300 - 20 - 16 - 1);
  EXPECT_GT(panel.top, strip.bottom);
}

TEST_F(CobwebDrawTest, ClearBeforeEachPointRedrawsThePlotArea) {
  Layout l;
  l.options = 6 | 8;
  ClassWindowRecord *w = Open(Affine, 0.1, 0, 3, l);
  ASSERT_NE(w, nullptr);
  std::vector<DrawRecord> drawn = Forward(w);
  // Per point the background painted again, clipped to the frame inset by one.
  int clears = 0;
  for (const DrawRecord &r : drawn)
    if (r.op == Op::PaintRect) {
      ++clears;
      EXPECT_TRUE(r.state.clipOn);
      EXPECT_EQ(r.state.clip.left, kLeft + 1);
      EXPECT_EQ(r.state.clip.top, kTop + 1);
    }
  EXPECT_EQ(clears, 3);
  // The last step is still drawn after the last clearing.
  std::vector<DrawRecord> lines = OfOp(drawn, Op::Line);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(IsLine(lines.back(), PixX(0.3), PixY(0.4), PixX(0.4), PixY(0.4)));
}

TEST_F(CobwebDrawTest, NewInitialPointRedrawsTheGraphAndReturnRefreshes) {
  ClassWindowRecord *w = Open(Affine, 0.1, 0, 2);
  ASSERT_NE(w, nullptr);
  HObj panel = Panel(w);
  int draws = host::win::DrawCount(panel);
  host::win::UtilityTable()->RefreshInitPoint();
  EXPECT_EQ(host::win::DrawCount(panel), draws + 1);
  // Return (the hidden default button) redraws; the limits did not change,
  // so the undo stack keeps the one entry CreateControls recorded.
  HObj button = host::win::FindAll(w->window, Kind::DefaultButton).at(0);
  EXPECT_EQ(host::win::TitleOf(button), "");
  ASSERT_TRUE(host::win::PressButton(button));
  EXPECT_EQ(host::win::DrawCount(panel), draws + 2);
  Bytes saved = host::win::CloseClassWindow(w);
  // The undo count after the texts (4 blocks of "0","1","0","x"), 6 flags, 8
  // attribute bytes and 2 option bytes: one entry (0, 0, 1, 1).
  size_t at = 4 * 4 + 2 + 2 + 2 + 2 + 6 + 8 + 2;
  ASSERT_GT(saved.size(), at + 2 + 32);
  EXPECT_EQ(saved[at], 1);
  EXPECT_EQ(saved[at + 1], 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(LeDouble(&saved[at + 2 + 8 * i]), i < 2 ? 0.0 : 1.0) << i;
}

}  // namespace

namespace {

TEST_F(CobwebDrawTest, ExtremeAndDegenerateLimitsDrawWithoutFault) {
  struct Case {
    const char *min, *max;
  } cases[] = {{"-1e308", "1e308"}, {"0", "1e-300"}, {"5", "5"}, {"2", "1"}, {"1/0", "1"}};
  for (const Case &c : cases) {
    Layout l;
    l.x = {c.min, c.max, "0", "x"};
    l.y = l.x;
    ClassWindowRecord *w = Open(Affine, 0.1, 0, 3, l);
    ASSERT_NE(w, nullptr);
    host::win::ClearMessages();
    std::vector<DrawRecord> list = Redraw(w);
    Forward(w);
    EXPECT_EQ(OfOp(list, Op::FrameRect).size(), 1u) << c.min;
    EXPECT_TRUE(host::win::Messages().empty()) << c.min << ": " << host::win::Messages().front();
    host::win::CloseClassWindow(w);
  }
}

}  // namespace

namespace {

std::vector<std::string> LimitTexts(ClassWindowRecord *w) {
  std::vector<std::string> out;
  std::vector<HObj> fields = host::win::FindAll(w->window, Kind::TextField);
  for (size_t i = 1; i < fields.size(); ++i) out.push_back(host::win::TitleOf(fields[i]));
  return out;
}

host::win::PointData At(double v) { return {{v}, {0}, {0}, {}}; }

const char kTickQuestion[] =
    "Fit has found non-zero tick value.\nSet it to zero?\n(to allow Morvald to determine it)";

TEST_F(CobwebDrawTest, FitSetsTheExtentWithAMarginAndUndoCyclesBack) {
  ClassWindowRecord *w = Open(Affine, 0.1, 0, 1);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(host::win::MenuItemStatus(w, "Undo scale"), 0);  // one entry only
  host::win::AddCurve("span", {At(5), At(0), At(1.7976931348623157e308), At(10), At(2)});
  host::ClearLog();  // messages of earlier tests in this process
  ASSERT_TRUE(host::win::ChooseMenuItem(w, "Fit diagram"));
  // 0..10 widened by 2.5 % of 10 on each side, on both axes.
  EXPECT_EQ(LimitTexts(w), (std::vector<std::string>{"-0.25", "10.25", "-0.25", "10.25"}));
  EXPECT_TRUE(host::Messages().empty()) << host::Messages().front();  // no typed tick: no question
  // The curve was drawn again with the new limits.  The y step is 1.75
  // (r = 10.5, s = 1050, m = 6), the widest label "-0.25" or "10.25" is 40
  // pixels: the frame is (8 + 4 + 40, 44, 408 - 2 - 20, 292) = (52, 44, 386,
  // 292), and the step from 5 to 0 starts at 52 + (5.25 / 10.5) x 334 = 219.
  std::vector<DrawRecord> lines;
  for (const DrawRecord &r : host::win::DisplayList(Panel(w)))
    if (r.op == Op::Line && r.state.clipOn && r.state.penWidth == 2) lines.push_back(r);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].state.clip.left, 53);
  EXPECT_EQ(lines[0].state.clip.right, 385);
  EXPECT_TRUE(IsLine(lines[0], 219, 292 - 124, 219, 292 - 6));  // 5 -> 0: y 292 - (5.25 / 10.5) x 248
  EXPECT_TRUE(host::win::BalanceProblems().empty());
  // Undo returns to 0..1; undo again cycles to the fitted limits.
  ASSERT_EQ(host::win::MenuItemStatus(w, "Undo scale"), 1);
  ASSERT_TRUE(host::win::ChooseMenuItem(w, "Undo scale"));
  EXPECT_EQ(LimitTexts(w), (std::vector<std::string>{"0", "1", "0", "1"}));
  ASSERT_TRUE(host::win::ChooseMenuItem(w, "Undo scale"));
  EXPECT_EQ(LimitTexts(w), (std::vector<std::string>{"-0.25", "10.25", "-0.25", "10.25"}));
  // "Clear" erases the curves and records nothing new (the limits are the newest entry).
  ASSERT_TRUE(host::win::ChooseMenuItem(w, "Clear"));
  for (const DrawRecord &r : host::win::DisplayList(Panel(w))) EXPECT_FALSE(r.state.penWidth == 2);
  Bytes saved = host::win::CloseClassWindow(w);
  // After the texts "-0.25", "10.25", "0", "x" (10 + 10 + 6 + 6 bytes), the
  // flags, attributes and options: two undo entries.
  size_t at = 10 + 10 + 6 + 6 + 6 + 8 + 2;
  EXPECT_EQ(saved.at(at), 2);
}

TEST_F(CobwebDrawTest, FitAsksBeforeDroppingATypedTick) {
  struct Case {
    int answer;
    const char *tick;
  } cases[] = {{6, "0"}, {7, "0.5"}};
  for (const Case &c : cases) {
    Layout l;
    l.flags = {1, 1, 1, 1, 1, 1};
    l.x[2] = l.y[2] = "0.5";
    ClassWindowRecord *w = Open(Affine, 0.1, 0, 1, l);
    ASSERT_NE(w, nullptr);
    host::win::AddCurve("span", {At(0), At(10)});
    host::ClearLog();
    host::ScriptAnswer(c.answer);
    host::ScriptAnswer(c.answer);
    ASSERT_TRUE(host::win::ChooseMenuItem(w, "Fit curve"));
    EXPECT_EQ(host::Messages(), (std::vector<std::string>{kTickQuestion, kTickQuestion}));
    EXPECT_EQ(LimitTexts(w), (std::vector<std::string>{"-0.25", "10.25", c.tick, "-0.25", "10.25", c.tick}));
    host::win::CloseClassWindow(w);
  }
}

TEST_F(CobwebDrawTest, FitOverASingleValueChangesNothing) {
  ClassWindowRecord *w = Open(Affine, 0.1, 0, 1);
  ASSERT_NE(w, nullptr);
  host::win::AddCurve("one", {At(3), At(3)});
  ASSERT_TRUE(host::win::ChooseMenuItem(w, "Fit diagram"));
  EXPECT_EQ(LimitTexts(w), (std::vector<std::string>{"0", "1", "0", "1"}));
  EXPECT_EQ(host::win::MenuItemStatus(w, "Undo scale"), 0);
}

}  // namespace

namespace {

// The lines the drawing writes into a PostScript hardcopy, against the
// replay table worked out by hand for limits -1..1 on both axes.
class CobwebPostScriptTest : public CobwebDrawTest {
 protected:
  CobwebPostScriptTest()
      : CobwebDrawTest("[Window_2DGraphic]\nNUMWIDTH=5\nHARDCOPY=diagram.ps 425.19685 340.15748 2 Courier 10 2 2 1 f f f\n") {}

  // The lines between the setup and the markers of the file written.
  std::vector<std::string> Diagram(ClassWindowRecord *w) {
    EXPECT_TRUE(host::win::ChooseMenuItem(w, "Hardcopy..."));
    HObj dialog = nullptr;
    for (HObj window : host::win::Windows())
      if (host::win::TitleOf(window) == "Hardcopy options") dialog = window;
    EXPECT_NE(dialog, nullptr);
    if (!dialog) return {};
    EXPECT_TRUE(host::win::PressButton(host::win::FindByTitle(dialog, "OK")));
    std::vector<std::string> lines;
    FILE *f = std::fopen((session.Dir() + "/diagram.ps").c_str(), "r");
    EXPECT_NE(f, nullptr);
    if (!f) return {};
    char buf[1000];
    bool in = false;
    while (std::fgets(buf, sizeof buf, f)) {
      std::string line(buf);
      if (!line.empty() && line.back() == '\n') line.pop_back();
      if (line == "%BeginMarkers:") break;
      if (in) lines.push_back(line);
      if (line == "%%EndSetup") in = true;
    }
    std::fclose(f);
    if (!lines.empty() && lines.front().empty()) lines.erase(lines.begin());  // the setup's own blank line
    return lines;
  }
};

TEST_F(CobwebPostScriptTest, ReplayWritesTheDiagramLineByLine) {
  Layout l;
  l.x = {"-1", "1", "0", "x"};
  l.y = l.x;
  ClassWindowRecord *w = Open(Affine, 0.1, 0, 2, l);
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(host::win::ChooseMenuItem(w, "Forward"));
  std::vector<std::string> got = Diagram(w);
  // Steps: y 0.4 (r 2, n 6: s 20, m 5), widest y label "-0.6" (32), frame
  // left 44, right 402; x: W = 358 + 4 + 8 = 370, n = 11; m = 10 fails the
  // label test (172 + 32 x 4 + 8 + 24 x 3 = 380 >= 370), m = 5 passes: 0.4.
  std::vector<std::string> want = {"/GP?MW { [ 0 0 0 0]", "  1 1 GPBMW", "  1 1 GPTMW",
                                   "  [(-1)(-0.6)(-0.2)(0.2)(0.6)(1)] 0.5 GPLMW", "  [(1)] 0.25 GPRMW",
                                   "  0.5 0 GPBMW", " } bind def", "/GP?M GP?MW def", ""};
  const char *ticks[] = {"-1", "-0.6", "-0.2", "0.2", "0.6", "1"};
  for (int k = 0; k < 6; ++k) {
    if (k) want.push_back(std::string(ticks[k]) + " GXG");
    want.push_back(std::string("1.5 1(") + ticks[k] + ") " + ticks[k] + " -1 GXS");
  }
  for (int k = 0; k < 6; ++k) {
    if (k) want.push_back(std::string(ticks[k]) + " GYG");
    want.push_back(std::string("0.5 (") + ticks[k] + ") -1 " + ticks[k] + " GYS");
  }
  for (const char *s : {"GXA", "GYA", "GFRAME", "", "(x) GXL", "(x) GYL", "-1 -1 1 1 LINE", ""}) want.push_back(s);
  ASSERT_GT(got.size(), want.size());
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + static_cast<long>(want.size())), want);
  // The graph: a point at x = -1, then lines between samples of f.
  size_t at = want.size();
  EXPECT_EQ(got[at], "-1 -0.25 POINT");
  size_t lines = 0;
  for (++at; at < got.size() && !got[at].empty(); ++at, ++lines) {
    double x0, y0, x1, y1;
    char op[8] = "";
    ASSERT_EQ(std::sscanf(got[at].c_str(), "%lf %lf %lf %lf %7s", &x0, &y0, &x1, &y1, op), 5) << got[at];
    EXPECT_STREQ(op, "LINE");
    EXPECT_NEAR(y1, 0.5 * x1 + 0.25, 1e-5);
    EXPECT_NEAR(x1 - x0, 2.0 / 359, 1e-5);  // one sample per pixel column: 402 + 1 - 44
  }
  EXPECT_GE(lines, 357u);
  // The curve: the first point alone, then the step from 0.1 to 0.3.
  std::vector<std::string> curve(got.begin() + static_cast<long>(at), got.end());
  EXPECT_EQ(curve, (std::vector<std::string>{"", "%BeginCurve: Curve 1", "0.1 0.1 POINT", "0.1 0.3 0.1 0.1 LINE",
                                             "0.1 0.3 0.3 0.3 LINE", "0.1 0.1 POINT", "0.3 0.3 POINT",
                                             "%EndCurve: Curve 1"}));
}

}  // namespace

namespace {

TEST_F(CobwebPostScriptTest, EveryReplayedCurveIsNamedInItsComments) {
  ClassWindowRecord *w = Open(Affine, 0.1, 0, 2);
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(host::win::ChooseMenuItem(w, "Forward"));
  ASSERT_TRUE(host::win::ChooseMenuItem(w, "Forward"));
  std::vector<std::string> comments;
  for (const std::string &line : Diagram(w))
    if (line.rfind("%BeginCurve:", 0) == 0 || line.rfind("%EndCurve:", 0) == 0) comments.push_back(line);
  EXPECT_EQ(comments, (std::vector<std::string>{"%BeginCurve: Curve 1", "%EndCurve: Curve 1", "%BeginCurve: Curve 2",
                                                "%EndCurve: Curve 2"}));
}

}  // namespace

namespace {

TEST_F(CobwebDrawTest, OnlyAOneScalarPhaseSpaceGetsTheGraph) {
  // Two states, or one vector state (the map would write past the one value
  // the graph passes it): the diagonal only.
  struct Case {
    std::vector<host::win::ElementSpec> phase;
    size_t records;
  } cases[] = {{{{"x", 1}}, 300}, {{{"x", 1}, {"y", 1}}, 1}, {{{"x", 2}}, 1}};
  for (const Case &c : cases) {
    std::vector<host::win::ClassSpec> model = host::win::MapClassModel({"x"}, {"r"});
    model[0].elements = c.phase;
    host::win::SetClassModel(model);
    Layout l;
    l.x[3] = l.y[3] = c.phase[0].dimension > 1 ? "x[0]" : "x";
    ClassWindowRecord *w = Open(Affine, 0.1, 0, 1, l);
    ASSERT_NE(w, nullptr);
    gMap.calls = 0;
    std::vector<DrawRecord> graph = GraphRecords(Redraw(w));
    if (c.records == 1) {
      EXPECT_EQ(graph.size(), 1u) << c.phase.size();
      EXPECT_EQ(gMap.calls, 0);
    } else {
      EXPECT_GT(graph.size(), c.records);
    }
    host::win::CloseClassWindow(w);
  }
}

}  // namespace

namespace {

TEST_F(CobwebDrawTest, TypedTicksOutsideTheRangeGiveTheAutomaticStep) {
  struct Case {
    const char *tick;
    std::vector<std::string> labels;
  } cases[] = {{"0", {"0", "0.2", "0.4", "0.6", "0.8", "1"}},
               {"-0.5", {"0", "0.2", "0.4", "0.6", "0.8", "1"}},
               {"5", {"0", "0.2", "0.4", "0.6", "0.8", "1"}},
               {"1", {"0", "1"}},
               {"0.25", {"0", "0.25", "0.5", "0.75", "1"}}};
  for (const Case &c : cases) {
    Layout l;
    l.x[2] = c.tick;
    ClassWindowRecord *w = Open(Affine, 0.1, 0, 1, l);
    ASSERT_NE(w, nullptr);
    std::vector<std::string> texts;
    for (const DrawRecord &r : OfOp(Redraw(w), Op::Text))
      if (r.y1 == 313) texts.push_back(r.text);  // the x labels' baseline (frame as above)
    EXPECT_EQ(texts, c.labels) << c.tick;
    host::win::CloseClassWindow(w);
  }
}

TEST_F(CobwebDrawTest, ValuesFarOutsideTheLimitsLandBeyondTheFrame) {
  ClassWindowRecord *w = Open(Affine, 0.1, 0, 1);
  ASSERT_NE(w, nullptr);
  host::win::AddCurve("far", {At(1e10)});
  host::win::RedrawCurve(w);
  const DrawRecord &last = host::win::DisplayList(Panel(w)).back();
  // x: 36 + 1e10 x 366 > 32767 -> right + 20; y: 292 - 1e10 x 248 < -32768 -> top - 20.
  EXPECT_EQ(last.op, Op::Point);
  EXPECT_EQ(last.x1, kRight + 20);
  EXPECT_EQ(last.y1, kTop - 20);
}

}  // namespace

// The host starts a new path at the third point of the affine cobweb 0.1,
// 0.3, 0.4, 0.45, 0.475: no step leads to 0.4; in staircase mode only its
// diagonal point is drawn, in Prev-Next mode nothing; the path goes on from it.
TEST_F(CobwebDrawTest, ANewPathInsideACurveDrawsNoStepToItsFirstPoint) {
  const double v[5] = {0.1, 0.3, 0.4, 0.45, 0.475};
  struct Case {
    uint8_t options;
    int8_t pathStyle;
  } cases[] = {{6, 1}, {4, 0}};
  for (const Case &c : cases) {
    Layout l;
    l.options = c.options;
    l.pathStyle = c.pathStyle;
    ClassWindowRecord *w = Open(Affine, 0.1, 0, 5, l);
    ASSERT_NE(w, nullptr);
    Forward(w);
    host::win::StartPathAt(host::win::CurveCount() - 1, 2);
    HObj panel = Panel(w);
    size_t before = host::win::DisplayList(panel).size();
    host::win::RedrawCurve(w);
    const std::vector<DrawRecord> &list = host::win::DisplayList(panel);
    std::vector<DrawRecord> drawn(list.begin() + static_cast<long>(before), list.end());
    if (c.options & 2) {
      // 0.1 alone, the step to 0.3, 0.4 alone, the steps to 0.45 and 0.475.
      ASSERT_EQ(drawn.size(), 1u + 4 + 1 + 4 + 4);
      size_t at = 0;
      for (int n = 0; n < 5; ++n) {
        int x = PixX(v[n]), y = PixY(v[n]);
        if (n != 0 && n != 2) {
          int xp = PixX(v[n - 1]), yp = PixY(v[n - 1]);
          EXPECT_TRUE(IsLine(drawn[at], xp, yp, xp, y)) << n;
          EXPECT_TRUE(IsLine(drawn[at + 1], xp, y, x, y)) << n;
          EXPECT_EQ(drawn[at + 2].x1, xp) << n;
          at += 3;
        }
        EXPECT_EQ(drawn[at].op, Op::Point) << n;
        EXPECT_EQ(drawn[at].x1, x) << n;
        EXPECT_EQ(drawn[at].y1, y) << n;
        ++at;
      }
    } else {
      // The pairs (0.1, 0.3), (0.4, 0.45), (0.45, 0.475): none ends at 0.4.
      ASSERT_EQ(drawn.size(), 3u);
      const int pairs[3][2] = {{0, 1}, {2, 3}, {3, 4}};
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(drawn[i].op, Op::Point) << i;
        EXPECT_EQ(drawn[i].x1, PixX(v[pairs[i][0]])) << i;
        EXPECT_EQ(drawn[i].y1, PixY(v[pairs[i][1]])) << i;
      }
    }
    host::win::CloseClassWindow(w);
  }
}

// A curve stored with joined paths, extended in a window whose own paths are
// not joined: restoring the curve's attributes starts a new path, so the
// first added point is drawn alone, with no step from wherever the window
// last drew, and the steps follow from it.
TEST_F(CobwebDrawTest, JoiningPathsFromStoredAttributesStartsANewPath) {
  ClassWindowRecord *w = Open(Affine, 0.1, 0, 5);
  ASSERT_NE(w, nullptr);
  Forward(w);  // 0.1 ... 0.475, stored with the window's joined paths
  host::win::CloseClassWindow(w);
  Layout l;
  l.pathStyle = 0;
  w = Open(Affine, 0.1, 0, 5, l);
  ASSERT_NE(w, nullptr);
  HObj panel = Panel(w);
  size_t before = host::win::DisplayList(panel).size();
  const UtilityFuncTable *u = host::win::UtilityTable();
  u->PushCurrentWindow(w);
  u->MenuExtend(0);
  u->PopCurrentWindow();
  const std::vector<DrawRecord> &list = host::win::DisplayList(panel);
  std::vector<DrawRecord> drawn(list.begin() + static_cast<long>(before), list.end());
  // x -> x / 2 + 1/4 from 0.475: 0.5 - 0.025 / 2^n.
  size_t added = host::win::CurvePoints(0).size() - 5;
  ASSERT_GE(added, 2u);
  ASSERT_EQ(drawn.size(), 1 + 4 * (added - 1));
  auto value = [](size_t n) { return 0.5 - 0.025 / std::ldexp(1.0, static_cast<int>(n)); };
  EXPECT_EQ(drawn[0].op, Op::Point);
  EXPECT_EQ(drawn[0].x1, PixX(value(1)));
  EXPECT_EQ(drawn[0].y1, PixY(value(1)));
  for (size_t n = 2; n <= added; ++n) {
    const DrawRecord *r = &drawn[1 + 4 * (n - 2)];
    int xp = PixX(value(n - 1)), yp = PixY(value(n - 1)), x = PixX(value(n)), y = PixY(value(n));
    EXPECT_TRUE(IsLine(r[0], xp, yp, xp, y)) << n;
    EXPECT_TRUE(IsLine(r[1], xp, y, x, y)) << n;
    EXPECT_EQ(r[3].x1, x) << n;
    EXPECT_EQ(r[3].y1, y) << n;
  }
}
