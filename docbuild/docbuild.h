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

/* The viewer lays out formulas nested at most this deep (constructs,
 * scripts and brace groups) and follows includes nested at most this deep;
 * the compiler refuses a file that needs more. */
constexpr int kMaxFormulaNesting = 40;
constexpr int kMaxIncludeDepth = 16;

struct CheckedTopic {
  std::string name;
  int32_t offset;
};

/* Walks the compiled text of a help file (bytes, the bodies from bodyStart
 * on) as the viewer reads it, formulas on into the topics they include;
 * false, with *problem telling what the viewer would refuse ("formula
 * nested more than 40 deep in topic T", "table of -5 rows in topic T",
 * "include cycle: A -> B -> A", "includes nested more than 16 deep in topic
 * T", "help file damaged: an included topic runs to the end of the file in
 * topic T") or could not read in bounded time ("formulas read more than N
 * bytes through includes in topic T", "text reads more than N bytes through
 * includes in topic T"). */
bool CheckCompiledText(const std::string &bytes, size_t bodyStart,
                       const std::vector<CheckedTopic> &topics, std::string *problem);

#endif
