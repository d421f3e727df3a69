// Every help key a module of the system asks for has a topic in the
// product help.  The keys are found in the modules as built: each "kh_"
// text literal in a shared object is a key the module can hand to the help
// viewer (the window classes' Help buttons and menus, the viewer's own).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "helpformat.h"

namespace {

std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool KeyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The texts "kh_..." that stand alone between terminators.
std::set<std::string> HelpKeysIn(const std::string &bytes) {
  std::set<std::string> keys;
  for (size_t at = bytes.find("kh_"); at != std::string::npos; at = bytes.find("kh_", at + 1)) {
    if (at > 0 && bytes[at - 1] != '\0') continue;
    size_t end = at + 3;
    while (end < bytes.size() && KeyChar(bytes[end])) ++end;
    if (end > at + 3 && end < bytes.size() && bytes[end] == '\0') keys.insert(bytes.substr(at, end - at));
  }
  return keys;
}

// The topic names of a compiled help file.
std::set<std::string> TopicsOf(const std::string &bytes) {
  std::set<std::string> names;
  HelpCursor cursor = {reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), 0};
  int16_t count = 0;
  if (!HelpReadInt16(&cursor, &count)) return names;
  HelpIndexLines lines;
  for (int16_t i = 0; i < count && HelpReadIndexEntryAt(&cursor, &lines) == HELP_INDEX_WHOLE; ++i)
    names.insert(lines.name);
  return names;
}

TEST(ProductHelp, EveryKeyAModuleAsksForHasATopic) {
  const std::set<std::string> topics = TopicsOf(ReadAll(PRODUCT_HELP));
  ASSERT_FALSE(topics.empty()) << PRODUCT_HELP;
  std::set<std::string> asked;
  std::istringstream modules(ReadAll(SYSTEM_MODULES));  // one path a line
  for (std::string path; std::getline(modules, path);) {
    std::string bytes = ReadAll(path);
    ASSERT_FALSE(bytes.empty()) << path;
    for (const std::string &key : HelpKeysIn(bytes)) {
      asked.insert(key);
      EXPECT_TRUE(topics.count(key)) << path << " asks for " << key << ", which the product help lacks";
    }
  }
  // The scan finds what the window classes and the viewer are known to ask
  // for.
  for (const char *key : {"kh_1DSWin", "kh_1DSWinLayout", "kh_1DSWinCurrentAttr", "kh_1DSWinCurveAttr",
                          "kh_1DSWinHardcopy", "kh_NumWin", "kh_NumWinLayout", "kh_Empty"})
    EXPECT_TRUE(asked.count(key)) << key;
}

}  // namespace
