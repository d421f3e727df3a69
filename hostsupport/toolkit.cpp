#include "toolkit.h"

#include <ncbi.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

namespace hostsupport {

size_t ReadSetting(const char *section, const char *key, char *buffer, size_t capacity) {
  if (capacity == 0) return 0;
  Nlm_Int2 limit = capacity > SHRT_MAX ? SHRT_MAX : static_cast<Nlm_Int2>(capacity);
  buffer[0] = '\0';
  Nlm_Int2 n = Nlm_GetAppParam(kSettingsName, section, key, "", buffer, limit);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

bool StoreSetting(const char *section, const char *key, const char *value) {
  return Nlm_SetAppParam(kSettingsName, section, key, value) != FALSE;
}

void ForgetSettings() { Nlm_FreeConfigStruct(); }

void ShowMessage(const char *text) { Nlm_Message(MSG_OK, "%s", text); }

void *ToolkitAlloc(size_t size) {
  void *block = Nlm_MemNew(size ? size : 1);
  if (!block) {
    std::fprintf(stderr, "out of memory allocating %zu bytes\n", size);
    std::abort();
  }
  return block;
}

void *ToolkitFree(void *block) { return Nlm_MemFree(block); }

}  // namespace hostsupport
