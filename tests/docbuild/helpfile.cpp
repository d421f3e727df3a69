/*
 * These helpers run the docbuild program through the shell inside a scratch directory and capture
 * its output through two files. They also read back, or take apart, the help files it wrote.
 * ParseHelpFile uses the helpformat cursor functions: first the 16-bit topic count, then that many
 * index entries.
 */
#include "helpfile.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "helpformat.h"

namespace docbuild_test {

// A file that cannot be opened yields an empty string.
std::string ReadBytes(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteBytes(const fs::path &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

RunResult RunDocbuild(const fs::path &dir) {
  fs::path out = dir / ".stdout", err = dir / ".stderr";
  /* The time limit only turns a hang into a failure; a run takes well under
   * a second. */
  std::string command = "cd '" + dir.string() + "' && timeout -k 10 300 '" DOCBUILD_PROGRAM
                        "' </dev/null >'" +
                        out.string() + "' 2>'" + err.string() + "'";
  RunResult result;
  int status = std::system(command.c_str());
  // A run that does not exit normally, such as one killed by a signal, gets status -1. When
  // timeout ends the run after 300 seconds, it exits with its own status 124.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = ReadBytes(out);
  result.err = ReadBytes(err);
  // The capture files are removed so that they do not appear in the directory listings that check
  // for leftover files.
  fs::remove(out);
  fs::remove(err);
  return result;
}

HelpFile ParseHelpFile(const std::string &bytes) {
  HelpFile file;
  file.bytes = bytes;
  HelpCursor cursor = {reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), 0};
  int16_t count;
  if (!HelpReadInt16(&cursor, &count)) return file;
  HelpIndexLines lines;
  for (int i = 0; i < count; i++) {
    // ok stays false if the count or any entry fails to read whole. bodyStart is the position just
    // after the last entry.
    if (HelpReadIndexEntryAt(&cursor, &lines) != HELP_INDEX_WHOLE) return file;
    file.index.push_back({lines.offset, lines.name, lines.title, lines.condition});
  }
  file.bodyStart = cursor.pos;
  file.ok = true;
  return file;
}

fs::path ScratchDir(const std::string &name) {
  fs::path dir = fs::path(SCRATCH_ROOT) / name;
  // Files left from an earlier run are removed first, so each test starts with an empty directory.
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

int32_t Int32At(const std::string &bytes, size_t pos) {
  return HelpGetInt32(reinterpret_cast<const uint8_t *>(bytes.data()) + pos);
}

std::string Int32Bytes(int32_t value) {
  uint8_t bytes[4];
  HelpPutInt32(bytes, value);
  return std::string(reinterpret_cast<char *>(bytes), 4);
}

} // namespace docbuild_test
