#include "remote/native/remote_display_list.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace tw {
namespace {

using Fetched = RemoteDisplayList::Fetched;

std::vector<uint32_t> displayNumbers(uint32_t count) {
  std::vector<uint32_t> numbers(count);
  std::iota(numbers.begin(), numbers.end(), 1u);
  return numbers;
}

TEST(RemoteDisplayListTest, GivesTheWholeListOrNothing) {
  struct Case {
    const char* label;
    uint32_t maximum;
    Fetched fetched;
    std::optional<std::vector<uint32_t>> expected;
  };
  const Case cases[] = {
      {"platform order kept", 64, {0, {7, 3, 5}, 3}, std::vector<uint32_t>{7, 3, 5}},
      {"only the first count", 64, {0, {7, 3, 5}, 2}, std::vector<uint32_t>{7, 3}},
      {"64 of 64", 64, {0, displayNumbers(64), 64}, displayNumbers(64)},
      {"65 of 64", 64, {0, displayNumbers(65), 65}, std::nullopt},
      {"error", 64, {1000, {7}, 1}, std::nullopt},
      {"count 0", 64, {0, {}, 0}, std::nullopt},
      {"count beyond the list", 64, {0, {7}, 2}, std::nullopt},
      {"zero id", 64, {0, {7, 0}, 2}, std::nullopt},
      {"duplicate", 64, {0, {7, 7}, 2}, std::nullopt},
      {"maximum 1", 1, {0, {7}, 1}, std::vector<uint32_t>{7}},
      {"maximum 256", 256, {0, displayNumbers(256), 256}, displayNumbers(256)},
  };
  for (const Case& c : cases) {
    uint32_t asked = 0;
    const auto online = RemoteDisplayList::online(c.maximum, [&](uint32_t capacity) {
      asked = capacity;
      return c.fetched;
    });
    EXPECT_EQ(online, c.expected) << c.label;
    EXPECT_EQ(asked, c.maximum + 1) << c.label;
  }

  for (const uint32_t maximum : {0u, 257u}) {
    bool asked = false;
    EXPECT_FALSE(RemoteDisplayList::online(maximum, [&](uint32_t) {
      asked = true;
      return Fetched{0, {7}, 1};
    }));
    EXPECT_FALSE(asked) << maximum;
  }
}

}  // namespace
}  // namespace tw
