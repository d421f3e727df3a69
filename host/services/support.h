// Wiring the shared support code into the host stand-in: the settings
// functions in the core table, the loader's services in the interface table,
// and the host's tables registered with the loader.
#ifndef HOST_SERVICES_SUPPORT_H
#define HOST_SERVICES_SUPPORT_H

#include <cstddef>
#include <cstdint>

namespace host {

typedef uint8_t (*SaveDialogProc)(char *buffer, size_t size, const char *defaultName);

// Fills core slots 55, 58, 59 (StrTrim, GetParamString, SetParam) and
// interface slots 150, 156 (LibraryUnlockRequest, Warning), and has
// LibraryLock hand modules CoreTable() and InterTable().  A program with a
// window system passes its save-file dialog for slot 148; headless, that
// slot keeps its trap.  Call before the first module is loaded.
void InstallSupportServices(SaveDialogProc saveDialog = nullptr);

}  // namespace host

#endif
