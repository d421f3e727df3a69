// Tests of the staircase window: dialogs.
#include <gtest/gtest.h>
