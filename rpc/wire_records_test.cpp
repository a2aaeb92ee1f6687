#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "model/peer.hpp"
#include "model/profile.hpp"
#include "rpc/feature_labels.hpp"
#include "rpc/operation_names.hpp"
#include "rpc/rpc_request.hpp"
#include "rpc/rpc_response.hpp"
#include "model/snapshot.hpp"

namespace tw {
namespace {

std::vector<std::string> keys(const json::Json& object) {
  std::vector<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
  return out;
}

json::Json screenJson(const std::string& uuid) {
  return {{"device", "D"},        {"uuid", uuid},
          {"physicalID", "edid:1:2:3"}, {"name", "n"},
          {"macName", "m"},       {"frame", {{"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}}},
          {"localFrame", {{"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}}},
          {"primary", true},      {"verifiedIdentity", true},
          {"helperAvailable", true}};
}

TEST(RPCRequestTest, WritesOnlyWhatIsPresentAndKeepsEmptyLists) {
  RPCRequest hello;
  hello.operation = "snapshot";
  EXPECT_EQ(json::encode(hello), R"({"operation":"snapshot"})");

  RPCRequest apply;
  apply.operation = "applyLocal";
  apply.origins = std::vector<Origin>{};
  apply.protocolVersion = 2;
  EXPECT_EQ(json::encode(apply), R"({"operation":"applyLocal","origins":[],"protocolVersion":2})");
  auto back = json::decode<RPCRequest>(json::encode(apply));
  ASSERT_TRUE(back);
  ASSERT_TRUE(back->origins.has_value());
  EXPECT_TRUE(back->origins->empty());
}

TEST(RPCRequestTest, NullIsAbsentUnknownIsIgnoredAndWrongTypesFail) {
  auto request = json::decode<RPCRequest>(R"({"operation":"x","token":null,"zz":1})");
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->operation, "x");
  EXPECT_FALSE(request->token.has_value());
  EXPECT_EQ(json::encode(*request), R"({"operation":"x"})");

  for (const char* text : {
           "{}",
           R"({"operation":null})",
           R"({"operation":1})",
           R"({"operation":"x","origins":{}})",
           R"({"operation":"x","protocolVersion":true})",
           R"({"operation":"x","protocolVersion":2.5})",
           R"({"operation":"x","links":[{"device":"a"}]})",
           R"({"operation":"x","expectedSettings":{"a":1}})",
           R"({"operation":"x","rotationChange":{"action":"spin"}})",
       }) {
    EXPECT_FALSE(json::decode<RPCRequest>(text)) << text;
  }
}

TEST(RPCRequestTest, NestedRecordsTravelInTheirOwnForm) {
  const char* text =
      R"({"operation":"submitDeskEdit","links":[[{"device":"a","display":"1","anchor":{"edge":"right","offset":0.5}},)"
      R"({"device":"b","display":"2","anchor":{"edge":"left","offset":0.5}}]],"token":"T",)"
      R"("deskEdit":{"id":"I","baseRevision":"empty","screens":[],"aliases":{"z":"Z","a":"A"}},)"
      R"("expectedSettings":{"b":"2","a":"1"},"protocolVersion":2,)"
      R"("macPowerChange":{"machineID":"M","field":"lockDelay","expected":{"seconds":0},"desired":{}},)"
      R"("rotationChange":{"action":"resetAll"},"expectedRotation":{"machineID":"M","displays":[]},)"
      R"("shortcuts":{"fields":{}}})";
  auto request = json::decode<RPCRequest>(text);
  ASSERT_TRUE(request) << request.error();
  // Maps come back with sorted keys; everything else as it was sent.
  std::string expected = text;
  auto replace = [&](const std::string& from, const std::string& to) {
    expected.replace(expected.find(from), from.size(), to);
  };
  replace(R"({"z":"Z","a":"A"})", R"({"a":"A","z":"Z"})");
  replace(R"({"b":"2","a":"1"})", R"({"a":"1","b":"2"})");
  EXPECT_EQ(json::encode(*request), expected);
}

TEST(RPCResponseTest, RepliesCarryIsoDatesInWholeSeconds) {
  RPCResponse reply;
  reply.ok = true;
  EXPECT_EQ(json::encode(reply, DateForm::iso8601), R"({"ok":true})");

  reply.previewExpiresAt = Date{*parseIso8601("2025-01-31T09:30:00Z")};
  reply.previewExpiresAt->secondsSinceReference += 0.7;
  const std::string line = json::encode(reply, DateForm::iso8601);
  EXPECT_EQ(line, R"({"ok":true,"previewExpiresAt":"2025-01-31T09:30:00Z"})");
  auto back = json::decode<RPCResponse>(line, DateForm::iso8601);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->previewExpiresAt, parseIso8601("2025-01-31T09:30:00Z").value());

  auto both = json::decode<RPCResponse>(R"({"ok":true,"error":"e","newer":{"x":1}})", DateForm::iso8601);
  ASSERT_TRUE(both);
  EXPECT_TRUE(both->ok);
  EXPECT_EQ(both->error, "e");

  for (const char* text : {
           R"({"error":"x"})",
           R"({"ok":1})",
           R"({"ok":null})",
           R"({"ok":true,"previewExpiresAt":"2025-01-31T09:30:00.5Z"})",
           R"({"ok":true,"previewExpiresAt":760000000})",
           R"({"ok":true,"capabilities":"x"})",
           R"({"ok":true,"observationStamp":{"session":"s","settings":"t"}})",
       }) {
    EXPECT_FALSE(json::decode<RPCResponse>(text, DateForm::iso8601)) << text;
  }
}

json::Json requiredSnapshot() {
  return {{"version", "0.1.0"},  {"macName", "Mac"},    {"machineID", "M"},
          {"deviceID", "D"},     {"localScreens", json::Json::array()},
          {"globalScreens", json::Json::array({screenJson("U")})},
          {"links", json::Json::array()}, {"capturedAt", "2025-01-31T09:30:00Z"}};
}

TEST(SnapshotTest, RequiredMembersRoundTripAlone) {
  json::Json j = requiredSnapshot();
  j["unknown"] = 1;
  auto snapshot = json::decodeValue<Snapshot>(j, DateForm::iso8601);
  ASSERT_TRUE(snapshot) << snapshot.error();
  const json::Json again = snapshot->toJson(DateForm::iso8601);
  EXPECT_EQ(keys(again), (std::vector<std::string>{"version", "macName", "machineID", "deviceID", "localScreens",
                                                   "globalScreens", "links", "capturedAt"}));
  EXPECT_EQ(again, requiredSnapshot());

  for (const char* member : {"version", "localScreens", "links", "capturedAt"}) {
    json::Json missing = requiredSnapshot();
    missing.erase(member);
    EXPECT_FALSE(json::decodeValue<Snapshot>(missing, DateForm::iso8601)) << member;
  }
}

TEST(SnapshotTest, OptionalMembersKeepTheirThreeStates) {
  for (json::Json asleep : {json::Json(), json::Json(true), json::Json(false)}) {
    json::Json j = requiredSnapshot();
    if (!asleep.is_null()) j["displaysAsleep"] = asleep;
    auto snapshot = json::decodeValue<Snapshot>(j, DateForm::iso8601);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->displaysAsleep.has_value(), !asleep.is_null());
    if (!asleep.is_null()) {
      EXPECT_EQ(*snapshot->displaysAsleep, asleep.get<bool>());
    }
    EXPECT_EQ(snapshot->toJson(DateForm::iso8601), j);
  }

  json::Json fallback = requiredSnapshot();
  fallback["runtimeTopologyAvailable"] = false;
  fallback["runtimeRegions"] = json::Json::array();
  fallback["runtimeGeometryFallbackAllowed"] = true;
  auto snapshot = json::decodeValue<Snapshot>(fallback, DateForm::iso8601);
  ASSERT_TRUE(snapshot);
  EXPECT_FALSE(snapshot->runtimeLinks.has_value());
  EXPECT_EQ(snapshot->toJson(DateForm::iso8601), fallback);
}

TEST(ProfileTest, MinimalFileDecodesAndWritesBackTheSameFiveMembers) {
  const std::string file = R"({"name":"n","positions":{},"aliases":{},"peers":[],"updatedAt":0})";
  auto profile = json::decode<Profile>(file, DateForm::referenceSeconds);
  ASSERT_TRUE(profile) << profile.error();
  EXPECT_EQ(*formatIso8601(profile->updatedAt), "2001-01-01T00:00:00Z");
  EXPECT_FALSE(profile->coordinateSpace || profile->screenRecords || profile->appliedDeskEditID ||
               profile->identityBindings || profile->nativeProjection || profile->appliedDeskOutcome ||
               profile->textSizePreferences || profile->attachmentReference);
  const json::Json again = profile->toJson(DateForm::referenceSeconds);
  EXPECT_EQ(keys(again), (std::vector<std::string>{"name", "positions", "aliases", "peers", "updatedAt"}));
  EXPECT_EQ(again, json::Json::parse(file));
  // The same profile inside a helper reply carries ISO text.
  EXPECT_EQ(profile->toJson(DateForm::iso8601)["updatedAt"], "2001-01-01T00:00:00Z");
}

TEST(ProfileTest, FullProfileRoundTripsWithSortedMapsAndNestedRecords) {
  json::Json j = json::Json::parse(R"({"name":"내 책상",
    "positions":{"edid:9":{"x":1,"y":2,"width":3,"height":4},"edid:1":{"x":0,"y":0,"width":1,"height":1}},
    "aliases":{"edid:9":"왼쪽","edid:1":"오른쪽"},
    "peers":[{"id":"P","label":"Studio","address":"user@studio.local"}],
    "updatedAt":760000000.5,"coordinateSpace":"something-else",
    "appliedDeskEditID":"E","identityBindings":{"D/U":"edid:1"},
    "nativeProjection":{"state":"ready","screens":{}},"appliedDeskOutcome":"saved",
    "attachmentReference":{"version":1,"screens":[]}})");
  j["screenRecords"] = {{"edid:1", screenJson("U")}};
  auto profile = json::decodeValue<Profile>(j, DateForm::referenceSeconds);
  ASSERT_TRUE(profile) << profile.error();
  EXPECT_EQ(profile->peers.front().id, "P");  // a decoded peer keeps its id
  EXPECT_EQ(profile->coordinateSpace, "something-else");
  const json::Json out = profile->toJson(DateForm::referenceSeconds);
  EXPECT_EQ(keys(out["positions"]), (std::vector<std::string>{"edid:1", "edid:9"}));
  EXPECT_EQ(nlohmann::json(out), nlohmann::json(j));

  for (const char* bad : {R"({"positions":{"a":{"x":0}}})", R"({"peers":[{"id":"P","label":"L"}]})",
                          R"({"nativeProjection":{"state":"ready"}})", R"({"updatedAt":"2001-01-01T00:00:00Z"})"}) {
    json::Json broken = j;
    broken.update(json::Json::parse(bad));
    EXPECT_FALSE(json::decodeValue<Profile>(broken, DateForm::referenceSeconds)) << bad;
  }
}

TEST(ProfileTest, CommittedDeskEditOutcome) {
  Profile profile;
  auto none = profile.committedDeskEdit();
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  profile.appliedDeskEditID = "E";
  struct Case {
    std::optional<std::string> stored;
    std::optional<std::string> outcome;  // none: refused
  };
  for (const Case& c : {Case{std::nullopt, "applied"}, Case{"applied", "applied"}, Case{"saved", "saved"},
                        Case{"failed", std::nullopt}, Case{"", std::nullopt}}) {
    profile.appliedDeskOutcome = c.stored;
    auto committed = profile.committedDeskEdit();
    if (c.outcome) {
      ASSERT_TRUE(committed);
      EXPECT_EQ(**committed, (CommittedDeskEdit{"E", *c.outcome}));
    } else {
      ASSERT_FALSE(committed);
      EXPECT_EQ(committed.error().message, "저장된 배치 요청 결과를 확인할 수 없습니다.");
    }
  }
}

TEST(PeerTest, NewPeersGetAnUpperCaseVersion4Uuid) {
  const Peer a("a", "b");
  const Peer b("a", "b");
  ASSERT_EQ(a.id.size(), 36u);
  for (size_t i = 0; i < a.id.size(); ++i) {
    const char c = a.id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(c, '-');
    } else {
      EXPECT_TRUE(std::isdigit(c) || (c >= 'A' && c <= 'F')) << a.id;
    }
  }
  EXPECT_EQ(a.id[14], '4');
  EXPECT_NE(std::string("89AB").find(a.id[19]), std::string::npos);
  EXPECT_NE(a.id, b.id);
  EXPECT_NE(a, b);
  EXPECT_EQ(Peer(a.id, "a", "b"), a);
}

TEST(NativeProjectionTest, DefaultsToRoutingPendingAndComparesAnchorPresence) {
  NativeProjection a;
  EXPECT_EQ(a.state, "routingPending");
  NativeProjection b = a;
  b.anchorPhysicalID = "";
  EXPECT_NE(a, b);
}

TEST(HelperVocabularyTest, FeatureLabelsAndOperationsInProtocolOrder) {
  const std::vector<std::string_view> labels(FeatureLabels::helperCapabilities().begin(),
                                             FeatureLabels::helperCapabilities().end());
  EXPECT_EQ(labels, (std::vector<std::string_view>{
                        "shared-settings-v2", "conditional-recovery-v2", "sync-hints-v1", "persistent-reads-v1",
                        "observation-stamp-v1", "display-blanking-v1", "mac-power-settings-v1",
                        "mac-power-session-v1", "screen-rotation-v1", "shortcut-settings-v1",
                        "shortcut-settings-v2", "shortcut-settings-v3"}));

  const auto all = HelperOperations::all();
  EXPECT_EQ(all.size(), 29u);
  EXPECT_EQ(std::count(all.begin(), all.end(), std::string_view()), 0);
  EXPECT_TRUE(HelperOperations::contains("mergeShortcutSettingsV3"));
  EXPECT_FALSE(HelperOperations::contains("Snapshot"));
  EXPECT_TRUE(HelperOperations::requiresProtocolVersion("submitDeskEdit"));
  EXPECT_FALSE(HelperOperations::requiresProtocolVersion("restore"));
  EXPECT_FALSE(HelperOperations::requiresProtocolVersion("setDisplayBlanking"));
  EXPECT_TRUE(HelperOperations::refusedDuringPreview("setDisplayBlanking", "on"));
  EXPECT_FALSE(HelperOperations::refusedDuringPreview("setDisplayBlanking", "off"));
  EXPECT_TRUE(HelperOperations::refusedDuringPreview("restore", std::nullopt));
  EXPECT_FALSE(HelperOperations::refusedDuringPreview("discardTransaction", std::nullopt));
}

}  // namespace
}  // namespace tw
