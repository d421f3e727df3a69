/* Every failure shows its message and ends with a nonzero status; a failed
 * target is never left behind. */
#include <gtest/gtest.h>

#include "helpfile.h"

using namespace docbuild_test;

namespace {

const char kHeader[] = "#FIG 3.1\nLandscape\nCenter\nInches\n1200 2\n";

bool HasTemporaries(const fs::path &dir) {
  for (const auto &entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (name.find(".hlp.") != std::string::npos || name.rfind("inentry", 0) == 0) return true;
  }
  return false;
}

TEST(Failure, UnreadableHelpList) {
  fs::path dir = ScratchDir("list_unreadable");
  fs::create_directory(dir / "helplist.mpf");
  WriteBytes(dir / "morvald.hel", "text\n");
  RunResult run = RunDocbuild(dir);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "[docbuild] Cannot open the 'helplist.mpf' file\n");
  EXPECT_FALSE(fs::exists(dir / "morvald.hlp"));
}

TEST(Failure, FigureErrors) {
  struct Case {
    const char *name;
    std::string figure;
    std::string source;
    std::string message;
  } cases[] = {
      {"not_xfig", "hello\n", "\\picture 1 fig.fig\n", "This is not an xfig file"},
      {"no_resolution", "#FIG 3.1\nLandscape\nCenter\nInches\n", "\\picture 1 fig.fig\n",
       "This is not an xfig file"},
      {"version", "#FIG 3.2\nLandscape\nCenter\nInches\n1200 2\n", "\\picture 1 fig.fig\n",
       "The version of xfig file is 3.2. Must be 3.1"},
      {"object_code", std::string(kHeader) + "7 1 2 3\n", "\\picture 1 fig.fig\n",
       "Unknown object_code 7"},
      {"damaged", std::string(kHeader) + "2 1 0 2 0 7 50 0 -1 0.000 0 0 -1 0 0 3\n\t 100 200 x\n",
       "\\picture 1 fig.fig\n", "The xfig file 'fig.fig' is damaged"},
      {"no_figure_file", kHeader, "\\picture 1 nofig.fig\n",
       "Cannot open the figure file 'nofig.fig'"},
      {"no_arguments", kHeader, "\\picture\n",
       "A picture needs a scale and the name of its figure file"},
  };
  for (const Case &c : cases) {
    fs::path dir = ScratchDir(std::string("figure_error_") + c.name);
    WriteBytes(dir / "fig.fig", c.figure);
    WriteBytes(dir / "morvald.hel", "\\topic kh_Empty {-}\nbefore\n" + c.source + "after\n");
    RunResult run = RunDocbuild(dir);
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(run.out, "Help compiler: morvald.hel ==> morvald.hlp\n") << c.name;
    EXPECT_EQ(run.err, "[docbuild] " + c.message + "\n") << c.name;
    EXPECT_FALSE(fs::exists(dir / "morvald.hlp")) << c.name;
    EXPECT_FALSE(HasTemporaries(dir)) << c.name;
  }
}

/* A figure error keeps the old target (older than its source, so it is
 * compiled again next time) and stops the help list. */
TEST(Failure, FigureErrorKeepsOldTargetAndStopsTheList) {
  fs::path dir = ScratchDir("figure_error_list");
  WriteBytes(dir / "a.hlp", "old");
  fs::last_write_time(dir / "a.hlp", fs::file_time_type::clock::now() - std::chrono::hours(1));
  WriteBytes(dir / "a.hel", "\\picture 1 bad.fig\n");
  WriteBytes(dir / "bad.fig", "#FIG 2.1\n");
  WriteBytes(dir / "b.hel", "text\n");
  WriteBytes(dir / "helplist.mpf", "a.hel a.hlp\nb.hel b.hlp\n");
  for (int run_number = 0; run_number < 2; run_number++) {
    RunResult run = RunDocbuild(dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "Help compiler: a.hel ==> a.hlp\n");
    EXPECT_EQ(run.err, "[docbuild] The version of xfig file is 2.1. Must be 3.1\n");
    EXPECT_EQ(ReadBytes(dir / "a.hlp"), "old");
    EXPECT_FALSE(fs::exists(dir / "b.hlp"));
    EXPECT_FALSE(HasTemporaries(dir));
  }
}

/* A source or target that cannot be opened fails its pair; the others are
 * still compiled. */
TEST(Failure, MissingSourceAndUncreatableTarget) {
  fs::path dir = ScratchDir("open_errors");
  WriteBytes(dir / "good.hel", "text\n");
  WriteBytes(dir / "helplist.mpf",
             "missing.hel missing.hlp\ngood.hel nodir/good.hlp\ngood.hel good.hlp\n");
  RunResult run = RunDocbuild(dir);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "Help compiler: missing.hel ==> missing.hlp\n"
            "Help compiler: good.hel ==> nodir/good.hlp\n"
            "Help compiler: good.hel ==> good.hlp\n");
  EXPECT_EQ(run.err,
            "[docbuild] Cannot open the help source 'missing.hel'\n"
            "[docbuild] Cannot create the help file 'nodir/good.hlp'\n");
  EXPECT_FALSE(fs::exists(dir / "missing.hlp"));
  EXPECT_EQ(ReadBytes(dir / "good.hlp"), std::string("\0\0text\n", 7));
}

TEST(Failure, TooManyTopics) {
  fs::path dir = ScratchDir("too_many_topics");
  std::string source;
  for (int i = 0; i <= 32767; i++) source += "\\topic t" + std::to_string(i) + " T\n";
  WriteBytes(dir / "morvald.hel", source);
  RunResult run = RunDocbuild(dir);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "[docbuild] The help source 'morvald.hel' holds more than 32767 topics\n");
  EXPECT_FALSE(fs::exists(dir / "morvald.hlp"));
  EXPECT_FALSE(HasTemporaries(dir));
}

} // namespace
