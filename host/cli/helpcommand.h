// morvhost help FILE.hlp TOPIC [--png FILE]: a compiled help topic shown by
// the help viewer in the headless window system, page by page as text lines,
// with a picture of its first page on request.
#ifndef HOST_CLI_HELPCOMMAND_H
#define HOST_CLI_HELPCOMMAND_H

namespace host {

// Returns the program's exit status: 0 when the topic was shown without a
// message, 1 otherwise (the messages go to standard error).
int ShowHelpTopic(const char *helpFile, const char *topic, const char *pngFile);

}  // namespace host

#endif
