// Settings file access: the values of .morvaldrc with their references to
// other settings expanded, values used as message templates, stores, the
// [KernelErrors] messages and the small text functions that go with them.
//
// Every reading function leaves its result in the shared buffer ParBuf, valid
// until the next read; a caller copies what it still needs.
#ifndef HOSTSUPPORT_SETTINGS_H
#define HOSTSUPPORT_SETTINGS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "msgtemplate.h"

inline constexpr size_t kParBufSize = 500;
// The longest line ("KEY=value") we store.  The toolkit cuts longer lines to
// 255 characters, so a line of 255 read back cannot be told from a cut one:
// values are stored in at most 254 and a value whose line reaches 255 is
// refused when read.
inline constexpr size_t kSettingsLineMax = 254;

namespace hostsupport {

// Looks up a referenced setting; false when it is missing or empty.
using SettingLookup =
    std::function<bool(const std::string &section, const std::string &key, std::string *value)>;

enum class Expansion { kDone, kMissing, kEndless };

// Replaces every reference "$(Section.KEY)" in *text by the value lookup
// gives (a value of nothing but backquotes, the mark of an explicitly empty
// value, gives the empty text), references inside inserted values
// included.  On kMissing the text ends where the failing reference's "."
// stood, the references before it expanded; kEndless when references go on
// expanding without end.  "~" and backquotes of the text itself are left.
Expansion ExpandReferences(std::string *text, const SettingLookup &lookup);

}  // namespace hostsupport

extern "C" char ParBuf[kParBufSize];

// The expanded value in ParBuf, or null after the "not found" message (a
// missing or empty value) or a failed expansion.
char *GetParamString(const char *section, const char *key);

// The expanded value used as a printf template with the arguments, formatted
// into ParBuf.  A value that does not fit its arguments (a conversion too
// many or of the wrong kind, "%n") is refused with a message: null, and
// ParBuf keeps what it held.
char *GetParamArgs(const char *section, const char *key, const hostsupport::TemplateArg *args,
                   size_t argCount);
template <typename... A> char *GetParam(const char *section, const char *key, A... args) {
  const hostsupport::TemplateArg list[] = {hostsupport::MakeTemplateArg(args)...,
                                           hostsupport::TemplateArg{}};
  return GetParamArgs(section, key, list, sizeof...(A));
}

// Appends the value to the text in ParBuf and expands the whole; on a
// missing value ParBuf keeps its text and the result is null.
char *GetParamAppend(const char *section, const char *key);

// Stores value under section and key; the line breaks of value become "~"
// in the caller's text itself.  A null key removes the section, a null value
// the key.  1 when stored; 0 with a message when the line would not fit the
// file.
int SetParam(const char *section, const char *key, char *value);

// Shows the [KernelErrors] message of key, expanded and formatted with the
// arguments; silent when the key is missing or empty.  Always 1.
int WarningArgs(const char *key, const hostsupport::TemplateArg *args, size_t argCount);
template <typename... A> int Warning(const char *key, A... args) {
  const hostsupport::TemplateArg list[] = {hostsupport::MakeTemplateArg(args)...,
                                           hostsupport::TemplateArg{}};
  return WarningArgs(key, list, sizeof...(A));
}
// The same for callers that cannot say how many arguments they pass (the
// modules, through the interface table): the arguments are taken as the
// template's conversions name them.
int WarningVarargs(const char *key, ...);

// Expands references "$(Section.KEY)" and "~" in text, which holds capacity
// bytes; a text of nothing but backquotes (the mark of an explicitly empty
// value) becomes empty, and backquotes within other text are kept, so that a
// value reads back as SetParam stored it.  section and key name the value in messages (null for
// description lines).  1 on success; 0 after a message when a reference names
// a missing setting, the result would not fit, or references go on
// expanding without end.
int Translate(char *text, size_t capacity, const char *section, const char *key);

// Removes blanks, line breaks, tabs and 0x1A from both ends, in place.
void StrTrim(char *text);
// Removes every backquote, in place.
void RemoveEmptyChars(char *text);
// A new block of the toolkit's memory: the first position characters of
// text, insertion, the rest of text.  Frees text; position <= strlen(text).
char *StrInsert(char *text, size_t position, const char *insertion);
// Replaces every occurrence of find (not empty) in the block text; with
// wordStart an occurrence right behind a letter or digit is skipped.  *count
// (when given) receives the number of replacements.  Returns the new block.
char *StrSubstitute(char *text, const char *find, const char *replacement, int wordStart,
                    int16_t *count);
// 1 when .morvaldrc exists in the current directory.
int GetConfigFilePath();

#endif
