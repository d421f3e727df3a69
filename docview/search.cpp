/* The topic search dialog and its search language. */
#include "viewer.h"

HObj SearchWindow;

void SearchProc(HObj) {}
void SearchCloseProc(HObj) {}

int DocviewSearch(void) { return 0; }

struct SearchListEntry {
  int16_t topic;
  int8_t file;
  uint8_t listed;
};

int ExtkeysCmp(const void *a, const void *b) {
  const SearchListEntry *x = (const SearchListEntry *)a, *y = (const SearchListEntry *)b;
  return gCore->StrCmpAlt(FileTable[x->file].index[x->topic].title,
                          FileTable[y->file].index[y->topic].title);
}
