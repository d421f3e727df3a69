// Loading a module, as the host does.
//
// Every module is loaded through the system's own loader (hostsupport's
// loader.h) by a key of the [Libraries] settings section, and its exports
// are bound with LibraryFuncAddress:
//
//   host::InstallSupportServices();           // support.h, once, before any module
//   void *module = LibraryLock("FLOWFOLD");   // hands over the tables: _MorvInit, _MorvIInit
//   auto starter = host::Export<StarterProc>(module, "lp1_Starter");
//   ...
//   LibraryUnlock(module);                     // or LibraryUnlockAll() at the end
//
// A program or test that knows a module only by its path (the driver, the
// tests with the CMake target paths), or holds its file open (the cache of
// compiled systems), locks it with LockModuleAt, through the same loader
// and registry (one row per file).  Unlock it as above.
//
// For a curve module, FindCurveType(module) and BindCurve(module, ...) in
// run/generator.h bind the exports the generator calls.
//
// Link morv_host_support for these.  It brings libncbi, whose own
// regcomp/regexec clash with GoogleTest's death tests under the sanitizers
// (such a test hangs): keep death tests in programs that load no module.
#ifndef HOST_SERVICES_MODULES_H
#define HOST_SERVICES_MODULES_H

#include <string>

#include "loader.h"

namespace host {

// Locks the module whose shared object is at path.  The path is taken as a
// path (relative to the current directory when it has no leading "/"), never
// searched for.  The loader hands the module CoreTable() and InterTable().
// Null with *error ("cannot load module 'PATH': why") when the module does
// not load (an empty path, a missing file, a directory, FIFO or device, not
// an ELF file, one cut short or damaged, or one the dynamic loader
// refuses); the message names the user's path.
void *LockModuleAt(const std::string &path, std::string *error);

// The same for a file open for reading at fd (the caller keeps and closes
// it), named name in the messages: what is loaded is the file open at fd
// (LibraryLockFile, hostsupport/loader.h).  A file has one row, so locking it again,
// by any path or descriptor, gives the same module.
void *LockModuleAt(int fd, const std::string &name, std::string *error);

// An export of a locked module bound under its type; null (with the
// loader's message) when the module has no export of that name.
template <typename Fn> Fn Export(void *module, const char *name) {
  return reinterpret_cast<Fn>(LibraryFuncAddress(module, name));
}

}  // namespace host

#endif
