/* Formulas: the bytes between two "$" of a topic laid out into a box. */
#include "viewer.h"

int16_t lcw, lcw_2, lcw2;
int16_t fracchar;
int16_t InScript;

void Math(MathBox *box) {
  int c;
  while ((c = ReadByte()) >= 0 && c != '$') {
    if (c == HELP_GLYPH_MARK && ReadByte() < 0) break;
  }
  box->advance = 0;
}
