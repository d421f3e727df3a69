// Finding and binding the exports of an orbit module locked through the
// loader.
#include "loader.h"
#include "run/orbitgen.h"

namespace host {

// Returns the first known type whose Starter the module exports. The types are tried in table
// order, so a map's "o_o_Starter" is checked before a delay orbit's "o_Starter".
const OrbitType *FindOrbitType(void *module) {
  for (const OrbitType &type : KnownOrbitTypes())
    if (LibraryFuncAddressCond(module, type.starter.c_str())) return &type;
  return nullptr;
}

bool BindOrbit(void *module, const OrbitType &type, OrbitExports *out, std::string *error) {
  std::string missing;
  // Once an export is missing, later names are not looked up, so `missing` keeps the first one. An
  // empty name is an export this type does not have: it binds to null and is not counted as
  // missing.
  auto bind = [&](const std::string &name) -> void * {
    if (!missing.empty() || name.empty()) return nullptr;
    void *address = LibraryFuncAddressCond(module, name.c_str());
    if (!address) missing = name;
    return address;
  };
  OrbitExports ex;
  ex.starter = reinterpret_cast<StarterProc>(bind(type.starter));
  ex.decoder = reinterpret_cast<DecoderProc>(bind(type.decoder));
  ex.defRhs = reinterpret_cast<DefRHSProc>(bind(type.defRhs));
  ex.defJac = reinterpret_cast<DefJACProc>(bind(type.defJac));
  ex.defMas = reinterpret_cast<DefMASProc>(bind(type.defMas));
  ex.procDefault = reinterpret_cast<ProcDefaultProc>(bind(type.procDefault));
  // On failure *out is left as it was.
  if (!missing.empty()) {
    if (error) *error = "the module has no export '" + missing + "'";
    return false;
  }
  *out = ex;
  return true;
}

}  // namespace host
