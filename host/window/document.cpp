// The scrolling document panel: items of tab-separated columns, one line
// each, formatted by their column formats and drawn by the host itself into
// the document's display list.  The scroll position is in pixels.
#include <algorithm>
#include <cstring>

#include "services/inter.h"
#include "window/state.h"

namespace host::win {
namespace {

// Saturates to the int16 range, so coordinates summed in long stay within the limits when stored
// in 16-bit rectangle fields.
int16_t Clamp16(long v) {
  if (v > INT16_MAX) return INT16_MAX;
  if (v < INT16_MIN) return INT16_MIN;
  return static_cast<int16_t>(v);
}

// Checks that the handle is live and that it is a document. Otherwise it reports under the slot's
// name and returns null.
HostObject *LiveDoc(HObj document, const char *slot) {
  HostObject *d = Live(document, slot);
  if (d && d->kind != Kind::Document) {
    Report(std::string(slot) + ": not a document");
    return nullptr;
  }
  return d;
}

// The item's font is used only when its magic matches; otherwise, or without a font, the item is
// drawn in plain courier 12.
FontInfo ItemFont(const DocItem &item) {
  if (HostFont *f = item.font ? static_cast<HostFont *>(item.font) : nullptr)
    if (f->magic == kFontMagic) return f->info;
  return FontInfo{"courier", 12, false, false};
}

// The taller of the font's line height and the paragraph's minimum. Courier 12 gives a line height
// of 16, so with minHeight 20 the item is 20 pixels tall.
int16_t ItemHeight(const DocItem &item) {
  return std::max<int16_t>(MetricsOf(ItemFont(item)).lineHeight, item.para.minHeight);
}

// The scroll offset in pixels, or 0 for a document without a scroll bar.
int32_t Scroll(const HostObject *d) { return d->scrollBar ? d->scrollBar->value : 0; }

// Top of item i (from 0) in window coordinates.
long ItemTop(const HostObject *d, size_t i) {
  // Starts at the rectangle's top shifted up by the scroll and adds the heights of the items
  // before i. An i at or past the end gives the bottom of the last item.
  long top = d->rect.top - Scroll(d);
  for (size_t k = 0; k < i && k < d->docItems.size(); ++k) top += ItemHeight(d->docItems[k]);
  return top;
}

// The document's rectangle without the scroll bar's width at the right.
MorvRect ContentRect(const HostObject *d) {
  return {d->rect.left, d->rect.top, Clamp16(d->rect.right - Screen().scrollBarWidth),
          d->rect.bottom};
}

// Splits at every tab and keeps empty columns: "a\t\tb" gives "a", "" and "b", and an empty text
// gives one empty column.
std::vector<std::string> Columns(const std::string &text) {
  std::vector<std::string> cols;
  size_t start = 0;
  for (;;) {
    size_t tab = text.find('\t', start);
    cols.push_back(text.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return cols;
}

// Item numbers count from 1, so the valid range is 1 through the number of items.
bool GoodItem(HostObject *d, int16_t item, const char *slot) {
  if (item < 1 || static_cast<size_t>(item) > d->docItems.size()) {
    Report(std::string(slot) + ": no item " + std::to_string(item));
    return false;
  }
  return true;
}

DocItem MakeItem(const char *text, const DocParaFormat *para, const DocColFormat *cols,
                 HFont font) {
  DocItem item;
  // A null text becomes empty, and without a paragraph format the item keeps the default one.
  item.text = text ? text : "";
  if (para) item.para = *para;
  size_t n = Columns(item.text).size();
  // The caller gives one column format per tab-separated column.
  if (cols)
    for (size_t i = 0; i < n; ++i) item.cols.push_back(cols[i]);
  item.font = font;
  return item;
}

// The parent must be a window or a group; negative sizes are raised to 0.
HObj DocCreate(HObj parent, int16_t pixWidth, int16_t pixHeight) {
  Tick();
  HostObject *p = Live(parent, "DocCreate");
  if (!p) return nullptr;
  if (p->kind != Kind::Window && p->kind != Kind::Group) {
    Report("DocCreate: the parent is not a window or group");
    return nullptr;
  }
  return NewObject(Kind::Document, p, "", std::max<int16_t>(pixWidth, 0),
                   std::max<int16_t>(pixHeight, 0));
}

// Both numbers are ignored: the whole display list is rebuilt.
void DocUpdate(HObj document, int16_t, int16_t) {
  Tick();
  if (HostObject *d = LiveDoc(document, "DocUpdate")) DocRender(d);
}

void DocAppendText(HObj document, const char *text, const DocParaFormat *para,
                   const DocColFormat *cols, HFont font) {
  Tick();
  if (HostObject *d = LiveDoc(document, "DocAppendText")) {
    // The cap keeps every item reachable through the int16 item numbers that the other slots take.
    if (d->docItems.size() >= 32767) {
      Report("DocAppendText: the document is full");
      return;
    }
    d->docItems.push_back(MakeItem(text, para, cols, font));
  }
}

void DocReplaceText(HObj document, int16_t item, const char *text, const DocParaFormat *para,
                    const DocColFormat *cols, HFont font) {
  Tick();
  HostObject *d = LiveDoc(document, "DocReplaceText");
  if (!d || !GoodItem(d, item, "DocReplaceText")) return;
  // Numbers from 1 map to index item - 1; the item's column formats are replaced together with its
  // text.
  d->docItems[static_cast<size_t>(item - 1)] = MakeItem(text, para, cols, font);
}

void DocAdjustScroll(HObj document) {
  Tick();
  HostObject *d = LiveDoc(document, "DocAdjustScroll");
  if (!d || !d->scrollBar) return;
  // The scroll offset cancels in this difference, so total is the height of all items. For items
  // 200 pixels tall in a 150-pixel document, maxScroll is 50 and the value is clamped into 0..50.
  long total = ItemTop(d, d->docItems.size()) - ItemTop(d, 0);
  long maxScroll = std::max<long>(0, total - (d->rect.bottom - d->rect.top));
  d->scrollBar->value = static_cast<int32_t>(std::clamp<long>(d->scrollBar->value, 0, maxScroll));
}

void DocGetParams(HObj document, int16_t *items, int32_t *lines) {
  Tick();
  if (items) *items = 0;
  if (lines) *lines = 0;
  if (HostObject *d = LiveDoc(document, "DocGetParams")) {
    // Every item is one line, so both counts are the item count; only the int16 one is clamped.
    if (items) *items = Clamp16(static_cast<long>(d->docItems.size()));
    if (lines) *lines = static_cast<int32_t>(d->docItems.size());
  }
}

void DocGetColParams(HObj document, int16_t item, int16_t column, int16_t *pixPos,
                     int16_t *pixWidth, int16_t *, char *) {
  Tick();
  if (pixPos) *pixPos = 0;
  if (pixWidth) *pixWidth = 0;
  HostObject *d = LiveDoc(document, "DocGetColParams");
  if (!d || !GoodItem(d, item, "DocGetColParams")) return;
  const DocItem &it = d->docItems[static_cast<size_t>(item - 1)];
  if (column < 1 || static_cast<size_t>(column) > it.cols.size()) {
    Report("DocGetColParams: no column " + std::to_string(column));
    return;
  }
  // The column's x is the document's left edge plus the widths of this item's earlier columns.
  // With widths 40 and 60, column 3 starts at left + 100.
  long x = d->rect.left;
  for (int16_t c = 1; c < column; ++c) x += it.cols[static_cast<size_t>(c - 1)].pixWidth;
  if (pixPos) *pixPos = Clamp16(x);
  if (pixWidth) *pixWidth = it.cols[static_cast<size_t>(column - 1)].pixWidth;
}

uint8_t DocItemIsVisible(HObj document, int16_t item, int16_t *top, int16_t *bottom,
                         int16_t *firstLine) {
  Tick();
  if (top) *top = 0;
  if (bottom) *bottom = 0;
  if (firstLine) *firstLine = 0;
  HostObject *d = LiveDoc(document, "DocItemIsVisible");
  if (!d || !GoodItem(d, item, "DocItemIsVisible")) return 0;
  long t = ItemTop(d, static_cast<size_t>(item - 1));
  long b = t + ItemHeight(d->docItems[static_cast<size_t>(item - 1)]);
  // Visible means overlapping the rectangle's span: the item must not end at or above its top or
  // start at or below its bottom. firstLine is 1 because each item is one line.
  if (b <= d->rect.top || t >= d->rect.bottom) return 0;
  if (top) *top = Clamp16(t);
  if (bottom) *bottom = Clamp16(b);
  if (firstLine) *firstLine = 1;
  return 1;
}

void DocGetScrollParams(HObj document, int32_t *offset, int16_t *, int16_t *) {
  Tick();
  // Only the offset is written; the two other outputs are left untouched.
  if (offset) *offset = 0;
  if (HostObject *d = LiveDoc(document, "DocGetScrollParams"))
    if (offset) *offset = Scroll(d);
}

}  // namespace

// Rebuilds the display list from scratch. It first paints the content rectangle white, then adds
// one text record for each non-empty column of each item overlapping the content, all clipped to
// the content.
void DocRender(HostObject *d) {
  d->invalid = false;
  d->displayList.clear();
  MorvRect content = ContentRect(d);
  DrawState base;
  base.clipOn = true;
  base.clip = content;
  DrawRecord erase;
  erase.op = Op::PaintRect;
  erase.rect = content;
  erase.state = base;
  erase.state.red = erase.state.green = erase.state.blue = 255;
  d->displayList.push_back(erase);
  for (size_t i = 0; i < d->docItems.size(); ++i) {
    const DocItem &item = d->docItems[i];
    long top = ItemTop(d, i);
    int16_t h = ItemHeight(item);
    // Items lie one below the other. Those ending above the content are skipped, and the first one
    // starting at or below its bottom ends the loop.
    if (top + h <= content.top) continue;
    if (top >= content.bottom) break;
    FontInfo font = ItemFont(item);
    FontMetrics m = MetricsOf(font);
    // Centres the font's line in the item's height. With an item 20 tall, line height 16 and
    // ascent 12, the baseline is top + 2 + 12.
    long baseline = top + (h - m.lineHeight) / 2 + m.ascent;
    std::vector<std::string> cols = Columns(item.text);
    long x = d->rect.left;
    for (size_t c = 0; c < cols.size(); ++c) {
      // A column without a format takes the remaining width up to the content's right edge and is
      // left-justified.
      int16_t width = c < item.cols.size() ? item.cols[c].pixWidth
                                           : static_cast<int16_t>(content.right - x);
      char just = c < item.cols.size() ? item.cols[c].just : 'l';
      FontInfo cf = font;
      if (c < item.cols.size() && item.cols[c].font) {
        HostFont *f = static_cast<HostFont *>(item.cols[c].font);
        if (f->magic == kFontMagic) cf = f->info;
      }
      if (!cols[c].empty()) {
        int16_t w = TextWidth(cf, cols[c].c_str(), cols[c].size());
        long tx = x;
        // When the text is wider than its column, width - w is negative and centred or
        // right-justified text starts left of the column.
        if (just == 'c') tx = x + (width - w) / 2;
        else if (just == 'r') tx = x + width - w;
        DrawRecord text;
        text.op = Op::Text;
        text.text = cols[c];
        text.just = just;
        text.x1 = Clamp16(tx);
        text.y1 = Clamp16(baseline);
        text.rect = {Clamp16(x), Clamp16(top), Clamp16(x + width), Clamp16(top + h)};
        text.state = base;
        text.state.font = cf;
        d->displayList.push_back(text);
      }
      x += width;
    }
  }
}

void InstallDocumentSlots(InterFuncTable &t) {
  t.DocCreate = DocCreate;
  t.DocUpdate = DocUpdate;
  t.DocAppendText = DocAppendText;
  t.DocReplaceText = DocReplaceText;
  t.DocAdjustScroll = DocAdjustScroll;
  t.DocGetParams = DocGetParams;
  t.DocGetColParams = DocGetColParams;
  t.DocItemIsVisible = DocItemIsVisible;
  t.DocGetScrollParams = DocGetScrollParams;
}

// The texts of the items in order; a handle that is not live gives an empty list.
std::vector<std::string> DocumentItems(HObj document) {
  std::vector<std::string> out;
  if (!IsLive(document)) return out;
  for (const DocItem &item : static_cast<HostObject *>(document)->docItems) out.push_back(item.text);
  return out;
}

// The scroll offset, or 0 for a handle that is not live.
int32_t DocumentScroll(HObj document) {
  return IsLive(document) ? Scroll(static_cast<HostObject *>(document)) : 0;
}

}  // namespace host::win
