/*
 * Loads a module as a shared library with dlopen and finds its exports by name. Open gives a
 * Module only when loading succeeds. Init calls whichever of the two init exports exist, while
 * FindOrReport also records a message in error_ when an export is missing.
 */
#include "module.h"

#include <dlfcn.h>

#include "entrypoints.h"

namespace host {

std::unique_ptr<Module> Module::Open(const std::string &path, std::string *error) {
  void *handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!handle) {
    const char *why = dlerror();
    if (error) *error = "cannot load module '" + path + "': " + (why ? why : "unknown error");
    return nullptr;
  }
  return std::unique_ptr<Module>(new Module(path, handle));
}

Module::~Module() { dlclose(handle_); }

int Module::Init(const CoreFuncTable *core, const InterFuncTable *inter) {
  int called = 0;
  if (auto init = reinterpret_cast<MorvInitProc>(Find(MORV_INIT_NAME))) {
    init(core);
    ++called;
  }
  if (auto iinit = reinterpret_cast<MorvIInitProc>(Find(MORV_IINIT_NAME))) {
    iinit(inter, handle_);
    ++called;
  }
  return called;
}

void *Module::Find(const char *name) const {
  // Clears any earlier dlerror state before the lookup.
  dlerror();
  return dlsym(handle_, name);
}

void *Module::FindOrReport(const char *name) {
  void *address = Find(name);
  if (!address) error_ = "module '" + path_ + "' has no export '" + name + "'";
  return address;
}

}  // namespace host
