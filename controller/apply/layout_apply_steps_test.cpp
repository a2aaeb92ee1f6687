#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "controller/apply/testing_layout_apply.hpp"
#include "geometry/planner.hpp"

namespace tw::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kStepsFailedStatus = "적용이 완료되지 않았습니다. 현재 상태를 확인해 주세요.";
constexpr const char* kStepsTimedOut = "도우미 응답 시간이 초과되었습니다.";
constexpr const char* kStepsMismatch = "macOS 적용 결과가 저장한 위치와 다릅니다. 다시 확인하고 있습니다.";

class LayoutApplySteps : public LayoutApplyTest {
 protected:
  // Both Macs turn their second display under their first: A2 under A1,
  // B1 right of A1 and B2 under B1. The desk shows it once applied.
  void deskTurning(bool withPeer) {
    deskOfTwo(withPeer);
    target_ = {desk_.view[0], moved(desk_.view[1], {0, 1080, 1920, 1080}, {0, 1080})};
    if (withPeer) {
      target_.push_back(moved(desk_.view[2], {1920, 0, 1920, 1080}, {0, 0}));
      target_.push_back(moved(desk_.view[3], {1920, 1080, 1920, 1080}, {0, 1080}));
    }
    desk_.applied = target_;
  }
  QuorvaneModel& makeRecordingNotes() {
    auto given = environment();
    given.helperRoute = desk_.route();
    given.recorder = &recorder_;
    given.services.noteAppliedLayout = [this](QuorvaneModel&, bool explicitApply) {
      notes_.push_back(explicitApply);
    };
    auto& model = make(false, std::nullopt, std::move(given));
    std::vector<Peer> list;
    for (const auto& address : desk_.peerAddresses()) list.push_back(Peer(address, address));
    model.peers = list;
    return model;
  }
  LayoutApplyRequest request(bool remember) const {
    LayoutApplyRequest made;
    made.screens = target_;
    made.remember = remember;
    return made;
  }
  const RPCRequest& sentRequest(const std::string& line) const {
    for (const auto& [address, sent] : desk_.requests) {
      if (address + " " + sent.operation == line) return sent;
    }
    static const RPCRequest none;
    ADD_FAILURE() << "not sent: " << line;
    return none;
  }
  static std::vector<Origin> originsOf(std::vector<std::tuple<std::string, int32_t, int32_t>> list) {
    std::vector<Origin> out;
    for (auto& [uuid, x, y] : list) out.push_back({uuid, x, y});
    return out;
  }

  std::vector<Screen> target_;
  std::vector<bool> notes_;
};

TEST_F(LayoutApplySteps, TwoMacsWithChangedLinksGoThroughEveryStepInOrder) {
  deskTurning(true);
  auto& model = makeRecordingNotes();
  EXPECT_EQ(applyOnDesk(model, request(true)), true) << model.error.get().value_or("");
  EXPECT_EQ(desk_.sent(), (std::vector<std::string>{" hello", "mac-b hello", " checkpoint", " reserveLocal",
                                                    "mac-b reserveLocal", " applyLocal", "mac-b applyLocal",
                                                    " applyLinks", " discardTransaction", " discardTransaction",
                                                    "mac-b discardTransaction"}));
  const auto plan = Planner::plan(target_);
  ASSERT_TRUE(plan);
  const auto& checkpoint = sentRequest(" checkpoint");
  EXPECT_EQ(checkpoint.links, std::optional<std::vector<std::vector<Endpoint>>>(std::vector<std::vector<Endpoint>>{}));
  EXPECT_EQ(checkpoint.plannedLinks, std::optional(plan->links));
  EXPECT_EQ(checkpoint.protocolVersion, std::optional<int64_t>(2));
  const auto& reserve = sentRequest("mac-b reserveLocal");
  EXPECT_EQ(reserve.origins, std::optional(originsOf({{"B1", 0, 0}, {"B2", 0, 1080}})));
  EXPECT_EQ(reserve.expectedOrigins, std::optional(originsOf({{"B1", 0, 0}, {"B2", 1920, 0}})));
  EXPECT_EQ(reserve.token, std::nullopt);
  EXPECT_EQ(sentRequest(" applyLocal").token, std::optional(ScriptedApplyDesk::token(2)));
  EXPECT_EQ(sentRequest("mac-b applyLocal").token, std::optional(ScriptedApplyDesk::token(3)));
  const auto& links = sentRequest(" applyLinks");
  EXPECT_EQ(links.links, std::optional(plan->links));
  EXPECT_EQ(links.token, std::optional(ScriptedApplyDesk::token(1)));
  EXPECT_EQ(links.origins, std::nullopt);
  EXPECT_EQ(stages(), (std::vector<std::string>{"prepare", "checkpoint", "apply-local A", "applied-local A",
                                                "apply-local B", "applied-local B", "apply-links", "applied-links",
                                                "verify-native", "commit"}));

  // Committed: the profile and the last save are written, the monitor told.
  EXPECT_EQ(model.status.get(), "저장한 위치를 적용했습니다.");
  EXPECT_TRUE(model.committedProfile());
  EXPECT_EQ(notes_, (std::vector<bool>{true}));
  EXPECT_TRUE(model.pendingTransactionCleanup.empty());
  EXPECT_FALSE(model.busy);
}

TEST_F(LayoutApplySteps, OnlyMacsThatMoveAndOnlyChangedLinksAreWritten) {
  // One Mac, no links anywhere: no checkpoint and no link write.
  deskTurning(false);
  auto& model = makeRecordingNotes();
  EXPECT_EQ(applyOnDesk(model, request(false)), true) << model.error.get().value_or("");
  EXPECT_EQ(desk_.sent(),
            (std::vector<std::string>{" hello", " reserveLocal", " applyLocal", " discardTransaction"}));
  EXPECT_EQ(desk_.localReads.back(), "inventory");
  EXPECT_EQ(notes_, (std::vector<bool>{false}));
  EXPECT_FALSE(model.committedProfile());

  // Links on the reference Mac and none planned: written empty.
  desk_ = ScriptedApplyDesk();
  deskTurning(false);
  desk_.links = {{makeEndpoint("A", "A1", "right", 0.5), makeEndpoint("C", "C1", "left", 0.5)}};
  auto& linked = makeRecordingNotes();
  EXPECT_EQ(applyOnDesk(linked, request(false)), true) << linked.error.get().value_or("");
  EXPECT_EQ(desk_.sent(), (std::vector<std::string>{" hello", " checkpoint", " reserveLocal", " applyLocal",
                                                    " applyLinks", " discardTransaction", " discardTransaction"}));
  EXPECT_EQ(sentRequest(" applyLinks").links, std::optional(std::vector<std::vector<Endpoint>>{}));

  // A Mac already at its planned origins is greeted and nothing more.
  desk_ = ScriptedApplyDesk();
  deskTurning(true);
  target_[1] = desk_.view[1];
  target_[2] = moved(desk_.view[2], {3840, 0, 1920, 1080}, {0, 0});
  target_[3] = moved(desk_.view[3], {3840, 1080, 1920, 1080}, {0, 1080});
  desk_.applied = target_;
  auto& partly = makeRecordingNotes();
  EXPECT_EQ(applyOnDesk(partly, request(false)), true) << partly.error.get().value_or("");
  EXPECT_EQ(desk_.sent(), (std::vector<std::string>{" hello", "mac-b hello", " checkpoint", "mac-b reserveLocal",
                                                    "mac-b applyLocal", " applyLinks", " discardTransaction",
                                                    "mac-b discardTransaction"}));
}

TEST_F(LayoutApplySteps, AFailingStepRestoresEveryStepAppliedBeforeIt) {
  struct StepFailure {
    const char* name;
    std::function<void(ScriptedApplyDesk&)> arrange;
    std::string error;
    std::vector<std::string> restores;
  };
  const std::vector<StepFailure> cases = {
      {"hello", [](ScriptedApplyDesk& desk) { desk.failures["mac-b hello"] = kStepsTimedOut; }, kStepsTimedOut, {}},
      {"checkpoint without token",
       [](ScriptedApplyDesk& desk) { desk.replies[" checkpoint"] = RPCResponse{.ok = true}; },
       "적용 전 복원 기록을 만들지 못했습니다.",
       {}},
      {"reservation without token",
       [](ScriptedApplyDesk& desk) { desk.replies["mac-b reserveLocal"] = RPCResponse{.ok = true}; },
       "적용 도우미가 예약 기록을 돌려주지 않았습니다.",
       {"", ""}},
      {"application under another token",
       [](ScriptedApplyDesk& desk) {
         desk.replies["mac-b applyLocal"] = RPCResponse{.ok = true, .token = ScriptedApplyDesk::token(9)};
       },
       "적용 도우미의 예약 기록이 일치하지 않습니다.",
       {"mac-b", "", ""}},
  };
  for (const auto& failure : cases) {
    SCOPED_TRACE(failure.name);
    desk_ = ScriptedApplyDesk();
    deskTurning(true);
    failure.arrange(desk_);
    auto& model = makeRecordingNotes();
    EXPECT_EQ(applyOnDesk(model, request(true)), false);
    EXPECT_EQ(model.error.get(), std::optional(failure.error));
    std::vector<std::string> restores;
    for (const auto& [address, sent] : desk_.requests) {
      if (sent.operation == "restore") restores.push_back(address);
    }
    EXPECT_EQ(restores, failure.restores);
    EXPECT_TRUE(notes_.empty());
  }
}

TEST_F(LayoutApplySteps, ARollbackRestoresLastFirstThenDiscardsAndPutsTheDraftBack) {
  deskTurning(true);
  desk_.failures[" applyLinks"] = "링크를 적용하지 못했습니다.";
  auto& model = makeRecordingNotes();
  const std::vector<Screen> draft = target_;
  model.screens = draft;
  model.baseline = desk_.view;
  model.baselineAliases = {{"A/A1", "왼쪽"}};
  Screen away = makeScreen("C", "C1", {-1920, 0, 1920, 1080});
  away.connected = false;
  model.deferredDisplayEdits[away.physicalID] = {away, away};
  const auto deferred = model.deferredDisplayEdits;
  model.canvasBounds = Frame{-100, -100, 8000, 3000};
  model.zoom = 0.75;

  EXPECT_EQ(applyOnDesk(model, request(false)), false);
  const auto all = desk_.sent();
  const std::vector<std::string> tail(all.end() - 6, all.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"mac-b restore", " restore", " restore", " discardTransaction",
                                            " discardTransaction", "mac-b discardTransaction"}));
  EXPECT_EQ(sentRequest("mac-b restore").token, std::optional(ScriptedApplyDesk::token(3)));
  EXPECT_EQ(model.error.get(), std::optional<std::string>("링크를 적용하지 못했습니다."));
  EXPECT_EQ(model.status.get(), kStepsFailedStatus);
  EXPECT_EQ(model.screens.get(), draft);
  EXPECT_EQ(model.baseline, desk_.view);
  EXPECT_EQ(model.baselineAliases, (std::map<std::string, std::string>{{"A/A1", "왼쪽"}}));
  EXPECT_EQ(model.deferredDisplayEdits, deferred);
  EXPECT_EQ(model.canvasBounds.get(), (Frame{-100, -100, 8000, 3000}));
  EXPECT_EQ(model.zoom.get(), 0.75);
  EXPECT_TRUE(model.pendingTransactionCleanup.empty());
  EXPECT_EQ(restoreEvents().back(), "fail nativeReadback");
}

TEST_F(LayoutApplySteps, FailedRestoresAreReportedInOrderAndLeaveTheRecordsOnTheirMacs) {
  deskTurning(true);
  desk_.failures[" applyLinks"] = "링크를 적용하지 못했습니다.";
  desk_.restoreFailures[ScriptedApplyDesk::token(2)] = kStepsTimedOut;
  auto& model = makeRecordingNotes();
  EXPECT_EQ(applyOnDesk(model, request(true)), false);
  const auto all = desk_.sent();
  const std::vector<std::string> tail(all.end() - 3, all.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"mac-b restore", " restore", " restore"}));
  EXPECT_EQ(model.error.get(), std::optional<std::string>(std::string("링크를 적용하지 못했습니다.\n복원 확인 필요: ") +
                                                          kStepsTimedOut));
  EXPECT_TRUE(model.pendingTransactionCleanup.empty());
  EXPECT_FALSE(std::filesystem::exists(storage_ + "/transaction-cleanup.json"));
  const auto record = diagnostic();
  ASSERT_TRUE(record && record->lastFailure);
  EXPECT_EQ(record->lastFailure->rollbackFailures, (std::vector<std::string>{kStepsTimedOut}));

  desk_ = ScriptedApplyDesk();
  deskTurning(true);
  desk_.failures[" applyLinks"] = "링크를 적용하지 못했습니다.";
  desk_.restoreFailures[ScriptedApplyDesk::token(3)] = "B를 복원하지 못했습니다.";
  desk_.restoreFailures[ScriptedApplyDesk::token(1)] = "A를 복원하지 못했습니다.";
  auto& twice = makeRecordingNotes();
  EXPECT_EQ(applyOnDesk(twice, request(true)), false);
  EXPECT_EQ(twice.error.get(),
            std::optional<std::string>("링크를 적용하지 못했습니다.\n복원 확인 필요: B를 복원하지 못했습니다.\nA를 "
                                       "복원하지 못했습니다."));
}

TEST_F(LayoutApplySteps, VerificationWaitsOnlyWhileTheMacsReportTheirTopology) {
  // A desk that settles after about a second: full reads 200 ms apart.
  deskTurning(false);
  desk_.readsBeforeSettling = 5;
  auto& settling = makeRecordingNotes();
  const auto started = clock_.uptime();
  EXPECT_EQ(applyOnDesk(settling, request(false)), true) << settling.error.get().value_or("");
  EXPECT_GE(clock_.uptime() - started, 1000ms);
  EXPECT_LT(clock_.uptime() - started, 6000ms);
  EXPECT_EQ(desk_.localReads.back(), "snapshot");

  // One that never settles fails once 6 s have passed.
  desk_ = ScriptedApplyDesk();
  deskTurning(false);
  desk_.applied.reset();
  auto& stuck = makeRecordingNotes();
  const auto stuckStart = clock_.uptime();
  EXPECT_EQ(applyOnDesk(stuck, request(false)), false);
  EXPECT_GE(clock_.uptime() - stuckStart, 6000ms);
  EXPECT_EQ(stuck.error.get(), std::optional<std::string>(kStepsMismatch));
  EXPECT_EQ(desk_.sent().back(), " discardTransaction");

  // Without a reported topology a mismatch is final at once.
  desk_ = ScriptedApplyDesk();
  deskTurning(false);
  desk_.runtimeTopology = false;
  desk_.applied.reset();
  auto& plain = makeRecordingNotes();
  const auto plainStart = clock_.uptime();
  EXPECT_EQ(applyOnDesk(plain, request(false)), false);
  EXPECT_EQ(plain.error.get(), std::optional<std::string>(kStepsMismatch));
  EXPECT_LT(clock_.uptime() - plainStart, 200ms);
}

TEST_F(LayoutApplySteps, VerificationComparesWithinTwoPointsAndCountsEveryDisplay) {
  struct Settled {
    const char* name;
    std::function<void(std::vector<Screen>&)> change;
    bool verified;
  };
  const std::vector<Settled> cases = {
      {"2.0 points off",
       [](std::vector<Screen>& view) {
         view[1].frame.y += 2.0;
         view[1].localFrame.y += 2.0;
       },
       true},
      {"2.5 points off",
       [](std::vector<Screen>& view) {
         view[1].frame.y += 2.5;
         view[1].localFrame.y += 2.5;
       },
       false},
      {"one display more",
       [](std::vector<Screen>& view) {
         view.push_back(makeScreen("A", "A3", {1920, 0, 1920, 1080}));
       },
       false},
  };
  for (const auto& settled : cases) {
    SCOPED_TRACE(settled.name);
    desk_ = ScriptedApplyDesk();
    deskTurning(false);
    settled.change(*desk_.applied);
    auto& model = makeRecordingNotes();
    EXPECT_EQ(applyOnDesk(model, request(false)), settled.verified) << model.error.get().value_or("");
  }
}

TEST_F(LayoutApplySteps, WithoutAPrimaryDisplayOnTheReferenceMacNothingIsVerified) {
  deskTurning(false);
  desk_.view[0].primary = false;
  target_[0].primary = false;
  desk_.applied = target_;
  auto& model = makeRecordingNotes();
  EXPECT_EQ(applyOnDesk(model, request(false)), false);
  EXPECT_EQ(model.error.get(), std::optional<std::string>("기준 화면이 변경되었습니다."));
  EXPECT_EQ(desk_.sent().back(), " discardTransaction");
}

TEST_F(LayoutApplySteps, ACommitKeepsDeferredEditsOfARestoreAndRollsBackOnAChangedProfile) {
  // A contact repair tells the monitor nothing.
  deskTurning(false);
  auto& repair = makeRecordingNotes();
  auto repairing = request(false);
  repairing.temporaryConnectionRepair = true;
  EXPECT_EQ(applyOnDesk(repair, repairing), true) << repair.error.get().value_or("");
  EXPECT_EQ(repair.status.get(), "연결된 화면의 접촉을 정리했습니다.");
  EXPECT_TRUE(notes_.empty());

  // A restore keeps what was deferred and writes no profile.
  desk_ = ScriptedApplyDesk();
  deskTurning(false);
  auto& restore = makeRecordingNotes();
  Screen away = makeScreen("C", "C1", {-1920, 0, 1920, 1080});
  away.connected = false;
  restore.deferredDisplayEdits[away.physicalID] = {away, away};
  EXPECT_EQ(applyOnDesk(restore, request(false)), true) << restore.error.get().value_or("");
  EXPECT_EQ(restore.deferredDisplayEdits.size(), 1u);
  EXPECT_FALSE(restore.committedProfile());
  EXPECT_EQ(notes_, (std::vector<bool>{false}));

  // Another process rewrote the profile while the Macs applied: rolled back.
  desk_ = ScriptedApplyDesk();
  deskTurning(false);
  auto& model = makeRecordingNotes();
  const auto profile = std::filesystem::relative(model.profileFile(model.profileName), storage_).string();
  write(profile, "{\"before\":1}");
  desk_.onRequest = [&](const std::string&, const RPCRequest& sent) {
    if (sent.operation == "applyLocal") write(profile, "{\"after\":1}");
  };
  auto guarded = request(true);
  guarded.expectedProfileData = "{\"before\":1}";
  EXPECT_EQ(applyOnDesk(model, guarded), false);
  EXPECT_EQ(model.error.get(), std::optional<std::string>("저장된 배치가 변경되어 새 배치를 다시 확인합니다."));
  EXPECT_EQ(desk_.sent(), (std::vector<std::string>{" hello", " reserveLocal", " applyLocal", " restore",
                                                    " discardTransaction"}));
}

}  // namespace
}  // namespace tw::testing
