// The text tables the setup program writes its files from: each a list of
// lines ended by a null pointer.
#ifndef SETUP_TABLES_H
#define SETUP_TABLES_H

#include "defaultsettings.h"

namespace setup {

// The default settings file, written to ./.morvaldrc as it stands (kept with
// the settings code, which checks [KernelErrors] texts against it).
inline constexpr const char *const *SetData = hostsupport::kDefaultSettings;
// The host's resource texts (description-file syntax), the product
// directory's init.mpf.
extern const char *const init[];
// The header for compiled systems (mdc_sys.h), written with its settings
// references expanded; a line of one backquote becomes an empty line.
extern const char *const IncludeRhs[];
// The default palette: red, green and blue of 26 colours.
extern const char *const Palette[];
// The compile script in csh and in sh style, written expanded from the
// second line on.
extern const char *const CompileRhs[];
extern const char *const CompileRhsKsh[];

// The number of lines of a table.
int TableLength(const char *const *table);

}  // namespace setup

#endif
