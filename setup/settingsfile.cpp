// The one place the setup program meets the toolkit's settings cache.
#include <ncbi.h>

#include "install.h"

namespace setup {

void ReloadSettingsFile() { Nlm_FreeConfigStruct(); }

}  // namespace setup
