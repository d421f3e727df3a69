// The user's installation as a build of a compiled system uses it, found
// through the settings as a user's installation holds them (.morvaldrc in
// the current directory, else in the home directory or $NCBI): the compile
// command [Compiler] MAKERHS with its script, the header for compiled
// systems, the runtime object the script links, the derivative code
// generator [Libraries] AUTODIF (switched off by [Libraries] AUTODIFOPT "-")
// and the external differentiator's settings.
#ifndef HOST_RUN_COMPILEDINSTALL_H
#define HOST_RUN_COMPILEDINSTALL_H

#include <string>

namespace host {

// What the build needs of the user's installation.
struct Installation {
  std::string command;     // the compile command, expanded
  std::string script;      // the compile script ([Compiler] BATCH)
  std::string header;      // the header for compiled systems
  std::string headerText;  // the source's first lines ([Compiler] HEADER)
  std::string runtime;     // the runtime object the script links
  std::string derivgen;    // the derivative code generator module
  std::string logFile;     // the compile script's log, in the build directory
  std::string cExt, cppExt, libExt;
  std::string extDiff, extDiffBatch;
  bool symbolic = true;    // [Libraries] AUTODIFOPT is not "-"
};

// Reads the installation afresh from the settings of the current
// directory; the compile command is expanded for a build with derivatives
// or without.  False with *error when there is none or it is incomplete.
bool FindInstallation(bool derivatives, Installation *in, std::string *error);

}  // namespace host

#endif
