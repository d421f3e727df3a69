// The class host's state and the small helpers its files share (see
// classstate.h).  Uses the window system and the core and interface tables.
#include "window/classstate.h"

#include <cstring>

#include "services/core.h"
#include "services/inter.h"

namespace host::win {

const CoreFuncTable *Core() { return CoreTable(); }
const InterFuncTable *Inter() { return InterTable(); }

ClassHostState &S() {
  static ClassHostState s;
  return s;
}

void Say(const std::string &text) { Report(text); }

void Called(const char *slot) { S().utilityCalls.push_back(slot); }

HostClassWindow *Host(ClassWindowRecord *w, const char *slot) {
  for (HostClassWindow *h : S().windows)
    if (&h->rec == w) return h;
  Say(std::string(slot) + ": not a window record of the host");
  return nullptr;
}

ClassWindowRecord *CurrentClassWindow() {
  if (!S().pushed.empty()) return S().pushed.back();
  return S().menuWindow;
}

char *CopyText(const std::string &text) {
  char *copy = static_cast<char *>(Core()->MemAlloc(text.size() + 1));
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

void AdoptTitle(HostClassWindow *h) {
  if (h->rec.title == h->knownTitle) return;
  if (h->knownTitle) h->oldTitles.push_back(h->knownTitle);
  h->knownTitle = h->rec.title;
}

}  // namespace host::win
