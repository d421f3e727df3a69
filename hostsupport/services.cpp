/*
 * Thin wrappers over the C library and POSIX: a blocking shell command that returns its callback's
 * result, the working directory copied into toolkit memory, and truncation of a stream's file.
 */
#include "services.h"

#include <unistd.h>

#include <cstdlib>

#include "toolkit.h"

namespace {
constexpr size_t kDirectorySize = 4096;
}

int16_t ExecuteCommand(const char *command, void *, CommandDoneProc done) {
  (void)std::system(command);
  return static_cast<int16_t>(done());
}

char *CurrentDirectory() {
  char *block = static_cast<char *>(hostsupport::ToolkitAlloc(kDirectorySize));
  if (!getcwd(block, kDirectorySize)) block[0] = '\0';
  return block;
}

void ChangeDirectory(const char *path) {
  if (path) (void)chdir(path);
}

int TruncateFile(FILE *stream, long length) {
  if (std::fflush(stream) != 0) return 0;
  return ftruncate(fileno(stream), length) == 0 ? 1 : 0;
}
