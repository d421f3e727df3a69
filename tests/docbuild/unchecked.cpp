/* The help compiler without its reading of what it writes: the test
 * program docbuild_unchecked writes the files docbuild refuses, so that the
 * viewer's tests can show what the compiler refused. */
#include "docbuild.h"

bool CheckTopics(const std::string &, const std::vector<CheckedTopic> &, std::string *, int *) {
  return true;
}

int StatementByteIn(const char *, size_t) { return -1; }

bool CheckFigureText(const std::string &, std::string *) { return true; }
