#include <gtest/gtest.h>

#include "geometry/external_layout.hpp"
#include "geometry/layout_attachment_reference.hpp"

namespace tw {
namespace {

Screen screen(std::string uuid, std::string physicalID, std::optional<bool> connected) {
  Screen s;
  s.device = "D";
  s.uuid = std::move(uuid);
  s.physicalID = std::move(physicalID);
  s.connected = connected;
  return s;
}

TEST(ExternalLayoutTest, TopologyKeysEveryConnectedScreenByIdentityAndKey) {
  const std::vector<Screen> screens = {screen("1", "builtin:M", std::nullopt), screen("2", "edid:1:2:3", true),
                                       screen("3", "edid:4:5:6", false), screen("2", "edid:1:2:3", true)};
  EXPECT_EQ(ExternalLayout::topology(screens), (std::set<std::string>{"builtin:M|D/1", "edid:1:2:3|D/2"}));
  EXPECT_TRUE(ExternalLayout::topology({screen("3", "x", false)}).empty());
}

TEST(LayoutAttachmentReferenceTest, NeedsBothMembers) {
  auto reference = json::decode<LayoutAttachmentReference>(R"({"version":7,"screens":[]})");
  ASSERT_TRUE(reference);
  EXPECT_EQ(reference->version, 7);
  EXPECT_EQ(json::encode(*reference), R"({"version":7,"screens":[]})");
  EXPECT_FALSE(json::decode<LayoutAttachmentReference>(R"({"version":1})"));
  EXPECT_FALSE(json::decode<LayoutAttachmentReference>(R"({"screens":[]})"));
}

}  // namespace
}  // namespace tw
