#include "dispatcher/action_arguments.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace tw {
namespace {

constexpr const char* kUUID = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";
constexpr int64_t kMost = std::numeric_limits<int64_t>::max();

RemoteJSON::Object parsed(const std::string& text) { return RemoteJSON::Value::parse(text).get<RemoteJSON::Object>(); }

std::string refusal(const Expected<DisplayModesPage, RemoteError>& page) {
  return page ? "passes" : std::string(page.error().code());
}

TEST(ActionArgumentsTest, ADisplayModesPageTakesIntegralBoundsAndNeverABoolean) {
  struct Case {
    const char* offset;
    const char* limit;
    const char* verdict;
  };
  const Case cases[] = {
      {"0", "1", "passes"},           {"0", "64", "passes"},
      {"3.0", "64.0", "passes"},      {"0", "0", "protocolError"},
      {"0", "65", "protocolError"},   {"-1", "8", "protocolError"},
      {"1.5", "8", "protocolError"},  {"true", "8", "protocolError"},
      {"0", "true", "protocolError"}, {"\"0\"", "8", "protocolError"},
      {"null", "8", "protocolError"}, {"-1e300", "8", "protocolError"},
  };
  for (const Case& row : cases) {
    const auto arguments = parsed(std::string(R"({"displayUUID":")") + kUUID + R"(","offset":)" + row.offset +
                                  R"(,"limit":)" + row.limit + "}");
    EXPECT_EQ(refusal(DisplayModesPage::read(arguments)), row.verdict) << row.offset << " " << row.limit;
  }
  EXPECT_EQ(refusal(DisplayModesPage::read(parsed(R"({"displayUUID":"x","offset":0,"limit":8})"))), "protocolError");
  EXPECT_EQ(refusal(DisplayModesPage::read(parsed(R"({"offset":0,"limit":8})"))), "protocolError");

  const auto page =
      DisplayModesPage::read(parsed(std::string(R"({"displayUUID":")") + kUUID + R"(","offset":12,"limit":64})"));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->displayUUID, kUUID) << "the text itself, not a normalised form";
  EXPECT_EQ(page->offset, 12);
  EXPECT_EQ(page->limit, 64);
}

TEST(ActionArgumentsTest, AHugeOffsetOrIndexStaysOnItsSideOfEveryBoundWithoutACast) {
  const auto far =
      DisplayModesPage::read(parsed(std::string(R"({"displayUUID":")") + kUUID + R"(","offset":1e300,"limit":1})"));
  ASSERT_TRUE(far);
  EXPECT_EQ(far->offset, kMost) << "past every mode, as any offset beyond the last one";

  struct Case {
    const char* index;
    int64_t read;
  };
  for (const Case& row :
       {Case{"3", 3}, Case{"0", 0}, Case{"-4", -1}, Case{"1e300", kMost}, Case{"-1e300", -1},
        Case{"9223372036854775807", kMost}, Case{"18446744073709551615", kMost}, Case{"9.3e18", kMost}}) {
    const auto piece = CapturePiece::read(parsed(std::string(R"({"captureId":"c","index":)") + row.index + "}"));
    ASSERT_TRUE(piece) << row.index;
    EXPECT_EQ(piece->index, row.read) << row.index;
  }
  for (const char* index : {"2.5", "true", "\"1\""}) {
    const auto piece = CapturePiece::read(parsed(std::string(R"({"captureId":"c","index":)") + index + "}"));
    ASSERT_FALSE(piece) << index;
    EXPECT_EQ(piece.error(), RemoteFailure::protocolError) << index;
  }
  EXPECT_FALSE(CapturePiece::read(parsed(R"({"captureId":7,"index":0})")));
}

TEST(ActionArgumentsTest, AShortcutEditNamesOneToSevenKnownSwitchesWithBooleans) {
  const std::string revision(64, 'a');
  const auto edit = [&](const std::string& expected, const std::string& changes) {
    return ShortcutEdit::read(parsed(R"({"expected":")" + expected + R"(","changes":)" + changes + "}"));
  };
  const auto all = edit(revision, R"({"local":true,"all":false,"focus":true,"arrows":true,"reset":false,
      "dismiss":true,"dismissControlEscape":false})");
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->changes.size(), 7u);
  EXPECT_EQ(all->changes.at(ShortcutSetting::focus), true);
  EXPECT_EQ(all->changes.at(ShortcutSetting::dismissControlEscape), false);

  for (const auto& [expected, changes] : std::initializer_list<std::pair<std::string, std::string>>{
           {revision, "{}"},
           {revision, "[]"},
           {revision, R"({"focus":1})"},
           {revision, R"({"Focus":true})"},
           {revision, R"({"focus":null})"},
           {std::string(63, 'a'), R"({"focus":true})"},
           {std::string(65, 'a'), R"({"focus":true})"},
       }) {
    const auto refused = edit(expected, changes);
    ASSERT_FALSE(refused) << changes;
    EXPECT_EQ(refused.error(), RemoteFailure::protocolError) << changes;
  }
}

TEST(ActionArgumentsTest, AMonitorWriteTakesLevelsFromZeroToOne) {
  const auto write = [](const std::string& field, const std::string& expected, const std::string& desired) {
    return MonitorControlWrite::read(parsed(std::string(R"({"displayUUID":")") + kUUID + R"(","field":")" + field +
                                            R"(","expected":)" + expected + R"(,"desired":)" + desired + "}"));
  };
  for (const char* desired : {"0", "1", "0.25"}) EXPECT_TRUE(write("brightness", "0.5", desired)) << desired;
  const auto volume = write("volume", "0", "1");
  ASSERT_TRUE(volume);
  EXPECT_TRUE(volume->volume());
  EXPECT_EQ(volume->desired, 1);
  for (const auto& [field, expected, desired] :
       std::initializer_list<std::tuple<const char*, const char*, const char*>>{
           {"brightness", "0.5", "1.5"},
           {"brightness", "0.5", "-0.1"},
           {"brightness", "true", "0.5"},
           {"contrast", "0.5", "0.5"},
       }) {
    const auto refused = write(field, expected, desired);
    ASSERT_FALSE(refused) << field << " " << expected << " " << desired;
    EXPECT_EQ(refused.error(), RemoteFailure::protocolError);
  }
  EXPECT_FALSE(MonitorControlWrite::read(parsed(R"({"displayUUID":"x","field":"volume","expected":0,"desired":0})")));
}

TEST(ActionArgumentsTest, ARotationWriteHasItsExactShapeBeforeItIsDecoded) {
  const std::string change = R"({"action":"rotate","displayUUID":")" + std::string(kUUID) + R"(","degrees":90})";
  const std::string expected = R"({"machineID":"m","displays":[]})";
  const auto read = [](const std::string& change, const std::string& expected) {
    return RotationWrite::read(parsed(R"({"change":)" + change + R"(,"expected":)" + expected + "}"));
  };
  const auto written = read(change, expected);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(written->change.degrees, 90);
  EXPECT_EQ(written->expected.machineID, "m");

  std::string many = R"({"machineID":"m","displays":[)";
  for (int display = 0; display < 33; ++display) {
    many += (display ? "," : "") + std::string(R"({"uuid":"u","number":)") + std::to_string(display + 1) +
            R"(,"degrees":0})";
  }
  many += "]}";
  for (const auto& [aChange, anExpected] : std::initializer_list<std::pair<std::string, std::string>>{
           {change, R"({"machineID":"m","displays":[],"extra":1})"},
           {change, R"({"machineID":"m"})"},
           {R"({"action":"rotate","angle":90})", expected},
           {R"({"degrees":90})", expected},
           {"[]", expected},
           {change, many},
       }) {
    const auto refused = read(aChange, anExpected);
    ASSERT_FALSE(refused) << aChange << " " << anExpected;
    EXPECT_EQ(refused.error(), RemoteFailure::protocolError) << aChange << " " << anExpected.substr(0, 40);
  }
  // A value of the wrong kind is the decoder's failure, passed on.
  const auto wrongKind = read(R"({"action":"spin"})", expected);
  ASSERT_FALSE(wrongKind);
  EXPECT_NE(wrongKind.error(), RemoteFailure::protocolError);
}

TEST(ActionArgumentsTest, AnAgentModeLeaseIsWholeSecondsFromOneToThreeHundred) {
  for (const char* seconds : {"1", "300", "60.0"}) {
    EXPECT_TRUE(ActionArguments::agentLease(parsed(std::string(R"({"leaseSeconds":)") + seconds + "}"))) << seconds;
  }
  for (const char* seconds : {"12.5", "0", "301", "true", "\"60\"", "null"}) {
    const auto lease = ActionArguments::agentLease(parsed(std::string(R"({"leaseSeconds":)") + seconds + "}"));
    ASSERT_FALSE(lease) << seconds;
    EXPECT_EQ(lease.error(), RemoteFailure::protocolError) << seconds;
  }
  EXPECT_FALSE(ActionArguments::agentLease({}));
}

}  // namespace
}  // namespace tw
