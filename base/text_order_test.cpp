#include "base/text_order.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

int sign(int v) { return (v > 0) - (v < 0); }

TEST(TextOrderTest, ComparesScalarsOfComposedForms) {
  const struct {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {"a", "b", -1},
      {"Z", "a", -1},
      {"ab", "abc", -1},            // a proper prefix first
      {"|x", "edid:1", 1},          // "|" sorts after letters and digits
      {"e\xCC\x81", "\xC3\xA9", 0},  // e + combining acute equals precomposed é
      {"\xC3\xA9x", "e\xCC\x81y", -1},
      {"\xEF\xBC\xA1", "\xF0\x9F\x98\x80", -1},  // U+FF21 before U+1F600 (not UTF-16 order)
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sign(compareText(c.a, c.b)), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(sign(compareText(c.b, c.a)), -c.expected) << c.b << " vs " << c.a;
  }
}

TEST(TextOrderTest, StableSortKeepsEqualKeysInInputOrder) {
  std::vector<std::pair<std::string, int>> items = {
      {"b", 0}, {"\xC3\xA9", 1}, {"a", 2}, {"e\xCC\x81", 3}, {"b", 4}};
  stableSortByText(items, [](const auto& item) { return item.first; });
  std::vector<int> order;
  for (const auto& item : items) order.push_back(item.second);
  EXPECT_EQ(order, (std::vector<int>{2, 0, 4, 1, 3}));
}

}  // namespace
}  // namespace tw
