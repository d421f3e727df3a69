// The curve store: computed curves with their attributes, the computation
// behind the Forward, Backward and Extend menus, and the replay of stored
// curves point by point through a class's per-curve and per-point
// operations (for a new curve, a redraw, a fit or a hardcopy), with the
// values of the point being drawn that the table's data slots show.
// Uses the class host's state (classstate.h), the window system and the
// core and interface tables.
#include <algorithm>
#include <cstdio>
#include <memory>

#include "window/classstate.h"

namespace host::win {

PointValueTable gPointTable = nullptr;
int16_t gCurvePointNumber = 0;
SystemRhsProc gSystemRhs = nullptr;

namespace {

const char *const kPsFonts[] = {"Times-Roman", "Helvetica", "Courier"};
const char *const *gPsFontNames = kPsFonts;
int16_t gPsFontCount = 3;

// ---- The point being drawn ---------------------------------------------------------

void SetPointValues(const PointData &point) {
  ClassHostState &s = S();
  size_t n = s.classes.size();
  s.pointStore.assign(n, {});
  for (size_t c = 0; c < n; ++c) {
    size_t slots = ValueSlots(s.classes[c]);
    s.pointStore[c].assign(std::max<size_t>(slots, 1), kNoValue);
    if (c < point.size())
      std::copy_n(point[c].begin(), std::min(point[c].size(), slots), s.pointStore[c].begin());
  }
  s.arrays.resize(n);
  s.refs.resize(n);
  for (size_t c = 0; c < n; ++c) {
    s.arrays[c] = s.pointStore[c].data();
    s.refs[c] = &s.arrays[c];
  }
  gPointTable = s.refs.empty() ? nullptr : s.refs.data();
}

// ---- Replay -----------------------------------------------------------------------

size_t CurveIndex(const Curve &curve) {
  auto &c = S().curves;
  for (size_t i = 0; i < c.size(); ++i)
    if (c[i].get() == &curve) return i;
  return c.size();
}

// Pushes the window's attributes and restores the curve's pair for it;
// false when the curve has no attributes (nothing pushed).
bool PushCurveAttrs(HostClassWindow *h, Curve &curve) {
  if (!curve.attrs) return false;
  ClassWindowRecord *w = &h->rec;
  h->members->PushAttr(w);
  if (Core()->ByteStoreSeek(curve.attrs, static_cast<int32_t>(8 * WindowIndex(h)), SEEK_SET) == 0)
    h->members->RestoreAttr(w, nullptr, curve.attrs, nullptr, 0);
  return true;
}

// One point through the class's per-point operations.
void ReplayPoint(HostClassWindow *h, Curve &curve, size_t i) {
  const ClassMemberTable *m = h->members;
  ClassWindowRecord *w = &h->rec;
  SetPointValues(curve.points[i]);
  if (std::find(curve.pathStarts.begin(), curve.pathStarts.end(), i) != curve.pathStarts.end())
    w->flags |= flagNewPath;
  gCurvePointNumber = static_cast<int16_t>(std::min<size_t>(i + 1, INT16_MAX));
  m->MInit(w);
  m->MProcess(w);
  m->MTerm(w);
  w->flags &= static_cast<uint16_t>(~flagNewPath);  // only the first point starts the path
  if (S().hardcopyWindow == w && S().markers) S().markers(m, w, CurveIndex(curve), i);
}

void ExposeWindow(ClassWindowRecord *w) {
  for (HObj p : FindAll(w->window, Kind::Panel)) Inter()->ObjectRedraw(p);
  for (HObj d : FindAll(w->window, Kind::Document)) Inter()->ObjectRedraw(d);
}

// `points` iterates of SystemRhs from the initial point (or after `from`),
// each k applications of the map.
std::vector<PointData> MapIterates(int points, const PointData *from) {
  std::vector<PointData> out;
  ClassHostState &s = S();
  if (s.classes.size() < 4 || !gSystemRhs) return out;
  std::vector<double> x = from ? (*from)[0] : s.initValues[0];
  std::vector<double> par = s.initValues[1];
  double t = s.initValues[2].empty() ? 0 : s.initValues[2][0];
  uint32_t k = std::max<uint32_t>(s.initCounts[3], 1);
  if (!from) out.push_back({x, par, {t}, {}});
  std::vector<double> y(x.size());
  for (int i = from ? 0 : 1; i < points; ++i) {
    for (uint32_t j = 0; j < k; ++j) {
      gSystemRhs(x.data(), par.data(), &t, y.data());
      x = y;
    }
    t += k;
    out.push_back({x, par, {t}, {}});
  }
  return out;
}

void BeginHardcopy(ClassWindowRecord *w, FILE *file) {
  S().hardcopy.push_back(std::string("begin ") + (w && w->title ? w->title : "") +
                         (file ? " with a file" : " without a file"));
  if (file) S().hardcopyWindow = w;
}

}  // namespace

size_t WindowIndex(HostClassWindow *h) {
  auto &w = S().windows;
  return static_cast<size_t>(std::find(w.begin(), w.end(), h) - w.begin());
}

void DrawPoints(HostClassWindow *h, Curve &curve, size_t from, bool newPath) {
  const ClassMemberTable *m = h->members;
  ClassWindowRecord *w = &h->rec;
  bool withAttrs = PushCurveAttrs(h, curve);
  if (newPath) w->flags |= flagNewPath;
  CurveRecord *previous = Table().CurrentCurve;
  Table().CurrentCurve = &curve.record;  // the curve being drawn, for the class to name
  m->GInit(w);
  for (size_t i = from; i < curve.points.size(); ++i) ReplayPoint(h, curve, i);
  w->flags &= static_cast<uint16_t>(~flagNewPath);
  m->GTerm(w);
  Table().CurrentCurve = previous;
  if (withAttrs) m->PopAttr(w);
}

void NewCurve(std::vector<PointData> points) {
  ClassHostState &s = S();
  auto curve = std::make_unique<Curve>();
  std::snprintf(curve->record.name, CURVE_NAME_SIZE, "Curve %zu", s.curves.size() + 1);
  curve->points = std::move(points);
  curve->attrs = Core()->ByteStoreNew(0);
  for (HostClassWindow *h : s.windows) h->members->SaveAttr(&h->rec, nullptr, nullptr, curve->attrs);
  s.curves.push_back(std::move(curve));
  s.current = static_cast<int>(s.curves.size()) - 1;
  Table().CurrentCurve = &s.curves.back()->record;
  for (HostClassWindow *h : std::vector<HostClassWindow *>(s.windows))
    DrawPoints(h, *s.curves.back(), 0, true);
}

void InstallCurveSlots(UtilityFuncTable &t) {
  t.CurrentCurve = nullptr;
  t.PointValues = &gPointTable;
  t.CurvePointNumber = &gCurvePointNumber;
  t.BeginHardcopy = BeginHardcopy;
  t.PSFontNames = &gPsFontNames;
  t.PSFontCount = &gPsFontCount;
  t.SystemRhs = &gSystemRhs;
}

// ---- Public ---------------------------------------------------------------------

void SetComputation(ComputeProc compute) { S().compute = std::move(compute); }
void SetSystemRhs(SystemRhsProc rhs) { gSystemRhs = rhs; }

void SetMapComputation(int points) {
  SetComputation([points](int, const PointData *from) { return MapIterates(points, from); });
}

size_t CurveCount() { return S().curves.size(); }
std::string CurveName(size_t index) { return S().curves.at(index)->record.name; }
const std::vector<PointData> &CurvePoints(size_t index) { return S().curves.at(index)->points; }
int CurrentCurveIndex() { return S().current; }

void AddCurve(const std::string &name, std::vector<PointData> points) {
  auto curve = std::make_unique<Curve>();
  std::snprintf(curve->record.name, CURVE_NAME_SIZE, "%s", name.c_str());
  curve->points = std::move(points);
  S().curves.push_back(std::move(curve));
  S().current = static_cast<int>(S().curves.size()) - 1;
  Table().CurrentCurve = &S().curves.back()->record;
}

void StartPathAt(size_t index, size_t point) {
  if (index < S().curves.size()) S().curves[index]->pathStarts.push_back(point);
}

void RedrawDiagram(ClassWindowRecord *w) {
  HostClassWindow *h = Host(w, "RedrawDiagram");
  if (!h) return;
  ExposeWindow(w);
  for (size_t i = 0; i < S().curves.size(); ++i) DrawPoints(h, *S().curves[i], 0, true);
  if (S().hardcopyWindow == w) S().hardcopyWindow = nullptr;
}

void RedrawCurve(ClassWindowRecord *w) {
  HostClassWindow *h = Host(w, "RedrawCurve");
  if (!h || S().current < 0) return;
  DrawPoints(h, *S().curves[static_cast<size_t>(S().current)], 0, true);
}

const std::vector<std::string> &HardcopyLog() { return S().hardcopy; }
void SetHardcopyMarkers(MarkerProc draw) { S().markers = std::move(draw); }

}  // namespace host::win
