/*
 * Fills the settings and interface slots the shared support code needs, then hands the host's core
 * and interface tables to the loader.
 */
#include "services/support.h"

#include "loader.h"
#include "services/core.h"
#include "services/inter.h"
#include "settings.h"

namespace host {

void InstallSupportServices(SaveDialogProc saveDialog) {
  SetSettingsServices(StrTrim, GetParamString, SetParam);
  InterFuncTable &inter = MutableInterTable();
  // Without a dialog the slot keeps its earlier value.
  if (saveDialog) inter.myGetOutputFileName = saveDialog;
  inter.LibraryUnlockRequest = LibraryUnlockRequest;
  inter.Warning = WarningVarargs;
  LibrarySetTables(CoreTable(), InterTable());
}

}  // namespace host
