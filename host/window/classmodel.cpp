// The system's classes and elements as a window class sees them: the class
// model a test sets, the table's slots that name and count classes and
// elements and resolve function names, and the initial point the classes
// read and commit.
// Uses the class host's state (classstate.h) only.
#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "window/classstate.h"

namespace host::win {
namespace {

// Gives null for any position outside the current model, so every slot that takes a class position
// reports or refuses that case rather than indexing past the vector.
const ClassSpec *ClassAt(int16_t position) {
  if (position < 0 || static_cast<size_t>(position) >= S().classes.size()) return nullptr;
  return &S().classes[static_cast<size_t>(position)];
}

// An out-of-range position gets 0x8000 back instead of a globId.
int16_t GetClassGlobId(int16_t position) {
  const ClassSpec *c = ClassAt(position);
  return c ? c->globId : static_cast<int16_t>(0x8000);
}

// Returns 0 and leaves both outputs untouched without a class; the name pointer points into the
// model's own string, so it lasts only until the next SetClassModel.
uint8_t GetClassInfo(int16_t position, const char **name, int16_t *globId) {
  const ClassSpec *c = ClassAt(position);
  if (!c) return 0;
  if (name) *name = c->name.c_str();
  if (globId) *globId = c->globId;
  return 1;
}

// Looks the class up by globId, not by position, and answers with its element count from
// ClassSizes, which SetClassModel fills in step with the classes; a null reference or unknown id
// gets a pointer to a static zero.
const int16_t *GetClassSize(const ClassRef *ref) {
  static const int16_t none = 0;
  if (!ref) {
    Say("GetClassSize: no class reference");
    return &none;
  }
  int16_t id = ref->globId;
  for (size_t i = 0; i < S().classes.size(); ++i)
    if (S().classes[i].globId == id) return &ClassSizes()[i];
  return &none;
}

// Outputs are preset to "" and 0 so a caller still reads defined values after a failed lookup;
// elements count from 1, so element 1 is elements[0].
void GetElementName(int16_t position, int16_t element, const char **name, int16_t *dimension) {
  static const char empty[] = "";
  if (name) *name = empty;
  if (dimension) *dimension = 0;
  const ClassSpec *c = ClassAt(position);
  if (!c || element < 1 || static_cast<size_t>(element) > c->elements.size()) {
    Say("GetElementName: no element " + std::to_string(element) + " in class position " +
        std::to_string(position));
    return;
  }
  const ElementSpec &e = c->elements[static_cast<size_t>(element - 1)];
  if (name) *name = e.name.c_str();
  if (dimension) *dimension = e.dimension;
}

// The first class with that globId wins; -1 when none has it.
int16_t GetClassSizeByGlobId(int16_t globId) {
  for (const ClassSpec &c : S().classes)
    if (c.globId == globId) return static_cast<int16_t>(c.elements.size());
  return -1;
}

// Walks a copy of the classes so a callback that replaces the model cannot disturb the loop.
void ForEachClass(void *, ClassInfoCallback callback) {
  if (!callback) return;
  for (const ClassSpec &c : std::vector<ClassSpec>(S().classes)) {
    ClassRef ref{};
    ref.kind = 0;
    ref.globId = c.globId;
    callback(nullptr, nullptr, &ref, c.selectedByDefault ? 1 : 0, c.globId);
  }
}

// The position is checked before the callback, so a bad position is reported even when no callback
// is given.
void ForEachElement(void *, int16_t position, ElementCallback callback) {
  const ClassSpec *c = ClassAt(position);
  if (!c) {
    Say("ForEachElement: no class at position " + std::to_string(position));
    return;
  }
  if (!callback) return;
  for (const ElementSpec &e : std::vector<ElementSpec>(c->elements))
    callback(nullptr, e.name.c_str(), e.dimension);
}

// Accepts identifier-like names: "x1" and "_a" pass, "1x" and "a[0]" fail.
uint8_t IsSimpleName(const char *name) {
  if (!name || !*name) return 0;
  if (!std::isalpha(static_cast<unsigned char>(name[0])) && name[0] != '_') return 0;
  for (const char *p = name; *p; ++p)
    if (!std::isalnum(static_cast<unsigned char>(*p)) && *p != '_') return 0;
  return 1;
}

// NAME or NAME[INDEX] into the name and the index (0 without one); false
// when the index is not a number of its own closed by the last ']'.
bool SplitIndexedName(const std::string &n, std::string *base, long *index) {
  *base = n;
  *index = 0;
  // Without '[' the whole text is the name; "v[2]" splits into "v" and 2, while "v[2]x" and
  // "v[-1]" fail.
  size_t open = n.find('[');
  if (open == std::string::npos) return true;
  *base = n.substr(0, open);
  char *end = nullptr;
  *index = std::strtol(n.c_str() + open + 1, &end, 10);
  return end && *end == ']' && end[1] == '\0' && *index >= 0;
}

// The class position and the first value slot of element `base` (with
// `index` inside its dimension) in a class of point values; false when no
// such class holds it.
bool FindElementSlot(const std::string &base, long index, size_t *position, long *slot) {
  // Count classes are skipped because they hold no doubles; at sums the dimensions of earlier
  // elements, so in Phase {x, v with dimension 3}, v starts at slot 1, and a dimension of 0 still
  // admits index 0.
  for (size_t c = 0; c < S().classes.size(); ++c) {
    const ClassSpec &cls = S().classes[c];
    if (cls.isCount) continue;
    long at = 0;
    for (const ElementSpec &e : cls.elements) {
      if (e.name == base && index < std::max<int16_t>(e.dimension, 1)) {
        *position = c;
        *slot = at;
        return true;
      }
      at += e.dimension;
    }
  }
  return false;
}

int16_t ResolveFunction(const char *name, int16_t *position, int16_t *byteOffset) {
  if (!name) return 0;
  std::string base;
  long index = 0, slot = 0;
  size_t c = 0;
  if (!SplitIndexedName(name, &base, &index) || !FindElementSlot(base, index, &c, &slot)) return 0;
  if (position) *position = static_cast<int16_t>(c);
  // Each value is a double of 8 bytes: "v[2]" in the example above gives 8 * (1 + 2) = 24.
  if (byteOffset) *byteOffset = static_cast<int16_t>(8 * (slot + index));
  return 1;
}

// Slots are position + 1 so that 0 can mean no slot; the result is capped at 255 to fit the byte.
uint8_t GetInitPointSlot(int16_t globId) {
  for (size_t c = 0; c < S().classes.size(); ++c)
    if (S().classes[c].globId == globId && S().classes[c].inInitPoint)
      return static_cast<uint8_t>(std::min<size_t>(c + 1, 255));
  return 0;
}

// A count class yields its 32-bit count; a value class with no value slots yields null; pointers
// stay valid until SetClassModel reassigns the vectors.
void *GetInitPointData(uint8_t slot) {
  if (slot < 1 || slot > S().classes.size()) return nullptr;
  size_t c = slot - 1u;
  if (!S().classes[c].inInitPoint) return nullptr;
  if (S().classes[c].isCount) return &S().initCounts[c];
  return S().initValues[c].empty() ? nullptr : S().initValues[c].data();
}

// Only counted; InitPointCommits reads it back.
void CommitInitPoint() { ++S().commits; }

void RefreshInitPoint() {
  // Iterates a copy of the window list so windows opened or closed during NewInitPoint do not
  // disturb the loop.
  for (HostClassWindow *h : std::vector<HostClassWindow *>(S().windows)) h->members->NewInitPoint(&h->rec);
}

}  // namespace

size_t ValueSlots(const ClassSpec &spec) {
  size_t slots = 0;
  // Negative dimensions count as none, so a class without elements, such as SPECCL_MSUP, has no
  // value slots.
  for (const ElementSpec &e : spec.elements) slots += static_cast<size_t>(std::max<int16_t>(e.dimension, 0));
  return slots;
}

std::vector<int16_t> &ClassSizes() {
  static std::vector<int16_t> sizes;
  return sizes;
}

void InstallModelSlots(UtilityFuncTable &t) {
  t.GetClassGlobId = GetClassGlobId;
  t.GetClassInfo = GetClassInfo;
  t.GetClassSize = GetClassSize;
  t.GetElementName = GetElementName;
  t.GetClassSizeByGlobId = GetClassSizeByGlobId;
  t.ForEachClass = ForEachClass;
  t.ForEachElement = ForEachElement;
  t.GetInitPointSlot = GetInitPointSlot;
  t.GetInitPointData = GetInitPointData;
  t.CommitInitPoint = CommitInitPoint;
  t.IsSimpleName = IsSimpleName;
  t.ResolveFunction = ResolveFunction;
  t.RefreshInitPoint = RefreshInitPoint;
}

// ---- Public ---------------------------------------------------------------------

void SetClassModel(std::vector<ClassSpec> classes) {
  ClassHostState &s = S();
  s.classes = std::move(classes);
  s.initValues.assign(s.classes.size(), {});
  // Counts start at 1, so a map's iterate count k is 1 until a test or class changes it.
  s.initCounts.assign(s.classes.size(), 1);
  ClassSizes().clear();
  for (size_t c = 0; c < s.classes.size(); ++c) {
    s.initValues[c].assign(ValueSlots(s.classes[c]), 0.0);
    ClassSizes().push_back(static_cast<int16_t>(s.classes[c].elements.size()));
  }
}

std::vector<ClassSpec> MapClassModel(const std::vector<std::string> &states,
                                     const std::vector<std::string> &params) {
  // Every state and parameter has dimension 1; Time and SPECCL_MSUP are not selected by default,
  // and SPECCL_MSUP is a count class with no elements.
  ClassSpec phase{"Phase", 1, true, true, false, {}}, par{"Par", 2, true, true, false, {}};
  for (const std::string &n : states) phase.elements.push_back({n, 1});
  for (const std::string &n : params) par.elements.push_back({n, 1});
  ClassSpec time{"Time", 3, false, true, false, {{"t", 1}}};
  ClassSpec msup{"SPECCL_MSUP", 4, false, true, true, {}};
  return {phase, par, time, msup};
}

std::vector<double> &InitPointValues(int16_t position) {
  // Unlike the table slots, which report through Say, a bad position here throws std::out_of_range
  // from at().
  return S().initValues.at(static_cast<size_t>(position));
}
uint32_t &InitPointCount(int16_t position) { return S().initCounts.at(static_cast<size_t>(position)); }
int InitPointCommits() { return S().commits; }

}  // namespace host::win
