#include <gtest/gtest.h>

#include <chrono>

#include "desk/desk_storage.hpp"
#include "desk/testing_desk_folder.hpp"
#include "platform/runtime/clock/manual_clock.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using testing::errorOf;
using testing::profileJson;

constexpr const char* kCommitProfileChanged = "프로필이 변경되었습니다. 최신 상태를 확인해 주세요.";
constexpr const char* kNamesConflict = "다른 Mac에서 같은 디스플레이 이름을 변경했습니다. 최신 이름을 확인해 주세요.";

DisplayTextSizePreferences textSizeTarget(double mmPerPoint) { return {mmPerPoint, {}, {}}; }

class DeskCommitsTest : public ::testing::Test {
 protected:
  DeskStorage store() const {
    return DeskStorage(
        desk_.path(), [this](const fs::path&) { ++notified_; }, clock_);
  }
  json::Json stored(const std::string& relative) const { return *json::parse(desk_.read(relative)); }

  testing::DeskFolder desk_;
  platform::ManualClock clock_{std::chrono::seconds(1'700'000'000)};
  mutable int notified_ = 0;
};

TEST_F(DeskCommitsTest, SettingsAreWrittenOnceAndAReplayChangesNothing) {
  const DeskStorage s = store();
  ASSERT_TRUE(s.commitSettings(textSizeTarget(0.25), std::nullopt, std::nullopt));
  const std::string file = "profiles/내 책상.json";
  const json::Json first = stored(file);
  EXPECT_EQ(first["name"], "내 책상");
  EXPECT_EQ(first["textSizePreferences"]["targetMMPerPoint"], 0.25);
  EXPECT_FALSE(fs::exists(desk_.path() / "preferences.json"));
  EXPECT_EQ(notified_, 1);

  // Equal settings without an operation: nothing written, the target handed back.
  const auto captured = s.captureSelectedProfileTarget();
  ASSERT_TRUE(captured);
  const std::string bytes = desk_.read(file);
  clock_.advance(std::chrono::seconds(5));
  const auto unchanged = s.commitSettings(textSizeTarget(0.25), std::nullopt, *captured);
  ASSERT_TRUE(unchanged && *unchanged);
  EXPECT_EQ((*unchanged)->profile, captured->profile);
  EXPECT_EQ(desk_.read(file), bytes);
  EXPECT_EQ(notified_, 1);

  // A new operation finding the content in place still leaves its receipt.
  ASSERT_TRUE(s.commitSettings(textSizeTarget(0.25), "OP-1", std::nullopt));
  json::Json receipt = stored(file);
  EXPECT_EQ(receipt["appliedDeskEditID"], "OP-1");
  EXPECT_EQ(receipt["appliedDeskOutcome"], "applied");
  EXPECT_EQ(receipt["updatedAt"], Date::fromUnixSeconds(1'700'000'005).secondsSinceReference);
  for (const char* key : {"updatedAt", "appliedDeskEditID", "appliedDeskOutcome"}) receipt.erase(key);
  json::Json before = first;
  before.erase("updatedAt");
  EXPECT_EQ(receipt, before);
  EXPECT_EQ(notified_, 2);

  const std::string withReceipt = desk_.read(file);
  ASSERT_TRUE(s.commitSettings(textSizeTarget(0.25), "OP-1", std::nullopt));
  EXPECT_EQ(desk_.read(file), withReceipt);
  EXPECT_EQ(notified_, 2);

  const auto refuse = [] { return DeskResult<void>(Unexpected{DeskStoreError(QuorvaneError("no"))}); };
  EXPECT_EQ(errorOf(s.commitSettings(textSizeTarget(0.5), std::nullopt, std::nullopt, refuse)), "no");
  EXPECT_EQ(desk_.read(file), withReceipt);
}

TEST_F(DeskCommitsTest, NamesMergeIntoTheNamesOfTheMonitorsKnownNow) {
  // The stored name was given while the monitor was not identified; the
  // catalog has since learnt which monitor that display is.
  json::Json home = json::Json::parse(profileJson("Home"));
  home["aliases"] = {{"unregistered:mac:U", "Old"}};
  desk_.write("preferences.json", R"({"name":"Home"})");
  desk_.write("profiles/Home.json", home.dump());
  desk_.write("display-identities.json", R"({"physicalIDsByDisplay":{"mac/U":["edid:1:2:3"]}})");
  const SharedNamesEdit rename{{{"edid:1:2:3", "Old"}}, {{"edid:1:2:3", "New"}}};
  const DeskStorage s = store();

  // With a target the names are taken as stored, where the edit's key is
  // missing: somebody else's change, as far as the merge can tell.
  const auto captured = s.captureSelectedProfileTarget();
  ASSERT_TRUE(captured);
  EXPECT_EQ(errorOf(s.commitNames(rename, "Home", "OP-1", *captured)), kNamesConflict);
  EXPECT_EQ(stored("profiles/Home.json"), home);

  ASSERT_TRUE(s.commitNames(rename, "ignored", "OP-1", std::nullopt));
  const json::Json renamed = stored("profiles/Home.json");
  EXPECT_EQ(renamed["aliases"], (json::Json{{"edid:1:2:3", "New"}}));
  EXPECT_EQ(renamed["appliedDeskEditID"], "OP-1");
  EXPECT_EQ(notified_, 1);

  // Replaying the operation that wrote the names changes nothing.
  const std::string bytes = desk_.read("profiles/Home.json");
  ASSERT_TRUE(s.commitNames(rename, "ignored", "OP-1", std::nullopt));
  EXPECT_EQ(desk_.read("profiles/Home.json"), bytes);

  const SharedNamesEdit late{{{"edid:1:2:3", "Old"}}, {{"edid:1:2:3", "Later"}}};
  EXPECT_EQ(errorOf(s.commitNames(late, "Home", std::nullopt, std::nullopt)), kNamesConflict);
  EXPECT_EQ(desk_.read("profiles/Home.json"), bytes);
}

TEST_F(DeskCommitsTest, ANewProfileIsNamedAfterTheGivenNameAndAStaleTargetWritesNothing) {
  const DeskStorage s = store();
  ASSERT_TRUE(s.commitNames(SharedNamesEdit{{}, {{"edid:1:2:3", "Desk"}}}, "Studio/2", std::nullopt, std::nullopt));
  EXPECT_EQ(stored("profiles/Studio2.json")["name"], "Studio/2");

  desk_.write("preferences.json", R"({"name":"Home"})");
  desk_.write("profiles/Home.json", profileJson("Home"));
  const auto captured = s.captureSelectedProfileTarget();
  ASSERT_TRUE(captured);
  // Another process rewrites the profile after the capture.
  json::Json other = json::Json::parse(profileJson("Home"));
  other["aliases"] = {{"edid:9:9:9", "Elsewhere"}};
  desk_.write("profiles/Home.json", other.dump());
  EXPECT_EQ(errorOf(s.commitSettings(textSizeTarget(0.3), std::nullopt, *captured)), kCommitProfileChanged);
  EXPECT_EQ(errorOf(s.commitNames(SharedNamesEdit{{}, {{"k", "n"}}}, "Home", std::nullopt, *captured)),
            kCommitProfileChanged);
  EXPECT_EQ(stored("profiles/Home.json"), other);
  EXPECT_EQ(notified_, 1);
}

}  // namespace
}  // namespace tw
