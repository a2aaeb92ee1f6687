// The permission vocabulary: names, texts and panes, the native status's JSON
// form, and the evaluation of facts into setup states.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "app/permissions/app_permission.hpp"
#include "app/permissions/app_permission_native_status.hpp"
#include "app/permissions/app_permission_setup.hpp"
#include "app/permissions/permission_text.hpp"
#include "bundle/strings_file.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"

namespace tw {
namespace {

using P = AppPermission;
using S = AppPermissionSetupState;
using Login = AppPermissionLoginStatus;

AppPermissionNativeStatus agent(bool accessibility, bool inputMonitoring, bool connectionVerified = false) {
  return {"com.vesk.Quorvane.background", accessibility, inputMonitoring, connectionVerified, std::nullopt};
}

AppPermissionNativeStatus window(std::optional<Login> login) {
  return {"com.vesk.Quorvane", true, true, false, login};
}

TEST(AppPermission, NamesPanesAndRequests) {
  std::vector<std::string> raw;
  for (const auto permission : AppPermissionInfo::allCases) {
    raw.emplace_back(rawValue(permission));
    EXPECT_EQ(AppPermissionInfo::fromRawValue(rawValue(permission)), permission);
  }
  EXPECT_EQ(raw, (std::vector<std::string>{"accessibility", "inputMonitoring", "localNetwork", "loginItems",
                                           "remoteLogin"}));
  EXPECT_EQ(AppPermissionInfo::settingsURL(P::inputMonitoring),
            "x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent");
  EXPECT_EQ(AppPermissionInfo::settingsURL(P::remoteLogin),
            "x-apple.systempreferences:com.apple.Sharing-Settings.extension?Services_RemoteLogin");

  const std::pair<std::string, std::optional<P>> requests[] = {
      {"physicalWake", P::inputMonitoring}, {"mediaKeys", P::accessibility},
      {"displayConnections", P::accessibility}, {"loginItems", P::loginItems},
      {"", std::nullopt}, {"Accessibility", std::nullopt}, {"camera", std::nullopt}};
  for (const auto& [name, expected] : requests) EXPECT_EQ(AppPermissionInfo::requested(name), expected) << name;
}

TEST(AppPermission, TitlesGoThroughThePermissionsTable) {
  EXPECT_EQ(AppPermissionSetupStateInfo::titleKey(S::off), "Off \xC2\xB7 Optional");
  EXPECT_EQ(AppPermissionSetupStateInfo::titleKey(S::checking), "Checking\xE2\x80\xA6");

  TextTables tables;
  tables.permissions = {{"Input Monitoring", "입력 모니터링"}, {"Setup required", "설정 필요"}};
  tables.interface = {{"Allowed", "from the wrong table"}};
  EXPECT_EQ(AppPermissionInfo::title(P::inputMonitoring, tables), "입력 모니터링");
  EXPECT_EQ(AppPermissionSetupStateInfo::title(S::needsSetup, tables), "설정 필요");
  EXPECT_EQ(AppPermissionSetupStateInfo::title(S::allowed, tables), "Allowed");
  EXPECT_EQ(PermissionText::string("Could not open System Settings.", tables), "Could not open System Settings.");
}

// Both shipped tables parse and carry every title, the Korean one translated.
TEST(AppPermission, ShippedTablesHoldEveryTitle) {
  std::vector<std::string> keys = {"Could not open System Settings."};
  for (const auto permission : AppPermissionInfo::allCases) {
    keys.emplace_back(AppPermissionInfo::titleKey(permission));
  }
  for (int state = 0; state <= static_cast<int>(S::checking); ++state) {
    keys.emplace_back(AppPermissionSetupStateInfo::titleKey(static_cast<S>(state)));
  }
  for (const std::string language : {"en", "ko"}) {
    std::ifstream in(testing::sourceDirectory() / "bundle/resources" / (language + ".lproj") / "Permissions.strings");
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto table = StringsFile::parse(bytes);
    ASSERT_TRUE(table) << language;
    for (const auto& key : keys) {
      const auto entry = table->find(key);
      ASSERT_NE(entry, table->end()) << language << ": " << key;
      if (language == "en") {
        EXPECT_EQ(entry->second, key);
      } else {
        EXPECT_NE(entry->second, key);
      }
    }
  }
}

TEST(AppPermissionNativeStatus, JsonForm) {
  const AppPermissionNativeStatus withLogin = window(Login::approval);
  EXPECT_EQ(withLogin.toJson().dump(),
            R"({"bundleID":"com.vesk.Quorvane","accessibility":true,"inputMonitoring":true,)"
            R"("connectionVerified":false,"login":"approval"})");
  EXPECT_EQ(agent(false, true).toJson().dump(),
            R"({"bundleID":"com.vesk.Quorvane.background","accessibility":false,"inputMonitoring":true,)"
            R"("connectionVerified":false})");

  const auto reply = json::decode<AppPermissionNativeStatus>(
      R"({"schema":1,"bundleID":"x","accessibility":true,"inputMonitoring":false,"connectionVerified":true})");
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, (AppPermissionNativeStatus{"x", true, false, true, std::nullopt}));
  for (const char* bad : {R"({"bundleID":"x","accessibility":true,"inputMonitoring":false})",
                          R"({"bundleID":"x","accessibility":1,"inputMonitoring":false,"connectionVerified":true})",
                          R"({"bundleID":"x","accessibility":true,"inputMonitoring":false,"connectionVerified":true,)"
                          R"("login":"maybe"})"}) {
    EXPECT_FALSE(json::decode<AppPermissionNativeStatus>(bad)) << bad;
  }
}

struct EvaluateCase {
  const char* name;
  AppPermissionFacts facts;
  AppPermissionContext context;
  std::map<P, S> states;  // the states the case is about
  std::set<P> required;
  bool needsSetup;
  bool complete;
};

TEST(AppPermissionSetup, Evaluate) {
  const std::set<P> base = {P::accessibility, P::inputMonitoring};
  const std::set<P> severalMacs = {P::accessibility, P::inputMonitoring, P::localNetwork, P::remoteLogin};
  const EvaluateCase cases[] = {
      {"nothing known",
       {},
       {false, false},
       {{P::accessibility, S::unknown},
        {P::inputMonitoring, S::unknown},
        {P::localNetwork, S::notNeeded},
        {P::remoteLogin, S::unknown},
        {P::loginItems, S::unknown}},
       base,
       false,
       false},
      {"input monitoring denied",
       {std::nullopt, agent(true, false), std::nullopt},
       {false, false},
       {{P::accessibility, S::allowed}, {P::inputMonitoring, S::needsSetup}},
       base,
       true,
       false},
      {"both granted on one Mac",
       {std::nullopt, agent(true, true), false},
       {false, false},
       {{P::remoteLogin, S::off}, {P::localNetwork, S::notNeeded}},
       base,
       false,
       true},
      {"remote login off on several Macs",
       {std::nullopt, agent(true, true, true), false},
       {true, true},
       {{P::remoteLogin, S::needsSetup}, {P::localNetwork, S::connected}},
       severalMacs,
       true,
       false},
      {"several Macs, verified by the agent only",
       {std::nullopt, agent(true, true, true), true},
       {true, false},
       {{P::localNetwork, S::unknown}, {P::remoteLogin, S::enabled}},
       severalMacs,
       false,
       false},
      {"several Macs, verified in the context only",
       {std::nullopt, agent(true, true, false), true},
       {true, true},
       {{P::localNetwork, S::unknown}},
       severalMacs,
       false,
       false},
      {"several Macs, all verified",
       {std::nullopt, agent(true, true, true), true},
       {true, true},
       {{P::localNetwork, S::connected}, {P::remoteLogin, S::enabled}},
       severalMacs,
       false,
       true},
      {"login item waits for approval",
       {window(Login::approval), agent(true, true), std::nullopt},
       {false, false},
       {{P::loginItems, S::needsApproval}},
       {P::accessibility, P::inputMonitoring, P::loginItems},
       true,
       false},
      {"login item unavailable", {window(Login::unavailable), agent(true, true), std::nullopt}, {false, false},
       {{P::loginItems, S::unknown}}, base, false, true},
      {"login item enabled", {window(Login::enabled), std::nullopt, std::nullopt}, {false, false},
       {{P::loginItems, S::enabled}, {P::accessibility, S::unknown}}, base, false, false},
      {"login item off", {window(Login::off), agent(true, true), std::nullopt}, {false, false},
       {{P::loginItems, S::off}}, base, false, true},
      {"window without login", {window(std::nullopt), agent(true, true), std::nullopt}, {false, false},
       {{P::loginItems, S::unknown}}, base, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto setup = AppPermissionSetup::evaluate(c.facts, c.context);
    EXPECT_EQ(setup.states.size(), 5u);
    for (const auto& [permission, state] : c.states) {
      EXPECT_EQ(setup.states.at(permission), state) << rawValue(permission);
    }
    EXPECT_EQ(setup.required, c.required);
    EXPECT_EQ(setup.needsSetup(), c.needsSetup);
    EXPECT_EQ(setup.complete(), c.complete);
  }
}

// A required permission without a state is not complete, and needs no setup.
TEST(AppPermissionSetup, RequiredWithoutAState) {
  AppPermissionSetup setup;
  setup.required = {P::accessibility};
  EXPECT_FALSE(setup.complete());
  EXPECT_FALSE(setup.needsSetup());
  setup.states[P::accessibility] = S::needsApproval;
  EXPECT_TRUE(setup.needsSetup());
  EXPECT_TRUE(AppPermissionSetup{}.complete());
}

}  // namespace
}  // namespace tw
