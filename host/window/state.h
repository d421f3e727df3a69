// The window system's own state: the objects behind the handles, fonts, the
// drawing state and the helpers the slot implementations share.
#ifndef HOST_WINDOW_STATE_H
#define HOST_WINDOW_STATE_H

#include <cstdint>
#include <string>
#include <vector>

#include "classtable.h"
#include "intertable.h"
#include "window/winsys.h"

struct HostFont {
  uint32_t magic;
  host::win::FontInfo info;
};

struct DocItem {
  std::string text;
  DocParaFormat para{};
  std::vector<DocColFormat> cols;  // one per column, as given
  HFont font = nullptr;
};

struct HostObject {
  uint32_t magic = 0;
  host::win::Kind kind = host::win::Kind::Window;
  HostObject *parent = nullptr;
  std::vector<HostObject *> children;
  MorvRect rect{0, 0, 0, 0};
  std::string title;
  int32_t value = 0;
  uint8_t status = 0;
  bool visible = true;
  bool enabled = true;
  void *extra = nullptr;
  CleanupProc cleanup = nullptr;
  ActionProc action = nullptr;
  ActionProc onSelect = nullptr, onDeselect = nullptr;
  WindowProc close = nullptr, resize = nullptr;
  DrawProc draw = nullptr;
  MouseProc click = nullptr, drag = nullptr, hold = nullptr, release = nullptr;
  std::vector<std::string> items;
  // Layout of what the object holds.
  int16_t columns = 0, rows = 0;
  int16_t marginX = 0, marginY = 0, spacingX = 4, spacingY = 4;
  int16_t headerHeight = 0;       // a titled group's title line
  bool autoSize = true;
  bool hasNextPos = false;
  MorvPoint nextPos{0, 0};
  bool breakPending = false;
  size_t lineStart = 0;           // first child of the current row or column
  HostObject *lastPlaced = nullptr;
  // Windows.
  int16_t screenLeft = 0, screenTop = 0;
  // Drawing.
  std::vector<host::win::DrawRecord> displayList;
  bool invalid = false;
  bool inDraw = false;
  int drawCount = 0;
  // Text fields and switches.
  int32_t selBegin = 0, selEnd = 0;
  int16_t switchMax = 0;
  // Documents.
  std::vector<DocItem> docItems;
  HostObject *scrollBar = nullptr;
};

namespace host::win {

constexpr uint32_t kObjectMagic = 0x4f424a31;
constexpr uint32_t kFontMagic = 0x464e5431;

struct FontMetrics {
  int16_t advance, ascent, descent, leading, height, lineHeight;
};
FontMetrics MetricsOf(const FontInfo &font);

// The drawing state and target.
DrawState &State();
HostObject *&Target();          // panel, document or window drawn into
HostObject *&Current();         // window of the current command or event

// Every slot counts itself (the hang detector).
void Tick();
void Report(const std::string &text);

// A handle as a live object, or null after a message naming the slot; null
// handles are reported unless quietNull.
HostObject *Live(HObj handle, const char *slot, bool quietNull = false);
HostFont *LiveFont(HFont font, const char *slot);
HostObject *WindowOf(HostObject *object);

// Appends a record with the current state to the target's display list.
void Record(DrawRecord record);
// Runs an object's draw procedure as an expose event does.
void Expose(HostObject *panel);
// Starts a host event: copy mode, no clipping; returns the previous target.
HostObject *BeginEvent(HostObject *target);
void EndEvent(HostObject *previousTarget);

// The document panel draws its own rows.
void DocRender(HostObject *doc);
void InstallDocumentSlots(InterFuncTable &t);
void InstallDrawingSlots(InterFuncTable &t);
void InstallObjectSlots(InterFuncTable &t);

// Objects: creation (placed in the parent's layout) and destruction.
HostObject *NewObject(Kind kind, HostObject *parent, const std::string &title, int16_t width,
                      int16_t height);
void Destroy(HostObject *object);
std::vector<HostObject *> &WindowList();
HFont ProgramFontHandle();
void ResetDrawState();
int16_t TextWidth(const FontInfo &font, const char *text, size_t n);

}  // namespace host::win

#endif
