#include "connection_menu/display_connection_intent.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

constexpr const char* kKeyboard = "Link keyboard and mouse to";
constexpr const char* kMirror = "Mirror or extend to";

TEST(DisplayConnectionIntent, OffersOnlyReadableRowsWhoseKeyIsUnique) {
  const std::vector<DisplayConnectionEntry> rows = {
      {kMirror, "Studio", false, true},        {kKeyboard, "iPad", true, true},
      {kKeyboard, "Studio  Mac", false, true}, {kKeyboard, "Studio Mac", true, true},
      {kMirror, "TV", std::nullopt, true},     {kMirror, "Office", false, false},
  };
  const auto offered = DisplayConnectionIntent::eligible(rows);
  ASSERT_EQ(offered.size(), rows.size());
  const std::vector<bool> expected = {true, true, false, false, false, false};
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(offered[i].enabled, expected[i]) << i;
    EXPECT_EQ(offered[i].title, rows[i].title) << i;  // order and fields kept
    EXPECT_EQ(offered[i].checked, rows[i].checked) << i;
  }
}

TEST(DisplayConnectionIntent, ShouldPressAgainstFreshRows) {
  const DisplayConnectionEntry chosen{kKeyboard, "Studio Mac", false, true};
  struct Case {
    const char* name;
    std::vector<DisplayConnectionEntry> live;
    std::optional<bool> press;  // absent: the error below
    DisplayConnectionError error = DisplayConnectionError::changed;
  };
  const std::vector<Case> cases = {
      {"gone", {{kKeyboard, "iPad", false, true}}, std::nullopt},
      {"two live rows", {{kKeyboard, "Studio Mac", false, true}, {kKeyboard, " Studio Mac", false, true}},
       std::nullopt, DisplayConnectionError::ambiguous},
      {"disabled", {{kKeyboard, "Studio Mac", false, false}}, std::nullopt},
      {"unreadable", {{kKeyboard, "Studio Mac", std::nullopt, true}}, std::nullopt},
      {"already changed", {{kKeyboard, "Studio Mac", true, true}}, false},
      {"as seen, spaced otherwise", {{kKeyboard, "Studio\nMac", false, true}}, true},
  };
  for (const auto& c : cases) {
    const auto result = DisplayConnectionIntent::shouldPress(chosen, c.live);
    if (c.press) {
      ASSERT_TRUE(result) << c.name;
      EXPECT_EQ(*result, *c.press) << c.name;
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), c.error) << c.name;
    }
  }
  const DisplayConnectionEntry unread{kKeyboard, "Studio Mac", std::nullopt, true};
  EXPECT_FALSE(DisplayConnectionIntent::shouldPress(unread, {{kKeyboard, "Studio Mac", false, true}}));
}

}  // namespace
}  // namespace tw
