#include "dispatcher/result_objects.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "contracts/display_rotation_snapshot.hpp"
#include "contracts/display_settings_change.hpp"
#include "contracts/testing_modes.hpp"
#include "controller/model/testing_model.hpp"
#include "model/frame.hpp"

namespace tw {
namespace {

using testing::makeMode;

std::vector<std::string> keys(const RemoteJSON::Object& object) {
  std::vector<std::string> names;
  for (const auto& [name, value] : object) names.push_back(name);
  return names;
}

std::vector<DisplayModeOption> twelveModes(size_t current) {
  std::vector<DisplayModeOption> modes;
  for (uint32_t id = 1; id <= 12; ++id) {
    auto mode = makeMode(1000 + id, 800, 2000 + id, 1600, id);
    mode.isCurrent = id - 1 == current;
    modes.push_back(mode);
  }
  return modes;
}

DisplaySettingsInventory display(std::string uuid, std::vector<DisplayModeOption> modes) {
  DisplaySettingsInventory inventory;
  inventory.screenID = "mac-a/" + uuid;
  inventory.displayUUID = std::move(uuid);
  inventory.physicalID = "edid:1";
  inventory.name = "Panel";
  inventory.modes = std::move(modes);
  return inventory;
}

struct NotAnObject {
  static NotAnObject fromJson(const json::Json&) { throw json::DecodeError("never read"); }
  json::Json toJson() const { return json::Json::array({1, 2}); }
};
struct Unencodable {
  static Unencodable fromJson(const json::Json&) { throw json::DecodeError("never read"); }
  json::Json toJson() const { return {{"x", json::checkedFinite(std::nan(""))}}; }
};

TEST(ResultObjectsTest, ObjectKeepsIntegersAndLeavesOutAbsentOptionals) {
  auto mode = makeMode(1512, 982, 3024, 1964, 7);
  auto rendered = object(mode);
  ASSERT_TRUE(rendered) << rendered.error();
  EXPECT_FALSE(rendered->contains("ioFlags"));
  EXPECT_TRUE(rendered->at("width").is_number_integer());
  EXPECT_EQ(rendered->at("id"), 7);

  mode.ioFlags = 3;
  rendered = object(mode);
  ASSERT_TRUE(rendered);
  EXPECT_EQ(rendered->at("ioFlags"), 3);

  auto frame = object(Frame{0, 0, 1920.5, 1080});
  ASSERT_TRUE(frame);
  EXPECT_EQ(keys(*frame), (std::vector<std::string>{"height", "width", "x", "y"}));
  EXPECT_EQ(frame->at("width"), 1920.5);
}

TEST(ResultObjectsTest, ObjectRefusesWhatIsNoDictionaryAndPassesEncodingFailuresOn) {
  auto array = object(NotAnObject{});
  ASSERT_FALSE(array);
  EXPECT_EQ(array.error(), RemoteFailure::indeterminate);

  auto nan = object(Unencodable{});
  ASSERT_FALSE(nan);
  EXPECT_FALSE(nan.error().failure()) << "an encoding failure keeps its own identity";
}

TEST(ResultObjectsTest, DecodedReadsRecordsAndPassesTheDecoderFailureOn) {
  auto changes = decoded<std::vector<DisplaySettingsChange>>(
      RemoteJSON::Value::parse(R"([{"displayUUID":"U1","modeID":4},{"displayUUID":"U2","role":"main"}])"));
  ASSERT_TRUE(changes) << changes.error();
  ASSERT_EQ(changes->size(), 2u);
  EXPECT_EQ((*changes)[0].modeID, 4u);
  EXPECT_EQ((*changes)[1].role, "main");

  auto rotation = decoded<DisplayRotationSnapshot>(
      RemoteJSON::Value::parse(R"({"machineID":"m","displays":[{"uuid":"U","number":2,"degrees":90}]})"));
  ASSERT_TRUE(rotation) << rotation.error();
  EXPECT_EQ(rotation->displays.at(0).degrees, 90);

  for (const char* bad : {R"([{"displayUUID":"U1","modeID":"x"}])", R"([{"modeID":1}])", R"({"displayUUID":"U"})"}) {
    auto refused = decoded<std::vector<DisplaySettingsChange>>(RemoteJSON::Value::parse(bad));
    ASSERT_FALSE(refused) << bad;
    EXPECT_FALSE(refused.error().failure()) << bad << ": the decoder's error is no remote failure code";
    EXPECT_EQ(refused.error().code(), "indeterminate");
  }

  // A text that is no UTF-8 cannot be written as JSON.
  auto unwritable = decoded<DisplaySettingsChange>(RemoteJSON::Value{{"displayUUID", std::string("\xff")}});
  ASSERT_FALSE(unwritable);
  EXPECT_FALSE(unwritable.error().failure());
}

TEST(ResultObjectsTest, DisplayObjectKeepsOnlyCurrentModesWithTheFullCount) {
  auto fifth = displayObject(display("U1", twelveModes(4)));
  ASSERT_TRUE(fifth) << fifth.error();
  ASSERT_EQ(fifth->at("modes").size(), 1u);
  EXPECT_EQ(fifth->at("modes")[0]["id"], 5);
  EXPECT_EQ(fifth->at("modeCount"), 12);
  EXPECT_TRUE(fifth->at("modeCount").is_number_integer());
  for (const char* absent : {"mirrorsDisplayUUID", "hardware", "isVirtual"}) EXPECT_FALSE(fifth->contains(absent));

  auto none = displayObject(display("U1", twelveModes(99)));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->at("modes"), RemoteJSON::Value::array());
  EXPECT_EQ(none->at("modeCount"), 12);

  auto modes = twelveModes(1);
  modes[7].isCurrent = true;
  auto mirroring = display("U2", modes);
  mirroring.mirrorsDisplayUUID = "U1";
  mirroring.hardware = DisplayHardware{false, 597, 336, 3840, 2160, std::nullopt, "edid", std::nullopt};
  auto both = displayObject(mirroring);
  ASSERT_TRUE(both);
  ASSERT_EQ(both->at("modes").size(), 2u);
  EXPECT_EQ(both->at("modes")[1]["id"], 8);
  EXPECT_EQ(both->at("mirrorsDisplayUUID"), "U1");
  EXPECT_EQ(both->at("hardware")["pixelWidth"], 3840);
  EXPECT_FALSE(both->at("hardware").contains("sizeEstimated"));
}

TEST(ResultObjectsTest, PowerObjectHasExactlyItsThreeEntries) {
  MacPowerSnapshot snapshot;
  snapshot.machineID = "machine-1";
  snapshot.macName = "Studio";
  snapshot.screenSaver = MacPowerTimer{std::nullopt, true, false};
  snapshot.lockDelay = MacPowerTimer{5, true, false};
  snapshot.mirroringAutomaticAuthentication = true;

  auto empty = powerObject(snapshot);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(keys(*empty), (std::vector<std::string>{"machineID", "screenSaver", "sources"}));
  EXPECT_EQ(empty->at("sources"), RemoteJSON::Value::array());
  EXPECT_EQ(empty->at("screenSaver"), (RemoteJSON::Value{{"available", true}, {"managed", false}}))
      << "a timer that is off has no seconds";

  snapshot.sources = {MacPowerSource{"ac", MacPowerTimer{600, true, true}, 0},
                      MacPowerSource{"battery", MacPowerTimer{std::nullopt, false, false}, std::nullopt}};
  auto two = powerObject(snapshot);
  ASSERT_TRUE(two);
  const auto& sources = two->at("sources");
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0], (RemoteJSON::Value{{"id", "ac"},
                                           {"displayOff", {{"seconds", 600}, {"available", true}, {"managed", true}}},
                                           {"systemSleepMinutes", 0}}));
  EXPECT_EQ(sources[1], (RemoteJSON::Value{{"id", "battery"},
                                           {"displayOff", {{"available", false}, {"managed", false}}}}));
}

TEST(ResultObjectsTest, ShortcutObjectHasExactlyRevisionAndValues) {
  ShortcutSettingsSnapshot snapshot;
  snapshot.values = {{"a", true}, {"b", false}};
  snapshot.revision = "r1";
  snapshot.target.directory = "/somewhere";
  const auto rendered = shortcutObject(snapshot);
  EXPECT_EQ(RemoteJSON::Value(rendered),
            (RemoteJSON::Value{{"revision", "r1"}, {"values", {{"a", true}, {"b", false}}}}));
}

TEST(ResultObjectsTest, ModePagesAndSettingsListsKeepTheirOrder) {
  const auto modes = twelveModes(0);
  struct Row {
    size_t start, end;
    std::vector<int> ids;
  };
  for (const Row& row : {Row{0, 3, {1, 2, 3}}, Row{10, 64, {11, 12}}, Row{12, 12, {}}, Row{5, 5, {}}}) {
    auto page = modePage(modes, row.start, row.end);
    ASSERT_TRUE(page) << page.error();
    std::vector<int> ids;
    for (const auto& mode : *page) ids.push_back(mode["id"].get<int>());
    EXPECT_EQ(ids, row.ids) << row.start << "..<" << row.end;
    EXPECT_TRUE(page->is_array());
  }

  auto list = settingsList({display("U1", twelveModes(0)), display("U2", twelveModes(3))});
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1]["displayUUID"], "U2");
  EXPECT_EQ((*list)[1]["modes"][0]["id"], 4);
  EXPECT_EQ(settingsList({}).value(), RemoteJSON::Value::array());
}

TEST(ResultObjectsTest, InventoryLookupComparesTheTextExactly) {
  const std::vector<DisplaySettingsInventory> inventories = {display("ABC-1", {}), display("DEF-2", {}),
                                                             display("DEF-2", twelveModes(0))};
  ASSERT_NE(findInventory(inventories, "DEF-2"), nullptr);
  EXPECT_EQ(findInventory(inventories, "DEF-2"), &inventories[1]) << "the first match";
  EXPECT_EQ(findInventory(inventories, "abc-1"), nullptr);
  EXPECT_EQ(findInventory(inventories, ""), nullptr);
}

class LocalScreensTest : public testing::ModelTest {};

TEST_F(LocalScreensTest, KeepsConnectedScreensOfThisMacInModelOrder) {
  auto& model = make();
  auto screen = [](std::string device, std::string uuid, std::optional<bool> connected = std::nullopt) {
    Screen s;
    s.device = std::move(device);
    s.uuid = std::move(uuid);
    s.connected = connected;
    return s;
  };
  model.screens = std::vector<Screen>{screen("mac-a", "A2"), screen("mac-b", "B1"), screen("mac-a", "A1"),
                                      screen("mac-a", "A3", false), screen("mac-x", "X1"),
                                      screen("mac-a", "A4", true)};
  model.addresses = {{"mac-a", ""}, {"mac-b", "b.sim"}};
  std::vector<std::string> ids;
  for (const Screen& local : localScreens(model)) ids.push_back(local.id());
  EXPECT_EQ(ids, (std::vector<std::string>{"mac-a/A2", "mac-a/A1", "mac-a/A4"}));
}

}  // namespace
}  // namespace tw
