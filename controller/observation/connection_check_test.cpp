#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "controller/model/quorvane_model.hpp"
#include "controller/observation/testing_connection_check.hpp"
#include "model/testing_screens.hpp"
#include "observation/testing_snapshots.hpp"

namespace tw::testing {
namespace {

TEST_F(ConnectionCheck, APendingDeskEditIsOnlyFollowed) {
  auto& m = model("hub.sim");
  m.pendingDeskEdit = PendingDeskEdit{};
  check(m, 1000, true);
  EXPECT_EQ(reconciled_, 1);
  EXPECT_TRUE(operations().empty());
  EXPECT_EQ(recordedEvents("observation"), std::vector<std::string>{"defer/pending"});
}

TEST_F(ConnectionCheck, QueuedDeskJobsGoFirstUntilEightWereHandled) {
  auto& m = model();
  m.deskQueueNeedsDrain = true;
  m.deskJobsBeforeGeometry = 7;
  check(m, 1000, true);
  EXPECT_TRUE(operations().empty());
  EXPECT_EQ(recordedEvents("observation"), std::vector<std::string>{"defer/editing"});

  // An explicit save does not give way.
  check(m, 1000, true, true);
  EXPECT_EQ(operations(), std::vector<std::string>{"snapshot"});
  EXPECT_EQ(m.deskJobsBeforeGeometry, 0);

  m.deskJobsBeforeGeometry = 8;
  check(m);
  EXPECT_FALSE(operations().empty());
}

TEST_F(ConnectionCheck, ABusyModelGetsTheLightCheck) {
  const std::vector<std::pair<const char*, std::function<void(QuorvaneModel&)>>> busyWays{
      {"busy", [](QuorvaneModel& m) { m.busy = true; }},
      {"desk request", [](QuorvaneModel& m) { m.processingDeskRequest = true; }},
      {"apply preview", [](QuorvaneModel& m) { m.applyPreviewScreens = std::vector<Screen>{}; }},
      {"settings preview", [this](QuorvaneModel&) { settings_->preview = true; }},
      {"drag", [](QuorvaneModel& m) { m.dragStart = {{"mac-a/A1", Frame{}}}; }},
  };
  for (const auto& [name, makeBusy] : busyWays) {
    SCOPED_TRACE(name);
    auto& m = model();
    makeBusy(m);
    check(m, 1000, true);
    EXPECT_EQ(operations(), std::vector<std::string>{"inventory"});
    EXPECT_EQ(m.latestObservedScreens->size(), 1u);
    EXPECT_TRUE(m.screens->empty());
    EXPECT_TRUE(m.snapshots.empty());
    EXPECT_FALSE(m.loadedConnectionRecord);
    EXPECT_FALSE(m.checkingConnections);
    EXPECT_EQ(recordedEvents("observation").back(), "defer/busy");
  }
}

TEST_F(ConnectionCheck, AFullReadIsDueEveryThirtySecondsOrWhenOwed) {
  auto& m = model();
  check(m, 1000);
  EXPECT_EQ(operations(), std::vector<std::string>{"snapshot"});
  EXPECT_EQ(m.screens->size(), 1u);
  EXPECT_TRUE(m.loadedConnectionRecord);

  m.lastFullObservation = Date{1000};
  check(m, 1029.9);
  EXPECT_EQ(operations(), std::vector<std::string>{"inventory"});
  check(m, 1030);
  EXPECT_EQ(operations(), std::vector<std::string>{"snapshot"});
  m.lastFullObservation = Date{1000};
  m.geometryRefreshPending = true;
  check(m, 1001);
  EXPECT_EQ(operations(), std::vector<std::string>{"snapshot"});
  EXPECT_FALSE(m.geometryRefreshPending);
}

TEST_F(ConnectionCheck, AForcedCheckDuringARunningOneKeepsTheFullReadOwed) {
  auto& m = model();
  bool nested = false;
  duringRead_ = [&] {
    if (nested) return;
    nested = true;
    // Arrives while the first check reads; ends at its guard.
    (void)runConnectionCheck(m, Date{1000}, true, false);
  };
  check(m, 1000);
  EXPECT_TRUE(m.geometryRefreshPending);
}

TEST_F(ConnectionCheck, ARevisionChangeDuringTheReadTakesNothingIn) {
  auto& m = model();
  duringRead_ = [&] { ++m.revision; };
  check(m);
  EXPECT_TRUE(m.screens->empty());
  EXPECT_TRUE(m.snapshots.empty());
  EXPECT_EQ(recordedEvents("observation").back(), "skip/stale");
}

TEST_F(ConnectionCheck, AFailingReadSaysSoOnlyOnACleanModel) {
  auto& m = model();
  failRead_ = true;
  m.status = std::string("before");
  check(m);
  EXPECT_EQ(m.status.get(), QuorvaneModel::recheckingStatus);

  m.status = std::string("editing");
  m.dirty = true;
  check(m);
  EXPECT_EQ(m.status.get(), "editing");
}

TEST_F(ConnectionCheck, AnUnreadableRecordEndsEveryFullCheckBeforeTheRead) {
  write("layout-connection.json", R"({"version":3,"target":"x","episode":{}})");
  auto& m = model();
  for (int tick = 0; tick < 2; ++tick) {
    check(m);
    EXPECT_TRUE(operations().empty());
    EXPECT_EQ(m.status.get(), QuorvaneModel::recheckingStatus);
  }
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(storage_) / "layout-connection.json"));
}

TEST_F(ConnectionCheck, AFollowerTakesObservationsInButNeverDecides) {
  auto& m = model("hub.sim");
  answers_["hub.sim"] = [](std::string, RPCRequest request) -> QCoro::Task<Expected<RPCResponse, ModelError>> {
    if (request.operation == "desk") co_return RPCResponse{.ok = true, .desk = SharedDesk{.revision = "empty"}};
    co_return RPCResponse{.ok = true, .snapshot = makeSnapshot("hub", {makePrimaryScreen("hub", "H1", Frame{})})};
  };
  check(m);
  EXPECT_FALSE(m.snapshots.empty());
  EXPECT_TRUE(recordedEvents("restore").empty());
  EXPECT_TRUE(chosen_.empty());
}

TEST_F(ConnectionCheck, TheSameDecisionIsRecordedOnce) {
  auto& m = model();
  check(m);
  check(m, 1001);
  check(m, 1002);
  EXPECT_EQ(recordedEvents("restore").size(), 1u);
}

TEST(RotationChange, OnlyATurnOfTheSameHelperBackedDisplaysCounts) {
  Screen turned = makeScreen("mac-a", "A1", Frame{0, 0, 1920, 1080});
  turned.rotationDegrees = 0;
  Screen after = turned;
  after.rotationDegrees = 90;
  Screen other = makeScreen("mac-a", "A2", Frame{1920, 0, 1000, 800});
  Screen helperless = after;
  helperless.helperAvailable = false;
  Screen unknown = after;
  unknown.rotationDegrees.reset();

  EXPECT_TRUE(QuorvaneModel::rotationChanged({after}, {turned}));
  EXPECT_FALSE(QuorvaneModel::rotationChanged({after, other}, {turned}));
  EXPECT_FALSE(QuorvaneModel::rotationChanged({after}, {turned, other}));
  EXPECT_FALSE(QuorvaneModel::rotationChanged({helperless}, {turned}));
  EXPECT_FALSE(QuorvaneModel::rotationChanged({unknown}, {turned}));
  EXPECT_FALSE(QuorvaneModel::rotationChanged({turned}, {turned}));
}

TEST_F(ConnectionCheck, DeskScreensAreTheInputWithoutAReliableLocalObservation) {
  auto& m = model();
  const std::vector<Screen> list{makeScreen("mac-x", "X1", Frame{})};
  m.observedReliable = false;
  EXPECT_EQ(m.connectedDeskScreens(list), list);
  m.observedReliable = true;
  m.snapshots = {{"mac-a", local_}};
  m.addresses = {{"mac-a", "a.sim"}};
  EXPECT_EQ(m.connectedDeskScreens(list), list);
}

}  // namespace
}  // namespace tw::testing
