// Text forms of class windows in files: the export of a stored form
// through the class into a text file, and the import of a text file through
// the class into a stored form, as the host's Export and Import commands do
// them.  A failure never destroys a file the user had.
// Uses the class host's streams (classstate.h) and POSIX files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "window/classstate.h"

namespace host::win {
namespace {

// A fresh temporary file from the template *temp (beside the target
// `path`), with the mode of the file it replaces (or of a new one), open
// for writing; null with *error when it cannot be made.
FILE *OpenTemporary(const std::string &path, const struct stat *replaced, std::string *temp,
                    std::string *error) {
  int fd = mkstemp(temp->data());
  if (fd < 0) {
    *error = "cannot write '" + path + "': " + std::strerror(errno);
    return nullptr;
  }
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, replaced ? (replaced->st_mode & 07777) : (0666 & ~mask));
  FILE *f = fdopen(fd, "w");
  if (!f) {
    close(fd);
    unlink(temp->c_str());
    *error = "cannot write '" + path + "'";
  }
  return f;
}

// The class's text form of a stored form into f, which is closed; false
// when the class wrote nothing or the file did not take it.
bool WriteTextForm(const ClassMemberTable *m, const std::vector<uint8_t> &stored, FILE *f) {
  ClassWindowRecord w{};
  HostStream *s = NewStream(stored);
  m->ExportDescription(&w, s, f);
  FreeStream(s);
  bool written = std::ftell(f) > 0 && !std::ferror(f);
  if (std::fclose(f) != 0) written = false;
  return written;
}

// A regular file opened for reading (a pipe would block, a directory or a
// device has no form to give); null with *error.
FILE *OpenRegularFile(const std::string &path, std::string *error) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    *error = "cannot read '" + path + "': " + std::strerror(errno);
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    *error = "'" + path + "' is not a regular file";
    return nullptr;
  }
  FILE *f = fdopen(fd, "r");
  if (!f) {
    close(fd);
    *error = "cannot read '" + path + "'";
  }
  return f;
}

bool Fail(std::string *error, const std::string &text) {
  if (error) *error = text;
  return false;
}

}  // namespace

// A window form goes to a fresh temporary file beside the target and takes
// the target's place only when the class wrote it: a class that refuses a
// damaged stored form writes nothing, and the user's file stays as it was.
// Only a regular file (or a new one) is replaced.
bool ExportClassWindow(const ClassMemberTable *m, const std::vector<uint8_t> &stored,
                       const std::string &path, std::string *error) {
  struct stat st;
  bool exists = stat(path.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) return Fail(error, "'" + path + "' is not a regular file");
  std::string temp = path + ".XXXXXX", problem;
  FILE *f = OpenTemporary(path, exists ? &st : nullptr, &temp, &problem);
  if (!f) return Fail(error, problem);
  if (!WriteTextForm(m, stored, f) || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return Fail(error, "the window form was not exported to '" + path + "'");
  }
  return true;
}

// A class that refuses the text writes nothing to the stream: then *stored
// keeps what it held.
bool ImportClassWindow(const ClassMemberTable *m, const std::string &path,
                       std::vector<uint8_t> *stored, std::string *error) {
  std::string problem;
  FILE *f = OpenRegularFile(path, &problem);
  if (!f) return Fail(error, problem);
  ClassWindowRecord w{};
  HostStream *s = NewStream();
  m->ImportDescription(&w, s, f);
  std::fclose(f);
  bool imported = !s->bytes.empty();
  if (imported) *stored = s->bytes;
  FreeStream(s);
  if (!imported) return Fail(error, "'" + path + "' holds no window form the class takes");
  return true;
}

}  // namespace host::win
