#include "remote/checks/control_shared_grant_check.hpp"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <functional>

#include "platform/runtime/clock/manual_clock.hpp"
#include "remote/checks/control_publication_planning.hpp"
#include "remote/checks/testing_control_checks.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
namespace fixture = tw::testing;
using Check = ControlSharedGrantCheck;

constexpr int64_t kNow = 1'800'000'000;
const std::string kGrantedScreen = std::string("d1/") + fixture::kFirstDisplay;
const std::string kOtherScreen = std::string("d1/") + fixture::kSecondDisplay;

std::set<std::string> allSwitches() {
  const auto& names = ControlSharedGrant::shortcutSwitches();
  return {names.begin(), names.end()};
}

// A desk storage folder, a grant over it for both screens and every group,
// and the context of a request by the grant's actor.
struct GrantScene {
  GrantScene() {
    fs::create_directories(storage);
    fs::create_directories(root / "sibling");
    fs::create_directory_symlink(storage, root / "link");
    grant = {"actor-1",
             "generation-1",
             fs::canonical(storage).string(),
             "Desk",
             {"displayNames", "setDisplayName", "layout", "setLayout", "textSize", "setTextSize", "shortcuts",
              "setShortcuts", "setRotation", "setAgentMode"},
             {"names", "layout", "size", "shortcuts"},
             {"names", "layout", "size", "shortcuts", "inventory"},
             {kGrantedScreen, kOtherScreen},
             allSwitches(),
             allSwitches(),
             kNow + 60};
    context.authorizationID = "actor-1";
    context.consentGeneration = "generation-1";
    context.scope = {501, "session-1", RemoteConsoleScope::State::unlocked, "epoch-1", 100007, false};
    context.grantedCaps = {RemoteCapability::displayWrite, RemoteCapability::agentMode};
  }

  std::string require(std::string_view action, const fs::path& at, std::string_view profile = "Desk",
                      std::set<std::string> screens = {}, std::set<std::string> fields = {}) const {
    const auto checked = Check::require(grant, context, action, at, profile, screens, fields, clock);
    return checked ? "admitted" : std::string(checked.error().code());
  }

  std::string publish(const ControlPublicationPlan& plan, std::string_view profile = "Desk") const {
    const auto checked = Check::requirePublication(grant, plan, context, storage, profile, clock);
    return checked ? "admitted" : std::string(checked.error().code());
  }

  QTemporaryDir temporary;
  fs::path root = temporary.path().toStdString();
  fs::path storage = root / "desk";
  ControlSharedGrant grant;
  RemoteExecutionContext context;
  platform::ManualClock clock{std::chrono::seconds(kNow) + std::chrono::milliseconds(999)};
};

TEST(ControlSharedGrantCheck, RequireAdmitsOneSettingsActionInItsOrder) {
  using Change = std::function<void(GrantScene&)>;
  struct Case {
    const char* name;
    std::string action;
    Change change;
    std::string expected;
    std::string profile = "Desk";
    std::set<std::string> screens = {};
    std::set<std::string> fields = {};
    std::string at = "desk";
  };
  const auto nothing = [](GrantScene&) {};
  const Case cases[] = {
      {"every group admitted", "setLayout", nothing, "admitted", "Desk", {kGrantedScreen}, {}},
      {"expires this second", "layout", [](auto& t) { t.grant.expiresAt = kNow; }, "expired"},
      {"expires next second", "layout", [](auto& t) { t.grant.expiresAt = kNow + 1; }, "admitted"},
      {"no expiry", "layout", [](auto& t) { t.grant.expiresAt.reset(); }, "admitted"},
      // Expiry speaks before every other step.
      {"expired and unknown", "status", [](auto& t) { t.grant.expiresAt = kNow - 5; }, "expired"},
      {"shortcuts in another profile", "setShortcuts", nothing, "admitted", "Other", {}, {"focus"}},
      {"layout in another profile", "setLayout", nothing, "forbidden", "Other"},
      {"six switches readable", "shortcuts", [](auto& t) { t.grant.shortcutReadFields.erase("focus"); }, "forbidden"},
      {"switch not writable", "setShortcuts", [](auto& t) { t.grant.shortcutFields.erase("reset"); }, "forbidden", "Desk",
       {}, {"reset"}},
      {"layout read only", "layout", [](auto& t) { t.grant.publications.erase("layout"); }, "admitted"},
      {"layout written without publishing", "setLayout", [](auto& t) { t.grant.publications.erase("layout"); },
       "forbidden"},
      {"layout not readable", "layout", [](auto& t) { t.grant.reads.erase("layout"); }, "forbidden"},
      {"listed without a group", "setRotation", nothing, "forbidden"},
      {"not listed", "textSize", [](auto& t) { t.grant.actions.erase("textSize"); }, "forbidden"},
      {"another actor", "layout", [](auto& t) { t.context.authorizationID = "actor-2"; }, "forbidden"},
      {"another consent", "layout", [](auto& t) { t.context.consentGeneration = "generation-2"; }, "forbidden"},
      {"no consent", "layout", [](auto& t) { t.context.consentGeneration.reset(); }, "forbidden"},
      {"storage through a link", "layout", nothing, "admitted", "Desk", {}, {}, "link"},
      {"storage with dot segments", "layout", nothing, "admitted", "Desk", {}, {}, "sibling/../desk"},
      {"sibling storage", "layout", nothing, "forbidden", "Desk", {}, {}, "sibling"},
      {"relative storage", "layout", nothing, "forbidden", "Desk", {}, {}, ""},
      {"screen outside the grant", "setDisplayName", [](auto& t) { t.grant.screens.erase(kOtherScreen); }, "forbidden",
       "Desk", {kOtherScreen}},
      {"capabilities do not count", "setLayout", [](auto& t) { t.context.grantedCaps.clear(); }, "admitted"},
  };
  for (const auto& c : cases) {
    GrantScene fresh;
    c.change(fresh);
    const fs::path at = c.at.empty() ? fs::path("desk") : fresh.root / c.at;
    EXPECT_EQ(fresh.require(c.action, at, c.profile, c.screens, c.fields), c.expected) << c.name;
  }
}

TEST(ControlSharedGrantCheck, RequirePublicationCoversPlanCapabilityAndWorkDisplay) {
  const auto planOf = [](const std::string& action, const std::string& arguments,
                         std::optional<ControlWorkPublicationBinding> work = std::nullopt) {
    return **ControlPublicationPlanning::make(fixture::commandOf(action, arguments), fixture::kOwner,
                                              fixture::ownerScreens(), {}, work);
  };
  const auto layout = planOf("setLayout", "{\"positions\":{\"" + kGrantedScreen + "\":{},\"" + kOtherScreen + "\":{}}}");
  const auto agent = planOf("setAgentMode", R"({"enabled":true})", fixture::workBinding());

  using Change = std::function<void(GrantScene&, ControlPublicationPlan&)>;
  struct Case {
    const char* name;
    const ControlPublicationPlan* plan;
    Change change;
    std::string expected;
    std::string profile = "Desk";
  };
  const auto nothing = [](GrantScene&, ControlPublicationPlan&) {};
  const Case cases[] = {
      {"layout covered", &layout, nothing, "admitted"},
      {"agent mode covered", &agent, nothing, "admitted"},
      {"expired", &layout, [](auto& t, auto&) { t.grant.expiresAt = kNow; }, "expired"},
      {"capability lacking", &layout, [](auto& t, auto&) { t.context.grantedCaps = {RemoteCapability::agentMode}; },
       "forbidden"},
      {"action outside the schema", &layout, [](auto&, auto& p) { p.action = "rearrange"; }, "forbidden"},
      {"action not granted", &layout, [](auto& t, auto&) { t.grant.actions.erase("setLayout"); }, "forbidden"},
      {"another actor", &layout, [](auto& t, auto&) { t.context.authorizationID = "actor-2"; }, "forbidden"},
      {"profile always counts", &layout, nothing, "forbidden", "Other"},
      {"screen outside the grant", &layout, [](auto& t, auto&) { t.grant.screens.erase(kOtherScreen); }, "forbidden"},
      {"read not granted", &layout,
       [](auto& t, auto& p) {
         p.requiredReads = {"layout"};
         t.grant.reads.erase("layout");
       },
       "forbidden"},
      {"inventory not publishable", &layout, [](auto& t, auto&) { t.grant.publications.erase("inventory"); },
       "forbidden"},
      {"no work identity granted", &agent, [](auto& t, auto&) { t.grant.workIdentity.reset(); }, "forbidden"},
      {"another work identity", &agent, [](auto& t, auto&) { t.grant.workIdentity->width = 2560; }, "forbidden"},
      {"console without audit id", &agent, [](auto& t, auto&) { t.context.scope.auditID.reset(); }, "forbidden"},
      {"console of another session", &agent, [](auto& t, auto&) { t.context.scope.sessionID = "session-2"; },
       "forbidden"},
      {"console of another user", &agent, [](auto& t, auto&) { t.context.scope.userID = 502; }, "forbidden"},
      {"binding with a bad digest", &agent, [](auto&, auto& p) { p.work->identity.workProfileDigest += "="; },
       "protocolError"},
      {"binding with a bad size", &agent, [](auto&, auto& p) { p.work->identity.height = 100; }, "storage"},
      {"binding with a bad token", &agent, [](auto&, auto& p) { p.work->expectedAllocationToken = "token"; },
       "forbidden"},
  };
  for (const auto& c : cases) {
    GrantScene fresh;
    fresh.grant.workIdentity = fixture::workBinding().identity;
    auto plan = *c.plan;
    c.change(fresh, plan);
    EXPECT_EQ(fresh.publish(plan, c.profile), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tw
