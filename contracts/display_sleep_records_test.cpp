#include <gtest/gtest.h>

#include "contracts/display_sleep_report.hpp"
#include "contracts/display_sleep_target.hpp"

namespace tw {
namespace {

using Outcome = DisplaySleepResult::Outcome;

TEST(DisplaySleepTargetTest, ConfiguredMacsAreUniqueAndEndWithThisMac) {
  const std::vector<Peer> peers = {{"1", "Studio", "a"}, {"2", "Other", "a"}, {"3", "x", ""}, {"4", "", "b"}};
  const DisplaySleepTarget thisMac{"", "이 Mac"};
  struct Case {
    std::vector<Peer> peers;
    std::optional<std::string> coordinator;
    std::vector<DisplaySleepTarget> expected;
  };
  const Case cases[] = {
      {peers, "b", {{"a", "Studio"}, {"b", "b"}, thisMac}},
      {peers, "c", {{"a", "Studio"}, {"b", "b"}, {"c", "c"}, thisMac}},
      {peers, "", {{"a", "Studio"}, {"b", "b"}, thisMac}},
      {{}, std::nullopt, {thisMac}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DisplaySleepTarget::configured(c.peers, c.coordinator), c.expected) << c.coordinator.value_or("-");
  }
}

class DisplaySleepReportTest : public ::testing::Test {
 protected:
  const DisplaySleepTarget thisMac{"", "Stored name"};
  const DisplaySleepTarget studio{"a", "Studio"};
  const DisplaySleepTarget desk{"b", "Desk"};
  const TextTables untranslated;
};

TEST_F(DisplaySleepReportTest, SummaryListsEveryUnfinishedMacAndTheRecovery) {
  DisplaySleepReport report{
      {{thisMac, Outcome::requested()}, {studio, Outcome::requested()}, {desk, Outcome::unsupported()}}};
  EXPECT_EQ(report.requested(), 2u);
  EXPECT_EQ(report.failureMessage(untranslated), "화면 끄기 요청 2/3대 완료\nDesk: 앱 업데이트 필요");

  report.recovery = {{studio, Outcome::requested()}, {desk, Outcome::failed("X")}};
  EXPECT_EQ(report.failureMessage(untranslated),
            "화면 끄기 요청 2/3대 완료\nDesk: 앱 업데이트 필요\n화면 복구 1/2대 확인\n"
            "미확인 Mac은 다시 화면 켜기를 시도해 주세요.");

  report.recovery[1].outcome = Outcome::requested();
  EXPECT_EQ(report.failureMessage(untranslated),
            "화면 끄기 요청 2/3대 완료\nDesk: 앱 업데이트 필요\n화면 복구 2/2대 확인");
}

TEST_F(DisplaySleepReportTest, EveryReasonAndThisMacsLabel) {
  const DisplaySleepReport report{{{studio, Outcome::skipped()},
                                   {desk, Outcome::cancelled()},
                                   {thisMac, Outcome::failed("화면을 켠 뒤 다시 시도해 주세요.")}},
                                  false};
  EXPECT_EQ(report.failureMessage(untranslated),
            "화면 켜기 요청 0/3대 완료\nStudio: 다른 Mac의 준비 실패로 실행하지 않음\nDesk: 취소됨\n"
            "이 Mac: 화면을 켠 뒤 다시 시도해 주세요.");

  // Every piece goes through the tables, this Mac's label included.
  TextTables english;
  english.messages = {{"화면 켜기", "Wake"},
                      {"%@ 요청 %ld/%ld대 완료", "%@: %ld of %ld done"},
                      {"이 Mac", "This Mac"},
                      {"취소됨", "Cancelled"}};
  EXPECT_EQ(report.failureMessage(english),
            "Wake: 0 of 3 done\nStudio: 다른 Mac의 준비 실패로 실행하지 않음\nDesk: Cancelled\n"
            "This Mac: 화면을 켠 뒤 다시 시도해 주세요.");
}

TEST_F(DisplaySleepReportTest, NoSummaryWhenEveryMacConfirmed) {
  const DisplaySleepReport report{{{studio, Outcome::requested()}}, true, {{studio, Outcome::failed("X")}}};
  EXPECT_FALSE(report.failureMessage(untranslated));
  EXPECT_FALSE(DisplaySleepReport{}.failureMessage(untranslated));
}

}  // namespace
}  // namespace tw
