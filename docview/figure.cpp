/* Pictures: a figure block scaled to the panel and drawn. */
#include "viewer.h"

FontCacheNode *fontCache;
FontCacheNode *fontCur;

void Picture(const MorvRect *, int, int, int *width, int *height) {
  int c;
  while ((c = ReadByte()) >= 0 && c != HELP_PICTURE_END) {
  }
  *width = 0;
  *height = 0;
}

void FreeFontCache(void) {
  while (fontCache) {
    FontCacheNode *next = fontCache->next;
    if (fontCache->font) gInter->FontDelete(fontCache->font);
    gCore->MemFree(fontCache->spec);
    gCore->MemFree(fontCache);
    fontCache = next;
  }
  fontCur = 0;
}
