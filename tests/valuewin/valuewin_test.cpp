// The numeric window driven through the host as the real host drives it.
// Positions are worked out by hand from the fixed font metrics (advance 8,
// ascent 12, line height 16, scroll bar 16); stored forms are assembled by
// hand byte by byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "window/classhost.h"
#include "services/core.h"
#include "loader.h"
#include "window/session.h"
#include "window/winsys.h"

namespace {

using host::win::ClassSpec;
using host::win::DrawRecord;
using host::win::Kind;
using host::win::Op;
using host::win::PointData;
typedef std::vector<uint8_t> Bytes;

// Phase (x, y), Vec (one element v of dimension 3), Par (r, not shown by
// default).
std::vector<ClassSpec> Model() {
  ClassSpec phase{"Phase", 1, true, true, false, {{"x", 1}, {"y", 1}}};
  ClassSpec vec{"Vec", 5, true, true, false, {{"v", 3}}};
  ClassSpec par{"Par", 2, false, true, false, {{"r", 1}}};
  return {phase, vec, par};
}

const PointData kP1 = {{0.5, -0.25}, {1.0, 2.5, 1e-7}, {3.0}};
const PointData kP2 = {{0.75, -0.25}, {1.0, 2.5, 1e-7}, {3.0}};
const PointData kP3 = {{0.125, -0.25}, {1.0, 2.5, 1e-7}, {3.0}};

void Put16(Bytes &b, int v) {
  b.push_back(static_cast<uint8_t>(v & 0xff));
  b.push_back(static_cast<uint8_t>((v >> 8) & 0xff));
}
void Put32(Bytes &b, long v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>((static_cast<unsigned long>(v) >> (8 * i)) & 0xff));
}

// A stored form: scroll position, class count, one block of pairs per class,
// the ids, the precision and the justification byte.
Bytes Stored(const std::vector<std::vector<std::pair<int, int>>> &lists, const std::vector<int> &ids,
             long prec, int just) {
  Bytes b;
  Put16(b, 0);
  Put16(b, static_cast<int>(lists.size()));
  for (const auto &list : lists) {
    Put32(b, static_cast<long>(4 * list.size()));
    for (auto [start, length] : list) Put16(b, start), Put16(b, length);
  }
  for (int id : ids) Put16(b, id);
  Put32(b, prec);
  b.push_back(static_cast<uint8_t>(just));
  return b;
}

// The default stored form, assembled byte by byte.
const Bytes kDefaultBytes = {0x00, 0x00, 0x03, 0x00,                          // scroll, count
                             0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0xfe, 0xff,  // {0,-2}
                             0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0xfd, 0xff,  // {0,-3}
                             0x00, 0x00, 0x00, 0x00,                          // no list
                             0x01, 0x00, 0x05, 0x00, 0x02, 0x00,              // ids 1, 5, 2
                             0x06, 0x00, 0x00, 0x00, 0x01};                   // prec 6, just

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ValueWinTest : public testing::Test {
 protected:
  ValueWinTest() {
    host::win::ResetClassHost();
    host::ClearLog();
    lib = LibraryLock("VALUEWIN");
    EXPECT_NE(lib, nullptr);
    auto get = reinterpret_cast<GetClassTableProc>(LibraryFuncAddress(lib, "num_GetClassTable"));
    members = get(host::win::UtilityTable());
    host::win::SetClassModel(Model());
    points = {kP1, kP2};
    host::win::SetComputation([this](int, const PointData *from) {
      return from ? more : points;
    });
  }
  ~ValueWinTest() override {
    EXPECT_TRUE(host::win::BalanceProblems().empty());
    host::win::ResetClassHost();
  }

  HObj Doc(ClassWindowRecord *w) {
    std::vector<HObj> docs = host::win::FindAll(w->window, Kind::Document);
    return docs.size() == 1 ? docs[0] : nullptr;
  }
  HObj Dialog() {
    for (HObj window : host::win::Windows())
      if (host::win::TitleOf(window) == "Layout of numeric window") return window;
    return nullptr;
  }
  std::vector<std::string> Rows(ClassWindowRecord *w) { return host::win::DocumentItems(Doc(w)); }
  Bytes Reopen(const Bytes &stored) {
    ClassWindowRecord *w = host::win::OpenClassWindow(members, 300, 200, &stored);
    return host::win::CloseClassWindow(w);
  }
  bool SaidSomething(const std::string &part) {
    for (const std::string &m : host::Messages())
      if (m.find(part) != std::string::npos) return true;
    return false;
  }
  void Settings(const std::string &options) {
    std::ofstream out(session.Dir() + "/.morvaldrc", std::ios::trunc);
    out << "[Libraries]\nVALUEWIN=" VALUEWIN_MODULE "\n";
    if (!options.empty()) out << "[Window_Numeric]\nOPTIONS=" << options << "\n";
    out.close();
    host::win::ReloadSettings();
  }

  host::win::Session session{"[Libraries]\nVALUEWIN=" VALUEWIN_MODULE "\n"};
  void *lib = nullptr;
  const ClassMemberTable *members = nullptr;
  std::vector<PointData> points, more;
};

// The window's geometry: labels "x", "y", "v[0]".."v[2]" (widest 32) give
// the name column 8/2 + 32 = 36; precision 6 gives 12 digits of 8 = 96 for
// the values.  The window wants 36 + 96 + 16 + 8 = 156 < 300, so the menu bar
// decides: "Compute", "Window", "Help" = (8+56) + (8+48) + (8+32) + 16 = 176,
// and the value column widens by 20 to 116.  The panel (at the window's
// margin 8) is 36 + 116 + 16 = 152 wide; seven rows of 16 end at 120, the
// panel 8 below at 128; then it grows by 2 on each side: (6,6)-(178,130).
TEST_F(ValueWinTest, RowsLabelsAndValuesStandWhereComputedByHand) {
  ClassWindowRecord *w = host::win::OpenClassWindow(members, 300, 200);
  ASSERT_NE(w, nullptr);
  EXPECT_STREQ(w->title, "Numeric window");
  HObj doc = Doc(w);
  MorvRect r = host::win::RectOf(doc);
  EXPECT_EQ(r.left, 6);
  EXPECT_EQ(r.top, 6);
  EXPECT_EQ(r.right, 178);
  EXPECT_EQ(r.bottom, 130);
  EXPECT_EQ(Rows(w), (std::vector<std::string>{"Phase", "x\t", "y\t", "Vec", "v[0]\t", "v[1]\t",
                                              "v[2]\t"}));
  ASSERT_TRUE(host::win::ChooseMenuItem(w, "Forward"));
  // Point 2 differs from point 1 in x only.
  EXPECT_EQ(Rows(w), (std::vector<std::string>{"Phase", "x\t 0.750000", "y\t-0.250000", "Vec",
                                              "v[0]\t 1.00000", "v[1]\t 2.50000",
                                              "v[2]\t 1.00000e-07"}));
  // Drawn: row i (from 0) has its top at 6 + 16 i and its baseline 12 lower;
  // the header is centred in 152 pixels, the labels start at 6, the values
  // end at 6 + 36 + 116 = 158.
  struct Expected {
    std::string text;
    int x, baseline;
  };
  const Expected expected[] = {
      {"Phase", 6 + (152 - 40) / 2, 18}, {"x", 6, 34},          {" 0.750000", 158 - 72, 34},
      {"y", 6, 50},                      {"-0.250000", 158 - 72, 50}, {"Vec", 6 + (152 - 24) / 2, 66},
      {"v[0]", 6, 82},                   {" 1.00000", 158 - 64, 82},  {"v[1]", 6, 98},
      {" 2.50000", 158 - 64, 98},        {"v[2]", 6, 114},            {" 1.00000e-07", 158 - 96, 114},
  };
  std::vector<DrawRecord> texts;
  for (const DrawRecord &d : host::win::DisplayList(doc))
    if (d.op == Op::Text) texts.push_back(d);
  ASSERT_EQ(texts.size(), std::size(expected));
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(expected[i].text);
    EXPECT_EQ(texts[i].text, expected[i].text);
    EXPECT_EQ(texts[i].x1, expected[i].x);
    EXPECT_EQ(texts[i].y1, expected[i].baseline);
  }
  std::string error;
  std::string png = std::string(PNG_DIR) + "/numeric-window.png";
  EXPECT_TRUE(host::win::WritePng(doc, png, &error)) << error;
  host::win::CloseClassWindow(w);
}

// Mode 3 rewrites only the values that changed: after "Clear" empties the
// value column, a continued curve (point 3, not a new path) changes x only;
// y and the Vec values stay blank.  The no-value marker leaves its row alone.
TEST_F(ValueWinTest, UpdateRewritesOnlyChangedValues) {
  ClassWindowRecord *w = host::win::OpenClassWindow(members, 300, 200);
  ASSERT_TRUE(host::win::ChooseMenuItem(w, "Forward"));
  ASSERT_TRUE(host::win::ChooseMenuItem(w, "Clear"));
  EXPECT_EQ(Rows(w), (std::vector<std::string>{"Phase", "x\t", "y\t", "Vec", "v[0]\t", "v[1]\t",
                                              "v[2]\t"}));
  PointData p3 = kP3;
  p3[1][1] = 1.7976931348623157e308;  // v[1] has no value
  more = {p3};
  ASSERT_TRUE(host::win::ChooseMenuItem(w, "Extend"));
  EXPECT_EQ(Rows(w), (std::vector<std::string>{"Phase", "x\t 0.125000", "y\t", "Vec", "v[0]\t",
                                              "v[1]\t", "v[2]\t"}));
  // Mode 4 (special action 1) writes every value that has one.
  members->SpecialAction(w, 1);
  EXPECT_EQ(Rows(w), (std::vector<std::string>{"Phase", "x\t 0.125000", "y\t-0.250000", "Vec",
                                              "v[0]\t 1.00000", "v[1]\t", "v[2]\t 1.00000e-07"}));
  // A new curve starts with every value shown again.
  ASSERT_TRUE(host::win::ChooseMenuItem(w, "Forward"));
  EXPECT_EQ(Rows(w)[5], "v[1]\t 2.50000");
  host::win::CloseClassWindow(w);
}

// The stored form of the default window, byte for byte, and its round trip.
TEST_F(ValueWinTest, StoredFormIsExactAndRoundTrips) {
  ClassWindowRecord *w = host::win::OpenClassWindow(members, 300, 200);
  EXPECT_EQ(host::win::CloseClassWindow(w), kDefaultBytes);
  EXPECT_EQ(Reopen(kDefaultBytes), kDefaultBytes);
  // Slots 1, 2 and 5 of a class of 6, precision -4, left-justified.
  host::win::SetClassModel({{"Phase", 1, true, true, false,
                             {{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}, {"e", 1}, {"f", 1}}}});
  Bytes b = Stored({{{1, 2}, {5, -1}}}, {1}, -4, 0);
  EXPECT_EQ(b.size(), 2 + 2 + 4 + 8 + 2 + 4 + 1u);
  w = host::win::OpenClassWindow(members, 300, 200, &b);
  EXPECT_EQ(Rows(w), (std::vector<std::string>{"Phase", "b\t", "c\t", "f\t"}));
  // Precision -4: the value column is 4 digits (32) wide before the menu bar
  // widens it; the name column is 4 + 8 = 12: 12 + 32 + 16 + 8 = 68, the menu
  // bar 176 makes the value column 32 + 108 = 140.
  MorvRect r = host::win::RectOf(Doc(w));
  EXPECT_EQ(r.right - r.left, 12 + 140 + 16 + 4);
  EXPECT_EQ(host::win::CloseClassWindow(w), b);
  EXPECT_TRUE(host::Messages().empty());
}

// The text form, written by hand, and read back into the same bytes.
TEST_F(ValueWinTest, TextFormExportsAndImports) {
  std::string path = session.Dir() + "/numeric.txt";
  std::string error;
  ASSERT_TRUE(host::win::ExportClassWindow(members, kDefaultBytes, path, &error)) << error;
  EXPECT_EQ(ReadFile(path),
            "   classnum=3\n    selection\n     1 [0,-2]\n     1 [0,-3]\n     0\n"
            "    realids=1 5 2 \n   prec=6, just=t\n");
  Bytes back;
  ASSERT_TRUE(host::win::ImportClassWindow(members, path, &back, &error)) << error;
  EXPECT_EQ(back, kDefaultBytes);
  // A list whose last pair read has a positive length ends there.
  {
    std::ofstream out(path, std::ios::trunc);
    out << "   classnum=1\n    selection\n     2 [1,2] [5,1]\n    realids=1 \n   prec=3, just=f\n";
  }
  ASSERT_TRUE(host::win::ImportClassWindow(members, path, &back, &error)) << error;
  EXPECT_EQ(back, Stored({{{1, 2}, {5, -1}}}, {1}, 3, 0));
  // A damaged text is refused with a message: the stored form stays as it
  // was.
  const Bytes before = back;
  for (const char *damaged : {"   classnum=1\n    selection\n     2 [1,2] [zz\n",
                              "   classnum=1\n    selection\n     1 [0,-1]\n    realids=1 \n   prec=3, just=x\n"}) {
    {
      std::ofstream out(path, std::ios::trunc);
      out << damaged;
    }
    host::ClearLog();
    EXPECT_FALSE(host::win::ImportClassWindow(members, path, &back, &error)) << damaged;
    EXPECT_EQ(back, before);
    EXPECT_TRUE(SaidSomething("Numeric window")) << damaged;
  }
}

// A class shrinking cuts the selections; a vanished class is dropped.
TEST_F(ValueWinTest, ShrinkingClassesCutTheSelections) {
  auto model = [](int big) {
    std::vector<ClassSpec> m = {{"Phase", 1, true, true, false, {{"x", 1}}},
                                {"Big", 7, true, true, false, {}}};
    for (int i = 0; i < big; ++i) m[1].elements.push_back({"e" + std::to_string(i), 1});
    return m;
  };
  struct Case {
    int size;
    std::vector<std::pair<int, int>> before, after;
  };
  const Case cases[] = {
      {4, {{0, -10}}, {{0, -4}}},
      {6, {{1, 2}, {5, -1}}, {{1, 2}, {5, -1}}},
      {5, {{1, 2}, {5, -1}}, {{1, -2}}},
      {4, {{1, 2}, {5, -1}}, {{1, -2}}},
      {2, {{1, 2}, {5, -1}}, {{1, -1}}},
      {1, {{1, 2}, {5, -1}}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    host::win::SetClassModel(model(10));
    Bytes b = Stored({{{0, -1}}, c.before}, {1, 7}, 6, 1);
    ClassWindowRecord *w = host::win::OpenClassWindow(members, 300, 200, &b);
    host::win::SetClassModel(model(c.size));
    EXPECT_NE(members->SetFunctions(w), 0);
    EXPECT_EQ(host::win::CloseClassWindow(w), Stored({{{0, -1}}, c.after}, {1, 7}, 6, 1));
  }
  // Big disappears from the system: it disappears from the window.
  host::win::SetClassModel(model(10));
  Bytes b = Stored({{{0, -1}}, {{0, -10}}}, {1, 7}, 6, 1);
  ClassWindowRecord *w = host::win::OpenClassWindow(members, 300, 200, &b);
  host::win::SetClassModel({{"Phase", 1, true, true, false, {{"x", 1}}}});
  members->SetFunctions(w);
  EXPECT_EQ(Rows(w), (std::vector<std::string>{"Phase", "x\t"}));
  EXPECT_EQ(host::win::CloseClassWindow(w), Stored({{{0, -1}}}, {1}, 6, 1));
}

// Bad stored data gives the default window and a message, never a crash.
TEST_F(ValueWinTest, BadStoredDataGivesTheDefaults) {
  Bytes unterminated = Stored({{{0, 2}}, {}, {}}, {1, 5, 2}, 6, 1);
  Bytes negative = Stored({{{-3, -2}}, {}, {}}, {1, 5, 2}, 6, 1);
  Bytes backwards = Stored({{{4, 2}, {1, -1}}, {}, {}}, {1, 5, 2}, 6, 1);
  Bytes oddBlock = {0, 0, 1, 0, 3, 0, 0, 0, 0, 0, 0};
  Bytes hugeBlock = {0, 0, 1, 0, 0xff, 0xff, 0xff, 0x7f, 0, 0};
  Bytes badCount = {0, 0, 0xff, 0xff};
  Bytes cutHeader = {0, 0};
  Bytes cutTail = kDefaultBytes;
  cutTail.resize(cutTail.size() - 3);
  Bytes cutBlock = kDefaultBytes;
  cutBlock.resize(10);
  const Bytes *cases[] = {&unterminated, &negative, &backwards, &oddBlock, &hugeBlock,
                          &badCount,     &cutHeader, &cutTail,  &cutBlock};
  for (const Bytes *b : cases) {
    SCOPED_TRACE(b - cases[0]);
    host::ClearLog();
    EXPECT_EQ(Reopen(*b), kDefaultBytes);
    EXPECT_TRUE(SaidSomething("Numeric window"));
  }
  // An empty stream also.
  host::ClearLog();
  EXPECT_EQ(Reopen({}), kDefaultBytes);
  EXPECT_TRUE(SaidSomething("Numeric window"));
}

// The OPTIONS setting: missing or malformed gives 6 and right-justified; an
// absurd precision is clamped.
TEST_F(ValueWinTest, OptionsSettingFallsBackAndIsClamped) {
  struct Case {
    std::string options;
    long prec;
    int just;
  };
  const Case cases[] = {{"", 6, 1}, {"garbage", 6, 1}, {"4,f", 4, 0}, {"3,t", 3, 1},
                        {"99999,t", 30, 1}, {"-99999,f", -30, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.options);
    Settings(c.options);
    ClassWindowRecord *w = host::win::OpenClassWindow(members, 300, 200);
    EXPECT_EQ(host::win::CloseClassWindow(w),
              Stored({{{0, -2}}, {{0, -3}}, {}}, {1, 5, 2}, c.prec, c.just));
  }
  // A stored absurd precision is clamped too.
  Settings("");
  EXPECT_EQ(Reopen(Stored({{{0, -2}}, {{0, -3}}, {}}, {1, 5, 2}, 1000000, 1)),
            Stored({{{0, -2}}, {{0, -3}}, {}}, {1, 5, 2}, 30, 1));
}

// The layout dialog: OK takes the title, precision and justification and
// saves the setting; Cancel changes nothing.
TEST_F(ValueWinTest, LayoutDialogOkAndCancel) {
  ClassWindowRecord *w = host::win::OpenClassWindow(members, 300, 200);
  ASSERT_TRUE(host::win::ChooseMenuItem(w, "Layout"));
  HObj dialog = Dialog();
  ASSERT_NE(dialog, nullptr);
  ASSERT_EQ(host::win::DialogPrompts().back(), "Waiting for attributes setting");
  std::vector<HObj> switches = host::win::FindAll(dialog, Kind::Switch);
  ASSERT_EQ(switches.size(), 1u);
  EXPECT_EQ(host::win::ValueOf(switches[0]), 6);
  ASSERT_TRUE(host::win::SetSwitchValue(switches[0], 2));
  ASSERT_TRUE(host::win::PressButton(host::win::FindByTitle(dialog, "Right-justify numbers")));
  ASSERT_TRUE(host::win::PressButton(host::win::FindByTitle(dialog, "Cancel")));
  EXPECT_FALSE(host::win::IsLive(dialog));
  EXPECT_TRUE(host::win::BalanceProblems().empty());
  Bytes stored = host::win::CloseClassWindow(w);
  EXPECT_EQ(stored, kDefaultBytes);

  w = host::win::OpenClassWindow(members, 300, 200, &stored);
  ASSERT_TRUE(host::win::ChooseMenuItem(w, "Layout"));
  dialog = Dialog();
  ASSERT_NE(dialog, nullptr);
  switches = host::win::FindAll(dialog, Kind::Switch);
  ASSERT_TRUE(host::win::SetSwitchValue(switches[0], 2));
  ASSERT_TRUE(host::win::PressButton(host::win::FindByTitle(dialog, "Right-justify numbers")));
  std::vector<HObj> fields = host::win::FindAll(dialog, Kind::TextField);
  ASSERT_EQ(fields.size(), 1u);
  ASSERT_TRUE(host::win::SetFieldText(fields[0], "Values"));
  ASSERT_TRUE(host::win::PressButton(host::win::FindByTitle(dialog, "OK")));
  EXPECT_FALSE(host::win::IsLive(dialog));
  EXPECT_STREQ(w->title, "Values");
  ASSERT_TRUE(host::win::ChooseMenuItem(w, "Forward"));
  // Precision 2, left-justified: " 0.75" starts at the value column.
  EXPECT_EQ(Rows(w)[1], "x\t 0.75");
  EXPECT_EQ(host::win::CloseClassWindow(w), Stored({{{0, -2}}, {{0, -3}}, {}}, {1, 5, 2}, 2, 0));
  EXPECT_STREQ(host::CoreTable()->GetParamString("Window_Numeric", "OPTIONS"), "2,f");

  // The old title is the host's: OK replaces it without freeing it.
  w = host::win::OpenClassWindow(members, 300, 200);
  const char *oldTitle = w->title;
  ASSERT_TRUE(host::win::ChooseMenuItem(w, "Layout"));
  dialog = Dialog();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(host::win::SetFieldText(host::win::FindAll(dialog, Kind::TextField).at(0), "Renamed"));
  ASSERT_TRUE(host::win::PressButton(host::win::FindByTitle(dialog, "OK")));
  EXPECT_STREQ(w->title, "Renamed");
  ASSERT_TRUE(host::IsLiveBlock(oldTitle));
  EXPECT_STREQ(oldTitle, "Numeric window");
  host::win::CloseClassWindow(w);
}

// Text export and import leave the record's title alone: it is the host's.
TEST_F(ValueWinTest, ExportAndImportLeaveTheTitleToTheHost) {
  const std::string path = session.Dir() + "/numeric-title.txt";
  for (bool exporting : {true, false}) {
    ClassWindowRecord w{};
    char *title = host::CoreTable()->StrSave("The host's title");
    w.title = title;
    FILE *f = std::fopen(path.c_str(), exporting ? "w" : "r");
    ASSERT_NE(f, nullptr);
    HostStream *s = host::win::NewStream(exporting ? kDefaultBytes : Bytes{});
    if (exporting) {
      members->ExportDescription(&w, s, f);
    } else {
      members->ImportDescription(&w, s, f);
    }
    std::fclose(f);
    if (!exporting) {
      EXPECT_EQ(host::win::StreamBytes(s), kDefaultBytes);
    }
    host::win::FreeStream(s);
    EXPECT_EQ(w.description, nullptr);
    EXPECT_EQ(w.title, title);
    ASSERT_TRUE(host::IsLiveBlock(title));
    EXPECT_STREQ(title, "The host's title");
    host::CoreTable()->MemFree(title);
  }
  EXPECT_TRUE(host::Messages().empty());
}

// Another host's streams: a block is a 2-byte big-endian length and its
// bytes.  The class reads and writes blocks only through the host's slots,
// so its stored form reads back right whatever the encoding.
const UtilityFuncTable *gStandIn = nullptr;

void *OtherReadBlock(HostStream *s, int32_t) {
  uint8_t n[2];
  if (gStandIn->ReadBytes(s, n, 2) != 2) return nullptr;
  int32_t size = n[0] << 8 | n[1];
  *gStandIn->ReadStatus = 0;
  if (size == 0) return nullptr;
  void *block = host::CoreTable()->MemAlloc(static_cast<size_t>(size));
  if (gStandIn->ReadBytes(s, block, size) != size) return host::CoreTable()->MemFree(block);
  *gStandIn->ReadStatus = size;
  return block;
}

void OtherWriteBlock(HostStream *s, int32_t, const void *data, int32_t bytes) {
  uint8_t n[2] = {static_cast<uint8_t>(bytes >> 8), static_cast<uint8_t>(bytes)};
  gStandIn->WriteBytes(s, n, 2);
  gStandIn->WriteBytes(s, data, bytes);
}

TEST_F(ValueWinTest, BlocksAreReadThroughTheHostsSlots) {
  gStandIn = host::win::UtilityTable();
  UtilityFuncTable other = *gStandIn;
  other.ReadBlock = OtherReadBlock;
  other.WriteBlock = OtherWriteBlock;
  auto get = reinterpret_cast<GetClassTableProc>(LibraryFuncAddress(lib, "num_GetClassTable"));
  ASSERT_EQ(get(&other), members);
  host::win::SetClassModel({{"Phase", 1, true, true, false,
                             {{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}, {"e", 1}, {"f", 1}}}});
  // Slots 1, 2 and 5, precision 3, left-justified, in the other encoding.
  const Bytes b = {0, 0, 1, 0,                        // scroll, count
                   0, 8, 1, 0, 2, 0, 5, 0, 0xff, 0xff,  // {1,2} {5,-1}
                   1, 0,                              // id 1
                   3, 0, 0, 0, 0};                    // prec 3, just
  ClassWindowRecord *w = host::win::OpenClassWindow(members, 300, 200, &b);
  EXPECT_EQ(Rows(w), (std::vector<std::string>{"Phase", "b\t", "c\t", "f\t"}));
  EXPECT_EQ(host::win::CloseClassWindow(w), b);
  EXPECT_TRUE(host::Messages().empty());
  get(gStandIn);
}

// A stored form from outside, as the class reads it: at most one message,
// and a form of its own that reads back unchanged and silently.
size_t ProbeStored(const ClassMemberTable *members, const Bytes &b) {
  auto readWrite = [&](const Bytes &in, size_t *said) {
    ClassWindowRecord w{};
    size_t before = host::Messages().size();
    HostStream *s = host::win::NewStream(in);
    members->ReadDescription(&w, s);
    host::win::FreeStream(s);
    *said = host::Messages().size() - before;
    HostStream *out = host::win::NewStream();
    members->WriteDescription(&w, out);
    Bytes written = host::win::StreamBytes(out);
    host::win::FreeStream(out);
    host::CoreTable()->MemFree(w.description);
    return written;
  };
  size_t said = 0, again = 0;
  Bytes out = readWrite(b, &said);
  EXPECT_LE(said, 1u);
  EXPECT_EQ(readWrite(out, &again), out);
  EXPECT_EQ(again, 0u);
  if (host::Messages().size() > 1000) host::ClearLog();
  return said;
}

// Every truncation, every flipped bit and huge block lengths of a stored
// form under the sanitizers: a cut form is refused, nothing is read past a
// block.
TEST_F(ValueWinTest, FuzzedStoredFormsAreRefusedOrReadWhole) {
  const Bytes good = Stored({{{1, 2}, {5, -1}}, {{0, -3}}, {}}, {1, 5, 2}, 6, 1);
  ASSERT_EQ(ProbeStored(members, good), 0u);
  for (size_t n = 0; n < good.size(); ++n)
    EXPECT_EQ(ProbeStored(members, Bytes(good.begin(), good.begin() + static_cast<long>(n))), 1u) << n;
  for (size_t i = 0; i < good.size(); ++i)
    for (int bit = 0; bit < 8; ++bit) {
      Bytes b = good;
      b[i] ^= static_cast<uint8_t>(1 << bit);
      ProbeStored(members, b);
    }
  for (uint32_t n : {uint32_t{12}, uint32_t{0x7ffffffc}, uint32_t{0xfffffffc}, uint32_t{6}}) {
    Bytes b = good;
    for (int k = 0; k < 4; ++k) b[4 + static_cast<size_t>(k)] = static_cast<uint8_t>(n >> (8 * k));
    EXPECT_EQ(ProbeStored(members, b), 1u) << n;
  }
}

// Every truncation and flipped byte of a text form: refused with one
// message and nothing written, or taken as a sound stored form.
TEST_F(ValueWinTest, FuzzedTextFormsAreRefusedOrTakenWhole) {
  const std::string good =
      "   classnum=3\n    selection\n     2 [1,2] [5,-1]\n     1 [0,-3]\n     0\n    realids=1 5 2 \n"
      "   prec=6, just=t\n";
  auto import = [&](const std::string &text) {
    std::string copy = text;
    FILE *f = copy.empty() ? std::tmpfile() : fmemopen(copy.data(), copy.size(), "r");
    ClassWindowRecord w{};
    HostStream *s = host::win::NewStream();
    size_t before = host::Messages().size();
    members->ImportDescription(&w, s, f);
    std::fclose(f);
    size_t said = host::Messages().size() - before;
    Bytes stored = host::win::StreamBytes(s);
    host::win::FreeStream(s);
    bool taken = !stored.empty();
    EXPECT_EQ(said, taken ? 0u : 1u) << text;
    if (taken) {
      EXPECT_EQ(ProbeStored(members, stored), 0u) << text;
    }
    if (host::Messages().size() > 1000) host::ClearLog();
    return taken;
  };
  ASSERT_TRUE(import(good));
  size_t taken = 0;
  for (size_t n = 0; n < good.size(); ++n) taken += import(good.substr(0, n));
  EXPECT_EQ(taken, 1u);  // the whole text without its final line break
  for (size_t i = 0; i < good.size(); ++i)
    for (char with : {'\0', '\n', '9', '-', ']', static_cast<char>(good[i] ^ 0x20)}) {
      std::string t = good;
      t[i] = with;
      import(t);
    }
  EXPECT_FALSE(import("   classnum=3\n    selection\n     32767 [1,2]\n"));
  EXPECT_FALSE(import("   classnum=2147483647\n    selection\n"));
}

// The help items and the menu's shape.
TEST_F(ValueWinTest, MenuHasTheTemplateAndHelp) {
  ClassWindowRecord *w = host::win::OpenClassWindow(members, 300, 200);
  EXPECT_EQ(w->menuCount, 21);
  ASSERT_TRUE(host::win::ChooseMenuItem(w, "This window"));
  ASSERT_TRUE(host::win::ChooseMenuItem(w, "Search"));
  EXPECT_EQ(host::win::HelpRequests(),
            (std::vector<std::string>{"show kh_NumWin", "search kh_NumWin"}));
  host::win::CloseClassWindow(w);
}

}  // namespace
