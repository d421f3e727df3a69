// Running the derivative code generator of the installation ([Libraries]
// AUTODIF) on a compiled system: the records it is handed, with texts it may
// edit in place, and the settings it reads while it runs, which the host
// answers for the build.
#include "run/compiledderivgen.h"

#include <array>
#include <cstring>
#include <memory>

#include "autodifrec.h"
#include "derivarrays.h"
#include "loader.h"
#include "settings.h"
#include "services/core.h"
#include "run/compiledtexts.h"

namespace host {
namespace {

// The records handed to autodif, with texts it may edit in place.
class GeneratorRecords {
 public:
  GeneratorRecords(const CompileRequest &request, const std::vector<std::string> &bodies,
                   const std::string &sourcePath) {
    std::string list;
    for (const CompiledFunction &f : request.functions) list += f.name + " ";
    for (size_t k = 0; k < request.functions.size(); ++k) {
      const CompiledFunction &f = request.functions[k];
      AutodifRecord r{};
      if (k == 0) {
        r.derivFile = Keep(kDerivFile);
        r.sourceFile = Keep(sourcePath);
        r.unused8 = Keep("");
        r.funcList = Keep(list);
        r.localFuncs = Keep("");
      }
      r.unused16 = Keep("");
      r.gradVars = Keep(f.components.size() == 1 ? "f" : "f[" + std::to_string(f.components.size()) + "]");
      r.indepVars = Keep(VariableList(f));
      r.body = Keep(bodies[k]);
      auto higher = std::make_unique<std::array<char *, 8>>();
      for (int h = 1; h <= 5; ++h) {
        std::array<std::string, 4> t;
        if (h <= request.orders) t = DerivativeFunctionTexts(f, h);
        for (int j = 0; j < 4; ++j) {
          char *text = Keep(t[j]);
          if (h <= 3) r.texts[h - 1][j] = text;
          else (*higher)[(h - 4) * 4 + j] = text;
        }
      }
      r.higherTexts = higher->data();
      higher_.push_back(std::move(higher));
      records_.push_back(r);
    }
  }
  AutodifRecord *Data() { return records_.data(); }

 private:
  char *Keep(const std::string &text) {
    texts_.push_back(std::make_unique<std::vector<char>>(text.begin(), text.end()));
    texts_.back()->push_back('\0');
    return texts_.back()->data();
  }
  std::vector<std::unique_ptr<std::vector<char>>> texts_;
  std::vector<std::unique_ptr<std::array<char *, 8>>> higher_;
  std::vector<AutodifRecord> records_;
};

// --- the settings derivgen reads while the host runs it ------------------------------------

// derivgen reads [Compiler] EXTDIFFB (where it writes the external
// differentiator's batch file) and EXTDIFF.  The batch file belongs in the
// build directory, where the compile script runs it: while autodif runs,
// the settings slot answers these two from here.
struct ServedSettings {
  std::string batch, extDiff;
  char *(*real)(const char *, const char *) = nullptr;
  char buffer[kParBufSize] = {};
} gServed;

char *ServedGetParamString(const char *section, const char *key) {
  if (section && key && std::strcmp(section, "Compiler") == 0) {
    const std::string *value = std::strcmp(key, "EXTDIFFB") == 0  ? &gServed.batch
                               : std::strcmp(key, "EXTDIFF") == 0 ? &gServed.extDiff
                                                                  : nullptr;
    if (value) {
      if (value->empty() || value->size() >= sizeof gServed.buffer) return nullptr;
      std::memcpy(gServed.buffer, value->c_str(), value->size() + 1);
      return gServed.buffer;
    }
  }
  return gServed.real ? gServed.real(section, key) : nullptr;
}

bool RunAutodif(AutodifRecord *records, int orders, const Installation &in,
                            const std::string &dir, std::string *error) {
  void *module = LibraryLock("AUTODIF");
  if (!module) {
    *error = "cannot load the derivative code generator ([Libraries] AUTODIF " + in.derivgen + ")";
    return false;
  }
  auto autodif = reinterpret_cast<AutodifProc>(LibraryFuncAddress(module, "autodif"));
  int result = 1;
  if (autodif) {
    const CoreFuncTable *core = CoreTable();
    auto trim = core->StrTrim;
    auto set = core->SetParam;
    gServed.real = core->GetParamString;
    gServed.batch = in.extDiffBatch.empty() || in.extDiffBatch[0] == '/'
                        ? in.extDiffBatch
                        : dir + "/" + in.extDiffBatch;
    gServed.extDiff = in.extDiff;
    SetSettingsServices(trim, ServedGetParamString, set);
    unsigned char orderBytes[5] = {};
    for (int h = 1; h <= orders && h <= 5; ++h) orderBytes[h - 1] = 2;
    result = autodif(records, orderBytes);
    SetSettingsServices(trim, gServed.real, set);
  }
  LibraryUnlock(module);
  if (result != 0) {
    *error = autodif ? "the derivative code generator could not write its program"
                     : "the derivative code generator has no export 'autodif'";
    return false;
  }
  return true;
}

}  // namespace

bool RunDerivativeGenerator(const CompileRequest &request, const std::vector<std::string> &bodies,
                            const Installation &in, const std::string &dir, std::string *error) {
  GeneratorRecords records(request, bodies, dir + "/" + kGenerator + in.cppExt);
  return RunAutodif(records.Data(), request.orders, in, dir, error);
}

}  // namespace host
