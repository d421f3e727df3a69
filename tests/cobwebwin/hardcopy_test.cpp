// The staircase window's PostScript hardcopy through the loaded module: the
// options dialog and its setting, the file's header, prolog, setup and
// trailer, unit switching, the markers, the printer's copy, the previewer
// and printer commands with names nothing in which may run, failed writes,
// and the file rendered by Ghostscript.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "window/classhost.h"
#include "services/core.h"
#include "services/inter.h"
#include "loader.h"
#include "window/session.h"
#include "window/winsys.h"

namespace {

using host::win::FindAll;
using host::win::FindByTitle;
using host::win::Kind;

std::string Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool Exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The settings every test starts from; `extra` adds sections or keys.
std::string Settings(const std::string &extra) {
  return "[Libraries]\nCOBWEB=" COBWEBWIN_MODULE "\n"
         "[Extensions]\nPS=.ps\n"
         "[KernelErrors]\n_Open=cannot open file '%s'\nHC_OPEN=Hardcopy: $(KernelErrors._Open)\n" +
         extra;
}

const char kDefaultHardcopy[] =
    "[Window_2DGraphic]\nHARDCOPY=hardcopy$(Extensions.PS) 425.19685 340.15748 2 Times-Roman 10 2 2 1 f t f\n";

// The dialog's controls.
struct Dialog {
  HObj window = nullptr;
  HObj file = nullptr, width = nullptr, height = nullptr, unit = nullptr;
  HObj fonts = nullptr, sizes = nullptr;
  HObj factors[3] = {nullptr, nullptr, nullptr};
  HObj color = nullptr, show = nullptr, print = nullptr;
};

class CobwebHardcopyTest : public testing::Test {
 protected:
  // A session with these settings and a window of the map whose state is
  // named `state`.
  void Start(const std::string &extra, const std::string &state = "x") {
    session = std::make_unique<host::win::Session>(Settings(extra));
    host::win::ResetClassHost();
    void *lib = LibraryLock("COBWEB");
    ASSERT_NE(lib, nullptr);
    auto get = reinterpret_cast<GetClassTableProc>(LibraryFuncAddress(lib, "s1d_GetClassTable"));
    members = get(host::win::UtilityTable());
    host::win::SetClassModel(host::win::MapClassModel({state}, {"r"}));
    w = host::win::OpenClassWindow(members, 300, 200);
    ASSERT_NE(w, nullptr);
  }
  void TearDown() override {
    if (w) host::win::CloseClassWindow(w);
    host::win::ResetClassHost();
    session.reset();
  }

  Dialog OpenDialog() {
    Dialog d;
    EXPECT_TRUE(host::win::ChooseMenuItem(w, "Hardcopy..."));
    for (HObj window : host::win::Windows())
      if (host::win::TitleOf(window) == "Hardcopy options") d.window = window;
    if (!d.window) {
      ADD_FAILURE() << "no dialog";
      return d;
    }
    std::vector<HObj> fields = FindAll(d.window, Kind::TextField);
    std::vector<HObj> lists = FindAll(d.window, Kind::List);
    std::vector<HObj> popups = FindAll(d.window, Kind::Popup);
    EXPECT_EQ(fields.size(), 6u);
    EXPECT_EQ(lists.size(), 2u);
    EXPECT_EQ(popups.size(), 1u);
    if (fields.size() != 6 || lists.size() != 2 || popups.size() != 1) return d;
    d.file = fields[0];
    d.width = fields[1];
    d.height = fields[2];
    for (int i = 0; i < 3; ++i) d.factors[i] = fields[3 + i];
    d.fonts = lists[0];
    d.sizes = lists[1];
    d.unit = popups[0];
    d.color = FindByTitle(d.window, "Try to preserve colors", Kind::CheckBox);
    d.show = FindByTitle(d.window, "Show on screen", Kind::CheckBox);
    d.print = FindByTitle(d.window, "Send to printer", Kind::CheckBox);
    return d;
  }
  static void Press(const Dialog &d, const std::string &button) {
    ASSERT_TRUE(host::win::PressButton(FindByTitle(d.window, button)));
  }
  // Sets a check box to the state wanted (pressing toggles it).
  static void Check(HObj box, bool on) {
    if ((host::InterTable()->ObjectGetStatus(box) != 0) != on) {
      ASSERT_TRUE(host::win::PressButton(box));
    }
    ASSERT_EQ(host::InterTable()->ObjectGetStatus(box) != 0, on);
  }
  static bool Checked(HObj box) { return host::InterTable()->ObjectGetStatus(box) != 0; }
  std::string Path(const std::string &name) const { return name[0] == '/' ? name : session->Dir() + "/" + name; }
  static std::string Setting() {
    const char *s = host::CoreTable()->GetParamString("Window_2DGraphic", "HARDCOPY");
    return s ? s : "";
  }
  bool DialogOpen() const {
    for (HObj window : host::win::Windows())
      if (host::win::TitleOf(window) == "Hardcopy options") return true;
    return false;
  }

  std::unique_ptr<host::win::Session> session;
  const ClassMemberTable *members = nullptr;
  ClassWindowRecord *w = nullptr;
};


std::string FixedDate() { return std::string(host::kFixedDate) + " " + host::kFixedTime; }

// The index of the first line equal to text at or after from; -1 without one.
int Find(const std::vector<std::string> &lines, const std::string &text, size_t from = 0) {
  for (size_t i = from; i < lines.size(); ++i)
    if (lines[i] == text) return static_cast<int>(i);
  return -1;
}

std::vector<std::string> Slice(const std::vector<std::string> &lines, int from, size_t n) {
  if (from < 0 || static_cast<size_t>(from) + n > lines.size()) return {};
  return std::vector<std::string>(lines.begin() + from, lines.begin() + from + static_cast<long>(n));
}

TEST_F(CobwebHardcopyTest, DefaultSettingGivesTheDialogAndTheFile) {
  Start(std::string(kDefaultHardcopy) + "[Visual]\nHCVIEWER=true %s\n");
  Dialog d = OpenDialog();
  ASSERT_NE(d.window, nullptr);
  EXPECT_EQ(host::win::TitleOf(d.file), "hardcopy.ps");
  EXPECT_EQ(host::win::TitleOf(d.width), "15");
  EXPECT_EQ(host::win::TitleOf(d.height), "12");
  EXPECT_EQ(host::win::ItemsOf(d.unit), (std::vector<std::string>{"mm", "cm", "in"}));
  EXPECT_EQ(host::win::ValueOf(d.unit), 2);
  EXPECT_EQ(host::win::ItemsOf(d.fonts), (std::vector<std::string>{"Times-Roman", "Helvetica", "Courier"}));
  EXPECT_EQ(host::win::ValueOf(d.fonts), 1);
  EXPECT_EQ(host::win::ItemsOf(d.sizes),
            (std::vector<std::string>{"8", "9", "10", "11", "12", "13", "14", "15", "16"}));
  EXPECT_EQ(host::win::ValueOf(d.sizes), 3);
  EXPECT_EQ(host::win::TitleOf(d.factors[0]), "2");
  EXPECT_EQ(host::win::TitleOf(d.factors[1]), "2");
  EXPECT_EQ(host::win::TitleOf(d.factors[2]), "1");
  EXPECT_FALSE(Checked(d.color));
  EXPECT_TRUE(Checked(d.show));
  EXPECT_FALSE(Checked(d.print));
  ASSERT_FALSE(host::win::DialogPrompts().empty());
  EXPECT_EQ(host::win::DialogPrompts().back(), "Waiting for hardcopy options");

  Press(d, "OK");
  EXPECT_FALSE(DialogOpen());
  EXPECT_TRUE(host::win::BalanceProblems().empty());
  EXPECT_EQ(host::win::HardcopyLog(), (std::vector<std::string>{"begin 1D staircase with a file"}));
  EXPECT_EQ(Setting(), "hardcopy.ps 425.197 340.157 2 Times-Roman 10 2 2 1 f t f");

  std::vector<std::string> lines = Lines(Slurp(Path("hardcopy.ps")));
  std::vector<std::string> head = {"%!PS-Adobe-3.0",
                                   "%%Creator: Morvald 1.5",
                                   "%%CreationDate: " + FixedDate(),
                                   "%%Pages:1",
                                   "%%BoundingBox: 0 0 425.197 340.157",
                                   "%%EndComments",
                                   "",
                                   "%%BeginProlog",
                                   "%%BeginResource: graphics"};
  EXPECT_EQ(Slice(lines, 0, head.size()), head);
  // The ten values of the prolog: picture size, window limits, factors and
  // the colour switch.
  std::vector<std::string> values = {"/GPW 425.197 def",
                                     "/GPH 340.157 def",
                                     "/GMXMINW 0 def",
                                     "/GMXMAXW 1 def",
                                     "/GMYMINW 0 def",
                                     "/GMYMAXW 1 def",
                                     "/GCWIDTH { 2 mul 0.5 mul } bind def",
                                     "/GLWIDTH { 2 mul 0.5 mul } bind def",
                                     "/GMSCALE { 1 mul 2 div } bind def",
                                     "/ISCOLORW false def"};
  EXPECT_EQ(Slice(lines, Find(lines, values[0]), values.size()), values);
  int end = Find(lines, "%%EndResource");
  std::vector<std::string> setup = {"%%EndResource",
                                    "%%EndProlog",
                                    "",
                                    "",
                                    "%%BeginSetup",
                                    "  /Times-Roman findfont",
                                    "  10 scalefont setfont",
                                    "  1 setlinecap",
                                    "%lpr% 72 72 translate",
                                    "%%EndSetup",
                                    ""};
  EXPECT_EQ(Slice(lines, end, setup.size()), setup);
  // Every procedure the diagram's lines and the markers use is defined.
  for (const char *name : {"PUT4", "GMWW", "GMW", "GMHW", "GMH", "ISCOLOR", "BWCOLOR", "BWSWAP", "GSETMATH",
                           "GPLM", "GPRM", "GPTM", "GPBM", "GSTDHD", "GSTDW", "GSPW", "GPLMW", "GPRMW", "GPTMW",
                           "GPBMW", "GXS", "GYS", "GXL", "GYL", "GXA", "GYA", "GXG", "GYG", "GFRAME",
                           "GUNITCIRCLE", "PEN", "COLOR", "POINT", "LINE", "CIRCLE", "FRAMECIRCLE", "PAINTCIRCLE",
                           "POLY", "FRAMEPOLY", "PAINTPOLY", "STRMARKER"}) {
    bool defined = false;
    for (int i = Find(lines, "%%BeginProlog"); i >= 0 && i < end; ++i)
      if (lines[static_cast<size_t>(i)].rfind(std::string("/") + name + " ", 0) == 0) defined = true;
    EXPECT_TRUE(defined) << name;
  }
  std::vector<std::string> tail = {"%BeginMarkers:", "%EndMarkers:", "showpage", "%%Trailer", "%%EOF"};
  ASSERT_GE(lines.size(), tail.size());
  EXPECT_EQ(Slice(lines, static_cast<int>(lines.size() - tail.size()), tail.size()), tail);
}

TEST_F(CobwebHardcopyTest, UnitSwitchingConvertsWidthAndHeight) {
  Start(std::string(kDefaultHardcopy) + "[Visual]\nHCVIEWER=true %s\n");
  Dialog d = OpenDialog();
  ASSERT_NE(d.window, nullptr);
  // 15 cm = 5.90551 in = 150 mm; 12 cm = 4.72441 in = 120 mm.
  struct Case {
    int unit;
    const char *width, *height;
  } cases[] = {{3, "5.90551", "4.72441"}, {1, "150", "120"}, {2, "15", "12"}, {3, "5.90551", "4.72441"}};
  for (const Case &c : cases) {
    ASSERT_TRUE(host::win::ChooseListEntry(d.unit, c.unit));
    EXPECT_EQ(host::win::TitleOf(d.width), c.width) << c.unit;
    EXPECT_EQ(host::win::TitleOf(d.height), c.height) << c.unit;
  }
  ASSERT_TRUE(host::win::SetFieldText(d.width, "10"));
  Check(d.show, false);
  Press(d, "OK");
  // 10 in = 720 points; the field's 4.72441 in = 340.15752 points.
  EXPECT_EQ(Setting(), "hardcopy.ps 720 340.158 3 Times-Roman 10 2 2 1 f f f");
  std::vector<std::string> lines = Lines(Slurp(Path("hardcopy.ps")));
  EXPECT_GE(Find(lines, "%%BoundingBox: 0 0 720 340.158"), 0);
  EXPECT_GE(Find(lines, "/GPW 720 def"), 0);

  // The stored setting opens the dialog in inches again.
  d = OpenDialog();
  ASSERT_NE(d.window, nullptr);
  EXPECT_EQ(host::win::ValueOf(d.unit), 3);
  EXPECT_EQ(host::win::TitleOf(d.width), "10");
  EXPECT_EQ(host::win::TitleOf(d.height), "4.72442");  // 340.158 / 72
  Press(d, "Cancel");
  EXPECT_TRUE(host::win::BalanceProblems().empty());
}

TEST_F(CobwebHardcopyTest, FontSizeFactorsAndSwitchesFromTheSetting) {
  struct Case {
    const char *setting;
    int font, size, unit;
    const char *width, *factors[3];
    bool switches[3];
    std::vector<std::string> written;  // lines expected in the file
    const char *stored;                // the setting after OK
  } cases[] = {
      {"out.ps 300 200 3 Courier 14 1 1.5 3 t f f",
       3,
       7,
       3,
       "4.16667",
       {"1", "1.5", "3"},
       {true, false, false},
       {"/GCWIDTH { 1 mul 0.5 mul } bind def", "/GLWIDTH { 1.5 mul 0.5 mul } bind def",
        "/GMSCALE { 3 mul 2 div } bind def", "/ISCOLORW true def", "  /Courier findfont", "  14 scalefont setfont"},
       "out.ps 300 200 3 Courier 14 1 1.5 3 t f f"},
      // A font that is not offered and a size outside 8 to 16 select
      // nothing: the first font and size 8 are used.
      {"odd.ps 300 200 1 NoSuchFont 7 2 2 1 f f f",
       0,
       0,
       1,
       "105.833",
       {"2", "2", "1"},
       {false, false, false},
       {"  /Times-Roman findfont", "  8 scalefont setfont", "/ISCOLORW false def"},
       "odd.ps 299.999 200 1 Times-Roman 8 2 2 1 f f f"},
  };
  for (const Case &c : cases) {
    Start(std::string("[Window_2DGraphic]\nHARDCOPY=") + c.setting + "\n");
    Dialog d = OpenDialog();
    ASSERT_NE(d.window, nullptr);
    EXPECT_EQ(host::win::ValueOf(d.fonts), c.font) << c.setting;
    EXPECT_EQ(host::win::ValueOf(d.sizes), c.size) << c.setting;
    EXPECT_EQ(host::win::ValueOf(d.unit), c.unit) << c.setting;
    EXPECT_EQ(host::win::TitleOf(d.width), c.width) << c.setting;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(host::win::TitleOf(d.factors[i]), c.factors[i]) << c.setting;
    EXPECT_EQ(Checked(d.color), c.switches[0]) << c.setting;
    EXPECT_EQ(Checked(d.show), c.switches[1]) << c.setting;
    EXPECT_EQ(Checked(d.print), c.switches[2]) << c.setting;
    Press(d, "OK");
    EXPECT_EQ(Setting(), c.stored);
    std::string name(c.stored, std::string(c.stored).find(' '));
    std::vector<std::string> lines = Lines(Slurp(Path(name)));
    for (const std::string &l : c.written) EXPECT_GE(Find(lines, l), 0) << l;
    TearDown();
  }
}

TEST_F(CobwebHardcopyTest, MissingOrUnusableSettingFieldsFallBackToDefaults) {
  struct Case {
    const char *settings;
    const char *file, *width, *height;
    int unit, font, size;
    const char *factors[3];
  } cases[] = {
      {"", "hardcopy.ps", "15", "12", 2, 1, 3, {"2", "2", "1"}},
      {"[Window_2DGraphic]\nHARDCOPY=x.ps abc -5 9 Helvetica 99 nan 1e9 -1 t t t\n",
       "x.ps", "15", "12", 2, 2, 0, {"2", "2", "1"}},
      // A name with a blank (which the dialog refuses) stored whole: reading
      // takes the text before the blank as the name, and every later word
      // lands one field late.
      {"[Window_2DGraphic]\nHARDCOPY=my file.ps 300 200 3 Courier 12 1 1 1 t t t\n",
       "my", "15", "10.5833", 2, 0, 3, {"12", "1", "1"}},
  };
  for (const Case &c : cases) {
    Start(c.settings);
    Dialog d = OpenDialog();
    ASSERT_NE(d.window, nullptr);
    EXPECT_EQ(host::win::TitleOf(d.file), c.file);
    EXPECT_EQ(host::win::TitleOf(d.width), c.width) << c.settings;
    EXPECT_EQ(host::win::TitleOf(d.height), c.height) << c.settings;
    EXPECT_EQ(host::win::ValueOf(d.unit), c.unit) << c.settings;
    EXPECT_EQ(host::win::ValueOf(d.fonts), c.font) << c.settings;
    EXPECT_EQ(host::win::ValueOf(d.sizes), c.size) << c.settings;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(host::win::TitleOf(d.factors[i]), c.factors[i]) << c.settings;
    Press(d, "Cancel");
    EXPECT_TRUE(host::win::BalanceProblems().empty());
    TearDown();
  }
}

TEST_F(CobwebHardcopyTest, PrinterCopyDiffersOnlyInTheLprLine) {
  Start(std::string(kDefaultHardcopy) +
        "[Visual]\nHCPRINTER=cp %s printed.ps\n[Files]\nTEMP=scratch.tmp\n");
  Dialog d = OpenDialog();
  ASSERT_NE(d.window, nullptr);
  Check(d.show, false);
  Check(d.print, true);
  Press(d, "OK");
  EXPECT_EQ(Setting(), "hardcopy.ps 425.197 340.157 2 Times-Roman 10 2 2 1 f f t");
  std::vector<std::string> file = Lines(Slurp(Path("hardcopy.ps")));
  std::vector<std::string> printed = Lines(Slurp(Path("printed.ps")));
  // The scratch copy was the printer's only: it is gone afterwards.
  EXPECT_FALSE(Exists(Path("scratch.tmp")));
  ASSERT_EQ(printed.size(), file.size());
  int lpr = Find(file, "%lpr% 72 72 translate");
  ASSERT_GE(lpr, 0);
  for (size_t i = 0; i < file.size(); ++i)
    EXPECT_EQ(printed[i], static_cast<int>(i) == lpr ? " 72 72 translate" : file[i]) << i;
}

TEST_F(CobwebHardcopyTest, AScratchFileThatIsTheHardcopyItselfIsNotCopiedOntoIt) {
  // The same name, and another path to the same file.
  for (const std::string temp : {"hardcopy.ps", "./hardcopy.ps"}) {
    Start(std::string(kDefaultHardcopy) + "[Visual]\nHCPRINTER=cp %s printed.ps\n[Files]\nTEMP=" + temp + "\n");
    Dialog d = OpenDialog();
    ASSERT_NE(d.window, nullptr);
    Check(d.show, false);
    Check(d.print, true);
    size_t before = host::Messages().size();
    Press(d, "OK");
    std::vector<std::string> lines = Lines(Slurp(Path("hardcopy.ps")));
    EXPECT_GE(Find(lines, "%lpr% 72 72 translate"), 0) << temp;
    EXPECT_GE(Find(lines, "%%EOF"), 0) << temp;
    EXPECT_FALSE(Exists(Path("printed.ps"))) << temp;
    EXPECT_EQ(host::Messages().size(), before + 1) << temp;
    TearDown();
  }
}

// The names in the directory but "." and "..", sorted; names with line
// breaks too.
std::vector<std::string> DirectoryEntries(const std::string &dir) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR *)> entries(opendir(dir.c_str()), closedir);
  while (const dirent *entry = entries ? readdir(entries.get()) : nullptr) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(CobwebHardcopyTest, CommandsTakeTheNamesLiterally) {
  // The previewer copies the file it is given; its template holds further
  // printf conversions, which stay as they are.  The scratch file's name
  // begins with "-".
  Start(std::string(kDefaultHardcopy) +
        "[Visual]\nHCVIEWER=cp %s viewer%d%s.ps\nHCPRINTER=cp %s printed.ps\n"
        "[Files]\nTEMP=-scratch $(touch pwned3).tmp\n");
  // Line breaks where a name cannot hold blanks, and ${IFS} in the commands
  // that would run if the name were read as shell code.
  const std::string name = "it's\na\n\"$(touch${IFS}pwned1)\"\nfile;touch${IFS}pwned2\n`touch${IFS}pwned4`.ps";
  Dialog d = OpenDialog();
  ASSERT_NE(d.window, nullptr);
  host::win::ScriptSaveFileName(name);
  Press(d, "Browse");
  EXPECT_EQ(host::win::TitleOf(d.file), name);
  Check(d.print, true);
  const size_t messages = host::Messages().size();
  Press(d, "OK");
  EXPECT_TRUE(host::CoreTable()->GetParamString("Window_2DGraphic", "HARDCOPY") != nullptr);
  const std::string written = Slurp(Path(name));
  ASSERT_NE(written.find("%%EOF"), std::string::npos);
  EXPECT_EQ(Slurp(Path("viewer%d%s.ps")), written);
  std::string lprLine = "%lpr% 72 72 translate\n";
  std::string printedCopy = written;
  printedCopy.replace(printedCopy.find(lprLine), lprLine.size(), " 72 72 translate\n");
  EXPECT_EQ(Slurp(Path("printed.ps")), printedCopy);
  // Nothing else ran: the directory holds exactly these files (the scratch
  // copy is removed after printing).
  std::vector<std::string> expected = {".morvaldrc", name, "printed.ps", "viewer%d%s.ps"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(DirectoryEntries(session->Dir()), expected);
  for (const char *p : {"pwned1", "pwned2", "pwned3", "pwned4"}) EXPECT_FALSE(Exists(Path(p))) << p;
  EXPECT_EQ(host::Messages().size(), messages);
}

// ---- Commands -------------------------------------------------------------------------

// A program that records its arguments, each ended by a 0, in argv.out.
const char kRecorder[] = "#!/bin/sh\nfor word in \"$@\"; do printf '%s\\0' \"$word\"; done > argv.out\n";

// The arguments the recorder was given last; {"not run"} when it was not.
std::vector<std::string> RecordedArguments(const std::string &dir) {
  std::ifstream in(dir + "/argv.out", std::ios::binary);
  if (!in) return {"not run"};
  std::vector<std::string> words;
  std::string word;
  while (std::getline(in, word, '\0')) words.push_back(word);
  return words;
}

// Names that run a command where a shell reads them (through "$(...)",
// backquotes, an arithmetic subscript, ";" or a line break), rebind a
// variable ("="), or open a quote, and names that run a command where a
// program reads its argument so ("+cmd" for vim, "|cmd" for perl's -n);
// each with the way a refusal names the character it is refused for.
struct HostileName {
  std::string name, character;
};
const HostileName kHostileNames[] = {
    {"$(touch${IFS}marker)", "'$'"},         {"`touch${IFS}marker`", "'`'"},
    {"a[$(touch${IFS}marker)]", "'['"},      {"x;touch${IFS}marker", "';'"},
    {"x\ntouch${IFS}marker", "a line break"}, {"n=$(touch${IFS}marker)", "'='"},
    {"it's", "'''"},                          {"+!touch${IFS}marker", "'!'"},
    {"|touch${IFS}marker", "'|'"}};

// One session for many hardcopies: each runs the previewer `templ` for the
// file `name` and reports the messages it gave; then everything but the
// settings and the recorder is removed again.
class CobwebCommandTest : public CobwebHardcopyTest {
 protected:
  void SetUp() override {
    Start(kDefaultHardcopy);
    std::ofstream(Path("record"), std::ios::binary) << kRecorder;
    ASSERT_EQ(chmod(Path("record").c_str(), 0755), 0);
  }
  std::vector<std::string> Hardcopy(const std::string &templ, const std::string &name) {
    std::vector<char> value(templ.begin(), templ.end());
    value.push_back(0);
    host::CoreTable()->SetParam("Visual", "HCVIEWER", value.data());
    Dialog d = OpenDialog();
    if (!d.window) return {"no dialog"};
    EXPECT_TRUE(host::win::SetFieldText(d.file, name));
    const size_t before = host::Messages().size();
    Press(d, "OK");
    EXPECT_NE(Slurp(Path(name)).find("%%EOF"), std::string::npos);
    return std::vector<std::string>(host::Messages().begin() + static_cast<long>(before), host::Messages().end());
  }
  // The files the hardcopy left besides the file itself, which it removes.
  std::vector<std::string> TakeFiles(const std::string &name) {
    std::vector<std::string> left;
    for (const std::string &entry : DirectoryEntries(session->Dir())) {
      if (entry == ".morvaldrc" || entry == "record") continue;
      if (Path(entry) != Path(name)) left.push_back(entry);
      unlink(Path(entry).c_str());
    }
    return left;
  }
};

// A template of plain words runs without a shell: its words are the
// program and its arguments, and the name, whatever it holds, is the one
// word where "%s" stands, also inside a longer word; a relative name gets
// "./" before it, an absolute one stays.  Tabs and runs of blanks separate
// words, "=" after the first word is a plain character, and a second "%s"
// stays.
TEST_F(CobwebCommandTest, PlainWordsRunWithoutAShellAndTakeEveryName) {
  struct Case {
    const char *templ;
    std::vector<std::string> before, after;  // the arguments around the name's word
    const char *prefix, *suffix;              // in the name's word
  };
  const Case cases[] = {{"./record %s", {}, {}, "", ""},
                        {"./record -a5 -magstep 0 %s", {"-a5", "-magstep", "0"}, {}, "", ""},
                        {" ./record\t --file=%s.ps  x=%s\t", {}, {"x=%s"}, "--file=", ".ps"}};
  std::vector<std::string> names = {"plain.ps", "-dash.ps", Path("absolute.ps")};
  for (const HostileName &hostile : kHostileNames) names.push_back(hostile.name);
  for (const Case &c : cases)
    for (const std::string &name : names) {
      SCOPED_TRACE(std::string(c.templ) + " with " + name);
      EXPECT_EQ(Hardcopy(c.templ, name), std::vector<std::string>{});
      std::vector<std::string> expected = c.before;
      expected.push_back(c.prefix + std::string(name[0] == '/' ? "" : "./") + name + c.suffix);
      expected.insert(expected.end(), c.after.begin(), c.after.end());
      EXPECT_EQ(RecordedArguments(session->Dir()), expected);
      EXPECT_EQ(TakeFiles(name), std::vector<std::string>{"argv.out"});
    }
}

// Templates that have a shell read the name a second time (eval, a second
// shell, arithmetic, traps, aliases, a here document) or rebind "$1" run
// nothing a name holds: as plain words the builtins are no programs, so the
// name reaches no shell; any other template runs through the shell only
// for a name without a character a shell reads specially, and a hostile
// name is refused, with a message naming the character, before anything
// runs.  The bash constructs are also fed to bash itself.
TEST_F(CobwebCommandTest, NoTemplateRunsWhatTheNameHolds) {
  const char *plainWords[] = {"eval echo %s", "declare -i n=%s", "trap %s EXIT"};
  const char *shellTemplates[] = {"true; eval echo %s",
                                  "bash -c 'echo %s'",
                                  "n=%s; echo $((n))",
                                  "printf -v v %s; echo $((v))",
                                  "trap %s EXIT; true",
                                  "trap 'cp %s viewer.ps' EXIT",
                                  "alias v='cp %s viewer.ps'; v",
                                  "bash <<E~echo %s~E",
                                  "bash <<'E'~declare -i n=%s~E",
                                  "bash <<'E'~n=%s; echo $((n))~E",
                                  "bash <<'E'~printf -v v %s; echo $((v))~E",
                                  "bash <<'E'~shopt -s expand_aliases~alias v='cp %s viewer.ps'~v~E",
                                  "bash <<'E'~((%s))~E",
                                  "bash <<'E'~a[%s]=1~E",
                                  "f() { cp %s viewer.ps; }; f",
                                  "set -- y; cp %s viewer.ps",
                                  "cp \"%s\" viewer.ps",
                                  "cp '%s' viewer.ps"};
  for (const HostileName &hostile : kHostileNames) {
    for (const char *templ : plainWords) {
      SCOPED_TRACE(std::string(templ) + " with " + hostile.name);
      for (const std::string &message : Hardcopy(templ, hostile.name))
        EXPECT_NE(message.find("failed"), std::string::npos) << message;
      EXPECT_EQ(TakeFiles(hostile.name), std::vector<std::string>{});
    }
    for (const char *templ : shellTemplates) {
      SCOPED_TRACE(std::string(templ) + " with " + hostile.name);
      std::vector<std::string> messages = Hardcopy(templ, hostile.name);
      EXPECT_EQ(messages.size(), 1u);
      for (const std::string &message : messages)
        EXPECT_NE(message.find("holds " + hostile.character + ", which a shell reads specially; the command "
                               "was not run"),
                  std::string::npos)
            << message;
      EXPECT_EQ(TakeFiles(hostile.name), std::vector<std::string>{});
    }
  }
}

// Whether the program is found on PATH.
bool Installed(const std::string &program) {
  const char *path = getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

// Programs that read an argument as a command of their own by its first
// character, each with a plain template and a name that would run a
// command so: vim runs "+cmd" as an Ex command (and "+!" hands the rest to
// a shell), perl's -n opens "|cmd" as a pipe from a command.  Behind "./"
// each is the name of the file the hardcopy wrote, and nothing runs.
struct ProgramCase {
  const char *program, *templ, *name;
};

void PrintTo(const ProgramCase &c, std::ostream *out) { *out << c.templ << " with " << c.name; }

class CobwebProgramTest : public CobwebCommandTest, public testing::WithParamInterface<ProgramCase> {};

TEST_P(CobwebProgramTest, TakesTheNameForAFile) {
  const ProgramCase &c = GetParam();
  if (!Installed(c.program)) GTEST_SKIP() << c.program << " is not installed: " << c.templ << " is not tried";
  EXPECT_EQ(Hardcopy(c.templ, c.name), std::vector<std::string>{});
  EXPECT_EQ(TakeFiles(c.name), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Programs, CobwebProgramTest,
                         testing::Values(ProgramCase{"vim", "vim -es -n -u NONE -i NONE %s -c quit",
                                                     "+!touch${IFS}marker"},
                                         ProgramCase{"perl", "perl -ne print %s", "|touch${IFS}marker"}),
                         [](const testing::TestParamInfo<ProgramCase> &info) {
                           return std::string(info.param.program);
                         });

// Through the shell an ordinary name is the file itself wherever "%s"
// stands: in quotes, in a command substitution, behind a case or a comment
// holding a quote, where a template rebinds "$1" or hands it to a second
// shell as its parameter.  A name beginning with "-" gets "./" before it.
TEST_F(CobwebCommandTest, TheShellGetsAnOrdinaryNameAsItIs) {
  for (const char *templ : {"cp %s viewer.ps; true", "cp \"%s\" viewer.ps", "cp '%s' viewer.ps",
                            "cp -- \"$(basename -- %s)\" viewer.ps", "case x in x) cp %s viewer.ps;; esac",
                            "true # \"a quote~cp %s viewer.ps", "set -- y; cp %s viewer.ps",
                            "f() { cp %s viewer.ps; }; f", "trap 'cp %s viewer.ps' EXIT",
                            "bash <<'E'~cp %s viewer.ps~E", "sh -c 'cp \"$1\" viewer.ps' sh %s"})
    for (const std::string name : {"hard-copy_1.2+x%d@,:^.ps", "-dash.ps"}) {
      SCOPED_TRACE(std::string(templ) + " with " + name);
      EXPECT_EQ(Hardcopy(templ, name), std::vector<std::string>{});
      EXPECT_EQ(Slurp(Path("viewer.ps")), Slurp(Path(name)));
      EXPECT_EQ(TakeFiles(name), std::vector<std::string>{"viewer.ps"});
    }
}

// The printer's scratch name is held to the same rules: a blank in it is
// refused for a template the shell runs, and nothing is printed.
TEST_F(CobwebHardcopyTest, TheScratchNameIsRefusedLikeAnyName) {
  Start(std::string(kDefaultHardcopy) + "[Visual]\nHCPRINTER=cp %s printed.ps; true\n[Files]\nTEMP=scratch copy.tmp\n");
  Dialog d = OpenDialog();
  ASSERT_NE(d.window, nullptr);
  Check(d.show, false);
  Check(d.print, true);
  const size_t messages = host::Messages().size();
  Press(d, "OK");
  ASSERT_EQ(host::Messages().size(), messages + 1);
  EXPECT_NE(host::Messages().back().find("\"scratch copy.tmp\" holds a blank"), std::string::npos);
  EXPECT_EQ(DirectoryEntries(session->Dir()), (std::vector<std::string>{".morvaldrc", "hardcopy.ps"}));
}

// The printer's scratch copy is a file of its own: it never follows a link
// to a file of the user's and never overwrites a file that exists.  When no
// scratch file can be made, no printer command runs (it would print
// whatever the scratch name held before) and HC_OPEN tells so.
TEST_F(CobwebHardcopyTest, TheScratchCopyNeverOverwritesAFileOfTheUsers) {
  const std::string thesis = "\\documentclass{article} % the user's own\n";
  for (const std::string kind : {"link", "file", "missing directory"}) {
    SCOPED_TRACE(kind);
    const std::string temp = kind == "missing directory" ? "no-such-directory/scratch.tmp" : "scratch.tmp";
    Start(std::string(kDefaultHardcopy) + "[Visual]\nHCPRINTER=cp %s printed.ps\n[Files]\nTEMP=" + temp + "\n");
    {
      std::ofstream out(Path("thesis.tex"), std::ios::binary);
      out << thesis;
    }
    if (kind == "link") {
      ASSERT_EQ(symlink("thesis.tex", Path("scratch.tmp").c_str()), 0);
    } else if (kind == "file") {
      std::ofstream out(Path("scratch.tmp"), std::ios::binary);
      out << thesis;
    }
    Dialog d = OpenDialog();
    ASSERT_NE(d.window, nullptr);
    Check(d.show, false);
    Check(d.print, true);
    host::win::ForgetToolkitMessages();
    Press(d, "OK");
    EXPECT_EQ(Slurp(Path("thesis.tex")), thesis);
    std::vector<std::string> expected = {".morvaldrc", "hardcopy.ps", "thesis.tex"};
    if (kind == "missing directory") {
      EXPECT_FALSE(Exists(Path("printed.ps")));
      std::vector<std::string> messages = host::win::ToolkitMessages();
      EXPECT_NE(std::find(messages.begin(), messages.end(), "Hardcopy: cannot open file '" + temp + "'"),
                messages.end());
    } else {
      struct stat st;
      ASSERT_EQ(lstat(Path("scratch.tmp").c_str(), &st), 0);
      EXPECT_EQ(S_ISLNK(st.st_mode), kind == "link");
      EXPECT_EQ(Slurp(Path("scratch.tmp")), thesis);
      std::string copy = Slurp(Path("hardcopy.ps"));
      const std::string lprLine = "%lpr% 72 72 translate\n";
      copy.replace(copy.find(lprLine), lprLine.size(), " 72 72 translate\n");
      EXPECT_EQ(Slurp(Path("printed.ps")), copy);
      expected.push_back("printed.ps");
      expected.push_back("scratch.tmp");
    }
    // No scratch copy is left behind.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(DirectoryEntries(session->Dir()), expected);
    TearDown();
  }
}

TEST_F(CobwebHardcopyTest, AFileThatCannotBeWrittenRunsNoCommand) {
  for (const std::string name : {"no-such-directory/out.ps", ".", "out.ps/", "loop.ps"}) {
    Start(std::string(kDefaultHardcopy) + "[Visual]\nHCVIEWER=cp %s viewer.ps\nHCPRINTER=cp %s printed.ps\n");
    if (name == "loop.ps") {
      ASSERT_EQ(symlink("loop.ps", Path(name).c_str()), 0);  // a link to itself
    }
    Dialog d = OpenDialog();
    ASSERT_NE(d.window, nullptr);
    ASSERT_TRUE(host::win::SetFieldText(d.file, name));
    Check(d.print, true);
    host::win::ForgetToolkitMessages();
    Press(d, "OK");
    EXPECT_FALSE(DialogOpen());
    std::vector<std::string> messages = host::win::ToolkitMessages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Hardcopy: cannot open file '" + name + "'"),
              messages.end())
        << name;
    EXPECT_FALSE(Exists(Path("viewer.ps"))) << name;
    EXPECT_FALSE(Exists(Path("printed.ps"))) << name;
    EXPECT_TRUE(host::win::HardcopyLog().empty());
    // The choices are stored all the same.
    EXPECT_EQ(Setting(), name + " 425.197 340.157 2 Times-Roman 10 2 2 1 f t t");
    EXPECT_TRUE(host::win::BalanceProblems().empty());
    TearDown();
  }
}

// Only regular files are written.  A pipe (with a reader or without one: it
// would wait for one), a device and a directory are refused at once with
// HC_OPEN, as a file that cannot be opened: nothing is written to them and
// no command runs.
TEST_F(CobwebHardcopyTest, OnlyRegularFilesAreWritten) {
  // A hang here would be the pipe waiting for a reader.
  alarm(120);
  for (const std::string kind : {"pipe with a reader", "pipe", "device", "directory"}) {
    SCOPED_TRACE(kind);
    Start(std::string(kDefaultHardcopy) + "[Visual]\nHCVIEWER=echo %s > ran.txt\n");
    std::string name = kind == "device" ? "/dev/null" : kind == "directory" ? "dir" : "pipe";
    int reader = -1;
    if (kind == "directory") {
      ASSERT_EQ(mkdir(Path(name).c_str(), 0700), 0);
    } else if (kind != "device") {
      ASSERT_EQ(mkfifo(Path(name).c_str(), 0600), 0);
      if (kind == "pipe with a reader") reader = open(Path(name).c_str(), O_RDONLY | O_NONBLOCK);
    }
    Dialog d = OpenDialog();
    ASSERT_NE(d.window, nullptr);
    ASSERT_TRUE(host::win::SetFieldText(d.file, name));
    host::win::ForgetToolkitMessages();
    Press(d, "OK");
    EXPECT_FALSE(DialogOpen());
    std::vector<std::string> messages = host::win::ToolkitMessages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Hardcopy: cannot open file '" + name + "'"),
              messages.end());
    EXPECT_TRUE(host::win::HardcopyLog().empty());
    EXPECT_FALSE(Exists(Path("ran.txt")));
    if (reader >= 0) {
      char byte;
      EXPECT_LE(read(reader, &byte, 1), 0);  // nothing was written into the pipe
      close(reader);
    }
    struct stat st;
    ASSERT_EQ(stat(kind == "device" ? name.c_str() : Path(name).c_str(), &st), 0);
    EXPECT_TRUE(kind == "device" ? S_ISCHR(st.st_mode) : kind == "directory" ? S_ISDIR(st.st_mode)
                                                                               : S_ISFIFO(st.st_mode));
    EXPECT_EQ(Setting(), name + " 425.197 340.157 2 Times-Roman 10 2 2 1 f t f");
    TearDown();
  }
  alarm(0);
}

// A regular file is replaced whole, also through a link to it; the link
// stays a link.
TEST_F(CobwebHardcopyTest, ARegularFileIsReplacedWhole) {
  Start(std::string(kDefaultHardcopy) + "[Visual]\nHCVIEWER=true %s\n");
  {
    std::ofstream out(Path("target.ps"), std::ios::binary);
    out << std::string(200000, 'x');
  }
  ASSERT_EQ(symlink("target.ps", Path("link.ps").c_str()), 0);
  for (const std::string name : {"target.ps", "link.ps"}) {
    Dialog d = OpenDialog();
    ASSERT_NE(d.window, nullptr);
    ASSERT_TRUE(host::win::SetFieldText(d.file, name));
    Press(d, "OK");
    const std::string written = Slurp(Path("target.ps"));
    EXPECT_EQ(written.rfind("%!PS-Adobe-3.0\n", 0), 0u) << name;
    ASSERT_GE(written.size(), 6u);
    EXPECT_EQ(written.substr(written.size() - 6), "%%EOF\n") << name;
    EXPECT_EQ(written.find('x' + std::string(10, 'x')), std::string::npos) << name;
  }
  struct stat st;
  ASSERT_EQ(lstat(Path("link.ps").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// The mode bits of a file (not following a link); -1 when it is missing.
int ModeOf(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

bool IsLink(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

void WriteFile(const std::string &path, const std::string &text, mode_t mode) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// Runs body in a child process of its own (so that a resource limit or a
// changed user stays there) and returns the messages shown while it ran:
// the module's message boxes and the toolkit's (HC_OPEN among them).  A
// child that does not end normally gives the single message "child died",
// one that exits with status n "child exited n".
std::vector<std::string> MessagesOfChild(const std::function<void()> &body) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {"no pipe"};
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(pipeFds[0]);
    host::win::ForgetToolkitMessages();
    const size_t before = host::Messages().size();
    body();
    std::vector<std::string> shown(host::Messages().begin() + static_cast<long>(before), host::Messages().end());
    for (const std::string &m : host::win::ToolkitMessages()) shown.push_back(m);
    for (const std::string &m : shown) {
      std::string record = m + '\0';
      if (write(pipeFds[1], record.data(), record.size()) != static_cast<ssize_t>(record.size())) _exit(2);
    }
    _exit(0);
  }
  close(pipeFds[1]);
  std::string all;
  char buffer[4096];
  for (ssize_t n; pid > 0 && (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
    all.append(buffer, static_cast<size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return {"child died"};
  if (WEXITSTATUS(status) != 0) return {"child exited " + std::to_string(WEXITSTATUS(status))};
  std::vector<std::string> messages;
  for (size_t at = 0, end; (end = all.find('\0', at)) != std::string::npos; at = end + 1)
    messages.push_back(all.substr(at, end - at));
  return messages;
}

bool Holds(const std::vector<std::string> &messages, const std::string &message) {
  return std::find(messages.begin(), messages.end(), message) != messages.end();
}

// A write that fails part way (here the file size limit of the process,
// far below the size of a hardcopy) leaves the file the user had as it
// was, bytes and mode, also behind a link; the new file is removed, no
// command runs, and the message says the file could not be written.  When
// the signal of the limit is not ignored it ends the process, but only
// once the new file is gone.
TEST_F(CobwebHardcopyTest, AFailedWriteKeepsTheUsersFile) {
  const std::string thesis = "\\chapter{Results} % the user's own, not a hardcopy\n";
  struct Case {
    const char *name;
    bool ignored;  // SIGXFSZ
  } const cases[] = {{"keep.ps", true}, {"link.ps", true}, {"keep.ps", false}, {"link.ps", false}};
  for (const Case &c : cases) {
    const std::string name = c.name;
    const bool ignored = c.ignored;
    SCOPED_TRACE(name + (ignored ? ", the signal ignored" : ", the signal ending the process"));
    Start(std::string(kDefaultHardcopy) + "[Visual]\nHCVIEWER=cp %s viewer.ps\n");
    WriteFile(Path("keep.ps"), thesis, 0640);
    if (name == "link.ps") {
      ASSERT_EQ(symlink("keep.ps", Path("link.ps").c_str()), 0);
    }
    Dialog d = OpenDialog();
    ASSERT_NE(d.window, nullptr);
    ASSERT_TRUE(host::win::SetFieldText(d.file, name));
    HObj ok = FindByTitle(d.window, "OK");
    std::vector<std::string> messages = MessagesOfChild([ok, ignored] {
      struct rlimit limit;
      if (getrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
      limit.rlim_cur = 2048;
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
      const struct rlimit noCore = {0, 0};
      if (setrlimit(RLIMIT_CORE, &noCore) != 0) _exit(3);
      if (ignored) signal(SIGXFSZ, SIG_IGN);  // a write beyond the limit fails instead
      host::win::PressButton(ok);
    });
    Press(d, "Cancel");  // the dialog the child closed is still open here
    if (ignored) {
      EXPECT_TRUE(Holds(messages, "Hardcopy: the file \"" + name + "\" could not be written"))
          << testing::PrintToString(messages);
    } else {
      EXPECT_EQ(messages, std::vector<std::string>{"child died"});
    }
    EXPECT_EQ(Slurp(Path("keep.ps")), thesis);
    EXPECT_EQ(ModeOf(Path("keep.ps")), 0640);
    std::vector<std::string> expected = {".morvaldrc", "keep.ps"};
    if (name == "link.ps") {
      EXPECT_TRUE(IsLink(Path("link.ps")));
      expected.push_back("link.ps");
    }
    EXPECT_EQ(DirectoryEntries(session->Dir()), expected);  // no new file left, no viewer run
    TearDown();
  }
}

// The new file is made beside the old one and takes its place only once it
// is complete.  Where that cannot be done (a directory that cannot hold a
// new file) the file is not written in place either, and a file that cannot
// be written itself is not replaced: HC_OPEN tells so, and both stay as
// they were.  The user is an ordinary one (a child process leaves root for
// it), for whom permissions hold.
TEST_F(CobwebHardcopyTest, AFileIsNotWrittenInPlaceNorReplacedAgainstItsPermissions) {
  const std::string thesis = "\\chapter{Results} % the user's own, not a hardcopy\n";
  struct Case {
    const char *directory;
    mode_t directoryMode, fileMode;
  } const cases[] = {{"locked", 0555, 0666}, {"open", 0777, 0444}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.directory);
    Start(std::string(kDefaultHardcopy) + "[Visual]\nHCVIEWER=cp %s viewer.ps\n");
    const std::string name = std::string(c.directory) + "/keep.ps";
    ASSERT_EQ(mkdir(Path(c.directory).c_str(), 0755), 0);
    WriteFile(Path(name), thesis, c.fileMode);
    ASSERT_EQ(chmod(Path(c.directory).c_str(), c.directoryMode), 0);
    ASSERT_EQ(chmod(session->Dir().c_str(), 0711), 0);
    Dialog d = OpenDialog();
    ASSERT_NE(d.window, nullptr);
    ASSERT_TRUE(host::win::SetFieldText(d.file, name));
    HObj ok = FindByTitle(d.window, "OK");
    const std::string directory = Path(c.directory);
    std::vector<std::string> messages = MessagesOfChild([ok, directory] {
      if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
      if (access(directory.c_str(), X_OK) != 0) _exit(4);  // the ordinary user cannot reach it
      host::win::PressButton(ok);
    });
    Press(d, "Cancel");  // the dialog the child closed is still open here
    ASSERT_EQ(chmod(Path(c.directory).c_str(), 0755), 0);
    ASSERT_EQ(chmod(session->Dir().c_str(), 0700), 0);
    if (messages == std::vector<std::string>{"child exited 4"}) GTEST_SKIP() << "the temporary directory is private";
    EXPECT_TRUE(Holds(messages, "Hardcopy: cannot open file '" + name + "'")) << testing::PrintToString(messages);
    EXPECT_EQ(Slurp(Path(name)), thesis);
    EXPECT_EQ(ModeOf(Path(name)), static_cast<int>(c.fileMode));
    EXPECT_EQ(DirectoryEntries(directory), std::vector<std::string>{"keep.ps"});
    EXPECT_FALSE(Exists(Path("viewer.ps")));
    TearDown();
  }
}

// A file that is replaced keeps its mode; a new one gets the mode the
// umask leaves of 0666.  A link is followed to the file it names (relative
// to the link's own directory, through further links, even to a file not
// yet there), that file is replaced, and every link stays a link.  Nothing
// else is left in either directory.
TEST_F(CobwebHardcopyTest, TheNewFileTakesTheOldOnesPlaceAndMode) {
  Start(std::string(kDefaultHardcopy) + "[Visual]\nHCVIEWER=true %s\n");
  ASSERT_EQ(mkdir(Path("sub").c_str(), 0755), 0);
  WriteFile(Path("sub/target.ps"), "old target\n", 0604);
  WriteFile(Path("here.ps"), "old here\n", 0640);
  ASSERT_EQ(symlink("sub/target.ps", Path("link.ps").c_str()), 0);
  ASSERT_EQ(symlink("target.ps", Path("sub/relative.ps").c_str()), 0);  // relative to sub/
  ASSERT_EQ(symlink("link.ps", Path("chain.ps").c_str()), 0);
  ASSERT_EQ(symlink("sub/new.ps", Path("dangling.ps").c_str()), 0);
  struct MaskScope {
    mode_t old = umask(027);
    ~MaskScope() { umask(old); }
  } mask;
  struct Case {
    const char *name, *file;
    int mode;
  } const cases[] = {{"here.ps", "here.ps", 0640},         {"link.ps", "sub/target.ps", 0604},
                     {"sub/relative.ps", "sub/target.ps", 0604}, {"chain.ps", "sub/target.ps", 0604},
                     {"dangling.ps", "sub/new.ps", 0640},   {"fresh.ps", "fresh.ps", 0640}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Dialog d = OpenDialog();
    ASSERT_NE(d.window, nullptr);
    ASSERT_TRUE(host::win::SetFieldText(d.file, c.name));
    const size_t messages = host::Messages().size();
    Press(d, "OK");
    EXPECT_EQ(host::Messages().size(), messages);
    const std::string written = Slurp(Path(c.file));
    EXPECT_EQ(written.rfind("%!PS-Adobe-3.0\n", 0), 0u);
    ASSERT_GE(written.size(), 6u);
    EXPECT_EQ(written.substr(written.size() - 6), "%%EOF\n");
    EXPECT_EQ(ModeOf(Path(c.file)), c.mode);
  }
  for (const char *link : {"link.ps", "sub/relative.ps", "chain.ps", "dangling.ps"})
    EXPECT_TRUE(IsLink(Path(link))) << link;
  EXPECT_EQ(DirectoryEntries(session->Dir()),
            (std::vector<std::string>{".morvaldrc", "chain.ps", "dangling.ps", "fresh.ps", "here.ps", "link.ps",
                                      "sub"}));
  EXPECT_EQ(DirectoryEntries(Path("sub")),
            (std::vector<std::string>{"new.ps", "relative.ps", "target.ps"}));
}

// A link in a directory that is sticky and writable by others (as /tmp is)
// is followed only when it belongs to the user or to the directory's owner:
// one planted there by another user would have the hardcopy replace the
// file it names, a file of the user's, so it is refused with HC_OPEN and
// that file and the link stay as they were.  Elsewhere any link is
// followed.  Giving a link or a directory to another user needs root.
TEST_F(CobwebHardcopyTest, ALinkAnotherUserPlantedInASharedDirectoryIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  const uid_t other = 65534;
  const std::string own = "the user's own file\n";
  struct Case {
    mode_t directoryMode;
    bool othersDirectory, othersLink, followed;
  } const cases[] = {{01777, false, true, false},  // planted by another user
                     {01777, false, false, true},  // the user's own link
                     {01777, true, true, true},    // the directory owner's link
                     {0777, false, true, true},    // not sticky
                     {01755, false, true, true}};  // not writable by others
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.directoryMode << (c.othersDirectory ? " theirs" : " ours")
                                    << (c.othersLink ? " their link" : " our link"));
    Start(std::string(kDefaultHardcopy) + "[Visual]\nHCVIEWER=true %s\n");
    WriteFile(Path("own.ps"), own, 0644);
    ASSERT_EQ(mkdir(Path("shared").c_str(), 0700), 0);
    ASSERT_EQ(chmod(Path("shared").c_str(), c.directoryMode), 0);
    if (c.othersDirectory) {
      ASSERT_EQ(chown(Path("shared").c_str(), other, other), 0);
    }
    ASSERT_EQ(symlink("../own.ps", Path("shared/link.ps").c_str()), 0);
    if (c.othersLink) {
      ASSERT_EQ(lchown(Path("shared/link.ps").c_str(), other, other), 0);
    }
    Dialog d = OpenDialog();
    ASSERT_NE(d.window, nullptr);
    ASSERT_TRUE(host::win::SetFieldText(d.file, "shared/link.ps"));
    host::win::ForgetToolkitMessages();
    Press(d, "OK");
    EXPECT_EQ(Holds(host::win::ToolkitMessages(), "Hardcopy: cannot open file 'shared/link.ps'"), !c.followed);
    const std::string written = Slurp(Path("own.ps"));
    EXPECT_EQ(Find(Lines(written), "%%EOF") >= 0, c.followed);
    if (!c.followed) {
      EXPECT_TRUE(written == own) << "the file the link names was replaced";
    }
    EXPECT_TRUE(IsLink(Path("shared/link.ps")));
    EXPECT_EQ(DirectoryEntries(Path("shared")), std::vector<std::string>{"link.ps"});
    TearDown();
  }
}

// The file name is kept in the HARDCOPY setting, which reads "~" as a line
// break and "$(Section.Key)" as that setting's value, and ends the name at a
// blank or a tab: a name holding any of them would not read back, and the
// next hardcopy would go to another file.  Such a name is refused with a
// message naming the character; the dialog stays open, and nothing is
// written, stored or run.  A "$" that begins no reference reads back as
// written, and so does a line break.
TEST_F(CobwebHardcopyTest, ANameThatWouldNotReadBackFromTheSettingIsRefused) {
  Start(std::string(kDefaultHardcopy) + "[Visual]\nHCVIEWER=echo %s > ran.txt\n");
  Dialog d = OpenDialog();
  ASSERT_NE(d.window, nullptr);
  const std::string setting = Setting();
  struct Case {
    const char *name, *character;
  } const refused[] = {{"report~1.ps", "'~'"},
                       {"~", "'~'"},
                       {"out$(Extensions.PS)", "'$'"},
                       {"a$(b.c)d.ps", "'$'"},
                       {"$(No.Such) setting.ps", "'$'"},
                       {"my file.ps", "a blank"},
                       {"trailing.ps ", "a blank"},
                       {"tab\tname.ps", "a tab"}};
  for (const Case &c : refused) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(host::win::SetFieldText(d.file, c.name));
    size_t before = host::Messages().size();
    Press(d, "OK");
    ASSERT_EQ(host::Messages().size(), before + 1);
    EXPECT_NE(host::Messages().back().find(c.character), std::string::npos) << host::Messages().back();
    EXPECT_NE(host::Messages().back().find(c.name), std::string::npos) << host::Messages().back();
    EXPECT_TRUE(DialogOpen());
  }
  EXPECT_EQ(DirectoryEntries(session->Dir()), std::vector<std::string>{".morvaldrc"});
  EXPECT_TRUE(host::win::HardcopyLog().empty());
  EXPECT_EQ(Setting(), setting);
  Press(d, "Cancel");

  for (const std::string name : {"price$5.ps", "a$(b.ps", "$(x).ps", "$(.x).ps", "$.ps", "two\nlines.ps"}) {
    SCOPED_TRACE(name);
    d = OpenDialog();
    ASSERT_NE(d.window, nullptr);
    ASSERT_TRUE(host::win::SetFieldText(d.file, name));
    Check(d.show, false);
    Press(d, "OK");
    EXPECT_FALSE(DialogOpen());
    EXPECT_GE(Find(Lines(Slurp(Path(name))), "%%EOF"), 0);
    d = OpenDialog();
    ASSERT_NE(d.window, nullptr);
    EXPECT_EQ(host::win::TitleOf(d.file), name);
    Press(d, "Cancel");
  }
}

TEST_F(CobwebHardcopyTest, NumbersThatCannotBePrintedKeepTheDialogOpen) {
  Start(std::string(kDefaultHardcopy) + "[Visual]\nHCVIEWER=cp %s viewer.ps\n");
  {
    std::ofstream out(Path("keep.ps"));
    out << "the user's file\n";
  }
  Dialog d = OpenDialog();
  ASSERT_NE(d.window, nullptr);
  ASSERT_TRUE(host::win::SetFieldText(d.file, "keep.ps"));
  const std::string setting = Setting();
  struct Case {
    HObj field;
    const char *text, *good;
  } cases[] = {{d.width, "0", "15"},      {d.width, "abc", "15"},       {d.height, "-3", "12"},
               {d.width, "1e9", "15"},    {d.height, "inf", "12"},      {d.factors[0], "nan", "2"},
               {d.factors[1], "1000", "2"}, {d.factors[2], "-1", "1"}};
  for (const Case &c : cases) {
    ASSERT_TRUE(host::win::SetFieldText(c.field, c.text));
    size_t before = host::Messages().size();
    Press(d, "OK");
    EXPECT_EQ(host::Messages().size(), before + 1) << c.text;
    EXPECT_TRUE(DialogOpen()) << c.text;
    ASSERT_TRUE(host::win::SetFieldText(c.field, c.good));
  }
  EXPECT_EQ(Slurp(Path("keep.ps")), "the user's file\n");
  EXPECT_FALSE(Exists(Path("viewer.ps")));
  EXPECT_EQ(Setting(), setting);
  EXPECT_TRUE(host::win::HardcopyLog().empty());
  Press(d, "Cancel");
  EXPECT_TRUE(host::win::BalanceProblems().empty());
}

TEST_F(CobwebHardcopyTest, LimitsBeyondPostScriptRealsWriteNoFile) {
  Start(std::string(kDefaultHardcopy) + "[Visual]\nHCVIEWER=cp %s viewer.ps\n");
  std::vector<HObj> limits;
  for (HObj f : FindAll(w->window, Kind::TextField))
    if (host::win::IsVisible(f)) limits.push_back(f);
  ASSERT_EQ(limits.size(), 4u);
  ASSERT_TRUE(host::win::SetFieldText(limits[1], "1e35"));  // x max
  Dialog d = OpenDialog();
  ASSERT_NE(d.window, nullptr);
  size_t before = host::Messages().size();
  Press(d, "OK");
  EXPECT_EQ(host::Messages().size(), before + 1);
  EXPECT_TRUE(DialogOpen());
  EXPECT_FALSE(Exists(Path("hardcopy.ps")));
  EXPECT_FALSE(Exists(Path("viewer.ps")));
  Press(d, "Cancel");
  EXPECT_TRUE(host::win::BalanceProblems().empty());
}

TEST_F(CobwebHardcopyTest, CancelHelpAndTheCloseBoxWriteNothing) {
  Start(std::string(kDefaultHardcopy) + "[Visual]\nHCVIEWER=cp %s viewer.ps\n");
  const size_t blocks = host::LiveBlockCount();
  const std::string setting = Setting();
  for (int way = 0; way < 2; ++way) {
    Dialog d = OpenDialog();
    ASSERT_NE(d.window, nullptr);
    Press(d, "Help");
    EXPECT_EQ(host::win::HelpRequests().back(), "show kh_1DSWinHardcopy");
    if (way == 0) Press(d, "Cancel");
    else ASSERT_TRUE(host::win::CloseWindow(d.window));
    EXPECT_FALSE(DialogOpen());
    EXPECT_TRUE(host::win::BalanceProblems().empty());
    EXPECT_EQ(host::LiveBlockCount(), blocks);
  }
  EXPECT_FALSE(Exists(Path("hardcopy.ps")));
  EXPECT_FALSE(Exists(Path("viewer.ps")));
  EXPECT_EQ(Setting(), setting);
}


// The points of the map f(x) = 0.5 x + 0.25 from x0 = 0.1: 0.1, 0.3, 0.4,
// 0.45, ... (parameter and time unused).
std::vector<host::win::PointData> Orbit(int n) {
  std::vector<host::win::PointData> points;
  double x = 0.1;
  for (int i = 0; i < n; ++i) {
    points.push_back({{x}, {0.0}, {0.0}, {}});
    x = 0.5 * x + 0.25;
  }
  return points;
}

// The markers a host draws for a special point: through the class's
// marker operations, in red.
void DrawMarkers(const ClassMemberTable *m, ClassWindowRecord *win) {
  host::InterTable()->ColorSelect(255, 0, 0);
  DrawAttr pen{0, 3, 2};
  m->hcPen(win, &pen);
  m->hcString(win, "a\\b(c)d", 0.5f, -1, 1, 0, 2, 3);
  MorvRect r{10, 20, 16, 26};
  m->hcPaintOval(win, &r);
  m->hcFrameOval(win, &r);
  MorvPoint p[3] = {{10, 10}, {14, 10}, {12, 6}};
  m->hcFramePoly(win, 3, p);
  m->hcPaintPoly(win, 0, nullptr);
}

TEST_F(CobwebHardcopyTest, MarkersAreWrittenAtTheAnchorWithEscapedText) {
  Start(std::string(kDefaultHardcopy) + "[Visual]\nHCVIEWER=true %s\n");
  host::win::AddCurve("Curve 1", Orbit(3));  // 0.1, 0.3, 0.4
  host::win::SetHardcopyMarkers([](const ClassMemberTable *m, ClassWindowRecord *win, size_t, size_t point) {
    if (point == 2) DrawMarkers(m, win);
  });
  // Outside a hardcopy the marker operations write nothing anywhere.
  DrawMarkers(members, w);
  Dialog d = OpenDialog();
  ASSERT_NE(d.window, nullptr);
  Press(d, "OK");
  std::vector<std::string> lines = Lines(Slurp(Path("hardcopy.ps")));
  int pen = Find(lines, "3 2 PEN");
  ASSERT_GE(pen, 0);
  ASSERT_LT(pen + 6, static_cast<int>(lines.size()));
  // The anchor: the point the markers belong to, orbit point 2 = 0.4 on
  // the diagonal.
  const std::string at = "0.4 0.4";
  std::vector<std::string> expected = {
      "3 2 PEN",
      "1 0 0 COLOR",
      "(a\\\\b\\(c\\)d) 0.5 -1 1 0 2 3 " + at + " STRMARKER",
      at + " 3 1 0 0 PAINTCIRCLE",
      at + " 3 1 0 0 FRAMECIRCLE",
  };
  EXPECT_EQ(Slice(lines, pen, expected.size()), expected);
  // Polygon: the steps from the last point back to the second, then the
  // step from the anchor's pixel to the first point (screen y negated).
  const std::string &poly = lines[static_cast<size_t>(pen) + 5];
  EXPECT_EQ(poly.rfind(" -2 4 4 0 ", 0), 0u) << poly;
  EXPECT_NE(poly.find(" 3 " + at + " 1 0 0 FRAMEPOLY"), std::string::npos) << poly;
  // The step from the anchor's pixel is (10 - ax, ay - 10), and (ax, ay) is
  // where the window drew the point 0.4.
  int dx = 0, dy = 0;
  ASSERT_EQ(std::sscanf(poly.c_str(), " -2 4 4 0 %d %d", &dx, &dy), 2) << poly;
  bool drawn = false;
  for (HObj panel : FindAll(w->window, Kind::Panel))
    for (const host::win::DrawRecord &r : host::win::DisplayList(panel))
      if (r.op == host::win::Op::Point && r.x1 == 10 - dx && r.y1 == dy + 10) drawn = true;
  EXPECT_TRUE(drawn) << poly;
  EXPECT_EQ(lines[static_cast<size_t>(pen) + 6], " 0 " + at + " 1 0 0 PAINTPOLY");
  // One set of markers: the point's, during the replay.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "3 2 PEN"), 1);
  int markers = Find(lines, "%BeginMarkers:");
  EXPECT_LT(pen, markers);
}

// The directory the test's signal handler lists, and what it saw each time
// it ran: the names there and the old file's text.
std::string signalDirectory;
std::vector<std::vector<std::string>> seenAtSignals;
std::vector<std::string> textsAtSignals;
void RecordDirectory(int) {
  seenAtSignals.push_back(DirectoryEntries(signalDirectory));
  textsAtSignals.push_back(Slurp(signalDirectory + "/hardcopy.ps"));
}

// A signal that comes while the diagram is redrawn for the hardcopy
// (SIGINT, SIGTERM and SIGHUP stand for those that end a process) is not
// held: its handler runs at once, while the user's file is still the old
// one, and finds no hidden new file there to be left behind.  The hardcopy
// is then finished, and the signal mask is as it was.
TEST_F(CobwebHardcopyTest, ASignalDuringTheRedrawFindsNoHiddenFile) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    Start(std::string(kDefaultHardcopy) + "[Visual]\nHCVIEWER=true %s\n");
    WriteFile(Path("hardcopy.ps"), "the old hardcopy\n", 0644);
    host::win::AddCurve("Curve 1", Orbit(3));
    int raised = 0;
    host::win::SetHardcopyMarkers([sig, &raised](const ClassMemberTable *, ClassWindowRecord *, size_t, size_t point) {
      if (point == 1 && raised++ == 0) raise(sig);
    });
    Dialog d = OpenDialog();
    ASSERT_NE(d.window, nullptr);
    signalDirectory = session->Dir();
    seenAtSignals.clear();
    textsAtSignals.clear();
    struct sigaction record = {}, old = {};
    record.sa_handler = RecordDirectory;
    sigemptyset(&record.sa_mask);
    sigset_t before, after;
    sigprocmask(SIG_SETMASK, nullptr, &before);
    ASSERT_EQ(sigaction(sig, &record, &old), 0);
    Press(d, "OK");
    sigaction(sig, &old, nullptr);
    sigprocmask(SIG_SETMASK, nullptr, &after);
    EXPECT_EQ(raised, 1);
    ASSERT_EQ(seenAtSignals.size(), 1u);
    EXPECT_EQ(seenAtSignals[0], (std::vector<std::string>{".morvaldrc", "hardcopy.ps"}));
    EXPECT_EQ(textsAtSignals[0], "the old hardcopy\n");
    EXPECT_GE(Find(Lines(Slurp(Path("hardcopy.ps"))), "%%EOF"), 0);
    for (int s = 1; s < NSIG; ++s) EXPECT_EQ(sigismember(&after, s), sigismember(&before, s)) << strsignal(s);
    TearDown();
  }
}

// Whether the process holds the signal (its SigBlk line in /proc).
bool SignalBlockedIn(pid_t pid, int sig) {
  std::istringstream status(Slurp("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);)
    if (line.rfind("SigBlk:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
  return false;
}

// A hardcopy whose redraw hangs (here a point's marker that waits for ever,
// after telling the test through a pipe that the redraw has begun) can be
// ended by SIGTERM: the program ends by the signal, the user's file is
// whole as it was, and no hidden new file is left.  Both ways of replacing
// a file are tried: the unnamed file, and the copy through memory.
TEST_F(CobwebHardcopyTest, SigtermDuringAHangingRedrawLeavesTheOldFileAndNothingElse) {
  for (const bool copyWay : {false, true}) {
    SCOPED_TRACE(copyWay ? "through memory and a hidden file" : "an unnamed file");
    Start(std::string(kDefaultHardcopy) + "[Visual]\nHCVIEWER=true %s\n");
    WriteFile(Path("hardcopy.ps"), "the old hardcopy\n", 0640);
    host::win::AddCurve("Curve 1", Orbit(3));
    int marker[2];
    ASSERT_EQ(pipe(marker), 0);
    host::win::SetHardcopyMarkers([&marker](const ClassMemberTable *, ClassWindowRecord *, size_t, size_t point) {
      if (point != 1) return;
      if (write(marker[1], "r", 1) != 1) _exit(5);
      for (;;) pause();
    });
    Dialog d = OpenDialog();
    ASSERT_NE(d.window, nullptr);
    HObj ok = FindByTitle(d.window, "OK");
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      close(marker[0]);
      if (copyWay) setenv("MORV_WHOLEFILE_COPY", "1", 1);
      signal(SIGTERM, SIG_DFL);
      host::win::PressButton(ok);
      _exit(6);  // the redraw did not hang
    }
    close(marker[1]);
    char byte = 0;
    ASSERT_EQ(read(marker[0], &byte, 1), 1) << "the redraw did not begin";
    close(marker[0]);
    EXPECT_EQ(DirectoryEntries(session->Dir()), (std::vector<std::string>{".morvaldrc", "hardcopy.ps"}));
    if (SignalBlockedIn(pid, SIGTERM)) {  // it would wait for ever
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      FAIL() << "SIGTERM is held during the redraw";
    }
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
    EXPECT_EQ(Slurp(Path("hardcopy.ps")), "the old hardcopy\n");
    EXPECT_EQ(ModeOf(Path("hardcopy.ps")), 0640);
    EXPECT_EQ(DirectoryEntries(session->Dir()), (std::vector<std::string>{".morvaldrc", "hardcopy.ps"}));
    Press(d, "Cancel");  // the dialog the child closed is still open here
    TearDown();
  }
}

// ---- Rendering ---------------------------------------------------------------------

struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  // Whether a pixel within `radius` of (x, y) is dark; y counts up from the
  // bottom, as PostScript's does.
  bool DarkNear(double x, double y, int radius = 2) const {
    int cx = static_cast<int>(std::lround(x)), cy = height - 1 - static_cast<int>(std::lround(y));
    for (int r = cy - radius; r <= cy + radius; ++r)
      for (int c = cx - radius; c <= cx + radius; ++c) {
        if (r < 0 || c < 0 || r >= height || c >= width) continue;
        size_t i = 3 * (static_cast<size_t>(r) * static_cast<size_t>(width) + static_cast<size_t>(c));
        if (rgb[i] + rgb[i + 1] + rgb[i + 2] < 3 * 128) return true;
      }
    return false;
  }
};

// Reads a binary PPM as Ghostscript writes it.
bool ReadPpm(const std::string &path, Image *image) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  in >> magic;
  if (magic != "P6") return false;
  int values[3], n = 0;
  while (n < 3 && in) {
    in >> std::ws;
    if (in.peek() == '#') {
      std::string comment;
      std::getline(in, comment);
      continue;
    }
    in >> values[n++];
  }
  if (n < 3 || values[2] != 255) return false;
  in.get();
  image->width = values[0];
  image->height = values[1];
  image->rgb.resize(3 * static_cast<size_t>(image->width) * static_cast<size_t>(image->height));
  in.read(reinterpret_cast<char *>(image->rgb.data()), static_cast<std::streamsize>(image->rgb.size()));
  return static_cast<size_t>(in.gcount()) == image->rgb.size();
}

// Runs Ghostscript on the file for one device; its exit status and what it
// wrote on the error stream.
int Ghostscript(const std::string &dir, const std::string &file, const std::string &device, const std::string &out,
                std::string *errors) {
  const std::string err = dir + "/gs-errors.txt";
  std::string command = "cd '" + dir + "' && gs -q -dSAFER -dBATCH -dNOPAUSE -r72 -g426x341 -sDEVICE=" + device +
                        " -sOutputFile='" + out + "' '" + file + "' > '" + err + "' 2>&1";
  int status = std::system(command.c_str());
  *errors = Slurp(err);
  return status;
}

int HalfPlusQuarter(double *x, double *, double *, double *out) {
  out[0] = 0.5 * x[0] + 0.25;
  return 0;
}

// The labels of the "[(a) (b) ...] f op" part of the margins' block (the
// last one written), whatever its line breaks.
std::vector<std::string> MarginLabels(const std::vector<std::string> &lines, const std::string &op) {
  std::string block;
  for (const std::string &l : lines) block += l + " ";
  std::vector<std::string> labels;
  size_t end = block.rfind(op);
  if (end == std::string::npos) return labels;
  size_t open = block.rfind('[', end);
  for (size_t at = block.find('(', open); at != std::string::npos && at < end; at = block.find('(', at + 1))
    labels.push_back(block.substr(at + 1, block.find(')', at) - at - 1));
  return labels;
}

// Inserts PostScript text into the file before its marker block.
void InsertBeforeMarkers(const std::string &path, const std::string &text) {
  std::string file = Slurp(path);
  size_t at = file.find("%BeginMarkers:");
  ASSERT_NE(at, std::string::npos);
  file.insert(at, text);
  std::ofstream(path, std::ios::binary) << file;
}

// A line that makes Ghostscript fail when the operand stack is not empty:
// every line of the diagram leaves it as it found it.
const char kStackEmpty[] = "count 0 ne { operand_stack_not_empty } if\n";

TEST_F(CobwebHardcopyTest, GhostscriptRendersTheDiagonalAndTheStaircase) {
  // Courier: every character is 0.6 font sizes wide, so the margins follow
  // from the labels; the height of "0" is 6.22 and the depth of "p" 1.57
  // points at size 10.
  Start("[Window_2DGraphic]\nHARDCOPY=diagram.ps 425.19685 340.15748 2 Courier 10 2 2 1 f f f\n");
  // f(x) = 0.5 x + 0.25 from 0.1: 0.1, 0.3, 0.4, 0.45, 0.475, 0.4875.
  host::win::SetSystemRhs(HalfPlusQuarter);
  host::win::InitPointValues(0) = {0.1};
  host::win::InitPointCount(3) = 1;
  host::win::SetMapComputation(6);
  ASSERT_TRUE(host::win::ChooseMenuItem(w, "Forward"));
  host::win::SetHardcopyMarkers([](const ClassMemberTable *m, ClassWindowRecord *win, size_t, size_t point) {
    if (point == 5) DrawMarkers(m, win);
  });
  Dialog d = OpenDialog();
  ASSERT_NE(d.window, nullptr);
  Press(d, "OK");
  const std::vector<std::string> lines = Lines(Slurp(Path("diagram.ps")));
  ASSERT_GE(Find(lines, "%%EOF"), 0);
  ASSERT_GE(Find(lines, "0 0 1 1 LINE"), 0);  // the diagonal, limits 0..1
  ASSERT_GE(Find(lines, "0.1 0.3 0.3 0.3 LINE"), 0);  // the first step
  InsertBeforeMarkers(Path("diagram.ps"), kStackEmpty);

  std::string errors;
  const std::string png = testing::TempDir() + "cobweb-hardcopy.png";
  EXPECT_EQ(Ghostscript(session->Dir(), "diagram.ps", "png16m", png, &errors), 0);
  EXPECT_EQ(errors, "");
  EXPECT_EQ(Ghostscript(session->Dir(), "diagram.ps", "ppmraw", "diagram.ppm", &errors), 0);
  EXPECT_EQ(errors, "");
  Image image;
  ASSERT_TRUE(ReadPpm(Path("diagram.ppm"), &image));
  ASSERT_EQ(image.width, 426);
  ASSERT_EQ(image.height, 341);

  // The plotting area inside the margins: left 0.5 W + the widest y label,
  // right 0.25 W + the x maximum's label; top height + depth; bottom 1.5
  // height + depth.
  auto widest = [](const std::vector<std::string> &labels) {
    size_t n = 0;
    for (const std::string &l : labels) n = std::max(n, l.size());
    return 6.0 * static_cast<double>(n);
  };
  std::vector<std::string> yLabels = MarginLabels(lines, "GPLMW"), xMax = MarginLabels(lines, "GPRMW");
  ASSERT_FALSE(yLabels.empty());
  ASSERT_EQ(xMax.size(), 1u);
  const double W = 6, H = 6.22, Dp = 1.57;
  const double left = 0.5 * W + widest(yLabels), right = 425.197 - (0.25 * W + widest(xMax));
  const double bottom = 1.5 * H + Dp, top = 340.157 - (H + Dp);
  auto px = [&](double x) { return left + x * (right - left); };
  auto py = [&](double y) { return bottom + y * (top - bottom); };
  struct Pt {
    double x, y;
  };
  // The diagonal, away from the grid lines.
  for (double t : {0.15, 0.3, 0.7, 0.9}) EXPECT_TRUE(image.DarkNear(px(t), py(t))) << "diagonal at " << t;
  // The staircase: the first two steps' vertical and horizontal lines.
  for (const Pt &p : {Pt{0.1, 0.2}, Pt{0.2, 0.3}, Pt{0.3, 0.35}, Pt{0.35, 0.4}})
    EXPECT_TRUE(image.DarkNear(px(p.x), py(p.y))) << "staircase at " << p.x << " " << p.y;
  // The graph of the map: y = 0.5 x + 0.25.
  for (double x : {0.7, 0.9}) EXPECT_TRUE(image.DarkNear(px(x), py(0.5 * x + 0.25))) << "graph at " << x;
  // Away from everything drawn the paper stays white.
  for (const Pt &p : {Pt{0.9, 0.1}, Pt{0.7, 0.15}, Pt{0.1, 0.9}, Pt{0.3, 0.8}, Pt{0.15, 0.4}})
    EXPECT_FALSE(image.DarkNear(px(p.x), py(p.y))) << "white at " << p.x << " " << p.y;
  // The frame's corners.
  EXPECT_TRUE(image.DarkNear(left, bottom));
  EXPECT_TRUE(image.DarkNear(right, top));
  EXPECT_TRUE(host::win::BalanceProblems().empty());
}

TEST_F(CobwebHardcopyTest, AxisLabelsAreEscaped) {
  // The function the axes show is named after the state.
  Start(std::string(kDefaultHardcopy) + "[Visual]\nHCVIEWER=true %s\n", "v(1)\\w");
  Dialog d = OpenDialog();
  ASSERT_NE(d.window, nullptr);
  Press(d, "OK");
  std::vector<std::string> lines = Lines(Slurp(Path("hardcopy.ps")));
  EXPECT_GE(Find(lines, "(v\\(1\\)\\\\w) GXL"), 0);
  EXPECT_GE(Find(lines, "(v\\(1\\)\\\\w) GYL"), 0);
  std::string errors;
  EXPECT_EQ(Ghostscript(session->Dir(), "hardcopy.ps", "ppmraw", "out.ppm", &errors), 0);
  EXPECT_EQ(errors, "");
}

TEST_F(CobwebHardcopyTest, NumbersPostScriptCannotHoldAreLeftOut) {
  Start(std::string(kDefaultHardcopy) + "[Visual]\nHCVIEWER=true %s\n");
  std::vector<host::win::PointData> orbit = Orbit(2);
  orbit.insert(orbit.begin() + 1, host::win::PointData{{1e300}, {0.0}, {0.0}, {}});
  host::win::AddCurve("Curve 1", orbit);  // 0.1, 1e300, 0.3
  Dialog d = OpenDialog();
  ASSERT_NE(d.window, nullptr);
  size_t before = host::Messages().size();
  Press(d, "OK");
  const std::string file = Slurp(Path("hardcopy.ps"));
  ASSERT_NE(file.find("%%EOF"), std::string::npos);
  for (const char *bad : {"inf", "nan", "e+300", "e+30"}) EXPECT_EQ(file.find(bad), std::string::npos) << bad;
  EXPECT_GE(Find(Lines(file), "0.1 0.1 POINT"), 0);
  ASSERT_EQ(host::Messages().size(), before + 1);
  EXPECT_NE(host::Messages().back().find("left out"), std::string::npos) << host::Messages().back();
  std::string errors;
  EXPECT_EQ(Ghostscript(session->Dir(), "hardcopy.ps", "ppmraw", "out.ppm", &errors), 0);
  EXPECT_EQ(errors, "");
}

TEST_F(CobwebHardcopyTest, EveryPrologProcedureRunsUnderGhostscript) {
  // Limits -1..1 so that the axes cross the window; with and without
  // colours.
  for (const char *colors : {"f", "t"}) {
    Start(std::string("[Window_2DGraphic]\nHARDCOPY=all.ps 425.19685 340.15748 2 Times-Roman 12 2 2 1 ") + colors +
          " f f\n");
    host::win::AddCurve("Curve 1", Orbit(4));
    // The limit fields (the visible ones): x min, x max, y min, y max.
    std::vector<HObj> limits;
    for (HObj f : FindAll(w->window, Kind::TextField))
      if (host::win::IsVisible(f)) limits.push_back(f);
    ASSERT_EQ(limits.size(), 4u);
    EXPECT_EQ(host::win::TitleOf(limits[0]), "0");
    EXPECT_EQ(host::win::TitleOf(limits[1]), "1");
    ASSERT_TRUE(host::win::SetFieldText(limits[0], "-1"));
    ASSERT_TRUE(host::win::SetFieldText(limits[2], "-1"));
    Dialog d = OpenDialog();
    ASSERT_NE(d.window, nullptr);
    Press(d, "OK");
    std::vector<std::string> lines = Lines(Slurp(Path("all.ps")));
    EXPECT_GE(Find(lines, "/GMXMINW -1 def"), 0);
    EXPECT_GE(Find(lines, "/GMYMINW -1 def"), 0);
    EXPECT_GE(Find(lines, "GXA"), 0);  // the drawing's axes
    EXPECT_GE(Find(lines, "GYA"), 0);
    InsertBeforeMarkers(Path("all.ps"),
                        std::string("GXA GYA 0.5 GXG 0.5 GYG GUNITCIRCLE GMW GMH GMWW GMHW pop pop pop pop\n"
                                    "BWSWAP 1 0 0 COLOR BWSWAP 0 0 1 COLOR\n"
                                    "0 1 PEN 0.2 0.2 0.8 0.8 LINE 1 2 PEN 0.2 0.8 0.8 0.2 LINE\n"
                                    "3 3 PEN 0.1 0.5 0.9 0.5 LINE 2 -1 PEN 0.5 0.5 POINT\n"
                                    "0.5 0.5 4 0 0 1 FRAMECIRCLE 0.5 0.5 4 0 1 0 PAINTCIRCLE\n"
                                    " 1 2 3 4 2 0.5 0.5 0 1 0 FRAMEPOLY 0 0.5 0.5 0 1 0 PAINTPOLY\n"
                                    "(s\\\\\\(\\)) 1 1 1 1 1 1 0.5 0.5 STRMARKER\n"
                                    "1.5 1(0.25) 0.25 0 GXS 0.5 (0.25) 0 0.25 GYS (x) GXL (y) GYL\n"
                                    "GSETMATH setmatrix GSTDHD pop pop GSTDW pop 1 2 3 4 GSPW pop\n") +
                            kStackEmpty);
    std::string errors;
    EXPECT_EQ(Ghostscript(session->Dir(), "all.ps", "png16m",
                          testing::TempDir() + "cobweb-hardcopy-all-" + colors + ".png", &errors),
              0)
        << colors;
    EXPECT_EQ(errors, "") << colors;
    TearDown();
  }
}

}  // namespace
