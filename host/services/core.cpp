// The host stand-in's core services: thin wrappers over the C library with a
// registry of what each module holds, recorded messages and a fixed clock.
#include "services/core.h"

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <locale.h>
#include <unordered_map>
#include <unordered_set>

#include "clocalescope.h"
#include "services/traps.h"

// A growable byte buffer with one cursor that reads, writes and seeks all share. pos stays between
// 0 and bytes.size(), and a write that runs past the end grows bytes to fit.
struct ByteStore {
  std::vector<unsigned char> bytes;
  size_t pos = 0;
};

namespace host {
namespace {

// The table name passed with each slot number to HOST_SET_TRAP, so that a slot the host does not
// serve is reported as belonging to the core table.
constexpr char kCoreName[] = "CoreFuncTable";

// Holds every address the services handed out and have not taken back, with each block's requested
// size. The free and close services check against these sets and abort on any address not in them.
// messages, console and beeps record what modules showed. answers is a queue that MessageShow
// takes from the front.
struct Registry {
  std::unordered_map<const void *, size_t> blocks;
  std::unordered_set<const FILE *> streams;
  std::unordered_set<const ByteStore *> stores;
  std::vector<std::string> messages;
  std::string console;
  std::deque<int> answers;
  int beeps = 0;
};

// A function-local static, so the registry exists on first use, whichever service a module calls
// first.
Registry &Reg() {
  static Registry r;
  return r;
}

// Aborts instead of throwing, because every caller runs inside a module's call.
[[noreturn]] void Fatal(const char *what, const void *p) {
  std::fprintf(stderr, "host: %s %p\n", what, p);
  std::abort();
}


// Formats in two passes. The first pass runs on a copy, since a va_list is used up once read, and
// only measures the length; the second writes into a string of that size, with size+1 allowing for
// the terminating NUL. A negative count gives an empty string. For example, "%d" with 42 measures
// 2 and writes "42".
std::string FormatV(const char *format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

// --- memory ---------------------------------------------------------------

void *MemAlloc(size_t size) {
  // Asks for at least one byte, so a zero-size request still yields a distinct address that can be
  // registered. calloc zero-fills the block. The registry keeps the size that was requested, which
  // MemRealloc later uses as the copy length.
  void *p = std::calloc(size ? size : 1, 1);
  // OutOfMemory does not return, so p is never null past this point.
  if (!p) OutOfMemory(size);
  Reg().blocks[p] = size;
  return p;
}

// The flags argument is ignored; the block is the same as MemAlloc gives.
void *MemAllocEx(size_t size, uint32_t) { return MemAlloc(size); }

// Always returns null, so a caller can write p = MemFree(p). Null is a no-op. An address that is
// not registered aborts before free is called, which also catches a block freed twice.
void *MemFree(void *block) {
  if (!block) return nullptr;
  if (Reg().blocks.erase(block) == 0) Fatal("MemFree of a block it does not hold:", block);
  std::free(block);
  return nullptr;
}

// Always moves the block: it allocates a new one, copies min(old, new) bytes, then frees the old
// one. Growing an 8-byte block to 16 copies 8 bytes and leaves 8 zero bytes from calloc. Shrinking
// it to 4 copies 4.
void *MemRealloc(void *block, size_t newSize) {
  if (!block) return MemAlloc(newSize);
  auto it = Reg().blocks.find(block);
  if (it == Reg().blocks.end()) Fatal("MemRealloc of a block it does not hold:", block);
  size_t oldSize = it->second;
  void *p = MemAlloc(newSize);
  std::memcpy(p, block, oldSize < newSize ? oldSize : newSize);
  MemFree(block);
  return p;
}

void MemFill(void *dest, int byteValue, size_t count) { std::memset(dest, byteValue, count); }
void MemCopy(void *dest, const void *src, size_t count) { std::memcpy(dest, src, count); }
void MemMove(void *dest, const void *src, size_t count) { std::memmove(dest, src, count); }

// --- strings --------------------------------------------------------------

size_t StrLen(const char *text) { return std::strlen(text); }
int StrCmp(const char *a, const char *b) { return std::strcmp(a, b); }
char *StrChr(const char *text, int c) { return const_cast<char *>(std::strchr(text, c)); }
char *StrRChr(const char *text, int c) { return const_cast<char *>(std::strrchr(text, c)); }
char *StrFind(const char *text, const char *part) {
  return const_cast<char *>(std::strstr(text, part));
}
char *StrCopy(char *dest, const char *src) { return std::strcpy(dest, src); }
void StrNCopy(char *dest, const char *src, size_t n) { std::strncpy(dest, src, n); }
char *StrPBrk(const char *text, const char *set) {
  return const_cast<char *>(std::strpbrk(text, set));
}
char *StrCat(char *dest, const char *src) { return std::strcat(dest, src); }
// The copy gets its terminator from MemAlloc's zero fill, not from the memcpy of n bytes. The
// result is a registered block, to be released with MemFree.
char *StrSave(const char *text) {
  size_t n = std::strlen(text);
  char *copy = static_cast<char *>(MemAlloc(n + 1));
  std::memcpy(copy, text, n);
  return copy;
}
char *StrTok(char *text, const char *delimiters) { return std::strtok(text, delimiters); }

// --- byte stores ----------------------------------------------------------

ByteStore *ByteStoreNew(size_t initialSize) {
  // initialSize only reserves capacity; the store starts empty, with pos 0.
  auto *s = new ByteStore;
  s->bytes.reserve(initialSize);
  Reg().stores.insert(s);
  return s;
}

// Follows the same rules as MemFree: null is a no-op, and a store that is not registered aborts.
ByteStore *ByteStoreFree(ByteStore *store) {
  if (!store) return nullptr;
  if (Reg().stores.erase(store) == 0) Fatal("ByteStoreFree of a store it does not hold:", store);
  delete store;
  return nullptr;
}

// Writes at pos, overwriting what is there and extending bytes as needed; writing after a seek
// back never shrinks the store. With 10 bytes and pos 8, writing 4 bytes gives size 12 and pos 12.
int32_t ByteStoreWrite(ByteStore *s, const void *buffer, size_t count) {
  if (s->pos + count > s->bytes.size()) s->bytes.resize(s->pos + count);
  if (count) std::memcpy(s->bytes.data() + s->pos, buffer, count);
  s->pos += count;
  return static_cast<int32_t>(count);
}

// The write always reports count, so this returns 1.
int ByteStorePutByte(ByteStore *s, uint8_t byte) { return ByteStoreWrite(s, &byte, 1) == 1; }

// Copies at most the bytes between pos and the end, so it returns fewer than count near the end
// and 0 at the end.
size_t ByteStoreRead(ByteStore *s, void *buffer, size_t count) {
  size_t left = s->bytes.size() - s->pos;
  size_t n = count < left ? count : left;
  if (n) std::memcpy(buffer, s->bytes.data() + s->pos, n);
  s->pos += n;
  return n;
}

// Any origin other than SEEK_CUR or SEEK_END counts from the start. The target must lie within 0
// to size inclusive, or -1 is returned and pos is left as it was. With size 10 and pos 4, a
// SEEK_CUR offset of -6 gives -2 and fails.
int ByteStoreSeek(ByteStore *s, int32_t offset, int origin) {
  long base = origin == SEEK_CUR ? static_cast<long>(s->pos)
              : origin == SEEK_END ? static_cast<long>(s->bytes.size())
                                   : 0;
  long target = base + offset;
  if (target < 0 || target > static_cast<long>(s->bytes.size())) return -1;
  s->pos = static_cast<size_t>(target);
  return 0;
}

// Copies all bytes whatever pos is and leaves the store unchanged. The NUL terminator comes from
// the zero fill. The second argument is unused. The result is a registered block.
char *ByteStoreMerge(ByteStore *s, void *) {
  char *text = static_cast<char *>(MemAlloc(s->bytes.size() + 1));
  if (!s->bytes.empty()) std::memcpy(text, s->bytes.data(), s->bytes.size());
  return text;
}

// --- messages -------------------------------------------------------------

int MessageShow(int buttons, const char *format, ...) {
  // The text is recorded before the answer is chosen. A scripted answer is used first; otherwise a
  // Yes/No box gets ANS_YES and any other box gets MSG_OK.
  va_list args;
  va_start(args, format);
  std::string text;
  {
    CLocaleScope c;
    text = FormatV(format, args);
  }
  va_end(args);
  Reg().messages.push_back(text);
  if (!Reg().answers.empty()) {
    int answer = Reg().answers.front();
    Reg().answers.pop_front();
    return answer;
  }
  return buttons == MSG_YN ? ANS_YES : MSG_OK;
}

void Beep() { ++Reg().beeps; }

// Uses the fixed constants, so output is identical from run to run. A zero flag leaves its part
// out, and with both flags zero the buffer is empty. Always returns 1.
int DateTimeStr(char *buffer, int withDate, int withTime) {
  buffer[0] = '\0';
  if (withDate) std::strcat(buffer, kFixedDate);
  if (withDate && withTime) std::strcat(buffer, " ");
  if (withTime) std::strcat(buffer, kFixedTime);
  return 1;
}

// --- files and formatted text ---------------------------------------------

FILE *FileOpen(const char *path, const char *mode) {
  // Only a stream that opened is registered, so a failed open leaves the registry unchanged.
  FILE *f = std::fopen(path, mode);
  if (f) Reg().streams.insert(f);
  return f;
}

// Null gives EOF without touching the registry; a stream this service did not open aborts.
int FileClose(FILE *stream) {
  if (!stream) return EOF;
  if (Reg().streams.erase(stream) == 0) Fatal("FileClose of a stream it did not open:", stream);
  return std::fclose(stream);
}

// The CLocaleScope is held across the whole vfprintf.
int FilePrintf(FILE *stream, const char *format, ...) {
  CLocaleScope c;
  va_list args;
  va_start(args, format);
  int n = std::vfprintf(stream, format, args);
  va_end(args);
  return n;
}

int StrPrintf(char *buffer, const char *format, ...) {
  CLocaleScope c;
  va_list args;
  va_start(args, format);
  int n = std::vsprintf(buffer, format, args);
  va_end(args);
  return n;
}

// Shared by ConsolePrintf, SetConsoleMode and ConsoleDiscards; it starts by echoing and recording.
ConsoleMode consoleMode = ConsoleMode::EchoAndRecord;

// In Discard mode it returns before va_start, so nothing is formatted. In the other modes the text
// is appended to the record and echoed only in EchoAndRecord. The return value is the formatted
// length.
int ConsolePrintf(const char *format, ...) {
  if (consoleMode == ConsoleMode::Discard) return 0;
  va_list args;
  va_start(args, format);
  std::string text;
  {
    CLocaleScope c;
    text = FormatV(format, args);
  }
  va_end(args);
  Reg().console += text;
  if (consoleMode == ConsoleMode::EchoAndRecord) std::fputs(text.c_str(), stdout);
  return static_cast<int>(text.size());
}

// The scan runs entirely inside a CLocaleScope, as the printing services do.
int FileScanf(FILE *stream, const char *format, ...) {
  CLocaleScope c;
  va_list args;
  va_start(args, format);
  int n = std::vfscanf(stream, format, args);
  va_end(args);
  return n;
}

int StrScanf(const char *text, const char *format, ...) {
  CLocaleScope c;
  va_list args;
  va_start(args, format);
  int n = std::vsscanf(text, format, args);
  va_end(args);
  return n;
}

int FileSeek(FILE *stream, long offset, int whence) { return std::fseek(stream, offset, whence); }
void FileRewind(FILE *stream) { std::rewind(stream); }
size_t FileRead(void *buffer, size_t size, size_t count, FILE *stream) {
  return std::fread(buffer, size, count, stream);
}
int FilePuts(const char *text, FILE *stream) { return std::fputs(text, stream); }
long FileTell(FILE *stream) { return std::ftell(stream); }
char *FileGets(char *buffer, int size, FILE *stream) { return std::fgets(buffer, size, stream); }
int FileGetc(FILE *stream) { return std::fgetc(stream); }

// With count 0 or 1, qsort is skipped, so compare is never called.
void ArraySort(void *base, size_t count, size_t size, SortCompareProc compare) {
  if (count > 1) std::qsort(base, count, size, compare);
}

// With no end pointer, text that holds no number yields 0 and cannot be told apart from a literal
// zero.
double StrToDouble(const char *text) {
  CLocaleScope c;
  return std::strtod(text, nullptr);
}

// Memory blocks (slots 0 to 8).
void FillMemorySlots(CoreFuncTable &t) {
  // Slots 3 and 6 get traps; the others get the functions above, in slot order.
  t.MemAlloc = MemAlloc;
  t.MemAllocEx = MemAllocEx;
  t.MemRealloc = MemRealloc;
  HOST_SET_TRAP(t, kCoreName, reserved_3, 3)
  t.MemFree = MemFree;
  t.MemFill = MemFill;
  HOST_SET_TRAP(t, kCoreName, reserved_6, 6)
  t.MemCopy = MemCopy;
  t.MemMove = MemMove;
}

// Strings (slots 9 to 24).
void FillStringSlots(CoreFuncTable &t) {
  t.StrLen = StrLen;
  t.StrLenAlt = StrLen;
  t.StrCmp = StrCmp;
  t.StrCmpAlt = StrCmp;
  t.StrChr = StrChr;
  t.StrRChr = StrRChr;
  t.StrFind = StrFind;
  t.StrFindAlt = StrFind;
  t.StrCopy = StrCopy;
  t.StrNCopy = StrNCopy;
  t.StrNCopyAlt = StrNCopy;
  t.StrPBrk = StrPBrk;
  t.StrCat = StrCat;
  t.StrCatAlt = StrCat;
  t.StrSave = StrSave;
  t.StrTok = StrTok;
}

// Byte stores (slots 25 to 33).
void FillByteStoreSlots(CoreFuncTable &t) {
  t.ByteStoreNew = ByteStoreNew;
  t.ByteStoreFree = ByteStoreFree;
  t.ByteStoreWrite = ByteStoreWrite;
  t.ByteStorePutByte = ByteStorePutByte;
  t.ByteStoreRead = ByteStoreRead;
  t.ByteStoreSeek = ByteStoreSeek;
  HOST_SET_TRAP(t, kCoreName, reserved_31, 31)
  HOST_SET_TRAP(t, kCoreName, reserved_32, 32)
  t.ByteStoreMerge = ByteStoreMerge;
}

// Messages, the beep and the date (slots 34 to 36).
void FillMessageSlots(CoreFuncTable &t) {
  t.MessageShow = MessageShow;
  t.Beep = Beep;
  t.DateTimeStr = DateTimeStr;
}

// Streams and formatted text (slots 37 to 52).
void FillStreamSlots(CoreFuncTable &t) {
  t.FileOpen = FileOpen;
  t.FileClose = FileClose;
  t.FilePrintf = FilePrintf;
  t.StrPrintf = StrPrintf;
  t.ConsolePrintf = ConsolePrintf;
  t.FileScanf = FileScanf;
  t.StrScanf = StrScanf;
  t.FileSeek = FileSeek;
  t.FileRewind = FileRewind;
  t.FileRead = FileRead;
  t.FilePuts = FilePuts;
  t.FileTell = FileTell;
  t.FileGets = FileGets;
  t.FileGetc = FileGetc;
  HOST_SET_TRAP(t, kCoreName, reserved_51, 51)
  HOST_SET_TRAP(t, kCoreName, reserved_52, 52)
}

// Sorting, numbers from text and the settings file, whose services the settings code installs (slots 53 to 59).
void FillSortAndSettingsSlots(CoreFuncTable &t) {
  // Slots 55, 58 and 59 hold traps until SetSettingsServices overwrites them.
  t.ArraySort = ArraySort;
  t.StrToDouble = StrToDouble;
  HOST_SET_TRAP(t, kCoreName, StrTrim, 55)
  HOST_SET_TRAP(t, kCoreName, reserved_56, 56)
  HOST_SET_TRAP(t, kCoreName, reserved_57, 57)
  HOST_SET_TRAP(t, kCoreName, GetParamString, 58)
  HOST_SET_TRAP(t, kCoreName, SetParam, 59)
}

CoreFuncTable MakeTable() {
  // Value-initialized, so any slot that no fill function sets stays null.
  CoreFuncTable t{};
  FillMemorySlots(t);
  FillStringSlots(t);
  FillByteStoreSlots(t);
  FillMessageSlots(t);
  FillStreamSlots(t);
  FillSortAndSettingsSlots(t);
  return t;
}

CoreFuncTable &Table() {
  // Built once, on the first call. CoreTable hands out this object's address, so
  // SetSettingsServices' writes reach any module already holding the pointer.
  static CoreFuncTable table = MakeTable();
  return table;
}

}  // namespace

const char kFixedDate[] = "16.12.2026";
const char kFixedTime[] = "12:00:00";

const CoreFuncTable *CoreTable() { return &Table(); }

void SetSettingsServices(void (*trim)(char *),
                         char *(*getParamString)(const char *, const char *),
                         int (*setParam)(const char *, const char *, char *)) {
  // Overwrites the three trapped settings slots in place.
  Table().StrTrim = trim;
  Table().GetParamString = getParamString;
  Table().SetParam = setParam;
}

// Counts StrSave and ByteStoreMerge blocks too, since both come from MemAlloc.
size_t LiveBlockCount() { return Reg().blocks.size(); }
size_t LiveStreamCount() { return Reg().streams.size(); }
size_t LiveStoreCount() { return Reg().stores.size(); }
bool IsLiveBlock(const void *block) { return Reg().blocks.count(block) != 0; }

const std::vector<std::string> &Messages() { return Reg().messages; }
const std::string &ConsoleText() { return Reg().console; }
int BeepCount() { return Reg().beeps; }
void SetConsoleMode(ConsoleMode mode) { consoleMode = mode; }
bool ConsoleDiscards() { return consoleMode == ConsoleMode::Discard; }

namespace {
// Null until SetOutOfMemoryHandler sets it.
OutOfMemoryHandler outOfMemoryHandler = nullptr;
}  // namespace

void SetOutOfMemoryHandler(OutOfMemoryHandler handler) { outOfMemoryHandler = handler; }

void OutOfMemory(size_t bytes) {
  // The handler runs first. If it returns anyway, the message and abort still follow, so this
  // never returns.
  if (outOfMemoryHandler) outOfMemoryHandler(bytes);
  std::fprintf(stderr, "host: out of memory allocating %zu bytes\n", bytes);
  std::abort();
}

// Answers are used in the order they were pushed.
void ScriptAnswer(int answer) { Reg().answers.push_back(answer); }

// Clears only the record of what was shown and the queued answers. Live blocks, streams and stores
// stay registered and are still checked.
void ClearLog() {
  Reg().messages.clear();
  Reg().console.clear();
  Reg().answers.clear();
  Reg().beeps = 0;
}

// Reached by a module calling a slot the host does not serve; it names the table and slot, then
// aborts.
[[noreturn]] void TrapHit(const char *table, int slot) {
  std::fprintf(stderr, "host: a module called %s slot %d, which the host does not serve\n",
               table, slot);
  std::abort();
}

}  // namespace host
