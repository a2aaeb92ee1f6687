#include "observation/world_layout.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "model/testing_screens.hpp"
#include "observation/snapshot_map.hpp"
#include "observation/testing_runtime.hpp"
#include "observation/testing_snapshots.hpp"

namespace tw::WorldLayout {
namespace {

using testing::consistentRuntimeMac;
using testing::makeEndpoint;
using testing::makePrimaryScreen;
using testing::placedAt;

// The scenario files lie beside this test. The compiler may have been given
// the source path relative to the build folder, where the tests run.
std::filesystem::path scenarioFolder() {
  std::filesystem::path folder = std::filesystem::path(__FILE__).parent_path() / "world_layout_scenarios";
  if (folder.is_relative()) {
    const char* build = std::getenv("TW_BINARY_DIR");
    folder = (build != nullptr ? std::filesystem::path(build) : std::filesystem::current_path()) / folder;
  }
  return folder;
}

std::string describeScreens(const std::vector<Screen>& screens) {
  std::string text;
  for (const auto& s : screens) text += "  " + s.toJson().dump() + "\n";
  return text;
}

// The screens of one list that the other does not hold, both ways.
std::string differences(const std::vector<Screen>& actual, const std::vector<Screen>& expected) {
  std::vector<Screen> unexpected;
  std::vector<Screen> missing;
  for (const auto& s : actual) {
    if (std::find(expected.begin(), expected.end(), s) == expected.end()) unexpected.push_back(s);
  }
  for (const auto& s : expected) {
    if (std::find(actual.begin(), actual.end(), s) == actual.end()) missing.push_back(s);
  }
  return "observed but not expected:\n" + describeScreens(unexpected) + "expected but not observed:\n" + describeScreens(missing);
}

TEST(WorldLayoutTest, ScenariosFromFiles) {
  const auto folder = scenarioFolder();
  ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());

  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    std::ifstream in(file);
    const json::Json scenario = json::Json::parse(in);
    const Snapshot source = Snapshot::fromJson(scenario.at("source"), DateForm::referenceSeconds);
    std::vector<Snapshot> helpers;
    for (const auto& h : scenario.at("helpers")) helpers.push_back(Snapshot::fromJson(h, DateForm::referenceSeconds));
    const DisplayIdentityCatalog identities = scenario.contains("identities")
                                                  ? DisplayIdentityCatalog::fromJson(scenario.at("identities"))
                                                  : DisplayIdentityCatalog{};
    const json::Json& expected = scenario.at("expected");
    std::vector<Screen> screens;
    for (const auto& s : expected.at("screens")) screens.push_back(Screen::fromJson(s));
    const auto positioned = expected.at("positionedDevices").get<std::set<std::string>>();

    const ObservedLayout observed = observe(source, helpers, identities);
    const std::string what = scenario.at("what").get<std::string>();
    EXPECT_TRUE(observed.screens == screens) << what << "\n" << differences(observed.screens, screens);
    EXPECT_EQ(observed.connected, expected.at("connected").get<bool>()) << what;
    EXPECT_EQ(observed.reliable, expected.at("reliable").get<bool>()) << what;
    EXPECT_EQ(observed.positionedDevices, positioned) << what;
  }
}

// B reports a runtime link to A's display A0, which A has replaced by A1 in
// the same place; both Macs' regions show the contact with A1.
TEST(WorldLayoutTest, ARuntimeLinkToAnUnobservedDisplayLeavesTheObservationIncomplete) {
  const Screen a1 = makePrimaryScreen("A", "A1", {0, 0, 1000, 1000});
  const Screen b1 = placedAt(makePrimaryScreen("B", "B1", {0, 0, 1000, 1000}), {1000, 0.5, 1000, 1000});
  Snapshot a = consistentRuntimeMac("A", {a1, b1});
  Snapshot b = consistentRuntimeMac("B", {a1, b1});
  Screen a0 = a1;
  a0.uuid = "A0";
  b.runtimeFrames = {a0, b1};
  b.runtimeLinks = {{makeEndpoint("B", "B1", "left", 0.5), makeEndpoint("A", "A0", "right", 0.5)}};

  const ObservedLayout observed = observe(a, {a, b}, {});
  EXPECT_FALSE(observed.reliable);
  EXPECT_FALSE(observed.connected);
  ASSERT_EQ(observed.screens.size(), 2u);
  EXPECT_EQ(observed.screens[1].frame, b1.frame) << "from the runtime geometry, not rounded";
  EXPECT_EQ(observed.positionedDevices, (std::set<std::string>{"A", "B"}));
}

TEST(WorldLayoutTest, ReferenceDeviceIsTheParticipatingSource) {
  Screen virtualOnly = makePrimaryScreen("A", "A1", {0, 0, 100, 100});
  virtualOnly.isVirtual = true;
  const Snapshot a = testing::makeSnapshot("A", {virtualOnly});
  const Snapshot b = testing::makeSnapshot("B", {makePrimaryScreen("B", "B1", {0, 0, 100, 100})});
  EXPECT_EQ(referenceDevice(b, {a, b}), "B");
  EXPECT_EQ(referenceDevice(a, {a, b}), "B") << "a Mac with only virtual displays gives way";

  const ObservedLayout observed = observe(a, {a, b}, {});
  EXPECT_EQ(observed.positionedDevices, std::set<std::string>{"B"});
  EXPECT_EQ(observed.screens, std::vector<Screen>{b.localScreens[0]});
}

TEST(WorldLayoutTest, PresentationObservationLeavesVirtualDisplaysOut) {
  const std::vector<Screen> view = {makePrimaryScreen("A", "A1", {0, 0, 100, 100}),
                                    placedAt(makePrimaryScreen("B", "B1", {0, 0, 100, 100}), {100, 0, 100, 100})};
  Snapshot a = consistentRuntimeMac("A", view);
  const Snapshot b = consistentRuntimeMac("B", view);
  const auto presented = presentationObservation(a, {a, b});
  ASSERT_TRUE(presented.has_value());
  EXPECT_EQ(idsOf(*presented), (std::set<std::string>{"A/A1", "B/B1"}));

  Screen work = makePrimaryScreen("A", "V1", {-100, 0, 100, 100});
  work.isVirtual = true;
  work.primary = false;
  a.localScreens.push_back(work);
  EXPECT_EQ(presentationObservation(a, {a, b}), presented);
}

}  // namespace
}  // namespace tw::WorldLayout
