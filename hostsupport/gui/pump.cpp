// The one-event pump.  Only X headers here: the toolkit's declaration of its
// application context lives in a header that clashes with Motif's.
#include <X11/Intrinsic.h>

#include "../gui.h"

extern "C" XtAppContext Nlm_appContext;

void myProcessAnyEvent() {
  if (!Nlm_appContext) return;
  if (XtAppPending(Nlm_appContext) & (XtIMXEvent | XtIMTimer)) {
    XtAppProcessEvent(Nlm_appContext, XtIMXEvent | XtIMTimer);
  }
}
