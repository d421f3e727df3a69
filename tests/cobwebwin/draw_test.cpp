// Tests of the staircase window: draw.
#include <gtest/gtest.h>
