// Installing the window system, inspecting it, and driving it as a user
// would: fields, lists, buttons, switches, the mouse and the close box.
#include <algorithm>

#include "loader.h"
#include "services/core.h"
#include "services/inter.h"
#include "services/support.h"
#include "window/state.h"

namespace host::win {

void ResetDrawState();

namespace {

// Gives the object only when IsLive accepts the handle, so a stale or null handle turns into
// nullptr and each caller answers with its empty or default value instead of touching freed
// memory.
HostObject *Obj(HObj h) { return IsLive(h) ? static_cast<HostObject *>(h) : nullptr; }

// Saturates rather than wraps; for example, a right edge of 32760 grown by 20 gives 32780, which
// becomes 32767 instead of a negative coordinate.
int16_t Clamp16(long v) {
  if (v > INT16_MAX) return INT16_MAX;
  if (v < INT16_MIN) return INT16_MIN;
  return static_cast<int16_t>(v);
}

// Reports the text and returns false, so a caller can refuse in one `return` statement.
bool Refuse(const std::string &text) {
  Report(text);
  return false;
}

// An object takes user events when it is enabled and its window is shown.
bool Usable(HostObject *o, const char *what) {
  if (!o) return Refuse(std::string(what) + ": not a live object");
  // Walks up through every ancestor, so a control inside a disabled group is refused even when it
  // is itself enabled.
  for (HostObject *p = o; p; p = p->parent)
    if (!p->enabled) return Refuse(std::string(what) + ": the object is disabled");
  // Only the containing window's visibility is checked here; hidden intermediate parents do not
  // block events, unlike IsVisible.
  HostObject *w = WindowOf(o);
  if (!w->visible) return Refuse(std::string(what) + ": its window is not shown");
  return true;
}

// A control's action as an event: the control's window is current.
void Fire(HostObject *o, ActionProc action) {
  // No action means nothing happens at all: no event is begun and no unload is run.
  if (!action) return;
  // BeginEvent returns the event object in force, which EndEvent restores; Current is set after
  // BeginEvent so the action runs with the control's window current.
  HostObject *previous = BeginEvent(nullptr);
  Current() = WindowOf(o);
  action(o);
  EndEvent(previous);
  LibraryUnlockRequested();
}

// `which` selects the click, drag, hold or release handler by pointer to member; a panel without
// that handler accepts the gesture and returns true without starting an event.
bool Mouse(HObj panel, int16_t x, int16_t y, MouseProc HostObject::*which, const char *what) {
  HostObject *p = Obj(panel);
  if (!Usable(p, what)) return false;
  if (p->kind != Kind::Panel) return Refuse(std::string(what) + ": not a panel");
  MouseProc proc = p->*which;
  if (!proc) return true;
  HostObject *previous = BeginEvent(p);
  Current() = WindowOf(p);
  proc(p, PackPoint(x, y));
  EndEvent(previous);
  LibraryUnlockRequested();
  return true;
}

// Depth-first, parent before children, and the root itself is included when it has the kind.
void Collect(HostObject *o, Kind kind, std::vector<HObj> &out) {
  if (o->kind == kind) out.push_back(o);
  for (HostObject *c : o->children) Collect(c, kind, out);
}

// Returns the first match in depth-first order; a null kind matches any kind.
HObj Find(HostObject *o, const std::string &title, const Kind *kind) {
  if (o->title == title && (!kind || o->kind == *kind)) return o;
  for (HostObject *c : o->children)
    if (HObj found = Find(c, title, kind)) return found;
  return nullptr;
}

}  // namespace

// Support services go in first, then the object, drawing and document slots of the shared table,
// and only then the program font and draw state.
void InstallWindowServices() {
  InstallSupportServices();
  InterFuncTable &t = MutableInterTable();
  InstallObjectSlots(t);
  InstallDrawingSlots(t);
  InstallDocumentSlots(t);
  Screen().programFont = ProgramFontHandle();
  ResetDrawState();
}

// Destroys the last window until the list is empty, then clears the targets, double-click flag,
// draw state, messages and call limit.
void ResetWindowSystem() {
  while (!WindowList().empty()) Destroy(WindowList().back());
  Target() = nullptr;
  Current() = nullptr;
  Screen().dblClick = 0;
  ResetDrawState();
  ClearMessages();
  SetCallLimit(0);
}

std::vector<HObj> Windows() { return std::vector<HObj>(WindowList().begin(), WindowList().end()); }

std::vector<HObj> Children(HObj parent) {
  HostObject *p = Obj(parent);
  return p ? std::vector<HObj>(p->children.begin(), p->children.end()) : std::vector<HObj>{};
}

// A dead handle answers Window, the same as a live window; use IsLive to tell them apart.
Kind KindOf(HObj object) {
  HostObject *o = Obj(object);
  return o ? o->kind : Kind::Window;
}

MorvRect RectOf(HObj object) {
  HostObject *o = Obj(object);
  return o ? o->rect : MorvRect{0, 0, 0, 0};
}

std::string TitleOf(HObj object) {
  HostObject *o = Obj(object);
  return o ? o->title : "";
}

// Check boxes and radio buttons report their status; every other kind reports its value.
int32_t ValueOf(HObj object) {
  HostObject *o = Obj(object);
  if (!o) return 0;
  if (o->kind == Kind::CheckBox || o->kind == Kind::RadioButton) return o->status;
  return o->value;
}

// Every ancestor must be visible; a null handle skips the loop and is rejected by the final check.
bool IsVisible(HObj object) {
  for (HostObject *o = Obj(object); o; o = o->parent)
    if (!o->visible) return false;
  return Obj(object) != nullptr;
}

bool IsEnabled(HObj object) {
  for (HostObject *o = Obj(object); o; o = o->parent)
    if (!o->enabled) return false;
  return Obj(object) != nullptr;
}

std::vector<std::string> ItemsOf(HObj list) {
  HostObject *o = Obj(list);
  return o ? o->items : std::vector<std::string>{};
}

HObj FindByTitle(HObj root, const std::string &title) {
  HostObject *o = Obj(root);
  return o ? Find(o, title, nullptr) : nullptr;
}

HObj FindByTitle(HObj root, const std::string &title, Kind kind) {
  HostObject *o = Obj(root);
  return o ? Find(o, title, &kind) : nullptr;
}

std::vector<HObj> FindAll(HObj root, Kind kind) {
  std::vector<HObj> out;
  if (HostObject *o = Obj(root)) Collect(o, kind, out);
  return out;
}

HObj CurrentWindow() { return Current(); }
HObj DrawingTarget() { return Target(); }

// A dead handle gets a static empty list, so the returned reference stays valid.
const std::vector<DrawRecord> &DisplayList(HObj object) {
  static const std::vector<DrawRecord> none;
  HostObject *o = Obj(object);
  return o ? o->displayList : none;
}

int DrawCount(HObj panel) {
  HostObject *o = Obj(panel);
  return o ? o->drawCount : 0;
}

bool SetFieldText(HObj field, const std::string &text) {
  HostObject *o = Obj(field);
  if (!Usable(o, "SetFieldText")) return false;
  if (o->kind != Kind::TextField) return Refuse("SetFieldText: not a text field");
  o->title = text;
  // Puts the caret after the text: for "abc", the selection starts and ends at 3.
  o->selBegin = o->selEnd = static_cast<int32_t>(text.size());
  Fire(o, o->action);
  return true;
}

// Indexes are 1-based. For a group, they count only radio buttons among its direct children; for
// example, with children radio, field, radio, index 2 selects the third child.
bool ChooseListEntry(HObj list, int32_t index) {
  HostObject *o = Obj(list);
  if (!Usable(o, "ChooseListEntry")) return false;
  if (o->kind == Kind::List || o->kind == Kind::Popup) {
    if (index < 1 || static_cast<size_t>(index) > o->items.size())
      return Refuse("ChooseListEntry: no entry " + std::to_string(index));
  } else if (o->kind == Kind::Group) {
    size_t radios = 0;
    for (HostObject *c : o->children) radios += c->kind == Kind::RadioButton;
    if (index < 1 || static_cast<size_t>(index) > radios)
      return Refuse("ChooseListEntry: no button " + std::to_string(index));
    size_t i = 0;
    for (HostObject *c : o->children)
      if (c->kind == Kind::RadioButton) c->status = static_cast<int32_t>(++i) == index;
  } else {
    return Refuse("ChooseListEntry: not a list, pop-up list or group");
  }
  // The value is stored before the action fires, so the action reads the new choice.
  o->value = index;
  Fire(o, o->action);
  return true;
}

bool PressButton(HObj button) {
  HostObject *o = Obj(button);
  if (!Usable(o, "PressButton")) return false;
  switch (o->kind) {
    case Kind::PushButton:
    case Kind::DefaultButton:
      Fire(o, o->action);
      return true;
    case Kind::CheckBox:
      // The check box is toggled before its action fires, so the action sees the new state.
      o->status = !o->status;
      Fire(o, o->action);
      return true;
    // Pressing a radio button selects it among its siblings, sets the group's value to its 1-based
    // position and fires the group's action, not the button's.
    case Kind::RadioButton: {
      HostObject *g = o->parent;
      int32_t i = 0, index = 0;
      for (HostObject *c : g->children)
        if (c->kind == Kind::RadioButton) {
          ++i;
          c->status = c == o;
          if (c == o) index = i;
        }
      g->value = index;
      Fire(g, g->action);
      return true;
    }
    default:
      return Refuse(std::string("PressButton: a ") + KindName(o->kind) + " is not a button");
  }
}

bool SetSwitchValue(HObj sw, int16_t value) {
  HostObject *o = Obj(sw);
  if (!Usable(o, "SetSwitchValue")) return false;
  if (o->kind != Kind::Switch) return Refuse("SetSwitchValue: not a switch");
  // Accepts 1 through switchMax inclusive.
  if (value < 1 || value > o->switchMax) return Refuse("SetSwitchValue: out of range");
  o->value = value;
  Fire(o, o->action);
  return true;
}

bool MousePress(HObj panel, int16_t x, int16_t y) {
  return Mouse(panel, x, y, &HostObject::click, "MousePress");
}
bool MouseDrag(HObj panel, int16_t x, int16_t y) {
  return Mouse(panel, x, y, &HostObject::drag, "MouseDrag");
}
bool MouseHold(HObj panel, int16_t x, int16_t y) {
  return Mouse(panel, x, y, &HostObject::hold, "MouseHold");
}
bool MouseRelease(HObj panel, int16_t x, int16_t y) {
  return Mouse(panel, x, y, &HostObject::release, "MouseRelease");
}

void SetDoubleClick(bool on) { Screen().dblClick = on ? 1 : 0; }

bool FocusField(HObj field, bool gained) {
  HostObject *o = Obj(field);
  if (!Usable(o, "FocusField")) return false;
  if (o->kind != Kind::TextField) return Refuse("FocusField: not a text field");
  // Gaining focus fires onSelect and losing it fires onDeselect; a missing handler does nothing.
  Fire(o, gained ? o->onSelect : o->onDeselect);
  return true;
}

bool CloseWindow(HObj window) {
  HostObject *w = Obj(window);
  if (!w || w->kind != Kind::Window) return Refuse("CloseWindow: not a live window");
  // With a close handler, the handler decides the window's fate and it is not destroyed here;
  // without one, the window is destroyed at once.
  if (w->close) {
    HostObject *previous = BeginEvent(nullptr);
    Current() = w;
    w->close(w);
    EndEvent(previous);
  } else {
    Destroy(w);
  }
  RunQueuedUnloads();
  return true;
}

bool ResizeWindow(HObj window, int16_t dWidth, int16_t dHeight) {
  HostObject *w = Obj(window);
  if (!w || w->kind != Kind::Window) return Refuse("ResizeWindow: not a live window");
  // Only the right and bottom edges move, so the top-left corner stays fixed; negative deltas
  // shrink the window.
  w->rect.right = Clamp16(w->rect.right + dWidth);
  w->rect.bottom = Clamp16(w->rect.bottom + dHeight);
  if (w->resize) {
    HostObject *previous = BeginEvent(nullptr);
    Current() = w;
    w->resize(w);
    EndEvent(previous);
  }
  return true;
}

// Runs the unloads that were requested, as Fire and Mouse do after their events.
void RunQueuedUnloads() { LibraryUnlockRequested(); }

}  // namespace host::win
