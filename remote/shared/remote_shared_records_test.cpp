#include <gtest/gtest.h>

#include <functional>

#include "remote/shared/remote_shared_authority_marker.hpp"
#include "remote/shared/remote_shared_canonical.hpp"
#include "remote/control/testing_work_identity.hpp"

namespace tw {
namespace {

constexpr const char* kSharedHost = "BQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQU";
constexpr const char* kSharedDevice = "BgYGBgYGBgYGBgYGBgYGBgYGBgYGBgYGBgYGBgYGBgY";
constexpr const char* kSharedIssuance = "CAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAg";
constexpr const char* kGeneration = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
constexpr const char* kScreenA = "d1/11111111-2222-4333-8444-555555555555";
constexpr const char* kScreenB = "d1/AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE";

RemoteSharedSelector nativeSelector() { return {"native", kSharedHost, kSharedDevice, kGeneration, std::nullopt}; }

std::string failureCode(const Expected<void, RemoteError>& checked) {
  return checked ? "passes" : std::string(checked.error().code());
}

// Reads names on two screens: the least a scope needs to pass.
RemoteSharedApprovalScope namesScope() {
  RemoteSharedApprovalScope scope;
  scope.approvalId = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
  scope.sid = nativeSelector();
  scope.caps = {"settings.read", "settings.write"};
  scope.installation = "com.vesk.Quorvane";
  scope.userID = 501;
  scope.consoleSessionID = "session-1";
  scope.consoleAuditID = 100007;
  scope.storage = "/Users/a/Library";
  scope.profileName = "Desk";
  scope.actions = {"displayNames"};
  scope.reads = {"names"};
  scope.screens = {kScreenA, kScreenB};
  scope.expiresAt = 1'800'000'000;
  return scope;
}

ControlWorkPublicationIdentity scopeWorkIdentity() { return testing::validWorkIdentity(); }

TEST(RemoteSharedSelector, KeyIsTheDigestOfItsSortedForm) {
  EXPECT_EQ(*nativeSelector().key(), "TX8abBp8VEdUis6ykFVypkWdaOUdJlIe75c0v7yZAu4");
  const RemoteSharedSelector delegated{"a1", kSharedHost, kSharedDevice, kGeneration, kSharedIssuance};
  EXPECT_EQ(*delegated.key(), "pGE2V0WyaQUGkLAAlnpqPfVMBjkGR5Vln3UiofZkIGI");
  EXPECT_EQ(*RemoteSharedCanonical::encode(delegated.toJson()),
            std::string(R"({"deviceId":")") + kSharedDevice + R"(","hostId":")" + kSharedHost + R"(","issuanceId":")" +
                kSharedIssuance + R"(","kind":"a1","pairGeneration":")" + kGeneration + R"("})");
}

TEST(RemoteSharedSelector, ValidationRefusesWithItsCode) {
  using Change = std::function<void(RemoteSharedSelector&)>;
  const std::pair<Change, const char*> cases[] = {
      {[](auto& s) { s.issuanceId = kSharedIssuance; }, "storage"},
      {[](auto& s) { s.kind = "a1"; }, "storage"},
      {[](auto& s) { s.kind = "A1"; s.issuanceId = kSharedIssuance; }, "storage"},
      {[](auto& s) { s.kind = "Native"; }, "storage"},
      {[](auto& s) { s.kind = "a1"; s.issuanceId = "CAgI"; }, "protocolError"},
      {[](auto& s) { s.hostId = "BQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQ"; }, "protocolError"},  // 31 bytes
      {[](auto& s) { s.hostId += "="; }, "protocolError"},
      {[](auto& s) { s.deviceId[0] = '+'; }, "protocolError"},
      {[](auto& s) { s.pairGeneration = "3F2504E0-4F89-41D3-9A0C-0305E82C3301"; }, "storage"},
      {[](auto& s) { s.pairGeneration = "3f2504e0-4f89-11d3-9a0c-0305e82c3301"; }, "storage"},
  };
  for (const auto& [change, expected] : cases) {
    auto selector = nativeSelector();
    change(selector);
    EXPECT_EQ(failureCode(selector.validate()), expected) << selector.kind << " " << selector.hostId;
    const auto key = selector.key();
    EXPECT_TRUE(!key && key.error().code() == expected);
  }
}

TEST(RemoteSharedApprovalScope, RulesRefuseWithStorage) {
  using Change = std::function<void(RemoteSharedApprovalScope&)>;
  const auto screensOf = [](int count) {
    std::vector<std::string> screens;
    for (int i = 0; i < count; ++i) {
      char key[40];
      std::snprintf(key, sizeof key, "d1/00000000-0000-4000-8000-%012d", i);
      screens.emplace_back(key);
    }
    return screens;
  };
  const auto actionsOf = [](int count) {
    static const char* all[] = {"displayNames", "displays", "layout", "power", "setDisplayName", "setShortcuts",
                                "setTextSize", "shortcuts", "status", "textSize", "setLayout", "setRotation", "x"};
    std::vector<std::string> actions(all, all + count);
    std::sort(actions.begin(), actions.end());
    return actions;
  };
  const auto layoutScope = [](RemoteSharedApprovalScope& s) {
    s.caps = {"display.read", "display.write", "settings.read"};
    s.actions = {"displayNames", "layout", "setLayout"};
    s.reads = {"layout", "names"};
  };
  const std::pair<const char*, Change> passing[] = {
      {"as made", [](auto&) {}},
      {"storage of 4096 bytes", [](auto& s) { s.storage = "/" + std::string(4095, 's'); }},
      {"screen key of 180 bytes", [](auto& s) { s.screens = {"d1/" + std::string(177, 'u')}; }},
      {"64 screens", [&](auto& s) { s.screens = screensOf(64); }},
      {"expires at 1", [](auto& s) { s.expiresAt = 1; }},
      {"expires at 2^53 - 2", [](auto& s) { s.expiresAt = (int64_t{1} << 53) - 2; }},
      {"no expiry", [](auto& s) { s.expiresAt.reset(); }},
      {"shortcuts without screens",
       [](auto& s) {
         s.reads = {"shortcuts"};
         s.actions = {"shortcuts"};
         s.publications.clear();
         s.screens.clear();
       }},
      {"renaming published",
       [](auto& s) {
         s.actions = {"displayNames", "setDisplayName"};
         s.publications = {"names"};
       }},
      {"layout published with its effects",
       [&](auto& s) {
         layoutScope(s);
         s.publications = {"inventory", "layout", "size"};
       }},
      {"agent mode over exactly the screens",
       [](auto& s) {
         s.caps = {"agent.mode", "settings.read"};
         s.actions = {"displayNames", "setAgentMode"};
         s.publications = {"inventory", "layout", "size"};
         s.workIdentity = scopeWorkIdentity();
       }},
      {"all twelve approvable actions",
       [](auto& s) {
         s.caps = {"agent.mode", "display.read", "display.write", "settings.read", "settings.write"};
         s.actions = {"displayNames", "layout",      "setAgentMode", "setDisplay",   "setDisplayName", "setIndividualSize",
                      "setLayout",    "setRotation", "setShortcuts", "setTextSize", "shortcuts",      "textSize"};
         s.reads = {"layout", "names", "shortcuts", "size"};
         s.publications = {"inventory", "layout", "names", "shortcuts", "size"};
         s.shortcutFields = {"all", "arrows", "dismiss", "dismissControlEscape", "focus", "local", "reset"};
         s.workIdentity = scopeWorkIdentity();
       }},
  };
  for (const auto& [name, change] : passing) {
    auto scope = namesScope();
    change(scope);
    EXPECT_EQ(failureCode(scope.validate()), "passes") << name;
  }

  const auto agentScope = [](RemoteSharedApprovalScope& s) {
    s.caps = {"agent.mode", "settings.read"};
    s.actions = {"displayNames", "setAgentMode"};
    s.publications = {"inventory", "layout", "size"};
    s.workIdentity = scopeWorkIdentity();
  };
  const std::pair<const char*, Change> failing[] = {
      {"caps out of order", [](auto& s) { s.caps = {"settings.write", "settings.read"}; }},
      {"a cap twice", [](auto& s) { s.caps = {"settings.read", "settings.read"}; }},
      {"screens out of order", [](auto& s) { std::swap(s.screens[0], s.screens[1]); }},
      {"a read twice", [](auto& s) { s.reads = {"names", "names"}; }},
      {"publications out of order", [](auto& s) { s.publications = {"size", "layout"}; }},
      {"switches out of order", [](auto& s) { s.shortcutFields = {"local", "all"}; }},
      {"actions out of order", [](auto& s) { s.actions = {"layout", "displayNames"}; }},
      {"unknown cap", [](auto& s) { s.caps = {"settings.read", "settings.sing"}; }},
      {"no caps", [](auto& s) { s.caps.clear(); }},
      {"no actions", [](auto& s) { s.actions.clear(); }},
      {"13 actions", [&](auto& s) { s.actions = actionsOf(13); }},
      {"approval id upper case", [](auto& s) { s.approvalId = "1B4E28BA-2FA1-41D2-883F-0016D3CCA427"; }},
      {"no installation", [](auto& s) { s.installation.clear(); }},
      {"no console session", [](auto& s) { s.consoleSessionID.clear(); }},
      {"relative storage", [](auto& s) { s.storage = "Users/a"; }},
      {"storage of 4097 bytes", [](auto& s) { s.storage = "/" + std::string(4096, 's'); }},
      {"no profile", [](auto& s) { s.profileName.clear(); }},
      {"screen key of 181 bytes", [](auto& s) { s.screens = {"d1/" + std::string(178, 'u')}; }},
      {"65 screens", [&](auto& s) { s.screens = screensOf(65); }},
      {"expires at 0", [](auto& s) { s.expiresAt = 0; }},
      {"expires at 2^53 - 1", [](auto& s) { s.expiresAt = (int64_t{1} << 53) - 1; }},
      {"unknown switch", [](auto& s) { s.shortcutFields = {"everything"}; }},
      {"inventory read", [](auto& s) { s.reads = {"inventory", "names"}; }},
      {"names without screens", [](auto& s) { s.screens.clear(); }},
      {"names without its read action",
       [](auto& s) {
         s.actions = {"shortcuts"};
         s.caps = {"settings.read"};
       }},
      {"read action without its cap", [](auto& s) { s.caps = {"settings.write"}; }},
      {"renaming unpublished", [](auto& s) { s.actions = {"displayNames", "setDisplayName"}; }},
      {"layout published alone",
       [&](auto& s) {
         layoutScope(s);
         s.publications = {"layout"};
       }},
      {"rotation without inventory",
       [](auto& s) {
         s.caps = {"display.write", "settings.read"};
         s.actions = {"displayNames", "setRotation"};
         s.publications = {"layout", "size"};
       }},
      {"agent mode over one more display",
       [&](auto& s) {
         agentScope(s);
         s.workIdentity->physicalDisplayUUIDs.push_back("BBBBBBBB-BBBB-4CCC-8DDD-EEEEEEEEEEEE");
       }},
      {"agent mode over one fewer display",
       [&](auto& s) {
         agentScope(s);
         s.workIdentity->physicalDisplayUUIDs.pop_back();
       }},
      {"agent mode without an audit id",
       [&](auto& s) {
         agentScope(s);
         s.consoleAuditID.reset();
       }},
      {"agent mode of another host",
       [&](auto& s) {
         agentScope(s);
         s.workIdentity->hostID = std::string(43, 'A');
       }},
      {"agent mode without a work identity",
       [&](auto& s) {
         agentScope(s);
         s.workIdentity.reset();
       }},
      {"status approved",
       [](auto& s) {
         s.caps = {"settings.read", "status.read"};
         s.actions = {"displayNames", "status"};
       }},
      {"action outside the schema", [](auto& s) { s.actions = {"displayNames", "rename"}; }},
  };
  for (const auto& [name, change] : failing) {
    auto scope = namesScope();
    change(scope);
    EXPECT_EQ(failureCode(scope.validate()), "storage") << name;
  }

  auto badSelector = namesScope();
  badSelector.sid.deviceId += "=";
  EXPECT_EQ(failureCode(badSelector.validate()), "protocolError");
  auto badWork = namesScope();
  agentScope(badWork);
  badWork.workIdentity->panelProfileDigest = "short";
  EXPECT_EQ(failureCode(badWork.validate()), "protocolError");
}

RemoteSharedAuthorityMarker delegatedMarker() {
  auto scope = namesScope();
  scope.sid = {"a1", kSharedHost, kSharedDevice, kGeneration, kSharedIssuance};
  RemoteSharedIssuanceRecord issuance{1, scope.sid, scope.caps, *scope.expiresAt, scope.approvalId};
  return {1, scope, issuance};
}

TEST(RemoteSharedAuthorityMarker, IssuanceMustMatchTheKindAndTheScope) {
  EXPECT_EQ(failureCode(RemoteSharedAuthorityMarker{1, namesScope(), std::nullopt}.validate()), "passes");
  EXPECT_EQ(failureCode(delegatedMarker().validate()), "passes");
  using Change = std::function<void(RemoteSharedAuthorityMarker&)>;
  const std::pair<const char*, Change> failing[] = {
      {"version 2", [](auto& m) { m.v = 2; }},
      {"issuance version 2", [](auto& m) { m.issuance->v = 2; }},
      {"native with an issuance", [](auto& m) { m.scope.sid = nativeSelector(); }},
      {"delegated without an issuance", [](auto& m) { m.issuance.reset(); }},
      {"delegated without an end",
       [](auto& m) { m.scope.expiresAt.reset(); }},
      {"issuance ends elsewhen", [](auto& m) { m.issuance->expiresAt += 1; }},
      {"issuance caps in another order", [](auto& m) { std::swap(m.issuance->caps[0], m.issuance->caps[1]); }},
      {"issuance of another approval", [](auto& m) { m.issuance->approvalId = "2b4e28ba-2fa1-41d2-883f-0016d3cca427"; }},
      {"issuance of another selector", [](auto& m) { m.issuance->sid.issuanceId = std::string(43, 'A'); }},
  };
  for (const auto& [name, change] : failing) {
    auto marker = delegatedMarker();
    change(marker);
    EXPECT_EQ(failureCode(marker.validate()), "storage") << name;
  }
}

TEST(RemoteSharedAuthorityMarker, WritesSortedMembersWithEscapedSlashes) {
  auto marker = delegatedMarker();
  marker.scope.workIdentity = scopeWorkIdentity();
  const std::string written = *RemoteSharedCanonical::encode(marker.toJson());
  EXPECT_TRUE(written.starts_with(R"({"issuance":{"approvalId":)")) << written;
  EXPECT_NE(written.find(R"(},"scope":{"actions":["displayNames"],"approvalId":)"), std::string::npos) << written;
  EXPECT_NE(written.find(R"("storage":"\/Users\/a\/Library")"), std::string::npos);
  EXPECT_NE(written.find(R"("d1\/11111111-2222-4333-8444-555555555555")"), std::string::npos);
  EXPECT_TRUE(written.ends_with(R"(},"v":1})"));
  // The scope's members in byte order: "ID" sorts before "Id" and "Ses" after "Aud".
  const std::vector<std::string> order = {"\"actions\"", "\"approvalId\"", "\"caps\"", "\"consoleAuditID\"",
                                          "\"consoleSessionID\"", "\"expiresAt\"", "\"installation\"",
                                          "\"profileName\"", "\"publications\"", "\"reads\"", "\"screens\"",
                                          "\"shortcutFields\"", "\"sid\"", "\"storage\"", "\"userID\"",
                                          "\"workIdentity\""};
  const auto scopeAt = written.find("\"scope\":");
  size_t at = scopeAt;
  for (const auto& member : order) {
    const auto found = written.find(member, at);
    ASSERT_NE(found, std::string::npos) << member;
    at = found;
  }

  const auto read = json::decode<RemoteSharedAuthorityMarker>(written);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, marker);
  EXPECT_EQ(*RemoteSharedCanonical::encode(read->toJson()), written);

  // Absent optionals are left out, and a null reads back as absent.
  auto bare = RemoteSharedAuthorityMarker{1, namesScope(), std::nullopt};
  bare.scope.expiresAt.reset();
  bare.scope.consoleAuditID.reset();
  const std::string plain = *RemoteSharedCanonical::encode(bare.toJson());
  for (const char* absent : {"issuance", "expiresAt", "consoleAuditID", "workIdentity", "issuanceId", "null"})
    EXPECT_EQ(plain.find(absent), std::string::npos) << absent;
  auto withNulls = bare.toJson();
  withNulls["issuance"] = nullptr;
  withNulls["scope"]["expiresAt"] = nullptr;
  withNulls["scope"]["sid"]["issuanceId"] = nullptr;
  EXPECT_EQ(RemoteSharedAuthorityMarker::fromJson(withNulls), bare);
}

}  // namespace
}  // namespace tw
