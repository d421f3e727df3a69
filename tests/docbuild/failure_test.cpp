/* Every failure shows its message and ends with a nonzero status; a failed
 * target is never left behind. */
#include <gtest/gtest.h>

#include "helpfile.h"

using namespace docbuild_test;

namespace {

// The figure header that each case below builds on. Its last line carries the resolution, 1200,
// which reappears as the first number of a picture block. The no_resolution case drops that line
// and resolution_zero sets it to 0, and each of them is an error.
const char kHeader[] = "#FIG 3.1\nLandscape\nCenter\nInches\n1200 2\n";

// A leftover is any name that contains ".hlp." or starts with "inentry"; rfind with position 0 is
// a prefix test. Every failing run must leave neither kind behind.
bool HasTemporaries(const fs::path &dir) {
  for (const auto &entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (name.find(".hlp.") != std::string::npos || name.rfind("inentry", 0) == 0) return true;
  }
  return false;
}

// Making helplist.mpf a directory means it exists but cannot be opened. The run stops before any
// compiling: stdout stays empty, and morvald.hel is not compiled into morvald.hlp, although it is
// compiled when no list file is present.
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
      /* The viewer would read such a formula on over the picture block. */
      {"label_formula_unclosed",
       std::string(kHeader) + "4 0 0 50 0 0 12 0.0000 4 100 300 10 110 \\\\mm$x^2\\001\n",
       "\\picture 1 fig.fig\n", "A figure text cannot be shown: its formula does not end within the text"},
      {"plain_label_formula_unclosed",
       std::string(kHeader) + "4 0 0 50 0 0 12 0.0000 4 100 300 10 110 $x^{2}\\001\n",
       "\\picture 1 fig.fig\n", "A figure text cannot be shown: its formula does not end within the text"},
  };
  // Each case gets its own scratch directory, so no case sees another's files. The picture sits
  // between text lines, so the error comes in the middle of a body, after the compile line is
  // already on stdout. The target and all temporaries must then be gone. For example, scale 100.5
  // and scale 0 both fall outside the range (0, 100].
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
  // The target is set an hour older than its source, so a.hel counts as out of date and is
  // compiled. Without this, docbuild could treat a.hlp as up to date and skip the pair, and the
  // figure error would never be reached.
  fs::last_write_time(dir / "a.hlp", fs::last_write_time(dir / "a.hel") - std::chrono::hours(1));
  WriteBytes(dir / "bad.fig", "#FIG 2.1\n");
  WriteBytes(dir / "b.hel", "text\n");
  WriteBytes(dir / "helplist.mpf", "a.hel a.hlp\nb.hel b.hlp\n");
  // The second run shows that the kept "old" target still counts as out of date, so the same error
  // comes again. b.hel, which comes after it in the list, is still never compiled.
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
  // Three pairs run in order. missing.hel does not exist, and nodir is never created, so creating
  // nodir/good.hlp fails with the system's message. The third pair still compiles, yet the exit
  // status is 1.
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
  // The two zero bytes are a little-endian topic count of 0, since the source holds no \topic. The
  // source text follows them as the body.
  EXPECT_EQ(ReadBytes(dir / "good.hlp"), std::string("\0\0text\n", 7));
}

/* A pair naming one file twice (by the same path, another path or a link)
 * is refused and the source stays as it was; the other pairs are compiled. */
TEST(Failure, SourceAndTargetTheSameFile) {
  fs::path dir = ScratchDir("same_file");
  const std::string text = "\\topic a {A}\ntext\n";
  WriteBytes(dir / "a.hel", text);
  WriteBytes(dir / "b.hel", "b\n");
  // The link is relative, so it resolves to a.hel inside the scratch directory. The three refused
  // pairs name the source by the same path, by another path, and through this link.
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
  // A directory and two devices are each refused before any read, and no target is created for any
  // of them.
  WriteBytes(dir / "helplist.mpf", "dir.hel a.hlp\n/dev/null b.hlp\n/dev/zero c.hlp\n");
  RunResult run = RunDocbuild(dir);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "[docbuild] The help source 'dir.hel' is not a regular file\n"
            "[docbuild] The help source '/dev/null' is not a regular file\n"
            "[docbuild] The help source '/dev/zero' is not a regular file\n");
  for (const char *target : {"a.hlp", "b.hlp", "c.hlp"}) EXPECT_FALSE(fs::exists(dir / target));

  // Each figure reuses one scratch name; ScratchDir wipes that directory every time. "." is a
  // directory, and the other two are devices.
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
  // The width is thick minus thin, worked out in 64 bits. -5 and 2147483647 give 2147483652, and
  // INT32_MIN and 1 give 2147483649; both exceed INT32_MAX and are refused. 0 and 2147483647, or
  // INT32_MIN and -1, give exactly 2147483647, which fits.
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
      // The search looks for the thicker line's entry, which must carry this difference as its
      // width.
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
  // The loop from 0 to 32767 inclusive writes 32768 topics. That is one more than the largest
  // value of the 16-bit count that starts the index.
  for (int i = 0; i <= 32767; i++) source += "\\topic t" + std::to_string(i) + " T\n";
  WriteBytes(dir / "morvald.hel", source);
  RunResult run = RunDocbuild(dir);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "[docbuild] The help source 'morvald.hel' holds more than 32767 topics\n");
  EXPECT_FALSE(fs::exists(dir / "morvald.hlp"));
  EXPECT_FALSE(HasTemporaries(dir));
}

} // namespace

