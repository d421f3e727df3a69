// The small host services without a window system.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "services.h"
#include "testenv.h"
#include "toolkit.h"

namespace {

// The callback reads out.txt, so it can only see "done" if ExecuteCommand waited for the shell to
// finish. Its int result is cut to 16 bits: 70000 - 65536 = 4464.
TEST(Services, ExecuteCommandWaitsThenReturnsTheCallbacksResultIn16Bits) {
  WorkDir dir("");
  static bool sawOutput;
  sawOutput = false;
  int16_t result = ExecuteCommand("sleep 0.1; echo done > out.txt", nullptr, [] {
    sawOutput = ReadFile("out.txt") == "done\n";
    return 70000;
  });
  EXPECT_TRUE(sawOutput);
  EXPECT_EQ(result, static_cast<int16_t>(70000 - 65536));
}

// A null path and a directory that does not exist both leave the working directory where it was.
// CurrentDirectory's text is a toolkit block and is freed with ToolkitFree.
TEST(Services, CurrentAndChangeDirectory) {
  WorkDir dir("");
  std::filesystem::create_directory("sub");
  char *here = CurrentDirectory();
  EXPECT_EQ(std::string(here), dir.Path());
  ChangeDirectory("sub");
  EXPECT_EQ(std::filesystem::current_path(), dir.Path() + "/sub");
  ChangeDirectory(nullptr);
  ChangeDirectory("/no/such/directory");
  EXPECT_EQ(std::filesystem::current_path(), dir.Path() + "/sub");
  ChangeDirectory(here);
  EXPECT_EQ(std::filesystem::current_path(), dir.Path());
  hostsupport::ToolkitFree(here);
}

// "hello world" has not been written to the file yet, so the expected "hello" shows that
// TruncateFile flushes the stream before it cuts the file, and that it returns 1.
TEST(Services, TruncateFileCutsWhatTheStreamStillBuffers) {
  WorkDir dir("");
  FILE *f = std::fopen("data.txt", "w+");
  ASSERT_NE(f, nullptr);
  std::fputs("hello world", f);  // still in the stream's buffer
  EXPECT_EQ(TruncateFile(f, 5), 1);
  std::fclose(f);
  EXPECT_EQ(ReadFile("data.txt"), "hello");
}

TEST(Services, ToolkitBlocksComeBackCleared) {
  // Under AddressSanitizer fresh memory is filled with a pattern, so this
  // shows the clearing.
  auto *block = static_cast<unsigned char *>(hostsupport::ToolkitAlloc(256));
  for (int i = 0; i < 256; ++i) ASSERT_EQ(block[i], 0) << i;
  hostsupport::ToolkitFree(block);
}

}  // namespace
