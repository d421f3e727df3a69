// The Vibrant side of the test program: its Main, and text widths.
#include <vibrant.h>

#include "xdriver.h"

void UseSystemFont() { Nlm_SelectFont(Nlm_systemFont); }
int WidthOfText(const char *text) { return Nlm_StringWidth(text); }

Nlm_Int2 Main(void) { return static_cast<Nlm_Int2>(RunTests(Nlm_GetArgc(), Nlm_GetArgv())); }
