#include "helper/core/uc_configuration.hpp"

#include <gtest/gtest.h>

#include "base/json_coding.hpp"
#include "platform/mac/services/property_list.hpp"
#include "platform/runtime/clock/manual_clock.hpp"

namespace tw {
namespace {

using platform::PropertyListValue;

PropertyListValue ucData(const std::string& bytes) {
  return PropertyListValue::binary(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

UCPreferences ucPreferencesOf(const PropertyListValue& graph) {
  const auto bytes = platform::encodeBinaryPropertyList(graph);
  EXPECT_TRUE(bytes) << bytes.error();
  return {{"Configuration", ucData(bytes ? *bytes : "")}, {"Other", 1}};
}

// A graph whose head node carries `records` after its four values.
UCPreferences ucWithRecords(const PropertyListValue& records) {
  PropertyListValue head = {ucData("H"), 0, 0, 0, 0};
  for (const auto& record : records) head.push_back(record);
  return ucPreferencesOf({{"head", ucData("H")}, {"heap", {head}}});
}

std::string ucMessage(const UCFailure& failure) { return ucFailureMessage(failure); }

constexpr const char* kUnsupportedRecord = "지원하지 않는 연결점 형식입니다.";
constexpr const char* kUnsupportedGraph = "지원하지 않는 유니버설 컨트롤 구성입니다.";
constexpr const char* kMissing = "유니버설 컨트롤 배치가 없습니다. 시스템 설정에서 먼저 Mac들을 연결해 주세요.";

TEST(UCConfigurationTest, ActiveLinksReadTheHeadNodesRecords) {
  const auto links = UCConfiguration::activeLinks(ucWithRecords({{ucData("x"), 3, "A", "a1", "B", "b1", 32768, 0}}));
  ASSERT_TRUE(links);
  EXPECT_EQ(*links, (UCLinks{{{"A", "a1", {"right", 32768.0 / 65535}}, {"B", "b1", {"left", 0}}}}));

  EXPECT_EQ(UCConfiguration::activeLinks(ucWithRecords(PropertyListValue::array())).value(), UCLinks{});

  // The head node after other nodes, past nodes that do not start with data.
  const PropertyListValue later = {
      {"head", ucData("H")},
      {"heap",
       {{"H", 1}, PropertyListValue::array(), {ucData("other"), 0}, {ucData("H"), 0, 0, 0, 0, {0, 0, "C", "c", "D", "d", 1, 2}}}}};
  const auto found = UCConfiguration::activeLinks(ucPreferencesOf(later));
  ASSERT_TRUE(found) << ucMessage(found.error());
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0][0].anchor.edge, "top");
  EXPECT_EQ((*found)[0][1].anchor.edge, "bottom");
}

TEST(UCConfigurationTest, ReadingRefusesWhatItCannotUse) {
  const struct {
    const char* what;
    UCPreferences preferences;
    const char* message;
  } cases[] = {
      {"edge code 4", ucWithRecords({{0, 4, "A", "a", "B", "b", 0, 0}}), kUnsupportedRecord},
      {"edge code -1", ucWithRecords({{0, -1, "A", "a", "B", "b", 0, 0}}), kUnsupportedRecord},
      {"edge code as a real", ucWithRecords({{0, 3.0, "A", "a", "B", "b", 0, 0}}), kUnsupportedRecord},
      {"a text record", ucWithRecords({"record"}), kUnsupportedRecord},
      {"seven values", ucWithRecords({{0, 3, "A", "a", "B", "b", 0}}), kUnsupportedRecord},
      {"no head", ucPreferencesOf({{"heap", PropertyListValue::array()}}), kUnsupportedGraph},
      {"no head node", ucPreferencesOf({{"head", ucData("H")}, {"heap", {{ucData("G")}}}}), kUnsupportedGraph},
      {"a graph that is a list", ucPreferencesOf({1, 2}), "유니버설 컨트롤 설정을 읽을 수 없습니다."},
      {"Configuration as text", {{"Configuration", "text"}}, "유니버설 컨트롤 설정을 읽을 수 없습니다."},
  };
  for (const auto& c : cases) {
    const auto links = UCConfiguration::activeLinks(c.preferences);
    ASSERT_FALSE(links) << c.what;
    EXPECT_EQ(ucMessage(links.error()), c.message) << c.what;
  }
  EXPECT_EQ(ucMessage(UCConfiguration::requireConfiguration(UCPreferences{{"Configuration", "text"}}).error()),
            "유니버설 컨트롤 설정을 읽을 수 없습니다.");
  for (const auto& none : {std::optional<UCPreferences>(), std::optional(UCPreferences::object()),
                           std::optional(UCPreferences{{"Other", 1}})}) {
    EXPECT_EQ(ucMessage(UCConfiguration::requireConfiguration(none).error()), kMissing);
  }
}

TEST(UCConfigurationTest, WithoutAnArrangementOnlyAMacThatKnowsItsDeviceGoesOn) {
  const UCPreferencesReader missing = [] { return UCResult<UCPreferences>(Unexpected{UCFailure(UCPreferencesError::missingConfiguration)}); };
  const std::string device = "0E0E6C1A-9B7D-4C21-8E55-3F00A1B2C3D4";
  EXPECT_EQ(UCConfiguration::configurationChangeToken([&] { return std::optional(device); }, missing).value(), "absent");
  const auto inventory = UCConfiguration::readConfigurationForInventory(device, missing);
  ASSERT_TRUE(inventory);
  EXPECT_FALSE(inventory->first);
  EXPECT_TRUE(inventory->second.empty());
  for (const std::optional<std::string>& saved : {std::optional<std::string>(), std::optional<std::string>("not-a-uuid")}) {
    EXPECT_EQ(ucMessage(UCConfiguration::configurationChangeToken([&] { return saved; }, missing).error()), kMissing);
    EXPECT_EQ(ucMessage(UCConfiguration::readConfigurationForInventory(saved, missing).error()), kMissing);
  }

  const UCPreferencesReader present = [] { return UCResult<UCPreferences>(UCPreferences{{"Configuration", ucData("abc")}}); };
  bool asked = false;
  EXPECT_EQ(UCConfiguration::configurationChangeToken([&] { asked = true; return std::optional<std::string>(); }, present).value(),
            "present:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_FALSE(asked) << "the saved device is read only when needed";
}

TEST(UCConfigurationTest, CanonicalFormIgnoresOrderAndCountsPositions) {
  const UCLinks link = {{{"B", "b1", {"left", 0}}, {"A", "a1", {"right", 0.5}}}};
  EXPECT_EQ(UCConfiguration::canonical(link), std::vector<std::string>{"A/a1/right/32768=B/b1/left/0"});
  const UCLinks two = {link[0], {{"C", "c", {"top", 1}}, {"D", "d", {"bottom", 0}}}};
  const UCLinks reordered = {{two[1][1], two[1][0]}, {two[0][1], two[0][0]}};
  EXPECT_EQ(UCConfiguration::canonical(two), UCConfiguration::canonical(reordered));
  UCLinks moved = link;
  moved[0][1].anchor.offset += 1.0 / 65535;
  EXPECT_NE(UCConfiguration::canonical(moved), UCConfiguration::canonical(link));
}

TEST(UCConfigurationTest, WellFormedLinks) {
  const std::string u1 = "0E0E6C1A-9B7D-4C21-8E55-3F00A1B2C3D4";
  const std::string u2 = "6F1C3E5A-9B2D-4C7E-8A1F-0D2B3C4E5F60";
  const Endpoint a{u1, u2, {"right", 0.5}};
  const Endpoint b{u2, u1, {"left", 1}};
  EXPECT_TRUE(UCConfiguration::linksAreWellFormed({}));
  EXPECT_TRUE(UCConfiguration::linksAreWellFormed({{a, b}}));
  const struct {
    const char* what;
    UCLinks links;
  } refused[] = {
      {"three ends", {{a, b, a}}},
      {"offset 1.0001", {{a, {u2, u1, {"left", 1.0001}}}}},
      {"edge Left", {{a, {u2, u1, {"Left", 0}}}}},
      {"display not a UUID", {{a, {u2, "display", {"left", 0}}}}},
  };
  for (const auto& c : refused) EXPECT_FALSE(UCConfiguration::linksAreWellFormed(c.links)) << c.what;
}

TEST(UCConfigurationTest, AFailedReadEndsVerificationAtOnce) {
  platform::ManualClock clock;
  int reads = 0;
  const UCConfiguration::VerifyContext context{
      clock, [&](std::chrono::nanoseconds pause) { clock.advance(pause); },
      [&] {
        ++reads;
        return UCResult<UCPreferences>(Unexpected{UCFailure(QuorvaneError("read failed"))});
      }};
  const auto verified = UCConfiguration::verifyLinks({}, context);
  ASSERT_FALSE(verified);
  EXPECT_EQ(ucMessage(verified.error()), "read failed");
  EXPECT_EQ(reads, 1);
}

}  // namespace
}  // namespace tw
