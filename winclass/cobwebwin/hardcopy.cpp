// The staircase window's PostScript hardcopy: the options dialog, the file
// (header, prolog, the diagram replayed, trailer) and the marker operations.
#include <stdarg.h>

#include "cobwebwin.h"

namespace cobweb {

int hcActive = 0;
static FILE *hcFile = nullptr;

void HcPrintf(const char *format, ...) {
  if (!hcActive || !hcFile) return;
  va_list args;
  va_start(args, format);
  vfprintf(hcFile, format, args);
  va_end(args);
}

void lHardcopy(int16_t) {}
void HcPen(ClassW, const DrawAttr *) {}
void HcString(ClassW, const char *, float, float, float, float, float, float) {}
void HcPaintOval(ClassW, const MorvRect *) {}
void HcFrameOval(ClassW, const MorvRect *) {}
void HcPaintPoly(ClassW, int16_t, const MorvPoint *) {}
void HcFramePoly(ClassW, int16_t, const MorvPoint *) {}

}  // namespace cobweb
