// Routing between two Macs over the real sshd: `tw_routing_harness desk`
// runs as each Mac's application, and each Mac's routing status record says
// whether its link to the other is ready.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "tests/routing_desk.hpp"

namespace tw::testing {
namespace {

class RoutingDeskEndToEnd : public RoutingDesk {
 protected:
  // Reads both status records until `done` holds for them.
  bool statusesUntil(const std::function<bool(const json::Json&, const json::Json&)>& done) {
    return spinUntil(
        [&] {
          studioStatus_ = status(studio);
          laptopStatus_ = status(laptop);
          return done(studioStatus_, laptopStatus_);
        },
        kRoutingDeskLimitMs);
  }
  static bool configured(const json::Json& record) { return record.is_object() && record["configured"] == true; }
  bool readyFor(const json::Json& record, Mac peer) const {
    return configured(record) && record["readyPeers"] == json::Json::array({device(peer)});
  }
  std::string seen() const { return "Studio: " + studioStatus_.dump() + "\nLaptop: " + laptopStatus_.dump(); }

  json::Json studioStatus_;
  json::Json laptopStatus_;
};

TEST_F(RoutingDeskEndToEnd, PeersAreReadyBothWaysAndEmptyAndRefillWithTheOtherDesk) {
  ASSERT_NO_FATAL_FAILURE(startDesk(studio));
  ASSERT_NO_FATAL_FAILURE(startDesk(laptop));
  ASSERT_TRUE(statusesUntil([&](const json::Json& s, const json::Json& l) {
    return readyFor(s, laptop) && readyFor(l, studio);
  })) << seen();
  EXPECT_EQ(studioStatus_["configDigest"], laptopStatus_["configDigest"]);
  EXPECT_NE(studioStatus_["configDigest"], "inactive");
  EXPECT_EQ(studioStatus_["deviceID"], device(studio));
  EXPECT_EQ(laptopStatus_["deviceID"], device(laptop));

  // Laptop's desk gone: its link ends and Studio has no ready peer.
  ASSERT_NO_FATAL_FAILURE(stopDesk(laptop));
  ASSERT_TRUE(spinUntil(
      [&] {
        studioStatus_ = status(studio);
        return configured(studioStatus_) && studioStatus_["readyPeers"] == json::Json::array();
      },
      kRoutingDeskLimitMs))
      << seen();

  ASSERT_NO_FATAL_FAILURE(startDesk(laptop));
  ASSERT_TRUE(statusesUntil([&](const json::Json& s, const json::Json& l) {
    return readyFor(s, laptop) && readyFor(l, studio);
  })) << seen();
}

TEST_F(RoutingDeskEndToEnd, AProfileThatDiffersBetweenTheMacsKeepsEveryPeerUnready) {
  // Laptop's own displays committed a little lower than Studio has them.
  Profile moved = committed();
  const std::string laptopDevice = device(laptop);
  for (auto& [physicalID, screen] : moved.nativeProjection->screens) {
    if (screen.device == laptopDevice) moved.positions[physicalID].y += 100;
  }
  ASSERT_NO_FATAL_FAILURE(commit(laptop, moved));

  ASSERT_NO_FATAL_FAILURE(startDesk(studio));
  ASSERT_NO_FATAL_FAILURE(startDesk(laptop));
  ASSERT_TRUE(statusesUntil([&](const json::Json& s, const json::Json& l) { return configured(s) && configured(l); }))
      << seen();
  EXPECT_NE(studioStatus_["configDigest"], laptopStatus_["configDigest"]);
  // Matching profiles make both links ready within a read or two; these stay
  // unready however long they are watched, here for some seconds.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(6);
  EXPECT_TRUE(statusesUntil([&](const json::Json& s, const json::Json& l) {
    EXPECT_EQ(s["readyPeers"], json::Json::array()) << seen();
    EXPECT_EQ(l["readyPeers"], json::Json::array()) << seen();
    return std::chrono::steady_clock::now() >= until || HasFailure();
  }));
  EXPECT_FALSE(HasFailure()) << seen();
}

}  // namespace
}  // namespace tw::testing
