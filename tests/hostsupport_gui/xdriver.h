// Driving the window system from inside the test: an Xt timer, and answers
// to the file dialog given the way a user would, while it is up.
#ifndef TESTS_HOSTSUPPORT_GUI_XDRIVER_H
#define TESTS_HOSTSUPPORT_GUI_XDRIVER_H

#include <string>

// A timer due at once; *fired is set when the pump dispatched it.
void AddTimerNow(bool *fired);

// When the next file dialog is up: change the current directory to
// wanderTo (as browsing does), then choose path, or cancel when path is
// empty.  *answered is set when the answer was given.
void AnswerNextFileDialog(const std::string &wanderTo, const std::string &path, bool *answered);
// Waits for the helper that gives the answers.
void FinishDialogAnswers();

// Vibrant's side: the current font and a text's width in it.
void UseSystemFont();
int WidthOfText(const char *text);

// Runs the tests; called from the program's Main once the window system is up.
int RunTests(int argc, char **argv);

#endif
