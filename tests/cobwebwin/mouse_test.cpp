// Tests of the staircase window: mouse.
#include <gtest/gtest.h>
