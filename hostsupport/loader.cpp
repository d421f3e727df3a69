// The module registry and loader over dlopen.
#include "loader.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "elfimage.h"
#include "entrypoints.h"
#include "settings.h"
#include "toolkit.h"

void *LibHandles = nullptr;

namespace {

struct Row {
  char *path = nullptr;  // null for a free row
  void *handle = nullptr;
  int32_t locks = 0;
};

struct UnloadRequest {
  UnloadRequest *next;
  UnlockCallback callback;
  void *handle;
};

Row rows[kMaxLibraries];
UnloadRequest *requests = nullptr;
const CoreFuncTable *coreTable = nullptr;
const InterFuncTable *interTable = nullptr;

int RowOf(void *handle) {
  if (!handle) return -1;
  for (int i = 0; i < kMaxLibraries; ++i) {
    if (rows[i].path && rows[i].handle == handle) return i;
  }
  return -1;
}

void ShowLoaderError() {
  if (const char *why = dlerror()) hostsupport::ShowMessage(why);
}

// Requests for a module that is being closed can never run safely again.
void DropRequestsFor(void *handle) {
  for (UnloadRequest **link = &requests; *link;) {
    if ((*link)->handle == handle) {
      UnloadRequest *dropped = *link;
      *link = dropped->next;
      hostsupport::ToolkitFree(dropped);
    } else {
      link = &(*link)->next;
    }
  }
}

void UnlockRow(int i) {
  Row &row = rows[i];
  if (--row.locks > 0) return;
  void *handle = row.handle;
  row.path = static_cast<char *>(hostsupport::ToolkitFree(row.path));
  row.handle = nullptr;
  row.locks = 0;
  DropRequestsFor(handle);
  dlclose(handle);
}

void HandTables(void *handle) {
  if (void *init = LibraryFuncAddressCond(handle, MORV_INIT_NAME)) {
    reinterpret_cast<MorvInitProc>(init)(coreTable);
  }
  if (void *iinit = LibraryFuncAddressCond(handle, MORV_IINIT_NAME)) {
    reinterpret_cast<MorvIInitProc>(iinit)(interTable, handle);
  }
}

// A module that does not load: its path in ParBuf for the host, the
// settings' LIBLOAD text appended to it, and the reason shown.
void RefuseLoad(const std::string &path, const std::string &reason) {
  std::memcpy(ParBuf, path.c_str(), std::min(path.size() + 1, kParBufSize));
  ParBuf[kParBufSize - 1] = '\0';
  GetParamAppend("KernelErrors", "LIBLOAD");
  hostsupport::ShowMessage(reason.c_str());
}

char *SavedPath(const std::string &path) {
  char *copy = static_cast<char *>(hostsupport::ToolkitAlloc(path.size() + 1));
  std::memcpy(copy, path.c_str(), path.size() + 1);
  return copy;
}

}  // namespace

void LibrarySetTables(const CoreFuncTable *core, const InterFuncTable *inter) {
  coreTable = core;
  interTable = inter;
}

void *LibraryLock(const char *key) {
  // A path is a path, never a template: a "%" in it stays as it is.
  const char *value = GetParamString("Libraries", key);
  if (!value) return nullptr;
  std::string path(value);

  int freeRow = -1;
  for (int i = 0; i < kMaxLibraries; ++i) {
    if (rows[i].path && path == rows[i].path) {
      ++rows[i].locks;
      HandTables(rows[i].handle);
      return rows[i].handle;
    }
    if (!rows[i].path && freeRow < 0) freeRow = i;
  }
  if (freeRow < 0) {
    char text[100];
    std::snprintf(text, sizeof text, "More then %i shared libraries are loaded", kMaxLibraries);
    hostsupport::ShowMessage(text);
    ShowLoaderError();
    return nullptr;
  }

  // A file cut short would end the program by SIGBUS inside dlopen, and a
  // FIFO would hold it up for good: both are refused before it sees them.
  std::string unfit;
  if (!hostsupport::ElfFileFits(path.c_str(), &unfit)) {
    RefuseLoad(path, path + ": " + unfit);
    return nullptr;
  }
  dlerror();
  void *handle = dlopen(path.c_str(), RTLD_LAZY);
  if (!handle) {
    const char *why = dlerror();
    RefuseLoad(path, why ? why : path + ": cannot be loaded");
    return nullptr;
  }
  Row &row = rows[freeRow];
  row.path = SavedPath(path);
  row.handle = handle;
  row.locks = 1;
  HandTables(handle);
  return handle;
}

int LibraryUnlock(void *handle) {
  int i = RowOf(handle);
  if (i >= 0) UnlockRow(i);
  return 0;
}

void LibraryUnlockAll() {
  LibraryUnlockRequested();
  for (int i = 0; i < kMaxLibraries; ++i) {
    if (!rows[i].path || rows[i].locks <= 0) continue;
    while (rows[i].locks > 1) UnlockRow(i);
    void *term = LibraryFuncAddressCond(rows[i].handle, MORV_ITERM_NAME);
    if (term) reinterpret_cast<MorvITermProc>(term)();
    UnlockRow(i);
  }
}

void *LibraryUnlockRequest(void *handle, UnlockCallback callback) {
  auto *request = static_cast<UnloadRequest *>(hostsupport::ToolkitAlloc(sizeof(UnloadRequest)));
  request->callback = callback;
  request->handle = handle;
  request->next = requests;
  requests = request;
  return request;
}

void LibraryUnlockRequested() {
  while (UnloadRequest *request = requests) {
    requests = request->next;
    int i = RowOf(request->handle);
    if (i >= 0) {
      if (request->callback) request->callback();
      i = RowOf(request->handle);
      if (i >= 0 && rows[i].locks == 1 && request->handle == LibHandles) LibHandles = nullptr;
      if (i >= 0) UnlockRow(i);
    }
    hostsupport::ToolkitFree(request);
  }
}

void *LibraryFuncAddress(void *handle, const char *symbol) {
  if (!handle) return nullptr;
  dlerror();
  void *address = dlsym(handle, symbol);
  if (!address) ShowLoaderError();
  return address;
}

void *LibraryFuncAddressCond(void *handle, const char *symbol) {
  if (!handle) return nullptr;
  void *address = dlsym(handle, symbol);
  dlerror();
  return address;
}
