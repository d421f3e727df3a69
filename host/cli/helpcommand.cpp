#include "cli/helpcommand.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "cli/driveroutput.h"
#include "loader.h"
#include "services/core.h"
#include "window/session.h"
#include "window/winsys.h"

namespace host {
namespace {

typedef int (*InitProc)(char *);
typedef int (*KeyProc)(const char *);
typedef void (*TermProc)(void);
typedef int (*AddFileProc)(const char *);

std::string ViewerSettings(const std::string &module) {
  return "[Libraries]\nHELPLIB=" + module + "\n[Paths]\nKERNEL=/\n[Help]\n"
         "TEXT_FONT=times,18\nFORMM_FONT=symbol,18\nFORMML_FONT=symbol,24\nFORMT_FONT=times,18\n"
         "SCRT_FONT=times,12,b\nSCRM_FONT=symbol,12\nJUMP_FONT=times,18,b\nBOLD_FONT=times,18,b\n"
         "PROG_FONT=helvetica,18,b\nJUMP_COLOR=0 0 255\n"
         "[Currents]\nW_HELP=-99/0,-99/0\nS_HELP=0.5,0.6\nW_HELPS=-1/0,-99/0\n";
}

// The index in the panel's display list of the last erase of the whole
// panel: the viewer paints the panel before it draws a page, and a page
// drawn by a button is added to the list behind the pages before it.
size_t LastErase(HObj panel) {
  const std::vector<win::DrawRecord> &list = win::DisplayList(panel);
  MorvRect p = win::RectOf(panel);
  size_t from = 0;
  for (size_t i = 0; i < list.size(); i++) {
    const MorvRect &r = list[i].rect;
    if (list[i].op == win::Op::PaintRect && r.left <= p.left && r.top <= p.top &&
        r.right >= p.right && r.bottom >= p.bottom)
      from = i;
  }
  return from;
}

// The texts the page shows, as lines: texts on one baseline make one line.
void PrintPage(HObj panel) {
  const std::vector<win::DrawRecord> &list = win::DisplayList(panel);
  std::map<int, std::string> lines;
  for (size_t i = LastErase(panel); i < list.size(); i++)
    if (list[i].op == win::Op::Text) lines[list[i].y1] += list[i].text;
  for (const auto &line : lines) std::printf("%s\n", line.second.c_str());
}

bool ReportMessages(size_t *shown) {
  const std::vector<std::string> &messages = Messages();
  for (; *shown < messages.size(); ++*shown)
    std::fprintf(stderr, "morvhost: the help viewer says: %s\n", messages[*shown].c_str());
  return messages.empty();
}

// The help file's full path; false (said on stderr) when it is no regular
// file or cannot be resolved.
bool ResolveHelpFile(const char *helpFile, char (&path)[PATH_MAX]) {
  struct stat info;
  if (stat(helpFile, &info) != 0 || !S_ISREG(info.st_mode)) {
    std::fprintf(stderr, "morvhost: %s is not a readable help file\n", helpFile);
    return false;
  }
  if (!realpath(helpFile, path)) {
    std::fprintf(stderr, "morvhost: cannot resolve %s\n", helpFile);
    return false;
  }
  return true;
}

// The session works in a directory of its own: the picture's path is taken
// from the current directory first.
bool AbsolutePngPath(const char *pngFile, std::string *png) {
  *png = pngFile;
  if (!png->empty() && (*png)[0] == '/') return true;
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) {
    std::fprintf(stderr, "morvhost: cannot tell the current directory\n");
    return false;
  }
  *png = std::string(cwd) + "/" + *png;
  return true;
}

// The help viewer's exports.
struct Viewer {
  InitProc init = nullptr;
  KeyProc key = nullptr;
  TermProc term = nullptr;
  AddFileProc addFile = nullptr;
};

bool LoadViewer(Viewer *viewer) {
  void *handle = LibraryLock("HELPLIB");
  if (!handle) {
    std::fprintf(stderr, "morvhost: cannot load the help viewer %s\n", DOCVIEW_MODULE_PATH);
    return false;
  }
  viewer->init = reinterpret_cast<InitProc>(LibraryFuncAddress(handle, "DocviewInit"));
  viewer->key = reinterpret_cast<KeyProc>(LibraryFuncAddress(handle, "DocviewKey"));
  viewer->term = reinterpret_cast<TermProc>(LibraryFuncAddress(handle, "DocviewTerm"));
  viewer->addFile = reinterpret_cast<AddFileProc>(LibraryFuncAddress(handle, "DocviewAddFile"));
  if (!viewer->init || !viewer->key || !viewer->term || !viewer->addFile) {
    std::fprintf(stderr, "morvhost: the help viewer lacks its exports\n");
    return false;
  }
  return true;
}

// The window opens with no files; the help file is then added as one file,
// whatever blanks its path holds (the list DocviewInit takes is split at
// blanks).
bool OpenHelpWindow(const Viewer &viewer, const char *helpFile, char *path, size_t *shown) {
  std::string noFiles;
  if (viewer.init(noFiles.data()) != 0 || win::Windows().empty()) {
    std::fprintf(stderr, "morvhost: the help window did not open\n");
    return false;
  }
  if (viewer.addFile(path) != 0) {
    ReportMessages(shown);
    std::fprintf(stderr, "morvhost: the help viewer cannot open %s\n", helpFile);
    viewer.term();
    return false;
  }
  return true;
}

// The most pages shown of a topic, so that a topic whose Next never ends
// ends the command.
constexpr int kMaxPages = 1000;

// Every page of the topic, pressing Next until it is disabled.  False when
// the topic goes on after kMaxPages pages, or the output failed.
bool PrintPages(HObj panel, HObj next) {
  for (int page = 1; page <= kMaxPages; page++) {
    std::printf("--- page %d\n", page);
    PrintPage(panel);
    if (!win::IsEnabled(next)) return true;
    std::fflush(stdout);
    if (OutputFailed()) return false;
    win::PressButton(next);
  }
  return false;
}

}  // namespace

int ShowHelpTopic(const char *helpFile, const char *topic, const char *pngFile) {
  char path[PATH_MAX];
  if (!ResolveHelpFile(helpFile, path)) return 1;
  std::string png;
  if (pngFile && !AbsolutePngPath(pngFile, &png)) return 1;
  std::string error;
  if (pngFile && !win::PicturesAvailable(&error)) {
    std::fprintf(stderr, "morvhost: %s\n", error.c_str());
    return 1;
  }
  std::string failure;
  win::Session session(ViewerSettings(DOCVIEW_MODULE_PATH), &failure);
  if (!failure.empty()) {
    std::fprintf(stderr, "morvhost: %s\n", failure.c_str());
    return 1;
  }
  ClearLog();
  Viewer viewer;
  size_t shown = 0;
  if (!LoadViewer(&viewer) || !OpenHelpWindow(viewer, helpFile, path, &shown)) return 1;
  HObj window = win::Windows().back();
  std::vector<HObj> panels = win::FindAll(window, win::Kind::Panel);
  HObj next = win::FindByTitle(window, " Next ", win::Kind::PushButton);
  bool quiet = ReportMessages(&shown);
  if (panels.empty() || !next) {
    std::fprintf(stderr, "morvhost: the help window has no text panel\n");
    viewer.term();
    return 1;
  }
  if (viewer.key(topic) != 0) {
    std::fprintf(stderr, "morvhost: %s holds no topic %s\n", helpFile, topic);
    viewer.term();
    return 1;
  }
  std::printf("%s\n", win::TitleOf(window).c_str());
  int status = 0;
  if (pngFile && !win::WritePng(panels.front(), png, &error)) {
    std::fprintf(stderr, "morvhost: %s\n", error.c_str());
    status = 1;
  }
  const bool allPages = PrintPages(panels.front(), next);
  quiet = ReportMessages(&shown) && quiet;
  viewer.term();
  if (!allPages && !OutputFailed()) {
    std::fflush(stdout);
    std::fprintf(stderr,
                 "morvhost: the topic %s goes on after page %d: the pages after it are not "
                 "shown\n",
                 topic, kMaxPages);
    return 1;
  }
  return quiet && allPages ? status : 1;
}

}  // namespace host
