// The support code's window-system services, run as a Vibrant program (the
// toolkit starts X and calls Main) under a virtual X server.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

#include "gui.h"
#include "services/inter.h"
#include "services.h"
#include "services/support.h"
#include "toolkit.h"
#include "xdriver.h"

namespace {

namespace fs = std::filesystem;

std::string Cwd() { return fs::current_path(); }

class Gui : public testing::Test {
 protected:
  Gui() {
    std::string pattern = fs::temp_directory_path() / "hostsupport-gui-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    dir = pattern;
    fs::create_directory(dir + "/elsewhere");
    oldCwd = Cwd();
    fs::current_path(dir);
  }
  ~Gui() override {
    FinishDialogAnswers();
    fs::current_path(oldCwd);
    fs::remove_all(dir);
  }
  std::string dir, oldCwd;
};

TEST_F(Gui, ThePumpDispatchesOneEventAndNeverWaits) {
  bool fired = false;
  AddTimerNow(&fired);
  for (int i = 0; i < 1000 && !fired; ++i) myProcessAnyEvent();
  EXPECT_TRUE(fired);

  // Nothing is pending and nothing will come: a pump that waited for an
  // event would never return from these calls (the test's time limit turns
  // that into a failure), so no clock is needed to tell.
  for (int i = 0; i < 200; ++i) myProcessAnyEvent();
}

TEST_F(Gui, TheSaveDialogThroughTheInterfaceTableKeepsTheCurrentDirectory) {
  host::InstallSupportServices(myGetOutputFileName);
  ASSERT_EQ(host::InterTable()->myGetOutputFileName, &myGetOutputFileName);

  bool answered = false;
  std::string chosen = dir + "/picture.ps";
  AnswerNextFileDialog(dir + "/elsewhere", chosen, &answered);
  char name[4096] = "";
  EXPECT_NE(host::InterTable()->myGetOutputFileName(name, sizeof name, "hardcopy.ps"), 0);
  EXPECT_TRUE(answered);
  EXPECT_EQ(std::string(name), chosen);
  EXPECT_EQ(Cwd(), dir);

  answered = false;
  AnswerNextFileDialog(dir + "/elsewhere", "", &answered);
  EXPECT_EQ(myGetOutputFileName(name, sizeof name, "hardcopy.ps"), 0);
  EXPECT_TRUE(answered);
  EXPECT_EQ(Cwd(), dir);
}

TEST_F(Gui, TheOpenDialogKeepsTheCurrentDirectory) {
  std::string chosen = dir + "/data.mdc";
  std::ofstream(chosen) << "x\n";
  bool answered = false;
  AnswerNextFileDialog(dir + "/elsewhere", chosen, &answered);
  char name[4096] = "";
  EXPECT_NE(myGetInputFileName(name, sizeof name, "mdc"), 0);
  EXPECT_TRUE(answered);
  EXPECT_EQ(std::string(name), chosen);
  EXPECT_EQ(Cwd(), dir);
}

TEST_F(Gui, FileLineMaxWidthMeasuresTheWidestLine) {
  std::ofstream(dir + "/text.txt") << "ab\n\nthe widest line of all\nxyz\n\n";
  UseSystemFont();
  int16_t expected = WidthOfText("the widest line of all");
  EXPECT_GT(expected, WidthOfText("xyz"));
  EXPECT_EQ(FileLineMaxWidth((dir + "/text.txt").c_str()), expected);
  EXPECT_EQ(FileLineMaxWidth((dir + "/missing.txt").c_str()), 0);
}

}  // namespace

int RunTests(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
