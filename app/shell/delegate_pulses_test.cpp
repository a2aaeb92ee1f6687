#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "app/shell/quorvane_delegate.hpp"
#include "app/shell/testing_delegate.hpp"
#include "controller/model/quorvane_model.hpp"
#include "observation/log_query_window.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using testing::DelegateTest;

class DelegatePulsesTest : public DelegateTest {
 protected:
  // Moves the clock in 10 ms steps until `until` has passed since the start.
  void runFor(std::chrono::milliseconds until) {
    for (auto passed = 0ms; passed < until; passed += 10ms) advance(10ms);
  }

  // Passes of the pulse of `channel` begun so far.
  size_t passes(SyncPulse::Channel channel) const {
    size_t begun = 0;
    for (const auto& event : events("pulse", "begin")) {
      begun += event["counts"]["channel"] == static_cast<int64_t>(channel) ? 1 : 0;
    }
    return begun;
  }
};

TEST_F(DelegatePulsesTest, ABurstOfLocalChangesCostsOnePassOfEachKindAndTheirSettlingPasses) {
  QuorvaneModel& model = makeModel("m4");
  model.peers = {Peer("p1", "Left", "m2"), Peer("p2", "Right", "m3"), Peer("p3", "Again", "m2")};
  QuorvaneDelegate& delegate = makeDelegate();
  delegate.setModel(&model);
  delegate.installMonitorMenu(model);

  for (int i = 0; i < 10; ++i) {
    delegate.localDisplayChanged(i % 2 == 0 ? std::optional<uint32_t>(0x10) : std::nullopt);
    if (i % 3 == 0) clock_.advance(1ms);
  }
  EXPECT_EQ(counted("localDisplayHints"), 10);
  EXPECT_EQ(counted("sync.localHint"), 10);
  EXPECT_EQ(counted("localDisplayCG.16"), 5);
  EXPECT_EQ(counted("localDisplayAppKit"), 5);
  EXPECT_EQ(routing_->parameterChanges, 10);
  EXPECT_EQ(menu_->refreshes, 10);
  EXPECT_TRUE(LogQueryWindow::generation(storage_).has_value());
  const auto hints = events("hint", "request");
  ASSERT_EQ(hints.size(), 10u);
  EXPECT_EQ(hints[0]["counts"], (json::Json{{"cgFlags", 16}}));
  EXPECT_EQ(hints[0]["flags"], (json::Json{{"appKit", false}}));
  EXPECT_EQ(hints[1]["counts"], (json::Json{{"cgFlags", 0}}));
  EXPECT_EQ(hints[1]["flags"], (json::Json{{"appKit", true}}));

  runFor(250ms);
  EXPECT_EQ(counted("syncRuns"), 1);
  EXPECT_EQ(passes(SyncPulse::Channel::localDisplay), 1u);
  EXPECT_EQ(counted("geometry.localRead"), 1);
  EXPECT_EQ(counted("geometryRuns"), 1);
  const auto syncHints = routedOperation("syncHint");
  ASSERT_EQ(syncHints.size(), 3u);
  std::set<std::string> reached;
  for (const auto& [address, request] : syncHints) reached.insert(address);
  EXPECT_EQ(reached, (std::set<std::string>{"m2", "m3", "m4"}));

  runFor(450ms);
  EXPECT_EQ(counted("syncRuns"), 2) << "the settling sync pass follows 300 ms after the first";
  EXPECT_EQ(counted("geometryRuns"), 1) << "the geometry pass settles only 1.1 s after it ran";
  runFor(1000ms);
  EXPECT_EQ(counted("geometryRuns"), 2);
  EXPECT_EQ(passes(SyncPulse::Channel::localDisplay), 1u);
  EXPECT_EQ(passes(SyncPulse::Channel::outgoing), 1u);
  EXPECT_EQ(routedOperation("syncHint").size(), 3u);
  EXPECT_EQ(displaySettings_->forcedRefreshes, 2);
}

TEST_F(DelegatePulsesTest, ARequestCountsItsReasonAndWithoutAModelOnlyTheGeometryPassRuns) {
  QuorvaneDelegate& delegate = makeDelegate();
  delegate.requestSync("bogus", false);
  delegate.requestGeometry("audit", false);
  delegate.outgoingPulse().request(false, DebugFlightRecorder::Reason::menuHint);
  delegate.localDisplayPulse().request(false, DebugFlightRecorder::Reason::localHint);
  EXPECT_EQ(counted("sync.bogus"), 1);
  EXPECT_EQ(counted("geometry.audit"), 1);
  const auto requests = events("pulse", "request");
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0]["counts"]["channel"], static_cast<int64_t>(SyncPulse::Channel::sync));
  EXPECT_FALSE(requests[0].contains("reason")) << "an unknown reason is recorded as none";
  EXPECT_EQ(requests[1]["reason"], "audit");

  runFor(100ms);
  EXPECT_EQ(counted("syncRuns"), 0);
  EXPECT_EQ(counted("geometryRuns"), 2) << "the local display pass still asks for geometry";
  EXPECT_EQ(counted("geometry.localRead"), 1);
  EXPECT_TRUE(events("hint", "begin").empty());
  EXPECT_TRUE(routed_.empty());
}

TEST_F(DelegatePulsesTest, AUniversalControlHintAsksForEveryPassAndNotesDisplayActivity) {
  QuorvaneModel& model = makeModel();
  model.peers = {Peer("p1", "Left", "m2")};
  QuorvaneDelegate& delegate = makeDelegate();
  delegate.setModel(&model);
  delegate.universalControlChanged();
  EXPECT_EQ(counted("ucInvalidationHints"), 1);
  EXPECT_EQ(counted("geometry.ucHint"), 1);
  EXPECT_EQ(counted("sync.ucHint"), 1);
  EXPECT_TRUE(LogQueryWindow::generation(storage_).has_value());
  const auto hints = events("hint", "request");
  ASSERT_EQ(hints.size(), 1u);
  EXPECT_EQ(hints[0]["reason"], "ucHint");

  runFor(1500ms);
  EXPECT_EQ(counted("geometryRuns"), 2) << "one pass and its settling pass";
  EXPECT_EQ(counted("syncRuns"), 2);
  EXPECT_EQ(routedOperation("syncHint").size(), 1u);
}

TEST_F(DelegatePulsesTest, TheOutgoingPassHintsEachOtherMacOnceAndRecordsItsOutcome) {
  struct Case {
    std::string name;
    std::vector<std::string> peers;
    std::optional<std::string> coordinator;
    bool failing;
    int64_t expectedPeers;
    std::string end;
  };
  const std::vector<Case> cases = {
      {"duplicates and blanks", {"m2", "m2", ""}, "m2", false, 1, "complete"},
      {"no other Mac", {}, std::nullopt, false, 0, "complete"},
      {"a failing send", {"m2", "m3"}, std::nullopt, true, 2, "fail"},
  };
  size_t ended = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    routed_.clear();
    answers_.clear();
    if (c.failing) answers_["m3"] = failing("연결하지 못했습니다.");
    QuorvaneModel& model = makeModel(c.coordinator);
    std::vector<Peer> peers;
    for (const auto& address : c.peers) peers.emplace_back("id-" + address, address, address);
    model.peers = peers;
    QuorvaneDelegate& delegate = makeDelegate();
    delegate.setModel(&model);

    delegate.outgoingPulse().request(false, DebugFlightRecorder::Reason::menuHint);
    runFor(100ms);
    EXPECT_EQ(routedOperation("syncHint").size(), static_cast<size_t>(c.expectedPeers));
    for (const auto& [address, request] : routedOperation("syncHint")) {
      EXPECT_FALSE(request.token.has_value());
      EXPECT_FALSE(request.origins.has_value());
    }
    const auto begins = events("hint", "begin");
    ASSERT_FALSE(begins.empty());
    EXPECT_EQ(begins.back()["counts"], (json::Json{{"peers", c.expectedPeers}}));
    auto ends = events("hint", "complete");
    const auto failures = events("hint", "fail");
    ends.insert(ends.end(), failures.begin(), failures.end());
    ASSERT_EQ(ends.size(), ++ended);
    const json::Json last = c.end == "fail" ? failures.back() : events("hint", "complete").back();
    EXPECT_EQ(last["counts"], (json::Json{{"failed", c.failing ? 1 : 0}, {"peers", c.expectedPeers}}));
    delegate_.reset();
  }
}

}  // namespace
}  // namespace tw
