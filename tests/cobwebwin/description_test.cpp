// The staircase window's description through the loaded module: the
// default, its stored form against hand-assembled bytes, the round trips,
// the old stream without the ordinate block, the text form and the
// per-curve attributes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "window/classhost.h"
#include "services/core.h"
#include "loader.h"
#include "window/session.h"

namespace {

// Byte buffers hold stored descriptions exactly as the stream yields them, so whole descriptions
// can be compared with one EXPECT_EQ.
typedef std::vector<uint8_t> Bytes;

// Appends one text as the stored form expects: a four-byte little-endian length that counts the
// closing NUL, then the characters, then that NUL. For example, "x" becomes 02 00 00 00 'x' 00.
void Block(Bytes &b, const std::string &text) {
  uint32_t n = static_cast<uint32_t>(text.size() + 1);
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(n >> (8 * i)));
  b.insert(b.end(), text.begin(), text.end());
  b.push_back(0);
}

// Appends the eight bytes of a double's bit pattern, lowest byte first, so values such as 1e300 or
// -0.5 must come back bit for bit in a round trip.
void Double(Bytes &b, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

// The stored form of a window with the given texts, attributes and undo
// entries, assembled field by field.
Bytes Stored(const std::vector<std::string> &x, const std::vector<std::string> *y, const Bytes &middle) {
  // The abscissa texts come first and the middle bytes follow unchanged. The ordinate texts are
  // appended only when y is given, and a null y produces the old stream that has no ordinate
  // block.
  Bytes b;
  for (const std::string &t : x) Block(b, t);
  b.insert(b.end(), middle.begin(), middle.end());
  if (y)
    for (const std::string &t : *y) Block(b, t);
  return b;
}

class CobwebDescriptionTest : public testing::Test {
 protected:
  // The session member is built before this body runs, so its [Libraries] entry for COBWEB is
  // already in place when LibraryLock looks the name up.
  CobwebDescriptionTest() {
    host::win::ResetClassHost();
    lib = LibraryLock("COBWEB");
    EXPECT_NE(lib, nullptr);
    // The member table is obtained through the module's exported s1d_GetClassTable, which is given
    // the host utility table. Every later call in these tests goes through that table.
    auto get = reinterpret_cast<GetClassTableProc>(LibraryFuncAddress(lib, "s1d_GetClassTable"));
    members = get(host::win::UtilityTable());
    host::win::SetClassModel(host::win::MapClassModel({"x"}, {"r"}));
    // Colour 3 is the value the default point and path attributes carry in DefaultMiddle.
    w.fgColor = 3;
  }
  ~CobwebDescriptionTest() override {
    // A built description is passed once more to WriteDescription with no stream before its block
    // is freed. The default test shows that a write releases the texts the block holds.
    if (w.description) {
      members->WriteDescription(&w, nullptr);
      host::CoreTable()->MemFree(w.description);
    }
    host::CoreTable()->MemFree(w.title);
    host::win::ResetClassHost();
  }

  // Collects everything WriteDescription emits for the fixture window into a byte buffer, and
  // frees the stream afterwards.
  Bytes Write() {
    HostStream *s = host::win::NewStream();
    members->WriteDescription(&w, s);
    Bytes out = host::win::StreamBytes(s);
    host::win::FreeStream(s);
    return out;
  }
  void Read(const Bytes &b) {
    HostStream *s = host::win::NewStream(b);
    members->ReadDescription(&w, s);
    host::win::FreeStream(s);
  }
  // Reads b into the fixture window and writes it straight back out, so any mending the reader
  // applies appears in the returned bytes.
  Bytes RoundTrip(const Bytes &b) {
    Read(b);
    return Write();
  }

  host::win::Session session{"[Libraries]\nCOBWEB=" COBWEBWIN_MODULE "\n"};
  void *lib = nullptr;
  const ClassMemberTable *members = nullptr;
  ClassWindowRecord w{};
};

// showFlags, point and path attributes (colour 3, width 2, solid), options 6.
Bytes DefaultMiddle(int undo) {
  // Six show flags come first. Each attribute is a two-byte colour, a width and a style, and the
  // two option bytes follow. The undo count is then appended as a 16-bit little-endian value at
  // offsets 16 and 17.
  Bytes m = {1, 0, 1, 1, 1, 1, 3, 0, 2, 1, 3, 0, 2, 1, 6, 0};
  m.push_back(static_cast<uint8_t>(undo));
  m.push_back(0);
  return m;
}

TEST_F(CobwebDescriptionTest, DefaultStoredFormByteForByte) {
  members->BuildDefaultDescription(&w);
  EXPECT_STREQ(w.title, "1D staircase");
  std::vector<std::string> axis = {"0", "1", "0", "x"};
  // Both axes default to the same four texts, the last one naming the plotted element.
  EXPECT_EQ(Write(), Stored(axis, &axis, DefaultMiddle(0)));
  // WriteDescription released the texts but keeps the block.
  EXPECT_NE(w.description, nullptr);
}

TEST_F(CobwebDescriptionTest, VectorElementIsPlottedByItsFirstComponent) {
  // The model holds one class with a three-component element v, and its first component is chosen
  // as the default.
  host::win::SetClassModel({{"Phase", 1, true, true, false, {{"v", 3}, {"w", 1}}}});
  members->BuildDefaultDescription(&w);
  std::vector<std::string> axis = {"0", "1", "0", "v[0]"};
  EXPECT_EQ(Write(), Stored(axis, &axis, DefaultMiddle(0)));
}

TEST_F(CobwebDescriptionTest, StoredFormsRoundTripWithZeroAndTenUndoEntries) {
  std::vector<std::string> x = {"-1.5", "2*pi", "0.25", "x"}, y = {"a", "b", "", "y"};
  // The middle bytes vary every field away from the defaults, and the last two bytes give a count
  // of zero undo entries.
  Bytes none = Stored(x, &y, {0, 1, 0, 0, 1, 0, 7, 1, 9, 0xfe, 0xff, 0x0f, 0, 2, 3, 5, 0, 0});
  EXPECT_EQ(RoundTrip(none), none);

  // The undo count is 10 here, and each of the ten entries that follow is four doubles, or 32
  // bytes.
  Bytes middle = {1, 1, 1, 1, 1, 1, 2, 0, 1, 0, 4, 0, 3, 2, 0x0f, 9, 10, 0};
  for (int i = 0; i < 10; ++i) {
    Double(middle, -i - 0.5);
    Double(middle, -2.0 * i);
    Double(middle, i + 0.125);
    Double(middle, 1e300 / (i + 1));
  }
  Bytes ten = Stored(x, &y, middle);
  EXPECT_EQ(RoundTrip(ten), ten);
}

TEST_F(CobwebDescriptionTest, OldStreamGainsTheOrdinateBlock) {
  std::vector<std::string> x = {"0.1", "0.9", "0", "x"};
  Bytes middle = DefaultMiddle(1);
  for (double v : {0.1, 0.2, 0.9, 0.8}) Double(middle, v);
  // A stream with no ordinate block comes back with one that repeats the abscissa texts, and its
  // single undo entry is kept.
  Bytes old = Stored(x, nullptr, middle);
  EXPECT_EQ(RoundTrip(old), Stored(x, &x, middle));
}

TEST_F(CobwebDescriptionTest, UndoCountsOutsideTheRingAreMended) {
  std::vector<std::string> x = {"0", "1", "0", "x"};
  // Twelve entries stored: the newest ten are kept.
  Bytes middle = DefaultMiddle(12);
  Bytes kept = DefaultMiddle(10);
  // Entry i is (i, 0, i+1, 1). Entries 0 and 1 are the oldest and are dropped, so kept holds
  // entries 2 to 11 under a count of 10.
  for (int i = 0; i < 12; ++i) {
    Bytes e;
    for (double v : {double(i), 0.0, i + 1.0, 1.0}) Double(e, v);
    middle.insert(middle.end(), e.begin(), e.end());
    if (i >= 2) kept.insert(kept.end(), e.begin(), e.end());
  }
  EXPECT_EQ(RoundTrip(Stored(x, &x, middle)), Stored(x, &x, kept));
  // A negative count reads as none.
  Bytes negative = DefaultMiddle(0);
  // The bytes 0xff 0xff make the 16-bit count read as -1.
  negative[16] = 0xff;
  negative[17] = 0xff;
  EXPECT_EQ(RoundTrip(Stored(x, &x, negative)), Stored(x, &x, DefaultMiddle(0)));
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST_F(CobwebDescriptionTest, TextFormExportAndImport) {
  std::vector<std::string> x = {"0", "1.5", "0.25", "x"}, y = {"-1", "", "0", "x"};
  // The undo count is 3. The point is colour 3, width 2, style 1 and the path is colour 4, width
  // 1, style 0.
  Bytes middle = {1, 0, 1, 1, 0, 1, 3, 0, 2, 1, 4, 0, 1, 0, 6, 0, 3, 0};
  Bytes text;  // what the text form carries: no y values of the entries
  for (int i = 0; i < 3; ++i) {
    // Only the first and third value of each entry reach the text form, which appear as "0 1",
    // "0.5 2" and "1 3". On import the second and fourth values are therefore zeros.
    for (double v : {i * 0.5, 7.0, i + 1.0, 8.0}) Double(middle, v);
    for (double v : {i * 0.5, 0.0, i + 1.0, 0.0}) Double(text, v);
  }
  const std::string path = testing::TempDir() + "cobweb-text.txt";
  std::string error;
  ASSERT_TRUE(host::win::ExportClassWindow(members, Stored(x, &y, middle), path, &error)) << error;
  const UtilityFuncTable *u = host::win::UtilityTable();
  char attrs[200];
  // Colours are written through ColorToValue, so the expected text is built with the same
  // conversion and does not depend on the palette.
  std::snprintf(attrs, sizeof attrs, "   point=(%li,2,1) path=(%li,1,0)\n", static_cast<long>(u->ColorToValue(3)),
                static_cast<long>(u->ColorToValue(4)));
  std::string expect = std::string("   0\n   1.5\n   0.25\n   x\n   -1\n   \n   0\n   x\n   1 0 1 1 0 1 \n") +
                       attrs + "   options=(6,0)\n   undo=3\n     0 1\n     0.5 2\n     1 3\n";
  EXPECT_EQ(ReadFile(path), expect);
  // Exporting works on the bytes it is given and leaves the fixture window without a description.
  EXPECT_EQ(w.description, nullptr);

  // The empty ordinate maximum keeps every later field in place.
  Bytes back;
  ASSERT_TRUE(host::win::ImportClassWindow(members, path, &back, &error)) << error;
  Bytes imported = {1, 0, 1, 1, 0, 1, 3, 0, 2, 1, 4, 0, 1, 0, 6, 0, 3, 0};
  imported.insert(imported.end(), text.begin(), text.end());
  EXPECT_EQ(back, Stored(x, &y, imported));

  // Undo 0: no entries.
  {
    // A text form whose undo count is zero and that has no entry lines after it is still accepted.
    std::ofstream out(path);
    out << "   0\n   1\n   0\n   x\n   0\n   1\n   0\n   x\n   1 0 1 1 1 1 \n" << attrs
        << "   options=(6,0)\n   undo=0\n";
  }
  ASSERT_TRUE(host::win::ImportClassWindow(members, path, &back, &error)) << error;
  std::vector<std::string> d = {"0", "1", "0", "x"};
  Bytes m0 = {1, 0, 1, 1, 1, 1, 3, 0, 2, 1, 4, 0, 1, 0, 6, 0, 0, 0};
  EXPECT_EQ(back, Stored(d, &d, m0));
}

// A text form that is cut short, overlong or binary is refused with one
// message; the stored form the host holds stays as it was.
TEST_F(CobwebDescriptionTest, MalformedTextFormsAreRefusedWithAMessage) {
  const std::string path = testing::TempDir() + "cobweb-hostile.txt";
  const std::string complete = "   0\n   1\n   0\n   x\n   0\n   1\n   0\n   x\n   1 0 1 1 1 1 \n"
                               "   point=(0,2,1) path=(0,2,1)\n   options=(6,0)\n   undo=0\n";
  // The first line is replaced by 100000 digits, and the remaining lines stay complete.
  std::string overlong = "   " + std::string(100000, '7') + "\n" + complete.substr(complete.find('\n') + 1);
  std::string binary = complete;
  // Index 5 is the first character of the second line.
  binary[5] = '\0';  // a NUL inside the second line
  for (const std::string &text : {std::string("   0\n   1\n"), overlong, binary}) {
    {
      std::ofstream out(path, std::ios::binary);
      out << text;
    }
    // The bytes the host holds must come back unchanged whenever the import is refused.
    const Bytes kept = {1, 2, 3};
    Bytes back = kept;
    std::string error;
    size_t before = host::Messages().size();
    EXPECT_FALSE(host::win::ImportClassWindow(members, path, &back, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(back, kept);
    ASSERT_EQ(host::Messages().size(), before + 1);
    EXPECT_NE(host::Messages().back().find("nothing was imported"), std::string::npos);
  }
  // The complete text is taken.
  {
    std::ofstream out(path, std::ios::binary);
    out << complete;
  }
  Bytes back;
  std::string error;
  EXPECT_TRUE(host::win::ImportClassWindow(members, path, &back, &error)) << error;
}

TEST_F(CobwebDescriptionTest, RestoringAPathThatJoinsStartsANewPath) {
  members->BuildDefaultDescription(&w);
  auto restore = [&](int8_t pathStyle) {
    // The point is colour 5, width 3, style 1 and the path is colour 6, width 1, with the style
    // under test. SaveAttr must write back exactly these bytes for every style.
    Bytes b = {5, 0, 3, 1, 6, 0, 1, static_cast<uint8_t>(pathStyle)};
    HostStream *s = host::win::NewStream(b);
    members->RestoreAttr(&w, s, nullptr, nullptr, 0);
    host::win::FreeStream(s);
    HostStream *out = host::win::NewStream();
    members->SaveAttr(&w, out, nullptr, nullptr);
    EXPECT_EQ(host::win::StreamBytes(out), b);
    host::win::FreeStream(out);
  };
  // The drawing flags are seen through PushAttr / PopAttr only; the
  // observable is the attribute pair itself.
  restore(0);
  restore(1);
  restore(2);

  // Attribute streams to text and back.
  Bytes attrs = {2, 0};
  // A 16-bit count of 2 comes first. Each entry holds three attributes of two colour bytes, a
  // width and a signed style byte, so 0xff is exported as -1.
  for (int i = 0; i < 2; ++i) {
    Bytes e = {static_cast<uint8_t>(i), 0, 1, 1, 2, 0, 3, 0xff, 5, 0, 0, 2};
    attrs.insert(attrs.end(), e.begin(), e.end());
  }
  const std::string path = testing::TempDir() + "cobweb-attr.txt";
  FILE *f = std::fopen(path.c_str(), "w");
  HostStream *s = host::win::NewStream(attrs);
  members->ExportAttr(&w, s, f);
  host::win::FreeStream(s);
  std::fclose(f);
  const UtilityFuncTable *u = host::win::UtilityTable();
  char line[200];
  std::string expect = "    2:\n";
  for (int i = 0; i < 2; ++i) {
    std::snprintf(line, sizeof line, "    (%li,1,1) (%li,3,-1) (%li,0,2)\n", static_cast<long>(u->ColorToValue(i)),
                  static_cast<long>(u->ColorToValue(2)), static_cast<long>(u->ColorToValue(5)));
    expect += line;
  }
  EXPECT_EQ(ReadFile(path), expect);
  f = std::fopen(path.c_str(), "r");
  s = host::win::NewStream();
  size_t before = host::Messages().size();
  members->ImportAttr(&w, s, f);
  std::fclose(f);
  EXPECT_EQ(host::win::StreamBytes(s), attrs);
  // A well-formed attribute text imports without adding any message.
  EXPECT_EQ(host::Messages().size(), before);
  host::win::FreeStream(s);
}

// Entries whose line is short or missing are written as zeros, and the
// import says once that the text is malformed.
TEST_F(CobwebDescriptionTest, ShortAndMissingAttributeLinesGiveZerosAndOneMessage) {
  const UtilityFuncTable *u = host::win::UtilityTable();
  const std::string path = testing::TempDir() + "cobweb-attr-short.txt";
  {
    char text[300];
    std::snprintf(text, sizeof text, "    4:\n    (%li,1,1) (%li,3,-1) (%li,0,2)\n    (%li,4,1)\n    no triple\n",
                  static_cast<long>(u->ColorToValue(1)), static_cast<long>(u->ColorToValue(2)),
                  static_cast<long>(u->ColorToValue(5)), static_cast<long>(u->ColorToValue(1)));
    std::ofstream out(path);
    out << text;  // the fourth entry's line is missing
  }
  // The first line fills entry one. The second line fills only the first attribute of entry two,
  // the third line has no triple, and the fourth line is absent. Every byte after what was parsed
  // is zero, filling out 2 + 4 × 12 = 50 bytes.
  Bytes expect = {4, 0, 1, 0, 1, 1, 2, 0, 3, 0xff, 5, 0, 0, 2, 1, 0, 4, 1};
  expect.resize(2 + 4 * 12, 0);
  FILE *f = std::fopen(path.c_str(), "r");
  HostStream *s = host::win::NewStream();
  size_t before = host::Messages().size();
  members->ImportAttr(&w, s, f);
  std::fclose(f);
  EXPECT_EQ(host::win::StreamBytes(s), expect);
  ASSERT_EQ(host::Messages().size(), before + 1);
  EXPECT_EQ(host::Messages().back(), "The staircase window's attribute text is malformed");
  host::win::FreeStream(s);
}

}  // namespace
