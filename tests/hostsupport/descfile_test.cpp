// The description-file reader over a three-level include fixture.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "descfile.h"
#include "settings.h"
#include "testenv.h"

namespace {

// top.mdc includes mid.mdc by bare name (found in [Paths] KERNEL), mid.mdc
// includes deep.mdc by path, and deep.mdc's include line is data.
class DescFiles : public testing::Test {
 protected:
  DescFiles() {
    WriteFile(dir.Path() + "/.morvaldrc",
              "[Paths]\nKERNEL=" + dir.Path() +
                  "/\nWORD=word\n\n"
                  "[Files]\nCLASSFILE=$(Paths.KERNEL)top.mdc\n\n"
                  "[KernelErrors]\nTRANSLN=Settings file '%s',~section '%s',~key '%s'~contains "
                  "a reference to undefined value\n\n");
    ReloadSettings();
    WriteFile(dir.Path() + "/top.mdc",
              "! a description file\n"
              "&hierarchy\n"
              "a ! comment\n"
              "     \n"
              "! a comment line\n"
              "first|1|x\n"
              "&&mid.mdc\n"
              "after mid|2\n"
              "&&missing.mdc\n"
              "last $(Paths.WORD)~two\n"
              "&next\n"
              "n1\n");
    WriteFile(dir.Path() + "/mid.mdc", "mid 1\n&&" + dir.Path() + "/deep.mdc\nmid 2\n");
    WriteFile(dir.Path() + "/deep.mdc", "deep 1\n&&top.mdc\ndeep 2\n");
  }
  ~DescFiles() override { DescClose(); }

  std::string Next() {
    char line[kDescLineSize];
    return GetLine(line) ? line : "<end>";
  }
  void ReadUpTo(const std::string &text) {
    while (Next() != text) {
    }
  }

  WorkDir dir{""};
};

const std::vector<std::string> kAllLines = {
    "&hierarchy", "a",           "first|1|x",    "mid 1", "deep 1", "&&top.mdc", "deep 2",
    "mid 2",      "after mid|2", "last word\ntwo", "&next", "n1",     "<end>"};

TEST_F(DescFiles, LinesComeCleanWithTheirIncludes) {
  ASSERT_EQ(DescOpen(GetParamString("Files", "CLASSFILE")), 1);
  std::vector<std::string> lines;
  for (size_t i = 0; i < kAllLines.size(); ++i) lines.push_back(Next());
  EXPECT_EQ(lines, kAllLines);
  EXPECT_EQ(DescEof(), 1);
  EXPECT_TRUE(Shown().empty());

  DescRewind();
  EXPECT_EQ(DescEof(), 0);
  EXPECT_EQ(Next(), "&hierarchy");
}

TEST_F(DescFiles, ABareNameLiesInTheProductDirectory) {
  ASSERT_EQ(DescOpen("top.mdc"), 1);
  EXPECT_EQ(std::string(ParBuf), dir.Path() + "/top.mdc");
  EXPECT_EQ(DescOpen("nothere.mdc"), 0);
}

TEST_F(DescFiles, FindLineAndCountLines) {
  ASSERT_EQ(DescOpen("top.mdc"), 1);
  EXPECT_GE(FindLine("&hierarchy"), 0);
  // Counting stops at the include line delivered as data: it begins with "&".
  EXPECT_EQ(CountLines(), 4);
  EXPECT_EQ(mCountLines(1), 4);
  EXPECT_EQ(Next(), "a");
  EXPECT_GE(FindLine("&next"), 0);
  EXPECT_EQ(CountLines(), 1);
  EXPECT_EQ(Next(), "n1");
  EXPECT_EQ(FindLine("&hierarchy"), -1);
}

TEST_F(DescFiles, TellAndSeekInsideAnInclude) {
  ASSERT_EQ(DescOpen("top.mdc"), 1);
  ReadUpTo("deep 1");
  int32_t position = descTell();
  EXPECT_EQ(position >> 24, 2);
  EXPECT_EQ(DescEof(), 0);
  EXPECT_EQ(Next(), "&&top.mdc");
  EXPECT_EQ(Next(), "deep 2");
  EXPECT_EQ(DescSeek(position), 0);
  EXPECT_EQ(Next(), "&&top.mdc");

  // Counting from inside the include reads past its end, and past mid.mdc's;
  // the reader comes back to where it stood all the same.
  EXPECT_EQ(CountLines(), 4);
  EXPECT_EQ(mCountLines(1), 4);
  EXPECT_EQ(Next(), "deep 2");
  EXPECT_EQ(Next(), "mid 2");

  // Once reading has left the include, its position cannot be restored: the
  // seek fails and the reader stays where it is.
  EXPECT_EQ(Next(), "after mid|2");
  EXPECT_EQ(DescSeek(position), -1);
  EXPECT_EQ(Next(), "last word\ntwo");
}

TEST_F(DescFiles, ColumnsFromZero) {
  WriteFile(dir.Path() + "/cols.mdc", "a|b|\nc|d|e\np|q\n  | x |y\n&end\nz|z|z\n");
  ASSERT_EQ(DescOpen("cols.mdc"), 1);
  EXPECT_EQ(mCountLines(2), 3);
  EXPECT_EQ(mCountLines(0), 3);
  std::vector<std::string> col2, col1;
  char line[kDescLineSize];
  for (int i = 0; i < 3; ++i) col2.push_back(mGetLine(line, 2));
  DescRewind();
  for (int i = 0; i < 3; ++i) col1.push_back(mGetLine(line, 1));
  EXPECT_EQ(col2, (std::vector<std::string>{"e", "q", "y"}));
  EXPECT_EQ(col1, (std::vector<std::string>{"b", "d", "q"}));
}

TEST_F(DescFiles, AReferenceToAMissingSettingIsDeliveredAsFarAsExpanded) {
  WriteFile(dir.Path() + "/bad.mdc", "$(Paths.WORD) $(Paths.NOPE) tail\nnext\n");
  ASSERT_EQ(DescOpen("bad.mdc"), 1);
  EXPECT_EQ(Next(), "word $(Paths");
  EXPECT_EQ(Shown(), std::vector<std::string>{"Settings file 'morvald',\nsection '',\nkey ''\n"
                                              "contains a reference to undefined value"});
  EXPECT_EQ(Next(), "next");
}

TEST(DescFilesWithoutKernel, ABareNameNeedsTheProductDirectory) {
  WorkDir dir("[Paths]\nOTHER=x\n\n");
  WriteFile(dir.Path() + "/top.mdc", "line\n");
  EXPECT_EQ(DescOpen("top.mdc"), 0);
  EXPECT_EQ(Shown(), std::vector<std::string>{
                         "Settings file 'morvald', section 'Paths', key 'KERNEL': not found"});
  ASSERT_EQ(DescOpen((dir.Path() + "/top.mdc").c_str()), 1);
  DescClose();
}

TEST(DescFilesWithoutKernel, AProductDirectoryWithAPercentSignIsAPlainPath) {
  WorkDir dir("");
  std::string kernel = dir.Path() + "/100%s%n/";
  std::filesystem::create_directory(kernel);
  WriteFile(".morvaldrc", "[Paths]\nKERNEL=" + kernel + "\n\n");
  ReloadSettings();
  WriteFile(kernel + "top.mdc", "line\n");
  ASSERT_EQ(DescOpen("top.mdc"), 1);
  char line[kDescLineSize];
  EXPECT_STREQ(GetLine(line), "line");
  EXPECT_TRUE(Shown().empty());
  DescClose();
}

// A line longer than the reader's buffer is skipped whole with a message:
// its tail is never read as a line of its own (here an include line).
TEST(DescFileLines, AnOverLongLineIsRefusedWhole) {
  WorkDir dir("");
  WriteFile(dir.Path() + "/inc.mdc", "included\n");
  std::string longest(kDescLineSize - 1, 'a');  // the longest line read whole
  std::string tooLong = std::string(kDescLineSize - 1, 'b') + "&&" + dir.Path() + "/inc.mdc";
  WriteFile(dir.Path() + "/top.mdc",
            "first\n" + longest + "\n" + tooLong + "\nlast\n" + tooLong + "x");
  ASSERT_EQ(DescOpen((dir.Path() + "/top.mdc").c_str()), 1);
  EXPECT_EQ(DescFailed(), 0);
  char line[kDescLineSize];
  std::vector<std::string> lines;
  while (GetLine(line)) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"first", longest, "last"}));
  std::string message = "Description file '" + dir.Path() +
                        "/top.mdc': a line longer than 349 characters is skipped";
  EXPECT_EQ(Shown(), (std::vector<std::string>{message, message}));
  EXPECT_EQ(DescFailed(), 1);
  DescClose();
}

}  // namespace
