/*
 * Wraps the NCBI toolkit's core calls: ReadSetting, StoreSetting and ForgetSettings reach the
 * settings file named by kSettingsName, ShowMessage and PrintMessages route the toolkit's messages
 * to its box or to standard error, and ToolkitAlloc and ToolkitFree manage toolkit memory.
 */
#include "toolkit.h"

#include <ncbi.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "settings.h"

namespace hostsupport {

size_t ReadSetting(const char *section, const char *key, char *buffer, size_t capacity) {
  if (capacity == 0) return 0;
  // Clamps the capacity to what Nlm_Int2 holds; a capacity of 500 passes as it is.
  Nlm_Int2 limit = capacity > SHRT_MAX ? SHRT_MAX : static_cast<Nlm_Int2>(capacity);
  buffer[0] = '\0';
  Nlm_Int2 n = Nlm_GetAppParam(kSettingsName, section, key, "", buffer, limit);
  if (n <= 0) return 0;
  // The toolkit cuts a longer line to its first 255 characters and reads
  // the rest as a line of its own: a line that reaches 255 may be cut.
  if (key && std::strlen(key) + 1 + static_cast<size_t>(n) > kSettingsLineMax) {
    // For key "NAME" with a 250-character value the line is 4 + 1 + 250 = 255 > 254: it is refused
    // and reads as a missing value.
    char text[700];
    std::snprintf(text, sizeof text,
                  "Settings file '%s', section '%.200s', key '%.200s': the line is longer than the "
                  "%zu characters the file holds and may have been cut; the value is not used",
                  kSettingsName, section ? section : "", key, kSettingsLineMax);
    ShowMessage(text);
    buffer[0] = '\0';
    return 0;
  }
  return static_cast<size_t>(n);
}

bool StoreSetting(const char *section, const char *key, const char *value) {
  return Nlm_SetAppParam(kSettingsName, section, key, value) != FALSE;
}

void ForgetSettings() { Nlm_FreeConfigStruct(); }

void ShowMessage(const char *text) { Nlm_Message(MSG_OK, "%s", text); }

namespace {

// Holds the caller's pointer, not a copy, so that text must outlive the hook.
const char *printingProgram = "";

MsgAnswer LIBCALLBACK Print(MsgKey, ErrSev, const char *, const char *message) {
  std::fprintf(stderr, "%s: %s\n", printingProgram, message ? message : "");
  return ANS_OK;
}

}  // namespace

void PrintMessages(const char *program) {
  printingProgram = program;
  Nlm_SetMessageHook(Print);
}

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
