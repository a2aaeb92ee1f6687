#include "base/decimal_integer.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(DecimalInteger, OnlyASignAndDigitsParse) {
  EXPECT_EQ(parseDecimalInteger("300"), 300);
  EXPECT_EQ(parseDecimalInteger("+7"), 7);
  EXPECT_EQ(parseDecimalInteger("-12"), -12);
  EXPECT_EQ(parseDecimalInteger("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(parseDecimalInteger("-9223372036854775808"), INT64_MIN);
  for (const char* refused : {"", "+", "-", "+-1", "--1", " 1", "1 ", "1.0", "0x10", "1e3", "12a", "٣",
                              "9223372036854775808", "-9223372036854775809"}) {
    EXPECT_FALSE(parseDecimalInteger(refused)) << refused;
  }
}

}  // namespace
}  // namespace tw
