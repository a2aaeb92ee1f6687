#include "app/input/notification_ax_support.hpp"

#include <gtest/gtest.h>

#include "app/input/testing_fake_accessibility.hpp"

namespace tw {
namespace {

using platform::AXElement;
using platform::AXPoint;
using platform::AXSize;
using platform::AXValue;
using testing::FakeAccessibility;
using AX = NotificationAXSupport;

constexpr pid_t kAXTestPid = 41;

AXElement axChild(const std::string& id) { return {kAXTestPid, id, 0.75}; }
platform::AXResult<AXValue> axList(std::vector<std::string> ids) {
  std::vector<AXElement> elements;
  for (auto& id : ids) elements.push_back(axChild(id));
  return AXValue(std::move(elements));
}
platform::AXResult<AXValue> axFailed(int32_t status) { return Unexpected{status}; }

TEST(NotificationAXSupportTest, JoinsTheChildCollectionsInOrder) {
  FakeAccessibility ax;
  ax.set("p", {.attributes = {{"AXChildren", axList({"a", "b"})},
                              {"AXVisibleChildren", axFailed(platform::kAXErrorNoValue)},
                              {"AXChildrenInNavigationOrder", axList({"b", "c", "a"})}}});
  const auto read = AX::allChildCollectionsResult(ax, axChild("p"));
  EXPECT_EQ(read.elements, (std::vector<AXElement>{axChild("a"), axChild("b"), axChild("c")}));
  EXPECT_TRUE(read.reliable);
  EXPECT_EQ(std::string(AX::navigationChildrenAttribute()), "AXChildrenInNavigationOrder");
}

TEST(NotificationAXSupportTest, SettledAnswersKeepReadsReliable) {
  const std::pair<int32_t, bool> cases[] = {
      {platform::kAXErrorSuccess, true},         {platform::kAXErrorNoValue, true},
      {platform::kAXErrorAttributeUnsupported, true}, {platform::kAXErrorCannotComplete, false},
      {platform::kAXErrorFailure, false},        {platform::kAXErrorInvalidUIElement, false},
      {platform::kAXErrorAPIDisabled, false},
  };
  for (const auto& [status, reliable] : cases) {
    SCOPED_TRACE(status);
    EXPECT_EQ(AX::isTransientFailure(status), !reliable);
    FakeAccessibility ax;
    FakeAccessibility::Node node{.attributes = {{"AXPosition", AXValue(AXPoint{10, 20})},
                                                {"AXSize", AXValue(AXSize{300, 80})},
                                                {"AXChildren", axList({"a"})}}};
    if (status != platform::kAXErrorSuccess) {
      node.attributes.insert_or_assign("AXSize", axFailed(status));
      node.attributes.insert_or_assign("AXVisibleChildren", axFailed(status));
    }
    ax.set("n", node);
    const auto frame = AX::frameResult(ax, axChild("n"));
    EXPECT_EQ(frame.reliable, reliable);
    EXPECT_EQ(frame.frame.has_value(), status == platform::kAXErrorSuccess);
    const auto children = AX::allChildCollectionsResult(ax, axChild("n"));
    EXPECT_EQ(children.reliable, reliable);
    EXPECT_EQ(children.elements, std::vector<AXElement>{axChild("a")});
  }
}

TEST(NotificationAXSupportTest, TypedReadsTakeOnlyValuesOfTheirKind) {
  FakeAccessibility ax;
  ax.set("n", {.attributes = {{"AXPosition", AXValue(std::string("10,20"))},
                              {"AXSize", AXValue(AXSize{300, 80})},
                              {"AXSubrole", AXValue(int64_t{3})},
                              {"AXHidden", AXValue(true)},
                              {"AXChildren", AXValue(axChild("a"))}},
               .actions = {{"AXPress", std::string("press")}, {"Name:Close", Unexpected{-25204}}}});
  // A position that is no point gives no point and so no frame; the read itself was settled.
  const auto point = AX::pointResult(ax, axChild("n"), "AXPosition");
  EXPECT_EQ(point.status, platform::kAXErrorSuccess);
  EXPECT_FALSE(point.value);
  const auto frame = AX::frameResult(ax, axChild("n"));
  EXPECT_FALSE(frame.frame);
  EXPECT_TRUE(frame.reliable);
  EXPECT_EQ(AX::size(ax, axChild("n"), "AXSize"), (AXSize{300, 80}));
  EXPECT_FALSE(AX::point(ax, axChild("n"), "AXSize"));
  const auto subrole = AX::stringResult(ax, axChild("n"), "AXSubrole");
  EXPECT_EQ(subrole.status, platform::kAXErrorSuccess);
  EXPECT_FALSE(subrole.value);
  EXPECT_EQ(AX::boolean(ax, axChild("n"), "AXHidden"), true);
  EXPECT_EQ(AX::boolean(ax, axChild("n"), "AXSize"), std::nullopt);
  // A single element is no list of elements.
  EXPECT_TRUE(AX::children(ax, axChild("n"), "AXChildren").empty());
  EXPECT_EQ(AX::stringResult(ax, axChild("gone"), "AXSubrole").status, platform::kAXErrorInvalidUIElement);

  EXPECT_EQ(AX::actions(ax, axChild("n")), (std::vector<std::string>{"AXPress", "Name:Close"}));
  EXPECT_EQ(AX::actionDescription(ax, "AXPress", axChild("n")), "press");
  EXPECT_EQ(AX::actionDescriptionResult(ax, "Name:Close", axChild("n")).status, -25204);
  ax.edit("n", [](FakeAccessibility::Node& node) { node.actionNamesStatus = platform::kAXErrorCannotComplete; });
  const auto names = AX::actionsResult(ax, axChild("n"));
  EXPECT_EQ(names.status, platform::kAXErrorCannotComplete);
  EXPECT_TRUE(names.names.empty());
}

}  // namespace
}  // namespace tw
