// The description-file reader: clean lines of .mdc files (comments cut,
// blanks trimmed, settings references expanded), include lines followed two
// levels deep, columns, finding and counting lines, reading positions.
//
// One description file is read at a time; the reader's state is global.
//
//   "!"  starts a comment          "&name"  starts a section
//   "&&file"  includes file        "|"      separates columns (from 0)
#ifndef HOSTSUPPORT_DESCFILE_H
#define HOSTSUPPORT_DESCFILE_H

#include <cstdint>

// The caller's line buffer holds at least this many characters.
inline constexpr int kDescLineSize = 350;

// Opens the file at level 0 (a name without "/" lies in [Paths] KERNEL);
// 1 when it opened.  A file still open is closed first.
int DescOpen(const char *name);
// The next clean line, following includes; null at the end of the file.
char *GetLine(char *buffer);
// Reads up to the line equal to text; the position behind it, or -1.
int32_t FindLine(const char *text);
// The lines up to the end or the next "&" line; the position is kept.
int CountLines();
// The next line whose column is not empty, that column (trimmed) moved to
// the start of buffer; a line with fewer columns yields its last one.
char *mGetLine(char *buffer, int column);
// The lines up to the end or the next "&" line whose column is not empty.
int mCountLines(int column);
// The reading position: the level in the top 8 bits, the offset in that
// level's file in the low 24; -1 when nothing is open.
int32_t descTell();
// Back to a position from descTell; 0 on success, -1 when that level's file
// is no longer open.
int DescSeek(int32_t position);
// Closes the included files and goes back to the start of the file.
void DescRewind();
// 1 at the end of the file opened by DescOpen (never inside an include).
int DescEof();
// 1 when a line read since DescOpen was refused (longer than the line
// buffer holds) or held a reference that does not expand; the reader has
// shown why.
int DescFailed();
// Closes every open file.
void DescClose();

#endif
