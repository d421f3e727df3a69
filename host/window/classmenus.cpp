// Menus of class windows: the standard menu procedures the table offers a
// class (compute, extend, redraw, hide, with their status procedures), the
// menu update, and the choice of a menu item as the user makes it.
// Uses the class host's state (classstate.h), the curve store, the window
// system and the module loader's queued unloads.
#include "loader.h"
#include "window/classstate.h"

namespace host::win {
namespace {

void Compute(int direction) {
  ClassHostState &s = S();
  if (!s.compute) {
    Say("Forward: no computation is set");
    return;
  }
  NewCurve(s.compute(direction, nullptr));
}

void MenuForward(int16_t) { Compute(1); }
void MenuBackward(int16_t) { Compute(-1); }
uint8_t MenuComputeStatus(int16_t) { return S().compute ? 1 : 0; }

void MenuExtend(int16_t) {
  ClassHostState &s = S();
  if (s.current < 0 || !s.compute) {
    Say("Extend: no current curve");
    return;
  }
  Curve &c = *s.curves[static_cast<size_t>(s.current)];
  if (c.points.empty()) return;
  std::vector<PointData> more = s.compute(1, &c.points.back());
  size_t from = c.points.size();
  c.points.insert(c.points.end(), more.begin(), more.end());
  for (HostClassWindow *h : std::vector<HostClassWindow *>(s.windows)) DrawPoints(h, c, from, false);
}

uint8_t MenuExtendStatus(int16_t) { return S().current >= 0 ? 1 : 0; }

void MenuRedrawDiagram(int16_t) {
  ClassWindowRecord *w = CurrentClassWindow();
  if (!w) {
    Say("MenuRedrawDiagram: no current class window");
    return;
  }
  RedrawDiagram(w);
}

uint8_t MenuRedrawDiagramStatus(int16_t) { return 1; }

void MenuRedrawCurve(int16_t) {
  ClassWindowRecord *w = CurrentClassWindow();
  if (!w) {
    Say("MenuRedrawCurve: no current class window");
    return;
  }
  RedrawCurve(w);
}

uint8_t MenuRedrawCurveStatus(int16_t) { return S().current >= 0 ? 1 : 0; }
uint8_t MenuHardcopyStatus(int16_t) { return 1; }

void MenuHide(int16_t) {
  if (ClassWindowRecord *w = CurrentClassWindow()) Inter()->ObjectHide(w->window);
}

void UpdateMenu(ClassMenuItem **field) {
  ++S().updateMenus;
  if (!field) return;
  for (HostClassWindow *h : S().windows)
    if (&h->rec.menuItems == field) {
      // Status procedures find their window as the current one.
      HostObject *was = Current();
      Current() = static_cast<HostObject *>(h->rec.window);
      for (int i = 0; i < h->rec.menuCount; ++i)
        if (h->rec.menuItems[i].status) h->rec.menuItems[i].status(static_cast<int16_t>(i));
      Current() = IsLive(was) ? was : nullptr;
    }
}

int FindItem(ClassWindowRecord *w, const std::string &text) {
  if (!w->menuItems || !w->texts) return -1;
  size_t ntexts = 0;
  while (w->texts[ntexts]) ++ntexts;
  for (int i = 0; i < w->menuCount; ++i) {
    uint16_t ti = w->menuItems[i].textIndex;
    if (ti < ntexts && text == w->texts[ti]) return i;
  }
  return -1;
}

// Item i's status procedure's answer (1 without one), asked as when the menu
// is shown: w's window is the current one.
int StatusOf(ClassWindowRecord *w, int i) {
  ClassMenuItem &item = w->menuItems[i];
  if (!item.status) return 1;
  ClassWindowRecord *previousMenu = S().menuWindow;
  S().menuWindow = w;
  HostObject *was = Current();
  Current() = static_cast<HostObject *>(w->window);
  int status = item.status(static_cast<int16_t>(i));
  Current() = IsLive(was) ? was : nullptr;
  S().menuWindow = previousMenu;
  return status;
}

// Item i's action as the user's choice runs it: inside a host event with
// w's window current, the unloads it queued performed after it.
void RunMenuAction(ClassWindowRecord *w, int i) {
  ClassMenuItem &item = w->menuItems[i];
  ClassWindowRecord *previousMenu = S().menuWindow;
  S().menuWindow = w;
  HostObject *previous = BeginEvent(nullptr);
  Current() = static_cast<HostObject *>(w->window);
  item.action(static_cast<int16_t>(i));
  EndEvent(previous);
  S().menuWindow = previousMenu;
  LibraryUnlockRequested();
}

}  // namespace

void InstallMenuSlots(UtilityFuncTable &t) {
  t.MenuForward = MenuForward;
  t.MenuBackward = MenuBackward;
  t.MenuComputeStatus = MenuComputeStatus;
  t.MenuExtend = MenuExtend;
  t.MenuExtendStatus = MenuExtendStatus;
  t.MenuRedrawDiagram = MenuRedrawDiagram;
  t.MenuRedrawDiagramStatus = MenuRedrawDiagramStatus;
  t.MenuRedrawCurve = MenuRedrawCurve;
  t.MenuRedrawCurveStatus = MenuRedrawCurveStatus;
  t.MenuHardcopyStatus = MenuHardcopyStatus;
  t.MenuHide = MenuHide;
  t.UpdateMenu = UpdateMenu;
}

// ---- Public ---------------------------------------------------------------------

bool ChooseMenuItem(ClassWindowRecord *w, const std::string &text) {
  if (!Host(w, "ChooseMenuItem")) return false;
  int i = FindItem(w, text);
  if (i < 0) {
    Say("ChooseMenuItem: no item '" + text + "'");
    return false;
  }
  // A toggle item's status is its on/off state, not whether it is enabled.
  bool toggle = !text.empty() && text.back() == '?';
  if (!toggle && !StatusOf(w, i)) {
    Say("ChooseMenuItem: '" + text + "' is disabled");
    return false;
  }
  if (!w->menuItems[i].action) {
    Say("ChooseMenuItem: '" + text + "' has no action");
    return false;
  }
  RunMenuAction(w, i);
  return true;
}

int MenuItemStatus(ClassWindowRecord *w, const std::string &text) {
  if (!Host(w, "MenuItemStatus")) return -1;
  int i = FindItem(w, text);
  if (i < 0) return -1;
  return StatusOf(w, i);
}

int UpdateMenuCount() { return S().updateMenus; }

}  // namespace host::win
