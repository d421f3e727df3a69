// A stand-in compiler for the cache's tests: whatever its arguments, it
// prints $MORV_TEST_COMPILER_VERSION, so its "version" changes while its
// file does not.
#include <cstdio>
#include <cstdlib>

int main() {
  const char *version = std::getenv("MORV_TEST_COMPILER_VERSION");
  std::printf("%s\n", version ? version : "");
  return 0;
}
