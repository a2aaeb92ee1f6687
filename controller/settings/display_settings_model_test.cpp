#include "controller/settings/display_settings_model.hpp"

#include <gtest/gtest.h>

#include "controller/settings/testing_settings_owner.hpp"

namespace tw {
namespace {

using testing::SettingsModelTest;

TEST_F(SettingsModelTest, ConstructionTakesLeftOverStepsAndThePendingEditOfItsRole) {
  write("settings-recovery.json", R"([{"address":"","token":"T1"}])");
  auto& model = make();
  EXPECT_EQ(model.previewSteps, (std::vector<AppliedStep>{{"", "T1"}}));
  EXPECT_TRUE(model.isRecovering());
  EXPECT_EQ(model.previewDeadline(), now());
  EXPECT_TRUE(model.previewActive());
  EXPECT_TRUE(model.blocksLayout());
  EXPECT_TRUE(owner_->routed.empty());

  write("settings-recovery.json", "[]");
  auto& empty = make();
  EXPECT_FALSE(empty.isRecovering());
  EXPECT_EQ(empty.previewDeadline(), now());
  EXPECT_TRUE(empty.previewActive());

  // A file that does not decode strictly leaves every initial value.
  for (const char* bytes : {R"([{"address":""}])", "{", R"({"address":"","token":"T"})"}) {
    write("settings-recovery.json", bytes);
    auto& ignored = make();
    EXPECT_TRUE(ignored.previewSteps.empty()) << bytes;
    EXPECT_FALSE(ignored.isRecovering()) << bytes;
    EXPECT_FALSE(ignored.previewDeadline()) << bytes;
    EXPECT_FALSE(ignored.previewActive()) << bytes;
  }
  EXPECT_TRUE(owner_->routed.empty());
}

TEST_F(SettingsModelTest, EachRoleReadsItsOwnPendingFileAndOnlyAControllerItsSteps) {
  DeskEdit edit;
  edit.id = "8C1B2F7E-0D6A-4E36-9A57-1B4F1E0C2D3A";
  edit.baseRevision = "empty";
  edit.intent = "settings";
  edit.settings = SharedSettingsEdit{};
  const PendingShared pending{"hub.sim", edit};
  write("pending-settings-edit.json", json::encode(pending));
  write("settings-recovery.json", R"([{"address":"","token":"T1"}])");
  EXPECT_EQ(make().pendingShared, pending);
  // The edit decodes without loss.
  EXPECT_EQ(json::encode(*model_->pendingShared), json::encode(pending));

  owner_->settingsClient = true;
  auto& client = make();
  EXPECT_FALSE(client.pendingShared);
  EXPECT_TRUE(client.previewSteps.empty());
  EXPECT_FALSE(client.previewDeadline());
  write("window-pending-settings-edit.json", json::encode(pending));
  EXPECT_EQ(make().pendingShared, pending);

  write("window-pending-settings-edit.json", R"({"address":"hub.sim"})");
  EXPECT_FALSE(make().pendingShared);
  write("window-pending-settings-edit.json", R"({"address":"hub.sim","edit":{"id":1}})");
  EXPECT_FALSE(make().pendingShared);
}

TEST_F(SettingsModelTest, WithoutAnOwnerNothingIsReadAndNoFileIsNamed) {
  write("settings-recovery.json", R"([{"address":"","token":"T1"}])");
  DisplaySettingsModel model(nullptr, nullptr);
  EXPECT_TRUE(model.previewSteps.empty());
  EXPECT_FALSE(model.file());
  EXPECT_FALSE(model.recoveryFile());
  EXPECT_TRUE(model.needsObservationRefresh());
  EXPECT_TRUE(model.canChange());
}

TEST_F(SettingsModelTest, CanChangeTakesTheFirstRuleThatDecides) {
  struct Case {
    const char* what;
    std::function<void(DisplaySettingsModel&, testing::FakeSettingsOwner&)> arrange;
    bool expected;
  };
  const PendingShared pending{"hub.sim", DeskEdit{}};
  const Case cases[] = {
      {"nothing in the way", [](auto&, auto&) {}, true},
      {"a foreign open remote transaction",
       [](auto&, auto& owner) { owner.transaction = "4F1E0C2D-3A8C-4B2F-9E0D-6A4E369A571B"; }, false},
      {"busy", [](auto& model, auto&) { model.setBusy(true); }, false},
      {"a preview", [](auto& model, auto&) { model.previewSteps = {{"", "T"}}; }, false},
      {"editing locked", [](auto&, auto& owner) { owner.locked = true; }, false},
      {"executing a shared edit with one pending",
       [&](auto& model, auto&) {
         model.executingSharedID = "E";
         model.pendingShared = pending;
       },
       true},
      {"executing while locked", [](auto& model, auto& owner) {
         model.executingSharedID = "E";
         owner.locked = true;
       },
       false},
      {"submitting", [](auto& model, auto&) { model.submittingShared = true; }, false},
      {"a pending shared edit", [&](auto& model, auto&) { model.pendingShared = pending; }, false},
  };
  for (const auto& c : cases) {
    owner_->transaction.reset();
    owner_->locked = false;
    auto& model = make();
    c.arrange(model, *owner_);
    EXPECT_EQ(model.canChange(), c.expected) << c.what;
  }
}

TEST_F(SettingsModelTest, PublishedWritesAnnounceThemselvesBeforeAndAfter) {
  auto& model = make();
  std::vector<std::string> seen;
  QObject::connect(&model, &DisplaySettingsModel::willChange, [&] { seen.push_back("will:" + model.error().value_or("")); });
  QObject::connect(&model, &DisplaySettingsModel::errorChanged, [&] { seen.push_back("did:" + model.error().value_or("")); });
  model.setError("x");
  model.setError("x");
  EXPECT_EQ(seen, (std::vector<std::string>{"will:", "did:x", "will:x", "did:x"}));
}

}  // namespace
}  // namespace tw
