#include "connection_menu/display_connection_activity.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "base/uuid_text.hpp"
#include "platform/runtime/clock/manual_clock.hpp"

namespace tw {
namespace {

using Phase = DisplayConnectionActivity::Phase;

class DisplayConnectionActivityTest : public ::testing::Test {
 protected:
  DisplayConnectionActivityTest() {
    QObject::connect(&activity_, &DisplayConnectionActivity::phaseChanged, [this] { ++phaseSignals_; });
    QObject::connect(&activity_, &DisplayConnectionActivity::requestChanged, [this] { ++requestSignals_; });
  }

  platform::ManualClock clock_{std::chrono::seconds(1'700'000'000)};
  DisplayConnectionActivity activity_{clock_};
  int phaseSignals_ = 0;
  int requestSignals_ = 0;
};

TEST_F(DisplayConnectionActivityTest, APassStepsThroughItsPhasesAndOnlyOneRunsAtATime) {
  EXPECT_EQ(activity_.phase(), Phase::idle);
  EXPECT_FALSE(activity_.busy());
  activity_.menuReady();
  activity_.beginSelection();
  EXPECT_EQ(activity_.phase(), Phase::idle);
  EXPECT_EQ(phaseSignals_, 0);

  EXPECT_TRUE(activity_.begin());
  EXPECT_FALSE(activity_.begin());
  EXPECT_EQ(activity_.phase(), Phase::reading);
  activity_.beginSelection();
  EXPECT_EQ(activity_.phase(), Phase::reading);
  EXPECT_EQ(phaseSignals_, 1);

  const struct {
    void (DisplayConnectionActivity::*step)();
    Phase phase;
    bool showsProgress;
  } steps[] = {
      {&DisplayConnectionActivity::menuReady, Phase::choosing, false},
      {&DisplayConnectionActivity::menuReady, Phase::choosing, false},
      {&DisplayConnectionActivity::beginSelection, Phase::confirming, true},
      {&DisplayConnectionActivity::finish, Phase::idle, false},
  };
  for (const auto& step : steps) {
    (activity_.*step.step)();
    EXPECT_EQ(activity_.phase(), step.phase);
    EXPECT_EQ(activity_.busy(), step.phase != Phase::idle);
    EXPECT_EQ(activity_.showsProgress(), step.showsProgress);
  }
  EXPECT_TRUE(activity_.begin());
  EXPECT_TRUE(activity_.showsProgress());
  // Every assignment notifies, also one that keeps the value.
  activity_.finish();
  activity_.finish();
  EXPECT_EQ(phaseSignals_, 7);
}

TEST_F(DisplayConnectionActivityTest, ARequestSaysWhetherItConnectsAndWhenItWasMade) {
  const struct {
    std::optional<bool> checked;
    bool connecting;
  } cases[] = {{std::nullopt, false}, {false, true}, {true, false}};
  for (const auto& c : cases) {
    const std::string id = activity_.startRequest({"Mirror or extend to", "iPad", c.checked, true});
    ASSERT_TRUE(activity_.request());
    const auto& request = *activity_.request();
    EXPECT_EQ(request.id, id);
    EXPECT_TRUE(isUuidText(id));
    EXPECT_EQ(request.title, "iPad");
    EXPECT_EQ(request.connecting, c.connecting);
    EXPECT_DOUBLE_EQ(request.started.unixSeconds(), 1'700'000'000);
  }
  EXPECT_EQ(requestSignals_, 3);
}

TEST_F(DisplayConnectionActivityTest, OnlyTheRequestsOwnIdWithdrawsIt) {
  const std::string older = activity_.startRequest({"", "A", false, true});
  const std::string newer = activity_.startRequest({"", "B", true, true});
  EXPECT_NE(older, newer);
  activity_.cancelRequest(older);
  activity_.cancelRequest(std::nullopt);
  ASSERT_TRUE(activity_.request());
  EXPECT_EQ(activity_.request()->id, newer);
  EXPECT_EQ(requestSignals_, 2);

  // The request outlives the pass that made it.
  ASSERT_TRUE(activity_.begin());
  activity_.finish();
  ASSERT_TRUE(activity_.request());

  activity_.cancelRequest(newer);
  EXPECT_FALSE(activity_.request());
  EXPECT_EQ(requestSignals_, 3);
  activity_.cancelRequest(newer);
  EXPECT_EQ(requestSignals_, 3);
}

TEST(DisplayConnectionActivityShared, IsOneInstance) {
  EXPECT_EQ(&DisplayConnectionActivity::shared(), &DisplayConnectionActivity::shared());
}

}  // namespace
}  // namespace tw
