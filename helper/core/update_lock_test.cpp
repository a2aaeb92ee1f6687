#include "helper/core/update_lock.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(HelperUpdateLock, ReadsOnlyASigned32BitDecimal) {
  const struct {
    const char* text;
    std::optional<int32_t> pid;
  } cases[] = {
      {"123", 123},
      {"+123", 123},
      {"-7", -7},
      {"007", 7},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"abc", std::nullopt},
      {"12a", std::nullopt},
      {" 12", std::nullopt},
      {"12\n", std::nullopt},
      {"+-1", std::nullopt},
      {"0x10", std::nullopt},
      {"1.0", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HelperUpdateLock::parseProcessIdentifier(c.text), c.pid) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace tw
