// Modules known by their path or an open file, locked through the loader.
#include "services/modules.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "services/core.h"
#include "services/inter.h"

namespace host {

void *LockModuleAt(const std::string &path, std::string *error) {
  std::string ignored;
  if (!error) error = &ignored;
  if (path.empty()) {
    *error = "no module path given (an empty name)";
    return nullptr;
  }
  // Opened without blocking: a FIFO is refused, never waited on.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    *error = "cannot load module '" + path + "': " + std::strerror(errno);
    return nullptr;
  }
  void *module = LockModuleAt(fd, path, error);
  close(fd);
  return module;
}

void *LockModuleAt(int fd, const std::string &name, std::string *error) {
  std::string why;
  LibrarySetTables(CoreTable(), InterTable());
  void *module = LibraryLockFile(fd, name, &why);
  if (!module && error) *error = "cannot load module '" + name + "': " + why;
  return module;
}

}  // namespace host
