// Colours for window classes: the host's palette, the default colours,
// colour choice (answered from a scripted queue) and the pen of a drawing
// attribute.
// Uses the class host's state (classstate.h) and the interface table.
#include "window/classstate.h"

namespace host::win {
namespace {

// These are palette indices. The table's DefaultForeground and DefaultBackground slots point at
// these variables, so a class sees them in place rather than as a copy taken at install time.
uint16_t gDefaultForeground = 0, gDefaultBackground = 1;

// Each entry is read as three bytes, shifted 16, 8 and 0. ColorToValue takes the index modulo 16,
// so an index of 17 gives the same value as index 1.
const uint32_t kPalette[16] = {0x000000, 0xffffff, 0xff0000, 0x00a000, 0x0000ff, 0x00c0c0,
                               0xc000c0, 0xc0a000, 0x808080, 0xc0c0c0, 0x800000, 0x008000,
                               0x000080, 0x008080, 0x800080, 0xff8000};

int16_t GetPaletteSize() { return S().paletteSize; }

uint32_t ColorToValue(uint16_t index) { return kPalette[index % 16]; }

// Returns the entry nearest to value, by squared difference summed over the three bytes. Because
// the comparison is strict, the lowest index wins a tie. Example: a value one step off an entry in
// one byte and two steps off in another is at distance 1 + 4 = 5.
uint16_t ColorFromValue(uint32_t value) {
  uint16_t best = 0;
  long bestDist = -1;
  for (uint16_t i = 0; i < 16; ++i) {
    long d = 0;
    for (int k = 0; k < 3; ++k) {
      long a = (value >> (8 * k)) & 0xff, b = (kPalette[i] >> (8 * k)) & 0xff;
      d += (a - b) * (a - b);
    }
    if (bestDist < 0 || d < bestDist) bestDist = d, best = i;
  }
  return best;
}

void SelectColor(uint16_t index) {
  // An index of 16 or more is reported but still selected, through the modulo in ColorToValue, so
  // index 18 draws entry 2.
  if (index >= 16) Say("SelectColor: no palette entry " + std::to_string(index));
  uint32_t v = ColorToValue(index);
  Inter()->ColorSelect(static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                       static_cast<uint8_t>(v));
}

// Answers come from the scripted queue, first in first out, one per call. Once the queue is empty,
// the offered index comes back unchanged.
uint16_t ChooseColor(uint16_t index) {
  if (S().chosenColors.empty()) return index;
  uint16_t c = S().chosenColors.front();
  S().chosenColors.erase(S().chosenColors.begin());
  return c;
}

void SetPen(const DrawAttr *attr) {
  if (!attr) {
    Say("SetPen: no attribute");
    return;
  }
  SelectColor(attr->color);
  Inter()->PenSetWidth(attr->width);
  // Style 2 is dotted and any style above 2 is dashed. Every other value, including 0, 1 and
  // negatives, is solid.
  if (attr->style == 2) Inter()->PenDotted();
  else if (attr->style > 2) Inter()->PenDashed();
  else Inter()->PenSolid();
}

}  // namespace

void InstallColorSlots(UtilityFuncTable &t) {
  t.GetPaletteSize = GetPaletteSize;
  t.SelectColor = SelectColor;
  t.DefaultForeground = &gDefaultForeground;
  t.DefaultBackground = &gDefaultBackground;
  t.ColorFromValue = ColorFromValue;
  t.ColorToValue = ColorToValue;
  t.ChooseColor = ChooseColor;
  t.SetPen = SetPen;
}

// ---- Public ---------------------------------------------------------------------

void ScriptChosenColor(uint16_t index) { S().chosenColors.push_back(index); }
void SetPaletteSize(int16_t size) { S().paletteSize = size; }

}  // namespace host::win
