// The description-file reader.
#include "descfile.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "settings.h"
#include "toolkit.h"

namespace {

constexpr int kLevels = 3;
constexpr long kMaxOffset = 0xFFFFFF;

struct Level {
  FILE *file = nullptr;
  std::string path;
};

Level levels[kLevels];
int16_t current = 0;

void CloseLevel(int level) {
  if (levels[level].file) std::fclose(levels[level].file);
  levels[level] = Level{};
}

void CloseDeeperThan(int level) {
  for (int l = level + 1; l < kLevels; ++l) CloseLevel(l);
}

// A name with "/" stands as it is; any other lies in the product directory.
// The joined name is left in ParBuf.
bool ResolvePath(const char *name, std::string *path) {
  if (std::strchr(name, '/')) {
    *path = name;
    return true;
  }
  std::string bare(name);
  if (!GetParamString("Paths", "KERNEL")) return false;
  size_t kernelLength = std::strlen(ParBuf);
  if (kernelLength + bare.size() + 1 > kParBufSize) {
    char text[kParBufSize + 100];
    std::snprintf(text, sizeof text,
                  "Description file '%s': the name joined to the product directory is longer "
                  "than %zu characters",
                  bare.c_str(), kParBufSize - 1);
    hostsupport::ShowMessage(text);
    return false;
  }
  std::memcpy(ParBuf + kernelLength, bare.c_str(), bare.size() + 1);
  *path = ParBuf;
  return true;
}

FILE *OpenDescription(const char *name, std::string *path) {
  if (!ResolvePath(name, path)) return nullptr;
  return std::fopen(path->c_str(), "r");
}

// A line was refused since the file was opened.
bool readFailed = false;

// Reads the rest of a line that did not fit the buffer; true when there was
// more than its line end.
bool SkipRestOfLine(FILE *file) {
  int c = std::fgetc(file);
  if (c == '\n' || c == EOF) return false;
  while (c != '\n' && c != EOF) c = std::fgetc(file);
  return true;
}

// One clean line of the current level's file, or null at its end.  A line
// longer than the buffer is refused whole, with a message: its tail must not
// be read as a line of its own (it could be an include line).
char *ReadCleanLine(char *buffer) {
  FILE *file = levels[current].file;
  if (!file) return nullptr;
  while (std::fgets(buffer, kDescLineSize, file)) {
    size_t length = std::strlen(buffer);
    if (length == kDescLineSize - 1 && buffer[length - 1] != '\n' && SkipRestOfLine(file)) {
      char text[kParBufSize + 200];
      std::snprintf(text, sizeof text,
                    "Description file '%s': a line longer than %d characters is skipped",
                    levels[current].path.c_str(), kDescLineSize - 1);
      hostsupport::ShowMessage(text);
      readFailed = true;
      continue;
    }
    if (char *comment = std::strchr(buffer, '!')) *comment = '\0';
    StrTrim(buffer);
    if (buffer[0] == '\0') continue;
    if (!Translate(buffer, kDescLineSize, nullptr, nullptr)) readFailed = true;
    return buffer;
  }
  return nullptr;
}

bool IsInclude(const char *line) { return line[0] == '&' && line[1] == '&'; }

// The column's text, trimmed, moved to the start of line; false when empty.
bool TakeColumn(char *line, int column) {
  const char *start = line;
  bool ranOut = false;
  for (int i = 0; i < column; ++i) {
    const char *bar = std::strchr(start, '|');
    if (!bar) {
      ranOut = true;
      break;
    }
    start = bar + 1;
  }
  const char *end = start + std::strlen(start);
  if (!ranOut) {
    if (const char *bar = std::strchr(start, '|')) end = bar;
  }
  std::string text(start, end);
  StrTrim(text.data());
  size_t length = std::strlen(text.c_str());
  if (length == 0) return false;
  std::memcpy(line, text.c_str(), length + 1);
  return true;
}

// Everything needed to come back to where the reader stood: the files of
// every level up to the current one and their offsets.  Counting may read
// past the end of an included file, which closes it.
struct ReaderState {
  int16_t current = 0;
  FILE *files[kLevels] = {};
  std::string paths[kLevels];
  long offsets[kLevels] = {};
};

ReaderState SaveState() {
  ReaderState s;
  s.current = current;
  for (int l = 0; l <= current; ++l) {
    s.files[l] = levels[l].file;
    s.paths[l] = levels[l].path;
    s.offsets[l] = levels[l].file ? std::ftell(levels[l].file) : 0;
  }
  return s;
}

void RestoreState(const ReaderState &s) {
  CloseDeeperThan(s.current);
  current = 0;
  for (int l = 0; l <= s.current; ++l) {
    Level &level = levels[l];
    bool same = level.file && level.file == s.files[l] && level.path == s.paths[l];
    if (!same) {
      CloseLevel(l);
      if (s.paths[l].empty()) break;
      level.file = std::fopen(s.paths[l].c_str(), "r");
      level.path = s.paths[l];
      if (!level.file) break;
    }
    std::fseek(level.file, s.offsets[l], SEEK_SET);
    current = static_cast<int16_t>(l);
  }
}

}  // namespace

int DescOpen(const char *name) {
  DescClose();
  readFailed = false;
  std::string path;
  FILE *file = OpenDescription(name, &path);
  if (!file) return 0;
  levels[0].file = file;
  levels[0].path = path;
  current = 0;
  return 1;
}

char *GetLine(char *buffer) {
  for (;;) {
    if (!ReadCleanLine(buffer)) {
      if (current == 0) return nullptr;
      CloseLevel(current);
      --current;
      continue;
    }
    if (IsInclude(buffer) && current < kLevels - 1) {
      std::string path;
      if (FILE *file = OpenDescription(buffer + 2, &path)) {
        ++current;
        levels[current].file = file;
        levels[current].path = path;
      }
      continue;
    }
    return buffer;
  }
}

int32_t FindLine(const char *text) {
  char line[kDescLineSize];
  while (GetLine(line)) {
    if (std::strcmp(line, text) == 0) return descTell();
  }
  return -1;
}

int CountLines() {
  ReaderState saved = SaveState();
  char line[kDescLineSize];
  int count = 0;
  while (GetLine(line) && line[0] != '&') ++count;
  RestoreState(saved);
  return count;
}

char *mGetLine(char *buffer, int column) {
  while (GetLine(buffer)) {
    if (TakeColumn(buffer, column)) return buffer;
  }
  return nullptr;
}

int mCountLines(int column) {
  ReaderState saved = SaveState();
  char line[kDescLineSize];
  int count = 0;
  while (GetLine(line) && line[0] != '&') {
    if (TakeColumn(line, column)) ++count;
  }
  RestoreState(saved);
  return count;
}

int32_t descTell() {
  FILE *file = levels[current].file;
  if (!file) return -1;
  long offset = std::ftell(file);
  if (offset < 0 || offset > kMaxOffset) return -1;
  return (static_cast<int32_t>(current) << 24) | static_cast<int32_t>(offset);
}

int DescSeek(int32_t position) {
  if (position < 0) return -1;
  int level = position >> 24;
  long offset = position & kMaxOffset;
  if (level >= kLevels || !levels[level].file) return -1;
  CloseDeeperThan(level);
  current = static_cast<int16_t>(level);
  return std::fseek(levels[level].file, offset, SEEK_SET);
}

void DescRewind() {
  CloseDeeperThan(0);
  current = 0;
  if (levels[0].file) std::rewind(levels[0].file);
}

int DescEof() {
  if (current != 0) return 0;
  FILE *file = levels[0].file;
  if (!file) return 1;
  int c = std::fgetc(file);
  if (c == EOF) return 1;
  std::ungetc(c, file);
  return 0;
}

int DescFailed() { return readFailed ? 1 : 0; }

void DescClose() {
  for (int l = 0; l < kLevels; ++l) CloseLevel(l);
  current = 0;
}
