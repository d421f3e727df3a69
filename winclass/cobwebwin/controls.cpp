// The staircase window's controls: the limit fields, the palette strip, the
// drawing panel with its mouse procedures, and the window's menu.
#include "cobwebwin.h"

namespace cobweb {

void CreateControls(ClassW) {}
void RemoveControls(ClassW) {}
void ManageControls(ClassW, uint8_t) {}
void BuildMenu(ClassW) {}

}  // namespace cobweb
