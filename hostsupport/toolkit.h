// The one place the support code meets the NCBI toolkit's core library:
// settings-file access, message boxes and the toolkit's memory.  Kept apart so
// that no other source needs the toolkit's headers (their MSG_OK and friends
// clash with the host table declarations).
#ifndef HOSTSUPPORT_TOOLKIT_H
#define HOSTSUPPORT_TOOLKIT_H

#include <cstddef>

namespace hostsupport {

// The settings "file name" handed to the toolkit: the file is .morvaldrc.
inline constexpr char kSettingsName[] = "morvald";

// Reads a raw value into buffer (capacity bytes with the terminator) and
// returns its length; a missing key reads as the empty text.
size_t ReadSetting(const char *section, const char *key, char *buffer, size_t capacity);

// Stores a value (null value drops the key, null key the whole section) and
// rewrites the file; true when the toolkit stored it.
bool StoreSetting(const char *section, const char *key, const char *value);

// Drops what the toolkit read of the settings file: the next read finds and
// reads the file again (in the current directory first).
void ForgetSettings();

// Shows text in the toolkit's message box with an OK button.
void ShowMessage(const char *text);

// From now on the toolkit's messages go to standard error as lines
// "PROGRAM: text", for a program without windows.
void PrintMessages(const char *program);

// Blocks of the toolkit's memory, cleared on allocation.  Allocation never
// returns null: running out of memory ends the program.
void *ToolkitAlloc(size_t size);
void *ToolkitFree(void *block);

}  // namespace hostsupport

#endif
