#include "desk/display_identity_catalog.hpp"

#include <gtest/gtest.h>

#include "desk/testing_displays.hpp"

namespace tw {
namespace {

using testing::kEdid;
const char* const kPickPair = "연결이 끊긴 이전 화면과 식별이 확인된 외장 모니터를 선택해 주세요.";
const char* const kAlreadyPaired = "이 화면은 이미 다른 모니터로 확인되어 연결할 수 없습니다.";

Screen monitorOf(const std::string& device, const std::string& uuid, const std::string& physicalID,
                bool connected = true) {
  return testing::external(device, uuid, physicalID, {0, 0, 1920, 1080}, connected);
}

Screen unknownDisplayOf(const std::string& device, const std::string& uuid, bool connected = false) {
  return testing::unidentified(device, uuid, {0, 0, 1920, 1080}, connected);
}

TEST(DisplayIdentityCatalogTest, DecodesOnlyWithItsMap) {
  auto decoded = json::decode<DisplayIdentityCatalog>(R"({"physicalIDsByDisplay":{"a/b":[")" + std::string(kEdid) +
                                                      R"("]},"other":1})");
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->physicalIDForTemporaryKey("unregistered:a:b"), kEdid);
  EXPECT_EQ(json::decode<DisplayIdentityCatalog>(json::encode(*decoded)).value(), *decoded);

  EXPECT_FALSE(json::decode<DisplayIdentityCatalog>("{}"));
  EXPECT_FALSE(json::decode<DisplayIdentityCatalog>(R"({"physicalIDsByDisplay":{"a/b":"edid:1:2:3"}})"));
}

TEST(DisplayIdentityCatalogTest, RemembersOnlyVerifiedRealIdentifiers) {
  Screen verifiedTemporary = unknownDisplayOf("A", "1", true);
  verifiedTemporary.verifiedIdentity = true;
  Screen unverifiedEdid = monitorOf("A", "2", kEdid);
  unverifiedEdid.verifiedIdentity = false;

  DisplayIdentityCatalog catalog;
  catalog.remember({verifiedTemporary, unverifiedEdid, monitorOf("A", "3", kEdid)});
  EXPECT_EQ(catalog.physicalIDsByDisplay.size(), 1u);
  EXPECT_EQ(catalog.physicalIDsByDisplay.count("A/3"), 1u);
}

TEST(DisplayIdentityCatalogTest, ResolvesTemporaryKeysOnlyWhenOneIdentifierIsKnown) {
  DisplayIdentityCatalog catalog;
  catalog.physicalIDsByDisplay["a/b"] = {kEdid};
  catalog.physicalIDsByDisplay["a/"] = {"edid:1:2:3"};
  catalog.physicalIDsByDisplay["a/twice"] = {kEdid, "edid:1:2:3"};

  const struct {
    const char* key;
    std::optional<std::string> expected;
  } cases[] = {
      {"unregistered:a:b", kEdid},
      {"unregistered:a:", "edid:1:2:3"},  // an empty uuid still names the key "a/"
      {"unregistered:a:b:c", std::nullopt},
      {"unregistered:", std::nullopt},
      {"unregistered:a:twice", std::nullopt},
      {"unregistered:a:unknown", std::nullopt},
      {"assigned:a:b", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(catalog.physicalIDForTemporaryKey(c.key), c.expected) << c.key;

  const Screen returning = unknownDisplayOf("a", "b", true);
  EXPECT_EQ(catalog.physicalID(returning), kEdid);
  const Screen identified = catalog.identifying(returning);
  EXPECT_EQ(identified.physicalID, kEdid);
  EXPECT_TRUE(identified.verifiedIdentity);
  EXPECT_EQ(identified.name, returning.name);

  const Screen ambiguous = unknownDisplayOf("a", "twice", true);
  EXPECT_EQ(catalog.physicalID(ambiguous), ambiguous.physicalID);
  EXPECT_EQ(catalog.identifying(ambiguous), ambiguous);
}

TEST(DisplayIdentityCatalogTest, OnlyMeasuredExternalMonitorsArePairedWithOldRecords) {
  const Screen record = unknownDisplayOf("A", "old");
  const struct {
    const char* physicalID;
    const char* name;
    bool measured;
  } cases[] = {
      {kEdid, "DELL U2720Q", true},
      {"edid::1552:41008:16843009", "DELL U2720Q", true},  // empty pieces do not count
      {"edid:1552:41008:0", "DELL U2720Q", false},
      {"EDID:1:2:3", "DELL U2720Q", false},
      {"edid:1:2", "DELL U2720Q", false},
      {"edid:1:x:3", "DELL U2720Q", false},
      {"edid:1:2:4294967296", "DELL U2720Q", false},
      {"edid:1:+2:3", "DELL U2720Q", false},
      {kEdid, "Built-In Retina Display", false},
      {kEdid, "내장 디스플레이", false},
  };
  for (const auto& c : cases) {
    Screen monitor = monitorOf("B", "new", c.physicalID);
    monitor.name = c.name;
    const bool offered = !DisplayIdentityCatalog::pairingCandidates(monitor, {record}, false).empty();
    EXPECT_EQ(offered, c.measured) << c.physicalID << " " << c.name;
  }

  Screen builtIn = monitorOf("B", "new", kEdid);
  builtIn.hardware = DisplayHardware{};
  builtIn.hardware->builtIn = true;
  EXPECT_TRUE(DisplayIdentityCatalog::pairingCandidates(builtIn, {record}, false).empty());
  Screen helperless = monitorOf("B", "new", kEdid);
  helperless.helperAvailable = false;
  EXPECT_TRUE(DisplayIdentityCatalog::pairingCandidates(helperless, {record}, false).empty());
}

TEST(DisplayIdentityCatalogTest, CandidatesFitTheKindOfDisplayAndComeOutByMacThenKey) {
  const Screen monitor = monitorOf("M", "live", kEdid);
  Screen placeholderName = unknownDisplayOf("A", "1");
  placeholderName.name = "연결된 화면";
  Screen builtInName = unknownDisplayOf("A", "2");
  builtInName.name = "Color LCD";
  Screen studio2 = unknownDisplayOf("S", "2");
  studio2.macName = "Studio";
  Screen studio1 = unknownDisplayOf("S", "1");
  studio1.macName = "Studio";
  Screen office = unknownDisplayOf("O", "9");
  office.macName = "Office";
  const std::vector<Screen> among = {
      placeholderName, builtInName, studio2, unknownDisplayOf("A", "3", true), monitorOf("X", "1", "edid:1:2:3", false),
      studio1,         office};
  EXPECT_EQ(testing::screenKeys(DisplayIdentityCatalog::pairingCandidates(monitor, among, false)),
            (std::vector<std::string>{"O/9", "S/1", "S/2"}));

  // A display of a Mac without helper is offered remembered, identified monitors.
  const Screen unassisted = unknownDisplayOf("H", "1", true);
  Screen sameKey = monitorOf("H", "1", "edid:7:7:7", false);
  EXPECT_EQ(testing::screenKeys(DisplayIdentityCatalog::pairingCandidates(
                unassisted, {studio1, monitorOf("X", "1", kEdid), sameKey, monitorOf("X", "2", kEdid, false)}, false)),
            (std::vector<std::string>{"X/2"}));
}

TEST(DisplayIdentityCatalogTest, PairingRecordsTheConfirmedIdentifierUnderBothKeys) {
  const Screen old = unknownDisplayOf("A", "old");
  const Screen monitor = monitorOf("B", "new", kEdid);
  DisplayIdentityCatalog catalog;
  catalog.physicalIDsByDisplay["A/old"] = {kEdid};

  auto paired = catalog.pairing(old, monitor, false);
  ASSERT_TRUE(paired) << paired.error().message;
  EXPECT_EQ(paired->physicalIDForTemporaryKey("unregistered:B:new"), kEdid);
  EXPECT_EQ(catalog.physicalIDsByDisplay.size(), 1u);  // the receiver is untouched
  auto again = paired->pairing(old, monitor, false);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *paired);

  // Helperless: the remembered monitor is the identified side.
  const Screen unassisted = unknownDisplayOf("H", "1", true);
  auto helperless = DisplayIdentityCatalog{}.pairing(monitorOf("X", "2", kEdid, false), unassisted, false);
  ASSERT_TRUE(helperless);
  EXPECT_EQ(helperless->physicalID(unassisted), kEdid);

  struct Refusal {
    const char* what;
    Screen old;
    Screen current;
    DisplayIdentityCatalog catalog;
    const char* message;
  };
  DisplayIdentityCatalog taken;
  taken.physicalIDsByDisplay["B/new"] = {"edid:1:2:3"};
  DisplayIdentityCatalog ambiguous;
  ambiguous.physicalIDsByDisplay["A/old"] = {kEdid, "edid:1:2:3"};
  Screen connectedOld = old;
  connectedOld.connected = std::nullopt;
  const Refusal refusals[] = {
      {"same screen key", unknownDisplayOf("B", "new"), monitor, {}, kPickPair},
      {"old still connected", connectedOld, monitor, {}, kPickPair},
      {"two identified monitors", monitorOf("A", "old", "edid:1:2:3", false), monitor, {}, kPickPair},
      {"current already another monitor", old, monitor, taken, kAlreadyPaired},
      {"old already two monitors", old, monitor, ambiguous, kAlreadyPaired},
  };
  for (const auto& r : refusals) {
    auto result = r.catalog.pairing(r.old, r.current, false);
    ASSERT_FALSE(result) << r.what;
    EXPECT_EQ(result.error().message, r.message) << r.what;
  }
}

}  // namespace
}  // namespace tw
