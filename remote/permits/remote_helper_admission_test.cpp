#include "remote/permits/remote_helper_admission.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "remote/permits/remote_helper_operation.hpp"

namespace tw {
namespace {

const std::string kDisplayOne = "AAAAAAAA-0000-4000-8000-000000000001";
const std::string kDisplayTwo = "BBBBBBBB-0000-4000-8000-000000000002";
const std::string kDisplayOutside = "CCCCCCCC-0000-4000-8000-000000000003";

ControlPublicationPlan admissionPlan(const std::string& action, const std::string& branch = "apply",
                                     std::vector<std::string> targets = {}) {
  ControlPublicationPlan p;
  p.action = action;
  p.branch = branch;
  p.ownerID = "owner";
  p.screens = {{"owner", "owner/" + kDisplayOne, kDisplayOne, 1, 0},
               {"owner", "owner/" + kDisplayTwo, kDisplayTwo, 2, 90}};
  p.targetDisplayUUIDs = std::move(targets);
  return p;
}

RemoteHelperOperation guardedOperation(RPCRequest request, ControlPublicationPlan publication) {
  RemoteHelperOperation operation{std::move(request), {}};
  operation.permit.profileGuard = RemoteProfileGuard{"Desk", 1, 2, std::nullopt, std::nullopt};
  operation.permit.publicationPlan = std::move(publication);
  return operation;
}

RPCRequest versioned(const std::string& operation) {
  RPCRequest r;
  r.operation = operation;
  r.protocolVersion = 2;
  return r;
}

RemoteHelperOperation powerOperation(MacPowerSetting field) {
  RPCRequest r = versioned("setMacPowerSetting");
  r.macPowerChange = MacPowerChange{};
  r.macPowerChange->machineID = "M";
  r.macPowerChange->field = field;
  return {r, {}};
}

RemoteHelperOperation applyLocalOperation(std::vector<std::string> uuids) {
  RPCRequest r = versioned("applyLocal");
  r.expectedOrigins = std::vector<Origin>{};
  r.origins = std::vector<Origin>{};
  for (const auto& uuid : uuids) r.origins->push_back({uuid, 0, 0});
  return guardedOperation(r, admissionPlan("setLayout"));
}

RemoteHelperOperation rotationOperation(DisplayRotationAction action, std::optional<std::string> display,
                                        std::vector<std::string> targets) {
  RPCRequest r = versioned("changeScreenRotation");
  r.rotationChange = DisplayRotationChange{action, display};
  r.expectedRotation = DisplayRotationSnapshot{"M", {{kDisplayOne, 1, 0}, {kDisplayTwo, 2, 90}}};
  return guardedOperation(
      r, admissionPlan("setRotation", action == DisplayRotationAction::rotate ? "rotate" : "resetAll", targets));
}

RemoteHelperOperation previewOperation(std::optional<std::string> mirrorSource, bool commitImmediately = true) {
  RPCRequest r = versioned("previewDisplaySettings");
  r.token = "T";
  r.settingsCommitImmediately = commitImmediately;
  r.expectedSettings = std::map<std::string, std::string>{{"owner/" + kDisplayOne, "a"}, {"owner/" + kDisplayTwo, "b"}};
  DisplaySettingsChange change;
  change.displayUUID = kDisplayOne;
  change.mirrorSourceUUID = mirrorSource;
  r.settingsChanges = std::vector<DisplaySettingsChange>{change};
  return guardedOperation(r, admissionPlan("setDisplay"));
}

template <typename F>
RemoteHelperOperation changed(RemoteHelperOperation operation, F change) {
  change(operation);
  return operation;
}

struct AdmissionOutcome {
  Expected<void, RemoteError> result;
  std::optional<RemoteNativePermit::Check> checked;
};

AdmissionOutcome admitted(const RemoteHelperOperation& operation, bool updateAllowed = true, bool trusted = true) {
  AdmissionOutcome outcome{Expected<void, RemoteError>{}, std::nullopt};
  RemoteConsoleScope scope;
  scope.sessionID = "S";
  outcome.result = RemoteHelperAdmission::require(
      operation, "/state", scope, 4242, trusted, updateAllowed, std::set<std::string>{kDisplayOne, kDisplayTwo},
      [&](const RemoteNativePermit&, const RemoteNativePermit::Check& check) -> Expected<void, RemoteError> {
        outcome.checked = check;
        return {};
      });
  return outcome;
}

TEST(RemoteHelperAdmissionTest, EachOperationIsHeldToItsRuleBeforeThePermitIsChecked) {
  using enum RemoteFailure;
  const struct {
    const char* name;
    RemoteHelperOperation operation;
    std::optional<RemoteFailure> failure;  // none: reaches the permit check and passes
  } cases[] = {
      {"version 1",
       changed(powerOperation(MacPowerSetting::screenSaver), [](auto& o) { o.request.protocolVersion = 1; }),
       protocolError},
      {"no version",
       changed(powerOperation(MacPowerSetting::screenSaver), [](auto& o) { o.request.protocolVersion.reset(); }),
       protocolError},
      {"snapshot without version",
       changed(RemoteHelperOperation{versioned("snapshot"), {}}, [](auto& o) { o.request.protocolVersion.reset(); }),
       protocolError},
      {"screen saver", powerOperation(MacPowerSetting::screenSaver), std::nullopt},
      {"lock delay", powerOperation(MacPowerSetting::lockDelay), forbidden},
      {"power without change",
       changed(powerOperation(MacPowerSetting::screenSaver), [](auto& o) { o.request.macPowerChange.reset(); }),
       forbidden},
      {"power with a plan",
       changed(powerOperation(MacPowerSetting::screenSaver),
               [](auto& o) { o.permit.publicationPlan = admissionPlan("setLayout"); }),
       forbidden},
      {"checkpoint without planned links",
       changed(guardedOperation(versioned("checkpoint"), admissionPlan("setLayout")),
               [](auto& o) { o.request.links.emplace(); }),
       forbidden},
      {"checkpoint",
       changed(guardedOperation(versioned("checkpoint"), admissionPlan("setLayout")),
               [](auto& o) {
                 o.request.links.emplace();
                 o.request.plannedLinks.emplace();
               }),
       std::nullopt},
      {"apply outside the plan", applyLocalOperation({kDisplayOne, kDisplayOutside}), forbidden},
      {"apply with a repeat", applyLocalOperation({kDisplayOne, kDisplayTwo, kDisplayOne}), std::nullopt},
      {"apply without a guard",
       changed(applyLocalOperation({kDisplayOne, kDisplayTwo}), [](auto& o) { o.permit.profileGuard.reset(); }),
       forbidden},
      {"apply under a rotation plan",
       changed(applyLocalOperation({kDisplayOne, kDisplayTwo}),
               [](auto& o) { o.permit.publicationPlan = admissionPlan("setRotation"); }),
       forbidden},
      {"reserve with expected origins outside",
       changed(applyLocalOperation({kDisplayOne, kDisplayTwo}),
               [](auto& o) {
                 o.request.operation = "reserveLocal";
                 o.request.expectedOrigins = std::vector<Origin>{{kDisplayOne, 0, 0}};
               }),
       forbidden},
      {"reserve",
       changed(applyLocalOperation({kDisplayOne, kDisplayTwo}),
               [](auto& o) {
                 o.request.operation = "reserveLocal";
                 o.request.expectedOrigins = o.request.origins;
               }),
       std::nullopt},
      {"rotation without change",
       changed(rotationOperation(DisplayRotationAction::rotate, kDisplayTwo, {kDisplayTwo}),
               [](auto& o) { o.request.rotationChange.reset(); }),
       protocolError},
      {"rotation without the rotations seen",
       changed(rotationOperation(DisplayRotationAction::rotate, kDisplayTwo, {kDisplayTwo}),
               [](auto& o) { o.request.expectedRotation.reset(); }),
       protocolError},
      {"rotate a display outside the targets",
       rotationOperation(DisplayRotationAction::rotate, kDisplayOne, {kDisplayTwo}), forbidden},
      {"rotate a target", rotationOperation(DisplayRotationAction::rotate, kDisplayTwo, {kDisplayTwo}), std::nullopt},
      {"rotate under another branch",
       changed(rotationOperation(DisplayRotationAction::rotate, kDisplayTwo, {kDisplayTwo}),
               [](auto& o) { o.permit.publicationPlan->branch = "resetAll"; }),
       forbidden},
      {"reset the turned display", rotationOperation(DisplayRotationAction::resetAll, std::nullopt, {kDisplayTwo}),
       std::nullopt},
      {"reset more than the turned display",
       rotationOperation(DisplayRotationAction::resetAll, std::nullopt, {kDisplayOne, kDisplayTwo}), forbidden},
      {"baseline",
       changed(rotationOperation(DisplayRotationAction::saveBaseline, std::nullopt, {}),
               [](auto& o) { o.permit.publicationPlan.reset(); }),
       std::nullopt},
      {"baseline with a plan", rotationOperation(DisplayRotationAction::saveBaseline, std::nullopt, {}), forbidden},
      {"preview", previewOperation(kDisplayTwo), std::nullopt},
      {"preview not committed at once", previewOperation(std::nullopt, false), forbidden},
      {"preview mirroring from outside", previewOperation(kDisplayOutside), forbidden},
      {"preview of other screens",
       changed(previewOperation(std::nullopt),
               [](auto& o) { o.request.expectedSettings->erase("owner/" + kDisplayTwo); }),
       forbidden},
      {"snapshot", RemoteHelperOperation{versioned("snapshot"), {}}, forbidden},
      {"discard", RemoteHelperOperation{versioned("discardTransaction"), {}}, forbidden},
  };
  for (const auto& c : cases) {
    const AdmissionOutcome outcome = admitted(c.operation);
    if (c.failure) {
      ASSERT_FALSE(outcome.result) << c.name;
      EXPECT_EQ(outcome.result.error().failure(), c.failure) << c.name;
      EXPECT_FALSE(outcome.checked) << c.name;
    } else {
      EXPECT_TRUE(outcome.result) << c.name;
      ASSERT_TRUE(outcome.checked) << c.name;
      EXPECT_EQ(outcome.checked->requestDigest, RemoteHelperOperation::digest(c.operation.request).value()) << c.name;
      EXPECT_EQ(outcome.checked->parentPID, 4242) << c.name;
      EXPECT_TRUE(outcome.checked->trusted) << c.name;
      EXPECT_EQ(outcome.checked->directory, "/state") << c.name;
      EXPECT_EQ(outcome.checked->displayUUIDs, (std::set<std::string>{kDisplayOne, kDisplayTwo})) << c.name;
      EXPECT_FALSE(outcome.checked->ownedWorkToken) << c.name;
    }
  }
}

TEST(RemoteHelperAdmissionTest, AnUntrustedParentComesFirstAndADrainingGateLast) {
  const RemoteHelperOperation version1 =
      changed(powerOperation(MacPowerSetting::screenSaver), [](auto& o) { o.request.protocolVersion = 1; });
  EXPECT_EQ(admitted(version1, true, false).result.error().failure(), RemoteFailure::forbidden);

  const AdmissionOutcome draining = admitted(powerOperation(MacPowerSetting::screenSaver), false);
  EXPECT_TRUE(draining.checked);
  EXPECT_EQ(draining.result.error().failure(), RemoteFailure::busy);

  // A permit that fails keeps its own failure, gate or not.
  RemoteConsoleScope scope;
  const auto refused = RemoteHelperAdmission::require(
      powerOperation(MacPowerSetting::screenSaver), "/state", scope, 4242, true, false, std::nullopt,
      [](const RemoteNativePermit&, const RemoteNativePermit::Check&) -> Expected<void, RemoteError> {
        return Unexpected{RemoteError(RemoteFailure::expired)};
      });
  EXPECT_EQ(refused.error().failure(), RemoteFailure::expired);
}

// Without an injected check the permit is checked for real: a permit whose
// lease was never written does not pass.
TEST(RemoteHelperAdmissionTest, TheLivePermitCheckRefusesAPermitWithoutItsLease) {
  RemoteConsoleScope scope;
  const auto result = RemoteHelperAdmission::require(powerOperation(MacPowerSetting::screenSaver), "/nonexistent",
                                                     scope, 4242, true, true, std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().failure(), RemoteFailure::expired);
}

}  // namespace
}  // namespace tw
