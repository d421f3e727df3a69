// The main of window-system tests: the toolkit's library brings a main of
// its own, so tests that link the host's support code bring this one.
#include <gtest/gtest.h>

#include "window/session.h"

int main(int argc, char **argv) {
  host::win::CaptureToolkitMessages();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
