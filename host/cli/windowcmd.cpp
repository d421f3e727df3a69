// morvhost window CLASS.so SYSTEM [--png FILE]
#include "cli/windowcmd.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "cli/drivermemory.h"
#include "formats/systemfile.h"
#include "services/core.h"
#include "services/inter.h"
#include "services/modules.h"
#include "window/classhost.h"

namespace host::win {
namespace {

// The export prefixes of the window classes the host knows (fxw: the
// fixture class of the tests).
const char *const kClassExports[] = {"s1d_GetClassTable", "num_GetClassTable",
                                     "fxw_GetClassTable"};

const PolySystem *gSystem = nullptr;

int SystemMap(double *x, double *p, double *, double *out) {
  gSystem->Rhs(x, p, out);
  return 0;
}

int Fail(const std::string &text) {
  std::fprintf(stderr, "morvhost: %s\n", text.c_str());
  return 1;
}

// The panel or document with the largest area: what the window shows.
HObj MainPicture(HObj window) {
  HObj best = nullptr;
  long bestArea = -1;
  for (Kind kind : {Kind::Panel, Kind::Document})
    for (HObj o : FindAll(window, kind)) {
      MorvRect r = RectOf(o);
      long area = static_cast<long>(r.right - r.left) * (r.bottom - r.top);
      if (area > bestArea) bestArea = area, best = o;
    }
  return best;
}

// Why the window cannot show the system's iterates ("" when it can): a
// polynomial map whose points it computes before drawing, bounded in work
// and memory.
std::string Refusal(const SystemFile &file, const char *systemPath) {
  if (!file.map)
    return std::string(systemPath) +
           ": not a map system (no 'map' line); the window shows iterates of a map";
  for (const Formula &f : file.rhs)
    if (!f.IsPolynomial())
      return std::string(systemPath) + ":" + std::to_string(f.Line()) +
             ": the window iterates maps whose right-hand sides are polynomials; this one " +
             f.NotPolynomialReason();
  const double applications =
      double(std::max(file.iterate, 1)) * std::max(file.settings.maxPoints, 1);
  if (applications > kMaxWindowApplications)
    return std::string(systemPath) + ": the window would apply the map " +
           std::to_string(static_cast<long long>(applications)) +
           " times ('iterate' times 'points'), more than the " +
           std::to_string(kMaxWindowApplications) + " it computes; lower 'iterate' or 'points'";
  std::string refusal = WindowPlan(file).Refusal(AvailableMemory());
  return refusal.empty() ? refusal : std::string(systemPath) + ": " + refusal;
}

// The first of the known class-table exports the module has.
GetClassTableProc FindClassTable(void *module) {
  GetClassTableProc get = nullptr;
  for (const char *name : kClassExports)
    if (!get) get = reinterpret_cast<GetClassTableProc>(LibraryFuncAddressCond(module, name));
  return get;
}

// The class host's model and computation: the map's names, start values,
// iterate and number of points.
void SetUpMapModel(const SystemFile &file) {
  gSystem = file.system.get();
  SetClassModel(MapClassModel(gSystem->StateNames(), gSystem->ParamNames()));
  InitPointValues(0) = file.x;
  InitPointValues(1) = file.p;
  InitPointCount(3) = static_cast<uint32_t>(std::max<int32_t>(file.iterate, 1));
  SetSystemRhs(SystemMap);
  SetMapComputation(std::max(file.settings.maxPoints, 1));
}

// Computes the curve forward and draws the diagram, as the window's menu
// would.
void ComputeAndDraw(ClassWindowRecord *w) {
  UtilityTable()->PushCurrentWindow(w);
  UtilityTable()->MenuForward(0);
  UtilityTable()->MenuRedrawDiagram(0);
  UtilityTable()->PopCurrentWindow();
}

// What the window shows, and its picture when asked for; returns the exit
// status.
int ShowWindow(ClassWindowRecord *w, const char *pngPath) {
  int status = 0;
  std::string error;
  HObj picture = MainPicture(w->window);
  std::printf("Window: %s\n", w->title ? w->title : "");
  std::printf("Curve: %zu points\n", CurveCount() ? CurvePoints(0).size() : 0);
  if (picture) {
    MorvRect r = RectOf(picture);
    std::printf("Panel: (%d, %d)-(%d, %d), %zu drawing records\n", r.left, r.top, r.right,
                r.bottom, DisplayList(picture).size());
  }
  if (pngPath) {
    if (!picture) {
      status = Fail("the window has no panel to draw");
    } else if (!WritePng(picture, pngPath, &error)) {
      status = Fail(error);
    } else {
      std::printf("Picture: %s\n", pngPath);
    }
  }
  for (const std::string &m : Messages()) std::fprintf(stderr, "morvhost: window system: %s\n", m.c_str());
  return status;
}

}  // namespace

int RunWindowCommand(const char *classPath, const char *systemPath, const char *pngPath) {
  SystemFile file;
  std::string error;
  if (!ReadSystemFile(systemPath, &file, &error)) return Fail(error);
  std::string refusal = Refusal(file, systemPath);
  if (!refusal.empty()) return Fail(refusal);
  // A picture that cannot be drawn is said before the work.
  if (pngPath && !PicturesAvailable(&error)) return Fail(error);
  void *module = LockModuleAt(classPath, &error);
  if (!module) return Fail(error);
  GetClassTableProc get = FindClassTable(module);
  if (!get) {
    LibraryUnlock(module);
    return Fail(std::string(classPath) + " exports no window class the host knows");
  }
  ResetClassHost();
  const ClassMemberTable *members = get(UtilityTable());
  SetUpMapModel(file);
  ClassWindowRecord *w = OpenClassWindow(members, 400, 300);
  if (!w) {
    ResetClassHost();
    LibraryUnlock(module);
    return Fail(std::string(classPath) + ": the class table is not usable");
  }
  ComputeAndDraw(w);
  int status = ShowWindow(w, pngPath);
  CloseClassWindow(w);
  ResetClassHost();
  gSystem = nullptr;
  LibraryUnlock(module);
  return status;
}

}  // namespace host::win
