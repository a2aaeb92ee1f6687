#include "remote/agent/remote_physical_input_stop.hpp"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <atomic>
#include <string>
#include <vector>

#include "platform/mac/input/event_taps.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/cli/testing_sim_mac.hpp"
#include "platform/sim/input/sim_event_poster.hpp"
#include "platform/sim/input/sim_event_taps.hpp"
#include "platform/sim/input/sim_input.hpp"
#include "platform/sim/security/sim_permissions.hpp"
#include "remote/permits/remote_input.hpp"

namespace tw {
namespace {

constexpr const char* kStopBundle = "com.vesk.Quorvane.background";

// A simulated tap that counts the events it handed out and has not yet seen
// answered: the source answers each event once its callback returned, so
// the count is 0 whenever no callback runs.
class AnsweredTap final : public platform::EventTap {
 public:
  AnsweredTap(std::unique_ptr<platform::EventTap> inner, int& unanswered) : inner_(std::move(inner)), unanswered_(unanswered) {}
  std::optional<int> source() override { return inner_->source(); }
  std::vector<platform::TapEvent> take() override {
    auto events = inner_->take();
    unanswered_ += static_cast<int>(events.size());
    return events;
  }
  void invalidate() override { inner_->invalidate(); }
  void answer(const platform::TapEvent& event, bool swallow) override {
    --unanswered_;
    inner_->answer(event, swallow);
  }

 private:
  std::unique_ptr<platform::EventTap> inner_;
  int& unanswered_;
};

class AnsweredTaps final : public platform::EventTaps {
 public:
  explicit AnsweredTaps(platform::EventTaps& inner) : inner_(inner) {}
  std::unique_ptr<platform::EventTap> create(const std::string& bundleID, platform::TapLocation location,
                                             platform::TapPlacement placement, bool listenOnly,
                                             uint64_t mask) override {
    auto made = inner_.create(bundleID, location, placement, listenOnly, mask);
    if (!made) return nullptr;
    return std::make_unique<AnsweredTap>(std::move(made), unanswered);
  }
  uint64_t modifierFlags() override { return inner_.modifierFlags(); }

  int unanswered = 0;

 private:
  platform::EventTaps& inner_;
};

// A simulated Mac whose person's input arrives through `tarnwick-sim input`,
// with listen access for the bundle.
class PhysicalInputStopTest : public testing::EventLoopTest {
 protected:
  ~PhysicalInputStopTest() override { testing::removeRunFolder(home()); }
  void SetUp() override {
    EventLoopTest::SetUp();
    ASSERT_EQ(sim({"mac", "init"}), 0);
    ASSERT_EQ(sim({"permissions", "set", kStopBundle, "listen", "granted"}), 0);
  }

  std::string home() const { return dir_.path().toStdString(); }
  int sim(std::vector<std::string> words) const {
    words.insert(words.end(), {"--home", home(), "--quiet"});
    return platform::sim::runCommand(words).exit;
  }
  RemotePhysicalInputStop::Facilities facilities() { return {taps_, permissions_, kStopBundle}; }

  // A stop that counts its calls, and checks that none runs inside the
  // tap's callback.
  std::shared_ptr<RemotePhysicalInputStop> listening() {
    auto made = RemotePhysicalInputStop::make(
        [this] {
          ++stops_;
          if (taps_.unanswered != 0) ++insideCallback_;
        },
        facilities());
    EXPECT_TRUE(made) << made.error();
    return made ? *made : nullptr;
  }
  // The stops that one injection made: a key down follows it, whose stop
  // arrives after those of everything injected before.
  int stopsOf(std::vector<std::string> words) {
    const int before = stops_;
    EXPECT_EQ(sim(words), 0) << words[1];
    EXPECT_EQ(sim({"input", "key", "a", "--down"}), 0);
    EXPECT_TRUE(testing::spinUntil([&] { return stops_ > before; }));
    drain();
    return stops_ - before - 1;
  }
  std::vector<json::Json> taps() const {
    return platform::sim::readInput(platform::sim::SimHome(home())).value("taps", json::Json::array());
  }

  QTemporaryDir dir_;
  platform::sim::SimHome mac_{dir_.path().toStdString()};
  platform::sim::SimEventTaps simTaps_{mac_};
  AnsweredTaps taps_{simTaps_};
  platform::sim::SimPermissions permissions_{mac_};
  int stops_ = 0;
  int insideCallback_ = 0;
};

TEST_F(PhysicalInputStopTest, ListensAtTheHeadOfTheHidLocationForTheWatchedTypes) {
  const auto stop = listening();
  const auto registered = taps();
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(registered[0]["location"], "hid");
  EXPECT_EQ(registered[0]["placement"], "head");
  EXPECT_EQ(registered[0]["listenOnly"], true);
  EXPECT_EQ(registered[0]["mask"], "0x240042A");
}

TEST_F(PhysicalInputStopTest, EachWatchedEventOfAPersonCallsStopOnceAfterTheCallback) {
  const auto stop = listening();
  const std::pair<std::vector<std::string>, int> cases[] = {
      {{"input", "key", "b", "--down"}, 1},
      {{"input", "move", "5,5"}, 1},
      {{"input", "click"}, 1},  // the down only
      {{"input", "click", "--button", "right"}, 1},
      {{"input", "click", "--button", "other"}, 1},
      {{"input", "scroll", "0,3"}, 1},
      {{"input", "key", "b", "--up"}, 0},
      {{"input", "modifiers", "0x20000", "--event"}, 0},
      {{"input", "drag", "5,5"}, 0},
  };
  for (const auto& [words, expected] : cases) {
    EXPECT_EQ(stopsOf(words), expected) << words[1] << " " << words.back();
  }
  EXPECT_EQ(insideCallback_, 0);
}

TEST_F(PhysicalInputStopTest, EventsThisProcessPostedAreNotAPersonsInput) {
  const auto stop = listening();
  const platform::sim::SimEventPoster poster(mac_);
  auto ours = poster.keyEvent(4, true);
  ASSERT_TRUE(ours);
  ASSERT_TRUE(RemoteInputOrigin::mark(*ours));
  auto other = *ours;
  other.userData = *RemoteInputOrigin::tag() == 1 ? 2 : *RemoteInputOrigin::tag() - 1;

  const int before = stops_;
  poster.post(*ours);
  poster.post(other);
  ASSERT_TRUE(testing::spinUntil([&] { return stops_ > before; }));
  // The key down after both arrives after them.
  EXPECT_EQ(stopsOf({"input", "key", "b", "--up"}), 0);
  EXPECT_EQ(stops_ - before, 2);
}

TEST_F(PhysicalInputStopTest, ATapTheSystemDisabledCountsAsInput) {
  const auto stop = listening();
  ASSERT_EQ(sim({"input", "disable-taps", "timeout"}), 0);
  ASSERT_TRUE(testing::spinUntil([&] { return stops_ == 1; }));
  EXPECT_EQ(insideCallback_, 0);
}

TEST_F(PhysicalInputStopTest, AfterCloseNothingIsCalledAndTheTapIsGone) {
  const auto stop = listening();
  stop->close();
  EXPECT_TRUE(taps().empty());
  ASSERT_EQ(sim({"input", "key", "b", "--down"}), 0);
  ASSERT_EQ(sim({"input", "move", "1,1"}), 0);
  drain();
  EXPECT_TRUE(testing::drainMainThread());
  EXPECT_EQ(stops_, 0);
  stop->close();
  EXPECT_TRUE(taps().empty());
}

TEST_F(PhysicalInputStopTest, StopMayLetTheObjectGo) {
  // The receiver closes and releases the stop on its first call; calls
  // queued meanwhile hold the object until they have run.
  std::shared_ptr<RemotePhysicalInputStop> held;
  auto made = RemotePhysicalInputStop::make(
      [&] {
        ++stops_;
        held.reset();
      },
      facilities());
  ASSERT_TRUE(made);
  held = *made;
  made = Unexpected{RemoteError(RemoteFailure::offline)};
  ASSERT_EQ(sim({"input", "key", "b", "--down"}), 0);
  ASSERT_EQ(sim({"input", "move", "1,1"}), 0);
  ASSERT_TRUE(testing::spinUntil([&] { return stops_ >= 1; }));
  EXPECT_TRUE(testing::drainMainThread());
  EXPECT_FALSE(held);
  EXPECT_TRUE(taps().empty());
}

TEST_F(PhysicalInputStopTest, WithoutListenAccessOrATapNothingStaysInstalled) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"listen access denied", {"permissions", "set", kStopBundle, "listen", "denied"}},
      {"no tap", {"fault", "add", "api:eventTaps.create", "--status", "1", "--count", "1"}},
      {"no source", {"fault", "add", "api:eventTaps.source", "--status", "1", "--count", "1"}},
  };
  for (const auto& [name, words] : cases) {
    ASSERT_EQ(sim({"permissions", "set", kStopBundle, "listen", "granted"}), 0);
    ASSERT_EQ(sim(words), 0) << name;
    const auto made = RemotePhysicalInputStop::make([this] { ++stops_; }, facilities());
    ASSERT_FALSE(made) << name;
    EXPECT_EQ(made.error(), RemoteFailure::permissionRequired) << name;
    EXPECT_TRUE(taps().empty()) << name;
  }
}

}  // namespace
}  // namespace tw
