/* Help sets for the viewer's tests: sources compiled by docbuild in scratch
 * directories under the build tree. */
#ifndef TESTS_DOCVIEW_HELPSET_H
#define TESTS_DOCVIEW_HELPSET_H

#include <string>

namespace helpset {

/* A fresh, empty directory for the test. */
std::string ScratchDir(const std::string &name);
void WriteFileBytes(const std::string &path, const std::string &bytes);
std::string ReadFileBytes(const std::string &path);
/* Compiles dir/name.hel (written from source) into dir/name.hlp with
 * docbuild; returns the compiled file's path. */
std::string Compile(const std::string &dir, const std::string &name, const std::string &source);

}  // namespace helpset

#endif
