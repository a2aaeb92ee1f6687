#include "dispatcher/pointer_action.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "dispatcher/testing_device_actions.hpp"

namespace tw {
namespace {

using testing::DeviceActionTest;

class PointerAction : public DeviceActionTest {
 protected:
  static RemoteCommand move(RemoteJSON::Value x, RemoteJSON::Value y) {
    return command("movePointer", {{"displayUUID", kDisplay}, {"x", std::move(x)}, {"y", std::move(y)}});
  }

  // The permits whose leases exist while the move runs.
  std::vector<RemoteNativePermit> leasedDuringTheMove() {
    std::vector<RemoteNativePermit> permits;
    const auto folder = directory_ / RemoteNativePermit::leasesFolder;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      permits.push_back(RemoteNativePermit::fromJson(json::Json::parse(bytes.str())));
    }
    return permits;
  }
};

TEST_F(PointerAction, WithoutTheGateOrAnAuthorityItIsAProtocolErrorAndNoLease) {
  allowed_ = false;
  EXPECT_EQ(execute(move(0.5, 0.5)).error(), RemoteFailure::protocolError);
  allowed_ = true;
  // The authority lapses after the admission's refresh, before the routing asks.
  authorityAnswers_ = 1;
  EXPECT_EQ(execute(move(0.5, 0.5)).error(), RemoteFailure::protocolError);
  EXPECT_FALSE(leaseFolderMade());
  EXPECT_TRUE(events().empty());
}

TEST_F(PointerAction, CoordinatesAreCheckedAsNumbersFirstAndAsFractionsUnderThePermit) {
  const auto boolean = execute(move(true, 0.5));
  ASSERT_FALSE(boolean);
  EXPECT_EQ(boolean.error(), RemoteFailure::protocolError);
  EXPECT_FALSE(leaseFolderMade()) << "refused in routing, before any permit";

  const auto outside = execute(move(1.5, 0.5));
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), RemoteFailure::protocolError);
  EXPECT_TRUE(leaseFolderMade()) << "refused by the move, under its permit";
  EXPECT_TRUE(leaseFiles().empty());

  const auto inside = execute(move(0.25, 0.5));
  ASSERT_TRUE(inside) << inside.error();
  EXPECT_EQ(*inside, (Dispatcher::Result{{"moved", true}}));
  EXPECT_TRUE(leaseFiles().empty());
}

TEST_F(PointerAction, TheSameArgumentsAlwaysBindTheSameDigest) {
  std::vector<RemoteNativePermit> bound;
  onJob_ = [&] {
    for (auto& permit : leasedDuringTheMove()) bound.push_back(std::move(permit));
  };
  for (int run = 0; run < 2; ++run) {
    const auto moved = execute(move(0.5, 0.25));
    ASSERT_TRUE(moved) << moved.error();
  }
  ASSERT_EQ(bound.size(), 2u);
  EXPECT_NE(bound[0].id, bound[1].id);
  for (const auto& permit : bound) {
    EXPECT_EQ(permit.requestDigest, "YKRSUgE6-RA4NcrV5gCJTre9Hf9bPIlFuRRL5jrh-lg");
    EXPECT_EQ(permit.authority, *authority_);
    EXPECT_FALSE(permit.profileGuard);
  }
  EXPECT_TRUE(leaseFiles().empty());
}

TEST_F(PointerAction, TheCornersReachTheDisplaysOuterPixelsAndASleepingDisplayConflicts) {
  // The display is 1920 × 1080 with its top-left corner at (0, -1080).
  const std::tuple<double, double, platform::InputPoint> corners[] = {
      {0, 0, {0, -1080}},
      {1, 1, {1919, -1}},
  };
  for (const auto& [x, y, at] : corners) {
    const auto moved = execute(move(x, y));
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(poster_->pointer(), at) << x << ", " << y;
  }
  ASSERT_EQ(sim({"display", "set", kDisplay, "asleep", "on"}), 0);
  const auto asleep = execute(move(0.5, 0.5));
  ASSERT_FALSE(asleep);
  EXPECT_EQ(asleep.error(), RemoteFailure::conflict);
  EXPECT_TRUE(leaseFiles().empty());
}

}  // namespace
}  // namespace tw
