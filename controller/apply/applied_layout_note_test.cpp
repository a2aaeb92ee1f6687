#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "controller/settings/display_settings_model.hpp"
#include "controller/model/quorvane_model.hpp"
#include "controller/model/testing_model.hpp"
#include "geometry/attachment_reference.hpp"
#include "geometry/external_layout.hpp"
#include "links/testing_helper_session.hpp"
#include "model/testing_screens.hpp"

namespace tw::testing {
namespace {

// A display settings model whose preview, busy state and drafts the test sets.
class ClosingSettingsModel : public DisplaySettingsModel {
 public:
  using DisplaySettingsModel::DisplaySettingsModel;

  bool previewActive() const override { return preview; }
  QCoro::Task<> revert(bool cleanupOnly) override {
    reverts.push_back(cleanupOnly);
    preview = false;
    if (busyAfterRevert) setBusy(true);
    co_return;
  }
  void resetDraft() override { ++draftResets; }

  bool preview = false;
  bool busyAfterRevert = false;
  std::vector<bool> reverts;
  int draftResets = 0;
};

class AppliedLayoutNote : public ModelTest {
 protected:
  QuorvaneModel& makeClosing() {
    auto given = environment();
    given.makeSettingsModel = [this](QuorvaneModel& owner) {
      auto settings = std::make_unique<ClosingSettingsModel>(&owner);
      settings_ = settings.get();
      return settings;
    };
    auto& model = make(false, std::nullopt, std::move(given));
    model.displaySettings();
    return model;
  }

  ClosingSettingsModel* settings_ = nullptr;
};

TEST_F(AppliedLayoutNote, TwoRotationsAdvanceTwiceAndAskForAFullRead) {
  auto& model = make();
  const auto revision = model.revision;
  const auto generation = model.geometryRefreshGeneration;
  model.rotationDidComplete();
  model.rotationDidComplete();
  EXPECT_EQ(model.revision, revision + 2);
  EXPECT_EQ(model.geometryRefreshGeneration, generation + 2);
  EXPECT_TRUE(model.geometryRefreshPending);
}

TEST_F(AppliedLayoutNote, TheBasisIsTheCommittedReferenceElseBuiltFromTheConnectedObservedScreens) {
  auto& model = make();
  Screen away = makeScreen("A", "A3", {-1920, 0, 1920, 1080});
  away.connected = false;
  const std::vector<Screen> connected = {makePrimaryScreen("A", "A1", {0, 0, 1920, 1080}),
                                         makeScreen("A", "A2", {1920, 0, 1920, 1080})};
  model.observedScreens = {connected[0], away, connected[1]};

  // An automatic note during a change keeps the change open.
  model.observationMonitor.original = LayoutObservationMonitor::Keys{"edid:A:A9|A/A9"};
  model.noteAppliedLayout(false);
  EXPECT_EQ(model.attachmentBaseline, connected);
  EXPECT_EQ(model.attachmentBasis, AttachmentReference::init(connected));
  EXPECT_TRUE(model.observationMonitor.original);
  EXPECT_EQ(model.observationMonitor.accepted, ExternalLayout::fingerprint(model.observedScreens));
  EXPECT_EQ(model.observationMonitor.topology, ExternalLayout::topology(connected));

  // A saved reference wins, even over screens that differ from it.
  const LayoutAttachmentReference saved{1, {makePrimaryScreen("A", "A1", {0, 0, 1440, 900})}};
  ASSERT_TRUE(model.rememberProfile(connected, std::nullopt, saved, {}));
  model.noteAppliedLayout(true);
  EXPECT_EQ(model.attachmentBasis, saved);
  EXPECT_FALSE(model.observationMonitor.original);
}

TEST_F(AppliedLayoutNote, ClosingWhileAnApplyRunsIsRefusedWithAMessage) {
  auto& model = makeClosing();
  model.busy = true;
  EXPECT_EQ(await(model.prepareForClose({})), false);
  EXPECT_EQ(model.error.get(), std::optional<std::string>("적용 결과를 확인한 뒤 닫아 주세요."));
  EXPECT_EQ(settings_->draftResets, 0);
}

TEST_F(AppliedLayoutNote, AnUnconfirmedPreviewIsRevertedAndBothDraftsDiscarded) {
  auto& model = makeClosing();
  settings_->preview = true;
  EXPECT_EQ(await(model.prepareForClose({})), true);
  EXPECT_EQ(settings_->reverts, (std::vector<bool>{false}));
  EXPECT_EQ(settings_->draftResets, 1);

  // Still busy once reverted: refused, and no message.
  settings_->preview = true;
  settings_->busyAfterRevert = true;
  EXPECT_EQ(await(model.prepareForClose({})), false);
  EXPECT_EQ(model.error.get(), std::nullopt);
  EXPECT_EQ(settings_->draftResets, 1);

  // A close already under way: refused, no message.
  settings_->setBusy(false);
  model.closeInProgress = true;
  EXPECT_EQ(await(model.prepareForClose({})), false);
  EXPECT_EQ(model.error.get(), std::nullopt);
}

}  // namespace
}  // namespace tw::testing
