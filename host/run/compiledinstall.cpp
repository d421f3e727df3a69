// The installation a build uses, read from the settings.
#include "run/compiledinstall.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include "run/compiledtexts.h"
#include "settings.h"
#include "toolkit.h"

namespace host {
namespace {

// A setting with its references expanded ("~" a line break, backquotes
// removed); `given` answers some references first.  False when it is
// missing, empty or does not expand.
bool Setting(const char *section, const char *key, std::string *value,
             const std::vector<std::pair<std::string, std::string>> &given = {}) {
  // Only the count ReadSetting returns is kept, at most what the kParBufSize buffer holds; a count
  // of zero counts as missing.
  auto read = [](const std::string &s, const std::string &k, std::string *v) {
    char raw[kParBufSize];
    size_t n = hostsupport::ReadSetting(s.c_str(), k.c_str(), raw, sizeof raw);
    v->assign(raw, n);
    return n > 0;
  };
  std::string text;
  if (!read(section, key, &text)) return false;
  // A reference is answered first from `given` by its "Section.Key" name, such as
  // "Compiler.SOURCE", and only then from the settings.
  auto lookup = [&](const std::string &s, const std::string &k, std::string *v) {
    for (const auto &[name, answer] : given)
      if (name == s + "." + k) {
        *v = answer;
        return true;
      }
    return read(s, k, v);
  };
  // Any outcome other than kDone makes the whole setting count as missing.
  if (hostsupport::ExpandReferences(&text, lookup) != hostsupport::Expansion::kDone) return false;
  // This runs after expansion, so a "~" brought in by a reference also becomes a line break.
  std::replace(text.begin(), text.end(), '~', '\n');
  std::erase(text, '`');
  // A setting that holds only backquotes is empty by now and counts as missing; *value is written
  // only on success, so callers' defaults survive.
  if (text.empty()) return false;
  *value = text;
  return true;
}
// An extension is plain when it is empty, or a dot followed only by letters and digits with 16
// characters at most in all: ".cc" passes, while ".c++" and "cc" do not.
bool PlainExtension(const std::string &ext) {
  if (ext.empty()) return true;
  if (ext[0] != '.' || ext.size() > 16) return false;
  for (size_t k = 1; k < ext.size(); ++k)
    if (!std::isalnum(static_cast<unsigned char>(ext[k]))) return false;
  return true;
}

}  // namespace

bool FindInstallation(bool derivatives, Installation *in, std::string *error) {
  hostsupport::ForgetSettings();  // read the settings of the current directory afresh
  std::string kernel;
  if (!Setting("Paths", "KERNEL", &kernel)) {
    *error =
        "no installation: the settings (.morvaldrc in the current directory, the home directory "
        "or $NCBI) name no product directory ([Paths] KERNEL); run the setup program (or "
        "setup-install --user --kernel DIR) in this directory first";
    return false;
  }
  if (!Setting("Extensions", "C", &in->cExt)) in->cExt = ".c";
  if (!Setting("Extensions", "CPP", &in->cppExt)) in->cppExt = ".cc";
  if (!Setting("Extensions", "LIB", &in->libExt)) in->libExt = ".so";
  std::string obj = ".o";
  // Because Setting writes only on success, obj keeps ".o" when the setting is missing.
  Setting("Extensions", "OBJ", &obj);
  for (const std::string *ext : {&in->cExt, &in->cppExt, &in->libExt, &obj})
    if (!PlainExtension(*ext)) {
      *error = "the settings give a file extension that is not plain ('" + *ext + "')";
      return false;
    }
  // These answer the compile command's references to the source, the target and whether
  // derivatives are wanted, before the settings are consulted.
  const std::vector<std::pair<std::string, std::string>> arguments = {
      {"Compiler.SOURCE", kSource}, {"Compiler.TARGET", kTarget},
      {"Compiler.DIFF", derivatives ? "y" : "n"}};
  if (!Setting("Compiler", "MAKERHS", &in->command, arguments)) {
    *error = "the settings give no compile command ([Compiler] MAKERHS)";
    return false;
  }
  if (!Setting("Compiler", "BATCH", &in->script)) in->script.clear();
  if (in->script.empty() || access(in->script.c_str(), R_OK) != 0) {
    *error = "the compile script " + (in->script.empty() ? "([Compiler] BATCH)" : in->script) +
             " is missing: run a full installation in the product directory " + kernel;
    return false;
  }
  std::string include, headerName;
  // The && skips reading HEADERF when INCLUDE is missing, which leaves headerName empty.
  if (Setting("Paths", "INCLUDE", &include) && Setting("Compiler", "HEADERF", &headerName))
    in->header = include + headerName;
  // With headerName empty, the default text includes "mdc_sys.h".
  if (!Setting("Compiler", "HEADER", &in->headerText))
    in->headerText = "#include \"" + (headerName.empty() ? "mdc_sys.h" : headerName) + "\"\n";
  // headerText cannot be empty here, because Setting gives only non-empty text and the default is
  // not empty, so back() is defined.
  if (in->headerText.back() != '\n') in->headerText += '\n';
  // No separator is added: a KERNEL of "/opt/k/" gives "/opt/k/autodif.o".
  in->runtime = kernel + "autodif" + obj;
  Setting("Libraries", "AUTODIF", &in->derivgen);
  if (!Setting("Compiler", "LOGFILE", &in->logFile)) in->logFile = "ErrLog";
  std::string option;
  in->symbolic = !(Setting("Libraries", "AUTODIFOPT", &option) && option == "-");
  Setting("Compiler", "EXTDIFF", &in->extDiff);
  Setting("Compiler", "EXTDIFFB", &in->extDiffBatch);
  return true;
}

}  // namespace host
