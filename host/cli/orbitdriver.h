// The driver's orbit command: load an orbit module, compute the orbit of the
// system an orbit file describes (formats/orbitfile.h), print its points as a
// table or as CSV while they arrive.
#ifndef HOST_CLI_ORBITDRIVER_H
#define HOST_CLI_ORBITDRIVER_H

namespace host {

// 0 when the orbit was computed (also when it stopped at a value that is not
// finite, which it says); 1 with a message on standard error otherwise.
int RunOrbitCommand(const char *modulePath, const char *orbitPath, bool csv);

}  // namespace host

#endif
