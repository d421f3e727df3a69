// The driver's window command: a window class shown without the interactive
// host.  The class is loaded, a window of it opened, the map of a system
// file iterated from its start point into the curve store and drawn, and
// the window's panel written as a PNG when asked.
#ifndef HOST_CLI_WINDOWCMD_H
#define HOST_CLI_WINDOWCMD_H

namespace host::win {

// The most map applications (iterate times points) a window computes: a few
// seconds for a small map.
inline constexpr long kMaxWindowApplications = 100000000;

// Exit status: 0 when the window was drawn (and the picture written); 1
// with a message for a file the window cannot show, or one that asks for
// more than kMaxWindowApplications map applications or more memory than
// there is.
int RunWindowCommand(const char *classPath, const char *systemPath, const char *pngPath);

}  // namespace host::win

#endif
