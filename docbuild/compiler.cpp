/* Compiling one help source into one compiled help file.
 *
 * A help source is line-oriented text with backslash commands, conditional
 * lines (#define, #ifdef, #ifndef, #else, #endif; one level, no nesting) and
 * embedded figures.  Two passes read it with the same line scanner and the
 * same define table evolution, so that they agree about every topic: the
 * first collects the topics for the index, the second writes the index with
 * provisional offsets and then the compiled text; the index is then written
 * again with the final offsets and the offsets of local link targets are
 * patched in place. */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "charclass.h"
#include "docbuild.h"
#include "helpformat.h"
#include "helpreader.h"
#include "wholefile.h"

namespace {

constexpr int kMaxDefines = 10;
constexpr size_t kLineSize = 1000; /* a longer line is read as several lines */
constexpr size_t kWordLimit = 799; /* keywords, names, titles, conditions */

struct Keyword {
  const char *name;
  int code;
};

/* Keywords of the help source.  The formula constructs come first and end
 * at the entry with the empty name; the statements follow. */
const Keyword Specials[] = {
    {"matrix", FC_MATRIX},     {"determinant", FC_DETERMINANT},
    {"system", FC_SYSTEM},     {"table", FC_TABLE},
    {"hat", FC_HAT},           {"tilde", FC_TILDE},
    {"bar", FC_BAR},           {"dot", FC_DOT},
    {"bardot", FC_BARDOT},     {"sqrt", FC_SQRT},
    {"brackets", FC_BRACKETS}, {"frac", FC_FRAC},
    {"lim", FC_LIM},           {"min", FC_MIN},
    {"max", FC_MAX},           {"inf", FC_INF},
    {"sup", FC_SUP},           {"int_", FC_INT},
    {"sum_", FC_SUM},          {"prod_", FC_PROD},
    {"Int_", FC_LARGE_INT},    {"Sum_", FC_LARGE_SUM},
    {"Prod_", FC_LARGE_PROD},  {"", FC_NONE},
    {"topic", TC_TOPIC},       {"f", TC_FONT},
    {"bf", TC_BOLD},           {"cf", TC_COLOR},
    {"li", TC_LEFT_INDENT},    {"fi", TC_FIRST_INDENT},
    {"par", TC_PAR},           {"sb", TC_SPACE_BEFORE},
    {"sa", TC_SPACE_AFTER},    {"qc", TC_CENTRE},
    {"qr", TC_FLUSH_RIGHT},    {"tabs", TC_TABS},
    {"end", TC_END},           {"jump", TC_JUMP},
    {"include", TC_INCLUDE},   {"picture", TC_PICTURE},
    {"desc", TC_DESC},         {"verbatim", TC_VERBATIM},
    {"level", TC_LEVEL},       {"cond", TC_COND},
};
constexpr int SpecialsCount = sizeof Specials / sizeof Specials[0];
constexpr int kFormulaKeywords = 23; /* "matrix" to "Prod_" */
static_assert(SpecialsCount == 44);

/* Code of the keyword among the first `count` entries, or 0. */
int KeywordCode(const std::string &word, int count) {
  for (int i = 0; i < count; i++) {
    if (word == Specials[i].name) return Specials[i].code;
  }
  return 0;
}

/* The names in force for "#ifdef" and "#ifndef"; one level, no nesting. */
struct DefineTable {
  std::array<std::string, kMaxDefines> DefTab;
  int16_t DefNum = 0;
  uint8_t DefSkip = 0; /* nonzero while lines are skipped */

  void Reset() {
    DefTab[0] = "_UNIX";
    DefNum = 1;
    DefSkip = 0;
  }
  bool Defined(const std::string &name) const {
    for (int i = 0; i < DefNum; i++) {
      if (DefTab[i] == name) return true;
    }
    return false;
  }
};

struct Topic {
  std::string name;
  std::string title;
  std::optional<std::string> condition;
  int line = 0;          /* of its topic line */
  int conditionLine = 0; /* of its condition */
  int32_t offset = 0;
  bool placed = false; /* the second pass reached its topic line */
};

struct Link {
  long position; /* of the four offset bytes in the target */
  size_t entry;  /* index into the sorted topics */
};

struct Compilation {
  const char *sourcePath = nullptr;
  const char *targetPath = nullptr;
  bool figureText = false; /* the text of a figure, compiled during a picture */
  FILE *source = nullptr;
  FILE *out = nullptr;
  int pass = 1;
  DefineTable defines;
  int line = 0;                 /* the source line being read */
  const char *topic = nullptr;  /* the name of the last topic line read */
  bool literalNext = false;     /* the next byte written is text: it follows "\|" */

  /* Pass 1: topics in source order and the condition for the next one. */
  std::vector<Topic> topics;
  std::optional<std::string> pendingCondition;
  int pendingConditionLine = 0;
  bool conditionOnLine = false;

  /* After pass 1: topics sorted by name, and where each source topic went. */
  std::vector<size_t> sortedOfTopic;
  size_t topicsReached = 0;
  std::vector<Link> links;

  CompileStatus failure = COMPILE_OK;
};

using morv::IsAlnumChar;
constexpr auto IsBlank = morv::IsBlankChar;
constexpr auto IsSpace = morv::IsSpaceChar;

bool IsLineEnd(unsigned char c) { return c == '\n' || c == '\r' || c == 0; }

bool OnlySpaces(const std::string &text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return IsSpace(c); });
}

/* The first kWordLimit bytes of [begin, end). */
std::string Bounded(const char *begin, const char *end) {
  size_t length = std::min(static_cast<size_t>(end - begin), kWordLimit);
  return std::string(begin, length);
}

/* The blank-separated word at p (blanks skipped); *next is behind it. */
std::string ReadWord(const char *p, const char **next) {
  while (IsSpace(*p)) p++;
  const char *begin = p;
  while (*p && !IsSpace(*p)) p++;
  *next = p;
  return Bounded(begin, p);
}

/* A target name where the viewer reads it behind "g": behind blanks, tabs
 * and line ends, up to the first character that no name holds.  So it
 * ends at a backslash too, and both passes see the same commands whether
 * or not the name is consumed. */
std::string ReadTargetName(const char *p, const char **next) {
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') p++;
  const char *begin = p;
  while (HelpIsTargetNameChar(static_cast<unsigned char>(*p))) p++;
  *next = p;
  return Bounded(begin, p);
}

/* ---- output (second pass only) ---- */

void Emit(Compilation &c, const void *bytes, size_t count) {
  if (c.pass != 2 || count == 0) return;
  fwrite(bytes, 1, count, c.out);
  for (size_t i = 0; i < count; i++)
    c.literalNext = !c.literalNext && static_cast<const uint8_t *>(bytes)[i] == TC_LITERAL;
}

void EmitByte(Compilation &c, int byte) {
  unsigned char b = static_cast<unsigned char>(byte);
  Emit(c, &b, 1);
}

void EmitGlyph(Compilation &c, int code) {
  EmitByte(c, HELP_GLYPH_MARK);
  EmitByte(c, code);
}

/* An offset: its bytes make no byte behind them text. */
void EmitInt32(Compilation &c, int32_t value) {
  uint8_t bytes[4];
  HelpPutInt32(bytes, value);
  Emit(c, bytes, 4);
  c.literalNext = false;
}

/* Rewinds the target and writes the count and the entries in array order. */
void WriteIndex(FILE *target, const Topic *entries, int16_t count) {
  rewind(target);
  uint8_t countBytes[2];
  HelpPutInt16(countBytes, count);
  fwrite(countBytes, 1, 2, target);
  std::vector<uint8_t> bytes;
  for (int16_t i = 0; i < count; i++) {
    const Topic &topic = entries[i];
    TopicEntry entry = {const_cast<char *>(topic.name.c_str()),
                        const_cast<char *>(topic.title.c_str()),
                        topic.condition ? const_cast<char *>(topic.condition->c_str()) : nullptr,
                        topic.offset};
    bytes.resize(HelpIndexEntrySize(&entry));
    HelpEncodeIndexEntry(&entry, bytes.data());
    fwrite(bytes.data(), 1, bytes.size(), target);
  }
}

void WriteIndex(Compilation &c) {
  WriteIndex(c.out, c.topics.data(), static_cast<int16_t>(c.topics.size()));
}

/* A refusal of the source, at a line of it (none: 0), with a message. */
void Refuse(Compilation &c, int line, const std::string &problem) {
  if (c.figureText)
    ShowMessage("A figure text cannot be shown: %s", problem.c_str());
  else if (line > 0)
    ShowMessage("The help source '%s', line %i: %s", c.sourcePath, line, problem.c_str());
  else
    ShowMessage("The help source '%s': %s", c.sourcePath, problem.c_str());
  c.failure = COMPILE_FAILED;
}

/* Copies source text into the compiled file as it stands; false, after a
 * message, when it holds a byte the viewer would read as a statement.  A
 * byte behind "\|" is text, whatever it is, and so is a figure's text,
 * which the viewer shows as it stands (the formula of one is read by
 * CheckFigureText). */
bool CopyText(Compilation &c, const char *text, size_t length) {
  bool literal = c.literalNext;
  for (size_t i = 0; c.pass == 2 && !c.figureText && i < length; i++) {
    int byte = literal ? -1 : StatementByteIn(text + i, 1);
    if (byte >= 0) {
      char code[16];
      snprintf(code, sizeof code, "0x%02x", byte);
      std::string where = c.topic ? std::string("in topic ") + c.topic : "before the first topic";
      Refuse(c, c.line, std::string("the byte ") + code + " " + where +
                            " is read as a statement by the viewer (\\| before it makes it text)");
      return false;
    }
    literal = !literal && static_cast<uint8_t>(text[i]) == TC_LITERAL;
  }
  Emit(c, text, length);
  return true;
}

/* ---- conditional lines ---- */

bool StartsWith(const char *line, const char *prefix) {
  return strncmp(line, prefix, strlen(prefix)) == 0;
}

/* Handles a directive line; false for any other line. */
bool HandleDirective(Compilation &c, const char *line) {
  const char *rest;
  DefineTable &d = c.defines;
  if (StartsWith(line, "#define")) {
    std::string name = ReadWord(line + 7, &rest);
    if (name.empty()) return true;
    if (d.DefNum == kMaxDefines) {
      if (c.pass == 1) ShowMessage("You cannot define more than %i names", kMaxDefines);
      d.DefNum = 0;
    }
    d.DefTab[d.DefNum++] = name;
  } else if (StartsWith(line, "#ifdef")) {
    d.DefSkip = !d.Defined(ReadWord(line + 6, &rest));
  } else if (StartsWith(line, "#ifndef")) {
    if (d.Defined(ReadWord(line + 7, &rest))) d.DefSkip = 1;
  } else if (StartsWith(line, "#else")) {
    d.DefSkip = !d.DefSkip;
  } else if (StartsWith(line, "#endif")) {
    d.DefSkip = 0;
  } else {
    return false;
  }
  return true;
}

/* ---- statements ---- */

/* The "}" that closes a braced text starting at p, on the same line: a
 * carriage return ends the line as a line feed does, so that no line end
 * reaches an index line.  Null when the text does not close. */
const char *ClosingBrace(const char *p) {
  const char *close = p + strcspn(p, "}\r\n");
  return *close == '}' ? close : nullptr;
}

/* The title behind a topic name: a braced text, or one word.  An empty,
 * blank or unclosed title becomes the topic's name. */
std::string ReadTitle(const char *p, const char **next, const std::string &name) {
  while (IsBlank(*p)) p++;
  std::string title;
  if (*p == '{') {
    const char *close = ClosingBrace(p + 1);
    if (close) {
      title = Bounded(p + 1, close);
      p = close + 1;
    } else {
      p += strcspn(p, "\r\n");
    }
  } else {
    const char *begin = p;
    while (!IsBlank(*p) && !IsLineEnd(*p)) p++;
    title = Bounded(begin, p);
  }
  *next = p;
  return OnlySpaces(title) ? name : title;
}

const char *TopicStatement(Compilation &c, const char *p) {
  const char *next;
  std::string name = ReadWord(p, &next);
  if (name.empty()) return p;
  std::string title = ReadTitle(next, &next, name);
  if (c.pass == 1) {
    int conditionLine = c.pendingCondition ? c.pendingConditionLine : 0;
    c.topics.push_back({name, title, c.pendingCondition, c.line, conditionLine});
    c.pendingCondition.reset();
    return next;
  }
  if (c.topicsReached >= c.sortedOfTopic.size()) return next;
  Topic &topic = c.topics[c.sortedOfTopic[c.topicsReached++]];
  c.topic = topic.name.c_str();
  topic.offset = static_cast<int32_t>(ftell(c.out));
  topic.placed = true;
  return next;
}

/* "\cond": the text between the first "{" behind the keyword and the next
 * "}".  Without an opening brace only the keyword goes; an unclosed or blank
 * condition is none.  The first condition of a line is kept for the next
 * topic. */
const char *ConditionStatement(Compilation &c, const char *p) {
  std::optional<std::string> condition;
  const char *next = p;
  const char *open = p + strcspn(p, "{\r\n");
  if (*open == '{') {
    const char *close = ClosingBrace(open + 1);
    if (close) {
      std::string text = Bounded(open + 1, close);
      if (!OnlySpaces(text)) condition = text;
      next = close + 1;
    } else {
      next = open + strcspn(open, "\r\n");
    }
  }
  if (c.pass == 1 && !c.conditionOnLine) {
    c.conditionOnLine = true;
    c.pendingCondition = condition;
    c.pendingConditionLine = c.line;
  }
  return next;
}

/* Index of the first sorted topic of that name, or -1. */
long FindTopic(const Compilation &c, const std::string &name) {
  for (size_t i = 0; i < c.topics.size(); i++) {
    if (c.topics[i].name == name) return static_cast<long>(i);
  }
  return -1;
}

const char *TargetStatement(Compilation &c, int code, const char *p) {
  if (c.pass == 1) return p;
  EmitByte(c, code);
  const char *next;
  std::string name = ReadTargetName(p, &next);
  long entry = name.empty() || name[0] == '*' ? -1 : FindTopic(c, name);
  if (entry < 0) {
    EmitByte(c, HELP_TARGET_GLOBAL);
    return p;
  }
  EmitByte(c, HELP_TARGET_LOCAL);
  c.links.push_back({ftell(c.out), static_cast<size_t>(entry)});
  EmitInt32(c, c.topics[entry].offset);
  return next;
}

const char *PictureStatement(Compilation &c, const char *p) {
  if (c.pass == 1) return p;
  if (c.figureText) {
    ShowMessage("A figure text cannot hold a picture");
    c.failure = COMPILE_FATAL;
    return nullptr;
  }
  EmitByte(c, TC_PICTURE);
  size_t consumed = 0;
  if (!ConvertFigure(c.out, p, &consumed)) {
    c.failure = COMPILE_FATAL;
    return nullptr;
  }
  return p + consumed;
}

const char *Statement(Compilation &c, int code, const char *p) {
  switch (code) {
    case TC_TOPIC: return TopicStatement(c, p);
    case TC_COND: return ConditionStatement(c, p);
    case TC_JUMP:
    case TC_INCLUDE: return TargetStatement(c, code, p);
    case TC_PICTURE: return PictureStatement(c, p);
    default: EmitByte(c, code); return p;
  }
}

/* The end of the keyword that starts at p: letters and digits, so that an
 * "_" behind a symbol starts its subscript ("\alpha_i").  Only the signs
 * whose names end in "_" ("int_", "sum_", "prod_" and their large forms)
 * take the "_" into the keyword. */
const char *KeywordEnd(const char *p) {
  const char *end = p;
  while (IsAlnumChar(*end)) end++;
  if (*end == '_' && SpecialIndex((std::string(p, end) + "_").c_str())) end++;
  return end;
}

/* A backslash and a word: a glyph, a construct, a statement, a construct
 * with its sign ("int" gives the construct of "int_" and the glyph
 * "int_"), or nothing. */
const char *Command(Compilation &c, const char *p) {
  const char *end = KeywordEnd(p);
  std::string word = Bounded(p, end);
  if (int glyph = SpecialIndex(word.c_str())) {
    EmitGlyph(c, glyph);
  } else if (int code = KeywordCode(word, kFormulaKeywords)) {
    EmitGlyph(c, code);
  } else if (int statement = KeywordCode(word, SpecialsCount)) {
    return Statement(c, statement, end);
  } else if (int construct = KeywordCode(word + "_", kFormulaKeywords)) {
    EmitGlyph(c, construct);
    EmitByte(c, SpecialIndex((word + "_").c_str()));
  }
  return end;
}

int FirstGlyphStartingWith(char c) {
  for (int i = SPECIAL_FIRST_GLYPH; i <= SPECIAL_LAST_GLYPH; i++) {
    if (SpecialTable[i].name[0] == c) return i;
  }
  return 0;
}

/* A backslash and a character that is not part of a word; false for a
 * character that stands for itself (it is not written). */
bool Escape(Compilation &c, char escaped) {
  switch (escaped) {
    case '!': EmitGlyph(c, FC_BACK_SPACE); break;
    case ',': EmitGlyph(c, FC_HALF_SPACE); break;
    case ':': EmitGlyph(c, FC_SPACE); break;
    case ';': EmitGlyph(c, FC_WIDE_SPACE); break;
    case '+': EmitByte(c, TC_HARD_BLANK); break;
    case '>': EmitByte(c, TC_TAB); break;
    case '|': EmitByte(c, TC_LITERAL); break;
    case '{':
    case '}': EmitGlyph(c, FirstGlyphStartingWith(escaped)); break;
    default: return false;
  }
  return true;
}

/* First pass: the first "\cond" of a line gives its condition to the next
 * topic line, the topics of this very line included. */
void TakeLineCondition(Compilation &c, const char *p) {
  for (const char *q = strchr(p, '\\'); q; q = strchr(q, '\\')) {
    q++;
    if (!IsAlnumChar(*q)) {
      if (*q) q++;
      continue;
    }
    const char *end = KeywordEnd(q);
    if (end - q == 4 && strncmp(q, "cond", 4) == 0) {
      ConditionStatement(c, end);
      return;
    }
    q = end;
  }
}

/* Copies the text of one line, replacing its backslash sequences.  False
 * after a failure. */
bool ScanText(Compilation &c, const char *p) {
  c.conditionOnLine = false;
  if (c.pass == 1) TakeLineCondition(c, p);
  for (;;) {
    const char *backslash = strchr(p, '\\');
    if (!CopyText(c, p, backslash ? static_cast<size_t>(backslash - p) : strlen(p))) return false;
    if (!backslash) return true;
    p = backslash + 1;
    if (*p == 0) return true; /* a backslash with nothing behind it is dropped */
    if (IsAlnumChar(*p)) {
      p = Command(c, p);
      if (!p) return false;
    } else if (!Escape(c, *p) && !CopyText(c, p, 1)) {
      return false;
    } else {
      p++;
    }
  }
}

void CutComment(char *line) {
  if (char *comment = strstr(line, "\\%")) *comment = 0;
}

/* Reads as fgets does, up to a line end or size - 1 bytes; *lineEnd tells
 * whether a line end was read (bytes 0 in the line do not hide it). */
bool ReadSourceLine(FILE *source, char *line, size_t size, bool *lineEnd) {
  size_t n = 0;
  int ch = 0;
  while (n + 1 < size && (ch = getc(source)) != EOF) {
    line[n++] = static_cast<char>(ch);
    if (ch == '\n') break;
  }
  line[n] = 0;
  *lineEnd = n > 0 && ch == '\n';
  return n > 0;
}

bool RunPass(Compilation &c, int pass) {
  c.pass = pass;
  c.defines.Reset();
  c.line = 1;
  c.topic = nullptr;
  c.literalNext = false;
  rewind(c.source);
  char line[kLineSize];
  for (bool lineEnd = false; ReadSourceLine(c.source, line, sizeof line, &lineEnd); c.line += lineEnd) {
    CutComment(line);
    if (HandleDirective(c, line) || c.defines.DefSkip) continue;
    if (!ScanText(c, line)) return false;
  }
  if (ferror(c.source)) {
    ShowMessage("Cannot read the help source '%s'", c.sourcePath);
    c.failure = COMPILE_FAILED;
    return false;
  }
  return true;
}

/* The order of the index: byte-wise order of the names. */
int CmpEntries(const Topic &a, const Topic &b) { return strcmp(a.name.c_str(), b.name.c_str()); }

/* Sorts the topics by name (stable: duplicates keep source order) and notes
 * where each source topic went. */
void SortTopics(Compilation &c) {
  std::vector<size_t> order(c.topics.size());
  for (size_t i = 0; i < order.size(); i++) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return CmpEntries(c.topics[a], c.topics[b]) < 0;
  });
  std::vector<Topic> sorted;
  c.sortedOfTopic.assign(order.size(), 0);
  for (size_t i = 0; i < order.size(); i++) {
    c.sortedOfTopic[order[i]] = i;
    sorted.push_back(std::move(c.topics[order[i]]));
  }
  c.topics = std::move(sorted);
}

/* A topic the second pass did not reach points at the empty topic. */
void PlaceUnreachedTopics(Compilation &c) {
  long empty = FindTopic(c, HELP_EMPTY_TOPIC);
  for (Topic &topic : c.topics) {
    if (!topic.placed && empty >= 0) topic.offset = c.topics[empty].offset;
  }
}

void PatchLinks(Compilation &c) {
  for (const Link &link : c.links) {
    fseek(c.out, link.position, SEEK_SET);
    uint8_t bytes[4];
    HelpPutInt32(bytes, c.topics[link.entry].offset);
    fwrite(bytes, 1, 4, c.out);
  }
}

/* The file as written, read back. */
bool ReadBack(FILE *out, std::string *bytes) {
  if (fseek(out, 0, SEEK_SET) != 0) return false;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, out)) > 0) bytes->append(buffer, n);
  return !ferror(out);
}

/* Refuses, with a message, a file the viewer would not read to its end. */
bool CheckAsTheViewerReads(Compilation &c) {
  std::string bytes;
  if (!ReadBack(c.out, &bytes)) {
    ShowMessage("Cannot read the help file '%s' back", c.targetPath);
    c.failure = COMPILE_FAILED;
    return false;
  }
  std::vector<CheckedTopic> topics;
  for (const Topic &topic : c.topics)
    topics.push_back({topic.name, topic.offset, topic.line, topic.conditionLine});
  std::string problem;
  int line = 0;
  if (CheckTopics(bytes, topics, &problem, &line)) return true;
  Refuse(c, line, problem);
  return false;
}

bool Compile(Compilation &c) {
  if (!RunPass(c, 1)) return false;
  if (c.topics.size() > HELP_MAX_TOPICS) {
    ShowMessage("The help source '%s' holds more than %i topics", c.sourcePath,
                HELP_MAX_TOPICS);
    c.failure = COMPILE_FAILED;
    return false;
  }
  SortTopics(c);
  WriteIndex(c);
  if (!RunPass(c, 2)) return false;
  if (ftell(c.out) > HELP_MAX_FILE_SIZE) {
    ShowMessage("The help file '%s' would be larger than 2 GiB", c.targetPath);
    c.failure = COMPILE_FAILED;
    return false;
  }
  PlaceUnreachedTopics(c);
  WriteIndex(c);
  PatchLinks(c);
  if (fflush(c.out) != 0 || ferror(c.out)) {
    ShowMessage("Cannot write the help file '%s'", c.targetPath);
    c.failure = COMPILE_FAILED;
    return false;
  }
  return CheckAsTheViewerReads(c);
}

bool IsUpToDate(const char *sourcePath, const char *targetPath) {
  struct stat source, target;
  if (stat(sourcePath, &source) != 0 || stat(targetPath, &target) != 0) return false;
  return source.st_mtime < target.st_mtime;
}

/* The target path names the very file that is open as the source. */
bool IsSameFile(FILE *source, const char *targetPath) {
  struct stat opened, target;
  if (fstat(fileno(source), &opened) != 0 || stat(targetPath, &target) != 0) return false;
  return opened.st_dev == target.st_dev && opened.st_ino == target.st_ino;
}

} // namespace

FILE *OpenRegularFile(const char *path, bool *notRegular) {
  *notRegular = false;
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    *notRegular = true;
    close(fd);
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FILE *file = fdopen(fd, "rb");
  if (!file) close(fd);
  return file;
}

CompileStatus Docbuildile(const char *sourcePath, const char *targetPath) {
  if (IsUpToDate(sourcePath, targetPath)) return COMPILE_OK;
  Compilation c;
  c.sourcePath = sourcePath;
  c.targetPath = targetPath;
  c.figureText = strcmp(sourcePath, FIGURE_TEXT_SOURCE) == 0;
  if (!c.figureText) {
    printf("Help compiler: %s ==> %s\n", sourcePath, targetPath);
    fflush(stdout);
  }

  bool notRegular = false;
  c.source = OpenRegularFile(sourcePath, &notRegular);
  if (!c.source) {
    if (notRegular)
      ShowMessage("The help source '%s' is not a regular file", sourcePath);
    else
      ShowMessage("Cannot open the help source '%s'", sourcePath);
    return COMPILE_FAILED;
  }
  if (IsSameFile(c.source, targetPath)) {
    ShowMessage("The help source '%s' and its help file '%s' are the same file", sourcePath,
                targetPath);
    fclose(c.source);
    return COMPILE_FAILED;
  }
  morv::WholeFile target;
  c.out = target.Begin(targetPath, 0666) ? target.Stream() : nullptr;
  if (!c.out) {
    ShowMessage("Cannot create the help file '%s': %s", targetPath, target.Why());
    fclose(c.source);
    return COMPILE_FAILED;
  }

  bool compiled = Compile(c);
  fclose(c.source);
  if (compiled && !target.Commit()) {
    ShowMessage("Cannot write the help file '%s': %s", targetPath, target.Why());
    c.failure = COMPILE_FAILED;
    compiled = false;
  }
  return compiled ? COMPILE_OK : c.failure;
}
