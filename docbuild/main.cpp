/* docbuild: the help compiler.
 *
 * A console program without arguments.  It compiles the help sources named in
 * the help list "helplist.mpf" of the current directory (pairs of blank-
 * separated words: source path, target path) into compiled help files (the
 * format is common/helpformat.h), skipping every target that is newer than
 * its source.  Without a help list it compiles "morvald.hel" into
 * "morvald.hlp" when that source exists.
 *
 * It is built on the NCBI C Toolkit's core library, whose own main calls
 * Nlm_Main; messages go through the toolkit's Message, which writes them to
 * standard error in a console program.  The exit status is 0 when every pair
 * compiled (or was up to date) and 1 after any failure. */
#include <ncbi.h>

#include <errno.h>
#include <stdarg.h>
#include <sys/stat.h>

#include "docbuild.h"

static const char kHelpList[] = "helplist.mpf";
static const char kFallbackSource[] = "morvald.hel";
static const char kFallbackTarget[] = "morvald.hlp";

/* In a sanitizer build: the toolkit keeps a few bytes of its own (the program
 * name) for the life of the process, which is not ours to free. */
extern "C" const char *__lsan_default_suppressions(void) { return "leak:libncbi.so\n"; }
extern "C" const char *__lsan_default_options(void) { return "print_suppressions=0"; }

void ShowMessage(const char *format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  Message(MSG_OK, "%s", text);
}

static bool FileExists(const char *path) {
  struct stat info;
  return stat(path, &info) == 0;
}

static Nlm_Int2 CompileFallbackPair(void) {
  if (!FileExists(kFallbackSource)) return 0;
  return Docbuildile(kFallbackSource, kFallbackTarget) == COMPILE_OK ? 0 : 1;
}

static FILE *OpenHelpList(void) {
  FILE *list = fopen(kHelpList, "r");
  if (!list) return NULL;
  struct stat info;
  if (fstat(fileno(list), &info) != 0 || !S_ISREG(info.st_mode)) {
    fclose(list);
    return NULL;
  }
  return list;
}

extern "C" Nlm_Int2 Nlm_Main(void) {
  struct stat info;
  if (stat(kHelpList, &info) != 0 && errno == ENOENT) return CompileFallbackPair();

  FILE *list = OpenHelpList();
  if (!list) {
    ShowMessage("Cannot open the '%s' file", kHelpList);
    return 1;
  }
  /* Paths of up to 4095 bytes each. */
  char source[4096], target[4096];
  Nlm_Int2 result = 0;
  while (fscanf(list, " %4095s %4095s", source, target) == 2) {
    CompileStatus status = Docbuildile(source, target);
    if (status != COMPILE_OK) result = 1;
    if (status == COMPILE_FATAL) break;
  }
  fclose(list);
  return result;
}
