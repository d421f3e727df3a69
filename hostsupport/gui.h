// Host services that need the window system (Vibrant over Motif and Xt): the
// one-event pump for long computations, the file dialogs and text widths.
// Only programs built as Vibrant programs link these.
#ifndef HOSTSUPPORT_GUI_H
#define HOSTSUPPORT_GUI_H

#include <cstddef>
#include <cstdint>

// Takes and dispatches one pending X event or timer; never waits.
void myProcessAnyEvent();
// The save-file dialog; the current directory is the same afterwards.
// Nonzero when a name was chosen into buffer.
uint8_t myGetOutputFileName(char *buffer, size_t size, const char *defaultName);
// The open-file dialog, the same way.
uint8_t myGetInputFileName(char *buffer, size_t size, const char *extension);
// The pixel width, in the current font, of the widest line of a text file;
// 0 when it does not open.
int16_t FileLineMaxWidth(const char *path);

#endif
