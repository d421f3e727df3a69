// Modules known by their path, locked through the loader by a [Libraries]
// key of private settings.
#include "services/modules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "services/core.h"
#include "elfimage.h"
#include "services/inter.h"
#include "services/tempdirectories.h"
#include "toolkit.h"

namespace host {

namespace {

// What a signal handler needs to remove the private directory: its path in
// a fixed buffer and how many module links it may hold (MODULE1.so ...).
// Written before what they describe exists, read by RemovePrivateSettingsNow.
struct Removal {
  char dir[256] = {};
  volatile sig_atomic_t dirSet = 0;
  volatile sig_atomic_t links = 0;
};
Removal removal;

// Copies text to out[at...] within size; the new end, or size when it does
// not fit.  Async-signal-safe.
size_t Append(char *out, size_t at, size_t size, const char *text) {
  if (at >= size) return size;
  for (; *text; ++text) {
    if (at + 1 >= size) return size;
    out[at++] = *text;
  }
  out[at] = '\0';
  return at;
}

// The private directory: its .morvaldrc holds one [Libraries] key per file
// loaded (told apart by device and inode), whose value is a link in the
// directory.  Before each lock the link is pointed at /proc/self/fd/N of
// the descriptor the file was checked through, so the loader opens that
// very file, whatever its path names by then.  A link keeps the value a
// plain path whatever the module's path holds ("~", "$(", a backquote or a
// length the settings line would not hold).
class PrivateSettings {
 public:
  static PrivateSettings &Instance() {
    static PrivateSettings *settings = new PrivateSettings;  // removed at exit
    return *settings;
  }

  bool Ready() const { return !dir_.empty(); }
  const std::string &Dir() const { return dir_; }
  const std::string &Problem() const { return problem_; }
  std::string LinkOf(const std::string &key) const {
    auto found = links_.find(key);
    return found == links_.end() ? std::string() : found->second;
  }

  // The key of the file described by info, made when it has none, with its
  // link pointed at target.
  bool KeyFor(const struct stat &info, const std::string &target, std::string *key,
              std::string *error) {
    const FileId id{info.st_dev, info.st_ino};
    auto found = keys_.find(id);
    if (found == keys_.end()) {
      std::string name = "MODULE" + std::to_string(keys_.size() + 1);
      // Counted before it exists, so that a signal never leaves it behind.
      removal.links = static_cast<sig_atomic_t>(keys_.size() + 1);
      keys_[id] = name;
      links_[name] = dir_ + "/" + name + ".so";
      if (!WriteSettings(error)) {
        keys_.erase(id);
        links_.erase(name);
        return false;
      }
      found = keys_.find(id);
    }
    const std::string &link = links_[found->second];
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

  PrivateSettings() {
    std::string base = "/tmp";
    if (const char *tmp = std::getenv("TMPDIR"); tmp && *tmp == '/' && PlainPath(tmp))
      base = tmp;
    std::string pattern = base + "/morvhost-XXXXXX";
    if (pattern.size() >= sizeof removal.dir) {
      problem_ = "the temporary directory's path " + base + " is too long";
      return;
    }
    if (!mkdtemp(pattern.data())) {
      problem_ = "cannot make a private directory in " + base + ": " + std::strerror(errno);
      return;
    }
    dir_ = pattern;
    std::memcpy(removal.dir, dir_.c_str(), dir_.size() + 1);
    removal.dirSet = 1;
    std::atexit([] { Instance().Remove(); });
  }

  // Characters that a settings value keeps as they are when it is read.
  static bool PlainPath(const std::string &path) {
    if (path.size() > 150) return false;
    for (char c : path) {
      bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '/' || c == '.' || c == '_' || c == '-';
      if (!plain) return false;
    }
    return true;
  }

  bool WriteSettings(std::string *error) {
    std::string text = "[Libraries]\n";
    for (const auto &[name, link] : links_) text += name + "=" + link + "\n";
    text += "\n[KernelErrors]\nLIBLOAD=- cannot load.~\n";
    std::string path = dir_ + "/.morvaldrc";
    FILE *file = std::fopen(path.c_str(), "w");
    bool ok = file && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (file && std::fclose(file) != 0) ok = false;
    if (!ok) *error = "cannot write the private settings file " + path;
    return ok;
  }

  void Remove() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    removal.dirSet = 0;
  }

  std::string dir_, problem_;
  std::map<FileId, std::string> keys_;        // file -> key
  std::map<std::string, std::string> links_;  // key -> link
};

void (*checkedHook)(const std::string &name) = nullptr;

// While the loader maps a module and runs its initialisers, a fault (a
// damaged file whose headers fit its size but whose contents do not, or an
// initialiser that faults) ends the program with a message and its private
// directories removed, instead of a crash that leaves them behind.
char loaderFaultText[600];

extern "C" void OnLoaderFault(int) {
  ssize_t ignored = write(STDERR_FILENO, loaderFaultText, std::strlen(loaderFaultText));
  (void)ignored;
  RemovePrivateSettingsNow();
  RemoveTempDirectoriesNow();
  _exit(1);
}

class LoaderFaultGuard {
 public:
  explicit LoaderFaultGuard(const std::string &name) {
    std::snprintf(loaderFaultText, sizeof loaderFaultText,
                  "morvhost: cannot load module '%s': it faulted while the loader mapped it or ran its "
                  "initialisers (a damaged file?)\n",
                  name.c_str());
    struct sigaction action {};
    action.sa_handler = OnLoaderFault;
    sigemptyset(&action.sa_mask);
    for (size_t k = 0; k < kFaults; ++k) sigaction(kFaultSignals[k], &action, &saved_[k]);
  }
  ~LoaderFaultGuard() {
    for (size_t k = 0; k < kFaults; ++k) sigaction(kFaultSignals[k], &saved_[k], nullptr);
  }
  LoaderFaultGuard(const LoaderFaultGuard &) = delete;
  LoaderFaultGuard &operator=(const LoaderFaultGuard &) = delete;

 private:
  static constexpr size_t kFaults = 4;
  static constexpr int kFaultSignals[kFaults] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
  struct sigaction saved_[kFaults];
};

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
    LoaderFaultGuard guard(name);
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

void RemovePrivateSettingsNow() {
  if (!removal.dirSet) return;
  char path[sizeof removal.dir + 32];
  size_t dirEnd = Append(path, 0, sizeof path, removal.dir);
  if (dirEnd >= sizeof path) return;
  if (Append(path, dirEnd, sizeof path, "/.morvaldrc") < sizeof path) unlink(path);
  for (long k = 1; k <= removal.links; ++k) {
    char digits[24];
    size_t count = 0;
    for (long rest = k; rest > 0 && count < sizeof digits - 1; rest /= 10)
      digits[count++] = static_cast<char>('0' + rest % 10);
    char number[24];
    for (size_t i = 0; i < count; ++i) number[i] = digits[count - 1 - i];
    number[count] = '\0';
    size_t end = Append(path, dirEnd, sizeof path, "/MODULE");
    end = Append(path, end, sizeof path, number);
    end = Append(path, end, sizeof path, ".so");
    if (end < sizeof path) unlink(path);
  }
  path[dirEnd] = '\0';
  rmdir(path);
}

}  // namespace host
