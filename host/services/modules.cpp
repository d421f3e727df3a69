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
#include "services/inter.h"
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

// The private directory: its .morvaldrc holds one [Libraries] key per path,
// whose value is a link in the directory to the module.  A link keeps the
// value a plain path whatever the module's path holds ("~", "$(", a
// backquote or a length the settings line would not hold).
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

  // The key of the module at the absolute path, made when it has none.
  bool KeyFor(const std::string &absolute, std::string *key, std::string *error) {
    auto found = keys_.find(absolute);
    if (found != keys_.end()) {
      *key = found->second;
      return true;
    }
    std::string name = "MODULE" + std::to_string(keys_.size() + 1);
    std::string link = dir_ + "/" + name + ".so";
    // Counted before it exists, so that a signal never leaves it behind.
    removal.links = static_cast<sig_atomic_t>(keys_.size() + 1);
    if (symlink(absolute.c_str(), link.c_str()) != 0) {
      *error = "cannot make the settings key for '" + absolute + "': " + std::strerror(errno);
      return false;
    }
    keys_[absolute] = name;
    links_[name] = link;
    if (!WriteSettings(error)) {
      keys_.erase(absolute);
      links_.erase(name);
      unlink(link.c_str());
      return false;
    }
    *key = name;
    return true;
  }

 private:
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
  std::map<std::string, std::string> keys_;   // absolute path -> key
  std::map<std::string, std::string> links_;  // key -> link
};

bool IsElfFile(const std::string &path, const std::string &absolute, std::string *error);

// Refuses what cannot be a module before the loader sees it, so the message
// names the user's path.
bool CheckModuleFile(const std::string &path, std::string *absolute, std::string *error) {
  if (path.empty()) {
    *error = "no module path given (an empty name)";
    return false;
  }
  if (path[0] == '/') {
    *absolute = path;
  } else {
    std::error_code failed;
    std::filesystem::path cwd = std::filesystem::current_path(failed);
    if (failed) {
      *error = "cannot load module '" + path + "': the current directory is unknown";
      return false;
    }
    *absolute = (cwd / path).string();
  }
  struct stat info;
  if (stat(absolute->c_str(), &info) != 0) {
    *error = "cannot load module '" + path + "': " + std::strerror(errno);
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    *error = "cannot load module '" + path + "': it is a directory, not a shared object";
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    *error = "cannot load module '" + path + "': it is not a regular file";
    return false;
  }
  return IsElfFile(path, *absolute, error);
}

// A shared object begins with the ELF magic; anything else is refused here,
// under the user's path, before the loader reports it under its link.
bool IsElfFile(const std::string &path, const std::string &absolute, std::string *error) {
  int fd = open(absolute.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    *error = "cannot load module '" + path + "': " + std::strerror(errno);
    return false;
  }
  unsigned char magic[4] = {};
  ssize_t got = read(fd, magic, sizeof magic);
  close(fd);
  if (got != static_cast<ssize_t>(sizeof magic) || magic[0] != 0x7f || magic[1] != 'E' ||
      magic[2] != 'L' || magic[3] != 'F') {
    *error = "cannot load module '" + path + "': it is not a shared object (not an ELF file)";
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
  std::string absolute;
  if (!CheckModuleFile(path, &absolute, error)) return nullptr;
  PrivateSettings &settings = PrivateSettings::Instance();
  if (!settings.Ready()) {
    *error = settings.Problem();
    return nullptr;
  }
  std::string key;
  if (!settings.KeyFor(absolute, &key, error)) return nullptr;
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
    module = LibraryLock(key.c_str());
    texts = capture.Texts();
    hostsupport::ForgetSettings();
  }
  if (!module) {
    std::string reason = LoaderReason(texts, settings.LinkOf(key), path);
    *error = "cannot load module '" + path + "'" + (reason.empty() ? "" : ": " + reason);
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
