// Tests of the staircase window: hardcopy.
#include <gtest/gtest.h>
