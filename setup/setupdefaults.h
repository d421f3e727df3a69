// What the setup dialog starts with: its fields' defaults and the table of
// its Tuning fields.
#ifndef SETUP_SETUPDEFAULTS_H
#define SETUP_SETUPDEFAULTS_H

#include "install.h"

namespace setup {

// A Tuning field: its label, the settings key it fills, the dialog's field
// and Help-menu item (handles of the window toolkit, null until the dialog
// makes them) and its help text.
struct AdjustRow {
  const char *label;
  const char *section;
  const char *key;
  void *field;
  void *item;
  const char *help;
};
// Ended by a row of nulls.
extern AdjustRow Adjust[];

// The dialog's values before the user changes anything: a user
// installation, empty directory, the compilers' defaults and every Tuning
// field with the default of its key.
InstallChoices DialogDefaults();

}  // namespace setup

#endif
