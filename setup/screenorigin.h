#ifndef SETUP_SCREENORIGIN_H
#define SETUP_SCREENORIGIN_H

namespace setup {

// The screen position of the point (0, 0) of a window's objects; false
// before the window is shown.
bool ScreenOrigin(void *window, int *x, int *y);

}  // namespace setup

#endif
