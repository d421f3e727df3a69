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
      {"scale_above_100", kHeader, "\\picture 100.5 fig.fig\n",
       "The scale 100.5 of a picture must be above 0 and at most 100"},
      {"scale_zero", kHeader, "\\picture 0 fig.fig\n",
       "The scale 0 of a picture must be above 0 and at most 100"},
      {"resolution_zero", "#FIG 3.1\nLandscape\nCenter\nInches\n0 2\n", "\\picture 1 fig.fig\n",
       "The xfig file 'fig.fig' is damaged"},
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
  WriteBytes(dir / "a.hel", "\\picture 1 bad.fig\n");
  fs::last_write_time(dir / "a.hlp", fs::last_write_time(dir / "a.hel") - std::chrono::hours(1));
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
            "[docbuild] Cannot create the help file 'nodir/good.hlp': No such file or directory\n");
  EXPECT_FALSE(fs::exists(dir / "missing.hlp"));
  EXPECT_EQ(ReadBytes(dir / "good.hlp"), std::string("\0\0text\n", 7));
}

/* A pair naming one file twice (by the same path, another path or a link)
 * is refused and the source stays as it was; the other pairs are compiled. */
TEST(Failure, SourceAndTargetTheSameFile) {
  fs::path dir = ScratchDir("same_file");
  const std::string text = "\\topic a {A}\ntext\n";
  WriteBytes(dir / "a.hel", text);
  WriteBytes(dir / "b.hel", "b\n");
  fs::create_symlink("a.hel", dir / "link.hlp");
  WriteBytes(dir / "helplist.mpf", "a.hel a.hel\n./a.hel a.hel\na.hel link.hlp\nb.hel b.hlp\n");
  RunResult run = RunDocbuild(dir);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "[docbuild] The help source 'a.hel' and its help file 'a.hel' are the same file\n"
            "[docbuild] The help source './a.hel' and its help file 'a.hel' are the same file\n"
            "[docbuild] The help source 'a.hel' and its help file 'link.hlp' are the same "
            "file\n");
  EXPECT_EQ(ReadBytes(dir / "a.hel"), text);
  EXPECT_TRUE(fs::is_symlink(dir / "link.hlp"));
  EXPECT_EQ(ReadBytes(dir / "b.hlp"), std::string("\0\0b\n", 4));
  EXPECT_FALSE(HasTemporaries(dir));
}

/* Only regular files are read as help sources and figures: a directory or
 * a device gets a message (a device such as /dev/zero would never end). */
TEST(Failure, SourcesAndFiguresMustBeRegularFiles) {
  fs::path dir = ScratchDir("not_regular");
  fs::create_directory(dir / "dir.hel");
  WriteBytes(dir / "helplist.mpf", "dir.hel a.hlp\n/dev/null b.hlp\n/dev/zero c.hlp\n");
  RunResult run = RunDocbuild(dir);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "[docbuild] The help source 'dir.hel' is not a regular file\n"
            "[docbuild] The help source '/dev/null' is not a regular file\n"
            "[docbuild] The help source '/dev/zero' is not a regular file\n");
  for (const char *target : {"a.hlp", "b.hlp", "c.hlp"}) EXPECT_FALSE(fs::exists(dir / target));

  for (const char *figure : {"/dev/zero", "/dev/null", "."}) {
    fs::path figureDir = ScratchDir("not_regular_figure");
    WriteBytes(figureDir / "morvald.hel", std::string("\\picture 1 ") + figure + "\n");
    run = RunDocbuild(figureDir);
    EXPECT_EQ(run.status, 1) << figure;
    EXPECT_EQ(run.err,
              std::string("[docbuild] The figure file '") + figure + "' is not a regular file\n");
    EXPECT_FALSE(fs::exists(figureDir / "morvald.hlp"));
    EXPECT_FALSE(HasTemporaries(figureDir));
  }
}

/* A line width is written as a signed 32-bit number: one that does not fit
 * is refused rather than wrapped. */
TEST(Failure, LineWidthBeyondTheBlock) {
  struct Case {
    int thin, thick;
    bool fits;
  } cases[] = {{-5, 2147483647, false}, {-2147483647 - 1, 1, false}, {0, 2147483647, true},
               {-2147483647 - 1, -1, true}};
  for (const Case &c : cases) {
    fs::path dir = ScratchDir("wide_line");
    WriteBytes(dir / "fig.fig",
               std::string(kHeader) + "2 1 0 " + std::to_string(c.thin) +
                   " 0 7 50 0 -1 0.000 0 0 -1 0 0 2\n\t 100 100 300 100\n"
                   "2 1 0 " + std::to_string(c.thick) +
                   " 0 7 60 0 -1 0.000 0 0 -1 0 0 2\n\t 100 200 300 200\n");
    WriteBytes(dir / "morvald.hel", "\\picture 1 fig.fig\n");
    RunResult run = RunDocbuild(dir);
    std::string label = std::to_string(c.thin) + " " + std::to_string(c.thick);
    if (c.fits) {
      long long width = static_cast<long long>(c.thick) - c.thin;
      EXPECT_EQ(run.status, 0) << label;
      EXPECT_NE(ReadBytes(dir / "morvald.hlp").find("\n2 0 7 0 " + std::to_string(width) + " 2 "),
                std::string::npos)
          << label;
    } else {
      EXPECT_EQ(run.status, 1) << label;
      EXPECT_EQ(run.err, "[docbuild] The line thickness " + std::to_string(c.thick) +
                             " of the figure 'fig.fig' is too far from its thinnest line (" +
                             std::to_string(c.thin) + ")\n")
          << label;
      EXPECT_FALSE(fs::exists(dir / "morvald.hlp")) << label;
    }
  }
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

namespace {

std::string Topic(const std::string &name, const std::string &body) {
  return "\\topic " + name + " {" + name + "}\n" + body + "\n\\end\n";
}

std::string Nest(int depth, const std::string &open, const std::string &inner,
                 const std::string &close) {
  std::string text = inner;
  for (int i = 0; i < depth; i++) text = open + text + close;
  return text;
}

/* What the viewer refuses to read the compiler refuses to write: a formula
 * nested more than 40 deep, an include cycle, includes nested more than 16
 * deep.  The message says which; the other pairs are compiled. */
TEST(Failure, WhatTheViewerRefusesIsNotWritten) {
  std::string chain17, chain16;
  for (int i = 0; i <= 17; i++) {
    std::string body = i < 17 ? "t\\include c" + std::to_string(i + 1) : "last";
    chain17 += Topic("c" + std::to_string(i), body);
    if (i < 16) chain16 += Topic("c" + std::to_string(i), body);
  }
  chain16 += Topic("c16", "last");
  struct Case {
    const char *name;
    std::string source;
    std::string problem; /* empty: compiled */
  } cases[] = {
      {"accents_40", Topic("f", "$" + Nest(40, "\\hat ", "x", "") + "$"), ""},
      {"accents_41", Topic("f", "$" + Nest(41, "\\hat ", "x", "") + "$"),
       "formula nested more than 40 deep in topic f"},
      {"fractions_40", Topic("f", "$" + Nest(40, "\\frac{", "a", "}{b}") + "$"), ""},
      {"fractions_41", Topic("f", "a $" + Nest(41, "\\frac{", "a", "}{b}") + "$"),
       "formula nested more than 40 deep in topic f"},
      {"limits_40", Topic("f", "$" + Nest(40, "\\sum{i}{n}{", "x", "}") + "$"), ""},
      {"limits_41", Topic("g", "$" + Nest(41, "\\lim{n}{", "x", "}") + "$"),
       "formula nested more than 40 deep in topic g"},
      {"tables_41", Topic("f", "$" + Nest(41, "\\matrix 1 l 0 0 {", "x", "}") + "$"),
       "formula nested more than 40 deep in topic f"},
      {"scripts_41", Topic("f", "$" + Nest(41, "x^{", "x", "}") + "$"),
       "formula nested more than 40 deep in topic f"},
      {"groups_40", Topic("f", "$" + Nest(40, "{", "x", "}") + "$"), ""},
      {"groups_41", Topic("f", "$" + Nest(41, "{", "x", "}") + "$"),
       "formula nested more than 40 deep in topic f"},
      {"dollar_in_link_text", Topic("f", "\\jump f {$" + Nest(41, "{", "x", "}") + "}"), ""},
      {"self", Topic("loop", "x \\include loop"), "include cycle: loop -> loop"},
      {"two", Topic("a", "x \\include b") + Topic("b", "y \\include a"),
       "include cycle: a -> b -> a"},
      {"inside_a_formula", Topic("a", "$x \\include b $") + Topic("b", "y \\include a"),
       "include cycle: a -> b -> a"},
      {"twice_no_cycle", Topic("a", "\\include b \\include b") + Topic("b", "\\include c") +
                             Topic("c", "z"),
       ""},
      {"chain_16", chain16, ""},
      {"chain_17", chain17, "includes nested more than 16 deep in topic c0"},
      /* A formula goes on in the topics it includes, at the depth it has
       * reached, as the viewer reads it. */
      {"through_include_40",
       Topic("deep", "$" + Nest(29, "{", "\\include part ", "}") + "$") +
           Topic("part", Nest(11, "{", "x", "}")),
       ""},
      {"through_include_41",
       Topic("deep", "$" + Nest(30, "{", "\\include part ", "}") + "$") +
           Topic("part", Nest(11, "{", "x", "}")),
       "formula nested more than 40 deep in topic deep"},
      {"through_two_includes_41",
       Topic("p1", Nest(10, "\\sqrt{", "\\include p2 ", "}")) +
           Topic("deep", "a $x^{" + Nest(19, "{", "\\include p1 ", "}") + "}$ b") +
           Topic("p2", Nest(11, "{", "x", "}")),
       "formula nested more than 40 deep in topic deep"},
      {"formula_ends_in_include", Topic("deep", "$" + Nest(30, "{", "\\include part ", "}") + "$") +
                                      Topic("part", "x $ " + Nest(30, "{", "y", "}")),
       ""},
      /* An included topic without its end statement, the last of the file:
       * the viewer reads on to the end of the file and finds it damaged. */
      {"formula_includes_to_the_end",
       Topic("deep", "$\\include part $") + "\\topic part {part}\nx\n",
       "help file damaged: an included topic runs to the end of the file in topic deep"},
      {"text_includes_to_the_end", Topic("deep", "a \\include part b") + "\\topic part {part}\nx\n",
       "help file damaged: an included topic runs to the end of the file in topic deep"},
      /* The counts of a table's header as the viewer reads them: rows from
       * 1, a letter per column, and a row height and a column gap. */
      {"table_rows_1", Topic("f", "$\\table 1 c 0 0 {a}$"), ""},
      {"table_rows_-5", Topic("f", "$\\table -5 c 0 0 {a} {b}$"),
       "table of -5 rows in topic f"},
      {"table_rows_0", Topic("g", "a $b + \\matrix 0 lr 0.5 1 {a}{b}$"),
       "table of 0 rows in topic g"},
      {"table_without_rows", Topic("f", "$\\system x c 0 0 {a}$"),
       "table without its number of rows in topic f"},
      {"table_without_columns", Topic("f", "$\\determinant 1 0 0 {a}$"),
       "table without column letters in topic f"},
      {"table_without_gap", Topic("f", "$\\table 1 c 0 {a}$"),
       "table without its row height and column gap in topic f"},
      {"table_gap_infinite", Topic("f", "$\\table 1 c 0 1e99 {a}$"),
       "table without its row height and column gap in topic f"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::path dir = ScratchDir(std::string("refused_") + c.name);
    WriteBytes(dir / "x.hel", c.source);
    WriteBytes(dir / "ok.hel", "ok\n");
    WriteBytes(dir / "helplist.mpf", "x.hel x.hlp\nok.hel ok.hlp\n");
    RunResult run = RunDocbuild(dir);
    EXPECT_TRUE(fs::exists(dir / "ok.hlp"));
    EXPECT_FALSE(HasTemporaries(dir));
    if (c.problem.empty()) {
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.err, "");
      EXPECT_TRUE(fs::exists(dir / "x.hlp"));
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, "[docbuild] The help source 'x.hel': " + c.problem + "\n");
      EXPECT_FALSE(fs::exists(dir / "x.hlp"));
    }
  }
}

/* Formulas that include topics many times over (each of 9 topics
 * includes the next 8 times) would make the viewer read them for ever; the
 * compiler stops reading after a bounded amount and refuses them. */
TEST(Failure, FormulasThatIncludeTooMuchAreRefused) {
  fs::path dir = ScratchDir("refused_includes_many_times");
  std::string source = Topic("deep", "$\\include t0 $");
  for (int i = 0; i < 9; i++) {
    std::string body = "x";
    if (i < 8)
      for (int k = 0; k < 8; k++) body += " \\include t" + std::to_string(i + 1);
    source += Topic("t" + std::to_string(i), body);
  }
  WriteBytes(dir / "morvald.hel", source);
  RunResult run = RunDocbuild(dir);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "[docbuild] The help source 'morvald.hel': formulas read more than 4194304 "
                     "bytes through includes in topic deep\n");
  EXPECT_FALSE(fs::exists(dir / "morvald.hlp"));
  EXPECT_FALSE(HasTemporaries(dir));
}

/* Topics t0 to t{levels - 1}: each but the last includes the next `wide`
 * times; the last holds the leaf, t0 `padding` blanks in front of its
 * includes. */
std::string Fan(int wide, int levels, const std::string &leaf, size_t padding = 0) {
  std::string source;
  for (int i = 0; i < levels; i++) {
    std::string body = i == 0 ? std::string(padding, ' ') : "";
    if (i + 1 < levels)
      for (int k = 0; k < wide; k++) body += " \\include t" + std::to_string(i + 1);
    else
      body += leaf;
    source += Topic("t" + std::to_string(i), body);
  }
  return source;
}

/* The bytes the fan's topics take in the compiled file, each from its start
 * up to its end statement, as often as reading t0 reads it. */
int64_t FanBytes(const std::string &bytes, int wide, int levels) {
  HelpFile file = ParseHelpFile(bytes);
  int64_t total = 0, times = 1;
  for (int i = 0; i < levels; i++, times *= wide) {
    for (const IndexEntry &e : file.index) {
      if (e.name != "t" + std::to_string(i)) continue;
      size_t at = static_cast<size_t>(e.offset);
      while (at < bytes.size() && static_cast<uint8_t>(bytes[at]) != 173)
        at += static_cast<uint8_t>(bytes[at]) == 175 ? 6 : 1;
      total += times * static_cast<int64_t>(at + 1 - static_cast<size_t>(e.offset));
    }
  }
  return total;
}

/* What a topic reads through includes is counted as the viewer counts it:
 * each included topic from its start up to its end statement, as often as
 * it is read, a byte looked at twice counted once.  A fan of 6 topics,
 * each including the next 4 times, read from a formula or from text:
 * exactly 4194304 bytes are written, one more refused. */
TEST(Failure, TopicsMayReadUpToTheBoundThroughIncludes) {
  const struct {
    const char *head, *leaf, *problem;
  } cases[] = {
      {"$\\include t0 $", "x", "formulas read more than 4194304 bytes through includes in topic deep"},
      {"a \\include t0 b", "", "text reads more than 4194304 bytes through includes in topic deep"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.head);
    auto source = [&](size_t padding) {
      return Topic("deep", c.head) + Fan(4, 6, c.leaf + std::string(4000, ' '), padding);
    };
    fs::path dir = ScratchDir("includes_up_to_the_bound");
    WriteBytes(dir / "morvald.hel", source(0));
    ASSERT_EQ(RunDocbuild(dir).status, 0);
    int64_t missing = 4194304 - FanBytes(ReadBytes(dir / "morvald.hlp"), 4, 6);
    ASSERT_GE(missing, 0);
    WriteBytes(dir / "morvald.hel", source(static_cast<size_t>(missing)));
    fs::remove(dir / "morvald.hlp");
    RunResult run = RunDocbuild(dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(FanBytes(ReadBytes(dir / "morvald.hlp"), 4, 6), 4194304);
    WriteBytes(dir / "morvald.hel", source(static_cast<size_t>(missing) + 1));
    fs::remove(dir / "morvald.hlp");
    run = RunDocbuild(dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, std::string("[docbuild] The help source 'morvald.hel': ") + c.problem + "\n");
    EXPECT_FALSE(fs::exists(dir / "morvald.hlp"));
  }
}

/* What formulas read through includes counts for each topic shown, over
 * its own formulas and those of the topics it includes from text while
 * they are read: a topic included from text takes what its formulas read
 * back with it when it ends.  Each formula here reads about 3 MB, three
 * quarters of the bound, through a fan of includes (4 to the 5th leaves
 * of 3000 blanks). */
TEST(Failure, FormulasReadThroughIncludesCountPerTopicShown) {
  const std::string fan = Fan(4, 6, "x" + std::string(3000, ' '));
  const std::string deep2 = Topic("deep2", "$\\include t0 $");
  const std::string over =
      "formulas read more than 4194304 bytes through includes in topic outer";
  struct Case {
    const char *name;
    std::string source;
    std::string problem; /* empty: compiled */
  } cases[] = {
      {"two_topics", Topic("deep1", "$\\include t0 $") + deep2, ""},
      {"two_formulas", Topic("outer", "$\\include t0 $ $\\include t0 $"), over},
      {"formula_then_text_include", Topic("outer", "$\\include t0 $ \\include deep2") + deep2,
       over},
      {"text_include_then_formula", Topic("outer", "\\include deep2 $\\include t0 $") + deep2, ""},
      {"two_text_includes", Topic("outer", "\\include deep2 \\include deep2") + deep2, ""},
      {"through_two_text_includes",
       Topic("outer", "$\\include t0 $ \\include mid") + Topic("mid", "m \\include deep2") + deep2,
       over},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::path dir = ScratchDir(std::string("per_topic_") + c.name);
    WriteBytes(dir / "morvald.hel", c.source + fan);
    RunResult run = RunDocbuild(dir);
    if (c.problem.empty()) {
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.err, "");
      EXPECT_TRUE(fs::exists(dir / "morvald.hlp"));
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, "[docbuild] The help source 'morvald.hel': " + c.problem + "\n");
      EXPECT_FALSE(fs::exists(dir / "morvald.hlp"));
    }
  }
}

/* Text that includes topics many times over (each of 9 topics includes the
 * next 8 times: 8 to the 8th leaves) is refused. */
TEST(Failure, TextThatIncludesTooMuchIsRefused) {
  fs::path dir = ScratchDir("refused_text_includes_many_times");
  WriteBytes(dir / "morvald.hel", Topic("deep", "a \\include t0 b") + Fan(8, 9, "x"));
  RunResult run = RunDocbuild(dir);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "[docbuild] The help source 'morvald.hel': text reads more than 4194304 "
                     "bytes through includes in topic deep\n");
  EXPECT_FALSE(fs::exists(dir / "morvald.hlp"));
}

/* A formula label of a figure is laid out by the viewer as well. */
TEST(Failure, AFigureLabelNestedTooDeepIsRefused) {
  fs::path dir = ScratchDir("refused_label");
  std::string label = Nest(41, "{", "x", "}");
  WriteBytes(dir / "fig.fig", std::string(kHeader) + "4 0 0 50 0 0 12 0.0000 4 100 300 10 110 \\\\mm$" +
                                  label + "$\\001\n");
  WriteBytes(dir / "morvald.hel", "\\picture 1 fig.fig\n");
  RunResult run = RunDocbuild(dir);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "[docbuild] A figure text cannot be shown: formula nested more than 40 deep\n");
  EXPECT_FALSE(fs::exists(dir / "morvald.hlp"));
  EXPECT_FALSE(HasTemporaries(dir));
}

}  // namespace
