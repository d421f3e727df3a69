#include "support.h"

#include "core.h"
#include "inter.h"
#include "loader.h"
#include "settings.h"

namespace host {

void InstallSupportServices(SaveDialogProc saveDialog) {
  SetSettingsServices(StrTrim, GetParamString, SetParam);
  InterFuncTable &inter = MutableInterTable();
  if (saveDialog) inter.myGetOutputFileName = saveDialog;
  inter.LibraryUnlockRequest = LibraryUnlockRequest;
  inter.Warning = WarningVarargs;
  LibrarySetTables(CoreTable(), InterTable());
}

}  // namespace host
