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

TEST(DisplayConnectionEntryKey, FoldsWhiteSpaceOnlyAndKeepsCase) {
  EXPECT_EQ(DisplayConnectionEntry::canonical("  Studio   Display\n"), "Studio Display");
  EXPECT_EQ(DisplayConnectionEntry::canonical("\t \n\u2003"), "");
  EXPECT_EQ(DisplayConnectionEntry::canonical("iPad\u00a0Pro\r\nof  Mina"), "iPad Pro of Mina");
  EXPECT_EQ(DisplayConnectionEntry::canonical("studio MAC"), "studio MAC");

  const DisplayConnectionEntry row{" Link keyboard and mouse to", "Studio  Mac ", false, true};
  EXPECT_EQ(row.key(), "Link keyboard and mouse to\nStudio Mac");
  EXPECT_EQ(row.key(), (DisplayConnectionEntry{"Link keyboard and mouse to", "Studio Mac", true, false}).key());
  EXPECT_NE(row.key(), (DisplayConnectionEntry{"Link keyboard and mouse to", "studio mac", false, true}).key());
}

}  // namespace
}  // namespace tw
