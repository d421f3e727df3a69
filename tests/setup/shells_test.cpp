// The shell style of the compile script from shells.mdc and SHELL, the
// directory field's forbidden characters and the Tuning defaults.
#include <gtest/gtest.h>

#include "install.h"
#include "scenario.h"
#include "setupdefaults.h"

namespace {

struct StyleCase {
  const char *file;   // contents of shells.mdc; null: no file
  const char *shell;  // SHELL; null: unset
  int style;          // initial style
  const char *path;   // the Shell path field for that style
};

TEST(ShellStyle, FromShellsFileAndShellVariable) {
  const StyleCase cases[] = {
      {"bash k\ntcsh c\n", "/bin/bash", 2, "/bin/bash "},
      {"bash k\ntcsh c\n", "/usr/bin/tcsh", 1, "/usr/bin/tcsh -f"},
      {"bash k\ntcsh c\n", nullptr, 2, "/bin/sh "},
      {"bash k\ntcsh c\n", "", 2, "/bin/sh "},
      {"bash k\ntcsh c\n", "/usr/bin/fish", 2, "/bin/sh "},
      {nullptr, "/bin/tcsh", 2, "/bin/sh "},
      // Trimmed lines, upper case style letters, comments and the last
      // matching line deciding.
      {"  tcsh   C  \n! tcsh k\n#tcsh k\n", "/bin/tcsh", 1, "/bin/tcsh -f"},
      {"zsh c\nzsh k\n", "/bin/zsh", 2, "/bin/zsh "},
      {"zsh k\nzsh x\n", "/bin/zsh", 2, "/bin/zsh "},
      {"zsh\n", "/bin/zsh", 2, "/bin/sh "},
      {"averyveryverylongshellname k\n", "/bin/averyveryverylongshellname", 2, "/bin/sh "},
  };
  for (const StyleCase &c : cases) {
    Scenario s(false);
    if (c.file) WriteFile(s.Path("shells.mdc"), c.file);
    std::string file = s.Path("shells.mdc");
    EXPECT_EQ(setup::InitialShellStyle(file.c_str(), c.shell), c.style)
        << (c.file ? c.file : "(none)") << " " << (c.shell ? c.shell : "(unset)");
    EXPECT_EQ(setup::ShellPathFor(c.style, file.c_str(), c.shell), c.path);
  }
}

TEST(ShellStyle, OtherStyleChosenTakesItsStandardShell) {
  Scenario s(false);
  WriteFile(s.Path("shells.mdc"), "bash k\ntcsh c\n");
  std::string file = s.Path("shells.mdc");
  EXPECT_EQ(setup::ShellPathFor(setup::kCshStyle, file.c_str(), "/bin/bash"), "/bin/csh -f");
  EXPECT_EQ(setup::ShellPathFor(setup::kKshStyle, file.c_str(), "/bin/tcsh"), "/bin/sh ");
}

TEST(ShellStyle, ShippedFileKnowsTheCommonShells) {
  std::string file = std::string(SETUP_SOURCE_DIR) + "/shells.mdc";
  for (const char *sh : {"/bin/sh", "/bin/bash", "/bin/dash", "/bin/ksh", "/usr/bin/zsh"}) {
    EXPECT_EQ(setup::ShellStyleOf(file.c_str(), sh), setup::kKshStyle) << sh;
  }
  for (const char *sh : {"/bin/csh", "/usr/bin/tcsh"}) {
    EXPECT_EQ(setup::ShellStyleOf(file.c_str(), sh), setup::kCshStyle) << sh;
  }
}

TEST(DirectoryField, EveryForbiddenCharacterIsRemoved) {
  std::string text = "/opt/my dir\\x,y, z";
  EXPECT_EQ(setup::RemoveForbiddenPathChars(&text), 5u);
  EXPECT_EQ(text, "/opt/mydirxyz");
}

TEST(TuningDefaults, FromTheDefaultSettings) {
  setup::InstallChoices c = setup::DialogDefaults();
  ASSERT_EQ(c.tuning.size(), 3u);
  EXPECT_EQ(c.tuning[0].text, "lpr %s");
  EXPECT_EQ(c.tuning[1].text, "ghostview -a5 -magstep 0 %s");
  EXPECT_EQ(c.tuning[2].key, "EXTDIFF");
  EXPECT_EQ(c.tuning[2].text.substr(0, 25), "maple -q <%s >tmp.mo;grep");
  // A key of another section is not taken: [Visual] INCLUDE, not [Paths].
  std::string value;
  ASSERT_TRUE(setup::DefaultSetting("Visual", "INCLUDE", &value));
  EXPECT_EQ(value, "#include <stdio.h>~#include \"$(Visual.WINHEADER)\"~");
  EXPECT_FALSE(setup::DefaultSetting("Visual", "NOSUCHKEY", &value));
}

}  // namespace
