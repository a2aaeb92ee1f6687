#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "controller/apply/testing_layout_apply.hpp"
#include "geometry/external_layout.hpp"
#include "platform/runtime/files/file_contents.hpp"

namespace tw::testing {
namespace {

constexpr const char* kEntryFailedStatus = "적용이 완료되지 않았습니다. 현재 상태를 확인해 주세요.";

class LayoutApplyEntry : public LayoutApplyTest {
 protected:
  LayoutApplyRequest restoreOf(std::vector<Screen> screens) const {
    LayoutApplyRequest request;
    request.screens = std::move(screens);
    return request;
  }
  LayoutApplyRequest saveOf(std::vector<Screen> screens) const {
    auto request = restoreOf(std::move(screens));
    request.remember = true;
    return request;
  }
};

TEST_F(LayoutApplyEntry, TheGateRefusesWithoutTouchingAnything) {
  deskOfTwo(false);
  struct GateCase {
    const char* name;
    std::function<void(QuorvaneModel&, LayoutApplyRequest&)> arrange;
  };
  const std::vector<GateCase> cases = {
      {"busy", [](QuorvaneModel& model, LayoutApplyRequest&) { model.busy = true; }},
      {"following", [](QuorvaneModel& model, LayoutApplyRequest&) { model.coordinatorAddress = "hub.sim"; }},
      {"repair remembering",
       [](QuorvaneModel&, LayoutApplyRequest& request) {
         request.temporaryConnectionRepair = true;
         request.remember = true;
       }},
      {"repair with deferred edits",
       [](QuorvaneModel&, LayoutApplyRequest& request) {
         request.temporaryConnectionRepair = true;
         request.deferredEdits = {makeScreen("C", "C1", {0, 2000, 100, 100})};
       }},
      {"repair of a return",
       [](QuorvaneModel&, LayoutApplyRequest& request) {
         request.temporaryConnectionRepair = true;
         request.allowUnresolvedConnectionReturn = true;
         request.expectedProfileData = "{}";
       }},
      {"return without profile bytes",
       [](QuorvaneModel&, LayoutApplyRequest& request) { request.allowUnresolvedConnectionReturn = true; }},
      {"return without an attempted episode",
       [](QuorvaneModel&, LayoutApplyRequest& request) {
         request.allowUnresolvedConnectionReturn = true;
         request.expectedProfileData = "{}";
       }},
  };
  for (const auto& gate : cases) {
    SCOPED_TRACE(gate.name);
    auto& model = makeOnDesk();
    auto request = restoreOf(desk_.view);
    gate.arrange(model, request);
    const auto revision = model.revision;
    const std::string status = model.status;
    model.error = std::string("earlier");
    EXPECT_EQ(applyOnDesk(model, request), false);
    EXPECT_EQ(model.revision, revision);
    EXPECT_EQ(model.status.get(), status);
    EXPECT_EQ(model.error.get(), std::optional<std::string>("earlier"));
    EXPECT_TRUE(desk_.localReads.empty());
    EXPECT_TRUE(desk_.requests.empty());
    EXPECT_FALSE(diagnostic());
    EXPECT_TRUE(restoreEvents().empty());
  }
}

TEST_F(LayoutApplyEntry, AnUnreliableRereadIsReadOnceMoreInFullThenFailsLeavingTheDraft) {
  deskOfTwo(true);
  desk_.runtimeLinksMissing = true;
  auto& model = makeOnDesk();
  const std::vector<Screen> draft = {primary("A", "A1", {0, 0, 1920, 1080}, {0, 0})};
  model.screens = draft;
  model.baseline = draft;
  model.canvasBounds = Frame{-10, -20, 3000, 2000};
  model.zoom = 1.5;

  EXPECT_EQ(applyOnDesk(model, restoreOf(draft)), false);
  EXPECT_EQ(desk_.localReads, (std::vector<std::string>{"inventory", "snapshot"}));
  EXPECT_EQ(model.error.get(), std::optional<std::string>("Mac 연결을 확인한 뒤 다시 적용해 주세요."));
  EXPECT_EQ(model.status.get(), kEntryFailedStatus);
  EXPECT_EQ(model.screens.get(), draft);
  EXPECT_EQ(model.baseline, draft);
  EXPECT_EQ(model.canvasBounds.get(), (Frame{-10, -20, 3000, 2000}));
  EXPECT_EQ(model.zoom.get(), 1.5);
  EXPECT_FALSE(model.busy);
  EXPECT_TRUE(desk_.requests.empty());
  EXPECT_EQ(restoreEvents(), (std::vector<std::string>{"begin connected", "fail nativeReadback"}));
  const auto record = diagnostic();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->latest.intent, "restore");
  EXPECT_FALSE(record->latest.success);
  ASSERT_TRUE(record->lastFailure);
  EXPECT_EQ(record->lastFailure->failure, std::optional<std::string>("Mac 연결을 확인한 뒤 다시 적용해 주세요."));
}

TEST_F(LayoutApplyEntry, FailuresFoundBeforeAnyWriteReachNoHelper) {
  deskOfTwo(false);
  const auto a1 = desk_.view[0];
  const auto a2 = desk_.view[1];
  Screen away = makeScreen("C", "C1", {0, 2000, 1920, 1080});
  away.connected = false;
  Screen returned = a2;
  returned.connected = false;
  struct FailureCase {
    const char* name;
    std::function<LayoutApplyRequest(QuorvaneModel&)> arrange;
    std::string message;
  };
  const std::vector<FailureCase> cases = {
      {"deferred edits of a restore",
       [&](QuorvaneModel&) {
         auto request = restoreOf(desk_.view);
         request.deferredEdits = {away};
         return request;
       },
       "편집한 화면의 연결이 변경되었습니다. 최신 배치를 확인한 뒤 다시 적용해 주세요."},
      {"deferred edit of a display that is back",
       [&](QuorvaneModel&) {
         auto request = saveOf({a1});
         request.deferredEdits = {returned};
         return request;
       },
       "편집한 화면의 연결이 변경되었습니다. 최신 배치를 확인한 뒤 다시 적용해 주세요."},
      {"planned screens overlapping",
       [&](QuorvaneModel&) {
         auto request = saveOf({a1, moved(a2, {1918.5, 1078.5, 1920, 1080}, {1918.5, 1078.5})});
         request.preserveExactTarget = true;
         return request;
       },
       "화면이 겹칩니다. 겹침을 해소한 뒤 적용해 주세요."},
      {"another observation than the caller's",
       [&](QuorvaneModel&) {
         auto request = restoreOf(desk_.view);
         request.expectedObservation = ExternalLayout::fingerprint({a1});
         return request;
       },
       "디스플레이 설정이 다시 변경되었습니다. 최신 배치를 확인한 뒤 다시 적용해 주세요."},
      {"the profile file rewritten",
       [&](QuorvaneModel& model) {
         write(std::filesystem::relative(model.profileFile(model.profileName), storage_).string(), "{\"new\":1}");
         auto request = restoreOf(desk_.view);
         request.expectedProfileData = "{\"old\":1}";
         return request;
       },
       "저장된 배치가 변경되어 새 배치를 다시 확인합니다."},
  };
  for (const auto& failure : cases) {
    SCOPED_TRACE(failure.name);
    desk_.localReads.clear();
    auto& model = makeOnDesk();
    const auto request = failure.arrange(model);
    EXPECT_EQ(applyOnDesk(model, request), false);
    EXPECT_EQ(model.error.get(), std::optional<std::string>(failure.message));
    EXPECT_EQ(model.status.get(), kEntryFailedStatus);
    EXPECT_TRUE(desk_.requests.empty());
  }
  // The profile is checked before any Mac is read.
  EXPECT_TRUE(desk_.localReads.empty());
}

TEST_F(LayoutApplyEntry, ScreensThatOnlyTouchDoNotOverlap) {
  deskOfTwo(false);
  auto& model = makeOnDesk();
  auto request = saveOf(desk_.view);
  request.preserveExactTarget = true;
  EXPECT_EQ(applyOnDesk(model, request), true);
  EXPECT_EQ(model.error.get(), std::nullopt);
}

TEST_F(LayoutApplyEntry, AnArrangementAlreadyInPlaceEndsWithoutAWrite) {
  deskOfTwo(false);
  auto& model = makeOnDesk();
  auto nudged = desk_.view;
  nudged[1].frame.y += 2.0;
  EXPECT_EQ(applyOnDesk(model, restoreOf(nudged)), true);
  EXPECT_TRUE(desk_.requests.empty());
  EXPECT_EQ(desk_.localReads.size(), 1u);
  EXPECT_EQ(model.status.get(), "저장한 위치를 적용했습니다.");
  EXPECT_FALSE(model.busy);
  EXPECT_EQ(restoreEvents(), (std::vector<std::string>{"begin connected", "complete nativeReadback"}));
  ASSERT_TRUE(diagnostic());
  EXPECT_TRUE(diagnostic()->latest.success);
  EXPECT_EQ(stages(), (std::vector<std::string>{"prepare", "already-matching"}));

  // Kept as it was when asked.
  const auto diagnosticFile = storage_ + "/layout-apply-diagnostic.json";
  const auto before = platform::readFileContents(diagnosticFile);
  ASSERT_TRUE(before);
  auto keeping = restoreOf(desk_.view);
  keeping.preserveMatchingDiagnostic = true;
  EXPECT_EQ(applyOnDesk(model, keeping), true);
  const auto after = platform::readFileContents(diagnosticFile);
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, *before);

  // One side 2.5 points off goes to the Macs.
  nudged[1].frame.y = 2.5;
  EXPECT_EQ(applyOnDesk(model, restoreOf(nudged)).has_value(), true);
  ASSERT_FALSE(desk_.requests.empty());
  EXPECT_EQ(desk_.requests.front().second.operation, "hello");
}

TEST_F(LayoutApplyEntry, ASaveAlreadyInPlaceStoresTheProfileAndItsAwayDisplays) {
  deskOfTwo(false);
  auto& model = makeOnDesk();
  Screen away = makeScreen("C", "C1", {-1920, 0, 1920, 1080});
  away.connected = false;
  model.deferredDisplayEdits[away.physicalID] = {away, away};
  auto request = saveOf(desk_.view);
  request.deferredEdits = {away};
  EXPECT_EQ(applyOnDesk(model, request), true);
  EXPECT_TRUE(desk_.requests.empty());
  EXPECT_EQ(model.status.get(), "배치를 저장했습니다. 연결되면 적용합니다.");
  EXPECT_TRUE(model.deferredDisplayEdits.empty());
  const auto profile = model.committedProfile();
  ASSERT_TRUE(profile);
  EXPECT_TRUE(profile->positions.contains(away.physicalID));
  EXPECT_EQ(restoreEvents().front(), "begin manual");
  EXPECT_EQ(diagnostic()->latest.intent, "explicit");
}

}  // namespace
}  // namespace tw::testing
