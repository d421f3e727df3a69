// The staircase window's PostScript hardcopy: the options dialog, the
// HARDCOPY setting, the file (header, prolog, setup, the diagram replayed,
// markers, trailer), the marker operations, and the previewer and printer
// commands.
//
// While a file is open (hcActive), the drawing code writes one PostScript
// line for everything it draws through HcPrintf, in mathematical
// coordinates; the prolog's procedures turn those lines into the picture.
#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <math.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <initializer_list>

#include "cobwebwin.h"
#include "wholefile.h"

namespace cobweb {

int hcActive = 0;
double mpt[2] = {0, 0};

namespace {

FILE *hcFile = nullptr;
locale_t hcLocale = nullptr;  // the "C" numbers of the file while it is written
int hcDropped = 0;            // lines left out because a number could not be printed

// The current choices.
float hcPageWidth = 425.19685f, hcPageHeight = 340.15748f;
float hcCurveWidthFactor = 2, hcLineWidthFactor = 2, hcMarkerFactor = 1;
bool hcColor = false;
int hcFontCur = 0;
int hcFontSize = 10;
StaircaseDescription *Sd = nullptr;  // the description being written

const char kSection[] = "Window_2DGraphic";
const char kKey[] = "HARDCOPY";
const char kDefaultSetting[] = "hardcopy.ps 425.19685 340.15748 2 Times-Roman 10 2 2 1 f t f";
const char kDefaultViewer[] = "ghostview -a5 -magstep 0 %s";
const char kDefaultPrinter[] = "lpr %s";
const char kDefaultTemp[] = "tmp.tmp";
constexpr size_t kNameSize = 4096;
constexpr size_t kCopyLine = 500;
constexpr double kMaxPage = 14400;     // points: 200 inches
constexpr double kMaxFactor = 100;
constexpr double kMaxCoordinate = 1e30;  // PostScript reals are single precision

float hcUnitMult(int unit) {
  switch (unit) {
    case 1: return 72 / 25.4f;
    case 3: return 72;
    default: return 720 / 25.4f;
  }
}

// ---- The setting ---------------------------------------------------------------

struct HcSetting {
  char name[kNameSize];
  double width, height;
  int unit;
  char font[128];
  int size;
  double factors[3];  // curve, line, marker
  bool flags[3];      // colours, show, print
};

// Copies text into buffer, cut to its size.
void CopyInto(char *buffer, size_t size, const char *text) {
  size_t n = strlen(text);
  if (n >= size) n = size - 1;
  memcpy(buffer, text, n);
  buffer[n] = 0;
}

// The next blank-separated word of *text into word (cut to size); false at the end.
bool NextWord(const char **text, char *word, size_t size) {
  const char *p = *text;
  while (*p == ' ' || *p == '\t') ++p;
  if (!*p) {
    *text = p;
    word[0] = 0;
    return false;
  }
  size_t n = 0;
  while (*p && *p != ' ' && *p != '\t') {
    if (n + 1 < size) word[n++] = *p;
    ++p;
  }
  word[n] = 0;
  *text = p;
  return true;
}

// A whole word as a number; false when it is not one.
bool WordNumber(const char *word, double *value) {
  int used = -1;
  double v;
  if (gCore->StrScanf(word, "%lg%n", &v, &used) < 1 || used < 0 || word[used] != 0) return false;
  *value = v;
  return true;
}

bool InRange(double v, double lo, double hi) { return isfinite(v) && v >= lo && v <= hi; }

// Reads the HARDCOPY setting; every field that is missing or unusable keeps
// its default.
void ReadSetting(HcSetting *s) {
  char text[kNameSize];
  const char *stored = gCore->GetParamString(kSection, kKey);
  CopyInto(text, sizeof text, stored ? stored : kDefaultSetting);
  gCore->StrTrim(text);

  *s = HcSetting{};
  CopyInto(s->name, sizeof s->name, "hardcopy.ps");
  s->width = 425.19685;
  s->height = 340.15748;
  s->unit = 2;
  CopyInto(s->font, sizeof s->font, "Times-Roman");
  s->size = 10;
  s->factors[0] = 2;
  s->factors[1] = 2;
  s->factors[2] = 1;
  s->flags[1] = true;

  const char *p = text;
  char word[kNameSize];
  double v;
  if (!NextWord(&p, word, sizeof word)) return;
  CopyInto(s->name, sizeof s->name, word);
  if (NextWord(&p, word, sizeof word) && WordNumber(word, &v) && InRange(v, 1e-6, kMaxPage)) s->width = v;
  if (NextWord(&p, word, sizeof word) && WordNumber(word, &v) && InRange(v, 1e-6, kMaxPage)) s->height = v;
  if (NextWord(&p, word, sizeof word) && WordNumber(word, &v) && (v == 1 || v == 2 || v == 3))
    s->unit = static_cast<int>(v);
  if (NextWord(&p, word, sizeof word)) CopyInto(s->font, sizeof s->font, word);
  if (NextWord(&p, word, sizeof word) && WordNumber(word, &v) && InRange(v, -1e9, 1e9))
    s->size = static_cast<int>(v);
  for (double &f : s->factors)
    if (NextWord(&p, word, sizeof word) && WordNumber(word, &v) && InRange(v, 0, kMaxFactor)) f = v;
  for (bool &b : s->flags)
    if (NextWord(&p, word, sizeof word)) b = word[0] == 't';
}

// ---- The dialog ------------------------------------------------------------------

struct HardcopyWork {
  ClassW w;
  HObj window;
  HObj fileField, fontList, sizeList, widthField, heightField, unitPopup;
  HObj factorFields[3];  // curve, line, marker
  HObj colorBox, showBox, printBox;
  int unit;  // the unit the width and height fields show
};

HardcopyWork *WorkOf(HObj control) {
  return static_cast<HardcopyWork *>(gInter->WindowGetExtra(gInter->WindowOfObject(control)));
}

void SetNumber(HObj field, double v) {
  char text[64];
  gCore->StrPrintf(text, "%g", v);
  gInter->ObjectSetTitle(field, text);
}

bool FieldNumber(HObj field, double *v) {
  char text[256];
  gInter->ObjectGetTitle(field, text, sizeof text);
  return gCore->StrScanf(text, "%lg", v) == 1;
}

// The width and height fields follow the unit: their values are converted
// from the unit shown so far into the new one.
void UnitChanged(HObj popup) {
  HardcopyWork *work = WorkOf(popup);
  if (!work) return;
  int unit = static_cast<int>(gInter->ObjectGetValue(popup));
  if (unit < 1 || unit > 3) return;
  for (HObj field : {work->widthField, work->heightField}) {
    double v;
    if (FieldNumber(field, &v)) SetNumber(field, v * hcUnitMult(work->unit) / hcUnitMult(unit));
  }
  work->unit = unit;
}

void Browse(HObj button) {
  HardcopyWork *work = WorkOf(button);
  if (!work) return;
  char *current = static_cast<char *>(gCore->MemAlloc(kNameSize));
  char *chosen = static_cast<char *>(gCore->MemAlloc(kNameSize));
  if (current && chosen) {
    gInter->ObjectGetTitle(work->fileField, current, kNameSize);
    if (gInter->myGetOutputFileName(chosen, kNameSize, current) && chosen[0])
      gInter->ObjectSetTitle(work->fileField, chosen);
  }
  gCore->MemFree(current);
  gCore->MemFree(chosen);
}

void CloseDialog(HardcopyWork *work) {
  ClassW w = work->w;
  HObj dialog = work->window;
  gInter->ObjectSelect(w->window);
  gCore->MemFree(work);
  gInter->ObjectRemove(dialog);
  U->UnlockInterface();
  U->ResetDialogContext();
}

void HardcopyCancel(HObj button) {
  if (HardcopyWork *work = WorkOf(button)) CloseDialog(work);
}
void HardcopyClose(HObj window) {
  if (auto *work = static_cast<HardcopyWork *>(gInter->WindowGetExtra(window))) CloseDialog(work);
}
void HardcopyHelp(HObj) { U->ShowHelp(nullptr); }

// ---- The file ------------------------------------------------------------------------

// The prolog's procedures.  Margins, line widths and marker sizes are in
// points; the diagram's lines give mathematical coordinates, which GM2P maps
// onto the page, so that every stroke is made with the page's own matrix.
const char *const kPrologHead[] = {
    "%%BeginProlog",
    "%%BeginResource: graphics",
    "% [lm rm tm bm] i v -> [..]: adds v to margin i",
    "/PUT4 { 2 index 2 index get add 2 index 3 1 roll put } bind def",
    nullptr};

const char *const kPrologBody[] = {
    "/GMWW GMXMAXW GMXMINW sub def",
    "/GMHW GMYMAXW GMYMINW sub def",
    "/GMW { GMWW } bind def",
    "/GMH { GMHW } bind def",
    "/ISCOLOR { systemdict /setrgbcolor known ISCOLORW and } bind def",
    "/BWCOLOR 0 def",
    "/BWSWAP { /BWCOLOR 1 BWCOLOR sub def } bind def",
    "% margins of the plotting area: elements 0 to 3 of GP?M",
    "/GPLM { GP?M 0 get } bind def",
    "/GPRM { GP?M 1 get } bind def",
    "/GPTM { GP?M 2 get } bind def",
    "/GPBM { GP?M 3 get } bind def",
    "% -> old matrix; the window's mathematical coordinates map onto the area",
    "/GSETMATH { matrix currentmatrix",
    "  GPLM GPBM translate",
    "  GPW GPLM sub GPRM sub GMWW div GPH GPTM sub GPBM sub GMHW div scale",
    "  GMXMINW neg GMYMINW neg translate } bind def",
    "% x y -> the point on the page",
    "/GM2P { GSETMATH 3 1 roll transform 3 -1 roll setmatrix itransform } bind def",
    "% -> height of \"0\", extra depth of \"0p\"",
    "/GSTDHD { gsave newpath 0 0 moveto (0) false charpath flattenpath pathbbox",
    "  exch pop exch pop exch pop",
    "  newpath 0 0 moveto (0p) false charpath flattenpath pathbbox",
    "  pop pop exch pop neg grestore } bind def",
    "/GSTDW { (W) stringwidth pop } bind def",
    "% a b c d -> a*c + b*d",
    "/GSPW { 3 -1 roll mul 3 1 roll mul add } bind def",
    "% [(s1) ...] -> the widest string's width",
    "/GWIDEST { 0 exch { stringwidth pop 2 copy lt { exch } if pop } forall } bind def",
    "/GPLMW { GSTDW mul exch GWIDEST add 0 exch PUT4 } bind def",
    "/GPRMW { GSTDW mul exch GWIDEST add 1 exch PUT4 } bind def",
    "/GPTMW { GSTDHD GSPW 2 exch PUT4 } bind def",
    "/GPBMW { GSTDHD GSPW 3 exch PUT4 } bind def",
    "% hf df (s) x y -> x tick and its label",
    "/GXS { GM2P /gy exch def /gx exch def /gs exch def /gdf exch def /ghf exch def",
    "  newpath gx gy moveto 0 GSTDW 2 div rlineto 1 GLWIDTH setlinewidth stroke",
    "  GSTDHD /gd exch def /gh exch def",
    "  gx gs stringwidth pop 2 div sub gy ghf gh mul sub gdf gd mul add moveto gs show } bind def",
    "% rf (s) x y -> y tick and its label",
    "/GYS { GM2P /gy exch def /gx exch def /gs exch def /grf exch def",
    "  newpath gx gy moveto GSTDW 2 div 0 rlineto 1 GLWIDTH setlinewidth stroke",
    "  GSTDHD pop /gh exch def",
    "  gx grf GSTDW mul sub gs stringwidth pop sub gy gh 2 div sub moveto gs show } bind def",
    "/GXL { GMXMAXW GMYMINW GM2P /gy exch def /gx exch def /gs exch def",
    "  GSTDHD pop /gh exch def",
    "  gx gs stringwidth pop sub GSTDW 2 div sub gy gh 2 div add moveto gs show } bind def",
    "/GYL { GMXMINW GMYMAXW GM2P /gy exch def /gx exch def /gs exch def",
    "  GSTDHD add /gh exch def",
    "  gx GSTDW 2 div add gy gh sub moveto gs show } bind def",
    "/GXA { gsave 1 GLWIDTH setlinewidth [] 0 setdash GMXMINW 0 GMXMAXW 0 LINE grestore } bind def",
    "/GYA { gsave 1 GLWIDTH setlinewidth [] 0 setdash 0 GMYMINW 0 GMYMAXW LINE grestore } bind def",
    "/GXG { gsave 1 GLWIDTH setlinewidth [1 3] 0 setdash",
    "  dup GMYMINW exch GMYMAXW LINE grestore } bind def",
    "/GYG { gsave 1 GLWIDTH setlinewidth [1 3] 0 setdash",
    "  GMXMINW exch dup GMXMAXW exch LINE grestore } bind def",
    "/GFRAME { newpath GPLM GPBM moveto GPW GPRM sub GPBM lineto",
    "  GPW GPRM sub GPH GPTM sub lineto GPLM GPH GPTM sub lineto closepath",
    "  gsave 1 GLWIDTH setlinewidth [] 0 setdash stroke grestore clip newpath } bind def",
    "/GUNITCIRCLE { GSETMATH newpath 0 0 1 0 360 arc setmatrix",
    "  gsave 1 GLWIDTH setlinewidth stroke grestore newpath } bind def",
    "% width style -> the pen: 1 solid, 2 dotted, other positive styles dashed",
    "/PEN { exch GCWIDTH dup setlinewidth exch 0 setlinecap",
    "  dup 2 eq { pop 1 setlinecap [ 0 3 -1 roll 2.5 mul 1 max ] 0 setdash }",
    "  { 1 gt { [ exch 4 mul 2 max dup ] 0 setdash } { pop [] 0 setdash } ifelse } ifelse } bind def",
    "/COLOR { ISCOLOR { setrgbcolor } { pop pop pop BWCOLOR setgray } ifelse } bind def",
    "/POINT { GM2P newpath currentlinewidth 2 div 0 360 arc fill } bind def",
    "/LINE { GM2P 4 2 roll GM2P newpath moveto lineto stroke } bind def",
    "% x y radius r g b -> a circle of GMSCALE(radius) points around (x, y)",
    "/CIRCLE { COLOR GMSCALE 3 1 roll GM2P 3 -1 roll newpath 0 360 arc } bind def",
    "/FRAMECIRCLE { CIRCLE stroke } bind def",
    "/PAINTCIRCLE { CIRCLE fill } bind def",
    "% rxn ryn ... rx1 ry1 n x y r g b -> a polygon from (x, y) moved by",
    "% (rx1, ry1), continued by the further steps, each scaled by GMSCALE",
    "/POLY { COLOR GM2P newpath moveto dup 0 gt {",
    "  3 1 roll GMSCALE exch GMSCALE exch rmoveto",
    "  1 sub { GMSCALE exch GMSCALE exch rlineto } repeat closepath } { pop } ifelse } bind def",
    "/FRAMEPOLY { POLY stroke } bind def",
    "/PAINTPOLY { POLY fill } bind def",
    "% (s) ow oh mw mh ox oy x y -> the string at (x, y) moved by ow string",
    "% widths, oh heights, mw and mh markers and ox and oy points",
    "/STRMARKER { GM2P /gy exch def /gx exch def /goy exch def /gox exch def",
    "  /gmh exch def /gmw exch def /goh exch def /gow exch def /gs exch def",
    "  GSTDHD pop /gh exch def",
    "  gx gs stringwidth pop gow mul add 1 GMSCALE gmw mul add gox add",
    "  gy gh goh mul add 1 GMSCALE gmh mul add goy add moveto gs show } bind def",
    "%%EndResource",
    "%%EndProlog",
    "",
    "",
    nullptr};

void PutLines(FILE *f, const char *const *lines) {
  for (; *lines; ++lines) {
    gCore->FilePuts(*lines, f);
    gCore->FilePuts("\n", f);
  }
}

void WriteHeader(FILE *f) {
  char date[256] = "";
  gCore->DateTimeStr(date, 1, 1);
  gCore->FilePuts("%!PS-Adobe-3.0\n", f);
  gCore->FilePuts("%%Creator: Morvald 1.5\n", f);
  gCore->FilePuts("%%CreationDate: ", f);
  gCore->FilePuts(date, f);
  gCore->FilePuts("\n", f);
  gCore->FilePuts("%%Pages:1\n", f);
  gCore->FilePrintf(f, "%%%%BoundingBox: 0 0 %g %g\n", static_cast<double>(hcPageWidth),
                    static_cast<double>(hcPageHeight));
  gCore->FilePuts("%%EndComments\n", f);
  gCore->FilePuts("\n", f);
}

void WriteProlog(FILE *f, const StaircaseDescription *d) {
  PutLines(f, kPrologHead);
  gCore->FilePrintf(f, "/GPW %g def\n", static_cast<double>(hcPageWidth));
  gCore->FilePrintf(f, "/GPH %g def\n", static_cast<double>(hcPageHeight));
  gCore->FilePrintf(f, "/GMXMINW %g def\n", d->x.min);
  gCore->FilePrintf(f, "/GMXMAXW %g def\n", d->x.max);
  gCore->FilePrintf(f, "/GMYMINW %g def\n", d->y.min);
  gCore->FilePrintf(f, "/GMYMAXW %g def\n", d->y.max);
  gCore->FilePrintf(f, "/GCWIDTH { %g mul 0.5 mul } bind def\n", static_cast<double>(hcCurveWidthFactor));
  gCore->FilePrintf(f, "/GLWIDTH { %g mul 0.5 mul } bind def\n", static_cast<double>(hcLineWidthFactor));
  gCore->FilePrintf(f, "/GMSCALE { %g mul 2 div } bind def\n", static_cast<double>(hcMarkerFactor));
  gCore->FilePrintf(f, "/ISCOLORW %s def\n", hcColor ? "true" : "false");
  PutLines(f, kPrologBody);
}

void WriteSetup(FILE *f, const char *font) {
  gCore->FilePuts("%%BeginSetup\n", f);
  gCore->FilePrintf(f, "  /%s findfont\n", font);
  gCore->FilePrintf(f, "  %i scalefont setfont\n", hcFontSize);
  gCore->FilePuts("  1 setlinecap\n", f);
  gCore->FilePuts("%lpr% 72 72 translate\n", f);
  gCore->FilePuts("%%EndSetup\n", f);
  gCore->FilePuts("\n", f);
}

bool LimitsPrintable(const StaircaseDescription *d) {
  for (double v : {d->x.min, d->x.max, d->y.min, d->y.max})
    if (!InRange(v, -kMaxCoordinate, kMaxCoordinate)) return false;
  return d->x.min < d->x.max && d->y.min < d->y.max;
}

// Writes the whole file; whether it was written is told by the stream's
// error flag, which WholeFile::Commit checks.
void WriteHardcopy(ClassW w, FILE *f, const char *font) {
  Sd = D(w);
  hcFile = f;
  hcDropped = 0;
  hcLocale = newlocale(LC_NUMERIC_MASK, "C", nullptr);
  hcActive = 1;
  U->BeginHardcopy(w, f);
  WriteHeader(f);
  WriteProlog(f, Sd);
  WriteSetup(f, font);
  U->PushCurrentWindow(w);
  U->MenuRedrawDiagram(0);
  U->PopCurrentWindow();
  gCore->FilePuts("%BeginMarkers:\n", f);
  gCore->FilePuts("%EndMarkers:\n", f);
  gCore->FilePuts("showpage\n", f);
  gCore->FilePuts("%%Trailer\n", f);
  gCore->FilePuts("%%EOF\n", f);
  hcActive = 0;
  hcFile = nullptr;
  if (hcLocale) freelocale(hcLocale);
  hcLocale = nullptr;
  Sd = nullptr;
}

// ---- Commands ------------------------------------------------------------------------

// Whether a shell reads the byte as more than itself somewhere in a word:
// quotes, expansions, escapes, operators, patterns, brace and tilde
// expansion, history, comments and assignments; blanks and control bytes
// (line breaks among them) end words or commands.
bool ShellReadsSpecially(char c) {
  auto byte = static_cast<unsigned char>(c);
  return byte <= ' ' || byte == 0x7f || strchr("'\"`$\\;|&<>()[]{}*?~!#=", c) != nullptr;
}

bool IsBlankOfWords(char c) { return c == ' ' || c == '\t'; }

// Whether the template is plain words: blanks between the words, and in
// them nothing a shell reads specially but a "=" after the first word
// (where it assigns nothing).  A shell would read such a template as just
// these words, so running them without one keeps what the template means.
bool PlainWords(const char *templ) {
  const char *first = templ + strspn(templ, " \t");
  const char *firstEnd = first + strcspn(first, " \t");
  for (const char *p = templ; *p; ++p)
    if (!IsBlankOfWords(*p) && !(*p == '=' && p >= firstEnd) && ShellReadsSpecially(*p)) return false;
  return true;
}

// The words of a plain template copied into `text`, each ended by a 0,
// the name written where `at` (the first "%s", or null) stands, also
// inside a longer word: the name is always part of one word, however many
// blanks it holds.  Their starts go to `words`, ended by a null; the
// number of words.
size_t SplitWords(const char *templ, const char *at, const char *name, char *text, char **words) {
  size_t n = 0;
  for (const char *p = templ; *p;) {
    if (IsBlankOfWords(*p)) {
      ++p;
      continue;
    }
    words[n++] = text;
    while (*p && !IsBlankOfWords(*p)) {
      if (p == at) {
        text = stpcpy(text, name);
        p += 2;
      } else {
        *text++ = *p++;
      }
    }
    *text++ = 0;
  }
  words[n] = nullptr;
  return n;
}

// Runs the program (looked up on PATH unless it is a path) with these
// arguments and waits for it; whether it ran and exited with status 0.
bool RunAndWait(const char *program, char *const argv[]) {
  pid_t pid;
  int status = 0;
  bool ran = posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) == 0;
  while (ran && waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) ran = false;
  return ran && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs the words of a plain template without a shell, the name in place of
// `at` (the first "%s", or null); whether the program ran and succeeded.
bool RunWords(const char *templ, const char *at, const char *name) {
  size_t length = strlen(templ);
  char *text = static_cast<char *>(gCore->MemAlloc(length + strlen(name) + 1));
  auto **words = static_cast<char **>(gCore->MemAlloc((length / 2 + 2) * sizeof(char *)));
  bool ok = text && words && SplitWords(templ, at, name, text, words) > 0 && RunAndWait(words[0], words);
  gCore->MemFree(text);
  gCore->MemFree(words);
  return ok;
}

// Runs the template through "sh -c", the name written in place of `at`;
// whether the shell ran and succeeded.
bool RunInShell(const char *templ, const char *at, const char *name) {
  size_t head = at ? static_cast<size_t>(at - templ) : strlen(templ);
  size_t size = strlen(templ) + strlen(name) + 1;
  char *command = static_cast<char *>(gCore->MemAlloc(size));
  if (!command) return false;
  snprintf(command, size, "%.*s%s%s", static_cast<int>(head), templ, at ? name : "", at ? at + 2 : "");
  char shell[] = "sh", dashC[] = "-c";
  char *const argv[] = {shell, dashC, command, nullptr};
  bool ok = RunAndWait("/bin/sh", argv);
  gCore->MemFree(command);
  return ok;
}

// Whether the shell may read the name: false, after a message naming the
// first byte of it a shell reads specially, when it holds one.
bool ShellMayRead(const char *templ, const char *name) {
  const char *p = name;
  while (*p && !ShellReadsSpecially(*p)) ++p;
  if (!*p) return true;
  char byte[32];
  bool control = static_cast<unsigned char>(*p) < ' ' || *p == 0x7f;
  if (*p == ' ') snprintf(byte, sizeof byte, "a blank");
  else if (*p == '\n') snprintf(byte, sizeof byte, "a line break");
  else if (control) snprintf(byte, sizeof byte, "the control byte 0x%02x", *p);
  else snprintf(byte, sizeof byte, "'%c'", *p);
  gCore->MessageShow(MSG_OK, "Hardcopy: the command \"%s\" is run by the shell, and the file name \"%s\" holds %s, "
                             "which a shell reads specially; the command was not run",
                     templ, name, byte);
  return false;
}

// Runs the command of setting key (the template `fallback` without one)
// for the file `name`, and waits for it.  The first "%s" of the template
// stands for the name; a relative name gets "./" before it, so that no
// program takes it for an option ("-x"), a command of its own ("+cmd" to
// vim) or a pipe ("|cmd" to perl); what a program does with an argument
// it reads as code (sh -c %s, perl -n with a name ending in "|") is the
// template's.  A template of plain words runs
// without a shell, the name one of its words whatever it holds.  Any other
// template runs through "sh -c" with the name written where "%s" stands,
// and only for a name holding nothing a shell reads specially: such a name
// means the same however often a shell reads it, so nothing in it runs.
void RunCommand(const char *key, const char *fallback, const char *name) {
  char templ[kNameSize];
  const char *stored = gCore->GetParamString("Visual", key);
  CopyInto(templ, sizeof templ, stored ? stored : fallback);
  char argument[kNameSize + 2];
  snprintf(argument, sizeof argument, "%s%s", name[0] == '/' ? "" : "./", name);
  const char *at = strstr(templ, "%s");
  bool plain = PlainWords(templ);
  if (!plain && at && !ShellMayRead(templ, name)) return;
  if (!(plain ? RunWords(templ, at, argument) : RunInShell(templ, at, argument)))
    gCore->MessageShow(MSG_OK, "Hardcopy: the command \"%s\" failed for the file \"%s\"", templ, name);
}

// Opens a scratch file of our own: TEMP itself when no file has that name,
// else a fresh name beside it.  It never follows a link and never opens a
// file that exists, so no file of the user's is overwritten.  The name
// created goes to `created` (size kNameSize); null when none could be made.
FILE *CreateScratch(const char *temp, char *created) {
  CopyInto(created, kNameSize, temp);
  int fd = open(created, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY, 0600);
  if (fd < 0 && errno == EEXIST && strlen(temp) + 8 < kNameSize) {
    snprintf(created, kNameSize, "%s.XXXXXX", temp);
    fd = mkstemp(created);  // a new scratch file of our own, replacing no file (so not wholefile.h)
  }
  if (fd < 0) return nullptr;
  FILE *f = fdopen(fd, "w");
  if (!f) {
    close(fd);
    unlink(created);
  }
  return f;
}

// Copies the file to a new scratch file, the "%lpr%" lines without their
// first 5 characters; false (and nothing left behind) when the copy could
// not be made.
bool CopyForPrinter(const char *name, const char *temp, char *scratch) {
  FILE *in = gCore->FileOpen(name, "r");
  if (!in) return false;
  FILE *out = CreateScratch(temp, scratch);
  if (!out) {
    gCore->FileClose(in);
    return false;
  }
  char line[kCopyLine + 1];
  bool lineStart = true;
  while (gCore->FileGets(line, sizeof line, in)) {
    const char *text = line;
    if (lineStart && strncmp(line, "%lpr%", 5) == 0) text += 5;
    fputs(text, out);
    size_t n = strlen(line);
    lineStart = n > 0 && line[n - 1] == '\n';
  }
  bool ok = !ferror(in) && !ferror(out);
  gCore->FileClose(in);
  if (fclose(out) != 0) ok = false;
  if (!ok) unlink(scratch);
  return ok;
}

// Whether the two names reach one file (the same name, or another path or
// link to it).
bool SameFile(const char *a, const char *b) {
  if (strcmp(a, b) == 0) return true;
  struct stat sa, sb;
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void Print(const char *name) {
  char temp[kNameSize], scratch[kNameSize];
  const char *stored = gCore->GetParamString("Files", "TEMP");
  CopyInto(temp, sizeof temp, stored ? stored : kDefaultTemp);
  if (SameFile(temp, name)) {  // copying the file onto itself would empty it
    gCore->MessageShow(MSG_OK, "Hardcopy: the scratch file for printing is the hardcopy itself; nothing is printed");
    return;
  }
  // Without a complete copy the printer command is not run: it would print
  // whatever the scratch name held before, or nothing at all.
  if (!CopyForPrinter(name, temp, scratch)) {
    gInter->Warning("HC_OPEN", temp);
    return;
  }
  RunCommand("HCPRINTER", kDefaultPrinter, scratch);
  unlink(scratch);  // ours, made for this print only
}

// ---- OK --------------------------------------------------------------------------------

// Whether text holds a reference "$(" section "." key ")" as the settings
// file reads one: a section of at least one character up to the first ".",
// then a key of at least one character up to a ")".
bool HoldsSettingReference(const char *text) {
  for (const char *p = strstr(text, "$("); p; p = strstr(p + 1, "$(")) {
    const char *dot = strchr(p + 2, '.');
    if (dot && dot > p + 2 && dot[1] && dot[1] != ')' && strchr(dot + 2, ')')) return true;
  }
  return false;
}

// The file name is kept in the HARDCOPY setting, which reads "~" as a line
// break and a reference "$(Section.Key)" as that setting's value, and ends
// the name at a blank or a tab: a name holding any of them would not read
// back, and the next hardcopy would go to another file.  False after a
// message naming the character.
bool NameReadsBack(const char *name) {
  if (strchr(name, '~')) {
    gCore->MessageShow(MSG_OK, "Hardcopy: the file name \"%s\" holds '~', which the settings file reads back as "
                               "a line break; choose a name without it", name);
    return false;
  }
  if (HoldsSettingReference(name)) {
    gCore->MessageShow(MSG_OK, "Hardcopy: the file name \"%s\" holds '$' in a reference \"$(Section.Key)\", "
                               "which the settings file reads back as another setting's value; choose a name "
                               "without it", name);
    return false;
  }
  if (const char *blank = strpbrk(name, " \t")) {
    gCore->MessageShow(MSG_OK, "Hardcopy: the file name \"%s\" holds %s, at which the settings file ends the "
                               "name when it reads it back; choose a name without it",
                       name, *blank == ' ' ? "a blank" : "a tab");
    return false;
  }
  return true;
}

bool ReadChoices(HardcopyWork *work, double *width, double *height, double factors[3]) {
  char name[kNameSize];
  gInter->ObjectGetTitle(work->fileField, name, sizeof name);
  if (!NameReadsBack(name)) return false;
  float mult = hcUnitMult(static_cast<int>(gInter->ObjectGetValue(work->unitPopup)));
  if (!FieldNumber(work->widthField, width) || !FieldNumber(work->heightField, height) ||
      !InRange(*width * mult, 1e-3, kMaxPage) || !InRange(*height * mult, 1e-3, kMaxPage)) {
    gCore->MessageShow(MSG_OK, "Hardcopy: the width and height must be numbers greater than 0 and "
                               "at most 200 in");
    return false;
  }
  for (int i = 0; i < 3; ++i)
    if (!FieldNumber(work->factorFields[i], &factors[i]) || !InRange(factors[i], 0, kMaxFactor)) {
      gCore->MessageShow(MSG_OK, "Hardcopy: the scale factors must be numbers from 0 to 100");
      return false;
    }
  StaircaseDescription *d = D(work->w);
  if (!d || !LimitsPrintable(d)) {
    gCore->MessageShow(MSG_OK, "Hardcopy: the window's limits cannot be printed");
    return false;
  }
  return true;
}

void HardcopyOk(HObj button) {
  HardcopyWork *work = WorkOf(button);
  if (!work) return;
  ClassW w = work->w;
  double width, height, factors[3];
  if (!ReadChoices(work, &width, &height, factors)) return;
  gInter->ObjectHide(work->window);

  char *name = static_cast<char *>(gCore->MemAlloc(kNameSize));
  char *setting = static_cast<char *>(gCore->MemAlloc(kNameSize + 512));
  if (!name || !setting) {
    gCore->MemFree(name);
    gCore->MemFree(setting);
    CloseDialog(work);
    return;
  }
  gInter->ObjectGetTitle(work->fileField, name, kNameSize);
  // The file is replaced whole (wholefile.h): a write that fails, or a
  // signal that ends the program during the redraw, leaves the user's file
  // as it was.  A pipe, a device, a directory, a file the user may not
  // write and another user's link in a shared directory are refused.
  morv::WholeFile target;
  FILE *f = target.Begin(name, 0666) ? target.Stream() : nullptr;
  if (!f) gInter->Warning("HC_OPEN", name);

  int unit = static_cast<int>(gInter->ObjectGetValue(work->unitPopup));
  if (unit < 1 || unit > 3) unit = 2;
  float mult = hcUnitMult(unit);
  hcPageWidth = static_cast<float>(width) * mult;
  hcPageHeight = static_cast<float>(height) * mult;
  hcCurveWidthFactor = static_cast<float>(factors[0]);
  hcLineWidthFactor = static_cast<float>(factors[1]);
  hcMarkerFactor = static_cast<float>(factors[2]);
  hcColor = gInter->ObjectGetStatus(work->colorBox) != 0;
  bool show = gInter->ObjectGetStatus(work->showBox) != 0;
  bool print = gInter->ObjectGetStatus(work->printBox) != 0;

  int16_t fontCount = *U->PSFontCount;
  const char *const *fonts = *U->PSFontNames;
  int32_t fontChoice = gInter->ObjectGetValue(work->fontList);
  hcFontCur = fontChoice >= 1 && fontChoice <= fontCount ? fontChoice - 1 : 0;
  const char *font = fontCount > 0 && fonts ? fonts[hcFontCur] : "Times-Roman";
  int32_t sizeChoice = gInter->ObjectGetValue(work->sizeList);
  hcFontSize = sizeChoice >= 1 && sizeChoice <= 9 ? static_cast<int>(sizeChoice) + 7 : 8;

  CopyInto(setting, kNameSize + 512, name);
  size_t at = strlen(setting);
  gCore->StrPrintf(setting + at, " %g %g %i", static_cast<double>(hcPageWidth),
                   static_cast<double>(hcPageHeight), unit);
  at = strlen(setting);
  snprintf(setting + at, kNameSize + 512 - at, " %.100s", font);
  at = strlen(setting);
  gCore->StrPrintf(setting + at, " %i %g %g %g %c %c %c", hcFontSize, static_cast<double>(hcCurveWidthFactor),
                   static_cast<double>(hcLineWidthFactor), static_cast<double>(hcMarkerFactor),
                   hcColor ? 't' : 'f', show ? 't' : 'f', print ? 't' : 'f');
  gCore->SetParam(kSection, kKey, setting);

  bool written = false;
  if (f) {
    WriteHardcopy(w, f, font);
    written = target.Commit();
  }
  if (f && hcDropped > 0)
    gCore->MessageShow(MSG_OK, "Hardcopy: %i drawing lines with numbers that cannot be printed were left out",
                       hcDropped);
  if (f && !written) gCore->MessageShow(MSG_OK, "Hardcopy: the file \"%s\" could not be written", name);
  // Nothing runs for a file that was not written.
  if (written && show) RunCommand("HCVIEWER", kDefaultViewer, name);
  if (written && print) Print(name);
  gCore->MemFree(name);
  gCore->MemFree(setting);
  CloseDialog(work);
}

HObj Prompt(HObj parent, const char *text) {
  return gInter->PromptCreate(parent, text, 0, *gInter->DialogTextHeight, *gInter->ProgramFont, 'l');
}

}  // namespace

// ---- Writing during the replay ---------------------------------------------------------

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// True when every number token of the text (outside strings and comments)
// is finite and within the range PostScript reals can hold.
bool NumbersPrintable(const char *text) {
  const char *p = text;
  while (*p) {
    if (IsBlank(*p)) {
      ++p;
      continue;
    }
    if (*p == '%') {  // a comment to the end of the line
      while (*p && *p != '\n') ++p;
      continue;
    }
    if (*p == '(') {  // a string, with its escapes and nested parentheses
      int depth = 0;
      for (; *p; ++p) {
        if (*p == '\\' && p[1]) {
          ++p;
          continue;
        }
        if (*p == '(') ++depth;
        if (*p == ')' && --depth == 0) {
          ++p;
          break;
        }
      }
      continue;
    }
    const char *start = p;
    while (*p && !IsBlank(*p) && *p != '(' && *p != '%') ++p;
    char token[64];
    size_t n = static_cast<size_t>(p - start);
    if (n >= sizeof token) continue;
    memcpy(token, start, n);
    token[n] = 0;
    char *end = nullptr;
    double v = strtod(token, &end);
    if (end == token || *end) continue;  // a name, not a number
    if (!isfinite(v) || fabs(v) > kMaxCoordinate) return false;
  }
  return true;
}

}  // namespace

void HcPrintf(const char *format, ...) {
  if (!hcActive || !hcFile) return;
  locale_t old = hcLocale ? uselocale(hcLocale) : nullptr;
  char small[512];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(small, sizeof small, format, args);
  va_end(args);
  char *text = small;
  if (n >= static_cast<int>(sizeof small)) {
    text = static_cast<char *>(gCore->MemAlloc(static_cast<size_t>(n) + 1));
    if (text) {
      va_start(args, format);
      vsnprintf(text, static_cast<size_t>(n) + 1, format, args);
      va_end(args);
    }
  }
  bool printable = n >= 0 && text && NumbersPrintable(text);
  if (old) uselocale(old);
  if (printable) gCore->FilePuts(text, hcFile);
  else ++hcDropped;
  if (text && text != small) gCore->MemFree(text);
}

void HcPrintString(const char *text) {
  if (!hcActive || !hcFile) return;
  gCore->FilePuts("(", hcFile);
  char c[2] = {0, 0};
  for (const char *p = text ? text : ""; *p; ++p) {
    if (*p == '\\' || *p == '(' || *p == ')') gCore->FilePuts("\\", hcFile);
    c[0] = *p;
    gCore->FilePuts(c, hcFile);
  }
  gCore->FilePuts(")", hcFile);
}

// ---- The dialog's opening --------------------------------------------------------------

void lHardcopy(int16_t) {
  ClassW w = MenuWindow();
  if (!w || !D(w)) return gCore->Beep();
  auto *work = static_cast<HardcopyWork *>(gCore->MemAlloc(sizeof(HardcopyWork)));
  if (!work) return gCore->Beep();
  memset(work, 0, sizeof *work);
  work->w = w;
  U->LockInterface();

  int16_t lw = *gInter->StdCharWidth, lh = *gInter->StdLineHeight;
  HObj win = gInter->WindowCreateFixed(-50, -50, static_cast<int16_t>(-lw), static_cast<int16_t>(-lh),
                                       "Hardcopy options", HardcopyClose);
  work->window = win;
  gInter->WindowSetExtra(win, work, nullptr);

  HObj file = U->CreateTitledGroup(win, 2, 0, "File");
  gInter->GroupSetSpacing(file, lw, 0);
  gInter->GroupSetMargins(file, lw, static_cast<int16_t>(lh / 2));
  work->fileField = gInter->TextCreateDialog(file, "", 20, nullptr);
  gInter->ButtonCreatePush(file, "Browse", Browse);

  HObj picture = U->CreateTitledGroup(win, 3, 0, "Picture");
  gInter->GroupSetSpacing(picture, lw, 0);
  gInter->GroupSetMargins(picture, lw, static_cast<int16_t>(lh / 2));
  HObj g = U->CreatePlainGroup(picture, 2, 0, 0);
  Prompt(g, "Width");
  work->widthField = gInter->TextCreateDialog(g, "", 5, nullptr);
  g = U->CreatePlainGroup(picture, 2, 0, 0);
  Prompt(g, "Height");
  work->heightField = gInter->TextCreateDialog(g, "", 5, nullptr);
  work->unitPopup = gInter->PopupCreate(picture, 0, UnitChanged);
  {
    char units[] = "mm cm in";
    const char *p = units;
    char word[8];
    while (NextWord(&p, word, sizeof word)) gInter->PopupAddItem(work->unitPopup, word);
  }

  HObj fonts = U->CreateTitledGroup(win, 2, 0, "Font");
  work->fontList = gInter->ListCreateSingle(fonts, 15, 5, nullptr);
  int16_t fontCount = *U->PSFontCount;
  const char *const *fontNames = *U->PSFontNames;
  for (int16_t i = 0; i < fontCount && fontNames; ++i) gInter->ListAddItem(work->fontList, fontNames[i]);
  work->sizeList = gInter->ListCreateSingle(fonts, 4, 5, nullptr);
  for (int size = 8; size <= 16; ++size) {
    char text[8];
    gCore->StrPrintf(text, "%i", size);
    gInter->ListAddItem(work->sizeList, text);
  }

  HObj options = U->CreateTitledGroup(win, 2, 0, "Options");
  const char *factorPrompts[3] = {"Curve width scale factor", "Line width scale factor", "Marker scale factor"};
  for (int i = 0; i < 3; ++i) {
    Prompt(options, factorPrompts[i]);
    work->factorFields[i] = gInter->TextCreateDialog(options, "", 2, nullptr);
  }
  work->colorBox = gInter->CheckBoxCreate(options, "Try to preserve colors", nullptr);
  gInter->LayoutBreak(options);
  work->showBox = gInter->CheckBoxCreate(options, "Show on screen", nullptr);
  work->printBox = gInter->CheckBoxCreate(options, "Send to printer", nullptr);

  // The controls show the stored choices.
  HcSetting *s = static_cast<HcSetting *>(gCore->MemAlloc(sizeof(HcSetting)));
  if (s) {
    ReadSetting(s);
    gInter->ObjectSetTitle(work->fileField, s->name);
    work->unit = s->unit;
    SetNumber(work->widthField, s->width / hcUnitMult(s->unit));
    SetNumber(work->heightField, s->height / hcUnitMult(s->unit));
    gInter->ObjectSetValue(work->unitPopup, s->unit);
    for (int16_t i = 0; i < fontCount && fontNames; ++i)
      if (strcmp(fontNames[i], s->font) == 0) {
        gInter->ObjectSetValue(work->fontList, i + 1);
        gInter->ObjectSetOffset(work->fontList, 0, i);
        break;
      }
    if (s->size >= 8 && s->size <= 16) {
      gInter->ObjectSetValue(work->sizeList, s->size - 7);
      gInter->ObjectSetOffset(work->sizeList, 0, static_cast<int16_t>(s->size - 8));
    }
    for (int i = 0; i < 3; ++i) SetNumber(work->factorFields[i], s->factors[i]);
    gInter->ObjectSetStatus(work->colorBox, s->flags[0]);
    gInter->ObjectSetStatus(work->showBox, s->flags[1]);
    gInter->ObjectSetStatus(work->printBox, s->flags[2]);
    gCore->MemFree(s);
  }

  gInter->LayoutAlign(2, file, picture, fonts, options, nullptr);
  U->SetDialogContext("kh_1DSWinHardcopy", 0, "Waiting for hardcopy options");
  U->CreateDialogButtons(win, options, HardcopyOk, HardcopyCancel, HardcopyHelp);
  gInter->ObjectShow(win);
  gInter->TextSetSelection(work->fileField, 0, 0);
}

// ---- Marker operations ---------------------------------------------------------------------

namespace {

bool AnchorPrintable() { return InRange(mpt[0], -kMaxCoordinate, kMaxCoordinate) && InRange(mpt[1], -kMaxCoordinate, kMaxCoordinate); }

void PutColor(const char *op) {
  uint8_t r = 0, g = 0, b = 0;
  gInter->ColorDecode(gInter->ColorGet(), &r, &g, &b);
  HcPrintf("%g %g %g %s\n", r / 255.0, g / 255.0, b / 255.0, op);
}

void Oval(const MorvRect *r, const char *op) {
  if (!hcActive || !r || !AnchorPrintable()) return;
  HcPrintf("%g %g %g ", mpt[0], mpt[1], (r->right - r->left) / 2.0);
  PutColor(op);
}

void Poly(ClassW w, int16_t n, const MorvPoint *p, const char *op) {
  if (!hcActive || !AnchorPrintable() || n < 0 || (n > 0 && !p)) return;
  StaircaseDescription *d = D(w) ? D(w) : Sd;
  for (int i = n - 1; i >= 1; --i) HcPrintf(" %i %i", p[i].x - p[i - 1].x, p[i - 1].y - p[i].y);
  if (n >= 1 && d) {
    int ax = MathToWinX(d, mpt[0]), ay = MathToWinY(d, mpt[1]);
    HcPrintf(" %i %i", p[0].x - ax, ay - p[0].y);
  }
  HcPrintf(" %i %g %g ", n, mpt[0], mpt[1]);
  PutColor(op);
}

}  // namespace

void HcPen(ClassW, const DrawAttr *attr) {
  if (!hcActive || !attr) return;
  HcPrintf("%i %i PEN\n", attr->width, attr->style);
  PutColor("COLOR");
}

void HcString(ClassW, const char *text, float ow, float oh, float mw, float mh, float ox, float oy) {
  if (!hcActive || !AnchorPrintable()) return;
  for (float v : {ow, oh, mw, mh, ox, oy})
    if (!InRange(v, -kMaxCoordinate, kMaxCoordinate)) return;
  HcPrintString(text);
  HcPrintf(" %g %g %g %g %g %g %g %g STRMARKER\n", static_cast<double>(ow), static_cast<double>(oh),
           static_cast<double>(mw), static_cast<double>(mh), static_cast<double>(ox), static_cast<double>(oy),
           mpt[0], mpt[1]);
}

void HcPaintOval(ClassW, const MorvRect *r) { Oval(r, "PAINTCIRCLE"); }
void HcFrameOval(ClassW, const MorvRect *r) { Oval(r, "FRAMECIRCLE"); }
void HcPaintPoly(ClassW w, int16_t n, const MorvPoint *points) { Poly(w, n, points, "PAINTPOLY"); }
void HcFramePoly(ClassW w, int16_t n, const MorvPoint *points) { Poly(w, n, points, "FRAMEPOLY"); }

}  // namespace cobweb
