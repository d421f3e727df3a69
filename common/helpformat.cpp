/* The compiled help format's shared tables and its byte-level encoding.
 * Plain C library calls only: the help viewer compiles this file into its
 * module. */
#include "helpformat.h"

#include "charclass.h"

#include <string.h>

// Holds the tables the compiled help format shares and turns its numbers and index entries into
// bytes and back. Numbers go little-endian through the Put and Get pairs, whatever the host's byte
// order. HelpIndexEntrySize gives the room an entry needs before HelpEncodeIndexEntry writes it,
// and HelpReadIndexEntry reads one back from any byte source, with HelpReadIndexEntryAt feeding it
// from a HelpCursor. SpecialIndex turns a glyph name into the index stored in files, and the
// cursor readers check the bounds before they touch the data.
const char *const HelpPlacementCodes[HELP_PLACEMENT_COUNT] = {
    "lt", "lb", "rt", "rb", "lm", "rm", "mt", "mb", "mm"};

/* Index 0 is the empty entry of the operator words "lim" to "sup".  The
 * order is almost strcmp order ("otimes", "supset" and the braces stand out
 * of it); the indexes are written into help files, so it never changes and
 * lookups are linear. */
const SpecialEntry SpecialTable[SPECIAL_TABLE_SIZE] = {
    {"", 0x00, 3, 3}, /*  0 */
    {"Alpha", 0x41, 1, 5}, /*  1 */
    {"Beta", 0x42, 1, 5}, /*  2 */
    {"Chi", 0x43, 1, 5}, /*  3 */
    {"Delta", 0x44, 1, 5}, /*  4 */
    {"Epsilon", 0x45, 1, 5}, /*  5 */
    {"Eta", 0x48, 1, 5}, /*  6 */
    {"Gamma", 0x47, 1, 5}, /*  7 */
    {"Int_", 0xF2, 2, 1}, /*  8 */
    {"Iota", 0x49, 1, 5}, /*  9 */
    {"Kappa", 0x4B, 1, 5}, /* 10 */
    {"Lambda", 0x4C, 1, 5}, /* 11 */
    {"Mu", 0x4D, 1, 5}, /* 12 */
    {"Nu", 0x4E, 1, 5}, /* 13 */
    {"Omega", 0x57, 1, 5}, /* 14 */
    {"Omicron", 0x4F, 1, 5}, /* 15 */
    {"Phi", 0x46, 1, 5}, /* 16 */
    {"Pi", 0x50, 1, 5}, /* 17 */
    {"Prod_", 0xD5, 2, 1}, /* 18 */
    {"Psi", 0x59, 1, 5}, /* 19 */
    {"Rho", 0x52, 1, 5}, /* 20 */
    {"Sigma", 0x53, 1, 5}, /* 21 */
    {"Sum_", 0xE5, 2, 1}, /* 22 */
    {"Tau", 0x54, 1, 5}, /* 23 */
    {"Theta", 0x51, 1, 5}, /* 24 */
    {"Upsilon", 0xA1, 1, 5}, /* 25 */
    {"Xi", 0x58, 1, 5}, /* 26 */
    {"Zeta", 0x5A, 1, 5}, /* 27 */
    {"alpha", 0x61, 1, 5}, /* 28 */
    {"approx", 0xBB, 1, 5}, /* 29 */
    {"arrowhorizex", 0xBE, 1, 5}, /* 30 */
    {"beta", 0x62, 1, 5}, /* 31 */
    {"bullet", 0xB7, 1, 5}, /* 32 */
    {"cdot", 0xD7, 1, 5}, /* 33 */
    {"chi", 0x63, 1, 5}, /* 34 */
    {"copyright", 0xD3, 1, 5}, /* 35 */
    {"delta", 0x64, 1, 5}, /* 36 */
    {"empty", 0x20, 1, 5}, /* 37 */
    {"emptyset", 0xC6, 1, 5}, /* 38 */
    {"epsilon", 0x65, 1, 5}, /* 39 */
    {"equiv", 0xBA, 1, 5}, /* 40 */
    {"eta", 0x68, 1, 5}, /* 41 */
    {"gamma", 0x67, 1, 5}, /* 42 */
    {"geq", 0xB3, 1, 5}, /* 43 */
    {"in", 0xCE, 1, 5}, /* 44 */
    {"infty", 0xA5, 1, 5}, /* 45 */
    {"int_", 0xF2, 1, 5}, /* 46 */
    {"iota", 0x69, 1, 5}, /* 47 */
    {"kappa", 0x6B, 1, 5}, /* 48 */
    {"lambda", 0x6C, 1, 5}, /* 49 */
    {"langle", 0xE1, 1, 5}, /* 50 */
    {"ldots", 0xBC, 1, 5}, /* 51 */
    {"leq", 0xA3, 1, 5}, /* 52 */
    {"mu", 0x6D, 1, 5}, /* 53 */
    {"nabla", 0xD1, 1, 5}, /* 54 */
    {"neq", 0xB9, 1, 5}, /* 55 */
    {"nu", 0x6E, 1, 5}, /* 56 */
    {"oplus", 0xC5, 1, 5}, /* 57 */
    {"otimes", 0xC4, 1, 5}, /* 58 */
    {"omega", 0x77, 1, 5}, /* 59 */
    {"omicron", 0x6F, 1, 5}, /* 60 */
    {"partial", 0xB6, 1, 5}, /* 61 */
    {"phi", 0x66, 1, 5}, /* 62 */
    {"pi", 0x70, 1, 5}, /* 63 */
    {"pm", 0xB1, 1, 5}, /* 64 */
    {"prime", 0xA2, 1, 5}, /* 65 */
    {"prod_", 0xD5, 1, 5}, /* 66 */
    {"psi", 0x79, 1, 5}, /* 67 */
    {"rangle", 0xF1, 1, 5}, /* 68 */
    {"rho", 0x72, 1, 5}, /* 69 */
    {"rightarrow", 0xAE, 1, 5}, /* 70 */
    {"sigma", 0x73, 1, 5}, /* 71 */
    {"sim", 0x7E, 1, 5}, /* 72 */
    {"subset", 0xCC, 1, 5}, /* 73 */
    {"supset", 0xC9, 1, 5}, /* 74 */
    {"sum_", 0xE5, 1, 5}, /* 75 */
    {"tau", 0x74, 1, 5}, /* 76 */
    {"theta", 0x71, 1, 5}, /* 77 */
    {"times", 0xB4, 1, 5}, /* 78 */
    {"upsilon", 0x75, 1, 5}, /* 79 */
    {"varepsilon", 0x65, 1, 5}, /* 80 */
    {"varphi", 0x6A, 1, 5}, /* 81 */
    {"varrho", 0x72, 1, 5}, /* 82 */
    {"varsigma", 0x56, 1, 5}, /* 83 */
    {"vartheta", 0x4A, 1, 5}, /* 84 */
    {"vee", 0xDA, 1, 5}, /* 85 */
    {"wedge", 0xD9, 1, 5}, /* 86 */
    {"xi", 0x78, 1, 5}, /* 87 */
    {"zeta", 0x7A, 1, 5}, /* 88 */
    {"{", 0x7B, 1, 5}, /* 89 */
    {"}", 0x7D, 1, 5}, /* 90 */
    {"underscore", 0x5F, 1, 5}, /* 91 */
};

// A linear search from index 1, so the empty entry 0 is never matched: an empty or unknown name
// gives 0. Names are case-sensitive through strcmp, so "Int_" and "int_" are distinct entries.
int SpecialIndex(const char *name) {
  for (int i = SPECIAL_FIRST_GLYPH; i <= SPECIAL_LAST_GLYPH; i++) {
    if (strcmp(SpecialTable[i].name, name) == 0) return i;
  }
  return 0;
}

// Low byte first: 0x1234 is written 34 12. A negative value goes through the unsigned cast, so -2
// becomes 0xfffe and is written fe ff.
void HelpPutInt16(uint8_t *dest, int16_t value) {
  uint16_t bits = (uint16_t)value;
  dest[0] = (uint8_t)(bits & 0xff);
  dest[1] = (uint8_t)(bits >> 8);
}

// Byte i takes bits 8i to 8i+7, so 0x01020304 is written 04 03 02 01.
void HelpPutInt32(uint8_t *dest, int32_t value) {
  uint32_t bits = (uint32_t)value;
  for (int i = 0; i < 4; i++) dest[i] = (uint8_t)(bits >> (8 * i));
}

// The two bytes combine to 0 to 65535. The cast through uint16_t then brings values above 32767
// back to negatives, so fe ff reads as -2.
int16_t HelpGetInt16(const uint8_t *src) {
  return (int16_t)(uint16_t)(src[0] | (src[1] << 8));
}

// Each byte is widened to uint32_t before its shift, so src[3] << 24 cannot overflow a signed int.
int32_t HelpGetInt32(const uint8_t *src) {
  uint32_t bits = 0;
  for (int i = 0; i < 4; i++) bits |= (uint32_t)src[i] << (8 * i);
  return (int32_t)bits;
}

// A null condition is written as the placeholder line, so that no index line is empty.
static const char *ConditionText(const TopicEntry *entry) {
  return entry->condition ? entry->condition : HELP_NO_CONDITION;
}

// Four offset bytes, then three lines, each with its '\n'. For name "a", title "b" and a null
// condition: 4 + 2 + 2 + 2 = 10.
size_t HelpIndexEntrySize(const TopicEntry *entry) {
  return 4 + strlen(entry->name) + 1 + strlen(entry->title) + 1 +
         strlen(ConditionText(entry)) + 1;
}

// No terminating zero is written. The count returned includes the line end.
static size_t PutLine(uint8_t *dest, const char *text) {
  size_t length = strlen(text);
  memcpy(dest, text, length);
  dest[length] = '\n';
  return length + 1;
}

// Writes exactly the bytes HelpIndexEntrySize counts, in the same order, so dest must have at
// least that room.
size_t HelpEncodeIndexEntry(const TopicEntry *entry, uint8_t *dest) {
  size_t pos = 0;
  HelpPutInt32(dest, entry->offset);
  pos += 4;
  pos += PutLine(dest + pos, entry->name);
  pos += PutLine(dest + pos, entry->title);
  pos += PutLine(dest + pos, ConditionText(entry));
  return pos;
}

// The check pos > size comes first so that size - pos cannot wrap around as an unsigned value. On
// failure, pos is left unchanged.
int HelpReadInt16(HelpCursor *cursor, int16_t *value) {
  if (cursor->pos > cursor->size || cursor->size - cursor->pos < 2) return 0;
  *value = HelpGetInt16(cursor->data + cursor->pos);
  cursor->pos += 2;
  return 1;
}

int HelpReadInt32(HelpCursor *cursor, int32_t *value) {
  if (cursor->pos > cursor->size || cursor->size - cursor->pos < 4) return 0;
  *value = HelpGetInt32(cursor->data + cursor->pos);
  cursor->pos += 4;
  return 1;
}

/* One index line: white space (empty lines included) is skipped, then the
 * text up to the line end, which is consumed, or up to the end of the data.
 * Fails at the end of the data, on an empty line and on a line longer than
 * HELP_MAX_INDEX_LINE bytes; text has room for HELP_MAX_INDEX_LINE + 1. */
static int ReadIndexLine(HelpNextByte next, void *source, char *text) {
  // The skip also drops the leading white space of the line itself, so a title that begins with
  // blanks reads back without them.
  int c;
  do c = next(source);
  while (c >= 0 && morv::IsSpaceChar((unsigned char)c));
  size_t length = 0;
  for (; c >= 0 && c != '\n'; c = next(source)) {
    // Reaching the 300th byte fails, leaving text cut at the limit and the rest of the line unread
    // in the source.
    if (length == HELP_MAX_INDEX_LINE) {
      text[length] = 0;
      return 0;
    }
    text[length++] = (char)c;
  }
  text[length] = 0;
  return length > 0;
}

// The offset's four bytes are taken raw, with no white space skipped. The parts are read in file
// order, so the value returned names the first part that failed.
int HelpReadIndexEntry(HelpNextByte next, void *source, HelpIndexLines *entry) {
  uint8_t bytes[4];
  for (int i = 0; i < 4; i++) {
    int c = next(source);
    if (c < 0) return HELP_INDEX_OFFSET;
    bytes[i] = (uint8_t)c;
  }
  entry->offset = HelpGetInt32(bytes);
  if (!ReadIndexLine(next, source, entry->name)) return HELP_INDEX_NAME;
  if (!ReadIndexLine(next, source, entry->title)) return HELP_INDEX_TITLE;
  if (!ReadIndexLine(next, source, entry->condition)) return HELP_INDEX_CONDITION;
  return HELP_INDEX_WHOLE;
}

// Adapts a cursor to HelpNextByte: -1 at the end of the data, and otherwise one byte taken and pos
// moved past it.
static int NextCursorByte(void *source) {
  HelpCursor *cursor = (HelpCursor *)source;
  return cursor->pos < cursor->size ? cursor->data[cursor->pos++] : -1;
}

// On success the cursor stands just past the entry's condition line, ready for the next entry.
int HelpReadIndexEntryAt(HelpCursor *cursor, HelpIndexLines *entry) {
  return HelpReadIndexEntry(NextCursorByte, cursor, entry);
}
