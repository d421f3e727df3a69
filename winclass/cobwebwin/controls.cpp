// The staircase window's controls: the limit fields, the palette strip, the
// drawing panel, the hidden default button and focus field.
#include "cobwebwin.h"

namespace cobweb {

void CreateControls(ClassW) {}
void RemoveControls(ClassW) {}
void ManageControls(ClassW, uint8_t) {}

}  // namespace cobweb
