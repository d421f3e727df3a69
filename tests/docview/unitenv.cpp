#include "unitenv.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "core.h"

namespace unitenv {
namespace fs = std::filesystem;

namespace {

char paramBuffer[500];

char *GetParam(const char *section, const char *key) {
  auto it = Settings().find(std::string(section) + "/" + key);
  if (it == Settings().end()) return nullptr;
  std::snprintf(paramBuffer, sizeof paramBuffer, "%s", it->second.c_str());
  return paramBuffer;
}

int SetParamStub(const char *section, const char *key, char *value) {
  Settings()[std::string(section) + "/" + key] = value;
  return 1;
}

void TrimStub(char *) {}

struct StubFont {
  int size;
};
StubFont *current = nullptr;
StubFont programFont{12};

MorvRect screen{0, 0, 1000, 1000};
uint8_t dblClick = 0, hasColor = 1;
int16_t charWidth = kCharWidth, stdLineHeight = kLineHeight, stdDescent = 3, stdAscent = 12;

int Size() { return current ? current->size : 12; }
int16_t Width(const char *text) { return (int16_t)(std::strlen(text) * ((2 * Size() + 1) / 3)); }
HFont Parse(const char *spec) {
  const char *comma = std::strchr(spec, ',');
  return reinterpret_cast<HFont>(new StubFont{comma ? std::atoi(comma + 1) : 12});
}
void Select(HFont font) { current = reinterpret_cast<StubFont *>(font); }
void Delete(HFont font) {
  if (current == reinterpret_cast<StubFont *>(font)) current = &programFont;
  delete reinterpret_cast<StubFont *>(font);
}
int16_t Ascent() { return (int16_t)Size(); }
int16_t Descent() { return (int16_t)(Size() / 4); }
int16_t Leading() { return 1; }
int16_t Height() { return (int16_t)(Size() + Size() / 4); }
int16_t LineHeight() { return (int16_t)(Size() + Size() / 4 + 1); }
void Colour(uint8_t r, uint8_t g, uint8_t b) {
  ColoursSelected().push_back(std::to_string(r) + " " + std::to_string(g) + " " + std::to_string(b));
}
void MoveTo(int16_t, int16_t) {}
void LineTo(int16_t, int16_t) {}

CoreFuncTable coreTable;
InterFuncTable interTable;
bool handed = false;

}  // namespace

std::map<std::string, std::string> &Settings() {
  static std::map<std::string, std::string> s;
  return s;
}

std::vector<std::string> &ColoursSelected() {
  static std::vector<std::string> c;
  return c;
}

const std::vector<std::string> &Messages() { return host::Messages(); }

void Reset() {
  if (!handed) {
    coreTable = *host::CoreTable();
    coreTable.GetParamString = GetParam;
    coreTable.SetParam = SetParamStub;
    coreTable.StrTrim = TrimStub;
    std::memset(&interTable, 0, sizeof interTable);
    interTable.ScreenRect = &screen;
    interTable.DblClick = &dblClick;
    interTable.StdCharWidth = &charWidth;
    interTable.StdLineHeight = &stdLineHeight;
    interTable.StdDescent = &stdDescent;
    interTable.StdAscent = &stdAscent;
    interTable.HasColor = &hasColor;
    interTable.TextStringWidth = Width;
    interTable.FontParse = Parse;
    interTable.FontSelect = Select;
    interTable.FontDelete = Delete;
    interTable.FontAscent = Ascent;
    interTable.FontDescent = Descent;
    interTable.FontLeading = Leading;
    interTable.FontHeight = Height;
    interTable.FontLineHeight = LineHeight;
    interTable.ColorSelect = Colour;
    interTable.DrawMoveTo = MoveTo;
    interTable.DrawLineTo = LineTo;
    _MorvInit(&coreTable);
    _MorvIInit(&interTable, nullptr);
    handed = true;
  }
  Release();
  Settings().clear();
  ColoursSelected().clear();
  host::ClearLog();
  for (int i = 0; i < FONT_COUNT; i++) {
    static const int sizes[FONT_COUNT] = {18, 18, 24, 18, 12, 12, 18, 18, 18};
    FontTable[i].font = Parse(("times," + std::to_string(sizes[i])).c_str());
  }
}

void Release() {
  CloseFiles();
  FreeVariables();
  FreeState(&cstate);
  state = nullptr;
  for (int i = 0; i < FONT_COUNT; i++) {
    if (FontTable[i].font) Delete(FontTable[i].font);
    FontTable[i].font = nullptr;
  }
  ReadBroken = 0;
  ResetBrokenMessage();
}

std::string ScratchDir(const std::string &name) {
  fs::path dir = fs::path(SCRATCH_ROOT) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir.string();
}

void WriteFileBytes(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string ReadFileBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Compile(const std::string &dir, const std::string &name, const std::string &source) {
  WriteFileBytes(dir + "/" + name + ".hel", source);
  WriteFileBytes(dir + "/helplist.mpf", name + ".hel " + name + ".hlp\n");
  std::string command = "cd '" + dir + "' && '" DOCBUILD_PROGRAM "' </dev/null >/dev/null 2>'" +
                        dir + "/.err'";
  int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFileBytes(dir + "/.err");
  return dir + "/" + name + ".hlp";
}

}  // namespace unitenv
