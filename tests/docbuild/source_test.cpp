/* Help sources: conditional lines, titles and conditions, the text language
 * and the help list. */
#include <gtest/gtest.h>

#include <algorithm>

#include "helpfile.h"
#include "helpformat.h"

using namespace docbuild_test;

namespace {

/* Compiles one source through the fallback pair and returns the file. */
HelpFile CompileSource(const std::string &name, const std::string &source,
                       RunResult *run = nullptr) {
  fs::path dir = ScratchDir(name);
  WriteBytes(dir / "morvald.hel", source);
  RunResult result = RunDocbuild(dir);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "Help compiler: morvald.hel ==> morvald.hlp\n");
  if (run) *run = result;
  return ParseHelpFile(ReadBytes(dir / "morvald.hlp"));
}

std::vector<std::string> Names(const HelpFile &file) {
  std::vector<std::string> names;
  for (const IndexEntry &entry : file.index) names.push_back(entry.name);
  return names;
}

std::string Body(const HelpFile &file) { return file.bytes.substr(file.bodyStart); }

TEST(DefineTable, IfdefIfndefElseEndif) {
  HelpFile file = CompileSource("defines",
                                "#ifdef _UNIX\n"
                                "\\topic unix1 U1\n"
                                "#endif\n"
                                "#ifndef _UNIX\n"
                                "\\topic notunix N\n"
                                "#else\n"
                                "\\topic unix2 U2\n"
                                "#endif\n"
                                "#ifdef LATER\n"
                                "#define HIDDEN\n"
                                "\\topic later L\n"
                                "#endif\n"
                                "#ifdef HIDDEN\n"
                                "\\topic hidden H\n"
                                "#endif\n"
                                "#ifndef NOWHERE\n"
                                "\\topic kept K\n"
                                "#endif\n"
                                "\\end\n");
  ASSERT_TRUE(file.ok);
  /* A define inside a skipped region still defines its name; "#ifndef" of
   * an undefined name leaves the lines kept. */
  EXPECT_EQ(Names(file), (std::vector<std::string>{"hidden", "kept", "unix1", "unix2"}));
  EXPECT_EQ(Body(file).find('N'), std::string::npos);
  EXPECT_EQ(Body(file).find('L'), std::string::npos);
}

TEST(DefineTable, EleventhNameRestartsTheTable) {
  std::string source;
  for (int i = 1; i <= 10; i++) source += "#define D" + std::to_string(i) + "\n";
  source += "#ifdef _UNIX\n\\topic unix U\n#endif\n"
            "#ifdef D9\n\\topic nine N\n#endif\n"
            "#ifdef D10\n\\topic ten T\n#endif\n\\end\n";
  RunResult run;
  HelpFile file = CompileSource("define_overflow", source, &run);
  ASSERT_TRUE(file.ok);
  EXPECT_EQ(Names(file), std::vector<std::string>{"ten"});
  /* Shown once, although both passes read the definitions. */
  EXPECT_EQ(run.err, "[docbuild] You cannot define more than 10 names\n");
}

TEST(DefineTable, PassesAgreeAboutNamesDefinedLater) {
  HelpFile file = CompileSource("define_later",
                                "#ifdef EARLY\n"
                                "\\topic early E\n"
                                "text of early\n"
                                "#endif\n"
                                "#define EARLY\n"
                                "\\topic after A\n"
                                "\\jump after {here}\n"
                                "\\end\n");
  ASSERT_TRUE(file.ok);
  ASSERT_EQ(Names(file), std::vector<std::string>{"after"});
  /* index: 2 + 4 + "after\n" 6 + "A\n" 2 + "-\n" 2 = 16 */
  EXPECT_EQ(file.index[0].offset, 16);
  EXPECT_EQ(Body(file), std::string("\n\xael", 3) + Int32Bytes(16) + " {here}\n\xad\n");
}

TEST(TopicLines, TitlesAndConditions) {
  HelpFile file = CompileSource("titles",
                                "\\topic t1 {A braced title} rest\n"
                                "\\topic t2 Unbraced title\n"
                                "\\topic t3 x\n"
                                "\\cond{}\n"
                                "\\topic t4 {}\n"
                                "\\cond{a=1 & b=2}\n"
                                "\\topic t5 {   }\n"
                                "\\cond{unclosed\n"
                                "\\topic t6 {unclosed title\n"
                                "\\cond without braces\n"
                                "\\topic t7\n"
                                "\\cond{ }\n"
                                "\\topic t8 T8\n"
                                "\\topic t9 {after}\n"
                                "\\end\n");
  ASSERT_TRUE(file.ok);
  ASSERT_EQ(file.index.size(), 9u);
  const char *titles[] = {"A braced title", "Unbraced", "x", "t4", "t5", "t6", "t7", "T8",
                          "after"};
  const char *conditions[] = {"-", "-", "-", "-", "a=1 & b=2", "-", "-", "-", "-"};
  for (size_t i = 0; i < 9; i++) {
    EXPECT_EQ(file.index[i].name, std::string("t").append(std::to_string(i + 1)));
    EXPECT_EQ(file.index[i].title, titles[i]) << i;
    EXPECT_EQ(file.index[i].condition, conditions[i]) << i;
  }
}

/* A carriage return ends a line as a line feed does: a braced title or
 * condition it interrupts is unclosed, and no index line holds it. */
TEST(TopicLines, CarriageReturnInsideBracesEndsTheLine) {
  HelpFile file = CompileSource("carriage_return",
                                "\\topic r1 {two\rlines}\n"
                                "\\cond{a=1\r& b=2}\n"
                                "\\topic r2 {R2}\n"
                                "\\cond\r{c=3}\n"
                                "\\topic r3 x\ry\n"
                                "\\topic r4\r{R4}\n"
                                "\\cond{d=4}\r\n"
                                "\\topic r5 {R5}\r\n"
                                "\\end\n");
  ASSERT_TRUE(file.ok);
  ASSERT_EQ(Names(file), (std::vector<std::string>{"r1", "r2", "r3", "r4", "r5"}));
  const char *titles[] = {"r1", "R2", "x", "r4", "R5"};
  const char *conditions[] = {"-", "-", "-", "-", "d=4"};
  for (size_t i = 0; i < 5; i++) {
    EXPECT_EQ(file.index[i].title, titles[i]) << i;
    EXPECT_EQ(file.index[i].condition, conditions[i]) << i;
  }
  std::string index = file.bytes.substr(0, file.bodyStart);
  EXPECT_EQ(index.find('\r'), std::string::npos);
}

/* The first condition of a line is taken before the topics of that line,
 * wherever on the line it stands. */
TEST(TopicLines, ConditionBehindATopicOnItsLine) {
  HelpFile file = CompileSource("condition_behind",
                                "\\topic c1 {One} \\cond{late} \\cond{second}\n"
                                "\\topic c2 {Two}\n\\end\n");
  ASSERT_TRUE(file.ok);
  ASSERT_EQ(Names(file), (std::vector<std::string>{"c1", "c2"}));
  EXPECT_EQ(file.index[0].condition, "late");
  EXPECT_EQ(file.index[1].condition, "-");
  EXPECT_EQ(Body(file), "  \n\n\xad\n");
}

TEST(TopicLines, EveryTopicOfALineAndItsOffset) {
  HelpFile file = CompileSource("two_topics", "ab\\topic one {1}cd\\topic two {2}ef\\end\n");
  ASSERT_TRUE(file.ok);
  ASSERT_EQ(Names(file), (std::vector<std::string>{"one", "two"}));
  size_t start = file.bodyStart;
  EXPECT_EQ(file.index[0].offset, static_cast<int32_t>(start + 2));
  EXPECT_EQ(file.index[1].offset, static_cast<int32_t>(start + 4));
  EXPECT_EQ(Body(file), "abcdef\xad\n");
}

/* Each topic of a repeated name keeps its own body; links go to the first
 * in source order.  A topic line without a name makes no entry. */
TEST(TopicLines, RepeatedNamesAndMissingNames) {
  HelpFile file = CompileSource("repeated_names",
                                "\\topic dup {first}\nA\n\\topic dup {second}\nB\n\\topic\n"
                                "\\jump dup {x}\n\\end\n");
  ASSERT_TRUE(file.ok);
  ASSERT_EQ(Names(file), (std::vector<std::string>{"dup", "dup"}));
  int32_t start = static_cast<int32_t>(file.bodyStart);
  EXPECT_EQ(file.index[0].title, "first");
  EXPECT_EQ(file.index[0].offset, start);
  EXPECT_EQ(file.index[1].title, "second");
  EXPECT_EQ(file.index[1].offset, start + 3);
  EXPECT_EQ(Body(file), "\nA\n\nB\n\n\xael" + Int32Bytes(start) + " {x}\n\xad\n");
}

TEST(TopicLines, SourceWithoutTopics) {
  HelpFile file = CompileSource("no_topics", "just text\n");
  ASSERT_TRUE(file.ok);
  EXPECT_EQ(file.bytes, std::string("\0\0just text\n", 12));
}

TEST(TextLanguage, CommentsJoinLines) {
  HelpFile file = CompileSource("comments",
                                "\\% a line of comment\n"
                                "first \\% comment\n"
                                "second\\%\n"
                                "third\n");
  EXPECT_EQ(file.bytes.substr(2), "first secondthird\n");
}

TEST(TextLanguage, SymbolsConstructsAndEscapes) {
  struct Case {
    const char *source;
    std::string compiled;
  } cases[] = {
      {"\\alpha", "#\x1c"},
      {"\\Zeta", "#\x1b"},
      {"\\int_", "#."},              /* the plain sign, glyph 46 */
      {"\\int", "#\x92."},           /* construct 146 with glyph 46 */
      {"\\Sum", "#\x96\x16"},        /* construct 150 with glyph 22 */
      {"\\frac", "#\x8c"},
      {"\\lim", "#\x8d"},
      {"\\infty", "#-"},             /* glyph 45 is the byte '-' */
      {"\\unknownword x", " x"},
      {"\\!\\,\\:\\;", "#\x9b#\x98#\x99#\x9a"},
      {"a\\+b\\>c\\|$", "a\xa8" "b\xa7" "c\xa9$"},
      {"\\{\\}", "#Y#Z"},            /* glyphs 89 and 90 */
      {"\\\\ \\$", "\\ $"},
      {"\\f math \\bf \\cf red \\li 2", "\x9e math \x9f \xa0 red \xa1 2"},
      {"\\par\\sb 1\\sa 2\\tabs 3 4", "\xa3\xa4 1\xa5 2\xa6 3 4"},
      {"\\qc{x}\\qr{y}\\level w", "\xab{x}\xaa{y}\xac w"},
      {"\\desc 2 \\verbatim 1", "\xb1 2 \xb2 1"},
      {"\\jump *var {v}", "\xaeg *var {v}"},
      {"\\include nowhere", "\xafg nowhere"},
  };
  std::string source, expected;
  for (const Case &c : cases) {
    source += std::string(c.source) + "\n";
    expected += c.compiled + "\n";
  }
  HelpFile file = CompileSource("language", source);
  EXPECT_EQ(file.bytes.substr(2), expected);
}

/* A symbol's name is letters and digits: an "_" behind it starts a
 * subscript, as a user writes it.  Only the signs whose keywords end in "_"
 * ("int_", "sum_", "prod_" and the large ones) keep the "_" as part of the
 * keyword; a subscript of such a plain sign follows a second "_". */
TEST(TextLanguage, AnUnderscoreBehindASymbolStartsItsSubscript) {
  struct Case {
    const char *source;
    std::string compiled;
  } cases[] = {
      {"$\\alpha_i + \\lambda_1$", "$#\x1c_i + #1_1$"}, /* glyphs 28 and 49 ('1') */
      {"$x_\\alpha^\\beta$", "$x_#\x1c^#\x1f$"},
      {"$\\Alpha2_k$", "$_k$"},                       /* no symbol "Alpha2" */
      {"\\int_", "#."},                              /* the plain sign, glyph 46 */
      {"\\sum_ \\prod_ \\Int_ \\Sum_ \\Prod_", "#K #B #\x08 #\x16 #\x12"},
      {"$\\sum__i$", "$#K_i$"},
      {"\\int_0", "#.0"},
      {"\\_x", "_x"},
  };
  std::string source, expected;
  for (const Case &c : cases) {
    source += std::string(c.source) + "\n";
    expected += c.compiled + "\n";
  }
  HelpFile file = CompileSource("underscore", source);
  EXPECT_EQ(file.bytes.substr(2), expected);
}

TEST(TextLanguage, BackslashAtTheEndIsDropped) {
  HelpFile file = CompileSource("backslash_end", "text\\");
  EXPECT_EQ(file.bytes.substr(2), "text");
}

TEST(BoundedReads, LongWordsNamesTitlesAndLines) {
  std::string longName(900, 'n');
  std::string longTitle(900, 't');
  std::string longKeyword(950, 'k');
  std::string longLine(2500, 'x');
  /* A name or a title is read up to 799 bytes, and one longer than an
   * index line holds is refused, naming its topic and line. */
  const std::string limit = " is longer than the 299 bytes of an index line\n";
  const std::pair<std::string, std::string> refused[] = {
      {"\\topic " + longName + " T\n\\end\n",
       "line 1: the name of topic " + std::string(799, 'n') + limit},
      {"\\topic t T\n\\end\n\\topic u {" + longTitle + "}\n\\end\n",
       "line 3: the title of topic u" + limit}};
  for (const auto &[source, message] : refused) {
    fs::path dir = ScratchDir("bounded_index");
    WriteBytes(dir / "morvald.hel", source);
    RunResult run = RunDocbuild(dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "[docbuild] The help source 'morvald.hel', " + message);
    EXPECT_FALSE(fs::exists(dir / "morvald.hlp"));
  }
  HelpFile file = CompileSource("bounded", "\\topic u {T}\n\\" + longKeyword + " after\n" + longLine +
                                               "\n\\end\n");
  ASSERT_TRUE(file.ok);
  ASSERT_EQ(file.index.size(), 1u);
  /* The unknown keyword goes with all of its letters; a long line is copied
   * in pieces. */
  EXPECT_EQ(Body(file), "\n after\n" + longLine + "\n\xad\n");
}

TEST(BoundedReads, LongTopicLineReadInPieces) {
  /* The line buffer holds 999 bytes: a topic behind them starts a new line. */
  std::string filler(999, 'a');
  HelpFile file = CompileSource("long_topic_line", filler + "\\topic late {L}\n\\end\n");
  ASSERT_EQ(Names(file), std::vector<std::string>{"late"});
  EXPECT_EQ(file.index[0].offset, static_cast<int32_t>(file.bodyStart + 999));
}

TEST(HelpList, PairsInOrderAndALoneWordIgnored) {
  fs::path dir = ScratchDir("helplist");
  WriteBytes(dir / "a.hel", "\\topic a A\n\\end\n");
  WriteBytes(dir / "b.hel", "\\topic b B\n\\end\n");
  WriteBytes(dir / "helplist.mpf", "a.hel a.hlp\n  b.hel\tb.hlp lonely\n");
  RunResult run = RunDocbuild(dir);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Help compiler: a.hel ==> a.hlp\nHelp compiler: b.hel ==> b.hlp\n");
  EXPECT_EQ(Names(ParseHelpFile(ReadBytes(dir / "b.hlp"))), std::vector<std::string>{"b"});
  EXPECT_FALSE(fs::exists(dir / "lonely"));
}

TEST(HelpList, WithoutListOrFallbackSourceNothingHappens) {
  fs::path dir = ScratchDir("empty_dir");
  RunResult run = RunDocbuild(dir);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(fs::is_empty(dir));
}

} // namespace
