/* Damaged help files: every byte-truncation of a valid compiled file, and a
 * seeded loop of mutated files, are opened and every topic shown and paged
 * through.  Each must end with messages at most: no crash (the sanitizers
 * watch), no hang (a limit on the calls into the host's tables stops a run
 * that loops, deterministically), and nothing left held after the close. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "clocalescope.h"
#include "services/core.h"
#include "helpformat.h"
#include "viewerenv.h"

using namespace viewerenv;
namespace win = host::win;

namespace {

/* ---- a core table that counts the reads of help files ------------------- */

constexpr uint64_t kReadLimit = 2000000;
constexpr uint64_t kInterfaceLimit = 2000000;
uint64_t reads = 0;

void Count() {
  if (++reads > kReadLimit) {
    std::fprintf(stderr, "the viewer read more than %llu times from one help file: it loops\n",
                 static_cast<unsigned long long>(kReadLimit));
    std::abort();
  }
}

int CountedGetc(FILE *f) {
  Count();
  return host::CoreTable()->FileGetc(f);
}
int CountedScanf(FILE *f, const char *format, ...) {
  Count();
  CLocaleScope c;
  va_list args;
  va_start(args, format);
  int n = std::vfscanf(f, format, args);
  va_end(args);
  return n;
}
char *CountedGets(char *buffer, int size, FILE *f) {
  Count();
  return host::CoreTable()->FileGets(buffer, size, f);
}
size_t CountedRead(void *buffer, size_t size, size_t count, FILE *f) {
  Count();
  return host::CoreTable()->FileRead(buffer, size, count, f);
}
int CountedSeek(FILE *f, long offset, int whence) {
  Count();
  return host::CoreTable()->FileSeek(f, offset, whence);
}

const CoreFuncTable *CountingCore() {
  static CoreFuncTable t;
  /* The settings slots are the host's once its services are installed. */
  win::InstallWindowServices();
  t = *host::CoreTable();
  t.FileGetc = CountedGetc;
  t.FileScanf = CountedScanf;
  t.FileGets = CountedGets;
  t.FileRead = CountedRead;
  t.FileSeek = CountedSeek;
  return &t;
}

/* ---- the help set ------------------------------------------------------------ */

const char *const kTopics[] = {"kh_Empty", "main", "list", "figure", "shapes", "part", "kh_HelpWin"};

/* A figure of every kind of object: polylines, open and closed splines, an
 * ellipse, arcs of both directions and texts, plain, placed and formulas. */
const char kShapes[] =
    "#FIG 3.1\nLandscape\nCenter\nInches\n1200 2\n"
    "2 1 0 1 0 7 50 0 -1 0.000 0 0 -1 0 0 3\n\t 0 0 300 50 600 0\n"
    "3 0 1 2 1 7 50 0 -1 0.000 0 0 0 4\n\t 0 100 200 400 400 100 600 400\n"
    "3 1 0 1 2 7 40 0 -1 0.000 0 0 0 4\n\t 100 200 300 200 300 350 100 350\n"
    "1 3 0 1 4 2 60 0 20 0.000 1 0.0000 450 250 60 40 450 250 510 290\n"
    "5 1 0 1 0 7 50 0 -1 0.000 0 0 0 0 300.000 300.000 200 300 300 200 400 300\n"
    "5 1 0 1 0 7 50 0 -1 0.000 0 1 0 0 300.000 300.000 200 300 300 400 400 300\n"
    "4 0 0 50 0 1 12 0.0000 4 100 300 50 500 plain\\001\n"
    "4 0 0 50 0 2 10 0.0000 4 100 300 350 500 \\\\rt placed\\001\n"
    "4 0 1 50 0 0 10 0.0000 4 100 200 500 550 \\\\mm$\\\\frac{a}{\\\\sqrt{b}}$\\001\n";

std::string Source() {
  std::string words;
  for (int i = 0; i < 40; i++) words += "word" + std::to_string(i) + " ";
  return "\\topic kh_Empty {-No help}\nNothing.\n\\end\n"
         "\\topic kh_HelpWin {Help window}\nSee \\jump main {the main topic}.\n\\end\n"
         "\\cond{mode=expert}\n"
         "\\topic main {Main topic}\n{\\bf Bold} \\cf red red {\\f prog prog} \\li 2 \\fi -1 " + words +
         "\\par\\qc {centred words}\\par\\qr {right}\\par\\tabs 4 12 a\\>b\\>c\\par\n"
         "\\include part \\jump list {a list} \\jump far {far}\\par\n"
         "\\verbatim 2\n  one\n  two\n$x^2_1 + \\frac{a}{b} + \\sqrt{y} + \\hat{z} + \\bar{w}"
         " + \\brackets ( ) {c} + \\int{0}{1}{f} + \\lim{n}{s} + \\matrix 2 lc 0.5 1 {a}{b}{c}{d}$\n"
         "\\end\n"
         "\\topic list {A list}\n\\desc 2\nfirst\\> one \\jump main {back}\\par second\\> two\\par\n\\end\n"
         "\\topic part {-Part}\nincluded {text}\n\\end\n"
         "\\topic figure {Figure}\n\\picture 0.5 sample.fig\n\\par after\n\\end\n"
         "\\topic shapes {Shapes}\ntext \\picture 0.8 shapes.fig\n\\par after\n\\end\n";
}

class DamagedFiles : public testing::Test {
 protected:
  /* Each test (they may run at once) works in a directory of its own. */
  void SetUp() override {
    const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char &c : name)
      if (c == '/') c = '_';
    dir_ = helpset::ScratchDir(name);
    helpset::WriteFileBytes(dir_ + "/sample.fig",
                            helpset::ReadFileBytes(std::string(DOCBUILD_DATA) + "/sample.fig"));
    helpset::WriteFileBytes(dir_ + "/shapes.fig", kShapes);
    base_ = helpset::ReadFileBytes(helpset::Compile(dir_, "base", Source()));
    ASSERT_GT(base_.size(), 500u);
  }

  /* Opens the file, shows every topic and pages through it, closes. */
  void Exercise(Viewer &v, const std::string &bytes) {
    std::string path = dir_ + "/case.hlp";
    helpset::WriteFileBytes(path, bytes);
    reads = 0;
    win::SetCallLimit(kInterfaceLimit);
    std::vector<char> list(path.begin(), path.end());
    list.push_back(0);
    v.ex.Init(list.data());
    v.ex.SetVar("mode", "expert");
    for (const char *name : kTopics) {
      v.ex.Key(name);
      if (win::Windows().empty()) break;
      HObj next = v.Button(" Next ");
      for (int page = 0; page < 20 && next && win::IsEnabled(next); page++) win::PressButton(next);
    }
    v.ex.Search();
    v.ex.Term();
    win::SetCallLimit(0);
    EXPECT_EQ(host::LiveBlockCount(), blocks_);
    EXPECT_EQ(host::LiveStreamCount(), streams_);
    host::ClearLog();
  }

  void Start(Viewer &v) {
    v.ex.Term();
    host::ClearLog();
    blocks_ = host::LiveBlockCount();
    streams_ = host::LiveStreamCount();
  }

  std::string dir_, base_;
  size_t blocks_ = 0, streams_ = 0;
};

TEST_F(DamagedFiles, TheBaseFileShowsWithoutAMessage) {
  Viewer v(dir_ + "/base.hlp", "/", "0.25,0.2", CountingCore());
  v.ex.SetVar("mode", "expert");
  for (const char *name : kTopics) {
    EXPECT_EQ(v.ex.Key(name), 0) << name;
    EXPECT_FALSE(v.Texts().empty()) << name;
  }
  EXPECT_TRUE(v.Messages().empty()) << v.Messages().front();
}

/* Formulas nested deeper than the layout follows: scripts of scripts,
 * fractions of fractions and tables of tables.  Each ends the topic with a
 * message, after a bounded number of reads (the counting core aborts a run
 * that re-reads a nest once per combination of its levels).  The compiler
 * refuses such formulas: they are put into the compiled file in place of
 * placeholders of their length. */
TEST_F(DamagedFiles, DeeplyNestedFormulasEndWithAMessage) {
  std::string scripts = "x", fractions = "a", tables = "a";
  for (int i = 0; i < 60; i++) {
    scripts = "x^{" + scripts + "}";
    fractions = "#\x8c{" + fractions + "}{b}";
    tables = "#\x81 1 l 0 0 {" + tables + "}";
  }
  std::string source = "\\topic kh_Empty {-No help}\nNothing.\n\\end\n";
  const std::pair<const char *, std::string *> formulas[] = {
      {"scripts", &scripts}, {"fractions", &fractions}, {"tables", &tables}};
  for (const auto &f : formulas)
    source += "\\topic " + std::string(f.first) + " {T}\n$" + std::string(f.second->size(), 'P') +
              "$\n\\end\n";
  std::string path = helpset::Compile(dir_, "nested", source);
  std::string bytes = helpset::ReadFileBytes(path);
  for (const auto &f : formulas) {
    size_t at = bytes.find("$" + std::string(f.second->size(), 'P') + "$");
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at + 1, f.second->size(), *f.second);
  }
  helpset::WriteFileBytes(path, bytes);
  Viewer v(path, "/", "0.25,0.2", CountingCore());
  for (const char *name : {"scripts", "fractions", "tables"}) {
    SCOPED_TRACE(name);
    host::ClearLog();
    reads = 0;
    v.ex.Key(name);
    ASSERT_FALSE(v.Messages().empty());
    EXPECT_EQ(v.Messages().front(), "formula nested more than 40 deep\n" + path);
  }
}

/* The compiler counts a formula's depth on into the topics it includes,
 * and reads a table's header, as the viewer does: what it writes at the
 * limit is shown without a message, and one level more, or a row count
 * below 1, the viewer refuses.  The refused files are made from compiled
 * ones by changing bytes in place (the compiler writes none of them). */
TEST_F(DamagedFiles, IncludedFormulaDepthAndTableCountsAgreeWithTheCompiler) {
  std::string outer = "\\include part ", part = "x";
  for (int i = 0; i < 29; i++) outer = "{" + outer + "}";
  for (int i = 0; i < 11; i++) part = "{" + part + "}";
  std::string source = "\\topic kh_Empty {-No help}\nNothing.\n\\end\n"
                       "\\topic deep {Deep}\n$" + outer + "$\n\\end\n"
                       "\\topic part {-Part}\n" + part + "  \n\\end\n"
                       "\\topic table {Table}\n$\\table  1 c 0 0 {a}$\n\\end\n";
  std::string path = helpset::Compile(dir_, "agree", source);
  {
    Viewer v(path, "/", "0.25,0.2", CountingCore());
    for (const char *name : {"deep", "part", "table"}) {
      EXPECT_EQ(v.ex.Key(name), 0) << name;
      EXPECT_FALSE(v.Texts().empty()) << name;
    }
    EXPECT_TRUE(v.Messages().empty()) << v.Messages().front();
  }
  std::string bytes = helpset::ReadFileBytes(path);
  const std::pair<std::string, std::string> changes[] = {
      {part + "  ", "{" + part + "}"}, {"  1 c 0 0", " -5 c 0 0"}};
  for (const auto &[from, to] : changes) {
    size_t at = bytes.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    ASSERT_EQ(from.size(), to.size());
    bytes.replace(at, from.size(), to);
  }
  helpset::WriteFileBytes(path, bytes);
  Viewer v(path, "/", "0.25,0.2", CountingCore());
  const std::pair<const char *, const char *> refused[] = {
      {"deep", "formula nested more than 40 deep\n"}, {"table", "table of -5 rows\n"}};
  for (const auto &[name, message] : refused) {
    SCOPED_TRACE(name);
    host::ClearLog();
    reads = 0;
    v.ex.Key(name);
    ASSERT_FALSE(v.Messages().empty());
    EXPECT_EQ(v.Messages().front(), message + path);
  }
}

/* Truncations at every byte, in four parts of the file. */
class TruncatedFiles : public DamagedFiles, public testing::WithParamInterface<int> {};

TEST_P(TruncatedFiles, EndWithAMessageAtMost) {
  Viewer v(dir_ + "/base.hlp", "/", "0.25,0.2", CountingCore());
  Start(v);
  size_t part = (base_.size() + 3) / 4, from = part * static_cast<size_t>(GetParam());
  for (size_t n = from; n < from + part && n < base_.size(); n++) {
    SCOPED_TRACE(n);
    Exercise(v, base_.substr(0, n));
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Quarters, TruncatedFiles, testing::Range(0, 4));

class MutatedFiles : public DamagedFiles, public testing::WithParamInterface<int> {};

TEST_P(MutatedFiles, EndWithMessagesAtMost) {
  Viewer v(dir_ + "/base.hlp", "/", "0.25,0.2", CountingCore());
  Start(v);
  std::mt19937 rng(static_cast<uint32_t>(GetParam()));
  const uint8_t interesting[] = {0, 1, '\n', ' ', '{', '}', '$', '#', '\\', 'l', 'g', '-', '9',
                                 0x7f, 0x80, 0x9d, 0xa3, 0xa7, 0xad, 0xae, 0xaf, 0xb0, 0xb1,
                                 0xb2, 0xff};
  for (int k = 0; k < 250; k++) {
    std::string bytes = base_;
    int changes = 1 + static_cast<int>(rng() % 4);
    for (int c = 0; c < changes && !bytes.empty(); c++) {
      size_t at = rng() % bytes.size();
      uint8_t value = rng() % 2 ? interesting[rng() % sizeof interesting] : static_cast<uint8_t>(rng());
      switch (rng() % 4) {
        case 0: bytes.erase(at, 1); break;
        case 1: bytes.insert(at, 1, static_cast<char>(value)); break;
        default: bytes[at] = static_cast<char>(value); break;
      }
    }
    SCOPED_TRACE("seed " + std::to_string(GetParam()) + " file " + std::to_string(k));
    Exercise(v, bytes);
    if (HasFailure()) return;
  }
}

/* 16 seeds of 250 files: 4000 files. */
INSTANTIATE_TEST_SUITE_P(Seeds, MutatedFiles, testing::Range(1, 17));

/* Mutations of the picture blocks only, mostly of their numbers: counts,
 * sizes, coordinates, colours and widths become zero, negative, huge or the
 * limits of the fields, as a damaged or crafted file holds them. */
class MutatedFigures : public DamagedFiles, public testing::WithParamInterface<int> {};

/* The numbers of the picture blocks: (start, length) of each run of
 * digits with its sign. */
std::vector<std::pair<size_t, size_t>> BlockNumbers(const std::string &bytes) {
  std::vector<std::pair<size_t, size_t>> numbers;
  for (size_t at = bytes.find(static_cast<char>(TC_PICTURE)); at != std::string::npos;
       at = bytes.find(static_cast<char>(TC_PICTURE), at + 1)) {
    size_t end = bytes.find('\x01', at);
    if (end == std::string::npos) break;
    for (size_t i = at + 1; i < end;) {
      size_t start = i;
      if (bytes[i] == '-' && i + 1 < end && isdigit(static_cast<unsigned char>(bytes[i + 1]))) i++;
      if (!isdigit(static_cast<unsigned char>(bytes[i]))) {
        i = start + 1;
        continue;
      }
      while (i < end && (isdigit(static_cast<unsigned char>(bytes[i])) || bytes[i] == '.')) i++;
      numbers.push_back({start, i - start});
    }
    at = end;
  }
  return numbers;
}

TEST_P(MutatedFigures, EndWithMessagesAtMost) {
  Viewer v(dir_ + "/base.hlp", "/", "0.25,0.2", CountingCore());
  Start(v);
  std::vector<std::pair<size_t, size_t>> numbers = BlockNumbers(base_);
  ASSERT_GT(numbers.size(), 60u);
  std::mt19937 rng(static_cast<uint32_t>(GetParam()));
  const char *const values[] = {"0", "-1", "1", "2", "7", "80", "32767", "-32768", "65536",
                                "999999999", "-999999999", "2147483647", "-2147483648",
                                "4294967296", "1e30", "0.0001", "nan", "-0"};
  for (int k = 0; k < 250; k++) {
    std::string bytes = base_;
    /* From the end, so that earlier positions stay valid. */
    std::vector<size_t> chosen;
    int changes = 1 + static_cast<int>(rng() % 3);
    for (int c = 0; c < changes; c++) chosen.push_back(rng() % numbers.size());
    std::sort(chosen.rbegin(), chosen.rend());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    for (size_t n : chosen) {
      std::string value = rng() % 4 ? values[rng() % (sizeof values / sizeof values[0])]
                                    : std::to_string(static_cast<int32_t>(rng()));
      bytes.replace(numbers[n].first, numbers[n].second, value);
    }
    SCOPED_TRACE("seed " + std::to_string(GetParam()) + " file " + std::to_string(k));
    Exercise(v, bytes);
    if (HasFailure()) return;
  }
}

/* 4 seeds of 250 files: 1000 files. */
INSTANTIATE_TEST_SUITE_P(Seeds, MutatedFigures, testing::Range(1, 5));

}  // namespace
