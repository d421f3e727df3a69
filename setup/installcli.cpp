// setup-install: the installation without the dialog, for scripted
// installations and tests.  The options are the dialog's fields; what is not
// given keeps the dialog's default.  Every message is written to standard
// output as "[setup] text"; the exit status is 0 when the installation is
// complete and 1 after a failure.  An ending signal ends it by that signal,
// every file it writes whole as it was or as new (lifecycle.h).
//
//   setup-install --full|--user --kernel DIR [--include TEXT]
//     [--libraries TEXT] [--cpp-name TEXT] [--cpp-options TEXT]
//     [--shell-style csh|ksh] [--shell-path TEXT] [--tuning KEY=TEXT]...
//     [--no-tuning KEY]... [--notice RECIPIENT]
//
// A full installation without --kernel takes the current directory.
#include <ncbi.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "install.h"
#include "lifecycle.h"
#include "setupdefaults.h"

namespace {

void Print(const char *text) {
  std::printf("[setup] %s\n", text);
  std::fflush(stdout);
}

class ConsoleMessages : public setup::InstallMessages {
 public:
  void Show(const char *text) override { Print(text); }
};

MsgAnswer LIBCALLBACK PrintMessage(MsgKey, ErrSev, const char *, const char *message) {
  Print(message ? message : "");
  return ANS_OK;
}

int Usage(const char *why) {
  std::fprintf(stderr, "setup-install: %s\n", why);
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  morv::InstallEndings();
  Nlm_SetMessageHook(PrintMessage);
  setup::InstallChoices choices = setup::DialogDefaults();
  const char *shellVariable = std::getenv("SHELL");
  choices.shellStyle = setup::InitialShellStyle("shells.mdc", shellVariable);
  bool shellPathGiven = false;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    auto value = [&](std::string *out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string text;
    if (option == "--full") {
      choices.kind = setup::kFullInstallation;
    } else if (option == "--user") {
      choices.kind = setup::kUserInstallation;
    } else if (option == "--kernel" && value(&text)) {
      choices.kernel = text;
    } else if (option == "--include" && value(&text)) {
      choices.include = text;
    } else if (option == "--libraries" && value(&text)) {
      choices.libraries = text;
    } else if (option == "--cpp-name" && value(&text)) {
      choices.cppName = text;
    } else if (option == "--cpp-options" && value(&text)) {
      choices.cppOptions = text;
    } else if (option == "--shell-style" && value(&text)) {
      choices.shellStyle = text == "csh" ? setup::kCshStyle : setup::kKshStyle;
    } else if (option == "--shell-path" && value(&text)) {
      choices.shellPath = text;
      shellPathGiven = true;
    } else if ((option == "--tuning" || option == "--no-tuning") && value(&text)) {
      std::string key = text.substr(0, text.find('='));
      bool found = false;
      for (auto it = choices.tuning.begin(); it != choices.tuning.end(); ++it) {
        if (it->key != key) continue;
        found = true;
        if (option == "--no-tuning") {
          choices.tuning.erase(it);
        } else {
          it->text = text.find('=') == std::string::npos ? "" : text.substr(text.find('=') + 1);
        }
        break;
      }
      if (!found) return Usage(("no Tuning field " + key).c_str());
    } else if (option == "--notice" && value(&text)) {
      choices.sendNotice = true;
      choices.noticeRecipient = text;
    } else {
      return Usage(("unknown option or missing value: " + option).c_str());
    }
  }
  if (choices.kind == setup::kFullInstallation && choices.kernel.empty()) {
    char *here = getcwd(nullptr, 0);  // as the dialog's Full switch does
    if (here) choices.kernel = here;
    std::free(here);
  }
  if (!shellPathGiven) {
    choices.shellPath = setup::ShellPathFor(choices.shellStyle, "shells.mdc", shellVariable);
  }
  ConsoleMessages messages;
  return setup::SetupInstall(choices, messages) ? 0 : 1;
}
