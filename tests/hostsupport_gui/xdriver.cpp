// Only X and Motif headers here: the toolkit's declarations of its X
// globals live in a header that clashes with Motif's.
//
// The toolkit's file dialog runs a loop of its own that takes X events only
// (no timers), so the answer is given from an X event: a helper thread sends
// client messages to a hidden window of ours until the dialog is up and the
// handler, running inside the dialog's loop, has answered it.
#include "xdriver.h"

#include <Xm/FileSB.h>
#include <Xm/Text.h>
#include <Xm/Xm.h>
#include <X11/Shell.h>
#include <X11/IntrinsicP.h>
#include <X11/CoreP.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

extern "C" XtAppContext Nlm_appContext;
extern "C" Display *Nlm_currentXDisplay;
extern "C" Widget Nlm_fileDialogShell;

namespace {

struct DialogAnswer {
  std::string wanderTo;
  std::string path;
  bool *answered = nullptr;
  std::atomic<bool> done{false};
};

DialogAnswer *pending = nullptr;
std::thread sender;

void OnTimer(XtPointer data, XtIntervalId *) { *static_cast<bool *>(data) = true; }

// The dialog is a pop-up of the toolkit's shell: search children and
// pop-ups alike.
Widget FindBox(Widget w) {
  if (XmIsFileSelectionBox(w)) return XtIsManaged(w) ? w : nullptr;
  for (Cardinal i = 0; i < w->core.num_popups; ++i) {
    if (Widget box = FindBox(w->core.popup_list[i])) return box;
  }
  if (!XtIsComposite(w)) return nullptr;
  WidgetList children = nullptr;
  Cardinal count = 0;
  XtVaGetValues(w, XmNchildren, &children, XmNnumChildren, &count, nullptr);
  for (Cardinal i = 0; i < count; ++i) {
    if (Widget box = FindBox(children[i])) return box;
  }
  return nullptr;
}

Widget FileSelectionBox() {
  if (!Nlm_fileDialogShell) return nullptr;
  return FindBox(Nlm_fileDialogShell);
}

void GiveAnswer(Widget box, DialogAnswer *answer) {
  if (chdir(answer->wanderTo.c_str()) != 0) return;
  XmFileSelectionBoxCallbackStruct cbs{};
  XmString value = XmStringCreateLocalized(const_cast<char *>(answer->path.c_str()));
  cbs.value = value;
  cbs.length = XmStringLength(value);
  if (answer->path.empty()) {
    cbs.reason = XmCR_CANCEL;
    XtCallCallbacks(box, XmNcancelCallback, &cbs);
  } else {
    XmTextSetString(XmFileSelectionBoxGetChild(box, XmDIALOG_TEXT),
                    const_cast<char *>(answer->path.c_str()));
    cbs.reason = XmCR_OK;
    XtCallCallbacks(box, XmNokCallback, &cbs);
  }
  XmStringFree(value);
}

void OnClientMessage(Widget, XtPointer, XEvent *event, Boolean *) {
  if (event->type != ClientMessage || !pending || pending->done) return;
  Widget box = FileSelectionBox();
  if (!box) return;
  GiveAnswer(box, pending);
  *pending->answered = true;
  pending->done = true;
}

Window Mailbox() {
  static Widget shell = nullptr;
  if (!shell) {
    shell = XtVaAppCreateShell("xdriver", "XDriver", applicationShellWidgetClass,
                               Nlm_currentXDisplay, XmNmappedWhenManaged, False, XmNwidth, 1,
                               XmNheight, 1, nullptr);
    XtAddEventHandler(shell, NoEventMask, True, OnClientMessage, nullptr);
    XtRealizeWidget(shell);
  }
  return XtWindow(shell);
}

// The helper thread's own connection and the poke's atom, made by the main
// thread: opening a connection takes Xlib's global lock and waits for the
// server, which Motif grabs while it registers drop sites (and then takes the
// same lock), so a connection opened by the thread at that moment deadlocks.
// The thread only sends and flushes, which need neither.
Display *senderDisplay = nullptr;
Atom pokeAtom = None;

void SendUntilAnswered(Window target, DialogAnswer *answer) {
  // Poke until the dialog has been answered: on a loaded machine the
  // dialog can take many seconds to come up, so only the test's own time
  // limit bounds the wait.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(500);
  while (!answer->done && std::chrono::steady_clock::now() < deadline) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.format = 32;
    event.xclient.message_type = pokeAtom;
    XSendEvent(senderDisplay, target, False, NoEventMask, &event);
    XFlush(senderDisplay);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

void AddTimerNow(bool *fired) { XtAppAddTimeOut(Nlm_appContext, 0, OnTimer, fired); }

void AnswerNextFileDialog(const std::string &wanderTo, const std::string &path, bool *answered) {
  if (sender.joinable()) sender.join();
  delete pending;
  pending = new DialogAnswer;
  pending->wanderTo = wanderTo;
  pending->path = path;
  pending->answered = answered;
  if (!senderDisplay) {
    senderDisplay = XOpenDisplay(DisplayString(Nlm_currentXDisplay));
    if (!senderDisplay) return;
    pokeAtom = XInternAtom(senderDisplay, "XDRIVER_POKE", False);
  }
  sender = std::thread(SendUntilAnswered, Mailbox(), pending);
}

void FinishDialogAnswers() {
  if (sender.joinable()) sender.join();
  delete pending;
  pending = nullptr;
  if (senderDisplay) XCloseDisplay(senderDisplay);
  senderDisplay = nullptr;
}
