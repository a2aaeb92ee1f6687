#include "connection_menu/display_connection_entry.hpp"

#include <gtest/gtest.h>

#include "base/json_coding.hpp"

namespace tw {
namespace {

TEST(DisplayConnectionEntryCoding, LeavesAnUnknownCheckMarkOutAndReadsNullAsUnknown) {
  const DisplayConnectionEntry unknown{"Mirror or extend to", "Studio", std::nullopt, true};
  const std::string text = json::encode(unknown);
  EXPECT_EQ(text, R"({"section":"Mirror or extend to","title":"Studio","enabled":true})");
  EXPECT_EQ(json::decode<DisplayConnectionEntry>(text).value(), unknown);
  EXPECT_EQ(json::decode<DisplayConnectionEntry>(
                R"({"section":"Mirror or extend to","title":"Studio","checked":null,"enabled":true})")
                .value(),
            unknown);

  const DisplayConnectionEntry checked{"Link keyboard and mouse to", "iPad", false, false};
  EXPECT_EQ(json::decode<DisplayConnectionEntry>(json::encode(checked)).value(), checked);
  EXPECT_NE(checked, (DisplayConnectionEntry{"Link keyboard and mouse to", "iPad", std::nullopt, false}));
  EXPECT_FALSE(json::decode<DisplayConnectionEntry>(R"({"section":"s","title":"t"})"));
}

}  // namespace
}  // namespace tw
