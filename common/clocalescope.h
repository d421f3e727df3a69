// Formatted numbers in files and texts always use the "C" numeric locale,
// whatever a GUI toolkit set: this scope switches the calling thread to it.
// For the host and the programs; modules format through the core table.
#ifndef MORV_CLOCALESCOPE_H
#define MORV_CLOCALESCOPE_H

#include <locale.h>

class CLocaleScope {
 public:
  CLocaleScope() : old_(uselocale(CLocale())) {}
  ~CLocaleScope() { uselocale(old_); }
  CLocaleScope(const CLocaleScope &) = delete;
  CLocaleScope &operator=(const CLocaleScope &) = delete;

 private:
  static locale_t CLocale() {
    static locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    return c;
  }
  locale_t old_;
};

#endif
