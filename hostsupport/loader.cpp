// The module registry and loader over dlopen.
#include "loader.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "elfimage.h"
#include "entrypoints.h"
#include "lifecycle.h"
#include "settings.h"
#include "toolkit.h"

void *LibHandles = nullptr;

namespace {

struct Row {
  char *path = nullptr;  // null for a free row
  void *handle = nullptr;
  int32_t locks = 0;
  dev_t device = 0;  // the file loaded
  ino_t inode = 0;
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

void (*checkedHook)(const std::string &name) = nullptr;

// The /proc/self/fd names the dynamic loader has been given, by descriptor
// number, with the file (device, inode) each led to.  The dynamic loader
// knows an object by every name it was opened under for as long as it stays
// mapped, which may be for good (an object with unique symbols is never
// unmapped): so a name, once given, is given again only for the same file.
std::map<int, std::pair<dev_t, ino_t>> namesGiven;

// A copy of fd (close it) whose /proc/self/fd name leads the dynamic loader
// to no other file; -1 when no descriptor is left.
int DescriptorToLoad(int fd, const struct stat &file) {
  const std::pair<dev_t, ino_t> id{file.st_dev, file.st_ino};
  for (int from = 0;;) {
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, from);
    if (copy < 0) return -1;
    const auto given = namesGiven.emplace(copy, id).first;
    if (given->second == id) return copy;
    close(copy);
    from = copy + 1;
  }
}

// The dynamic loader's last error about the file it opened as `through`:
// without that name where the text begins with it, and with `name` for it
// elsewhere.
std::string LoaderText(const std::string &through, const std::string &name) {
  const char *error = dlerror();
  std::string text = error ? error : "the dynamic loader refused it";
  if (text.rfind(through + ": ", 0) == 0) text.erase(0, through.size() + 2);
  for (size_t at = text.find(through); at != std::string::npos; at = text.find(through, at + name.size()))
    text.replace(at, through.size(), name);
  return text;
}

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
  hostsupport::ToolkitFree(row.path);
  row = Row{};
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

// One more lock of the module of row i.
void *LockAgain(int i) {
  ++rows[i].locks;
  HandTables(rows[i].handle);
  return rows[i].handle;
}

// Locks the file open at fd: its row once more, or a free row with the file
// loaded.  Null with *why, *full when no row is free.
void *LockFile(int fd, const std::string &name, bool *full, std::string *why) {
  struct stat file;
  if (fstat(fd, &file) != 0) {
    *why = std::strerror(errno);
    return nullptr;
  }
  int freeRow = -1;
  for (int i = 0; i < kMaxLibraries; ++i) {
    if (rows[i].path && rows[i].device == file.st_dev && rows[i].inode == file.st_ino)
      return LockAgain(i);
    if (!rows[i].path && freeRow < 0) freeRow = i;
  }
  if (freeRow < 0) {
    *full = true;
    *why = "More then " + std::to_string(kMaxLibraries) + " shared libraries are loaded";
    return nullptr;
  }
  void *handle = hostsupport::OpenModuleFile(fd, name, why);
  if (!handle) return nullptr;
  rows[freeRow] = Row{SavedPath(name), handle, 1, file.st_dev, file.st_ino};
  HandTables(handle);
  return handle;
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
  for (int i = 0; i < kMaxLibraries; ++i)
    if (rows[i].path && path == rows[i].path) return LockAgain(i);

  // Opened without blocking: a FIFO is refused, never waited on.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    RefuseLoad(path, path + ": cannot open shared object file: " + std::strerror(errno));
    return nullptr;
  }
  bool full = false;
  std::string why;
  void *handle = LockFile(fd, path, &full, &why);
  close(fd);
  if (full) {
    hostsupport::ShowMessage(why.c_str());
    ShowLoaderError();
  } else if (!handle) {
    RefuseLoad(path, path + ": " + why);
  }
  return handle;
}

void *LibraryLockFile(int fd, const std::string &name, std::string *why) {
  bool full = false;
  return LockFile(fd, name, &full, why);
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

namespace hostsupport {

void *OpenModuleFile(int fd, const std::string &name, std::string *why) {
  struct stat file;
  if (fstat(fd, &file) != 0) {
    *why = std::strerror(errno);
    return nullptr;
  }
  if (!ElfImageFits(fd, file, why)) return nullptr;
  const int copy = DescriptorToLoad(fd, file);
  if (copy < 0) {
    *why = std::string("no descriptor is left to load it through: ") + std::strerror(errno);
    return nullptr;
  }
  const std::string through = "/proc/self/fd/" + std::to_string(copy);
  struct stat seen;
  void *handle = nullptr;
  if (stat(through.c_str(), &seen) != 0 || seen.st_dev != file.st_dev || seen.st_ino != file.st_ino) {
    *why = through + " does not lead to it (is /proc mounted?)";
  } else {
    if (checkedHook) checkedHook(name);
    dlerror();
    {
      morv::FaultEndsWithMessage guard(std::string(program_invocation_short_name) +
                                       ": cannot load module '" + name +
                                       "': it faulted while the loader mapped it or ran its "
                                       "initialisers (a damaged file?)\n");
      handle = dlopen(through.c_str(), RTLD_LAZY);
    }
    if (!handle) *why = LoaderText(through, name);
  }
  close(copy);
  return handle;
}

void SetModuleCheckedHook(void (*hook)(const std::string &name)) { checkedHook = hook; }

}  // namespace hostsupport
