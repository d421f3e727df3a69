// The test session: a settings file of its own in a temporary directory.
#include <ncbi.h>
#include <stdlib.h>
#include <unistd.h>


#include "window/session.h"

namespace host::win {
namespace {

std::vector<std::string> &Log() {
  static std::vector<std::string> log;
  return log;
}

MsgAnswer LIBCALLBACK Capture(MsgKey, ErrSev, const char *, const char *message) {
  Log().push_back(message ? message : "");
  return ANS_OK;
}

}  // namespace

void CaptureToolkitMessages() { Nlm_SetMessageHook(Capture); }
const std::vector<std::string> &ToolkitMessages() { return Log(); }
void ForgetToolkitMessages() { Log().clear(); }
void ReloadSettings() { Nlm_FreeConfigStruct(); }

}  // namespace host::win
