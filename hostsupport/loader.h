// The module registry and loader.  A module is named by a key of the
// [Libraries] settings section, opened as a shared object with lazy binding,
// counted by locks and closed when its last lock goes; after every lock it
// is handed the host's tables through its entry points.  A module may ask to
// be unloaded later; the host runs such requests when no module code is on
// the stack.
#ifndef HOSTSUPPORT_LOADER_H
#define HOSTSUPPORT_LOADER_H

#include "coretable.h"
#include "intertable.h"

inline constexpr int kMaxLibraries = 20;

// The host's current library; cleared when a queued unload releases it.
extern "C" void *LibHandles;

// The tables LibraryLock hands every module; the host registers them before
// it loads the first module.
void LibrarySetTables(const CoreFuncTable *core, const InterFuncTable *inter);

// Loads (or locks once more) the module of [Libraries] key and calls its
// _MorvInit and _MorvIInit; null after a message when it cannot.
void *LibraryLock(const char *key);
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

#endif
