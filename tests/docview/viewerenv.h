/* The help viewer driven as the host drives it: loaded through the loader
 * by its [Libraries] HELPLIB key in a test session of the host stand-in's
 * headless window system, its exports bound by name. */
#ifndef TESTS_DOCVIEW_VIEWERENV_H
#define TESTS_DOCVIEW_VIEWERENV_H

#include <memory>
#include <string>
#include <vector>

#include "helpset.h"
#include "coretable.h"
#include "intertable.h"
#include "window/session.h"
#include "window/winsys.h"

namespace viewerenv {

struct Exports {
  int (*Init)(char *list) = nullptr;
  void (*Term)(void) = nullptr;
  int (*Key)(const char *name) = nullptr;
  int (*Search)(void) = nullptr;
  int (*SetVar)(const char *name, const char *value) = nullptr;
  int (*AddFile)(const char *name) = nullptr;
};

/* The [Help] and [Currents] settings of the viewer: fonts as the setup
 * program writes them, the panel a quarter of the screen wide (320 of
 * 1280 pixels) and a fifth high (204 of 1024). */
std::string Settings(const std::string &kernel, const std::string &panelSize = "0.25,0.2");

/* One drawn text: its start and baseline. */
struct Text {
  int x, y;
  std::string text;
  bool operator==(const Text &o) const { return x == o.x && y == o.y && text == o.text; }
};
std::ostream &operator<<(std::ostream &out, const Text &t);

class Viewer {
 public:
  /* Starts a session, loads the viewer and calls DocviewInit with files. */
  explicit Viewer(const std::string &files, const std::string &kernel = "/",
                  const std::string &panelSize = "0.25,0.2", const CoreFuncTable *core = nullptr);
  ~Viewer();

  Exports ex;
  void *handle = nullptr;
  HObj window = nullptr, panel = nullptr;
  int initResult = -1;

  HObj Button(const std::string &title) const;
  std::vector<Text> Texts() const;
  std::string Title() const { return host::win::TitleOf(window); }
  MorvRect PanelRect() const { return host::win::RectOf(panel); }
  /* Messages of the core table (MessageShow) since the start. */
  std::vector<std::string> Messages() const;

 private:
  std::unique_ptr<host::win::Session> session_;
};

}  // namespace viewerenv

#endif
