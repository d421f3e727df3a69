// The driver's integration command: load an integrator module, run it on the
// system of an integration file (formats/pdesystemfile.h) over the file's interval,
// and print the reported points, the zeros of the test functions and the
// final profile as tables, or as CSV.
#ifndef HOST_CLI_PDEDRIVER_H
#define HOST_CLI_PDEDRIVER_H

namespace host {

// 0 when the run reached the end of its interval; 1 with a message on
// standard error otherwise.
int RunIntegration(const char *modulePath, const char *systemPath, bool csv);

}  // namespace host

#endif
