// morvhost: the command-line driver of the host stand-in.
//
//   morvhost load MODULE.so   load a module as the host does, hand it the
//                             host tables, and report what it exports and
//                             what it still holds when it is unloaded
#include <cstdio>
#include <cstring>
#include <string>

#include "core.h"
#include "entrypoints.h"
#include "inter.h"
#include "module.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: morvhost load MODULE.so\n");
  return 2;
}

int LoadAndReport(const char *path) {
  std::string error;
  size_t blocksBefore = host::LiveBlockCount();
  auto module = host::Module::Open(path, &error);
  if (!module) {
    std::fprintf(stderr, "morvhost: %s\n", error.c_str());
    return 1;
  }
  std::printf("loaded %s\n", path);
  for (const char *name : {MORV_INIT_NAME, MORV_IINIT_NAME, MORV_ITERM_NAME}) {
    std::printf("  %-11s %s\n", name, module->Find(name) ? "exported" : "-");
  }
  int called = module->Init(host::CoreTable(), host::InterTable());
  std::printf("  entry points called with the host tables: %d\n", called);
  if (auto term = reinterpret_cast<MorvITermProc>(module->Find(MORV_ITERM_NAME))) term();
  module.reset();
  size_t leaked = host::LiveBlockCount() - blocksBefore;
  std::printf("unloaded; blocks still held: %zu, streams open: %zu\n", leaked,
              host::LiveStreamCount());
  return leaked == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 3 && std::strcmp(argv[1], "load") == 0) return LoadAndReport(argv[2]);
  return Usage();
}
