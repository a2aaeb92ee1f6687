#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "geometry/attachment_reference.hpp"
#include "geometry/edge_attachment.hpp"
#include "model/testing_screens.hpp"

namespace tw {
namespace {

using testing::makeScreen;

// A laptop's built-in panel with an external monitor on its right, bottoms aligned.
std::vector<Screen> laptopWithMonitor() {
  Screen laptop = makeScreen("D", "1", {0, 0, 1512, 982});
  laptop.physicalID = "builtin:L";
  laptop.primary = true;
  Screen monitor = makeScreen("D", "2", {1512, -98, 1920, 1080});
  monitor.physicalID = "edid:E";
  return {laptop, monitor};
}

std::map<std::string, Frame> framesOf(const std::optional<std::vector<Screen>>& screens) {
  std::map<std::string, Frame> frames;
  if (screens) {
    for (const auto& s : *screens) frames.emplace(s.id(), s.frame);
  }
  return frames;
}

TEST(AttachmentReferenceTest, BuildsOnlyFromAValidSetOfDistinctMonitors) {
  const auto screens = laptopWithMonitor();
  auto withDisconnected = screens;
  withDisconnected.push_back(makeScreen("D", "3", {-500, 0, 100, 100}));
  withDisconnected.back().connected = false;
  const auto built = AttachmentReference::init(withDisconnected);
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(*built, (LayoutAttachmentReference{1, screens})) << "the connected screens, in order";

  auto shared = screens;
  shared[1].physicalID = shared[0].physicalID;
  std::vector<Screen> many;
  for (int i = 0; i < 129; ++i) many.push_back(makeScreen("D", std::to_string(i), {100.0 * i, 0, 100, 100}));
  auto disconnected = screens;
  for (auto& s : disconnected) s.connected = false;
  EXPECT_EQ(AttachmentReference::init(shared), std::nullopt) << "a shared physical identifier";
  EXPECT_EQ(AttachmentReference::init(many), std::nullopt) << "129 screens";
  EXPECT_EQ(AttachmentReference::init(disconnected), std::nullopt) << "only disconnected screens";
}

TEST(AttachmentReferenceTest, MatchesTopologyOnlyForTheSameScreensInTheSameRoles) {
  const LayoutAttachmentReference reference = *AttachmentReference::init(laptopWithMonitor());
  const struct {
    const char* what;
    std::function<void(LayoutAttachmentReference&, std::vector<Screen>&)> change;
    bool matches;
  } cases[] = {
      {"the same screens", nullptr, true},
      {"a new size", [](auto&, auto& live) { live[1].frame.width = 2560; }, true},
      {"another main display", [](auto&, auto& live) { std::swap(live[0].primary, live[1].primary); }, false},
      {"a helper gone", [](auto&, auto& live) { live[1].helperAvailable = false; }, false},
      {"another monitor on the display", [](auto&, auto& live) { live[1].physicalID = "edid:F"; }, false},
      {"a live screen disconnected", [](auto&, auto& live) { live[1].connected = false; }, false},
      {"version 2", [](auto& r, auto&) { r.version = 2; }, false},
      {"a live screen fewer", [](auto&, auto& live) { live.pop_back(); }, false},
  };
  for (const auto& c : cases) {
    LayoutAttachmentReference r = reference;
    std::vector<Screen> live = laptopWithMonitor();
    if (c.change) c.change(r, live);
    EXPECT_EQ(AttachmentReference::matchesTopology(r, live), c.matches) << c.what;
  }
}

TEST(EdgeAttachmentResizeTest, ScreensKeepTheirReferenceAttachmentsAtTheirNewSizes) {
  const auto reference = laptopWithMonitor();
  auto live = reference;
  live[1].frame = {1512, -98, 2560, 1440};
  // The external monitor comes first and keeps its place; the laptop follows
  // its left edge with the bottoms aligned as before.
  const std::map<std::string, Frame> expected = {{"D/1", {0, 360, 1512, 982}}, {"D/2", {1512, -98, 2560, 1440}}};
  EXPECT_EQ(framesOf(EdgeAttachment::resizedExact(live, reference, std::nullopt, false)), expected);
  EXPECT_EQ(framesOf(EdgeAttachment::resized(live, reference, std::nullopt, false)), expected);

  EXPECT_EQ(EdgeAttachment::resizedExact(reference, reference, std::nullopt, false), std::nullopt) << "no change";
  EXPECT_EQ(EdgeAttachment::resized(reference, reference, std::nullopt, false), std::nullopt) << "no change";
  EXPECT_EQ(framesOf(EdgeAttachment::resizedExact(reference, reference, std::nullopt, true)),
            framesOf(reference)) << "no change, allowed";
  auto renamed = live;
  renamed[0].physicalID = "builtin:M";
  EXPECT_EQ(EdgeAttachment::resizedExact(renamed, reference, std::nullopt, false), std::nullopt)
      << "another monitor";
}

// Mac M (with a helper) and Mac N below it; laptop L without a helper: its
// external monitor E right of M, its panel B below E, right-aligned. B grows
// 400 points, which against E's bottom would overlap N; the laptop's own
// arrangement has B centred below E instead.
struct ResizeDesk {
  std::vector<Screen> reference;
  std::vector<Screen> live;
};

ResizeDesk growingLaptop() {
  Screen m = makeScreen("M", "M1", {0, 0, 1000, 1000});
  m.primary = true;
  Screen n = makeScreen("N", "N1", {-100, 1000, 1000, 600});
  n.primary = true;
  Screen e = makeScreen("L", "E", {1000, 0, 1000, 1000});
  e.helperAvailable = false;
  e.localFrame = {0, 0, 1000, 1000};
  Screen b = makeScreen("L", "B", {1200, 1000, 800, 600});
  b.physicalID = "builtin:L";
  b.primary = true;
  b.helperAvailable = false;
  b.localFrame = {200, 1000, 800, 600};
  ResizeDesk desk{{m, n, e, b}, {m, n, e, b}};
  desk.live[3].frame = {900, 1000, 1200, 600};
  desk.live[3].localFrame = {-100, 1000, 1200, 600};
  return desk;
}

TEST(EdgeAttachmentResizeTest, AHelperlessLaptopIsRebasedOnItsMonitorThroughItsOwnArrangement) {
  const std::map<std::string, Frame> rebased = {{"M/M1", {0, 0, 1000, 1000}},
                                                {"N/N1", {-100, 1000, 1000, 600}},
                                                {"L/E", {1000, 0, 1000, 1000}},
                                                {"L/B", {900, 1000, 1200, 600}}};
  const struct {
    const char* what;
    std::function<void(ResizeDesk&)> change;
    std::map<std::string, Frame> expected;
  } cases[] = {
      {"rebased", nullptr, rebased},
      {"the monitor has a helper",
       [](ResizeDesk& d) {
         d.reference[2].helperAvailable = true;
         d.live[2].helperAvailable = true;
       },
       {}},
      {"the laptop has a third display",
       [](ResizeDesk& d) {
         Screen third = makeScreen("L", "T", {2000, 0, 500, 500});
         third.helperAvailable = false;
         third.localFrame = {1000, 0, 500, 500};
         d.reference.push_back(third);
         d.live.push_back(third);
       },
       {}},
      {"the laptop's own arrangement disagrees with its shared frames",
       [](ResizeDesk& d) { d.live[3].localFrame.x = -98; }, {}},
  };
  for (const auto& c : cases) {
    ResizeDesk desk = growingLaptop();
    if (c.change) c.change(desk);
    const auto reference = desk.reference;
    EXPECT_EQ(EdgeAttachment::resizedExact(desk.live, desk.reference, std::nullopt, false), std::nullopt)
        << c.what << ": the plain following overlaps N";
    EXPECT_EQ(framesOf(EdgeAttachment::resized(desk.live, desk.reference, std::nullopt, false)), c.expected) << c.what;
    EXPECT_EQ(desk.reference, reference) << c.what << ": the reference is only read";
  }
}

}  // namespace
}  // namespace tw
