/* The reading of compiled topics: the one reader that the help compiler
 * (docbuild) and the help viewer (docview) share, so that the compiler
 * refuses to write exactly what the viewer would refuse to show.
 *
 * A topic is read from the start of its body as a sequence of items: groups
 * opened and closed, words, formulas, statements with their arguments,
 * links, pictures and verbatim lines, up to the end statement that closes
 * no include.  The reader follows includes in place (nested at most 16
 * deep, never into a topic being read already), counts the bytes it takes
 * from included topics (at most HELP_MAX_INCLUDED_BYTES over the whole
 * reading of a topic, each byte once however often a reading looks at it:
 * a restored reading takes its count back with it), and reads a formula
 * whole into a tree of its items (nested at most 40 deep), and a picture
 * block object by object.  Whatever it cannot read stops the reading with
 * a reason; the end of the file inside a topic, and a picture block that
 * does not read, are "Help file damaged".
 *
 * The viewer lays items out as they come, saving and restoring the reading
 * state (HelpReading) to read a line twice or put an item back; the
 * compiler reads every topic through once.  Plain C++ with no library but
 * libstdc++: the viewer compiles this file into its module. */
#ifndef MORV_HELPREADER_H
#define MORV_HELPREADER_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "helpformat.h"

/* Constructs, scripts and brace groups nest at most this deep in a formula
 * (the braces around a construct's or a script's argument open no level of
 * their own). */
#define HELP_MAX_FORMULA_NESTING 40
/* Includes nest at most this deep. */
#define HELP_MAX_INCLUDE_DEPTH 16
/* Bytes a word or a link text keeps; a longer word goes on as the next. */
#define HELP_MAX_WORD 498
/* Bytes of a verbatim line; a longer line goes on as the next. */
#define HELP_MAX_LINE 499
/* Bytes kept of a target name, a style name and a level word. */
#define HELP_MAX_NAME 63
/* Bytes kept of a figure text; the rest of its line is stepped over. */
#define HELP_MAX_FIGURE_TEXT 99
/* Objects of a picture block, and points of one object, at most. */
#define HELP_MAX_FIGURE_OBJECTS 100000
#define HELP_MAX_FIGURE_POINTS 100000

/* Reasons a reading stops. */
#define HELP_DAMAGED "Help file damaged"
#define HELP_FORMULA_TOO_DEEP "formula nested more than 40 deep"
#define HELP_INCLUDES_TOO_DEEP "includes nested more than 16 deep"

/* The characters of a target name: where a name after "include" or "jump"
 * ends, in the source as in the compiled file. */
bool HelpIsTargetNameChar(int c);

/* The open help files, as the reader sees them. */
class HelpFiles {
 public:
  /* Positions the reading at pos of file `file`; false when it is not open. */
  virtual bool Seek(int file, long pos) = 0;
  /* The byte at the position, which moves on; -1 at the end of the file. */
  virtual int Get() = 0;
  /* The size of an open file. */
  virtual long Size(int file) = 0;
  /* The topic a name read behind "g" stands for; false when the reading
   * goes on behind the name. */
  virtual bool Resolve(const char *name, int *file, int32_t *offset) = 0;
  /* The name of the topic whose body starts at offset, for messages. */
  virtual std::string TopicName(int file, int32_t offset) = 0;
  /* The value of a number's text (in the C numeric locale). */
  virtual float ToFloat(const char *text) = 0;
  /* The reading stopped; reason says why. */
  virtual void Stopped(const char *reason) = 0;

 protected:
  ~HelpFiles() = default;
};

struct HelpIncludeReturn {
  long pos;         /* behind the include */
  int8_t file;
  int8_t topicFile; /* the topic included: where its body starts */
  int32_t topicPos;
};

/* Where a reading stands: a plain value, saved and restored as it is. */
struct HelpReading {
  long pos;
  int8_t file;
  int8_t topicFile;  /* the topic read: where its body starts */
  int32_t topicPos;
  int16_t returnCount;
  HelpIncludeReturn returns[HELP_MAX_INCLUDE_DEPTH];
  int64_t included;  /* bytes taken from included topics */
  int32_t verbatim;  /* lines of a verbatim block still to come */
};

/* The reading of the topic whose body starts at offset of file. */
HelpReading HelpTopicReading(int file, int32_t offset);

/* A statement code with the arguments it carries.  An argument that does
 * not scan is left out (numberCount tells how many did). */
struct HelpStatement {
  int code;
  char name[HELP_MAX_NAME + 1]; /* "f", "cf": a style or colour name */
  float numbers[2];             /* "li", "fi", "sb", "sa", "tabs" */
  int numberCount;
  int32_t count;                /* "desc", "verbatim" */
  bool counted;                 /* the count scanned */
};

/* A formula as a tree of its items, in reading order.  Each node's
 * children follow it; `end` is the index behind its last descendant. */
enum HelpNodeKind : uint8_t {
  HELP_NODE_STATEMENT, /* value: index into statements */
  HELP_NODE_ITEM,      /* children: statements, its base, statements, scripts */
  HELP_NODE_GLYPH,     /* code: the SpecialTable index */
  HELP_NODE_RUN,       /* value, length: letters and digits in text */
  HELP_NODE_SYMBOL,    /* code: the character */
  HELP_NODE_GROUP,     /* children: statements and items */
  HELP_NODE_CONSTRUCT, /* code: FormulaCode; children: its parts */
  HELP_NODE_SCRIPT     /* code: "^" or "_"; children: statements, the atom */
};

enum HelpNodeFlag : uint8_t {
  HELP_NODE_OK = 1,          /* an item read whole, a group closed by "}" */
  HELP_NODE_ATOM = 2,        /* an item that is an atom: no glyph, construct or scripts */
  HELP_NODE_ARGUMENT = 4,    /* an argument of a construct or a script */
  HELP_NODE_STATEMENTS = 8   /* a statement stands in it */
};

struct HelpNode {
  uint8_t kind;
  uint8_t flags;
  uint8_t code;
  uint8_t extra; /* brackets: the right delimiter; accents: the byte the item begins with */
  uint32_t end;
  uint32_t value; /* statement or table index, text offset, sign, left delimiter */
  uint32_t length;
};

/* An array's header " %i %[lcr] %f %f". */
struct HelpTableHeader {
  int32_t rows;
  std::string align; /* one letter per column */
  float least, gap;
};

struct HelpFormula {
  std::vector<HelpNode> nodes; /* nodes[0]: the formula, as a group */
  std::vector<HelpStatement> statements;
  std::vector<HelpTableHeader> tables;
  std::string text;
  void Clear();
};

enum HelpItemKind {
  HELP_ITEM_STOPPED,    /* the reading stopped */
  HELP_ITEM_TOPIC_END,
  HELP_ITEM_GROUP_OPEN,
  HELP_ITEM_GROUP_CLOSE,
  HELP_ITEM_WORD,       /* text: the word, joined blanks and literal bytes in it */
  HELP_ITEM_FORMULA,    /* formula */
  HELP_ITEM_STATEMENT,  /* statement; "level": text is its word; "verbatim": text is the first line */
  HELP_ITEM_LINK,       /* text: the link text; the target at targetFile, targetPos */
  HELP_ITEM_PICTURE,    /* its block follows: ReadPictureHeader and on, or ReadPicture */
  HELP_ITEM_VERBATIM_LINE
};

struct HelpItem {
  HelpItemKind kind;
  std::string text;
  HelpStatement statement;
  int8_t targetFile;
  long targetPos;
  HelpFormula formula;
};

/* A picture block's header "%i %g %i %i" " %i": resolution, scale, the
 * figure's width and height, and the number of objects, which is read only
 * for a figure of a positive size (a figure without size shows nothing:
 * its block is stepped over). */
struct HelpPictureHeader {
  int32_t resolution;
  float scale;
  int32_t width, height;
  int32_t count;
};

/* One object of a picture block, its fields as the block's text gives
 * them. */
struct HelpFigureObject {
  int32_t type, pen, fill;
  int32_t style; /* line style, or a text's font */
  int32_t width; /* line width, or a text's font size */
  /* Ellipse: its box and fill flag; arc: the box of its circle, its first
   * and last point; text: height, length, x, y. */
  int32_t values[8];
  std::vector<double> points; /* polyline and splines: x, y, x, y ... */
  int placement;              /* text: an anchor of HelpPlacementCodes */
  bool isFormula;             /* text: a formula label, in label */
  std::string text;           /* text: at most HELP_MAX_FIGURE_TEXT bytes */
  HelpFormula label;
};

struct HelpTarget {
  bool local;                   /* "l": offset in the same file */
  int32_t offset;
  char name[HELP_MAX_NAME + 1]; /* "g": a name */
};

class HelpReader {
 public:
  /* Reads the files through the reading state at *reading, which the
   * caller may save and replace between calls. */
  HelpReader(HelpFiles *files, HelpReading *reading) : files_(files), reading_(reading) {}

  /* The next item of the topic; false when the reading stopped. */
  bool NextItem(HelpItem *item);
  /* A formula, read behind its opening "$". */
  bool ReadFormula(HelpFormula *formula);
  /* A picture block, behind its code: the header, then header.count
   * objects one by one, then SkipPicture.  A block that does not read so
   * stops the reading: "Help file damaged". */
  bool ReadPictureHeader(HelpPictureHeader *header);
  bool ReadFigureObject(HelpFigureObject *object);
  /* Steps over the rest of a picture block, up to and including its end
   * byte. */
  void SkipPicture();
  /* A whole picture block read and stepped over, for what shows nothing of
   * it. */
  void ReadPicture();

  bool Stopped() const { return stopped_; }
  /* Stops the reading (once; the files are told why). */
  void Stop(const char *reason);
  /* Reads again after a stop, from wherever the state is put. */
  void Resume() { stopped_ = false; }
  /* The files were read by others: seek before the next byte. */
  void Reposition() { atFile_ = -1; }

  /* The next byte that is not a blank, tab or line end; -1 once the
   * reading stopped. */
  int NonBlank();
  /* The next non-blank byte, left to be read. */
  int Peek();
  /* A link's target, read at its kind byte. */
  bool ReadTarget(HelpTarget *target);

 private:
  int Get();
  void Unget();
  bool ReadInt(int32_t *value);
  bool ReadFloat(float *value);
  bool ReadInt32(int32_t *value);
  bool ReadInts(int32_t *values, int count);
  bool ReadPoints(HelpFigureObject *object, bool real);
  void ReadFigureText(HelpFigureObject *object);
  bool CountIncluded();
  void BackTo(long pos);
  bool SkipSpaces();
  void Include();
  void EndInclude();
  bool IncludesTopic(int file, int32_t offset);
  bool ReadIntegerText(std::string *text);
  bool ReadNumberText(std::string *text);
  void ReadName(char *name, bool (*isNameChar)(int));
  void SkipRestOfLine(size_t limit);
  void ReadLine(std::string *line);
  void ReadStatement(int code, HelpStatement *s);
  bool StatementItem(int code, HelpItem *item);
  void ReadWord(int first, std::string *word);
  void ReadLinkText(std::string *text);

  /* Formulas (helpreader.cpp, second half). */
  bool Done() const { return stopped_ || closed_; }
  uint32_t Open(HelpNodeKind kind, uint8_t code = 0);
  void Close(uint32_t node, bool ok);
  bool Enter();
  void FormulaStatements();
  bool FormulaItem(bool argument, bool atom);
  bool AtomBase(bool argument);
  bool Group(bool argument);
  void Scripts();
  void Script(int mark);
  void Construct(int code);
  void Parts(int count, bool atoms);
  void Table(uint32_t node);

  HelpFiles *files_;
  HelpReading *reading_;
  bool stopped_ = false;
  int atFile_ = -1; /* where the files stand, when not -1 */
  long atPos_ = 0;
  /* The formula being read. */
  HelpFormula *formula_ = nullptr;
  int nesting_ = 0;
  bool closed_ = false; /* its end was read */
};

#endif
