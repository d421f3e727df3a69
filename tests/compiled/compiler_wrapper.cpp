// A stand-in for a compiler wrapper for the cache's tests: a program of its
// own that runs, with its arguments, the compiler whose path the file
// "compiler" beside it names, so the compiler behind it changes while its
// own file does not.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

int main(int, char **argv) {
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return 126;
  self[length] = '\0';
  std::string beside = self;
  beside = beside.substr(0, beside.rfind('/') + 1) + "compiler";
  FILE *file = std::fopen(beside.c_str(), "r");
  if (!file) return 126;
  char compiler[PATH_MAX] = {};
  const bool read = std::fgets(compiler, sizeof compiler, file) != nullptr;
  std::fclose(file);
  if (!read) return 126;
  compiler[std::strcspn(compiler, "\n")] = '\0';
  execv(compiler, argv);
  return 127;
}
