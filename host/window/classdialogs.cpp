// Dialogs of window classes: help requests, dialog contexts, the interface
// lock, the current-window stack, rebuilding a window after a dialog, the
// layout helpers (titled and plain groups, metrics, the OK/Cancel/Help
// row), the names list of the system's functions, the selection list of its
// classes and the text of a control.
// Uses the class host's state (classstate.h), the window system and the
// interface table.
#include <cstdlib>
#include <cstring>

#include "window/classstate.h"

namespace host::win {
namespace {

// Without a key, the help shown is the innermost open dialog context's key. With no context open
// it is an empty key.
void ShowHelp(const char *key) {
  std::string k = key ? key : (S().dialogKeys.empty() ? "" : S().dialogKeys.back());
  S().helpRequests.push_back("show " + k);
}

void SearchHelp(const char *key) { S().helpRequests.push_back(std::string("search ") + (key ? key : "")); }

// Each call pushes one key and records its prompt. ResetDialogContext pops only the key, so the
// prompts list keeps growing for DialogPrompts to report.
void SetDialogContext(const char *key, int32_t, const char *prompt) {
  Called("SetDialogContext");
  S().dialogKeys.push_back(key ? key : "");
  S().prompts.push_back(prompt ? prompt : "");
}

void ResetDialogContext() {
  Called("ResetDialogContext");
  if (S().dialogKeys.empty()) {
    Say("ResetDialogContext without SetDialogContext");
    return;
  }
  S().dialogKeys.pop_back();
}

// Locks nest as a plain count. An unlock below zero is refused, and BalanceProblems reports any
// lock left open.
void LockInterface() {
  Called("LockInterface");
  ++S().locks;
}
void UnlockInterface() {
  Called("UnlockInterface");
  if (S().locks == 0) {
    Say("UnlockInterface without LockInterface");
    return;
  }
  --S().locks;
}

// Only records of open host windows are pushed. The top of this stack is what CurrentClassWindow
// answers ahead of the menu window.
void PushCurrentWindow(ClassWindowRecord *w) {
  if (!Host(w, "PushCurrentWindow")) return;
  S().pushed.push_back(w);
}

void PopCurrentWindow() {
  if (S().pushed.empty()) {
    Say("PopCurrentWindow without PushCurrentWindow");
    return;
  }
  S().pushed.pop_back();
}

// AdoptTitle runs first so that a title the class put into the record is known, and freed at
// close, before the controls and the system window's title use it. The window ends fully redrawn
// with every stored curve.
void RebuildWindow(ClassWindowRecord *w) {
  Called("RebuildWindow");
  HostClassWindow *h = Host(w, "RebuildWindow");
  if (!h) return;
  AdoptTitle(h);
  // A function chosen in a dialog is resolved before the window is drawn.
  if (w->flags & flagFunctionChosen) h->members->SetFunctions(w);
  h->members->CreateControls(w);
  Inter()->ObjectSetTitle(w->window, w->title ? w->title : "");
  RedrawDiagram(w);
}

// Keys nsx, nsy, nmx and nmy give 8, hsx and hsy give 4, and hmx and hmy give 0. Any other key is
// reported and gives 0.
int16_t Metric(const char *key) {
  std::string k = key ? key : "";
  if (k == "nsx" || k == "nsy" || k == "nmx" || k == "nmy") return 8;
  if (k == "hsx" || k == "hsy") return 4;
  if (k == "hmx" || k == "hmy") return 0;
  Say("GetLayoutMetric: no metric '" + k + "'");
  return 0;
}

HObj CreateTitledGroup(HObj parent, int16_t columns, int16_t rows, const char *title) {
  HObj g = Inter()->GroupCreateHidden(parent, columns, rows, nullptr);
  if (!g) return nullptr;
  HostObject *o = g;
  o->title = title ? title : "";
  // The header is one line of 12-point Courier tall, and that height is added to the group's
  // bottom edge.
  o->headerHeight = MetricsOf(FontInfo{"courier", 12, false, false}).lineHeight;
  Inter()->GroupSetMargins(g, Metric("nmx"), Metric("nmy"));
  Inter()->GroupSetSpacing(g, Metric("nsx"), Metric("nsy"));
  // The title line.
  o->rect.bottom = static_cast<int16_t>(o->rect.bottom + o->headerHeight);
  return g;
}

HObj CreatePlainGroup(HObj parent, int16_t columns, int16_t rows, int32_t) {
  HObj g = Inter()->GroupCreateHidden(parent, columns, rows, nullptr);
  if (!g) return nullptr;
  Inter()->GroupSetMargins(g, Metric("hmx"), Metric("hmy"));
  Inter()->GroupSetSpacing(g, Metric("hsx"), Metric("hsy"));
  return g;
}

void CreateDialogButtons(HObj parent, HObj alignWith, ActionProc ok, ActionProc cancel,
                         ActionProc help) {
  // A plain group of three columns holds the OK, Cancel and Help buttons in that order. OK is the
  // default button.
  HObj g = CreatePlainGroup(parent, 3, 0, 0);
  if (!g) return;
  Inter()->GroupSetSpacing(g, 8, 0);
  Inter()->ButtonCreateDefault(g, "OK", ok);
  Inter()->ButtonCreatePush(g, "Cancel", cancel);
  Inter()->ButtonCreatePush(g, "Help", help);
  if (alignWith) Inter()->LayoutAlign(2, g, alignWith, nullptr);
}

// Every select procedure registered for this list is called with the list's current value as the
// chosen index.
void NameListAction(HObj list) {
  for (auto &p : S().nameSelects)
    if (p.first == list && p.second) p.second(list, static_cast<int16_t>(Inter()->ObjectGetValue(list)));
}

// The names are listed in class order, skipping count classes. An element of dimension 1 or less
// gives its name once; a larger one gives one name per component. Example: element x of dimension
// 3 gives x[0], x[1] and x[2], the forms ResolveFunction accepts.
std::vector<std::string> FunctionNames() {
  std::vector<std::string> names;
  for (const ClassSpec &c : S().classes) {
    if (c.isCount) continue;
    for (const ElementSpec &e : c.elements) {
      if (e.dimension <= 1) names.push_back(e.name);
      else
        for (int k = 0; k < e.dimension; ++k) names.push_back(e.name + "[" + std::to_string(k) + "]");
    }
  }
  return names;
}

// The list's extra holds a null-terminated array of strdup copies of the names, kept in
// nameArrays. ResetClassHost frees those copies with free. Each list is also registered with its
// select procedure for NameListAction.
HObj CreateNamesList(HObj parent, int16_t width, int16_t height, NameSelectProc select, int32_t) {
  HObj list = Inter()->ListCreateSingle(parent, width, height, NameListAction);
  if (!list) return nullptr;
  std::vector<char *> texts;
  for (const std::string &n : FunctionNames()) {
    Inter()->ListAddItem(list, n.c_str());
    texts.push_back(strdup(n.c_str()));
  }
  texts.push_back(nullptr);
  S().nameSelects.push_back({list, select});
  S().nameArrays.push_back({list, std::move(texts)});
  static_cast<HostObject *>(list)->extra = S().nameArrays.back().second.data();
  return list;
}

// The list shows the names of all non-count classes. The extra keeps the caller's range lists
// pointer for the class to read back later.
HObj CreateSelectionList(HObj parent, RangeList *lists) {
  if (!parent) return nullptr;  // the dialog is confirmed: the class takes the arrays
  HObj list = Inter()->ListCreateSingle(parent, 20, 6, nullptr);
  if (!list) return nullptr;
  for (const ClassSpec &c : S().classes)
    if (!c.isCount) Inter()->ListAddItem(list, c.name.c_str());
  static_cast<HostObject *>(list)->extra = lists;
  return list;
}

// The text is a MemAlloc copy of the control's title, which the caller owns. An unknown control
// yields a copy of an empty string, never a null pointer.
void GetControlString(HObj control, char **text) {
  if (!text) {
    Say("GetControlString: no place for the text");
    return;
  }
  HostObject *o = Live(control, "GetControlString");
  *text = CopyText(o ? o->title : "");
}


}  // namespace

// The table gets these slots pointing at this file's functions. GetLayoutMetric is served by
// Metric.
void InstallDialogSlots(UtilityFuncTable &t) {
  t.ShowHelp = ShowHelp;
  t.SearchHelp = SearchHelp;
  t.RebuildWindow = RebuildWindow;
  t.SetDialogContext = SetDialogContext;
  t.ResetDialogContext = ResetDialogContext;
  t.LockInterface = LockInterface;
  t.UnlockInterface = UnlockInterface;
  t.CreateTitledGroup = CreateTitledGroup;
  t.CreatePlainGroup = CreatePlainGroup;
  t.GetLayoutMetric = Metric;
  t.CreateDialogButtons = CreateDialogButtons;
  t.CreateNamesList = CreateNamesList;
  t.CreateSelectionList = CreateSelectionList;
  t.GetControlString = GetControlString;
  t.PushCurrentWindow = PushCurrentWindow;
  t.PopCurrentWindow = PopCurrentWindow;
}

// ---- Public ---------------------------------------------------------------------

const std::vector<std::string> &HelpRequests() { return S().helpRequests; }
// Holds every prompt given to SetDialogContext, in call order, including those of contexts already
// reset.
const std::vector<std::string> &DialogPrompts() { return S().prompts; }

}  // namespace host::win
