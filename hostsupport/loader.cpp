// The module registry and loader over dlopen.
#include "loader.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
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

// The text with `name` for every `through` in it: the file's name for the
// one the dynamic loader knows it by.
std::string Renamed(std::string text, const std::string &through, const std::string &name) {
  for (size_t at = text.find(through); at != std::string::npos; at = text.find(through, at + name.size()))
    text.replace(at, through.size(), name);
  return text;
}

// The dynamic loader's last error about the file it opened as `through`:
// without that name where the text begins with it, and with `name` for it
// elsewhere.
std::string LoaderText(const std::string &through, const std::string &name) {
  const char *error = dlerror();
  std::string text = error ? error : "the dynamic loader refused it";
  if (text.rfind(through + ": ", 0) == 0) text.erase(0, through.size() + 2);
  return Renamed(text, through, name);
}

// Runs call, a call into the dynamic loader for a module, while a fault
// ends the program with "PROGRAM: cannot WHAT: it faulted while the loader
// DOING (a damaged file?)" and exit status 1 (common/lifecycle.h): the
// loader reads the module's tables on trust and runs its initialisers and
// finalisers.  What the program has printed goes out first, since such an
// ending does not flush it.
template <typename Call>
auto WhileTheLoaderWorks(const std::string &what, const char *doing, Call call) {
  std::fflush(stdout);
  morv::FaultEndsWithMessage guard(std::string(program_invocation_short_name) + ": cannot " + what +
                                   ": it faulted while the loader " + doing +
                                   " (a damaged file?)\n");
  return call();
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

// The module of handle as messages name it.
std::string ModuleNamed(void *handle) {
  const int i = RowOf(handle);
  return i >= 0 ? "module '" + std::string(rows[i].path) + "'" : "a module this loader did not load";
}

// Looks up symbol in the module of handle; the dynamic loader's text, if
// it has one, in *why.
void *LookUp(void *handle, const char *symbol, std::string *why) {
  dlerror();
  void *address = WhileTheLoaderWorks(std::string("look up '") + symbol + "' in " + ModuleNamed(handle),
                                      "read its symbol tables", [&] { return dlsym(handle, symbol); });
  const char *error = address ? nullptr : dlerror();
  *why = error ? error : "";
  struct link_map *map = nullptr;
  const int i = RowOf(handle);
  if (!why->empty() && i >= 0 && dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map)
    *why = Renamed(*why, map->l_name, rows[i].path);
  return address;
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
  const std::string what = "unload " + ModuleNamed(handle);
  hostsupport::ToolkitFree(row.path);
  row = Row{};
  DropRequestsFor(handle);
  WhileTheLoaderWorks(what, "ran its finalisers or unmapped it", [&] { return dlclose(handle); });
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

// Loads the shared object open for reading at fd (the caller keeps and
// closes it), whose status is file, and returns the dynamic loader's
// handle.  It is checked through fd first (ElfImageFits); the dynamic
// loader then opens it through /proc/self/fd, so what is loaded is the
// file checked, whatever its path names meanwhile.  Null with *why (a
// sentence that does not begin with the name; where the dynamic loader's
// text names the file, it is by name) when it does not load.
void *OpenModuleFile(int fd, const struct stat &file, const std::string &name, std::string *why) {
  if (!hostsupport::ElfImageFits(fd, file, why)) return nullptr;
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
    // Every symbol bound now, while the guard lives: one that no library
    // defines refuses the module here, never ends the program mid-run.
    handle = WhileTheLoaderWorks("load module '" + name + "'", "mapped it or ran its initialisers",
                                 [&] { return dlopen(through.c_str(), RTLD_NOW); });
    if (!handle) *why = LoaderText(through, name);
  }
  close(copy);
  return handle;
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
  void *handle = OpenModuleFile(fd, file, name, why);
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
  std::string why;
  void *address = LookUp(handle, symbol, &why);
  if (!address && !why.empty()) hostsupport::ShowMessage(why.c_str());
  return address;
}

void *LibraryFuncAddressCond(void *handle, const char *symbol) {
  if (!handle) return nullptr;
  std::string why;
  return LookUp(handle, symbol, &why);
}

namespace hostsupport {

void SetModuleCheckedHook(void (*hook)(const std::string &name)) { checkedHook = hook; }

}  // namespace hostsupport
