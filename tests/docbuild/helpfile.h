/* Test helpers: running docbuild in a scratch directory and reading what it
 * wrote. */
#ifndef TESTS_DOCBUILD_HELPFILE_H
#define TESTS_DOCBUILD_HELPFILE_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace docbuild_test {

namespace fs = std::filesystem;

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

/* Runs the help compiler in dir, with no terminal on its input. */
RunResult RunDocbuild(const fs::path &dir);

std::string ReadBytes(const fs::path &path);
void WriteBytes(const fs::path &path, const std::string &bytes);

struct IndexEntry {
  int32_t offset = 0;
  std::string name, title, condition;
};

/* A compiled help file split into its index and its bodies; ok is false when
 * the index cannot be read. */
struct HelpFile {
  bool ok = false;
  std::vector<IndexEntry> index;
  size_t bodyStart = 0;
  std::string bytes;
};

HelpFile ParseHelpFile(const std::string &bytes);

/* A fresh, empty directory under the test's temporary directory. */
fs::path ScratchDir(const std::string &name);

/* Little-endian signed 32-bit value at pos. */
int32_t Int32At(const std::string &bytes, size_t pos);
std::string Int32Bytes(int32_t value);

} // namespace docbuild_test

#endif
