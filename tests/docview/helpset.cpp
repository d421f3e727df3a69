/*
 * Test helpers that make fresh scratch directories, read and write whole files as raw bytes, and
 * compile a help source by running docbuild in its directory. Compile writes the source and a
 * one-line list file, discards docbuild's output and keeps its errors in .err.
 */
#include "helpset.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/wait.h>

namespace helpset {
namespace fs = std::filesystem;

std::string ScratchDir(const std::string &name) {
  fs::path dir = fs::path(SCRATCH_ROOT) / name;
  // Removing first leaves the directory empty even after an earlier run.
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir.string();
}

void WriteFileBytes(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string ReadFileBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Compile(const std::string &dir, const std::string &name, const std::string &source) {
  WriteFileBytes(dir + "/" + name + ".hel", source);
  WriteFileBytes(dir + "/helplist.mpf", name + ".hel " + name + ".hlp\n");
  std::string command = "cd '" + dir + "' && '" DOCBUILD_PROGRAM "' </dev/null >/dev/null 2>'" +
                        dir + "/.err'";
  int status = std::system(command.c_str());
  // Failure is only recorded; the path is still returned.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFileBytes(dir + "/.err");
  return dir + "/" + name + ".hlp";
}

}  // namespace helpset
