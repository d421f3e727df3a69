/* The viewer's base layer without a window: the help file table, index
 * reading and checking, conditions, viewer variables, named targets, and
 * the statements of the topic language with the style stack and includes.
 * Help sets are compiled by docbuild; expected values are worked out by
 * hand from the file format and the stub metrics (character width 7, line
 * height 20). */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "unitenv.h"

using namespace unitenv;

namespace {

class ViewerFiles : public testing::Test {
 protected:
  void SetUp() override {
    Reset();
    dir_ = ScratchDir(testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override { Release(); }

  std::string dir_;
};

std::string Topic(const std::string &name, const std::string &body = "text") {
  return "\\topic " + name + " {Title of " + name + "}\n" + body + "\n\\end\n";
}

const std::string kEmpty = Topic("kh_Empty", "nothing");

TEST_F(ViewerFiles, FileListJoinsBareNamesToTheKernelAndDropsMissingFiles) {
  std::string a = Compile(dir_, "a", kEmpty);
  std::filesystem::create_directories(dir_ + "/sub");
  std::string c = Compile(dir_ + "/sub", "c", Topic("cee"));
  Settings()["Paths/KERNEL"] = dir_ + "/";
  std::string list = "a.hlp " + dir_ + "/missing.hlp " + c;
  std::string before = list;
  OpenFileList(list.c_str());

  EXPECT_EQ(list, before);
  ASSERT_EQ(FileTableNum, 2);
  EXPECT_STREQ(FileTable[0].path, a.c_str());
  EXPECT_STREQ(FileTable[1].path, c.c_str());
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0], "Cannot find help file\n" + dir_ + "/missing.hlp");

  EXPECT_EQ(DocviewAddFile("a.hlp"), 1);
  EXPECT_EQ(DocviewAddFile("nowhere.hlp"), 1);
  EXPECT_EQ(FileTableNum, 2);
  EXPECT_EQ(Messages().size(), 2u);
  std::string d = Compile(dir_, "d", Topic("dee"));
  EXPECT_EQ(DocviewAddFile(d.c_str()), 0);
  ASSERT_EQ(FileTableNum, 3);
  EXPECT_STREQ(FileTable[2].index[0].name, "dee");
}

TEST_F(ViewerFiles, TheListMayBeTheSettingsBufferItself) {
  Compile(dir_, "a", kEmpty);
  Compile(dir_, "b", Topic("bee"));
  Settings()["Paths/KERNEL"] = dir_ + "/";
  Settings()["Help/FILES"] = "a.hlp b.hlp";
  /* The host passes the value as the settings function left it: reading
   * KERNEL for the first name overwrites that buffer. */
  char *list = gCore->GetParamString("Help", "FILES");
  OpenFileList(list);
  ASSERT_EQ(FileTableNum, 2);
  EXPECT_EQ(std::string(FileTable[1].path), dir_ + "/b.hlp");
  EXPECT_TRUE(Messages().empty());
}

TEST_F(ViewerFiles, IndexIsReadWithConditionsAndSearchedByBisection) {
  std::string path = Compile(dir_, "idx",
                             "\\cond{mode=expert}\n" + Topic("alpha") + Topic("Zeta") +
                                 Topic("mid") + kEmpty);
  OpenFileList(path.c_str());
  ASSERT_EQ(FileTableNum, 1);
  ASSERT_EQ(FileTable[0].count, 4);
  /* Byte order: upper case sorts first. */
  const char *names[] = {"Zeta", "alpha", "kh_Empty", "mid"};
  for (int i = 0; i < 4; i++) {
    EXPECT_STREQ(FileTable[0].index[i].name, names[i]);
    EXPECT_EQ(SearchIndex(0, names[i]), &FileTable[0].index[i]);
  }
  EXPECT_STREQ(FileTable[0].index[1].title, "Title of alpha");
  EXPECT_STREQ(FileTable[0].index[1].condition, "mode=expert");
  EXPECT_EQ(FileTable[0].index[0].condition, nullptr);
  EXPECT_EQ(SearchIndex(0, "beta"), nullptr);
  EXPECT_EQ(SearchIndex(0, "aaa"), nullptr);
  EXPECT_EQ(SearchIndex(0, "zzz"), nullptr);
  /* The body of "alpha" begins with the line end of its topic line. */
  std::string bytes = ReadFileBytes(path);
  EXPECT_EQ(bytes.substr((size_t)FileTable[0].index[1].offset, 6), "\ntext\n");
}

std::string Int16Bytes(int v) { return std::string{char(v & 0xff), char((v >> 8) & 0xff)}; }
std::string Int32Bytes(int32_t v) {
  uint8_t b[4];
  HelpPutInt32(b, v);
  return std::string(reinterpret_cast<char *>(b), 4);
}

TEST_F(ViewerFiles, AnIndexThatDoesNotFitTheFileDropsItWithAMessage) {
  /* One entry: 2 + 4 + "t\n" + "T\n" + "-\n" = 12 bytes of index, then a
   * body "x" 173 at 12 and 13. */
  std::string good = Int16Bytes(1) + Int32Bytes(12) + "t\nT\n-\n" + "x\xad";
  struct Case {
    const char *what;
    std::string bytes;
    int topics; /* -1: dropped */
  } cases[] = {
      {"good", good, 1},
      {"count zero", Int16Bytes(0) + "text", 0},
      {"count negative", Int16Bytes(-3) + "text", 0},
      {"count beyond the file", Int16Bytes(500) + good.substr(2), -1},
      {"offset behind the end", Int16Bytes(1) + Int32Bytes(14) + "t\nT\n-\nx\xad", -1},
      {"offset inside the index", Int16Bytes(1) + Int32Bytes(3) + "t\nT\n-\nx\xad", -1},
      {"negative offset", Int16Bytes(1) + Int32Bytes(-5) + "t\nT\n-\nx\xad", -1},
      {"line too long", Int16Bytes(1) + Int32Bytes(310) + "t\n" + std::string(300, 'T') + "\n-\nx", -1},
      {"missing lines", Int16Bytes(1) + Int32Bytes(8) + "t\n", -1},
      {"one byte", std::string("\x01", 1), -1},
      {"empty", "", -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    std::string path = dir_ + "/case.hlp";
    WriteFileBytes(path, c.bytes);
    OpenFileList(path.c_str());
    if (c.topics < 0) {
      EXPECT_EQ(FileTableNum, 0);
      ASSERT_EQ(Messages().size(), 1u);
      EXPECT_EQ(Messages()[0], "Help file damaged\n" + path);
    } else {
      ASSERT_EQ(FileTableNum, 1);
      EXPECT_EQ(FileTable[0].count, c.topics);
      EXPECT_TRUE(Messages().empty());
    }
  }
  Reset();
  OpenFileList(dir_.c_str()); /* a directory */
  EXPECT_EQ(FileTableNum, 0);
  EXPECT_EQ(Messages().size(), 1u);
}

TEST_F(ViewerFiles, AtMost127FilesAreListed) {
  std::string path = Compile(dir_, "a", kEmpty);
  std::string name = path;
  for (int i = 0; i < MAX_HELP_FILES; i++) {
    /* The same file under different paths. */
    name = dir_ + "/." + name.substr(dir_.size());
    ASSERT_EQ(DocviewAddFile(name.c_str()), 0) << i;
  }
  EXPECT_TRUE(Messages().empty());
  name = dir_ + "/." + name.substr(dir_.size());
  EXPECT_EQ(DocviewAddFile(name.c_str()), 1);
  EXPECT_EQ(FileTableNum, MAX_HELP_FILES);
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].rfind("Too many help files", 0), 0u);
}

TEST_F(ViewerFiles, ConditionsFollowTheGrammar) {
  struct Case {
    const char *condition;
    bool expected;
  } cases[] = {
      {"mode=expert", true},
      {"mode=novice", false},
      {"level=3", true}, /* no such variable: true */
      {"mode=expert & level=3", true},
      {"mode=novice & level=3", false},
      {"mode=novice | (mode=expert)", true},
      {"(mode=novice | mode=expert) & mode=expert", true},
      {"(mode=novice", false},
      {"mode=", false}, /* an empty value */
      {"mode = expert", true}, /* "mode " is another name */
      {"nothing at all", true},
  };
  std::string source;
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    source += "\\cond{" + std::string(cases[i].condition) + "}\n" + Topic("t" + std::to_string(100 + i));
  }
  source += Topic("unconditional");
  std::string path = Compile(dir_, "cond", source);
  OpenFileList(path.c_str());
  ASSERT_EQ(FileTableNum, 1);
  DocviewSetVar("mode", "novice");
  DocviewSetVar("mode", "expert");
  EXPECT_EQ(JumpVarTableNum, 1);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    TopicEntry *e = SearchIndex(0, ("t" + std::to_string(100 + i)).c_str());
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->condition, cases[i].condition);
    EXPECT_EQ(Condition(0, (int16_t)(e - FileTable[0].index)), cases[i].expected) << cases[i].condition;
  }
  TopicEntry *plain = SearchIndex(0, "unconditional");
  EXPECT_EQ(Condition(0, (int16_t)(plain - FileTable[0].index)), 1);
  /* Without variables every test is true. */
  FreeVariables();
  TopicEntry *e = SearchIndex(0, "t101");
  EXPECT_EQ(Condition(0, (int16_t)(e - FileTable[0].index)), 1);
}

TEST_F(ViewerFiles, NamedTargetsSearchTheFilesAfterTheCurrentOneFirst) {
  std::string f0 = Compile(dir_, "f0", Topic("shared", "zero") + Topic("only0") + kEmpty);
  std::string f1 = Compile(dir_, "f1", Topic("one"));
  std::string f2 = Compile(dir_, "f2", Topic("shared", "two") + Topic("target"));
  OpenFileList((f0 + " " + f1 + " " + f2).c_str());
  ASSERT_EQ(FileTableNum, 3);
  int32_t pos = 0;

  cstate.reading.file = 1;
  TopicEntry *e = FarJump("shared", &pos);
  EXPECT_EQ(e, SearchIndex(2, "shared"));
  EXPECT_EQ(cstate.reading.file, 2);
  EXPECT_EQ(pos, e->offset);

  cstate.reading.file = 1;
  EXPECT_EQ(FarJump("only0", &pos), SearchIndex(0, "only0"));
  EXPECT_EQ(cstate.reading.file, 0);

  cstate.reading.file = 0;
  EXPECT_EQ(FarJump("one", &pos), SearchIndex(1, "one"));

  DocviewSetVar("*where", "target");
  DocviewSetVar("*loop", "*where");
  EXPECT_EQ(FarJump("*where", &pos), SearchIndex(2, "target"));
  EXPECT_EQ(FarJump("*loop", &pos), SearchIndex(0, "kh_Empty"));
  EXPECT_EQ(FarJump("*unset", &pos), SearchIndex(0, "kh_Empty"));
  EXPECT_EQ(FarJump("nowhere", &pos), SearchIndex(0, "kh_Empty"));
  EXPECT_EQ(FarJump(nullptr, &pos), SearchIndex(0, "kh_Empty"));
  EXPECT_TRUE(Messages().empty());
}

TEST_F(ViewerFiles, WithoutAnEmptyTopicANamedTargetResolvesToNothingOnce) {
  std::string f = Compile(dir_, "f", Topic("only"));
  OpenFileList(f.c_str());
  int32_t pos = -7;
  EXPECT_EQ(FarJump("missing", &pos), nullptr);
  EXPECT_EQ(pos, -7);
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0], "No help file holds the topic kh_Empty");
}

/* Positions the reader at the body of topic name in file f. */
void StartTopic(int16_t f, const char *name) {
  TopicEntry *e = SearchIndex(f, name);
  ASSERT_NE(e, nullptr);
  InitCState((int8_t)f, (uint32_t)e->offset);
}

/* Carries out the statements that come first, as the layout does; the
 * results of those it acts on, and the item behind them. */
std::vector<int32_t> RunStatements(HelpItem *item) {
  std::vector<int32_t> results;
  while (Reader.NextItem(item) && item->kind == HELP_ITEM_STATEMENT)
    results.push_back(ApplyStatement(item->statement));
  return results;
}

TEST_F(ViewerFiles, StatementsSetTheTopStyleRecord) {
  std::string f = Compile(dir_, "st",
                          Topic("s", "\\li 2.5 \\fi 1 \\sb 30 \\sa -1 \\tabs 3 40 \\f b* \\cf red "
                                     "\\f nosuch \\cf nosuch x") +
                              Topic("b", "\\bf \\f prog \\bf \\sb 0.5 y") +
                              Topic("p", "\\f matht \\cf blue z"));
  OpenFileList(f.c_str());
  StartTopic(0, "s");
  /* The bottom record of a topic. */
  EXPECT_EQ(cstate.styleCount, 1);
  EXPECT_EQ(state->spaceBefore, 10);
  EXPECT_EQ(state->parStart, 1);
  HelpItem item;
  EXPECT_EQ(RunStatements(&item), (std::vector<int32_t>{161, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(item.text, "x");
  EXPECT_EQ(state->leftIndent, 17);   /* 2.5 x 7, truncated */
  EXPECT_EQ(state->firstIndent, 24);  /* 17 + 1 x 7 */
  EXPECT_EQ(state->spaceBefore, 88);  /* 30 x 20 = 600, kept in 8 bits */
  EXPECT_EQ(state->spaceAfter, -20);
  EXPECT_EQ(state->tabs[0], 21);
  EXPECT_EQ(state->tabs[1], 280 - 256);
  EXPECT_EQ(state->font, FONT_JUMP); /* "b*" is the link font's name */
  EXPECT_EQ(state->colour, 1);
  EXPECT_EQ(ColoursSelected().back(), "255 0 0");

  StartTopic(0, "b");
  RunStatements(&item);
  EXPECT_EQ(state->font, FONT_BOLD);
  EXPECT_EQ(state->spaceBefore, 10);

  StartTopic(0, "p");
  RunStatements(&item);
  EXPECT_EQ(item.kind, HELP_ITEM_WORD);
  EXPECT_EQ(item.text, "z");
  EXPECT_EQ(state->font, FONT_MATHT);
  EXPECT_EQ(state->colour, 3);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(ViewerFiles, StyleLevelsNestAndAnUnbalancedBraceIsIgnored) {
  std::string f = Compile(dir_, "sc", Topic("s", "x"));
  OpenFileList(f.c_str());
  StartTopic(0, "s");
  HelpStatement bold{};
  bold.code = TC_BOLD;
  ApplyStatement(bold);
  ScopeStart();
  EXPECT_EQ(cstate.styleCount, 2);
  state->font = FONT_PROG;
  ScopeEnd();
  EXPECT_EQ(cstate.styleCount, 1);
  EXPECT_EQ(state->font, FONT_BOLD);
  ScopeEnd();
  EXPECT_EQ(cstate.styleCount, 1);
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0], "Unbalanced }");
}

TEST_F(ViewerFiles, SnapshotsCarryTheStyleStackAndTheReadingPosition) {
  std::string f = Compile(dir_, "snap", Topic("s", "abc"));
  OpenFileList(f.c_str());
  StartTopic(0, "s");
  ScopeStart();
  state->leftIndent = 99;
  RenderState snap{};
  long at = cstate.reading.pos;
  SaveState(&snap);
  EXPECT_EQ(snap.reading.pos, at);
  EXPECT_EQ(snap.styleCount, 2);
  EXPECT_EQ(Reader.NonBlank(), 'a');
  ScopeEnd();
  EXPECT_EQ(cstate.styleCount, 1);
  RestoreState(&snap);
  EXPECT_EQ(snap.styles, nullptr);
  EXPECT_EQ(cstate.styleCount, 2);
  EXPECT_EQ(state->leftIndent, 99);
  EXPECT_EQ(cstate.reading.pos, at);
  EXPECT_EQ(Reader.NonBlank(), 'a');
  FreeState(&snap);
}

/* Reads a topic's items as the layout does, collecting its words and the
 * file each stands in. */
std::string ReadTopicText(std::vector<int> *files) {
  std::string text;
  HelpItem item;
  for (int guard = 0; guard < 1000; guard++) {
    if (!Reader.NextItem(&item)) return text + "<stopped>";
    if (item.kind == HELP_ITEM_TOPIC_END) return text + "<end>";
    text += item.text;
    files->push_back(cstate.reading.file);
  }
  return text + "<loop>";
}

TEST_F(ViewerFiles, NestedIncludesReturnInnerFileFirst) {
  std::string f0 = Compile(dir_, "outer", Topic("outer", "A \\include middle B"));
  std::string f1 = Compile(dir_, "middle", Topic("middle", "C \\include inner D"));
  std::string f2 = Compile(dir_, "inner", Topic("inner", "E") + Topic("local", "F \\include inner G"));
  OpenFileList((f0 + " " + f1 + " " + f2).c_str());
  StartTopic(0, "outer");
  std::vector<int> files;
  EXPECT_EQ(ReadTopicText(&files), "ACEDB<end>");
  /* A in file 0, C in 1, E in 2, back to D in 1 and to B in 0. */
  EXPECT_EQ(files, (std::vector<int>{0, 1, 2, 1, 0}));
  EXPECT_EQ(cstate.reading.returnCount, 0);

  /* A local include (by offset) within one file. */
  StartTopic(2, "local");
  files.clear();
  EXPECT_EQ(ReadTopicText(&files), "FEG<end>");
  EXPECT_TRUE(Messages().empty());
}

/* The compiler refuses a cycle of topics it can see; one through a viewer
 * variable only the viewer meets.  The reading knows the topic it reads:
 * its include of itself ends it with a message that names the cycle. */
TEST_F(ViewerFiles, AnIncludeCycleEndsTheTopicWithAMessageNamingIt) {
  std::string f = Compile(dir_, "cyc", Topic("loop", "x \\include *self"));
  OpenFileList(f.c_str());
  DocviewSetVar("*self", "loop");
  StartTopic(0, "loop");
  std::vector<int> files;
  EXPECT_EQ(ReadTopicText(&files), "x<stopped>");
  EXPECT_EQ(cstate.reading.returnCount, 0);
  EXPECT_EQ(Messages(), std::vector<std::string>{"include cycle: loop -> loop\n" + f});
}

/* The statement carries its count and its block's first line; the rest of
 * the statement's line is skipped. */
TEST_F(ViewerFiles, AVerbatimCountIsReadAndTheRestOfItsLineSkipped) {
  std::string f = Compile(dir_, "verb", Topic("v", "\\verbatim 2 rest of the line\n first\nsecond"));
  OpenFileList(f.c_str());
  StartTopic(0, "v");
  HelpItem item;
  ASSERT_TRUE(Reader.NextItem(&item));
  EXPECT_EQ(item.statement.code, TC_VERBATIM);
  EXPECT_EQ(ApplyStatement(item.statement), TC_VERBATIM);
  EXPECT_EQ(item.statement.count, 2);
  EXPECT_EQ(item.text, " first");
  EXPECT_EQ(cstate.reading.verbatim, 1);
  ASSERT_TRUE(Reader.NextItem(&item));
  EXPECT_EQ(item.kind, HELP_ITEM_VERBATIM_LINE);
  EXPECT_EQ(item.text, "second");
  EXPECT_EQ(cstate.reading.verbatim, 0);
  ASSERT_TRUE(Reader.NextItem(&item));
  EXPECT_EQ(item.kind, HELP_ITEM_TOPIC_END);
}

}  // namespace
