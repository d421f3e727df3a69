// The module registry and loader.  A module is named by a key of the
// [Libraries] settings section (or given as an open file), opened as a
// shared object with every symbol bound at once, counted by locks and
// closed when its last lock goes; after every lock it is handed the host's
// tables through its entry points.  A module may ask to be unloaded later;
// the host runs such requests when no module code is on the stack.
//
// Every shared object the host loads, a module, the runtime library or a
// system just compiled, is loaded one way, LibraryLock or LibraryLockFile:
// checked through its descriptor (elfimage.h), then opened by the dynamic
// loader through that very descriptor (/proc/self/fd), so what is loaded
// is the file checked, whatever its path names meanwhile.  A symbol that
// no library defines refuses the module then, with the dynamic loader's
// text, instead of ending the program when the module first calls it.
//
// Every call into the dynamic loader for a module (its load with the
// initialisers, the look-up of an export, the unload with the
// finalisers) is made while a fault ends the program, after the clean-ups
// (common/lifecycle.h), with exit status 1 and a message that names the
// module's file and what the loader was doing: "PROGRAM: cannot load
// module 'NAME': it faulted while the loader mapped it or ran its
// initialisers (a damaged file?)", "cannot look up 'SYMBOL' in module
// 'NAME': ... read its symbol tables ...", "cannot unload module 'NAME':
// ... ran its finalisers or unmapped it ...".  Standard output is flushed
// before each such call.  Messages name a module by the name it was given
// (the settings value, the caller's name), never by /proc/self/fd.
#ifndef HOSTSUPPORT_LOADER_H
#define HOSTSUPPORT_LOADER_H

#include <string>

#include "coretable.h"
#include "intertable.h"

inline constexpr int kMaxLibraries = 20;

// The host's current library; cleared when a queued unload releases it.
extern "C" void *LibHandles;

// The tables LibraryLock hands every module; the host registers them before
// it loads the first module.
void LibrarySetTables(const CoreFuncTable *core, const InterFuncTable *inter);

// Loads (or locks once more) the module of [Libraries] key and calls its
// _MorvInit and _MorvIInit; null after a message when it cannot.  The value
// is a path, never searched for (one without "/" is in the current
// directory).  A row is one file: a path already in a row, or the file of a
// row under another path, is locked once more.
void *LibraryLock(const char *key);
// The same for the file open for reading at fd (the caller keeps and
// closes it), named name: null with *why (a sentence without the name) and
// no message when it does not load.
void *LibraryLockFile(int fd, const std::string &name, std::string *why);
// Drops one lock; the last closes the module.  Always 0.
int LibraryUnlock(void *handle);
// Runs the queued unload requests, then releases every module: its locks
// down to one, _MorvITerm, the last unlock.
void LibraryUnlockAll();
// Queues the unload of a module, callback first; newest requests run first.
void *LibraryUnlockRequest(void *handle, UnlockCallback callback);
// Runs the queued requests.  A request whose module is no longer loaded is
// dropped without calling its callback.
void LibraryUnlockRequested();
// The address of an export; null (with the loader's message) when missing.
void *LibraryFuncAddress(void *handle, const char *symbol);
// The same without any message.
void *LibraryFuncAddressCond(void *handle, const char *symbol);

namespace hostsupport {

// For tests: a function called after a file has been checked and before
// the dynamic loader opens it, with its name (null for none).
void SetModuleCheckedHook(void (*hook)(const std::string &name));

}  // namespace hostsupport

#endif
