#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controller/model/quorvane_model.hpp"
#include "controller/model/testing_model.hpp"
#include "model/testing_screens.hpp"
#include "observation/testing_runtime.hpp"

namespace tw::testing {
namespace {

using namespace std::chrono_literals;

class PendingEditSettlement : public ModelTest {
 protected:
  // This Mac "A" with two displays side by side; the shared-desk read
  // succeeds unless `coordinatorReachable_` is false, and counts itself.
  QuorvaneModel& settling() {
    auto given = environment();
    given.services.synchronizeDesk = [this](QuorvaneModel&, ControlContext)
        -> QCoro::Task<Expected<void, ModelError>> {
      ++synchronizations_;
      if (!coordinatorReachable_) co_return Unexpected{ModelError(QuorvaneError("연결할 수 없습니다."))};
      co_return Expected<void, ModelError>();
    };
    answers_[""] = [this](std::string, RPCRequest) -> QCoro::Task<Expected<RPCResponse, ModelError>> {
      co_return RPCResponse{.ok = true, .snapshot = consistentRuntimeMac("A", view_)};
    };
    return make(false, std::nullopt, std::move(given));
  }

  // The edit this Mac sent: display A2 moved down by 200 and a new name.
  PendingDeskEdit rejected(std::optional<std::string> intent = std::nullopt) const {
    PendingDeskEdit pending;
    pending.address = "hub.local";
    pending.baseline = view_;
    pending.baselineAliases = {{view_[1].physicalID, "Old"}};
    pending.edit.id = "6F1C2C5E-3C1B-4C55-9C64-2B1C0A7E9D10";
    pending.edit.intent = std::move(intent);
    pending.edit.screens = {view_[0], placedAt(view_[1], {1920, 200, 1920, 1080})};
    pending.edit.aliases[view_[1].physicalID] = "Drafted";
    return pending;
  }

  void preserve(QuorvaneModel& model, PendingDeskEdit pending) {
    auto done = std::make_shared<bool>(false);
    [](QCoro::Task<> running, std::shared_ptr<bool> flag) -> QCoro::Task<> {
      co_await running;
      *flag = true;
    }(model.preserveRejectedDeskDraft(std::move(pending), {}), done);
    ASSERT_TRUE(spinUntil([&] { return *done; }));
  }

  static const Screen* named(const std::vector<Screen>& list, const std::string& uuid) {
    for (const auto& screen : list) {
      if (screen.uuid == uuid) return &screen;
    }
    return nullptr;
  }

  std::vector<Screen> view_{makePrimaryScreen("A", "A1", {0, 0, 1920, 1080}), makeScreen("A", "A2", {1920, 0, 1920, 1080})};
  bool coordinatorReachable_ = true;
  int synchronizations_ = 0;
};

TEST_F(PendingEditSettlement, ClearingForgetsTheEditWhetherOrNotItsFileIsStillThere) {
  for (const bool settingsClient : {false, true}) {
    SCOPED_TRACE(settingsClient);
    auto& model = make(settingsClient);
    const auto file = model.pendingDeskEditFile();
    EXPECT_EQ(file.filename(), settingsClient ? "window-pending-desk-edit.json" : "pending-desk-edit.json");
    ASSERT_TRUE(model.storePendingDeskEdit(rejected()));
    ASSERT_TRUE(model.clearPendingDeskEdit());
    EXPECT_FALSE(model.pendingDeskEdit);
    EXPECT_FALSE(std::filesystem::exists(file));
    model.pendingDeskEdit = rejected();
    ASSERT_TRUE(model.clearPendingDeskEdit());
    EXPECT_FALSE(model.pendingDeskEdit);
  }
}

TEST_F(PendingEditSettlement, AFileThatCannotBeRemovedKeepsTheEditPending) {
  auto& model = make();
  model.pendingDeskEdit = rejected();
  // A folder in the file's place cannot be removed as a file.
  std::filesystem::create_directories(model.pendingDeskEditFile() / "inside");
  EXPECT_FALSE(model.clearPendingDeskEdit());
  EXPECT_TRUE(model.pendingDeskEdit);
}

TEST_F(PendingEditSettlement, ARejectedNamesEditOnlyReadsTheSharedDeskAgain) {
  auto& model = settling();
  model.screens = rejected().edit.screens;
  model.baseline = view_;
  model.deferredDisplayEdits[view_[0].physicalID] = {view_[0], view_[0]};
  preserve(model, rejected("names"));
  EXPECT_EQ(synchronizations_, 1);
  EXPECT_TRUE(routed_.empty());
  EXPECT_EQ(model.screens.get(), rejected().edit.screens);
  EXPECT_EQ(model.deferredDisplayEdits.size(), 1u);
  EXPECT_TRUE(model.dirty.get());
}

TEST_F(PendingEditSettlement, ARejectedLayoutIsLaidOverTheFreshState) {
  auto& model = settling();
  preserve(model, rejected());
  EXPECT_EQ(synchronizations_, 1);
  ASSERT_FALSE(routed_.empty());
  EXPECT_EQ(routed_.front().second.operation, "snapshot");
  const auto* moved = named(model.screens, "A2");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->frame.y, 200);
  EXPECT_EQ(model.aliases.get().at(view_[1].physicalID), "Drafted");
  EXPECT_TRUE(model.dirty.get());
  EXPECT_FALSE(model.showsRememberedDisplays.get());
}

TEST_F(PendingEditSettlement, ARejectedLayoutWithADisconnectedDisplayShowsRememberedDisplays) {
  auto& model = settling();
  auto pending = rejected();
  Screen away = makeScreen("C", "C1", {-1920, 0, 1920, 1080});
  away.connected = false;
  pending.baseline.push_back(away);
  pending.edit.screens.push_back(placedAt(away, {-1920, 300, 1920, 1080}));
  preserve(model, pending);
  EXPECT_TRUE(model.showsRememberedDisplays.get());
  const auto* kept = named(model.screens, "A2");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->frame.y, 200);
}

TEST_F(PendingEditSettlement, WithTheCoordinatorUnreachableTheDraftGoesOverTheBaselineItWasMadeAgainst) {
  coordinatorReachable_ = false;
  auto& model = settling();
  // What the model shows now is not what the edit was made against.
  model.baseline = {view_[0]};
  model.baselineAliases = {};
  const auto pending = rejected();
  preserve(model, pending);
  EXPECT_TRUE(routed_.empty());
  EXPECT_EQ(model.baselineAliases, pending.baselineAliases);
  ASSERT_EQ(model.baseline.size(), 2u);
  const auto* moved = named(model.screens, "A2");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->frame.y, 200);
  EXPECT_TRUE(model.dirty.get());
}

TEST_F(PendingEditSettlement, ARejectedPairingShowsTheCurrentBaselineAndNames) {
  auto& model = settling();
  model.aliases = std::map<std::string, std::string>{{"X", "Paired"}};
  preserve(model, rejected("pairIdentity"));
  EXPECT_EQ(model.screens.get(), model.baseline);
  EXPECT_EQ(model.aliases.get(), model.baselineAliases);
  const auto* a2 = named(model.screens, "A2");
  ASSERT_TRUE(a2);
  EXPECT_EQ(a2->frame.y, 0);
  EXPECT_FALSE(model.dirty.get());
}

}  // namespace
}  // namespace tw::testing
