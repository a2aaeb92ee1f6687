#include "base/number_text.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>

namespace tw {
namespace {

TEST(NumberTextTest, WritesTheShortestRoundTripDecimalWithAFraction) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1920, "1920.0"},
      {-1512, "-1512.0"},
      {0.5, "0.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {100000, "100000.0"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e21, "1000000000000000000000.0"},
      {1e-7, "0.0000001"},
      {-2.25, "-2.25"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {-std::numeric_limits<double>::quiet_NaN(), "nan"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(numberText(c.value), c.text) << c.text;
}

TEST(NumberTextTest, ExtremeMagnitudesStayInFixedNotationAndReadBack) {
  for (double value : {std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(),
                       -std::numeric_limits<double>::min()}) {
    const std::string text = numberText(value);
    EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << text;
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
  }
}

}  // namespace
}  // namespace tw
