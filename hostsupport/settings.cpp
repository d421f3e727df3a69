// Settings file access over the NCBI toolkit's application settings.
#include "settings.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "defaultsettings.h"
#include "toolkit.h"

// The shared result buffer returned by GetParamString, GetParamArgs and GetParamAppend, so each
// call overwrites the last result, and GetParamAppend builds on what it holds.
char ParBuf[kParBufSize];

namespace {

using hostsupport::kSettingsName;
using hostsupport::ShowMessage;

// Expanding one text never takes more references than this; a setting that
// refers to itself, directly or through others, would go on for ever.
constexpr int kMaxExpansions = 200;
// A warning whose own template fails to expand shows the TRANSLN warning;
// deeper than that, warnings are dropped.
constexpr int kMaxWarningDepth = 2;

const char *OrEmpty(const char *text) { return text ? text : ""; }

// A backquote marks an explicitly empty value: a value of nothing but
// backquotes reads as the empty text.  Backquotes within other text are the
// text's own (a file name may hold them) and are kept, so that every value
// reads back as it was stored.
void ReadEmptyMarker(std::string *text) {
  if (!text->empty() && text->find_first_not_of('`') == std::string::npos) text->clear();
}

// A plain ASCII test that does not depend on the locale; StrSubstitute uses it to tell whether a
// match starts a word.
bool IsAsciiLetterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

__attribute__((format(printf, 1, 2))) void Report(const char *format, ...) {
  // vsnprintf cuts messages longer than 1023 characters.
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  ShowMessage(text);
}

void ReportNotFound(const char *section, const char *key) {
  Report("Settings file '%s', section '%s', key '%s': not found", kSettingsName,
         OrEmpty(section), OrEmpty(key));
}

void ReportBadTemplate(const char *section, const char *key, const std::string &why) {
  Report("Settings file '%s', section '%s', key '%s': the value cannot be used as a "
         "template: %s",
         kSettingsName, OrEmpty(section), OrEmpty(key), why.c_str());
}

// A reference "$(" section "." key ")" starting at text[0].
struct Reference {
  std::string section;
  std::string key;
  size_t dot = 0;  // offsets from the "$"
  size_t end = 0;  // behind the ")"
};

// For example, "$(Paths.Home)x" gives section "Paths", key "Home", dot 7 and end 13; with an empty
// section, an empty key or no closing ')', the '$' stays plain text.
bool MatchReference(const char *text, Reference *ref) {
  if (text[0] != '$' || text[1] != '(') return false;
  const char *section = text + 2;
  const char *dot = std::strchr(section, '.');
  if (!dot || dot == section) return false;
  const char *close = std::strchr(dot + 1, ')');
  if (!close || close == dot + 1) return false;
  ref->section.assign(section, dot);
  ref->key.assign(dot + 1, close);
  ref->dot = static_cast<size_t>(dot - text);
  ref->end = static_cast<size_t>(close + 1 - text);
  return true;
}

// Reads and expands a value into buffer; false after the message.
bool ReadExpanded(const char *section, const char *key, char *buffer, size_t capacity) {
  // A length of zero counts as not found, so an empty stored value gets the same message.
  if (hostsupport::ReadSetting(section, key, buffer, capacity) == 0) {
    ReportNotFound(section, key);
    return false;
  }
  return Translate(buffer, capacity, section, key) != 0;
}

class DepthGuard {
 public:
  // The count stays raised while the guard lives, and every return path out of the guarded scope
  // lowers it again.
  explicit DepthGuard(int *depth) : depth_(depth) { ++*depth_; }
  ~DepthGuard() { --*depth_; }
  DepthGuard(const DepthGuard &) = delete;
  DepthGuard &operator=(const DepthGuard &) = delete;

 private:
  int *depth_;
};

// The nesting depth of WarningArgs and WarningVarargs, compared with kMaxWarningDepth before each
// new warning starts.
int warningDepth = 0;

// A referenced setting as the settings file gives it (up to 499 characters).
bool ReadReferenced(const std::string &section, const std::string &key, std::string *value) {
  char buffer[kParBufSize];
  size_t n = hostsupport::ReadSetting(section.c_str(), key.c_str(), buffer, sizeof buffer);
  // Returning false for an empty value makes ExpandReferences treat it as missing.
  value->assign(buffer, n);
  return n > 0;
}

// The built-in text of a [KernelErrors] message, its references expanded
// among the built-in texts; false when the key has none.
bool DefaultWarningTemplate(const char *key, std::string *templ) {
  if (!hostsupport::DefaultSettingValue("KernelErrors", key, templ)) return false;
  auto lookup = [](const std::string &section, const std::string &name, std::string *value) {
    return hostsupport::DefaultSettingValue(section.c_str(), name.c_str(), value);
  };
  // Expands only among the built-in texts, so the kinds WarningVarargs compares come from the text
  // the caller's arguments were written for.
  if (hostsupport::ExpandReferences(templ, lookup) != hostsupport::Expansion::kDone) return false;
  for (char &c : *templ) {
    if (c == '~') c = '\n';
  }
  ReadEmptyMarker(templ);
  // A built-in text too long for a message buffer counts as no built-in text.
  return templ->size() < kParBufSize;
}

// Reads and expands the template of a [KernelErrors] message; false when
// there is nothing to show.
bool ReadWarningTemplate(const char *key, char *templ, size_t capacity) {
  if (hostsupport::ReadSetting("KernelErrors", key, templ, capacity) == 0) return false;
  return Translate(templ, capacity, "KernelErrors", key) != 0;
}

}  // namespace

namespace hostsupport {

Expansion ExpandReferences(std::string *text, const SettingLookup &lookup) {
  std::string &work = *text;
  int expansions = 0;
  size_t pos = 0;
  // Scanning resumes at each replacement, so references inside an inserted value are expanded too;
  // kMaxExpansions limits the total count of expansions, not their nesting.
  for (size_t at; (at = work.find('$', pos)) != std::string::npos;) {
    Reference ref;
    if (!MatchReference(work.c_str() + at, &ref)) {
      // A '$' that starts no full reference, as in "$5", is kept and stepped over.
      pos = at + 1;
      continue;
    }
    if (++expansions > kMaxExpansions) return Expansion::kEndless;
    std::string value;
    if (!lookup(ref.section, ref.key, &value) || value.empty()) {
      // The text is cut inside the failed reference, before its dot, and nothing after it
      // survives.
      work.resize(at + ref.dot);
      return Expansion::kMissing;
    }
    ReadEmptyMarker(&value);
    work.replace(at, ref.end, value);
    pos = at;
  }
  return Expansion::kDone;
}

}  // namespace hostsupport

char *GetParamString(const char *section, const char *key) {
  char value[kParBufSize];
  if (!ReadExpanded(section, key, value, sizeof value)) return nullptr;
  // ParBuf is written only after a full read, so a failure leaves the previous result in place.
  std::memcpy(ParBuf, value, std::strlen(value) + 1);
  return ParBuf;
}

char *GetParamArgs(const char *section, const char *key, const hostsupport::TemplateArg *args,
                   size_t argCount) {
  char templ[kParBufSize];
  if (!ReadExpanded(section, key, templ, sizeof templ)) return nullptr;
  std::string why;
  if (!hostsupport::FormatTemplate(ParBuf, kParBufSize, templ, args, argCount, &why)) {
    ReportBadTemplate(section, key, why);
    return nullptr;
  }
  return ParBuf;
}

char *GetParamAppend(const char *section, const char *key) {
  char value[kParBufSize];
  size_t n = hostsupport::ReadSetting(section, key, value, sizeof value);
  if (n == 0) {
    ReportNotFound(section, key);
    return nullptr;
  }
  // strnlen keeps the count inside the buffer even if ParBuf holds no terminator.
  size_t have = ::strnlen(ParBuf, kParBufSize - 1);
  // For example, with a 500-byte buffer, 490 characters already held plus a 10-character value
  // need 501 bytes, so the value is refused.
  if (have + n + 1 > kParBufSize) {
    Report("Settings file '%s', section '%s', key '%s': the value does not fit behind the "
           "%zu characters before it (%zu characters in all)",
           kSettingsName, OrEmpty(section), OrEmpty(key), have, kParBufSize - 1);
    return nullptr;
  }
  char whole[kParBufSize];
  std::memcpy(whole, ParBuf, have);
  std::memcpy(whole + have, value, n + 1);
  // The raw value is joined first, and then the whole text is expanded as one.
  if (!Translate(whole, sizeof whole, section, key)) return nullptr;
  std::memcpy(ParBuf, whole, std::strlen(whole) + 1);
  return ParBuf;
}

int SetParam(const char *section, const char *key, char *value) {
  // The +2 and +1 allow for the characters the file adds around a section name and between a key
  // and its value; nothing is stored when either line is too long.
  if (section && std::strlen(section) + 2 > kSettingsLineMax) {
    Report("Settings file '%s', section '%s': the section name is longer than the file "
           "holds; nothing was stored",
           kSettingsName, section);
    return 0;
  }
  if (key && value && std::strlen(key) + 1 + std::strlen(value) > kSettingsLineMax) {
    Report("Settings file '%s', section '%s', key '%s': the line would be longer than the "
           "%zu characters the file holds; nothing was stored",
           kSettingsName, OrEmpty(section), key, kSettingsLineMax);
    return 0;
  }
  if (value) {
    for (char *p = value; *p; ++p) {
      // Rewrites the caller's buffer in place. Translate turns each '~' back into a newline on
      // reading, so a '~' stored by anyone also reads back as a newline.
      if (*p == '\n') *p = '~';
    }
  }
  return hostsupport::StoreSetting(section, key, value) ? 1 : 0;
}

int WarningArgs(const char *key, const hostsupport::TemplateArg *args, size_t argCount) {
  // A warning past the limit is dropped, and the result is still 1, as on every other path.
  if (warningDepth >= kMaxWarningDepth) return 1;
  DepthGuard guard(&warningDepth);
  char templ[kParBufSize];
  if (!ReadWarningTemplate(key, templ, sizeof templ)) return 1;
  char message[kParBufSize];
  std::string why;
  if (hostsupport::FormatTemplate(message, sizeof message, templ, args, argCount, &why)) {
    ShowMessage(message);
  } else {
    ReportBadTemplate("KernelErrors", key, why);
  }
  return 1;
}

int WarningVarargs(const char *key, ...) {
  if (warningDepth >= kMaxWarningDepth) return 1;
  char templ[kParBufSize];
  {
    DepthGuard guard(&warningDepth);
    // The guard covers only the template read, where a failed expansion raises a nested TRANSLN
    // warning; formatting runs at the outer depth.
    if (!ReadWarningTemplate(key, templ, sizeof templ)) return 1;
  }
  // The caller passes the arguments of the built-in text: a text from the
  // settings file whose conversions differ from those would read arguments
  // that were never passed.
  std::string builtIn, builtInKinds, kinds, why;
  bool hasBuiltIn = DefaultWarningTemplate(key, &builtIn);
  if (hasBuiltIn) hostsupport::TemplateKinds(builtIn.c_str(), &builtInKinds, &why);
  // For example, a built-in "%s: %d" gives "si", and a settings value "%d %s" gives "is", so the
  // built-in text replaces it. For a key with no built-in text, only a value without conversions
  // fits.
  bool fits = hostsupport::TemplateKinds(templ, &kinds, &why) && kinds == builtInKinds;
  if (!fits) {
    Report("Settings file '%s', section 'KernelErrors', key '%s': the conversions of the "
           "value differ from those of its built-in text%s",
           kSettingsName, key,
           hasBuiltIn ? ", which is shown instead" : "; the message is not shown");
    if (!hasBuiltIn) return 1;
    std::memcpy(templ, builtIn.c_str(), builtIn.size() + 1);
    kinds = builtInKinds;
  }
  // Each conversion takes at least two characters, so a template shorter than kParBufSize holds
  // fewer than kParBufSize / 2 conversions.
  hostsupport::TemplateArg args[kParBufSize / 2];
  va_list list;
  va_start(list, key);
  for (size_t i = 0; i < kinds.size(); ++i) {
    switch (kinds[i]) {
      case 'i': args[i] = hostsupport::MakeTemplateArg(va_arg(list, int)); break;
      case 'l': args[i] = hostsupport::MakeTemplateArg(va_arg(list, long)); break;
      case 'd': args[i] = hostsupport::MakeTemplateArg(va_arg(list, double)); break;
      case 's': args[i] = hostsupport::MakeTemplateArg(va_arg(list, const char *)); break;
      default: args[i] = hostsupport::MakeTemplateArg(va_arg(list, const void *)); break;
    }
  }
  va_end(list);
  char message[kParBufSize];
  if (hostsupport::FormatTemplate(message, sizeof message, templ, args, kinds.size(), &why)) {
    ShowMessage(message);
  } else {
    ReportBadTemplate("KernelErrors", key, why);
  }
  return 1;
}

int Translate(char *text, size_t capacity, const char *section, const char *key) {
  // The work is done on a copy: a text may grow on the way (a reference to a
  // long value that refers to a short one) and still fit at the end.
  std::string work(text);
  int result = 1;
  // kMissing still writes the shortened text back but returns 0; kEndless returns at once and
  // leaves text unchanged.
  switch (hostsupport::ExpandReferences(&work, ReadReferenced)) {
    case hostsupport::Expansion::kDone:
      break;
    case hostsupport::Expansion::kMissing:
      Warning("TRANSLN", kSettingsName, OrEmpty(section), OrEmpty(key));
      result = 0;
      break;
    case hostsupport::Expansion::kEndless:
      Report("Settings file '%s', section '%s', key '%s': references expand without end "
             "(does a setting refer to itself?)",
             kSettingsName, OrEmpty(section), OrEmpty(key));
      return 0;
  }
  for (char &c : work) {
    if (c == '~') c = '\n';
  }
  ReadEmptyMarker(&work);
  // Measured after the '~' and backquote steps, neither of which lengthens the text.
  if (work.size() + 1 > capacity) {
    Report("Settings file '%s', section '%s', key '%s': the expanded value is longer than "
           "%zu characters",
           kSettingsName, OrEmpty(section), OrEmpty(key), capacity - 1);
    return 0;
  }
  std::memcpy(text, work.c_str(), work.size() + 1);
  return result;
}

void StrTrim(char *text) {
  // The blanks are spaces, line ends, tabs and \x1a; a text of nothing but blanks becomes empty.
  static const char kBlank[] = " \n\r\t\x1a";
  size_t length = std::strlen(text);
  size_t start = 0;
  while (start < length && std::strchr(kBlank, text[start])) ++start;
  size_t end = length;
  while (end > start && std::strchr(kBlank, text[end - 1])) --end;
  std::memmove(text, text + start, end - start);
  text[end - start] = '\0';
}

void RemoveEmptyChars(char *text) {
  char *out = text;
  for (const char *in = text; *in; ++in) {
    // Drops every backquote wherever it stands, unlike ReadEmptyMarker, which clears only a value
    // made wholly of them.
    if (*in != '`') *out++ = *in;
  }
  *out = '\0';
}

char *StrInsert(char *text, size_t position, const char *insertion) {
  size_t length = std::strlen(text);
  size_t added = std::strlen(insertion);
  // text must be a toolkit block and position at most its length. The old block is freed, so the
  // caller must go on with the returned pointer.
  char *joined = static_cast<char *>(hostsupport::ToolkitAlloc(length + added + 1));
  std::memcpy(joined, text, position);
  std::memcpy(joined + position, insertion, added);
  std::memcpy(joined + position + added, text + position, length - position + 1);
  hostsupport::ToolkitFree(text);
  return joined;
}

char *StrSubstitute(char *text, const char *find, const char *replacement, int wordStart,
                    int16_t *count) {
  if (count) *count = 0;
  size_t findLength = std::strlen(find);
  size_t replacementLength = std::strlen(replacement);
  size_t pos = 0;
  while (const char *hit = std::strstr(text + pos, find)) {
    size_t at = static_cast<size_t>(hit - text);
    // With wordStart set, a match right after a letter or digit is skipped, so "cat" is not
    // replaced inside "bobcat".
    if (wordStart && at > 0 && IsAsciiLetterOrDigit(text[at - 1])) {
      pos = at + 1;
      continue;
    }
    // The match is deleted in place, and StrInsert then moves the text to a new block, so text is
    // reassigned.
    std::memmove(text + at, text + at + findLength, std::strlen(text + at + findLength) + 1);
    text = StrInsert(text, at, replacement);
    // The search resumes after the inserted text, so a replacement that contains find, such as "a"
    // to "aa", is not matched again.
    pos = at + replacementLength;
    if (count) ++*count;
  }
  return text;
}

// Looks only in the process's current directory and returns 1 when the file exists there.
int GetConfigFilePath() { return access(".morvaldrc", F_OK) == 0 ? 1 : 0; }
