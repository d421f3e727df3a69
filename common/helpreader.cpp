/* The reading of compiled topics, shared by the help compiler and the help
 * viewer (see helpreader.h). */
#include "helpreader.h"

#include <math.h>
#include <string.h>

#include "charclass.h"

namespace {

bool IsBlankByte(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsAlnumByte(int c) { return c >= 0 && morv::IsAlnumChar(static_cast<unsigned char>(c)); }

bool IsDigitByte(int c) { return c >= '0' && c <= '9'; }

/* The characters a word goes on over. */
bool IsWordByte(int c) {
  return IsAlnumByte(c) || (c > 0 && c < 128 && strchr("+='\"(),.!?;:/|[-]", c) != nullptr);
}

bool IsStyleNameChar(int c) { return c == '*' || IsAlnumByte(c); }

bool IsLevelWordChar(int c) { return c >= 0 && !IsBlankByte(c); }

/* Digits beyond these make a number that is not read. */
constexpr size_t kMaxNumberText = 256;

/* The value of an integer's text, saturated to the range of 64 bits. */
int64_t IntegerValue(const std::string &text) {
  size_t i = text[0] == '+' || text[0] == '-' ? 1 : 0;
  bool negative = text[0] == '-';
  int64_t value = 0;
  for (; i < text.size(); i++) {
    int digit = text[i] - '0';
    if (value > (INT64_MAX - digit) / 10) return negative ? INT64_MIN : INT64_MAX;
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

}  // namespace

bool HelpIsTargetNameChar(int c) { return c == '_' || c == '*' || IsAlnumByte(c); }

HelpReading HelpTopicReading(int file, int32_t offset) {
  HelpReading r;
  memset(&r, 0, sizeof r);
  r.pos = offset;
  r.file = static_cast<int8_t>(file);
  r.topicFile = r.file;
  r.topicPos = offset;
  return r;
}

void HelpFormula::Clear() {
  nodes.clear();
  statements.clear();
  tables.clear();
  text.clear();
}

/* ---- bytes ---------------------------------------------------------------- */

void HelpReader::Stop(const char *reason) {
  if (stopped_) return;
  stopped_ = true;
  files_->Stopped(reason);
}

/* A byte taken from an included topic counts toward the bound. */
bool HelpReader::CountIncluded() {
  if (reading_->returnCount == 0) return true;
  if (reading_->included >= HELP_MAX_INCLUDED_BYTES) {
    Stop(("includes read more than " + std::to_string(HELP_MAX_INCLUDED_BYTES) + " bytes").c_str());
    return false;
  }
  reading_->included++;
  return true;
}

int HelpReader::Get() {
  if (stopped_) return -1;
  if (reading_->file != atFile_ || reading_->pos != atPos_) {
    if (!files_->Seek(reading_->file, reading_->pos)) {
      atFile_ = -1;
      Stop(HELP_DAMAGED);
      return -1;
    }
    atFile_ = reading_->file;
    atPos_ = reading_->pos;
  }
  if (!CountIncluded()) return -1;
  int c = files_->Get();
  if (c < 0) {
    atFile_ = -1;
    Stop(HELP_DAMAGED);
    return -1;
  }
  reading_->pos++;
  atPos_++;
  return c;
}

/* Puts back the byte Get gave last. */
void HelpReader::Unget() {
  if (stopped_) return;
  reading_->pos--;
  if (reading_->returnCount > 0) reading_->included--;
}

/* Back to an earlier position of the same topic. */
void HelpReader::BackTo(long pos) {
  if (stopped_) return;
  if (reading_->returnCount > 0) reading_->included -= reading_->pos - pos;
  reading_->pos = pos;
}

int HelpReader::NonBlank() {
  int c;
  do c = Get();
  while (IsBlankByte(c));
  return c;
}

int HelpReader::Peek() {
  int c = NonBlank();
  if (c >= 0) Unget();
  return c;
}

/* Blanks and line ends, as a number's reading skips them. */
bool HelpReader::SkipSpaces() {
  int c;
  do c = Get();
  while (c >= 0 && morv::IsSpaceChar(static_cast<unsigned char>(c)));
  if (c < 0) return false;
  Unget();
  return true;
}

/* Digits behind an optional sign; false (nothing taken) when there are
 * none. */
bool HelpReader::ReadIntegerText(std::string *text) {
  text->clear();
  if (!SkipSpaces()) return false;
  long start = reading_->pos;
  int c = Get();
  if (c == '+' || c == '-') {
    *text += static_cast<char>(c);
    c = Get();
  }
  while (IsDigitByte(c)) {
    if (text->size() < kMaxNumberText) *text += static_cast<char>(c);
    c = Get();
  }
  if (c >= 0) Unget();
  if (stopped_) return false;
  if (!text->empty() && IsDigitByte(text->back())) return true;
  BackTo(start);
  return false;
}

/* A decimal number: sign, digits with a point, exponent; false (nothing
 * taken) when there is none. */
bool HelpReader::ReadNumberText(std::string *text) {
  text->clear();
  if (!SkipSpaces()) return false;
  long start = reading_->pos;
  size_t digits = 0;
  auto take = [&](int c) {
    if (text->size() < kMaxNumberText) *text += static_cast<char>(c);
    return Get();
  };
  int c = Get();
  if (c == '+' || c == '-') c = take(c);
  for (; IsDigitByte(c); digits++) c = take(c);
  if (c == '.')
    for (c = take(c); IsDigitByte(c); digits++) c = take(c);
  if (stopped_) return false;
  if (digits == 0) {
    BackTo(start);
    return false;
  }
  if (c == 'e' || c == 'E') {
    long mark = reading_->pos - 1;
    std::string mantissa = *text;
    c = take(c);
    if (c == '+' || c == '-') c = take(c);
    if (!IsDigitByte(c)) {
      *text = mantissa;
      BackTo(mark);
      return !stopped_;
    }
    while (IsDigitByte(c)) c = take(c);
  }
  if (c >= 0) Unget();
  return !stopped_ && text->size() < kMaxNumberText;
}

bool HelpReader::ReadInt(int32_t *value) {
  std::string text;
  if (!ReadIntegerText(&text)) return false;
  int64_t v = IntegerValue(text);
  *value = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
  return true;
}

/* A finite number. */
bool HelpReader::ReadFloat(float *value) {
  std::string text;
  if (!ReadNumberText(&text)) return false;
  *value = files_->ToFloat(text.c_str());
  return isfinite(*value);
}

bool HelpReader::ReadInt32(int32_t *value) {
  uint8_t bytes[4];
  for (uint8_t &b : bytes) {
    int c = Get();
    if (c < 0) return false;
    b = static_cast<uint8_t>(c);
  }
  *value = HelpGetInt32(bytes);
  return true;
}

/* A name after optional blanks; the rest of a longer name is stepped
 * over. */
void HelpReader::ReadName(char *name, bool (*isNameChar)(int)) {
  size_t n = 0;
  int c = NonBlank();
  while (c >= 0 && isNameChar(c)) {
    if (n < HELP_MAX_NAME) name[n++] = static_cast<char>(c);
    c = Get();
  }
  if (c >= 0) Unget();
  name[n] = 0;
}

bool HelpReader::ReadTarget(HelpTarget *target) {
  memset(target, 0, sizeof *target);
  int kind = Get();
  if (kind < 0) return false;
  target->local = kind == HELP_TARGET_LOCAL;
  if (target->local) return ReadInt32(&target->offset);
  ReadName(target->name, HelpIsTargetNameChar);
  return !stopped_;
}

/* Up to `limit` bytes, through the line end. */
void HelpReader::SkipRestOfLine(size_t limit) {
  for (size_t n = 0; n < limit; n++) {
    int c = Get();
    if (c < 0 || c == '\n') return;
  }
}

/* A line of a verbatim block, without its line end. */
void HelpReader::ReadLine(std::string *line) {
  line->clear();
  while (line->size() < HELP_MAX_LINE) {
    int c = Get();
    if (c < 0 || c == '\n') return;
    *line += static_cast<char>(c);
  }
}

/* ---- picture blocks --------------------------------------------------------- */

void HelpReader::SkipPicture() {
  int c;
  do c = Get();
  while (c >= 0 && c != HELP_PICTURE_END);
}

/* Numbers of a picture block: one that does not read damages it. */
bool HelpReader::ReadInts(int32_t *values, int count) {
  for (int i = 0; i < count; i++) {
    if (!ReadInt(&values[i])) {
      Stop(HELP_DAMAGED);
      return false;
    }
  }
  return true;
}

bool HelpReader::ReadPictureHeader(HelpPictureHeader *h) {
  memset(h, 0, sizeof *h);
  if (!ReadInts(&h->resolution, 1)) return false;
  if (!ReadFloat(&h->scale)) {
    Stop(HELP_DAMAGED);
    return false;
  }
  int32_t size[2];
  if (!ReadInts(size, 2)) return false;
  h->width = size[0];
  h->height = size[1];
  /* A resolution or a scale the compiler never writes (it refuses scales
   * outside 0 to 100: a figure a hundred panels wide shows nothing). */
  if (h->resolution <= 0 || !(h->scale > 0) || h->scale > 100) {
    Stop(HELP_DAMAGED);
    return false;
  }
  if (h->width <= 0 || h->height <= 0) return true;
  if (!ReadInts(&h->count, 1)) return false;
  if (h->count < 0 || h->count > HELP_MAX_FIGURE_OBJECTS) {
    Stop(HELP_DAMAGED);
    return false;
  }
  return true;
}

/* A count of points, then the points: reals or integers. */
bool HelpReader::ReadPoints(HelpFigureObject *o, bool real) {
  int32_t n;
  if (!ReadInts(&n, 1)) return false;
  if (n < 0 || n > HELP_MAX_FIGURE_POINTS) {
    Stop(HELP_DAMAGED);
    return false;
  }
  for (int32_t i = 0; i < 2 * n; i++) {
    float x = 0;
    int32_t k = 0;
    if (real ? !ReadFloat(&x) : !ReadInts(&k, 1)) {
      Stop(HELP_DAMAGED);
      return false;
    }
    o->points.push_back(real ? static_cast<double>(x) : static_cast<double>(k));
  }
  return true;
}

/* A text's placement code, if any, and its text or formula label, to the
 * end of its line.  Blanks are skipped within the object's line only: an
 * empty text must not take the next object's line for its own. */
void HelpReader::ReadFigureText(HelpFigureObject *o) {
  auto blankSkipped = [this] {
    int c;
    do c = Get();
    while (c == ' ' || c == '\t');
    return c;
  };
  o->placement = 1; /* "lb" */
  int c = blankSkipped();
  if (c == '\\') {
    char code[3] = {0, 0, 0};
    int a = Get(), b = Get();
    if (a < 0 || b < 0) return;
    code[0] = static_cast<char>(a);
    code[1] = static_cast<char>(b);
    for (int i = 0; i < HELP_PLACEMENT_COUNT; i++)
      if (strcmp(HelpPlacementCodes[i], code) == 0) o->placement = i;
    c = Get();
  }
  if (c < 0) return;
  if (c == '$') {
    o->isFormula = true;
    if (ReadFormula(&o->label)) SkipRestOfLine(SIZE_MAX);
    return;
  }
  Unget();
  /* The text without its leading blanks, also behind a placement code. */
  if (blankSkipped() < 0) return;
  Unget();
  for (c = Get(); c >= 0 && c != '\n'; c = Get()) {
    if (o->text.size() < HELP_MAX_FIGURE_TEXT) o->text += static_cast<char>(c);
  }
}

bool HelpReader::ReadFigureObject(HelpFigureObject *o) {
  o->points.clear();
  o->text.clear();
  o->label.Clear();
  o->isFormula = false;
  o->placement = 1;
  memset(o->values, 0, sizeof o->values);
  int32_t fields[5];
  if (!ReadInts(fields, 5)) return false;
  o->type = fields[0];
  o->pen = fields[1];
  o->fill = fields[2];
  o->style = fields[3];
  o->width = fields[4];
  switch (o->type) {
    case FIG_ELLIPSE: ReadInts(o->values, 5); break;
    case FIG_POLYLINE: ReadPoints(o, false); break;
    case FIG_OPEN_SPLINE:
    case FIG_CLOSED_SPLINE: ReadPoints(o, true); break;
    case FIG_TEXT:
      if (ReadInts(o->values, 4)) ReadFigureText(o);
      break;
    case FIG_ARC:
    case FIG_ARC_REVERSED: ReadInts(o->values, 8); break;
    default: break; /* other types carry nothing more */
  }
  return !stopped_;
}

void HelpReader::ReadPicture() {
  HelpPictureHeader header;
  if (!ReadPictureHeader(&header)) return;
  HelpFigureObject object;
  for (int32_t k = 0; k < header.count && ReadFigureObject(&object); k++) {
  }
  SkipPicture();
}

/* ---- includes ------------------------------------------------------------- */

/* True, after stopping with "include cycle: A -> B -> A", when the topic
 * at offset is being read already. */
bool HelpReader::IncludesTopic(int file, int32_t offset) {
  HelpIncludeReturn chain[HELP_MAX_INCLUDE_DEPTH + 1];
  int n = 0;
  chain[n++] = {0, 0, reading_->topicFile, reading_->topicPos};
  for (int i = 0; i < reading_->returnCount; i++) chain[n++] = reading_->returns[i];
  for (int i = 0; i < n; i++) {
    if (chain[i].topicFile != file || chain[i].topicPos != offset) continue;
    std::string text = "include cycle:";
    for (int k = i; k < n; k++)
      text.append(" ").append(files_->TopicName(chain[k].topicFile, chain[k].topicPos)).append(" ->");
    text.append(" ").append(files_->TopicName(file, offset));
    Stop(text.c_str());
    return true;
  }
  return false;
}

/* The target's topic is read in place, up to its end statement. */
void HelpReader::Include() {
  if (reading_->returnCount >= HELP_MAX_INCLUDE_DEPTH) return Stop(HELP_INCLUDES_TOO_DEEP);
  HelpTarget target;
  if (!ReadTarget(&target)) return;
  int file = reading_->file;
  int32_t offset = target.offset;
  if (!target.local && !files_->Resolve(target.name, &file, &offset)) return;
  if (offset < 0 || offset >= files_->Size(file)) return Stop(HELP_DAMAGED);
  if (IncludesTopic(file, offset)) return;
  reading_->returns[reading_->returnCount++] = {reading_->pos, reading_->file, static_cast<int8_t>(file),
                                                offset};
  reading_->file = static_cast<int8_t>(file);
  reading_->pos = offset;
}

/* The end statement of an included topic: back behind its include. */
void HelpReader::EndInclude() {
  const HelpIncludeReturn &r = reading_->returns[--reading_->returnCount];
  reading_->file = r.file;
  reading_->pos = r.pos;
}

/* ---- text ----------------------------------------------------------------- */

/* The arguments a statement code carries wherever it stands. */
void HelpReader::ReadStatement(int code, HelpStatement *s) {
  memset(s, 0, sizeof *s);
  s->code = code;
  switch (code) {
    case TC_FONT:
    case TC_COLOR: ReadName(s->name, IsStyleNameChar); break;
    case TC_LEFT_INDENT:
    case TC_FIRST_INDENT:
    case TC_SPACE_BEFORE:
    case TC_SPACE_AFTER:
      if (ReadFloat(&s->numbers[0])) s->numberCount = 1;
      break;
    case TC_TABS:
      if (ReadFloat(&s->numbers[0]) && ReadFloat(&s->numbers[1])) s->numberCount = 2;
      break;
    case TC_VERBATIM:
      if (!ReadInt(&s->count) || s->count < 0) s->count = 0;
      if (s->count > INT16_MAX) s->count = INT16_MAX;
      SkipRestOfLine(99);
      break;
    default: break;
  }
}

/* A word: its first byte, whatever it is, and on over word characters,
 * joined blanks and literal bytes. */
void HelpReader::ReadWord(int first, std::string *word) {
  word->assign(1, first == TC_HARD_BLANK ? ' ' : static_cast<char>(first));
  while (word->size() < HELP_MAX_WORD) {
    int c = Get();
    if (c < 0) return;
    if (c == TC_LITERAL) {
      c = Get();
      if (c < 0) return;
    } else if (c == TC_HARD_BLANK) {
      c = ' ';
    } else if (!IsWordByte(c)) {
      Unget();
      return;
    }
    *word += static_cast<char>(c);
  }
}

/* A link's text: "{" text "}" or one word, and the blanks behind it. */
void HelpReader::ReadLinkText(std::string *text) {
  text->clear();
  auto keep = [text](int c) {
    if (text->size() < HELP_MAX_WORD) *text += static_cast<char>(c);
  };
  int c = NonBlank();
  if (c == '{') {
    for (c = Get(); c >= 0 && c != '}'; c = Get()) keep(c);
    c = NonBlank();
  } else {
    for (; c >= 0 && c != ' ' && c != '\n' && c != '\t'; c = Get()) keep(c);
    while (IsBlankByte(c)) c = Get();
  }
  if (c >= 0) Unget();
}

/* The item a statement code starts; false for an include or the end of an
 * included topic, behind which the reading goes on. */
bool HelpReader::StatementItem(int code, HelpItem *item) {
  switch (code) {
    case TC_INCLUDE: Include(); return stopped_;
    case TC_END:
      if (reading_->returnCount == 0) {
        item->kind = HELP_ITEM_TOPIC_END;
        return true;
      }
      EndInclude();
      return false;
    case TC_JUMP: {
      item->kind = HELP_ITEM_LINK;
      item->targetFile = reading_->file;
      item->targetPos = reading_->pos;
      HelpTarget target;
      if (ReadTarget(&target)) ReadLinkText(&item->text);
      return true;
    }
    case TC_PICTURE: item->kind = HELP_ITEM_PICTURE; return true;
    default: break;
  }
  if (code < TC_FONT || code > TC_VERBATIM || code == TC_HARD_BLANK || code == TC_LITERAL) {
    /* The next byte starts a word, whatever it is. */
    int c = NonBlank();
    item->kind = HELP_ITEM_WORD;
    if (c >= 0) ReadWord(c, &item->text);
    return true;
  }
  item->kind = HELP_ITEM_STATEMENT;
  ReadStatement(code, &item->statement);
  if (code == TC_LEVEL) {
    ReadName(item->statement.name, IsLevelWordChar);
  } else if (code == TC_DESC) {
    item->statement.counted = ReadInt(&item->statement.count);
  } else if (code == TC_VERBATIM) {
    /* The first line of the block is read as it stands. */
    ReadLine(&item->text);
    reading_->verbatim = item->statement.count > 0 ? item->statement.count - 1 : 0;
  }
  return true;
}

bool HelpReader::NextItem(HelpItem *item) {
  item->text.clear();
  for (bool found = false; !found;) {
    long start = reading_->pos;
    int c = NonBlank();
    if (c < 0) break;
    found = true;
    if (reading_->verbatim > 0 && c != '{' && c != '$') {
      /* A line of a verbatim block, its leading blanks with it. */
      BackTo(start);
      ReadLine(&item->text);
      reading_->verbatim--;
      item->kind = HELP_ITEM_VERBATIM_LINE;
    } else if (c == '{') {
      item->kind = HELP_ITEM_GROUP_OPEN;
    } else if (c == '}') {
      item->kind = HELP_ITEM_GROUP_CLOSE;
    } else if (c == '$') {
      item->kind = HELP_ITEM_FORMULA;
      ReadFormula(&item->formula);
    } else if (c < TC_TOPIC) {
      item->kind = HELP_ITEM_WORD;
      ReadWord(c, &item->text);
    } else {
      found = StatementItem(c, item);
    }
  }
  if (stopped_) item->kind = HELP_ITEM_STOPPED;
  return !stopped_;
}

/* ---- formulas ------------------------------------------------------------- */

/* Opens a node; its children are the nodes opened until it is closed. */
uint32_t HelpReader::Open(HelpNodeKind kind, uint8_t code) {
  HelpNode node;
  memset(&node, 0, sizeof node);
  node.kind = kind;
  node.code = code;
  formula_->nodes.push_back(node);
  return static_cast<uint32_t>(formula_->nodes.size() - 1);
}

void HelpReader::Close(uint32_t index, bool ok) {
  std::vector<HelpNode> &nodes = formula_->nodes;
  uint32_t end = static_cast<uint32_t>(nodes.size());
  nodes[index].end = end;
  if (ok) nodes[index].flags |= HELP_NODE_OK;
  for (uint32_t i = index + 1; i < end; i = nodes[i].end) {
    if (nodes[i].kind == HELP_NODE_STATEMENT || (nodes[i].flags & HELP_NODE_STATEMENTS))
      nodes[index].flags |= HELP_NODE_STATEMENTS;
  }
}

bool HelpReader::Enter() {
  if (nesting_ >= HELP_MAX_FORMULA_NESTING) {
    Stop(HELP_FORMULA_TOO_DEEP);
    return false;
  }
  nesting_++;
  return true;
}

/* Statement codes between the items of a formula: each reads its own
 * arguments only; includes and the ends of included topics are followed.
 * The style statements are kept, to be carried out where they stand. */
void HelpReader::FormulaStatements() {
  while (!Done()) {
    int c = NonBlank();
    if (c < 0) return;
    if (c < TC_TOPIC) {
      Unget();
      return;
    }
    if (c == TC_INCLUDE) {
      Include();
    } else if (c == TC_END) {
      if (reading_->returnCount > 0) EndInclude();
    } else if (c >= TC_FONT && c <= TC_VERBATIM) {
      HelpStatement s;
      ReadStatement(c, &s);
      if (c == TC_VERBATIM) {
        reading_->verbatim = s.count;
      } else if (c <= TC_TABS) {
        uint32_t node = Open(HELP_NODE_STATEMENT);
        formula_->nodes[node].value = static_cast<uint32_t>(formula_->statements.size());
        formula_->statements.push_back(s);
        Close(node, true);
      }
    }
  }
}

bool HelpReader::ReadFormula(HelpFormula *formula) {
  formula->Clear();
  formula_ = formula;
  nesting_ = 0;
  closed_ = false;
  uint32_t root = Open(HELP_NODE_GROUP);
  FormulaStatements();
  while (FormulaItem(false, false)) {
  }
  Close(root, true);
  formula_ = nullptr;
  return !stopped_;
}

/* An item: a glyph with its scripts, a construct, or an atom with its
 * scripts; an atom only, where the format asks for one.  False when the
 * formula or the group ends here. */
bool HelpReader::FormulaItem(bool argument, bool atom) {
  uint32_t item = Open(HELP_NODE_ITEM);
  formula_->nodes[item].flags = (atom ? HELP_NODE_ATOM : 0) | (argument ? HELP_NODE_ARGUMENT : 0);
  bool ok = false;
  FormulaStatements();
  int c = Done() ? -1 : NonBlank();
  if (c == HELP_GLYPH_MARK && !atom) {
    int k = Get();
    if (k >= SPECIAL_FIRST_GLYPH && k <= SPECIAL_LAST_GLYPH) {
      Close(Open(HELP_NODE_GLYPH, static_cast<uint8_t>(k)), true);
      Scripts();
      ok = true;
    } else if (k >= FC_MATRIX && k <= FC_BACK_SPACE) {
      Construct(k);
      ok = true;
    } else {
      closed_ = k >= 0;
    }
  } else if (c >= 0) {
    Unget();
    ok = AtomBase(argument);
    if (ok && !atom) {
      FormulaStatements();
      Scripts();
    }
  }
  Close(item, ok);
  return ok;
}

/* A group, a run of letters and digits, or one other character.  "}" ends
 * the enclosing group (it is left to be read); "#", "$" and a zero byte end
 * the formula. */
bool HelpReader::AtomBase(bool argument) {
  int c = NonBlank();
  if (c < 0) return false;
  if (c == '}') {
    Unget();
    return false;
  }
  if (c == HELP_GLYPH_MARK || c == '$' || c == 0) {
    closed_ = true;
    return false;
  }
  if (c == '{') return Group(argument);
  if (!IsAlnumByte(c)) {
    Close(Open(HELP_NODE_SYMBOL, static_cast<uint8_t>(c)), true);
    return true;
  }
  uint32_t run = Open(HELP_NODE_RUN);
  uint32_t from = static_cast<uint32_t>(formula_->text.size());
  for (size_t n = 0; IsAlnumByte(c); n++, c = Get()) {
    if (n < 99) formula_->text += static_cast<char>(c);
  }
  if (c >= 0) Unget();
  formula_->nodes[run].value = from;
  formula_->nodes[run].length = static_cast<uint32_t>(formula_->text.size()) - from;
  Close(run, true);
  return true;
}

/* Items up to the matching "}".  The braces around an argument open no
 * level of their own. */
bool HelpReader::Group(bool argument) {
  if (!argument && !Enter()) return false;
  uint32_t group = Open(HELP_NODE_GROUP);
  FormulaStatements();
  while (FormulaItem(false, false)) {
  }
  int c = Done() ? -1 : NonBlank();
  bool ok = c == '}';
  if (!ok && c >= 0) Unget();
  Close(group, ok);
  if (!argument) nesting_--;
  return ok;
}

/* A superscript, a subscript, or both in this order. */
void HelpReader::Scripts() {
  int c = Done() ? -1 : NonBlank();
  if (c == '^') {
    Script(c);
    c = Done() ? -1 : NonBlank();
  }
  if (c == '_') Script(c);
  else if (c >= 0) Unget();
}

void HelpReader::Script(int mark) {
  if (!Enter()) return;
  uint32_t script = Open(HELP_NODE_SCRIPT, static_cast<uint8_t>(mark));
  FormulaStatements();
  FormulaItem(true, true);
  Close(script, true);
  nesting_--;
}

/* Parts of a construct, up to the first that is not read. */
void HelpReader::Parts(int count, bool atoms) {
  for (int i = 0; i < count; i++) {
    if (!FormulaItem(true, atoms)) return;
  }
}

void HelpReader::Construct(int code) {
  uint32_t node = Open(HELP_NODE_CONSTRUCT, static_cast<uint8_t>(code));
  if (code < FC_HALF_SPACE && Enter()) {
    if (code <= FC_TABLE) {
      Table(node);
    } else if (code <= FC_BARDOT) {
      int c = Peek();
      formula_->nodes[node].extra = static_cast<uint8_t>(c);
      if (c >= 0) Parts(1, false);
    } else if (code == FC_SQRT) {
      Parts(1, false);
    } else if (code == FC_BRACKETS) {
      int left = NonBlank(), right = NonBlank();
      formula_->nodes[node].value = static_cast<uint32_t>(left);
      formula_->nodes[node].extra = static_cast<uint8_t>(right);
      if (right >= 0) Parts(1, false);
    } else if (code == FC_FRAC) {
      Parts(2, false);
    } else if (code <= FC_SUP) {
      Parts(2, true);
    } else {
      int sign = Get();
      if (sign >= SPECIAL_FIRST_GLYPH && sign <= SPECIAL_LAST_GLYPH) {
        formula_->nodes[node].value = static_cast<uint32_t>(sign);
        Parts(3, true);
      }
    }
    nesting_--;
  }
  Close(node, true);
}

/* The header " %i %[lcr] %f %f": rows from 1, a letter per column, a row
 * height and a column gap; then rows x columns cells, up to the first that
 * is not read.  A header that does not read so stops the reading. */
void HelpReader::Table(uint32_t node) {
  HelpTableHeader header;
  std::string rows;
  if (!ReadIntegerText(&rows)) return Stop("table without its number of rows");
  int c = NonBlank();
  while (c == 'l' || c == 'c' || c == 'r') {
    header.align += static_cast<char>(c);
    c = Get();
  }
  if (c < 0) return;
  Unget();
  if (!ReadFloat(&header.least) || !ReadFloat(&header.gap))
    return Stop("table without its row height and column gap");
  int64_t count = IntegerValue(rows);
  if (count < 1 || count > INT32_MAX) return Stop(("table of " + rows + " rows").c_str());
  if (header.align.empty()) return Stop("table without column letters");
  header.rows = static_cast<int32_t>(count);
  formula_->nodes[node].value = static_cast<uint32_t>(formula_->tables.size());
  formula_->tables.push_back(header);
  int64_t cells = count * static_cast<int64_t>(header.align.size());
  for (int64_t i = 0; i < cells; i++) {
    if (!FormulaItem(true, false)) return;
  }
}
