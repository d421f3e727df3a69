/* The help compiler refuses to write exactly what the viewer refuses to
 * show: both read topics through the one reader (common/helpreader.h).
 * Each case is compiled by docbuild, whose verdict and message are checked,
 * and by the same compiler without its check (docbuild_unchecked), whose
 * file is then opened in the viewer, loaded in the host stand-in as the
 * host loads it: every topic is shown and paged through to its end.  The
 * viewer must refuse a topic exactly when the compiler refused the file,
 * the topic the compiler named, for the reason it gave. */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "helpformat.h"
#include "helpreader.h"
#include "viewerenv.h"
#include "services/core.h"
#include "window/winsys.h"

using namespace viewerenv;
namespace fs = std::filesystem;
namespace win = host::win;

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

struct CompilerRun {
  int status = -1;
  std::string err;
};

/* Runs a help compiler in dir on its help list. */
CompilerRun RunCompiler(const char *program, const std::string &dir) {
  std::string command = "cd '" + dir + "' && '" + program + "' </dev/null >/dev/null 2>.err";
  int status = std::system(command.c_str());
  CompilerRun run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.err = helpset::ReadFileBytes(dir + "/.err");
  return run;
}

bool HasTemporaries(const std::string &dir) {
  for (const auto &entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (name.find(".hlp.") != std::string::npos || name.rfind("inentry", 0) == 0) return true;
  }
  return false;
}

/* The topic names of a compiled file. */
std::vector<std::string> TopicNames(const std::string &bytes) {
  HelpCursor cursor = {reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), 0};
  int16_t count = 0;
  std::vector<std::string> names;
  if (!HelpReadInt16(&cursor, &count)) return names;
  HelpIndexLines lines;
  for (int i = 0; i < count && HelpReadIndexEntryAt(&cursor, &lines) == HELP_INDEX_WHOLE; i++)
    names.push_back(lines.name);
  return names;
}

/* The first line of the first message that names the file, or "".  A
 * message that names the file is a refusal (the others, "Unbalanced }" and
 * the like, are not). */
std::string Refusal(const Viewer &v, const std::string &path) {
  for (const std::string &message : v.Messages()) {
    size_t end = message.find('\n');
    if (end != std::string::npos && message.substr(end + 1) == path) return message.substr(0, end);
  }
  return "";
}

/* What the viewer says, opening the file, then showing each topic of it and
 * paging through it: the topics it refuses, with the first line of its
 * message; a refusal of the whole file as it opens is under the name "". */
std::map<std::string, std::string> ViewerRefusals(const std::string &path) {
  std::map<std::string, std::string> refused;
  Viewer v(path);
  if (std::string opening = Refusal(v, path); !opening.empty()) {
    host::ClearLog();
    return {{"", opening}};
  }
  for (const std::string &name : TopicNames(helpset::ReadFileBytes(path))) {
    host::ClearLog();
    v.ex.Key(name.c_str());
    HObj next = v.Button(" Next ");
    for (int page = 0; page < 1000 && next && win::IsEnabled(next); page++) win::PressButton(next);
    if (std::string reason = Refusal(v, path); !reason.empty()) refused.emplace(name, reason);
  }
  host::ClearLog();
  return refused;
}

/* The topic a compiler's problem names, and what the viewer says of it. */
void ViewerExpected(const std::string &problem, std::string *topic, std::string *reason) {
  const std::string cycle = "include cycle: ";
  if (problem.rfind(cycle, 0) == 0) {
    *topic = problem.substr(cycle.size(), problem.find(' ', cycle.size()) - cycle.size());
    *reason = problem;
    return;
  }
  size_t at = problem.rfind(" in topic ");
  *topic = problem.substr(at + 10);
  *reason = problem.substr(0, at);
  if (reason->rfind("help file damaged", 0) == 0) *reason = HELP_DAMAGED;
}

struct Case {
  std::string name;
  std::string source;
  std::string problem; /* the compiler's; empty: compiled */
  int line = 0;        /* the line of the source the compiler names; 0: none */
  /* The topic the viewer refuses ("": the whole file) and why, where the
   * compiler's problem does not tell. */
  std::optional<std::pair<std::string, std::string>> viewer = std::nullopt;
};

/* docbuild's verdict, with the other pair of the list compiled and nothing
 * left behind; then the viewer's on what docbuild_unchecked writes. */
void ExpectAgreement(const Case &c) {
  SCOPED_TRACE(c.name);
  std::string dir = helpset::ScratchDir("agree_" + c.name);
  helpset::WriteFileBytes(dir + "/x.hel", c.source);
  helpset::WriteFileBytes(dir + "/ok.hel", "ok\n");
  helpset::WriteFileBytes(dir + "/helplist.mpf", "x.hel x.hlp\nok.hel ok.hlp\n");
  CompilerRun run = RunCompiler(DOCBUILD_PROGRAM, dir);
  EXPECT_TRUE(fs::exists(dir + "/ok.hlp"));
  EXPECT_FALSE(HasTemporaries(dir));
  if (c.problem.empty()) {
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(fs::exists(dir + "/x.hlp"));
  } else {
    EXPECT_EQ(run.status, 1);
    std::string where = c.line > 0 ? ", line " + std::to_string(c.line) : "";
    EXPECT_EQ(run.err, "[docbuild] The help source 'x.hel'" + where + ": " + c.problem + "\n");
    EXPECT_FALSE(fs::exists(dir + "/x.hlp"));
  }

  helpset::WriteFileBytes(dir + "/helplist.mpf", "x.hel shown.hlp\n");
  ASSERT_EQ(RunCompiler(DOCBUILD_UNCHECKED_PROGRAM, dir).status, 0);
  std::map<std::string, std::string> refused = ViewerRefusals(dir + "/shown.hlp");
  if (c.problem.empty()) {
    EXPECT_TRUE(refused.empty()) << refused.begin()->first << ": " << refused.begin()->second;
    return;
  }
  std::string topic, reason;
  if (c.viewer) std::tie(topic, reason) = *c.viewer;
  else ViewerExpected(c.problem, &topic, &reason);
  ASSERT_EQ(refused.count(topic), 1u) << topic;
  EXPECT_EQ(refused[topic], reason);
}

/* An include's name is read where the viewer reads it and ends where the
 * viewer ends it: at a "}" or "$" right behind it, as at a blank.  Topic I
 * holds 40 accents: behind a root they are nested 41 deep. */
TEST(Agreement, IncludeNamesEndWhereTheViewerEndsThem) {
  const std::string hats40 = Topic("I", Nest(40, "\\hat ", "x", ""));
  const std::string tooDeep = "formula nested more than 40 deep in topic f";
  const Case cases[] = {
      {"before_a_brace", Topic("f", "$\\sqrt{\\include I}$") + hats40, tooDeep},
      {"before_a_dollar", Topic("f", "$\\sqrt \\include I$") + hats40, tooDeep},
      {"before_a_blank", Topic("f", "$\\sqrt{\\include I }$") + hats40, tooDeep},
      {"in_text_before_a_brace", Topic("f", "{a \\include I} b") + hats40, ""},
      /* The compiler finds no name behind the keyword on its line and
       * writes it by name; the name is read on the next line. */
      {"on_the_next_line", Topic("f", "$\\sqrt \\include\nI$") + hats40, tooDeep},
      /* No name at all: the empty topic. */
      {"without_a_name",
       Topic("f", "$\\sqrt{\\include}$") + Topic("kh_Empty", Nest(40, "\\hat ", "x", "")), tooDeep},
  };
  for (const Case &c : cases) ExpectAgreement(c);
}

/* A table's header: rows from 1 to the largest int, named as written, a
 * letter per column, a row height and a column gap.  A cell that meets the
 * formula's end ends the formula: the text behind it is read as text. */
TEST(Agreement, TableHeadersAndCells) {
  const Case cases[] = {
      {"fewer_cells", Topic("f", "$\\table 3 c 0 0 {a} {b}$ after"), ""},
      {"rows_past_the_int_range", Topic("f", "$\\table 2147483648 c 0 0 {a}$"),
       "table of 2147483648 rows in topic f"},
      {"rows_wrapping_to_one", Topic("f", "$\\table 4294967297 c 0 0 {a}$"),
       "table of 4294967297 rows in topic f"},
      {"rows_int_max", Topic("f", "$\\table 2147483647 c 0 0 {a}$ after"), ""},
      {"rows_1", Topic("f", "$\\table 1 c 0 0 {a}$"), ""},
      {"rows_-5", Topic("f", "$\\table -5 c 0 0 {a} {b}$"), "table of -5 rows in topic f"},
      {"rows_0", Topic("g", "a $b + \\matrix 0 lr 0.5 1 {a}{b}$"), "table of 0 rows in topic g"},
      {"without_rows", Topic("f", "$\\system x c 0 0 {a}$"),
       "table without its number of rows in topic f"},
      {"without_columns", Topic("f", "$\\determinant 1 0 0 {a}$"),
       "table without column letters in topic f"},
      {"without_gap", Topic("f", "$\\table 1 c 0 {a}$"),
       "table without its row height and column gap in topic f"},
      {"gap_infinite", Topic("f", "$\\table 1 c 0 1e99 {a}$"),
       "table without its row height and column gap in topic f"},
  };
  for (const Case &c : cases) ExpectAgreement(c);
}

/* A topic's reading ends at its end statement: one that runs to the end of
 * the file, itself or a topic it includes, is damaged. */
TEST(Agreement, TopicsEndAtTheirEndStatements) {
  const Case cases[] = {
      {"last_topic_without_its_end", Topic("f", "x") + "\\topic last {last}\nno end\n",
       "help file damaged: the topic runs to the end of the file in topic last"},
      {"verbatim_block_over_the_end", Topic("f", "\\verbatim 2\nv"),
       "help file damaged: the topic runs to the end of the file in topic f"},
      {"verbatim_block_to_the_end", Topic("f", "\\verbatim 1\nv"), ""},
      /* Shown on its own, part's formula runs over its end statement (in a
       * formula it closes no include) to the end of the file. */
      {"formula_ends_in_include",
       Topic("deep", "$" + Nest(30, "{", "\\include part ", "}") + "$") +
           Topic("part", "x $ " + Nest(30, "{", "y", "}")),
       "help file damaged: the topic runs to the end of the file in topic part"},
      {"formula_includes_to_the_end", Topic("deep", "$\\include part $") + "\\topic part {part}\nx\n",
       "help file damaged: an included topic runs to the end of the file in topic deep"},
      {"text_includes_to_the_end", Topic("deep", "a \\include part b") + "\\topic part {part}\nx\n",
       "help file damaged: an included topic runs to the end of the file in topic deep"},
  };
  for (const Case &c : cases) ExpectAgreement(c);
}

/* Formulas nest at most 40 deep, on into the topics they include, at the
 * depth they have reached. */
TEST(Agreement, FormulasNestAtMost40Deep) {
  const Case cases[] = {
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
  };
  for (const Case &c : cases) ExpectAgreement(c);
}

/* Includes: no cycle, at most 16 deep. */
TEST(Agreement, IncludesWithoutCyclesAtMost16Deep) {
  std::string chain17, chain16;
  for (int i = 0; i <= 17; i++) {
    std::string body = i < 17 ? "t\\include c" + std::to_string(i + 1) : "last";
    chain17 += Topic("c" + std::to_string(i), body);
    if (i < 16) chain16 += Topic("c" + std::to_string(i), body);
  }
  chain16 += Topic("c16", "last");
  const Case cases[] = {
      {"self", Topic("loop", "x \\include loop"), "include cycle: loop -> loop"},
      {"two", Topic("a", "x \\include b") + Topic("b", "y \\include a"), "include cycle: a -> b -> a"},
      {"inside_a_formula", Topic("a", "$x \\include b $") + Topic("b", "y \\include a"),
       "include cycle: a -> b -> a"},
      {"twice_no_cycle",
       Topic("a", "\\include b \\include b") + Topic("b", "\\include c") + Topic("c", "z"), ""},
      {"chain_16", chain16, ""},
      {"chain_17", chain17, "includes nested more than 16 deep in topic c0"},
  };
  for (const Case &c : cases) ExpectAgreement(c);
}

/* ---- reading through includes, bounded ------------------------------------- */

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

/* The bytes the fan's topics take in a compiled file, each from its start
 * up to its end statement, as often as reading t0 reads it. */
int64_t FanBytes(const std::string &bytes, int wide, int levels) {
  HelpCursor cursor = {reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), 0};
  int16_t count = 0;
  HelpReadInt16(&cursor, &count);
  std::map<std::string, int32_t> offsets;
  HelpIndexLines lines;
  for (int i = 0; i < count && HelpReadIndexEntryAt(&cursor, &lines) == HELP_INDEX_WHOLE; i++)
    offsets[lines.name] = lines.offset;
  int64_t total = 0, times = 1;
  for (int i = 0; i < levels; i++, times *= wide) {
    size_t start = static_cast<size_t>(offsets["t" + std::to_string(i)]), at = start;
    while (at < bytes.size() && static_cast<uint8_t>(bytes[at]) != TC_END)
      at += static_cast<uint8_t>(bytes[at]) == TC_INCLUDE ? 6 : 1;
    total += times * static_cast<int64_t>(at + 1 - start);
  }
  return total;
}

/* What a topic reads through includes is counted over its whole reading,
 * text and formulas alike: each included topic from its start up to its
 * end statement, as often as it is read.  A fan of 6 topics, each including
 * the next 4 times (leaves of 4000 blanks), read from a formula or from
 * text: exactly 4194304 bytes are shown, one more refused. */
TEST(Agreement, TopicsReadUpToTheBoundThroughIncludes) {
  const std::string over = "includes read more than 4194304 bytes in topic deep";
  for (const char *head : {"$\\include t0 $", "a \\include t0 b"}) {
    SCOPED_TRACE(head);
    auto source = [&](size_t padding) {
      return Topic("deep", head) + Fan(4, 6, "x" + std::string(4000, ' '), padding);
    };
    std::string dir = helpset::ScratchDir("agree_fan_measure");
    helpset::WriteFileBytes(dir + "/x.hel", source(0));
    helpset::WriteFileBytes(dir + "/helplist.mpf", "x.hel x.hlp\n");
    ASSERT_EQ(RunCompiler(DOCBUILD_PROGRAM, dir).status, 0);
    int64_t missing = 4194304 - FanBytes(helpset::ReadFileBytes(dir + "/x.hlp"), 4, 6);
    ASSERT_GE(missing, 0);
    ExpectAgreement({"fan_at_the_bound", source(static_cast<size_t>(missing)), ""});
    ExpectAgreement({"fan_over_the_bound", source(static_cast<size_t>(missing) + 1), over});
  }
}

/* The count runs over the topic shown and the topics it includes, from
 * text or from formulas: each formula here reads about 3 MB, three
 * quarters of the bound, through a fan of includes (4 to the 5th leaves of
 * 3000 blanks). */
TEST(Agreement, AllThatATopicReadsThroughIncludesCounts) {
  const std::string fan = Fan(4, 6, "x" + std::string(3000, ' '));
  const std::string deep2 = Topic("deep2", "$\\include t0 $");
  const std::string over = "includes read more than 4194304 bytes in topic outer";
  const Case cases[] = {
      {"two_topics", Topic("deep1", "$\\include t0 $") + deep2 + fan, ""},
      {"two_formulas", Topic("outer", "$\\include t0 $ $\\include t0 $") + fan, over},
      {"formula_then_text_include", Topic("outer", "$\\include t0 $ \\include deep2") + deep2 + fan,
       over},
      {"text_include_then_formula", Topic("outer", "\\include deep2 $\\include t0 $") + deep2 + fan,
       over},
      {"two_text_includes", Topic("outer", "\\include deep2 \\include deep2") + deep2 + fan, over},
      {"through_two_text_includes",
       Topic("outer", "$\\include t0 $ \\include mid") + Topic("mid", "m \\include deep2") + deep2 + fan,
       over},
  };
  for (const Case &c : cases) ExpectAgreement(c);
}

/* Includes within includes, many times over (each of 9 topics includes the
 * next 8 times): refused after a bounded reading, from a formula and from
 * text alike.  The leaves hold 1000 blanks and, in text, no word, so that
 * the viewer reads on to the bound on a topic's first page (words would
 * fill thousands of pages first). */
TEST(Agreement, TopicsThatIncludeTooMuchAreRefused) {
  const std::string over = "includes read more than 4194304 bytes in topic deep";
  const std::string blanks(1000, ' ');
  ExpectAgreement({"formula_fan", Topic("deep", "$\\include t0 $") + Fan(8, 9, "x" + blanks), over});
  ExpectAgreement({"text_fan", Topic("deep", "a \\include t0 b") + Fan(8, 9, blanks), over});
}

/* An index line (a topic's name, its title, its condition) holds at most
 * 299 bytes: the viewer cannot open a file with a longer one, which the
 * compiler refuses, naming the topic and the line that gives the text. */
TEST(Agreement, IndexLinesAtTheViewersLimit) {
  const std::string before = Topic("a", "x"); /* lines 1 to 3 */
  const std::string limit = " is longer than the 299 bytes of an index line";
  const std::pair<std::string, std::string> file = {"", HELP_DAMAGED};
  auto name = [](size_t n) { return "n" + std::string(n - 1, 'x'); };
  auto named = [&](size_t n) { return before + "\\topic " + name(n) + " {t}\ny\n\\end\n"; };
  auto titled = [&](size_t n) { return before + "\\topic f {" + std::string(n, 't') + "}\ny\n\\end\n"; };
  auto conditioned = [&](size_t n) {
    return before + "\\cond{mode=" + std::string(n - 5, 'c') + "}\n" + Topic("f", "y");
  };
  const Case cases[] = {
      {"name_299", named(299), ""},
      {"name_300", named(300), "the name of topic " + name(300) + limit, 4, file},
      {"title_299", titled(299), ""},
      {"title_300", titled(300), "the title of topic f" + limit, 4, file},
      {"condition_299", conditioned(299), ""},
      {"condition_300", conditioned(300), "the condition of topic f" + limit, 4, file},
  };
  for (const Case &c : cases) ExpectAgreement(c);
}

/* A description list's terms are measured item by item: the paragraph
 * code in a formula, in a term or in a description, ends no item. */
TEST(Agreement, FormulasInDescriptionLists) {
  const Case cases[] = {
      {"par_in_a_description", Topic("f", "\\desc 2\na\\> $x \\par y$ one\\par\nb\\> two\\par"), ""},
      {"par_in_a_term", Topic("f", "\\desc 2\na $x \\par y$\\> one\\par\nb\\> two\\par"), ""},
  };
  for (const Case &c : cases) ExpectAgreement(c);
}

/* Bytes 157 to 179 are statement codes: one in the text of the source,
 * where no keyword wrote it, the viewer would read as a statement (a
 * picture block where there is none, here), so the compiler refuses it,
 * naming the topic and the line; behind "\|" it is text. */
TEST(Agreement, StatementBytesInText) {
  const Case cases[] = {
      {"picture_code", Topic("f", "a\n\xb0 b"), "the byte 0xb0 in topic f is read as a statement by the viewer "
       "(\\| before it makes it text)", 3, std::make_pair("f", HELP_DAMAGED)},
      {"picture_code_as_text", Topic("f", "a\n\\|\xb0 b"), ""},
  };
  for (const Case &c : cases) ExpectAgreement(c);
}

/* A picture block is read as the viewer reads it: a figure of more points
 * than it reads is refused. */
TEST(Agreement, PicturesAreReadWhole) {
  for (int points : {HELP_MAX_FIGURE_POINTS, HELP_MAX_FIGURE_POINTS + 1}) {
    SCOPED_TRACE(points);
    std::string dir = helpset::ScratchDir("agree_points");
    std::string line = "2 1 0 1 0 7 50 0 -1 0.000 0 0 -1 0 0 " + std::to_string(points) + "\n";
    for (int i = 0; i < points; i++) line += " " + std::to_string(i % 100) + " " + std::to_string(i % 7);
    helpset::WriteFileBytes(dir + "/many.fig", "#FIG 3.1\nLandscape\nCenter\nInches\n1200 2\n" + line + "\n");
    helpset::WriteFileBytes(dir + "/x.hel", Topic("f", "\\picture 0.5 many.fig"));
    helpset::WriteFileBytes(dir + "/helplist.mpf", "x.hel x.hlp\n");
    CompilerRun run = RunCompiler(DOCBUILD_PROGRAM, dir);
    bool tooMany = points > HELP_MAX_FIGURE_POINTS;
    EXPECT_EQ(run.status, tooMany ? 1 : 0);
    EXPECT_EQ(run.err, tooMany ? "[docbuild] The help source 'x.hel': help file damaged: a picture that "
                                 "does not read in topic f\n"
                               : "");
    helpset::WriteFileBytes(dir + "/helplist.mpf", "x.hel shown.hlp\n");
    ASSERT_EQ(RunCompiler(DOCBUILD_UNCHECKED_PROGRAM, dir).status, 0);
    std::map<std::string, std::string> expected;
    if (tooMany) expected["f"] = HELP_DAMAGED;
    EXPECT_EQ(ViewerRefusals(dir + "/shown.hlp"), expected);
  }
}

/* A formula label of a figure is read by the viewer as well: one nested
 * too deep is refused by the compiler and ends its topic in the viewer. */
TEST(Agreement, AFigureLabelNestedTooDeep) {
  std::string dir = helpset::ScratchDir("agree_label");
  helpset::WriteFileBytes(dir + "/fig.fig",
                          "#FIG 3.1\nLandscape\nCenter\nInches\n1200 2\n"
                          "4 0 0 50 0 0 12 0.0000 4 100 300 10 110 \\\\mm$" +
                              Nest(41, "{", "x", "}") + "$\\001\n");
  helpset::WriteFileBytes(dir + "/x.hel", Topic("f", "\\picture 1 fig.fig"));
  helpset::WriteFileBytes(dir + "/helplist.mpf", "x.hel x.hlp\n");
  CompilerRun run = RunCompiler(DOCBUILD_PROGRAM, dir);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "[docbuild] A figure text cannot be shown: formula nested more than 40 deep\n");
  EXPECT_FALSE(fs::exists(dir + "/x.hlp"));
  helpset::WriteFileBytes(dir + "/helplist.mpf", "x.hel shown.hlp\n");
  ASSERT_EQ(RunCompiler(DOCBUILD_UNCHECKED_PROGRAM, dir).status, 0);
  std::map<std::string, std::string> refused = ViewerRefusals(dir + "/shown.hlp");
  EXPECT_EQ(refused, (std::map<std::string, std::string>{{"f", HELP_FORMULA_TOO_DEEP}}));
}

}  // namespace
