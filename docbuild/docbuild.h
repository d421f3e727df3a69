/* Internal interfaces of the help compiler. */
#ifndef DOCBUILD_DOCBUILD_H
#define DOCBUILD_DOCBUILD_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

/* The figure-text temporaries, in the current directory. */
#define FIGURE_TEXT_SOURCE "inentryx.tmp"
#define FIGURE_TEXT_TARGET "inentry1.tmp"

/* Outcome of compiling one pair. */
enum CompileStatus {
  COMPILE_OK,     /* compiled, or up to date */
  COMPILE_FAILED, /* a message was shown; the other pairs may still be compiled */
  COMPILE_FATAL   /* a message was shown; the program stops */
};

/* Shows a message with the toolkit's message function (one OK button). */
void ShowMessage(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* Opens a regular file for reading ("rb" or "r"); a directory, a device or a
 * pipe is refused without being read (and a pipe without waiting for a
 * writer).  Null when it cannot be opened or is not a regular file; then
 * *notRegular tells which. */
FILE *OpenRegularFile(const char *path, bool *notRegular);

/* Compiles one help source into one compiled help file, unless the target is
 * newer than the source.  The target is replaced whole (wholefile.h) only
 * when everything succeeded. */
CompileStatus Docbuildile(const char *sourcePath, const char *targetPath);

/* Converts the figure of a picture statement: text holds the source text
 * behind the keyword ("%f %[^ \n\t{}\\]": scale and figure file name).  The
 * picture block is written to out; *consumed is the number of bytes of text
 * the arguments took.  False after a message. */
bool ConvertFigure(FILE *out, const char *text, size_t *consumed);

/* A topic as the check sees it, in the order of the index. */
struct CheckedTopic {
  std::string name;
  int32_t offset;
  int line;          /* of its topic line in the source */
  int conditionLine; /* of its condition, 0 when it has none */
};

/* Reads the index and every topic of a compiled help file (bytes) as the
 * viewer reads them (viewercheck.cpp); false, with *problem telling what
 * the viewer would refuse and in which topic, and *line the line of the
 * source it concerns (0 when none does): "the title of topic T is longer
 * than the 299 bytes of an index line" (the line of T), "formula nested
 * more than 40 deep in topic T", "table of -5 rows in topic T", "include
 * cycle: A -> B -> A", "includes read more than 4194304 bytes in topic T",
 * "help file damaged: the topic runs to the end of the file in topic T". */
bool CheckTopics(const std::string &bytes, const std::vector<CheckedTopic> &topics,
                 std::string *problem, int *line);

/* The first byte of text copied into a compiled file as it stands that
 * the viewer would read as a statement (bytes 157 to 179), or -1 when
 * there is none (viewercheck.cpp). */
int StatementByteIn(const char *text, size_t length);

/* A figure text as the viewer reads it in a picture block: a formula at its
 * start (behind a placement code) must be read whole within the text;
 * false, with *problem. */
bool CheckFigureText(const std::string &text, std::string *problem);

#endif
