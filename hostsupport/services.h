// Small host services without a window system: a shell command with a
// callback, the current directory and file truncation.
#ifndef HOSTSUPPORT_SERVICES_H
#define HOSTSUPPORT_SERVICES_H

#include <cstdint>
#include <cstdio>

typedef int (*CommandDoneProc)(void);

// Runs command through the shell and waits for it, then calls done (which
// must be given) and returns its result cut to 16 bits.
int16_t ExecuteCommand(const char *command, void *ignored, CommandDoneProc done);
// A 4096-byte block of the toolkit's memory holding the current directory;
// the caller frees it.
char *CurrentDirectory();
// Changes the current directory when path is not null; a failure is ignored.
void ChangeDirectory(const char *path);
// Cuts the open file to length bytes (what the stream buffers is written
// first); 1 on success.
int TruncateFile(FILE *stream, long length);

#endif
