// The installation procedure of the setup program, without the window
// system: the dialog and the command-line driver hand it the dialog's values
// and show its messages through InstallMessages.
//
// A full installation, run in the product directory, writes the settings
// file, the host's resource texts, the compile script, the header for
// compiled systems and the palette, and compiles the differentiation
// runtime; a user installation, run in a working directory, writes the
// settings file and the palette and checks that the runtime was compiled.
#ifndef SETUP_INSTALL_H
#define SETUP_INSTALL_H

#include <string>
#include <vector>

namespace setup {

inline constexpr int kFullInstallation = 1;
inline constexpr int kUserInstallation = 2;

inline constexpr int kCshStyle = 1;
inline constexpr int kKshStyle = 2;

// A shell style: its name, the option written behind the shell's path on the
// script's first line, and its compile script.
struct ShellRow {
  const char *name;
  const char *option;
  const char *const *script;
};
// Style n (counted from 1) is shells[n - 1]; the list ends with a null row.
extern const ShellRow shells[];
int ShellStyleCount();

// Where the installation's messages go: a message box in the dialog, the
// console in the driver.
class InstallMessages {
 public:
  virtual ~InstallMessages() = default;
  virtual void Show(const char *text) = 0;
};

// A Tuning field: its label, the settings key it fills and the text it
// holds.
struct TuningValue {
  std::string label;
  std::string section;
  std::string key;
  std::string text;
};

// The values of the dialog's fields and switches.
struct InstallChoices {
  std::string kernel;  // the MORVALD directory field
  std::string include;
  std::string libraries;
  std::string cppName;
  std::string cppOptions;
  std::string shellPath;
  int shellStyle = kCshStyle;
  int kind = kUserInstallation;
  std::vector<TuningValue> tuning;  // the Tuning fields that exist
  bool sendNotice = false;          // the notice box is ticked
  std::string noticeRecipient;      // empty: there is no notice
};

// Writes the null-terminated table lines to path, replacing the file whole
// (wholefile.h) with exactly the permissions ("rw-r--r--" and the like).
// With expand each line is passed through the settings file first (scratch
// key [TMP] TMP).  0 when the file does not open; 1 otherwise, a write error
// reported (the old file then stays as it was).
int CreateFile(const char *path, const char *const *lines, const char *permissions, int expand,
               InstallMessages &messages);

// The mode a permissions text stands for ("rwxr-xr-x" is 0755).
unsigned PermissionsMode(const char *permissions);

// Runs the installation.  True when it is complete and the program may quit;
// false after a failure's message (the settings file as it was, the other
// files written staying).  An ending of the program (lifecycle.h) before it
// returns leaves the settings file as it was; a compile of the runtime that
// an ending signal stopped ends the program by that signal.
bool SetupInstall(const InstallChoices &choices, InstallMessages &messages);

// Why the settings file or the compile script could not hold the values:
// empty when they can.
std::string RefusedValue(const InstallChoices &choices);

// The default of a key as the default settings file gives it, found the way
// the dialog finds the defaults of its Tuning fields; false when the file
// has no such line.
bool DefaultSetting(const char *section, const char *key, std::string *value);

// The shell style that the file of shell styles gives to the shell named by
// shellVariable (the SHELL variable, a path); 0 when the file does not open,
// the variable is unset or empty, or no line names the shell.
int ShellStyleOf(const char *shellsFile, const char *shellVariable);
// The style the dialog starts with: the style of SHELL, or sh style when it
// has none (the script then runs under /bin/sh).
int InitialShellStyle(const char *shellsFile, const char *shellVariable);
// The Shell path field for a style: SHELL and the style's option when SHELL
// is of that style, otherwise the style's standard shell and its option.
std::string ShellPathFor(int style, const char *shellsFile, const char *shellVariable);

// Removes every character the directory field never holds (blank,
// backslash, comma); returns how many were removed.
size_t RemoveForbiddenPathChars(std::string *text);

// The lines of the installation notice as the dialog shows them, for an
// installation of kind; empty when the system's description cannot be read.
std::vector<std::string> NoticeLines(int kind);
// The text mailed as the notice.
std::string NoticeText(int kind);
// True when a notice recipient is a plain mail address.
bool IsMailAddress(const std::string &recipient);
// Mails text to recipient with the mail command, without a shell; false
// after a message when it could not be sent.
bool SendNotice(const std::string &recipient, const std::string &text, InstallMessages &messages);

// Makes the settings layer read the settings file again (it was written
// from outside).
void ReloadSettingsFile();

}  // namespace setup

#endif
