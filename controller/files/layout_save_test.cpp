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

QCoro::Task<bool> runLayoutSave(QuorvaneModel& model) {
  const ControlContext context;
  co_await model.save(context);
  co_return true;
}

class LayoutSave : public LocalMacModelTest {
 protected:
  QuorvaneModel& model() {
    auto environment = this->environment();
    environment.services.apply = [this](QuorvaneModel& m, LayoutApplyRequest request,
                                        ControlContext) -> QCoro::Task<bool> {
      applied_.push_back(request);
      previewDuringApply_ = m.applyPreviewScreens.get();
      co_return applySucceeds_;
    };
    auto& m = make(false, std::nullopt, std::move(environment));
    m.displaySettings();
    return m;
  }

  void save(QuorvaneModel& m) {
    routed_.clear();
    ASSERT_TRUE(await(runLayoutSave(m)));
  }

  int reads() const {
    int count = 0;
    for (const auto& [address, request] : routed_) count += request.operation == "snapshot" ? 1 : 0;
    return count;
  }

  std::vector<LayoutApplyRequest> applied_;
  std::optional<std::vector<Screen>> previewDuringApply_;
  bool applySucceeds_ = true;
};

TEST_F(LayoutSave, TheDraftIsAppliedAndRememberedWhileThePreviewShowsIt) {
  auto& m = model();
  const std::vector<Screen> draft{makePrimaryScreen("mac-a", "A1", Frame{0, 0, 1920, 1080})};
  m.screens = draft;
  save(m);

  ASSERT_EQ(applied_.size(), 1u);
  EXPECT_TRUE(applied_[0].remember);
  EXPECT_FALSE(applied_[0].screens.empty());
  ASSERT_TRUE(previewDuringApply_.has_value());
  EXPECT_EQ(previewDuringApply_->size(), applied_[0].screens.size());
  EXPECT_GE(reads(), 1);
  EXPECT_FALSE(m.applyPreviewScreens.get().has_value());
  EXPECT_FALSE(m.editingLocked({}));
}

TEST_F(LayoutSave, AFailedApplyChecksAgainAndStillTakesThePreviewDown) {
  applySucceeds_ = false;
  auto& m = model();
  m.screens = std::vector<Screen>{makePrimaryScreen("mac-a", "A1", Frame{0, 0, 1920, 1080})};
  save(m);
  save(m);  // A second save is not refused by a preview left behind.
  EXPECT_EQ(applied_.size(), 2u);
  EXPECT_FALSE(m.applyPreviewScreens.get().has_value());
}

TEST_F(LayoutSave, AConflictWithAnotherMacStopsBeforeApplying) {
  auto& m = model();
  m.screens = std::vector<Screen>{makePrimaryScreen("mac-a", "A1", Frame{0, 0, 1920, 1080})};
  m.sharedEditConflict = true;
  save(m);
  EXPECT_TRUE(applied_.empty());
  EXPECT_EQ(m.error.get(), std::optional<std::string>(
                               "다른 Mac에서 같은 항목이 변경되었습니다. 편집을 되돌린 뒤 다시 적용해 주세요."));
  EXPECT_FALSE(m.applyPreviewScreens.get().has_value());
}

TEST_F(LayoutSave, ALockedEditorIsNotSaved) {
  const std::vector<std::pair<const char*, std::function<void(QuorvaneModel&)>>> lockedWays{
      {"busy", [](QuorvaneModel& m) { m.busy = true; }},
      {"apply preview", [](QuorvaneModel& m) { m.applyPreviewScreens = std::vector<Screen>{}; }},
  };
  for (const auto& [name, lock] : lockedWays) {
    SCOPED_TRACE(name);
    applied_.clear();
    auto& m = model();
    m.screens = std::vector<Screen>{makePrimaryScreen("mac-a", "A1", Frame{0, 0, 1920, 1080})};
    lock(m);
    save(m);
    EXPECT_TRUE(applied_.empty());
    EXPECT_TRUE(routed_.empty());
  }
}

}  // namespace
}  // namespace tw::testing
