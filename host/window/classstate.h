// The class host's own state and the helpers its files share: the windows
// of window classes the host has open, the curve store, the logs and
// counters of the dialog protocols, and the variables the window-utility
// table's data slots point at.
//
// Only the class host's files (class*.cpp, mathtrap.cpp, utiltable.cpp)
// include this header; each of them fills the table slots of its own job
// through its Install...Slots function.  They may use the window system
// (winsys.h, state.h) and the host's core and interface tables, nothing of
// the drivers, records or generators.
#ifndef HOST_WINDOW_CLASSSTATE_H
#define HOST_WINDOW_CLASSSTATE_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "classtable.h"
#include "coretable.h"
#include "intertable.h"
#include "window/classhost.h"
#include "window/state.h"

// A host stream: an in-memory byte vector read from the front.
struct HostStream {
  std::vector<uint8_t> bytes;
  size_t pos = 0;
};

namespace host::win {

constexpr double kNoValue = 1.7976931348623157e308;  // a point value that has none

const CoreFuncTable *Core();
const InterFuncTable *Inter();

struct HostClassWindow {
  ClassWindowRecord rec{};
  const ClassMemberTable *members = nullptr;
  // The window's titles are the host's: a class replaces rec.title (by a
  // copy of its own or from GetControlString) but never frees the old one.
  // The host keeps every title it has seen until the window closes.
  char *knownTitle = nullptr;
  std::vector<char *> oldTitles;
};

struct Curve {
  CurveRecord record{};
  std::vector<PointData> points;
  ByteStore *attrs = nullptr;      // per class window, its attribute pair
  std::vector<size_t> pathStarts;  // points after the first that start a new path
};

struct ClassHostState {
  std::vector<ClassSpec> classes;
  std::vector<std::vector<double>> initValues;
  std::vector<uint32_t> initCounts;
  int commits = 0;
  ComputeProc compute;
  std::vector<std::unique_ptr<Curve>> curves;
  int current = -1;
  std::vector<HostClassWindow *> windows;
  std::vector<ClassWindowRecord *> pushed;
  ClassWindowRecord *menuWindow = nullptr;
  int locks = 0;
  std::vector<std::string> dialogKeys;
  std::vector<std::string> helpRequests, prompts, hardcopy;
  int attrEdits = 0, attrEditMode = 0, attrStreams = 0;
  std::vector<int16_t> attrStates;
  // Per SaveAttrState: every class window's attribute pair at that moment.
  std::vector<ByteStore *> attrSnapshots;
  std::vector<std::string> utilityCalls;
  std::vector<uint16_t> chosenColors;
  int16_t paletteSize = 16;
  int updateMenus = 0;
  ClassWindowRecord *lastDuplicate = nullptr;
  // The window whose hardcopy is being written (from BeginHardcopy to the
  // end of the replay that follows) and the special points' markers.
  ClassWindowRecord *hardcopyWindow = nullptr;
  MarkerProc markers;
  // Values of the point being drawn.
  std::vector<double *> arrays;
  std::vector<double **> refs;
  std::vector<std::vector<double>> pointStore;
  // Names lists and selection lists.
  std::vector<std::pair<HObj, NameSelectProc>> nameSelects;
  std::vector<std::pair<HObj, std::vector<char *>>> nameArrays;
};

ClassHostState &S();
UtilityFuncTable &Table();

// Variables that data slots point at (reset with the class host).
extern int32_t gReadStatus;
extern HostStateRecord gHostState;
extern PointValueTable gPointTable;
extern int16_t gCurvePointNumber;
extern SystemRhsProc gSystemRhs;

void Say(const std::string &text);
// Logs a call whose order a dialog's protocol depends on.
void Called(const char *slot);
// The host's window of a record, or null after a message naming the slot.
HostClassWindow *Host(ClassWindowRecord *w, const char *slot);
ClassWindowRecord *CurrentClassWindow();
// A MemAlloc copy of the text.
char *CopyText(const std::string &text);
// Takes over the title the class has put into the record.
void AdoptTitle(HostClassWindow *h);
// Value slots of a class: the sum of its elements' dimensions.
size_t ValueSlots(const ClassSpec &spec);
// Per class position its number of elements (what GetClassSize points at).
std::vector<int16_t> &ClassSizes();

// Position of a window among the class windows: its attribute pair's place
// in every attribute store.
size_t WindowIndex(HostClassWindow *h);
// Replays the points of a curve from `from` through a window's class.
void DrawPoints(HostClassWindow *h, Curve &curve, size_t from, bool newPath);
// A computed curve: stored with the attributes of every class window and
// drawn in each.
void NewCurve(std::vector<PointData> points);

// Opens a class window (a stored form, a description handed over with its
// title, or the class's default); null after a message.
HostClassWindow *OpenWindow(const ClassMemberTable *m, int16_t width, int16_t height,
                            const std::vector<uint8_t> *stored, void *description,
                            const char *title = nullptr);

// The maths trap: whether one is armed, and its release.
bool MathTrapArmed();
void ClearMathTrap();
void ForgetMathTrapsTaken();

// The table slots of each job.
void InstallStreamSlots(UtilityFuncTable &t);
void InstallCurveSlots(UtilityFuncTable &t);
void InstallMenuSlots(UtilityFuncTable &t);
void InstallDialogSlots(UtilityFuncTable &t);
void InstallModelSlots(UtilityFuncTable &t);
void InstallExpressionSlots(UtilityFuncTable &t);
void InstallColorSlots(UtilityFuncTable &t);
void InstallAttributeSlots(UtilityFuncTable &t);
void InstallMathTrapSlots(UtilityFuncTable &t);
void InstallWindowSlots(UtilityFuncTable &t);

}  // namespace host::win

#endif
