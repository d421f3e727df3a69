// Where the dialog's object coordinates start on the screen, for the test
// hook.  Only X headers here: the toolkit's internal header that declares its
// widget accessors clashes with Motif's.
#include <X11/Intrinsic.h>
#include <X11/StringDefs.h>

#include "screenorigin.h"

extern "C" Widget Nlm_ParentWindowMain(void *object);

namespace setup {

bool ScreenOrigin(void *window, int *x, int *y) {
  Widget main = Nlm_ParentWindowMain(window);
  if (!main || !XtIsRealized(main)) return false;
  // The objects lie in the window's work area, below its menu bar: the
  // child of the main widget that starts lowest.
  Position rootX = 0, rootY = 0;
  XtTranslateCoords(main, 0, 0, &rootX, &rootY);
  if (XtIsComposite(main)) {
    WidgetList children = nullptr;
    Cardinal count = 0;
    XtVaGetValues(main, XtNchildren, &children, XtNnumChildren, &count, nullptr);
    for (Cardinal i = 0; i < count; ++i) {
      if (!XtIsManaged(children[i])) continue;
      Position x = 0, y = 0;
      XtTranslateCoords(children[i], 0, 0, &x, &y);
      if (y > rootY) {
        rootX = x;
        rootY = y;
      }
    }
  }
  *x = rootX;
  *y = rootY;
  return true;
}

}  // namespace setup
