/*
 * Holds the table of Tuning fields and builds the values the setup dialog starts with.
 * DialogDefaults sets the compiler fields to the same fixed texts that BuildDialog puts in its
 * fields. It then appends a TuningValue only for rows whose key DefaultSetting finds, so the
 * tuning list can be shorter than the table. Each row's field and item start null here and are
 * filled only when the dialog makes them.
 */
#include "setupdefaults.h"

namespace setup {

// HelpProc shows a row's help text for that row's Help item, splitting it into lines at each
// newline; the null row ends every walk over the table.
AdjustRow Adjust[] = {
    {"Printer command", "Visual", "HCPRINTER", nullptr, nullptr,
     "The Printer command input field specifies the command\nused by Morvald to print hardcopy "
     "files.\nThe printer should be capable of printing PostScript files.\n\nIf there is no "
     "printer available, set this field to blank."},
    {"PostScript previewer", "Visual", "HCVIEWER", nullptr, nullptr,
     "The Postscript previewer input field specifies the command\nused by Morvald to visualize "
     "hardcopy files.\n\nIf there is no previewer, set this field to blank."},
    {"External differentiator", "Compiler", "EXTDIFF", nullptr, nullptr,
     "The External differentiator input field specifies commands\nused by Morvald when it tries "
     "to build derivatives\nof 4th and 5th orders using 'symbolical differentiation' "
     "method.\n\nCurrently Morvald can use the Maple system.\n\nNote for unix systems: you can "
     "instruct Morvald to run Maple\non any particular machine:\n   rsh <hostname> maple -q <%s "
     "...\nDon't forget to add the name of your machine to the .rhosts file.\n\nIf the Maple "
     "system is not available, set this field to blank.\nIn such a case only derivatives of "
     "orders 1, 2, and 3 may be\ncomputed 'symbolically'."},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

InstallChoices DialogDefaults() {
  InstallChoices c;
  c.libraries = "-lc -lm";
  c.cppName = "c++";
  c.cppOptions = " -O2 -fPIC -lc -lm";
  c.kind = kUserInstallation;
  for (const AdjustRow *row = Adjust; row->label; ++row) {
    std::string text;
    // A row without a default line is left out, the same test MakeTuningGroup uses, so these
    // values cover the same rows that get dialog fields.
    if (DefaultSetting(row->section, row->key, &text)) {
      c.tuning.push_back({row->label, row->section, row->key, text});
    }
  }
  return c;
}

}  // namespace setup
