// The object tree: windows, groups, controls, panels and documents behind
// the interface table's handles, their flow layout and the slots that make,
// change, query and destroy them.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "services/core.h"
#include "services/inter.h"
#include "window/state.h"

namespace host::win {
namespace {

// Every object NewObject makes, scroll bars included, stays in this set until Destroy. Live and
// IsLive accept a handle only if its pointer is found here, so a stale or foreign handle is
// reported and never dereferenced.
std::set<HostObject *> &LiveSet() {
  static std::set<HostObject *> s;
  return s;
}

// Saturates layout arithmetic into the int16_t range rather than letting it wrap. For example,
// 40000 becomes 32767 and -40000 becomes -32768.
int16_t Clamp16(long v) {
  if (v > INT16_MAX) return INT16_MAX;
  if (v < INT16_MIN) return INT16_MIN;
  return static_cast<int16_t>(v);
}

// Built once, on the first call, from plain 12-point courier. Its advance and lineHeight size the
// text fields, lists, popups, buttons and prompts below.
const FontMetrics &Program() {
  static FontMetrics m = MetricsOf(FontInfo{"courier", 12, false, false});
  return m;
}

// Pixel width of text in the same font as Program(). A null title is measured as the empty string
// with length 0.
int16_t TitleWidth(const char *text) {
  return TextWidth(FontInfo{"courier", 12, false, false}, text ? text : "",
                   text ? std::strlen(text) : 0);
}

// Only windows and groups take children through Place. LiveParent rejects every other kind as a
// parent.
bool IsContainer(const HostObject *o) { return o->kind == Kind::Window || o->kind == Kind::Group; }

// Where the next object goes in parent, by the rules in winsys.h.
MorvPoint NextPos(HostObject *p) {
  // A position set by LayoutSetNextPos wins outright. Place clears hasNextPos afterwards, so it
  // applies to one object only.
  if (p->hasNextPos) return p->nextPos;
  // A window's children are laid out from its own local origin, because its rect starts at 0,0. A
  // group's children start at the group's top-left plus its margins, and lower by its
  // headerHeight.
  int16_t ox = p->kind == Kind::Window ? p->marginX : Clamp16(p->rect.left + p->marginX);
  int16_t oy = p->kind == Kind::Window ? p->marginY
                                       : Clamp16(p->rect.top + p->marginY + p->headerHeight);
  // The first child goes at the origin.
  if (!p->lastPlaced) return {ox, oy};
  size_t n = p->children.size();
  // lineStart is clamped so that a stale index can never start the scan past the end of children.
  size_t start = std::min(p->lineStart, n);
  // Scroll bars are left out of the scan. allBottom covers all children, while lineBottom and
  // lineRight cover only the current line, which runs from lineStart on.
  int16_t lineBottom = INT16_MIN, lineRight = INT16_MIN, allBottom = INT16_MIN;
  for (size_t i = 0; i < n; ++i) {
    const MorvRect &r = p->children[i]->rect;
    if (p->children[i]->kind == Kind::ScrollBar) continue;
    allBottom = std::max(allBottom, r.bottom);
    if (i >= start) {
      lineBottom = std::max(lineBottom, r.bottom);
      lineRight = std::max(lineRight, r.right);
    }
  }
  size_t inLine = 0;
  for (size_t i = start; i < n; ++i)
    if (p->children[i]->kind != Kind::ScrollBar) ++inLine;
  const MorvRect &last = p->lastPlaced->rect;
  // Column mode fills rows left to right. After `columns` items, or after a LayoutBreak, the next
  // object wraps to the origin x below the line. Example: with 2 columns, spacingY 8 and line
  // bottoms 30 and 40, the next object goes at (ox, 48).
  if (p->columns > 0) {
    if (p->breakPending || inLine >= static_cast<size_t>(p->columns))
      return {ox, Clamp16(lineBottom + p->spacingY)};
    return {Clamp16(last.right + p->spacingX), last.top};
  }
  // Row mode fills columns top to bottom. A break drops below everything at the origin x. A full
  // column starts a new one to the right of the line, level with the top of the line's first
  // object.
  if (p->rows > 0) {
    if (p->breakPending) return {ox, Clamp16(allBottom + p->spacingY)};
    if (inLine >= static_cast<size_t>(p->rows)) {
      int16_t top = p->children[start]->rect.top;
      return {Clamp16(lineRight + p->spacingX), top};
    }
    // A column that is not yet full continues straight below the last placed object, at its left
    // edge.
    return {last.left, Clamp16(last.bottom + p->spacingY)};
  }
  // With neither columns nor rows set, objects stack one per row below the lowest child.
  return {ox, Clamp16(allBottom + p->spacingY)};
}

// Whether the next object opens a new row or column.
bool StartsLine(HostObject *p) {
  // Must agree with NextPos about when a new row or column opens. Place calls it before pushing
  // the new child, so the count covers only the objects already in the line.
  if (p->hasNextPos || !p->lastPlaced || p->breakPending) return true;
  size_t inLine = 0;
  for (size_t i = p->lineStart; i < p->children.size(); ++i)
    if (p->children[i]->kind != Kind::ScrollBar) ++inLine;
  if (p->columns > 0) return inLine >= static_cast<size_t>(p->columns);
  if (p->rows > 0) return inLine >= static_cast<size_t>(p->rows);
  return true;
}

// Enlarges containers, never shrinks them, so that r plus the margin fits on the right and bottom.
// Example: with r.right 100 and marginX 8, the right edge becomes 108 if it was smaller. Growth
// climbs through the parent groups while something changes. A window stops after its own edge, and
// a fixed-size window (autoSize false) does not grow at all.
void Grow(HostObject *p, MorvRect r) {
  while (p && IsContainer(p)) {
    if (p->kind == Kind::Window && !p->autoSize) return;
    int16_t right = Clamp16(r.right + p->marginX), bottom = Clamp16(r.bottom + p->marginY);
    bool changed = false;
    if (right > p->rect.right) p->rect.right = right, changed = true;
    if (bottom > p->rect.bottom) p->rect.bottom = bottom, changed = true;
    if (!changed || p->kind == Kind::Window) return;
    r = p->rect;
    p = p->parent;
  }
}

// The order matters. StartsLine and NextPos read the children before the push, and lineStart then
// points at the new child if it opened a line. Both one-shot requests, nextPos and break, are
// consumed here.
void Place(HostObject *p, HostObject *o, int16_t w, int16_t h) {
  bool newLine = StartsLine(p);
  MorvPoint at = NextPos(p);
  o->rect = {at.x, at.y, Clamp16(at.x + w), Clamp16(at.y + h)};
  p->children.push_back(o);
  if (newLine) p->lineStart = p->children.size() - 1;
  p->lastPlaced = o;
  p->hasNextPos = false;
  p->breakPending = false;
  Grow(p, o->rect);
}


// Like Live, but it also reports and refuses a live object that cannot hold children.
HostObject *LiveParent(HObj parent, const char *slot) {
  HostObject *p = Live(parent, slot);
  if (p && !IsContainer(p)) {
    Report(std::string(slot) + ": the parent is a " + KindName(p->kind) +
           ", not a window or group");
    return nullptr;
  }
  return p;
}

// A null C string becomes an empty std::string.
std::string Text(const char *s) { return s ? s : ""; }

// ---- Windows ---------------------------------------------------------

HObj MakeWindow(int16_t left, int16_t top, int16_t width, int16_t height, const char *title) {
  Tick();
  HostObject *w = NewObject(Kind::Window, nullptr, Text(title), 0, 0);
  // New windows start with 8-pixel margins and spacing on both axes.
  w->marginX = w->marginY = 8;
  w->spacingX = w->spacingY = 8;
  // A width or height of zero or less makes the window size itself: Grow then stretches it around
  // its content. Negative sizes are stored as 0.
  w->autoSize = width <= 0 || height <= 0;
  w->rect = {0, 0, static_cast<int16_t>(width > 0 ? width : 0),
             static_cast<int16_t>(height > 0 ? height : 0)};
  // The screen position is kept apart from rect, which stays in window-local coordinates.
  w->screenLeft = left;
  w->screenTop = top;
  // A null parent sends the window to WindowList unplaced. It stays hidden until ObjectShow.
  w->visible = false;
  return w;
}

HObj WindowCreateDocument(int16_t left, int16_t top, int16_t width, int16_t height,
                          const char *title, WindowProc close, WindowProc resize) {
  HostObject *w = static_cast<HostObject *>(MakeWindow(left, top, width, height, title));
  w->close = close;
  w->resize = resize;
  return w;
}

HObj WindowCreateFixed(int16_t left, int16_t top, int16_t width, int16_t height,
                       const char *title, WindowProc close) {
  HostObject *w = static_cast<HostObject *>(MakeWindow(left, top, width, height, title));
  w->close = close;
  return w;
}

// Destroy later calls cleanup with the object and this data, once.
void WindowSetExtra(HObj window, void *data, CleanupProc cleanup) {
  Tick();
  if (HostObject *w = Live(window, "WindowSetExtra")) {
    w->extra = data;
    w->cleanup = cleanup;
  }
}

void *WindowGetExtra(HObj window) {
  Tick();
  HostObject *w = Live(window, "WindowGetExtra");
  return w ? w->extra : nullptr;
}

// Gives the root window of any live object. For a window, that is the window itself.
HObj WindowOfObject(HObj object) {
  Tick();
  HostObject *o = Live(object, "WindowOfObject");
  return o ? WindowOf(o) : nullptr;
}

HObj WindowCurrent() {
  Tick();
  return Current();
}

void WindowUse(HObj window) {
  Tick();
  // Any object of a window can be passed in; Target becomes that object's root window.
  if (HostObject *w = Live(window, "WindowUse")) Target() = WindowOf(w);
}

// ---- Groups ----------------------------------------------------------

HObj GroupCreateHidden(HObj parent, int16_t columns, int16_t rows, ActionProc action) {
  Tick();
  HostObject *p = LiveParent(parent, "GroupCreateHidden");
  if (!p) return nullptr;
  // The group is placed in its parent at 0×0 and grows through Grow as children are placed in it.
  // Its columns and rows decide how its own children flow.
  HostObject *g = NewObject(Kind::Group, p, "", 0, 0);
  g->columns = columns;
  g->rows = rows;
  g->action = action;
  return g;
}

void GroupSetMargins(HObj group, int16_t x, int16_t y) {
  Tick();
  if (HostObject *g = Live(group, "GroupSetMargins")) {
    // While a group is empty, a margin change resizes it by twice the difference, once for each
    // side, and lets the parents grow. Example: a margin change from 8 to 12 widens the group by
    // 8. Once it has children, new margins only affect later placement.
    int16_t dx = Clamp16(x - g->marginX), dy = Clamp16(y - g->marginY);
    g->marginX = x;
    g->marginY = y;
    if (g->kind == Kind::Group && g->children.empty()) {
      g->rect.right = Clamp16(g->rect.right + 2 * dx);
      g->rect.bottom = Clamp16(g->rect.bottom + 2 * dy);
      if (g->parent) Grow(g->parent, g->rect);
    }
  }
}

void GroupSetSpacing(HObj group, int16_t x, int16_t y) {
  Tick();
  if (HostObject *g = Live(group, "GroupSetSpacing")) {
    g->spacingX = x;
    g->spacingY = y;
  }
}

// ---- Any object --------------------------------------------------------

void ObjectShow(HObj object) {
  Tick();
  // quietNull is true, so a null handle is ignored without a report here and in the hide, enable
  // and disable slots.
  if (HostObject *o = Live(object, "ObjectShow", true)) {
    bool wasVisible = o->visible;
    o->visible = true;
    // A panel is exposed only on going from hidden to shown, and only when IsVisible accepts it.
    if (o->kind == Kind::Panel && !wasVisible && IsVisible(o)) {
      // Showing a hidden panel of a shown window exposes it.
      Expose(o);
    } else if (o->kind == Kind::Window) {
      // A negative screen coordinate means "place for me". The window is centred across and put a
      // third of the way down. Example: a 1024×768 screen and a 400×300 window give left 312 and
      // top 156.
      if (o->screenLeft < 0 || o->screenTop < 0) {
        MorvRect screen = Screen().screenRect;
        if (o->screenLeft < 0)
          o->screenLeft = Clamp16((screen.right - (o->rect.right - o->rect.left)) / 2);
        if (o->screenTop < 0)
          o->screenTop = Clamp16((screen.bottom - (o->rect.bottom - o->rect.top)) / 3);
      }
      // Showing a window makes it current. Every show, even of a window already visible, exposes
      // its visible panels and re-renders its documents.
      Current() = o;
      // Showing a window exposes its panels.
      for (HostObject *panel : FindAll(o, Kind::Panel))
        if (IsVisible(panel)) Expose(static_cast<HostObject *>(panel));
      for (HostObject *doc : FindAll(o, Kind::Document)) DocRender(static_cast<HostObject *>(doc));
    }
  }
}

void ObjectHide(HObj object) {
  Tick();
  if (HostObject *o = Live(object, "ObjectHide", true)) o->visible = false;
}

void ObjectEnable(HObj object) {
  Tick();
  if (HostObject *o = Live(object, "ObjectEnable", true)) o->enabled = true;
}

void ObjectDisable(HObj object) {
  Tick();
  if (HostObject *o = Live(object, "ObjectDisable", true)) o->enabled = false;
}

void ObjectSelect(HObj object) {
  Tick();
  HostObject *o = Live(object, "ObjectSelect");
  if (!o) return;
  // Windows become Current, while panels and documents become Target. Other kinds change nothing.
  if (o->kind == Kind::Window) {
    Current() = o;
    return;
  }
  if (o->kind == Kind::Panel || o->kind == Kind::Document) {
    Target() = o;
    return;
  }
  // Selecting a field puts the caret there; nothing to draw.
}

void ObjectSetValue(HObj control, int32_t value) {
  Tick();
  HostObject *o = Live(control, "ObjectSetValue");
  if (!o) return;
  // A scroll bar's value is floored at 0, and its document is re-rendered to match.
  if (o->kind == Kind::ScrollBar) {
    o->value = std::max<int32_t>(0, value);
    if (o->parent && o->parent->kind == Kind::Document) DocRender(o->parent);
    return;
  }
  // A group's value picks a radio button by its 1-based position among the group's radio children
  // and turns the others off. Example: value 2 sets only the second radio. Value 0 clears them
  // all.
  if (o->kind == Kind::Group) {
    o->value = value;
    size_t i = 0;
    for (HostObject *c : o->children)
      if (c->kind == Kind::RadioButton) c->status = (static_cast<int32_t>(++i) == value);
    return;
  }
  o->value = value;
}

int32_t ObjectGetValue(HObj control) {
  Tick();
  HostObject *o = Live(control, "ObjectGetValue");
  return o ? o->value : 0;
}

void ObjectSetTitle(HObj object, const char *text) {
  Tick();
  if (HostObject *o = Live(object, "ObjectSetTitle")) {
    o->title = Text(text);
    // A text field's selection collapses to the end of the new text.
    if (o->kind == Kind::TextField) o->selBegin = o->selEnd = static_cast<int32_t>(o->title.size());
  }
}

// The title is copied truncated to size-1 bytes and always NUL-terminated. A dead handle leaves an
// empty string.
void ObjectGetTitle(HObj object, char *buffer, size_t size) {
  Tick();
  if (!buffer || size == 0) {
    Report("ObjectGetTitle: no buffer");
    return;
  }
  buffer[0] = '\0';
  if (HostObject *o = Live(object, "ObjectGetTitle")) {
    size_t n = std::min(size - 1, o->title.size());
    std::memcpy(buffer, o->title.data(), n);
    buffer[n] = '\0';
  }
}

void ObjectSetStatus(HObj checkBox, uint8_t on) {
  Tick();
  // Any nonzero input is stored as 1.
  if (HostObject *o = Live(checkBox, "ObjectSetStatus")) o->status = on ? 1 : 0;
}

uint8_t ObjectGetStatus(HObj checkBox) {
  Tick();
  HostObject *o = Live(checkBox, "ObjectGetStatus");
  return o ? o->status : 0;
}

// Shifts every descendant, recursively, by the same delta. Children's rects share the coordinates
// of their ancestors rather than being relative to them.
void MoveChildren(HostObject *o, int16_t dx, int16_t dy) {
  for (HostObject *c : o->children) {
    c->rect.left = Clamp16(c->rect.left + dx);
    c->rect.right = Clamp16(c->rect.right + dx);
    c->rect.top = Clamp16(c->rect.top + dy);
    c->rect.bottom = Clamp16(c->rect.bottom + dy);
    MoveChildren(c, dx, dy);
  }
}

// The bar covers the rightmost scrollBarWidth pixels of the document, over its full height.
void PlaceScrollBar(HostObject *doc) {
  if (!doc->scrollBar) return;
  int16_t w = Screen().scrollBarWidth;
  doc->scrollBar->rect = {Clamp16(doc->rect.right - w), doc->rect.top, doc->rect.right,
                          doc->rect.bottom};
}

void ObjectSetPosition(HObj object, const MorvRect *r) {
  Tick();
  HostObject *o = Live(object, "ObjectSetPosition");
  if (!o) return;
  if (!r) {
    Report("ObjectSetPosition: no rectangle");
    return;
  }
  // For a window, r carries the screen position and size. rect goes back to a 0,0 origin, and
  // autoSize is turned off so that Grow stops enlarging it.
  if (o->kind == Kind::Window) {
    o->screenLeft = r->left;
    o->screenTop = r->top;
    o->rect = {0, 0, Clamp16(r->right - r->left), Clamp16(r->bottom - r->top)};
    o->autoSize = false;
    return;
  }
  // Descendants follow the move of the top-left corner. A change of size alone leaves them where
  // they are.
  MoveChildren(o, Clamp16(r->left - o->rect.left), Clamp16(r->top - o->rect.top));
  o->rect = *r;
  // A document moves its scroll bar with it and re-renders.
  if (o->kind == Kind::Document) {
    PlaceScrollBar(o);
    DocRender(o);
  }
}

void ObjectGetRect(HObj object, MorvRect *r) {
  Tick();
  if (!r) {
    Report("ObjectGetRect: no rectangle");
    return;
  }
  *r = MorvRect{0, 0, 0, 0};
  HostObject *o = Live(object, "ObjectGetRect");
  if (!o) return;
  // For a window, the screen position plus the local size from rect.
  if (o->kind == Kind::Window)
    *r = {o->screenLeft, o->screenTop, Clamp16(o->screenLeft + o->rect.right),
          Clamp16(o->screenTop + o->rect.bottom)};
  else
    *r = o->rect;
}

void ObjectSetOffset(HObj list, int16_t, int16_t vertical) {
  Tick();
  // The horizontal offset is ignored; the vertical one is stored in selBegin.
  if (HostObject *o = Live(list, "ObjectSetOffset")) o->selBegin = vertical;
}

void ObjectReset(HObj object) {
  Tick();
  HostObject *o = Live(object, "ObjectReset");
  if (!o) return;
  // Clears items and value for any kind. Documents also lose their drawn items, and their scroll
  // bar goes back to 0.
  o->items.clear();
  o->value = 0;
  if (o->kind == Kind::Document) {
    o->docItems.clear();
    if (o->scrollBar) o->scrollBar->value = 0;
    DocRender(o);
  }
}

HObj ObjectRemove(HObj object) {
  Tick();
  // A null handle passes silently. The slot always returns null, so callers can overwrite their
  // handle with the result.
  if (HostObject *o = Live(object, "ObjectRemove", true)) {
    if (o->kind == Kind::ScrollBar) {
      Report("ObjectRemove: a document's scroll bar goes with its document");
      return nullptr;
    }
    Destroy(o);
  }
  return nullptr;
}

void LayoutSetNextPos(HObj parent, PackedPoint pos) {
  Tick();
  if (HostObject *p = LiveParent(parent, "LayoutSetNextPos")) {
    p->hasNextPos = true;
    // The point is unpacked from PackedPoint and used for the next Place only.
    p->nextPos = {PackedPointX(pos), PackedPointY(pos)};
  }
}

void LayoutGetNextPos(HObj parent, MorvPoint *pos) {
  Tick();
  if (!pos) {
    Report("LayoutGetNextPos: no point");
    return;
  }
  *pos = MorvPoint{0, 0};
  if (HostObject *p = LiveParent(parent, "LayoutGetNextPos")) *pos = NextPos(p);
}

void LayoutBreak(HObj parent) {
  Tick();
  // The next placed object starts a new row or column. Place clears the flag.
  if (HostObject *p = LiveParent(parent, "LayoutBreak")) p->breakPending = true;
}

// ---- Controls ----------------------------------------------------------

HostObject *Control(const char *slot, HObj parent, Kind kind, const char *title, int16_t w,
                    int16_t h) {
  // Shared by the control makers. It checks the parent, then NewObject places a w×h rect in the
  // parent's flow.
  Tick();
  HostObject *p = LiveParent(parent, slot);
  if (!p) return nullptr;
  return NewObject(kind, p, Text(title), w, h);
}

HObj TextCreateDialog(HObj parent, const char *text, int16_t widthChars, ActionProc action) {
  // Width is the character count, at least 1, times the advance, plus 8. Example: 10 characters at
  // advance 7 give 78 pixels.
  int16_t w = Clamp16(std::max<int>(widthChars, 1) * Program().advance + 8);
  HostObject *o = Control("TextCreateDialog", parent, Kind::TextField, text, w,
                          Screen().dialogTextHeight);
  if (o) {
    o->action = action;
    // The caret starts at the end of the initial text.
    o->selBegin = o->selEnd = static_cast<int32_t>(o->title.size());
  }
  return o;
}

HObj TextCreateSpecial(HObj parent, const char *text, int16_t widthChars, ActionProc action,
                       ActionProc, ActionProc) {
  // The two extra procs are ignored, leaving an ordinary dialog field.
  return TextCreateDialog(parent, text, widthChars, action);
}

int32_t TextLength(HObj field) {
  Tick();
  HostObject *o = Live(field, "TextLength");
  return o ? static_cast<int32_t>(o->title.size()) : 0;
}

void TextSetSelection(HObj field, int32_t begin, int32_t end) {
  Tick();
  if (HostObject *o = Live(field, "TextSetSelection")) {
    int32_t n = static_cast<int32_t>(o->title.size());
    // Both ends are clamped to 0..length independently. The pair is not reordered.
    o->selBegin = std::clamp<int32_t>(begin, 0, n);
    o->selEnd = std::clamp<int32_t>(end, 0, n);
  }
}

void TextSetSelectProcs(HObj field, ActionProc onSelect, ActionProc onDeselect) {
  Tick();
  if (HostObject *o = Live(field, "TextSetSelectProcs")) {
    o->onSelect = onSelect;
    o->onDeselect = onDeselect;
  }
}

HObj ListCreateSingle(HObj parent, int16_t widthChars, int16_t heightLines, ActionProc action) {
  // A list is sized by character and line counts, each at least 1, plus padding. Example: 20
  // characters at advance 7 and 5 lines at lineHeight 14 give 160×74.
  int16_t w = Clamp16(std::max<int>(widthChars, 1) * Program().advance + 20);
  int16_t h = Clamp16(std::max<int>(heightLines, 1) * Program().lineHeight + 4);
  HostObject *o = Control("ListCreateSingle", parent, Kind::List, "", w, h);
  if (o) o->action = action;
  return o;
}

void AddItem(HObj list, const char *text, const char *slot) {
  Tick();
  HostObject *o = Live(list, slot);
  if (!o) return;
  o->items.push_back(Text(text));
  // A popup widens, never narrows, to its widest item plus three advances, and its parents grow to
  // fit. Lists only store the text.
  if (o->kind == Kind::Popup) {
    int16_t w = 0;
    for (const std::string &s : o->items) w = std::max(w, TitleWidth(s.c_str()));
    o->rect.right = std::max<int16_t>(o->rect.right, Clamp16(o->rect.left + w + 3 * Program().advance));
    if (o->parent) Grow(o->parent, o->rect);
  }
}

void ListAddItem(HObj list, const char *text) { AddItem(list, text, "ListAddItem"); }

HObj PopupCreate(HObj parent, int32_t, ActionProc action) {
  // A popup starts three advances wide. The int32_t argument is unused.
  HostObject *o = Control("PopupCreate", parent, Kind::Popup, "", Clamp16(3 * Program().advance),
                          Screen().dialogTextHeight);
  if (o) o->action = action;
  return o;
}

void PopupAddItem(HObj popup, const char *text) { AddItem(popup, text, "PopupAddItem"); }

HObj Button(const char *slot, HObj parent, Kind kind, const char *title, ActionProc action) {
  // Buttons take the title width plus one advance on each side. Check boxes and radio buttons are
  // one line tall, and the other kinds dialogTextHeight.
  int16_t w = Clamp16(TitleWidth(title) + 2 * Program().advance);
  int16_t h = kind == Kind::CheckBox || kind == Kind::RadioButton ? Program().lineHeight
                                                                  : Screen().dialogTextHeight;
  HostObject *o = Control(slot, parent, kind, title, w, h);
  if (o) o->action = action;
  return o;
}

HObj ButtonCreatePush(HObj parent, const char *title, ActionProc action) {
  return Button("ButtonCreatePush", parent, Kind::PushButton, title, action);
}
HObj ButtonCreateDefault(HObj parent, const char *title, ActionProc action) {
  return Button("ButtonCreateDefault", parent, Kind::DefaultButton, title, action);
}
HObj CheckBoxCreate(HObj parent, const char *title, ActionProc action) {
  return Button("CheckBoxCreate", parent, Kind::CheckBox, title, action);
}
HObj RadioButtonCreate(HObj group, const char *title) {
  // A live parent that is not a group is refused here. A null or dead one is left to Button's own
  // parent check.
  HostObject *g = Live(group, "RadioButtonCreate");
  if (g && g->kind != Kind::Group) {
    Report("RadioButtonCreate: the parent is not a group");
    return nullptr;
  }
  return Button("RadioButtonCreate", group, Kind::RadioButton, title, nullptr);
}

HObj PromptCreate(HObj parent, const char *text, int16_t pixWidth, int16_t pixHeight, HFont font,
                  char just) {
  // A size of zero or less falls back to the text width or one line height. font and just are
  // unused.
  int16_t w = pixWidth > 0 ? pixWidth : TitleWidth(text);
  int16_t h = pixHeight > 0 ? pixHeight : Program().lineHeight;
  HostObject *o = Control("PromptCreate", parent, Kind::Prompt, text, w, h);
  (void)font;
  (void)just;
  return o;
}

void LayoutAlign(int mode, ...) {
  Tick();
  std::vector<HostObject *> objects;
  va_list ap;
  va_start(ap, mode);
  // Reads handles until a null one, at most 64. Dead handles are reported and skipped.
  for (int i = 0; i < 64; ++i) {
    HObj h = va_arg(ap, HObj);
    if (!h) break;
    if (HostObject *o = Live(h, "LayoutAlign")) objects.push_back(o);
  }
  va_end(ap);
  if (mode != 2) {
    Report("LayoutAlign: only mode 2 (right edges) is served");
    return;
  }
  // Mode 2 sets every right edge to the largest among them, widening the narrower objects. Their
  // left edges stay put, and their parents grow to fit.
  int16_t right = INT16_MIN;
  for (HostObject *o : objects) right = std::max(right, o->rect.right);
  for (HostObject *o : objects) {
    o->rect.right = right;
    if (o->parent) Grow(o->parent, o->rect);
  }
}

HObj PanelCreateSimple(HObj parent, int16_t pixWidth, int16_t pixHeight, DrawProc draw) {
  // Negative panel sizes become 0.
  HostObject *o = Control("PanelCreateSimple", parent, Kind::Panel, "",
                          std::max<int16_t>(pixWidth, 0), std::max<int16_t>(pixHeight, 0));
  if (o) o->draw = draw;
  return o;
}

HObj DocGetScrollBar(HObj document) {
  Tick();
  HostObject *o = Live(document, "DocGetScrollBar");
  if (!o) return nullptr;
  if (o->kind != Kind::Document) {
    Report("DocGetScrollBar: not a document");
    return nullptr;
  }
  // This is the bar NewObject made for the document. Destroy nulls it if the bar goes.
  return o->scrollBar;
}

void PanelSetClick(HObj panel, MouseProc click, MouseProc drag, MouseProc hold,
                   MouseProc release) {
  Tick();
  if (HostObject *o = Live(panel, "PanelSetClick")) {
    o->click = click;
    o->drag = drag;
    o->hold = hold;
    o->release = release;
  }
}

void *ObjectGetExtra(HObj object) {
  Tick();
  HostObject *o = Live(object, "ObjectGetExtra");
  return o ? o->extra : nullptr;
}

HObj ObjectParent(HObj object) {
  Tick();
  HostObject *o = Live(object, "ObjectParent");
  return o ? o->parent : nullptr;
}

void ObjectSetAction(HObj object, ActionProc action) {
  Tick();
  if (HostObject *o = Live(object, "ObjectSetAction")) o->action = action;
}

void WindowRealize(HObj window) {
  Tick();
  // Only checks the handle; nothing is built here.
  Live(window, "WindowRealize");
}

// ---- Value switch --------------------------------------------------------

HObj SwitchCreate(HObj parent, int16_t maxValue, ActionProc action) {
  // A switch is four advances wide and starts at value 1, with maxValue stored in switchMax.
  HostObject *o = Control("SwitchCreate", parent, Kind::Switch, "", Clamp16(4 * Program().advance),
                          Screen().dialogTextHeight);
  if (o) {
    o->switchMax = maxValue;
    o->action = action;
    o->value = 1;
  }
  return o;
}

void SwitchSetValue(HObj sw, int16_t value) {
  Tick();
  // Stores the value as given.
  if (HostObject *o = Live(sw, "SwitchSetValue")) o->value = value;
}

int16_t SwitchGetValue(HObj sw) {
  Tick();
  HostObject *o = Live(sw, "SwitchGetValue");
  // The int32_t value is saturated to int16_t for the return.
  return o ? Clamp16(o->value) : 0;
}

int16_t SwitchHeight() {
  Tick();
  return Screen().dialogTextHeight;
}

// ---- Dialogs and host services -------------------------------------------

HObj DialogGroupCreate(HObj window) {
  Tick();
  HostObject *w = Live(window, "DialogGroupCreate");
  if (!w) return nullptr;
  if (w->kind != Kind::Window) {
    Report("DialogGroupCreate: not a window");
    return nullptr;
  }
  // The group goes straight into the window, with the default flow fields.
  HostObject *g = NewObject(Kind::Group, w, "", 0, 0);
  return g;
}

void DialogShow(HObj group) {
  Tick();
  HostObject *g = Live(group, "DialogShow");
  // Shows the root window of the group.
  if (g) ObjectShow(WindowOf(g));
}

// Queue of scripted save names, filled by ScriptSaveFileName and drained one per dialog call,
// oldest first.
std::vector<std::string> &SaveNames() {
  static std::vector<std::string> names;
  return names;
}

uint8_t SaveFileDialog(char *buffer, size_t size, const char *defaultName) {
  Tick();
  (void)defaultName;
  if (!buffer || size == 0) {
    Report("myGetOutputFileName: no buffer");
    return 0;
  }
  buffer[0] = '\0';
  // With an empty queue the dialog reports cancel (0) and leaves an empty buffer.
  if (SaveNames().empty()) return 0;
  std::string name = SaveNames().front();
  SaveNames().erase(SaveNames().begin());
  // The name is taken off the queue even when it does not fit. Example: "abc.txt" needs 8 bytes,
  // so size 8 fits and size 7 returns 0.
  if (name.size() + 1 > size) {
    Report("myGetOutputFileName: the chosen name does not fit the buffer");
    return 0;
  }
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  return 1;
}

void WindowPosGet(const char *key, int16_t *left, int16_t *top) {
  Tick();
  // The outputs are preset to -50 before any other check. Only a stored value that parses fully
  // replaces them.
  if (left) *left = -50;
  if (top) *top = -50;
  if (!key) {
    Report("WindowPosGet: no key");
    return;
  }
  const CoreFuncTable *core = CoreTable();
  char *text = core->GetParamString ? core->GetParamString("Currents", key) : nullptr;
  long l, lf, t, tf;
  // The value must parse as four longs in the form left/fraction,top/fraction, and the fractions
  // are ignored. Example: "120/0,40/0" gives left 120 and top 40.
  if (text && std::sscanf(text, "%ld/%ld,%ld/%ld", &l, &lf, &t, &tf) == 4) {
    if (left) *left = Clamp16(l);
    if (top) *top = Clamp16(t);
  }
}

void WindowPosSave(const char *key, HObj window) {
  Tick();
  HostObject *w = Live(window, "WindowPosSave");
  if (!w || !key) return;
  char text[64];
  // Written with zero fractions, in the form WindowPosGet parses.
  std::snprintf(text, sizeof text, "%d/0,%d/0", w->screenLeft, w->screenTop);
  const CoreFuncTable *core = CoreTable();
  if (core->SetParam) core->SetParam("Currents", key, text);
}

}  // namespace

// Appends to the queue that SaveFileDialog drains.
void ScriptSaveFileName(const std::string &name) { SaveNames().push_back(name); }

std::string SavedWindowPos(const std::string &key) {
  const CoreFuncTable *core = CoreTable();
  char *text = core->GetParamString ? core->GetParamString("Currents", key.c_str()) : nullptr;
  // Raw stored text. It is empty when the key is missing or the core table has no getter.
  return text ? text : "";
}

// ---- Shared helpers --------------------------------------------------------

std::vector<HostObject *> &WindowList() {
  // Top-level windows in creation order. Destroy removes each one it deletes.
  static std::vector<HostObject *> w;
  return w;
}

HostObject *NewObject(Kind kind, HostObject *parent, const std::string &title, int16_t width,
                      int16_t height) {
  HostObject *o = new HostObject;
  o->magic = kObjectMagic;
  o->kind = kind;
  o->title = title;
  o->parent = parent;
  // Registered before placement, so the object is live as soon as it is linked in.
  LiveSet().insert(o);
  if (!parent) {
    WindowList().push_back(o);
    return o;
  }
  // Only children are placed. A top-level window keeps the rect its maker sets.
  Place(parent, o, width, height);
  // A document gets its own scroll bar. The bar is appended straight to children, bypassing Place,
  // and sized by PlaceScrollBar; NextPos and StartsLine skip it when counting.
  if (kind == Kind::Document) {
    HostObject *bar = new HostObject;
    bar->magic = kObjectMagic;
    bar->kind = Kind::ScrollBar;
    bar->parent = o;
    LiveSet().insert(bar);
    o->children.push_back(bar);
    o->scrollBar = bar;
    PlaceScrollBar(o);
  }
  return o;
}

void Destroy(HostObject *o) {
  // A pointer not in LiveSet is ignored, so destroying twice does nothing.
  if (!o || !LiveSet().count(o)) return;
  while (!o->children.empty()) Destroy(o->children.back());
  if (o->cleanup) {
    // cleanup is cleared before the call, so a Destroy reached from inside it cannot run it again.
    CleanupProc cleanup = o->cleanup;
    o->cleanup = nullptr;
    cleanup(o, o->extra);
  }
  if (o->parent) {
    auto &siblings = o->parent->children;
    auto it = std::find(siblings.begin(), siblings.end(), o);
    if (it != siblings.end()) {
      size_t index = static_cast<size_t>(it - siblings.begin());
      siblings.erase(it);
      // Keeps lineStart on the same child after an earlier sibling goes. Example: lineStart 3 with
      // index 1 removed becomes 2.
      if (o->parent->lineStart > index) --o->parent->lineStart;
    }
    if (o->parent->lastPlaced == o)
      o->parent->lastPlaced = siblings.empty() ? nullptr : siblings.back();
    if (o->parent->scrollBar == o) o->parent->scrollBar = nullptr;
  } else {
    auto &w = WindowList();
    w.erase(std::remove(w.begin(), w.end(), o), w.end());
  }
  // Neither selection is left pointing at freed memory.
  if (Target() == o) Target() = nullptr;
  if (Current() == o) Current() = nullptr;
  LiveSet().erase(o);
  // magic is zeroed before the object is freed.
  o->magic = 0;
  delete o;
}

// quietNull silences only the null-handle report. A pointer outside LiveSet is always reported and
// never dereferenced.
HostObject *Live(HObj handle, const char *slot, bool quietNull) {
  if (!handle) {
    if (!quietNull) Report(std::string(slot) + ": null handle");
    return nullptr;
  }
  HostObject *o = static_cast<HostObject *>(handle);
  if (!LiveSet().count(o)) {
    Report(std::string(slot) + ": not a live window, group or control");
    return nullptr;
  }
  return o;
}

HostObject *WindowOf(HostObject *o) {
  while (o && o->parent) o = o->parent;
  return o;
}

// Checks without reporting anything.
bool IsLive(HObj object) { return object && LiveSet().count(static_cast<HostObject *>(object)); }
size_t LiveObjectCount() { return LiveSet().size(); }

// Fills the interface table with this file's slots. myGetOutputFileName is served by
// SaveFileDialog, which answers from the scripted name queue.
void InstallObjectSlots(InterFuncTable &t) {
  t.WindowCreateDocument = WindowCreateDocument;
  t.WindowCreateFixed = WindowCreateFixed;
  t.WindowSetExtra = WindowSetExtra;
  t.WindowGetExtra = WindowGetExtra;
  t.WindowOfObject = WindowOfObject;
  t.WindowCurrent = WindowCurrent;
  t.WindowUse = WindowUse;
  t.GroupCreateHidden = GroupCreateHidden;
  t.GroupSetMargins = GroupSetMargins;
  t.GroupSetSpacing = GroupSetSpacing;
  t.ObjectShow = ObjectShow;
  t.ObjectHide = ObjectHide;
  t.ObjectEnable = ObjectEnable;
  t.ObjectDisable = ObjectDisable;
  t.ObjectSelect = ObjectSelect;
  t.ObjectSetValue = ObjectSetValue;
  t.ObjectGetValue = ObjectGetValue;
  t.ObjectSetTitle = ObjectSetTitle;
  t.ObjectGetTitle = ObjectGetTitle;
  t.ObjectSetStatus = ObjectSetStatus;
  t.ObjectGetStatus = ObjectGetStatus;
  t.ObjectSetPosition = ObjectSetPosition;
  t.ObjectGetRect = ObjectGetRect;
  t.ObjectSetOffset = ObjectSetOffset;
  t.ObjectReset = ObjectReset;
  t.ObjectRemove = ObjectRemove;
  t.LayoutSetNextPos = LayoutSetNextPos;
  t.LayoutGetNextPos = LayoutGetNextPos;
  t.LayoutBreak = LayoutBreak;
  t.TextCreateDialog = TextCreateDialog;
  t.TextCreateSpecial = TextCreateSpecial;
  t.TextLength = TextLength;
  t.TextSetSelection = TextSetSelection;
  t.TextSetSelectProcs = TextSetSelectProcs;
  t.ListCreateSingle = ListCreateSingle;
  t.ListAddItem = ListAddItem;
  t.PopupCreate = PopupCreate;
  t.PopupAddItem = PopupAddItem;
  t.ButtonCreatePush = ButtonCreatePush;
  t.ButtonCreateDefault = ButtonCreateDefault;
  t.CheckBoxCreate = CheckBoxCreate;
  t.RadioButtonCreate = RadioButtonCreate;
  t.PromptCreate = PromptCreate;
  t.LayoutAlign = LayoutAlign;
  t.PanelCreateSimple = PanelCreateSimple;
  t.DocGetScrollBar = DocGetScrollBar;
  t.PanelSetClick = PanelSetClick;
  t.ObjectGetExtra = ObjectGetExtra;
  t.ObjectParent = ObjectParent;
  t.ObjectSetAction = ObjectSetAction;
  t.WindowRealize = WindowRealize;
  t.SwitchCreate = SwitchCreate;
  t.SwitchSetValue = SwitchSetValue;
  t.SwitchGetValue = SwitchGetValue;
  t.SwitchHeight = SwitchHeight;
  t.DialogGroupCreate = DialogGroupCreate;
  t.DialogShow = DialogShow;
  t.myGetOutputFileName = SaveFileDialog;
  t.WindowPosGet = WindowPosGet;
  t.WindowPosSave = WindowPosSave;
}

}  // namespace host::win
