#include "app/shell/quorvane_delegate.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "app/shell/testing_delegate.hpp"
#include "controller/model/quorvane_model.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using testing::DelegateTest;

TEST_F(DelegateTest, AttachingAModelRecordsItsRoleAndWiresTheMenuHint) {
  struct Case {
    std::optional<std::string> coordinator;
    std::string reason;
  };
  size_t attached = 0;
  for (const auto& c : {Case{"m9", "follower"}, Case{std::nullopt, "coordinator"}}) {
    SCOPED_TRACE(c.reason);
    QuorvaneModel& model = makeModel(c.coordinator);
    model.peers = {Peer("p1", "Left", "m2"), Peer("p2", "Right", "m3")};
    QuorvaneDelegate& delegate = makeDelegate();
    delegate.setModel(&model);

    const auto changes = events("app", "change");
    ASSERT_EQ(changes.size(), ++attached);
    EXPECT_EQ(changes.back()["reason"], c.reason);
    EXPECT_EQ(changes.back()["counts"], (json::Json{{"peers", 2}}));
    EXPECT_FALSE(changes.back().contains("generation"));

    ASSERT_TRUE(model.connectionMenuInvalidated);
    model.connectionMenuInvalidated();
    bool menuHint = false;
    for (const auto& request : events("pulse", "request")) {
      menuHint |= request["reason"] == "menuHint" &&
                  request["counts"]["channel"] == static_cast<int64_t>(SyncPulse::Channel::outgoing);
    }
    EXPECT_TRUE(menuHint);

    std::filesystem::create_directories(storage_ + "/other");
    QuorvaneModel other(std::nullopt, storage_ + "/other", std::nullopt, false, environment());
    delegate.setModel(&other);
    EXPECT_FALSE(model.connectionMenuInvalidated);
    EXPECT_TRUE(other.connectionMenuInvalidated);
    delegate.setModel(nullptr);
    EXPECT_FALSE(other.connectionMenuInvalidated);
    EXPECT_EQ(events("app", "change").size(), ++attached) << "the other model is recorded once, clearing records nothing";
    delegate_.reset();
  }
}

TEST_F(DelegateTest, SleepFromTheMenuRefusesWhileARequestRunsAndReportsTheRequestsOutcome) {
  QuorvaneModel& model = makeModel();
  QuorvaneDelegate& delegate = makeDelegate();
  delegate.setModel(&model);

  // A display-off task is running.
  delegate.displaySleepTask = TaskHandle();
  auto refused = start(delegate.sleepDisplaysFromMenu(false));
  ASSERT_TRUE(*refused);
  EXPECT_EQ((*refused)->error().message, "화면 끄기 요청이 진행 중입니다.");
  EXPECT_TRUE(turnOffAddresses_.empty());
  delegate.displaySleepTask.reset();

  // A restore after physical input runs, so no display-off task starts.
  delegate.physicalWakeTask = TaskHandle();
  auto notStarted = start(delegate.sleepDisplaysFromMenu(false));
  ASSERT_TRUE(*notStarted);
  EXPECT_EQ((*notStarted)->error().message, "설정 변경이 끝난 뒤 다시 시도해 주세요.");
  ASSERT_EQ(turnOffAddresses_.size(), 1u);
  EXPECT_EQ(turnOffAddresses_[0], std::optional<std::string>(""));
  delegate.physicalWakeTask.reset();

  // A request that ends with a failure text in the model.
  TaskHandle request;
  turnOff_ = [&request](QuorvaneDelegate& d) { d.displaySleepTask = request; };
  auto failed = start(delegate.sleepDisplaysFromMenu(true));
  drain();
  EXPECT_FALSE(*failed);
  model.displaySleepError = "X";
  delegate.displaySleepTask.reset();
  request.finish();
  drain();
  ASSERT_TRUE(*failed);
  EXPECT_EQ((*failed)->error().message, "X");
  EXPECT_FALSE(turnOffAddresses_.back().has_value());

  // And one that ends without.
  model.displaySleepError = std::nullopt;
  request = TaskHandle();
  auto succeeded = start(delegate.sleepDisplaysFromMenu(false));
  request.finish();
  delegate.displaySleepTask.reset();
  drain();
  ASSERT_TRUE(*succeeded);
  EXPECT_TRUE(**succeeded);
}

TEST_F(DelegateTest, PhysicalInputClosesTheBlankingThenBringsBackEveryOtherMac) {
  QuorvaneModel& model = makeModel();
  model.peers = {Peer("p1", "Left", "m2")};
  QuorvaneDelegate& delegate = makeDelegate();
  delegate.setModel(&model);

  // An earlier restore of "m3" failed, so it is still owed one.
  answers_["m3"] = failing("m3에 연결하지 못했습니다.");
  AllMacDisplaySleepOperation::RPC viaTheModel = [&model](std::string address, RPCRequest request,
                                                          platform::TaskContext) {
    return viaModel(&model, std::move(address), std::move(request));
  };
  auto earlier = start(delegate.allMacDisplaySleep().run({{"m3", "m3"}}, false, {}, viaTheModel));
  drain();
  ASSERT_TRUE(*earlier);
  ASSERT_EQ(delegate.allMacDisplaySleep().restoreTargets().size(), 1u);
  answers_["m2"] = blankingAcknowledged();
  answers_["m3"] = blankingAcknowledged();
  routed_.clear();

  // A display-off request is running: the restore cancels it and waits for its end.
  TaskHandle displayOff;
  delegate.displaySleepTask = displayOff;
  blanking_->gate = TaskHandle();
  delegate.restoreOtherDisplaysAfterPhysicalInput();
  ASSERT_TRUE(delegate.physicalWakeTask);
  const TaskHandle restore = *delegate.physicalWakeTask;
  EXPECT_TRUE(displayOff.isCancelled());
  drain();
  EXPECT_EQ(blanking_->closes, 1);
  EXPECT_TRUE(routed_.empty());

  // A second physical input meanwhile starts nothing.
  delegate.restoreOtherDisplaysAfterPhysicalInput();
  EXPECT_EQ(delegate.physicalWakeTask, restore);

  blanking_->gate->finish();
  drain();
  EXPECT_TRUE(routed_.empty()) << "the cancelled display-off task has not ended yet";
  delegate.displaySleepTask.reset();
  displayOff.finish();
  drain();

  const auto writes = routedOperation(DisplaySleepCommand::operation);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].first, "m2");
  EXPECT_EQ(writes[1].first, "m3");
  for (const auto& [address, request] : writes) EXPECT_EQ(request.token, std::optional<std::string>("off"));
  EXPECT_FALSE(delegate.physicalWakeTask);
  EXPECT_TRUE(restore.finished());
  EXPECT_TRUE(delegate.allMacDisplaySleep().restoreTargets().empty());
  EXPECT_FALSE(model.displaySleepError->has_value());
}

TEST_F(DelegateTest, AFailedBlankingCloseLeavesItsRecoveryErrorAndARestoreWithoutOtherMacsSendsNothing) {
  QuorvaneModel& model = makeModel();
  QuorvaneDelegate& delegate = makeDelegate();
  delegate.setModel(&model);
  blanking_->closeResult = false;
  blanking_->recovery = "화면을 되돌리지 못했습니다.";

  delegate.restoreOtherDisplaysAfterPhysicalInput();
  drain();
  EXPECT_EQ(blanking_->closes, 1);
  EXPECT_EQ(model.displaySleepError.get(), std::optional<std::string>("화면을 되돌리지 못했습니다."));
  EXPECT_TRUE(routedOperation(DisplaySleepCommand::operation).empty());
  EXPECT_FALSE(delegate.physicalWakeTask);

  // Nothing starts once termination has begun, or without a model.
  delegate.terminating = true;
  delegate.restoreOtherDisplaysAfterPhysicalInput();
  EXPECT_FALSE(delegate.physicalWakeTask);
  delegate.terminating = false;
  delegate.setModel(nullptr);
  delegate.restoreOtherDisplaysAfterPhysicalInput();
  EXPECT_FALSE(delegate.physicalWakeTask);
}

TEST_F(DelegateTest, ClosingRoutingClearsTheModelsRoutingStateAndShowsAStoredShortcutError) {
  QuorvaneModel& model = makeModel();
  QuorvaneDelegate& delegate = makeDelegate();
  delegate.synchronizeRouting();
  EXPECT_EQ(routing_->closes, 1);

  delegate.setModel(&model);
  model.routingActive = true;
  model.routingNotice = "라우팅 중";
  delegate.displaySleepShortcutError = "단축키를 등록하지 못했습니다.";
  delegate.synchronizeRouting();
  EXPECT_EQ(routing_->closes, 2);
  EXPECT_FALSE(model.routingActive);
  EXPECT_FALSE(model.routingNotice->has_value());
  EXPECT_EQ(model.error.get(), std::optional<std::string>("단축키를 등록하지 못했습니다."));
  EXPECT_EQ(model.displaySleepError.get(), std::optional<std::string>("단축키를 등록하지 못했습니다."));
}

TEST_F(DelegateTest, OnlyASettingsClientQuitsWithItsLastWindow) {
  auto given = delegateEnvironment();
  given.bundle = testing::settingsClientBundle(root_.path().toStdString() + "/Client.app");
  EXPECT_TRUE(makeDelegate(std::move(given)).applicationShouldTerminateAfterLastWindowClosed());
  auto plain = delegateEnvironment();
  plain.bundle = AppBundle::at(root_.path().toStdString() + "/Missing.app");
  EXPECT_FALSE(makeDelegate(std::move(plain)).applicationShouldTerminateAfterLastWindowClosed());
}

}  // namespace
}  // namespace tw
