// Class windows: opening one (menu, description, host window, controls),
// duplicating it, closing it (its stored form saved, its blocks released),
// the reset of the whole class host and the balance of everything a class
// must close again.
// Uses the class host's state (classstate.h), the window system and the
// core and interface tables.
#include <algorithm>
#include <cstdlib>

#include "window/classstate.h"

namespace host::win {

HostStateRecord gHostState{};

namespace {

void HostCloseBox(HObj window) {
  for (HostClassWindow *h : S().windows)
    if (h->rec.window == window) {
      CloseClassWindow(&h->rec);
      return;
    }
  Inter()->ObjectRemove(window);
}

// The description of a new window: read from a stored form, handed over by
// a duplicate (with its title) or the class's default.
void GiveDescription(HostClassWindow *h, const std::vector<uint8_t> *stored, void *description,
                     const char *title) {
  const ClassMemberTable *m = h->members;
  ClassWindowRecord *w = &h->rec;
  if (stored) {
    HostStream *s = NewStream(*stored);
    m->ReadDescription(w, s);
    FreeStream(s);
  } else if (description) {
    w->description = description;
    if (title) w->title = CopyText(title);
  } else {
    m->BuildDefaultDescription(w);
  }
  AdoptTitle(h);
}

// The host window of a record, with the class's controls, shown.
void ShowHostWindow(HostClassWindow *h, int16_t width, int16_t height) {
  const ClassMemberTable *m = h->members;
  ClassWindowRecord *w = &h->rec;
  w->width = width;
  w->height = height;
  w->window = Inter()->WindowCreateDocument(-50, -50, -1, -1, w->title ? w->title : "", HostCloseBox,
                                            nullptr);
  Inter()->WindowSetExtra(w->window, w, nullptr);
  m->CreateControls(w);
  m->SetFunctions(w);
  m->SimpleFunctions(w);
  Inter()->ObjectShow(w->window);
}

uint8_t DuplicateWindow(ClassWindowRecord *w, void *description) {
  HostClassWindow *h = Host(w, "DuplicateWindow");
  if (!h || !description) return 1;
  HostClassWindow *copy = OpenWindow(h->members, w->width, w->height, nullptr, description, w->title);
  if (!copy) return 1;
  S().lastDuplicate = &copy->rec;
  return 0;
}

// The class's stored form of the window, written into a host stream.
std::vector<uint8_t> StoredForm(HostClassWindow *h) {
  HostStream *s = NewStream();
  h->members->WriteDescription(&h->rec, s);
  std::vector<uint8_t> bytes = s->bytes;
  FreeStream(s);
  return bytes;
}

// The blocks of the record and every title it had; the host window.
void ReleaseWindow(HostClassWindow *h) {
  ClassWindowRecord *w = &h->rec;
  Core()->MemFree(w->description);
  Core()->MemFree(w->menuItems);
  AdoptTitle(h);
  for (char *title : h->oldTitles) Core()->MemFree(title);
  Core()->MemFree(h->knownTitle);
  if (IsLive(w->window)) {
    static_cast<HostObject *>(w->window)->close = nullptr;
    Inter()->ObjectRemove(w->window);
  }
}

// Every reference of the class host to the window.
void ForgetWindow(HostClassWindow *h) {
  ClassWindowRecord *w = &h->rec;
  auto &ws = S().windows;
  ws.erase(std::remove(ws.begin(), ws.end(), h), ws.end());
  auto &p = S().pushed;
  p.erase(std::remove(p.begin(), p.end(), w), p.end());
  if (S().menuWindow == w) S().menuWindow = nullptr;
  if (S().lastDuplicate == w) S().lastDuplicate = nullptr;
}

// The byte stores and texts the class host made.
void FreeHostBlocks() {
  for (auto &c : S().curves) Core()->ByteStoreFree(c->attrs);
  for (ByteStore *b : S().attrSnapshots) Core()->ByteStoreFree(b);
  for (auto &p : S().nameArrays)
    for (char *t : p.second) std::free(t);
}

}  // namespace

HostClassWindow *OpenWindow(const ClassMemberTable *m, int16_t width, int16_t height,
                            const std::vector<uint8_t> *stored, void *description,
                            const char *title) {
  if (!m || !m->BuildMenu || !m->CreateControls || m->terminator != nullptr) {
    Say("OpenClassWindow: not a class table");
    return nullptr;
  }
  auto *h = new HostClassWindow;
  h->members = m;
  h->rec.hostWindow = h;
  S().windows.push_back(h);
  m->BuildMenu(&h->rec);
  GiveDescription(h, stored, description, title);
  ShowHostWindow(h, width, height);
  return h;
}

void InstallWindowSlots(UtilityFuncTable &t) {
  t.DuplicateWindow = DuplicateWindow;
  t.HostState = &gHostState;
}

// ---- Public ---------------------------------------------------------------------

void ResetClassHost() {
  InstallWindowServices();
  while (!S().windows.empty()) CloseClassWindow(&S().windows.back()->rec);
  FreeHostBlocks();
  ClearMathTrap();
  S() = ClassHostState{};
  ClassSizes().clear();
  Table().CurrentCurve = nullptr;
  gPointTable = nullptr;
  gCurvePointNumber = 0;
  gSystemRhs = nullptr;
  gHostState = HostStateRecord{};
  gReadStatus = 0;
  ForgetMathTrapsTaken();
}

ClassWindowRecord *OpenClassWindow(const ClassMemberTable *members, int16_t width, int16_t height,
                                   const std::vector<uint8_t> *stored) {
  HostClassWindow *h = OpenWindow(members, width, height, stored, nullptr);
  return h ? &h->rec : nullptr;
}

std::vector<uint8_t> CloseClassWindow(ClassWindowRecord *w) {
  HostClassWindow *h = Host(w, "CloseClassWindow");
  if (!h) return {};
  h->members->RemoveControls(w);
  std::vector<uint8_t> bytes = StoredForm(h);
  ReleaseWindow(h);
  ForgetWindow(h);
  delete h;
  return bytes;
}

std::vector<ClassWindowRecord *> ClassWindows() {
  std::vector<ClassWindowRecord *> out;
  for (HostClassWindow *h : S().windows) out.push_back(&h->rec);
  return out;
}

ClassWindowRecord *LastDuplicate() { return S().lastDuplicate; }
void SetHostBusy(bool busy) { gHostState.busy = busy ? 1 : 0; }
const std::vector<std::string> &UtilityCalls() { return S().utilityCalls; }
void ForgetUtilityCalls() { S().utilityCalls.clear(); }

std::vector<std::string> BalanceProblems() {
  std::vector<std::string> out;
  ClassHostState &s = S();
  if (s.locks) out.push_back(std::to_string(s.locks) + " interface lock(s) open");
  if (!s.dialogKeys.empty()) out.push_back(std::to_string(s.dialogKeys.size()) + " dialog context(s) open");
  if (!s.pushed.empty()) out.push_back(std::to_string(s.pushed.size()) + " current-window push(es) open");
  if (s.attrEdits) out.push_back(std::to_string(s.attrEdits) + " curve attribute edit(s) open");
  if (s.attrEditMode) out.push_back(std::to_string(s.attrEditMode) + " attribute edit mode(s) open");
  if (!s.attrStates.empty()) out.push_back(std::to_string(s.attrStates.size()) + " attribute state(s) open");
  if (s.attrStreams) out.push_back(std::to_string(s.attrStreams) + " attribute stream(s) handed out");
  if (MathTrapArmed()) out.push_back("the maths trap is armed");
  return out;
}

}  // namespace host::win
