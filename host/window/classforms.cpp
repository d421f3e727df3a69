// Text forms of class windows in files: the export of a stored form
// through the class into a text file, and the import of a text file through
// the class into a stored form, as the host's Export and Import commands do
// them.  A failure never destroys a file the user had.
// Uses the class host's streams (classstate.h), POSIX files and wholefile.h.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "wholefile.h"
#include "window/classstate.h"

namespace host::win {
namespace {

// The class's text form of a stored form into f; false when the class
// wrote nothing.
bool WriteTextForm(const ClassMemberTable *m, const std::vector<uint8_t> &stored, FILE *f) {
  ClassWindowRecord w{};
  HostStream *s = NewStream(stored);
  m->ExportDescription(&w, s, f);
  FreeStream(s);
  return std::ftell(f) > 0;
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

// A window form replaces the target whole (wholefile.h) only when the class
// wrote it: a class that refuses a damaged stored form writes nothing, and
// the user's file stays as it was.
bool ExportClassWindow(const ClassMemberTable *m, const std::vector<uint8_t> &stored,
                       const std::string &path, std::string *error) {
  morv::WholeFile file;
  if (!file.Begin(path.c_str(), 0666)) return Fail(error, "cannot write '" + path + "': " + file.Why());
  FILE *f = file.Stream();
  if (!f || !WriteTextForm(m, stored, f)) return Fail(error, "the window form was not exported to '" + path + "'");
  if (!file.Commit()) return Fail(error, "cannot write '" + path + "': " + file.Why());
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
