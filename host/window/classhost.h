// The host side of window classes: the window-utility table, the class
// windows the host opens, their menus, the system's classes and elements,
// the initial point, the curve store replayed through a class's per-curve
// and per-point operations, host streams, and the counters that show every
// lock, dialog context and current-window push is balanced.  Implemented
// one job per file (classstreams, classcurves, classmenus, classdialogs,
// classmodel, classexpression, classcolors, classattrs, mathtrap,
// classwindows, classforms, utiltable) around the state in classstate.h.
//
// HOW A TEST DRIVES A WINDOW CLASS
//   host::win::Session session(settingsWithLibrariesKey);
//   void *lib = LibraryLock("MYCLASS");   // or host::LockModuleAt(path, &error) (services/modules.h)
//   auto get = reinterpret_cast<GetClassTableProc>(LibraryFuncAddress(lib, "s1d_GetClassTable"));
//   const ClassMemberTable *members = get(host::win::UtilityTable());
//   host::win::SetClassModel(host::win::MapClassModel({"x"}, {"r"}));   // or your own
//   host::win::SetSystemRhs(myRhs);                   // what SystemRhs holds
//   host::win::SetMapComputation(20);                 // Forward iterates SystemRhs
//   ClassWindowRecord *w = host::win::OpenClassWindow(members, 300, 200);
//   host::win::ChooseMenuItem(w, "Forward");          // computes, stores, draws
//   host::win::ChooseMenuItem(w, "Redraw diagram");   // expose + replay
//   ... DisplayList(FindAll(w->window, Kind::Panel)[0]) ...
//   std::vector<uint8_t> saved = host::win::CloseClassWindow(w);   // WriteDescription
//   w = host::win::OpenClassWindow(members, 300, 200, &saved);      // ReadDescription
//   EXPECT_TRUE(host::win::BalanceProblems().empty());
//
// The standard menu procedures act on the current class window: the top of
// PushCurrentWindow's stack, else the window whose menu item is running.
#ifndef HOST_WINDOW_CLASSHOST_H
#define HOST_WINDOW_CLASSHOST_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "classtable.h"
#include "window/winsys.h"

namespace host::win {

const UtilityFuncTable *UtilityTable();
// Installs the window services (if not yet) and resets the class host:
// no windows, curves, model, locks or logs.
void ResetClassHost();

// ---- The system's classes and elements ------------------------------------

struct ElementSpec {
  std::string name;
  int16_t dimension = 1;
};
struct ClassSpec {
  std::string name;            // "%Code(NAME)" evaluates to globId
  int16_t globId = 0;
  bool selectedByDefault = true;
  bool inInitPoint = true;     // has a slot in the initial point
  bool isCount = false;        // its initial-point data is one 32-bit count
  std::vector<ElementSpec> elements;
};
void SetClassModel(std::vector<ClassSpec> classes);
// The classes of a map: Phase (id 1, the states), Par (id 2, the
// parameters), Time (id 3, "t") and SPECCL_MSUP (id 4, the iterate count k,
// not a point value).
std::vector<ClassSpec> MapClassModel(const std::vector<std::string> &states,
                                     const std::vector<std::string> &params);
// The initial point's values of class position p (doubles) and the count of
// a count class.
std::vector<double> &InitPointValues(int16_t position);
uint32_t &InitPointCount(int16_t position);
int InitPointCommits();

// ---- Computation and the curve store ----------------------------------------

// One point: per class position its values (a count class: none).
typedef std::vector<std::vector<double>> PointData;
// Computes points from the initial point (direction +1 forward, -1
// backward), or continues after `from` when it is not null.
typedef std::function<std::vector<PointData>(int direction, const PointData *from)> ComputeProc;
void SetComputation(ComputeProc compute);
// The computation of a map: `points` iterates of SystemRhs from the initial
// point's Phase values with its Par values, each iterate being k applications
// of the map (k from SPECCL_MSUP, at least 1).
void SetMapComputation(int points);
void SetSystemRhs(SystemRhsProc rhs);

size_t CurveCount();
std::string CurveName(size_t index);
const std::vector<PointData> &CurvePoints(size_t index);
int CurrentCurveIndex();                     // -1 without one
// Stores a curve as a computation would, without drawing it.
void AddCurve(const std::string &name, std::vector<PointData> points);
// Replays of curve `index` set flagNewPath at `point` too, as the host does
// where a computation starts a new path inside a curve.
void StartPathAt(size_t index, size_t point);

// ---- Class windows -------------------------------------------------------------

// A new window: BuildMenu, then BuildDefaultDescription (or ReadDescription of
// `stored`), the host window, CreateControls, SetFunctions, SimpleFunctions;
// then shown (its panels drawn).  Null after a message when the class table
// is not usable.
ClassWindowRecord *OpenClassWindow(const ClassMemberTable *members, int16_t width,
                                   int16_t height, const std::vector<uint8_t> *stored = nullptr);
// Saves (WriteDescription into a host stream) and closes: RemoveControls,
// the window destroyed, the record's blocks released.  The saved form.
std::vector<uint8_t> CloseClassWindow(ClassWindowRecord *w);
std::vector<ClassWindowRecord *> ClassWindows();
// Text export and import through the class, as the host does them.  Export
// replaces the file only with a form the class wrote (a refused, damaged
// stored form leaves it as it was); import reads regular files only and
// leaves *stored as it was when the class refuses the text.  False with
// *error then.
bool ExportClassWindow(const ClassMemberTable *members, const std::vector<uint8_t> &stored,
                       const std::string &path, std::string *error);
bool ImportClassWindow(const ClassMemberTable *members, const std::string &path,
                       std::vector<uint8_t> *stored, std::string *error);

// Menus: the item with that text runs as the user's choice would (refused
// with a message when its status procedure says disabled).
bool ChooseMenuItem(ClassWindowRecord *w, const std::string &text);
// The status procedure's answer (1 without one); -1 without such an item.
int MenuItemStatus(ClassWindowRecord *w, const std::string &text);
int UpdateMenuCount();

// Replays: what MenuRedrawDiagram(0) and MenuRedrawCurve(0) do for w.
void RedrawDiagram(ClassWindowRecord *w);
void RedrawCurve(ClassWindowRecord *w);

// ---- Host streams ----------------------------------------------------------------

HostStream *NewStream(const std::vector<uint8_t> &bytes = {});
const std::vector<uint8_t> &StreamBytes(HostStream *stream);
void FreeStream(HostStream *stream);

// ---- Dialogs, help, colours, host state -------------------------------------------

const std::vector<std::string> &HelpRequests();   // "show KEY", "search KEY"
const std::vector<std::string> &DialogPrompts();  // prompts of SetDialogContext
void ScriptChosenColor(uint16_t index);           // the next ChooseColor answer
void SetPaletteSize(int16_t size);                // default 16
void SetHostBusy(bool busy);                      // HostState byte 48
const std::vector<std::string> &HardcopyLog();    // BeginHardcopy calls
// The markers of special points: while a hardcopy of a window is written
// (from BeginHardcopy to the end of the replay that follows), the host calls
// this after each point of each curve it replays (curve and point indices
// from 0); it draws a point's markers through the class's marker operations,
// as the host does for the special points it knows.
typedef std::function<void(const ClassMemberTable *members, ClassWindowRecord *w, size_t curve,
                           size_t point)>
    MarkerProc;
void SetHardcopyMarkers(MarkerProc draw);
// The last window opened by DuplicateWindow.
ClassWindowRecord *LastDuplicate();

// ---- Balance --------------------------------------------------------------------------

// Every lock, dialog context, current-window push, attribute edit, attribute
// state, attribute stream and maths trap left open, one text each; empty
// when everything is balanced.
std::vector<std::string> BalanceProblems();
int MathTrapsTaken();                             // faults caught so far

// The names of the utility slots called so far whose order matters to a
// dialog: the interface lock, the dialog context, RebuildWindow and the
// curve-attribute slots (SetAttrEditMode ... EndCurveAttrEdit).
const std::vector<std::string> &UtilityCalls();
void ForgetUtilityCalls();

}  // namespace host::win

#endif
