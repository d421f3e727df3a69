// The host stand-in's core service table and what tests can see of it:
// the live blocks, streams and byte stores the modules hold, the messages they
// showed, and scripted answers to message boxes.
#ifndef HOST_SERVICES_CORE_H
#define HOST_SERVICES_CORE_H

#include <cstddef>
#include <string>
#include <vector>

#include "coretable.h"

namespace host {

// The table handed to every module: filled once, never changed afterwards
// except for the settings slots, which the host wires before loading modules.
const CoreFuncTable *CoreTable();

// Slots 55, 58 and 59 hold the settings functions themselves.
void SetSettingsServices(void (*trim)(char *),
                         char *(*getParamString)(const char *, const char *),
                         int (*setParam)(const char *, const char *, char *));

size_t LiveBlockCount();   // blocks from MemAlloc, MemAllocEx, MemRealloc, StrSave, ByteStoreMerge
size_t LiveStreamCount();  // streams from FileOpen not yet closed
size_t LiveStoreCount();   // byte stores from ByteStoreNew not yet freed
bool IsLiveBlock(const void *block);

// Message boxes (MessageShow) and console text (ConsolePrintf) as shown.
const std::vector<std::string> &Messages();
const std::string &ConsoleText();
int BeepCount();
// What becomes of console text: printed on stdout and recorded (the start),
// recorded only, or discarded (a driver whose output is a table or CSV).
// Discarded text is not even formatted (ConsolePrintf then returns 0).
enum class ConsoleMode { EchoAndRecord, RecordOnly, Discard };
void SetConsoleMode(ConsoleMode mode);
// True when console text is discarded: a service that only traces (VecPrint)
// has nothing to do.
bool ConsoleDiscards();
// The next MessageShow returns this answer; without a scripted answer an OK
// box returns 1 and a Yes/No box Yes (6).
void ScriptAnswer(int answer);
void ClearLog();

// Running out of memory in the host's services (MemAlloc and its kin here,
// VecNew and MatNew in numerics.h).  Without a handler the service prints
// "host: out of memory allocating N bytes" and aborts; a program may set a
// handler of its own, which must not return (the driver ends with a message
// and exit status 1).  The allocation happens inside a module's call, so no
// exception may carry the failure out.
using OutOfMemoryHandler = void (*)(size_t bytes);
void SetOutOfMemoryHandler(OutOfMemoryHandler handler);
[[noreturn]] void OutOfMemory(size_t bytes);

// The fixed text of DateTimeStr, so generated files compare exactly.
extern const char kFixedDate[];
extern const char kFixedTime[];

}  // namespace host

#endif
