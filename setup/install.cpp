// The installation procedure: the settings file, the support files, the
// differentiation runtime and the installation notice.
#include "install.h"

#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

#include "descfile.h"
#include "endingsignals.h"
#include "lifecycle.h"
#include "settings.h"
#include "tables.h"
#include "wholefile.h"

namespace setup {

const ShellRow shells[] = {
    {"csh", " -f", CompileRhs},
    {"ksh", " ", CompileRhsKsh},
    {nullptr, nullptr, nullptr},
};

int ShellStyleCount() {
  int n = 0;
  while (shells[n].name) ++n;
  return n;
}

namespace {

// The standard shell of each style, used when SHELL is not of that style.
const char *const kStandardShell[] = {"/bin/csh", "/bin/sh"};

// Longest shell name, in SHELL or in the file of shell styles.
constexpr size_t kShellNameMax = 19;
// Longest line read from the file of shell styles.
constexpr size_t kShellsLineMax = 499;
// The "#! " line holds at most this many characters of the Shell path.
constexpr size_t kShellPathMax = 497;
// The runtime compile command, the Shell path field and the current
// directory are kept in buffers of this size.
constexpr size_t kCommandMax = 500;

const char kNoticeLine[] = "MORVALD 1.5? installed on";

__attribute__((format(printf, 2, 3))) void Say(InstallMessages &messages, const char *format,
                                                ...) {
  char text[8192];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  messages.Show(text);
}

bool Exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// SetParam edits the text it is given: it always gets a copy.
int Store(const char *section, const char *key, const std::string &value) {
  std::string copy = value;
  return SetParam(section, key, copy.data());
}

int RemoveSection(const char *section) { return SetParam(section, nullptr, nullptr); }

// A settings value expanded, copied out of the shared buffer; false after the
// settings layer's message.
bool ReadPath(const char *section, const char *key, std::string *value) {
  const char *text = GetParamString(section, key);
  if (!text) return false;
  *value = text;
  return true;
}

// Stores a table line as the scratch value and reads it back expanded.
bool ExpandLine(const char *line, std::string *expanded) {
  if (!Store("TMP", "TMP", line)) return false;
  return ReadPath("TMP", "TMP", expanded);
}

// Writes text and a line break; false when the write failed.
bool WriteLine(FILE *file, const std::string &text) {
  return std::fputs(text.c_str(), file) >= 0 && std::fputc('\n', file) != EOF;
}

std::string Lower(std::string text) {
  for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Strictly newer, to the nanosecond.
bool IsNewer(const struct stat &a, const struct stat &b) {
  if (a.st_mtim.tv_sec != b.st_mtim.tv_sec) return a.st_mtim.tv_sec > b.st_mtim.tv_sec;
  return a.st_mtim.tv_nsec > b.st_mtim.tv_nsec;
}

// The runtime object in the current directory is older than one of its
// sources, or missing.
bool RuntimeNeedsCompiling() {
  struct stat object;
  if (stat("autodif.o", &object) != 0) return true;
  for (const char *source : {"autodif.c", "autodif.cc"}) {
    struct stat st;
    if (stat(source, &st) == 0 && IsNewer(st, object)) return true;
  }
  return false;
}

// ----------------------------------------------------------------------------
// Values the settings file cannot hold.

// Characters never allowed in the product directory: it goes unquoted into
// the compile script and into settings values that are templates.
bool IsForbiddenInDirectory(unsigned char c) {
  return std::isspace(c) || std::iscntrl(c) || std::strchr("~`$%&|;<>()*?[]{}!\"'\\,^#", c);
}

// The part of text the settings file would take for something else: a line
// break, "~" (read as a line break), a backquote (removed on reading), "$("
// (read as a reference) and, in a value that is not a template, "%".
std::string SpecialPart(const std::string &text, bool isTemplate) {
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\n' || c == '\r') return "a line break";
    if (c == '~' || c == '`' || (c == '%' && !isTemplate)) return std::string("\"") + c + "\"";
    if (c == '$' && i + 1 < text.size() && text[i + 1] == '(') return "\"$(\"";
  }
  return "";
}

// The raw values the settings file will hold after step 6, for checking
// what the expanded lines of the written files come to.
class SettingsPreview {
 public:
  explicit SettingsPreview(const std::map<std::string, std::string> &changed) {
    std::string section;
    for (const char *const *line = SetData; *line; ++line) {
      const char *text = *line;
      if (text[0] == '[') {
        section = Lower(std::string(text + 1, std::strcspn(text + 1, "]")));
        continue;
      }
      const char *eq = std::strchr(text, '=');
      if (text[0] == ';' || !eq) continue;
      std::string name = section + "." + Lower(std::string(text, eq));
      values_.emplace(name, eq + 1);  // the first occurrence is the one read
    }
    for (const auto &[name, value] : changed) values_[Lower(name)] = value;
  }

  // The expanded text, or false when it refers to a missing value or goes on
  // without end.
  bool Expand(std::string text, std::string *out) const {
    auto lookup = [this](const std::string &section, const std::string &key, std::string *value) {
      auto found = values_.find(Lower(section + "." + key));
      if (found == values_.end()) return false;
      *value = found->second;
      return true;
    };
    if (hostsupport::ExpandReferences(&text, lookup) != hostsupport::Expansion::kDone) return false;
    std::erase(text, '`');
    *out = text;
    return true;
  }

 private:
  std::map<std::string, std::string> values_;
};

std::string WithFinalSlash(std::string directory) {
  if (directory.empty() || directory.back() != '/') directory += '/';
  return directory;
}

// A compiler field as its settings value: a blank field becomes a backquote,
// which reads back as the empty text (an empty value reads as missing, and
// the compile script's reference to it would not expand).
std::string FieldValue(const std::string &text) {
  return text.find_first_not_of(" \t\r\n\x1a") == std::string::npos ? "`" : text;
}

std::string IncludeValue(const InstallChoices &choices) {
  return choices.include + " -I" + WithFinalSlash(choices.kernel);
}

// Checks that each line of a table, expanded, fits the buffers it passes
// through.
std::string CheckExpandedTable(const SettingsPreview &preview, const char *const *table,
                               int firstLine, const char *what) {
  for (int i = firstLine; table[i]; ++i) {
    std::string expanded;
    if (!preview.Expand(table[i], &expanded) || expanded.size() >= kParBufSize) {
      char text[300];
      std::snprintf(text, sizeof text,
                    "Line %d of the %s would be longer than %zu characters with these values.",
                    i + 1, what, kParBufSize - 1);
      return text;
    }
  }
  return "";
}

void AppendFinalSentence(std::string *why) {
  if (!why->empty()) *why += "\nNothing was written.";
}

}  // namespace

// ----------------------------------------------------------------------------

unsigned PermissionsMode(const char *permissions) {
  static const char kLetters[] = "rwx";
  static const unsigned kWeights[] = {4, 2, 1};
  static const unsigned kTriples[] = {64, 8, 1};
  unsigned mode = 0;
  for (int i = 0; i < 9 && permissions[i]; ++i) {
    if (permissions[i] == kLetters[i % 3]) mode += kWeights[i % 3] * kTriples[i / 3];
  }
  return mode;
}

int CreateFile(const char *path, const char *const *lines, const char *permissions, int expand,
               InstallMessages &messages) {
  const std::string file = path;  // path may lie in ParBuf
  // The file is replaced whole with the table's mode, a read-only file of an
  // earlier installation too; a failure leaves the old one as it was.
  morv::WholeFile whole;
  FILE *out = whole.Begin(file.c_str(), PermissionsMode(permissions), morv::WholeFile::kExactMode)
                  ? whole.Stream()
                  : nullptr;
  if (!out) {
    Say(messages, "Cannot open file '%s'", file.c_str());
    return 0;
  }
  bool written = true;
  for (const char *const *line = lines; *line && written; ++line) {
    std::string text = *line;
    if (expand && !ExpandLine(*line, &text)) {
      written = false;  // the settings layer has said why
      break;
    }
    written = WriteLine(out, text);
  }
  if (written && !whole.Commit()) written = false;
  if (!written) {
    Say(messages, "Cannot write file '%s'", file.c_str());
  } else if (expand) {
    RemoveSection("TMP");
  }
  return 1;
}

std::string RefusedValue(const InstallChoices &c) {
  std::string why;
  for (char ch : c.kernel) {
    if (IsForbiddenInDirectory(static_cast<unsigned char>(ch))) {
      why = "The MORVALD directory must not contain blanks, shell metacharacters or any of "
            "the characters ~ ` $ % , \\ (found ";
      why += std::isprint(static_cast<unsigned char>(ch)) ? std::string("\"") + ch + "\""
                                                           : std::string("a blank");
      why += ").";
      AppendFinalSentence(&why);
      return why;
    }
  }
  struct Field {
    const char *label;
    const char *key;
    std::string value;
    bool isTemplate;
  };
  std::vector<Field> fields = {
      {"MORVALD directory", "KERNEL", WithFinalSlash(c.kernel), false},
      {"C compiler Include", "INCLUDE", IncludeValue(c), false},
      {"C compiler Libraries", "LIB", c.libraries, false},
      {"C++ compiler Name", "CPPNAME", c.cppName, false},
      {"C++ compiler Options", "CPPLIB", c.cppOptions, false},
  };
  for (const TuningValue &t : c.tuning) {
    fields.push_back({t.label.c_str(), t.key.c_str(), t.text, true});
  }
  for (const Field &f : fields) {
    std::string part = SpecialPart(f.value, f.isTemplate);
    if (!part.empty()) {
      why = std::string("The ") + f.label + " field holds " + part +
            ", which the settings file cannot hold.";
      break;
    }
    if (std::strlen(f.key) + 1 + f.value.size() > kSettingsLineMax) {
      why = std::string("The ") + f.label + " field is too long: a line of the settings file " +
            "holds at most " + std::to_string(kSettingsLineMax) + " characters.";
      break;
    }
  }
  if (why.empty() && c.kind == kFullInstallation) {
    if (c.shellPath.find_first_of("\r\n") != std::string::npos ||
        c.shellPath.find_first_not_of(" \t") == std::string::npos) {
      why = "The Shell path field must name the shell that runs the compile script, on one line.";
    } else if (c.shellPath.size() > kShellPathMax) {
      why = "The Shell path field is longer than " + std::to_string(kShellPathMax) +
            " characters.";
    } else if (c.shellStyle < 1 || c.shellStyle > ShellStyleCount()) {
      why = "Choose a shell style.";
    } else if (c.cppName.size() + c.cppOptions.size() + 40 > kCommandMax) {
      why = "The C++ compiler Name and Options fields are too long for the compile command.";
    }
  }
  if (why.empty()) {
    SettingsPreview preview({{"paths.kernel", WithFinalSlash(c.kernel)},
                             {"paths.kernelw", "./"},
                             {"compiler.include", IncludeValue(c)},
                             {"compiler.lib", FieldValue(c.libraries)},
                             {"compiler.cppname", FieldValue(c.cppName)},
                             {"compiler.cpplib", FieldValue(c.cppOptions)}});
    if (c.kind == kFullInstallation) {
      why = CheckExpandedTable(preview, shells[c.shellStyle - 1].script, 1, "compile script");
      if (why.empty()) why = CheckExpandedTable(preview, IncludeRhs, 0, "header for compiled systems");
      for (const char *key : {"BATCH", "HEADERF"}) {
        std::string value;
        if (why.empty() && !preview.Expand(std::string("$(Compiler.") + key + ")", &value)) {
          why = "The settings cannot be expanded.";
        }
      }
    }
    const char *const userLine[] = {"$(Paths.KERNEL)autodif$(Extensions.OBJ)", nullptr};
    if (why.empty()) why = CheckExpandedTable(preview, userLine, 0, "runtime object's path");
  }
  AppendFinalSentence(&why);
  return why;
}

namespace {

// Step 7: the file-number file, from an older name or new with "-".
void MakeFileNumberFile() {
  std::string names, older;
  if (!ReadPath("Files", "NAMES", &names)) return;
  // The older file moves to the new name, which holds no file: a move, not
  // the replacement of a file, so no rename of wholefile.h.
  if (!Exists(names) && ReadPath("Files", "NAMES1.2", &older) && Exists(older)) {
    std::rename(older.c_str(), names.c_str());
  }
  if (Exists(names)) return;
  morv::WholeFile whole;  // a failure is not reported
  if (whole.Begin(names.c_str(), 0644, morv::WholeFile::kExactMode) && morv::WriteAt(whole.Fd(), "-", 1, 0))
    whole.Commit();
}

// Step 8.2: the compile script.
bool WriteCompileScript(const InstallChoices &c, InstallMessages &messages) {
  std::string batch;
  if (!ReadPath("Compiler", "BATCH", &batch)) return false;
  // Written whole and given its mode 0755 before it takes the name, so that
  // no half-written script is ever there to be run.
  morv::WholeFile whole;
  FILE *out = whole.Begin(batch.c_str(), 0755, morv::WholeFile::kExactMode) ? whole.Stream() : nullptr;
  if (!out) {
    Say(messages, "Cannot open batch file for compiler '%s'", batch.c_str());
    return false;
  }
  bool written = WriteLine(out, "#! " + c.shellPath.substr(0, kShellPathMax));
  const char *const *script = shells[c.shellStyle - 1].script;
  for (int i = 1; script[i] && written; ++i) {
    std::string line;
    written = ExpandLine(script[i], &line) && WriteLine(out, line);
  }
  RemoveSection("TMP");
  if (written && !whole.Commit()) written = false;
  if (!written) Say(messages, "Cannot write file '%s'", batch.c_str());
  return true;
}

// The ending signal that stopped a compile: the one that ended the shell,
// or the one that ended the command as the shell reports it (status 128 plus
// its number); 0 for a compile that ended by itself.
int InterruptingSignal(int status) {
  int signal = 0;
  if (WIFSIGNALED(status)) signal = WTERMSIG(status);
  if (WIFEXITED(status) && WEXITSTATUS(status) > 128) signal = WEXITSTATUS(status) - 128;
  sigset_t ending;
  morv::EndingSignalSet(&ending);
  return signal > 0 && signal < NSIG && sigismember(&ending, signal) == 1 ? signal : 0;
}

// Runs a command through the shell in the child group of lifecycle.h, so
// that an ending stops it and all it started; false when it could not be
// run.
bool RunInChildGroup(const std::string &command, int *status) {
  const pid_t child = morv::ForkChildGroup();
  if (child < 0) return false;
  if (child == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  return morv::WaitChildGroup(child, status);
}

// Step 8.4: the differentiation runtime, compiled in the current directory
// when its object is missing or older than a source.  A compile that a
// signal stopped ends the installation by that signal; only one that fails
// switches symbolic differentiation off.
void CompileRuntime(const std::string &command, InstallMessages &messages) {
  if (!RuntimeNeedsCompiling()) return;
  // An object left from before must not pass for the result of this run: it
  // goes aside, and comes back only when the program ends before the
  // compile has.
  morv::FileAside oldObject("autodif.o");
  if (!oldObject.Listed()) unlink("autodif.o");
  int status = 0;
  const bool ran = RunInChildGroup(command, &status);
  if (const int signal = ran ? InterruptingSignal(status) : 0) morv::EndBySignal(signal);
  oldObject.KeepNew();
  bool compiled = ran && WIFEXITED(status) && WEXITSTATUS(status) == 0 && Exists("autodif.o");
  if (!compiled) {
    messages.Show("Cannot compile autodif.cc.\nSymbolical differentiation feature will be "
                  "disabled.\nPlease check the name of C++ compiler\nand ensure it is "
                  "accessable via the PATH variable");
    Store("Libraries", "AUTODIFOPT", "-");
  }
}

// Step 12: the current class from the class description file.  The line
// after "&hierarchy" names the class and its description file; a file that
// does not hold such a line, or whose lines cannot be read, is a failure.
bool ReadCurrentClass(InstallMessages &messages) {
  std::string classFile;
  if (!ReadPath("Files", "CLASSFILE", &classFile)) return false;
  if (!DescOpen(classFile.c_str())) {
    Say(messages, "Cannot open class description file\n%s", classFile.c_str());
    return false;
  }
  char line[kDescLineSize];
  char name[kDescLineSize], file[kDescLineSize];
  bool named = FindLine("&hierarchy") >= 0 && GetLine(line) && line[0] != '&' &&
               std::sscanf(line, "%349s %349s", name, file) == 2;
  bool damaged = DescFailed() != 0;
  DescClose();
  if (damaged || !named) {
    Say(messages,
        "The class description file\n%s\ndoes not name the current class and its "
        "description file\n(the line after &hierarchy)",
        classFile.c_str());
    return false;
  }
  const char *path = GetParam("Files", "CLASSFILECUR", static_cast<const char *>(file));
  if (!path) return false;
  std::string classPath = path;
  Store("Currents", "CLASSCUR", name);
  Store("Files", "CLASSFILECUR", classPath);
  return true;
}

// The user's settings file while an installation runs.  The toolkit
// rewrites it in place for every key, so that between two stores it may be
// cut: the old file is set aside (lifecycle.h) until the installation is
// complete.  Every ending of the program puts it back whole (or, where there
// was none, removes the new one); a failure puts it back (or, where there
// was none, leaves the new one, whole).  Where the settings file is a link,
// the file it names is the one set aside and replaced; the link stays.
class SettingsFileSwap {
 public:
  static constexpr char kPath[] = "./.morvaldrc";

  // Writes the default lines as the new settings file; false after a
  // message, the old file as it was.
  bool Create(InstallMessages &messages) {
    char file[PATH_MAX];
    const char *why = nullptr;
    struct stat st;
    // A target that the rules of wholefile.h refuse is left to CreateFile,
    // which says why.
    const bool reached = morv::ReplacementTarget(kPath, file, &why);
    const bool exists = reached && lstat(file, &st) == 0;
    if (reached && (!exists || S_ISREG(st.st_mode))) {
      hadOld_ = exists;
      old_.emplace(file);
      if (!old_->Listed()) {
        Say(messages, "Cannot keep a copy of the settings file '%s'", kPath);
        return false;
      }
    }
    if (!CreateFile(kPath, SetData, "rw-r--r--", 0, messages)) {
      Say(messages, "Cannot open settings file '%s'", kPath);
      Restore();
      return false;
    }
    return true;
  }

  // The installation failed: the old file is the settings file again.
  void Restore() {
    if (!hadOld_) return Keep();
    if (old_) old_->PutBack();
    ReloadSettingsFile();
  }

  // The installation is complete: the new file stays.
  void Keep() {
    if (old_) old_->KeepNew();
  }

 private:
  std::optional<morv::FileAside> old_;
  bool hadOld_ = false;
};

}  // namespace

namespace {
bool InstallWithSettingsFile(const InstallChoices &c, InstallMessages &messages);
}  // namespace

bool SetupInstall(const InstallChoices &c, InstallMessages &messages) {
  // Steps 1 to 4: the product directory and the kind of installation.
  if (c.kernel.empty()) {
    messages.Show("Specify full path to the MORVALD's home directory");
    return false;
  }
  std::string host = WithFinalSlash(c.kernel) + "morvald";
  if (!Exists(host)) {
    messages.Show("The path you've specified does not contain MORVALD executable");
    return false;
  }
  std::string refused = RefusedValue(c);
  if (!refused.empty()) {
    messages.Show(refused.c_str());
    return false;
  }

  // Step 5: the settings file from the defaults, only now that the values
  // are known to fit; a failure later brings the user's old file back.
  SettingsFileSwap settingsFile;
  if (!settingsFile.Create(messages)) return false;
  ReloadSettingsFile();
  if (!InstallWithSettingsFile(c, messages)) {
    settingsFile.Restore();
    return false;
  }
  settingsFile.Keep();
  return true;
}

namespace {

// Steps 6 to 13.
bool InstallWithSettingsFile(const InstallChoices &c, InstallMessages &messages) {
  const bool full = c.kind == kFullInstallation;

  // Step 6: the dialog's values.
  Store("Paths", "KERNEL", WithFinalSlash(c.kernel));
  Store("Paths", "KERNELW", "./");
  if (const char *kernel = GetParam("Paths", "KERNEL")) {
    Store("Compiler", "INCLUDE", c.include + " -I" + kernel);
  }
  Store("Compiler", "LIB", FieldValue(c.libraries));
  Store("Compiler", "CPPNAME", FieldValue(c.cppName));
  Store("Compiler", "CPPLIB", FieldValue(c.cppOptions.substr(0, kCommandMax - 1)));
  char compAutodif[kCommandMax];
  std::snprintf(compAutodif, sizeof compAutodif, "%s -c -o autodif.o autodif.cc %s",
                c.cppName.c_str(), c.cppOptions.c_str());
  for (const TuningValue &t : c.tuning) {
    std::string text = t.text;
    StrTrim(text.data());
    text.resize(std::strlen(text.c_str()));
    Store(t.section.c_str(), t.key.c_str(), text.empty() ? "`" : text);
  }

  // Step 7.
  MakeFileNumberFile();

  std::string path;
  if (full) {
    // Step 8: the product directory's files and the runtime.
    if (ReadPath("Files", "INITFILE", &path)) CreateFile(path.c_str(), init, "r--r--r--", 0, messages);
    if (!WriteCompileScript(c, messages)) return false;
    const char *include = GetParam("Paths", "INCLUDE");
    if (include && GetParamAppend("Compiler", "HEADERF")) {
      path = ParBuf;
      CreateFile(path.c_str(), IncludeRhs, "r--r--r--", 1, messages);
    }
    CompileRuntime(compAutodif, messages);
  } else {
    // Step 9: the runtime the full installation compiled.
    Store("TMP", "TMP", "$(Paths.KERNEL)autodif$(Extensions.OBJ)");
    const char *object = GetParam("TMP", "TMP");
    if (!object || !Exists(object)) {
      messages.Show("Could not run C++ compiler during the full installation.\nSymbolical "
                    "differentiation feature will be disabled.");
      Store("Libraries", "AUTODIFOPT", "-");
    }
  }

  // Steps 10 and 11: no visuals file, the default palette.
  if (ReadPath("Files", "VN", &path)) unlink(path.c_str());
  if (ReadPath("Files", "PALETTE", &path)) CreateFile(path.c_str(), Palette, "rw-r--r--", 0, messages);

  // Step 12.
  if (!ReadCurrentClass(messages)) return false;

  // Step 13: the notice, only when the user allowed it.
  if (c.sendNotice && !c.noticeRecipient.empty()) SendNotice(c.noticeRecipient, NoticeText(c.kind), messages);
  return true;
}

}  // namespace

bool DefaultSetting(const char *section, const char *key, std::string *value) {
  return hostsupport::DefaultSettingValue(section, key, value);
}

// ----------------------------------------------------------------------------
// Shell styles.

int ShellStyleOf(const char *shellsFile, const char *shellVariable) {
  if (!shellVariable || !*shellVariable) return 0;
  const char *slash = std::strrchr(shellVariable, '/');
  std::string shell = slash ? slash + 1 : shellVariable;
  if (shell.empty() || shell.size() > kShellNameMax) return 0;
  FILE *in = std::fopen(shellsFile, "r");
  if (!in) return 0;
  int style = 0;
  char line[kShellsLineMax + 1];
  while (std::fgets(line, sizeof line, in)) {
    size_t length = std::strlen(line);
    if (length > 0 && line[length - 1] != '\n' && !std::feof(in)) {
      // A line longer than the reader takes: skip the rest of it.
      int ch;
      while ((ch = std::fgetc(in)) != EOF && ch != '\n') {
      }
    }
    StrTrim(line);
    if (!std::isalpha(static_cast<unsigned char>(line[0])) ||
        !isascii(static_cast<unsigned char>(line[0]))) {
      continue;
    }
    char word[kShellNameMax + 2];
    char kind;
    if (std::sscanf(line, "%20s %c", word, &kind) != 2) continue;
    if (std::strlen(word) > kShellNameMax || shell != word) continue;
    switch (std::tolower(static_cast<unsigned char>(kind))) {
      case 'c': style = kCshStyle; break;
      case 'k': style = kKshStyle; break;
      default: break;
    }
  }
  std::fclose(in);
  return style;
}

int InitialShellStyle(const char *shellsFile, const char *shellVariable) {
  int style = ShellStyleOf(shellsFile, shellVariable);
  return style ? style : kKshStyle;
}

std::string ShellPathFor(int style, const char *shellsFile, const char *shellVariable) {
  if (style < 1 || style > ShellStyleCount()) style = kKshStyle;
  std::string shell = ShellStyleOf(shellsFile, shellVariable) == style
                          ? std::string(shellVariable)
                          : std::string(kStandardShell[style - 1]);
  std::string path = shell + shells[style - 1].option;
  if (path.size() > kCommandMax - 1) path.resize(kCommandMax - 1);
  return path;
}

size_t RemoveForbiddenPathChars(std::string *text) {
  size_t before = text->size();
  std::erase_if(*text, [](char c) { return c == ' ' || c == '\\' || c == ','; });
  return before - text->size();
}

// ----------------------------------------------------------------------------
// The installation notice.

namespace {

// Which end of the program the pipe serves.
enum class PipeEnd { kInput, kOutput };

struct PipedRun {
  enum { kRan, kNoPipe, kNoProcess } outcome = kRan;
  int status = 0;      // its wait status, when it ran
  size_t written = 0;  // bytes of the input it took
};

// Runs a program found on PATH, without a shell, with one pipe: *text is
// written to its standard input, or its standard output is read into *text.
PipedRun RunPiped(const char *const argv[], PipeEnd end, std::string *text) {
  PipedRun run;
  int fds[2];
  if (pipe(fds) != 0) {
    run.outcome = PipedRun::kNoPipe;
    return run;
  }
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    run.outcome = PipedRun::kNoProcess;
    return run;
  }
  if (pid == 0) {
    if (end == PipeEnd::kInput)
      dup2(fds[0], STDIN_FILENO);
    else
      dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    execvp(argv[0], const_cast<char *const *>(argv));
    _exit(127);
  }
  if (end == PipeEnd::kInput) {
    close(fds[0]);
    struct sigaction ignore = {}, old = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);
    while (run.written < text->size()) {
      ssize_t n = write(fds[1], text->data() + run.written, text->size() - run.written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      run.written += static_cast<size_t>(n);
    }
    close(fds[1]);
    sigaction(SIGPIPE, &old, nullptr);
  } else {
    close(fds[1]);
    text->clear();
    char buffer[512];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) != 0) {
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      text->append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
  }
  while (waitpid(pid, &run.status, 0) < 0 && errno == EINTR) {
  }
  return run;
}

// The output of uname -a, read through a pipe; empty when it does not run.
std::string SystemDescription() {
  const char *const argv[] = {"uname", "-a", nullptr};
  std::string text;
  PipedRun run = RunPiped(argv, PipeEnd::kOutput, &text);
  if (run.outcome != PipedRun::kRan || !WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0)
    return "";
  return text;
}

std::string NoticeHeading(int kind) {
  std::string line = kNoticeLine;
  line[line.find('?')] = kind == kFullInstallation ? 'm' : 'u';
  return line;
}

}  // namespace

std::vector<std::string> NoticeLines(int kind) {
  std::string description = SystemDescription();
  if (description.empty()) return {};
  std::vector<std::string> lines;
  std::string all = NoticeHeading(kind) + "\n" + description;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    std::string line = all.substr(start, std::min<size_t>(end - start, 499));
    StrTrim(line.data());
    line.resize(std::strlen(line.c_str()));
    if (!line.empty()) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::string NoticeText(int kind) {
  std::string text = "\n" + NoticeHeading(kind) + "\n" + SystemDescription();
  if (text.back() != '\n') text += '\n';
  return text;
}

bool IsMailAddress(const std::string &recipient) {
  if (recipient.empty() || recipient[0] == '-' || recipient.size() > 254) return false;
  for (char c : recipient) {
    if (!std::isalnum(static_cast<unsigned char>(c)) || !isascii(static_cast<unsigned char>(c))) {
      if (!std::strchr("@._+-", c)) return false;
    }
  }
  return recipient.find('@') != std::string::npos;
}

bool SendNotice(const std::string &recipient, const std::string &text, InstallMessages &messages) {
  auto failed = [&](const char *why) {
    Say(messages, "The installation notice could not be mailed to %s (%s).\nThe installation "
                  "is complete all the same.",
        recipient.c_str(), why);
    return false;
  };
  if (!IsMailAddress(recipient)) return failed("not a mail address");
  const char *const argv[] = {"mail", recipient.c_str(), nullptr};
  std::string input = text;
  PipedRun run = RunPiped(argv, PipeEnd::kInput, &input);
  if (run.outcome == PipedRun::kNoPipe) return failed("no pipe");
  if (run.outcome == PipedRun::kNoProcess) return failed("cannot start the mail command");
  if (!WIFEXITED(run.status)) return failed("the mail command was stopped");
  if (WEXITSTATUS(run.status) == 127) return failed("there is no mail command");
  if (WEXITSTATUS(run.status) != 0) return failed("the mail command failed");
  if (run.written < text.size()) return failed("the mail command did not take the text");
  return true;
}

}  // namespace setup
