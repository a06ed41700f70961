/*
 * Checks that an 8-bit character above 0x7F becomes one UTF-16 unit of equal value.
 */
#include <gtest/gtest.h>

#include "framework/string.h"

TEST(StringSmoke, WidensEightBitText) {
  Processor::String s("\xE9");
  ASSERT_EQ(s.length(), 1);
  EXPECT_EQ(s.charAt(0), 0x00E9);
}
