// Limits, scales, undo and fit of the staircase window, and what it draws:
// the diagram's frame, ticks, labels, diagonal and graph, and the orbit
// point by point.
#include <math.h>
#include <setjmp.h>
#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "cobwebwin.h"

namespace cobweb {

namespace {

// The tick loops run k from 0 up to and including kMaxTicks, so at most 102 values are tried
// before a loop gives up.
constexpr int kMaxTicks = 101;      // tick labels tried per axis
// A stored iteration count above this makes DrawGraph beep and draw no graph, rather than iterate
// the map that many times per column.
constexpr uint32_t kMaxIterate = 256;
constexpr size_t kLabelMax = 50;    // characters of a function name shown

// Standard font metrics, in StdMetrics' order: character width, line height, descent and ascent,
// all in pixels.
struct Metrics {
  int16_t lw, lh, ld, la;
};

// Reads the interface's standard metrics; CalculateScales and DrawPanel select the program font
// just before relying on them.
Metrics StdMetrics() {
  return Metrics{*gInter->StdCharWidth, *gInter->StdLineHeight, *gInter->StdDescent, *gInter->StdAscent};
}

int16_t Width(const char *text) { return gInter->TextStringWidth(text); }

// The width of v printed with "%g".
int16_t NumberWidth(double v) {
  char buf[64];
  snprintf(buf, sizeof buf, "%g", v);
  return Width(buf);
}

// NaN fails the first test and maps to -32768; other values are clamped to the 16-bit range and
// truncated toward zero, so 40000.7 gives 32767 and -3.9 gives -3.
int16_t Clamp16(double v) {
  if (!(v > -32768)) return -32768;
  if (v > 32767) return 32767;
  return static_cast<int16_t>(v);
}

// A text for PostScript: backslashes and parentheses escaped.
void PsText(char *out, size_t n, const char *text, size_t max = static_cast<size_t>(-1)) {
  size_t k = 0;
  for (size_t i = 0; text[i] && i < max && k + 2 < n; ++i) {
    char c = text[i];
    if (c == '\\' || c == '(' || c == ')') out[k++] = '\\';
    out[k++] = c;
  }
  out[k] = 0;
}

// The limits of one axis from its texts: each evaluated (0 when it does not
// evaluate to a finite number); true when all three did.
bool Evaluate(const char *text, double *value) {
  // On failure *value is left as the caller set it; EvaluateAxis zeroes it first.
  double v = 0;
  if (!text || U->EvaluateExpression(text, &v) != 0 || !isfinite(v)) return false;
  *value = v;
  return true;
}

// Each Evaluate call comes before "&& ok", so all three texts are evaluated even after one fails.
// Written the other way round, short-circuiting would leave the later limits at 0 unevaluated. The
// prompt is enabled only when all three succeeded.
void EvaluateAxis(const AxisTexts &t, AxisScale &a, HObj prompt) {
  a.min = a.max = a.tick = 0;
  bool ok = Evaluate(t.minText, &a.min);
  ok = Evaluate(t.maxText, &a.max) && ok;
  ok = Evaluate(t.tickText, &a.tick) && ok;
  if (ok) gInter->ObjectEnable(prompt);
  else gInter->ObjectDisable(prompt);
  NormaliseLimits(&a.min, &a.max);
}

int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Context handed through AutoStep to XLabelsFit: the description, the available label width in
// pixels and the character width.
struct LabelTest {
  const StaircaseDescription *d;
  double W;
  int16_t lw;
};

// With m of one or less there is no interior label to measure. Otherwise the sum starts with half
// of each end label, plus two character widths per interval. It then adds each interior label,
// e.g. x.min 0, q 0.25 and m 4 measure "0.25", "0.5" and "0.75". The step is rejected as soon as
// the sum reaches W.
bool XLabelsFit(void *context, double s, int m, int e) {
  if (m <= 1) return true;
  const LabelTest *t = static_cast<const LabelTest *>(context);
  double q = (s / m) / pow(10.0, e);
  double sum = NumberWidth(t->d->x.min) / 2 + NumberWidth(t->d->x.max) / 2 + 2.0 * t->lw * m;
  for (int c = 1; c < m; ++c) {
    char buf[64];
    Dtos(buf, sizeof buf, "%g", t->d->x.min + c * q);
    sum += Width(buf);
    if (!(sum < t->W)) return false;
  }
  return true;
}

// A typed tick is used only when it is positive and no wider than the range: with limits 0 and 1,
// a tick of 2 falls back to an automatic step.
bool TypedTick(const AxisScale &a) { return a.tick > 0 && a.tick <= a.max - a.min; }

// The frame shrinks by the room for tick labels; the tick steps and the
// pixel box of the limits follow.
void CalculateScales(StaircaseDescription *d) {
  // CalculateScales measures every label, so it selects the program font itself rather than
  // trusting whatever is selected.
  gInter->FontSelect(*gInter->ProgramFont);
  Metrics m = StdMetrics();
  bool scale = d->showFlags[showScale] != 0, grid = d->showFlags[showGrid] != 0;
  MorvRect &f = d->frame;
  if (scale) {
    // Room below for one line of x labels plus descent, and half a line above so the top y label
    // is not cut.
    f.bottom = Clamp16(f.bottom - (m.lh + m.ld));
    f.top = Clamp16(f.top + m.lh / 2);
  }
  if (scale || grid) {
    if (TypedTick(d->y)) {
      d->y.step = d->y.tick;
    } else {
      // Aims for one y label per two and a half lines. For example, a 300-pixel-high frame with lh
      // 12 gives (300 + 12) / (12 + 18) = 10 steps, clamped to 1..20.
      int n = Clamp(((f.bottom + 1 - f.top) + m.lh) / (m.lh + (3 * m.lh) / 2), 1, 20);
      d->y.step = AutoStep(d->y.max - d->y.min, n, nullptr, nullptr);
    }
  }
  if (scale) {
    char buf[64];
    double yl = Dtos(buf, sizeof buf, "%g", d->y.max);
    int widest = 0;
    // Both sides of the stop test go through Dtos with "%g", so a last tick that prints the same
    // as y.max is still measured despite rounding in min + k * step.
    for (int k = 0; k <= kMaxTicks; ++k) {
      double v = Dtos(buf, sizeof buf, "%g", d->y.min + k * d->y.step);
      if (v > yl) break;
      int wl = Width(buf);
      if (wl > widest) widest = wl;
    }
    // The left edge moves in by the widest y label plus half a character. The right edge keeps
    // half the x.max label, which is centred on the last tick.
    f.left = Clamp16(f.left + m.lw / 2 + widest);
    f.right = Clamp16(f.right - (m.lw / 4 + NumberWidth(d->x.max) / 2));
    f.bottom = Clamp16(trunc(f.bottom - (m.lh * 0.5 - m.ld)));
  }
  if (scale || grid) {
    if (TypedTick(d->x)) {
      d->x.step = d->x.tick;
    } else {
      int wmin = NumberWidth(d->x.min), wmax = NumberWidth(d->x.max);
      // W counts the frame plus the half end labels that overhang it, so it matches the sum
      // XLabelsFit builds.
      int W = f.right - f.left + wmax / 2 + wmin / 2;
      int n = Clamp(W / (wmin + 2 * m.lw), 1, 20);
      LabelTest test{d, static_cast<double>(W), m.lw};
      d->x.step = AutoStep(d->x.max - d->x.min, n, XLabelsFit, &test);
    }
  }
  // plotBox holds left, right, bottom (y.min) and top (y.max), in that order; the tick and graph
  // drawers index it that way.
  d->plotBox[0] = MathToWinX(d, d->x.min);
  d->plotBox[1] = MathToWinX(d, d->x.max);
  d->plotBox[2] = MathToWinY(d, d->y.min);
  d->plotBox[3] = MathToWinY(d, d->y.max);
}

// The rescale's PostScript: the margins the picture keeps for its labels.
void WriteMarginProcedure(const StaircaseDescription *d) {
  // Emits nothing unless a hardcopy is being written. Its y label list comes from the same loop as
  // CalculateScales, so the two must stay in step.
  if (!hcActive) return;
  HcPrintf("/GP?MW { [ 0 0 0 0]\n");
  if (d->showFlags[showScale]) {
    HcPrintf("  1 1 GPBMW\n");
    HcPrintf("  1 1 GPTMW\n");
    HcPrintf("  [");
    char buf[64];
    double yl = Dtos(buf, sizeof buf, "%g", d->y.max);
    for (int k = 0; k <= kMaxTicks; ++k) {
      double v = Dtos(buf, sizeof buf, "%g", d->y.min + k * d->y.step);
      if (v > yl) break;
      HcPrintf("(%s)", buf);
    }
    HcPrintf("] 0.5 GPLMW\n");
    HcPrintf("  [(%g)] 0.25 GPRMW\n", d->x.max);
    HcPrintf("  0.5 0 GPBMW\n");
  }
  HcPrintf(" } bind def\n");
  HcPrintf("/GP?M GP?MW def\n");
  HcPrintf("\n");
}

// A class's global id from its name ("%Code(Phase)"): 0 when it does not
// evaluate.
int16_t ClassGlobId(const char *code) {
  // The range check also rejects NaN; failures give 0.
  double v = 0;
  if (U->EvaluateExpression(code, &v) != 0 || !(v > -2147483648.0 && v < 2147483648.0)) return 0;
  return static_cast<int16_t>(static_cast<int32_t>(v));
}

void *InitPointData(const char *code) {
  // A slot of 0 means no data, and the function then returns null.
  uint8_t slot = U->GetInitPointSlot(ClassGlobId(code));
  return slot ? U->GetInitPointData(slot) : nullptr;
}

// The map is plotted only for a phase space of one scalar: the phase class
// has one element, and that element's dimension is at most 1.  An element
// of dimension d > 1 is one element holding d values; the map would read and
// write d values where the graph passes the single double it samples.
bool PhaseIsOneScalar() {
  // Asks the class of the phase code for its size and needs exactly one element.
  int16_t id = ClassGlobId("%Code(Phase)");
  ClassRef ref;
  ref.kind = 0;
  ref.globId = id;
  const int16_t *n = U->GetClassSize(&ref);
  if (!n || *n != 1) return false;
  int16_t globId = 0;
  // Scans class indices 0..255 until GetClassInfo fails. If no class carries the phase id, the
  // test passes, and only the size check above has applied.
  for (int16_t p = 0; p < 256 && U->GetClassInfo(p, nullptr, &globId); ++p)
    if (globId == id) {
      const char *name = nullptr;
      int16_t dim = 1;
      U->GetElementName(p, 1, &name, &dim);
      return dim <= 1;
    }
  return true;
}

// One jump buffer is shared by every trapped evaluation, so only one may be in progress at a time.
// NoExit is handed over as a callback that does nothing.
sigjmp_buf gMathJump;
void NoExit(void) {}

// y := f^k(x) under the maths trap; false when the evaluation faulted.
bool IterateUnderTrap(SystemRhsProc rhs, double x, uint32_t k, double *par, double *time, double *y) {
  // volatile because value changes between sigsetjmp and a possible jump back. The second argument
  // 1 makes siglongjmp restore the signal mask.
  volatile double value = x;
  // A fault in rhs lands here; the trap is cleared on this path as well as after the loop.
  if (sigsetjmp(gMathJump, 1) != 0) {
    U->ClearMathTrap();
    return false;
  }
  U->SetMathTrap(gMathJump, NoExit);
  for (uint32_t j = 0; j < k; ++j) {
    // out starts as in, so an rhs that leaves out untouched keeps the value. With k of 0, x comes
    // back unchanged.
    double in = value, out = in;
    rhs(&in, par, time, &out);
    value = out;
  }
  U->ClearMathTrap();
  *y = value;
  return true;
}

void DrawGraph(StaircaseDescription *d) {
  const int16_t left = d->plotBox[0], right = d->plotBox[1];
  gInter->DrawClipRect(&d->frame);
  // The diagonal y = x is drawn only over the interval that both axes share.
  double lo = fmax(d->x.min, d->y.min), hi = fmin(d->x.max, d->y.max);
  gInter->DrawLine(MathToWinX(d, lo), MathToWinY(d, lo), MathToWinX(d, hi), MathToWinY(d, hi));
  HcPrintf("%g %g %g %g LINE\n\n", lo, lo, hi, hi);

  bool sample = (d->mode & modeSample) != 0;
  uint32_t k = 1;
  if (!sample) {
    const uint32_t *count = static_cast<const uint32_t *>(InitPointData("%Code(SPECCL_MSUP)"));
    // Without stored data the count is 0, and the condition below then skips the graph.
    k = count ? *count : 0;
    if (k > kMaxIterate) {
      gCore->Beep();
      k = 0;
    }
  }
  SystemRhsProc rhs = sample ? nullptr : *U->SystemRhs;
  // One sample per pixel column, plus the closing point at x.max.
  int columns = right + 1 - left;
  if ((d->options & optStairs) && k >= 1 && (sample || rhs) && columns > 0 && PhaseIsOneScalar()) {
    double *par = sample ? nullptr : static_cast<double *>(InitPointData("%Code(Par)"));
    double *timeData = sample ? nullptr : static_cast<double *>(InitPointData("%Code(Time)"));
    double time = timeData ? *timeData : 0;
    double dx = (d->x.max - d->x.min) / columns;
    bool havePrevious = false;
    double x0 = 0, y0 = 0;
    MorvPoint p0{0, 0};
    for (int i = 0; i <= columns; ++i) {
      double x = d->x.min + i * dx, y;
      // Guards against min + i * dx rounding past x.max on the last column.
      if (!(x <= d->x.max)) break;
      if (sample) {
        y = (1 - x) * 4 * x;
      } else {
        // The time is copied for each column, so whatever rhs does to it never carries over to the
        // next column.
        double t = time;
        if (!IterateUnderTrap(rhs, x, k, par, &t, &y)) continue;
      }
      // A failed or non-finite column is skipped without resetting havePrevious, so the next
      // finite point joins straight to the last one drawn.
      if (!isfinite(y)) continue;
      MorvPoint p{MathToWinX(d, x), MathToWinY(d, y)};
      if (!havePrevious) {
        gInter->DrawPoint(p.x, p.y);
        HcPrintf("%g %g POINT\n", x, y);
      } else {
        gInter->DrawLine(p0.x, p0.y, p.x, p.y);
        HcPrintf("%g %g %g %g LINE\n", x0, y0, x, y);
      }
      havePrevious = true;
      x0 = x;
      y0 = y;
      p0 = p;
    }
  }
  gInter->DrawResetClip();
}

void DrawXTicks(StaircaseDescription *d, const Metrics &m) {
  bool scale = d->showFlags[showScale] != 0, grid = d->showFlags[showGrid] != 0;
  const int16_t top = d->plotBox[3], bottom = d->plotBox[2];
  char buf[64], ybuf[64];
  double xl = Dtos(buf, sizeof buf, "%g", d->x.max);
  double ymin = Dtos(ybuf, sizeof ybuf, "%g", d->y.min);
  for (int k = 0; k <= kMaxTicks; ++k) {
    double v = Dtos(buf, sizeof buf, "%g", d->x.min + k * d->x.step);
    if (v > xl) break;
    int16_t x = MathToWinX(d, v);
    // No grid line is drawn at k = 0, the tick at x.min.
    if (grid && k >= 1) {
      gInter->PenSetDash(0, 1, 3);
      gInter->DrawLine(x, top, x, bottom);
      gInter->PenSolid();
      HcPrintf("%g GXG\n", v);
    }
    if (scale) {
      // The label is centred on its tick, with its baseline one and a half lines below the plot's
      // bottom less the descent. The tick mark rises half a character from the bottom.
      gInter->DrawStringAt(Clamp16(x - Width(buf) / 2), Clamp16(trunc(bottom + 1.5 * m.lh - m.ld)), buf);
      gInter->DrawLine(x, Clamp16(bottom - m.lw / 2), x, bottom);
      HcPrintf("1.5 1(%s) %g %g GXS\n", buf, v, ymin);
    }
  }
}

void DrawYTicks(StaircaseDescription *d, const Metrics &m) {
  bool scale = d->showFlags[showScale] != 0, grid = d->showFlags[showGrid] != 0;
  const int16_t left = d->plotBox[0], right = d->plotBox[1];
  char buf[64], xbuf[64];
  double yl = Dtos(buf, sizeof buf, "%g", d->y.max);
  double xmin = Dtos(xbuf, sizeof xbuf, "%g", d->x.min);
  for (int k = 0; k <= kMaxTicks; ++k) {
    double v = Dtos(buf, sizeof buf, "%g", d->y.min + k * d->y.step);
    if (v > yl) break;
    int16_t y = MathToWinY(d, v);
    // As in DrawXTicks, the first tick (at y.min) gets no grid line.
    if (grid && k >= 1) {
      gInter->PenSetDash(3, 1, 3);
      gInter->DrawLine(left, y, right, y);
      gInter->PenSolid();
      HcPrintf("%g GYG\n", v);
    }
    if (scale) {
      // The label is right-aligned a quarter character left of the frame and lowered by half the
      // ascent to centre it on the tick.
      gInter->DrawStringAt(Clamp16(d->frame.left - Width(buf) - m.lw / 4), Clamp16(y + m.la / 2), buf);
      gInter->DrawLine(left, y, Clamp16(left + m.lw / 2), y);
      HcPrintf("0.5 (%s) %g %g GYS\n", buf, xmin, v);
    }
  }
}

void DrawLabels(ClassW w, StaircaseDescription *d, const Metrics &m) {
  // Both axis labels show the x axis's function name, cut to kLabelMax characters by snprintf.
  const char *name = d->xAxis.funcName ? d->xAxis.funcName : "";
  char shown[kLabelMax + 1];
  snprintf(shown, sizeof shown, "%s", name);
  int16_t wn = Width(shown);
  const int16_t left = d->plotBox[0], right = d->plotBox[1], bottom = d->plotBox[2], top = d->plotBox[3];
  char ps[2 * kLabelMax + 1];
  PsText(ps, sizeof ps, shown);
  U->SelectColor(w->fgColor);
  MorvRect r;
  // The x label is right-aligned at the plot's right end, moved half a character left and by
  // descent minus half a line vertically.
  gInter->RectLoad(&r, Clamp16(right - wn), Clamp16(bottom - m.lh), right, bottom);
  gInter->RectOffset(&r, static_cast<int16_t>(-m.lw / 2), static_cast<int16_t>(m.ld - m.lh / 2));
  gInter->DrawStringAt(r.left, Clamp16(r.bottom - m.ld), shown);
  HcPrintf("(%s) GXL\n", ps);
  // The y label sits at the plot's top-left corner, moved half a character right and one descent
  // down.
  gInter->RectLoad(&r, left, top, Clamp16(left + wn), Clamp16(top + m.lh));
  gInter->RectOffset(&r, static_cast<int16_t>(m.lw / 2), m.ld);
  gInter->DrawStringAt(r.left, Clamp16(r.bottom - m.ld), shown);
  HcPrintf("(%s) GYL\n", ps);
}

// The value the current point plots; false without a point table.
bool PlottedValue(const StaircaseDescription *d, double *v) {
  PointValueTable table = *U->PointValues;
  // Negative class or offset indices mean nothing to plot.
  if (!table || d->funcClass < 0 || d->funcOffset < 0) return false;
  ClassValueRef ref = table[d->funcClass];
  if (!ref || !*ref) return false;
  // Copies bytes rather than dereferencing, since the offset need not be aligned for a double.
  memcpy(v, reinterpret_cast<const char *>(*ref) + d->funcOffset, sizeof(double));
  return true;
}

void SelectPanelClipped(StaircaseDescription *d) {
  gInter->ObjectSelect(d->panel);
  MorvRect r = d->frame;
  // Inset by one pixel so drawing cannot overwrite the frame line.
  gInter->RectInset(&r, 1, 1);
  gInter->DrawClipRect(&r);
}

void SwapPoints(DrawState &s) {
  // Pixel positions always swap. The maths values swap only while a hardcopy is written, which is
  // the only time SetCurrent keeps them up to date.
  MorvPoint p = s.prevPix;
  s.prevPix = s.curPix;
  s.curPix = p;
  if (hcActive) {
    float a = s.prevPoint[0], b = s.prevPoint[1];
    s.prevPoint[0] = s.curPoint[0];
    s.prevPoint[1] = s.curPoint[1];
    s.curPoint[0] = a;
    s.curPoint[1] = b;
  }
}

// The point just drawn becomes the current one; while a hardcopy is
// written it is also the markers' anchor (see mpt).
void SetCurrent(DrawState &s, int16_t x, int16_t y, double v) {
  // An orbit point lies on the diagonal, so its maths coordinates are both v.
  s.curPix = MorvPoint{x, y};
  if (hcActive) {
    s.curPoint[0] = s.curPoint[1] = static_cast<float>(v);
    mpt[0] = mpt[1] = v;
  }
}

void RedrawPanel(StaircaseDescription *d) {
  if (d && d->panel) gInter->ObjectRedraw(d->panel);
}

// Fit: the limits of both axes become the extent of the plotted values of
// all curves (or the current one), with a margin.
void Fit(ClassW w, bool diagram) {
  StaircaseDescription *d = D(w);
  if (!d) return;
  U->PushCurrentWindow(w);
  // While modeFit is set, MProcess only widens fitMin and fitMax, and GInit, GTerm, MInit and
  // MTerm do nothing. Both axes collect the same values, because each point is (v, v).
  d->mode |= modeFit;
  for (AxisScale *a : {&d->x, &d->y}) {
    a->fitMin = kNoValue;
    a->fitMax = -kNoValue;
  }
  if (diagram) U->MenuRedrawDiagram(0);
  else U->MenuRedrawCurve(0);
  // Cleared before any second redraw, so that pass draws for real.
  d->mode &= static_cast<uint16_t>(~modeFit);
  gInter->WindowUse(w->window);
  bool changed = false;
  struct Axis {
    AxisScale *scale;
    AxisTexts *texts;
    AxisControls *controls;
  } axes[2] = {{&d->x, &d->xAxis, &d->xControls}, {&d->y, &d->yAxis, &d->yControls}};
  for (Axis &a : axes) {
    double min, max;
    if (!FitLimits(a.scale->fitMin, a.scale->fitMax, &min, &max)) continue;
    changed = true;
    SetLimitText(&a.texts->minText, a.controls->minField, min);
    SetLimitText(&a.texts->maxText, a.controls->maxField, max);
    // A kept typed tick may not suit the new range, so the user is asked whether to go back to an
    // automatic step.
    if (a.scale->tick > 0 &&
        gCore->MessageShow(MSG_YN,
                           "Fit has found non-zero tick value.\nSet it to zero?\n(to allow Morvald to determine it)") ==
            ANS_YES) {
      a.scale->tick = 0;
      SetLimitText(&a.texts->tickText, a.controls->tickField, 0);
    }
  }
  // Reads the new texts back into the limits before redrawing; ClearWindow also records them for
  // undo.
  GetNumbers(w);
  if (changed) {
    ClearWindow(w);
    if (diagram) U->MenuRedrawDiagram(0);
    else U->MenuRedrawCurve(0);
  }
  U->PopCurrentWindow();
}

}  // namespace

// ---- Limits and scales ----------------------------------------------------------

void GetNumbers(ClassW w) {
  StaircaseDescription *d = D(w);
  if (!d) return;
  EvaluateAxis(d->xAxis, d->x, d->xControls.prompt);
  EvaluateAxis(d->yAxis, d->y, d->yControls.prompt);
  // Pixels per unit. For y the extent is top minus bottom, because MathToWinY measures from
  // frame.bottom at y.min.
  d->xScale = (d->frame.right - d->frame.left) / (d->x.max - d->x.min);
  d->yScale = (d->frame.top - d->frame.bottom) / (d->y.max - d->y.min);
}

void RescaleWith(ClassW w, const MorvRect &rect) {
  StaircaseDescription *d = D(w);
  if (!d) return;
  // Two passes: the first shrinks the frame, and its plotBox still uses scales of the full rect.
  // GetNumbers then takes the scales from the shrunken frame. The second pass shrinks from rect
  // again, so plotBox agrees with those scales.
  d->frame = rect;
  GetNumbers(w);
  CalculateScales(d);
  GetNumbers(w);
  d->frame = rect;
  CalculateScales(d);
  WriteMarginProcedure(d);
}

void Rescale(ClassW w) {
  StaircaseDescription *d = D(w);
  if (!d || !d->panel) return;
  MorvRect r{0, 0, 0, 0};
  gInter->ObjectGetRect(d->panel, &r);
  RescaleWith(w, r);
}

int16_t MathToWinX(const StaircaseDescription *d, double v) {
  const MorvRect &f = d->frame;
  // The two extra bounds passed lie 20 pixels outside the frame on either side.
  return MapToPixel(v, d->x.min, d->xScale, f.left, Clamp16(f.left - 20), Clamp16(f.right + 20));
}

int16_t MathToWinY(const StaircaseDescription *d, double v) {
  const MorvRect &f = d->frame;
  return MapToPixel(v, d->y.min, d->yScale, f.bottom, Clamp16(f.top - 20), Clamp16(f.bottom + 20));
}

// The inverse maps; a frame without extent maps every pixel to the minimum.
double WinToMathX(const StaircaseDescription *d, int16_t p) {
  if (d->xScale == 0) return d->x.min;
  return (p - d->frame.left) / d->xScale + d->x.min;
}

double WinToMathY(const StaircaseDescription *d, int16_t p) {
  if (d->yScale == 0) return d->y.min;
  return (p - d->frame.bottom) / d->yScale + d->y.min;
}

// ---- Undo, refresh, clear and fit -----------------------------------------------

void UndoRecord(ClassW w) {
  StaircaseDescription *d = D(w);
  if (!d) return;
  // On first use the stack is allocated with kUndoSize entries, and used is false so UndoPush
  // knows it is fresh. If allocation fails, nothing is recorded.
  bool used = d->undoStack != nullptr;
  if (!used) {
    d->undoStack = static_cast<UndoEntry *>(gCore->MemAlloc(kUndoSize * sizeof(UndoEntry)));
    if (!d->undoStack) return;
    d->undoTop = 0;
  }
  UndoPush(d->undoStack, &d->undoTop, used, UndoEntry{d->x.min, d->y.min, d->x.max, d->y.max});
  // Refreshes the menu so the undo item's status follows the stack.
  U->UpdateMenu(&w->menuItems);
}

void RefreshScale(ClassW w) {
  StaircaseDescription *d = D(w);
  if (!d) return;
  Rescale(w);
  RedrawPanel(d);
}

void lUndoScale(int16_t) {
  ClassW w = MenuWindow();
  StaircaseDescription *d = D(w);
  if (!d || !d->undoStack || d->undoTop <= 0) return;
  UndoEntry e = UndoCycle(d->undoStack, d->undoTop);
  d->x.min = e.xmin;
  d->y.min = e.ymin;
  d->x.max = e.xmax;
  d->y.max = e.ymax;
  // The limits go back through their texts because Rescale's GetNumbers re-evaluates the texts and
  // would otherwise overwrite them.
  SetLimitText(&d->xAxis.minText, d->xControls.minField, e.xmin);
  SetLimitText(&d->xAxis.maxText, d->xControls.maxField, e.xmax);
  SetLimitText(&d->yAxis.minText, d->yControls.minField, e.ymin);
  SetLimitText(&d->yAxis.maxText, d->yControls.maxField, e.ymax);
  RefreshScale(w);
}

uint8_t lUndoScale_Status(int16_t) {
  StaircaseDescription *d = D(MenuWindow());
  // 1 enables the undo item; there must be a stack with at least one entry.
  return d && d->undoStack && d->undoTop > 0 ? 1 : 0;
}

void ClearWindow(ClassW w) {
  StaircaseDescription *d = D(w);
  if (!d) return;
  // The clear redraws first and then records the current limits.
  RedrawPanel(d);
  UndoRecord(w);
}

void lClear(int16_t) { ClearWindow(MenuWindow()); }
void lFitDiagram(int16_t) { Fit(MenuWindow(), true); }
void lFitCurve(int16_t) { Fit(MenuWindow(), false); }

// ---- The panel ---------------------------------------------------------------------

void DrawPanel(ClassW w) {
  StaircaseDescription *d = D(w);
  if (!d || !d->panel) return;
  gInter->ObjectSelect(d->panel);
  gInter->DrawBeginEnd(0);
  gInter->FontSelect(*gInter->ProgramFont);
  // MInit sets modeNoRescale to redraw with the scales already in use during a run.
  if (!(d->mode & modeNoRescale)) Rescale(w);
  Metrics m = StdMetrics();
  MorvRect panel;
  gInter->ObjectGetRect(d->panel, &panel);
  U->SelectColor(w->bgColor);
  gInter->DrawPaintRect(&panel);
  gInter->ColorInvert();
  DrawAttr pen{w->fgColor, 1, 1};
  U->SetPen(&pen);
  if (d->showFlags[showScale] || d->showFlags[showGrid]) {
    DrawXTicks(d, m);
    DrawYTicks(d, m);
  }
  if (d->showFlags[showAxes]) {
    // An axis line is drawn only when zero lies strictly inside that axis's range, that is, when
    // the limits differ in sign.
    if (d->y.min * d->y.max < 0) {
      int16_t y = MathToWinY(d, 0);
      gInter->DrawLine(d->plotBox[0], y, d->plotBox[1], y);
      HcPrintf("GXA\n");
    }
    if (d->x.min * d->x.max < 0) {
      int16_t x = MathToWinX(d, 0);
      gInter->DrawLine(x, d->plotBox[2], x, d->plotBox[3]);
      HcPrintf("GYA\n");
    }
  }
  gInter->DrawFrameRect(&d->frame);
  HcPrintf("GFRAME\n\n");
  if (d->showFlags[showLabel]) DrawLabels(w, d, m);
  // The map's graph needs the option and a non-zero compute status.
  if ((d->options & optGraph) && U->MenuComputeStatus(-1)) DrawGraph(d);
  gInter->DrawBeginEnd(1);
}

void NewInitPoint(ClassW w) {
  StaircaseDescription *d = D(w);
  // Only the graph depends on the initial point's data, such as the iteration count, parameters
  // and time, so only then is a redraw needed.
  if (d && (d->options & optGraph)) RedrawPanel(d);
}

// ---- Curves and points ---------------------------------------------------------------

static const char *CurveName() {
  const CurveRecord *c = U->CurrentCurve;
  return c ? CurveRecordName(c) : "";
}

static void SetLimitFieldsEnabled(StaircaseDescription *d, bool on) {
  for (AxisControls *c : {&d->xControls, &d->yControls})
    for (HObj f : {c->minField, c->maxField, c->tickField}) {
      if (on) gInter->ObjectEnable(f);
      else gInter->ObjectDisable(f);
    }
}

void GInit(ClassW w) {
  StaircaseDescription *d = D(w);
  if (!d || (d->mode & modeFit)) return;
  // Nested curve brackets disable the limit fields once, on the outermost GInit, and GTerm
  // re-enables them on the matching outermost call. The count is never taken below zero.
  if (d->nesting++ == 0) {
    SetLimitFieldsEnabled(d, false);
    gInter->ObjectShow(d->focusField);
  }
  // The curve name is printed with at most CURVE_NAME_SIZE characters.
  HcPrintf("\n%%BeginCurve: %.*s\n", CURVE_NAME_SIZE, CurveName());
}

void GTerm(ClassW w) {
  StaircaseDescription *d = D(w);
  if (!d || (d->mode & modeFit)) return;
  if (d->nesting > 0 && --d->nesting == 0) {
    SetLimitFieldsEnabled(d, true);
    gInter->ObjectHide(d->focusField);
  }
  HcPrintf("%%EndCurve: %.*s\n", CURVE_NAME_SIZE, CurveName());
}

void MInit(ClassW w) {
  StaircaseDescription *d = D(w);
  if (!d || (d->mode & modeFit)) return;
  // With clear-each on, every new orbit first repaints the panel, keeping the current scales.
  if ((d->options & optClearEach) && d->panel) {
    gInter->WindowUse(w->window);
    SelectPanelClipped(d);
    DrawAttr solid{w->fgColor, 1, 1};
    U->SetPen(&solid);
    d->mode |= modeNoRescale;
    DrawPanel(w);
    d->mode &= static_cast<uint16_t>(~modeNoRescale);
  }
  if (d->draw.drawFlags & drawNewPath) SwapPoints(d->draw);
}

void MProcess(ClassW w) {
  StaircaseDescription *d = D(w);
  if (!d) return;
  double v;
  if (d->mode & modeFit) {
    // During a fit, each finite value widens both axes' extents and nothing is drawn.
    if (!PlottedValue(d, &v) || v == kNoValue || !isfinite(v)) return;
    for (AxisScale *a : {&d->x, &d->y}) {
      if (v < a->fitMin) a->fitMin = v;
      if (v > a->fitMax) a->fitMax = v;
    }
    return;
  }
  if (!d->panel) return;
  SelectPanelClipped(d);
  // A point without a value (or without a finite one) draws nothing.
  if (!PlottedValue(d, &v) || v == kNoValue || !isfinite(v)) return;
  DrawState &s = d->draw;
  int16_t x = MathToWinX(d, v), y = MathToWinY(d, v);
  // A point joins the previous one unless the window or the draw state asks for a new path.
  bool join = !(w->flags & flagNewPath) && !(s.drawFlags & drawNewPath);
  bool stairs = (d->options & optStairs) != 0;
  bool joined = s.pathAttr.style >= 1;
  MorvPoint prev = s.prevPix;
  float xp = s.prevPoint[0], yp = s.prevPoint[1];
  // Cobweb step: vertical from the previous diagonal point to the new value's height, then
  // horizontal to the diagonal. With previous 0.5 and new 0.75, that is (0.5, 0.5) to (0.5, 0.75)
  // to (0.75, 0.75). Points are then drawn over both ends.
  if (joined && join && stairs) {
    U->SetPen(&s.pathAttr);
    gInter->DrawLine(prev.x, prev.y, prev.x, y);
    HcPrintf("%g %g %g %g LINE\n", xp, v, xp, yp);
    gInter->DrawLine(prev.x, y, x, y);
    HcPrintf("%g %g %g %g LINE\n", xp, v, v, v);
    U->SetPen(&s.pointAttr);
    gInter->DrawPoint(prev.x, prev.y);
    HcPrintf("%g %g POINT\n", xp, yp);
    SetCurrent(s, x, y, v);
    U->SetPen(&s.pointAttr);
    gInter->DrawPoint(x, y);
    HcPrintf("%g %g POINT\n", v, v);
    return;
  }
  // The first point of a path clears drawNewPath, so the points after it join.
  if (joined && !join) s.drawFlags &= static_cast<uint16_t>(~drawNewPath);
  SetCurrent(s, x, y, v);
  U->SetPen(&s.pointAttr);
  if (stairs) {
    gInter->DrawPoint(x, y);
    HcPrintf("%g %g POINT\n", v, v);
  } else if (join) {
    gInter->DrawPoint(prev.x, y);
    HcPrintf("%g %g POINT\n", xp, v);
  }
}

void MTerm(ClassW w) {
  StaircaseDescription *d = D(w);
  if (!d || (d->mode & modeFit)) return;
  // The swap makes the point just drawn the previous one for the next MProcess. With stairs and no
  // path style, no swap happens.
  if (d->draw.pathAttr.style >= 1 || !(d->options & optStairs)) SwapPoints(d->draw);
}

// A limit set by a zoom, fit or undo becomes its text (the old one released)
// and its field's text when the field exists.  It is printed with as many
// significant digits as it takes to read back as the very value (up to 17),
// not with "%g": six digits would snap the limits of a deep zoom together
// (a zoom into [0.5123451, 0.5123452] would come back as 0.512345 twice).
void SetLimitText(char **text, HObj field, double v) {
  char buf[64];
  PrintExact(buf, sizeof buf, v);
  // The old text is released before the copy replaces it, and the same digits go to the field.
  gCore->MemFree(*text);
  *text = Copy(buf);
  if (field) gInter->ObjectSetTitle(field, buf);
}

}  // namespace cobweb
