/* The shared help format: tables, byte encoding, index reading, and the
 * product's own compiled help. */
#include <gtest/gtest.h>

#include <cstring>

#include "helpfile.h"
#include "helpformat.h"

using namespace docbuild_test;

namespace {

TEST(HelpFormat, SpecialTableEntries) {
  struct Row {
    int index;
    const char *name;
    int glyph, font, scriptFont;
  } rows[] = {
      {0, "", 0x00, 3, 3},        {1, "Alpha", 0x41, 1, 5},       {8, "Int_", 0xF2, 2, 1},
      {18, "Prod_", 0xD5, 2, 1},  {22, "Sum_", 0xE5, 2, 1},       {25, "Upsilon", 0xA1, 1, 5},
      {28, "alpha", 0x61, 1, 5},  {30, "arrowhorizex", 0xBE, 1, 5}, {37, "empty", 0x20, 1, 5},
      {46, "int_", 0xF2, 1, 5},   {58, "otimes", 0xC4, 1, 5},     {59, "omega", 0x77, 1, 5},
      {75, "sum_", 0xE5, 1, 5},   {89, "{", 0x7B, 1, 5},          {90, "}", 0x7D, 1, 5},
      {91, "underscore", 0x5F, 1, 5},
  };
  // Only sampled rows are checked. "Int_" and "int_" share glyph 0xF2 and differ only in their
  // fonts, as do "Sum_" and "sum_" with 0xE5.
  for (const Row &r : rows) {
    const SpecialEntry &e = SpecialTable[r.index];
    EXPECT_STREQ(e.name, r.name) << r.index;
    EXPECT_EQ(e.glyph, r.glyph) << r.index;
    EXPECT_EQ(e.font, r.font) << r.index;
    EXPECT_EQ(e.scriptFont, r.scriptFont) << r.index;
  }
}

TEST(HelpFormat, SpecialIndexFindsEveryGlyphByName) {
  // Each name in the glyph range must lead back to its own index, so no two names in that range
  // may be equal. Zero is the result for both the empty name and an unknown one such as "int",
  // which lacks the underscore.
  for (int i = SPECIAL_FIRST_GLYPH; i <= SPECIAL_LAST_GLYPH; i++) {
    EXPECT_EQ(SpecialIndex(SpecialTable[i].name), i) << SpecialTable[i].name;
  }
  EXPECT_EQ(SpecialIndex(""), 0);
  EXPECT_EQ(SpecialIndex("int"), 0);
}

TEST(HelpFormat, LittleEndianNumbers) {
  uint8_t bytes[4];
  // -2 is written as FE FF, low byte first, and reads back as -2. INT32_MIN checks that the sign
  // survives the 32-bit round trip.
  HelpPutInt16(bytes, -2);
  EXPECT_EQ(bytes[0], 0xFE);
  EXPECT_EQ(bytes[1], 0xFF);
  EXPECT_EQ(HelpGetInt16(bytes), -2);
  HelpPutInt32(bytes, 0x12345678);
  EXPECT_EQ(bytes[0], 0x78);
  EXPECT_EQ(bytes[3], 0x12);
  HelpPutInt32(bytes, INT32_MIN);
  EXPECT_EQ(HelpGetInt32(bytes), INT32_MIN);
}

TEST(HelpFormat, IndexEntryEncoding) {
  char name[] = "kh_Empty", title[] = "-No help", condition[] = "a=1";
  TopicEntry plain = {name, title, nullptr, 0x01020304};
  // 4 offset bytes, plus "kh_Empty\n" (9), plus "-No help\n" (9), plus "-\n" (2), gives 24. A null
  // condition is written as "-". The condition "a=1\n" takes 4 bytes instead of 2.
  ASSERT_EQ(HelpIndexEntrySize(&plain), 4u + 9 + 9 + 2);
  std::vector<uint8_t> bytes(HelpIndexEntrySize(&plain));
  ASSERT_EQ(HelpEncodeIndexEntry(&plain, bytes.data()), bytes.size());
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
            std::string("\x04\x03\x02\x01kh_Empty\n-No help\n-\n"));

  TopicEntry withCondition = {name, title, condition, 7};
  EXPECT_EQ(HelpIndexEntrySize(&withCondition), 4u + 9 + 9 + 4);
}

TEST(HelpFormat, IndexLinesAreReadAsTheViewerReadsThem) {
  // The empty lines and leading blanks before the name are skipped, while blanks inside the title
  // are kept. The final "-" reads as the condition even without a closing newline. The second call
  // finds no bytes left, so it stops at the offset.
  std::string data = std::string("\x04\x03\x02\x01") + "\n\n  name\ntitle with blanks\n-";
  HelpCursor cursor = {reinterpret_cast<const uint8_t *>(data.data()), data.size(), 0};
  HelpIndexLines lines;
  ASSERT_EQ(HelpReadIndexEntryAt(&cursor, &lines), HELP_INDEX_WHOLE);
  EXPECT_EQ(lines.offset, 0x01020304);
  EXPECT_STREQ(lines.name, "name");
  EXPECT_STREQ(lines.title, "title with blanks");
  EXPECT_STREQ(lines.condition, "-");
  EXPECT_EQ(HelpReadIndexEntryAt(&cursor, &lines), HELP_INDEX_OFFSET);

  /* A line of HELP_MAX_INDEX_LINE bytes reads, one byte more does not;
   * the data ending before a line is the part that did not read. */
  for (size_t length : {size_t{HELP_MAX_INDEX_LINE}, size_t{HELP_MAX_INDEX_LINE} + 1}) {
    std::string entry = std::string("\0\0\0\0", 4) + "n\n" + std::string(length, 't') + "\n-\n";
    HelpCursor at = {reinterpret_cast<const uint8_t *>(entry.data()), entry.size(), 0};
    EXPECT_EQ(HelpReadIndexEntryAt(&at, &lines),
              length <= HELP_MAX_INDEX_LINE ? HELP_INDEX_WHOLE : HELP_INDEX_TITLE)
        << length;
  }
  // A condition line of blanks alone does not count as the condition. Because the data ends after
  // it, the condition is the part reported as unread.
  std::string cut = std::string("\0\0\0\0", 4) + "n\ntitle\n  \n";
  HelpCursor at = {reinterpret_cast<const uint8_t *>(cut.data()), cut.size(), 0};
  EXPECT_EQ(HelpReadIndexEntryAt(&at, &lines), HELP_INDEX_CONDITION);

  int32_t value;
  // Three bytes cannot hold a 32-bit value. The failed read leaves the cursor's position where it
  // was.
  HelpCursor shortData = {reinterpret_cast<const uint8_t *>("abc"), 3, 0};
  EXPECT_FALSE(HelpReadInt32(&shortData, &value));
  EXPECT_EQ(shortData.pos, 0u);
}

/* The help built with the product holds the two topics every help set
 * needs, each with a body that ends with its end statement. */
TEST(ProductHelp, HoldsTheRequiredTopics) {
  HelpFile file = ParseHelpFile(ReadBytes(PRODUCT_HELP));
  ASSERT_TRUE(file.ok);
  for (const char *name : {HELP_EMPTY_TOPIC, HELP_WINDOW_TOPIC}) {
    auto entry = std::find_if(file.index.begin(), file.index.end(),
                              [&](const IndexEntry &e) { return e.name == name; });
    ASSERT_NE(entry, file.index.end()) << name;
    ASSERT_GE(entry->offset, static_cast<int32_t>(file.bodyStart));
    ASSERT_LT(static_cast<size_t>(entry->offset), file.bytes.size());
    EXPECT_NE(file.bytes.find(static_cast<char>(TC_END), entry->offset), std::string::npos);
  }
  // A strictly increasing strcmp order means the index is sorted by bytes and has no duplicate
  // names.
  for (size_t i = 1; i < file.index.size(); i++) {
    EXPECT_LT(std::strcmp(file.index[i - 1].name.c_str(), file.index[i].name.c_str()), 0);
  }
}

} // namespace
