// Loading a built module by path, as the host does: dlopen with lazy
// binding, exports bound by name, entry points called with the host tables.
#ifndef HOST_MODULE_H
#define HOST_MODULE_H

#include <memory>
#include <string>

#include "coretable.h"
#include "intertable.h"

namespace host {

class Module {
 public:
  // Opens the shared object; null with *error set when it does not open.
  static std::unique_ptr<Module> Open(const std::string &path, std::string *error);
  ~Module();
  Module(const Module &) = delete;
  Module &operator=(const Module &) = delete;

  // Hands the tables over: _MorvInit(core) and _MorvIInit(inter, handle) when
  // the module exports them.  Returns the number of entry points called.
  int Init(const CoreFuncTable *core, const InterFuncTable *inter);

  // The address of an export, or null when the module has none of that name.
  void *Find(const char *name) const;

  // An export bound under its type; null and Error() set when it is missing.
  template <typename Fn> Fn Bind(const char *name) {
    return reinterpret_cast<Fn>(FindOrReport(name));
  }

  const std::string &Path() const { return path_; }
  void *Handle() const { return handle_; }
  const std::string &Error() const { return error_; }

 private:
  Module(std::string path, void *handle) : path_(std::move(path)), handle_(handle) {}
  void *FindOrReport(const char *name);

  std::string path_;
  void *handle_;
  std::string error_;
};

}  // namespace host

#endif
