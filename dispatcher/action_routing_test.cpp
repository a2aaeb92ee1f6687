#include "dispatcher/action_routing.hpp"

#include <gtest/gtest.h>

#include "controller/settings/display_settings_model.hpp"
#include "dispatcher/testing_routing.hpp"

namespace tw::testing {
namespace {

constexpr const char* kRoutedUUID = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";

RemoteJSON::Object routedArguments(const std::string& text) { return RemoteJSON::Value::parse(text).get<RemoteJSON::Object>(); }

std::string sevenSwitches() {
  return R"({"local":true,"all":false,"focus":true,"arrows":true,"reset":false,"dismiss":true,
      "dismissControlEscape":false})";
}

RemoteJSON::Object shortcutEdit(const std::string& changes) {
  return routedArguments(R"({"expected":")" + std::string(64, 'a') + R"(","changes":)" + changes + "}");
}

RemoteJSON::Object monitorWrite(const std::string& desired) {
  return routedArguments(std::string(R"({"displayUUID":")") + kRoutedUUID + R"(","field":"brightness","expected":0.5,"desired":)" +
                desired + "}");
}

// A baseline save, which needs no approval, with the snapshot `expected`.
RemoteJSON::Object baseline(const std::string& expected) {
  return routedArguments(R"({"change":{"action":"saveBaseline"},"expected":)" + expected + "}");
}

TEST_F(RoutingTest, MalformedArgumentsAreRefusedBeforeTheMacIsTouched) {
  struct Case {
    const char* action;
    std::string arguments;
    const char* code;
  };
  const std::string uuid = std::string(R"("displayUUID":")") + kRoutedUUID + R"(")";
  const Case cases[] = {
      {"reboot", "{}", "unsupported"},
      {"displayModes", "{" + uuid + R"(,"offset":0,"limit":0})", "protocolError"},
      {"displayModes", "{" + uuid + R"(,"offset":0,"limit":65})", "protocolError"},
      {"displayModes", "{" + uuid + R"(,"offset":-1,"limit":8})", "protocolError"},
      {"displayModes", "{" + uuid + R"(,"offset":1.5,"limit":8})", "protocolError"},
      {"displayModes", "{" + uuid + R"(,"offset":true,"limit":8})", "protocolError"},
      {"displayModes", R"({"displayUUID":"x","offset":0,"limit":8})", "protocolError"},
      {"setShortcuts", R"({"expected":")" + std::string(64, 'a') + R"(","changes":{}})", "protocolError"},
      {"setMonitorControl", std::string(RemoteJSON::Value(monitorWrite("1.5")).dump()), "protocolError"},
      {"setRotation", RemoteJSON::Value(baseline(R"({"machineID":"m","displays":[],"extra":0})")).dump(),
       "protocolError"},
      {"setAgentMode", R"({"enabled":"yes","leaseSeconds":60})", "protocolError"},
      {"setAgentMode", R"({"enabled":1,"leaseSeconds":60})", "protocolError"},
      {"captureChunk", R"({"captureId":"c","index":2.5})", "protocolError"},
      {"capture", R"({"displayUUID":"x"})", "protocolError"},
      {"releaseCapture", R"({"captureId":5})", "protocolError"},
      {"movePointer", "{" + uuid + R"(,"x":true,"y":0.5})", "protocolError"},
  };
  for (const Case& row : cases) {
    const Result result = route(approval(row.action, routedArguments(row.arguments)));
    EXPECT_EQ(code(result), row.code) << row.action << " " << row.arguments;
    EXPECT_TRUE(routed_.empty()) << row.action << ": no helper request";
    EXPECT_FALSE(permitted()) << row.action << ": no permit";
    EXPECT_TRUE(leaseFiles().empty()) << row.action;
    EXPECT_EQ(menuWrites_, 0);
  }
}

TEST_F(RoutingTest, StatusAnswersOnlineWithoutAnythingElse) {
  const Result status = route(command("status"));
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(RemoteJSON::Value(*status).dump(), R"({"online":true})");
  EXPECT_TRUE(routed_.empty());
  EXPECT_FALSE(permitted());
}

TEST_F(RoutingTest, WellFormedArgumentsReachTheFirstCall) {
  // The helper reads: one request each, with only its operation set.
  struct Read {
    const char* action;
    std::string arguments;
    const char* operation;
  };
  const std::string uuid = std::string(R"("displayUUID":")") + kRoutedUUID + R"(")";
  for (const Read& row : {Read{"displayModes", "{" + uuid + R"(,"offset":0,"limit":1})", "displaySettings"},
                          Read{"displayModes", "{" + uuid + R"(,"offset":0,"limit":64})", "displaySettings"},
                          Read{"displayModes", "{" + uuid + R"(,"offset":1e300,"limit":64})", "displaySettings"},
                          Read{"displays", "{}", "snapshot"}, Read{"power", "{}", "macPowerSettings"},
                          Read{"rotation", "{}", "screenRotation"}}) {
    const Result result = route(approval(row.action, routedArguments(row.arguments)));
    ASSERT_FALSE(routed_.empty()) << row.action << " " << row.arguments;
    json::Json asked = routed_[0].second.toJson();
    asked.erase("protocolVersion");  // the model stamps every request
    EXPECT_EQ(asked, (json::Json{{"operation", row.operation}})) << row.action << ": only the operation is set";
    EXPECT_EQ(routed_[0].first, "") << "this Mac's own helper";
    EXPECT_FALSE(permitted()) << row.action;
  }

  // The writes: a permit first.
  for (const char* desired : {"0", "1"}) {
    route(approval("setMonitorControl", monitorWrite(desired)));
    EXPECT_TRUE(permitted()) << desired;
  }
  route(approval("setShortcuts", shortcutEdit(sevenSwitches())));
  EXPECT_TRUE(permitted()) << "seven distinct switches pass the switch";
  EXPECT_EQ(recording_->sharedFields,
            (std::set<std::string>{"all", "arrows", "dismiss", "dismissControlEscape", "focus", "local", "reset"}));
  route(approval("dismissNotifications", {}));
  EXPECT_TRUE(permitted());

  route(approval("monitorControls", {}));
  EXPECT_EQ(menuReads_, 1);
}

TEST_F(RoutingTest, WithoutTheGateChangesAreRefusedEachWithItsOwnCode) {
  allowed_ = false;
  const std::string uuid = std::string(R"("displayUUID":")") + kRoutedUUID + R"(")";
  struct Case {
    RemoteCommand command;
    const char* code;
  };
  const Case cases[] = {
      {approval("setDisplayName", routedArguments(R"({"screenID":"s","expected":"e","name":"n"})")), "busy"},
      {approval("click", routedArguments("{" + uuid + R"(,"x":0.5,"y":0.5,"button":"left","count":1})")), "busy"},
      {approval("scroll", routedArguments(R"({"deltaX":1,"deltaY":0})")), "busy"},
      {approval("key", routedArguments(R"({"keyCode":1,"modifiers":[]})")), "busy"},
      {approval("text", routedArguments(R"({"text":"a"})")), "busy"},
      {approval("setPower", routedArguments(R"({"change":{}})")), "busy"},
      {approval("dismissNotifications", {}), "busy"},
      {setDisplay(), "busy"},
      // The rest of the changes call it a malformed request.
      {approval("movePointer", routedArguments("{" + uuid + R"(,"x":0.5,"y":0.5})")), "protocolError"},
      {approval("setShortcuts", shortcutEdit(sevenSwitches())), "protocolError"},
      {approval("setMonitorControl", monitorWrite("1")), "protocolError"},
      {approval("setRotation", baseline(R"({"machineID":"m","displays":[]})")), "protocolError"},
  };
  for (const Case& row : cases) {
    EXPECT_EQ(code(route(row.command)), row.code) << row.command.action;
    EXPECT_FALSE(permitted()) << row.command.action;
    EXPECT_TRUE(recording_->executed.empty()) << row.command.action;
    EXPECT_EQ(dismissals_ + menuWrites_, 0) << row.command.action;
  }

  // A desk settings read still runs, and without a permit.
  route(approval("displayNames", {}));
  ASSERT_EQ(recording_->executed.size(), 1u);
  EXPECT_EQ(recording_->executed[0].action, "displayNames");
  EXPECT_FALSE(recording_->executed[0].permit);
  EXPECT_FALSE(permitted());
}

TEST_F(RoutingTest, TurningAgentModeOffAndLockingNeverAskTheGateFirst) {
  allowed_ = false;
  const Result stopped = route(approval("setAgentMode", routedArguments(R"({"enabled":false})")));
  EXPECT_NE(code(stopped), "busy");
  EXPECT_EQ(allowedAsks_, 0) << "stopping is never gated";
  EXPECT_TRUE(dispatcher_->hasAgent()) << "the stop reached the agent controller";

  // Whatever the lock asks later, agent mode is closed first.
  std::optional<bool> agentAtFirstAsk;
  Dispatcher::Environment environment = this->environment();
  auto dispatcher = std::make_unique<Dispatcher>(
      QPointer<QuorvaneModel>(model_.get()),
      [&] {
        if (!agentAtFirstAsk) agentAtFirstAsk = dispatcher_->hasAgent();
        return false;
      },
      [this](const RemoteExecutionContext&) { return authority_; }, [this] { return menu_; }, notifications_,
      recording_, std::move(environment));
  dispatcher_ = std::move(dispatcher);
  (void)run(dispatcher_->execute(approval("lock", {}), grantedContext()));
  EXPECT_TRUE(dispatcher_->hasAgent()) << "every peer's agent mode was closed";
  if (agentAtFirstAsk) {
    EXPECT_TRUE(*agentAtFirstAsk);
  }
}

TEST_F(RoutingTest, DismissingNotificationsNeedsAccessibilityTrust) {
  trusted_ = false;
  EXPECT_EQ(code(route(approval("dismissNotifications", {}))), "permissionRequired");
  EXPECT_FALSE(permitted());
  notifications_.reset();
  trusted_ = true;
  EXPECT_EQ(code(route(approval("dismissNotifications", {}))), "busy") << "no controller to ask";
}

TEST_F(RoutingTest, WithoutAStatusMenuAReadIsOfflineAndAWriteMalformed) {
  menu_.reset();
  EXPECT_EQ(code(route(approval("monitorControls", {}))), "offline");
  EXPECT_EQ(code(route(approval("setMonitorControl", monitorWrite("1")))), "protocolError");
  EXPECT_FALSE(permitted());
}

TEST_F(RoutingTest, APowerChangeWaitsForEveryDeskActivityAndLeavesTheOwnersBusyAlone) {
  struct Case {
    const char* name;
    std::function<void(QuorvaneModel&)> arrange;
    std::function<void(QuorvaneModel&)> undo;
  };
  const Case cases[] = {
      {"a display settings preview",
       [](QuorvaneModel& owner) {
         owner.displaySettings().previewSteps.push_back({"", "T1"});
       },
       [](QuorvaneModel& owner) { owner.displaySettings().previewSteps.clear(); }},
      {"a pending desk edit", [](QuorvaneModel& owner) { owner.pendingDeskEdit = PendingDeskEdit{}; },
       [](QuorvaneModel& owner) { owner.pendingDeskEdit.reset(); }},
      {"a drag", [](QuorvaneModel& owner) { owner.dragStart["s"] = Frame{}; },
       [](QuorvaneModel& owner) { owner.dragStart.clear(); }},
      {"unsaved edits", [](QuorvaneModel& owner) { owner.dirty = true; },
       [](QuorvaneModel& owner) { owner.dirty = false; }},
      {"a desk request", [](QuorvaneModel& owner) { owner.processingDeskRequest = true; },
       [](QuorvaneModel& owner) { owner.processingDeskRequest = false; }},
  };
  for (const Case& row : cases) {
    row.arrange(*model_);
    EXPECT_EQ(code(route(approval("setPower", routedArguments(R"({"change":{}})")))), "busy") << row.name;
    EXPECT_FALSE(model_->busy.get()) << row.name;
    row.undo(*model_);
  }
  model_->busy = true;
  EXPECT_EQ(code(route(approval("setPower", routedArguments(R"({"change":{}})")))), "busy");
  EXPECT_TRUE(model_->busy.get()) << "another's busy stays";
}

TEST_F(RoutingTest, AHeldTransactionSkipsOnlyTheBusyTestOfTheDeskItself) {
  // The approval's admission raised busy and marks the desk request for this
  // very execution: the display change goes on past both.
  const Result held = route(setDisplay());
  EXPECT_NE(code(held), "busy");
  EXPECT_FALSE(model_->busy.get()) << "given back at the exit";

  // A preview still stops it.
  model_->displaySettings().previewSteps.push_back({"", "T1"});
  EXPECT_EQ(code(route(setDisplay())), "busy");
  model_->displaySettings().previewSteps.clear();
  EXPECT_FALSE(model_->busy.get());
}

TEST_F(RoutingTest, DeskSettingsJoinTheHeldTransactionAndTakeAPermitOnlyToWrite) {
  const Result layout = route(setLayout());
  ASSERT_EQ(recording_->executed.size(), 1u) << code(layout);
  EXPECT_EQ(recording_->executed[0].action, "setLayout");
  EXPECT_TRUE(recording_->executed[0].permit);
  EXPECT_TRUE(recording_->executed[0].transaction) << "the held transaction is handed on";
  EXPECT_TRUE(permitted());

  route(approval("setDisplayName", routedArguments(R"({"screenID":"s","expected":"e","name":"n"})")));
  ASSERT_EQ(recording_->executed.size(), 1u);
  EXPECT_TRUE(recording_->executed[0].permit);
  EXPECT_FALSE(recording_->executed[0].transaction);

  route(approval("layout", {}));
  ASSERT_EQ(recording_->executed.size(), 1u);
  EXPECT_FALSE(recording_->executed[0].permit);
  EXPECT_FALSE(permitted());
}

TEST_F(RoutingTest, ShortcutsAreAdmittedAgainstTheSharedGrantFirst) {
  EXPECT_EQ(code(route(approval("shortcuts", {}), grantedContext(std::nullopt))), "forbidden");
  EXPECT_EQ(recording_->shared, std::vector<std::string>{"shortcuts"});
  allowed_ = false;
  EXPECT_EQ(code(route(approval("setShortcuts", shortcutEdit("{}")), grantedContext(std::nullopt))), "forbidden")
      << "the grant is tested before the gate and the arguments";
}

}  // namespace
}  // namespace tw::testing
