#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "controller/settings/display_settings_model.hpp"
#include "controller/model/quorvane_model.hpp"
#include "controller/model/testing_model.hpp"
#include "links/testing_helper_session.hpp"
#include "model/testing_screens.hpp"
#include "observation/testing_snapshots.hpp"

namespace tw::testing {
namespace {

QCoro::Task<bool> runLocalDisplayChange(QuorvaneModel& model) {
  const ControlContext context;
  co_await model.localDisplaySettingsChanged(context);
  co_return true;
}

QCoro::Task<bool> runLocalDisplayRefresh(QuorvaneModel& model) {
  const ControlContext context;
  co_await model.refresh(context);
  co_return true;
}

class LocalDisplayChange : public LocalMacModelTest {
 protected:
  // A model that has read this Mac once.
  QuorvaneModel& model() {
    auto environment = this->environment();
    environment.services.synchronizeDesk = [](QuorvaneModel&,
                                              ControlContext) -> QCoro::Task<Expected<void, ModelError>> {
      co_return Expected<void, ModelError>{};
    };
    auto& m = make(false, std::nullopt, std::move(environment));
    m.displaySettings();
    EXPECT_TRUE(await(runLocalDisplayRefresh(m)));
    EXPECT_FALSE(m.snapshots.empty());
    return m;
  }

  void changed(QuorvaneModel& m) {
    routed_.clear();
    ASSERT_TRUE(await(runLocalDisplayChange(m)));
  }
};

TEST_F(LocalDisplayChange, ThisMacAloneIsReadAgainAndTakenIn) {
  auto& m = model();
  local_ = makeSnapshot("mac-a", {makePrimaryScreen("mac-a", "A1", Frame{0, 0, 2560, 1440})});
  const int64_t before = m.revision;
  changed(m);
  EXPECT_EQ(operations(), std::vector<std::string>{"inventory"});
  EXPECT_EQ(routed_[0].first, "");
  EXPECT_EQ(m.revision, before + 1);
  ASSERT_EQ(m.screens->size(), 1u);
  EXPECT_EQ(m.screens->front().frame.width, 2560);
  EXPECT_TRUE(m.geometryRefreshPending);
  EXPECT_FALSE(m.checkingLocalDisplay);
}

TEST_F(LocalDisplayChange, AReadOvertakenByAnotherChangeIsDropped) {
  auto& m = model();
  local_ = makeSnapshot("mac-a", {makePrimaryScreen("mac-a", "A1", Frame{0, 0, 2560, 1440})});
  duringRead_ = [&m] { ++m.revision; };
  const int64_t before = m.revision;
  changed(m);
  EXPECT_EQ(m.revision, before + 1);
  EXPECT_EQ(m.screens->front().frame.width, 1920);
  EXPECT_FALSE(m.checkingLocalDisplay);
}

TEST_F(LocalDisplayChange, AFailedReadSaysItIsCheckingAgain) {
  auto& m = model();
  failRead_ = true;
  changed(m);
  EXPECT_EQ(m.status.get(), "화면 설정을 다시 확인하고 있습니다.");
  EXPECT_FALSE(m.checkingLocalDisplay);
  EXPECT_TRUE(m.geometryRefreshPending);
}

TEST_F(LocalDisplayChange, NothingIsReadWhileEditingOrBeforeAnyMacWasSeen) {
  const std::vector<std::pair<const char*, std::function<void(QuorvaneModel&)>>> blockedWays{
      {"busy", [](QuorvaneModel& m) { m.busy = true; }},
      {"desk request", [](QuorvaneModel& m) { m.processingDeskRequest = true; }},
      {"already checking", [](QuorvaneModel& m) { m.checkingLocalDisplay = true; }},
      {"drag", [](QuorvaneModel& m) { m.dragStart = {{"mac-a/A1", Frame{}}}; }},
      {"no Mac yet", [](QuorvaneModel& m) { m.snapshots.clear(); }},
  };
  for (const auto& [name, block] : blockedWays) {
    SCOPED_TRACE(name);
    auto& m = model();
    m.geometryRefreshPending = false;
    block(m);
    changed(m);
    EXPECT_TRUE(routed_.empty());
    EXPECT_TRUE(m.geometryRefreshPending);
  }
}

}  // namespace
}  // namespace tw::testing
