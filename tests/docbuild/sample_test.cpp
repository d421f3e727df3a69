/* The sample help set (data/sample.hel with data/sample.fig) compiled and
 * checked field by field.  Every expected value below was worked out by hand
 * from the file format:
 *
 * Index, in byte order ("Zeta" < "intro" < "usage"):
 *   count 2 bytes
 *   Zeta   4 + "Zeta\n" 5 + "Last letter\n" 12 + "-\n" 2            = 23
 *   intro  4 + "intro\n" 6 + "Introduction\n" 13 + "mode=expert\n" 12 = 35
 *   usage  4 + "usage\n" 6 + "Usage\n" 6 + "-\n" 2                  = 18
 *   bodies start at 2 + 23 + 35 + 18 = 78.
 *
 * Bodies:
 *   78  "\n"            rest of the \cond line
 *   79  "\n"            rest of the topic line: intro starts here
 *   80  "See "
 *   84  174 'l'         jump to usage, its offset at 86..89
 *   90  " {the usage} and "                                   17 bytes
 *   107 174 'g' " missing {nothing}.\n"                        22 bytes
 *   129 "$x^2 + " '#' 28 "$\n"                               11 bytes
 *   140 176, the picture block of 210 bytes at 141..350
 *   351 "\n" 173 "\n"
 *   354 "\n"            Zeta starts here
 *   355 173 "\n"
 *   357 "\n"            usage starts here
 *   358 175 'l' 79 "\n" include of intro, its offset at 360..363
 *   365 173 "\n"        end of file at 367.
 *
 * Figure: box x 100..570 (the first text reaches 120 + 450), y 151 (the
 * second text's top, 250 - trunc(99.6))..500, so Dx 471 and Dy 350; the
 * thinnest line is 1; depths 100, 75, 60, 50, 40. */
#include <gtest/gtest.h>

#include "helpfile.h"
#include "helpformat.h"

using namespace docbuild_test;

namespace {

const std::string kPicture =
    "1200 0.5 471 350 5\n"
    "-3 4 7 1 0 6 100 149 300 149 300 349 100 349 100 149 300 149\n"
    "1 1 2 0 2 100 159 200 239 1\n"
    "4 0 0 2 12  135 450 20 299 Hello\n"
    "2 0 7 0 1 3 0 49 200 49 200 249\n"
    "4 1 0 0 10  100 200 50 99 \\lb$#\x1c^2$\n"
    "\x01";

class SampleHelpSet : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = ScratchDir(std::string("sample_") +
                      testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::copy_file(fs::path(TEST_DATA) / "sample.hel", dir_ / "sample.hel");
    fs::copy_file(fs::path(TEST_DATA) / "sample.fig", dir_ / "sample.fig");
    WriteBytes(dir_ / "helplist.mpf", "sample.hel sample.hlp\n");
    run_ = RunDocbuild(dir_);
    file_ = ParseHelpFile(ReadBytes(dir_ / "sample.hlp"));
  }

  fs::path dir_;
  RunResult run_;
  HelpFile file_;
};

TEST_F(SampleHelpSet, ConsoleLineAndStatus) {
  EXPECT_EQ(run_.status, 0);
  EXPECT_EQ(run_.out, "Help compiler: sample.hel ==> sample.hlp\n");
  EXPECT_EQ(run_.err, "");
}

TEST_F(SampleHelpSet, IndexInByteOrderWithFinalOffsets) {
  ASSERT_TRUE(file_.ok);
  ASSERT_EQ(file_.index.size(), 3u);
  EXPECT_EQ(file_.bytes.substr(0, 2), std::string("\x03\x00", 2));

  EXPECT_EQ(file_.index[0].name, "Zeta");
  EXPECT_EQ(file_.index[0].title, "Last letter");
  EXPECT_EQ(file_.index[0].condition, "-");
  EXPECT_EQ(file_.index[0].offset, 354);

  EXPECT_EQ(file_.index[1].name, "intro");
  EXPECT_EQ(file_.index[1].title, "Introduction");
  EXPECT_EQ(file_.index[1].condition, "mode=expert");
  EXPECT_EQ(file_.index[1].offset, 79);

  EXPECT_EQ(file_.index[2].name, "usage");
  EXPECT_EQ(file_.index[2].title, "Usage");
  EXPECT_EQ(file_.index[2].condition, "-");
  EXPECT_EQ(file_.index[2].offset, 357);

  EXPECT_EQ(file_.bodyStart, 78u);
  EXPECT_EQ(file_.bytes.size(), 367u);
}

TEST_F(SampleHelpSet, LinkTargets) {
  const std::string &b = file_.bytes;
  ASSERT_EQ(b.size(), 367u);
  /* A jump to a topic of the file: 174, "l", that topic's final offset,
   * then the link text as it stood. */
  EXPECT_EQ(b.substr(80, 6), "See \xae" "l");
  EXPECT_EQ(Int32At(b, 86), 357);
  EXPECT_EQ(b.substr(90, 17), " {the usage} and ");
  /* A jump to a missing topic: 174, "g" and the source text behind the
   * keyword. */
  EXPECT_EQ(b.substr(107, 22), "\xaeg missing {nothing}.\n");
  /* An include of an earlier topic. */
  EXPECT_EQ(b.substr(358, 2), "\xafl");
  EXPECT_EQ(Int32At(b, 360), 79);
}

TEST_F(SampleHelpSet, StatementCodesAndFormula) {
  const std::string &b = file_.bytes;
  ASSERT_EQ(b.size(), 367u);
  EXPECT_EQ(b.substr(78, 2), "\n\n");                  /* condition and topic lines */
  EXPECT_EQ(b.substr(129, 11), "$x^2 + #\x1c$\n");     /* \alpha is glyph 28 */
  EXPECT_EQ(static_cast<uint8_t>(b[140]), TC_PICTURE);
  EXPECT_EQ(b.substr(351, 3), "\n\xad\n");             /* \end */
  EXPECT_EQ(b.substr(354, 3), "\n\xad\n");             /* Zeta's body */
  EXPECT_EQ(b.substr(364, 3), "\n\xad\n");
}

TEST_F(SampleHelpSet, PictureBlock) {
  const std::string &b = file_.bytes;
  ASSERT_EQ(kPicture.size(), 210u);
  ASSERT_GE(b.size(), 141 + kPicture.size());
  EXPECT_EQ(b.substr(141, kPicture.size()), kPicture);
  EXPECT_EQ(b[141 + kPicture.size()], '\n');
}

TEST_F(SampleHelpSet, WholeFile) {
  std::string expected = std::string("\x03\x00", 2) + Int32Bytes(354) + "Zeta\nLast letter\n-\n" +
                         Int32Bytes(79) + "intro\nIntroduction\nmode=expert\n" +
                         Int32Bytes(357) + "usage\nUsage\n-\n" + "\n\nSee \xael" +
                         Int32Bytes(357) + " {the usage} and \xaeg missing {nothing}.\n" +
                         "$x^2 + #\x1c$\n\xb0" + kPicture + "\n\xad\n\n\xad\n\n\xafl" +
                         Int32Bytes(79) + "\n\xad\n";
  EXPECT_EQ(file_.bytes, expected);
}

TEST_F(SampleHelpSet, NoTemporaryFilesLeft) {
  for (const auto &entry : fs::directory_iterator(dir_)) {
    std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "sample.hel" || name == "sample.fig" || name == "sample.hlp" ||
                name == "helplist.mpf")
        << name;
  }
}

TEST_F(SampleHelpSet, SecondRunPrintsNothing) {
  /* The source is older than its target: nothing to do. */
  auto past = fs::last_write_time(dir_ / "sample.hlp") - std::chrono::seconds(10);
  fs::last_write_time(dir_ / "sample.hel", past);
  std::string before = ReadBytes(dir_ / "sample.hlp");
  RunResult second = RunDocbuild(dir_);
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(ReadBytes(dir_ / "sample.hlp"), before);

  /* Equal modification times compile again. */
  fs::last_write_time(dir_ / "sample.hel", fs::last_write_time(dir_ / "sample.hlp"));
  RunResult third = RunDocbuild(dir_);
  EXPECT_EQ(third.status, 0);
  EXPECT_EQ(third.out, "Help compiler: sample.hel ==> sample.hlp\n");
  EXPECT_EQ(ReadBytes(dir_ / "sample.hlp"), before);
}

} // namespace
