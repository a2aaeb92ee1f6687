#include "dispatcher/action_availability.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "dispatcher/testing_routing.hpp"
#include "platform/sim/input/sim_event_poster.hpp"
#include "platform/sim/security/sim_permissions.hpp"

namespace tw::testing {
namespace {

using Reasons = std::map<std::string, std::string>;

class AvailabilityTest : public RoutingTest {
 protected:
  // This Mac with everything in place.
  AvailabilityFacts facts() const {
    return {.console = console(), .postAccess = true, .screenCapture = true, .secureInput = false};
  }
  AvailabilitySources sources() {
    return {.accessibilityTrusted = [this] { return trusted_; },
            .statusMenu = [this] { return menu_.has_value(); },
            .lockAvailable = [this] { return lockAvailable_; },
            .agentEligible = [this] { return agentEligible_; },
            .rotationTool = [this] { return rotationTool_; },
            .owner = model_.get(),
            .settings = recording_.get(),
            .agentState = "inactive"};
  }
  RemoteExecutionContext everything(bool approved, std::optional<ControlSharedGrant> grant = std::nullopt) {
    RemoteExecutionContext granted = grantedContext(std::move(grant));
    granted.controlsApproved = approved;
    return granted;
  }

  // Each reported action with its reason, "available" when it has none.
  static Reasons reasons(const RemoteJSON::Object& report) {
    Reasons found;
    for (const auto& entry : report.at("actions")) {
      const bool available = entry.at("available").get<bool>();
      EXPECT_EQ(entry.contains("reason"), !available) << entry.dump();
      found[entry.at("action").get<std::string>()] = available ? "available" : entry.at("reason").get<std::string>();
    }
    return found;
  }
  std::string reasonOf(const std::string& action, const RemoteExecutionContext& context, const AvailabilityFacts& at) {
    return reasons(availabilityReport(context, at, sources())).at(action);
  }

  bool lockAvailable_ = true;
  bool agentEligible_ = true;
  bool rotationTool_ = true;
};

TEST_F(AvailabilityTest, TheLastFailingRuleGivesTheReason) {
  AvailabilityFacts locked = facts();
  locked.console.state = RemoteConsoleScope::State::locked;
  lockAvailable_ = false;
  EXPECT_EQ(reasonOf("lock", everything(true), locked), "unsupported")
      << "the lock entry point comes after the console";
  lockAvailable_ = true;
  EXPECT_EQ(reasonOf("lock", everything(true), locked), "authenticationRequired");

  AvailabilityFacts secure = facts();
  secure.secureInput = true;
  secure.postAccess = false;
  EXPECT_EQ(reasonOf("click", everything(true), secure), "authenticationRequired")
      << "secure keyboard entry comes after post access";
  secure.secureInput = false;
  EXPECT_EQ(reasonOf("click", everything(true), secure), "permissionRequired");

  recording_->localAnswer = false;
  EXPECT_EQ(reasonOf("setLayout", everything(false), facts()), "unsupported") << "the local desk comes last";
  recording_->localAnswer = true;
  EXPECT_EQ(reasonOf("setLayout", everything(false), facts()), "permissionRequired");

  agentEligible_ = false;
  EXPECT_EQ(reasonOf("setAgentMode", everything(true), facts()), "unsupported")
      << "eligibility comes after the grant's publication";

  menu_.reset();
  EXPECT_EQ(reasonOf("monitorControls", everything(false), facts()), "unavailable");
  EXPECT_EQ(reasonOf("setMonitorControl", everything(true), facts()), "unavailable");

  trusted_ = false;
  EXPECT_EQ(reasonOf("dismissNotifications", everything(true), facts()), "permissionRequired");
  rotationTool_ = false;
  EXPECT_EQ(reasonOf("rotation", everything(true), facts()), "unsupported");

  AvailabilityFacts noCapture = facts();
  noCapture.screenCapture = false;
  EXPECT_EQ(reasonOf("captureChunk", everything(true), noCapture), "permissionRequired");
  EXPECT_EQ(reasonOf("releaseCapture", everything(true), noCapture), "available");
}

TEST_F(AvailabilityTest, TheLegacyReadsAreAvailableOnceGrantedWhateverTheMacsState) {
  AvailabilityFacts worst{.console = console(), .postAccess = false, .screenCapture = false, .secureInput = true};
  worst.console.state = RemoteConsoleScope::State::locked;
  trusted_ = lockAvailable_ = agentEligible_ = rotationTool_ = false;
  menu_.reset();
  recording_->localAnswer = false;
  const Reasons found = reasons(availabilityReport(everything(false), worst, sources()));
  for (const char* action : {"status", "displays", "displayModes", "power", "releaseCapture"}) {
    EXPECT_EQ(found.at(action), "available") << action;
  }
  EXPECT_EQ(found.at("capabilities"), "permissionRequired") << "not a legacy action: it needs the approval";
}

TEST_F(AvailabilityTest, AGrantThatPublishesEveryGeometryEffectOpensTheGeometryActions) {
  const Reasons without = reasons(availabilityReport(everything(true), facts(), sources()));
  const Reasons with = reasons(availabilityReport(everything(true, grant()), facts(), sources()));
  for (const char* action : {"setDisplay", "setAgentMode", "setLayout", "setTextSize", "setIndividualSize", "layout",
                             "shortcuts", "displayNames"}) {
    EXPECT_EQ(without.at(action), "permissionRequired") << action;
    EXPECT_EQ(with.at(action), "available") << action;
  }
  ControlSharedGrant partial = grant();
  partial.publications.erase("inventory");
  const Reasons short_ = reasons(availabilityReport(everything(true, partial), facts(), sources()));
  EXPECT_EQ(short_.at("setLayout"), "permissionRequired");
  EXPECT_EQ(short_.at("setDisplay"), "permissionRequired");
  partial = grant();
  partial.actions.erase("setDisplay");
  EXPECT_EQ(reasons(availabilityReport(everything(true, partial), facts(), sources())).at("setDisplay"),
            "permissionRequired");
}

TEST_F(AvailabilityTest, OnlyGrantedActionsAreListedAndAGoneOwnerSkipsTheDeskRules) {
  RemoteExecutionContext none = everything(true);
  none.grantedCaps.clear();
  const RemoteJSON::Object empty = availabilityReport(none, facts(), sources());
  EXPECT_EQ(RemoteJSON::Value(empty).dump(), R"({"actions":[],"agentMode":"inactive","consoleState":"unlocked"})");

  RemoteExecutionContext reads = everything(true);
  reads.grantedCaps = {RemoteCapability::settingsRead};
  recording_->localAnswer = false;
  AvailabilitySources gone = sources();
  gone.owner = nullptr;
  EXPECT_EQ(RemoteJSON::Value(availabilityReport(reads, facts(), gone).at("actions")).dump(),
            R"([{"action":"displayNames","available":true,"capability":"settings.read"},)"
            R"({"action":"shortcuts","available":true,"capability":"settings.read"}])");
}

TEST_F(AvailabilityTest, TheRotationToolIsFoundInAnyOfItsThreeFolders) {
  EXPECT_FALSE(rotationToolInstalled()) << "not installed on a new simulated Mac";
  for (const char* folder : {"/opt/local/bin", "/usr/local/bin", "/opt/homebrew/bin"}) {
    ASSERT_EQ(sim({"program", "install", "displayplacer", folder}), 0);
    EXPECT_TRUE(rotationToolInstalled()) << folder;
  }
  ASSERT_EQ(sim({"program", "remove", "displayplacer"}), 0);
  EXPECT_FALSE(rotationToolInstalled());
}

TEST_F(AvailabilityTest, TheSimulatedMacAnswersCapabilitiesForEveryGrantedAction) {
  const std::string ownID = ownBundleIdentifier();
  ASSERT_EQ(sim({"permissions", "set", ownID, "accessibility", "on", "post", "on", "capture", "on"}), 0);
  ASSERT_EQ(sim({"program", "install", "displayplacer", "/opt/homebrew/bin"}), 0);
  const platform::sim::SimHome home(home_);
  platform::sim::SimPermissions permissions(home);
  const platform::sim::SimConsole platformConsole(home);
  const platform::sim::SimScreenLock lock(home);

  Dispatcher::Environment environment = this->environment();
  environment.permissions = &permissions;
  environment.platformConsole = &platformConsole;
  environment.lockFacilities = [&] { return RemoteLock::Facilities{lock, platformConsole, clock_, {}}; };
  auto dispatcher = std::make_unique<Dispatcher>(
      QPointer<QuorvaneModel>(model_.get()), [] { return true; },
      [this](const RemoteExecutionContext&) { return authority_; }, [this] { return menu_; }, notifications_,
      recording_, std::move(environment));
  const Result answer = run(dispatcher->execute(command("capabilities"), everything(true)));
  ASSERT_TRUE(answer) << answer.error();

  EXPECT_EQ(answer->size(), 3u);
  EXPECT_EQ(answer->at("consoleState"), "unlocked");
  EXPECT_EQ(answer->at("agentMode"), "inactive");
  std::vector<std::string> order;
  for (const auto& entry : answer->at("actions")) order.push_back(entry.at("action").get<std::string>());
  EXPECT_EQ(order, (std::vector<std::string>{"capabilities",
                                             "capture",
                                             "captureChunk",
                                             "click",
                                             "dismissNotifications",
                                             "displayModes",
                                             "displayNames",
                                             "displays",
                                             "key",
                                             "layout",
                                             "lock",
                                             "monitorControls",
                                             "movePointer",
                                             "power",
                                             "releaseCapture",
                                             "rotation",
                                             "scroll",
                                             "setAgentMode",
                                             "setDisplay",
                                             "setDisplayName",
                                             "setIndividualSize",
                                             "setLayout",
                                             "setMonitorControl",
                                             "setPower",
                                             "setRotation",
                                             "setShortcuts",
                                             "setTextSize",
                                             "shortcuts",
                                             "status",
                                             "text",
                                             "textSize"}));
  Reasons expected;
  for (const std::string& action : order) expected[action] = "available";
  for (const char* action : {"displayNames", "layout", "setDisplay", "setDisplayName", "setIndividualSize", "setLayout",
                             "setShortcuts", "setTextSize", "shortcuts", "textSize"}) {
    expected[action] = "permissionRequired";
  }
  expected["setAgentMode"] = "unsupported";
  EXPECT_EQ(reasons(*answer), expected);
  for (const auto& entry : answer->at("actions")) {
    const auto& schema = RemoteCommand::schema().at(entry.at("action").get<std::string>());
    EXPECT_EQ(entry.at("capability"), std::string(rawValue(schema.capability)));
  }
}

}  // namespace
}  // namespace tw::testing
