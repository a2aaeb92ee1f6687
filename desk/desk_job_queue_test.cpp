#include <gtest/gtest.h>

#include <chrono>

#include "desk/desk_storage.hpp"
#include "desk/testing_desk_folder.hpp"
#include "model/testing_screens.hpp"
#include "platform/runtime/clock/manual_clock.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using testing::errorOf;
using testing::profileJson;

constexpr const char* kID = "6f1c3e5a-9b2d-4c7e-8a1f-0d2b3c4e5f60";
constexpr const char* kUpperID = "6F1C3E5A-9B2D-4C7E-8A1F-0D2B3C4E5F60";
constexpr const char* kOtherMacSaved = "다른 Mac에서 저장한 배치가 있습니다. 최신 배치를 확인한 뒤 다시 적용해 주세요.";
constexpr const char* kExpired = "배치 요청이 만료되었습니다. 다시 적용해 주세요.";
constexpr const char* kInvalidState = "유효하지 않은 배치 요청 상태입니다.";
constexpr const char* kInterrupted =
    "Mac이 다시 시작되어 적용을 완료하지 못했습니다. 저장된 배치를 확인한 뒤 다시 적용해 주세요.";
constexpr const char* kUnknownOutcome = "저장된 배치 요청 결과를 확인할 수 없습니다.";

DeskEdit arrangement(const std::string& id, const std::string& baseRevision = "empty") {
  DeskEdit e;
  e.id = id;
  e.baseRevision = baseRevision;
  e.screens = {testing::makeScreen("mac", "U1", {0, 0, 1920, 1080})};
  return e;
}

DeskEdit namesEdit(const std::string& id, const std::string& baseRevision) {
  DeskEdit e = arrangement(id, baseRevision);
  e.intent = "names";
  e.aliases = {{"edid:1:2:3", "Desk"}};
  e.names = SharedNamesEdit{{}, e.aliases};
  return e;
}

std::string uuid(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}

class DeskJobQueueTest : public ::testing::Test {
 protected:
  DeskStorage store() const { return DeskStorage(desk_.path(), {}, clock_); }
  void advance(int seconds) { clock_.advance(std::chrono::seconds(seconds)); }
  // A profile whose receipt names `id` with `outcome` (none: the member is left out).
  void storeReceipt(const std::string& id, std::optional<std::string> outcome) const {
    json::Json home = json::Json::parse(profileJson("Home"));
    home["appliedDeskEditID"] = id;
    if (outcome) home["appliedDeskOutcome"] = *outcome;
    desk_.write("preferences.json", R"({"name":"Home"})");
    desk_.write("profiles/Home.json", home.dump());
  }

  testing::DeskFolder desk_;
  platform::ManualClock clock_{std::chrono::seconds(1'700'000'000)};
};

TEST_F(DeskJobQueueTest, AJobFileIsNamedByTheUpperCaseIdentifier) {
  const DeskStorage s = store();
  const auto job = s.submit(arrangement(kID));
  ASSERT_TRUE(job) << errorOf(job);
  EXPECT_EQ(job->state, "pending");
  const std::string file = std::string("desk-edits/") + kUpperID + ".json";
  EXPECT_EQ(desk_.modeOf(file), 0600u);
  EXPECT_TRUE(json::parse(desk_.read(file))->at("createdAt").is_number());
  EXPECT_EQ(json::parse(desk_.read(file))->at("edit").at("id"), kID);

  advance(10);
  const auto again = s.submit(arrangement(kID));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *job);
  EXPECT_EQ(std::distance(fs::directory_iterator(desk_.path() / "desk-edits"), fs::directory_iterator()), 2);
  DeskEdit other = arrangement(kID);
  other.screens[0].frame.x = 10;
  EXPECT_EQ(errorOf(s.submit(other)), "동일한 요청 번호에 다른 배치를 저장할 수 없습니다.");
  EXPECT_EQ(s.job(kUpperID)->edit, job->edit);

  for (const std::string& bad : {std::string("../x"), std::string(kUpperID) + "/", std::string("{") + kUpperID + "}"}) {
    EXPECT_EQ(errorOf(s.job(bad)), "유효하지 않은 배치 요청 번호입니다.") << bad;
  }
  const auto missing = s.job(uuid(7));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().isMissingFile());
  EXPECT_TRUE(s.cancel(uuid(7)).error().isMissingFile());

  // A file holding another edit's job does not belong to this identifier.
  desk_.write(std::string("desk-edits/") + uuid(8) + ".json", desk_.read(file));
  EXPECT_EQ(errorOf(s.job(uuid(8))), "배치 요청 기록이 일치하지 않습니다.");
}

TEST_F(DeskJobQueueTest, OnlySettingsAndNamesMayBeMadeAgainstAnOlderDesk) {
  desk_.write("preferences.json", R"({"name":"Home"})");
  desk_.write("profiles/Home.json", profileJson("Home"));
  const DeskStorage s = store();
  EXPECT_EQ(errorOf(s.submit(arrangement(uuid(1)))), kOtherMacSaved);
  const auto names = s.submit(namesEdit(uuid(2), "empty"));
  ASSERT_TRUE(names) << errorOf(names);
  EXPECT_EQ(names->state, "pending");
  EXPECT_EQ(s.mark(uuid(2), "applying", std::nullopt)->state, "applying");

  // An arrangement queued before the desk changed fails when it is taken.
  const DeskStorage empty(desk_.path() / "second", {}, clock_);
  fs::create_directory(desk_.path() / "second");
  ASSERT_TRUE(empty.submit(arrangement(uuid(3))));
  desk_.write("second/preferences.json", R"({"name":"Home"})");
  desk_.write("second/profiles/Home.json", profileJson("Home"));
  const auto taken = empty.mark(uuid(3), "applying", std::nullopt);
  ASSERT_TRUE(taken) << errorOf(taken);
  EXPECT_EQ(taken->state, "failed");
  EXPECT_EQ(taken->error, kOtherMacSaved);
}

TEST_F(DeskJobQueueTest, StatesMoveOnlyAsAllowedAndPendingJobsExpire) {
  const DeskStorage s = store();
  ASSERT_TRUE(s.submit(arrangement(uuid(1))));
  ASSERT_TRUE(s.submit(arrangement(uuid(2))));
  ASSERT_TRUE(s.submit(arrangement(uuid(3))));
  ASSERT_TRUE(s.submit(arrangement(uuid(4))));
  EXPECT_EQ(errorOf(s.mark(uuid(1), "applied", std::nullopt)), kInvalidState);
  EXPECT_EQ(errorOf(s.mark(uuid(1), "cancelled", std::nullopt)), kInvalidState);
  ASSERT_EQ(s.mark(uuid(1), "applying", "working")->error, "working");
  EXPECT_EQ(s.mark(uuid(1), "saved", std::nullopt)->state, "saved");
  EXPECT_EQ(s.cancel(uuid(2))->state, "cancelled");
  const auto late = s.mark(uuid(2), "failed", "late");
  EXPECT_EQ(late->state, "cancelled");
  EXPECT_FALSE(late->error);

  advance(120);
  EXPECT_EQ(s.job(uuid(3))->state, "pending");
  advance(1);
  for (const auto& read : {s.job(uuid(3)), s.cancel(uuid(4)), s.mark(uuid(3), "applying", std::nullopt)}) {
    ASSERT_TRUE(read) << errorOf(read);
    EXPECT_EQ(read->state, "expired");
    EXPECT_EQ(read->error, kExpired);
  }
}

TEST_F(DeskJobQueueTest, NextPendingTakesTheOldestAndSkipsWhatItCannotUse) {
  const DeskStorage s = store();
  EXPECT_EQ(*s.nextPending(), std::nullopt);
  ASSERT_TRUE(s.submit(arrangement(uuid(9))));
  ASSERT_TRUE(s.submit(arrangement(uuid(5))));
  desk_.write("desk-edits/notes.json", "{}");
  desk_.write(std::string("desk-edits/") + uuid(6) + ".json", "{broken");
  auto next = s.nextPending();
  ASSERT_TRUE(next && *next) << errorOf(next);
  EXPECT_EQ((*next)->edit.id, uuid(5));

  ASSERT_TRUE(s.mark(uuid(5), "applying", std::nullopt));
  EXPECT_EQ((*s.nextPending())->edit.id, uuid(9));
  advance(121);
  EXPECT_EQ(*s.nextPending(), std::nullopt);
  EXPECT_EQ(s.job(uuid(9))->state, "expired");
}

TEST_F(DeskJobQueueTest, InterruptedJobsSettleByTheProfilesReceipt) {
  const DeskStorage s = store();
  for (int n : {1, 2}) {
    ASSERT_TRUE(s.submit(namesEdit(uuid(n), "empty")));
    ASSERT_TRUE(s.mark(uuid(n), "applying", "working"));
  }
  storeReceipt(uuid(1), "saved");
  EXPECT_EQ(s.job(uuid(1))->state, "saved");
  EXPECT_FALSE(s.job(uuid(1))->error);

  ASSERT_TRUE(s.recoverInterrupted());
  EXPECT_EQ(s.job(uuid(2))->state, "failed");
  EXPECT_EQ(s.job(uuid(2))->error, kInterrupted);

  // A receipt without an outcome counts as applied; one that cannot be
  // understood fails the whole pass.
  ASSERT_TRUE(s.submit(namesEdit(uuid(3), "empty")));
  ASSERT_TRUE(s.mark(uuid(3), "applying", std::nullopt));
  storeReceipt(uuid(3), "failed");
  EXPECT_EQ(errorOf(s.nextPending()), kUnknownOutcome);
  EXPECT_EQ(errorOf(s.recoverInterrupted()), kUnknownOutcome);
  EXPECT_EQ(errorOf(s.job(uuid(3))), kUnknownOutcome);
  storeReceipt(uuid(3), std::nullopt);
  ASSERT_TRUE(s.nextPending());
  EXPECT_EQ(s.job(uuid(3))->state, "applied");
}

}  // namespace
}  // namespace tw
