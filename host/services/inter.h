// The host stand-in's interface service table and its screen variables.
#ifndef HOST_SERVICES_INTER_H
#define HOST_SERVICES_INTER_H

#include "intertable.h"

namespace host {

// Fixed integer metrics, so that layouts can be worked out by hand.
struct ScreenVariables {
  MorvRect screenRect{0, 0, 1280, 1024};
  uint8_t dblClick = 0;
  int16_t stdCharWidth = 8;
  int16_t stdLineHeight = 16;
  int16_t stdDescent = 3;
  int16_t stdAscent = 12;
  int16_t scrollBarWidth = 16;
  uint8_t hasColor = 1;
  HFont programFont = nullptr;
  int16_t dialogTextHeight = 20;
};

ScreenVariables &Screen();

// The table handed to the modules that draw.
const InterFuncTable *InterTable();
// The host's own access, for installing the services it offers.
InterFuncTable &MutableInterTable();

}  // namespace host

#endif
