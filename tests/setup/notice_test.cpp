// The installation notice: read without scratch files, mailed only with
// consent, without a shell, to the recipient as an argument.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "install.h"
#include "scenario.h"

namespace {

// Runs uname -a in a throwaway working directory. Its output keeps the command's final line break,
// which both the mailed text and the dialog comparison rely on.
std::string Uname() {
  Scenario s(false);
  return s.Shell("uname -a").output;
}

// A mail command stand-in in its own directory, put first on PATH: it
// records its arguments and the text it was given, and exits with status.
struct FakeMail {
  // A working-directory scenario holding only the script and the two files it writes, removed with
  // the object.
  Scenario bin{false};
  explicit FakeMail(int status) {
    // The script writes each argument on its own line to args and its standard input to text, then
    // exits with the given status.
    WriteFile(bin.Path("mail"),
              "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + Quote(bin.Path("args")) + "\ncat > " +
                  Quote(bin.Path("text")) + "\nexit " + std::to_string(status) + "\n",
              0755);
  }
  std::string Path() const { return "PATH=" + bin.Dir() + ":" + getenv("PATH"); }
  // The args file appears only when the script runs, so its presence shows that the mail command
  // was invoked.
  bool Called() const { return FileExists(bin.Path("args")); }
};

TEST(Notice, NothingIsMailedWithoutConsent) {
  FakeMail mail(0);
  Scenario s(true);
  // No --notice option is given, so no consent.
  RunResult run = s.Install({"--full"}, 022, {mail.Path()});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_FALSE(mail.Called());
}

TEST(Notice, MailedToTheRecipientWithTheKindOfInstallation) {
  const struct {
    const char *kind;
    const char *line;
  } kinds[] = {{"--full", "MORVALD 1.5m installed on"}, {"--user", "MORVALD 1.5u installed on"}};
  for (const auto &k : kinds) {
    FakeMail mail(0);
    Scenario s(true);
    // Files a user may have in the directory, and a planted link.
    WriteFile(s.Path("del2"), "the user's own file");
    // The link points at a file that does not exist, so creating victim would show that something
    // wrote through del1.
    ASSERT_EQ(symlink(s.Path("victim").c_str(), s.Path("del1").c_str()), 0);
    RunResult run = s.Install({k.kind, "--kernel", s.Dir(), "--notice", "notice@example.org"},
                              022, {mail.Path()});
    ASSERT_EQ(run.status, 0) << run.output;
    // A successful mailing is silent.
    EXPECT_EQ(run.output.find("mail"), std::string::npos) << run.output;
    // Exactly one line: the recipient is the sole argument, with no option before it.
    EXPECT_EQ(ReadFile(mail.bin.Path("args")), "notice@example.org\n");
    // The mailed text is an empty line, the kind line, then the uname output.
    EXPECT_EQ(ReadFile(mail.bin.Path("text")), std::string("\n") + k.line + "\n" + Uname());
    // Together these show the notice is not assembled in scratch files named del1, del2 or del3 in
    // the working directory.
    EXPECT_EQ(ReadFile(s.Path("del2")), "the user's own file");
    EXPECT_FALSE(FileExists(s.Path("victim")));
    EXPECT_FALSE(FileExists(s.Path("del3")));
  }
}

TEST(Notice, MailFailureIsReportedAndTheInstallationCompletes) {
  // Exit status 1 makes the mail command fail.
  FakeMail mail(1);
  Scenario s(true);
  RunResult run = s.Install({"--full", "--notice", "notice@example.org"}, 022, {mail.Path()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output,
            "[setup] The installation notice could not be mailed to notice@example.org (the "
            "mail command failed).\nThe installation is complete all the same.\n");
  // The product files are still written after the failure.
  EXPECT_EQ(ReadFile(s.Path("palette.mpf")), Expected("palette.mpf"));
}

TEST(Notice, NoMailCommandIsReported) {
  Scenario s(true);
  Scenario emptyBin(false);
  RunResult run = s.Install({"--full", "--notice", "notice@example.org"}, 022,
                            {"PATH=" + emptyBin.Dir()});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.output.find("(there is no mail command)"), std::string::npos) << run.output;
}

TEST(Notice, RecipientIsAPlainAddress) {
  for (const char *good : {"notice@example.org", "a.b+c-d_e@host"}) {
    EXPECT_TRUE(setup::IsMailAddress(good)) << good;
  }
  // Each bad case holds a leading dash, a shell character, a space or no at sign, or is empty.
  for (const char *bad : {"", "-s x@y", "x@y;rm", "x y@z", "$(x)@y", "x`@y", "no-at-sign"}) {
    EXPECT_FALSE(setup::IsMailAddress(bad)) << bad;
  }
}

TEST(Notice, LinesShownInTheDialogFollowTheKind) {
  std::vector<std::string> full = setup::NoticeLines(setup::kFullInstallation);
  std::vector<std::string> user = setup::NoticeLines(setup::kUserInstallation);
  ASSERT_EQ(full.size(), 2u);
  EXPECT_EQ(full[0], "MORVALD 1.5m installed on");
  EXPECT_EQ(user[0], "MORVALD 1.5u installed on");
  std::string uname = Uname();
  // The dialog's second line is the uname output without its line break.
  EXPECT_EQ(full[1] + "\n", uname);
}

}  // namespace
