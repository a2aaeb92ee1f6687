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

QCoro::Task<bool> runWindowRefresh(QuorvaneModel& model) {
  const ControlContext context;
  co_await model.refresh(context);
  co_return true;
}

class WindowRefresh : public LocalMacModelTest {
 protected:
  void SetUp() override {
    LocalMacModelTest::SetUp();
    local_ = makeSnapshot("mac-a", {makePrimaryScreen("mac-a", "A1", Frame{0, 0, 1920, 1080}),
                                    makeScreen("mac-a", "A2", Frame{1920, 0, 1920, 1080})});
  }

  QuorvaneModel& model() {
    auto environment = this->environment();
    environment.services.synchronizeDesk = [this](QuorvaneModel&,
                                                  ControlContext) -> QCoro::Task<Expected<void, ModelError>> {
      ++synchronized_;
      if (failSync_) co_return Unexpected{ModelError(QuorvaneError("desk unreachable"))};
      co_return Expected<void, ModelError>{};
    };
    environment.services.reconcilePendingDeskEdit = [this](QuorvaneModel&, bool, std::optional<std::string>,
                                                           ControlContext) -> QCoro::Task<bool> {
      ++reconciled_;
      co_return true;
    };
    auto& m = make(false, std::nullopt, std::move(environment));
    m.displaySettings();
    return m;
  }

  void refresh(QuorvaneModel& m) {
    routed_.clear();
    ASSERT_TRUE(await(runWindowRefresh(m)));
  }

  bool failSync_ = false;
  int synchronized_ = 0;
  int reconciled_ = 0;
};

TEST_F(WindowRefresh, EveryMacIsReadAndSummarised) {
  auto& m = model();
  const int64_t before = m.revision;
  refresh(m);
  EXPECT_EQ(synchronized_, 1);
  EXPECT_FALSE(routed_.empty());
  EXPECT_GT(m.revision, before);
  EXPECT_EQ(m.screens->size(), 2u);
  EXPECT_EQ(m.status.get(), "1대의 Mac · 2개 화면 · 도우미 1대");
  EXPECT_FALSE(m.error.get().has_value());
  EXPECT_FALSE(m.busy.get());
  EXPECT_FALSE(m.dirty.get());
}

TEST_F(WindowRefresh, AFailedStepReportsAndUnlocks) {
  const std::vector<std::pair<const char*, std::function<void()>>> failures{
      {"desk", [this] { failSync_ = true; }},
      {"read", [this] { failRead_ = true; }},
  };
  for (const auto& [name, fail] : failures) {
    SCOPED_TRACE(name);
    failSync_ = failRead_ = false;
    fail();
    auto& m = model();
    refresh(m);
    EXPECT_EQ(m.status.get(), "화면 정보를 불러오지 못했습니다.");
    EXPECT_TRUE(m.error.get().has_value());
    EXPECT_FALSE(m.busy.get());
    EXPECT_FALSE(m.editingLocked({}));
  }
}

TEST_F(WindowRefresh, UnsavedOrLockedEditingIsNotReplaced) {
  const std::vector<std::pair<const char*, std::function<void(QuorvaneModel&)>>> lockedWays{
      {"busy", [](QuorvaneModel& m) { m.busy = true; }},
      {"dirty", [](QuorvaneModel& m) { m.dirty = true; }},
      {"apply preview", [](QuorvaneModel& m) { m.applyPreviewScreens = std::vector<Screen>{}; }},
      {"drag", [](QuorvaneModel& m) { m.dragStart = {{"mac-a/A1", Frame{}}}; }},
  };
  for (const auto& [name, lock] : lockedWays) {
    SCOPED_TRACE(name);
    synchronized_ = 0;
    auto& m = model();
    lock(m);
    const auto status = m.status.get();
    const int64_t before = m.revision;
    refresh(m);
    EXPECT_TRUE(routed_.empty());
    EXPECT_EQ(synchronized_, 0);
    EXPECT_EQ(m.revision, before);
    EXPECT_EQ(m.status.get(), status);
  }
}

TEST_F(WindowRefresh, APendingDeskEditIsSettledInstead) {
  auto& m = model();
  m.pendingDeskEdit = PendingDeskEdit{};
  m.dirty = true;
  refresh(m);
  EXPECT_EQ(reconciled_, 1);
  EXPECT_EQ(synchronized_, 0);
  EXPECT_TRUE(routed_.empty());
}

}  // namespace
}  // namespace tw::testing
