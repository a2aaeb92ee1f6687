#include "observation/layout_connection_record.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "desk/desk_reconciliation.hpp"
#include "desk/display_identity_catalog.hpp"
#include "geometry/arrangement_validation.hpp"
#include "model/profile.hpp"
#include "model/testing_screens.hpp"

namespace tw {
namespace {

using Episode = LayoutObservationMonitor::Episode;

constexpr char kRecordTarget[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

Episode unpluggedEpisode() {
  Episode e;
  e.original = {"edid:A|M/1", "edid:B|M/2"};
  e.current = {"edid:A|M/1"};
  e.attempted = false;
  e.temporaryRepairAttempted = false;
  e.temporarySettingsAttempted = false;
  return e;
}

// Two touching monitors of one Mac: an arrangement that validates.
std::vector<Screen> touchingPair() {
  return {testing::makePrimaryScreen("M", "1", {0, 0, 1920, 1080}),
          testing::makeScreen("M", "2", {1920, 0, 1920, 1080})};
}

TEST(LayoutConnectionRecordTest, FileFormIsCompactWithSortedKeysAndNoAbsentFields) {
  LayoutConnectionRecord record{2, kRecordTarget, unpluggedEpisode()};
  record.episode.returningExternals = std::vector<std::string>{};  // empty: left out
  auto bytes = record.encoded();
  ASSERT_TRUE(bytes) << bytes.error().message;
  EXPECT_EQ(*bytes, std::string(R"({"episode":{"attempted":false,"current":["edid:A|M/1"],)") +
                        R"("original":["edid:A|M/1","edid:B|M/2"],"temporaryRepairAttempted":false,)" +
                        R"("temporarySettingsAttempted":false},"target":")" + kRecordTarget + R"(","version":2})");

  // Nested records are sorted too, and every field comes back.
  record.episode.attempted = true;
  record.episode.verified = "V";
  record.episode.returningExternals = std::vector<std::string>{"edid:B"};
  record.episode.externalAnchors = ConnectionExternalAnchors{1, {{"edid:C", {1, 2, 3, 4}}}};
  record.episode.returnReference = touchingPair();
  bytes = record.encoded();
  ASSERT_TRUE(bytes);
  EXPECT_NE(bytes->find(R"("externalAnchors":{"entries":[{"frame":{"height":4.0,"width":3.0,"x":1.0,"y":2.0},)"
                        R"("physicalID":"edid:C"}],"version":1})"),
            std::string::npos)
      << *bytes;
  auto decoded = LayoutConnectionRecord::decoded(*bytes);
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(*decoded, record);
}

std::string recordText(const std::string& version, const std::string& episodeExtra) {
  return R"({"version":)" + version + R"(,"target":")" + kRecordTarget +
         R"(","episode":{"original":["edid:A|M/1"],"current":["edid:A|M/1"],"attempted":false)" + episodeExtra + "}}";
}

std::string screensText(const std::vector<Screen>& screens) {
  return json::encode(screens);
}

TEST(LayoutConnectionRecordTest, ReadingChecksTheLimits) {
  std::vector<Screen> many;
  for (int i = 0; i < 129; ++i) {
    many.push_back(testing::makeScreen("M", std::to_string(i), {double(i) * 100, 0, 100, 100}));
  }
  std::vector<Screen> repeated = touchingPair();
  repeated[1].physicalID = repeated[0].physicalID;
  std::vector<Screen> apart = touchingPair();
  apart[1].frame.x = 5000;
  apart[1].localFrame.x = 5000;
  const auto apartCheck = ApplyLayout::validate(apart);
  ASSERT_FALSE(apartCheck);
  const std::string apartError = apartCheck.error().message();

  struct Case {
    const char* what;
    std::string text;
    std::string error;  // empty: reads
  };
  const Case cases[] = {
      {"version 1", recordText("1", ""), ""},
      {"version 2 with every field",
       recordText("2", R"(,"verified":"V","returnReference":)" + screensText(touchingPair()) +
                         R"(,"externalAnchors":{"version":1,"entries":[]},"returningExternals":["edid:A"])"),
       ""},
      {"version 3", recordText("3", ""), "연결 복원 기록 버전을 확인할 수 없습니다."},
      {"a version that is not a number", recordText(R"("2")", ""), "version: expected an integer"},
      {"129 reference screens", recordText("2", R"(,"returnReference":)" + screensText(many)),
       "연결 복귀 기준을 확인할 수 없습니다."},
      {"a repeated physical id", recordText("2", R"(,"returnReference":)" + screensText(repeated)),
       "연결 복귀 기준을 확인할 수 없습니다."},
      {"broken anchors",
       recordText("2", R"(,"externalAnchors":{"version":2,"entries":[]})"),
       "연결 중 외장 위치 기록을 확인할 수 없습니다."},
      {"a reference that does not validate", recordText("2", R"(,"returnReference":)" + screensText(apart)),
       apartError},
      {"no episode", R"({"version":2,"target":"x"})", "episode: missing"},
      {"no attempted", R"({"version":2,"target":"x","episode":{"original":[],"current":[]}})",
       "episode.attempted: missing"},
      {"a null verified reads as absent", recordText("2", R"(,"verified":null)"), ""},
  };
  for (const Case& c : cases) {
    const auto record = LayoutConnectionRecord::decoded(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(record) << c.what << ": " << record.error().message;
    } else {
      ASSERT_FALSE(record) << c.what;
      EXPECT_EQ(record.error().message, c.error) << c.what;
    }
  }

  const auto garbled = LayoutConnectionRecord::decoded("{\"version\":2,");
  ASSERT_FALSE(garbled);
  EXPECT_EQ(garbled.error().message.rfind("invalid JSON", 0), 0u) << garbled.error().message;
}

TEST(LayoutConnectionRecordTest, AnOversizedRecordIsNeitherWrittenNorRead) {
  LayoutConnectionRecord record{2, kRecordTarget, unpluggedEpisode()};
  record.episode.verified = std::string(LayoutConnectionRecord::kMaxBytes, 'v');
  const auto bytes = record.encoded();
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().message, "연결 복원 기록이 너무 큽니다.");

  // Exactly at the limit is fine; one byte more is refused before parsing.
  std::string text = recordText("2", "");
  text.resize(LayoutConnectionRecord::kMaxBytes, ' ');
  EXPECT_TRUE(LayoutConnectionRecord::decoded(text));
  text.push_back(' ');
  const auto refused = LayoutConnectionRecord::decoded(text);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "연결 복원 기록을 확인할 수 없습니다.");

  LayoutConnectionRecord broken{2, kRecordTarget, unpluggedEpisode()};
  broken.episode.returnReference = touchingPair();
  broken.episode.returnReference->front().frame.x = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(broken.encoded());
}

TEST(LayoutConnectionRecordTest, TargetDigestsTheSavedPositionsInSortedForm) {
  Profile forward;
  forward.positions.emplace("edid:B", Frame{1920, 0, 2560, 1440});
  forward.positions.emplace("edid:A", Frame{0, 0, 1920, 1080});
  const auto target = LayoutConnectionRecord::targetOf(forward);
  ASSERT_TRUE(target);
  EXPECT_EQ(*target, DeskReconciliation::digest(R"({"edid:A":{"height":1080.0,"width":1920.0,"x":0.0,"y":0.0},)"
                                                R"("edid:B":{"height":1440.0,"width":2560.0,"x":1920.0,"y":0.0}})"));
  EXPECT_EQ(target->size(), 64u);

  Profile backward;
  backward.name = "other name, same positions";
  backward.positions.emplace("edid:A", Frame{0, 0, 1920, 1080});
  backward.positions.emplace("edid:B", Frame{1920, 0, 2560, 1440});
  EXPECT_EQ(LayoutConnectionRecord::targetOf(backward).value(), *target);

  backward.positions["edid:B"].y = 1;
  EXPECT_NE(LayoutConnectionRecord::targetOf(backward).value(), *target);

  backward.positions["edid:B"].y = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(LayoutConnectionRecord::targetOf(backward));
}

// A profile that saved monitors A and B on Mac P.
Profile profileSavedOnP() {
  Profile p;
  p.name = "desk";
  std::map<std::string, Screen> records;
  for (const Screen& s : {testing::makePrimaryScreen("P", "1", {0, 0, 1920, 1080}),
                          testing::makeScreen("P", "2", {1920, 0, 1920, 1080})}) {
    Screen saved = s;
    saved.physicalID = "edid:" + std::string(s.uuid == "1" ? "A" : "B");
    records.emplace(saved.physicalID, saved);
    p.positions.emplace(saved.physicalID, saved.frame);
  }
  p.screenRecords = records;
  return p;
}

// A on P as saved, B now on Mac Q.
std::vector<Screen> liveWithBOnQ() {
  Screen a = testing::makePrimaryScreen("P", "1", {0, 0, 1920, 1080});
  a.physicalID = "edid:A";
  Screen b = testing::makePrimaryScreen("Q", "5", {1920, 0, 1920, 1080});
  b.physicalID = "edid:B";
  return {a, b};
}

TEST(LayoutConnectionRecordTest, StartupTransferFindsAMonitorThatMovedToAnotherMac) {
  const DisplayIdentityCatalog catalog;
  const auto episode = LayoutConnectionRecord::startupTransfer(liveWithBOnQ(), profileSavedOnP(), catalog);
  ASSERT_TRUE(episode);
  Episode expected;
  expected.original = {"edid:A|P/1", "edid:B|P/2"};
  expected.current = {"edid:A|P/1", "edid:B|Q/5"};
  EXPECT_EQ(*episode, expected);

  struct Case {
    const char* what;
    std::function<void(std::vector<Screen>&, Profile&)> change;
  };
  const Case cases[] = {
      {"a native projection", [](auto&, Profile& p) { p.nativeProjection = NativeProjection{}; }},
      {"a live monitor missing from the records",
       [](std::vector<Screen>& live, auto&) {
         live.push_back(testing::makeScreen("Q", "6", {3840, 0, 1920, 1080}));
       }},
      {"a saved monitor without a position", [](auto&, Profile& p) { p.positions.erase("edid:B"); }},
      {"no screen records", [](auto&, Profile& p) { p.screenRecords.reset(); }},
      {"every monitor still on its Mac",
       [](std::vector<Screen>& live, auto&) {
         live[1].device = "P";
         live[1].uuid = "2";
       }},
      {"the moved monitor is not verified", [](std::vector<Screen>& live, auto&) { live[1].verifiedIdentity = false; }},
      {"the saved record was not verified",
       [](auto&, Profile& p) { p.screenRecords->at("edid:B").verifiedIdentity = false; }},
      {"the moved monitor is not registered",
       [](std::vector<Screen>& live, Profile& p) {
         const std::string temporary = "unregistered:P:2";
         Screen record = p.screenRecords->at("edid:B");
         record.physicalID = temporary;
         p.screenRecords->erase("edid:B");
         p.screenRecords->emplace(temporary, record);
         p.positions.emplace(temporary, p.positions.at("edid:B"));
         live[1].physicalID = temporary;
       }},
      {"two live screens on one key",
       [](std::vector<Screen>& live, auto&) {
         live[1].device = "P";
         live[1].uuid = "1";
       }},
  };
  for (const Case& c : cases) {
    std::vector<Screen> live = liveWithBOnQ();
    Profile profile = profileSavedOnP();
    c.change(live, profile);
    EXPECT_FALSE(LayoutConnectionRecord::startupTransfer(live, profile, catalog)) << c.what;
  }

  // A disconnected live screen takes no part.
  std::vector<Screen> live = liveWithBOnQ();
  live.push_back(testing::makeScreen("Q", "6", {3840, 0, 1920, 1080}));
  live.back().connected = false;
  EXPECT_TRUE(LayoutConnectionRecord::startupTransfer(live, profileSavedOnP(), catalog));
}

}  // namespace
}  // namespace tw
