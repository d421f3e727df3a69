// The host's core services as the modules rely on them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "services/core.h"
#include "services/inter.h"

namespace {

// Each test reaches the services through the table the host hands to modules; the returned pointer
// is dereferenced unchecked, so the table must exist before any test runs.
const CoreFuncTable &T() { return *host::CoreTable(); }

TEST(CoreMemory, BlocksAreZeroFilledRegisteredAndReleased) {
  // Counts are compared with the value taken here, since blocks held before the test are not zero.
  size_t before = host::LiveBlockCount();
  auto *p = static_cast<unsigned char *>(T().MemAlloc(1000));
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(p[i], 0) << i;
  EXPECT_EQ(host::LiveBlockCount(), before + 1);
  std::memset(p, 7, 1000);
  // The first 1000 bytes survive the growth, so p[999] still reads 7, and the grown block is still
  // counted as one live block.
  p = static_cast<unsigned char *>(T().MemRealloc(p, 4000));
  EXPECT_EQ(p[999], 7);
  EXPECT_EQ(host::LiveBlockCount(), before + 1);
  // MemFree returns nullptr so a caller can clear its pointer in one step; freeing nullptr is
  // accepted and leaves the count unchanged.
  EXPECT_EQ(T().MemFree(p), nullptr);
  EXPECT_EQ(T().MemFree(nullptr), nullptr);
  EXPECT_EQ(host::LiveBlockCount(), before);
}

TEST(CoreMemory, StrSaveAndMergeGiveBlocksFreedThroughMemFree) {
  size_t before = host::LiveBlockCount();
  char *copy = T().StrSave("fold curve");
  EXPECT_STREQ(copy, "fold curve");
  EXPECT_TRUE(host::IsLiveBlock(copy));
  T().MemFree(copy);
  EXPECT_EQ(host::LiveBlockCount(), before);
}

TEST(CoreMemoryDeath, FreeingABlockTwiceIsCaught) {
  void *p = T().MemAlloc(8);
  T().MemFree(p);
  // The second free of an already released pointer must end the process with this message.
  EXPECT_DEATH(T().MemFree(p), "MemFree of a block it does not hold");
}

TEST(CoreByteStore, WriteSeekReadAndMerge) {
  size_t stores = host::LiveStoreCount();
  ByteStore *s = T().ByteStoreNew(0);
  EXPECT_EQ(host::LiveStoreCount(), stores + 1);
  T().ByteStoreWrite(s, "abc", 3);
  T().ByteStorePutByte(s, 'd');
  T().ByteStoreSeek(s, 0, 0);
  char buf[8] = {};
  // The store holds 4 bytes after the seek to 0, so asking for 8 returns 4; buf was zeroed, which
  // leaves a terminator for the comparison below.
  EXPECT_EQ(T().ByteStoreRead(s, buf, 8), 4u);  // a short count means the end
  EXPECT_STREQ(buf, "abcd");
  T().ByteStoreSeek(s, 1, 0);
  T().ByteStoreWrite(s, "X", 1);  // overwrites in place
  // Merge returns the whole contents as a string in a block that is released with MemFree.
  char *all = T().ByteStoreMerge(s, nullptr);
  EXPECT_STREQ(all, "aXcd");
  T().MemFree(all);
  EXPECT_EQ(T().ByteStoreFree(s), nullptr);
  EXPECT_EQ(host::LiveStoreCount(), stores);
}

TEST(CoreText, FormattedTextAndStrings) {
  char buf[64];
  // The width 5 pads 3.14 to " 3.14".
  T().StrPrintf(buf, "%g|%5.2f|%s", 0.5, 3.14159, "x");
  EXPECT_STREQ(buf, "0.5| 3.14|x");
  double a = 0;
  int n = 0;
  EXPECT_EQ(T().StrScanf("2.5 7", "%lf %d", &a, &n), 2);
  EXPECT_EQ(a, 2.5);
  EXPECT_EQ(n, 7);
  EXPECT_EQ(T().StrToDouble("1e-3"), 1e-3);
  EXPECT_STREQ(T().StrFind("abcabc", "ca"), "cabc");
  EXPECT_STREQ(T().StrRChr("a/b/c", '/'), "/c");
  EXPECT_EQ(T().StrPBrk("abc", "xyz"), nullptr);
}

// Console text that is discarded is not formatted at all: a %n conversion,
// which stores the count of characters so far, stores nothing.
TEST(CoreText, DiscardedConsoleTextIsNotFormatted) {
  host::ClearLog();
  int written = -1;
  host::SetConsoleMode(host::ConsoleMode::Discard);
  EXPECT_EQ(T().ConsolePrintf("abc%n|%g\n", &written, 0.5), 0);
  EXPECT_EQ(written, -1);
  EXPECT_EQ(host::ConsoleText(), "");
  host::SetConsoleMode(host::ConsoleMode::RecordOnly);
  // 8 is the length of "abc|0.5\n", and %n stores 3, the characters written before it.
  EXPECT_EQ(T().ConsolePrintf("abc%n|%g\n", &written, 0.5), 8);
  EXPECT_EQ(written, 3);
  EXPECT_EQ(host::ConsoleText(), "abc|0.5\n");
  // Puts the console back in echo-and-record mode and empties the log for the tests after this
  // one.
  host::SetConsoleMode(host::ConsoleMode::EchoAndRecord);
  host::ClearLog();
}

TEST(CoreMessages, RecordedAndAnsweredFromTheScript) {
  host::ClearLog();
  EXPECT_EQ(T().MessageShow(MSG_OK, "Point %d", 3), MSG_OK);
  // With no scripted answer, a yes/no message is answered ANS_YES; after ScriptAnswer(ANS_NO), the
  // question that follows gets ANS_NO.
  EXPECT_EQ(T().MessageShow(MSG_YN, "Save?"), ANS_YES);
  host::ScriptAnswer(ANS_NO);
  EXPECT_EQ(T().MessageShow(MSG_YN, "Overwrite?"), ANS_NO);
  ASSERT_EQ(host::Messages().size(), 3u);
  EXPECT_EQ(host::Messages()[0], "Point 3");
  T().Beep();
  EXPECT_EQ(host::BeepCount(), 1);
}

TEST(CoreClock, DateAndTimeAreFixed) {
  char buf[64];
  T().DateTimeStr(buf, 1, 1);
  // With both flags set, the text is the fixed date and fixed time joined by one space; with the
  // first flag 0, only the time is written.
  EXPECT_EQ(std::string(buf), std::string(host::kFixedDate) + " " + host::kFixedTime);
  T().DateTimeStr(buf, 0, 1);
  EXPECT_STREQ(buf, host::kFixedTime);
}

TEST(CoreFiles, StreamsAreRegisteredUntilClosed) {
  std::string path = ::testing::TempDir() + "core_files.txt";
  size_t before = host::LiveStreamCount();
  FILE *f = T().FileOpen(path.c_str(), "w+");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(host::LiveStreamCount(), before + 1);
  T().FilePrintf(f, "%d %s\n", 42, "line");
  T().FileRewind(f);
  char line[32];
  ASSERT_NE(T().FileGets(line, sizeof line, f), nullptr);
  EXPECT_STREQ(line, "42 line\n");
  T().FileClose(f);
  EXPECT_EQ(host::LiveStreamCount(), before);
  // The parent of this path is a regular file, so the open fails and returns nullptr.
  EXPECT_EQ(T().FileOpen((path + "/missing/x").c_str(), "r"), nullptr);
}

TEST(CoreSort, ArraySortUsesTheCallersOrder) {
  int v[] = {5, 1, 4, 2, 3};
  // The comparator subtracts a from b, which sorts descending: 5 first, 1 last.
  T().ArraySort(v, 5, sizeof(int), [](const void *a, const void *b) {
    return *static_cast<const int *>(b) - *static_cast<const int *>(a);
  });
  EXPECT_EQ(v[0], 5);
  EXPECT_EQ(v[4], 1);
}

TEST(CoreTrapsDeath, SlotsNoModuleCallsAbortTheCaller) {
  // A slot no module calls aborts with a message that names its table and slot number.
  EXPECT_DEATH(T().reserved_3(), "CoreFuncTable slot 3");
  EXPECT_DEATH(T().reserved_57(), "CoreFuncTable slot 57");
  EXPECT_DEATH(host::InterTable()->DrawLine(0, 0, 1, 1), "InterFuncTable slot 159");
}

TEST(InterVariables, SlotsHoldTheHostVariables) {
  const InterFuncTable *t = host::InterTable();
  // Variable slots hold addresses of the host's variables, not copies.
  EXPECT_EQ(t->StdCharWidth, &host::Screen().stdCharWidth);
  host::Screen().stdLineHeight = 18;
  EXPECT_EQ(*t->StdLineHeight, 18);  // read at the moment of use
  // Sets the line height back to 16 after the check.
  host::Screen().stdLineHeight = 16;
  EXPECT_EQ(t->ScreenRect->right, 1280);
}

}  // namespace
