#include <gtest/gtest.h>

#include <chrono>

#include "controller/model/quorvane_model.hpp"
#include "controller/model/testing_model.hpp"
#include "diagnostics/debug_flight_recorder.hpp"
#include "links/testing_helper_session.hpp"

namespace tw::testing {
namespace {

using std::chrono::milliseconds;

Screen readGlobalScreen(const std::string& device, const std::string& uuid) {
  Screen screen;
  screen.device = device;
  screen.uuid = uuid;
  screen.physicalID = "phys-" + uuid;
  screen.frame = Frame{0, 0, 1920, 1080};
  screen.localFrame = screen.frame;
  screen.helperAvailable = true;
  return screen;
}

Snapshot readSnapshotOf(const std::string& device, std::vector<Screen> global = {}) {
  Snapshot snapshot;
  snapshot.deviceID = device;
  snapshot.macName = device;
  snapshot.globalScreens = std::move(global);
  snapshot.runtimeTopologyAvailable = true;
  return snapshot;
}

class ReadState : public ModelTest {
 protected:
  // `address` answers with `snapshot` (none: a reply without one), after the
  // clock moved by `delay`.
  void answer(const std::string& address, std::optional<Snapshot> snapshot, milliseconds delay = milliseconds(0)) {
    answers_[address] = [this, snapshot, delay](std::string,
                                                RPCRequest) -> QCoro::Task<Expected<RPCResponse, ModelError>> {
      clock_.advance(delay);
      co_return RPCResponse{.ok = true, .snapshot = snapshot};
    };
  }
  void refuse(const std::string& address, const std::string& message) {
    answers_[address] = [message](std::string, RPCRequest) -> QCoro::Task<Expected<RPCResponse, ModelError>> {
      co_return Unexpected{ModelError(QuorvaneError(message))};
    };
  }

  void setPeers(QuorvaneModel& model, const std::vector<std::string>& addresses) {
    std::vector<Peer> list;
    for (const auto& address : addresses) list.push_back(Peer(address, address));
    model.peers = list;
  }

  Expected<MacObservation, ModelError> read(QuorvaneModel& model, bool full) {
    auto result = await(model.readState(full, {}));
    if (!result) return Unexpected{ModelError(QuorvaneError("(no result)"))};
    return std::move(*result);
  }

  int askedFor(const std::string& address) const {
    return static_cast<int>(
        std::count_if(routed_.begin(), routed_.end(), [&](const auto& routed) { return routed.first == address; }));
  }

  static std::vector<std::string> devicesOf(const MacObservation& observation) {
    std::vector<std::string> devices;
    for (const auto& snapshot : observation.all) devices.push_back(snapshot.deviceID);
    return devices;
  }
};

TEST_F(ReadState, AsksEveryDistinctPeerOnceAndMapsDevicesToAddresses) {
  auto& alone = make();
  answer("", readSnapshotOf("dev-a"));
  auto observation = read(alone, true);
  ASSERT_TRUE(observation) << observation.error().errorDescription();
  EXPECT_EQ(devicesOf(*observation), (std::vector<std::string>{"dev-a"}));
  EXPECT_EQ(observation->addresses, (std::map<std::string, std::string>{{"dev-a", ""}}));
  EXPECT_TRUE(alone.observationComplete);
  EXPECT_EQ(routed_.front().second.operation, "snapshot");

  auto& model = make();
  setPeers(model, {"m3", "m2", "m2", ""});
  answer("m2", readSnapshotOf("dev-b"));
  answer("m3", readSnapshotOf("dev-c"));
  routed_.clear();
  observation = read(model, false);
  ASSERT_TRUE(observation);
  EXPECT_EQ(askedFor("m2"), 1);
  EXPECT_EQ(routed_.size(), 3u);
  EXPECT_EQ(routed_.front().second.operation, "inventory");
  EXPECT_EQ(devicesOf(*observation), (std::vector<std::string>{"dev-a", "dev-b", "dev-c"}));
  EXPECT_EQ(observation->addresses.at("dev-c"), "m3");
  EXPECT_TRUE(model.observationComplete);
}

TEST_F(ReadState, ACoordinatorNoPeerNamesIsAskedAndRequired) {
  auto& model = make(false, "hub.sim");
  setPeers(model, {"m2"});
  answer("", readSnapshotOf("dev-a"));
  answer("m2", readSnapshotOf("dev-b"));
  refuse("hub.sim", "unreachable");
  const auto observation = read(model, true);
  ASSERT_FALSE(observation);
  EXPECT_EQ(observation.error().errorDescription(), "배치를 공유하는 Mac에 연결하지 못했습니다.");
  EXPECT_EQ(askedFor("hub.sim"), 1);
  EXPECT_FALSE(model.observationComplete);

  answer("hub.sim", readSnapshotOf("dev-hub"));
  ASSERT_TRUE(read(model, true));
  EXPECT_TRUE(model.observationComplete);
}

TEST_F(ReadState, ThisMacsOwnReadIsRequired) {
  auto& model = make();
  answer("", std::nullopt);
  auto observation = read(model, true);
  ASSERT_FALSE(observation);
  EXPECT_EQ(observation.error().errorDescription(), "로컬 화면 정보를 읽지 못했습니다.");
  refuse("", "helper gone");
  observation = read(model, true);
  ASSERT_FALSE(observation);
  EXPECT_EQ(observation.error().errorDescription(), "helper gone");
}

TEST_F(ReadState, AMacAnsweringUnderAnotherAddressLeavesTheReadIncomplete) {
  auto& model = make();
  answer("", readSnapshotOf("dev-a"));

  // A peer that is this Mac.
  setPeers(model, {"self.sim"});
  answer("self.sim", readSnapshotOf("dev-a"));
  auto observation = read(model, true);
  ASSERT_TRUE(observation);
  EXPECT_EQ(devicesOf(*observation), (std::vector<std::string>{"dev-a"}));
  EXPECT_FALSE(model.observationComplete);

  // One Mac under two addresses: both snapshots stay, the later address wins.
  setPeers(model, {"p2", "p1"});
  answer("p1", readSnapshotOf("dev-b"));
  answer("p2", readSnapshotOf("dev-b"));
  observation = read(model, true);
  ASSERT_TRUE(observation);
  EXPECT_EQ(devicesOf(*observation), (std::vector<std::string>{"dev-a", "dev-b", "dev-b"}));
  EXPECT_EQ(observation->addresses.at("dev-b"), "p2");
  EXPECT_FALSE(model.observationComplete);
}

TEST_F(ReadState, QuickReadsFillTheArrangementFromTheCacheAndStaleScreensAreDropped) {
  auto& model = make();
  setPeers(model, {"m2"});
  Snapshot cached = readSnapshotOf("dev-a", {readGlobalScreen("dev-a", "A1"), readGlobalScreen("dev-b", "B1")});
  cached.runtimeFrames = std::vector<Screen>{readGlobalScreen("dev-a", "A1")};
  model.snapshots["dev-a"] = cached;
  answer("", readSnapshotOf("dev-a"));
  answer("m2", std::nullopt);

  auto quick = read(model, false);
  ASSERT_TRUE(quick);
  ASSERT_EQ(quick->local.globalScreens.size(), 2u);
  EXPECT_TRUE(quick->local.runtimeFrames);
  // The peer did not answer: its display is shown without a helper.
  EXPECT_TRUE(quick->local.globalScreens[0].helperAvailable);
  EXPECT_FALSE(quick->local.globalScreens[1].helperAvailable);

  auto full = read(model, true);
  ASSERT_TRUE(full);
  EXPECT_TRUE(full->local.globalScreens.empty());
  EXPECT_FALSE(full->local.runtimeFrames);

  // Without a runtime topology only the Macs the links join count.
  Snapshot legacy = readSnapshotOf(
      "dev-a", {readGlobalScreen("dev-a", "A1"), readGlobalScreen("dev-b", "B1"), readGlobalScreen("dev-c", "C1")});
  legacy.runtimeTopologyAvailable.reset();
  legacy.links = {{Endpoint{.device = "dev-a"}, Endpoint{.device = "dev-c"}}};
  const auto normalised = model.currentGeometry(legacy, false);
  ASSERT_EQ(normalised.globalScreens.size(), 2u);
  EXPECT_EQ(normalised.globalScreens[1].device, "dev-c");
  legacy.links.clear();
  EXPECT_EQ(model.currentGeometry(legacy, false).globalScreens.size(), 1u);
}

TEST_F(ReadState, RecordsFullSlowIncompleteAndFailedReads) {
  DebugFlightRecorder recorder(true, DebugFlightRecorder::maximumCapacity, [] { return 0.0; });
  auto environment = this->environment();
  environment.recorder = &recorder;
  auto& model = make(false, std::nullopt, std::move(environment));
  std::size_t seen = 0;
  const auto newEvents = [&] {
    const auto events = recorder.snapshot()["events"];
    json::Json fresh = json::Json::array();
    for (std::size_t i = seen; i < events.size(); ++i) fresh.push_back(events[i]);
    seen = events.size();
    return fresh;
  };

  answer("", readSnapshotOf("dev-a"), milliseconds(100));
  ASSERT_TRUE(read(model, true));
  auto events = newEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["action"], "begin");
  EXPECT_EQ(events[0]["reason"], "forced");
  EXPECT_EQ(events[1]["action"], "complete");
  EXPECT_EQ(events[1]["reason"], "nativeReadback");
  EXPECT_EQ(events[1]["flags"]["full"], true);
  EXPECT_EQ(events[1]["milliseconds"]["duration"], 100.0);

  ASSERT_TRUE(read(model, false));
  EXPECT_TRUE(newEvents().empty());

  answer("", readSnapshotOf("dev-a"), milliseconds(750));
  ASSERT_TRUE(read(model, false));
  events = newEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["action"], "complete");

  answer("", readSnapshotOf("dev-a"));
  setPeers(model, {"m2"});
  answer("m2", std::nullopt);
  ASSERT_TRUE(read(model, false));
  events = newEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["reason"], "incomplete");
  EXPECT_EQ(events[0]["counts"]["missingHelpers"], 1);
  EXPECT_EQ(events[0]["counts"]["helpers"], 1);

  refuse("", "helper gone");
  ASSERT_FALSE(read(model, false));
  events = newEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["action"], "fail");
}

}  // namespace
}  // namespace tw::testing
