// Finding and binding the exports of a curve module locked through the
// loader.
#include <string>

#include "loader.h"
#include "run/generator.h"

namespace host {

// The type is the first of KnownCurveTypes whose starter name the module exports; the loop stops
// there, so a module exporting the starters of two types is taken as the earlier one. Null when no
// starter is found.
const CurveType *FindCurveType(void *module) {
  for (const CurveType &type : KnownCurveTypes())
    if (LibraryFuncAddressCond(module, type.starter.c_str())) return &type;
  return nullptr;
}

bool BindCurve(void *module, const CurveType &type, CurveExports *out, std::string *error) {
  std::string missing;
  // After the first name that fails, bind looks up nothing more and returns null, so missing holds
  // the first absent export in the order starter, decoder, def, jacDef, procDefault, adapter, then
  // each test and proc pair.
  auto bind = [&](const std::string &name) -> void * {
    if (!missing.empty()) return nullptr;
    void *address = LibraryFuncAddress(module, name.c_str());
    if (!address) missing = name;
    return address;
  };
  CurveExports ex;
  ex.starter = reinterpret_cast<StarterProc>(bind(type.starter));
  ex.decoder = reinterpret_cast<DecoderProc>(bind(type.decoder));
  ex.def = reinterpret_cast<DefProc>(bind(type.def));
  ex.jacDef = reinterpret_cast<JacDefProc>(bind(type.jacDef));
  ex.procDefault = reinterpret_cast<ProcDefaultProc>(bind(type.procDefault));
  ex.adapter = reinterpret_cast<AdapterProc>(bind(type.adapter));
  for (const auto &pair : type.tests) {
    ex.tests.push_back(reinterpret_cast<TestProc>(bind(pair.test)));
    ex.procs.push_back(reinterpret_cast<SpecialProc>(bind(pair.proc)));
  }
  // On failure *out is left untouched; a null module reports "no module" rather than a missing
  // export.
  if (!module || !missing.empty()) {
    if (error) *error = module ? "the module has no export '" + missing + "'" : "no module";
    return false;
  }
  *out = ex;
  return true;
}

}  // namespace host
