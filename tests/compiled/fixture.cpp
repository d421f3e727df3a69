// ctest's fixture of the tests of compiled systems: one installation for
// every test program and case (installation.h).
//   compiled_installation make FILE     makes it and writes its directory
//                                       into FILE
//   compiled_installation remove FILE   removes it and FILE
#include <cstdio>
#include <cstring>
#include <string>

#include "installation.h"

int main(int argc, char **argv) {
  if (argc != 3 || (std::strcmp(argv[1], "make") != 0 && std::strcmp(argv[1], "remove") != 0)) {
    std::fprintf(stderr, "usage: compiled_installation make|remove FILE\n");
    return 2;
  }
  const std::string file = argv[2];
  if (std::strcmp(argv[1], "remove") == 0) {
    std::string base = compiledtest::ReadFile(file);
    while (!base.empty() && base.back() == '\n') base.pop_back();
    // Only a directory MakeInstallation made, whatever the file says.
    if (base.rfind(compiledtest::kInstallationStem, 0) == 0 && base.find("/..") == std::string::npos)
      compiledtest::RemoveInstallation(compiledtest::InstallationAt(base));
    std::remove(file.c_str());
    return 0;
  }
  const compiledtest::Installation in = compiledtest::MakeInstallation(PRODUCT_DIR, SETUP_INSTALL);
  if (!in.ready) {
    std::fprintf(stderr, "%s\n", in.problem.c_str());
    compiledtest::RemoveInstallation(in);
    return 1;
  }
  compiledtest::WriteFile(file, in.base + "\n");
  std::printf("the installation of the compiled-system tests: %s\n", in.base.c_str());
  return 0;
}
