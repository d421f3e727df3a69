/* The compiled help file: the one thing the help compiler (docbuild) writes
 * and the help viewer (docview) reads.
 *
 * Layout of a file:
 *   count   signed 16-bit, little-endian: number of index entries
 *   index   count entries, in strcmp order of their names, each:
 *             offset     signed 32-bit, little-endian: file position of the
 *                        first byte of the topic's body
 *             name "\n"  no blank, tab or line end
 *             title "\n" no line end; a title beginning with "-" is hidden
 *             cond "\n"  the topic's condition, or "-" for none
 *           none of the three lines is empty.
 *   bodies  the compiled text of the whole source, topic after topic.
 *
 * A body is a byte stream of words, groups "{...}", formulas "$...$",
 * statement codes (TopicCode) with their arguments and picture blocks.
 * Inside a formula "#" introduces a glyph (a SpecialTable index 1 to 91) or
 * a construct (FormulaCode).
 *
 * This header and helpformat.cpp need nothing but libc: the viewer compiles
 * helpformat.cpp into its module, the compiler links it as a library. */
#ifndef MORV_HELPFORMAT_H
#define MORV_HELPFORMAT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Statement codes of a topic body (bytes 157 to 179). */
enum TopicCode {
  TC_TOPIC = 157,        /* "topic": starts a topic in the source; never written */
  TC_FONT = 158,         /* "f" " name" */
  TC_BOLD = 159,         /* "bf" */
  TC_COLOR = 160,        /* "cf" " name" */
  TC_LEFT_INDENT = 161,  /* "li" "%f" */
  TC_FIRST_INDENT = 162, /* "fi" "%f" */
  TC_PAR = 163,          /* "par" */
  TC_SPACE_BEFORE = 164, /* "sb" "%f" */
  TC_SPACE_AFTER = 165,  /* "sa" "%f" */
  TC_TABS = 166,         /* "tabs" "%f" "%f" */
  TC_TAB = 167,          /* backslash ">" */
  TC_HARD_BLANK = 168,   /* backslash "+": a blank inside a word */
  TC_LITERAL = 169,      /* backslash "|": the next byte is text */
  TC_FLUSH_RIGHT = 170,  /* "qr" "{...}" */
  TC_CENTRE = 171,       /* "qc" "{...}" */
  TC_LEVEL = 172,        /* "level" word */
  TC_END = 173,          /* "end" */
  TC_JUMP = 174,         /* "jump" target, link text */
  TC_INCLUDE = 175,      /* "include" target */
  TC_PICTURE = 176,      /* "picture" picture block */
  TC_DESC = 177,         /* "desc" "%i" */
  TC_VERBATIM = 178,     /* "verbatim" "%i" */
  TC_COND = 179          /* "cond": condition of the next topic; never written */
};
#define TC_FIRST TC_TOPIC
#define TC_LAST TC_COND

/* Construct codes of a formula, each written after "#". */
enum FormulaCode {
  FC_MATRIX = 129,      /* table header, cells; in large parentheses */
  FC_DETERMINANT = 130, /* table header, cells; between large bars */
  FC_SYSTEM = 131,      /* table header, cells; after a large left brace */
  FC_TABLE = 132,       /* table header, cells; no delimiters */
  FC_HAT = 133,
  FC_TILDE = 134,
  FC_BAR = 135,
  FC_DOT = 136,
  FC_BARDOT = 137,
  FC_SQRT = 138,
  FC_BRACKETS = 139,    /* " %c %c", one item */
  FC_FRAC = 140,        /* numerator, denominator */
  FC_LIM = 141,         /* 141 to 145: limit atom, operand atom */
  FC_MIN = 142,
  FC_MAX = 143,
  FC_INF = 144,
  FC_SUP = 145,
  FC_INT = 146,         /* 146 to 151: sign index byte, lower, upper, operand */
  FC_SUM = 147,
  FC_PROD = 148,
  FC_LARGE_INT = 149,
  FC_LARGE_SUM = 150,
  FC_LARGE_PROD = 151,
  FC_HALF_SPACE = 152,  /* backslash "," */
  FC_SPACE = 153,       /* backslash ":" */
  FC_WIDE_SPACE = 154,  /* backslash ";" */
  FC_BACK_SPACE = 155,  /* backslash "!" */
  FC_NONE = 156         /* end of the formula keywords in the compiler's table */
};

#define HELP_GLYPH_MARK '#'     /* starts a glyph or construct in a formula */
#define HELP_TARGET_LOCAL 'l'   /* followed by a signed 32-bit body offset */
#define HELP_TARGET_GLOBAL 'g'  /* followed by a blank and a topic name */
#define HELP_PICTURE_END 0x01   /* closes a picture block */
#define HELP_NO_CONDITION "-"   /* condition line of a topic without one */

#define HELP_MAX_TOPICS 32767            /* the count is signed 16-bit */
/* Bytes of an index line (a name, a title, a condition) the viewer reads:
 * a file with a longer one it cannot open. */
#define HELP_MAX_INDEX_LINE 299
#define HELP_MAX_FILE_SIZE 0x7fffffffL   /* offsets are signed 32-bit */
/* Bytes that reading a topic may take from the topics it includes, over
 * the whole topic, text and formulas alike, each byte counted once however
 * often a reading looks at it: includes within includes can make a topic
 * read the same topics over and over.  The shared reader of topics
 * (helpreader.h) stops there: the compiler refuses such a file and the
 * viewer ends such a topic. */
#define HELP_MAX_INCLUDED_BYTES 4194304L
#define HELP_DEFAULT_FILE "morvald.hlp"
#define HELP_EMPTY_TOPIC "kh_Empty"      /* target of jumps that resolve to nothing */
#define HELP_WINDOW_TOPIC "kh_HelpWin"   /* the help window's own help */

/* Object types of a picture block. */
enum FigureType {
  FIG_ELLIPSE = 1,        /* "%i %i %i %i" box, " %i" fill flag */
  FIG_POLYLINE = 2,       /* "%i" n, n times " %i %i" */
  FIG_OPEN_SPLINE = 3,    /* as polyline: guide points */
  FIG_CLOSED_SPLINE = -3, /* n + 1, n points, the second point again */
  FIG_TEXT = 4,           /* " %i %i %i %i %s" height, length, x, y, text */
  FIG_ARC = 5,            /* circle box, first point, last point */
  FIG_ARC_REVERSED = -5   /* as FIG_ARC, drawn from the last point */
};

/* Placement codes of figure texts that begin with a backslash, anchors 0 to 8. */
#define HELP_PLACEMENT_COUNT 9
extern const char *const HelpPlacementCodes[HELP_PLACEMENT_COUNT];

/* Font indexes of the viewer's FontTable used by SpecialTable. */
enum SpecialFont {
  SF_FORMULA_SYMBOL = 1,
  SF_LARGE_SYMBOL = 2,
  SF_FORMULA_TEXT = 3,
  SF_SCRIPT_SYMBOL = 5
};

/* One glyph: its name in the help source, its code in the Symbol font
 * encoding, and the fonts it is drawn in (main line, scripts). */
typedef struct SpecialEntry {
  const char *name;
  uint8_t glyph;
  uint8_t font;
  uint8_t scriptFont;
} SpecialEntry;

#define SPECIAL_TABLE_SIZE 92
#define SPECIAL_FIRST_GLYPH 1
#define SPECIAL_LAST_GLYPH 91
/* Sorted by strcmp of the names; the indexes are part of the file format. */
extern const SpecialEntry SpecialTable[SPECIAL_TABLE_SIZE];

/* Index of the glyph of that exact name (1 to 91), or 0 when there is none. */
int SpecialIndex(const char *name);

/* The index entry in memory.  The texts are owned by whoever made the entry;
 * a null condition is written as "-". */
typedef struct TopicEntry {
  char *name;
  char *title;
  char *condition;
  int32_t offset;
} TopicEntry;

/* Fixed-width little-endian numbers. */
void HelpPutInt16(uint8_t *dest, int16_t value);
void HelpPutInt32(uint8_t *dest, int32_t value);
int16_t HelpGetInt16(const uint8_t *src);
int32_t HelpGetInt32(const uint8_t *src);

/* Bytes an index entry takes on disk, and its encoding into dest (which has
 * room for HelpIndexEntrySize bytes); returns the bytes written. */
size_t HelpIndexEntrySize(const TopicEntry *entry);
size_t HelpEncodeIndexEntry(const TopicEntry *entry, uint8_t *dest);

/* Reading a help file held in memory.  Every read is bounded by the data and
 * by the caller's buffer; a failed read leaves the cursor where it was. */
typedef struct HelpCursor {
  const uint8_t *data;
  size_t size;
  size_t pos;
} HelpCursor;

int HelpReadInt16(HelpCursor *cursor, int16_t *value);
int HelpReadInt32(HelpCursor *cursor, int32_t *value);
/* Reading the index, the one way the viewer reads it and the compiler
 * checks what it wrote, from any source of bytes: `next` gives the next
 * byte of `source`, or -1 at its end. */
typedef int (*HelpNextByte)(void *source);
/* An index entry as it reads: the body offset and the three lines. */
typedef struct HelpIndexLines {
  int32_t offset;
  char name[HELP_MAX_INDEX_LINE + 1];
  char title[HELP_MAX_INDEX_LINE + 1];
  char condition[HELP_MAX_INDEX_LINE + 1];
} HelpIndexLines;

/* The parts of an index entry, in the order of the file. */
enum HelpIndexPart {
  HELP_INDEX_OFFSET,
  HELP_INDEX_NAME,
  HELP_INDEX_TITLE,
  HELP_INDEX_CONDITION,
  HELP_INDEX_WHOLE /* the entry read whole */
};

/* Reads one index entry: the offset, then each line with white space
 * (empty lines included) skipped before it, up to its line end, which is
 * consumed, or the end of the data.  HELP_INDEX_WHOLE, or the part that did
 * not read: the data ended, or a line is empty or longer than
 * HELP_MAX_INDEX_LINE bytes. */
int HelpReadIndexEntry(HelpNextByte next, void *source, HelpIndexLines *entry);
/* The same from bytes in memory. */
int HelpReadIndexEntryAt(HelpCursor *cursor, HelpIndexLines *entry);

#ifdef __cplusplus
}
#endif

#endif
