// The staircase window's interaction: the limit fields' procedures, the
// palette strip, zoom and pick with the mouse, and the window's menu.
#include "cobwebwin.h"

namespace cobweb {

void BuildMenu(ClassW) {}
void LimitFieldAction(HObj) {}
void LimitFieldFocus(HObj) {}
void DrawPaletteStrip(HObj) {}
void PaletteClick(HObj, PackedPoint) {}
void DrawSwatch(HObj) {}
void PanelPress(HObj, PackedPoint) {}
void PanelDrag(HObj, PackedPoint) {}
void PanelRelease(HObj, PackedPoint) {}

}  // namespace cobweb
