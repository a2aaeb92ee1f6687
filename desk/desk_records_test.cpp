#include <gtest/gtest.h>

#include <algorithm>

#include "desk/desk_edit.hpp"
#include "desk/desk_job.hpp"
#include "desk/desk_profile_target.hpp"
#include "desk/shared_desk.hpp"

namespace tw {
namespace {

constexpr const char* kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::vector<std::string> keys(const json::Json& object) {
  std::vector<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
  return out;
}

TEST(DeskEditTest, WritesRequiredKeysAlwaysAndOptionalOnesOnlyWhenPresent) {
  DeskEdit edit{.id = "I", .baseRevision = "empty"};
  EXPECT_EQ(json::encode(edit), R"({"id":"I","baseRevision":"empty","screens":[],"aliases":{}})");

  edit.deferredEdits = std::vector<Screen>{};
  auto back = json::decode<DeskEdit>(json::encode(edit));
  ASSERT_TRUE(back);
  ASSERT_TRUE(back->deferredEdits.has_value());
  EXPECT_TRUE(back->deferredEdits->empty());

  auto nulls = json::decode<DeskEdit>(
      R"({"id":"I","baseRevision":"empty","screens":[],"aliases":{},"intent":null,"settings":null,"zz":[1]})");
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->intent || nulls->settings);
  EXPECT_EQ(keys(nulls->toJson()), (std::vector<std::string>{"id", "baseRevision", "screens", "aliases"}));

  for (const char* text : {
           R"({"id":"I","baseRevision":"empty","screens":[]})",
           R"({"id":"I","baseRevision":"empty","screens":[],"aliases":{},"settings":[]})",
           R"({"id":"I","baseRevision":"empty","screens":[],"aliases":{},"names":"n"})",
       }) {
    EXPECT_FALSE(json::decode<DeskEdit>(text)) << text;
  }
}

TEST(DeskEditTest, EqualityIgnoresObjectKeyOrderAndNormalFormsButNotListOrder) {
  auto a = json::decode<DeskEdit>(
      R"({"id":"I","baseRevision":"empty","screens":[],"aliases":{"x":"1","\u00e9":"2"},"intent":"names",
          "names":{"base":{},"desired":{"x":"1","\u00e9":"2"}}})");
  auto b = json::decode<DeskEdit>(
      R"({"id":"I","baseRevision":"empty","screens":[],"aliases":{"e\u0301":"2","x":"1"},"intent":"names",
          "names":{"desired":{"e\u0301":"2","x":"1"},"base":{}}})");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  // The original spelling is what goes back out.
  EXPECT_EQ(b->toJson()["aliases"].dump(), "{\"x\":\"1\",\"e\u0301\":\"2\"}");

  DeskEdit c = *a;
  c.names.reset();
  EXPECT_NE(*a, c);
  c = *a;
  c.aliases["x"] = "3";
  EXPECT_NE(*a, c);

  Screen s1, s2;
  s1.uuid = "1";
  s2.uuid = "2";
  DeskEdit d = *a, e = *a;
  d.screens = {s1, s2};
  e.screens = {s2, s1};
  EXPECT_NE(d, e);
}

TEST(DeskEditTest, CarriesTypedNamesAndSettingsEdits) {
  const json::Json names = json::Json::parse(
      R"({"id":"I","baseRevision":"empty","screens":[],"aliases":{"edid:1:2:3":"Desk"},"intent":"names",
          "names":{"base":{},"desired":{"edid:1:2:3":"Desk"}}})");
  auto edit = json::decodeValue<DeskEdit>(names);
  ASSERT_TRUE(edit) << edit.error();
  ASSERT_TRUE(edit->names);
  EXPECT_EQ(edit->names->desired.at("edid:1:2:3"), "Desk");
  EXPECT_EQ(edit->toJson(), names);

  const json::Json settings = json::Json::parse(
      R"({"id":"I","baseRevision":"empty","screens":[],"aliases":{},"intent":"settings",
          "settings":{"base":{"individualDisplayIDs":[],"individualModeKeys":{}},
                      "desired":{"targetMMPerPoint":0.25,"individualDisplayIDs":["builtin:1"],"individualModeKeys":{}},
                      "roles":{"m/U":{"displayUUID":"U","role":"main"}},"observations":{"m/U":"abc"},
                      "includeSizeChanges":true}})");
  edit = json::decodeValue<DeskEdit>(settings);
  ASSERT_TRUE(edit) << edit.error();
  ASSERT_TRUE(edit->settings);
  EXPECT_EQ(edit->settings->desired.targetMMPerPoint, 0.25);
  EXPECT_EQ(edit->settings->roles.at("m/U").role, "main");
  EXPECT_EQ(edit->toJson(), settings);

  // A nested record that lacks a member fails the whole edit.
  json::Json noDesired = names;
  noDesired["names"].erase("desired");
  json::Json noFlag = settings;
  noFlag["settings"].erase("includeSizeChanges");
  json::Json badRole = settings;
  badRole["settings"]["roles"]["m/U"] = "main";
  for (const json::Json& bad : {noDesired, noFlag, badRole}) EXPECT_FALSE(json::decodeValue<DeskEdit>(bad)) << bad;
}

TEST(DeskJobTest, FilesHoldSecondsAndRepliesHoldIsoText) {
  const char* file =
      R"({"edit":{"id":"I","baseRevision":"empty","screens":[],"aliases":{}},"state":"pending","createdAt":760000000.5})";
  auto job = json::decode<DeskJob>(file, DateForm::referenceSeconds);
  ASSERT_TRUE(job) << job.error();
  EXPECT_EQ(job->createdAt.secondsSinceReference, 760000000.5);
  EXPECT_EQ(json::encode(*job, DateForm::referenceSeconds), file);
  EXPECT_EQ(job->toJson(DateForm::iso8601)["createdAt"], "2025-01-31T07:06:40Z");

  const std::string isoFile = json::encode(*job, DateForm::iso8601);
  EXPECT_FALSE(json::decode<DeskJob>(isoFile, DateForm::referenceSeconds));
  EXPECT_TRUE(json::decode<DeskJob>(isoFile, DateForm::iso8601));
  EXPECT_FALSE(json::decode<DeskJob>(R"({"state":"pending","createdAt":0})", DateForm::referenceSeconds));
}

TEST(DeskJobTest, QueueOrderIsCreationTimeThenEditId) {
  auto job = [](std::string id, double at) { return DeskJob{DeskEdit{.id = std::move(id)}, "pending", {}, Date{at}}; };
  std::vector<DeskJob> jobs = {job("B", 5), job("C", 1), job("A", 5)};
  std::stable_sort(jobs.begin(), jobs.end(), DeskJob::queuedBefore);
  EXPECT_EQ(jobs[0].edit.id, "C");
  EXPECT_EQ(jobs[1].edit.id, "A");
  EXPECT_EQ(jobs[2].edit.id, "B");

  EXPECT_FALSE(DeskJob::isTerminal("pending"));
  EXPECT_FALSE(DeskJob::isTerminal("applying"));
  EXPECT_TRUE(DeskJob::isTerminal("expired"));
}

TEST(SharedDeskTest, CarriesItsCatalogsAndTheProfileInTheChannelsDateForm) {
  const json::Json desk = json::Json::parse(R"({"deviceID":"D","revision":"empty",
    "profile":{"name":"n","positions":{},"aliases":{},"peers":[],"updatedAt":"2001-01-01T00:00:00Z"},
    "records":[],"metadata":{"displays":{}},"identities":{"physicalIDsByDisplay":{"a/b":["edid:1:2:3"]}},"capabilities":null})");
  auto shared = json::decodeValue<SharedDesk>(desk, DateForm::iso8601);
  ASSERT_TRUE(shared) << shared.error();
  EXPECT_FALSE(shared->capabilities.has_value());
  json::Json expected = desk;
  expected.erase("capabilities");
  EXPECT_EQ(shared->toJson(DateForm::iso8601), expected);

  for (const char* bad : {R"({"records":null})", R"({"metadata":[]})", R"({"identities":"x"})", R"({"identities":{}})",
                          R"({"profile":{"name":"n"}})"}) {
    json::Json broken = desk;
    broken.update(json::Json::parse(bad));
    EXPECT_FALSE(json::decodeValue<SharedDesk>(broken, DateForm::iso8601)) << bad;
  }
}

TEST(DeskProfileTargetTest, DigestsOnlyWhatWasCaptured) {
  DeskProfileTarget target;
  target.device = 0xFFFFFFFF00000001ull;
  EXPECT_EQ(target.storageDevice(), 0xFFFFFFFF00000001ull);
  EXPECT_FALSE(target.preferencesDigest());
  EXPECT_FALSE(target.profileDigest());
  target.profile = "";
  target.preferences = "abc";
  EXPECT_EQ(target.profileDigest(), kEmptySha256);
  EXPECT_EQ(target.preferencesDigest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace tw
