/*
 * Builds a viewer the way the host loads it. Settings writes the settings text naming the module
 * under HELPLIB, and Viewer opens a headless session with it. It then locks the library, binds the
 * exports by name, calls DocviewInit with the file list and takes the newest window and its first
 * panel. Texts reads the panel's display list from its last full erase on; Button and Title look
 * things up in that window.
 */
#include "viewerenv.h"

#include <ostream>

#include <gtest/gtest.h>

#include "services/core.h"
#include "services/inter.h"
#include "loader.h"

namespace viewerenv {

namespace win = host::win;

std::string Settings(const std::string &kernel, const std::string &panelSize) {
  // The module path macro joins the neighbouring literals at compile time; panelSize becomes the
  // S_HELP value as given.
  return "[Libraries]\nHELPLIB=" DOCVIEW_MODULE "\n"
         "[Paths]\nKERNEL=" + kernel + "\n"
         "[Help]\n"
         "TEXT_FONT=times,18\nFORMM_FONT=symbol,18\nFORMML_FONT=symbol,24\nFORMT_FONT=times,18\n"
         "SCRT_FONT=times,12,b\nSCRM_FONT=symbol,12\nJUMP_FONT=times,18,b\nBOLD_FONT=times,18,b\n"
         "PROG_FONT=helvetica,18,b\nJUMP_COLOR=0 0 255\n"
         "[Currents]\nW_HELP=-99/0,-99/0\nS_HELP=" + panelSize + "\nW_HELPS=-1/0,-99/0\n";
}

std::ostream &operator<<(std::ostream &out, const Text &t) {
  return out << "(" << t.x << ", " << t.y << ", \"" << t.text << "\")";
}

Viewer::Viewer(const std::string &files, const std::string &kernel, const std::string &panelSize,
               const CoreFuncTable *core) {
  session_ = std::make_unique<win::Session>(Settings(kernel, panelSize));
  host::ClearLog();
  // Only a caller-supplied core table replaces the session's tables, paired with the host's
  // interface table.
  if (core) LibrarySetTables(core, host::InterTable());
  handle = LibraryLock("HELPLIB");
  EXPECT_NE(handle, nullptr);
  // After a failed lock, ex stays all null, initResult stays -1, and window and panel stay null.
  if (!handle) return;
  ex.Init = reinterpret_cast<int (*)(char *)>(LibraryFuncAddress(handle, "DocviewInit"));
  ex.Term = reinterpret_cast<void (*)(void)>(LibraryFuncAddress(handle, "DocviewTerm"));
  ex.Key = reinterpret_cast<int (*)(const char *)>(LibraryFuncAddress(handle, "DocviewKey"));
  ex.Search = reinterpret_cast<int (*)(void)>(LibraryFuncAddress(handle, "DocviewSearch"));
  ex.SetVar = reinterpret_cast<int (*)(const char *, const char *)>(
      LibraryFuncAddress(handle, "DocviewSetVar"));
  ex.AddFile = reinterpret_cast<int (*)(const char *)>(LibraryFuncAddress(handle, "DocviewAddFile"));
  // DocviewInit takes a non-const char *, so the list is copied into a writable, NUL-terminated
  // buffer.
  std::vector<char> list(files.begin(), files.end());
  list.push_back(0);
  initResult = ex.Init(list.data());
  std::vector<HObj> windows = win::Windows();
  if (windows.empty()) return;
  window = windows.back();
  std::vector<HObj> panels = win::FindAll(window, win::Kind::Panel);
  if (!panels.empty()) panel = panels.front();
}

Viewer::~Viewer() { session_.reset(); }

HObj Viewer::Button(const std::string &title) const {
  return win::FindByTitle(window, title, win::Kind::PushButton);
}

std::vector<Text> Viewer::Texts() const {
  std::vector<Text> texts;
  if (!panel || !win::IsLive(panel)) return texts;
  /* What the panel shows: the texts drawn after its last erase (a draw of
   * the viewer paints the whole panel first). */
  const std::vector<win::DrawRecord> &list = win::DisplayList(panel);
  MorvRect p = win::RectOf(panel);
  size_t from = 0;
  // Keeps the index of the last PaintRect covering the whole panel. With paint, text A, paint,
  // text B, from becomes 2 and only B is returned; with no such erase, every text is returned.
  for (size_t i = 0; i < list.size(); i++) {
    const MorvRect &r = list[i].rect;
    if (list[i].op == win::Op::PaintRect && r.left <= p.left && r.top <= p.top &&
        r.right >= p.right && r.bottom >= p.bottom)
      from = i;
  }
  for (size_t i = from; i < list.size(); i++)
    if (list[i].op == win::Op::Text) texts.push_back({list[i].x1, list[i].y1, list[i].text});
  return texts;
}

std::vector<std::string> Viewer::Messages() const { return host::Messages(); }

}  // namespace viewerenv
