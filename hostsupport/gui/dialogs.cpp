// File dialogs and text widths over Vibrant.
#include <vibrant.h>

#include <cstdio>
#include <string>

#include "../gui.h"
#include "../services.h"
#include "../toolkit.h"

namespace {

// The dialogs may change the current directory while the user browses.
class KeepDirectory {
 public:
  // Takes the current directory now; the destructor changes back to it and frees it with
  // ToolkitFree, so saved_ is owned here alone.
  KeepDirectory() : saved_(CurrentDirectory()) {}
  ~KeepDirectory() {
    ChangeDirectory(saved_);
    hostsupport::ToolkitFree(saved_);
  }
  // A copy would change back to, and free, the same saved_ twice.
  KeepDirectory(const KeepDirectory &) = delete;
  KeepDirectory &operator=(const KeepDirectory &) = delete;

 private:
  char *saved_;
};

}  // namespace

uint8_t myGetOutputFileName(char *buffer, size_t size, const char *defaultName) {
  KeepDirectory keep;
  // A null default name is passed on as an empty one.
  std::string name = defaultName ? defaultName : "";
  return Nlm_GetOutputFileName(buffer, size, name.data()) ? 1 : 0;
}

uint8_t myGetInputFileName(char *buffer, size_t size, const char *extension) {
  KeepDirectory keep;
  std::string type = extension ? extension : "";
  // Unlike the default name, a null extension is passed on as null.
  return Nlm_GetInputFileName(buffer, size, extension ? type.data() : nullptr, nullptr) ? 1 : 0;
}

int16_t FileLineMaxWidth(const char *path) {
  FILE *file = std::fopen(path, "r");
  if (!file) return 0;
  int16_t widest = 0;
  std::string line;
  // A line is measured when a newline or end of file closes it, so a last line with no newline
  // still counts: for "ab\ncd" both "ab" and "cd" are measured. Empty lines are skipped, and an
  // empty file gives 0.
  for (int c = std::fgetc(file);; c = std::fgetc(file)) {
    if (c == EOF || c == '\n') {
      if (!line.empty()) {
        Nlm_Int2 width = Nlm_StringWidth(line.c_str());
        if (width > widest) widest = width;
      }
      line.clear();
      if (c == EOF) break;
    } else {
      line.push_back(static_cast<char>(c));
    }
  }
  std::fclose(file);
  return widest;
}
