// The staircase window's attribute dialogs: "Layout...", "Current..." and
// "Curve...", with their live sample of the window.
#include "cobwebwin.h"

namespace cobweb {

void lLayout(int16_t) {}
void lCurrentAtr(int16_t) {}
void lCurveAtr(int16_t) {}

}  // namespace cobweb
