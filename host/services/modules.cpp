// Modules known by their path, locked through the loader by a [Libraries]
// key of private settings.
#include "services/modules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "elfimage.h"
#include "lifecycle.h"
#include "services/core.h"
#include "services/inter.h"
#include "toolkit.h"

namespace host {

namespace {

// The private directory: its .morvaldrc holds one [Libraries] key per file
// loaded (told apart by device and inode), whose value is a link in the
// directory, named relative to it ("./MODULE1.so"): the directory is the
// current one while the loader reads the settings.  Before each lock the
// link is pointed at /proc/self/fd/N of the descriptor the file was checked
// through, so the loader opens that very file, whatever its path names by
// then.  A link keeps the value a plain path whatever the module's path or
// the temporary directory's holds ("~", "$(", a backquote or a length the
// settings line would not hold).  The directory is an owned directory of
// common/lifecycle.h, removed however the program ends.
class PrivateSettings {
 public:
  static PrivateSettings &Instance() {
    static PrivateSettings *settings = new PrivateSettings;  // its directory goes at exit
    return *settings;
  }

  bool Ready() const { return !Dir().empty(); }
  const std::string &Dir() const { return dir_.Path(); }
  const std::string &Problem() const { return problem_; }
  static std::string LinkOf(const std::string &key) { return "./" + key + ".so"; }

  // The key of the file described by info, made when it has none, with its
  // link pointed at target.
  bool KeyFor(const struct stat &info, const std::string &target, std::string *key,
              std::string *error) {
    const FileId id{info.st_dev, info.st_ino};
    auto found = keys_.find(id);
    if (found == keys_.end()) {
      keys_[id] = "MODULE" + std::to_string(keys_.size() + 1);
      if (!WriteSettings(error)) {
        keys_.erase(id);
        return false;
      }
      found = keys_.find(id);
    }
    const std::string link = Dir() + "/" + found->second + ".so";
    const bool unlinked = unlink(link.c_str()) == 0 || errno == ENOENT;
    if (!unlinked || symlink(target.c_str(), link.c_str()) != 0) {
      *error = "cannot make the private settings link " + link + ": " + std::strerror(errno);
      return false;
    }
    *key = found->second;
    return true;
  }

 private:
  using FileId = std::pair<dev_t, ino_t>;

  PrivateSettings() : dir_(morv::TemporaryDirectory() + "/morvhost-XXXXXX") {
    if (Dir().empty())
      problem_ = "cannot make a private directory in " + morv::TemporaryDirectory() + ": " +
                 std::strerror(errno);
  }

  bool WriteSettings(std::string *error) {
    std::string text = "[Libraries]\n";
    for (const auto &[id, key] : keys_) text += key + "=" + LinkOf(key) + "\n";
    text += "\n[KernelErrors]\nLIBLOAD=- cannot load.~\n";
    std::string path = Dir() + "/.morvaldrc";
    FILE *file = std::fopen(path.c_str(), "w");
    bool ok = file && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (file && std::fclose(file) != 0) ok = false;
    if (!ok) *error = "cannot write the private settings file " + path;
    return ok;
  }

  morv::OwnedDirectory dir_;
  std::string problem_;
  std::map<FileId, std::string> keys_;  // file -> key
};

void (*checkedHook)(const std::string &name) = nullptr;

// Refuses what cannot be a module before the loader sees it, so the message
// names the user's path: no regular file, no ELF file, or one cut short
// (which would end the program by SIGBUS inside the loader).
bool CheckModuleFile(int fd, const std::string &name, struct stat *info, std::string *error) {
  const std::string head = "cannot load module '" + name + "': ";
  if (fstat(fd, info) != 0) {
    *error = head + std::strerror(errno);
    return false;
  }
  if (S_ISDIR(info->st_mode)) {
    *error = head + "it is a directory, not a shared object";
    return false;
  }
  if (!S_ISREG(info->st_mode)) {
    *error = head + "it is not a regular file";
    return false;
  }
  unsigned char magic[4] = {};
  ssize_t got = pread(fd, magic, sizeof magic, 0);
  if (got != static_cast<ssize_t>(sizeof magic) || magic[0] != 0x7f || magic[1] != 'E' ||
      magic[2] != 'L' || magic[3] != 'F') {
    *error = head + "it is not a shared object (not an ELF file)";
    return false;
  }
  std::string why;
  if (!hostsupport::ElfImageFits(fd, info->st_size, &why)) {
    *error = head + why;
    return false;
  }
  return true;
}

// The loader's messages about the module, with the private link's path
// replaced by the user's.
std::string LoaderReason(const std::vector<std::string> &texts, const std::string &link,
                         const std::string &path) {
  std::string reason;
  for (std::string text : texts) {
    for (size_t at = link.empty() ? std::string::npos : text.find(link); at != std::string::npos;
         at = text.find(link, at + path.size()))
      text.replace(at, link.size(), path);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (text.empty()) continue;
    reason += reason.empty() ? "" : "; ";
    reason += text;
  }
  return reason;
}

// The current directory for a while, given back on destruction.
class InDirectory {
 public:
  explicit InDirectory(const std::string &dir) {
    saved_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    entered_ = saved_ >= 0 && chdir(dir.c_str()) == 0;
  }
  ~InDirectory() {
    if (saved_ < 0) return;
    if (entered_ && fchdir(saved_) != 0) {
      std::fprintf(stderr, "cannot return to the current directory: %s\n", std::strerror(errno));
      std::abort();
    }
    close(saved_);
  }
  bool Entered() const { return entered_; }
  InDirectory(const InDirectory &) = delete;
  InDirectory &operator=(const InDirectory &) = delete;

 private:
  int saved_ = -1;
  bool entered_ = false;
};

}  // namespace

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

void SetModuleCheckedHook(void (*hook)(const std::string &name)) { checkedHook = hook; }

void *LockModuleAt(int fd, const std::string &name, std::string *error) {
  std::string ignored;
  if (!error) error = &ignored;
  struct stat info;
  if (!CheckModuleFile(fd, name, &info, error)) return nullptr;
  PrivateSettings &settings = PrivateSettings::Instance();
  if (!settings.Ready()) {
    *error = settings.Problem();
    return nullptr;
  }
  // The loader opens the file again through the descriptor's own entry, so
  // it gets the file checked above even when its path names another now.
  const std::string through = "/proc/self/fd/" + std::to_string(fd);
  struct stat seen;
  const bool same = stat(through.c_str(), &seen) == 0 && seen.st_dev == info.st_dev &&
                    seen.st_ino == info.st_ino;
  if (!same) {
    *error = "cannot load module '" + name + "': " + through +
             " does not lead to the file checked (is /proc mounted?)";
    return nullptr;
  }
  std::string key;
  if (!settings.KeyFor(info, through, &key, error)) return nullptr;
  if (checkedHook) checkedHook(name);
  std::vector<std::string> texts;

  LibrarySetTables(CoreTable(), InterTable());
  void *module = nullptr;
  {
    // The toolkit finds .morvaldrc in the current directory first; what it
    // read is dropped before and after, so the caller's settings are read
    // afresh from the caller's directory and no store can reach them with
    // the private values.
    InDirectory inside(settings.Dir());
    if (!inside.Entered()) {
      *error = "cannot enter the private directory " + settings.Dir();
      return nullptr;
    }
    hostsupport::ForgetSettings();
    hostsupport::MessageCapture capture;
    // While the loader maps the module and runs its initialisers, a fault
    // (a damaged file whose headers fit its size but whose contents do not,
    // or an initialiser that faults or overflows its stack) ends the
    // program with a message, after the clean-ups.
    morv::FaultEndsWithMessage guard("morvhost: cannot load module '" + name +
                                     "': it faulted while the loader mapped it or ran its "
                                     "initialisers (a damaged file?)\n");
    module = LibraryLock(key.c_str());
    texts = capture.Texts();
    hostsupport::ForgetSettings();
  }
  if (!module) {
    std::string reason = LoaderReason(texts, settings.LinkOf(key), name);
    *error = "cannot load module '" + name + "'" + (reason.empty() ? "" : ": " + reason);
  } else {
    for (const std::string &text : texts) hostsupport::ShowMessage(text.c_str());
  }
  return module;
}

}  // namespace host
