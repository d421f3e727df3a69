/* What the viewer's unit tests share: the viewer's own sources compiled
 * into the test with the host's core table (settings from a map) and a
 * small interface table of font metrics and colours only (no windows), and
 * help sets compiled by docbuild in scratch directories. */
#ifndef TESTS_DOCVIEW_UNITENV_H
#define TESTS_DOCVIEW_UNITENV_H

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "viewer.h"

namespace unitenv {

/* The metrics of the stub fonts: a font of size s has ascent s, descent
 * s / 4, leading 1, line height s + s / 4 + 1 and advance (2s + 1) / 3. */
constexpr int kCharWidth = 7;    /* StdCharWidth */
constexpr int kLineHeight = 20;  /* StdLineHeight */

/* One drawing call: "text" at (x1, y1) in a font of that size, "line"
 * from (x1, y1) to (x2, y2), or another operation by name. */
struct Drawn {
  std::string op;
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  std::string text;
  int size = 0;
  std::string colour;  /* "inverted" while the colours are inverted */
  std::string pen = "solid";  /* or "dashed", "dotted" */
};
std::vector<Drawn> &DrawList();
/* The panel the layout draws in (its rectangle), and the enabled state of
 * the paging buttons the layout switches. */
extern MorvRect PanelRect;
bool Enabled(HObj button);

/* The work the viewer did so far: reads from help files (FileGetc,
 * FileScanf, FileGets) and text measurements (TextStringWidth). */
uint64_t Work();

/* Settings the stub GetParamString answers, by "Section/KEY". */
std::map<std::string, std::string> &Settings();
/* Colours selected, in order. */
std::vector<std::string> &ColoursSelected();
/* Messages shown since the last Reset. */
const std::vector<std::string> &Messages();

/* Hands the tables to the viewer (once) and empties its state. */
void Reset();
void Release();

/* Compiles the source with docbuild; returns the compiled file's path. */
std::string Compile(const std::string &dir, const std::string &name, const std::string &source);
std::string ScratchDir(const std::string &name);
void WriteFileBytes(const std::string &path, const std::string &bytes);
std::string ReadFileBytes(const std::string &path);

}  // namespace unitenv

#endif
