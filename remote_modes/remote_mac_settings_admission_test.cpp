#include <gtest/gtest.h>

#include "remote/control/control_shared_grant.hpp"
#include "remote_modes/remote_mac_settings.hpp"
#include "remote_modes/testing_remote_settings.hpp"

namespace tw {
namespace {

using testing::RemoteSettingsTest;
using testing::settingsScreen;

class RemoteMacSettingsAdmission : public RemoteSettingsTest {};

TEST_F(RemoteMacSettingsAdmission, ASecondMacInTheAddressesMakesEveryActionUnsupported) {
  ASSERT_TRUE(RemoteMacSettings::namesLocal(model()));
  ASSERT_TRUE(RemoteMacSettings::local(model()));

  model().addresses["D2"] = "mac2.sim";
  const auto facts = RemoteMacSettings::membership(model());
  EXPECT_TRUE(facts.foreignRoutes);
  EXPECT_FALSE(RemoteMacSettings::namesLocal(model()));
  EXPECT_FALSE(RemoteMacSettings::local(model()));
  const auto control = execution();
  for (const auto& action : RemoteMacSettings::actions()) {
    const auto given = context();
    const auto outcome = run(action, given, control, permit(given));
    EXPECT_EQ(failureOf(outcome), RemoteFailure::unsupported) << action;
  }
  EXPECT_FALSE(model().remoteTransactionID);
}

TEST_F(RemoteMacSettingsAdmission, MembershipReadsTheModelAndTheStoredProfile) {
  struct Case {
    const char* name;
    std::function<void(QuorvaneModel&)> change;
    bool namesOnly;
    bool soleMember;
  };
  const std::vector<Case> cases = {
      {"this Mac alone", [](QuorvaneModel&) {}, true, true},
      {"a remembered display of another Mac",
       [](QuorvaneModel& model) { model.knownScreens["edid:x"] = settingsScreen("D9", "U9", {}); }, true, false},
      {"a snapshot screen of an unknown device",
       [](QuorvaneModel& model) {
         Snapshot snapshot;
         snapshot.globalScreens = {settingsScreen("D9", "U9", {})};
         model.snapshots["D1"] = snapshot;
       },
       false, false},
      {"a coordinator elsewhere", [](QuorvaneModel& model) { model.coordinatorAddress = "mac2.sim"; }, false, false},
      {"a stored position without its screen record",
       [this](QuorvaneModel&) { storeProfile(R"("aliases":{},"positions":{"D1/U1":{"x":0,"y":0,"width":1,"height":1}})"); },
       false, false},
      {"a stored screen record of another Mac",
       [this](QuorvaneModel&) {
         storeProfile(R"("aliases":{},"screenRecords":{"D9/U9":)" + json::encode(settingsScreen("D9", "U9", {})) + "}");
       },
       true, false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    reset();
    row.change(model());
    const auto facts = RemoteMacSettings::membership(model());
    EXPECT_EQ(facts.namesOnly(), row.namesOnly);
    EXPECT_EQ(facts.soleMember(), row.soleMember);
  }
}

TEST_F(RemoteMacSettingsAdmission, TheShortcutActionsCheckNoScreens) {
  ControlSharedGrant shortcuts = grant({});
  shortcuts.actions = {"setShortcuts", "setDisplayName"};
  shortcuts.reads = {"shortcuts", "names"};
  shortcuts.publications = {"shortcuts", "names"};
  for (const auto& name : ControlSharedGrant::shortcutSwitches()) shortcuts.shortcutReadFields.insert(std::string(name));
  shortcuts.shortcutFields = {"hud"};
  const auto given = context(shortcuts);
  EXPECT_TRUE(RemoteMacSettings::requireShared(model(), given, "setShortcuts", {"hud"}));
  // The same grant lacks this Mac's display for an action that shows it.
  EXPECT_EQ(RemoteMacSettings::requireShared(model(), given, "setDisplayName", {}).error(), RemoteFailure::forbidden);
  EXPECT_EQ(RemoteMacSettings::requireShared(model(), context(std::nullopt), "displayNames", {}).error(),
            RemoteFailure::forbidden);
}

TEST_F(RemoteMacSettingsAdmission, AWriteMayStartOnlyOnAQuietModel) {
  struct Case {
    const char* name;
    std::function<void(QuorvaneModel&)> change;
    std::optional<std::string> transaction;
    bool available;
  };
  const std::vector<Case> cases = {
      {"free", [](QuorvaneModel&) {}, std::nullopt, true},
      {"busy", [](QuorvaneModel& model) { model.busy = true; }, std::nullopt, false},
      {"busy, joining its transaction",
       [](QuorvaneModel& model) {
         model.busy = true;
         model.remoteTransactionID = "T";
         model.processingDeskRequest = true;
       },
       "T", true},
      {"processing another write",
       [](QuorvaneModel& model) {
         model.remoteTransactionID = "T";
         model.processingDeskRequest = true;
       },
       "U", false},
      {"dirty", [](QuorvaneModel& model) { model.dirty = true; }, "T", false},
      {"dragging", [](QuorvaneModel& model) { model.dragStart["D1/U1"] = Frame{}; }, std::nullopt, false},
      {"restoring", [](QuorvaneModel& model) { model.isRestoringLayout = true; }, std::nullopt, false},
      {"pending desk edit", [](QuorvaneModel& model) { model.pendingDeskEdit = PendingDeskEdit{}; }, std::nullopt,
       false},
      {"display settings busy", [](QuorvaneModel& model) { model.displaySettings().setBusy(true); }, std::nullopt,
       false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    reset();
    row.change(model());
    EXPECT_EQ(RemoteMacSettings::available(model(), row.transaction, std::string("setLayout")), row.available);
  }

  // A remembered display of another Mac leaves names to this Mac alone.
  reset();
  model().knownScreens["edid:x"] = settingsScreen("D9", "U9", {});
  EXPECT_TRUE(RemoteMacSettings::available(model(), std::nullopt, std::string("setDisplayName")));
  EXPECT_FALSE(RemoteMacSettings::available(model(), std::nullopt, std::string("setLayout")));
  EXPECT_FALSE(RemoteMacSettings::available(model(), std::nullopt, std::nullopt));
}

}  // namespace
}  // namespace tw
