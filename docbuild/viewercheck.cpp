/* What the viewer would refuse to show, found before a help file is
 * written: the index of the compiled file is read as the viewer reads it
 * (common/helpformat.h), every topic is read through once by the reader
 * the viewer reads it with (common/helpreader.h), pictures and all, and so
 * is the formula of every figure text.  What stops that reading stops the
 * viewer too.  And text the compiler copies as it stands must not hold a
 * byte the viewer reads as a statement. */
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "clocalescope.h"
#include "docbuild.h"
#include "helpreader.h"

namespace {

/* The compiled file, held in memory, as the only file open.  A named
 * target is followed when it names a topic of this file (no name: the
 * empty topic); variables and names of other files are resolved when the
 * file is read, among the files open then. */
class CompiledFile final : public HelpFiles {
 public:
  CompiledFile(const std::string &bytes, const std::vector<CheckedTopic> &topics)
      : bytes_(bytes), topics_(topics) {}

  bool Seek(int file, long pos) override {
    if (file != 0 || pos < 0 || pos > Size(0)) return false;
    pos_ = static_cast<size_t>(pos);
    return true;
  }
  int Get() override {
    if (pos_ < bytes_.size()) return static_cast<uint8_t>(bytes_[pos_++]);
    atEnd = true;
    return -1;
  }
  long Size(int file) override { return file == 0 ? static_cast<long>(bytes_.size()) : 0; }
  bool Resolve(const char *name, int *file, int32_t *offset) override {
    if (name[0] == '*') return false;
    const char *wanted = name[0] ? name : HELP_EMPTY_TOPIC;
    for (const CheckedTopic &t : topics_) {
      if (t.name != wanted) continue;
      *file = 0;
      *offset = t.offset;
      return true;
    }
    return false;
  }
  std::string TopicName(int, int32_t offset) override {
    for (const CheckedTopic &t : topics_)
      if (t.offset == offset) return t.name;
    return "?";
  }
  float ToFloat(const char *text) override {
    CLocaleScope c;
    return strtof(text, nullptr);
  }
  void Stopped(const char *reason) override { problem = reason; }

  std::string problem;
  bool atEnd = false; /* a reading ran into the end of the file */

 private:
  const std::string &bytes_;
  const std::vector<CheckedTopic> &topics_;
  size_t pos_ = 0;
};

/* Reads a topic to its end statement; false when the reading stops. */
bool ReadThrough(HelpReader &reader) {
  HelpItem item;
  while (reader.NextItem(&item)) {
    if (item.kind == HELP_ITEM_TOPIC_END) return true;
    if (item.kind == HELP_ITEM_PICTURE) reader.ReadPicture();
  }
  return false;
}

/* What stopped the reading of topic `name`, as the compiler says it. */
std::string Explain(const CompiledFile &file, const HelpReading &reading, const std::string &name) {
  const std::string &reason = file.problem;
  if (reason.rfind("include cycle:", 0) == 0) return reason;
  if (reason == HELP_DAMAGED && !file.atEnd) return "help file damaged: a picture that does not read in topic " + name;
  if (reason == HELP_DAMAGED) {
    const char *what = reading.returnCount > 0 ? "an included topic" : "the topic";
    return std::string("help file damaged: ") + what + " runs to the end of the file in topic " + name;
  }
  return reason + " in topic " + name;
}

/* Reads the index: false, with the problem and its line, at the first
 * entry that does not read. */
bool CheckIndex(const std::string &bytes, const std::vector<CheckedTopic> &topics,
                std::string *problem, int *line) {
  HelpCursor cursor = {reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), 0};
  int16_t count = 0;
  HelpReadInt16(&cursor, &count);
  HelpIndexLines lines;
  for (int i = 0; i < count && static_cast<size_t>(i) < topics.size(); i++) {
    int part = HelpReadIndexEntryAt(&cursor, &lines);
    if (part == HELP_INDEX_WHOLE) continue;
    const char *const parts[] = {"offset", "name", "title", "condition"};
    *problem = std::string("the ") + parts[part] + " of topic " + topics[i].name +
               " is longer than the " + std::to_string(HELP_MAX_INDEX_LINE) +
               " bytes of an index line";
    *line = part == HELP_INDEX_CONDITION ? topics[i].conditionLine : topics[i].line;
    return false;
  }
  return true;
}

}  // namespace

int StatementByteIn(const char *text, size_t length) {
  for (size_t i = 0; i < length; i++) {
    int c = static_cast<uint8_t>(text[i]);
    if (c >= TC_FIRST && c <= TC_LAST) return c;
  }
  return -1;
}

bool CheckTopics(const std::string &bytes, const std::vector<CheckedTopic> &topics,
                 std::string *problem, int *line) {
  *line = 0;
  if (!CheckIndex(bytes, topics, problem, line)) return false;
  std::vector<CheckedTopic> inFileOrder = topics;
  std::stable_sort(inFileOrder.begin(), inFileOrder.end(),
                   [](const CheckedTopic &a, const CheckedTopic &b) { return a.offset < b.offset; });
  CompiledFile file(bytes, topics);
  for (size_t i = 0; i < inFileOrder.size(); i++) {
    const CheckedTopic &t = inFileOrder[i];
    if (i > 0 && inFileOrder[i - 1].offset == t.offset) continue;
    HelpReading reading = HelpTopicReading(0, t.offset);
    HelpReader reader(&file, &reading);
    if (ReadThrough(reader)) continue;
    *problem = Explain(file, reading, t.name);
    return false;
  }
  return true;
}

bool CheckFigureText(const std::string &text, std::string *problem) {
  size_t at = text.find_first_not_of(" \t");
  if (at != std::string::npos && text[at] == '\\') at += 3;
  if (at >= text.size() || text[at] != '$') return true;
  std::string formula = text.substr(at + 1);
  std::vector<CheckedTopic> none;
  CompiledFile file(formula, none);
  HelpReading reading = HelpTopicReading(0, 0);
  HelpReader reader(&file, &reading);
  HelpFormula tree;
  if (reader.ReadFormula(&tree)) return true;
  *problem = file.problem == HELP_DAMAGED ? "its formula does not end within the text" : file.problem;
  return false;
}
